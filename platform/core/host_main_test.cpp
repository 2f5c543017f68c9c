// A deliverable's real main, run in a child process of the test: how a run ends when the guest's fault is
// found inside a destructor, when held code runs on once the end is due and when a destructor calls exit(),
// a signal that comes before the machine starts, what a repeated signal does to a program stuck where no
// entry point can take the stop and to one that still works, and a host thread's terminate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/quit_signals.h"
#include "platform/devices/mix_limiter.h"
#include "platform/drivers/driver_image.h"
#include "platform/drivers/midi_output.h"
#include "platform/drivers/testing/hand_install.h"
#include "platform/dos/dos.h"
#include "platform/dos/held_programs.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"

namespace pc {
namespace host_main_test {

using pc::testing::TestFolder;

struct Child {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when it did not exit by itself
  int signal = 0;
  std::string err;
};

// Starts host_main(program) in a child process with these options, standard input from /dev/null and
// standard error into `folder`/err; `before` runs in the child first.
Child start(const TestFolder& folder, ProgramMain program, const std::string& arg, const std::string& options,
            void (*before)() = nullptr) {
  Child c;
  const std::string err = folder.str() + "/err";
  c.pid = ::fork();
  if (c.pid == 0) {
    if (before) before();
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || none < 0) ::_exit(126);
    ::dup2(fd, 2);
    ::dup2(none, 0);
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

bool exited(Child& c) {
  int status = 0;
  if (::waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
  if (WIFEXITED(status)) c.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) c.signal = WTERMSIG(status);
  return true;
}

// Whether `done` comes true within `ms`, looked at every 10 ms.
bool within_ms(int ms, const std::function<bool()>& done) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits for the child to end by itself, and reads what it said; false (and the child killed) when it still
// runs after `seconds`, a bound far past any end the test expects, however loaded the machine.
bool ended_by_itself(const TestFolder& folder, Child& c, int seconds) {
  const bool ended = within_ms(seconds * 1000, [&] { return exited(c); });
  if (!ended) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  }
  c.err = folder.read("err");
  return ended;
}

// The size a WAV file's RIFF header gives for the whole file, or 0 without one.
uint64_t wav_size_told(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return 0;
  uint32_t riff = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  return uint64_t(riff) + 8;
}

// The run told its end in one line at most, and finished its sound capture.
void expect_one_line_and_captures_finished(const TestFolder& folder, const Child& c) {
  EXPECT_EQ(c.err.find("[virtual PC]"), c.err.rfind("[virtual PC]")) << "one line: " << c.err;
  const std::string wav = folder.read("out/audio.wav");
  EXPECT_GT(wav.size(), 44u);
  EXPECT_EQ(wav_size_told(wav), wav.size()) << "the sound capture is finished";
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

// ---- Code that holds the run's end once the end is due ------------------------------------------------

// Waits without end in a destructor, once a little virtual time has passed: on a far read through a
// selector never allocated ("fault read": each read faults, left undone, and the fault is the run's stop), or
// polling the keyboard ("poll"), holding the run's end with StopHold at the end of the guard's scope; or
// polling in a plain guard that the limit's stop unwinds ("unwinding"), held by the unwinding alone.
int waits_while_held(int, char** argv) {
  const std::string how = argv[1];
  struct FaultingWait {
    ~FaultingWait() {
      StopHold hold;
      while ((far_read8(FarPtr{kFlatData + 8, 0}) & 0x80) == 0) {
      }
    }
  };
  struct PollingWait {
    ~PollingWait() {
      StopHold hold;
      for (;;) dos::kbhit();
    }
  };
  struct PlainWait {
    ~PlainWait() {
      for (;;) dos::kbhit();
    }
  };
  dos::delay(20);
  if (how == "fault read") {
    FaultingWait g;
  } else if (how == "poll") {
    PollingWait g;
  } else {
    PlainWait g;
    for (;;) dos::kbhit();  // the limit's stop comes at one of these
  }
  return 0;
}

// Once the fault is the run's stop, or the limit or the watchdog is due, held code that shows no progress of
// its own runs on for a bound (the same-poll guard's count of entries or 2 s of the program's own time), and
// then the run ends where it stands, told as that end: its code, one line, the captures finished.
TEST(HostMain, HeldCodeThatRunsOnOnceTheEndIsDueEndsTheRunWhereItStands) {
  struct Case {
    const char* how;
    const char* options;
    int code;
    const char* line;
  } cases[] = {
      {"fault read", "limit=1s", 125,
       "[virtual PC] run ended by a fault: far access outside its segment's limit or through a bad selector"},
      {"poll", "limit=1s", 0, "[virtual PC] run ended by the script: run limit reached\n"},
      {"poll", "watchdog.stall=1s", 125, "[virtual PC] run stopped by the watchdog: "},
      {"unwinding", "limit=1s", 0, "[virtual PC] run ended by the script: run limit reached\n"},
  };
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], waits_while_held, cases[i].how, cases[i].options));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].how) + ", " + cases[i].options);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the held wait still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
    EXPECT_EQ(folders[i].exists("out/diagnostic.txt"), cases[i].code == 125);
    expect_one_line_and_captures_finished(folders[i], c);
  }
}

// ---- A span no scratch can stand in for ------------------------------------------------------------------

// Takes a span outside guest memory in a destructor that holds the run's end, and reads or writes its last
// element, then writes C:\DONE.TXT. "read" and "write": 0x40000401 dwords, 4 bytes more than the guest's
// whole space; "huge": a count past the space itself; "whole": a span of exactly the space, which the
// scratch still holds.
int takes_a_large_span_while_held(int, char** argv) {
  static std::string how;
  how = argv[1];
  struct SpanGuard {
    ~SpanGuard() {
      StopHold hold;
      uint32_t read = 1;
      if (how == "read") read = span_at<const uint32_t>(0xFFFF0000u, 0x40000401).back();
      if (how == "write") span_at<uint32_t>(0xFFFF0000u, 0x40000401).back() = 0xFFFFFFFFu;
      if (how == "huge") read = span_at<const uint8_t>(0xFFFF0000u, size_t(1) << 33).back();
      if (how == "whole") read = span_at<const uint8_t>(0, size_t(1) << 32).back();
      FILE* f = dos::fopen("C:\\DONE.TXT", "w");
      dos::fprintf(f, "read %u", read);
      dos::fclose(f);
    }
  };
  dos::delay(20);
  { SpanGuard g; }
  return 0;
}

