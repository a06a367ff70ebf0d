#include "platform/x264/x264_access_unit.h"

#include <algorithm>
#include <array>

namespace sky {
namespace {

constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};

bool handedOn(const x264_nal_t& nal) { return nal.i_type != NAL_SEI; }

}  // namespace

std::span<const uint8_t> wireAccessUnit(std::span<const x264_nal_t> nals,
                                        std::vector<uint8_t>& scratch) {
  if (nals.empty()) return {};
  size_t runBytes = 0;
  size_t wireBytes = 0;
  bool asWritten = true;
  for (const x264_nal_t& nal : nals) {
    const size_t startCode = nal.b_long_startcode ? 4 : 3;
    runBytes += static_cast<size_t>(nal.i_payload);
    if (handedOn(nal))
      wireBytes += kStartCode.size() + static_cast<size_t>(nal.i_payload) - startCode;
    asWritten = asWritten && nal.b_long_startcode && handedOn(nal);
  }
  if (asWritten) return {nals[0].p_payload, runBytes};

  scratch.resize(wireBytes);
  uint8_t* out = scratch.data();
  for (const x264_nal_t& nal : nals) {
    if (!handedOn(nal)) continue;
    const size_t startCode = nal.b_long_startcode ? 4 : 3;
    const size_t unitBytes = static_cast<size_t>(nal.i_payload) - startCode;
    out = std::copy(kStartCode.begin(), kStartCode.end(), out);
    out = std::copy(nal.p_payload + startCode, nal.p_payload + startCode + unitBytes, out);
  }
  return scratch;
}

}  // namespace sky
