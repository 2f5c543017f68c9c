// The show left running with sound for SOAK_SECONDS virtual seconds (60 unless set; 600 for the ten-minute
// runs of the sanitizer build), then Esc on a slide: exit 0, nothing left behind but the sound library's DOS
// blocks, and the heap's live blocks the same at the start of every slide show from the second on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik2/program.h"
#include "dravik2/testing/show_test.h"
#include "testing/soak.h"

namespace dravik2 {
namespace program_soak_test {

using Soak = testing::ShowTest;

TEST_F(Soak, SlidesAndFightsWithSoundUntilEsc) {
  const int seconds = suite_testing::soak_seconds();
  dravik::testing::Typist typist;
  std::vector<size_t> heap_at_show;  // live blocks at the start of each slide show
  int shows_seen = 0;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    // A second into each show's first slide, when the picture's reading and its upload to the card are
    // over.
    if (show.slide_shows != shows_seen && show.slide == 0) {
      shows_seen = show.slide_shows;
      m.clock().schedule(m.clock().now() + pc::kPitHz, [&m, &heap_at_show] { heap_at_show.push_back(m.heap().live_blocks()); });
    }
    if (typist.seconds() >= seconds && show.slide >= 0 && typist.idle()) typist.tap("esc");
  };
  suite_testing::HostMemoryWatch host_memory(seconds);
  const pc::RunResult r =
      show_run(show_config("limit " + std::to_string(seconds + 300) + "s").set("capture.audio", "off"));
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000000);
  EXPECT_EQ(dravik::testing::left_behind(r.leaks), "");
  ASSERT_GE(heap_at_show.size(), 1u + size_t(seconds) / 80);
  for (size_t i = 2; i < heap_at_show.size(); ++i) {
    EXPECT_EQ(heap_at_show[i], heap_at_show[1]) << "slide show " << i + 1;
  }
}

}  // namespace program_soak_test
}  // namespace dravik2
