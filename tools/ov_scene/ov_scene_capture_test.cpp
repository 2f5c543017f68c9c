// ov-scene through its real main with `capture.frames=all`, twice into one capture folder: only the second
// run's pictures stay, each a whole picture of the mode, and last.png is the last one shown.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"

namespace ov_scene_capture_test {

namespace fs = std::filesystem;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Picture read_png(const fs::path& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
  img.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) return {};
  p.width = int(img.width);
  p.height = int(img.height);
  return p;
}

pc::testing::HostRun run_ov_scene(const pc::testing::TestFolder& cwd, const std::string& frames) {
  pc::testing::HostRunOptions o;
  o.cwd = cwd.str();
  o.env = {"PC_CONFIG=/dev/null", "XDG_DATA_HOME=" + cwd.str() + "/data",
           "PC_OPTIONS=frontend=headless;capture.frames=all;capture.dir=pics;drive.C=" + cwd.str()};
  o.args = {frames};
  o.timeout_s = 240;
  return pc::testing::run_host(OV_SCENE_EXE, o);
}

TEST(OvSceneCapture, TwoRunsIntoOneFolder_KeepOnlyTheSecondRunsWholePictures) {
  pc::testing::TestFolder cwd;
  cwd.write("pics/notes.txt", "the user's own file\n");
  // The first run shows more frames than the second: its later frame files would outlast a second run
  // that only wrote over its own.
  for (const char* frames : {"5", "3"}) {
    SCOPED_TRACE(frames);
    const auto before = fs::file_time_type::clock::now();
    pc::testing::HostRun r = run_ov_scene(cwd, frames);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(r.out.find(std::string(frames) + " frames"), std::string::npos) << r.out;

    std::map<int, Picture> shown;  // by present serial
    for (const auto& e : fs::directory_iterator(cwd.path() / "pics")) {
      const std::string name = e.path().filename().string();
      if (name == "notes.txt" || name == "last.png") continue;
      ASSERT_TRUE(name.starts_with("frame-") && name.ends_with(".png")) << name;
      EXPECT_GE(e.last_write_time(), before) << name << " is left from the earlier run";
      shown[std::stoi(name.substr(6))] = read_png(e.path());
    }
    // One picture per frame drawn, and the scene shown once before the first frame's flip at most.
    EXPECT_GE(shown.size(), size_t(std::stoi(frames)));
    EXPECT_LE(shown.size(), size_t(std::stoi(frames)) + 1);
    for (const auto& [serial, p] : shown) {
      EXPECT_EQ(p.width, 640) << serial;
      EXPECT_EQ(p.height, 400) << serial;
      size_t lit = 0;
      for (uint8_t b : p.rgb) lit += b != 0;
      EXPECT_GT(lit, p.rgb.size() / 20) << "frame " << serial << " is (nearly) black";
    }
    ASSERT_FALSE(shown.empty());
    const Picture last = read_png(cwd.path() / "pics/last.png");
    EXPECT_EQ(last.width, shown.rbegin()->second.width);
    EXPECT_EQ(last.height, shown.rbegin()->second.height);
    EXPECT_TRUE(last.rgb == shown.rbegin()->second.rgb) << "last.png is not the last frame shown";
    EXPECT_EQ(cwd.read("pics/notes.txt"), "the user's own file\n");
  }
}

}  // namespace ov_scene_capture_test