// A span larger than the scratch is never handed out: the access ends the run where it stands, as a fault.
TEST(HostMain, ASpanLargerThanTheScratchEndsTheRunAsAFaultWhereItStands) {
  struct Case {
    const char* how;
    const char* line;
  } cases[] = {
      {"read", "guest fault: read of 4294971396 byte(s) at guest address FFFF0000h outside guest memory"},
      {"write", "guest fault: write of 4294971396 byte(s) at guest address FFFF0000h outside guest RAM"},
      {"huge", "guest fault: read of 4294967297 byte(s) at guest address FFFF0000h outside guest memory"},
      {"whole", "guest fault: read of 4294967296 byte(s) at guest address 00000000h outside guest memory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    TestFolder folder;
    Child c = start(folder, takes_a_large_span_while_held, k.how, "");
    if (!ended_by_itself(folder, c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 125) << c.err;
    EXPECT_NE(c.err.find(std::string("[virtual PC] run ended by a fault: ") + k.line), std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("invalid pointer"), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folder, c);
    // Ended where it stands, or, on the scratch, the destructor went on with zeros read.
    if (std::string(k.how) == "whole") {
      EXPECT_EQ(folder.read("DONE.TXT"), "read 0");
    } else {
      EXPECT_FALSE(folder.exists("DONE.TXT"));
    }
  }
}

// ---- exit() and abort() in a destructor -----------------------------------------------------------------

// Calls exit(3) or abort() in a plain destructor at the end of its scope; with "signal" in the argument,
// while the stop of a Ctrl+C unwinds the program. An exit handler writes C:\HANDLER.TXT; C:\AFTER.TXT
// would say that the program went on after the destructor.
int exits_in_a_destructor(int, char** argv) {
  static std::string how;
  how = argv[1];
  struct ExitingGuard {
    ~ExitingGuard() {
      if (how.starts_with("abort"))
        dos::abort();
      else
        dos::exit(3);
    }
  };
  dos::delay(20);
  dos::atexit([] { dos::fclose(dos::fopen("C:\\HANDLER.TXT", "w")); });
  {
    ExitingGuard g;
    if (how.ends_with("signal")) {
      request_quit(SIGINT);
      for (;;) dos::kbhit();  // the stop comes at one of these
    }
  }
  dos::fclose(dos::fopen("C:\\AFTER.TXT", "w"));
  return 0;
}

// The program's own end, as exit() and abort() end it anywhere else (exit()'s handlers run, abort()'s do
// not), and with another end under way, that end: the first end decides.
TEST(HostMain, ExitOrAbortInADestructorEndsTheRunWithItsCode) {
  struct Case {
    const char* how;
    int code;
    bool handlers;
    const char* line;  // nullptr: none
  } cases[] = {
      {"exit", 3, true, nullptr},
      {"abort", 3, false, nullptr},
      {"exit signal", 130, false, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    TestFolder folder;
    Child c = start(folder, exits_in_a_destructor, k.how, "capture.console=on");
    finish(folder, c);
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, k.code) << c.err;
    if (k.line) {
      EXPECT_NE(c.err.find(k.line), std::string::npos) << c.err;
    } else {
      EXPECT_EQ(c.err.find("[virtual PC]"), std::string::npos) << c.err;
    }
    expect_one_line_and_captures_finished(folder, c);
    EXPECT_EQ(folder.exists("HANDLER.TXT"), k.handlers);
    EXPECT_FALSE(folder.exists("AFTER.TXT"));
    EXPECT_EQ(folder.read("out/console.txt").find("Abnormal program termination") != std::string::npos,
              std::string(k.how) == "abort");
  }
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
// that only poll inside a destructor, one that holds the run's end ("hold"), one that runs while exit()
// unwinds the program ("exit") or while the stop itself does ("stop"). Each writes C:\LOOPING as it starts
// its loop (in the destructor an entry point that cannot take the stop either).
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
    dos::fclose(dos::fopen("C:\\LOOPING", "w"));
    volatile uint64_t spins = 0;
    for (;;) spins = spins + 1;
  }
  LoopingGuard g{how == "hold"};
  if (how == "exit") dos::exit(3);
  if (how == "stop")
    for (;;) dos::kbhit();
  return 0;
}

// A repeat that comes back to back with the first signal leaves such a program to its stop, which never
// comes; the first repeat 2 s after the program was last seen alive (asked to stop, or taking the stop, or
// writing C:\LOOPING with the stop asked) ends it with the first signal's code: where it stands, with its
// captures finished, while it still reaches entry points ("hold", "exit", "stop": held code polling), or from
// the signal's handler with a line that says so when it reaches none ("spin"). Each case runs twice side by
// side, with a repeat back to back and without.
TEST(HostMain, ARepeatedSignalEndsAProgramStuckWhereNoEntryPointCanTakeTheStop) {
  struct Run {
    std::string how;
    bool back_to_back;
  };
  std::vector<Run> runs;
  for (const char* how : {"spin", "hold", "exit", "stop"})
    for (const bool back_to_back : {true, false}) runs.push_back({how, back_to_back});
  std::vector<TestFolder> folders(runs.size());
  std::vector<Child> children;
  // What the terminal's cleanup would run leaves C:\CLEANED.
  static std::string cleaned;
  for (size_t i = 0; i < runs.size(); ++i) {
    cleaned = folders[i].str() + "/CLEANED";
    children.push_back(start(folders[i], stuck_program, runs[i].how, "pace=realtime", [] {
      set_quit_cleanup([] { ::close(::open(cleaned.c_str(), O_WRONLY | O_CREAT, 0600)); });
    }));
  }
  // Once each stands in its loop ("stop" once the stop sent it there): the first signal, and the repeat
  // back to back.
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].how != "stop") {
      EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("LOOPING"); })) << runs[i].how;
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    ::kill(children[i].pid, SIGTERM);
    EXPECT_TRUE(pc::testing::wait_taken(children[i].pid, SIGTERM));
    if (runs[i].how == "stop") {
      EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("LOOPING"); }));
    }
    if (runs[i].back_to_back) ::kill(children[i].pid, SIGINT);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_FALSE(exited(children[i])) << runs[i].how << ": a repeat within 2 s ended it";
  // 2 s and a margin after each was last seen: one repeat.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  for (Child& c : children) ::kill(c.pid, SIGINT);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].how + (runs[i].back_to_back ? ", a repeat back to back first" : ""));
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 30)) {
      ADD_FAILURE() << "the stuck program still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0);
    EXPECT_EQ(c.exit_code, 143);
    if (runs[i].how == "spin") {
      EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 15 with the program stuck"), std::string::npos)
          << c.err;
      EXPECT_TRUE(folders[i].exists("CLEANED")) << "the terminal's cleanup ran";
    } else {
      EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 15 (Terminated)\n"), std::string::npos) << c.err;
      const std::string wav = folders[i].read("out/audio.wav");
      EXPECT_EQ(wav_size_told(wav), wav.size()) << "audio.wav finished";
    }
  }
}

// "HOW FOLDER": the run's first end is taken, the run limit's ("limit", under limit=50ms) or a window's close
// the program asks for itself ("close"), and while its stop unwinds the program a destructor spins in its own
// code, where no entry point is ever reached; FOLDER/SPINNING (the host's file) says it spins.
int stuck_after_its_first_end(int, char** argv) {
  static std::string how, folder;
  std::istringstream(argv[1]) >> how >> folder;
  struct SpinningGuard {
    ~SpinningGuard() {
      ::close(::open((folder + "/SPINNING").c_str(), O_WRONLY | O_CREAT, 0600));
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
  };
  SpinningGuard g;
  if (how == "close") Machine::current().host_end(129, "the window was closed (a test's close)");
  for (;;) dos::kbhit();  // the stop comes at one of these
}

// A program stuck once its first end was taken is ended by a repeat from the signal's handler, told as that
// first end: its code and its line, never the signal's. The signals come every 300 ms until it ends: those
// within 2 s of the first leave it be, a later one finds it stuck.
TEST(HostMain, AStuckProgramEndedByARepeatIsToldAsTheEndAlreadyTaken) {
  struct Case {
    const char* how;
    const char* options;
    int code;
    const char* line;
  } cases[] = {
      {"limit", "limit=50ms", 0, "[virtual PC] run ended: run limit reached with the program stuck"},
      {"close", "", 129, "[virtual PC] run ended: the window was closed (a test's close) with the program stuck"},
  };
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], stuck_after_its_first_end,
                             std::string(cases[i].how) + " " + folders[i].str(), cases[i].options));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    Child& c = children[i];
    ASSERT_TRUE(within_ms(30'000, [&] { return folders[i].exists("SPINNING"); }));
    bool ended = false;
    for (int sent = 0; sent < 200 && !ended; ++sent) {
      ::kill(c.pid, SIGINT);
      ended = within_ms(300, [&] { return exited(c); });
    }
    if (!ended) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
      ADD_FAILURE() << "the stuck program still runs";
      continue;
    }
    c.err = folders[i].read("err");
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
  }
}

