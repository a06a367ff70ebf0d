/*
 * Drops SEI units from x264's output and closes the gaps in place, turning each kept unit's length
 * prefix into a start code.
 */
#include "platform/x264/x264_access_unit.h"

#include <cstring>

#include "platform/x264/h264_bits.h"

namespace sky {
namespace {

bool handedOn(const x264_nal_t& nal) { return nal.i_type != NAL_SEI; }

}  // namespace

std::span<const uint8_t> wireAccessUnit(std::span<x264_nal_t> nals) {
  if (nals.empty()) return {};
  uint8_t* const begin = nals[0].p_payload;
  uint8_t* end = begin;  // where the next unit handed on belongs
  for (x264_nal_t& nal : nals) {
    if (!handedOn(nal) || nal.i_payload < 4) continue;
    const size_t bytes = static_cast<size_t>(nal.i_payload);
    // The ranges may overlap, hence memmove; the start code goes in afterwards, or the moved
    // length prefix would overwrite it.
    if (nal.p_payload != end) std::memmove(end, nal.p_payload, bytes);
    std::memcpy(end, kStartCode, sizeof kStartCode);
    end += bytes;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace sky
