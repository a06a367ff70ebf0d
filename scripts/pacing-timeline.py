#!/usr/bin/env python3
"""Draws docs/pacing-timeline.svg from a real run of the helper.

    scripts/with-session.sh python3 scripts/pacing-timeline.py [helper] [out.svg]

A capture of the still test display at fps 30: the host answers every notice
with E for 1.5 s, then answers nothing for 1.4 s, then sends K and answers the
notice that follows with E. The picture shows the helper's checks (every
100 ms, the first 200 ms after start), each notice with the time since the one
before, the host's commands and the videos (key frames marked).
"""
import os
import select
import struct
import subprocess
import sys
import time

helper = sys.argv[1] if len(sys.argv) > 1 else "build/release/src/app/SkylanternCapture"
out_path = sys.argv[2] if len(sys.argv) > 2 else "docs/pacing-timeline.svg"

display = subprocess.run([helper, "displays"], capture_output=True, text=True).stdout.split()[0]
started = time.monotonic()
child = subprocess.Popen([helper, "capture", display, "640", "360", "30", "1000000"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
events = []  # (seconds since start, kind, detail)


def send(line, at):
    child.stdin.write((line + "\n").encode())
    child.stdin.flush()
    events.append((at, "command", line))


buffer = b""
first_notice = None
phase = "answer"
key_sent = False
while True:
    now = time.monotonic() - started
    if first_notice is not None:
        if phase == "answer" and now > first_notice + 1.5:
            phase = "silent"
        elif phase == "silent" and now > first_notice + 2.9:
            phase = "key"
            send("K", now)
            key_sent = True
        elif phase == "key" and now > first_notice + 4.0:
            break
    ready, _, _ = select.select([child.stdout], [], [], 0.005)
    if not ready:
        continue
    data = os.read(child.stdout.fileno(), 65536)
    if not data:
        break
    buffer += data
    while len(buffer) >= 9:
        (length,) = struct.unpack(">I", buffer[5:9])
        if len(buffer) < 9 + length:
            break
        kind, payload, buffer = buffer[4], buffer[9:9 + length], buffer[9 + length:]
        at = time.monotonic() - started
        if kind == 1:
            events.append((at, "video", "key" if payload[:1] == b"\x01" else "delta"))
        elif kind == 2:
            events.append((at, "notice", ""))
            if first_notice is None:
                first_notice = at
            if phase == "answer" or (phase == "key" and key_sent):
                send("E", at)
                key_sent = False if phase == "key" else key_sent
child.stdin.write(b"Q\n")
child.stdin.flush()
child.wait()

# The picture.
t0, t1 = 0.0, max(at for at, _, _ in events) + 0.15
width, left, right = 1100, 90, 20
lanes = {"checks": 40, "notice": 95, "command": 150, "video": 205}
height = 250


def x(at):
    return left + (at - t0) / (t1 - t0) * (width - left - right)


svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
       f'font-family="sans-serif" font-size="11">',
       f'<rect width="{width}" height="{height}" fill="white"/>']
for name, y in lanes.items():
    label = {"checks": "checks", "notice": "notices", "command": "host", "video": "videos"}[name]
    svg.append(f'<text x="8" y="{y + 4}" font-weight="bold">{label}</text>')
    svg.append(f'<line x1="{left}" y1="{y}" x2="{width - right}" y2="{y}" stroke="#ddd"/>')
check = 0.2
while check < t1:
    svg.append(f'<line x1="{x(check):.1f}" y1="{lanes["checks"] - 8}" x2="{x(check):.1f}" '
               f'y2="{lanes["checks"] + 8}" stroke="#999"/>')
    check += 0.1
second = 0
while second <= t1:
    svg.append(f'<text x="{x(second):.1f}" y="{height - 8}" text-anchor="middle" fill="#555">'
               f'{second:.0f} s</text>')
    second += 1
previous_notice = None
for at, kind, detail in events:
    px = x(at)
    if kind == "notice":
        y = lanes["notice"]
        svg.append(f'<circle cx="{px:.1f}" cy="{y}" r="4" fill="#2a6fdb"/>')
        if previous_notice is not None:
            gap = round((at - previous_notice) * 1000)
            svg.append(f'<text x="{(px + x(previous_notice)) / 2:.1f}" y="{y - 9}" '
                       f'text-anchor="middle" fill="#2a6fdb">{gap}</text>')
        previous_notice = at
    elif kind == "command":
        y = lanes["command"]
        colour = "#c0392b" if detail == "K" else "#222"
        svg.append(f'<text x="{px:.1f}" y="{y + 4}" text-anchor="middle" fill="{colour}" '
                   f'font-weight="bold">{detail}</text>')
    elif kind == "video":
        y = lanes["video"]
        fill = "#c0392b" if detail == "key" else "#27ae60"
        svg.append(f'<rect x="{px - 3:.1f}" y="{y - 7}" width="6" height="14" fill="{fill}"/>')
        if detail == "key":
            svg.append(f'<text x="{px:.1f}" y="{y + 20}" text-anchor="middle" fill="{fill}">key</text>')
svg.append(f'<text x="{left}" y="{lanes["notice"] + 22}" fill="#555">ms between notices: '
           'about 300 while every notice is answered with E at once, 500 to 600 while none '
           'is answered</text>')
svg.append(f'<text x="{width - right}" y="14" text-anchor="end" fill="#555">'
           'red: key frame, green: other frame; the first 200 ms after start has no check</text>')
svg.append("</svg>")
with open(out_path, "w") as out:
    out.write("\n".join(svg) + "\n")
print(f"{out_path}: {sum(1 for e in events if e[1] == 'notice')} notices, "
      f"{sum(1 for e in events if e[1] == 'video')} videos")
