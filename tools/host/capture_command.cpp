/*
 * Runs one capture from parsed options to exit code: it opens the output files, starts the helper,
 * supervises it until the capture is over, then stops it, closes the files and writes the summary.
 * Two threads share the work. Messages and answers reach the recorder and the raw file on the
 * session's reader thread, while the supervising callback sends scheduled lines, watches for
 * readers that went away and refreshes the status line. The order at the end matters: the session
 * is destroyed before the files are closed, and the summary is built after that, so that it can
 * carry their errors.
 */
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "host/capture_recorder.h"
#include "host/capture_summary.h"
#include "host/command_line.h"
#include "host/host_commands.h"

namespace sky::host {

const char* const kCaptureHelp =
    R"(usage: skylantern-host capture [options] [--] <displayID> <w> <h> <fps> <bitrate> [audio]

Starts "SkylanternCapture capture" with the arguments after the options, answers
each frame-ready notice by the policy, and at the end (the duration, Ctrl-C, or
the helper ending by itself) asks it to stop with Q. Prints a JSON summary on
standard output (on standard error when a recording goes there); shows a
one-line status on standard error while that is a terminal. A helper that
fails is named in one line on standard error. "SkylanternCapture displays"
lists the display ids.

options:
  --helper PATH     the helper program
                    (default: SkylanternCapture beside this program, else
                    src/app/SkylanternCapture of this build tree)
  --duration SEC    stop after SEC seconds (default: when the helper ends, or Ctrl-C)
  --policy P        how notices are answered (default E):
                      E            every notice with E at once
                      S            every notice with S: nothing is encoded
                      rate:N       at most N encodes a second, S for the others
                      rate:N:wait  at most N encodes a second, the others wait their turn
  --video FILE      the H.264 Annex B stream as received (the video payloads
                    without their flag byte): ffplay FILE, or ffmpeg -i FILE ...
  --audio FILE      the audio as a 16-bit stereo WAV file at the helper's rate
  --raw FILE        the framed stream as received, for "skylantern-host dump FILE"
                    FILE "-" is standard output (one of the three at most),
                    written as it arrives; the capture stops in order when
                    its reader goes away
  --summary FILE    the JSON summary ("-": standard output)
  --send T:LINE     send the command LINE T seconds after the start; repeatable:
                    --send 2:K  --send "3:B 300000"  --send 4:Q

summary keys: frames, key_frames, bytes (Annex B), fps and kbit_per_s (over the
span of the video), latency_ms (notice to video: count, p50, p95), notices,
encodes, skips, audio_packets, audio_frames, exit_code, exit_signal,
stream_error, info (the last info texts), helper_stderr, ...

status line: seconds, frames, key frames, fps, kbit/s, notices, audio packets
and the latency p50 of the last 120 frames: from reading a frame-ready notice
to having read the video its E brought (the answer, the helper's encode and
both pipes; the helper sends no capture time, so the capture is not in it)

exit code: 0 the helper ended with exit code 0 and its stream was sound;
           1 it did not, or its stream broke; 2 bad options, or a file or the
           helper could not be opened

examples:
  skylantern-host capture --duration 5 --video out.h264 -- 1 1280 720 30 4000000
  skylantern-host capture --video - -- 1 1280 720 30 4000000 | ffplay -f h264 -fflags nobuffer -
  skylantern-host capture --duration 10 --policy rate:15:wait --audio out.wav \
      -- 1 1920 1080 60 8000000 audio
  skylantern-host capture --duration 6 --send 2:K --send "4:B 300000" --raw run.skf \
      -- 1 1280 720 30 4000000
)";

