#pragma once
// The clipboard's change count on X11, read from the selection's owner: a
// number that stays the same while the same owner serves the same thing,
// and moves when the owner or what it serves changes.
//
//   auto reader = X11SelectionReader::open("CLIPBOARD");
//   int64_t count = reader ? readChangeCount(*reader) : 0;
//
// An owner is its window and the process behind it. An owner with a real
// TIMESTAMP is known by them and that time: a few round trips, whatever it
// holds. An owner without one (xclip; in a
// GNOME Wayland session mutter's bridge window, which owns the selection for
// every native Wayland program) is known by its window, its targets and the
// digest of one target's content, which is read in bounded pieces and never
// held whole. Of the other answers (TARGETS, TIMESTAMP) only as much is held
// as a real one needs.

#include <chrono>
#include <cstdint>

#include "platform/x11/x11_selection_reader.h"

namespace sky {

// How long the owner's answers may take in all. A transfer still going at
// the limit is stopped once its next piece arrives (or the reader's wait for
// a piece passes), and the count is made without it and every later answer:
// the same number each time for an owner that is always that slow.
inline constexpr std::chrono::milliseconds kChangeCountReadLimit{5000};

// 0 when the selection has no owner; else between 1 and 2^63 - 1.
int64_t readChangeCount(X11SelectionReader& reader,
                        std::chrono::milliseconds limit = kChangeCountReadLimit);

}  // namespace sky
