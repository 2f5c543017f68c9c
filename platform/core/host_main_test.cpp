// A deliverable's real main, run in a child process of the test: how a run ends when the guest's fault is
// found inside a destructor, a signal that comes before the machine starts, and what a repeated signal does
// to a program stuck where no entry point can take the stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/quit_signals.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"

namespace pc {
namespace host_main_test {

using pc::testing::TestFolder;

struct Child {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when it did not exit by itself
  int signal = 0;
  std::string err;
};

// Starts host_main(program) in a child process with these options, standard error into `folder`/err;
// `before` runs in the child first.
Child start(const TestFolder& folder, ProgramMain program, const std::string& arg, const std::string& options,
            void (*before)() = nullptr) {
  Child c;
  const std::string err = folder.str() + "/err";
  c.pid = ::fork();
  if (c.pid == 0) {
    if (before) before();
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 2);
    ::setenv("PC_CONFIG", "/dev/null", 1);
    const std::string all = "frontend=headless;drive.C=" + folder.str() + ";capture.dir=" + folder.str() +
                            "/out;capture.audio=on;" + options;
    ::setenv("PC_OPTIONS", all.c_str(), 1);
    std::string name = "prog", a = arg;
    char* argv[] = {name.data(), a.data(), nullptr};
    ::_exit(host_main(2, argv, program));
  }
  return c;
}

void finish(const TestFolder& folder, Child& c) {
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  if (WIFEXITED(status)) c.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) c.signal = WTERMSIG(status);
  c.err = folder.read("err");
}

// ---- A guest fault found in a destructor ---------------------------------------------------------------

