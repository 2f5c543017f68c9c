#include "platform/frontend/answer_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/host_fd.h"

namespace answer_watch_test {

using pc::AnswerWatch;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// A window's thread as the end sees it, on a clock of the test's own: what it does at each moment.
struct FakeThread {
  AnswerWatch::Clock::time_point now{};
  bool runnable = false;
  uint64_t cpu = 0;
  bool display_answers = true;
  milliseconds probe_takes{0};  // how far the clock moves while the display is asked
  int asked = 0;

  AnswerWatch watch() {
    return AnswerWatch(AnswerWatch::Hooks{
        .sample = [this] { return std::optional(AnswerWatch::Sample{runnable, cpu}); },
        .display_answers = [this] { ++asked; now += probe_takes; return display_answers; },
        .now = [this] { return now; },
    });
  }
};

// Looks at the watch every 50 ms of the fake clock from `from` to `to` while `doing` sets what the thread
// does at each moment: the moment it was given up, if it was.
template <class Doing>
std::optional<milliseconds> given_up_at(FakeThread& t, AnswerWatch& w, milliseconds to, Doing doing) {
  const auto start = t.now;
  for (milliseconds at{0}; at <= to; at += 50ms) {
    t.now = std::max(t.now, start + at);  // a probe may have moved it on
    doing(at);
    if (!w.answering()) return at;
  }
  return std::nullopt;
}

TEST(AnswerWatch, AThreadThatWorksOrWhoseDisplayAnswersIsWaitedFor_OneHeldBySilenceIsGivenUp) {
  struct Case {
    const char* what;
    bool runnable, cpu_grows, display_answers;
    std::optional<milliseconds> given_up;  // within 60 s
  } cases[] = {
      {"runnable all along (a loaded host)", true, false, false, 60s},
      {"asleep but gaining CPU time", false, true, false, 60s},
      {"asleep, its display answering (a slow server, a library's own wait)", false, false, true, 60s},
      {"asleep, its display silent (a server stopped)", false, false, false, 2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeThread t;
    t.runnable = c.runnable;
    t.display_answers = c.display_answers;
    AnswerWatch w = t.watch();
    EXPECT_EQ(given_up_at(t, w, 61s, [&](milliseconds) { t.cpu += c.cpu_grows ? 1 : 0; }), c.given_up);
  }
}

TEST(AnswerWatch, TheSilenceCountsFromTheThreadsLastWork_AndTheDisplayIsAskedOnceASilence) {
  FakeThread t;
  t.display_answers = false;
  AnswerWatch w = t.watch();
  // It works for 1.5 s, then sleeps on a display that stopped: given up 2 s after its last work, not 2 s
  // after the wait began.
  EXPECT_EQ(given_up_at(t, w, 10s, [&](milliseconds at) { t.runnable = at < 1500ms; }), 3450ms);
  EXPECT_EQ(t.asked, 1);

  // A display that answers is asked again only after each further silence of 2 s.
  FakeThread slow;
  AnswerWatch ws = slow.watch();
  EXPECT_EQ(given_up_at(slow, ws, 9s, [](milliseconds) {}), std::nullopt);
  EXPECT_EQ(slow.asked, 4) << "asked at 2, 4, 6 and 8 s";
}

TEST(AnswerWatch, AProbeThatEndsPastTheMostGivesTheThreadUp) {
  struct Case {
    milliseconds probe_takes;
    milliseconds given_up;
  } cases[] = {
      {0ms, 60s},      // asked at 59.45 s, answers at once: waited for until 60 s
      {400ms, 60s},    // answers at 59.85 s
      {2s, 59'450ms},  // answers at 61.45 s: past the most, so given up as the probe returns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe_takes.count());
    FakeThread t;
    t.probe_takes = c.probe_takes;
    AnswerWatch w = t.watch();
    // Its last work is at 57.45 s, so its display is first asked at 59.45 s.
    EXPECT_EQ(given_up_at(t, w, 61s, [&](milliseconds at) { t.runnable = at < 57'500ms; }), c.given_up);
    EXPECT_EQ(t.asked, 1);
  }
}

// A thread of this process as /proc tells it: busy, it runs or gains CPU time; blocked on a read, neither.
TEST(AnswerWatch, ThisProcessesThreads_BusyOneRunsOrGainsTime_BlockedOneDoesNeither) {
  std::atomic<pid_t> busy_tid{0};
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    busy_tid = pid_t(::syscall(SYS_gettid));
    volatile uint64_t n = 0;
    while (!stop) n = n + 1;
  });
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<pid_t> blocked_tid{0};
  std::thread blocked([&] {
    blocked_tid = pid_t(::syscall(SYS_gettid));
    char c;
    [[maybe_unused]] const ssize_t n = ::read(fds[0], &c, 1);
  });
  while (!busy_tid || !blocked_tid) std::this_thread::yield();

  bool busy_seen = false;
  std::optional<AnswerWatch::Sample> first = pc::sample_thread(busy_tid);
  ASSERT_TRUE(first);
  // On a loaded host the busy thread may wait its turn for a while: it is then runnable, and it gains time
  // once it runs.
  for (int i = 0; i < 1000 && !busy_seen; ++i) {
    std::this_thread::sleep_for(10ms);
    const auto s = pc::sample_thread(busy_tid);
    ASSERT_TRUE(s);
    busy_seen = s->runnable || s->cpu > first->cpu;
  }
  EXPECT_TRUE(busy_seen) << "a spinning thread neither ran nor gained CPU time in 10 s";

  // Blocked: asleep, whatever else runs; its CPU time stands.
  std::optional<AnswerWatch::Sample> b;
  for (int i = 0; i < 1000; ++i) {  // until it has reached its read
    b = pc::sample_thread(blocked_tid);
    ASSERT_TRUE(b);
    if (!b->runnable) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(b->runnable);
  std::this_thread::sleep_for(50ms);
  const auto b2 = pc::sample_thread(blocked_tid);
  ASSERT_TRUE(b2);
  EXPECT_FALSE(b2->runnable);
  EXPECT_EQ(b2->cpu, b->cpu);

  stop = true;
  busy.join();
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  blocked.join();
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(pc::sample_thread(busy_tid)) << "a thread that ended";
}

// A display server of the test's own on this process's display number: a listening socket at the server's
// abstract address that answers a connection's first bytes, or keeps silent, as `answers` says.
class FakeServer {
 public:
  explicit FakeServer(bool answers) : answers_(answers) {
    for (int n = 20000 + int(::getpid() % 10000); n < 40000 && !listen_.valid(); n += 977) {
      pc::HostFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(a.sun_path + 1, path.data(), path.size());
      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0 && ::listen(fd.get(), 4) == 0) {
        listen_ = std::move(fd);
        display_ = ":" + std::to_string(n);
      }
    }
    thread_ = std::thread([this] {
      for (;;) {
        pc::HostFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valid() || stop_) return;
        char setup[12];
        if (::recv(c.get(), setup, sizeof setup, MSG_WAITALL) != sizeof setup) continue;
        if (answers_) {
          const char refused = 0;
          [[maybe_unused]] const ssize_t n = ::send(c.get(), &refused, 1, MSG_NOSIGNAL);
        }
        held_.push_back(std::move(c));  // a silent server keeps the connection open, unanswered
      }
    });
  }
  ~FakeServer() {
    stop_ = true;
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
  }
  const std::string& display() const { return display_; }

 private:
  bool answers_;
  pc::HostFd listen_;
  std::string display_;
  std::atomic<bool> stop_{false};
  std::vector<pc::HostFd> held_;
  std::thread thread_;
};

TEST(AnswerWatch, AskingTheDisplay_AnyReplyIsAnAnswer_SilenceOrNoServerIsNot) {
  FakeServer answering(true), silent(false);
  ASSERT_FALSE(answering.display().empty());
  ASSERT_FALSE(silent.display().empty());
  EXPECT_TRUE(pc::x_display_answers(answering.display(), 30s));
  EXPECT_TRUE(pc::x_display_answers("unix" + answering.display() + ".0", 30s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(pc::x_display_answers(silent.display(), 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms) << "a silent server is waited for as long as asked";
  for (const char* none : {":59999", "nonsense", ":", ":x", ""}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(pc::x_display_answers(none, 30s));
  }
}

}  // namespace answer_watch_test
