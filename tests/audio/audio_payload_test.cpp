/*
 * Checks how float audio buffers become the bytes of an audio message: an 8-byte header, then
 * interleaved 16-bit little-endian stereo frames. Most tests build an AudioBuffer with planar(),
 * pass it through buildAudioPayload() and compare the bytes, often by way of payloadOf(). The
 * per-sample rule, pcm16FromSample(), is pinned first against a table, and then serves as the
 * reference for the faster conversion kernels. The remaining tests cover the limits at which a
 * buffer yields no message at all: frame count, sample rate and missing channel data.
 */
#include "audio/audio_payload.h"
#include "audio/pcm16_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

// Planar samples, one vector per channel; the buffer keeps them alive.
AudioBuffer planar(double rate, std::vector<std::vector<float>> channels) {
  // The samples move into shared storage before any pointer is taken, so the pointers in the view
  // refer to the final vectors. Copies of the returned buffer share that storage, which keeps the
  // pointers valid.
  auto storage = std::make_shared<std::vector<std::vector<float>>>(std::move(channels));
  PcmView view{.stride = 1};
  for (const auto& channel : *storage) view.channels.push_back(channel.data());
  // The length comes from the first channel alone, so every other channel passed in must be at
  // least as long. With no channels the length is 0.
  view.frameLength = storage->empty() ? 0 : static_cast<uint32_t>(storage->front().size());
  return AudioBuffer{.sampleRate = rate,
                     .channelCount = static_cast<uint32_t>(storage->size()),
                     .pcm = view,
                     .storage = storage};
}

// A skipped buffer comes back as an empty vector, so callers check the size before they slice off
// the 8 header bytes.
Bytes payloadOf(const AudioBuffer& buffer) {
  auto message = buildAudioPayload(buffer);
  if (!message) return {};
  EXPECT_EQ(message->type(), MessageType::kAudio);
  auto payload = message->payload();
  // Copies the bytes out, because the message they are read from ends with this function.
  return Bytes(payload.begin(), payload.end());
}

TEST(AudioPayloadTest, SampleConversionScalesClampsAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    int16_t value;
  };
  // The rule is sample times 32767, cut toward zero, then held within -32768 to 32767. For example
  // 0.5 gives 16383.5 and so 16383, and -0.5 gives -16383, where rounding down would give -16384.
  // Full scale is not symmetric: -1.0 gives -32767, and -32768 is reached only from -32768/32767
  // downwards. NaN of either sign becomes silence.
  const Case cases[] = {
      {.sample = 1.0f, .value = 32767},
      {.sample = -1.0f, .value = -32767},
      {.sample = 0.5f, .value = 16383},
      {.sample = -0.5f, .value = -16383},
      {.sample = 0.25f, .value = 8191},
      {.sample = 1.5f, .value = 32767},
      {.sample = -1.5f, .value = -32768},
      {.sample = 0.0f, .value = 0},
      {.sample = -0.0f, .value = 0},
      {.sample = 0.99999f, .value = 32766},
      {.sample = -0.99999f, .value = -32766},
      {.sample = -1e-9f, .value = 0},
      {.sample = -32768.0f / 32767.0f, .value = -32768},
      {.sample = 1e30f, .value = 32767},
      {.sample = -1e30f, .value = -32768},
      {.sample = inf, .value = 32767},
      {.sample = -inf, .value = -32768},
      {.sample = nan, .value = 0},
      {.sample = -nan, .value = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sample " + std::to_string(c.sample));
    EXPECT_EQ(pcm16FromSample(c.sample), c.value);
  }
}

TEST(AudioPayloadTest, HeaderAndLittleEndianFramesInTimeOrder) {
  // 48000 is 0xBB80, stored low byte first, followed by 2 channels and 16 bits per sample. Each
  // later row is one frame, left then right: 1.0 is 0x7FFF and -1.0 is 0x8001. The last frame
  // pairs 0 with -1.5, which clamps to 0x8000.
  auto payload = payloadOf(planar(48000, {{1.0f, 0.5f, 0.0f}, {-1.0f, -0.5f, -1.5f}}));
  EXPECT_EQ(payload, (Bytes{0x80, 0xBB, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00,  //
                            0xFF, 0x7F, 0x01, 0x80,                          //
                            0xFF, 0x3F, 0x01, 0xC0,                          //
                            0x00, 0x00, 0x00, 0x80}));

  auto frames480 =
      payloadOf(planar(48000, {std::vector<float>(480, 0.25f), std::vector<float>(480, 0)}));
  // 8 header bytes plus 480 frames of 4 bytes each.
  ASSERT_EQ(frames480.size(), 1928u);
  EXPECT_EQ(Bytes(frames480.begin(), frames480.begin() + 8),
            (Bytes{0x80, 0xBB, 0, 0, 2, 0, 0x10, 0}));
  // The last frame shows that the conversion reaches the end of the buffer: 0.25 gives 8191, which
  // is 0x1FFF, beside a silent right channel.
  EXPECT_EQ(Bytes(frames480.end() - 4, frames480.end()), (Bytes{0xFF, 0x1F, 0, 0}));
}

