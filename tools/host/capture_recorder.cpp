/*
 * Counts and times what the session delivers and passes the received video and audio on to their
 * files. Latency is found by pairing: an E answer queues the time of its notice, and the next
 * video, or a failed encode, takes the oldest entry off. That works only while videos come in the
 * order of their E answers. The mutex covers the counters and queues but not the files, which
 * belong to the reader thread until the session has ended and finish() closes them.
 */
#include "host/capture_recorder.h"

#include <algorithm>
#include <cmath>

#include "host/audio_payload.h"
#include "host/video_payload.h"

namespace sky::host {

uint64_t percentileOf(std::vector<uint64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 1, the index from 0: for 120 values p50 gives rank 60 and index 59, and p95
  // of 4 values gives ceil(3.8) = 4, index 3. A p of 0 gives rank 0 and takes the smallest.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : std::min(values.size(), static_cast<size_t>(rank)) - 1;
  return values[index];
}

CaptureRecorder::CaptureRecorder(Outputs outputs) : outputs_(std::move(outputs)) {}

void CaptureRecorder::onMessage(const SkfMessage& message, uint64_t receivedNs) {
  switch (message.type) {
    case SkfType::kVideo:
      onVideo(message, receivedNs);
      break;
    case SkfType::kAudio:
      onAudio(message);
      break;
    case SkfType::kInfo:
      onInfo(message);
      break;
    case SkfType::kNotice: {
      std::lock_guard lock(mutex_);
      ++totals_.notices;
    } break;
  }
}

void CaptureRecorder::onAnswer(const NoticeAnswerer::Answer& answer, uint64_t) {
  std::lock_guard lock(mutex_);
  if (answer.command == 'E') {
    ++totals_.encodes;
    pendingEncodes_.push_back(answer.noticeNs);
  } else {
    ++totals_.skips;
  }
}

void CaptureRecorder::invalid(const SkfMessage& message, const std::string& why) {
  // Called with mutex_ held.
  if (totals_.invalidPayloads++ == 0) {
    totals_.firstInvalidPayload = std::string(typeName(message.type)) + " at offset " +
                                  std::to_string(message.offset) + ": " + why;
  }
}

void CaptureRecorder::onVideo(const SkfMessage& message, uint64_t receivedNs) {
  const auto video = decodeVideoPayload(message.payload);
  // The file gets the stream as received, even what did not decode here: it
  // is what an ordinary decoder would have been given.
  const std::span<const uint8_t> annexB = std::span(message.payload).subspan(1);
  if (outputs_.video) outputs_.video->write(annexB);

  // Locked only after the file write, so a slow disk or pipe does not hold up a thread calling
  // totals().
  std::lock_guard lock(mutex_);
  ++totals_.frames;
  totals_.videoBytes += annexB.size();
  if (totals_.firstVideoNs == 0) totals_.firstVideoNs = receivedNs;
  totals_.lastVideoNs = receivedNs;
  if (!video) {
    invalid(message, video.error);
  } else if (video->key) {
    ++totals_.keyFrames;
  }
  // A frame that did not decode still uses up its entry, or later latencies would be measured from
  // too old a notice. Notices at 100 and 140 ms with videos at 130 and 175 ms give 30 and 35 ms.
  if (!pendingEncodes_.empty()) {
    const uint64_t latency = receivedNs - pendingEncodes_.front();
    pendingEncodes_.pop_front();
    latenciesNs_.push_back(latency);
    if (recentLatenciesNs_.size() == kRecentLatencies) recentLatenciesNs_.pop_front();
    recentLatenciesNs_.push_back(latency);
  }
}

void CaptureRecorder::onAudio(const SkfMessage& message) {
  const auto audio = decodeAudioPayload(message.payload);
  if (audio && outputs_.audio) outputs_.audio->append(audio->sampleRate, audio->samples);

  std::lock_guard lock(mutex_);
  if (!audio) {
    invalid(message, audio.error);
    return;
  }
  ++totals_.audioPackets;
  totals_.audioFrames += audio->frames();
  if (totals_.audioRate == 0) totals_.audioRate = audio->sampleRate;
}

void CaptureRecorder::onInfo(const SkfMessage& message) {
  std::lock_guard lock(mutex_);
  ++totals_.infoCount;
  auto& kept = totals_.lastInfoTexts;
  if (kept.size() == kKeptInfoTexts) kept.erase(kept.begin());
  kept.emplace_back(message.text());
  // A failed submission sends this text instead of a frame: the E it answered
  // will bring no video.
  if (message.text().starts_with("ERR encode ") && !pendingEncodes_.empty()) {
    pendingEncodes_.pop_front();
  }
}

CaptureTotals CaptureRecorder::totals(bool withLatencies) const {
  std::lock_guard lock(mutex_);
  CaptureTotals copy = totals_;
  if (withLatencies) copy.latenciesNs = latenciesNs_;
  copy.recentLatencyP50Ns =
      percentileOf({recentLatenciesNs_.begin(), recentLatenciesNs_.end()}, 50);
  return copy;
}

bool CaptureRecorder::finish(std::string& error) {
  bool ok = true;
  const auto note = [&](const std::string& why) {
    ok = false;
    error += (error.empty() ? "" : "; ") + why;
  };
  // closed is an argument, so the file has been closed before readerGone() is asked, and a reader
  // found gone during the close is excused too.
  const auto failed = [](const OutputFile& file, bool closed) {
    return !closed && !file.readerGone();
  };
  if (outputs_.video && failed(*outputs_.video, outputs_.video->close()))
    note(outputs_.video->error());
  if (outputs_.audio && failed(outputs_.audio->file(), outputs_.audio->finish()))
    note(outputs_.audio->file().error());
  return ok;
}

}  // namespace sky::host
