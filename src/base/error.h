#pragma once
// A typed error: a domain, a code of that domain, and the text the host is
// shown, taken from one table (error.cpp) with an optional detail appended.
//
//   return Error(X11Errc::kConnectionLost);                        // "X server connection lost"
//   return Error(AudioErrc::kServerUnreachable, ": Connection refused");
//   if (error.is(CaptureErrc::kDisplayNotFound)) ...
//   output.info("ERR stopped " + error.text());

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace sky {

enum class ErrorDomain : uint8_t { kCapture, kX11, kAudio, kPipeWire };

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
  kAlreadyRunning,          // "the stream is already running"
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

class Error {
 public:
  // `detail` is appended to the table's text as it stands, separator included
  // (": reason", " from source: reason").
  Error(CaptureErrc code, std::string detail = {});
  Error(X11Errc code, std::string detail = {});
  Error(AudioErrc code, std::string detail = {});
  Error(PipeWireErrc code, std::string detail = {});

  ErrorDomain domain() const { return domain_; }
  uint8_t code() const { return code_; }
  const std::string& detail() const { return detail_; }

  bool is(CaptureErrc c) const { return matches(ErrorDomain::kCapture, c); }
  bool is(X11Errc c) const { return matches(ErrorDomain::kX11, c); }
  bool is(AudioErrc c) const { return matches(ErrorDomain::kAudio, c); }
  bool is(PipeWireErrc c) const { return matches(ErrorDomain::kPipeWire, c); }

  // The table's text for the code, then the detail.
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  template <typename Code>
  bool matches(ErrorDomain d, Code c) const {
    return domain_ == d && code_ == static_cast<uint8_t>(c);
  }

  ErrorDomain domain_;
  uint8_t code_;
  std::string detail_;
};

// What an error says of the permission to record the screen, as the backend
// that made it knows: refused or never given (asking again may help), or no
// part of the cause (the desktop cannot cast, or failed on its own; asking
// cannot help). Most errors say nothing, and the permission state at the
// time they are reported decides.
enum class ScreenPermission : uint8_t { kUnknown, kNotGranted, kNotTheCause };
ScreenPermission screenPermissionOf(const Error& error);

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

// The table's text of one code, without any detail; "unknown error" for a code
// the table does not hold.
std::string_view errorText(ErrorDomain domain, uint8_t code);

}  // namespace sky
