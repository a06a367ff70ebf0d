#!/usr/bin/env python3
"""A minimal SkylanternCapture host, with the standard library only.

    python3 examples/python_host.py --seconds 5 --out out.h264 -- <displayID> <w> <h> <fps> <bitrate>

Starts "SkylanternCapture capture ...", reads its framed SKF1 stream as it
arrives, answers every frame-ready notice with E, writes the video payloads
(Annex B, without their key-frame flag byte) to an .h264 file, sends Q at the
end and prints the frame count and frames per second. docs/PROTOCOL.md has
every byte; `ffplay out.h264` plays the result.
"""
import argparse
import os
import selectors
import struct
import subprocess
import sys
import time

MAGIC = b"SKF1"
VIDEO, NOTICE, INFO, AUDIO = 1, 2, 3, 4
HEADER = struct.Struct(">4sBI")  # magic, type, payload length (unsigned 32-bit big-endian)


class StreamError(Exception):
    pass


class SkfReader:
    """Feed it bytes as they come; it returns each whole message as (type, payload)."""

    def __init__(self):
        self.buffer = bytearray()
        self.offset = 0  # stream offset of buffer[0]

    def feed(self, data):
        self.buffer += data
        messages = []
        while len(self.buffer) >= HEADER.size:
            magic, kind, length = HEADER.unpack_from(self.buffer)
            if magic != MAGIC:
                raise StreamError(f"no SKF1 magic at offset {self.offset}: {bytes(magic)!r}")
            if kind not in (VIDEO, NOTICE, INFO, AUDIO):
                raise StreamError(f"unknown message type {kind} at offset {self.offset}")
            end = HEADER.size + length
            if len(self.buffer) < end:
                break  # the rest of this message is still on its way
            messages.append((kind, bytes(self.buffer[HEADER.size:end])))
            del self.buffer[:end]
            self.offset += end
        return messages

    def finish(self):
        if self.buffer:
            raise StreamError(f"the stream ends inside the message at offset {self.offset}")


def send(helper, line):
    """One command line; a helper that has gone away is not an error here."""
    try:
        helper.stdin.write(line + b"\n")
        helper.stdin.flush()
    except (BrokenPipeError, ValueError):  # ValueError: we closed its input already
        pass


def run(helper, seconds, video):
    reader, frames, keys, times = SkfReader(), 0, 0, []
    selector = selectors.DefaultSelector()
    selector.register(helper.stdout, selectors.EVENT_READ)
    deadline, quit_at = time.monotonic() + seconds, None
    while True:
        now = time.monotonic()
        if quit_at is None and now >= deadline:
            send(helper, b"Q")  # the helper exits within about a second
            quit_at = now
        elif quit_at is not None and now - quit_at > 3 and not helper.stdin.closed:
            helper.stdin.close()  # the end of its input ends it at once
        elif quit_at is not None and now - quit_at > 6:
            helper.kill()
        if not selector.select(timeout=0.1):
            continue
        data = os.read(helper.stdout.fileno(), 65536)
        if not data:
            reader.finish()
            return frames, keys, times
        for kind, payload in reader.feed(data):
            if kind == NOTICE and quit_at is None:
                send(helper, b"E")
            elif kind == VIDEO:
                if not payload or payload[0] not in (0, 1):
                    raise StreamError(f"video payload without a key-frame flag: {payload[:1]!r}")
                frames, keys = frames + 1, keys + payload[0]
                times.append(time.monotonic())
                video.write(payload[1:])
            elif kind == INFO:
                print("helper:", payload.decode("utf-8", "replace"), file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="Record a capture run to an .h264 file.")
    parser.add_argument("--helper", default="SkylanternCapture", help="the helper program")
    parser.add_argument("--seconds", type=float, default=5.0, help="how long to record")
    parser.add_argument("--out", default="out.h264", help="the Annex B file to write")
    parser.add_argument("capture", nargs="+", help="<displayID> <w> <h> <fps> <bitrate> [audio]")
    options = parser.parse_args()

    helper = subprocess.Popen([options.helper, "capture", *options.capture],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    try:
        with open(options.out, "wb") as video:
            frames, keys, times = run(helper, options.seconds, video)
    except StreamError as error:
        helper.kill()
        helper.wait()
        print(f"python_host: broken stream: {error}", file=sys.stderr)
        return 1
    code = helper.wait()
    span = times[-1] - times[0] if len(times) > 1 else 0.0
    rate = (len(times) - 1) / span if span > 0 else 0.0
    print(f"frames {frames}, key frames {keys}, {rate:.1f} frames/s, helper exit code {code}")
    return 0 if code == 0 and frames > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
