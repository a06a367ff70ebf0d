// Skip pictures of every slice QP and shape after a real x264 IDR: FFmpeg,
// checking strictly, decodes each to the IDR's picture.
#include "platform/x264/h264_skip_picture.h"

#include <gtest/gtest.h>

#include "platform/x264/h264_bits.h"
#include "x264_stream_fixture.h"

namespace sky {
namespace {

using test::Bytes;

// A picture with detail everywhere: any macroblock not copied shows.
void paintNoise(PixelBuffer& f) {
  uint32_t seed = 99;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      f.planeY[y * f.strideY + x] = uint8_t(seed >> 24);
    }
  }
  for (int y = 0; y < f.height / 2; ++y) {
    for (int x = 0; x < f.width; ++x) f.planeUV[y * f.strideUV + x] = uint8_t(x * 5 + y * 3);
  }
}

TEST(H264SkipPictureTest, EverySliceQpAndShapeDecodesToTheReferencePicture) {
  struct Case {
    const char* name;
    Size size;
    std::function<void(x264_param_t&)> tweak;
  };
  const Case cases[] = {
      {"CABAC and weighted prediction, as the sessions run", {320, 240}, {}},
      {"one macroblock", {16, 16}, {}},
      {"1080p: a part macroblock row", {1920, 1080}, {}},
      {"CAVLC, no weights",
       {176, 144},
       [](x264_param_t& p) {
         p.b_cabac = 0;
         p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
         p.i_keyint_max = 300;  // a wider frame_num
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StepRun run(test::stepConfig(c.size), {}, c.tweak);
    PixelBufferRef frame = run.frame();
    paintNoise(*frame);
    run.encode(*frame, ChangedArea::whole(), true, 0);
    ASSERT_EQ(run.frames().size(), 1u);
    Bytes stream = run.frames()[0].annexB;
    const std::vector<Bytes> units = test::nalUnits(stream);
    ASSERT_GE(units.size(), 3u);
    const Bytes sps = unescaped(units[0]), pps = unescaped(units[1]);
    const auto syntax =
        readStreamSyntax({sps.begin() + 1, sps.end()}, {pps.begin() + 1, pps.end()});
    ASSERT_TRUE(syntax);
    EXPECT_EQ(syntax->widthInMacroblocks, uint32_t(c.size.width + 15) / 16);
    EXPECT_EQ(syntax->heightInMacroblocks, uint32_t(c.size.height + 15) / 16);
    // Every QP: each starts CABAC in another state, some with a skip as the
    // less probable symbol. frame_num runs on past its wrap.
    const uint32_t mask = (1u << syntax->log2MaxFrameNum) - 1;
    for (int qp = 0; qp <= 51; ++qp) {
      appendSkipPicture(*syntax, uint32_t(qp + 1) & mask, qp, stream);
    }
    const test::Decoded decoded = test::decodeStrictly(stream);
    EXPECT_TRUE(decoded.ok) << decoded.errors;
    const size_t picture = test::pictureBytes(c.size);
    ASSERT_EQ(decoded.pictures.size(), 53 * picture);
    for (int i = 1; i < 53; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(std::equal(decoded.pictures.begin(), decoded.pictures.begin() + long(picture),
                             decoded.pictures.begin() + long(i * picture)));
    }
  }
}

}  // namespace
}  // namespace sky
