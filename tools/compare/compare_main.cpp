// skylantern-compare: runs one capturer of the display in DISPLAY, reads its
// video as it arrives, and prints one line of measurements. The comparison
// script (bench/compare.sh) runs it for our helper, FFmpeg and GStreamer.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compare/capture_run.h"
#include "compare/change_latency.h"
#include "compare/painter_changes.h"
#include "compare/picture_decoder.h"
#include "compare/process_usage.h"
#include "compare/repeat_detector.h"
#include "host/capture_recorder.h"
#include "host/command_line.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

// The defaults quoted here repeat those in Options and kPictureScale, so a change there has to be
// made in this text as well.
constexpr const char* kHelp =
    R"(usage: skylantern-compare <ours|ffmpeg|gstreamer> [options] -- <program> <arguments...>

Starts the program (ours: SkylanternCapture capture ..., answered with E at
once; ffmpeg: an FFmpeg command, gstreamer: a gst-launch-1.0 -e pipeline,
either writing H.264 Annex B to standard output), waits for its first frame
and the warm-up, measures, stops it and prints one line of "key=value"
results on standard output.

It is stopped after the window in its own way (ours: Q; ffmpeg: "q" on its
input; gstreamer: SIGINT, which -e turns into end-of-stream), then, if slow
to end, with SIGTERM and SIGKILL. A slow or unclean stop does not cost the
measurement: stopped_by= says which step ended it, stop_clean=0 that it did
not end with exit code 0 or its stream was not sound.

Without --changes it measures a window of --seconds: the frames whose last
byte arrived in it, the CPU time of the program's process tree and its peak
resident set (keys: frames fps cpu_s cpu_ms_per_frame peak_rss_kb kbit_s ...),
and, from the received stream decoded with FFmpeg afterwards, the frames of
the window whose picture is new rather than a repeat of the one before
(new_pictures new_fps cpu_ms_per_new_picture).

With --changes N it measures glass-to-wire latency: it starts the painter's
"changes" mode (a still screen, then N single changes, each printed with its
CLOCK_MONOTONIC time once drawn) and times each change to the arrival of the
first frame whose picture shows it: the received stream is decoded with
FFmpeg afterwards, at 1/8 of its size, and the centre of each change's square
is looked at (keys: changes matched p50_ms p95_ms ...). The capture must show
the whole screen at its own size.

The program is started without a shell or a PATH search: give its path.

options:
  --warmup SEC        after the first frame, before measuring (default 2)
  --seconds SEC       the measured window without --changes (default 10)
  --changes N         latency mode with N changes
  --interval-ms MS    between changes (default 307: no multiple of a 60 Hz frame)
  --painter PATH      skylantern-painter (default: the one of this build tree)
  --painter-window    the painter draws on a window covering the screen, not on
                      the root window (Xwayland, whose root is not shown)
  --latencies FILE    append each matched change's latency in ms, one a line
  --frames FILE       write every frame received: arrival_ns bytes key
  --stream FILE       write the Annex B stream as received
  --decoder PATH      the ffmpeg that decodes the received stream afterwards
                      (default /usr/bin/ffmpeg)

exit code: 0 measured; 1 the program or the painter failed; 2 bad options

example:
  skylantern-compare ffmpeg --changes 50 -- /usr/bin/ffmpeg -f x11grab -framerate 60 \
      -video_size 1920x1080 -i :0 -c:v libx264 -preset superfast -tune zerolatency \
      -b:v 8000000 -f h264 -
)";

// The flag says whether the option takes a value: those marked true are read with value(), while
// painter-window and help are only tested with has().
constexpr host::OptionDefinition kOptions[] = {
    {"warmup", true},  {"seconds", true},         {"changes", true}, {"interval-ms", true},
    {"painter", true}, {"latencies", true},       {"frames", true},  {"decoder", true},
    {"stream", true},  {"painter-window", false}, {"help", false},
};

constexpr uint64_t kSecondNs = 1'000'000'000;
// The failure text in measure() spells this limit out as 20 s; change both together.
constexpr uint64_t kFirstFrameTimeoutNs = 20 * kSecondNs;
// After the last change: time for its frame to arrive.
constexpr uint64_t kSettleNs = 500'000'000;
// Decoded pictures are this much smaller than the screen in each direction:
// a 64-pixel square is still 8 picture pixels wide.
constexpr int32_t kPictureScale = 8;

