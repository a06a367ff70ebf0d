#!/usr/bin/env python3
"""A host that stops reading the helper's output and meanwhile writes line
commands as fast as it is let, up to RATE lines a second, for SECONDS; then it
reads again, answering each notice with E, for AFTER seconds, and sends Q.

  command_flood.py HELPER DISPLAY PATTERN [SECONDS [RATE [AFTER]]]

PATTERN is the flood's lines, repeated, "/" between them: "E", "E/K",
"E/B 800000". Defaults: 10 s, 1000000 lines a second, 2 s after.

Prints one Markdown table row: the pattern, the lines the host wrote and how
many writes found the helper's input full, the helper's resident memory before
the flood and its peak, and what arrived in the AFTER seconds of reading:
notices, videos and key frames, the notices and key frames the helper wrote
once it was read again (those that start beyond the bytes its output pipe
held when reading resumed: the message it was held up in counts as before), and the seconds from the first read to the last
notice that came faster than the still screen's own refresh offers.
Exit code 1 when the helper ends early or breaks the framing.
"""
import array
import fcntl
import os
import select
import subprocess
import sys
import termios
import time

MAGIC = b"SKF1"
NOTICE, VIDEO = 2, 1


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Reader:
    """SKF1 messages off a non-blocking descriptor, as they arrive."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""
        self.ended = False
        self.offset = 0  # bytes of the messages returned so far

    def poll(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        try:
            chunk = os.read(self.fd, 1 << 20)
        except BlockingIOError:
            return []
        if not chunk:
            self.ended = True
            return []
        self.buffer += chunk
        messages = []
        while len(self.buffer) >= 9:
            if self.buffer[:4] != MAGIC:
                raise RuntimeError("the helper broke the framing")
            length = int.from_bytes(self.buffer[5:9], "big")
            if len(self.buffer) < 9 + length:
                break
            messages.append((self.buffer[4], self.buffer[9 : 9 + length], self.offset))
            self.offset += 9 + length
            self.buffer = self.buffer[9 + length :]
        return messages


def write_all(fd, data):
    """Blocking, for the host's answers once it reads again."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags & ~os.O_NONBLOCK)
    try:
        os.write(fd, data)
    finally:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    helper, display, pattern = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    rate = int(sys.argv[5]) if len(sys.argv) > 5 else 1_000_000
    after = float(sys.argv[6]) if len(sys.argv) > 6 else 2.0

    lines = [line + "\n" for line in pattern.split("/")]
    # Whole lines of one period, in pieces of at most a pipe's atomic write,
    # so that a non-blocking write takes a piece whole or not at all.
    period = "".join(lines).encode()
    per_piece = max(1, 4096 // len(period))
    piece = period * per_piece
    piece_lines = len(lines) * per_piece

    proc = subprocess.Popen(
        [helper, "capture", display, "320", "240", "30", "1000000"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        bufsize=0,
    )
    out, inp = proc.stdout.fileno(), proc.stdin.fileno()
    os.set_blocking(out, False)
    reader = Reader(out)

    # Started: READY and the first notice, answered; a second of normal running.
    deadline = time.monotonic() + 10
    ready = False
    while time.monotonic() < deadline and not reader.ended:
        for kind, payload, _ in reader.poll(0.05):
            if kind == 3 and payload.startswith(b"READY"):
                ready = True
            if kind == NOTICE:
                write_all(inp, b"E\n")
        if ready and time.monotonic() > deadline - 9:
            break
    if not ready:
        sys.exit("command_flood: no READY")
    settle = time.monotonic() + 1
    while time.monotonic() < settle:
        for kind, _, _ in reader.poll(0.05):
            if kind == NOTICE:
                write_all(inp, b"E\n")
    rss_before = status_kb(proc.pid, "VmRSS")

    # The flood: nothing read, lines written at up to `rate`.
    os.set_blocking(inp, False)
    written = refused = 0
    start = time.monotonic()
    end = start + seconds
    while True:
        now = time.monotonic()
        if now >= end:
            break
        due = int((now - start) * rate)
        while written + piece_lines <= due:
            try:
                os.write(inp, piece)
            except BlockingIOError:
                refused += 1
                break
            written += piece_lines
        else:
            time.sleep(0.0005)
            continue
        time.sleep(0.001)
    rss_peak = status_kb(proc.pid, "VmHWM")
    rss_end = status_kb(proc.pid, "VmRSS")

    # Reading again. What the helper wrote before it was held up is in the
    # pipe, at most its capacity, and is read first.
    unread = array.array("i", [0])
    fcntl.ioctl(out, termios.FIONREAD, unread)
    backlog_end = reader.offset + len(reader.buffer) + unread[0]
    notices = videos = keys = later_notices = later_keys = 0
    first_read = time.monotonic()
    last_fast_notice = first_read
    last_notice = None
    stop = first_read + after
    while time.monotonic() < stop and not reader.ended:
        for kind, payload, offset in reader.poll(0.05):
            now = time.monotonic()
            later = offset >= backlog_end
            if kind == NOTICE:
                notices += 1
                later_notices += later
                # The still screen's own offers come 300 ms apart.
                if last_notice is not None and now - last_notice < 0.2:
                    last_fast_notice = now
                last_notice = now
                write_all(inp, b"E\n")
            elif kind == VIDEO:
                videos += 1
                keys += payload[:1] == b"\x01"
                later_keys += later and payload[:1] == b"\x01"
    write_all(inp, b"Q\n")
    while not reader.ended:
        reader.poll(0.1)
    code = proc.wait(timeout=5)

    print(
        f"| `{pattern}` | {written} | {refused} | {rss_before} | {rss_peak} "
        f"| {rss_end - rss_before:+d} | {notices} | {videos} | {keys} "
        f"| {later_notices} | {later_keys} "
        f"| {last_fast_notice - first_read:.2f} | {code} |"
    )
    sys.exit(0 if code == 0 else 1)


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as error:
        sys.exit(f"command_flood: {error}")