// "HOW FOLDER": a destructor that holds the run's end polls the keyboard without end, once the end is
// asked: by the test's SIGTERM ("signal") or by a window's close it asks for itself ("close"). FOLDER/POLLING
// says it polls, FOLDER/ASKED that it has seen the end asked (the host's time the request was taken at is
// then past); once it has seen FOLDER/REPEATED, FOLDER/PAST says that an entry point after that one let it go
// on. The markers are the host's files, written with no entry point and no progress of the program's.
int polls_while_held_until_repeated(int, char** argv) {
  static std::string how, folder;
  std::istringstream(argv[1]) >> how >> folder;
  struct PollingGuard {
    ~PollingGuard() {
      StopHold hold;
      if (how == "close") Machine::current().host_end(129, "the window was closed (a test's close)");
      ::close(::open((folder + "/POLLING").c_str(), O_WRONLY | O_CREAT, 0600));
      for (bool told = false;;) {
        if (!told && quit_asked()) {
          told = true;
          ::close(::open((folder + "/ASKED").c_str(), O_WRONLY | O_CREAT, 0600));
        }
        const bool repeated = ::access((folder + "/REPEATED").c_str(), F_OK) == 0;
        dos::kbhit();
        if (repeated) ::close(::open((folder + "/PAST").c_str(), O_WRONLY | O_CREAT, 0600));
      }
    }
  };
  { PollingGuard g; }
  return 0;
}

// Held code that still reaches entry points but shows no progress of its own is stuck to a repeat 2 s after
// the end was asked: its very next entry point ends the run, told as the run's first end (the signal's or
// the window's code and line, not the repeat's), its captures finished.
TEST(HostMain, ARepeatFindsHeldCodeThatOnlyPollsStuckAndItsNextEntryPointEndsTheRunAsItsFirstEnd) {
  struct Case {
    const char* how;
    int code;
    const char* line;
  } cases[] = {{"signal", 143, "[virtual PC] run ended: ended by signal 15 (Terminated)\n"},
               {"close", 129, "[virtual PC] run ended: the window was closed (a test's close)\n"}};
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], polls_while_held_until_repeated,
                             std::string(cases[i].how) + " " + folders[i].str(), "pace=realtime"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("POLLING"); })) << cases[i].how;
    if (std::string(cases[i].how) == "signal") {
      ::kill(children[i].pid, SIGTERM);
      EXPECT_TRUE(pc::testing::wait_taken(children[i].pid, SIGTERM));
    }
  }
  // Counted from the held code's word that the end was asked, not from the signal's leaving the pending set:
  // a loaded host may run the handler that takes it, and reads the host's time, well after that.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("ASKED"); })) << cases[i].how;
  // 2 s and a margin after that: the repeat, taken before the held code can see REPEATED. Later is as good.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ::kill(children[i].pid, SIGINT);
    EXPECT_TRUE(pc::testing::wait_taken(children[i].pid, SIGINT));
    folders[i].write("REPEATED", "");
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the polling destructor still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    EXPECT_FALSE(folders[i].exists("PAST")) << "an entry point after the repeat let the held code go on";
  }
}

// A destructor that saves a file, a byte at a time with fputc, until the test has sent its signals (C:\GO
// appears), then writes the file's end and C:\DONE.TXT. "unwinding": it runs while the first signal's stop
// unwinds the program; "hold": it holds the run's end with StopHold at the end of its scope, and the stop is
// taken after it. C:\SAVING says it has begun.
int saves_slowly_in_a_destructor(int, char** argv) {
  const std::string how = argv[1];
  struct SavingGuard {
    bool hold;
    ~SavingGuard() {
      std::optional<StopHold> held;
      if (hold) held.emplace();
      FILE* f = dos::fopen("C:\\SAVE.DAT", "wb");
      dos::fclose(dos::fopen("C:\\SAVING", "w"));
      while (dos::access("C:\\GO", 0) != 0)
        for (int i = 0; i < 1000; ++i) dos::fputc('s', f);
      dos::fputs("end", f);
      dos::fclose(f);
      dos::fclose(dos::fopen("C:\\DONE.TXT", "w"));
    }
  };
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  if (how == "hold") {
    SavingGuard g{true};
  } else {
    SavingGuard g{false};
    for (;;) dos::kbhit();  // the first signal's stop comes at one of these
  }
  for (;;) dos::kbhit();  // the stop comes at one of these
}

// Progress in a destructor, held or not, is a sign of life: repeated signals 2 s and more apart leave it to
// its end, and the run ends with the first signal's code, the file and the captures whole.
TEST(HostMain, RepeatedSignalsLeaveADestructorThatStillWritesToItsEnd) {
  const std::vector<std::string> cases = {"unwinding", "hold"};
  std::vector<TestFolder> folders(cases.size());
  std::vector<Child> children;
  for (size_t i = 0; i < cases.size(); ++i)
    children.push_back(start(folders[i], saves_slowly_in_a_destructor, cases[i], "pace=realtime;log.file=" + folders[i].str() + "/out/log.txt"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const char* begun = cases[i] == "hold" ? "SAVING" : "STARTED";
    EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists(begun); })) << cases[i];
  }
  // Three signals, each 2 s and more after the one before: the second would find a program that showed
  // no sign of life since the first stuck, and the third one that took the stop and then none.
  const auto first = std::chrono::steady_clock::now();
  for (const int pause_ms : {0, 2200, 2400}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    for (Child& c : children) ::kill(c.pid, SIGTERM);
    for (Child& c : children) EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGTERM));
  }
  // It saves for 8 s after the first signal, well inside the minute the first repeat gives it.
  std::this_thread::sleep_until(first + std::chrono::seconds(8));
  for (const TestFolder& folder : folders) folder.write("GO", "");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 143) << c.err;
    EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 15 (Terminated)\n"), std::string::npos)
        << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    EXPECT_TRUE(folders[i].exists("DONE.TXT")) << folders[i].read("out/log.txt") << c.err;
    const std::string saved = folders[i].read("SAVE.DAT");
    EXPECT_TRUE(saved.ends_with("send")) << saved.size() << " bytes";
    EXPECT_EQ(saved.find_first_not_of('s'), saved.size() - 3);
  }
}

// ---- Music from a timer's handler while a destructor polls -----------------------------------------------

// The timer's handler sends the music driver a note every tenth tick of a 100 Hz timer.
struct TimerMusic {
  FarPtr old8;
  uint16_t driver = 0;
  int ticks = 0;
};
TimerMusic g_music;

void music_int8() {
  if (++g_music.ticks % 10 == 0) {
    const uint32_t area = uint32_t(g_music.driver) * 16 + drivers::kMdiSharedAt + 256;
    const uint8_t note[] = {0x90, uint8_t(0x3C + g_music.ticks / 10 % 12), 0x40};
    std::memcpy(Machine::current().mem().host(area), note, sizeof note);
    RmRegs r{};
    r.eax = 0x502;
    r.ecx = 1;
    dpmi::rm_int(0x66, r);
  }
  outp(0x20, 0x20);
}

void set_vector(uint8_t v, FarPtr p) {
  Regs r;
  r.eax = 0x2500u | v;
  r.ds = p.sel;
  r.edx = p.off;
  int86(0x21, r);
}

// Channel 0 at 100 Hz, its IRQ 0 taken by `handler`.
void start_100hz_timer(IsrFn handler) {
  cli();
  set_vector(0x08, isr_ref(handler));
  outp(0x43, 0x36);
  outp(0x40, uint8_t(11932 & 0xFF));
  outp(0x40, uint8_t(11932 >> 8));
  sti();
}

// Plays music from its timer's handler; a destructor that the first signal's stop runs polls the keyboard
// without end (C:\LOOPING says it has begun).
int plays_music_while_a_destructor_polls(int, char**) {
  g_music = {};
  g_music.driver = drivers::install_by_hand(Machine::current(), drivers::write_driver_image(drivers::midi_image()));
  if (g_music.driver == 0) return 3;
  RmRegs init{};
  init.eax = 0x300;
  dpmi::rm_int(0x66, init);
  Regs get;
  get.eax = 0x3508;
  int86(0x21, get);
  g_music.old8 = {get.es, get.ebx};
  start_100hz_timer(music_int8);
  struct PollingGuard {
    ~PollingGuard() {
      dos::fclose(dos::fopen("C:\\LOOPING", "w"));
      for (;;) dos::kbhit();
    }
  };
  PollingGuard g;
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  for (;;) dos::kbhit();  // the first signal's stop comes at one of these
}

