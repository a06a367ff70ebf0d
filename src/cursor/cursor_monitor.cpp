#include "cursor/cursor_monitor.h"

#include <utility>

namespace sky {

CursorMonitor::CursorMonitor(TaskQueue& queue, CursorSource& source, ReferenceTable table,
                             ReportFn onChange)
    : queue_(queue), source_(source), table_(std::move(table)), onChange_(std::move(onChange)) {}

bool CursorMonitor::tick() {
  queue_.assertCurrent();
  std::optional<CursorImage> shown = source_.currentCursor();
  if (!shown) return !source_.windowSystemGone();
  std::string_view name = classifyCursor(table_, shown->bytes);
  if (filter_.admit(name)) onChange_(name);
  return true;
}

}  // namespace sky
