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
import sys
import time

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"
BTN_LEFT = 0x110


def call(bus, service, path, iface, method, args=None, reply=None):
    return bus.call_sync(service, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--connector", default="Meta-0")
    parser.add_argument("points", nargs="+")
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

    for _ in range(args.rounds):
        time.sleep(args.delay)
        for point in args.points:
            x, y = (float(v) for v in point.split(","))
            call(bus, RD, rd_session, RD + ".Session", "NotifyPointerMotionAbsolute",
                 GLib.Variant("(sdd)", (stream, x, y)))
            time.sleep(0.2)
            for pressed in (True, False):
                call(bus, RD, rd_session, RD + ".Session", "NotifyPointerButton",
                     GLib.Variant("(ib)", (BTN_LEFT, pressed)))
                time.sleep(0.05)
            time.sleep(0.5)
    call(bus, RD, rd_session, RD + ".Session", "Stop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