// Runs `program` with `how` under a 50 ms script limit and expects the run to end as a fault: 125, no
// terminate, one line naming `line`, and `diagnostic` in diagnostic.txt.
void expect_fault_end(const TestFolder& folder, ProgramMain program, const char* how, const std::string& line,
                      const std::string& diagnostic) {
  Child c = start(folder, program, how, "limit=50ms");
  finish(folder, c);
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 125) << c.err;
  EXPECT_EQ(c.err.find("terminate"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended by a fault: " + line), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("[virtual PC]"), c.err.rfind("[virtual PC]")) << "one line: " << c.err;
  EXPECT_NE(folder.read("out/diagnostic.txt").find(diagnostic), std::string::npos);
}


// A block overrun past its end and freed by a guard's destructor: one that holds the run's end as the
// libraries' guards do ("hold"), or a plain one. With "limit" or "signal" in the argument, the destructor
// runs while that stop unwinds the program.
int overrun_freed_by_a_guard(int, char** argv) {
  const std::string how = argv[1];
  struct HoldingGuard {
    void* p;
    ~HoldingGuard() {
      StopHold hold;
      dos::free(p);
    }
  };
  struct PlainGuard {
    void* p;
    ~PlainGuard() { dos::free(p); }
  };
  auto* block = static_cast<char*>(dos::malloc(20));
  std::memset(block, 'x', 40);  // past its 20 bytes, over the guard bytes after them
  auto stop_then_wait = [&] {
    if (how.find("signal") != std::string::npos) request_quit(SIGINT);
    if (how.find("limit") != std::string::npos || how.find("signal") != std::string::npos)
      for (;;) dos::kbhit();  // the stop comes at one of these
  };
  if (how.starts_with("hold")) {
    HoldingGuard g{block};
    stop_then_wait();
  } else {
    PlainGuard g{block};
    stop_then_wait();
  }
  return 0;
}

TEST(HostMain, AHeapOverrunFoundByAFreeInADestructorEndsTheRunAsAFault) {
  for (const char* how : {"hold", "plain", "hold limit", "plain limit", "hold signal", "plain signal"}) {
    SCOPED_TRACE(how);
    TestFolder folder;
    expect_fault_end(folder, overrun_freed_by_a_guard, how, "guest fault: heap block overrun detected at free",
                     "heap block overrun");
  }
}

// Reads and writes outside guest memory through the accessors, then writes what it read to C:\DONE.TXT.
void touch_outside_guest_memory() {
  uint32_t read = peek<uint32_t>(0xFFFF0000u);                      // no guest memory there
  for (uint8_t b : span_at<const uint8_t>(0xC8000, 64)) read += b;  // a hole
  poke<uint32_t>(0xFFFFC, 0xFFFFFFFFu);                             // ROM: the write goes nowhere
  auto* word = ptr<uint32_t>(0xC8000);                              // a read and a write through one pointer
  read += *word;
  *word = 0x12345678;
  read += *ptr<uint32_t>(0xC8000);  // the next pointer to write finds zeros again
  const int host_local = 0;
  read += peek<uint8_t>(lin(&host_local));  // a host pointer
  read += far_read32({kFlatData + 8, 0});   // a selector never allocated
  far_write32({kFlatData + 8, 0}, 1);
  FILE* f = dos::fopen("C:\\DONE.TXT", "w");
  dos::fprintf(f, "read %u, ROM %02X", read, peek<uint8_t>(0xFFFFE));
  dos::fclose(f);
}

// A guard whose destructor touches guest memory outside it: one that holds the run's end as the libraries'
// guards do ("hold"), or a plain one; with "limit" or "signal" in the argument, the destructor runs while
// that stop unwinds the program (the stop comes first). A plain guard with no stop under way runs at the
// ordinary end of its scope, where nothing holds the end and nothing unwinds.
int touches_outside_guest_memory_in_a_destructor(int, char** argv) {
  const std::string how = argv[1];
  struct HoldingGuard {
    ~HoldingGuard() {
      StopHold hold;
      touch_outside_guest_memory();
    }
  };
  struct PlainGuard {
    ~PlainGuard() { touch_outside_guest_memory(); }
  };
  auto stop_then_wait = [&] {
    if (how.find("signal") != std::string::npos) request_quit(SIGINT);
    if (how.find("limit") != std::string::npos || how.find("signal") != std::string::npos)
      for (;;) dos::kbhit();  // the stop comes at one of these
  };
  if (how.starts_with("hold")) {
    HoldingGuard g;
    stop_then_wait();
  } else {
    PlainGuard g;
    stop_then_wait();
  }
  return 0;
}

// The size a WAV file's RIFF header gives for the whole file, or 0 without one.
uint64_t wav_size_told(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return 0;
  uint32_t riff = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  return uint64_t(riff) + 8;
}

// The fault becomes the run's stop, in place of any stop under way; the destructor finishes with zeros
// read and nothing written, and the run ends there. Where nothing holds the end ("plain"), the fault cannot
// leave the destructor: the run ends at it all the same, with the rest of the destructor not run.
TEST(HostMain, AnAccessOutsideGuestMemoryInADestructorEndsTheRunAsAFault) {
  for (const char* how : {"hold", "plain", "hold limit", "plain limit", "hold signal", "plain signal"}) {
    SCOPED_TRACE(how);
    TestFolder folder;
    expect_fault_end(folder, touches_outside_guest_memory_in_a_destructor, how,
                     "guest fault: read of 4 byte(s) at guest address FFFF0000h outside guest memory", "FFFF0000h");
    if (std::string(how) == "plain")
      EXPECT_FALSE(folder.exists("DONE.TXT"));
    else
      EXPECT_EQ(folder.read("DONE.TXT"), "read 0, ROM FC");
    const std::string wav = folder.read("out/audio.wav");
    EXPECT_EQ(wav_size_told(wav), wav.size()) << "the sound capture is finished";
  }
}

// A stop taken at an entry point inside a plain destructor that runs at the ordinary end of its scope: it
// cannot leave the destructor either, and ends the run with its own code.
int signalled_in_a_plain_destructor(int, char**) {
  struct PlainGuard {
    ~PlainGuard() {
      request_quit(SIGTERM);
      dos::kbhit();
      dos::fclose(dos::fopen("C:\\DONE.TXT", "w"));
    }
  };
  { PlainGuard g; }
  return 0;
}

TEST(HostMain, AStopTakenInsideAPlainDestructorEndsTheRunWithItsCode) {
  TestFolder folder;
  Child c = start(folder, signalled_in_a_plain_destructor, "", "");
  finish(folder, c);
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 143) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 15 (Terminated)\n"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("[virtual PC]"), c.err.rfind("[virtual PC]")) << "one line: " << c.err;
  EXPECT_FALSE(folder.exists("DONE.TXT"));
  const std::string wav = folder.read("out/audio.wav");
  EXPECT_EQ(wav_size_told(wav), wav.size()) << "the sound capture is finished";
}