// What handlers do by themselves is no progress of the program's: the first repeat 2 s or more after the
// first signal ends the program where it polls, with the first signal's code and its captures finished.
TEST(HostMain, MusicFromATimersHandlerDoesNotKeepAPollingDestructorFromARepeatedSignal) {
  TestFolder folder;
  Child c = start(folder, plays_music_while_a_destructor_polls, "", "pace=realtime");
  ASSERT_TRUE(within_ms(30'000, [&] { return folder.exists("STARTED"); }));
  const auto first = std::chrono::steady_clock::now();
  ::kill(c.pid, SIGINT);
  EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGINT));
  EXPECT_TRUE(within_ms(30'000, [&] { return folder.exists("LOOPING"); }));
  // A repeat every 250 ms, for as long as a stuck program could take to be ended however loaded the host.
  bool ended = false;
  for (int i = 0; i < 120 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ended = exited(c);
    if (!ended) ::kill(c.pid, SIGINT);
  }
  if (!ended && !ended_by_itself(folder, c, 5)) FAIL() << "the polling destructor still runs";
  c.err = folder.read("err");
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(2));
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 130) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos) << c.err;
  const std::string wav = folder.read("out/audio.wav");
  EXPECT_EQ(wav_size_told(wav), wav.size()) << "audio.wav finished";
}

// The timer's handler shows progress as a device does for it (a digital block it re-arms), while a
// destructor that the limit's stop runs polls without end.
void progress_in_int8() {
  Machine::current().progress();
  outp(0x20, 0x20);
}

int a_handler_shows_progress_while_a_destructor_polls(int, char**) {
  start_100hz_timer(progress_in_int8);
  struct PollingGuard {
    ~PollingGuard() {
      // The stop may come at an entry of the handler, before its EOI and with interrupts off: acknowledge
      // the interrupt left in service and enable them, so that the handler goes on.
      outp(0x20, 0x20);
      sti();
      for (;;) dos::kbhit();
    }
  };
  PollingGuard g;
  for (;;) dos::kbhit();  // the limit's stop comes at one of these, or in the handler
}

// A handler's progress is not the program's: the destructor is ended 2 s of the virtual clock after the
// limit, not kept going to the minute's cap. The sound capture's length tells the clock's time at the end.
TEST(HostMain, AHandlersProgressDoesNotKeepAPollingDestructorPastItsBound) {
  TestFolder folder;
  Child c = start(folder, a_handler_shows_progress_while_a_destructor_polls, "", "limit=100ms");
  ASSERT_TRUE(ended_by_itself(folder, c, 120)) << "the run still runs";
  EXPECT_EQ(c.exit_code, 0) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended by the script: run limit reached\n"), std::string::npos) << c.err;
  expect_one_line_and_captures_finished(folder, c);
  const uint64_t seconds_of_sound = (folder.read("out/audio.wav").size() - 44) / (44100 * 4);
  EXPECT_GE(seconds_of_sound, 2u);
  EXPECT_LT(seconds_of_sound, 4u);
}

// ---- Signals while the synthesiser loads its soundfont ----------------------------------------------------

// Held code that starts the music driver's synthesiser, whose soundfont's load never ends: the soundfont the
// run was checked with at its start (FOLDER/sound.sf2, argv[1] the folder) makes way for FOLDER/fifo, a FIFO
// nobody writes to, whose opening waits for ever. C:\LOADING says the synthesiser's start is next.
int loads_a_soundfont_without_end(int, char** argv) {
  const std::string folder = argv[1];
  if (::rename((folder + "/fifo").c_str(), (folder + "/sound.sf2").c_str()) != 0) return 3;
  const uint16_t driver =
      drivers::install_by_hand(Machine::current(), drivers::write_driver_image(drivers::midi_image()));
  if (driver == 0) return 4;
  RmRegs r{};
  r.eax = 0x300;
  dpmi::rm_int(0x66, r);
  StopHold hold;
  dos::fclose(dos::fopen("C:\\LOADING", "w"));
  r = {};
  r.eax = 0x305;
  dpmi::rm_int(0x66, r);
  for (;;) dos::kbhit();
}

// What a stuck program's end adds to its line.
constexpr const char* kStuck =
    " with the program stuck (no entry point that could end it in 2 s; its capture files are not finished)";

// A load that takes seconds still takes the signals one by one: the first asks for the end, a repeat 2 s or
// more after it finds the program stuck there (no entry point reached) and ends it from the signal's handler
// with the first signal's code, while the load still waits.
TEST(HostMain, ARepeatedSignalWhileTheSynthesiserLoadsItsSoundfontEndsTheStuckProgram) {
  TestFolder folder;
  ASSERT_EQ(::mkfifo((folder.str() + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(default_soundfonts().front(), folder.path() / "sound.sf2");
  Child c = start(folder, loads_a_soundfont_without_end, folder.str(),
                  "midi.soundfont=" + folder.str() + "/sound.sf2");
  ASSERT_TRUE(within_ms(30'000, [&] { return folder.exists("LOADING"); })) << folder.read("err");
  const auto first = std::chrono::steady_clock::now();
  ::kill(c.pid, SIGINT);
  EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGINT)) << "the first signal waits for the load";
  // A repeat every 250 ms, for as long as a stuck program could take to be ended however loaded the host.
  bool ended = false;
  for (int i = 0; i < 120 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ended = exited(c);
    if (!ended) ::kill(c.pid, SIGINT);
  }
  if (!ended && !ended_by_itself(folder, c, 5)) FAIL() << "the run still waits for the load, its signals with it";
  c.err = folder.read("err");
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(2));
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 130) << c.err;
  // Told as the end already taken: the signal's own words where an entry point of the held code took it before
  // the load began, its number where none did.
  const size_t told = c.err.find("[virtual PC] run ended: ended by signal 2");
  ASSERT_NE(told, std::string::npos) << c.err;
  const std::string line = c.err.substr(told, c.err.find('\n', told) - told);
  EXPECT_TRUE(line == "[virtual PC] run ended: ended by signal 2" + std::string(kStuck) ||
              line == "[virtual PC] run ended: ended by signal 2 (Interrupt)" + std::string(kStuck))
      << c.err;
}

// ---- A destructor that still saves once the end is due -------------------------------------------------

// The saving destructor's file: kPieces pieces "NNNN;", each followed by 10 ms of the program's own time,
// so it saves for 5 s, past the 2 s that code without progress of its own gets.
constexpr int kPieces = 500;

std::string pieces_saved() {
  std::string all;
  char piece[8];
  for (int i = 0; i < kPieces; ++i) {
    std::snprintf(piece, sizeof piece, "%04d;", i);
    all += piece;
  }
  return all;
}

// Writes piece i with fputc, fputs, fprintf or fwrite alone.
void save_piece(FILE* f, const std::string& how, int i) {
  char piece[8];
  std::snprintf(piece, sizeof piece, "%04d;", i);
  if (how == "fputc") {
    for (const char* p = piece; *p; ++p) dos::fputc(*p, f);
  } else if (how == "fputs") {
    dos::fputs(piece, f);
  } else if (how == "fprintf") {
    dos::fprintf(f, "%04d;", i);
  } else {
    dos::fwrite(piece, 1, 5, f);
  }
}

// "HOW END": a destructor that holds the run's end saves C:\SAVE.DAT piece by piece with HOW, then writes
// C:\DONE.TXT. END "signal", "limit" or "stall": the destructor runs while that stop unwinds the program;
// "fault": it runs at the end of its scope and reads outside guest memory first, which makes the fault the
// run's end; "forever": as "limit", but the destructor saves without end.
int saves_in_a_destructor(int, char** argv) {
  static std::string how, end;
  std::istringstream(argv[1]) >> how >> end;
  struct SavingGuard {
    ~SavingGuard() {
      StopHold hold;
      if (end == "fault") (void)peek<uint32_t>(0xFFFF0000u);
      FILE* f = dos::fopen("C:\\SAVE.DAT", "wb");
      for (int i = 0; end == "forever" || i < kPieces; ++i) {
        save_piece(f, how, i % kPieces);
        dos::delay(10);
      }
      dos::fclose(f);
      dos::fclose(dos::fopen("C:\\DONE.TXT", "w"));
    }
  };
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  SavingGuard g;
  if (end != "fault")
    for (;;) dos::kbhit();  // the stop comes at one of these
  return 0;
}

// Code that still shows progress of its own is left to its end whatever end is due: repeated signals 2 s
// and more apart, the limit, the watchdog, a fault. The file is whole, C:\DONE.TXT written, and the run
// ends with that end's code and line, its captures finished. Saving without end, it is ended a minute of
// the program's own time after the end was due.
TEST(HostMain, ADestructorThatStillSavesIsLeftToItsEndWhateverEndIsDue) {
  struct Case {
    std::string how, end;
    const char* options;
    int code;
    const char* line;
  };
  std::vector<Case> cases;
  for (const char* how : {"fputc", "fputs", "fprintf", "fwrite"}) {
    cases.push_back({how, "signal", "pace=realtime", 143, "[virtual PC] run ended: ended by signal 15 (Terminated)\n"});
    cases.push_back({how, "limit", "limit=1s", 0, "[virtual PC] run ended by the script: run limit reached\n"});
    cases.push_back({how, "stall", "watchdog.stall=1s", 125, "[virtual PC] run stopped by the watchdog: "});
    cases.push_back({how, "fault", "", 125, "[virtual PC] run ended by a fault: guest fault: read of 4 byte(s)"});
  }
  cases.push_back({"fputs", "forever", "limit=1s", 0, "[virtual PC] run ended by the script: run limit reached\n"});
  std::vector<TestFolder> folders(cases.size());
  std::vector<Child> children;
  for (size_t i = 0; i < cases.size(); ++i)
    children.push_back(start(folders[i], saves_in_a_destructor, cases[i].how + " " + cases[i].end, cases[i].options));
  // Three SIGTERMs to each that waits for a signal, each 2 s and more after the one before: the second and
  // the third would find a program that showed no progress of its own since the one before stuck.
  std::vector<size_t> signalled;
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].end == "signal") {
      EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("STARTED"); })) << cases[i].how;
      signalled.push_back(i);
    }
  for (const int pause_ms : {0, 2200, 2200}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    for (size_t i : signalled) ::kill(children[i].pid, SIGTERM);
    for (size_t i : signalled) EXPECT_TRUE(pc::testing::wait_taken(children[i].pid, SIGTERM));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].how + " " + cases[i].end);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 120)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    const std::string saved = folders[i].read("SAVE.DAT");
    if (cases[i].end == "forever") {
      EXPECT_FALSE(folders[i].exists("DONE.TXT"));
      // Saved on for the cap: a minute, not the 2 s of code without progress.
      EXPECT_GT(saved.size(), 10 * pieces_saved().size()) << saved.size() << " bytes";
    } else {
      EXPECT_TRUE(folders[i].exists("DONE.TXT"));
      EXPECT_TRUE(saved == pieces_saved()) << saved.size() << " bytes of " << pieces_saved().size();
    }
  }
}

