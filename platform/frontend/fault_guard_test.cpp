#include "platform/frontend/fault_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fault_guard_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

constexpr int kLost = 42;    // the guard took the fault as the connection's
constexpr int kWentOn = 43;  // nothing ended the child: the signal was swallowed

bool failed(void*) { return true; }
bool healthy(void*) { return false; }
[[noreturn]] void lost() { ::_exit(kLost); }

// A write to a page that allows none: a fault the thread meets (not one a sanitizer finds beforehand).
void write_to_a_closed_page() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<volatile int*>(page) = 1;
}

volatile bool g_bottom = false;
int deeper(int n) {
  volatile char frame[4096];
  frame[0] = char(n);
  if (g_bottom) return 0;
  return deeper(n + 1) + frame[0];
}

struct Ending {
  int status = 0;
  std::string err;
};

// Runs `body` in a child of its own, its standard error kept.
template <class Body>
Ending in_child(Body body) {
  char path[] = "/tmp/fault-guard-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 2);
    body();
    ::_exit(kWentOn);
  }
  Ending e;
  ::waitpid(pid, &e.status, 0);
  std::ifstream in(path);
  e.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ::close(fd);
  ::unlink(path);
  return e;
}

// Ended by the fault as it would have been without the guard: the default action, or the sanitizer's report.
::testing::AssertionResult died_of(const Ending& e, const char* report) {
  if (WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGSEGV && !kAsan) return ::testing::AssertionSuccess();
  if (kAsan && e.err.find(report) != std::string::npos &&
      !(WIFEXITED(e.status) && WEXITSTATUS(e.status) == kLost))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (WIFSIGNALED(e.status) ? "signal " + std::to_string(WTERMSIG(e.status))
                                   : "exit " + std::to_string(WEXITSTATUS(e.status)))
         << " (" << kLost << ": taken as the connection's; " << kWentOn << ": swallowed)\n"
         << e.err;
}

TEST(ThreadFaultGuard, TakesOnlyAFaultTheThreadMeetsOnAFailedConnection) {
  // Met on a failed connection: the connection's.
  Ending e = in_child([] {
    const pc::ThreadFaultGuard guard(&failed, nullptr, &lost);
    write_to_a_closed_page();
  });
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == kLost) << e.err;

  // Met on a healthy connection: a crash of its own, told as one.
  e = in_child([] {
    const pc::ThreadFaultGuard guard(&healthy, nullptr, &lost);
    write_to_a_closed_page();
  });
  EXPECT_TRUE(died_of(e, "SEGV")) << "a fault on a healthy connection";

  // Sent, not met, whatever the connection: as the process would take it without the guard.
  for (const bool on_failed : {true, false})
    for (const bool to_thread : {false, true}) {
      SCOPED_TRACE(std::string(to_thread ? "pthread_kill" : "kill") + (on_failed ? ", failed" : ", healthy"));
      e = in_child([to_thread, on_failed] {
        const pc::ThreadFaultGuard guard(on_failed ? &failed : &healthy, nullptr, &lost);
        if (to_thread)
          ::pthread_kill(::pthread_self(), SIGSEGV);
        else
          ::kill(::getpid(), SIGSEGV);
      });
      EXPECT_TRUE(died_of(e, "SEGV")) << "a SIGSEGV sent";
    }
}

// Handlers there before the guard. One ends the child telling what was blocked while it ran: 50, plus 1 for
// SIGUSR1 (its own mask), plus 2 for SIGSEGV (the signal itself). The other returns, so the fault comes
// again; run a second time, it ends the child with 60.
void tell_the_mask(int, siginfo_t*, void*) {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  ::_exit(50 + (sigismember(&now, SIGUSR1) == 1 ? 1 : 0) + (sigismember(&now, SIGSEGV) == 1 ? 2 : 0));
}
volatile sig_atomic_t g_runs = 0;
void run_once(int, siginfo_t*, void*) {
  g_runs = g_runs + 1;
  if (g_runs > 1) ::_exit(60);
}

TEST(ThreadFaultGuard, TheHandlerBeforeItRunsAsTheKernelWouldHaveRunIt) {
  // Its own mask added to what is blocked, the signal too unless it asked for SA_NODEFER; with SA_RESETHAND,
  // once, the fault's second coming ending the process.
  struct Case {
    const char* what;
    void (*handler)(int, siginfo_t*, void*);
    unsigned flags;
    int code;  // the child's exit code, or its signal as 128 + N
  };
  for (const Case c : {Case{"its mask and the signal blocked", &tell_the_mask, 0u, 53},
                       Case{"SA_NODEFER: its mask only", &tell_the_mask, SA_NODEFER, 51},
                       Case{"SA_RESETHAND: run once", &run_once, SA_RESETHAND, 128 + SIGSEGV}}) {
    SCOPED_TRACE(c.what);
    const Ending e = in_child([c] {
      struct sigaction before{};
      before.sa_sigaction = c.handler;
      before.sa_flags = int(SA_SIGINFO | c.flags);
      sigemptyset(&before.sa_mask);
      sigaddset(&before.sa_mask, SIGUSR1);
      ::sigaction(SIGSEGV, &before, nullptr);
      const pc::ThreadFaultGuard guard(&healthy, nullptr, &lost);
      write_to_a_closed_page();
    });
    const int code = WIFSIGNALED(e.status) ? 128 + WTERMSIG(e.status) : WEXITSTATUS(e.status);
    EXPECT_EQ(code, c.code) << "50 + 1 with SIGUSR1 blocked + 2 with SIGSEGV blocked; 60: run twice; 128 + N: "
                               "signal N\n"
                            << e.err;
  }
}

TEST(ThreadFaultGuard, AStackOverflowUnderItIsReportedAsWithoutIt) {
  // The guard's handler runs on the thread's alternate stack, where the sanitizer keeps one, and hands the
  // overflow on to the sanitizer's handler, which reports it; without a sanitizer, the process ends with it.
  const Ending e = in_child([] {
    std::thread t([] {
      const pc::ThreadFaultGuard guard(&healthy, nullptr, &lost);
      deeper(0);
    });
    t.join();
  });
  EXPECT_TRUE(died_of(e, "stack-overflow"));
}

}  // namespace fault_guard_test
