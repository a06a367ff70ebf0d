// Encodes raw 1920x1080 NV12 frames with the session's x264 parameters (1080p30,
// 8 Mbit/s, the byte cap of bitrate x 3/16 bytes a second) plus overrides in
// x264's own option syntax, writes the stream as Annex B for a decoder, and
// prints what the encoding cost: x264's CPU per frame (the whole process's CPU
// across the encode calls, so all of its sliced threads), median of the runs.
//
//   quality_encode <in.nv12> <frames> <out.h264> [--runs N] [--still N]
//                  [--mb-constant] [--set name=value]...
//
// --still N encodes the first frame N times the way the host's refresh offers
// do: once every 200 ms (every 6th frame time at 30 fps), a key frame every
// 3 s. --mb-constant marks every macroblock of those pictures unchanged
// (X264_MBINFO_CONSTANT), as a damage-driven session would.
//
// Output, one line: cpu_ms_per_frame min_ms max_ms kbit_per_s mean_qp frames
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/x264/x264_parameters.h"  // and x264.h

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;
constexpr int kStillStepFrames = 6;  // one refresh offer every 200 ms at 30 fps
constexpr int kStillKeyEvery = 3 * kFps / kStillStepFrames;  // 3 s of offers

struct Options {
  const char* input = nullptr;
  int frames = 0;
  const char* output = nullptr;
  int runs = 3;
  int still = 0;
  bool mbConstant = false;
  std::vector<std::string> overrides;
};

struct Run {
  double cpuMs = 0;
  int64_t bytes = 0;
  double qpSum = 0;
  int encoded = 0;
};

struct EncoderCloser {
  void operator()(x264_t* e) const { x264_encoder_close(e); }
};
using Encoder = std::unique_ptr<x264_t, EncoderCloser>;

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
    } else if (i + 1 < argc && flag == "--runs") {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && flag == "--still") {
      o.still = std::atoi(argv[++i]);
    } else if (i + 1 < argc && flag == "--set") {
      o.overrides.emplace_back(argv[++i]);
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

// The session's parameters, then the overrides; the stream in Annex B with
// the limited-range flag so that a decoder hands the planes over unconverted
// (the flag changes no coded sample).
bool parameters(const Options& o, x264_param_t& p) {
  const sky::H264Config config{.size = {kWidth, kHeight},
                               .fps = kFps,
                               .bitrate = 8'000'000,
                               .byteCap = 8'000'000 * 3 / 16,
                               .byteCapWindowSeconds = 1,
                               .keyIntervalFrames = 3 * kFps,
                               .keyIntervalSeconds = 3,
                               .lowLatency = true};
  auto session = sky::x264Parameters(config, {.hardwareThreads = 4});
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
  if (o.mbConstant) p.analyse.b_mb_info = 1;
  p.b_annexb = 1;
  p.vui.b_fullrange = 0;
  return true;
}

Run encodeAll(const Options& o, const x264_param_t& params, const std::vector<uint8_t>& frames,
              FILE* out) {
  x264_param_t p = params;
  Encoder encoder(x264_encoder_open(&p));
  Run run;
  if (!encoder) return run;
  const int count = o.still > 0 ? o.still : o.frames;
  std::vector<uint8_t> frame(kFrameBytes);
  std::vector<uint8_t> mbInfo(size_t((kWidth + 15) / 16) * ((kHeight + 15) / 16),
                              X264_MBINFO_CONSTANT);
  for (int i = 0; i < count; ++i) {
    // A fresh copy each time, as a capture hands over a new buffer.
    std::memcpy(frame.data(), frames.data() + (o.still > 0 ? 0 : size_t(i) * kFrameBytes),
                kFrameBytes);
    x264_picture_t in;
    x264_picture_t pic;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = frame.data();
    in.img.i_stride[0] = kWidth;
    in.img.plane[1] = frame.data() + size_t{kWidth} * kHeight;
    in.img.i_stride[1] = kWidth;
    in.i_pts = int64_t(i) * (o.still > 0 ? kStillStepFrames : 1) * 1'000'000 / kFps;
    if (o.still > 0 && i % kStillKeyEvery == 0) in.i_type = X264_TYPE_IDR;
    if (o.mbConstant && i > 0) in.prop.mb_info = mbInfo.data();
    x264_nal_t* nals = nullptr;
    int n = 0;
    const double before = processCpuMs();
    const int bytes = x264_encoder_encode(encoder.get(), &nals, &n, &in, &pic);
    run.cpuMs += processCpuMs() - before;
    if (bytes <= 0) continue;
    run.bytes += bytes;
    run.qpSum += pic.i_qpplus1 - 1;
    ++run.encoded;
    if (out) std::fwrite(nals[0].p_payload, 1, size_t(bytes), out);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(
        "usage: quality_encode <in.nv12> <frames> <out.h264> [--runs N] [--still N]"
        " [--mb-constant] [--set name=value]...\n",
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
    File out(r + 1 == o.runs ? std::fopen(o.output, "wb") : nullptr);
    last = encodeAll(o, p, frames, out.get());
    if (last.encoded == 0) {
      std::fputs("quality_encode: nothing encoded\n", stderr);
      return 1;
    }
    perFrame.push_back(last.cpuMs / last.encoded);
  }
  std::sort(perFrame.begin(), perFrame.end());
  const double seconds = double(last.encoded) * (o.still > 0 ? kStillStepFrames : 1) / double(kFps);
  std::printf("%.3f %.3f %.3f %.1f %.2f %d\n", perFrame[perFrame.size() / 2], perFrame.front(),
              perFrame.back(), double(last.bytes) * 8 / seconds / 1000, last.qpSum / last.encoded,
              last.encoded);
  return 0;
}