// ---- A stepped end whatever the host's speed --------------------------------------------------------------

// Under the limit's stop, a destructor saves 3000 bytes with fputc; with "slow", each after 1 ms of the
// host's time (a loaded host, a sanitizer build).
int saves_slowly_for_the_host(int, char** argv) {
  static bool slow;
  slow = std::string(argv[1]) == "slow";
  struct SavingGuard {
    ~SavingGuard() {
      FILE* f = dos::fopen("C:\\SAVE.DAT", "wb");
      for (int i = 0; i < 3000; ++i) {
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dos::fputc('a' + i % 26, f);
      }
      dos::fclose(f);
      dos::fclose(dos::fopen("C:\\DONE.TXT", "w"));
    }
  };
  SavingGuard g;
  for (;;) dos::kbhit();  // the limit's stop comes at one of these
}

// The stepped pace reads no host clock at any end: a slow host gives the same bytes in every file and
// capture as a fast one.
TEST(HostMain, ASteppedEndGivesTheSameFilesWhateverTheHostsSpeed) {
  std::vector<TestFolder> folders(2);
  std::vector<Child> children;
  for (const char* how : {"fast", "slow"})
    children.push_back(start(folders[children.size()], saves_slowly_for_the_host, how, "limit=1s"));
  for (size_t i = 0; i < 2; ++i) {
    Child& c = children[i];
    ASSERT_TRUE(ended_by_itself(folders[i], c, 120)) << "the run still runs";
    EXPECT_EQ(c.exit_code, 0) << c.err;
  }
  EXPECT_EQ(children[0].err, children[1].err);
  EXPECT_EQ(folders[0].read("SAVE.DAT").size(), 3000u);
  EXPECT_TRUE(folders[1].exists("DONE.TXT"));
  for (const char* file : {"SAVE.DAT", "DONE.TXT", "out/audio.wav", "out/speaker.log"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(folders[0].exists(file), folders[1].exists(file));
    EXPECT_TRUE(folders[0].read(file) == folders[1].read(file)) << folders[0].read(file).size() << " and "
                                                                 << folders[1].read(file).size() << " bytes";
  }
}

// ---- The first end decides --------------------------------------------------------------------------------

// Holds the run's end in a destructor that saves C:\SAVE.DAT a byte a millisecond for 300 ms, and asks for an
// end at 20 ms and another at 100 ms of it, as `how` ("first, second") names them: a signal ("sigint",
// "sigterm") or the window's close ("close"), or two of them with no entry point between ("sigint+close");
// "limit" and "end" are the option's and the script's, due at those times by the test's options. "asked" and
// "told" are SIGINT's handler in two steps, as a handler that runs on another thread beside the program's
// may be overtaken between them: the end asked, then the signal's number told.
int asks_for_two_ends_while_held(int, char** argv) {
  static std::string first, second;
  const std::string how = argv[1];
  first = how.substr(0, how.find(','));
  second = how.substr(how.find(' ') + 1);
  struct SavingGuard {
    ~SavingGuard() {
      StopHold hold;
      // "a+b": a, then b with no entry point between them.
      auto ask = [](const std::string& ends) {
        for (size_t at = 0; at < ends.size();) {
          const size_t plus = std::min(ends.find('+', at), ends.size());
          const std::string end = ends.substr(at, plus - at);
          if (end == "sigint") request_quit(SIGINT);
          if (end == "sigterm") request_quit(SIGTERM);
          if (end == "close") Machine::current().host_end(129, "the window was closed (a test's close)");
          if (end == "asked") {
            int none = 0;
            detail::quit_code.compare_exchange_strong(none, 128 + SIGINT);
            quit_seen();
          }
          if (end == "told") detail::quit_signal_received = SIGINT;
          at = plus + 1;
        }
      };
      FILE* f = dos::fopen("C:\\SAVE.DAT", "wb");
      for (int ms = 0; ms < 300; ++ms) {
        if (ms == 20) ask(first);
        if (ms == 100) ask(second);
        dos::fputc('s', f);
        dos::delay(1);
      }
      dos::fclose(f);
    }
  };
  { SavingGuard g; }
  for (;;) dos::kbhit();  // the end comes at one of these
}

// Whatever end comes second, held code that saves is left to its end and the run ends as the first end
// asked: its code and its line. Each order of each pair; a window closed right after a signal that no entry
// point has taken yet repeats that signal, and so does one closed while the signal's handler is under way,
// its number not told yet.
TEST(HostMain, TheFirstEndDecidesTheCodeAndLineWhateverComesWhileTheEndIsHeld) {
  struct Case {
    const char* how;
    const char* options;
    int code;
    const char* line;
  } cases[] = {
      {"sigint, end", "script.text=@120ms end", 130, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
      {"end, sigint", "script.text=@40ms end", 0, "[virtual PC] run ended by the script: script: end at line 1\n"},
      {"sigint, limit", "limit=120ms", 130, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
      {"limit, sigterm", "limit=40ms", 0, "[virtual PC] run ended by the script: run limit reached\n"},
      {"close, sigterm", "", 129, "[virtual PC] run ended: the window was closed (a test's close)\n"},
      {"sigterm, close", "", 143, "[virtual PC] run ended: ended by signal 15 (Terminated)\n"},
      {"close, limit", "limit=120ms", 129, "[virtual PC] run ended: the window was closed (a test's close)\n"},
      {"limit, close", "limit=40ms", 0, "[virtual PC] run ended by the script: run limit reached\n"},
      {"sigint+close, limit", "limit=120ms", 130, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
      {"close+sigint, limit", "limit=120ms", 129,
       "[virtual PC] run ended: the window was closed (a test's close)\n"},
      {"asked+close+told, limit", "limit=120ms", 130, "[virtual PC] run ended: ended by signal 2 (Interrupt)\n"},
  };
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], asks_for_two_ends_while_held, cases[i].how, cases[i].options));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    EXPECT_EQ(folders[i].read("SAVE.DAT"), std::string(300, 's'));
  }
}