TEST(AudioPayloadTest, ChannelChoice) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    Bytes frames;
  };
  // The output is stereo for any input. Mono is duplicated, and channels past the second are
  // dropped, not mixed: the 1.0 samples in channels three to six would change the frames if they
  // were added in.
  const Case cases[] = {
      {.name = "mono is written to both sides",
       .channels = {{0.5f, -0.5f}},
       .frames = {0xFF, 0x3F, 0xFF, 0x3F, 0x01, 0xC0, 0x01, 0xC0}},
      {.name = "stereo", .channels = {{0.5f}, {-0.5f}}, .frames = {0xFF, 0x3F, 0x01, 0xC0}},
      {.name = "six channels: the first two only",
       .channels = {{0.5f}, {-0.5f}, {1.0f}, {1.0f}, {1.0f}, {1.0f}},
       .frames = {0xFF, 0x3F, 0x01, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = payloadOf(planar(44100.9, c.channels));
    // Must stop the test on a mismatch, since the slices below would run past the end of an empty
    // payload.
    ASSERT_EQ(payload.size(), 8 + c.frames.size());
    // 44100.9 Hz truncates to 44100 (0x0000AC44); the channel field reads 2 whatever came in.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), (Bytes{0x44, 0xAC, 0, 0, 2, 0, 16, 0}));
    EXPECT_EQ(Bytes(payload.begin() + 8, payload.end()), c.frames);
  }
}

TEST(AudioPayloadTest, InterleavedSamplesAreReadInPlaceWithTheirStride) {
  // Two frames each; channel c starts at sample c of the interleaved block.
  struct Case {
    const char* name;
    std::vector<float> interleaved;
    uint32_t channels;
    size_t stride;
    Bytes frames;
  };
  const Bytes stereoFrames = {0xFF, 0x3F, 0x01, 0xC0, 0xFF, 0x7F, 0x01, 0x80};
  // The stride is the distance in samples between two frames of one channel, and it need not equal
  // the channel count. With three channels the left side reads samples 0 and 3, the right side 1
  // and 4. In the mono case the 9.0 values lie between the frames and would show up as 0x7FFF if
  // the stride were ignored.
  const Case cases[] = {
      {.name = "stereo",
       .interleaved = {0.5f, -0.5f, 1.0f, -1.0f},
       .channels = 2,
       .stride = 2,
       .frames = stereoFrames},
      {.name = "three channels",
       .interleaved = {0.5f, -0.5f, 0.9f, 1.0f, -1.0f, 0.9f},
       .channels = 3,
       .stride = 3,
       .frames = stereoFrames},
      {.name = "mono on every other sample",
       .interleaved = {0.5f, 9.0f, -0.5f, 9.0f},
       .channels = 1,
       .stride = 2,
       .frames = {0xFF, 0x3F, 0xFF, 0x3F, 0x01, 0xC0, 0x01, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = std::make_shared<std::vector<float>>(c.interleaved);
    PcmView view{.stride = c.stride, .frameLength = 2};
    for (uint32_t ch = 0; ch < c.channels; ++ch) view.channels.push_back(storage->data() + ch);
    AudioBuffer buffer{
        .sampleRate = 48000, .channelCount = c.channels, .pcm = view, .storage = storage};
    auto payload = payloadOf(buffer);
    ASSERT_EQ(payload.size(), 8 + c.frames.size());
    EXPECT_EQ(Bytes(payload.begin() + 8, payload.end()), c.frames);
  }
}

// The vector kernels against the per-sample rule, over lengths that leave
// every kind of tail and values that hit every branch, written to an odd
// address as the payload is.
TEST(AudioPayloadTest, EveryConversionKernelMatchesTheSampleRule) {
  // The list mixes non-finite values, values beyond both clamps and values right beside them.
  // -1.00002 is below -1 yet not clamped: it scales to about -32767.66 and is cut to -32767, while
  // -32768/32767 reaches the lowest value.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1.5f,
                            -1.5f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            -0.5f,
                            0.99999f,
                            -0.99999f,
                            -32768.0f / 32767.0f,
                            -1.00002f,
                            1e-9f,
                            -1e-9f,
                            0.0f,
                            -0.0f,
                            1e30f,
                            -1e30f,
                            0.123f,
                            -0.777f};
  constexpr size_t kMaxFrames = 70;
  std::vector<float> left(kMaxFrames), right(kMaxFrames), run(2 * kMaxFrames);
  const size_t n = std::size(specials);
  for (size_t i = 0; i < kMaxFrames; ++i) {
    left[i] = specials[i % n];
    right[i] = specials[(i * 7 + 3) % n];
  }
  // Steps of 5 share no factor with the 21 special values, so the run visits all of them before it
  // repeats, in another order than the left channel does.
  for (size_t i = 0; i < run.size(); ++i) run[i] = specials[(i * 5 + 1) % n];
  // Splits the value by shifts, so the expected bytes are little-endian whatever the byte order of
  // the machine.
  auto le = [](int16_t v) {
    auto u = static_cast<uint16_t>(v);
    return Bytes{static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
  };

  for (const Pcm16Kernels& kernels : availablePcm16Kernels()) {
    SCOPED_TRACE(kernels.name);
    // Starts at 0, where a kernel must write nothing, and goes through every length up to 70, so
    // block sizes and leftovers are tested without knowing how wide a kernel's vectors are.
    for (size_t frames = 0; frames <= kMaxFrames; ++frames) {
      SCOPED_TRACE("frames " + std::to_string(frames));
      Bytes expectedPlanes, expectedRun;
      for (size_t i = 0; i < frames; ++i) {
        for (uint8_t b : le(pcm16FromSample(left[i]))) expectedPlanes.push_back(b);
        for (uint8_t b : le(pcm16FromSample(right[i]))) expectedPlanes.push_back(b);
      }
      for (size_t i = 0; i < 2 * frames; ++i)
        for (uint8_t b : le(pcm16FromSample(run[i]))) expectedRun.push_back(b);

      // The one extra byte in front shifts the destination off 16-bit alignment. The vector ends
      // exactly where the output should, and the 0xEE fill makes bytes that a kernel left
      // unwritten stand out.
      Bytes out(1 + 4 * frames, 0xEE);
      kernels.planes(out.data() + 1, left.data(), right.data(), frames);
      EXPECT_EQ(Bytes(out.begin() + 1, out.end()), expectedPlanes);
      // Refilled so that bytes left by the planes kernel cannot pass for output of the samples
      // kernel, which takes a count of samples, two per frame.
      out.assign(1 + 4 * frames, 0xEE);
      kernels.samples(out.data() + 1, run.data(), 2 * frames);
      EXPECT_EQ(Bytes(out.begin() + 1, out.end()), expectedRun);
    }
  }
}

TEST(AudioPayloadTest, FrameCountLimits) {
  struct Case {
    uint32_t frames;
    size_t payloadBytes;  // 0: nothing sent
  };
  // The size is 8 + 4 * frames, so 8192 frames give 32776 bytes. That is the largest buffer
  // accepted: one frame more is skipped whole, not cut short or split.
  const Case cases[] = {
      {.frames = 0, .payloadBytes = 0},
      {.frames = 1, .payloadBytes = 12},
      {.frames = 8192, .payloadBytes = 32776},
      {.frames = 8193, .payloadBytes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames));
    auto buffer =
        planar(48000, {std::vector<float>(c.frames, 0.1f), std::vector<float>(c.frames, 0.2f)});
    auto message = buildAudioPayload(buffer);
    ASSERT_EQ(message.has_value(), c.payloadBytes != 0);
    if (message) {
      EXPECT_EQ(message->payloadSize(), c.payloadBytes);
    }
  }
}

TEST(AudioPayloadTest, SampleRatesThatDoNotFitSkipTheBuffer) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double rate;
    std::optional<Bytes> header;  // nothing: skipped
  };
  // The rate is truncated to a whole number and must lie above 0 and within a signed 32-bit
  // integer. 2147483647.9 still fits as 0x7FFFFFFF, while 2147483648.0 does not.
  const Case cases[] = {
      {.rate = 0},
      {.rate = -48000},
      {.rate = nan},
      {.rate = inf},
      {.rate = -inf},
      {.rate = 2147483648.0},
      {.rate = 2147483647.9, .header = Bytes{0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 16, 0}},
      {.rate = 8000, .header = Bytes{0x40, 0x1F, 0, 0, 2, 0, 16, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    auto message = buildAudioPayload(planar(c.rate, {{0.0f}, {0.0f}}));
    ASSERT_EQ(message.has_value(), c.header.has_value());
    if (!message) continue;
    auto payload = message->payload();
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), *c.header);
  }
}

