#pragma once
// H.264's binary arithmetic coder, the encoding side, over an RbspWriter:
// regular bins with an adaptive context, and the terminating bin that ends
// a slice. Pure; the few contexts a caller needs it keeps itself.
//
//   CabacContext skip = CabacContext::initial(23, 33, sliceQp);
//   CabacWriter cabac(writer);          // writer byte-aligned, as slice data starts
//   cabac.encode(skip, 1);  cabac.terminate(true);   // the last one flushes

#include <cstdint>

#include "platform/x264/h264_bits.h"

namespace sky {

struct CabacContext {
  uint8_t state = 0;  // pStateIdx, 0 to 63
  uint8_t mps = 0;    // valMPS
  // The context a slice starts with, from its (m, n) pair and the slice QP.
  static CabacContext initial(int m, int n, int sliceQp);
};

class CabacWriter {
 public:
  explicit CabacWriter(RbspWriter& out) : out_(out) {}
  void encode(CabacContext& context, int bin);
  // A terminating bin; with 1 the coder flushes, and its last bit written
  // is the RBSP's stop bit: only zero bits to the byte boundary remain.
  void terminate(bool last);

 private:
  void renormalise();
  void put(int bit);

  RbspWriter& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 510;
  uint32_t outstanding_ = 0;
  bool first_ = true;
};

}  // namespace sky