namespace {

constexpr OptionDefinition kOptions[] = {
    {"helper", true}, {"duration", true}, {"policy", true},  {"video", true}, {"audio", true},
    {"raw", true},    {"send", true},     {"summary", true}, {"help", false},
};

constexpr uint64_t kStatusPeriodNs = 250'000'000;

struct ScheduledLine {
  uint64_t atNs = 0;  // after the start
  std::string line;
};

// Splits each value at its first colon only, so LINE may hold further colons. A missing colon and
// an unreadable time take the same path, and one bad value rejects the whole list.
std::optional<std::vector<ScheduledLine>> parseSends(const std::vector<std::string>& values,
                                                     std::string& error) {
  std::vector<ScheduledLine> lines;
  for (const std::string& value : values) {
    const size_t colon = value.find(':');
    const auto at =
        colon == std::string::npos ? std::nullopt : parseSeconds(value.substr(0, colon));
    if (!at) {
      error = "--send wants T:LINE with T in seconds, not \"" + value + "\"";
      return std::nullopt;
    }
    lines.push_back({*at, value.substr(colon + 1)});
  }
  // The run loop walks this list with a single index, so it has to be in time order. The stable
  // sort keeps lines of equal time as given: 4:Q, 2:K, 2:B 300000 become K, B 300000, Q.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.atNs < b.atNs; });
  return lines;
}

// The rates as the summary computes them, over the video's span so far.
void printStatus(const CaptureTotals& t, uint64_t startNs, uint64_t nowNs) {
  const double seconds = static_cast<double>(nowNs - startNs) / 1e9;
  // Until a frame has come firstVideoNs is 0, and subtracting it would give the whole clock
  // reading as the span; the zero used instead makes both rates print as 0.
  const double videoSeconds = t.frames ? static_cast<double>(nowNs - t.firstVideoNs) / 1e9 : 0.0;
  const double fps = videoSeconds > 0 ? static_cast<double>(t.frames) / videoSeconds : 0.0;
  const double kbps =
      videoSeconds > 0 ? static_cast<double>(t.videoBytes) * 8 / 1000 / videoSeconds : 0.0;
  // Goes back to the start of the line and erases it first, so a shorter status leaves no tail of
  // the longer one before.
  std::fprintf(stderr,
               "\r\033[K%6.1f s  %llu frames  %llu key  %.1f fps  %.0f kbit/s  %llu notices  "
               "%llu audio  p50 %.1f ms",
               seconds, static_cast<unsigned long long>(t.frames),
               static_cast<unsigned long long>(t.keyFrames), fps, kbps,
               static_cast<unsigned long long>(t.notices),
               static_cast<unsigned long long>(t.audioPackets),
               static_cast<double>(t.recentLatencyP50Ns) / 1e6);
  std::fflush(stderr);
}

// The framed message again, byte for byte as it came.
void writeRaw(OutputFile& raw, const SkfMessage& m) {
  // The length goes out high byte first, unlike the little-endian fields inside an audio payload:
  // 300 bytes are written as 00 00 01 2C.
  const auto n = static_cast<uint32_t>(m.payload.size());
  const uint8_t header[kSkfHeaderSize] = {'S',
                                          'K',
                                          'F',
                                          '1',
                                          static_cast<uint8_t>(m.type),
                                          uint8_t(n >> 24),
                                          uint8_t(n >> 16),
                                          uint8_t(n >> 8),
                                          uint8_t(n)};
  raw.write(header);
  raw.write(m.payload);
}

}  // namespace

