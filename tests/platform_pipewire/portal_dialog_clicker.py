#!/usr/bin/python3
"""Answers the desktop portal's screen-cast dialog in the test session, as a
person would: pointer moves and left clicks injected through a mutter
RemoteDesktop session paired with a screen cast of the monitor.

  portal_dialog_clicker.py [--delay S] [--rounds N] X,Y [X,Y ...]

Waits --delay seconds (the dialog is drawn meanwhile), then clicks each point
in turn, half a second apart, in the monitor's coordinates; then again, up to
--rounds times, --delay apart, for a dialog that was drawn late. The caller
ends it once the dialog is answered (a click where no dialog is lands on the
empty desktop).
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from remote_desktop import RemoteDesktop  # noqa: E402

BTN_LEFT = 0x110


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--connector", default="Meta-0")
    parser.add_argument("points", nargs="+")
    args = parser.parse_args()
    session = RemoteDesktop.start(args.connector)

    for _ in range(args.rounds):
        time.sleep(args.delay)
        for point in args.points:
            x, y = (float(v) for v in point.split(","))
            session.move(x, y)
            time.sleep(0.2)
            for pressed in (True, False):
                session.button(BTN_LEFT, pressed)
                time.sleep(0.05)
            time.sleep(0.5)
    session.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
