/*
 * Checks readToEnd by sending a known pattern down a pipe from a second thread and comparing what
 * arrives, then checks that shrink cuts the view and cannot grow it back.
 */
#include "runtime/read_to_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace sky {
namespace {

// Everything a writer sends down a pipe, however much, and then only what is
// kept.
TEST(ReadToEndTest, ReadsAPipeToItsEndAndKeepsWhatItIsToldTo) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{3 << 20} + 7}) {
    SCOPED_TRACE(size);
    std::string sent(size, '\0');
    // i * 13 alone repeats every 256 bytes; i / 4093 shifts it as it goes on, so a lost or swapped
    // block shows.
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 13 + i / 4093);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe holds only so much, so writing 3 MiB before reading from it would block for good.
    std::thread writer([&] {
      for (size_t done = 0; done < sent.size();) {
        const ssize_t n =
            write(fds[1], sent.data() + done, std::min<size_t>(sent.size() - done, 5000));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // The reader sees the end of the pipe only once the write end is closed.
      close(fds[1]);
    });
    auto input = readToEnd(fds[0]);
    writer.join();
    close(fds[0]);
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->view() == sent) << input->view().size() << " bytes";
    EXPECT_EQ(input->bytes().size(), size);

    input->shrink(size / 2);
    EXPECT_EQ(input->view(), std::string_view(sent).substr(0, size / 2));
    input->shrink(size);  // never more than there is
    EXPECT_EQ(input->view().size(), size / 2);
  }
}

}  // namespace
}  // namespace sky