// The handler does nothing but set this flag, which a signal handler may do. The waits and the
// painter run poll it, so the capturer is still stopped in order.
volatile sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

// Interrupts end the measurement in order; a write to a capturer that has
// gone fails with EPIPE instead of ending this program.
void catchInterrupts() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  // The empty braces leave sa_flags at zero, without SA_RESTART, so a blocking call that a signal
  // interrupts can return early and the flag is noticed soon.
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Text beyond 511 characters is cut off, which is why the result line is put together from several
// calls. The arguments go through C varargs, so each must match its conversion in type: a
// std::string needs c_str().
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Returns the exit code, so that a caller can print and leave in one statement; usage() does the
// same with 2 for bad options.
int fail(const std::string& what) {
  std::fprintf(stderr, "skylantern-compare: %s\n", what.c_str());
  return 1;
}

int usage(const std::string& what) {
  std::fprintf(stderr, "skylantern-compare: %s (see --help)\n", what.c_str());
  return 2;
}

// Sleeps in short steps until `until` returns true or `deadlineNs` passes;
// false on the deadline or an interrupt.
bool waitUntil(uint64_t deadlineNs, const std::function<bool()>& until) {
  // The condition is tested before the flag and the deadline, so one that already holds counts as
  // success even when time is up. It is noticed at most about one 10 ms step late.
  while (!until()) {
    if (gInterrupted || host::hostNowNs() >= deadlineNs) return false;
    const timespec step{0, 10'000'000};
    nanosleep(&step, nullptr);
  }
  return true;
}

// The condition given to waitUntil never holds, so its result is false on either way out; only the
// flag tells a full sleep from an interrupted one.
bool sleepFor(uint64_t ns) {
  const uint64_t end = host::hostNowNs() + ns;
  waitUntil(end, [] { return false; });
  return !gInterrupted;
}

enum class Kind { kOurs, kFfmpeg, kGstreamer };

const char* kindName(Kind k) {
  return k == Kind::kOurs ? "ours" : k == Kind::kFfmpeg ? "ffmpeg" : "gstreamer";
}

// The values here double as the fallbacks that run() hands to the option readers. A `changes` of 0
// selects the plain window mode.
struct Options {
  Kind kind = Kind::kOurs;
  uint64_t warmupNs = 2 * kSecondNs;
  uint64_t windowNs = 10 * kSecondNs;
  uint32_t changes = 0;
  uint32_t intervalMs = 307;
  std::string painter;
  std::vector<std::string> painterOptions;
  std::string decoder = "/usr/bin/ffmpeg";
  std::string latenciesPath, framesPath, streamPath;
  std::vector<std::string> argv;
};

// Goes two levels up from this executable and into painter/: a program at /b/compare/tool gives
// /b/painter/skylantern-painter. When the link cannot be read, the bare name is returned.
std::string defaultPainterPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "skylantern-painter";
  return (self.parent_path().parent_path() / "painter/skylantern-painter").string();
}

std::optional<uint64_t> secondsOption(const host::CommandLine& line, const char* name,
                                      uint64_t fallback) {
  const auto text = line.value(name);
  if (!text) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  // Written as !(seconds >= 0) so that NaN, for which every comparison is false, is refused too.
  // The test of *end refuses trailing text such as "5s", and the upper limit also refuses
  // infinity.
  if (end == text->c_str() || *end != '\0' || !(seconds >= 0) || seconds > 3600)
    return std::nullopt;
  // Fractions are kept: "0.5" becomes 500000000.
  return static_cast<uint64_t>(seconds * 1e9);
}

std::optional<uint32_t> countOption(const host::CommandLine& line, const char* name,
                                    uint32_t fallback) {
  const auto text = line.value(name);
  if (!text) return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text->c_str(), &end, 10);
  // strtoul turns "-1" into the largest unsigned value and returns the same on overflow, so the
  // upper limit refuses both. Zero is refused as well, but a fallback of zero passes, because it
  // is returned before this test.
  if (end == text->c_str() || *end != '\0' || n == 0 || n > 100000) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Takes in the whole run, the warm-up and the time after the window included, so a reader of the
