// The video payload builder fed back through the reference host's reader: any
// encoded frame (key flag, any bytes) framed and read again gives one video
// message whose flag and bytes are the frame's, and an empty frame gives none.
//
// Input: byte 0's low bit is the key flag; the rest is the Annex B bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encode/video_payload.h"
#include "fuzz_check.h"
#include "host/skf_stream_reader.h"
#include "host/video_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool key = (data[0] & 1) != 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  auto message = sky::buildVideoPayload(sky::EncodedFrame{.key = key, .annexB = bytes});
  if (bytes.empty()) {
    FUZZ_CHECK(!message, "an empty frame is dropped");
    return 0;
  }
  FUZZ_CHECK(message.has_value(), "a frame with bytes makes a message");
  auto framed = message->frame();
  FUZZ_CHECK(framed.has_value(), "a small payload can be framed");

  sky::host::SkfStreamReader reader;
  std::vector<sky::host::SkfMessage> read;
  FUZZ_CHECK(reader.feed(*framed, read), "the reader takes the message");
  FUZZ_CHECK(reader.finish(), "the stream ends on a message boundary");
  FUZZ_CHECK(read.size() == 1, "one message");
  FUZZ_CHECK(read[0].type == sky::host::SkfType::kVideo, "a video message");
  const std::vector<uint8_t>& payload = read[0].payload;
  FUZZ_CHECK(payload.size() == bytes.size() + 1, "the flag byte and the bytes");
  FUZZ_CHECK(payload[0] == (key ? 1 : 0), "the flag");
  FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), payload.begin() + 1), "the bytes, unchanged");
  auto video = sky::host::decodeVideoPayload(payload);
  if (video) FUZZ_CHECK(video->key == key && video->annexB.size() == bytes.size(), "decoded view");
  return 0;
}
