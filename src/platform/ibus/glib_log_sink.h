#pragma once
// GLib and libibus write their warnings to standard error ("No global
// engine.", failed connections); this process keeps standard error for its
// usage text, so their log goes nowhere.
//
//   discardGlibLog();   // before the first GLib call that may log; idempotent

namespace sky {

void discardGlibLog();

}  // namespace sky
