#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/job_table.h"
#include "desktop/clipboard_commands.h"

namespace sky {
namespace {

// Everything up to end of file; a read error ends the input there.
std::string readStandardInput() {
  std::string input;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
  return input;
}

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
  return print(clipTextOutput(*context.platform.pasteboard()));
}

// The setters take their pasteboard before they read: see prepareToWrite().
int runClipSetTextJob(const JobContext& context) {
  std::unique_ptr<Pasteboard> board = context.platform.pasteboard();
  board->prepareToWrite();
  const std::string input = readStandardInput();
  return clipSetText(*board, input);
}

int runClipFilesJob(const JobContext& context) {
  return print(clipFilesOutput(*context.platform.pasteboard()));
}

int runClipSetFilesJob(const JobContext& context) {
  std::unique_ptr<Pasteboard> board = context.platform.pasteboard();
  board->prepareToWrite();
  const std::string input = readStandardInput();
  clipSetFiles(*board, input, somethingExistsAt);
  return 0;
}

}  // namespace sky