TEST(AudioPayloadTest, BuffersWithoutReadableSamplesAreSkipped) {
  struct Case {
    const char* name;
    AudioBuffer buffer;
  };
  // Builds a fresh valid buffer for each case, so each one has a single defect and the skip can
  // have no other cause.
  auto stereo = [] { return planar(48000, {{0.5f}, {0.5f}}); };
  std::vector<Case> cases;
  cases.push_back({"no channels", stereo()});
  // Only the count is cleared; both channel pointers stay readable, so the count by itself must be
  // enough to skip the buffer.
  cases.back().buffer.channelCount = 0;
  cases.push_back({"no channel data", stereo()});
  cases.back().buffer.pcm.channels.clear();
  cases.push_back({"right channel missing", stereo()});
  // channelCount still says 2 while one pointer is left, so the count must not be relied on to
  // index the channel list.
  cases.back().buffer.pcm.channels.pop_back();
  cases.push_back({"left channel null", stereo()});
  cases.back().buffer.pcm.channels[0] = nullptr;
  cases.push_back({"right channel null", stereo()});
  cases.back().buffer.pcm.channels[1] = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(buildAudioPayload(c.buffer).has_value());
  }
  // The same buffer as the cases start from is sent.
  EXPECT_TRUE(buildAudioPayload(stereo()).has_value());
}

}  // namespace
}  // namespace sky
