// skylantern-host: the reference host of SkylanternCapture.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_commands.h"
#include "sky_version.h"

namespace {

using sky::host::kExitOk;
using sky::host::kExitUsage;

// One row of the command table, which printOverview, find and main all read, so a row is what
// makes a command known to each of them. help points to the variable that holds the text, not to
// the text: the variables are defined elsewhere, and just their addresses are constants that a
// constexpr table can hold.
struct Command {
  const char* name;
  const char* summary;
  const char* const* help;
  int (*run)(std::span<const std::string> args);
};

// A second line within a summary starts with 12 spaces to line up with the first: printOverview
// puts two spaces, a name padded to nine and one more space before it.
constexpr std::array kCommands = {
    Command{"capture",
            "run a capture: answer notices by a policy, record the video and audio,\n"
            "            print a JSON summary",
            &sky::host::kCaptureHelp, sky::host::runCaptureCommand},
    Command{"cursor", "print each cursor shape the helper reports, with a timestamp",
            &sky::host::kCursorHelp, sky::host::runCursorCommand},
    Command{"dump", "print one line per message of a framed SKF1 stream", &sky::host::kDumpHelp,
            sky::host::runDumpCommand},
    Command{"probe", "print what this session offers the helper: backend, displays, audio, ...",
            &sky::host::kProbeHelp, sky::host::runProbeCommand},
};

void printOverview(std::FILE* out) {
  std::fputs(
      "usage: skylantern-host <command> [options]\n"
      "\n"
      "The reference host of SkylanternCapture: starts the helper as a child, speaks\n"
      "its protocol (framed SKF1 messages from it, line commands to it) and records\n"
      "what it sends.\n"
      "\n"
      "commands:\n",
      out);
  for (const Command& c : kCommands) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
  std::fputs(
      "\n"
      "\"skylantern-host <command> --help\" (or -h) shows the options of one command;\n"
      "\"skylantern-host --version\" prints the version.\n"
      "\n"
      "examples:\n"
      "  skylantern-host probe\n"
      "  skylantern-host capture --duration 5 --video out.h264 -- 1 1280 720 30 4000000\n"
      "  skylantern-host capture --video - -- 1 1280 720 30 4000000 | ffplay -f h264 -fflags "
      "nobuffer -\n"
      "  skylantern-host cursor --duration 10\n"
      "  skylantern-host dump run.skf\n",
      out);
}

// The match is exact, with no abbreviations. The result points into the static table, so it stays
// valid for the whole run.
const Command* find(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // These strings live until main returns, which the span handed to the command relies on.
  const std::vector<std::string> args(argv, argv + argc);
  // A missing command is an error, so the overview goes to standard error; when asked for, it goes
  // to standard output with exit code 0.
  if (args.size() < 2) {
    printOverview(stderr);
    return kExitUsage;
  }
  const std::string& word = args[1];
  if (word == "--version") {
    std::printf("skylantern-host %.*s\n", static_cast<int>(sky::kVersion.size()),
                sky::kVersion.data());
    return kExitOk;
  }
  if (word == "--help" || word == "-h" || word == "help") {
    // "help dump" and "--help dump" both print the help of dump. An unknown name after them falls
    // through to the overview and still exits with 0.
    if (args.size() > 2) {
      if (const Command* c = find(args[2])) {
        std::fputs(*c->help, stdout);
        return kExitOk;
      }
    }
    printOverview(stdout);
    return kExitOk;
  }
  const Command* command = find(word);
  if (!command) {
    std::fprintf(stderr, "skylantern-host: unknown command \"%s\"\n\n", word.c_str());
    printOverview(stderr);
    return kExitUsage;
  }
  // At least two words are present by now, so the subspan is in range; with exactly two, the
  // command gets an empty one.
  return command->run(std::span(args).subspan(2));
}
