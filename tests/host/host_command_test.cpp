// The skylantern-host command, run as a program against the fake helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/fake_helper_stream.h"
#include "sky_version.h"
#include "support/run_process.h"

namespace sky::host {
namespace {

using sky::test::runProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Runs the host tool as a child process and compares its exit code, its output and the files it
// writes with what the fake helper is known to send. host() puts the tool's path in front of the
// arguments; for capture, the words after "--" go on to the helper, where they steer the fake.
// Expected bytes come from the payload functions that the fake itself uses, so the two sides
// change together. Exit codes mean the same throughout: 0 for success, 1 when the helper fails or
// the data is bad, 2 when the command cannot begin.
std::vector<std::string> host(std::vector<std::string> args) {
  args.insert(args.begin(), HOST_TOOL);
  return args;
}

// Reads in binary, as the recordings hold zero bytes. A file that cannot be opened gives an empty
// string, so a missing recording shows up as a failed comparison.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns payload bytes into a string, so that they compare with captured output and substr() can
// cut off a prefix: 1 flag byte for video, 8 header bytes for audio.
std::string asText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives each test a new directory of its own and removes it with its contents afterwards, so
// recordings of one test cannot satisfy another.
class HostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "host-XXXXXX").string();
    // mkdtemp() writes the final name into the string, so dir_ may be set only after it.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only builds the path; the file exists once the tool or the test has written it.
  std::string file(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(HostCommandTest, CaptureRecordsVideoAudioAndTheStreamAndSummarises) {
  // The host adds the job word itself: "0" after the "--" reaches the fake behind "capture", which
  // makes 640 and 480 the size it reports in READY.
  const auto r = runProcess(host(
      {"capture", "--helper",      FAKE_HELPER, "--video", file("v.h264"), "--audio", file("a.wav"),
       "--raw",   file("run.skf"), "--",        "0",       "640",          "480",     "30",
       "1000000", "audio",         "--notices", "3",       "--end-code",   "0"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // not a terminal: no live status
  // The 37 bytes leave out the flag bytes: the key frame has 24 - 1 = 23 and the two plain frames
  // 8 - 1 = 7 each, so 23 + 7 + 7. The newline and indent in the match below tie each entry to a
  // line of its own.
  for (const char* line : {"\"frames\": 3,", "\"key_frames\": 1,", "\"bytes\": 37,",
                           "\"notices\": 3,", "\"encodes\": 3,", "\"audio_packets\": 1,",
                           "\"audio_frames\": 4,", "\"audio_rate\": 48000,", "\"exit_code\": 0,",
                           "\"stream_error\": null,", "\"invalid_payloads\": 0,"}) {
    EXPECT_THAT(r.out, HasSubstr("\n  " + std::string(line) + "\n")) << line;
  }
  EXPECT_THAT(r.out, HasSubstr("\"latency_ms\": {\"count\": 3, "));
  EXPECT_THAT(r.out, HasSubstr("\"info\": [\"READY 640x480\", \"GOT E\", \"GOT E\", \"GOT E\"],"));
  // The match stops at the comma after "audio", since the fake's own options follow in the same
  // list.
  EXPECT_THAT(
      r.out, HasSubstr("\"arguments\": [\"0\", \"640\", \"480\", \"30\", \"1000000\", \"audio\","));

  // The Annex B file is the three payloads without their flag bytes.
  std::string annexB;
  for (int i = 0; i < 3; ++i) annexB += asText(fake::fakeVideoPayload(i == 0, i)).substr(1);
  EXPECT_EQ(readFile(file("v.h264")), annexB);

  // The WAV file: a 44-byte PCM header at 48000 Hz stereo 16-bit, then the frames.
  const std::string wav = readFile(file("a.wav"));
  const std::string samples = asText(fake::fakeAudioPayload()).substr(8);
  // Four stereo frames of 16-bit samples are 4 * 2 * 2 = 16 bytes, so the file has 60.
  ASSERT_EQ(wav.size(), 44 + samples.size());
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The explicit length is needed in these comparisons: a string built from the literal alone
  // would end at the first zero byte.
  EXPECT_EQ(wav.substr(4, 4), std::string("\x34\x00\x00\x00", 4));  // 36 + 16
  EXPECT_EQ(wav.substr(8, 16), std::string("WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00", 16));
  // Little-endian fields: rate 0xBB80 = 48000, bytes per second 0x2EE00 = 48000 * 4 = 192000, 4
  // bytes per frame, 16 bits per sample.
  EXPECT_EQ(wav.substr(24, 12),
            std::string("\x80\xBB\x00\x00\x00\xEE\x02\x00\x04\x00\x10\x00", 12));
  EXPECT_EQ(wav.substr(36, 8), std::string("data\x10\x00\x00\x00", 8));
  EXPECT_EQ(wav.substr(44), samples);

  // The raw stream reads back: READY, audio, then notice, GOT E, video, three times.
  const auto dump = runProcess(host({"dump", file("run.skf")}));
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  std::istringstream lines(dump.out);
  std::vector<std::string> kinds;
  // A dump line begins with its offset; the five characters after the first space are enough to
  // tell the kinds apart, so "22 audio 24 ..." becomes "audio" and a notice "notic".
  for (std::string line; std::getline(lines, line);)
    kinds.push_back(line.substr(line.find(' ') + 1, 5));
  EXPECT_EQ(kinds, (std::vector<std::string>{"info ", "audio", "notic", "info ", "video", "notic",
                                             "info ", "video", "notic", "info ", "video"}));
  // The second offset is 22 because READY takes a 9-byte header and 13 bytes of text. The audio
  // payload is 8 bytes of format and 16 of samples.
  EXPECT_THAT(dump.out,
              StartsWith("0 info 13 \"READY 640x480\"\n22 audio 24 48000Hz 2ch 16bit 4 frames\n"));
}

TEST_F(HostCommandTest, CaptureSendsScheduledLinesAndQuitsWhenTheDurationIsOver) {
  // Covers both spellings, "--send T:LINE" and "--send=T:LINE", and a line with a space in it. The
  // fake has no notices and no end code, so it runs until the Q that the host sends when the 0.2
  // seconds are over.
  const auto r = runProcess(host({"capture", "--helper", FAKE_HELPER, "--duration", "0.2", "--send",
                                  "0:K", "--send=0.05:B 300000", "--", "0", "64", "48", "30",
                                  "1000000", "--notices", "0", "--quit-code", "0"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("\"info\": [\"READY 64x48\", \"GOT K\", \"GOT B 300000\", \"GOT Q\"],"));
}

TEST_F(HostCommandTest, CaptureFailsWhenTheHelperDoesAndSaysWhyInOneLine) {
  // The line break inside the fail text must come out as a space, or the reason would take two
  // lines. The one frame was sent before the failure and must still be counted.
  const auto r = runProcess(
      host({"capture", "--helper", FAKE_HELPER, "--", "0", "64", "48", "30", "1000000", "--notices",
            "1", "--end-code", "3", "--fail-text", "stopped display\ndisconnected"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("\n  \"exit_code\": 3,\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  \"frames\": 1,\n"));
  EXPECT_EQ(r.err,
            "skylantern-host capture: the helper ended with exit code 3: ERR stopped display "
            "disconnected\n");

  // This helper sends no ERR text, so the reason comes from what it wrote on standard error.
  const auto usage = runProcess(host({"capture", "--helper", FAKE_HELPER, "--", "0", "--usage"}));
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(usage.err,
            "skylantern-host capture: the helper ended with exit code 1: usage: fake_helper "
            "capture <displayID> <w> <h> <fps> <bitrate> | cursor\n");

  const auto broken = runProcess(host({"capture", "--helper", FAKE_HELPER, "--", "0", "64", "48",
                                       "30", "1000000", "--garbage", "--notices", "0"}));
  EXPECT_EQ(broken.exitCode, 1);
  // "READY 64x48" is 11 bytes, so the bad message starts at 9 + 11 = 20 and its type byte, after
  // the four letters, is at 24. The fake has no failing exit code set here; the broken stream
  // alone must make the command fail.
  EXPECT_THAT(broken.out, HasSubstr("\"stream_error\": \"unknown message type 9 at offset 24\","));
  EXPECT_EQ(broken.err, "skylantern-host capture: unknown message type 9 at offset 24\n");
}

TEST_F(HostCommandTest, AStandardOutputRecordingMovesTheSummaryToStandardError) {
  const auto video =
      runProcess(host({"capture", "--helper", FAKE_HELPER, "--video", "-", "--", "0", "640", "480",
                       "30", "1000000", "--notices", "3", "--end-code", "0"}));
  ASSERT_EQ(video.exitCode, 0) << video.err;
  std::string annexB;
  for (int i = 0; i < 3; ++i) annexB += asText(fake::fakeVideoPayload(i == 0, i)).substr(1);
  // An exact match: a single byte of the summary mixed into standard output would spoil the
  // recording.
  EXPECT_EQ(video.out, annexB);
  EXPECT_THAT(video.err, StartsWith("{\n"));
  EXPECT_THAT(video.err, HasSubstr("\n  \"frames\": 3,\n"));

  // A WAV stream cannot go back for its sizes: they say "to the end".
  const auto audio = runProcess(
      host({"capture", "--helper", FAKE_HELPER, "--audio", "-", "--summary", file("s.json"), "--",
            "0", "64", "48", "30", "1000000", "audio", "--notices", "1", "--end-code", "0"}));
  ASSERT_EQ(audio.exitCode, 0) << audio.err;
  const std::string samples = asText(fake::fakeAudioPayload()).substr(8);
  ASSERT_EQ(audio.out.size(), 44 + samples.size());
  EXPECT_EQ(audio.out.substr(0, 8), std::string("RIFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(audio.out.substr(24, 4), std::string("\x80\xBB\x00\x00", 4));
  // The data size is the largest 32-bit value less the 36 header bytes that the RIFF size also
  // counts: 0xFFFFFFFF - 0x24 = 0xFFFFFFDB, stored low byte first.
  EXPECT_EQ(audio.out.substr(36, 8), std::string("data\xDB\xFF\xFF\xFF", 8));
  EXPECT_EQ(audio.out.substr(44), samples);
  // The summary has a file of its own here, so neither output carries it.
  EXPECT_EQ(audio.err, "");
  EXPECT_THAT(readFile(file("s.json")), HasSubstr("\n  \"audio_packets\": 1,\n"));

  const auto raw =
      runProcess(host({"capture", "--helper", FAKE_HELPER, "--raw", "-", "--", "0", "64", "48",
                       "30", "1000000", "--notices", "1", "--end-code", "0"}));
  // The header is "SKF1", a type byte and a four-byte length with the high byte first: 11 is 00 00
  // 00 0b. With the text that makes the 20 bytes compared.
  EXPECT_THAT(raw.out, StartsWith(std::string("SKF1\x03\x00\x00\x00\x0bREADY 64x48", 20)));
  EXPECT_THAT(raw.err, HasSubstr("\"info\": [\"READY 64x48\""));
}

TEST_F(HostCommandTest, ProbePrintsTheHelpersLinesAndItsFailureInOneLine) {
  const auto r = runProcess(host({"probe", "--helper", FAKE_HELPER}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "backend: fake\ndisplay: 0 0 0 640 480 fake\n");
  EXPECT_EQ(r.err, "");

  // probe takes no arguments for the helper, so the fake gets its option through the environment.
  const auto failed = runProcess(host({"probe", "--helper", FAKE_HELPER}),
                                 {.extraEnv = {"SKY_FAKE_HELPER_OPTIONS=--usage"}});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "skylantern-host probe: the helper ended with exit code 1: usage: fake_helper capture "
            "<displayID> <w> <h> <fps> <bitrate> | cursor\n");
}

TEST_F(HostCommandTest, CursorPrintsEachShapeWithItsTime) {
  const auto r =
      runProcess(host({"cursor", "--helper", FAKE_HELPER}),
                 {.extraEnv = {"SKY_FAKE_HELPER_OPTIONS=--cursors ARROW,SIZEWE --end-code 0"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // regex_match() must cover the whole output, so a third line or a missing one fails. The times
  // vary from run to run, and only their three decimals are fixed.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("\\d+\\.\\d{3} CURSOR ARROW\n\\d+\\.\\d{3} CURSOR SIZEWE\n")))
      << r.out;
}

TEST_F(HostCommandTest, DumpNamesTheBrokenOffsetAndInvalidPayloads) {
  {
    std::ofstream out(file("bad.skf"), std::ios::binary);
    // The messages take 9 and 10 bytes, so they start at 0, 9 and 19. The last one promises 5
    // payload bytes and has 2. Its literal is split because "\x05ab" would be read as one hex
    // escape.
    out << std::string("SKF1\x02\x00\x00\x00\x00", 9)       // notice
        << std::string("SKF1\x01\x00\x00\x00\x01\x07", 10)  // video with flag 7
        << std::string(
               "SKF1\x03\x00\x00\x00\x05"
               "ab",
               11);  // cut short
  }
  const auto r = runProcess(host({"dump", file("bad.skf")}));
  EXPECT_EQ(r.exitCode, 1);
  // The bad flag does not stop the dump, since the framing around it is whole; the reader goes on
  // to the truncated message, which ends it.
  EXPECT_EQ(r.out, "0 notice 0\n9 video 1 invalid: key-frame flag is 7, not 0 or 1\n");
  EXPECT_EQ(
      r.err,
      "skylantern-host dump: truncated message at offset 19: the stream ends after 2 of its 5 "
      "payload bytes\n");

  // Without a file name, dump reads standard input.
  const auto piped =
      runProcess(host({"dump"}), {.input = std::string("SKF1\x03\x00\x00\x00\x02hi", 11)});
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "0 info 2 \"hi\"\n");
}

TEST_F(HostCommandTest, DumpWithHexShowsTheHeaderAndTheFirstPayloadBytes) {
  // Three messages of 14, 9 and 12 bytes, which gives the offsets 0, 14 and 23 in the dump.
  const std::string stream = std::string(
                                 "SKF1\x03\x00\x00\x00\x05"
                                 "READY",
                                 14) +
                             std::string("SKF1\x02\x00\x00\x00\x00", 9) +
                             std::string("SKF1\x01\x00\x00\x00\x03\x00\xAB\xCD", 12);
  const auto r = runProcess(host({"dump", "--hex", "2"}), {.input = stream});
  EXPECT_EQ(r.exitCode, 1) << "the video payload does not decode";
  // With a limit of 2, the header is shown whole and the payload cut to two bytes, with "..." for
  // the rest. A notice has no payload and so no bar. Offset 1 in the video message counts within
  // the payload, just after the flag byte.
  EXPECT_EQ(r.out,
            "0 info 5 \"READY\"\n"
            "    53 4b 46 31 03 00 00 00 05 | 52 45 ...\n"
            "14 notice 0\n"
            "    53 4b 46 31 02 00 00 00 00\n"
            "23 video 3 invalid: video data at offset 1 does not begin with a start code\n"
            "    53 4b 46 31 01 00 00 00 03 | 00 ab ...\n");

  // Only the first message is passed on; its 5 bytes fit within 64, so no "..." follows.
  const auto whole = runProcess(host({"dump", "--hex=64"}), {.input = stream.substr(0, 14)});
  EXPECT_EQ(whole.out, "0 info 5 \"READY\"\n    53 4b 46 31 03 00 00 00 05 | 52 45 41 44 59\n");
}

TEST_F(HostCommandTest, VersionIsTheProjectVersion) {
  const auto r = runProcess(host({"--version"}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "skylantern-host " + std::string(kVersion) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(HostCommandTest, BadCommandLinesExitTwoWithTheReason) {
  // Each case pairs arguments with a part of the expected reason. A plain "1" stands for the
  // helper's arguments, so that capture gets past that check and fails at the option under test.
  // Files that cannot be written and helpers that cannot start also count as code 2, unlike a
  // helper that starts and then fails.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "usage: skylantern-host <command>"},
      {{"record"}, "skylantern-host: unknown command \"record\""},
      {{"capture"}, "the helper's arguments are missing"},
      {{"capture", "--policy", "always", "1"}, "unknown policy \"always\""},
      {{"capture", "--duration", "5s", "1"}, "--duration wants seconds, not \"5s\""},
      {{"capture", "--send", "K", "1"}, "--send wants T:LINE"},
      {{"capture", "--video", "/nonexistent/dir/v.h264", "1"},
       "cannot write /nonexistent/dir/v.h264"},
      {{"capture", "--helper", "/nonexistent/helper", "1"}, "cannot start /nonexistent/helper"},
      {{"cursor", "extra"}, "unexpected argument \"extra\""},
      {{"dump", "a", "b"}, "one file at most"},
      {{"dump", "/nonexistent.skf"}, "cannot read /nonexistent.skf: No such file or directory"},
      {{"dump", "--verbose"}, "unknown option --verbose"},
      {{"dump", "--hex", "-1"}, "--hex wants a number of bytes, not \"-1\""},
      {{"dump", "--hex"}, "option --hex needs a value"},
      {{"capture", "--video", "-", "--raw", "-", "1"},
       "--video and --raw cannot both be standard output"},
      {{"capture", "--audio", "-", "--summary", "-", "1"},
       "--audio and --summary cannot both be standard output"},
      {{"capture", "--summary", "/nonexistent/dir/s.json", "1"},
       "cannot write /nonexistent/dir/s.json"},
      {{"probe", "extra"}, "unexpected argument \"extra\""},
      {{"probe", "--helper", "/nonexistent/helper"}, "cannot start /nonexistent/helper"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(reason);
    const auto r = runProcess(host(args));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(reason));
    // The reason goes to standard error alone, so a caller that pipes the output never takes it
    // for data.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HostCommandTest, EveryCommandHasHelpWithExamples) {
  // -h before any "--" too: capture -h is not the helper's argument.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"help", "dump"},
      {"capture", "--help"},
      {"capture", "-h", "1", "640", "480", "30", "1000000"},
      {"cursor", "--help"},
      {"cursor", "-h"},
      {"dump", "--help"},
      {"dump", "-h", "run.skf"},
      {"probe", "--help"},
      {"probe", "-h"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const auto r = runProcess(host(args));
    EXPECT_EQ(r.exitCode, 0);
    // Help that was asked for is a success: it goes to standard output with code 0, while a call
    // with no command at all gives 2.
    EXPECT_THAT(r.out, StartsWith("usage: skylantern-host "));
    EXPECT_THAT(r.out, HasSubstr("\nexamples:\n  skylantern-host "));
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace sky::host
