#!/usr/bin/python3
"""Holds port 80 open on every address listed in the file given and never
answers: connections are accepted, what arrives is read and dropped, and a
connection is closed only when the client closes it. Like a till or a PC
whose firewall lets port 80 in to a service that never replies.

Logs one line per request line that arrives: "<address> <request line>"."""
import resource
import selectors
import socket
import sys


def listen_on_port_80(listed):
    """A selector with a listening socket (non-blocking, data None) on port
    80 of every address in the file listed; the addresses."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with open(listed, encoding="utf-8") as f:
        addresses = f.read().split()
    sel = selectors.DefaultSelector()
    for a in addresses:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((a, 80))
        s.listen(64)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, None)
    return sel, addresses


def main():
    sel, addresses = listen_on_port_80(sys.argv[1])
    print(f"silent on {len(addresses)} addresses, port 80", flush=True)
    while True:
        for key, _ in sel.select():
            sock = key.fileobj
            if key.data is None:  # a listening socket
                try:
                    conn, _ = sock.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ, [b""])
                continue
            try:
                chunk = sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                sel.unregister(sock)
                sock.close()
                continue
            buf = key.data
            if buf[0] is not None:
                buf[0] += chunk
                if b"\r\n" in buf[0]:
                    line = buf[0].split(b"\r\n", 1)[0].decode("latin-1")
                    print(f"{sock.getsockname()[0]} {line}", flush=True)
                    buf[0] = None  # one line per connection; the rest is dropped


if __name__ == "__main__":
    main()