// ---- A signal while the host starts the run -------------------------------------------------------------

int writes_a_file(int, char**) {
  dos::fclose(dos::fopen("C:\\RAN.TXT", "w"));
  return 0;
}

// A signal that comes once the handlers are in place but before the machine is made is the run's first
// stop: the program is ended at its first entry point, with the signal's line and code.
TEST(HostMain, ASignalBeforeTheMachineStartsIsTheRunsFirstStop) {
  struct Case {
    void (*before)();
    int code;
    const char* line;
  } cases[] = {{[] {
                  install_quit_handlers();
                  ::raise(SIGINT);
                },
                130, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
               {[] {
                  install_quit_handlers();
                  ::raise(SIGTERM);
                },
                143, "[virtual PC] run ended: ended by signal 15 (Terminated)\n"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    TestFolder folder;
    Child c = start(folder, writes_a_file, "", "", k.before);
    finish(folder, c);
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, k.code) << c.err;
    EXPECT_NE(c.err.find(k.line), std::string::npos) << c.err;
    EXPECT_FALSE(folder.exists("RAN.TXT"));
  }
}

// ---- A repeated signal ----------------------------------------------------------------------------------

// Stuck where no entry point can take a stop: spinning in its own code ("spin"), or coming to entry points
// only inside a destructor, one that holds the run's end ("hold"), one that runs while exit() unwinds the
// program ("exit") or while the stop itself does ("stop"). The destructor writes C:\LOOPING as it starts
// its loop, an entry point that cannot take the stop either.
int stuck_program(int, char** argv) {
  const std::string how = argv[1];
  struct LoopingGuard {
    bool hold;
    ~LoopingGuard() {
      std::optional<StopHold> held;
      if (hold) held.emplace();
      dos::fclose(dos::fopen("C:\\LOOPING", "w"));
      for (;;) dos::kbhit();
    }
  };
  if (how == "spin") {
    volatile uint64_t spins = 0;
    for (;;) spins = spins + 1;
  }
  LoopingGuard g{how == "hold"};
  if (how == "exit") dos::exit(3);
  if (how == "stop")
    for (;;) dos::kbhit();
  return 0;
}

bool exited(Child& c) {
  int status = 0;
  if (::waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
  if (WIFEXITED(status)) c.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) c.signal = WTERMSIG(status);
  return true;
}

// Signals back to back leave such a program to its stop, which never comes; one that comes 2 s after it was
// asked and seen no entry point since that could take the stop ends it with the first signal's code and a
// line that says so. The programs run side by side.
TEST(HostMain, ARepeatedSignalEndsAProgramStuckWhereNoEntryPointCanTakeTheStop) {
  const std::vector<std::string> cases = {"spin", "hold", "exit", "stop"};
  std::vector<TestFolder> folders(cases.size());
  std::vector<Child> children;
  for (size_t i = 0; i < cases.size(); ++i)
    children.push_back(start(folders[i], stuck_program, cases[i], "pace=realtime"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Child& c : children) ::kill(c.pid, SIGTERM);
  for (Child& c : children) EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGTERM));
  // The repeats count from where each program was last seen: once it loops in its destructor.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i] == "spin") continue;
    for (int k = 0; k < 500 && !folders[i].exists("LOOPING"); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(folders[i].exists("LOOPING")) << cases[i];
  }
  for (Child& c : children) ::kill(c.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_FALSE(exited(children[i])) << cases[i] << ": a repeat within 2 s ended it";
  // 2 s and a margin after the last repeat, which a program ended by the stop may have seen it take.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (Child& c : children) ::kill(c.pid, SIGINT);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    Child& c = children[i];
    bool ended = false;
    for (int k = 0; k < 500 && !(ended = exited(c)); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      ::kill(c.pid, SIGKILL);
      finish(folders[i], c);
      ADD_FAILURE() << "the stuck program still runs";
      continue;
    }
    c.err = folders[i].read("err");
    EXPECT_EQ(c.signal, 0);
    EXPECT_EQ(c.exit_code, 143);
    EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 15 with the program stuck"), std::string::npos)
        << c.err;
  }
}

}  // namespace host_main_test
}  // namespace pc
