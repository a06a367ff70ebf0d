#!/usr/bin/python3
"""Input for the Wayland test session: a mutter RemoteDesktop session, paired
with a screen cast of the monitor, driven by lines on standard input.

  remote_input.py [--connector Meta-0]
  move X Y     pointer to (X, Y) in the monitor's coordinates
  key          one press and release of Shift (a headless mutter has no
               keyboard, and so no clipboard for Wayland clients, until then)

Prints "ready" once the session has started and "ok" after each command;
ends at the end of its input, stopping the session.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from remote_desktop import RemoteDesktop  # noqa: E402

KEY_LEFTSHIFT = 42


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", default="Meta-0")
    args = parser.parse_args()
    session = RemoteDesktop.start(args.connector)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["move"]:
            session.move(float(words[1]), float(words[2]))
        elif words[:1] == ["key"]:
            for pressed in (True, False):
                session.key(KEY_LEFTSHIFT, pressed)
        print("ok", flush=True)
    session.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
