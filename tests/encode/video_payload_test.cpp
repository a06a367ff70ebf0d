#include "encode/video_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSps = {0x67, 0x64, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
const Bytes kStart = {0, 0, 0, 1};

SampleAttachments notSync(AttachmentValue value) {
  return SampleAttachments{.dictionaries = {{{kNotSyncKey, value}}}};
}
const SampleAttachments kDelta = notSync(true);

FormatDescription spsAndPps() {
  return FormatDescription{.parameterSetCount = 2,
                           .parameterSets = {{.bytes = kSps}, {.bytes = kPps}}};
}

struct PayloadCase {
  const char* name;
  std::optional<SampleAttachments> attachments;
  std::optional<FormatDescription> description = spsAndPps();
  std::optional<Bytes> data;
  int32_t copyStatus = 0;
  std::optional<Bytes> payload;  // nothing: no message
};

void expectPayloads(const std::vector<PayloadCase>& cases) {
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedSample sample{.attachments = c.attachments, .formatDescription = c.description};
    if (c.data) sample.dataBuffer = BlockBufferView{.bytes = *c.data, .copyStatus = c.copyStatus};
    auto message = buildVideoPayload(sample);
    ASSERT_EQ(message.has_value(), c.payload.has_value());
    if (!message) continue;
    EXPECT_EQ(message->type(), MessageType::kVideo);
    auto payload = message->payload();
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), *c.payload);
  }
}

const Bytes kOneUnit = {0, 0, 0, 1, 0x65};

TEST(VideoPayloadTest, KeyFrameDecisionFromTheFirstAttachmentDictionary) {
  const Bytes key = concat({{1}, kStart, kSps, kStart, kPps, kStart, {0x65}});
  const Bytes delta = concat({{0}, kStart, {0x65}});
  SampleAttachments notDictionaries = notSync(true);
  notDictionaries.isArrayOfDictionaries = false;
  SampleAttachments onlySecondSaysNotSync{.dictionaries = {{}, {{kNotSyncKey, true}}}};
  expectPayloads({
      {.name = "NotSync true", .attachments = kDelta, .data = kOneUnit, .payload = delta},
      {.name = "NotSync false", .attachments = notSync(false), .data = kOneUnit, .payload = key},
      {.name = "no attachments array", .data = kOneUnit, .payload = key},
      {.name = "empty array", .attachments = SampleAttachments{}, .data = kOneUnit, .payload = key},
      {.name = "not an array of dictionaries", .attachments = notDictionaries, .data = kOneUnit,
       .payload = key},
      {.name = "no NotSync entry",
       .attachments = SampleAttachments{.dictionaries = {{{"DependsOnOthers", true}}}},
       .data = kOneUnit, .payload = key},
      {.name = "NotSync an integer", .attachments = notSync(int64_t{1}), .data = kOneUnit,
       .payload = key},
      {.name = "NotSync a string", .attachments = notSync(std::string("true")), .data = kOneUnit,
       .payload = key},
      {.name = "only the second dictionary says NotSync", .attachments = onlySecondSaysNotSync,
       .data = kOneUnit, .payload = key},
  });
}

TEST(VideoPayloadTest, LengthPrefixWalkStopsAtTheFirstBadUnit) {
  const Bytes params = concat({kStart, kSps, kStart, kPps});
  expectPayloads({
      {.name = "two units",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC},
       .payload = Bytes{0, 0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}},
      {.name = "two trailing bytes ignored",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 2, 0xAA, 0xBB, 0, 0},
       .payload = Bytes{0, 0, 0, 0, 1, 0xAA, 0xBB}},
      {.name = "first unit overruns",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 5, 0xAA}, .payload = Bytes{0}},
      {.name = "second unit overruns by one byte",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 1, 0xAA, 0, 0, 0, 2, 0xBB},
       .payload = Bytes{0, 0, 0, 0, 1, 0xAA}},
      {.name = "zero length ends the walk",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0xCC}, .payload = Bytes{0}},
      {.name = "zero length on a key frame keeps the parameter sets",
       .data = Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0xCC}, .payload = concat({{1}, params})},
      {.name = "largest length field",
       .attachments = kDelta, .data = Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, .payload = Bytes{0}},
      {.name = "fewer than four bytes",
       .attachments = kDelta, .data = Bytes{0, 0, 1}, .payload = Bytes{0}},
      {.name = "unit bytes copied unchanged, start codes inside included",
       .attachments = kDelta, .data = Bytes{0, 0, 0, 4, 0, 0, 0, 1},
       .payload = Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1}},
  });
}

TEST(VideoPayloadTest, ParameterSetsOfKeyFramesByIndex) {
  auto described = [](std::optional<size_t> count, std::vector<ParameterSetAnswer> answers) {
    return FormatDescription{.parameterSetCount = count, .parameterSets = std::move(answers)};
  };
  const Bytes units = concat({kStart, {0x65}});
  const uint8_t* someAddress = kSps.data();
  expectPayloads({
      {.name = "sequence then picture parameter set", .data = kOneUnit,
       .payload = concat({{1}, kStart, kSps, kStart, kPps, units})},
      {.name = "no format description", .description = std::nullopt, .data = kOneUnit,
       .payload = concat({{1}, units})},
      {.name = "count query yields nothing", .description = described(std::nullopt, {{.bytes = kSps}}),
       .data = kOneUnit, .payload = concat({{1}, units})},
      {.name = "failed index skipped",
       .description = described(2, {{.status = -12712, .bytes = kSps}, {.bytes = kPps}}),
       .data = kOneUnit, .payload = concat({{1}, kStart, kPps, units})},
      {.name = "empty and absent sets skipped",
       .description = described(3, {{.bytes = std::span<const uint8_t>(someAddress, 0)},
                                    {.bytes = {}},
                                    {.bytes = kPps}}),
       .data = kOneUnit, .payload = concat({{1}, kStart, kPps, units})},
      {.name = "only the counted indexes are read",
       .description = described(1, {{.bytes = kSps}, {.bytes = kPps}}),
       .data = kOneUnit, .payload = concat({{1}, kStart, kSps, units})},
      {.name = "indexes without an answer fail",
       .description = described(1'000'000'000'000, {{.bytes = kSps}}),
       .data = kOneUnit, .payload = concat({{1}, kStart, kSps, units})},
      {.name = "delta frame reads none", .attachments = kDelta, .data = kOneUnit,
       .payload = concat({{0}, units})},
  });
}

TEST(VideoPayloadTest, FrameWithoutUsableDataSendsNothing) {
  expectPayloads({
      {.name = "no data buffer", .payload = std::nullopt},
      {.name = "no data buffer on a delta frame", .attachments = kDelta, .payload = std::nullopt},
      {.name = "empty data buffer", .data = Bytes{}, .payload = std::nullopt},
      {.name = "copy fails", .data = kOneUnit, .copyStatus = -12700, .payload = std::nullopt},
  });
}

}  // namespace
}  // namespace sky
