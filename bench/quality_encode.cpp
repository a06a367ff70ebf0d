// Encodes raw 1920x1080 NV12 frames as the session does (its x264 parameters
// at 1080p30, 8 Mbit/s, the byte cap of bitrate x 3/16 bytes a second, and
// its encode step: the quantiser floor, the refinement of a still picture,
// skip pictures) plus overrides in x264's own option syntax, writes the
// stream as Annex B for a decoder, and prints what the encoding cost: the
// CPU per frame of the encode calls (the whole process's CPU, so all of
// x264's sliced threads), median of the runs.
//
//   quality_encode <in.nv12> <frames> <out.h264> [--runs N] [--still N]
//                  [--then-still N] [--mb-constant] [--damage]
//                  [--shown <source.nv12>] [--set name=value]...
//
// --still N encodes the first frame N times the way the host's refresh offers
// do: once every 200 ms (every 6th frame time at 30 fps); the step makes a
// key frame every 3 s. --mb-constant says those pictures changed nowhere, as
// a damage-driven session would (without it each is said to have changed
// everywhere). --then-still N encodes the frames at 30 fps, then their last
// one N times at the refresh offers' pace, said to be unchanged. --damage
// says where each moving frame differs from the one before (the bounding box
// of its changed pixels) instead of everywhere. --shown writes the source
// picture of every frame encoded, for comparing a decoded stream frame by
// frame. `--set floor=N` sets the step's quantiser floor (qpmin sets x264's
// own least quantiser, the refinement's; floor at or below it: no floor of
// the step's).
//
// Output, one line: cpu_ms_per_frame min_ms max_ms kbit_per_s mean_qp frames
// and with --then-still, the kbit/s of the moving part and of the still part.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/x264/x264_encode_step.h"
#include "platform/x264/x264_parameters.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;
constexpr uint64_t kFrameNs = 1'000'000'000 / kFps;
constexpr uint64_t kRefreshNs = 200'000'000;  // the refresh offers of a still screen

struct Options {
  const char* input = nullptr;
  int frames = 0;
  const char* output = nullptr;
  const char* shown = nullptr;
  int runs = 3;
  int still = 0;
  int thenStill = 0;
  bool mbConstant = false;
  bool damage = false;
  int floor = sky::kX264MinQuantiser;
  int refineFrames = sky::kX264RefineFrames;
  std::vector<std::string> overrides;
};

// One frame as the step is given it.
struct Input {
  size_t source = 0;  // which frame of the input
  uint64_t timeNs = 0;
  sky::ChangedArea changed;
  bool moving = true;  // of the moving part, for the rates
};

struct Run {
  double cpuMs = 0;
  int64_t movingBytes = 0;
  int64_t stillBytes = 0;
  double qpSum = 0;
  int x264Frames = 0;
  int encoded = 0;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool parse(int argc, char** argv, Options& o) {
  if (argc < 4) return false;
  o.input = argv[1];
  o.frames = std::atoi(argv[2]);
  o.output = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--mb-constant") {
      o.mbConstant = true;
    } else if (flag == "--damage") {
      o.damage = true;
    } else if (i + 1 < argc && flag == "--runs") {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && flag == "--still") {
      o.still = std::atoi(argv[++i]);
    } else if (i + 1 < argc && flag == "--then-still") {
      o.thenStill = std::atoi(argv[++i]);
    } else if (i + 1 < argc && flag == "--shown") {
      o.shown = argv[++i];
    } else if (i + 1 < argc && flag == "--set") {
      const std::string set = argv[++i];
      if (set.rfind("floor=", 0) == 0) {
        o.floor = std::atoi(set.c_str() + 6);
      } else if (set.rfind("refine-frames=", 0) == 0) {
        o.refineFrames = std::atoi(set.c_str() + 14);
      } else {
        o.overrides.push_back(set);
      }
    } else {
      return false;
    }
  }
  return o.frames > 0;
}

