#pragma once
// What the Wayland tests of the built helper check of a capture: the video
// as ffmpeg decodes it, the orderly end, and the pictures while a monitor of
// the GNOME session is turned mid-capture.
//
//   ASSERT_TRUE(turnMonitor("Meta-0", 1, env));              // a quarter turn
//   EXPECT_TRUE(pictureBecomes(t, dir, 640, 360, isPillarboxed, 15s));
//   expectQuitEndsOrderly(*session, t, {"READY 640x360"});
//   expectDecodesAs(t.received(), dir, "width,height", "width=640\nheight=360\n");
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

#include "host/helper_session.h"
#include "support/session_transcript.h"

namespace sky::test {

// The id `displays` gives the monitor of this connector, under the test's
// environment with `env` in place; empty when it is not listed.
std::string displayIdOf(const std::string& connector, const std::vector<std::string>& env = {});

// mutter's transform for the monitor of `connector` (0 normal, 1 a quarter
// turn, ...), through DisplayConfig on the bus of `env`; false, with a test
// failure, when mutter refuses.
bool turnMonitor(const std::string& connector, int transform,
                 const std::vector<std::string>& env = {});

// The Annex B bytes of every video message, in order, in `dir`/capture.h264.
std::string writeAnnexB(const std::vector<host::ReceivedMessage>& messages,
                        const std::filesystem::path& dir);

// Sends Q and expects what every orderly end shows: exit code 0 within 2 s,
// `texts` as the only info texts, whole messages, nothing on standard error.
void expectQuitEndsOrderly(host::HelperSession& session, const host::SessionTranscript& t,
                           const std::vector<std::string>& texts);

// ffmpeg decodes the video of `received` without a complaint, and ffprobe
// reports its `entries` (of stream=, comma-separated) as `expected`, followed
// by nb_read_frames: one frame for each video message.
void expectDecodesAs(const std::vector<host::ReceivedMessage>& received,
                     const std::filesystem::path& dir, const std::string& entries,
                     const std::string& expected);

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
