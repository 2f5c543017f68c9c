// The window's sound device as SDL's dummy driver opens it: the threads SDL starts for it leave the quit
// signals to the program's thread from their start.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#if defined(PC_WITH_SDL)
#include "platform/frontend/sdl_audio.h"
#endif

namespace pc {
namespace sdl_audio_test {

#if defined(PC_WITH_SDL) && (defined(__x86_64__) || defined(__aarch64__))
#define PC_SDL_AUDIO_TEST 1
#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

bool all_quit_signals_in(const sigset_t& set) {
  for (int sig : kQuitSignals)
    if (!::sigismember(&set, sig)) return false;
  return true;
}

// The threads that named themselves, each as it did: with the quit signals blocked or not.
std::atomic<int> g_named_blocked{0}, g_named_unblocked{0};

// A thread's naming of itself, trapped: the mask it had then is the one it started with, as SDL names a
// thread it starts before anything else, blocking the quit signals itself only after that. The naming is
// left undone (the thread keeps its name).
void on_naming(int, siginfo_t*, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  (all_quit_signals_in(uc->uc_sigmask) ? g_named_blocked : g_named_unblocked)++;
}

// Traps every prctl(PR_SET_NAME) of this thread and of the threads it starts from now on.
bool trap_thread_naming() {
  struct sigaction a{};
  a.sa_sigaction = on_naming;
  a.sa_flags = SA_SIGINFO;
  ::sigemptyset(&a.sa_mask);
  if (::sigaction(SIGSYS, &a, nullptr) != 0) return false;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_NAME, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::set<std::string> threads() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(task.path().filename().string());
  return ids;
}

// Whether thread `id` of this process takes a quit signal (its SigBlk lacks one); one that has ended takes none.
bool takes_quit_signals(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigBlk:")) continue;
    const uint64_t bits = std::stoull(line.substr(7), nullptr, 16);
    for (int sig : kQuitSignals)
      if (!(bits >> (sig - 1) & 1)) return true;
  }
  return false;
}

// What the child saw, as its exit code: 0 when all was well.
enum Seen { kWell = 0, kNoTrap = 10, kNoDevice, kNoneNamed, kStartedTaking, kTaking };

// In the child (the trap stays with a process): this thread takes the quit signals, as the program's thread
// does, and opens the sound device.
Seen open_and_look() {
  if (!trap_thread_naming()) return kNoTrap;
  sigset_t quit;
  ::sigemptyset(&quit);
  for (int sig : kQuitSignals) ::sigaddset(&quit, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  Machine m(Config::headless());
  const std::set<std::string> earlier = threads();
  const auto audio = open_sdl_audio(m);
  if (!audio) return kNoDevice;
  // SDL's audio thread runs once the system lets it: a minute at most, however loaded the host.
  for (int waited = 0; g_named_blocked + g_named_unblocked == 0 && waited < 60'000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (g_named_unblocked > 0) return kStartedTaking;
  if (g_named_blocked == 0) return kNoneNamed;
  for (const std::string& id : threads())
    if (!earlier.contains(id) && takes_quit_signals(id)) return kTaking;
  return kWell;
}
#endif

// A process-directed quit signal goes to any thread that does not block it. SDL's audio thread, started from
// the program's thread, which takes them, must block them from its first instruction: taken there, one could
// be overtaken in its handler by a later one on the program's thread (platform/core/quit_signals.h). SDL
// blocks them in its threads itself, but only once such a thread runs; the trap looks before that.
TEST(SdlAudio, TheSoundDevicesThreadsStartWithTheQuitSignalsBlocked) {
#if !defined(PC_SDL_AUDIO_TEST)
  GTEST_SKIP() << "built without the SDL window, or for a processor the test's trap does not know";
#else
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(open_and_look());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case kWell: break;
    case kNoTrap: FAIL() << "the system refused the trap on a thread's naming of itself";
    case kNoDevice: FAIL() << "SDL's dummy sound device did not open";
    case kNoneNamed: FAIL() << "no thread of SDL's named itself: the trap saw none start";
    case kStartedTaking: FAIL() << "a thread SDL started for the sound device started taking the quit signals";
    case kTaking: FAIL() << "a thread started for the sound device takes the quit signals";
    default: FAIL() << "the child ended with " << WEXITSTATUS(status);
  }
#endif
}

}  // namespace sdl_audio_test
}  // namespace pc
