#pragma once
// A pipe whose read end a thread drains, so that writers never block on a
// full pipe; finish() ends the stream and returns every byte written.
//
//   DrainedPipe pipe;
//   FramedOutput out(pipe.writeFd(), recordingExit);
//   ...
//   auto stream = parseFramedStream(pipe.finish());

#include <unistd.h>

#include <string>
#include <thread>

namespace sky::test {

class DrainedPipe {
 public:
  DrainedPipe() {
    if (::pipe(fds_) != 0) return;  // writeFd() is then -1 and every write fails visibly
    reader_ = std::thread([this] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(fds_[0], chunk, sizeof chunk)) > 0) received_.append(chunk, n);
    });
  }
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;
  ~DrainedPipe() {
    finish();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }

  int writeFd() const { return fds_[1]; }

  std::string finish() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string received_;
};

}  // namespace sky::test
