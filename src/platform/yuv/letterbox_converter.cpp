/*
 * Fits a 32-bit RGB picture into an NV12 frame with its proportions kept and black bars around it,
 * using libyuv for scaling and colour. letterboxRect alone decides the geometry, so the mapping of
 * changed areas and both convert paths agree on where the picture lies. A whole frame gets its
 * bars, is scaled into scaled_ if the sizes differ, and ends in convertRect; a partial update goes
 * straight there. Edges stay even throughout, because one chroma sample covers 2x2 pixels.
 */
#include "platform/yuv/letterbox_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace sky {
namespace {

// Rounds to the nearest even number, halves upward: 405 gives 406. The lower bound keeps a very
// thin picture one chroma sample wide; `limit` must be at least 2.
int32_t evenAtLeastTwo(double v, int32_t limit) {
  const auto even = static_cast<int32_t>(std::llround(v / 2.0)) * 2;
  return std::clamp(even, 2, limit);
}

int32_t evenFloor(int32_t v) { return v & ~1; }
// Clearing the lowest bit rounds down for negative values too (-3 gives -4), which occur once the
// frame margin is subtracted near an edge.
int64_t evenFloor64(int64_t v) { return v & ~int64_t{1}; }
int64_t evenCeil64(int64_t v) { return (v + 1) & ~int64_t{1}; }

// Source pixels either side of a sample that libyuv's bilinear scaler (and its
// box and half-size paths) may read, and frame pixels for the rounding of its
// fixed-point positions.
constexpr int64_t kScalerSourceTaps = 2;
constexpr int64_t kScalerFrameMargin = 2;

// Rows converted at a time: even, so that no 2x2 chroma block is split.
constexpr int32_t kStripRows = 32;

// `v` of `from` as a part of `to`, rounded down or up.
int64_t scaleFloor(int64_t v, int64_t to, int64_t from) { return v * to / from; }
int64_t scaleCeil(int64_t v, int64_t to, int64_t from) { return (v * to + from - 1) / from; }

// Paints the frame outside `inner` black: Y 0, Cb and Cr 128.
void paintBars(PixelBuffer& frame, const Rect& inner) {
  // Takes even coordinates. Chroma has half the rows but as many bytes a row as luma, so x and w
  // serve both planes, and one value fills Cb and Cr alike.
  auto fill = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    libyuv::SetPlane(frame.planeY + static_cast<size_t>(y) * frame.strideY + x,
                     static_cast<int>(frame.strideY), w, h, 0);
    libyuv::SetPlane(frame.planeUV + static_cast<size_t>(y / 2) * frame.strideUV + x,
                     static_cast<int>(frame.strideUV), w, h / 2, 128);
  };
  fill(0, 0, frame.width, inner.y);
  fill(0, inner.y + inner.height, frame.width, frame.height - inner.y - inner.height);
  fill(0, inner.y, inner.x, inner.height);
  fill(inner.x + inner.width, inner.y, frame.width - inner.x - inner.width, inner.height);
}

}  // namespace

Rect letterboxRect(int32_t sourceWidth, int32_t sourceHeight, int32_t frameWidth,
                   int32_t frameHeight) {
  // An empty source has no proportions to keep; returning here also avoids dividing by zero.
  if (sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, frameWidth, frameHeight};
  Rect r{0, 0, frameWidth, frameHeight};
  // Cross products compare the proportions exactly: 1920x1080 in 1280x720 gives 1382400 on both
  // sides, so no bars appear.
  const int64_t sourceWide = int64_t{sourceWidth} * frameHeight;
  const int64_t frameWide = int64_t{frameWidth} * sourceHeight;
  if (sourceWide > frameWide) {
    r.height = evenAtLeastTwo(double(frameWidth) * sourceHeight / sourceWidth, frameHeight);
  } else if (sourceWide < frameWide) {
    // For example, 1024x768 in 1280x720 becomes 960 wide, with x = 160.
    r.width = evenAtLeastTwo(double(frameHeight) * sourceWidth / sourceHeight, frameWidth);
  }
  // With an inner width of 958 in 1280, half the rest is 161, floored to 160; the right bar takes
  // the other 162.
  r.x = evenFloor((frameWidth - r.width) / 2);
  r.y = evenFloor((frameHeight - r.height) / 2);
  return r;
}

