#include "platform/x11/x11_screen_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/x11/grab_pacer.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_grabber.h"
#include "platform/yuv/frame_assembler.h"
#include "runtime/clock.h"

namespace sky {
namespace {

constexpr uint64_t kSecondNs = 1'000'000'000;
// How often the display list is read again, besides on RandR's notifications.
constexpr uint64_t kMonitorCheckNs = kSecondNs;
// Without DAMAGE every grab is a fallback grab, but no more often than this.
constexpr uint64_t kUndamagedGrabNs = 100'000'000;

uint64_t intervalNs(int32_t fps) { return fps > 0 ? kSecondNs / static_cast<uint64_t>(fps) : 0; }

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// Everything the grab loop touches. Made on the starting thread, then used
// only on the stream's thread.
struct GrabSession {
  GrabSession(XcbConnection connection, const DisplayInfo& display, const StreamConfig& config)
      : x(std::move(connection)),
        displayID(display.id),
        assembler(config.size, static_cast<size_t>(config.poolDepth)),
        grabber(x, display.bounds),
        pacer(GrabPacerConfig{.minimumIntervalNs = intervalNs(config.fps)}) {}

  XcbConnection x;  // destroyed last: the grabber's segment detaches through it
  uint32_t displayID;
  FrameAssembler assembler;
  X11ScreenGrabber grabber;
  GrabPacer pacer;
  // Where the captured area (area pixels) changed since the last grab, as
  // DAMAGE says; whole at first, after the area changed and after a failed grab.
  ChangedArea damage = ChangedArea::whole();
  uint8_t damageEvent = 0;  // 0: no DAMAGE
  uint8_t randrEvent = 0;   // 0: no RandR notifications
  uint64_t nextMonitorCheckNs = 0;
};

class X11ScreenStream final : public ScreenStream {
 public:
  X11ScreenStream(const DisplayInfo& display, const StreamConfig& config,
                  ScreenStreamObserver& observer, TaskQueue& queue)
      : display_(display), config_(config), observer_(observer), queue_(queue) {}

  ~X11ScreenStream() override { join(); }

  // Once, before the stream is handed out.
  Result<> start() {
    Result<std::unique_ptr<GrabSession>> session = openSession();
    if (!session) return session.error();
    try {
      thread_ = std::thread([this, s = std::move(session).value()] { run(*s); });
    } catch (const std::system_error&) {
      return outOfResources(Shortage::kThreads);
    }
    return {};
  }

 private:
  // The display's connection and what the grabs need, or why the stream cannot start.
  Result<std::unique_ptr<GrabSession>> openSession();
  void run(GrabSession& s);
  void runUntilStopped(GrabSession& s);
  bool drainEvents(GrabSession& s, bool& monitorsChanged);
  // Returns false when the stream has stopped itself.
  bool checkDisplay(GrabSession& s);
  void grab(GrabSession& s, GrabKind kind, uint64_t now);
  // The last thing the stream's thread posts: nothing is delivered after it.
  void stopWith(Error error) {
    queue_.post(
        [&observer = observer_, error = std::move(error)] { observer.onStreamStopped(error); });
  }

  void join() {
    stopping_.store(true);
    wake_.signal();
    if (thread_.joinable()) thread_.join();
  }

