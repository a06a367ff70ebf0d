/*
 * Words the collected ProbeFacts as the lines of the report. formatProbeReport hands each fact to
 * a Report together with a small formatter for its value; the Report itself words a fact that
 * never arrived, so the formatters see only real answers. The backend, audio and input source
 * facts feed two lines each. Displays take their own route, since one fact can become several
 * lines.
 */
#include "app/probe_report.h"

#include <string_view>

namespace sky {
namespace {

// Merges several lambdas into one callable, so that std::visit picks the overload that matches the
// variant's current alternative.
template <typename... Fns>
struct Overloaded : Fns... {
  using Fns::operator()...;
};
// Clang 14 deduces no template arguments for an aggregate without it.
template <typename... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

std::string none(std::string_view why) { return "none (" + std::string(why) + ")"; }

std::string size(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

class Report {
 public:
  explicit Report(std::chrono::milliseconds bound) : bound_(bound) {}

  void line(std::string_view key, std::string_view value) {
    text_.append(key).append(": ").append(value).append("\n");
  }

  // The line of a probed value, or the bound's "none" where it gave no answer.
  template <typename T, typename Format>
  void probed(std::string_view key, const Probed<T>& value, Format format) {
    line(key, value ? format(*value) : unanswered());
  }

  // Whole seconds are shown as seconds: a bound of 5000 ms reads "none (no answer within 5 s)",
  // one of 1500 ms reads "none (no answer within 1500 ms)".
  std::string unanswered() const {
    const auto ms = bound_.count();
    const std::string shown =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return none("no answer within " + shown);
  }

  // Moves the text out, so it must be the last call on a report.
  std::string take() { return std::move(text_); }

 private:
  std::chrono::milliseconds bound_;
  std::string text_;
};

std::string backendLine(const ScreenBackendReport& b) {
  return b.reason.empty() ? b.screen : b.screen + " (" + b.reason + ")";
}

// Prints at least one line in every case. The order of the tests matters: the outer optional must
// hold a value before the result in it is read, and that result must be a success before its list
// is.
void displayLines(Report& report, const Probed<DisplayList>& displays) {
  if (!displays) return report.line("display", report.unanswered());
  if (!*displays) return report.line("display", none(displays->error().text()));
  const std::vector<DisplayInfo>& listed = displays->value();
  if (listed.empty()) return report.line("display", none("no display listed"));
  for (const DisplayInfo& d : listed) report.line("display", displayLine(d));
}

// The first word is the one permission-status prints for the same state.
std::string permissionLine(const PermissionProbe& p) {
  if (!p.offered) return "DENIED (this session has no way to record the screen)";
  return p.granted ? "GRANTED" : "DENIED";
}

// "no display listed" also covers a display list that failed or timed out, since openEncoder uses
// the fallback size for all of these.
std::string encoderLine(const EncoderProbe& e) {
  const std::string where = size(e.size) + (e.sizeOfFirstDisplay ? " (the first display's size)"
                                                                 : " (no display listed)");
  if (e.opened) return "opens at " + where;
  return "fails at " + where + ": status " + e.opened.error().text();
}

using AudioAnswer = std::variant<AudioServerInfo, Error, NotOffered>;

std::string audioServerLine(const AudioAnswer& a) {
  return std::visit(Overloaded{[](const AudioServerInfo& i) {
                                 return i.server.empty() ? std::string("unnamed") : i.server;
                               },
                               [](const Error& e) { return none(e.text()); },
                               [](const NotOffered& n) { return none(n.why); }},
                    a);
}

// Without server details this repeats the audio-server line, so both audio lines give the same
// reason.
std::string audioSinkLine(const AudioAnswer& a) {
  const auto* info = std::get_if<AudioServerInfo>(&a);
  if (!info) return audioServerLine(a);
  if (info->defaultSink.empty()) return none("the server names no default sink");
  if (info->monitor.empty()) return info->defaultSink + " (no monitor to record)";
  return info->defaultSink + " (audio records its monitor " + info->monitor + ")";
}

// Id 812 with the name "files" gives "files (process 812)"; without a name it gives "process 812".
std::string processText(int32_t processId, const std::string& name) {
  const std::string id = "process " + std::to_string(processId);
  return name.empty() ? id : name + " (" + id + ")";
}

// The unreachable test comes first: findClipboardOwner sets no owner name when there is no
// clipboard, which would otherwise read as a clipboard that nothing owns.
std::string clipboardLine(const ClipboardProbe& c) {
  const PasteboardOwner& o = c.owner;
  if (!o.unreachable.empty()) return none(o.unreachable);
  if (o.name.empty()) return none("nothing owns the clipboard");
  if (!o.processId) return o.name + " (its process unknown)";
  return o.name + ", " + processText(*o.processId, c.processName);
}

using InputAnswer = std::variant<InputSourcesProbe, NotOffered>;

std::string inputCurrentLine(const InputAnswer& a) {
  if (const auto* n = std::get_if<NotOffered>(&a)) return none(n->why);
  const auto& current = std::get<InputSourcesProbe>(a).current;
  // A missing current source and one with an empty id read the same; the service did answer, so
  // the line is not a "none".
  if (!current || current->id.empty()) return "reachable, no current engine";
  return "reachable, current engine " + current->id;
}

std::string inputEnginesLine(const InputAnswer& a) {
  if (const auto* n = std::get_if<NotOffered>(&a)) return none(n->why);
  const auto& enabled = std::get<InputSourcesProbe>(a).enabled;
  if (enabled.empty()) return none("no enabled engines");
  std::string out;
  for (const InputSource& s : enabled) {
    if (!out.empty()) out += ' ';
    // The placeholder keeps an engine with an empty id visible in a list separated by spaces.
    out += s.id.empty() ? "(unnamed)" : s.id;
  }
  return out;
}

std::string fileManagerLine(const std::vector<FileManagerProcess>& processes) {
  if (processes.empty()) return none("no file manager is running");
  std::string out;
  for (const FileManagerProcess& p : processes) {
    if (!out.empty()) out += ", ";
    out += processText(p.processId, p.name);
  }
  return out;
}

}  // namespace

// The name comes last, so that spaces in it cannot shift the five numbers before it.
std::string displayLine(const DisplayInfo& d) {
  return std::to_string(d.id) + " " + std::to_string(d.bounds.x) + " " +
         std::to_string(d.bounds.y) + " " + std::to_string(d.bounds.width) + " " +
         std::to_string(d.bounds.height) + " " + d.name;
}

std::string formatProbeReport(const ProbeFacts& facts) {
  Report report(facts.bound);
  report.probed("backend", facts.backend, backendLine);
  displayLines(report, facts.displays);
  report.probed("permission", facts.permission, permissionLine);
  report.probed("encoder", facts.encoder, encoderLine);
  report.probed("audio-server", facts.audio, audioServerLine);
  report.probed("audio-sink", facts.audio, audioSinkLine);
  // The cursor text is part of the backend's answer, so a backend that timed out leaves both lines
  // unanswered.
  report.probed("cursor", facts.backend, [](const ScreenBackendReport& b) { return b.cursor; });
  report.probed("clipboard-owner", facts.clipboard, clipboardLine);
  report.probed("ibus", facts.inputSources, inputCurrentLine);
  report.probed("ibus-engines", facts.inputSources, inputEnginesLine);
  report.probed("file-manager", facts.fileManager, fileManagerLine);
  return report.take();
}

}  // namespace sky
