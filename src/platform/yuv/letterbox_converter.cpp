#include "platform/yuv/letterbox_converter.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace sky {
namespace {

int32_t evenAtLeastTwo(double v, int32_t limit) {
  const auto even = static_cast<int32_t>(std::llround(v / 2.0)) * 2;
  return std::clamp(even, 2, limit);
}

int32_t evenFloor(int32_t v) { return v & ~1; }

// Paints the frame outside `inner` black: Y 0, Cb and Cr 128.
void paintBars(PixelBuffer& frame, const Rect& inner) {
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
  if (sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, frameWidth, frameHeight};
  Rect r{0, 0, frameWidth, frameHeight};
  const int64_t sourceWide = int64_t{sourceWidth} * frameHeight;
  const int64_t frameWide = int64_t{frameWidth} * sourceHeight;
  if (sourceWide > frameWide) {
    r.height = evenAtLeastTwo(double(frameWidth) * sourceHeight / sourceWidth, frameHeight);
  } else if (sourceWide < frameWide) {
    r.width = evenAtLeastTwo(double(frameHeight) * sourceWidth / sourceHeight, frameWidth);
  }
  r.x = evenFloor((frameWidth - r.width) / 2);
  r.y = evenFloor((frameHeight - r.height) / 2);
  return r;
}

void LetterboxConverter::convert(const BgrxImage& source, PixelBuffer& frame) {
  const Rect inner = letterboxRect(source.width, source.height, frame.width, frame.height);
  paintBars(frame, inner);

  const uint8_t* pixels = source.data;
  int pixelStride = static_cast<int>(source.stride);
  if (source.width != inner.width || source.height != inner.height) {
    scaled_.resize(static_cast<size_t>(inner.width) * inner.height * 4);
    libyuv::ARGBScale(source.data, static_cast<int>(source.stride), source.width, source.height,
                      scaled_.data(), inner.width * 4, inner.width, inner.height,
                      libyuv::kFilterBilinear);
    pixels = scaled_.data();
    pixelStride = inner.width * 4;
  }

  const int chromaWidth = inner.width / 2;
  const size_t chromaBytes = static_cast<size_t>(chromaWidth) * (inner.height / 2);
  planeU_.resize(chromaBytes);
  planeV_.resize(chromaBytes);
  uint8_t* lumaOrigin = frame.planeY + static_cast<size_t>(inner.y) * frame.strideY + inner.x;
  libyuv::ARGBToJ420(pixels, pixelStride, lumaOrigin, static_cast<int>(frame.strideY),
                     planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, inner.width,
                     inner.height);
  // One Cb, Cr pair per two pixels: the chroma origin is `inner.x` bytes in.
  uint8_t* chromaOrigin =
      frame.planeUV + static_cast<size_t>(inner.y / 2) * frame.strideUV + inner.x;
  libyuv::MergeUVPlane(planeU_.data(), chromaWidth, planeV_.data(), chromaWidth, chromaOrigin,
                       static_cast<int>(frame.strideUV), chromaWidth, inner.height / 2);
}

}  // namespace sky
