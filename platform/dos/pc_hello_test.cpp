// Whole-program runs of the pc-hello sample through its real main: headless with a script, and in the
// SDL window under Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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

namespace {

using ::testing::HasSubstr;

std::string build_dir() {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), size_t(n))).parent_path().parent_path().string();
}

std::string hello_binary() { return build_dir() + "/bin/pc-hello"; }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
                             "/t.scr;capture.console=on;capture.dir=" + out.str() + "/pc-out");
  EXPECT_EQ(r.exit_code, 255) << r.err;
  std::string golden = read_file(std::filesystem::path(SUITE_SOURCE_DIR) / "tools/pc_hello/testdata/transcript.txt");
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

}  // namespace
