// A CLIPBOARD owner that misbehaves on purpose, for the clipboard fault
// scenarios.
//
//   hostile_selection_owner trickle [N]    every content target: INCR, then one
//                                          byte every 1.5 s, never the end
//   hostile_selection_owner flood [N]      every content target: INCR, then
//                                          1 MiB pieces as fast as they are
//                                          taken, never the end
//
// An INCR answer says how many bytes it holds at least: N (4096 unless
// given).
//   hostile_selection_owner uris URI...    text/uri-list and
//                                          x-special/gnome-copied-files holding
//                                          these URIs, answered whole
//
// TARGETS is always answered at once and truthfully, so that a reader gets as
// far as the content. Prints "READY" once it owns the selection; ends when
// its standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The connection and the window are shared by the whole process so that atom() and notify() can
// reach them; main connects before it calls either.
xcb_connection_t* c = nullptr;
xcb_window_t window = XCB_WINDOW_NONE;

// Waits for the server's reply, so each call costs a round trip. The 0 lets the server create the
// atom if nobody has used the name yet; a failed request gives XCB_ATOM_NONE. The reply is the
// caller's to free, and freeing a null one does nothing.
xcb_atom_t atom(const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

// Exits with 2, which keeps a failed setup apart from the 0 returned when standard input closes.
[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "hostile_selection_owner: %s\n", why);
  std::exit(2);
}

enum class Mode { kTrickle, kFlood, kUris };

// One INCR transfer, which goes back and forth between waiting for the requestor to delete the
// property and waiting for the next piece to fall due. It starts out waiting, because the INCR
// property itself must be deleted before the first piece may be written.
struct Transfer {
  xcb_atom_t type;
  bool waitingForDelete = true;  // the requestor has not taken the last piece yet
  // Set when a deletion arrives; it means nothing while waitingForDelete is true.
  Clock::time_point nextPieceAt;
};

