#pragma once
// What one `capture` run records and how: the display, the size and rate of
// its frames, the encoder's bit rate, and whether the system audio goes along.
//
//   CaptureSettings settings{.displayID = 1, .width = 1280, .height = 720, .fps = 30,
//                            .bitrate = 2'000'000, .enableAudio = false};

#include <cstdint>

namespace sky {

struct CaptureSettings {
  uint32_t displayID = 0;
  int32_t width = 0;    // even, at least 2
  int32_t height = 0;   // even, at least 2
  int32_t fps = 0;      // at least 1
  int64_t bitrate = 0;  // bits a second
  bool enableAudio = false;
  bool operator==(const CaptureSettings&) const = default;
};

}  // namespace sky