// Options are checked and files opened before the helper is started, so a mistake on the command
// line leaves no process to stop.
int runCaptureCommand(std::span<const std::string> args) {
  int exitCode = kExitOk;
  const auto line = readCommandLine("capture", args, kOptions, kCaptureHelp, exitCode);
  if (!line) return exitCode;
  if (line->positional.empty()) {
    return usageError(
        "capture",
        "the helper's arguments are missing: <displayID> <w> <h> <fps> <bitrate> [audio]");
  }
  std::optional<uint64_t> durationNs;
  if (!readDuration("capture", *line, durationNs, exitCode)) return exitCode;
  NoticePolicy policy;
  if (auto text = line->value("policy")) {
    auto parsed = NoticePolicy::parse(*text);
    if (!parsed) return usageError("capture", "unknown policy \"" + *text + "\"");
    policy = *parsed;
  }
  std::string error;
  auto sends = parseSends(line->values("send"), error);
  if (!sends) return usageError("capture", error);

  // At most one recording on standard output, and the summary then elsewhere.
  const char* onStdout = nullptr;
  for (const char* option : {"video", "audio", "raw", "summary"}) {
    // An option that was not given is an empty optional, which differs from any value and is
    // skipped. With "--video - --raw -" the loop reaches raw while onStdout is already video, and
    // refuses.
    if (line->value(option) != OutputFile::kStandardOutput) continue;
    if (onStdout) {
      return usageError("capture", "--" + std::string(onStdout) + " and --" + option +
                                       " cannot both be standard output");
    }
    onStdout = option;
  }
  // A recording on standard output must not have JSON mixed into it, so the summary moves to
  // standard error. This stream is used only when no summary file was opened.
  std::FILE* summaryOut = onStdout && std::string_view(onStdout) != "summary" ? stderr : stdout;
  std::unique_ptr<OutputFile> summaryFile;
  if (auto path = line->value("summary"); path && *path != OutputFile::kStandardOutput) {
    if (!(summaryFile = OutputFile::open(*path, error))) return usageError("capture", error);
  }
  // A write to a reader that went away fails instead of ending the host, which
  // then stops the capture in order.
  if (onStdout) std::signal(SIGPIPE, SIG_IGN);

  CaptureRecorder::Outputs outputs;
  std::unique_ptr<OutputFile> raw;
  if (auto path = line->value("video")) {
    if (!(outputs.video = OutputFile::open(*path, error))) return usageError("capture", error);
  }
  if (auto path = line->value("audio")) {
    auto file = OutputFile::open(*path, error);
    if (!file) return usageError("capture", error);
    outputs.audio = std::make_unique<WavWriter>(std::move(file));
  }
  if (auto path = line->value("raw")) {
    if (!(raw = OutputFile::open(*path, error))) return usageError("capture", error);
  }
  // Collected before outputs is moved away. Moving a unique_ptr leaves the object it owns in
  // place, so these pointers stay good for as long as the recorder and raw hold their files.
  std::vector<const OutputFile*> streams;
  for (const OutputFile* f : std::initializer_list<const OutputFile*>{
           outputs.video.get(), outputs.audio ? &outputs.audio->file() : nullptr, raw.get()})
    if (f && f->stream()) streams.push_back(f);
  CaptureRecorder recorder(std::move(outputs));

  CaptureRun run{.helper = line->value("helper").value_or(defaultHelperPath()),
                 .helperArguments = line->positional,
                 .policy = policy.text()};
  std::vector<std::string> argv = {run.helper, "capture"};
  argv.insert(argv.end(), run.helperArguments.begin(), run.helperArguments.end());

  catchInterrupts();
  // The callbacks hold raw and recorder by reference, so both are declared before the session and
  // outlive it. The raw copy is written before the recorder sees the message, so a payload that
  // does not decode is still in it.
  HelperSession::Options options{
      .argv = std::move(argv),
      .policy = policy,
      .events = {.onMessage =
                     [&](const SkfMessage& m, uint64_t t) {
                       if (raw) writeRaw(*raw, m);
                       recorder.onMessage(m, t);
                     },
                 .onAnswer = [&](const NoticeAnswerer::Answer& a,
                                 uint64_t t) { recorder.onAnswer(a, t); }}};
  // Taken before the helper starts, so the --send times and the summary's seconds include its
  // start-up.
  run.startNs = hostNowNs();
  auto session = HelperSession::start(std::move(options), error);
  if (!session) return usageError("capture", error);

  const bool live = isatty(STDERR_FILENO) == 1;
  size_t nextSend = 0;
  uint64_t nextStatusNs = run.startNs;
  const SessionEnd end = superviseSession(*session, run.startNs, durationNs, [&](uint64_t now) {
    // A loop, not a single test, so that lines that came due together or during a late pass all go
    // out now.
    while (nextSend < sends->size() && run.startNs + (*sends)[nextSend].atNs <= now) {
      session->send((*sends)[nextSend++].line);
    }
    for (const OutputFile* stream : streams)
      if (stream->readerGone()) requestStop();
    if (live && now >= nextStatusNs) {
      printStatus(recorder.totals(false), run.startNs, now);
      nextStatusNs = now + kStatusPeriodNs;
    }
    // UINT64_MAX stands for no work of its own. With a status due at 1.25 s and a line at 1.1 s
    // the wake time is 1.1 s.
    uint64_t wake = live ? nextStatusNs : UINT64_MAX;
    if (nextSend < sends->size()) wake = std::min(wake, run.startNs + (*sends)[nextSend].atNs);
    return wake;
  });
  // Read before the stop, so the time the helper takes to end does not count in the summary's
  // seconds.
  run.endNs = hostNowNs();
  run.status = stopHelper(*session, end != SessionEnd::kHelperEnded);
  if (live) std::fputs("\r\033[K", stderr);

  run.streamError = session->streamError();
  run.helperErrorOutput = session->errorOutput();
  session.reset();  // the reader thread is done with the files
  // The result can be dropped because a failure also leaves its reason in run.fileError, which the
  // exit code looks at.
  recorder.finish(run.fileError);
  if (raw && !raw->close() && !raw->readerGone())
    run.fileError += (run.fileError.empty() ? "" : "; ") + raw->error();

  const CaptureTotals totals = recorder.totals();
  // Built before the summary file is written, so a failure of that file cannot appear in the JSON;
  // it reaches standard error and the exit code below.
  const std::string summary = captureSummaryJson(totals, run);
  if (summaryFile) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(summary.data());
    summaryFile->write({bytes, summary.size()});
    if (!summaryFile->close())
      run.fileError += (run.fileError.empty() ? "" : "; ") + summaryFile->error();
  } else {
    std::fputs(summary.c_str(), summaryOut);
    std::fflush(summaryOut);
  }
  if (!run.streamError.empty())
    std::fprintf(stderr, "skylantern-host capture: %s\n", run.streamError.c_str());
  if (const std::string failure =
          helperFailure(*run.status, totals.lastInfoTexts, run.helperErrorOutput);
      !failure.empty())
    std::fprintf(stderr, "skylantern-host capture: %s\n", failure.c_str());
  if (summaryFile && !run.fileError.empty())
    std::fprintf(stderr, "skylantern-host capture: %s\n", run.fileError.c_str());
  // exited() comes first because the code counts only for a normal exit; a helper ended by a
  // signal fails whatever its code holds.
  const bool sound = run.status->exited() && run.status->code == 0 && run.streamError.empty() &&
                     run.fileError.empty();
  return sound ? kExitOk : kExitFailed;
}

}  // namespace sky::host
