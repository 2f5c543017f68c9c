// The benchmarks' frames: the whole stack and the bare engine fed the library's register stream draw
// the same pictures and depths, and the same ones as before the engine's and the board's fast paths.
#include "vrek/testing/anchor_frames.h"

#include <gtest/gtest.h>


namespace vrek {
namespace anchor_frames_test {

TEST(AnchorRandomNumbers, FollowTheCLibrarysSequenceAfterSeedOne) {
  // The first values of the C library's rand() after srand(1), and the 10000th.
  test::AnchorRandom r(1);
  const int first[] = {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 424238335, 719885386};
  for (int v : first) EXPECT_EQ(r.next(), v);
  for (int i = 8; i < 10000; ++i) r.next();
  EXPECT_EQ(r.next(), 1908609430);
}

struct FrameHashes {
  int area;
  uint64_t shown;   // the picture on the screen after the flip, as RGB bytes
  uint64_t colour;  // the drawn buffer's pixels
  uint64_t depth;   // the drawn buffer's depth cells
};

// Taken on the engine and board before the span, edge-walk and status fast paths went in (the
// straightforward per-pixel engine then in the tree) and written in by hand.
constexpr FrameHashes kPinned[] = {
    {50, 0x7e7ad2a8c81134a9, 0x4b86780427c3add3, 0xa342e04eccd80d3a},
    {500, 0x370edf88da5d6527, 0x5023387e51956848, 0xb958b7222605b75b},
    {5000, 0xe41aed2fefc5a03f, 0x163af7db47a4873e, 0xf551f0d6a4d509d8},
};

class AnchorFrame : public ::testing::TestWithParam<FrameHashes> {};

TEST_P(AnchorFrame, StackAndBareEngine_DrawThePinnedPictureAndDepths) {
  const FrameHashes want = GetParam();
  test::AnchorStack stack(want.area);
  ASSERT_TRUE(stack.ok());
  const auto stream = stack.record();

  // The bare engine from power-on, fed what the library wrote through the clear and the triangles.
  std::vector<uint8_t> vram(4u << 20);
  pc::kvx::Diag diag;
  pc::kvx::KvxEngine e(vram, pc::kvx::EngineConfig{}, diag);
  e.set_rgb565(stack.card().ramdac().rgb565());
  test::EngineReplay(stream.setup).run(e);
  test::EngineReplay(stream.triangles).run(e);
  const auto span = [](std::span<const uint8_t> v, size_t at) {
    return v.subspan(at, test::AnchorStack::kBufferBytes);
  };
  const uint64_t bareColour = test::fnv1a(span(vram, test::AnchorStack::kColourB));
  const uint64_t bareDepth = test::fnv1a(span(vram, test::AnchorStack::kDepthB));

  // The whole stack: one packet list of clear, triangles and flip.
  ASSERT_TRUE(stack.frame());
  const pc::Frame shown = stack.machine().display().current();
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 400);
  const auto card = stack.card().vram();
  const uint64_t colour = test::fnv1a(span(card, test::AnchorStack::kColourB));
  const uint64_t depth = test::fnv1a(span(card, test::AnchorStack::kDepthB));

  EXPECT_EQ(bareColour, colour);
  EXPECT_EQ(bareDepth, depth);
  EXPECT_EQ(test::fnv1a(shown.rgb), want.shown) << std::hex << test::fnv1a(shown.rgb);
  EXPECT_EQ(colour, want.colour) << std::hex << colour;
  EXPECT_EQ(depth, want.depth) << std::hex << depth;
  EXPECT_EQ(stack.card().diag().unexpected(), 0u);
  EXPECT_EQ(diag.unexpected(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Areas, AnchorFrame, ::testing::ValuesIn(kPinned),
                         [](const ::testing::TestParamInfo<FrameHashes>& i) {
                           return "Area" + std::to_string(i.param.area);
                         });

}  // namespace anchor_frames_test
}  // namespace vrek
