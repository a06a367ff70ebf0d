#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/job_table.h"
#include "desktop/clipboard_commands.h"
#include "runtime/read_to_end.h"

namespace sky {
namespace {

// The setters' exit when their input does not fit in memory: nothing is
// touched, as when the clipboard refuses.
constexpr int kInputTooLarge = kClipSetTextRefused;

// Anything at the path, a folder included; a dangling link is nothing. A path
// with a NUL byte cannot name a file.
bool somethingExistsAt(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  std::error_code error;
  return std::filesystem::exists(path, error);
}

int print(const std::string& out) {
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

int runClipChangeJob(const JobContext& context) {
  return print(clipChangeOutput(*context.platform.pasteboard()));
}

int runClipTextJob(const JobContext& context) {
  writeClipTextOutput(*context.platform.pasteboard(), [](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  });
  return 0;
}

// The setters take their pasteboard before they read: see prepareToWrite().
int runClipSetTextJob(const JobContext& context) {
  std::unique_ptr<Pasteboard> board = context.platform.pasteboard();
  board->prepareToWrite();
  std::optional<ReadBytes> input = readToEnd(STDIN_FILENO);
  if (!input) return kInputTooLarge;
  return clipSetText(*board, input->bytes(), [&](size_t text) { input->shrink(text); });
}

int runClipFilesJob(const JobContext& context) {
  return print(clipFilesOutput(*context.platform.pasteboard()));
}

int runClipSetFilesJob(const JobContext& context) {
  std::unique_ptr<Pasteboard> board = context.platform.pasteboard();
  board->prepareToWrite();
  std::optional<ReadBytes> input = readToEnd(STDIN_FILENO);
  if (input) clipSetFiles(*board, input->view(), somethingExistsAt);
  return 0;
}

}  // namespace sky
