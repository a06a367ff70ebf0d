/*
 * Sends messages through FramedOutput into real pipes and checks the bytes that come out at the
 * other end. A message is a nine-byte header, made of four fixed bytes, a type byte and a
 * four-byte length with the highest byte first, followed by the payload. The simpler tests compare
 * the stream byte for byte; those with many or large messages parse it back into messages. The
 * rest covers a refused length, writes cut short by signals and a reader that is gone.
 */
#include "channel/framed_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/drained_pipe.h"
#include "support/framed_reader.h"

namespace sky {
namespace {

using test::DrainedPipe;

// Takes ints and casts each one, so values above 0x7F need no cast at the call and zero bytes are
// kept, where a C string would end at the first.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Borrows the string's storage without copying, so the string must outlive every use of the span.
std::span<const uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FramedOutputTest, WireExamplesByteForByte) {
  DrainedPipe pipe;
  FramedOutput out(pipe.writeFd());
  out.emit(MessageType::kFrameReady, {});
  out.info("READY 1280x720");
  out.info("");
  std::string video(300, '\x5a');
  out.emit(MessageType::kVideo, asBytes(video));

  std::string expected = bytes({0x53, 0x4B, 0x46, 0x31, 0x02, 0, 0, 0, 0});
  // 0x0E is 14, the length of "READY 1280x720".
  expected += bytes({0x53, 0x4B, 0x46, 0x31, 0x03, 0, 0, 0, 0x0E}) + "READY 1280x720";
  expected += bytes({0x53, 0x4B, 0x46, 0x31, 0x03, 0, 0, 0, 0});
  // 300 is 0x012C, so the length's last two bytes are 01 and 2C.
  expected += bytes({0x53, 0x4B, 0x46, 0x31, 0x01, 0, 0, 0x01, 0x2C}) + video;
  EXPECT_EQ(pipe.finish(), expected);
}

TEST(FramedOutputTest, LengthCountsBytesNotCharacters) {
  DrainedPipe pipe;
  FramedOutput out(pipe.writeFd());
  out.info("\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89");  // three characters of three bytes
  std::string payload(65536, '\x01');
  out.emit(MessageType::kAudio, asBytes(payload));

  std::string stream = pipe.finish();
  ASSERT_EQ(stream.size(), 9u + 9u + 9u + 65536u);
  EXPECT_EQ(stream.substr(0, 9), bytes({0x53, 0x4B, 0x46, 0x31, 0x03, 0, 0, 0, 9}));
  // The second header starts at 18, after a header of 9 and a text of 9. Its length, 65536, is the
  // first that does not fit 16 bits.
  EXPECT_EQ(stream.substr(18, 9), bytes({0x53, 0x4B, 0x46, 0x31, 0x04, 0x00, 0x01, 0x00, 0x00}));
}

TEST(FramedOutputTest, MessageBufferFramesWithoutAnotherCopy) {
  DrainedPipe pipe;
  FramedOutput out(pipe.writeFd());
  MessageBuffer message(MessageType::kVideo);
  message.append(uint8_t{1});
  // The length 5 is given because the bytes begin with NUL. With the single byte before them the
  // payload is 6 long, as the header must say.
  message.append(std::string_view("\x00\x00\x00\x01\x65", 5));
  out.emit(std::move(message));
  EXPECT_EQ(pipe.finish(), bytes({0x53, 0x4B, 0x46, 0x31, 0x01, 0, 0, 0, 6, 1, 0, 0, 0, 1, 0x65}));
}

TEST(FramedOutputTest, PayloadTooLongToFrameWritesNothing) {
  DrainedPipe pipe;
  FramedOutput out(pipe.writeFd());
  // Never dereferenced: the length alone is refused.
  std::span<const uint8_t> huge(reinterpret_cast<const uint8_t*>(&pipe), size_t{1} << 32);
  // 2^32 is one more than four bytes can hold and would be cut to 0. Not even a header may appear,
  // or the reader would lose its place in the stream.
  out.emit(MessageType::kVideo, huge);
  EXPECT_EQ(pipe.finish(), "");
}

TEST(FramedOutputTest, ManyThreadsNeverInterleave) {
  DrainedPipe pipe;
  FramedOutput out(pipe.writeFd());
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&out, t] {
      for (int i = 0; i < kMessages; ++i) {
        // Sizes that straddle the pipe's atomic-write limit, as video and
        // info messages (the two types whose payloads may have any size).
        std::string payload(static_cast<size_t>(1 + (i * 997 + t * 131) % 70000),
                            static_cast<char>('a' + t));
        // Each thread fills its payloads with its own letter, so a foreign byte inside one shows
        // that two messages were mixed.
        out.emit(static_cast<uint8_t>(t % 2 == 0 ? 1 : 3), asBytes(payload));
      }
    });
  }
  for (auto& th : threads) th.join();

  auto stream = test::parseFramedStream(pipe.finish());
  ASSERT_EQ(stream.error, "");
  ASSERT_EQ(stream.messages.size(), size_t{kThreads * kMessages});
  for (const auto& m : stream.messages) {
    ASSERT_FALSE(m.payload.empty());
    // Every byte of a payload came from the one thread that sent it.
    EXPECT_EQ(m.payload.find_first_not_of(m.payload[0]), std::string::npos);
  }
}

// Has to be a real handler: an ignored signal would not interrupt the write, and the default
// action of SIGUSR1 would end the process.
void ignoreSignal(int) {}

TEST(FramedOutputTest, InterruptedAndPartialWritesAreContinued) {
  // A handler installed without SA_RESTART makes a blocked write return early:
  // with a partial count once some bytes went through, with EINTR before.
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string payload(4 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, so all blocks of 4096 would look alike. Adding i / 4096
  // shifts each block by one (byte 0 is 0, byte 4096 is 1), which exposes a block lost or sent
  // twice.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);

  std::atomic<bool> done{false};
  std::atomic<pthread_t> writer{};
  std::thread writing([&] {
    // Stored before anything is written, so the id is set by the time the first read below returns
    // data.
    writer = pthread_self();
    FramedOutput out(fds[1]);
    out.emit(MessageType::kVideo, asBytes(payload));
    done = true;
    // Gives the reading loop its end of file; without it the last read would block forever.
    close(fds[1]);
  });
  std::string received;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    received.append(buffer, n);
    // The thread is joined only after this loop, so its id stays valid even if it finishes just
    // after done was read.
    if (!done) pthread_kill(writer.load(), SIGUSR1);
  }
  writing.join();
  close(fds[0]);
  sigaction(SIGUSR1, &previous, nullptr);

  auto stream = test::parseFramedStream(received);
  ASSERT_EQ(stream.error, "");
  ASSERT_EQ(stream.messages.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB.
  EXPECT_TRUE(stream.messages[0].payload == payload);
}

TEST(FramedOutputTest, ClosedReaderEndsWithExitCodeZero) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::vector<int> exits;
  // The callback records the code and returns, so the test process survives what would otherwise
  // end it.
  FramedOutput out(fds[1], [&](int code) { exits.push_back(code); });
  out.info("nobody reads this");
  close(fds[1]);
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace sky