// file has to pick out the window itself.
void writeFrames(const std::string& path, const std::vector<ArrivedFrame>& frames) {
  std::ofstream out(path);
  for (const ArrivedFrame& f : frames) out << f.arrivalNs << ' ' << f.bytes << ' ' << f.key << '\n';
}

// The start is excluded and the end included, so a frame stamped exactly at a boundary between two
// adjoining windows would count in one of them only.
struct Window {
  uint64_t startNs = 0, endNs = 0;
  uint64_t cpuNs = 0;

  // The frames whose last byte arrived in (start, end].
  bool holds(const ArrivedFrame& f) const { return f.arrivalNs > startNs && f.arrivalNs <= endNs; }
};

struct WindowFrames {
  uint64_t frames = 0, keyFrames = 0, bytes = 0;
};

WindowFrames framesIn(const std::vector<ArrivedFrame>& frames, const Window& w) {
  WindowFrames in;
  for (const ArrivedFrame& f : frames) {
    if (!w.holds(f)) continue;
    ++in.frames;
    in.keyFrames += f.key;
    in.bytes += f.bytes;
  }
  return in;
}

// Each matched change's latency, from the pictures of the stream.
bool latenciesOf(const Options& o, const std::vector<PaintedChange>& changes,
                 const std::vector<ArrivedFrame>& frames, const std::vector<uint8_t>& stream,
                 std::vector<uint64_t>& latencies, std::string& error) {
  // The matcher gets screen coordinates and divides them itself, so its scale must be the same as
  // the one the decoder is given below.
  ChangeMatcher matcher(changes, kPictureScale);
  // k indexes `frames`, so the stream and the frame list must describe the same frames in the same
  // order. That is why measure() shortens both together.
  const bool decoded = decodeStream(
      o.decoder, stream, frames.size(), kPictureScale,
      [&](size_t k, const Picture& p) { matcher.onPicture(frames[k].arrivalNs, p); }, error);
  if (!decoded) return false;
  for (const ChangeMatch& m : matcher.results()) {
    // Changes without a match are left out, so the size of `latencies` is the matched count.
    if (m.latencyNs) latencies.push_back(*m.latencyNs);
  }
  return true;
}

// The frames of the window whose pictures are new, not repeats of the one before.
std::optional<uint64_t> newPicturesIn(const Options& o, const Window& w,
                                      const std::vector<ArrivedFrame>& frames,
                                      const std::vector<uint8_t>& stream, std::string& error) {
  // Lives for the whole stream, as each picture is judged against what came before it.
  RepeatDetector repeats;
  uint64_t fresh = 0;
  const bool decoded = decodeStream(
      o.decoder, stream, frames.size(), kPictureScale,
      [&](size_t k, const Picture& p) {
        // Asked for every picture, also outside the window, and before the window test: within the
        // && it would be skipped for earlier pictures, and the first one in the window would have
        // nothing right to be compared with.
        const bool isNew = repeats.isNew(p);
        if (w.holds(frames[k]) && isNew) ++fresh;
      },
      error);
  if (!decoded) return std::nullopt;
  return fresh;
}

