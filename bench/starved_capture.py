#!/usr/bin/env python3
"""One capture run of the helper under a resource limit, as a host would see it:
started under prlimit(1) with LIMIT (such as --as=314572800 or --nofile=8), it
is read for up to SECONDS, each notice answered with E, then sent Q.

  starved_capture.py HELPER DISPLAY LIMIT WIDTH HEIGHT [audio] [SECONDS]

Prints one Markdown table row: the limit, how the run ended (exit code or
signal), the texts it sent, the videos, and the bytes it wrote on standard
error (its first line, if any). Exit code 1 when the run was ended by a
signal, wrote on standard error, or said "ERR noperm".
"""
import os
import select
import signal
import subprocess
import sys
import time

MAGIC = b"SKF1"
VIDEO, NOTICE, INFO = 1, 2, 3


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    helper, display, limit, width, height = sys.argv[1:6]
    rest = sys.argv[6:]
    audio = bool(rest) and rest[0] == "audio"
    if audio:
        rest = rest[1:]
    seconds = float(rest[0]) if rest else 4.0

    argv = ["prlimit", limit, "--", helper, "capture", display, width, height, "30", "8000000"]
    if audio:
        argv.append("audio")
    proc = subprocess.Popen(
        argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0
    )
    out = proc.stdout.fileno()
    buffer, texts, videos, ended = b"", [], 0, False
    deadline = time.monotonic() + seconds
    quit_sent = False
    while not ended and time.monotonic() < deadline + 5:
        if not quit_sent and time.monotonic() >= deadline:
            quit_sent = True
            try:
                proc.stdin.write(b"Q\n")
            except BrokenPipeError:
                pass
        ready, _, _ = select.select([out], [], [], 0.05)
        if not ready:
            continue
        chunk = os.read(out, 1 << 20)
        if not chunk:
            ended = True
            break
        buffer += chunk
        while len(buffer) >= 9:
            if buffer[:4] != MAGIC:
                sys.exit("starved_capture: the helper broke the framing")
            length = int.from_bytes(buffer[5:9], "big")
            if len(buffer) < 9 + length:
                break
            kind, payload = buffer[4], buffer[9 : 9 + length]
            buffer = buffer[9 + length :]
            if kind == INFO:
                texts.append(payload.decode("utf-8", "replace"))
            elif kind == VIDEO:
                videos += 1
            elif kind == NOTICE:
                try:
                    proc.stdin.write(b"E\n")
                except BrokenPipeError:
                    pass
    try:
        code = proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    errors = proc.stderr.read()
    end = f"signal {signal.Signals(-code).name}" if code < 0 else f"exit {code}"
    first_error = errors.decode("utf-8", "replace").splitlines()[0] if errors else ""
    print(
        f"| `{limit}` | {width}x{height}{' audio' if audio else ''} | {end} "
        f"| {'; '.join(texts) or '–'} | {videos} | {len(errors)} {first_error[:60]} |"
    )
    bad = code < 0 or errors or any(t.startswith("ERR noperm") for t in texts)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
