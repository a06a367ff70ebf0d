#pragma once
// One tick of the cursor monitor: look at the shown cursor, classify it, and
// report its name when it changed.
//
//   CursorMonitor monitor(ticks, source, buildReferenceTable(source),
//                         [&](std::string_view name) { output.info(...); });
//   monitor.tick();                       // every 0.1 s on `ticks`
//
// Lives on the tick queue: tick() and every field are used only there (after
// construction, which may happen on any thread before the first tick).

#include <functional>
#include <string_view>

#include "cursor/cursor_change_filter.h"
#include "cursor/cursor_reference_table.h"
#include "cursor/cursor_source.h"
#include "runtime/task_queue.h"

namespace sky {

class CursorMonitor {
 public:
  using ReportFn = std::function<void(std::string_view name)>;

  // `source` must outlive the monitor.
  CursorMonitor(TaskQueue& queue, CursorSource& source, ReferenceTable table, ReportFn onChange);

  // No shown cursor: nothing happens and the last reported name stays.
  // False once the window system has gone: the monitor has nothing left to do.
  bool tick();

 private:
  TaskQueue& queue_;
  CursorSource& source_;
  const ReferenceTable table_;                    // only read
  CursorChangeFilter filter_ GUARDED_BY(queue_);  // holds the last reported name
  ReportFn onChange_;
};

}  // namespace sky
