#pragma once
// A typed error: a code, the text the host is shown for it (with an optional
// detail appended), and what the caller does next. Each code's text and kind
// come from one switch per code type in error.cpp, which the compiler checks
// for a missing code.
//
//   return Error(X11Errc::kConnectionLost);                        // "X server connection lost"
//   return Error(AudioErrc::kServerUnreachable, ": Connection refused");
//   if (error.is(CaptureErrc::kDisplayNotFound)) ...
//   if (error.kind() == ErrorKind::kNotPermitted) ... ask for the permission ...

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace sky {

// What the caller of a call that failed does next.
enum class ErrorKind : uint8_t {
  // It failed, and the code that saw it knows no more of the cause than its
  // text: a lost connection, an ended stream, a display not found. Whether
  // recording was permitted at the time decides what a start reports.
  kFailed,
  // Refused, or never granted: asking for the permission may help.
  kNotPermitted,
  // Not to be had here, whatever is granted: the desktop cannot cast, the
  // portal failed on its own, no encoder takes the size.
  kUnavailable,
  // Held up for now: the portal is busy, the machine is short of memory or
  // threads. The same call may work later; asking for permission cannot help.
  kRetryLater,
};

// Decided by the portable capture session itself.
enum class CaptureErrc : uint8_t {
  kDisplayNotFound,           // "display not found"
  kStreamUnavailable,         // "stream unavailable"
  kScreenCaptureUnavailable,  // "screen capture unavailable"
  kNoDesktopScreenCapture,    // "screen capture unavailable on this desktop"
  kOutOfResources,            // "out of resources" (outOfResources() adds which)
};

enum class X11Errc : uint8_t {
  kConnectionLost,          // "X server connection lost"
  kDisplayDisconnected,     // "display disconnected"
  kCannotOpenDisplay,       // "cannot open the X display"
  kUnsupportedPixelFormat,  // "unsupported screen pixel format"
  kInvalidConfiguration,    // "invalid stream configuration"
};

enum class AudioErrc : uint8_t {
  kAlreadyRunning,       // "the audio stream is already running"
  kCannotMakeMainLoop,   // "cannot make the audio main loop"
  kCannotMakeContext,    // "cannot make the audio context"
  kCannotStartMainLoop,  // "cannot start the audio main loop"
  kServerUnreachable,    // "audio server unreachable"
  kCannotRecord,         // "cannot record system audio"
  kConnectionLost,       // "audio server connection lost"
};

// The Wayland screen source: the PipeWire stream and the compositor's
// screen-cast session that offers it.
enum class PipeWireErrc : uint8_t {
  kConnectionLost,         // "PipeWire connection lost"
  kCannotConnect,          // "cannot connect to PipeWire"
  kStreamEnded,            // "the screen-cast stream ended"
  kStreamFailed,           // "the screen-cast stream failed"
  kInvalidConfiguration,   // "invalid stream configuration"
  kAlreadyRunning,         // "the stream is already running"
  kScreenCastUnavailable,  // "screen cast unavailable on this desktop"
  kScreenCastFailed,       // "the compositor refused the screen cast"
  kNoStreamOffered,        // "the compositor offered no stream"
  kDisplaysUnavailable,    // "cannot read the compositor's displays"
  kScreenCastRefused,      // "the screen cast was refused"
  kNotGranted,             // "screen recording not granted: run permission-request"
  kPortalFailed,           // "the desktop portal failed"
  kDialogUnanswered,       // "the screen-cast dialog was not answered"
  kPortalBusy,             // "the desktop portal is busy"
  kStreamUnlinked,         // "the screen-cast stream lost its link"
};

// An H.264 encoder that cannot be made or cannot take a frame. The host is
// shown the status number ("ERR encoder -9"), which hosts already match on.
enum class EncoderErrc : int8_t {
  kUnavailable = -1,         // this platform has no H.264 encoder
  kCannotOpen = -3,          // the encoder refused the parameters
  kBadFrame = -4,            // no frame, or not NV12 of the session's size
  kUnsupportedSession = -7,  // a size 4:2:0 cannot hold (odd, below 2)
  kSizeBeyondLevel = -8,     // larger than any H.264 level allows
  kOutOfResources = -9,      // no memory, thread or descriptor for it
};

class Error {
 public:
  // `detail` is appended to the code's text as it stands, separator included
  // (": reason", " from source: reason").
  Error(CaptureErrc code, std::string detail = {});
  Error(X11Errc code, std::string detail = {});
  Error(AudioErrc code, std::string detail = {});
  Error(PipeWireErrc code, std::string detail = {});
  Error(EncoderErrc code, std::string detail = {});

  template <typename Code>
  bool is(Code code) const {
    const Code* own = std::get_if<Code>(&code_);
    return own && *own == code;
  }

  // The code's text, then the detail.
  std::string text() const;
  ErrorKind kind() const;

  bool operator==(const Error&) const = default;

 private:
  std::variant<CaptureErrc, X11Errc, AudioErrc, PipeWireErrc, EncoderErrc> code_;
  std::string detail_;
};

// What the process ran out of. Never a matter of permission: the host is
// told "ERR capture" (or "ERR stopped"), whatever was granted.
enum class Shortage : uint8_t {
  kMemory,       // ": out of memory"
  kThreads,      // ": cannot start a thread"
  kDescriptors,  // ": too many open files"
};
Error outOfResources(Shortage shortage);
// The shortage an exception reports: std::bad_alloc, or a std::system_error
// of ENOMEM, EAGAIN (as std::thread reports a thread it could not start),
// EMFILE or ENFILE. None for any other.
std::optional<Shortage> shortageOf(const std::exception& e);
// What an exception that ended a start says: the shortage it reports, or else
// "stream unavailable" with its message.
Error startErrorOf(const std::exception& e);

}  // namespace sky