// Starts the capturer, waits for its first frame and the warm-up, takes CPU time and clock at both
// ends of the window, then stops it. Counting and decoding come only after the stop, so the
// decoder's load does not fall into the window. Once the capturer runs, every way out before the
// regular stop goes through `failed`, which stops it first.
int measure(const Options& o) {
  std::string error;
  auto run = o.kind == Kind::kOurs ? startHelperCapture(o.argv, error)
             : o.kind == Kind::kFfmpeg
                 ? startPipeCapture("ffmpeg", o.argv, ffmpegStopPlan(), error)
                 : startPipeCapture("gst-launch", o.argv, gstreamerStopPlan(), error);
  if (!run) return fail(error);
  // Stops the capturer before asking for its diagnostics, so that the error output is read to its
  // end. Only the last 2000 bytes of it are shown.
  const auto failed = [&](const std::string& what) {
    const std::string problem = run->stop();
    std::string text = what;
    if (!problem.empty()) text += "; " + problem;
    const std::string details = run->diagnostics();
    if (!details.empty())
      text += "\n" + details.substr(details.size() > 2000 ? details.size() - 2000 : 0);
    return fail(text);
  };

  // An ended run finishes the wait as well, so a program that dies at once does not cost the full
  // 20 s. The second test then tells that case from a real first frame.
  if (!waitUntil(host::hostNowNs() + kFirstFrameTimeoutNs,
                 [&] { return run->frameCount() > 0 || run->ended(); }) ||
      run->frameCount() == 0) {
    // The interrupt is looked at first, since the capturer may have ended because of it.
    return failed(gInterrupted   ? "interrupted"
                  : run->ended() ? "it ended before its first video frame"
                                 : "no video frame within 20 s");
  }
  if (!sleepFor(o.warmupNs)) return failed("interrupted");

  Window w;
  std::vector<PaintedChange> changes;
  // CPU time is read just before the clock here and again at the end of the window, so the small
  // gap between the two readings is much the same on both sides and largely cancels out.
  const auto startCpu = processTreeCpuNs(run->pid());
  w.startNs = host::hostNowNs();
  if (o.changes > 0) {
    changes = runPainterChanges(
        o.painter, o.changes, o.intervalMs, o.painterOptions, [] { return gInterrupted != 0; },
        error);
    // An empty list is treated as a failure, with the painter's message as the reason, so the
    // latency part below has at least one change to work on.
    if (changes.empty()) return failed(error);
    // The window stays open while settling, so in latency mode its CPU time and frames include
    // this half second.
    if (!sleepFor(kSettleNs)) return failed("interrupted");
  } else if (!sleepFor(o.windowNs)) {
    return failed("interrupted");
  }
  const auto endCpu = processTreeCpuNs(run->pid());
  w.endNs = host::hostNowNs();
  // Read before stop(), while the process is still there to be looked up; after the stop it has
  // been reaped and its id says nothing about it.
  const auto peakKb = peakResidentKb(run->pid());
  if (!startCpu || !endCpu || !peakKb)
    return failed("the program ended before the measurement did");
  w.cpuNs = *endCpu - *startCpu;

  // The window is over: a stop that is slow or unclean is reported beside it.
  const std::string problem = run->stop();
  if (!problem.empty())
    std::fprintf(stderr, "skylantern-compare: after the window: %s\n", problem.c_str());
  std::vector<ArrivedFrame> frames = run->frames();
  std::vector<uint8_t> stream = run->stream();
  if (!problem.empty() && !frames.empty()) {
    // Its last frame may have been cut short by a signal; it came after the window.
    stream.resize(frames.back().offset);
    // The resize above has to come first, because it takes the offset from this entry. If the last
    // frame starts at 9000 in a stream of 9400 bytes, 400 bytes go, and stream and list end at the
    // same frame again.
    frames.pop_back();
  }
  if (!o.framesPath.empty()) writeFrames(o.framesPath, frames);
  if (!o.streamPath.empty()) {
    std::ofstream out(o.streamPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    if (!out) return fail("cannot write " + o.streamPath);
  }
  // The rates use the time that really passed, not the one asked for, since the sleep can
  // overshoot by a step and latency mode has no fixed length.
  const double seconds = static_cast<double>(w.endNs - w.startNs) / 1e9;
  const WindowFrames in = framesIn(frames, w);
  // CPU time of 3 s over 600 frames gives 3000 / 600 = 5 ms. No frames gives 0 rather than a
  // division by zero.
  const auto perFrameMs = [&](uint64_t n) {
    return n ? static_cast<double>(w.cpuNs) / 1e6 / static_cast<double>(n) : 0.0;
  };
  // Bytes become kilobits of 1000: 10000000 bytes in 10 s give 8000 kbit_s. total_frames covers
  // the whole run, without a last frame dropped above, while frames, key_frames and fps cover the
  // window.
  std::string line = formatted(
      "capturer=%s window_s=%.3f frames=%" PRIu64 " key_frames=%" PRIu64
      " fps=%.2f kbit_s=%.1f cpu_s=%.4f cpu_ms_per_frame=%.3f peak_rss_kb=%" PRIu64
      " total_frames=%zu stopped_by=%s stop_clean=%d",
      kindName(o.kind), seconds, in.frames, in.keyFrames, static_cast<double>(in.frames) / seconds,
      static_cast<double>(in.bytes) * 8 / 1000 / seconds, static_cast<double>(w.cpuNs) / 1e9,
      perFrameMs(in.frames), *peakKb, frames.size(), run->stoppedBy().c_str(),
      problem.empty() ? 1 : 0);
  // The key is left out when the capturer reports no such count. The number is the last one
  // reported in the whole run, so it is not limited to the window.
  if (auto repeated = run->repeatedFrames())
    line += formatted(" repeated_frames=%" PRIu64, *repeated);

  if (o.changes > 0) {
    std::vector<uint64_t> latencies;
    if (!latenciesOf(o, changes, frames, stream, latencies, error)) return fail(error);
    if (!o.latenciesPath.empty()) {
      // Opened for appending, so the latencies of several runs can gather in one file.
      std::ofstream out(o.latenciesPath, std::ios::app);
      for (uint64_t ns : latencies) out << static_cast<double>(ns) / 1e6 << '\n';
      if (!out) return fail("cannot write " + o.latenciesPath);
    }
    // The 100th percentile serves as the maximum. Unmatched changes show only as the difference
    // between changes and matched; they do not enter the percentiles.
    line +=
        formatted(" changes=%zu matched=%zu p50_ms=%.3f p95_ms=%.3f max_ms=%.3f", changes.size(),
                  latencies.size(), static_cast<double>(host::percentileOf(latencies, 50)) / 1e6,
                  static_cast<double>(host::percentileOf(latencies, 95)) / 1e6,
                  static_cast<double>(host::percentileOf(latencies, 100)) / 1e6);
  } else {
    // A decoder failure ends with exit code 1 and without a result line, even though the window
    // itself was measured.
    const auto fresh = newPicturesIn(o, w, frames, stream, error);
    if (!fresh) return fail(error);
    line += formatted(" new_pictures=%" PRIu64 " new_fps=%.2f cpu_ms_per_new_picture=%.3f", *fresh,
                      static_cast<double>(*fresh) / seconds, perFrameMs(*fresh));
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("ours, ffmpeg or gstreamer, then the program to run, is missing");
  // Looked at before the parser runs, because the first word is otherwise taken as the capturer
  // and skipped by subspan(1) below.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string error;
  const auto line = host::parseCommandLine(std::span(args).subspan(1), kOptions, error);
  if (!line) return usage(error);
  if (line->has("help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options o;
  if (args[0] == "ours") {
    o.kind = Kind::kOurs;
  } else if (args[0] == "ffmpeg") {
    o.kind = Kind::kFfmpeg;
  } else if (args[0] == "gstreamer") {
    o.kind = Kind::kGstreamer;
  } else {
    return usage("the first word is ours, ffmpeg or gstreamer");
  }
  const auto warmup = secondsOption(*line, "warmup", o.warmupNs);
  const auto window = secondsOption(*line, "seconds", o.windowNs);
  // countOption refuses 0, so "--changes 0" is an error; only leaving the option out gives 0 and
  // with it the window mode.
  const auto changes =
      line->has("changes") ? countOption(*line, "changes", 0) : std::optional<uint32_t>(0);
  const auto interval = countOption(*line, "interval-ms", o.intervalMs);
  if (!warmup || !window || !changes || !interval) return usage("a number is out of range");
  o.warmupNs = *warmup;
  o.windowNs = *window;
  o.changes = *changes;
  o.intervalMs = *interval;
  o.painter = line->value("painter").value_or(defaultPainterPath());
  if (line->has("painter-window")) o.painterOptions.push_back("--window");
  o.latenciesPath = line->value("latencies").value_or("");
  o.framesPath = line->value("frames").value_or("");
  o.streamPath = line->value("stream").value_or("");
  o.decoder = line->value("decoder").value_or(o.decoder);
  o.argv = line->positional;
  if (o.argv.empty()) return usage("the program to run is missing after --");
  // Done after the options are accepted and before measure() starts a child, so an interrupt
  // during the run finds the handler in place.
  catchInterrupts();
  return measure(o);
}

}  // namespace
}  // namespace sky::compare

int main(int argc, char** argv) { return sky::compare::run(argc, argv); }