  const DisplayInfo display_;
  const StreamConfig config_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  EventFd wake_;
};

Result<std::unique_ptr<GrabSession>> X11ScreenStream::openSession() {
  const StreamConfig& c = config_;
  const Size size = c.size;
  if (size.width < 2 || size.height < 2 || size.width % 2 != 0 || size.height % 2 != 0 ||
      size.width > 16384 || size.height > 16384 || c.poolDepth < 1 || c.poolDepth > 64 ||
      c.fps < 1) {
    return Error(X11Errc::kInvalidConfiguration);
  }
  auto x = XcbConnection::open();
  if (!x) return Error(X11Errc::kCannotOpenDisplay);
  auto display = findX11Display(*x, display_.id);
  if (!display || display->bounds.empty()) return Error(X11Errc::kDisplayDisconnected);
  if (!x11RootIsBgrx32(*x)) return Error(X11Errc::kUnsupportedPixelFormat);

  auto s = std::make_unique<GrabSession>(std::move(*x), *display, c);
  s->assembler.reserveFor(display->bounds.size());
  xcb_connection_t* conn = s->x.get();
  const xcb_window_t root = s->x.root();

  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
  if (damage && damage->present) {
    XcbReply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), nullptr));
    if (version) {
      // Raw rectangles: every change is reported and nothing needs re-arming.
      xcb_damage_create(conn, xcb_generate_id(conn), root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
      s->damageEvent = static_cast<uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
    }
  }
  if (s->damageEvent == 0) {
    s->pacer = GrabPacer(
        GrabPacerConfig{.minimumIntervalNs = intervalNs(c.fps),
                        .fallbackIntervalNs = std::max(kUndamagedGrabNs, intervalNs(c.fps))});
  }
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
  if (randr && randr->present) {
    xcb_randr_select_input(conn, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    s->randrEvent = randr->first_event;
  }
  xcb_flush(conn);
  if (s->x.hasError()) return Error(X11Errc::kConnectionLost);
  return s;
}

void X11ScreenStream::run(GrabSession& s) {
  try {
    runUntilStopped(s);
  } catch (const std::exception& e) {
    // A grab that found no memory for a new layout, say: the stream ends.
    const std::optional<Shortage> shortage = shortageOf(e);
    stopWith(shortage ? outOfResources(*shortage) : Error(CaptureErrc::kStreamUnavailable));
  }
}

void X11ScreenStream::runUntilStopped(GrabSession& s) {
  const int xcbFd = xcb_get_file_descriptor(s.x.get());
  s.nextMonitorCheckNs = nowNs() + kMonitorCheckNs;
  while (!stopping_.load()) {
    bool monitorsChanged = false;
    if (!drainEvents(s, monitorsChanged)) return stopWith(Error(X11Errc::kConnectionLost));
    uint64_t now = nowNs();
    if (monitorsChanged || now >= s.nextMonitorCheckNs) {
      s.nextMonitorCheckNs = now + kMonitorCheckNs;
      if (!checkDisplay(s)) return;
      continue;  // the round trip may have queued events
    }
    const GrabDecision decision = s.pacer.decide(now);
    if (decision.kind != GrabKind::kNone) {
      grab(s, decision.kind, now);
      continue;
    }
    const uint64_t until = std::min(decision.nextCheckNs, s.nextMonitorCheckNs);
    const uint64_t waitNs = until > now ? until - now : 0;
    timespec timeout{static_cast<time_t>(waitNs / kSecondNs),
                     static_cast<long>(waitNs % kSecondNs)};
    pollfd fds[2] = {{xcbFd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    ppoll(fds, 2, &timeout, nullptr);
  }
}

bool X11ScreenStream::drainEvents(GrabSession& s, bool& monitorsChanged) {
  const Rect& area = s.grabber.area();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(s.x.get())}) {
    const uint8_t type = event->response_type & 0x7f;
    if (s.damageEvent != 0 && type == s.damageEvent) {
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
      const Rect damaged{notify->area.x, notify->area.y, notify->area.width, notify->area.height};
      if (damaged.intersects(area)) {
        const Rect inArea = intersection(damaged, area);
        s.damage.add(Rect{inArea.x - area.x, inArea.y - area.y, inArea.width, inArea.height});
        s.pacer.onDamage();
      }
    } else if (s.randrEvent != 0 && (type == s.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                     type == s.randrEvent + XCB_RANDR_NOTIFY)) {
      monitorsChanged = true;
    }
  }
  return !s.x.hasError();
}

bool X11ScreenStream::checkDisplay(GrabSession& s) {
  auto display = findX11Display(s.x, s.displayID);
  if (s.x.hasError()) {
    stopWith(Error(X11Errc::kConnectionLost));
    return false;
  }
  if (!display || display->bounds.empty()) {
    stopWith(Error(X11Errc::kDisplayDisconnected));
    return false;
  }
  if (display->bounds != s.grabber.area()) {
    s.grabber.setArea(display->bounds);
    s.damage = ChangedArea::whole();
    s.pacer.onDamage();
  }
  return true;
}

void X11ScreenStream::grab(GrabSession& s, GrabKind kind, uint64_t now) {
  if (!s.assembler.hasFreeBuffer()) {
    s.pacer.onGrabDeferred(now);  // the damage is kept for the grab that follows
    return;
  }
  // A fallback grab takes everything, and the assembler's row hashes find
  // what DAMAGE missed.
  const bool fallback = kind == GrabKind::kFallback;
  // The mirror still holds the picture given last: what the grab is compared with.
  if (fallback) s.assembler.rememberPicture(s.grabber.image());
  const bool grabbed = s.grabber.grab(fallback ? ChangedArea::whole() : s.damage);
  s.pacer.onGrabbed(now);
  if (!grabbed) {
    // Most likely the display changed under us: look at it before the next
    // grab, which takes everything.
    s.damage = ChangedArea::whole();
    s.nextMonitorCheckNs = now;
    return;
  }
  // What DAMAGE said since the last grab is in what the hashes find, unless
  // it is whole (a new area, a failed grab): that stays whole.
  std::optional<ChangedArea> damage = std::exchange(s.damage, ChangedArea());
  if (fallback && !damage->isWhole()) damage.reset();
  std::optional<AssembledFrame> frame = s.assembler.assemble(s.grabber.image(), damage);
  if (!frame) return;  // a fallback grab that found the same pixels
  queue_.post(
      [&observer = observer_, f = ScreenFrame{.buffer = std::move(frame->buffer),
                                              .timeNs = now,
                                              .changed = std::move(frame->changed)}]() mutable {
        observer.onFrame(std::move(f));
      });
}

}  // namespace

Result<std::unique_ptr<ScreenStream>> openX11ScreenStream(const DisplayInfo& display,
                                                          const StreamConfig& config,
                                                          ScreenStreamObserver& observer,
                                                          TaskQueue& queue) {
  auto stream = std::make_unique<X11ScreenStream>(display, config, observer, queue);
  if (Result<> started = stream->start(); !started) return started.error();
  return std::unique_ptr<ScreenStream>(std::move(stream));
}

}  // namespace sky
