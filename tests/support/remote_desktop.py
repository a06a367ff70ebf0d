"""A mutter RemoteDesktop session paired with a screen cast of one monitor,
for the test scripts that inject input into the Wayland test session.

  session = RemoteDesktop.start("Meta-0")
  session.move(640, 360)
  session.button(0x110, True)
  session.stop()
"""
from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SC = "org.gnome.Mutter.ScreenCast"


def call(bus, service, path, iface, method, args=None, reply=None):
    return bus.call_sync(service, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


class RemoteDesktop:
    def __init__(self, bus, session, stream):
        self._bus = bus
        self._session = session
        self._stream = stream

    @classmethod
    def start(cls, connector):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        session = call(bus, RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession",
                       None, "(o)")[0]
        session_id = call(bus, RD, session, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (RD + ".Session", "SessionId")), "(v)")[0]
        screen_cast = call(bus, SC, "/org/gnome/Mutter/ScreenCast", SC, "CreateSession",
                           GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                                     GLib.Variant("s", session_id)},)),
                           "(o)")[0]
        stream = call(bus, SC, screen_cast, SC + ".Session", "RecordMonitor",
                      GLib.Variant("(sa{sv})", (connector, {})), "(o)")[0]
        call(bus, RD, session, RD + ".Session", "Start")
        return cls(bus, session, stream)

    def _notify(self, method, args):
        call(self._bus, RD, self._session, RD + ".Session", method, args)

    def move(self, x, y):
        self._notify("NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (self._stream, x, y)))

    def button(self, code, pressed):
        self._notify("NotifyPointerButton", GLib.Variant("(ib)", (code, pressed)))

    def key(self, code, pressed):
        self._notify("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))

    def stop(self):
        self._notify("Stop", None)
