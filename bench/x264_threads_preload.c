// Preloaded into the helper by bench/threads.sh: opens every x264 encoder with
// the thread count in SKY_BENCH_X264_THREADS ("auto" is x264's own count)
// instead of the one the helper chose, so that one build measures each count.
// The helper itself reads no such variable. With SKY_BENCH_X264_THREADS_LOG
// it appends to that file the count x264 settled on, "auto" resolved.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// After the fixed-width types, which x264.h uses without including them.
#include <x264.h>

// x264.h names x264_encoder_open after its build (x264_encoder_open_164), as
// the helper links it.
x264_t* x264_encoder_open(x264_param_t* param) {
  typedef x264_t* (*open_fn)(x264_param_t*);
  // The stringised build-suffixed name, as x264.h's macro spells it.
#define SKY_STR2(x) #x
#define SKY_STR(x) SKY_STR2(x)
  static open_fn real_open;
  if (!real_open) real_open = (open_fn)dlsym(RTLD_NEXT, SKY_STR(x264_encoder_open));
  if (!real_open) {
    fprintf(stderr, "x264_threads_preload: no x264_encoder_open to forward to\n");
    abort();
  }
  const char* threads = getenv("SKY_BENCH_X264_THREADS");
  if (threads && *threads) {
    param->i_threads = strcmp(threads, "auto") == 0 ? X264_THREADS_AUTO : atoi(threads);
  }
  x264_t* encoder = real_open(param);
  const char* log = getenv("SKY_BENCH_X264_THREADS_LOG");
  if (encoder && log && *log) {
    x264_param_t actual;
    x264_encoder_parameters(encoder, &actual);
    FILE* f = fopen(log, "a");
    if (f) {
      fprintf(f, "asked=%s %dx%d threads=%d sliced_threads=%d lookahead_threads=%d\n",
              threads ? threads : "-", actual.i_width, actual.i_height, actual.i_threads,
              actual.b_sliced_threads, actual.i_lookahead_threads);
      fclose(f);
    }
  }
  return encoder;
}
