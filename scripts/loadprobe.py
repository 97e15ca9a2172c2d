#!/usr/bin/env python3
"""Misbehaving clients for scripts/load.sh, each checking that the engine's
listener copes and that a well-behaved client is served meanwhile.

  loadprobe.py idle PORT PATH [--count 500]
      opens COUNT connections that send nothing and holds them; while they
      are held, requests PATH on a connection of its own ten times and reports
      the latency; then waits until the server has closed the idle ones.
  loadprobe.py slow PORT PATH [--count 50] [--served 3]
      COUNT connections send a request head one byte a second and never end
      it; reports when the server closes them, and serves PATH SERVED times
      meanwhile.
  loadprobe.py trickle PORT PATH
      a GET announcing a 100 000-byte body sends it one byte every 5 s; the
      server must answer or close it within 30 s.
  loadprobe.py noread PORT PATH [--count 60] [--hold 20] [--method GET]
      COUNT connections ask for PATH at once and never read the answer (HEAD:
      read it), held for HOLD seconds; PATH is served meanwhile.
  loadprobe.py overlong PORT PATH
      an over-long URL and an over-long header: each must be answered with
      an error status or closed.

The misbehaving connections come from --source (127.0.0.2 unless said), the
well-behaved client from 127.0.0.1, as the library server would: the
listener caps the connections of one address.

Prints "key=value" lines; exits 1 when a check fails.
"""
import argparse
import select
import socket
import statistics
import sys
import time

# A request of the ten-fold latency check must be answered within this long.
PROMPT_SECONDS = 2.0


SOURCE = "127.0.0.2"


def connect(port):
    """A connection from the misbehaving address; None when refused."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10,
                                     source_address=(SOURCE, 0))
    except OSError:
        return None
    s.setblocking(False)
    return s


def connect_many(port, count):
    socks = [connect(port) for _ in range(count)]
    return [s for s in socks if s is not None]


def closed_by_server(sock):
    """True when the server has closed the connection (reads nothing more)."""
    try:
        poller = select.poll()  # select() cannot take descriptors past 1023
        poller.register(sock, select.POLLIN)
        if not poller.poll(0):
            return False
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def get(port, target, head_extra=b"", timeout=30):
    """One request on a fresh connection: (status or None, seconds, bytes)."""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        request = (b"GET " + target.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                   head_extra + b"Connection: close\r\n\r\n")
        try:
            s.sendall(request)
        except OSError:
            pass  # the server may refuse the rest of an over-long head
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
    finally:
        s.close()
    seconds = time.monotonic() - start
    status = None
    if data.startswith(b"HTTP/1."):
        status = int(data.split(b" ", 2)[1])
    return status, seconds, len(data)


def served_promptly(port, path, times):
    latencies = []
    ok = True
    for _ in range(times):
        status, seconds, size = get(port, path)
        latencies.append(seconds)
        if status != 200 or size == 0 or seconds > PROMPT_SECONDS:
            ok = False
    ms = [x * 1000 for x in latencies]
    print(f"served={times} latency_ms_median={statistics.median(ms):.1f} "
          f"latency_ms_max={max(ms):.1f}")
    return ok


def wait_all_closed(socks, limit):
    start = time.monotonic()
    open_ = list(socks)
    while open_ and time.monotonic() - start < limit:
        open_ = [s for s in open_ if not closed_by_server(s)]
        time.sleep(0.2)
    return len(open_), time.monotonic() - start


def idle(args):
    socks = connect_many(args.port, args.count)
    time.sleep(1)
    still_open = sum(1 for s in socks if not closed_by_server(s))
    print(f"idle_opened={args.count} idle_open_after_1s={still_open}")
    ok = served_promptly(args.port, args.path, 10)
    left, seconds = wait_all_closed(socks, 60)
    print(f"idle_closed_by_server={args.count - left} after_s={seconds:.1f}")
    for s in socks:
        s.close()
    return ok and left == 0


def slow(args):
    head = b"GET " + args.path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
    socks = connect_many(args.port, args.count)
    for s in socks:
        try:
            s.send(head)
        except OSError:
            pass  # refused at once
    start = time.monotonic()
    ok = served_promptly(args.port, args.path, args.served)
    open_ = list(socks)
    while open_ and time.monotonic() - start < 60:
        for s in open_:
            try:
                s.send(b"a")
            except OSError:
                pass
        time.sleep(1)
        open_ = [s for s in open_ if not closed_by_server(s)]
    print(f"slow_clients={args.count} slow_closed_by_server={args.count - len(open_)} "
          f"after_s={time.monotonic() - start:.1f}")
    for s in socks:
        s.close()
    return ok and not open_


def trickle(args):
    s = connect(args.port)
    s.send(b"GET " + args.path.encode() +
           b" HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n")
    start = time.monotonic()
    while time.monotonic() - start < 30 and not closed_by_server(s):
        try:
            s.send(b"x")
        except OSError:
            break
        time.sleep(5)
    seconds = time.monotonic() - start
    print(f"trickled_body_closed_after_s={seconds:.1f}")
    s.close()
    return seconds < 30


def noread(args):
    request = (args.method.encode() + b" " + args.path.encode() +
               b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    socks = connect_many(args.port, args.count)
    for s in socks:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.send(request)
    received = 0
    start = time.monotonic()
    ok = served_promptly(args.port, "/search?F=title&Q=gallipoli&M=1", 3)
    while time.monotonic() - start < args.hold:
        if args.method == "HEAD":
            for s in socks:
                try:
                    received += len(s.recv(65536))
                except OSError:
                    pass
        time.sleep(0.5)
    print(f"{args.method.lower()}_clients={len(socks)} held_s={args.hold} "
          f"bytes_read={received}")
    for s in socks:
        s.close()
    return ok


def overlong(args):
    ok = True
    cases = [
        ("url_100KB", args.path + "&X=" + "a" * 100_000, b""),
        ("header_100KB", args.path, b"X-Long: " + b"b" * 100_000 + b"\r\n"),
    ]
    for name, target, extra in cases:
        status, seconds, _ = get(args.port, target, extra)
        print(f"{name}_status={status if status is not None else 'closed'} "
              f"seconds={seconds:.2f}")
        if status is not None and status < 400:
            ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["idle", "slow", "trickle", "noread", "overlong"])
    parser.add_argument("port", type=int)
    parser.add_argument("path", help="a search to request, e.g. /search?F=title&Q=war&M=1")
    parser.add_argument("--count", type=int)
    parser.add_argument("--served", type=int, default=3)
    parser.add_argument("--hold", type=float, default=20)
    parser.add_argument("--method", default="GET", choices=["GET", "HEAD"])
    parser.add_argument("--source", default=SOURCE)
    args = parser.parse_args()
    globals()["SOURCE"] = args.source
    if args.count is None:
        args.count = {"idle": 500, "slow": 50, "noread": 60}.get(args.mode, 1)
    ok = {"idle": idle, "slow": slow, "trickle": trickle, "noread": noread,
          "overlong": overlong}[args.mode](args)
    print(f"{args.mode}_result={'ok' if ok else 'FAILED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
