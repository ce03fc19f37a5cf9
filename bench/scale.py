#!/usr/bin/env python3
"""What Tolvane costs as the desktop app's history grows: for each count of desktop records,
one run of `tolvane --headless` in a home of 50 live CLI records (naming real sleeping
processes) and that many desktop records of the desktop app's 2 kB shape (2 % of them active
in the last day, see idlehome.py), pinned to the given cores. Each run measures:

  start to /ping     from the exec to the first answer of GET /ping (polled every 0.5 ms),
                     the median of --starts starts
  first /snapshot    from the exec to the answer of a GET /snapshot sent right after that
                     /ping (median), and how many sessions it lists
  idle CPU           CPU time of all the app's threads (/proc/PID/task/*/schedstat) over a
                     quiet window, as a share of one core, after the first scan is done and
                     the files have settled
  RSS                VmRSS from /proc/PID/status at the end of the quiet window

  bench/scale.py TOLVANE [--counts 0,5000,50000,200000] [--quiet 60] [--cpus 0,1]
                 [--starts 10] [--runs 1]

Homes are written once per count (in a temporary folder, warm in the page cache when the app
starts) and removed at the end. Everything started is ended by its PID.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlehome  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, timeout=30.0):
    """One GET over a fresh loopback connection as this user; the status and body, or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
    except OSError:
        return None
    head, _, body = answer.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 "):
        return None
    return int(head.split()[1]), body


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start(tolvane, home, cpus):
    """Starts the app; the process, the port and the milliseconds from the exec to /ping."""
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    started = time.perf_counter()
    app = subprocess.Popen([tolvane, "--headless", "--port", str(port)], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    while True:
        answer = get(port, "/ping", timeout=5.0)
        if answer and answer[0] == 200:
            break
        if app.poll() is not None:
            sys.exit("tolvane ended before it answered")
        time.sleep(0.0005)
    return app, port, started


def first_answers(tolvane, home, cpus):
    """One start: start to /ping, start to the first /snapshot, the sessions it lists."""
    app, port, started = start(tolvane, home, cpus)
    ping_ms = (time.perf_counter() - started) * 1000.0
    answer = get(port, "/snapshot")
    snapshot_ms = (time.perf_counter() - started) * 1000.0
    sessions = len(json.loads(answer[1])["sessions"]) if answer and answer[0] == 200 else -1
    return app, port, {"ping_ms": ping_ms, "snapshot_ms": snapshot_ms, "sessions": sessions}


def stop(app):
    app.send_signal(signal.SIGTERM)
    app.wait()


def run(tolvane, home, cpus, quiet, starts):
    results = []
    for _ in range(max(0, starts - 1)):
        app, _, r = first_answers(tolvane, home, cpus)
        stop(app)
        results.append(r)
    app, _, r = first_answers(tolvane, home, cpus)
    results.append(r)
    try:
        # Past the two seconds in which a file read moments after its write is read again.
        time.sleep(5.0)
        before = cpu_ns(app.pid)
        time.sleep(quiet)
        after = cpu_ns(app.pid)
        cpu = (after - before) / 1e9 * 100.0 / quiet
        rss = rss_mb(app.pid)
    finally:
        stop(app)
    return {"ping_ms": statistics.median(r["ping_ms"] for r in results),
            "snapshot_ms": statistics.median(r["snapshot_ms"] for r in results),
            "sessions": min(r["sessions"] for r in results), "cpu": cpu, "rss": rss}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tolvane")
    parser.add_argument("--counts", default="0,5000,50000,200000")
    parser.add_argument("--quiet", type=float, default=60.0)
    parser.add_argument("--starts", type=int, default=10)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    tolvane = os.path.realpath(args.tolvane)
    cpus = {int(c) for c in args.cpus.split(",")}
    counts = [int(c) for c in args.counts.split(",")]

    work = tempfile.mkdtemp(prefix="tolvane-scale-")
    sleepers = [subprocess.Popen(["sleep", "100000"]) for _ in range(50)]
    try:
        homes = {}
        for count in counts:
            homes[count] = os.path.join(work, f"home-{count}")
            idlehome.make(homes[count], 50, count, [p.pid for p in sleepers])
        print(f"tolvane {tolvane}, cores {sorted(cpus)}, quiet window {args.quiet:.0f} s, "
              f"50 live records, median of {args.starts} starts")
        print("| desktop records | start to /ping | first /snapshot (sessions) | idle CPU | RSS |")
        print("|---|---|---|---|---|")
        results = {}
        for _ in range(args.runs):
            for count in counts:
                r = run(tolvane, homes[count], cpus, args.quiet, args.starts)
                results.setdefault(count, []).append(r)
                print(f"| {count:,} | {r['ping_ms']:.0f} ms | {r['snapshot_ms']:.0f} ms "
                      f"({r['sessions']}) | {r['cpu']:.3f} % | {r['rss']:.1f} MB |", flush=True)
        if 0 in results:
            base = results[0][-1]
            for count in counts:
                if count == 0:
                    continue
                r = results[count][-1]
                print(f"{count:,} against 0: start {r['ping_ms'] / base['ping_ms']:.2f}x, "
                      f"idle CPU {r['cpu'] - base['cpu']:+.3f} % of a core, RSS "
                      f"{r['rss'] - base['rss']:+.1f} MB "
                      f"({(r['rss'] - base['rss']) * 1024 * 1024 / count:.0f} bytes a record)")
    finally:
        for p in sleepers:
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
