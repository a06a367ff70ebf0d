#include "platform/x264/h264_stream_syntax.h"

#include "platform/x264/h264_bits.h"

namespace sky {
namespace {

// The profiles whose SPS carries chroma format, bit depths and scaling lists.
bool hasChromaFormat(uint32_t profile) {
  constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (const uint32_t p : kProfiles) {
    if (p == profile) return true;
  }
  return false;
}

constexpr uint32_t kPocType2 = 2;
constexpr uint32_t kMaxPicInitQpMinus26 = 25;

}  // namespace

std::optional<H264StreamSyntax> readStreamSyntax(std::span<const uint8_t> spsRbsp,
                                                 std::span<const uint8_t> ppsRbsp) {
  H264StreamSyntax syntax;
  RbspReader sps(spsRbsp);
  const uint32_t profile = sps.bits(8);
  sps.bits(16);  // constraint flags, level
  const uint32_t spsId = sps.ue();
  uint32_t chromaFormat = 1;
  if (hasChromaFormat(profile)) {
    chromaFormat = sps.ue();
    if (chromaFormat > 1) return std::nullopt;  // 4:2:2 and 4:4:4 not written here
    const uint32_t lumaDepth = sps.ue();
    const uint32_t chromaDepth = sps.ue();
    sps.bit();  // transform bypass: skips carry no residual
    const bool scalingMatrices = sps.bit();
    if (lumaDepth != 0 || chromaDepth != 0 || scalingMatrices) return std::nullopt;
  }
  syntax.chroma = chromaFormat != 0;
  const uint32_t log2MaxFrameNumMinus4 = sps.ue();
  if (log2MaxFrameNumMinus4 > 12) return std::nullopt;
  syntax.log2MaxFrameNum = static_cast<int>(log2MaxFrameNumMinus4) + 4;
  if (sps.ue() != kPocType2) return std::nullopt;
  if (sps.ue() != 1) return std::nullopt;  // max_num_ref_frames
  sps.bit();                               // gaps in frame_num allowed: ours leave none
  syntax.widthInMacroblocks = sps.ue() + 1;
  syntax.heightInMacroblocks = sps.ue() + 1;
  if (!sps.bit()) return std::nullopt;  // frame_mbs_only
  if (!sps.ok() || syntax.widthInMacroblocks > 1024 || syntax.heightInMacroblocks > 1024) {
    return std::nullopt;
  }

  RbspReader pps(ppsRbsp);
  syntax.ppsId = pps.ue();
  if (pps.ue() != spsId) return std::nullopt;
  syntax.cabac = pps.bit();
  pps.bit();                               // bottom field order: frames only
  if (pps.ue() != 0) return std::nullopt;  // slice groups
  pps.ue();                                // reference indices: each skip slice sets its own
  pps.ue();
  syntax.weightedPrediction = pps.bit();
  pps.bits(2);  // bi-predictive weights: no B slices here
  const int32_t picInitQpMinus26 = pps.se();
  if (picInitQpMinus26 < -26 || picInitQpMinus26 > int32_t{kMaxPicInitQpMinus26}) {
    return std::nullopt;
  }
  syntax.picInitQp = 26 + picInitQpMinus26;
  pps.se();  // pic_init_qs
  pps.se();  // chroma QP offset
  syntax.deblockingControl = pps.bit();
  pps.bit();                           // constrained intra prediction
  if (pps.bit()) return std::nullopt;  // redundant_pic_cnt present
  if (!pps.ok() || syntax.ppsId > 255) return std::nullopt;
  return syntax;
}

}  // namespace sky
