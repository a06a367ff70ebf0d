// Where a capture run's resident memory goes, on the display that DISPLAY
// names (bench/memory_breakdown.sh runs it):
//   memory_breakdown_bench <seconds> <w> <h> <fps> <bitrate> [audio]
// The painter's full-motion content at 60 fps; the built helper's capture job
// of the first display, driven by the reference host's session answering
// every notice with E. /proc/<pid>/smaps is read twice, after half the run
// (steady state) and at its end, and its resident memory printed by kind of
// mapping, with VmHWM and the helper's threads.
//
// The helper gets this process's environment, so a run can try a setting
// from outside (MALLOC_ARENA_MAX=2, GLIBC_TUNABLES=...). With
// SKY_HEAPTRACK_RAW=<file> it is started under heaptrack's preload library,
// which writes its raw record to that file (heaptrack_interpret reads it).
// With SKY_SMAPS_DUMP=<file> the last smaps read is kept in that file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compare/process_usage.h"
#include "host/helper_session.h"
#include "session_support/x_session.h"
#include "smaps_breakdown.h"
#include "support/run_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void printBreakdown(const char* when, pid_t pid) {
  const std::string smaps = readFile("/proc/" + std::to_string(pid) + "/smaps");
  if (const char* dump = std::getenv("SKY_SMAPS_DUMP")) std::ofstream(dump) << smaps;
  const auto mappings = sky::bench::parseSmaps(smaps);
  const auto byKind = sky::bench::residentByKind(mappings);
  uint64_t total = 0;
  for (const auto& [kind, kb] : byKind) total += kb;
  std::printf("%s: RSS %.1f MiB, VmHWM %.1f MiB\n", when, double(total) / 1024,
              double(sky::compare::peakResidentKb(pid).value_or(0)) / 1024);
  for (const auto& [kind, kb] : byKind)
    if (kb >= 256) std::printf("  %-44s %8.1f MiB\n", kind.c_str(), double(kb) / 1024);
  uint64_t small = 0;
  for (const auto& [kind, kb] : byKind)
    if (kb < 256) small += kb;
  std::printf("  %-44s %8.1f MiB\n", "(kinds under 256 KiB, together)", double(small) / 1024);
  // The anonymous mappings of 1 MiB or more one by one: their sizes tell
  // malloc's arenas, x264's frame buffers and the pool apart.
  std::printf("  anonymous mappings of 1 MiB or more (size / resident MiB):");
  for (size_t i = 0; i < mappings.size(); ++i) {
    const auto& m = mappings[i];
    if (!m.path.empty() || m.rssKb < 1024) continue;
    std::printf(" %.1f/%.1f%s", double(m.end - m.start) / (1 << 20), double(m.rssKb) / 1024,
                sky::bench::smapsKind(mappings, i).starts_with("thread malloc") ? "(arena)" : "");
  }
  std::printf("\n");
}

void printThreads(pid_t pid) {
  std::map<std::string, int> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::string name = readFile(entry.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    ++names[name];
  }
  std::printf("threads:");
  for (const auto& [name, count] : names) std::printf(" %s x%d;", name.c_str(), count);
  std::printf("\n");
}

std::optional<std::vector<std::string>> helperEnvironment() {
  const char* raw = std::getenv("SKY_HEAPTRACK_RAW");
  if (!raw) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // The shim beside this program first: heaptrack does not record memalign.
  const auto shim = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                    "libmemalign_to_posix_memalign.so";
  env.push_back("LD_PRELOAD=" + shim.string() + ":/usr/lib/heaptrack/libheaptrack_preload.so");
  env.push_back(std::string("DUMP_HEAPTRACK_OUTPUT=") + raw);
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fputs("usage: memory_breakdown_bench <seconds> <w> <h> <fps> <bitrate> [audio]\n", stderr);
    return 2;
  }
  const auto seconds = std::chrono::seconds(std::stoi(argv[1]));
  sky::test::ChildProcess painter({sky::test::painterPath(), "motion", "--fps", "60"},
                                  sky::test::ChildOptions::silent());
  std::vector<std::string> helper{sky::test::binaryPath(),
                                  "capture",
                                  sky::test::firstDisplayId(),
                                  argv[2],
                                  argv[3],
                                  argv[4],
                                  argv[5]};
  if (argc == 7) helper.emplace_back(argv[6]);
  std::atomic<size_t> frames{0}, audio{0};
  std::string error;
  auto session = sky::host::HelperSession::start(
      {.argv = helper,
       .policy = {.kind = sky::host::NoticePolicy::Kind::kEncodeEvery},
       .events = {.onMessage =
                      [&](const sky::host::SkfMessage& m, uint64_t) {
                        if (m.type == sky::host::SkfType::kVideo) ++frames;
                        if (m.type == sky::host::SkfType::kAudio) ++audio;
                      }},
       .environment = helperEnvironment()},
      error);
  if (!session) {
    std::fprintf(stderr, "memory_breakdown_bench: %s\n", error.c_str());
    return 1;
  }
  const pid_t pid = session->pid();
  std::this_thread::sleep_for(seconds / 2);
  printBreakdown("steady state", pid);
  std::this_thread::sleep_for(seconds - seconds / 2);
  printBreakdown("end", pid);
  printThreads(pid);
  std::printf("video messages %zu, audio messages %zu over %lld s\n", frames.load(), audio.load(),
              static_cast<long long>(seconds.count()));
  std::fflush(stdout);
  session->quit();
  session->waitFor(3000ms);
  return frames > 0 ? 0 : 1;
}
