// A stand-in for SkylanternCapture that speaks its protocol, for the host's
// tests. Its behaviour comes from options after the job word, and from the
// words of SKY_FAKE_HELPER_OPTIONS (for hosts that pass no extra arguments):
//
//   fake_helper capture 0 640 480 30 1000000 [audio] [options]
//   fake_helper cursor [options]
//   fake_helper probe [options]      prints "backend: fake" and "display: 0 0 0 640 480 fake"
//
//   --notices N      frame-ready notices to send, each after the previous answer (3)
//   --end-code C     exit with C after the answer to the last notice (or, for
//                    cursor, after its texts); without it, run until Q or the end of input
//   --quit-code C    exit code at Q (0)
//   --quit-signal S  at Q, die by signal S instead
//   --eof-code C     exit code at the end of input (0)
//   --garbage        after READY, send bytes that break the framing
//   --usage          write a usage text on standard error and exit 1
//   --cursors A,B    the cursor names to send (ARROW,IBEAM)
//   --fail-text T    before exiting with --end-code, send the info text "ERR T"
//
// Every command line it reads comes back as the info text "GOT <line>", so a
// test sees what reached it and in which order. E brings a video message
// (a key frame first and after K), as fakeVideoPayload() describes.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "channel/framed_output.h"
#include "host/fake_helper_stream.h"

namespace {

using sky::MessageType;

struct Settings {
  std::string job;
  std::vector<std::string> positional;
  int notices = 3;
  std::optional<int> endCode;
  int quitCode = 0;
  int quitSignal = 0;
  int eofCode = 0;
  bool garbage = false;
  bool usage = false;
  std::string cursors = "ARROW,IBEAM";
  std::string failText;
};

Settings parse(std::vector<std::string> words) {
  Settings s;
  if (const char* extra = std::getenv("SKY_FAKE_HELPER_OPTIONS")) {
    std::istringstream in(extra);
    for (std::string w; in >> w;) words.push_back(w);
  }
  if (!words.empty()) s.job = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const auto next = [&]() -> std::string { return i + 1 < words.size() ? words[++i] : ""; };
    if (w == "--notices")
      s.notices = std::stoi(next());
    else if (w == "--end-code")
      s.endCode = std::stoi(next());
    else if (w == "--quit-code")
      s.quitCode = std::stoi(next());
    else if (w == "--quit-signal")
      s.quitSignal = std::stoi(next());
    else if (w == "--eof-code")
      s.eofCode = std::stoi(next());
    else if (w == "--garbage")
      s.garbage = true;
    else if (w == "--usage")
      s.usage = true;
    else if (w == "--cursors")
      s.cursors = next();
    else if (w == "--fail-text")
      s.failText = next();
    else
      s.positional.push_back(w);
  }
  return s;
}

class FakeHelper {
 public:
  explicit FakeHelper(Settings s) : s_(std::move(s)) {}

  int run() {
    if (s_.usage) {
      const char text[] =
          "usage: fake_helper capture <displayID> <w> <h> <fps> <bitrate> | cursor\n";
      (void)!::write(2, text, sizeof text - 1);
      return 1;
    }
    if (s_.job == "cursor") return runCursor();
    if (s_.job == "probe") {
      const char lines[] = "backend: fake\ndisplay: 0 0 0 640 480 fake\n";
      (void)!::write(1, lines, sizeof lines - 1);
      return s_.endCode.value_or(0);
    }
    return runCapture();
  }

 private:
  int runCursor() {
    std::istringstream names(s_.cursors);
    for (std::string name; std::getline(names, name, ',');) out_.info("CURSOR " + name);
    if (s_.endCode) return *s_.endCode;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return s_.eofCode;
  }

  int runCapture() {
    const std::string w = s_.positional.size() > 1 ? s_.positional[1] : "2";
    const std::string h = s_.positional.size() > 2 ? s_.positional[2] : "2";
    out_.info("READY " + w + "x" + h);
    for (const auto& p : s_.positional) {
      if (p == "audio") out_.emit(MessageType::kAudio, sky::host::fake::fakeAudioPayload());
    }
    if (s_.garbage) {
      const uint8_t broken[] = {'S', 'K', 'F', '1', 9, 0, 0, 0, 0};
      out_.writeAll(broken);
    }
    nextNotice();
    for (std::string line; std::getline(std::cin, line);) {
      out_.info("GOT " + line);
      if (line == "E") {
        out_.emit(MessageType::kVideo, sky::host::fake::fakeVideoPayload(keyPending_, frames_++));
        keyPending_ = false;
        if (!nextNotice()) return *s_.endCode;
      } else if (line == "S") {
        if (!nextNotice()) return *s_.endCode;
      } else if (line == "K") {
        keyPending_ = true;
      } else if (line == "Q") {
        if (s_.quitSignal) ::raise(s_.quitSignal);
        return s_.quitCode;
      }
    }
    return s_.eofCode;
  }

  // False when the last notice has been answered and the run is to end.
  bool nextNotice() {
    if (sent_ < s_.notices) {
      ++sent_;
      out_.emit(MessageType::kFrameReady, {});
      return true;
    }
    if (s_.endCode && !s_.failText.empty()) out_.info("ERR " + s_.failText);
    return !s_.endCode;
  }

  Settings s_;
  sky::FramedOutput out_{1};
  int sent_ = 0;
  int frames_ = 0;
  bool keyPending_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  FakeHelper helper(parse({argv + 1, argv + argc}));
  std::_Exit(helper.run());
}
