/*
 * Each tick fetches the shown cursor, finds or builds the reference table of its size, classifies
 * the image and passes the name on only when the change filter admits it.
 */
#include "cursor/cursor_monitor.h"

#include <utility>

namespace sky {

CursorMonitor::CursorMonitor(TaskQueue& queue, CursorSource& source, ReferenceTable table,
                             ReportFn onChange)
    : queue_(queue), source_(source), onChange_(std::move(onChange)) {
  tables_.emplace(kSourceCursorSize, std::move(table));
}

const ReferenceTable& CursorMonitor::tableFor(CursorSize size) {
  auto known = tables_.find(size);
  if (known == tables_.end())
    known = tables_.emplace(size, buildReferenceTable(source_, size)).first;
  // Inserting into a std::map leaves its other elements in place, so this reference stays valid
  // when tables for further sizes are added.
  return known->second;
}

bool CursorMonitor::tick() {
  queue_.assertCurrent();
  std::optional<CursorImage> shown = source_.currentCursor();
  if (!shown) return !source_.windowSystemGone();
  std::string_view name = classifyCursor(tableFor(shown->size), shown->bytes);
  if (filter_.admit(name)) onChange_(name);
  return true;
}

}  // namespace sky
