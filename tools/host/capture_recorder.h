#pragma once
// What the host keeps of a capture: the counts and timings of the summary,
// and, when asked, the received video as an Annex B file and the audio as a
// WAV file.
//
//   CaptureRecorder recorder({.video = std::move(h264), .audio = std::move(wav)});
//   events.onMessage = [&](auto& m, uint64_t t) { recorder.onMessage(m, t); };
//   events.onAnswer = [&](auto& a, uint64_t t) { recorder.onAnswer(a, t); };
//   ...
//   CaptureTotals totals = recorder.totals();   // any thread
//
// onMessage and onAnswer run on the session's reader thread; totals() may be
// read from any thread meanwhile.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/notice_policy.h"
#include "host/output_file.h"
#include "host/skf_message.h"

namespace sky::host {

struct CaptureTotals {
  uint64_t frames = 0;
  uint64_t keyFrames = 0;
  uint64_t videoBytes = 0;    // Annex B bytes: the payloads without their flag byte
  uint64_t firstVideoNs = 0;  // 0 before the first video message
  uint64_t lastVideoNs = 0;
  uint64_t notices = 0;
  uint64_t encodes = 0;  // E answers
  uint64_t skips = 0;    // S answers
  uint64_t audioPackets = 0;
  uint64_t audioFrames = 0;
  int32_t audioRate = 0;            // of the first audio message; 0 without audio
  uint64_t invalidPayloads = 0;     // video or audio payloads that did not decode
  std::string firstInvalidPayload;  // why the first of them did not
  uint64_t infoCount = 0;
  std::vector<std::string> lastInfoTexts;  // the last kKeptInfoTexts, oldest first
  std::vector<uint64_t> latenciesNs;       // notice to video, one per answered frame
  // The median of the last kRecentLatencies of them, for a live status.
  uint64_t recentLatencyP50Ns = 0;
};

// Nearest-rank percentile (p in 0..100) of `values`; 0 for none.
uint64_t percentileOf(std::vector<uint64_t> values, double p);

class CaptureRecorder {
 public:
  static constexpr size_t kKeptInfoTexts = 32;
  // About four seconds at 30 frames a second.
  static constexpr size_t kRecentLatencies = 120;

  struct Outputs {
    std::unique_ptr<OutputFile> video;  // may be absent
    std::unique_ptr<WavWriter> audio;   // may be absent
  };
  explicit CaptureRecorder(Outputs outputs = {});

  void onMessage(const SkfMessage& message, uint64_t receivedNs);
  void onAnswer(const NoticeAnswerer::Answer& answer, uint64_t sentNs);

  // A copy of the totals so far; latencies only when asked (they grow with
  // the run, a live status does not need them).
  CaptureTotals totals(bool withLatencies = true) const;

  // Completes the files (the WAV header); false with the reasons when a file
  // could not be written (a stream whose reader went away is no failure: it
  // ended the capture). Call once the session has ended.
  bool finish(std::string& error);

 private:
  void onVideo(const SkfMessage& message, uint64_t receivedNs);
  void onAudio(const SkfMessage& message);
  void onInfo(const SkfMessage& message);
  void invalid(const SkfMessage& message, const std::string& why);

  Outputs outputs_;
  mutable std::mutex mutex_;  // guards the three below
  CaptureTotals totals_;      // with its latencies kept apart, in latenciesNs_
  std::vector<uint64_t> latenciesNs_;
  std::deque<uint64_t> recentLatenciesNs_;  // the newest kRecentLatencies of them
  // The notices answered with E whose video has not come yet, oldest first:
  // the helper encodes in the order it is asked and sends each frame once.
  std::deque<uint64_t> pendingEncodes_;
};

}  // namespace sky::host
