// The `probe` job's report: its lines from made-up facts, and the facts a
// platform of fakes gives, a frozen service included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/probe_job.h"
#include "app/probe_report.h"
#include "fakes/fake_audio_source.h"
#include "fakes/fake_h264_session.h"
#include "fakes/fake_input_sources.h"
#include "fakes/fake_pasteboard.h"
#include "fakes/fake_screen_source.h"
#include "fakes/fake_workspace.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The starting point of the report tests: each fact is present and good, so a test changes only
// the one it is about. The second display has a negative origin and a name with a space, to show
// that both are printed as they are.
ProbeFacts everythingThere() {
  return ProbeFacts{
      .bound = 5000ms,
      .backend =
          ScreenBackendReport{
              .screen = "x11", .reason = "not a Wayland session", .cursor = "x11 (XFixes)"},
      .displays = DisplayList{std::vector<DisplayInfo>{
          {.id = 60, .bounds = {0, 0, 1920, 1080}, .name = "screen"},
          {.id = 61, .bounds = {1920, -8, 1280, 1024}, .name = "two words"}}},
      .permission = PermissionProbe{.granted = true},
      .encoder = EncoderProbe{.size = {1920, 1080}, .sizeOfFirstDisplay = true},
      .audio = AudioServerInfo{.server = "pulseaudio 16.1",
                               .defaultSink = "cap_sink",
                               .monitor = "cap_sink.monitor"},
      .clipboard = ClipboardProbe{.owner = {.name = "window 0x400000", .processId = 42},
                                  .processName = "xclip"},
      .inputSources = InputSourcesProbe{.current = InputSource{.id = "hangul"},
                                        .enabled = {{.id = "xkb:us::eng", .plainLayout = true},
                                                    {.id = "hangul"}}},
      .fileManager = std::vector<FileManagerProcess>{{.processId = 7, .name = "nautilus"}},
  };
}

// Lines do not map one to one to facts: `backend` gives both the first line and the cursor's,
// `audio` gives the server's and the sink's, `inputSources` gives two for IBus, and `displays`
// gives one for each display.
TEST(ProbeReportTest, EveryServiceThereGivesOneLineEachInAFixedOrder) {
  EXPECT_EQ(formatProbeReport(everythingThere()),
            "backend: x11 (not a Wayland session)\n"
            "display: 60 0 0 1920 1080 screen\n"
            "display: 61 1920 -8 1280 1024 two words\n"
            "permission: GRANTED\n"
            "encoder: opens at 1920x1080 (the first display's size)\n"
            "audio-server: pulseaudio 16.1\n"
            "audio-sink: cap_sink (audio records its monitor cap_sink.monitor)\n"
            "cursor: x11 (XFixes)\n"
            "clipboard-owner: window 0x400000, xclip (process 42)\n"
            "ibus: reachable, current engine hangul\n"
            "ibus-engines: xkb:us::eng hangul\n"
            "file-manager: nautilus (process 7)\n");
}

