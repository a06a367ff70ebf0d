/*
 * Parses a slice NAL unit just far enough to find frame_num, and can write the unit out again with
 * other bits in that field. Both public functions go through the same parser, so they accept the
 * same kinds of unit; the reading one unescapes only the head, the rewriting one the whole
 * payload.
 */
#include "platform/x264/h264_slice_renumbering.h"

#include <algorithm>

#include "platform/x264/h264_bits.h"

namespace sky {
namespace {

constexpr int kSlice = 1;
constexpr int kIdrSlice = 5;

std::optional<SliceStart> read(std::span<const uint8_t> rbsp, uint8_t header, int log2MaxFrameNum) {
  const int type = header & 0x1f;
  if (type != kSlice && type != kIdrSlice) return std::nullopt;
  RbspReader r(rbsp);
  r.ue();  // first_mb_in_slice
  r.ue();  // slice_type
  r.ue();  // pic_parameter_set_id
  SliceStart start{.idr = type == kIdrSlice, .reference = (header & 0x60) != 0};
  // Taken before the field is read, because the rewrite needs the position of its first bit.
  start.frameNumBit = r.position();
  start.frameNum = r.bits(log2MaxFrameNum);
  if (!r.ok()) return std::nullopt;
  return start;
}

}  // namespace

std::optional<SliceStart> readSliceStart(std::span<const uint8_t> nal, int log2MaxFrameNum) {
  if (nal.empty()) return std::nullopt;
  // frame_num lies within the first few bytes; enough of them for the
  // longest exp-Golomb fields.
  const auto head = nal.subspan(1, std::min<size_t>(nal.size() - 1, 24));
  return read(unescaped(head), nal[0], log2MaxFrameNum);
}

bool appendRenumbered(std::span<const uint8_t> nal, int log2MaxFrameNum, uint32_t frameNum,
                      std::vector<uint8_t>& out) {
  if (nal.empty()) return false;
  std::vector<uint8_t> rbsp = unescaped(nal.subspan(1));
  const std::optional<SliceStart> start = read(rbsp, nal[0], log2MaxFrameNum);
  if (!start) return false;
  // Goes from the field's highest bit down. With width 4, frameNum 5 (0101) and frameNumBit 10, i
  // = 0 clears mask 0x20 in byte 1 and i = 1 sets mask 0x10.
  for (int i = 0; i < log2MaxFrameNum; ++i) {
    const size_t bit = start->frameNumBit + size_t(i);
    const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((frameNum >> (log2MaxFrameNum - 1 - i)) & 1) {
      rbsp[bit / 8] |= mask;
    } else {
      rbsp[bit / 8] = static_cast<uint8_t>(rbsp[bit / 8] & ~mask);
    }
  }
  appendStartCode(out);
  out.push_back(nal[0]);
  appendEscaped(rbsp, out);
  return true;
}

}  // namespace sky
