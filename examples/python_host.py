#!/usr/bin/env python3
"""A minimal SkylanternCapture host, with the standard library only.

    python3 examples/python_host.py --seconds 5 --out out.h264 -- <displayID> <w> <h> <fps> <bitrate> [audio]

Starts "SkylanternCapture capture ...", reads its framed SKF1 stream as it
arrives, answers every frame-ready notice with E, writes the video payloads
(Annex B, without their key-frame flag byte) to an .h264 file and, with
`audio`, the audio payloads to a WAV file, sends Q at the end and prints the
frame count and frames per second. A helper that cannot start or fails is
named in one line on standard error. docs/PROTOCOL.md has every byte;
`ffplay out.h264` and `ffplay out.wav` play the results.
"""
import argparse
import os
import selectors
import struct
import subprocess
import sys
import time
import wave

MAGIC = b"SKF1"
VIDEO, NOTICE, INFO, AUDIO = 1, 2, 3, 4
HEADER = struct.Struct(">4sBI")  # magic, type, payload length (unsigned 32-bit big-endian)
AUDIO_HEADER = struct.Struct("<iHH")  # rate, channels, bits per sample (little-endian)


class StreamError(Exception):
    pass


class AudioFile:
    """The audio payloads as one WAV file, opened at the first buffer (its rate)."""

    def __init__(self, path):
        self.path, self.wav, self.buffers = path, None, 0

    def write(self, payload):
        if len(payload) < AUDIO_HEADER.size or (len(payload) - AUDIO_HEADER.size) % 4:
            raise StreamError(f"audio payload of {len(payload)} bytes")
        rate, channels, bits = AUDIO_HEADER.unpack_from(payload)
        if channels != 2 or bits != 16:
            raise StreamError(f"audio of {channels} channels, {bits} bits")
        if self.wav is None:
            self.wav = wave.open(self.path, "wb")
            self.wav.setnchannels(2)
            self.wav.setsampwidth(2)
            self.wav.setframerate(rate)
        self.wav.writeframes(payload[AUDIO_HEADER.size:])
        self.buffers += 1

    def close(self):
        if self.wav is not None:
            self.wav.close()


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


def run(helper, seconds, video, audio):
    reader, frames, keys, times, texts = SkfReader(), 0, 0, [], []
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
            return frames, keys, times, texts
        for kind, payload in reader.feed(data):
            if kind == NOTICE and quit_at is None:
                send(helper, b"E")
            elif kind == VIDEO:
                if not payload or payload[0] not in (0, 1):
                    raise StreamError(f"video payload without a key-frame flag: {payload[:1]!r}")
                frames, keys = frames + 1, keys + payload[0]
                times.append(time.monotonic())
                video.write(payload[1:])
            elif kind == AUDIO and audio is not None:
                audio.write(payload)
            elif kind == INFO:
                texts.append(payload.decode("utf-8", "replace"))
                print("helper:", texts[-1], file=sys.stderr)


def fail(what):
    """One line on standard error, no traceback."""
    print(f"python_host: {what}", file=sys.stderr)


def start(helper, *args, **pipes):
    """The helper as a child; None, with the reason printed, when it cannot start."""
    try:
        return subprocess.Popen([helper, *args], **pipes)
    except OSError as error:
        fail(f"cannot start {helper}: {error.strerror or error}")
        return None


def print_version(helper):
    """This host's name and the version of the helper it would drive."""
    child = start(helper, "version", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    if child is None:
        return 2
    out, _ = child.communicate()
    if child.returncode != 0 or not out.strip():
        fail(f"{helper} version: exit code {child.returncode}")
        return 1
    print(f"python_host.py, for {out.decode('utf-8', 'replace').strip()}")
    return 0


def main():
    parser = argparse.ArgumentParser(description="Record a capture run to an .h264 file.")
    parser.add_argument("--helper", default="SkylanternCapture", help="the helper program")
    parser.add_argument("--seconds", type=float, default=5.0, help="how long to record")
    parser.add_argument("--out", default="out.h264", help="the Annex B file to write")
    parser.add_argument("--wav", default="out.wav", help="the WAV file to write with audio")
    parser.add_argument("--version", action="store_true",
                        help="print the version of the helper this host drives, and exit")
    parser.add_argument("capture", nargs="*", help="<displayID> <w> <h> <fps> <bitrate> [audio]")
    options = parser.parse_args()
    if options.version:
        return print_version(options.helper)
    if not options.capture:
        parser.error("the helper's arguments are missing: <displayID> <w> <h> <fps> <bitrate>")

    # The helper reads "audio" only as the sixth argument.
    audio = AudioFile(options.wav) if options.capture[5:6] == ["audio"] else None
    helper = start(options.helper, "capture", *options.capture,
                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   bufsize=0)
    if helper is None:
        return 2
    try:
        with open(options.out, "wb") as video:
            frames, keys, times, texts = run(helper, options.seconds, video, audio)
    except StreamError as error:
        helper.kill()
        helper.wait()
        fail(f"broken stream: {error}")
        return 1
    except OSError as error:
        helper.kill()
        helper.wait()
        fail(f"cannot write {error.filename}: {error.strerror}")
        return 1
    finally:
        if audio is not None:
            audio.close()
    code = helper.wait()
    errors = helper.stderr.read().decode("utf-8", "replace")
    if code != 0:
        # The last ERR text says why; a malformed command line gets the usage text instead.
        why = next((t for t in reversed(texts) if t.startswith("ERR ")), errors.strip())
        fail(f"the helper ended with exit code {code}" + (f": {why}" if why else ""))
    span = times[-1] - times[0] if len(times) > 1 else 0.0
    rate = (len(times) - 1) / span if span > 0 else 0.0
    print(f"frames {frames}, key frames {keys}, {rate:.1f} frames/s, helper exit code {code}")
    if audio is not None:
        print(f"audio buffers {audio.buffers}, written to {options.wav}")
    return 0 if code == 0 and frames > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
