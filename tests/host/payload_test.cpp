// The video and audio payload decoders, and the line `dump` prints for each
// message.
#include <gtest/gtest.h>

#include "host/audio_payload.h"
#include "host/message_description.h"
#include "host/video_payload.h"

namespace sky::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-written bytes to the video and audio decoders and to the one-line message
// description, and compares the results with tables. The video test flattens decoded units through
// unitsOf into Unit values, so one comparison covers a whole list by type, size and offset.
// Refused payloads are pinned by the exact reason text, which the description is expected to
// repeat after the word invalid.
struct Unit {
  uint8_t type;
  size_t size;
  size_t offset;
  bool operator==(const Unit&) const = default;
};

std::vector<Unit> unitsOf(const VideoPayload& v) {
  std::vector<Unit> units;
  for (const auto& u : v.units) units.push_back({u.type, u.bytes.size(), u.offset});
  return units;
}

TEST(VideoPayloadTest, DecodesTheFlagAndTheNalUnitsWithTheirTypes) {
  struct Case {
    const char* name;
    Bytes payload;
    bool key;
    std::vector<Unit> units;
  };
  // Offsets count from the start of the payload, flag included: in the first case the flag is byte
  // 0 and the start code fills bytes 1 to 4, so the SPS begins at 5. The type is the low five bits
  // of a unit's first byte: 0x67 gives 7, 0x65 gives 5.
  const std::vector<Case> cases = {
      {.name = "key frame: SPS, PPS, IDR",
       .payload = {1, 0, 0,    0,    1, 0x67, 0x42, 0x00, 0x1F, 0,    0,
                   0, 1, 0x68, 0xCE, 0, 0,    0,    1,    0x65, 0x88, 0x84},
       .key = true,
       .units = {{7, 4, 5}, {8, 2, 13}, {5, 3, 19}}},
      {.name = "non-IDR slices",
       .payload = {0, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x01, 0x02},
       .key = false,
       .units = {{1, 2, 5}, {1, 2, 11}}},
      {.name = "three-byte start codes",
       .payload = {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0x06, 0x05},
       .key = false,
       .units = {{1, 2, 4}, {6, 2, 9}}},
      {.name = "zeros ahead of a start code belong to it",
       .payload = {0, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 0},
       .key = false,
       .units = {{1, 2, 5}}},
      {.name = "flag byte alone", .payload = {1}, .key = true, .units = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto video = decodeVideoPayload(c.payload);
    ASSERT_TRUE(video) << video.error;
    EXPECT_EQ(video->key, c.key);
    EXPECT_EQ(unitsOf(*video), c.units);
    EXPECT_EQ(video->annexB.size(), c.payload.size() - 1);
    // Compares addresses, not contents: annexB is a view into the payload just past the flag, so
    // the payload must outlive the result. Trailing zeros stay in the view though no unit's size
    // counts them.
    EXPECT_EQ(video->annexB.data(), c.payload.data() + 1);
  }
}

TEST(VideoPayloadTest, MalformedPayloadsAreRefusedWithTheReason) {
  // In the fourth case a start code does follow at offset 4, but the data must begin with one.
  // 0xC1 differs from the accepted 0x41 only in its top bit, which has to be zero.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, "empty video payload: no flag byte"},
      {{2, 0, 0, 0, 1, 0x41}, "key-frame flag is 2, not 0 or 1"},
      {{0, 0x41, 0x9A}, "video data at offset 1 does not begin with a start code"},
      {{0, 0, 0, 0x41, 0, 0, 1, 0x41}, "video data at offset 1 does not begin with a start code"},
      {{0, 0, 0, 0, 1, 0, 0, 0, 1, 0x41}, "empty NAL unit at offset 5"},
      {{0, 0, 0, 0, 1}, "empty NAL unit at offset 5"},
      {{0, 0, 0, 0, 1, 0xC1, 0x9A}, "NAL unit at offset 5 has its forbidden bit set"},
  };
  for (const auto& [payload, error] : cases) {
    SCOPED_TRACE(error);
    const auto video = decodeVideoPayload(payload);
    EXPECT_FALSE(video);
    EXPECT_EQ(video.error, error);
  }
}

