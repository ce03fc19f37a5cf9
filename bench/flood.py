#!/usr/bin/env python3
"""The hostile neighbour of bench/flood.sh.

  flood.py HOST PORT PER_SOURCE BYTES HOLD [SOURCE...]

Opens PER_SOURCE connections to HOST:PORT from each SOURCE address (from any address when none
is given), all at once, and on each sends a request head that never ends ("GET / HTTP/1.1",
then one header field that goes on) until BYTES have gone or the server closes it. Holds what
stays open until HOLD seconds have passed since the start, then closes everything and prints
what happened: connections made, those the server closed or refused, bytes sent.
"""
import errno
import selectors
import socket
import sys
import time

HEAD = b"GET / HTTP/1.1\r\nHost: tolvane\r\nX-Fill: "
CHUNK = b"a" * 65536


def main():
    host, port, per_source, total, hold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
        int(sys.argv[4]), float(sys.argv[5])
    sources = sys.argv[6:] or [None]
    start = time.monotonic()
    selector = selectors.DefaultSelector()
    sent = {}
    failed = 0
    for source in sources:
        for _ in range(per_source):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if source:
                s.bind((source, 0))
            s.setblocking(False)
            code = s.connect_ex((host, port))
            if code not in (0, errno.EINPROGRESS):
                s.close()
                failed += 1
                continue
            sent[s] = 0
            selector.register(s, selectors.EVENT_WRITE)

    closed = 0
    bytes_sent = 0
    writing = len(sent)
    while writing and time.monotonic() - start < hold:
        for key, _ in selector.select(timeout=0.2):
            s = key.fileobj
            data = HEAD if sent[s] == 0 else CHUNK
            data = data[:total - sent[s]]
            try:
                n = s.send(data)
            except BlockingIOError:
                continue
            except OSError:
                # Refused at once or closed past its limit.
                selector.unregister(s)
                closed += 1
                writing -= 1
                continue
            sent[s] += n
            bytes_sent += n
            if sent[s] >= total:
                selector.unregister(s)
                writing -= 1
    # Hold what is still open (the server may close it meanwhile) for the rest of the time.
    remaining = hold - (time.monotonic() - start)
    if remaining > 0:
        time.sleep(remaining)
    for s in sent:
        s.close()
    print(f"{len(sent)} connections ({failed} not made), {closed} closed by the server while "
          f"sending, {bytes_sent / 1e6:.0f} MB sent")


if __name__ == "__main__":
    main()
