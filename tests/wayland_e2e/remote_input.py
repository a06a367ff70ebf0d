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
import sys

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"
KEY_LEFTSHIFT = 42


def call(bus, service, path, iface, method, args=None, reply=None):
    return bus.call_sync(service, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", default="Meta-0")
    args = parser.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    rd_session = call(bus, RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession",
                      None, "(o)")[0]
    session_id = call(bus, RD, rd_session, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", (RD + ".Session", "SessionId")), "(v)")[0]
    sc_session = call(bus, SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                      GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                                GLib.Variant("s", session_id)},)), "(o)")[0]
    stream = call(bus, SC, sc_session, SC + ".Session", "RecordMonitor",
                  GLib.Variant("(sa{sv})", (args.connector, {})), "(o)")[0]
    call(bus, RD, rd_session, RD + ".Session", "Start")
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["move"]:
            call(bus, RD, rd_session, RD + ".Session", "NotifyPointerMotionAbsolute",
                 GLib.Variant("(sdd)", (stream, float(words[1]), float(words[2]))))
        elif words[:1] == ["key"]:
            for pressed in (True, False):
                call(bus, RD, rd_session, RD + ".Session", "NotifyKeyboardKeycode",
                     GLib.Variant("(ub)", (KEY_LEFTSHIFT, pressed)))
        print("ok", flush=True)
    call(bus, RD, rd_session, RD + ".Session", "Stop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