Rect letterboxChangedRect(const Rect& sourceChange, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t frameWidth, int32_t frameHeight) {
  const Rect inner = letterboxRect(sourceWidth, sourceHeight, frameWidth, frameHeight);
  const Rect change = intersection(sourceChange, {0, 0, sourceWidth, sourceHeight});
  if (change.empty()) return {};
  int64_t x0 = change.x, y0 = change.y;
  int64_t x1 = int64_t{change.x} + change.width, y1 = int64_t{change.y} + change.height;
  // At equal sizes pixels map one to one and need no margin. Otherwise the change grows by the
  // taps in source pixels, then by the margin in frame pixels: columns 300 to 310 of 1920 scaled
  // to 1280 become 196 to 210.
  if (sourceWidth != inner.width || sourceHeight != inner.height) {
    x0 = scaleFloor(std::max<int64_t>(x0 - kScalerSourceTaps, 0), inner.width, sourceWidth) -
         kScalerFrameMargin;
    y0 = scaleFloor(std::max<int64_t>(y0 - kScalerSourceTaps, 0), inner.height, sourceHeight) -
         kScalerFrameMargin;
    x1 = scaleCeil(std::min<int64_t>(x1 + kScalerSourceTaps, sourceWidth), inner.width,
                   sourceWidth) +
         kScalerFrameMargin;
    y1 = scaleCeil(std::min<int64_t>(y1 + kScalerSourceTaps, sourceHeight), inner.height,
                   sourceHeight) +
         kScalerFrameMargin;
  }
  // Inner's size and offset are even, so clamping keeps the edges even.
  x0 = std::max<int64_t>(evenFloor64(x0), 0);
  y0 = std::max<int64_t>(evenFloor64(y0), 0);
  x1 = std::min<int64_t>(evenCeil64(x1), inner.width);
  y1 = std::min<int64_t>(evenCeil64(y1), inner.height);
  // Up to here the edges were relative to the picture; the offset of the bars is added last.
  return {static_cast<int32_t>(inner.x + x0), static_cast<int32_t>(inner.y + y0),
          static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

ChangedArea letterboxChangedArea(const ChangedArea& sourceChange, int32_t sourceWidth,
                                 int32_t sourceHeight, int32_t frameWidth, int32_t frameHeight) {
  if (sourceChange.isWhole()) return ChangedArea::whole();
  ChangedArea mapped;
  for (const Rect& r : sourceChange.rects()) {
    mapped.add(letterboxChangedRect(r, sourceWidth, sourceHeight, frameWidth, frameHeight));
  }
  return mapped;
}

void LetterboxConverter::convert(const SourceImage& source, PixelBuffer& frame,
                                 const ChangedArea& frameArea) {
  const Rect inner = letterboxRect(source.width, source.height, frame.width, frame.height);
  // Only an unscaled picture can be updated in parts; a scaled one is redone in full, bars
  // included, however small the area.
  if (frameArea.isWhole() || source.width != inner.width || source.height != inner.height) {
    return convert(source, frame);
  }
  // The bars are not painted on this path, so the buffer must already hold them from an earlier
  // whole conversion.
  for (const Rect& r : frameArea.rects()) {
    // Even edges inside the picture, whatever the caller passed.
    const int32_t x0 = std::max(evenFloor(r.x), inner.x);
    const int32_t y0 = std::max(evenFloor(r.y), inner.y);
    const int32_t x1 =
        std::min(static_cast<int32_t>(evenCeil64(int64_t{r.x} + r.width)), inner.x + inner.width);
    const int32_t y1 =
        std::min(static_cast<int32_t>(evenCeil64(int64_t{r.y} + r.height)), inner.y + inner.height);
    if (x1 <= x0 || y1 <= y0) continue;
    // The source has no bars, so the inner offset comes off again; a pixel is 4 bytes.
    const uint8_t* pixels = source.data + static_cast<size_t>(y0 - inner.y) * source.stride +
                            static_cast<size_t>(x0 - inner.x) * 4;
    convertRect(pixels, static_cast<int>(source.stride), source.order, {x0, y0, x1 - x0, y1 - y0},
                frame);
  }
}

void LetterboxConverter::convert(const SourceImage& source, PixelBuffer& frame) {
  const Rect inner = letterboxRect(source.width, source.height, frame.width, frame.height);
  paintBars(frame, inner);

  const uint8_t* pixels = source.data;
  int pixelStride = static_cast<int>(source.stride);
  if (source.width != inner.width || source.height != inner.height) {
    // The vector keeps its capacity, so further frames of the same size allocate nothing here.
    scaled_.resize(static_cast<size_t>(inner.width) * inner.height * 4);
    // Each channel is filtered alike, so the scaled copy keeps the order.
    libyuv::ARGBScale(source.data, static_cast<int>(source.stride), source.width, source.height,
                      scaled_.data(), inner.width * 4, inner.width, inner.height,
                      libyuv::kFilterBilinear);
    pixels = scaled_.data();
    pixelStride = inner.width * 4;
  }

  convertRect(pixels, pixelStride, source.order, inner, frame);
}

// Mirrors the sizes convert and convertRect ask for. No rect is wider than `inner`, so after this
// their resizes for the same sizes stay within capacity.
void LetterboxConverter::reserveFor(int32_t sourceWidth, int32_t sourceHeight, int32_t frameWidth,
                                    int32_t frameHeight) {
  const Rect inner = letterboxRect(sourceWidth, sourceHeight, frameWidth, frameHeight);
  if (sourceWidth != inner.width || sourceHeight != inner.height) {
    scaled_.reserve(static_cast<size_t>(inner.width) * inner.height * 4);
  }
  const size_t chromaBytes = static_cast<size_t>(inner.width / 2) * (kStripRows / 2);
  planeU_.reserve(chromaBytes);
  planeV_.reserve(chromaBytes);
}

void LetterboxConverter::convertRect(const uint8_t* pixels, int pixelStride, PixelOrder order,
                                     const Rect& rect, PixelBuffer& frame) {
  // libyuv names channels from the high byte of a little-endian word, so its ABGR is R, G, B, X in
  // memory. The J variants produce full-range BT.601.
  const auto toJ420 = order == PixelOrder::kRgbx ? &libyuv::ABGRToJ420 : &libyuv::ARGBToJ420;
  // In strips of rows, so that the planar chroma scratch stays small.
  const int chromaWidth = rect.width / 2;
  const size_t chromaBytes = static_cast<size_t>(chromaWidth) * (kStripRows / 2);
  // Grows but never shrinks, so rects of varying width do not refill the scratch; its rows are
  // packed at chromaWidth, whatever the vector's size.
  planeU_.resize(std::max(planeU_.size(), chromaBytes));
  planeV_.resize(std::max(planeV_.size(), chromaBytes));
  for (int32_t top = 0; top < rect.height; top += kStripRows) {
    // A height of 70 goes as 32, 32 and 6 rows. The rect's height must be even, or rows / 2 would
    // drop the last chroma row.
    const int32_t rows = std::min(kStripRows, rect.height - top);
    const int32_t y = rect.y + top;
    uint8_t* lumaOrigin = frame.planeY + static_cast<size_t>(y) * frame.strideY + rect.x;
    toJ420(pixels + static_cast<size_t>(top) * pixelStride, pixelStride, lumaOrigin,
           static_cast<int>(frame.strideY), planeU_.data(), chromaWidth, planeV_.data(),
           chromaWidth, rect.width, rows);
    // One Cb, Cr pair per two pixels: the chroma origin is `rect.x` bytes in.
    uint8_t* chromaOrigin = frame.planeUV + static_cast<size_t>(y / 2) * frame.strideUV + rect.x;
    // NV12 wants Cb and Cr interleaved, while the conversion above writes them as separate planes.
    libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, chromaOrigin,
                         static_cast<int>(frame.strideUV), chromaWidth, rows / 2);
  }
}

}  // namespace sky
