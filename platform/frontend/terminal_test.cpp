// Programs in a terminal and fed from a pipe, through their real main: typed lines under a pseudo-terminal
// with the terminal's mode given back, an arrow key reaching the BIOS, Ctrl+C and signals ending the run,
// piped answers and their end, and drive C in the suite's data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"

namespace terminal_test {

using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// A child on a pseudo-terminal, the way a user's shell starts a program.
class PtyRun {
 public:
  // Starts `child` (which must end the process) with the given environment on a fresh pseudo-terminal.
  PtyRun(const std::vector<std::string>& env, const std::function<int()>& child) {
    // The terminal's mode is read before the child exists: once it runs, it may make the terminal raw at
    // any moment. The terminal side stays open here too, so its mode can be read after the child is gone.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      if (::login_tty(slave_) != 0) ::_exit(126);
      for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "PC_OPTIONS", "PC_CONFIG", "CI"}) ::unsetenv(v);
      for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
      ::_exit(child());
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  ~PtyRun() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // Reads output until `text` has appeared (true) or the time is up.
  bool wait_for(const std::string& text, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out_.find(text, seen_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !read_some(50)) {
        if (std::chrono::steady_clock::now() > end) return false;
      }
    }
    seen_ = out_.find(text, seen_) + text.size();
    return true;
  }
  void type(const std::string& bytes) { EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Waits for the child's end and returns its exit code (-1: it did not exit by itself).
  int exit_code(int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      read_some(20);
      if (std::chrono::steady_clock::now() > end) return -1;
    }
    done_ = true;
    while (read_some(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const termios& mode_before() const { return before_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }

 private:
  bool read_some(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1;
  termios before_{};
  std::string out_;
  size_t seen_ = 0;
  bool done_ = false;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cc[VMIN] == b.c_cc[VMIN];
}

int exec_hello() {
  std::string exe = pc::testing::program("pc-hello");
  ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
  return 127;
}

TEST(TerminalRun, TypedLinesAnswerPcHelloAndTheTerminalModeComesBack) {
  TestFolder c, data;
  PtyRun run({"XDG_DATA_HOME=" + data.str(), "PC_OPTIONS=drive.C=" + c.str()}, exec_hello);
  ASSERT_TRUE(run.wait_for("What is your name? ")) << run.output();
  // The program reads a raw terminal: no line editing or echo of the terminal's own.
  EXPECT_FALSE(run.mode().c_lflag & ICANON);
  EXPECT_FALSE(run.mode().c_lflag & ECHO);
  run.type("Ann\r");
  ASSERT_TRUE(run.wait_for("What is your favourite colour? ")) << run.output();
  run.type("blux\x7f" "e\r");  // Backspace edits the line as DOS does
  EXPECT_EQ(run.exit_code(), 255) << run.output();
  EXPECT_THAT(run.output(), HasSubstr("Hello, Ann! blue is a fine colour."));
  EXPECT_TRUE(same_mode(run.mode(), run.mode_before())) << "the terminal was left in raw mode";
  EXPECT_EQ(c.read("HELLO.TXT"), "name=Ann\r\ncolour=blue\r\n");
}

// Reads two keys through int 16h, the old function and the enhanced one, and shows what they gave.
int two_keys_main(int, char**) {
  dos::printf("ready\n");
  pc::Regs r;
  r.set_ah(0x00);
  pc::int86(0x16, r);
  pc::Regs e;
  e.set_ah(0x10);
  pc::int86(0x16, e);
  dos::printf("keys %04X %04X\n", r.ax(), e.ax());
  return 0;
}

TEST(TerminalRun, ArrowKeysReachTheBiosAsExtendedKeys) {
  TestFolder c, data;
  PtyRun run({"XDG_DATA_HOME=" + data.str(), "PC_OPTIONS=drive.C=" + c.str()}, [] {
    char name[] = "KEYS";
    char* argv[] = {name, nullptr};
    return pc::host_main(1, argv, two_keys_main);
  });
  ASSERT_TRUE(run.wait_for("ready")) << run.output();
  run.type("\x1b[A\x1b[B");
  EXPECT_EQ(run.exit_code(), 0) << run.output();
  // Up through function 00h: scan 48h, no character; Down through 10h keeps the grey-key marker E0h.
  EXPECT_THAT(run.output(), HasSubstr("keys 4800 50E0"));
  EXPECT_TRUE(same_mode(run.mode(), run.mode_before()));
}

TEST(TerminalRun, CtrlCAndSignalsEndTheRunWithTheShellsCodes) {
  struct Case {
    const char* how;
    int signal;  // 0: Ctrl+C typed
    int exit_code;
  };
  for (const Case& k : {Case{"Ctrl+C", 0, 130}, Case{"SIGTERM", SIGTERM, 143}, Case{"SIGHUP", SIGHUP, 129}}) {
    SCOPED_TRACE(k.how);
    TestFolder c, data;
    PtyRun run({"XDG_DATA_HOME=" + data.str(), "PC_OPTIONS=drive.C=" + c.str()}, exec_hello);
    ASSERT_TRUE(run.wait_for("What is your name? ")) << run.output();
    if (k.signal == 0) run.type("\x03");
    else ::kill(run.pid(), k.signal);
    EXPECT_EQ(run.exit_code(), k.exit_code) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("run ended: "));
    EXPECT_TRUE(same_mode(run.mode(), run.mode_before()));
    EXPECT_FALSE(c.exists("HELLO.TXT"));
  }
}

// With a script its keys are the only ones: what is typed in the terminal is not read (and not echoed),
// and Ctrl+C still ends the run. The script has no limit: in the terminal it is the host's time as well.
TEST(TerminalRun, WithAScriptTypedKeysAreNotReadAndCtrlCStillEnds) {
  TestFolder c, data, cwd;
  cwd.write("late.scr", "@2s type \"Ada\\n\"\n");
  PtyRun run({"XDG_DATA_HOME=" + data.str(), "PC_OPTIONS=drive.C=" + c.str() + ";script=" + cwd.str() + "/late.scr"},
             exec_hello);
  ASSERT_TRUE(run.wait_for("What is your name? ")) << run.output();
  EXPECT_FALSE(run.mode().c_lflag & ECHO);
  run.type("Bob\r");
  ASSERT_TRUE(run.wait_for("What is your favourite colour? ")) << run.output();
  EXPECT_THAT(run.output(), HasSubstr("What is your name? Ada\r"));
  EXPECT_THAT(run.output(), Not(HasSubstr("Bob")));
  run.type("\x03");
  EXPECT_EQ(run.exit_code(), 130) << run.output();
  EXPECT_TRUE(same_mode(run.mode(), run.mode_before())) << "the terminal was left in raw mode";
}

// Asks a question on the console, then shows a graphics mode until a key, and goes back to text.
int graphics_main(int, char**) {
  char line[32];
  dos::printf("Your name? ");
  if (!dos::fgets(line, sizeof line, dos::con_in())) return 1;
  pc::Regs r;
  r.eax = 0x0013;
  pc::int86(0x10, r);
  for (int i = 0; i < 2; ++i) {  // two keys: the notice is said once however long the mode lasts
    pc::Regs k;
    k.set_ah(0x00);
    pc::int86(0x16, k);
  }
  r.eax = 0x0003;
  pc::int86(0x10, r);
  dos::printf("back in text\n");
  return 0;
}

// Once the program leaves the console for graphics, the terminal says, once, that it cannot show the
// pictures and how to see them: a display, or the frame captures and the folder they go to.
TEST(TerminalRun, AGraphicsModeIsSaidOnceWithTheWaysToSeeIt) {
  struct Case {
    const char* options;
    std::vector<std::string> says;
  };
  TestFolder c, data, out;
  const std::string folder = out.str() + "/shots";
  const Case cases[] = {
      {"", {"display", "PC_OPTIONS=\"capture.frames=all\"", "PNG files to " + folder + "\r\n"}},
      {";capture.frames=all", {"its pictures are being written as PNG files to " + folder + "\r\n"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    PtyRun run({"XDG_DATA_HOME=" + data.str(),
                "PC_OPTIONS=drive.C=" + c.str() + ";capture.dir=" + folder + k.options},
               [] {
                 char name[] = "GRAPHICS";
                 char* argv[] = {name, nullptr};
                 return pc::host_main(1, argv, graphics_main);
               });
    ASSERT_TRUE(run.wait_for("Your name? ")) << run.output();
    EXPECT_THAT(run.output(), Not(HasSubstr("graphics")));
    run.type("Ann\r");
    ASSERT_TRUE(run.wait_for("switched to graphics, which a terminal cannot show")) << run.output();
    run.type("x");
    run.type("y");
    EXPECT_EQ(run.exit_code(), 0) << run.output();
    const std::string& o = run.output();
    for (const std::string& s : k.says) EXPECT_THAT(o, HasSubstr(s));
    EXPECT_EQ(o.find("switched to graphics"), o.rfind("switched to graphics")) << "said more than once";
    EXPECT_THAT(o, HasSubstr("back in text"));
  }
}

HostRun piped_hello(const TestFolder& cwd, const TestFolder& data, const std::string& input,
                    const std::string& options = "") {
  return pc::testing::run_host(
      pc::testing::program("pc-hello"),
      HostRunOptions{{"PC_CONFIG=/dev/null", "XDG_DATA_HOME=" + data.str(), "PC_OPTIONS=" + options}, input, cwd.str()});
}

TEST(PipedRun, AnswersFromAPipeAndDriveCInTheSuiteDataFolder) {
  TestFolder cwd, data;
  HostRun r = piped_hello(cwd, data, "Ann\nblue\n");
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_THAT(r.out, HasSubstr("What is your name? Ann\r\n"));
  EXPECT_THAT(r.out, HasSubstr("What is your favourite colour? blue\r\n"));
  EXPECT_THAT(r.out, HasSubstr("Hello, Ann! blue is a fine colour."));
  // Files go to the suite's folder, said once; the working folder is left as it was.
  const std::string folder = data.str() + "/kvx-suite";
  EXPECT_EQ(data.read("kvx-suite/HELLO.TXT"), "name=Ann\r\ncolour=blue\r\n");
  EXPECT_TRUE(data.exists("kvx-suite/HELLO.BAK"));
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  const std::string said = "drive C: is " + folder;
  EXPECT_THAT(r.err, HasSubstr(said));
  EXPECT_EQ(r.err.find(said), r.err.rfind(said));
}

TEST(PipedRun, TheEndOfInputIsNamedWhenTheProgramWaitsForMore) {
  TestFolder cwd, data;
  HostRun r = piped_hello(cwd, data, "Ann\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("What is your favourite colour? "));
  EXPECT_THAT(r.err, HasSubstr("no more input: standard input has ended"));
  EXPECT_FALSE(data.exists("kvx-suite/HELLO.TXT"));
  // One line on the console; the registers and the last log entries in the capture folder.
  EXPECT_THAT(r.err, HasSubstr("(full diagnostic in " + cwd.str() + "/pc-out/diagnostic.txt)"));
  EXPECT_THAT(r.err, Not(HasSubstr("PIC IMR")));
  EXPECT_THAT(cwd.read("pc-out/diagnostic.txt"), HasSubstr("PIC IMR"));
}

// The terminal frontend with a script and standard input that is not a terminal: the script's answers
// alone, whether standard input holds other answers or has ended (no end of input to stop at). The script
// has no limit (in the terminal the host's time as well, which a loaded host can spend before the answers):
// a run that never ends is ended by a time-out long past any loaded host's run.
TEST(PipedRun, WithAScriptTheTerminalReadsNoStandardInput) {
  for (const std::optional<std::string>& input : {std::optional<std::string>("Bob\nred\n"), std::optional<std::string>()}) {
    SCOPED_TRACE(input ? "answers piped" : "input at its end");
    TestFolder cwd, data;
    cwd.write("hello.scr", "wait type \"Ada\\n\"\nwait type \"blue\\n\"\n");
    HostRunOptions o{{"PC_CONFIG=/dev/null", "XDG_DATA_HOME=" + data.str(),
                      "PC_OPTIONS=frontend=terminal;script=hello.scr"},
                     input,
                     cwd.str()};
    o.timeout_s = 300;
    HostRun r = pc::testing::run_host(pc::testing::program("pc-hello"), o);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Hello, Ada! blue is a fine colour."));
    EXPECT_EQ(data.read("kvx-suite/HELLO.TXT"), "name=Ada\r\ncolour=blue\r\n");
  }
}

// A last answer without its newline is still an answer; a drive too small for HELLO.TXT, or for its copy,
// is said, leaves no empty or partial file (and an earlier run's HELLO.TXT as it was), and gives a failing
// status.
TEST(PipedRun, LastLineWithoutNewlineAndAFullDrive) {
  struct Case {
    const char* input;
    const char* free;  // drive C's free= ("" for the host's)
    int exit_code;
    const char* said;
    bool txt, bak;        // HELLO.TXT, HELLO.BAK left on C:
    const char* earlier;  // HELLO.TXT of an earlier run, on C: before this one ("" for none)
  };
  const Case cases[] = {
      {"Ann\nblue", "", 255, "Hello, Ann! blue is a fine colour.", true, true, ""},
      {"Ann\nblue\n", "0", 3, "Cannot write HELLO.TXT: the disk is full.", false, false, ""},
      {"Ann\nblue\n", "10", 3, "Cannot write HELLO.TXT: the disk is full.", false, false, ""},
      {"Ann\nblue\n", "30", 255, "Insufficient disk space\n        0 file(s) copied", true, false, ""},
      {"Ann\nblue\n", "0", 3, "Cannot write HELLO.TXT: the disk is full.", true, false,
       "name=Bo\r\ncolour=red\r\n"},
      {"Ann\nblue\n", "10", 3, "Cannot write HELLO.TXT: the disk is full.", true, false,
       "name=Bo\r\ncolour=red\r\n"},
      {"Ann\nblue", "", 255, "Hello, Ann! blue is a fine colour.", true, true, "name=Bo\r\ncolour=red\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.input) + " free=" + k.free);
    TestFolder cwd, data, c;
    if (*k.earlier) c.write("HELLO.TXT", k.earlier);
    HostRun r = piped_hello(cwd, data, k.input,
                            "drive.C=" + c.str() + (*k.free ? std::string(",free=") + k.free : std::string()));
    EXPECT_EQ(r.exit_code, k.exit_code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(k.said));
    EXPECT_EQ(c.exists("HELLO.TXT"), k.txt);
    EXPECT_EQ(c.exists("HELLO.BAK"), k.bak);
    if (k.txt) {
      EXPECT_EQ(c.read("HELLO.TXT"), k.exit_code == 3 ? k.earlier : "name=Ann\r\ncolour=blue\r\n");
    }
    // Nothing but what the program keeps: no file on its way to HELLO.TXT.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(c.path()), std::filesystem::directory_iterator()),
        int(k.txt) + int(k.bak));
    if (k.bak) {
      EXPECT_EQ(c.read("HELLO.BAK"), c.read("HELLO.TXT"));
    }
    if (k.exit_code == 255 && !k.bak) {
      EXPECT_THAT(r.out, HasSubstr("with status 1."));
    }
  }
}

}  // namespace terminal_test
