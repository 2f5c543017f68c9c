// Whole-program runs of the pc-hello sample through its real main: headless with a script, and in the
// SDL window under Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/test_folder.h"
#include "testing/source_dir.h"
#include "testing/host_file.h"
#include "testing/xvfb.h"

namespace pc_hello_test {

using ::testing::HasSubstr;

std::string build_dir() {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), size_t(n))).parent_path().parent_path().string();
}

std::string hello_binary() { return build_dir() + "/bin/pc-hello"; }

std::string read_file(const std::filesystem::path& p) { return suite_testing::read_file(p); }

struct HostRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs pc-hello with PC_OPTIONS and extra environment; stdout and stderr go to files in `dir`.
HostRun run_hello(const pc::testing::TestFolder& dir, const std::string& options, const std::string& env = "") {
  std::string cmd = env + " PC_CONFIG=/dev/null PC_OPTIONS='" + options + "' '" + hello_binary() + "' >'" +
                    dir.str() + "/stdout.txt' 2>'" + dir.str() + "/stderr.txt' </dev/null";
  int status = std::system(cmd.c_str());
  HostRun r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = dir.read("stdout.txt");
  r.err = dir.read("stderr.txt");
  return r;
}

TEST(PcHello, ScriptedAnswers_EchoedTranscriptMatchesGoldenAndExitIs255) {
  ASSERT_TRUE(std::filesystem::exists(hello_binary())) << hello_binary();
  pc::testing::TestFolder c, out;
  c.write("t.scr",
          "# answer both questions once the program waits for a line\n"
          "wait type \"Ada\\n\"\n"
          "wait type \"blue\\n\"\n"
          "limit 60s\n");
  HostRun r = run_hello(out, "frontend=headless;drive.C=" + c.str() + ";script=" + c.str() +
                             "/t.scr;capture.console=on;capture.frames=all;capture.dir=" + out.str() + "/pc-out");
  EXPECT_EQ(r.exit_code, 255) << r.err;
  std::string golden = read_file(suite_testing::source_dir() / "platform/dos/testdata/pc_hello_transcript.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(out.read("pc-out/console.txt"), golden);
  // Host stdout echoes the console, typed lines included.
  EXPECT_THAT(r.out, HasSubstr("What is your name? Ada\r\n"));
  EXPECT_THAT(r.out, HasSubstr("What is your favourite colour? blue\r\n"));
  EXPECT_EQ(c.read("HELLO.TXT"), "name=Ada\r\ncolour=blue\r\n");
  EXPECT_EQ(c.read("HELLO.BAK"), c.read("HELLO.TXT"));
  EXPECT_TRUE(out.exists("pc-out/last.png"));
}

TEST(PcHello, MalformedScriptLine_IsAnErrorNamingTheLine) {
  pc::testing::TestFolder c, out;
  c.write("bad.scr", "wait key Enter\n+100ms kye Tab\n");
  HostRun r = run_hello(out, "frontend=headless;drive.C=" + c.str() + ";script=" + c.str() + "/bad.scr");
  EXPECT_EQ(r.exit_code, 125);
  EXPECT_THAT(r.err, HasSubstr("bad.scr:2:"));
  EXPECT_THAT(r.err, HasSubstr("unknown action 'kye'"));
}

TEST(PcHello, MalformedOptionLine_IsAnErrorNamingTheLine) {
  pc::testing::TestFolder c, out;
  c.write("pc.cfg", "# options\nheap = 16M\nlimt = 10s\n");
  std::string cmd = "PC_OPTIONS= PC_CONFIG='" + c.str() + "/pc.cfg' '" + hello_binary() + "' >/dev/null 2>'" +
                    out.str() + "/err.txt' </dev/null";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 125);
  EXPECT_THAT(out.read("err.txt"), HasSubstr("pc.cfg:3:"));
  EXPECT_THAT(out.read("err.txt"), HasSubstr("limt"));
}

TEST(PcHello, MissingDriveFolder_StopsTheStart) {
  pc::testing::TestFolder out;
  HostRun r = run_hello(out, "frontend=headless;drive.D=/nonexistent/pc-hello-drive");
  EXPECT_EQ(r.exit_code, 125);
  EXPECT_THAT(r.err, HasSubstr("/nonexistent/pc-hello-drive"));
}

bool on_path(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Pixels of a PNG file, RGB8 (empty when it cannot be read).
std::vector<uint8_t> read_png(const std::string& path, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = int(img.width);
  h = int(img.height);
  return px;
}

TEST(PcHello, WindowUnderXvfb_ShowsTheConsole) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: the window test needs an X server";
  suite_testing::Xvfb x("1024x768x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  pc::testing::TestFolder c, out;
  // No limit: in the window it is the host's time as well, which a loaded host can spend before the answers.
  // A run that never ends is ended by the test's time-out.
  c.write("t.scr", "wait type \"Ada\\n\"\nwait type \"blue\\n\"\n");
  // Leak checking stays on: in the sanitizer build the window's libraries are suppressed (cmake/lsan.supp),
  // and the run ends with its own code.
  HostRun r = run_hello(out, "frontend=window;pace=realtime;drive.C=" + c.str() + ";script=" + c.str() +
                                 "/t.scr;capture.frames=all;capture.dir=" + out.str() + "/pc-out",
                        "DISPLAY=" + x.display());
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(c.read("HELLO.BAK"), "name=Ada\r\ncolour=blue\r\n");
  int w = 0, h = 0;
  std::vector<uint8_t> px = read_png(out.str() + "/pc-out/window.png", w, h);
  ASSERT_FALSE(px.empty()) << "the window gave no picture";
  EXPECT_GE(w, 640);
  EXPECT_GE(h, 400);
  // Console text is light grey on black: the window must show a fair number of lit pixels.
  size_t lit = 0;
  for (size_t i = 0; i + 2 < px.size(); i += 3)
    if (px[i] == 0xAA && px[i + 1] == 0xAA && px[i + 2] == 0xAA) ++lit;
  EXPECT_GT(lit, 2000u);
  EXPECT_LT(lit, px.size() / 3 / 4);
}

}  // namespace pc_hello_test