// A window closed right after a signal that no entry point has taken yet, in the program's own code: asked by
// `how` ("request" as the `stop.read` option does, "raise" by the signal itself), then the close, then the
// entry points that take the stop.
int closed_right_after_a_signal(int, char** argv) {
  const std::string how = argv[1];
  if (how == "request") request_quit(SIGINT);
  if (how == "raise") ::raise(SIGINT);
  Machine::current().host_end(129, "the window was closed (a test's close)");
  for (;;) dos::kbhit();
}

// The close repeats the signal, which stays the run's first end: its code and its line.
TEST(HostMain, AWindowClosedRightAfterASignalNoEntryPointTookRepeatsIt) {
  for (const char* how : {"request", "raise"}) {
    SCOPED_TRACE(how);
    TestFolder folder;
    Child c = start(folder, closed_right_after_a_signal, how, "");
    if (!ended_by_itself(folder, c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 130) << c.err;
    EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("[virtual PC]"), c.err.rfind("[virtual PC]")) << "one line: " << c.err;
  }
}

// Has a clock event send SIGINT at the very tick the limit ("limit", under limit=100ms) or the stall
// watchdog ("stall", under watchdog.stall=1s, with no progress at all) falls due, and waits: the entry point
// that runs the event finds the signal and that end together.
int signalled_as_an_end_falls_due(int, char** argv) {
  Machine& m = Machine::current();
  const uint64_t due =
      std::string(argv[1]) == "limit" ? ms_to_ticks(100) : m.last_progress() + ms_to_ticks(1000) + 1;
  m.clock().schedule(due, [] { request_quit(SIGINT); });
  for (;;) dos::delay(10);
}

// A signal is taken before the limit or the watchdog that the same entry point finds: the signal's code and
// line, with no diagnostic of the watchdog's.
TEST(HostMain, ASignalFoundAtTheSameEntryAsTheLimitOrTheWatchdogIsTheFirstEnd) {
  struct Case {
    const char* how;
    const char* options;
  } cases[] = {{"limit", "limit=100ms"}, {"stall", "watchdog.stall=1s"}};
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], signalled_as_an_end_falls_due, cases[i].how, cases[i].options));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 130) << c.err;
    EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos)
        << c.err;
    EXPECT_FALSE(folders[i].exists("out/diagnostic.txt"));
    expect_one_line_and_captures_finished(folders[i], c);
  }
}

// ---- A repeat bounds held code whatever it shows ---------------------------------------------------------

// A destructor that prints while it waits for ever, in the real-time pace: its output is progress of its
// own, so no repeat finds it stuck; the first repeat gives it a minute more of
// the host's time, and then it is ended where it stands: the first signal's code and line, its captures
// finished.
TEST(HostMain, RepeatedSignalsEndHeldCodeThatShowsProgressForeverAMinuteAfterTheFirstRepeat) {
  TestFolder folder;
  Child c = start(folder, pc::testing::prints_while_it_waits_forever, "", "pace=realtime;capture.console=on");
  ASSERT_TRUE(within_ms(30'000, [&] { return folder.exists("STARTED"); }));
  ::kill(c.pid, SIGINT);
  EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGINT));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto repeated = std::chrono::steady_clock::now();
  // A repeat every 5 s, as a user would press Ctrl+C again and again.
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - repeated < std::chrono::seconds(90)) {
    ::kill(c.pid, SIGINT);
    ended = within_ms(5000, [&] { return exited(c); });
  }
  if (!ended && !ended_by_itself(folder, c, 1)) FAIL() << "the printing destructor still runs";
  const auto after = std::chrono::steady_clock::now() - repeated;
  c.err = folder.read("err");
  EXPECT_GE(after, std::chrono::seconds(58)) << "a minute from the first repeat";
  EXPECT_LE(after, std::chrono::seconds(75)) << "a minute from the first repeat";
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 130) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos) << c.err;
  expect_one_line_and_captures_finished(folder, c);
  EXPECT_NE(folder.read("out/console.txt").find("waiting for a key 1000"), std::string::npos);
}

// In a destructor that holds the run's end: SIGINT, and with "repeat" SIGINT again at once; then C:\SAVE.DAT
// saved in two writes with 6 s of the host's own work between them, in which none of the program's time
// passes, and C:\DONE.TXT.
int saves_with_host_work_between_two_writes(int, char** argv) {
  static bool repeat;
  repeat = std::string(argv[1]) == "repeat";
  struct SavingGuard {
    ~SavingGuard() {
      StopHold hold;
      request_quit(SIGINT);
      if (repeat) request_quit(SIGINT);
      FILE* f = dos::fopen("C:\\SAVE.DAT", "wb");
      dos::fputs("first;", f);
      std::this_thread::sleep_for(std::chrono::seconds(6));
      dos::fputs("last", f);
      dos::fclose(f);
      dos::fclose(dos::fopen("C:\\DONE.TXT", "w"));
    }
  };
  dos::delay(20);
  { SavingGuard g; }
  for (;;) dos::kbhit();  // the signal's stop comes at one of these
}

// Stepped, a signal alone leaves held code to its end however long the host works in it; once the signal is
// repeated, 2 s of the host's time with no progress of the program's own end it where it stands, before its
// last write. Either way the run ends with the first signal's code and line, its captures finished.
TEST(HostMain, SteppedARepeatBoundsHeldCodeByTheHostsTime) {
  struct Case {
    const char* how;
    const char* saved;
    bool done;
  } cases[] = {{"repeat", "first;", false}, {"once", "first;last", true}};
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], saves_with_host_work_between_two_writes, cases[i].how, ""));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 130) << c.err;
    EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos)
        << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    EXPECT_EQ(folders[i].read("SAVE.DAT"), cases[i].saved);
    EXPECT_EQ(folders[i].exists("DONE.TXT"), cases[i].done);
  }
}

// ---- Held code in the real-time pace, bounded in the host's time too ---------------------------------------

