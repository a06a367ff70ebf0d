// The reference host's SKF1 reader over any bytes, fed in chunks of any size:
// the messages, the error and the offset do not depend on the chunking, every
// message lies inside the stream, and the payload decoders take whatever the
// messages carry.
//
// Input: byte 0 seeds the chunk sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "host/audio_payload.h"
#include "host/skf_stream_reader.h"
#include "host/video_payload.h"

using namespace sky::host;

namespace {

// The outcome of one pass over the stream, kept so that two passes can be compared field by field.
// `fed` holds only if no feed failed; `finished` is the verdict of finish().
struct Read {
  std::vector<SkfMessage> messages;
  bool fed = false;
  bool finished = false;
  std::string error;
  uint64_t offset = 0;
};

// One feed of the whole stream without a seed.
Read readInChunks(std::span<const uint8_t> stream, std::optional<uint32_t> seed) {
  Read read;
  SkfStreamReader reader;
  bool ok = true;
  for (size_t at = 0; at < stream.size();) {
    size_t n = stream.size();
    // The generator's upper 16 bits pick the size: seed 0 steps to 12345, whose upper half is 0,
    // so the first chunk is 1 byte; the next step picks index 4, 10 bytes. No size is 0, because
    // the stream is not empty inside the loop, so each turn moves on.
    if (seed) {
      *seed = *seed * 1103515245u + 12345u;
      const size_t sizes[] = {1, 2, 5, 9, 10, 64, 4096, stream.size()};
      n = sizes[(*seed >> 16) % std::size(sizes)];
    }
    n = std::min(n, stream.size() - at);
    // feed() stands left of && so that it still runs after an earlier chunk failed: a broken
    // reader must then add no message and keep its error and offset, or the two passes differ.
    ok = reader.feed(stream.subspan(at, n), read.messages) && ok;
    at += n;
  }
  read.fed = ok;
  read.finished = reader.finish();
  // Taken after finish(), so that an error found only at the end of the stream counts too.
  read.error = reader.error();
  read.offset = reader.offset();
  return read;
}

void checkPayloads(const SkfMessage& m) {
  if (m.type == SkfType::kVideo) {
    auto video = decodeVideoPayload(m.payload);
    FUZZ_CHECK(video.value.has_value() == video.error.empty(),
               "a video result is a value or a reason");
    if (!video) return;
    FUZZ_CHECK(video->annexB.size() + 1 == m.payload.size(),
               "Annex B is the payload less its flag");
    for (const NalUnit& unit : video->units) {
      FUZZ_CHECK(!unit.bytes.empty(), "an empty NAL unit");
      // The offset counts from the start of the payload, flag byte included, not from the start of
      // the Annex B bytes.
      FUZZ_CHECK(unit.offset + unit.bytes.size() <= m.payload.size(),
                 "a NAL unit outside the payload");
      FUZZ_CHECK(unit.bytes.data() == m.payload.data() + unit.offset,
                 "a NAL unit not where it says");
      FUZZ_CHECK(unit.type == (unit.bytes[0] & 0x1F), "NAL unit type");
    }
  } else if (m.type == SkfType::kAudio) {
    auto audio = decodeAudioPayload(m.payload);
    FUZZ_CHECK(audio.value.has_value() == audio.error.empty(),
               "an audio result is a value or a reason");
    if (!audio) return;
    FUZZ_CHECK(audio->channels == 2 && audio->bitsPerSample == 16 && audio->sampleRate > 0,
               "header");
    // Eight bytes of header, then 4 bytes a frame (two 16-bit channels): a 20-byte payload holds
    // 12 bytes of samples, 3 frames.
    FUZZ_CHECK(audio->samples.size() % 4 == 0 && audio->samples.size() + 8 == m.payload.size(),
               "frames");
    // The right sample of the last frame is the furthest read into the samples; without the guard,
    // no frames would make the index wrap.
    if (audio->frames() > 0) (void)audio->right(audio->frames() - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> stream(data + 1, size - 1);
  const Read whole = readInChunks(stream, std::nullopt);
  const Read chunked = readInChunks(stream, data[0]);

  FUZZ_CHECK(chunked.fed == whole.fed && chunked.finished == whole.finished, "verdicts differ");
  FUZZ_CHECK(chunked.error == whole.error && chunked.offset == whole.offset, "errors differ");
  // Must come before the loop, which indexes both lists by the count of one.
  FUZZ_CHECK(chunked.messages.size() == whole.messages.size(), "message counts differ");
  uint64_t end = 0;
  for (size_t i = 0; i < whole.messages.size(); ++i) {
    const SkfMessage& a = whole.messages[i];
    const SkfMessage& b = chunked.messages[i];
    FUZZ_CHECK(a.type == b.type && a.payload == b.payload && a.offset == b.offset,
               "messages differ");
    // Each message starts where the last one ended, the first at 0, so no bytes are skipped or
    // read twice.
    FUZZ_CHECK(a.offset == end, "messages do not follow each other");
    end = a.offset + kSkfHeaderSize + a.payload.size();
    FUZZ_CHECK(end <= stream.size(), "a message beyond the stream");
    checkPayloads(a);
  }
  FUZZ_CHECK(whole.finished == whole.error.empty(),
             "a stream is whole exactly when it has no error");
  FUZZ_CHECK(whole.fed || !whole.finished, "a broken stream does not end whole");
  return 0;
}
