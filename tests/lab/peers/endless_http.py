#!/usr/bin/python3
"""Answers every HTTP request on port 80 of every address listed in the file
given with "200 OK" and a body that never ends, 32 KiB every 100 ms (about
2.6 Mbit/s, a camera's video stream): like hosts whose web server streams
on any path, /api/info included. Paced, so that all of them are still
sending while the client asks the next ones.

Bounded: a connection ends when the client closes it or after 60 s, and a
request head must come within 10 s. Logs one line per request:
"<address> <request line>"."""
import selectors
import sys
import time

from silent_http import listen_on_port_80

HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n"
        b'<?xml version="1.0" encoding="UTF-8"?>\n<info><serial-number>')
CHUNK = b"A" * 32768
TICK = 0.1
STREAM_SECONDS = 60
HEAD_SECONDS = 10


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.started = time.monotonic()
        self.request = b""  # until the head is in; then None
        self.out = b""


def main():
    sel, addresses = listen_on_port_80(sys.argv[1])
    print(f"endless on {len(addresses)} addresses, port 80", flush=True)

    def close(c):
        sel.unregister(c.sock)
        c.sock.close()

    streaming = []
    tick = time.monotonic() + TICK
    sweep = time.monotonic() + 1.0
    while True:
        for key, _ in sel.select(timeout=max(0.0, tick - time.monotonic())):
            c = key.data
            if c is None:  # a listening socket
                try:
                    conn, _ = key.fileobj.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ, Conn(conn))
                continue
            try:
                chunk = c.sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                close(c)
                continue
            c.request += chunk
            if b"\r\n\r\n" in c.request or len(c.request) > 16384:
                line = c.request.split(b"\r\n", 1)[0].decode("latin-1")
                print(f"{c.sock.getsockname()[0]} {line}", flush=True)
                sel.unregister(c.sock)  # from now on only written to
                c.request = None
                c.out = HEAD
                streaming.append(c)
        now = time.monotonic()
        if now >= tick:
            tick = now + TICK
            for c in list(streaming):
                try:
                    c.out = c.out or CHUNK
                    c.out = c.out[c.sock.send(c.out):]
                except BlockingIOError:
                    pass
                except OSError:  # the client closed
                    streaming.remove(c)
                    c.sock.close()
        if now < sweep:
            continue
        sweep = now + 1.0
        for key in list(sel.get_map().values()):
            c = key.data
            if c is not None and now - c.started > HEAD_SECONDS:
                close(c)
        for c in [c for c in streaming if now - c.started > STREAM_SECONDS]:
            streaming.remove(c)
            c.sock.close()


if __name__ == "__main__":
    main()
