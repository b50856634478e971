#!/usr/bin/python3
"""Accepts TCP connections on each address:port given and closes them at
once: the cloud endpoints and remote managers behind the store's router."""
import selectors
import socket
import sys


def main():
    sel = selectors.DefaultSelector()
    for arg in sys.argv[1:]:
        host, _, port = arg.rpartition(":")
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, int(port)))
        s.listen(64)
        sel.register(s, selectors.EVENT_READ)
    print(f"listening on {' '.join(sys.argv[1:])}", flush=True)
    while True:
        for key, _ in sel.select():
            try:
                conn, peer = key.fileobj.accept()
            except OSError:
                continue
            print(f"{peer[0]}:{peer[1]} -> {key.fileobj.getsockname()[0]}:"
                  f"{key.fileobj.getsockname()[1]}", flush=True)
            conn.close()


if __name__ == "__main__":
    main()