TEST(ProbeReportTest, AMissingServiceIsNoneWithItsReason) {
  // `change` spoils one fact and `line` is what the report must then contain. The lambdas capture
  // nothing, so they convert to plain function pointers. Where one fact feeds two neighbouring
  // lines, `line` holds both, which checks their order too.
  struct Case {
    const char* name;
    void (*change)(ProbeFacts&);
    const char* line;
  };
  const Case cases[] = {
      {"display error",
       [](ProbeFacts& f) { f.displays = DisplayList{Error(X11Errc::kCannotOpenDisplay)}; },
       "display: none (cannot open the X display)\n"},
      {"no display", [](ProbeFacts& f) { f.displays = DisplayList{std::vector<DisplayInfo>{}}; },
       "display: none (no display listed)\n"},
      {"denied", [](ProbeFacts& f) { f.permission = PermissionProbe{}; }, "permission: DENIED\n"},
      {"nothing to ask", [](ProbeFacts& f) { f.permission = PermissionProbe{.offered = false}; },
       "permission: DENIED (this session has no way to record the screen)\n"},
      {"encoder fails",
       [](ProbeFacts& f) {
         // With sizeOfFirstDisplay left unset the size is explained by "no display listed",
         // although the displays of this row are still there: the report goes by the encoder's own
         // fact. The kCannotOpen error is printed as status -3.
         f.encoder = EncoderProbe{.size = {1920, 1080}, .opened = Error(EncoderErrc::kCannotOpen)};
       },
       "encoder: fails at 1920x1080 (no display listed): status -3\n"},
      {"audio unreachable",
       [](ProbeFacts& f) { f.audio = Error(AudioErrc::kServerUnreachable, ": timed out"); },
       "audio-server: none (audio server unreachable: timed out)\n"
       "audio-sink: none (audio server unreachable: timed out)\n"},
      {"no audio system", [](ProbeFacts& f) { f.audio = NotOffered{"no audio here"}; },
       "audio-server: none (no audio here)\naudio-sink: none (no audio here)\n"},
      {"no default sink", [](ProbeFacts& f) { f.audio = AudioServerInfo{.server = "s 1"}; },
       "audio-sink: none (the server names no default sink)\n"},
      {"clipboard unreachable",
       [](ProbeFacts& f) { f.clipboard = ClipboardProbe{.owner = {.unreachable = "no X"}}; },
       "clipboard-owner: none (no X)\n"},
      {"clipboard unowned", [](ProbeFacts& f) { f.clipboard = ClipboardProbe{}; },
       "clipboard-owner: none (nothing owns the clipboard)\n"},
      {"owner's process unnamed",
       [](ProbeFacts& f) { f.clipboard = ClipboardProbe{.owner = {.name = "w", .processId = 9}}; },
       "clipboard-owner: w, process 9\n"},
      {"no IBus", [](ProbeFacts& f) { f.inputSources = NotOffered{"no daemon"}; },
       "ibus: none (no daemon)\nibus-engines: none (no daemon)\n"},
      {"IBus without engines", [](ProbeFacts& f) { f.inputSources = InputSourcesProbe{}; },
       "ibus: reachable, no current engine\nibus-engines: none (no enabled engines)\n"},
      {"no file manager", [](ProbeFacts& f) { f.fileManager = std::vector<FileManagerProcess>{}; },
       "file-manager: none (no file manager is running)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that one row's change does not carry over into the next.
    ProbeFacts facts = everythingThere();
    c.change(facts);
    // Only the changed lines are looked for; the full text and its order are checked by the test
    // above.
    EXPECT_THAT(formatProbeReport(facts), HasSubstr(c.line));
  }
}

// An empty optional stands for a service that has not answered, unlike an Error or NotOffered,
// which are answers with a reason of their own. Three facts are emptied but five lines change,
// since the cursor's line depends on the backend and the sink's on the audio server.
TEST(ProbeReportTest, AServiceThatDidNotAnswerSaysSoWithTheBound) {
  ProbeFacts facts = everythingThere();
  facts.backend.reset();
  facts.displays.reset();
  facts.audio.reset();
  facts.bound = 250ms;
  const std::string report = formatProbeReport(facts);
  for (const char* line :
       {"backend: none (no answer within 250 ms)\n", "display: none (no answer within 250 ms)\n",
        "audio-server: none (no answer within 250 ms)\n",
        "audio-sink: none (no answer within 250 ms)\n", "cursor: none (no answer within 250 ms)\n"})
    EXPECT_THAT(report, HasSubstr(line));
  // Whole seconds are printed as such: 5000 ms becomes "5 s", while 250 ms above stays in
  // milliseconds.
  facts.bound = 5000ms;
  EXPECT_THAT(formatProbeReport(facts), HasSubstr("display: none (no answer within 5 s)\n"));
}

// An audio source whose server never answers, until the test lets it go.
class FrozenAudioSource final : public AudioSource {
 public:
  // The source keeps its own copy of the shared future, so a call still waiting in
  // describeServer() does not depend on the test's local future.
  explicit FrozenAudioSource(std::shared_future<void> thaw) : thaw_(std::move(thaw)) {}
  Result<std::unique_ptr<AudioStream>> open(const AudioConfig&, AudioObserver&,
                                            TaskQueue&) override {
    return Error(AudioErrc::kServerUnreachable);
  }
  Result<AudioServerInfo> describeServer() override {
    // Blocks with no time limit until the promise is fulfilled. The answer "late" then comes after
    // the report was made, so it must not appear there.
    thaw_.wait();
    return AudioServerInfo{.server = "late"};
  }

 private:
  std::shared_future<void> thaw_;
};

// Fakes for every service except screenAccess, which stays empty; that is why the report built
// from this platform says that the session has no way to record the screen.
Platform fakePlatform() {
  Platform p;
  p.screenBackend = [] { return ScreenBackendReport{.screen = "fake", .cursor = "fake cursor"}; };
  p.screenSource = [] {
    auto source = std::make_unique<test::FakeScreenSource>();
    // Odd on purpose: the display's line must show 1921x1081 as it is, while the encoder must be
    // tried at the even 1920x1080 that a capture would use.
    source->setDisplays({{.id = 3, .bounds = {0, 0, 1921, 1081}, .name = "odd"}});
    return source;
  };
  p.h264Sessions = [] {
    auto sessions = std::make_unique<test::FakeH264SessionFactory>();
    // The creations are scripted to fail, so that the report has to carry the encoder's error
    // through as "status -3".
    sessions->scriptCreations(
        {{.failure = EncoderErrc::kCannotOpen}, {.failure = EncoderErrc::kCannotOpen}});
    return sessions;
  };
  p.audioSource = [] { return std::make_unique<test::FakeAudioSource>(); };
  p.pasteboard = [] {
    auto board = std::make_unique<FakePasteboard>();
    board->holder = {.name = "window 0x1", .processId = 11};
    return board;
  };
  p.inputSources = [] {
    auto sources = std::make_unique<FakeInputSources>();
    sources->enabled = {{.id = "hangul"}};
    return sources;
  };
  p.workspace = [] {
    auto workspace = std::make_unique<FakeWorkspace>();
    workspace->fileManagers = {12};
    return workspace;
  };
  // The name is built from the id, so the report shows which id was asked about: the clipboard's
  // owner 11 gives proc11 and the file manager 12 gives proc12.
  p.processName = [](int32_t id) { return "proc" + std::to_string(id); };
  return p;
}

// Runs the gathering and the formatting together, so the expected text also shows that a failing
// encoder and a missing screenAccess leave the other lines intact.
TEST(ProbeGatherTest, AsksEachServiceAndTriesTheEncoderAtTheFirstDisplaysCaptureSize) {
  const ProbeFacts facts = gatherProbeFacts(fakePlatform(), 5000ms);
  EXPECT_EQ(formatProbeReport(facts),
            "backend: fake\n"
            "display: 3 0 0 1921 1081 odd\n"
            "permission: DENIED (this session has no way to record the screen)\n"
            "encoder: fails at 1920x1080 (the first display's size): status -3\n"
            "audio-server: fake 1.0\n"
            "audio-sink: fake_sink (audio records its monitor fake_sink.monitor)\n"
            "cursor: fake cursor\n"
            "clipboard-owner: window 0x1, proc11 (process 11)\n"
            "ibus: reachable, no current engine\n"
            "ibus-engines: hangul\n"
            "file-manager: proc12 (process 12)\n");
}

// Each factory of Platform{} is an empty std::function, and calling one throws
// std::bad_function_call, so gathering has to check before it calls. The encoder's status is -1
// here, where an encoder that cannot open gives -3.
TEST(ProbeGatherTest, AnEmptyPlatformGivesNoneForEachServiceWithoutFailing) {
  const std::string report = formatProbeReport(gatherProbeFacts(Platform{}, 5000ms));
  for (const char* line : {"display: none (screen capture unavailable)\n",
                           "encoder: fails at 1920x1080 (no display listed): status -1\n",
                           "audio-server: none (this build records no system audio)\n",
                           "clipboard-owner: none (no clipboard in this session)\n",
                           "ibus: none (no IBus daemon answers)\n",
                           "file-manager: none (no file manager is running)\n"})
    EXPECT_THAT(report, HasSubstr(line));
}

TEST(ProbeGatherTest, AFrozenServiceIsReportedAtTheBoundAndHoldsUpNothingElse) {
  std::promise<void> thaw;
  std::shared_future<void> thawed = thaw.get_future().share();
  Platform platform = fakePlatform();
  // Only the audio source is replaced; the other services still answer, so whatever is absent from
  // the facts is due to the frozen one.
  platform.audioSource = [thawed] { return std::make_unique<FrozenAudioSource>(thawed); };

  const auto started = std::chrono::steady_clock::now();
  // The promise is fulfilled only after this call returns. If gathering waited for the frozen
  // service instead of giving up at the bound, the test would hang here and not reach the checks
  // below.
  const ProbeFacts facts = gatherProbeFacts(platform, 200ms);
  const auto took = std::chrono::steady_clock::now() - started;
  thaw.set_value();  // the task left behind ends now

  // A fact with a value means that the service answered, not that it succeeded: the encoder has
  // one although its fake fails to open.
  EXPECT_FALSE(facts.audio.has_value());
  EXPECT_TRUE(facts.displays.has_value());
  EXPECT_TRUE(facts.encoder.has_value());
  EXPECT_TRUE(facts.fileManager.has_value());
  const std::string report = formatProbeReport(facts);
  EXPECT_THAT(report, HasSubstr("audio-server: none (no answer within 200 ms)\n"));
  EXPECT_THAT(report, HasSubstr("display: 3 0 0 1921 1081 odd\n"));
  // Generous: it ends at all, not after the frozen service.
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace sky