// Under the limit's stop, a destructor reads the timer's count again and again; with "work", 1 ms of the
// host's own work comes between two reads, so each moves the program's own time by the entry's cost alone;
// with "some", between every 256th.
int spins_on_the_timer_under_the_limit(int, char** argv) {
  static unsigned every;
  every = std::string(argv[1]) == "work" ? 1 : std::string(argv[1]) == "some" ? 256 : 0;
  struct Spinning {
    ~Spinning() {
      uint32_t sum = 0;
      for (unsigned n = 1;; ++n) {
        outp(0x43, 0x00);  // latch channel 0
        sum += inp(0x40);
        sum += inp(0x40);
        if (every != 0 && n % every == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  dos::delay(20);
  Spinning s;
  for (;;) dos::kbhit();  // the limit's stop comes at one of these
}

// In real time the held code is ended 2 s of the host's time after the limit, however little of its own time
// its entries take; stepped, by the program's own time and entries alone, the same files whatever the host's
// speed.
TEST(HostMain, HeldCodeThatSpinsOnTheTimerEndsWithinItsBoundInEitherPace) {
  struct Case {
    const char* how;
    const char* options;
  } cases[] = {
      {"work", "pace=realtime;limit=1s"},
      {"some", "limit=1s"},
      {"none", "limit=1s"},
  };
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(start(folders[i], spins_on_the_timer_under_the_limit, cases[i].how, cases[i].options));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].how) + ", " + cases[i].options);
    Child& c = children[i];
    if (!ended_by_itself(folders[i], c, 120)) {
      ADD_FAILURE() << "the held code still runs";
      continue;
    }
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, 0) << c.err;
    // In real time the host's time may reach the limit first, which the line then says after these words.
    EXPECT_NE(c.err.find("[virtual PC] run ended by the script: run limit reached"), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
    if (i == 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "1 s, and 2 s held";
    }
  }
  for (const char* file : {"out/audio.wav", "out/speaker.log"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(folders[1].read(file) == folders[2].read(file))
        << folders[1].read(file).size() << " and " << folders[2].read(file).size() << " bytes";
  }
}

// ---- A host thread's terminate ----------------------------------------------------------------------------

// A host thread of the program's process throws out of its function while the program waits for it.
int a_host_thread_throws(int, char**) {
  dos::delay(20);
  std::thread t([] { throw std::runtime_error("a host thread's own fault"); });
  t.join();
  dos::fclose(dos::fopen("C:\\AFTER.TXT", "w"));
  return 0;
}

// Only the thread that runs the program ends the run in place; another thread's terminate is the host's own
// fault, ended as C++ ends it, and the run is not told as ended.
TEST(HostMain, AnotherThreadsTerminateIsTheDefaultOneAndDoesNotEndTheRun) {
  TestFolder folder;
  Child c = start(folder, a_host_thread_throws, "", "", [] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);  // no core file of the abort
  });
  finish(folder, c);
  EXPECT_EQ(c.signal, SIGABRT) << c.exit_code << ": " << c.err;
  EXPECT_NE(c.err.find("terminate called after throwing an instance of 'std::runtime_error'"),
            std::string::npos)
      << c.err;
  EXPECT_EQ(c.err.find("[virtual PC]"), std::string::npos) << c.err;
  EXPECT_FALSE(folder.exists("out/diagnostic.txt"));
  EXPECT_FALSE(folder.exists("AFTER.TXT"));
}

// ---- The stepped watchdog while a timer's handler plays music --------------------------------------------

// In the stepped pace the stall watchdog stops a program whose own code only polls, however much music its
// timer's handler sends meanwhile (plays_music_while_a_destructor_polls polls the keyboard once its music
// plays): the batches are no sign of life. The limit ends a run that takes them for one.
TEST(HostMain, TheSteppedWatchdogStopsAProgramThatPollsWhileItsTimersHandlerPlaysMusic) {
  TestFolder folder;
  Child c = start(folder, plays_music_while_a_destructor_polls, "", "watchdog.stall=1s;limit=10s");
  ASSERT_TRUE(ended_by_itself(folder, c, 120)) << "the run still runs";
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 125) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run stopped by the watchdog: "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("(no progress for 1000 ms of virtual time)"), std::string::npos) << c.err;
  expect_one_line_and_captures_finished(folder, c);
  EXPECT_NE(folder.read("out/midi.log").find("FN 0502"), std::string::npos) << "the handler played no music";
}

// ---- A quit signal the process was started with ignored -------------------------------------------------

int polls_once_started(int, char**) {
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  for (;;) dos::kbhit();  // the limit's stop, or a signal's, comes at one of these
}

// Polls as polls_once_started does; once FOLDER/END appears (FOLDER is the argument), the run's limit is the
// clock's time, due at the next poll.
int polls_until_its_limit_is_set(int, char** argv) {
  const std::string end = std::string(argv[1]) + "/END";
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  for (;;) {
    dos::kbhit();  // the limit's stop, or a signal's, comes at one of these
    if (::access(end.c_str(), F_OK) == 0) Machine::current().set_limit(Machine::current().clock().now());
  }
}

// A run started with SIGINT or SIGQUIT ignored (nohup, a shell's background job) leaves it ignored: sent it,
// the program goes on to its limit, set once the test has seen it go on (a limit from the start would be the
// host's time as well in the real-time pace, and could come before the signal on a loaded host); SIGTERM
// still ends it with its own code.
TEST(HostMain, AQuitSignalTheProcessWasStartedWithIgnoredStaysIgnored) {
  struct Case {
    const char* what;
    void (*before)();
    int ignored;
    int then;  // sent a moment after the ignored signal (0: none)
    int code;
    const char* line;
  };
  constexpr auto ignore_int = [] { ::signal(SIGINT, SIG_IGN); };
  constexpr auto ignore_quit = [] { ::signal(SIGQUIT, SIG_IGN); };
  const char* const limit_line = "[virtual PC] run ended by the script: run limit reached\n";
  const char* const term_line = "[virtual PC] run ended: ended by signal 15 (Terminated)\n";
  const Case cases[] = {{"SIGINT ignored", ignore_int, SIGINT, 0, 0, limit_line},
                        {"SIGINT ignored, then SIGTERM", ignore_int, SIGINT, SIGTERM, 143, term_line},
                        {"SIGQUIT ignored", ignore_quit, SIGQUIT, 0, 0, limit_line},
                        {"SIGQUIT ignored, then SIGTERM", ignore_quit, SIGQUIT, SIGTERM, 143, term_line}};
  std::vector<TestFolder> folders(std::size(cases));
  std::vector<Child> children;
  for (size_t i = 0; i < std::size(cases); ++i)
    children.push_back(
        start(folders[i], polls_until_its_limit_is_set, folders[i].str(), "pace=realtime", cases[i].before));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(within_ms(30'000, [&] { return folders[i].exists("STARTED"); })) << cases[i].what;
    ::kill(children[i].pid, cases[i].ignored);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(exited(children[i])) << cases[i].what << ": the ignored signal ended the run";
    if (cases[i].then != 0)
      ::kill(children[i].pid, cases[i].then);
    else
      folders[i].write("END", "");
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    Child& c = children[i];
    if (c.exit_code < 0 && c.signal == 0 && !ended_by_itself(folders[i], c, 60)) {
      ADD_FAILURE() << "the run still runs";
      continue;
    }
    c.err = folders[i].read("err");
    EXPECT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exit_code, cases[i].code) << c.err;
    EXPECT_NE(c.err.find(cases[i].line), std::string::npos) << c.err;
    expect_one_line_and_captures_finished(folders[i], c);
  }
}

// ---- A repeated signal while the host finishes the run ----------------------------------------------------