std::vector<uint8_t> readFrames(const char* path, int frames) {
  std::vector<uint8_t> data(kFrameBytes * size_t(frames));
  File f(std::fopen(path, "rb"));
  if (!f || std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return {};
  return data;
}

const sky::H264Config kConfig{.size = {kWidth, kHeight},
                              .fps = kFps,
                              .bitrate = 8'000'000,
                              .byteCap = 8'000'000 * 3 / 16,
                              .byteCapWindowSeconds = 1,
                              .keyIntervalFrames = 3 * kFps,
                              .keyIntervalSeconds = 3,
                              .lowLatency = true};

// The session's parameters, then the overrides; the limited-range flag so
// that a decoder hands the planes over unconverted (the flag changes no
// coded sample).
bool parameters(const Options& o, x264_param_t& p) {
  auto session = sky::x264Parameters(kConfig, {.hardwareThreads = 4});
  if (!session) return false;
  p = *session;
  for (const std::string& o2 : o.overrides) {
    const auto eq = o2.find('=');
    const std::string name = o2.substr(0, eq);
    const std::string value = eq == std::string::npos ? "1" : o2.substr(eq + 1);
    if (x264_param_parse(&p, name.c_str(), value.c_str()) != 0) {
      std::fprintf(stderr, "quality_encode: x264 refused %s\n", o2.c_str());
      return false;
    }
  }
  p.vui.b_fullrange = 0;
  return true;
}

// The bounding box of the pixels where two frames differ, in luma pixels.
sky::ChangedArea difference(const uint8_t* a, const uint8_t* b) {
  int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
  auto mark = [&](int x, int y, int w, int h) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + w - 1);
    y1 = std::max(y1, y + h - 1);
  };
  auto rows = [&](size_t offset, int count, int scale) {
    for (int y = 0; y < count; ++y) {
      const uint8_t* ra = a + offset + size_t(y) * kWidth;
      const uint8_t* rb = b + offset + size_t(y) * kWidth;
      if (std::memcmp(ra, rb, kWidth) == 0) continue;
      for (int x = 0; x < kWidth; ++x) {
        if (ra[x] != rb[x]) mark(x & ~(scale - 1), scale * y, scale, scale);
      }
    }
  };
  rows(0, kHeight, 1);
  rows(size_t{kWidth} * kHeight, kHeight / 2, 2);
  if (x1 < 0) return {};
  return sky::ChangedArea::of({.x = x0, .y = y0, .width = x1 - x0 + 1, .height = y1 - y0 + 1});
}

std::vector<Input> sequence(const Options& o, const std::vector<uint8_t>& frames) {
  std::vector<Input> inputs;
  if (o.still > 0) {
    for (int i = 0; i < o.still; ++i) {
      inputs.push_back(
          {.timeNs = uint64_t(i) * kRefreshNs,
           .changed = i > 0 && o.mbConstant ? sky::ChangedArea() : sky::ChangedArea::whole(),
           .moving = false});
    }
    return inputs;
  }
  for (int i = 0; i < o.frames; ++i) {
    sky::ChangedArea changed = sky::ChangedArea::whole();
    if (o.damage && i > 0) {
      changed = difference(frames.data() + size_t(i - 1) * kFrameBytes,
                           frames.data() + size_t(i) * kFrameBytes);
    }
    inputs.push_back({.source = size_t(i), .timeNs = uint64_t(i) * kFrameNs, .changed = changed});
  }
  for (int k = 1; k <= o.thenStill; ++k) {
    inputs.push_back({.source = size_t(o.frames - 1),
                      .timeNs = uint64_t(o.frames - 1) * kFrameNs + uint64_t(k) * kRefreshNs,
                      .moving = false});
  }
  return inputs;
}

