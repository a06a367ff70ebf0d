// A stand-in freedesktop file manager for the workspace tests.
//
//   file_manager_peer [--window OBJECT_PATH [--location URI]...]...
//                     [--active plain|foreign|none|N]
//
// Owns org.freedesktop.FileManager1 on the session bus and serves
// OpenWindowsWithLocations (each --window with its --location URIs). On the X
// display it maps a plain window of its own process (no object path), one
// window per --window carrying _GTK_WINDOW_OBJECT_PATH, and a "foreign" window
// whose _NET_WM_PID is another process (the parent), and points the
// root's _NET_ACTIVE_WINDOW at the one --active names (N counts the --window
// windows from 1; none deletes the property). Prints "READY" once all of it is
// in place, and ends when its standard input closes or on SIGTERM, deleting
// _NET_ACTIVE_WINDOW again.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// One --window argument and its --location URIs. The vector of these is shared: main maps one X
// window per entry, and the D-Bus property handler reads the same vector on every request.
struct Window {
  std::string objectPath;
  std::vector<std::string> locations;
};

struct Options {
  std::vector<Window> windows;
  std::string active = "plain";
};

// Ends the process with status 2. A failure during setup comes before READY is printed, so whoever
// waits for that line gets the end of output instead.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "file_manager_peer: %s\n", why.c_str());
  std::exit(2);
}

// Arguments are taken strictly in pairs, so a last word without a value is reported as missing one
// even if the word is unknown. A --location belongs to the latest --window before it: "--window
// /w/1 --location A --window /w/2" gives /w/1 one location and /w/2 none. A repeated --active
// replaces the earlier one.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--window") {
      options.windows.push_back(Window{.objectPath = value});
    } else if (arg == "--location") {
      if (options.windows.empty()) fail("--location before --window");
      options.windows.back().locations.push_back(value);
    } else if (arg == "--active") {
      options.active = value;
    } else {
      fail("unknown argument " + arg);
    }
  }
  return options;
}

// The type a{sas} maps each object path to an array of URI strings; onGetProperty has to build
// exactly this type.
constexpr char kInterfaceXml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<property name='OpenWindowsWithLocations' type='a{sas}' access='read'/>"
    "</interface></node>";

// GDBus calls this from the main loop, with data being the vector passed at registration. The
// returned variant is floating, and GDBus takes it over; a null return must come with error set.
GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* property, GError** error, gpointer data) {
  if (std::strcmp(property, "OpenWindowsWithLocations") != 0) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return nullptr;
  }
  const auto& windows = *static_cast<const std::vector<Window>*>(data);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sas}"));
  for (const Window& w : windows) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : w.locations) g_variant_builder_add(&uris, "s", uri.c_str());
    // Passing &uris for the "as" part ends that builder and consumes it, so it needs no end call
    // of its own. Its type was fixed at init, so a window without locations still yields a valid
    // empty array.
    g_variant_builder_add(&builder, "{sas}", w.objectPath.c_str(), &uris);
  }
  return g_variant_builder_end(&builder);
}

// Registers the object before requesting the name, so a client that sees the name owned finds the
// object there. GDBus keeps the pointer to windows, so the vector must outlive the main loop.
void ownFileManagerName(GDBusConnection* bus, std::vector<Window>& windows) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, &error);
  if (!node) fail(error->message);
  static const GDBusInterfaceVTable vtable = {nullptr, onGetProperty, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                         &vtable, &windows, nullptr, &error)) {
    fail(error->message);
  }
  // The registration holds its own reference to the interface description, so the parsed node can
  // go now.
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* no queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) fail(error->message);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Result 1 means this connection is now the primary owner. With the no-queue flag a name already
  // taken gives 3 instead of a place in the queue, so two peers cannot serve one bus together.
  if (result != 1) fail("org.freedesktop.FileManager1 is owned already");
}

// Owns one X connection. The windows made through it exist only as long as it does, so the object
// has to live until the peer ends.
class Display {
 public:
  Display() {
    c_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error state is what has to
    // be checked.
    if (xcb_connection_has_error(c_)) fail("no X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Display() { xcb_disconnect(c_); }

  // Each call waits for a reply from the server. The 0 argument creates the atom if it does not
  // exist yet, and the reply is heap memory that the caller must free.
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    if (!reply) fail(std::string("cannot intern ") + name);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  // The pid is a parameter because it need not be this process: that is how the foreign window is
  // made. Properties are set before mapping, so they are there by the time the window shows. An
  // empty objectPath leaves the GTK property off altogether.
  xcb_window_t mapWindow(uint32_t pid, const std::string& objectPath) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    if (!objectPath.empty()) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_GTK_WINDOW_OBJECT_PATH"),
                          atom("UTF8_STRING"), 8, static_cast<uint32_t>(objectPath.size()),
                          objectPath.data());
    }
    xcb_map_window(c_, w);
    return w;
  }

  // Writes the root property directly instead of asking a window manager to activate the window.
  void setActive(std::optional<xcb_window_t> window) {
    if (window) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                          XCB_ATOM_WINDOW, 32, 1, &*window);
    } else {
      xcb_delete_property(c_, root_, atom("_NET_ACTIVE_WINDOW"));
    }
    // A round trip: the server has done all of the above before we go on.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) fail(error->message);
  ownFileManagerName(bus, options.windows);

  Display display;
  const uint32_t self = static_cast<uint32_t>(getpid());
  const xcb_window_t plain = display.mapWindow(self, "");
  // Filled in the order of options.windows, so --active 2 picks listed[1].
  std::vector<xcb_window_t> listed;
  for (const Window& w : options.windows) listed.push_back(display.mapWindow(self, w.objectPath));
  const xcb_window_t foreign = display.mapWindow(static_cast<uint32_t>(getppid()), "");

  std::optional<xcb_window_t> active;
  if (options.active == "plain") {
    active = plain;
  } else if (options.active == "foreign") {
    active = foreign;
  } else if (options.active != "none") {
    const size_t n = std::stoul(options.active);
    if (n < 1 || n > listed.size()) fail("--active out of range");
    active = listed[n - 1];
  }
  display.setActive(active);

  std::puts("READY");
  // Standard output is fully buffered when it is a pipe; without the flush a reader would wait for
  // READY in vain.
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte;
        // Input is read and dropped a byte at a time; bytes left over trigger the callback again.
        // Zero means end of input, which ends the loop.
        if (read(fd, &byte, 1) > 0) return G_SOURCE_CONTINUE;
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  // GLib runs this callback from the main loop and not in signal context, so SIGTERM also leads
  // through the cleanup after the loop.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  // Property requests are answered only while this loop runs; one that arrives right after READY
  // waits until then.
  g_main_loop_run(loop);

  display.setActive(std::nullopt);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