// Polls until a signal's stop ends it. The host then finishes the run, and the machine's check of what the
// program left behind waits there until FOLDER/GO appears (FOLDER/FINISHING says it has begun; FOLDER is the
// argument): a finish as long as a large capture's, with no program running. FOLDER/FINISHED says it went on.
int waits_in_the_hosts_finish(int, char** argv) {
  const std::string folder = argv[1];
  Machine::current().add_leak_check([folder](Leaks&) {
    ::close(::open((folder + "/FINISHING").c_str(), O_WRONLY | O_CREAT, 0600));
    while (::access((folder + "/GO").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(::open((folder + "/FINISHED").c_str(), O_WRONLY | O_CREAT, 0600));
  });
  return polls_once_started(0, nullptr);
}

// A repeat that comes while no program runs, 2 s and more after the first signal was taken, finds no
// program to take for stuck: the host finishes the run, which ends with the first signal's code and line,
// its captures whole.
TEST(HostMain, ARepeatedSignalWhileTheHostFinishesTheRunLeavesItToItsEnd) {
  TestFolder folder;
  Child c = start(folder, waits_in_the_hosts_finish, folder.str(), "pace=realtime");
  EXPECT_TRUE(within_ms(30'000, [&] { return folder.exists("STARTED"); }));
  ::kill(c.pid, SIGINT);
  EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGINT));
  if (within_ms(30'000, [&] { return folder.exists("FINISHING"); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ::kill(c.pid, SIGINT);
    EXPECT_TRUE(pc::testing::wait_taken(c.pid, SIGINT));
  } else {
    ADD_FAILURE() << "the host's finish never began";
  }
  folder.write("GO", "");
  ASSERT_TRUE(ended_by_itself(folder, c, 60)) << "the run still runs";
  EXPECT_EQ(c.signal, 0) << c.err;
  EXPECT_EQ(c.exit_code, 130) << c.err;
  EXPECT_NE(c.err.find("[virtual PC] run ended: ended by signal 2 (Interrupt)\n"), std::string::npos) << c.err;
  expect_one_line_and_captures_finished(folder, c);
  EXPECT_TRUE(folder.exists("FINISHED")) << "the host's finish was cut short";
}

// ---- Captures leave a stepped run as it is --------------------------------------------------------------

// Stops the timer's channel 0 with a control word and polls the keyboard, a quiet poll that idles to the
// clock's next event, then writes the channel's count and waits on its ticks; twice. Every clock time it saw
// go by goes to C:\TIMES, and a line to the console.
int polls_while_the_timer_stands_stopped(int, char**) {
  std::string seen;
  uint64_t last = Clock::kNever;
  const auto see = [&] {
    if (const uint64_t now = Machine::current().clock().now(); now != last) seen += std::to_string(last = now) + "\n";
  };
  for (int round = 0; round < 2; ++round) {
    dos::printf("round %d\n", round);
    outp(0x43, 0x34);
    for (int poll = 0; poll < 2000; ++poll) {
      dos::kbhit();
      see();
    }
    outp(0x40, uint8_t(1193 & 0xFF));
    outp(0x40, uint8_t(1193 >> 8));
    for (int wait = 0; wait < 50; ++wait) {
      idle();
      see();
    }
  }
  outp(0x43, 0x36);
  outp(0x40, 0);
  outp(0x40, 0);
  dos::FILE* f = dos::fopen("C:\\TIMES", "w");
  dos::fputs(seen.c_str(), f);
  dos::fclose(f);
  return 0;
}

// The lines of a text, without their ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find('\r')));
  return out;
}

// The same stepped program sees the same times whatever the run captures.
TEST(HostMain, ASteppedProgramSeesTheSameTimesWithOrWithoutEachCapture) {
  const auto times_seen = [](const std::string& captures) {
    TestFolder folder;
    Child c = start(folder, polls_while_the_timer_stands_stopped, "", captures);
    finish(folder, c);
    EXPECT_EQ(c.exit_code, 0) << c.err;
    return folder.read("TIMES");
  };
  // start() turns the sound capture on; these rows turn it off again where they leave it out.
  const std::vector<std::string> none = lines(times_seen("capture.audio=off"));
  ASSERT_GT(none.size(), 100u);
  for (const char* captures :
       {"capture.audio=on", "capture.audio=off;capture.frames=all", "capture.audio=off;capture.frames=every=2",
        "capture.audio=off;capture.console=on", "capture.audio=off;capture.midi=on",
        "capture.audio=on;capture.frames=all;capture.console=on;capture.midi=on"}) {
    SCOPED_TRACE(captures);
    const std::vector<std::string> seen = lines(times_seen(captures));
    const auto [at, at_none] = std::mismatch(seen.begin(), seen.end(), none.begin(), none.end());
    EXPECT_TRUE(at == seen.end() && at_none == none.end())
        << "time " << (at - seen.begin()) << " seen is " << (at == seen.end() ? "none" : *at) << " where without a "
        << "capture it is " << (at_none == none.end() ? "none" : *at_none) << " (" << seen.size() << " times seen, "
        << none.size() << " without)";
  }
}

// Sets the timer's channel 0 to 1000 Hz, stops it with a control word and idles 1.5 s: with nothing on the
// clock each stepped idle only moves it by a millisecond. After each idle it reads, on the host's side, how
// many frames audio.wav's header counts, as a process killed there would leave the file. C:\TIMES gets the
// times it woke at (marked where something was scheduled), FOLDER/FRAMES (FOLDER is the argument) each
// time and the frames told ("-" while there is no audio.wav).
int idles_while_the_timer_stands_stopped(int, char** argv) {
  Machine& m = Machine::current();
  const std::filesystem::path wav = std::filesystem::path(m.config().get("capture.dir")) / "audio.wav";
  std::string times, frames;
  outp(0x43, 0x34);
  outp(0x40, uint8_t(1193 & 0xFF));
  outp(0x40, uint8_t(1193 >> 8));
  idle();
  outp(0x43, 0x34);
  const uint64_t from = m.clock().now();
  while (m.clock().now() - from < ms_to_ticks(1500)) {
    const bool lone = m.clock().next_event() == Clock::kNever;
    idle();
    const uint64_t now = m.clock().now();
    times += std::to_string(now) + (lone ? "\n" : " with something scheduled\n");
    std::ifstream in(wav, std::ios::binary);
    unsigned char header[44] = {};
    const bool told = bool(in.read(reinterpret_cast<char*>(header), sizeof header));
    const uint32_t bytes = uint32_t(header[40] | header[41] << 8 | header[42] << 16 | uint32_t(header[43]) << 24);
    frames += std::to_string(now) + " " + (told ? std::to_string(bytes / 4) : "-") + "\n";
  }
  std::ofstream(std::string(argv[1]) + "/FRAMES") << frames;
  dos::FILE* f = dos::fopen("C:\\TIMES", "w");
  dos::fputs(times.c_str(), f);
  dos::fclose(f);
  return 0;
}

// While channel 0 stands stopped and nothing is scheduled, audio.wav's header keeps up with the clock's idle
// jumps, within a quarter second (and a tick of the stopped channel) of the program's time, as a process
// killed anywhere in that stretch would leave it; and in the same run the program wakes at the times it
// wakes at without the capture.
TEST(HostMain, WithTheTimerStoppedAndNothingScheduledTheSoundCaptureKeepsUpAndTheWakesStayPut) {
  const auto run = [](const std::string& captures, std::string* frames) {
    TestFolder folder;
    Child c = start(folder, idles_while_the_timer_stands_stopped, folder.str(), captures);
    finish(folder, c);
    EXPECT_EQ(c.exit_code, 0) << "signal " << c.signal << ": " << c.err;
    if (frames) *frames = folder.read("FRAMES");
    return folder.read("TIMES");
  };
  std::string frames;
  const std::vector<std::string> with = lines(run("capture.audio=on", &frames));
  const std::vector<std::string> without = lines(run("capture.audio=off", nullptr));
  ASSERT_GE(with.size(), 1000u);
  EXPECT_EQ(with, without) << "the capture moved the program's wake times";
  for (const std::string& wake : with) ASSERT_EQ(wake.find(' '), std::string::npos) << "woke at " << wake;
  const uint64_t allowed = 44100 / 4 + 44100 / 1000 + MixLimiter::kLookAhead;
  size_t checked = 0;
  for (const std::string& line : lines(frames)) {
    unsigned long long now = 0, told = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu %llu", &now, &told), 2) << "no audio.wav header at " << line;
    const unsigned long long due = now * 44100 / kPitHz;
    ASSERT_GE(told + allowed, due) << "at " << ticks_to_us(now) << " us audio.wav's header counts " << told
                                   << " frames where " << due << " are due";
    ++checked;
  }
  EXPECT_EQ(checked, with.size());
}

}  // namespace host_main_test
}  // namespace pc