Run encodeAll(const Options& o, const x264_param_t& params, const std::vector<uint8_t>& frames,
              FILE* out, FILE* shown) {
  Run run;
  bool moving = true;
  std::unique_ptr<sky::X264EncodeStep> step = sky::X264EncodeStep::open(
      kConfig, params,
      [&](const sky::EncodedFrame& f) {
        (moving ? run.movingBytes : run.stillBytes) += int64_t(f.annexB.size());
        ++run.encoded;
        if (out) std::fwrite(f.annexB.data(), 1, f.annexB.size(), out);
      },
      {.quantiserFloor = o.floor, .refineFrames = o.refineFrames});
  if (!step) return run;
  std::vector<uint8_t> frame(kFrameBytes);
  sky::PixelBuffer buffer{.width = kWidth,
                          .height = kHeight,
                          .planeY = frame.data(),
                          .strideY = kWidth,
                          .planeUV = frame.data() + size_t{kWidth} * kHeight,
                          .strideUV = kWidth};
  for (const Input& in : sequence(o, frames)) {
    // A fresh copy each time, as a capture hands over a new buffer.
    const uint8_t* source = frames.data() + in.source * kFrameBytes;
    std::memcpy(frame.data(), source, kFrameBytes);
    if (shown) std::fwrite(source, 1, kFrameBytes, shown);
    moving = in.moving;
    const uint64_t skipsBefore = step->skipPicturesWritten();
    const double before = processCpuMs();
    step->encode(buffer, in.timeNs, in.timeNs == 0, in.changed);
    run.cpuMs += processCpuMs() - before;
    if (step->skipPicturesWritten() == skipsBefore) {
      run.qpSum += step->lastQuantiser();
      ++run.x264Frames;
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(
        "usage: quality_encode <in.nv12> <frames> <out.h264> [--runs N] [--still N]"
        " [--then-still N] [--mb-constant] [--damage] [--shown <source.nv12>]"
        " [--set name=value]...\n",
        stderr);
    return 2;
  }
  const auto frames = readFrames(o.input, o.still > 0 ? 1 : o.frames);
  if (frames.empty()) {
    std::fprintf(stderr, "quality_encode: cannot read %d frames of %s\n", o.frames, o.input);
    return 1;
  }
  x264_param_t p;
  if (!parameters(o, p)) return 1;
  std::vector<double> perFrame;
  Run last;
  for (int r = 0; r < o.runs; ++r) {
    // Only the last run's stream is written; x264 with sliced threads codes
    // the same bytes every run.
    const bool lastRun = r + 1 == o.runs;
    File out(lastRun ? std::fopen(o.output, "wb") : nullptr);
    File shown(lastRun && o.shown ? std::fopen(o.shown, "wb") : nullptr);
    last = encodeAll(o, p, frames, out.get(), shown.get());
    if (last.encoded == 0) {
      std::fputs("quality_encode: nothing encoded\n", stderr);
      return 1;
    }
    perFrame.push_back(last.cpuMs / last.encoded);
  }
  std::sort(perFrame.begin(), perFrame.end());
  const double stillSeconds = double(o.still > 0 ? o.still : o.thenStill) * kRefreshNs / 1e9;
  const double movingSeconds = o.still > 0 ? 0 : double(o.frames) / kFps;
  const auto kbps = [](int64_t bytes, double seconds) {
    return seconds > 0 ? double(bytes) * 8 / seconds / 1000 : 0;
  };
  std::printf("%.3f %.3f %.3f %.1f %.2f %d", perFrame[perFrame.size() / 2], perFrame.front(),
              perFrame.back(),
              kbps(last.movingBytes + last.stillBytes, movingSeconds + stillSeconds),
              last.x264Frames > 0 ? last.qpSum / last.x264Frames : 0, last.encoded);
  if (o.thenStill > 0) {
    std::printf(" %.1f %.1f", kbps(last.movingBytes, movingSeconds),
                kbps(last.stillBytes, stillSeconds));
  }
  std::printf("\n");
  return 0;
}
