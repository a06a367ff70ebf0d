#include "platform/x264/h264_skip_picture.h"

#include "platform/x264/h264_bits.h"
#include "platform/x264/h264_cabac_writer.h"

namespace sky {
namespace {

constexpr uint8_t kReferenceSliceHeader = 0x41;  // nal_ref_idc 2, type 1 (non-IDR slice)
constexpr uint32_t kSliceTypeP = 0;
constexpr uint32_t kDeblockingOff = 1;
// (m, n) of mb_skip_flag's first context in P slices, cabac_init_idc 0. With
// every neighbour skipped the context increment is always 0.
constexpr int kSkipFlagM = 23;
constexpr int kSkipFlagN = 33;

void writeHeader(const H264StreamSyntax& syntax, uint32_t frameNum, int sliceQp, RbspWriter& w) {
  w.ue(0);  // first_mb_in_slice
  w.ue(kSliceTypeP);
  w.ue(syntax.ppsId);
  w.bits(frameNum, syntax.log2MaxFrameNum);
  // Progressive frames, no IDR, picture order type 2: nothing more here.
  w.bit(true);   // num_ref_idx_active_override_flag ...
  w.ue(0);       // ... to one reference, whatever the PPS's default
  w.bit(false);  // ref_pic_list_modification_flag_l0
  if (syntax.weightedPrediction) {
    w.ue(0);                     // luma_log2_weight_denom
    if (syntax.chroma) w.ue(0);  // chroma_log2_weight_denom
    w.bit(false);                // luma_weight_l0_flag: the default weight
    if (syntax.chroma) w.bit(false);
  }
  w.bit(false);               // adaptive_ref_pic_marking_mode_flag: sliding window
  if (syntax.cabac) w.ue(0);  // cabac_init_idc
  w.se(sliceQp - syntax.picInitQp);
  if (syntax.deblockingControl) w.ue(kDeblockingOff);
}

}  // namespace

void appendSkipPicture(const H264StreamSyntax& syntax, uint32_t frameNum, int sliceQp,
                       std::vector<uint8_t>& out) {
  const uint32_t macroblocks = syntax.widthInMacroblocks * syntax.heightInMacroblocks;
  RbspWriter w;
  writeHeader(syntax, frameNum, sliceQp, w);
  if (syntax.cabac) {
    w.alignWithOnes();
    CabacWriter cabac(w);
    CabacContext skip = CabacContext::initial(kSkipFlagM, kSkipFlagN, sliceQp);
    for (uint32_t mb = 0; mb < macroblocks; ++mb) {
      cabac.encode(skip, 1);                   // mb_skip_flag
      cabac.terminate(mb + 1 == macroblocks);  // end_of_slice_flag
    }
    while (!w.byteAligned()) w.bit(false);
  } else {
    w.ue(macroblocks);  // mb_skip_run: the whole picture, then no more data
    w.trailingBits();
  }
  appendStartCode(out);
  out.push_back(kReferenceSliceHeader);
  appendEscaped(w.bytes(), out);
}

}  // namespace sky
