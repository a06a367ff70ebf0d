/*
 * Installs a terminate handler that turns an uncaught exception into a last message to the host
 * and an exit with code 3. The setup builds every text and stores the output beside them; the
 * handler later only picks one by the kind of shortage and sends it.
 */
#include "app/escaped_exception.h"

#include <exception>
#include <optional>
#include <string>

#include "base/error.h"
#include "runtime/process_exit.h"

namespace sky {
namespace {

struct EscapedTexts {
  FramedOutput* output = nullptr;
  std::string memory;
  std::string threads;
  std::string descriptors;
  std::string other;
};

// Written once, before any thread of the run exists; read by the handler only.
EscapedTexts* texts = nullptr;

// Rethrows the exception to learn its type; a null pointer, or anything not derived from
// std::exception, leaves no shortage and gets the general text.
const std::string& textFor(const std::exception_ptr& escaped) {
  std::optional<Shortage> shortage;
  try {
    if (escaped) std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    shortage = shortageOf(e);
  } catch (...) {
  }
  if (!shortage) return texts->other;
  switch (*shortage) {
    case Shortage::kMemory:
      return texts->memory;
    case Shortage::kThreads:
      return texts->threads;
    case Shortage::kDescriptors:
      return texts->descriptors;
  }
  return texts->other;
}

[[noreturn]] void onEscaped() {
  texts->output->info(textFor(std::current_exception()));
  exitProcess(3);
}

}  // namespace

void endCaptureOnEscapedException(FramedOutput& output) {
  // Static, because the handler uses it after this function has returned; a second call would keep
  // the first output.
  static EscapedTexts made{
      .output = &output,
      .memory = "ERR stopped " + outOfResources(Shortage::kMemory).text(),
      .threads = "ERR stopped " + outOfResources(Shortage::kThreads).text(),
      .descriptors = "ERR stopped " + outOfResources(Shortage::kDescriptors).text(),
      .other = "ERR stopped " + Error(CaptureErrc::kStreamUnavailable).text()};
  // Set before the handler is installed, which dereferences it unchecked.
  texts = &made;
  std::set_terminate(onEscaped);
}

}  // namespace sky
