#pragma once
// What the `probe` job found, and the lines it prints: one "key: value" line
// each, in a fixed order, a service that is missing or did not answer shown as
// "none (why)".
//
//   ProbeFacts facts = gatherProbeFacts(platform, 5s);    // probe_job.cpp
//   std::fputs(formatProbeReport(facts).c_str(), stdout);
//
//   backend: x11 (not a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE unset)
//   display: 60 0 0 1920 1080 screen
//   permission: GRANTED
//   encoder: opens at 1920x1080 (the first display's size)
//   ...

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "base/result.h"
#include "capture/audio_source.h"
#include "capture/screen_source.h"
#include "desktop/input_sources.h"
#include "desktop/pasteboard.h"
#include "services/platform.h"

namespace sky {

// nullopt: the service gave no answer within the probe's bound.
template <typename T>
using Probed = std::optional<T>;

// The reason a service is absent altogether (no factory, or one that made nothing).
struct NotOffered {
  std::string why;
};

struct PermissionProbe {
  bool offered = true;  // false: the session has no way to record the screen at all
  bool granted = false;
};

struct EncoderProbe {
  Size size;
  bool sizeOfFirstDisplay = false;  // else a stand-in size: no display was listed
  Result<> opened;                  // or why the factory made no session
};

struct ClipboardProbe {
  PasteboardOwner owner;
  std::string processName;  // of owner.processId, where it could be read
};

struct InputSourcesProbe {
  std::optional<InputSource> current;
  std::vector<InputSource> enabled;
};

struct FileManagerProcess {
  int32_t processId = 0;
  std::string name;  // empty where it could not be read
};

struct ProbeFacts {
  std::chrono::milliseconds bound{0};
  Probed<ScreenBackendReport> backend;
  Probed<DisplayList> displays;
  Probed<PermissionProbe> permission;
  Probed<EncoderProbe> encoder;
  Probed<std::variant<AudioServerInfo, Error, NotOffered>> audio;
  Probed<ClipboardProbe> clipboard;
  Probed<std::variant<InputSourcesProbe, NotOffered>> inputSources;
  Probed<std::vector<FileManagerProcess>> fileManager;
};

// The size the encoder is tried at when no display is listed.
inline constexpr Size kProbeFallbackSize{1920, 1080};

// The report, every line ending in a line feed.
std::string formatProbeReport(const ProbeFacts& facts);

// One display as `displays` and `probe` print it: "<id> <x> <y> <width> <height> <name>".
std::string displayLine(const DisplayInfo& display);

}  // namespace sky
