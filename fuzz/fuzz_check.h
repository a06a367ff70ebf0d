#pragma once
// What every fuzz target uses to report a broken property: the message on
// standard error, then abort(), which libFuzzer records as a crash together
// with the input that caused it.
//
//   FUZZ_CHECK(decoded == original, "round trip changed the bytes");

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)
