#pragma once
// Turning a monitor of a GNOME session mid-capture, and looking at what the
// host received meanwhile, for the Wayland tests of the built helper.
//
//   ASSERT_TRUE(turnMonitor("Meta-0", 1, env));              // a quarter turn
//   EXPECT_TRUE(pictureBecomes(t, dir, 640, 360, isPillarboxed, 15s));
//
// The pictures are judged by the frame's bottom row, where mutter's desktop
// shows its plain blue background and no window: it spans the frame for a
// landscape monitor, and a column in the middle between black bars for a
// turned one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/session_transcript.h"

namespace sky::test {

// mutter's transform for the monitor of `connector` (0 normal, 1 a quarter
// turn, ...), through DisplayConfig on the bus of `env`; false, with a test
// failure, when mutter refuses.
bool turnMonitor(const std::string& connector, int transform,
                 const std::vector<std::string>& env = {});

// The Annex B bytes of every video message, in order, in `dir`/capture.h264.
std::string writeAnnexB(const std::vector<host::ReceivedMessage>& messages,
                        const std::filesystem::path& dir);

// The luma plane of the newest picture received, as ffmpeg decodes it;
// empty when nothing decodes.
std::string newestPicture(const host::SessionTranscript& t, const std::filesystem::path& dir);

// `picture` is a width x height luma plane whose bottom row is lit (not
// black) at both edges ...
bool fillsTheWidth(const std::string& picture, int32_t width, int32_t height);
// ... or black at both edges and lit in the middle.
bool isPillarboxed(const std::string& picture, int32_t width, int32_t height);

using PictureShape = std::function<bool(const std::string&, int32_t, int32_t)>;

// Polls the newest picture until it has `shape`, for up to `timeout`.
bool pictureBecomes(const host::SessionTranscript& t, const std::filesystem::path& dir,
                    int32_t width, int32_t height, const PictureShape& shape,
                    std::chrono::seconds timeout);

}  // namespace sky::test