// Tells the requestor that its request is answered, or refused if `property` is XCB_ATOM_NONE. The
// property must be written before this call, since the requestor may read it as soon as the event
// arrives.
void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
  // xcb_send_event reads a full 32 bytes, more than the event struct holds, so the union supplies
  // the room.
  union {
    xcb_selection_notify_event_t event;
    char wire[32];
  } n{};
  n.event.response_type = XCB_SELECTION_NOTIFY;
  n.event.time = r.time;
  n.event.requestor = r.requestor;
  n.event.selection = r.selection;
  n.event.target = r.target;
  n.event.property = property;
  // With an empty event mask the server delivers the event to the client that created the
  // requestor window, whatever that client has selected.
  xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, n.wire);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: trickle | flood | uris URI...");
  const std::string word = argv[1];
  // fail() does not return; the kTrickle after the comma only gives the last branch the type Mode.
  const Mode mode = word == "trickle" ? Mode::kTrickle
                    : word == "flood" ? Mode::kFlood
                    : word == "uris"  ? Mode::kUris
                                      : (fail("unknown mode"), Mode::kTrickle);
  c = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through the connection's error state and not by a null pointer.
  if (xcb_connection_has_error(c)) fail("no display");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window = xcb_generate_id(c);
  // The window is never mapped: it exists to own the selection. An input-only window must have
  // depth 0 and no border.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR");
  const xcb_atom_t utf8 = atom("UTF8_STRING"), uriList = atom("text/uri-list"),
                   gnomeFiles = atom("x-special/gnome-copied-files");
  const std::vector<xcb_atom_t> offered = {targets, utf8, uriList, gnomeFiles};
  uint32_t announced = 4096;
  // In uris mode the second argument is a URI, so it must not be parsed as a number.
  if (mode != Mode::kUris && argc > 2) announced = static_cast<uint32_t>(std::stoul(argv[2]));
  std::string uris, gnome = "copy";
  // The first list ends every line, the second puts a newline before each URI: for a and b they
  // are "a\r\nb\r\n" and "copy\na\nb".
  for (int i = 2; mode == Mode::kUris && i < argc; ++i) {
    uris += std::string(argv[i]) + "\r\n";
    gnome += "\n" + std::string(argv[i]);
  }
  // 1 MiB in one property needs BIG-REQUESTS; XCB turns it on here.
  const size_t largest = size_t{xcb_get_maximum_request_length(c)} * 4;
  // The request limit counts units of four bytes, and the 1024 leaves room for the request's
  // header. A limit of 65535 units is 262140 bytes and gives pieces of 261116; a limit well above
  // 1 MiB gives the full 1 MiB.
  const std::string floodPiece(std::min<size_t>(1 << 20, largest - 1024), 'f');

  // Setting the owner has no reply, so the owner is asked for afterwards. That round trip also
  // ensures that the server has handled the change before READY is printed.
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  if (!owner || owner->owner != window) fail("could not own CLIPBOARD");
  std::free(owner);
  std::printf("READY\n");
  // Standard output to a pipe is buffered, so without the flush a parent waiting for READY would
  // not see it.
  std::fflush(stdout);

  // The key is the window and atom that a PropertyNotify carries, which is how a deletion finds
  // its transfer. Entries are not erased; a new request for the same pair replaces the old one.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
  for (;;) {
    // Sends the answers and pieces queued by the last pass; otherwise they could sit in the buffer
    // while poll sleeps.
    xcb_flush(c);
    int timeout = -1;
    for (const auto& [key, t] : transfers) {
      if (t.waitingForDelete) continue;
      // Rounded up so that poll does not wake just before the piece is due and spin: 0.4 ms left
      // becomes 1, not 0.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(t.nextPieceAt - Clock::now()).count();
      timeout = timeout < 0 ? int(std::max<long>(0, left)) : std::min(timeout, int(left));
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    poll(fds, 2, timeout);
    // A closed pipe may show as a hangup without POLLIN, so any event leads to the read. End of
    // file ends the program; a byte that does arrive is dropped.
    if (fds[1].revents != 0) {
      char byte;
      if (read(0, &byte, 1) <= 0) return 0;
    }
    // One read of the socket can bring in several events, and poll does not see those already in
    // XCB's queue, so the queue is emptied here.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      // The top bit marks events sent by another client and is masked off to leave the event's
      // type.
      const uint8_t code = e->response_type & 0x7F;
      if (code == XCB_SELECTION_REQUEST) {
        const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        // Older requestors may name no property; by convention the target's atom then serves as
        // the property.
        const xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
        if (r.target == targets) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                              static_cast<uint32_t>(offered.size()), offered.data());
          notify(r, property);
        } else if (mode == Mode::kUris && (r.target == uriList || r.target == gnomeFiles)) {
          const std::string& text = r.target == uriList ? uris : gnome;
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target, 8,
                              static_cast<uint32_t>(text.size()), text.data());
          notify(r, property);
        } else if (mode != Mode::kUris && r.target != XCB_ATOM_NONE) {
          // Deletions on another client's window are reported only to those who select for them.
          // This has to come before the INCR property is written, or the first deletion could be
          // missed and the transfer would stand still. The requestor's own event mask is not
          // affected.
          const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &events);
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, incr, 32, 1,
                              &announced);
          transfers[{r.requestor, property}] = Transfer{.type = r.target};
          notify(r, property);
        } else {
          notify(r, XCB_ATOM_NONE);
        }
      } else if (code == XCB_PROPERTY_NOTIFY) {
        const auto& p = *reinterpret_cast<xcb_property_notify_event_t*>(e);
        auto it = transfers.find({p.window, p.atom});
        // Writing a piece raises a PropertyNotify too, with the state for a new value; only a
        // deletion says that the piece was taken.
        if (p.state == XCB_PROPERTY_DELETE && it != transfers.end()) {
          it->second.waitingForDelete = false;
          // A flood piece is due at once and goes out in the loop below, in this same pass.
          it->second.nextPieceAt =
              Clock::now() + (mode == Mode::kTrickle ? std::chrono::milliseconds(1500)
                                                     : std::chrono::milliseconds(0));
        }
      }
      std::free(e);
    }
    for (auto& [key, t] : transfers) {
      if (t.waitingForDelete || Clock::now() < t.nextPieceAt) continue;
      // An empty piece would mark the end of an INCR transfer, so both kinds hold at least one
      // byte.
      const std::string_view piece =
          mode == Mode::kTrickle ? std::string_view("t") : std::string_view(floodPiece);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, key.first, key.second, t.type, 8,
                          static_cast<uint32_t>(piece.size()), piece.data());
      // Holds the next piece back until the requestor deletes this one; replacing the property
      // earlier would overwrite data not yet read.
      t.waitingForDelete = true;
    }
  }
}
