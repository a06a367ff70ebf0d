#!/usr/bin/python3
"""Records a monitor through GNOME's screen-cast API (org.gnome.Mutter.ScreenCast
on the session bus) and holds the session open, so that another program can
read its PipeWire stream: prints the stream's node id on one line once mutter
offers it, then keeps the session until its standard input closes or it gets
SIGTERM or SIGINT, and stops it.

    /usr/bin/python3 bench/gnome_screen_cast_node.py [CONNECTOR] <&fd

CONNECTOR is the monitor's (default Meta-0, the first virtual monitor of a
headless mutter). The pointer is left out of the picture, as our own capture
of the screen asks. Exit code 0 after a clean stop, 1 when no stream came.
"""
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE = "org.gnome.Mutter.ScreenCast"
CURSOR_HIDDEN = 0
TIMEOUT_MS = 15000


def call(bus, path, interface, method, args, reply):
    return bus.call_sync(SERVICE, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()


def main():
    connector = sys.argv[1] if len(sys.argv) > 1 else "Meta-0"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (session,) = call(bus, "/org/gnome/Mutter/ScreenCast", SERVICE, "CreateSession",
                      GLib.Variant("(a{sv})", ({},)), "(o)")
    session_interface = SERVICE + ".Session"
    options = {"cursor-mode": GLib.Variant("u", CURSOR_HIDDEN)}
    (stream,) = call(bus, session, session_interface, "RecordMonitor",
                     GLib.Variant("(sa{sv})", (connector, options)), "(o)")

    loop = GLib.MainLoop()
    state = {"node": None}

    def on_stream_added(_bus, _sender, _path, _interface, _signal, params):
        state["node"] = params.unpack()[0]
        print(state["node"], flush=True)

    bus.signal_subscribe(SERVICE, SERVICE + ".Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE, on_stream_added)

    def no_stream():
        if state["node"] is None:
            print("gnome_screen_cast_node: no PipeWire stream within 15 s", file=sys.stderr)
            loop.quit()
        return False

    def on_input(_fd, _condition):
        loop.quit()  # closed (or anything written): the reader is done
        return False

    GLib.timeout_add(TIMEOUT_MS, no_stream)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_input)
    call(bus, session, session_interface, "Start", GLib.Variant("()", ()), "()")
    loop.run()
    try:
        call(bus, session, session_interface, "Stop", GLib.Variant("()", ()), "()")
    except GLib.Error:
        pass  # mutter stopped it already
    return 0 if state["node"] is not None else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as error:  # no bus, no mutter, no such monitor
        print(f"gnome_screen_cast_node: {error.message}", file=sys.stderr)
        sys.exit(1)
