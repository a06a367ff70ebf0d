#!/usr/bin/python3
"""Turns one monitor of the GNOME session on DBUS_SESSION_BUS_ADDRESS, for as
long as mutter runs (ApplyMonitorsConfig, method 1: temporary).

  monitor_transform.py CONNECTOR TRANSFORM

TRANSFORM is mutter's: 0 normal, 1 90 degrees, 2 180, 3 270 (4 to 7 flipped).
The monitor keeps its current mode, place and scale; every other logical
monitor stays as it is. Exits 1, with the reason on stderr, when the
connector is not shown or mutter refuses.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"


def main():
    connector, transform = sys.argv[1], int(sys.argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    serial, monitors, logical, _ = bus.call_sync(
        NAME, PATH, NAME, "GetCurrentState", None, None, 0, 5000, None).unpack()
    modes = {}
    for (spec, mode_list, _) in monitors:
        for mode in mode_list:
            if mode[6].get("is-current"):
                modes[spec[0]] = mode[0]
    config, found = [], False
    for (x, y, scale, current, primary, members, _) in logical:
        names = [m[0] for m in members if m[0] in modes]
        if connector in names:
            found, current = True, transform
        config.append((x, y, scale, current, primary, [(n, modes[n], {}) for n in names]))
    if not found:
        print(f"{connector} is not shown", file=sys.stderr)
        return 1
    try:
        bus.call_sync(NAME, PATH, NAME, "ApplyMonitorsConfig",
                      GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, 1, config, {})),
                      None, 0, 5000, None)
    except GLib.Error as e:
        print(e.message, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
