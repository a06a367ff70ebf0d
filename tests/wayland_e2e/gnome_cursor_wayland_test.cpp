// Runs in the Wayland session of scripts/with-session.sh (SKY_SESSION=wayland):
// mutter headless with one 1280x720 monitor. The pointer is moved through a
// RemoteDesktop session (remote_input.py). Elsewhere every test skips itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "cursor/cursor_reference_table.h"
#include "platform/pipewire/gnome_cursor_source.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

bool inWaylandSession() {
  return std::getenv("WAYLAND_DISPLAY") && gnomeScreenCastReachable();
}

// Pointer moves through a RemoteDesktop session of mutter's.
class RemoteInput {
 public:
  RemoteInput()
      : process_({"/usr/bin/python3", SKY_SOURCE_DIR "/tests/wayland_e2e/remote_input.py"}) {
    ready_ = process_.readLine(10s) == "ready";
  }
  bool ready() const { return ready_; }
  bool send(const std::string& command) {
    return process_.write(command + "\n") && process_.readLine(5s) == "ok";
  }

 private:
  test::ChildProcess process_;
  bool ready_ = false;
};

// width and height of bytes made by x11CursorImageBytes.
std::pair<uint32_t, uint32_t> sizeOf(const CursorImageBytes& bytes) {
  uint32_t header[2] = {};
  if (bytes.size() >= sizeof header) std::memcpy(header, bytes.data(), sizeof header);
  return {header[0], header[1]};
}

TEST(GnomeCursorSourceWaylandTest, Explore) {
  if (!inWaylandSession()) GTEST_SKIP() << "needs the Wayland test session";
  RemoteInput input;
  ASSERT_TRUE(input.ready());
  test::ChildProcess terminal({"weston-terminal"}, test::ChildOptions::silent());
  std::this_thread::sleep_for(1s);
  auto source = makeGnomeCursorSource();
  ReferenceTable table = buildReferenceTable(*source);
  for (auto& e : table) {
    auto [w, h] = e.bytes ? sizeOf(*e.bytes) : std::pair<uint32_t, uint32_t>{0, 0};
    printf("ref %s %ux%u\n", std::string(e.name).c_str(), w, h);
  }
  const int points[][2] = {{5, 5}, {100, 100}, {640, 360}, {600, 300}, {200, 600}, {1000, 100}};
  for (auto& p : points) {
    input.send("move " + std::to_string(p[0]) + " " + std::to_string(p[1]));
    std::this_thread::sleep_for(500ms);
    auto shown = source->currentCursor();
    if (!shown) { printf("(%d,%d) none\n", p[0], p[1]); continue; }
    auto [w, h] = shown->bytes ? sizeOf(*shown->bytes) : std::pair<uint32_t, uint32_t>{0, 0};
    ReferenceTable sized = buildReferenceTable(*source, shown->size);
    printf("(%d,%d) %ux%u size %u -> %s / at size: %s\n", p[0], p[1], w, h, shown->size,
           std::string(classifyCursor(table, shown->bytes)).c_str(),
           std::string(classifyCursor(sized, shown->bytes)).c_str());
    if (shown->bytes && w == 24) {
      const auto& ref = *table[0].bytes;
      int diff = 0, first = -1;
      for (size_t i = 16; i < ref.size() && i < shown->bytes->size(); i += 4) {
        uint32_t a, b; memcpy(&a, &ref[i], 4); memcpy(&b, &(*shown->bytes)[i], 4);
        if (a != b) { if (first < 0) { first = int(i); printf("  ref %08x shown %08x\n", a, b);} ++diff; }
      }
      uint32_t hs[4], hr[4]; memcpy(hs, shown->bytes->data(), 16); memcpy(hr, ref.data(), 16);
      printf("  hdr shown %u %u %u %u ref %u %u %u %u diffs %d\n", hs[0],hs[1],hs[2],hs[3],hr[0],hr[1],hr[2],hr[3], diff);
    }
  }
}

}  // namespace
}  // namespace sky
