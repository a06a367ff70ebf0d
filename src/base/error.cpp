#include "base/error.h"

#include <array>
#include <cerrno>
#include <new>
#include <system_error>

namespace sky {
namespace {

struct Entry {
  ErrorDomain domain;
  uint8_t code;
  std::string_view text;
};

template <typename Code>
constexpr Entry entry(ErrorDomain domain, Code code, std::string_view text) {
  return Entry{domain, static_cast<uint8_t>(code), text};
}

// Every text an error can show, in one place. The host sees these after
// "ERR capture ", "ERR noperm " and "ERR stopped ".
constexpr std::array kTable{
    entry(ErrorDomain::kCapture, CaptureErrc::kDisplayNotFound, "display not found"),
    entry(ErrorDomain::kCapture, CaptureErrc::kStreamUnavailable, "stream unavailable"),
    entry(ErrorDomain::kCapture, CaptureErrc::kScreenCaptureUnavailable,
          "screen capture unavailable"),
    entry(ErrorDomain::kCapture, CaptureErrc::kNoDesktopScreenCapture,
          "screen capture unavailable on this desktop"),
    entry(ErrorDomain::kCapture, CaptureErrc::kOutOfResources, "out of resources"),
    entry(ErrorDomain::kX11, X11Errc::kConnectionLost, "X server connection lost"),
    entry(ErrorDomain::kX11, X11Errc::kDisplayDisconnected, "display disconnected"),
    entry(ErrorDomain::kX11, X11Errc::kCannotOpenDisplay, "cannot open the X display"),
    entry(ErrorDomain::kX11, X11Errc::kUnsupportedPixelFormat, "unsupported screen pixel format"),
    entry(ErrorDomain::kX11, X11Errc::kInvalidConfiguration, "invalid stream configuration"),
    entry(ErrorDomain::kX11, X11Errc::kAlreadyRunning, "the stream is already running"),
    entry(ErrorDomain::kAudio, AudioErrc::kAlreadyRunning, "the audio stream is already running"),
    entry(ErrorDomain::kAudio, AudioErrc::kCannotMakeMainLoop, "cannot make the audio main loop"),
    entry(ErrorDomain::kAudio, AudioErrc::kCannotMakeContext, "cannot make the audio context"),
    entry(ErrorDomain::kAudio, AudioErrc::kCannotStartMainLoop, "cannot start the audio main loop"),
    entry(ErrorDomain::kAudio, AudioErrc::kServerUnreachable, "audio server unreachable"),
    entry(ErrorDomain::kAudio, AudioErrc::kCannotRecord, "cannot record system audio"),
    entry(ErrorDomain::kAudio, AudioErrc::kConnectionLost, "audio server connection lost"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kConnectionLost, "PipeWire connection lost"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kCannotConnect, "cannot connect to PipeWire"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kStreamEnded, "the screen-cast stream ended"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kStreamFailed, "the screen-cast stream failed"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kInvalidConfiguration,
          "invalid stream configuration"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kAlreadyRunning, "the stream is already running"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kScreenCastUnavailable,
          "screen cast unavailable on this desktop"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kScreenCastFailed,
          "the compositor refused the screen cast"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kNoStreamOffered,
          "the compositor offered no stream"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kDisplaysUnavailable,
          "cannot read the compositor's displays"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kScreenCastRefused, "the screen cast was refused"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kNotGranted,
          "screen recording not granted: run permission-request"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kPortalFailed, "the desktop portal failed"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kDialogUnanswered,
          "the screen-cast dialog was not answered"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kPortalBusy, "the desktop portal is busy"),
    entry(ErrorDomain::kPipeWire, PipeWireErrc::kStreamUnlinked,
          "the screen-cast stream lost its link"),
};

}  // namespace

Error::Error(CaptureErrc code, std::string detail)
    : domain_(ErrorDomain::kCapture),
      code_(static_cast<uint8_t>(code)),
      detail_(std::move(detail)) {}
Error::Error(X11Errc code, std::string detail)
    : domain_(ErrorDomain::kX11), code_(static_cast<uint8_t>(code)), detail_(std::move(detail)) {}
Error::Error(AudioErrc code, std::string detail)
    : domain_(ErrorDomain::kAudio), code_(static_cast<uint8_t>(code)), detail_(std::move(detail)) {}
Error::Error(PipeWireErrc code, std::string detail)
    : domain_(ErrorDomain::kPipeWire),
      code_(static_cast<uint8_t>(code)),
      detail_(std::move(detail)) {}

std::string Error::text() const {
  std::string text(errorText(domain_, code_));
  text += detail_;
  return text;
}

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
  if (dynamic_cast<const std::bad_alloc*>(&e)) return Shortage::kMemory;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  // std::thread reports errno values as generic ones, asio as system ones.
  if (!system || (system->code().category() != std::generic_category() &&
                  system->code().category() != std::system_category())) {
    return std::nullopt;
  }
  switch (system->code().value()) {
    case ENOMEM:
      return Shortage::kMemory;
    case EAGAIN:
      return Shortage::kThreads;
    case EMFILE:
    case ENFILE:
      return Shortage::kDescriptors;
    default:
      return std::nullopt;
  }
}

Error startErrorOf(const std::exception& e) {
  const std::optional<Shortage> shortage = shortageOf(e);
  return shortage ? outOfResources(*shortage)
                  : Error(CaptureErrc::kStreamUnavailable, std::string(": ") + e.what());
}

ScreenPermission screenPermissionOf(const Error& error) {
  // Asking for the screen cannot help a start that ran out of resources.
  if (error.is(CaptureErrc::kNoDesktopScreenCapture) || error.is(CaptureErrc::kOutOfResources)) {
    return ScreenPermission::kNotTheCause;
  }
  if (error.domain() != ErrorDomain::kPipeWire) return ScreenPermission::kUnknown;
  switch (static_cast<PipeWireErrc>(error.code())) {
    case PipeWireErrc::kNotGranted:
    case PipeWireErrc::kScreenCastRefused:
    case PipeWireErrc::kDialogUnanswered:
      return ScreenPermission::kNotGranted;
    case PipeWireErrc::kScreenCastUnavailable:
    case PipeWireErrc::kScreenCastFailed:
    case PipeWireErrc::kNoStreamOffered:
    case PipeWireErrc::kPortalFailed:
    case PipeWireErrc::kPortalBusy:
      return ScreenPermission::kNotTheCause;
    default:
      return ScreenPermission::kUnknown;
  }
}

std::string_view errorText(ErrorDomain domain, uint8_t code) {
  for (const Entry& e : kTable) {
    if (e.domain == domain && e.code == code) return e.text;
  }
  return "unknown error";
}

}  // namespace sky
