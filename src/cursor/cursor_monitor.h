#pragma once
// One tick of the cursor monitor: look at the shown cursor, classify it
// against the references of its size, and report its name when it changed.
//
//   CursorMonitor monitor(ticks, source, buildReferenceTable(source),
//                         [&](std::string_view name) { output.info(...); });
//   monitor.tick();                       // every 0.1 s on `ticks`
//
// Lives on the tick queue: tick() and every field are used only there (after
// construction, which may happen on any thread before the first tick).

#include <functional>
#include <map>
#include <string_view>

#include "cursor/cursor_change_filter.h"
#include "cursor/cursor_reference_table.h"
#include "cursor/cursor_source.h"
#include "runtime/task_queue.h"

namespace sky {

class CursorMonitor {
 public:
  using ReportFn = std::function<void(std::string_view name)>;

  // `source` must outlive the monitor; `table` holds the references at the
  // source's own size. A table for another size is built from `source` the
  // first time a shown cursor names that size, and kept.
  CursorMonitor(TaskQueue& queue, CursorSource& source, ReferenceTable table, ReportFn onChange);

  // No shown cursor: nothing happens and the last reported name stays.
  // False once the window system has gone: the monitor has nothing left to do.
  bool tick();

 private:
  TaskQueue& queue_;
  CursorSource& source_;
  const ReferenceTable& tableFor(CursorSize size) REQUIRES(queue_);

  std::map<CursorSize, ReferenceTable> tables_ GUARDED_BY(queue_);
  CursorChangeFilter filter_ GUARDED_BY(queue_);  // holds the last reported name
  ReportFn onChange_;
};

}  // namespace sky