TEST(AudioPayloadTest, DecodesTheHeaderAndTheSignedFrames) {
  // Fields and samples are little-endian: 80 BB 00 00 is 0xBB80, or 48000, and 01 80 is 0x8001, or
  // -32767 as a signed 16-bit sample. Left precedes right within a 4-byte frame.
  const Bytes payload = {0x80, 0xBB, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00,  // 48000 Hz, 2, 16
                         0xFF, 0x7F, 0x01, 0x80,                          // 32767, -32767
                         0x00, 0x80, 0xFF, 0x3F};                         // -32768, 16383
  const auto audio = decodeAudioPayload(payload);
  ASSERT_TRUE(audio) << audio.error;
  EXPECT_EQ(audio->sampleRate, 48000);
  EXPECT_EQ(audio->channels, 2);
  EXPECT_EQ(audio->bitsPerSample, 16);
  ASSERT_EQ(audio->frames(), 2u);
  EXPECT_EQ(audio->left(0), 32767);
  EXPECT_EQ(audio->right(0), -32767);
  EXPECT_EQ(audio->left(1), -32768);
  EXPECT_EQ(audio->right(1), 16383);
}

TEST(AudioPayloadTest, HeadersThatAreNotTheFormatAreRefused) {
  const auto header = [](uint8_t r0, uint8_t r3, uint8_t channels, uint8_t bits,
                         size_t frameBytes) {
    // With r0 = 0x80 and r3 = 0 the rate is a good 48000, so a case can break another field alone.
    // With r3 = 0x80 it is 0x8000BB80, negative as a signed 32-bit number. The fixed 0xBB rules
    // out a zero rate, so that case is spelled out.
    Bytes p = {r0, 0xBB, 0x00, r3, channels, 0x00, bits, 0x00};
    p.resize(p.size() + frameBytes);
    return p;
  };
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x80, 0xBB, 0, 0, 2, 0, 16}, "audio payload of 7 bytes is shorter than its 8-byte header"},
      {header(0x80, 0x80, 2, 16, 4), "audio sample rate -2147435648 is not positive"},
      {{0, 0, 0, 0, 2, 0, 16, 0, 0, 0, 0, 0}, "audio sample rate 0 is not positive"},
      {header(0x80, 0, 1, 16, 4), "audio channel count is 1, not 2"},
      {header(0x80, 0, 2, 32, 4), "audio sample size is 32 bits, not 16"},
      {header(0x80, 0, 2, 16, 6), "audio samples of 6 bytes are not whole 4-byte frames"},
  };
  for (const auto& [payload, error] : cases) {
    SCOPED_TRACE(error);
    const auto audio = decodeAudioPayload(payload);
    EXPECT_FALSE(audio);
    EXPECT_EQ(audio.error, error);
  }
}

TEST(MessageDescriptionTest, OneLinePerMessageWithWhatItsPayloadHolds) {
  const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    SkfType type;
    Bytes payload;
    std::string line;
    bool valid = true;
  };
  // A line holds offset, type, payload size and then details, of which a notice has none. The size
  // counts raw bytes, 9 for the ERR text, although escaping makes the printed text longer. 0x0C
  // has type 12, which is printed by number.
  const std::vector<Case> cases = {
      {SkfType::kInfo, text("READY 1280x720"), "40 info 14 \"READY 1280x720\""},
      {SkfType::kInfo, text("ERR x\n\"y\""), "40 info 9 \"ERR x\\n\\\"y\\\"\""},
      {SkfType::kNotice, {}, "40 notice 0"},
      {SkfType::kVideo,
       {1, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88},
       "40 video 19 key SPS:2 PPS:2 IDR:2"},
      {SkfType::kVideo,
       {0, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x0C, 0xFF},
       "40 video 13 delta non-IDR:2 NAL-12:2"},
      {SkfType::kVideo, {7}, "40 video 1 invalid: key-frame flag is 7, not 0 or 1", false},
      {SkfType::kAudio,
       {0x44, 0xAC, 0, 0, 2, 0, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       "40 audio 16 44100Hz 2ch 16bit 2 frames"},
      {SkfType::kAudio,
       {0x44, 0xAC, 0, 0, 6, 0, 16, 0, 1, 2, 3, 4},
       "40 audio 12 invalid: audio channel count is 6, not 2",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto d = describeMessage(SkfMessage{.type = c.type, .payload = c.payload, .offset = 40});
    EXPECT_EQ(d.line, c.line);
    EXPECT_EQ(d.valid, c.valid);
  }
}

}  // namespace
}  // namespace sky::host
