/*
 * Turns the totals and the run's details into one JSON object, as text. Each value is rendered to
 * JSON first and collected with its key in a list, which a single loop then joins. Keys appear in
 * the order of that list.
 */
#include "host/capture_summary.h"

#include <algorithm>
#include <cstdio>

#include "host/text_format.h"

namespace sky::host {
namespace {

std::string fixed(double value, int decimals = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// An empty text stands for nothing to report and is written as a bare null, not as an empty
// string.
std::string textOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
  return out + "]";
}

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }
double milliseconds(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

std::string captureSummaryJson(const CaptureTotals& t, const CaptureRun& run) {
  // Frames can still arrive after endNs, while the helper is being stopped, and they count in
  // t.frames. The later time keeps the span from being too short, or from wrapping around when the
  // first frame came after endNs. First at 0.2 s, end at 10 s and last at 10.2 s give 10 s.
  const uint64_t videoEnd = std::max(run.endNs, t.lastVideoNs);
  const double videoSeconds = t.frames ? seconds(videoEnd - t.firstVideoNs) : 0.0;
  const double fps = videoSeconds > 0 ? static_cast<double>(t.frames) / videoSeconds : 0.0;
  const double kbps =
      videoSeconds > 0 ? static_cast<double>(t.videoBytes) * 8 / 1000 / videoSeconds : 0.0;

  // The second of each pair is finished JSON and is copied out as it stands, so a text field has
  // to go through jsonString, textOrNull or list. With no latencies both percentiles read 0.000,
  // and the count of 0 tells why.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"helper", jsonString(run.helper)},
      {"arguments", list(run.helperArguments)},
      {"policy", jsonString(run.policy)},
      {"seconds", fixed(seconds(run.endNs - run.startNs))},
      {"frames", std::to_string(t.frames)},
      {"key_frames", std::to_string(t.keyFrames)},
      {"bytes", std::to_string(t.videoBytes)},
      {"video_seconds", fixed(videoSeconds)},
      {"fps", fixed(fps, 2)},
      {"kbit_per_s", fixed(kbps, 1)},
      {"notices", std::to_string(t.notices)},
      {"encodes", std::to_string(t.encodes)},
      {"skips", std::to_string(t.skips)},
      {"latency_ms", "{\"count\": " + std::to_string(t.latenciesNs.size()) +
                         ", \"p50\": " + fixed(milliseconds(percentileOf(t.latenciesNs, 50))) +
                         ", \"p95\": " + fixed(milliseconds(percentileOf(t.latenciesNs, 95))) +
                         "}"},
      {"audio_packets", std::to_string(t.audioPackets)},
      {"audio_frames", std::to_string(t.audioFrames)},
      {"audio_rate", std::to_string(t.audioRate)},
      {"invalid_payloads", std::to_string(t.invalidPayloads)},
      {"first_invalid_payload", textOrNull(t.firstInvalidPayload)},
      {"stream_error", textOrNull(run.streamError)},
      {"exit_code", run.status && run.status->exited() ? std::to_string(run.status->code) : "null"},
      {"exit_signal",
       run.status && !run.status->exited() ? std::to_string(run.status->signal) : "null"},
      {"info_count", std::to_string(t.infoCount)},
      {"info", list(t.lastInfoTexts)},
      {"helper_stderr", jsonString(run.helperErrorOutput)},
      {"file_error", textOrNull(run.fileError)},
  };
  std::string out = "{\n";
  // JSON allows no comma after the last member.
  for (size_t i = 0; i < fields.size(); ++i) {
    out += "  " + jsonString(fields[i].first) + ": " + fields[i].second;
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

}  // namespace sky::host
