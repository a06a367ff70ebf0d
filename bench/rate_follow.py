#!/usr/bin/env python3
"""A host that answers every frame-ready notice with E and changes the bit rate
with B at the start of each phase, timing every video message as it arrives.
Prints one Markdown table row per phase: the target (bit rate / 8), the video
bytes per second of each 2 s window after 1 s of settling, their mean and its
share of the target, the video frames a second and the key frames counted in
the windows.

  rate_follow.py HELPER DISPLAY W H FPS RATE:SECONDS [RATE:SECONDS ...]

The first phase's rate is the helper's starting rate; every later phase
begins with "B RATE". Exit code 1 when the helper ends early or breaks the
framing, or when a phase had no whole window.
"""
import os
import subprocess
import sys
import threading
import time

SETTLE = 1.0
WINDOW = 2.0
MAGIC = b"SKF1"


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    helper, display, width, height, fps = sys.argv[1:6]
    phases = []
    for arg in sys.argv[6:]:
        rate, _, seconds = arg.partition(":")
        phases.append((int(rate), float(seconds)))

    argv = [helper, "capture", display, width, height, fps, str(phases[0][0])]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    videos = []  # (arrival seconds, payload bytes without the flag, key)
    lock = threading.Lock()
    failure = []
    ready = threading.Event()

    def answer(line):
        try:
            proc.stdin.write(line)
        except (BrokenPipeError, ValueError):
            pass

    def reader():
        while True:
            header = read_exact(proc.stdout, 9)
            if header is None:
                return
            if header[:4] != MAGIC:
                failure.append("framing broken")
                return
            kind = header[4]
            length = int.from_bytes(header[5:9], "big")
            payload = read_exact(proc.stdout, length) if length else b""
            if payload is None:
                failure.append("stream cut inside a message")
                return
            now = time.monotonic()
            if kind == 2:
                answer(b"E\n")
            elif kind == 1:
                with lock:
                    videos.append((now, length - 1, payload[0] == 1))
            elif kind == 3:
                text = payload.decode("utf-8", "replace")
                if text.startswith("READY"):
                    ready.set()
                elif text.startswith("ERR"):
                    failure.append(text)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    if not ready.wait(10):
        proc.kill()
        sys.exit("rate_follow: no READY from the helper " + " ".join(failure))

    starts = []
    t = time.monotonic()
    for i, (rate, seconds) in enumerate(phases):
        if i > 0:
            answer(b"B %d\n" % rate)
        starts.append(t)
        t += seconds
        time.sleep(max(0.0, t - time.monotonic()))
    answer(b"Q\n")
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    thread.join(2)

    bad = bool(failure)
    for (rate, seconds), start in zip(phases, starts):
        windows = []
        frames = 0
        keys = 0
        w = start + SETTLE
        while w + WINDOW <= start + seconds + 1e-6:
            with lock:
                inside = [v for v in videos if w <= v[0] < w + WINDOW]
            windows.append(sum(v[1] for v in inside) / WINDOW)
            frames += len(inside)
            keys += sum(1 for v in inside if v[2])
            w += WINDOW
        if not windows:
            bad = True
            print(f"| {rate} | no whole window in {seconds} s |")
            continue
        mean = sum(windows) / len(windows)
        target = rate / 8
        shown = " ".join(f"{x / 1000:.1f}" for x in windows)
        print(f"| {rate} | {target / 1000:.1f} | {shown} | {mean / 1000:.1f} | "
              f"{100 * mean / target:.0f} % | {frames / (WINDOW * len(windows)):.1f} | {keys} |")
    if failure:
        print("rate_follow: " + "; ".join(failure), file=sys.stderr)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
