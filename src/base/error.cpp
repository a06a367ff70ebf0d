/*
 * Maps each typed error code to its text and kind, and turns exceptions into such errors. An Error
 * stores only its code and detail; text() and kind() look the rest up on each call, with the
 * code's type choosing the entryOf overload. For a start that threw, startErrorOf asks shortageOf
 * whether a resource ran out, and outOfResources builds the matching error.
 */
#include "base/error.h"

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

namespace sky {
namespace {

// What the host is shown for a code, and what its caller does next. One
// switch per code type and no default: a code added without its entry does
// not compile. The host sees the texts after "ERR capture ", "ERR noperm "
// and "ERR stopped ", the encoder's numbers after "ERR encoder " and
// "ERR encode ".
struct Entry {
  // Views a string literal, which lives as long as the program, so an Entry can be returned and
  // copied freely.
  std::string_view text;
  // Entries that give only a text get kFailed; the other kinds have to be named.
  ErrorKind kind = ErrorKind::kFailed;
};

constexpr Entry entryOf(CaptureErrc code) {
  switch (code) {
    case CaptureErrc::kDisplayNotFound:
      return {"display not found"};
    case CaptureErrc::kStreamUnavailable:
      return {"stream unavailable"};
    case CaptureErrc::kScreenCaptureUnavailable:
      return {"screen capture unavailable"};
    case CaptureErrc::kNoDesktopScreenCapture:
      return {"screen capture unavailable on this desktop", ErrorKind::kUnavailable};
    case CaptureErrc::kOutOfResources:
      return {"out of resources", ErrorKind::kRetryLater};
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast; the compiler's
  // check covers just the named codes.
  return {"unknown error"};
}

constexpr Entry entryOf(X11Errc code) {
  switch (code) {
    case X11Errc::kConnectionLost:
      return {"X server connection lost"};
    case X11Errc::kDisplayDisconnected:
      return {"display disconnected"};
    case X11Errc::kCannotOpenDisplay:
      return {"cannot open the X display"};
    case X11Errc::kUnsupportedPixelFormat:
      return {"unsupported screen pixel format"};
    case X11Errc::kInvalidConfiguration:
      return {"invalid stream configuration"};
  }
  return {"unknown error"};
}

constexpr Entry entryOf(AudioErrc code) {
  switch (code) {
    case AudioErrc::kAlreadyRunning:
      return {"the audio stream is already running"};
    case AudioErrc::kCannotMakeMainLoop:
      return {"cannot make the audio main loop"};
    case AudioErrc::kCannotMakeContext:
      return {"cannot make the audio context"};
    case AudioErrc::kCannotStartMainLoop:
      return {"cannot start the audio main loop"};
    case AudioErrc::kServerUnreachable:
      return {"audio server unreachable"};
    case AudioErrc::kCannotRecord:
      return {"cannot record system audio"};
    case AudioErrc::kConnectionLost:
      return {"audio server connection lost"};
  }
  return {"unknown error"};
}

constexpr Entry entryOf(PipeWireErrc code) {
  switch (code) {
    case PipeWireErrc::kConnectionLost:
      return {"PipeWire connection lost"};
    case PipeWireErrc::kCannotConnect:
      return {"cannot connect to PipeWire"};
    case PipeWireErrc::kStreamEnded:
      return {"the screen-cast stream ended"};
    case PipeWireErrc::kStreamFailed:
      return {"the screen-cast stream failed"};
    case PipeWireErrc::kInvalidConfiguration:
      return {"invalid stream configuration"};
    case PipeWireErrc::kAlreadyRunning:
      return {"the stream is already running"};
    case PipeWireErrc::kScreenCastUnavailable:
      return {"screen cast unavailable on this desktop", ErrorKind::kUnavailable};
    case PipeWireErrc::kScreenCastFailed:
      // Differs in kind from kScreenCastRefused below: this refusal is kUnavailable, so the caller
      // is not led to ask for permission, while that one is kNotPermitted.
      return {"the compositor refused the screen cast", ErrorKind::kUnavailable};
    case PipeWireErrc::kNoStreamOffered:
      return {"the compositor offered no stream", ErrorKind::kUnavailable};
    case PipeWireErrc::kDisplaysUnavailable:
      return {"cannot read the compositor's displays"};
    case PipeWireErrc::kScreenCastRefused:
      return {"the screen cast was refused", ErrorKind::kNotPermitted};
    case PipeWireErrc::kNotGranted:
      return {"screen recording not granted: run permission-request", ErrorKind::kNotPermitted};
    case PipeWireErrc::kPortalFailed:
      return {"the desktop portal failed", ErrorKind::kUnavailable};
    case PipeWireErrc::kDialogUnanswered:
      return {"the screen-cast dialog was not answered", ErrorKind::kNotPermitted};
    case PipeWireErrc::kPortalBusy:
      return {"the desktop portal is busy", ErrorKind::kRetryLater};
    case PipeWireErrc::kStreamUnlinked:
      return {"the screen-cast stream lost its link"};
  }
  return {"unknown error"};
}

constexpr Entry entryOf(EncoderErrc code) {
  switch (code) {
    case EncoderErrc::kUnavailable:
      // The number is a literal, not computed from the enum, so it must be kept equal to the
      // enumerator's value in the header by hand.
      return {"-1", ErrorKind::kUnavailable};
    case EncoderErrc::kCannotOpen:
      return {"-3", ErrorKind::kUnavailable};
    case EncoderErrc::kBadFrame:
      return {"-4"};
    case EncoderErrc::kUnsupportedSession:
      return {"-7", ErrorKind::kUnavailable};
    case EncoderErrc::kSizeBeyondLevel:
      return {"-8", ErrorKind::kUnavailable};
    case EncoderErrc::kOutOfResources:
      return {"-9", ErrorKind::kRetryLater};
  }
  return {"unknown error"};
}

}  // namespace

// The variant remembers which enum the code came from. CaptureErrc::kDisplayNotFound and
// X11Errc::kConnectionLost are both 0 underneath, yet the two errors compare unequal and get
// different texts.
Error::Error(CaptureErrc code, std::string detail) : code_(code), detail_(std::move(detail)) {}
Error::Error(X11Errc code, std::string detail) : code_(code), detail_(std::move(detail)) {}
Error::Error(AudioErrc code, std::string detail) : code_(code), detail_(std::move(detail)) {}
Error::Error(PipeWireErrc code, std::string detail) : code_(code), detail_(std::move(detail)) {}
Error::Error(EncoderErrc code, std::string detail) : code_(code), detail_(std::move(detail)) {}

std::string Error::text() const {
  // The generic lambda is compiled once for each code type in the variant, so a new code type also
  // needs its own entryOf overload.
  std::string text(std::visit([](auto code) { return entryOf(code).text; }, code_));
  // Nothing is put between the two parts: kServerUnreachable with ": Connection refused" reads
  // "audio server unreachable: Connection refused".
  text += detail_;
  return text;
}

ErrorKind Error::kind() const {
  // The detail plays no part here, so errors with the same code always lead the caller to the same
  // next step.
  return std::visit([](auto code) { return entryOf(code).kind; }, code_);
}

// Every shortage shares one code and therefore the kind kRetryLater; only the detail tells them
// apart.
Error outOfResources(Shortage shortage) {
  switch (shortage) {
    case Shortage::kMemory:
      return Error(CaptureErrc::kOutOfResources, ": out of memory");
    case Shortage::kThreads:
      return Error(CaptureErrc::kOutOfResources, ": cannot start a thread");
    case Shortage::kDescriptors:
      return Error(CaptureErrc::kOutOfResources, ": too many open files");
  }
  return Error(CaptureErrc::kOutOfResources);
}

std::optional<Shortage> shortageOf(const std::exception& e) {
  // The casts look at the exception's dynamic type, so callers must pass the object caught by
  // reference. A copy made as plain std::exception would match neither cast and report no
  // shortage.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return Shortage::kMemory;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  // std::thread reports errno values as generic ones, asio as system ones.
  if (!system || (system->code().category() != std::generic_category() &&
                  system->code().category() != std::system_category())) {
    // Error numbers have meaning only within their category: the same value from another category
    // could stand for something unrelated to ENOMEM or EMFILE.
    return std::nullopt;
  }
  switch (system->code().value()) {
    case ENOMEM:
      return Shortage::kMemory;
    case EAGAIN:
      return Shortage::kThreads;
    case EMFILE:
    // EMFILE is the process's own limit and ENFILE the whole system's; both come out as the same
    // shortage.
    case ENFILE:
      return Shortage::kDescriptors;
    default:
      return std::nullopt;
  }
}

Error startErrorOf(const std::exception& e) {
  const std::optional<Shortage> shortage = shortageOf(e);
  // A std::system_error holding EMFILE becomes "out of resources: too many open files" with
  // kRetryLater; a std::runtime_error("no device") becomes "stream unavailable: no device" with
  // kFailed.
  return shortage ? outOfResources(*shortage)
                  : Error(CaptureErrc::kStreamUnavailable, std::string(": ") + e.what());
}

}  // namespace sky
