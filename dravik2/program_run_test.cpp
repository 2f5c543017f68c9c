// The show as `./suite run dravik2` starts it, from its run profile with a script: each slide by name as it
// starts, a picture early in the fight and a later one, the console against its golden file, exit 0 on Esc,
// and nothing written but below the program's run folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik/testing/program_run.h"
#include "dravik2/program.h"
#include "dravik2/testing/show_test.h"
#include "testing/png_read.h"
#include "testing/source_dir.h"

namespace dravik2 {
namespace program_run_test {

using suite_testing::decode_png;
using Profile = testing::ShowTest;

// Times from the first slide: each slide a tenth of a second after its start by the table (each start
// comes a little later than the last one's time, by the picture's reading), a picture early in the fight
// after the last slide's five seconds and the start call's two, one five seconds on, and Esc in the next
// slide show.
std::string show_script() {
  std::string s = "wait capture start\n+100ms capture kvx1\n";
  for (size_t i = 1; i < testing::kExpectedSlides.size(); ++i) {
    const std::string name(testing::kExpectedSlides[i].picture);
    s += "+" + std::to_string(testing::kExpectedSlides[i - 1].seconds * 1000 + 100) + "ms capture " +
         name.substr(0, name.find('.')) + "\n";
  }
  return s + "+7s capture fight-start\n+5s capture fight-later\n+12s key esc\nlimit 300s\n";
}

TEST_F(Profile, SuiteRunShowsTheSlidesAndAFightAndEndsOnEsc) {
  const dravik::testing::ProfiledRun p =
      dravik::testing::run_profiled(out.path() / "profile", show_script(), "", "dravik2");
  EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
  const std::vector<uint8_t> golden =
      dravik::testing::host_bytes(suite_testing::source_dir() / "dravik2" / "testdata" / "show_console.txt");
  ASSERT_EQ(p.captures.count("console.txt"), 1u);
  EXPECT_EQ(p.captures.at("console.txt"), std::string(golden.begin(), golden.end()));

  auto picture = [&](const std::string& name) {
    const auto it = p.captures.find(name + ".png");
    return it == p.captures.end() ? pc::Frame{} : decode_png(it->second);
  };
  for (const testing::ExpectedSlide& slide : testing::kExpectedSlides) {
    const std::string name(slide.picture);
    SCOPED_TRACE(name);
    EXPECT_EQ(dravik::testing::share_of_picture(picture(name.substr(0, name.find('.'))),
                                                dravik::testing::bmp_picture(show_dir() / "bmp" / name)),
              1.0);
  }
  // The fight draws its fighters over the arena's backdrop, and moves on.
  const pc::Frame first = picture("fight-start"), later = picture("fight-later");
  const pc::Frame arena = dravik::testing::bmp_picture(show_dir() / "bmp" / "bback.bmp");
  ASSERT_EQ(first.width, 640);
  EXPECT_LT(dravik::testing::share_of_picture(first, dravik::testing::bmp_picture(show_dir() / "bmp" / "qel3.bmp")), 0.5);
  EXPECT_GT(dravik::testing::share_of_picture(first, arena), 0.05);
  EXPECT_NE(first.rgb, later.rgb);
  for (const char* name : {"midi.log", "dsp-0.wav"}) EXPECT_EQ(p.captures.count(name), 1u) << name;

  ASSERT_FALSE(p.written.empty());
  for (const auto& [path, bytes] : p.written) EXPECT_TRUE(path.starts_with("kvx-suite/run/dravik2/")) << path;
}

}  // namespace program_run_test
}  // namespace dravik2
