#pragma once
// Scales a 32-bit picture (B, G, R, X or R, G, B, X in memory) into an NV12
// frame, keeping its aspect ratio: centred, with black bars where it does not
// fill the frame. Full range, BT.601 coefficients (libyuv's "J" conversion);
// the encoder signals both in the VUI. Either order goes into libyuv as it is.
//
//   LetterboxConverter converter;            // one per stream: keeps its scratch
//   converter.convert(SourceImage{grab, 1920, 1080, 1920 * 4}, *frame);
//   converter.convert(image, *frame, ChangedArea::of({0, 0, 64, 64}));  // just that
//
// Not thread-safe: one converter per producing thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/changed_area.h"
#include "base/geometry.h"
#include "base/pixel_buffer.h"

namespace sky {

// The memory order of a 32-bit pixel; the fourth byte (X or A) is ignored.
// kBgrx is a 24-bit-depth X image in 32 bits per pixel (libyuv's "ARGB"),
// kRgbx libyuv's "ABGR".
enum class PixelOrder : uint8_t { kBgrx, kRgbx };

struct SourceImage {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  PixelOrder order = PixelOrder::kBgrx;
};

// Where a source of the given size lands in a frame of the given (even) size:
// as large as fits with the source's aspect ratio, centred. Every value is even
// so that the 2x2 chroma blocks never straddle a bar's edge.
Rect letterboxRect(int32_t sourceWidth, int32_t sourceHeight, int32_t frameWidth,
                   int32_t frameHeight);

// Where a change of the source (source pixels) may show in the frame: moved
// into the letterbox; when scaled, scaled outward with a margin for the
// scaler's filter taps; even on every edge, so that whole 2x2 chroma blocks
// are written; never past the picture into the bars. Whole stays whole.
Rect letterboxChangedRect(const Rect& sourceChange, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t frameWidth, int32_t frameHeight);
ChangedArea letterboxChangedArea(const ChangedArea& sourceChange, int32_t sourceWidth,
                                 int32_t sourceHeight, int32_t frameWidth, int32_t frameHeight);

class LetterboxConverter {
 public:
  // The whole frame, bars included.
  void convert(const SourceImage& source, PixelBuffer& frame);
  // Only `frameArea` (frame pixels, from letterboxChangedArea) when the source
  // is not scaled; the rest of `frame` must already hold this layout's bars
  // and the source's pixels there. Whole, or a scaled source, converts all.
  void convert(const SourceImage& source, PixelBuffer& frame, const ChangedArea& frameArea);
  // Takes the scratch a source of this size needs for frames of this size
  // now, so that a machine short of memory says so before the first frame
  // (std::bad_alloc) rather than at it.
  void reserveFor(int32_t sourceWidth, int32_t sourceHeight, int32_t frameWidth,
                  int32_t frameHeight);

 private:
  void convertRect(const uint8_t* pixels, int pixelStride, PixelOrder order, const Rect& rect,
                   PixelBuffer& frame);

  // Reused from frame to frame: a fresh buffer costs page faults on first touch.
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> planeU_;
  std::vector<uint8_t> planeV_;
};

}  // namespace sky
