#include "platform/frontend/answer_watch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

// The loopback address of `family`, port 0.
sockaddr_storage loopback(int family) {
  sockaddr_storage a{};
  if (family == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&a, &in, sizeof in);
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    std::memcpy(&a, &in6, sizeof in6);
  }
  return a;
}

// A display server of the test's own that answers a connection's first bytes, keeps silent, or closes the
// connection unanswered. Local: a listening socket at the server's abstract address for a free display
// number. TCP: one on 127.0.0.1 or ::1 at a free port past 6000, its display number the port less 6000. Its
// display is empty where it could not listen (a host without IPv6).
enum class Reply { kAnswers, kSilent, kCloses };

class FakeServer {
 public:
  explicit FakeServer(Reply reply, int family = AF_UNIX) : reply_(reply) {
    if (family == AF_UNIX) listen_local();
    else listen_tcp(family);
    if (!listen_.valid()) return;
    thread_ = std::thread([this] {
      for (;;) {
        pc::HostFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c.valid() || stop_) return;
        char setup[12];
        if (::recv(c.get(), setup, sizeof setup, MSG_WAITALL) != sizeof setup) continue;
        if (reply_ == Reply::kAnswers) {
          const char refused = 0;
          [[maybe_unused]] const ssize_t n = ::send(c.get(), &refused, 1, MSG_NOSIGNAL);
        }
        // A silent server keeps the connection open, unanswered; a closing one closes it here.
        if (reply_ != Reply::kCloses) held_.push_back(std::move(c));
      }
    });
  }
  ~FakeServer() {
    if (!thread_.joinable()) return;
    stop_ = true;
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
  }
  const std::string& display() const { return display_; }
  int number() const { return number_; }

 private:
  void listen_local() {
    for (int n = 20000 + int(::getpid() % 10000); n < 40000 && !listen_.valid(); n += 977) {
      pc::HostFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(a.sun_path + 1, path.data(), path.size());
      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0 && ::listen(fd.get(), 4) == 0) {
        listen_ = std::move(fd);
        number_ = n;
        display_ = ":" + std::to_string(n);
      }
    }
  }
  void listen_tcp(int family) {
    // A port the kernel picks, tried again in the rare case it is below 6001.
    for (int tries = 0; tries < 20 && !listen_.valid(); ++tries) {
      pc::HostFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd.valid()) return;
      sockaddr_storage a = loopback(family);
      socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(fd.get(), 4) != 0 ||
          ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
      // Either family's port is where an IPv4 address has it.
      sockaddr_in in{};
      std::memcpy(&in, &a, sizeof in);
      const int port = ntohs(in.sin_port);
      if (port <= 6000) continue;
      listen_ = std::move(fd);
      number_ = port - 6000;
      display_ = (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(number_);
    }
  }

  Reply reply_;
  pc::HostFd listen_;
  int number_ = -1;
  std::string display_;
  std::atomic<bool> stop_{false};
  std::vector<pc::HostFd> held_;
  std::thread thread_;
};

// A name server that knows "localhost" only, as `addresses`.
pc::HostResolver localhost_is(std::vector<sockaddr_storage> addresses) {
  return [addresses](const std::string& host) {
    return host == "localhost" ? addresses : std::vector<sockaddr_storage>{};
  };
}

// A name server that must not be asked: an address needs no lookup.
std::vector<sockaddr_storage> no_lookup(const std::string& host) {
  ADD_FAILURE() << "looked up " << host;
  return {};
}

TEST(AnswerWatch, ADisplaysNameIsReadInEveryFormXlibTakes) {
  using pc::XDisplayName;
  const struct Case {
    const char* display;
    std::optional<XDisplayName> name;
  } cases[] = {
      {":0", XDisplayName{"", 0, true}},
      {"unix:12.3", XDisplayName{"unix", 12, true}},
      {"localhost:10.0", XDisplayName{"localhost", 10, false}},
      {"tcp/[::1]:3.1", XDisplayName{"::1", 3, false}},
      {"a/b/127.0.0.1:007", XDisplayName{"127.0.0.1", 7, false}},
      {"[unix]:1", XDisplayName{"unix", 1, false}},  // a host of that name, not the local server
      {"[]:1", XDisplayName{"[]", 1, false}},
      {"host:2147483647", XDisplayName{"host", 2147483647, false}},
      {"host:2147483648", std::nullopt},
      {":-0", std::nullopt},
      {":+1", std::nullopt},
      {": 1", std::nullopt},
      {":1x", std::nullopt},
      {":", std::nullopt},
      {"[::1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(pc::parse_x_display(c.display), c.name);
  }
}

TEST(AnswerWatch, AskingTheDisplay_AnyReplyIsAnAnswer_SilenceOrNoServerIsNot) {
  FakeServer answering(Reply::kAnswers), silent(Reply::kSilent), closing(Reply::kCloses);
  ASSERT_FALSE(answering.display().empty());
  ASSERT_FALSE(silent.display().empty());
  ASSERT_FALSE(closing.display().empty());
  EXPECT_TRUE(pc::x_display_answers(answering.display(), 30s));
  EXPECT_TRUE(pc::x_display_answers("unix" + answering.display() + ".0", 30s));
  EXPECT_FALSE(pc::x_display_answers(closing.display(), 30s)) << "a connection closed with no reply";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(pc::x_display_answers(silent.display(), 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms) << "a silent server is waited for as long as asked";
  for (const char* none : {":59999", "nonsense", ":", ":x", ":1x", "[::1]", ""}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(pc::x_display_answers(none, 30s));
  }
}

TEST(AnswerWatch, AskingTheDisplay_EveryFormOfItsNameReachesTheServer) {
  FakeServer local(Reply::kAnswers), tcp(Reply::kAnswers, AF_INET);
  ASSERT_FALSE(local.display().empty());
  ASSERT_FALSE(tcp.display().empty());
  const std::string l = std::to_string(local.number()), n = std::to_string(tcp.number());
  const sockaddr_storage v4 = loopback(AF_INET), v6 = loopback(AF_INET6);
  // The TCP server listens on IPv4 only: a name whose IPv6 address comes first is reached at its next.
  const struct Case {
    std::string display;
    pc::HostResolver resolve;
  } cases[] = {
      {":" + l, no_lookup},
      {":" + l + ".0", no_lookup},
      {"unix:" + l, no_lookup},
      {"127.0.0.1:" + n, no_lookup},
      {"127.0.0.1:" + n + ".0", no_lookup},
      {"tcp/127.0.0.1:" + n, no_lookup},
      {"localhost:" + n, localhost_is({v4, v6})},
      {"localhost:" + n + ".0", localhost_is({v6, v4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_TRUE(pc::x_display_answers(c.display, 30s, c.resolve));
  }
}

TEST(AnswerWatch, AskingTheDisplay_ABracketedIpv6AddressReachesTheServer) {
  FakeServer v6(Reply::kAnswers, AF_INET6);
  if (v6.display().empty()) GTEST_SKIP() << "this host has no IPv6 loopback";
  EXPECT_TRUE(pc::x_display_answers(v6.display(), 30s, no_lookup));
  EXPECT_TRUE(pc::x_display_answers(v6.display() + ".0", 30s, no_lookup));
}

TEST(AnswerWatch, AskingTheDisplay_ANameServerThatNeverAnswersIsWaitedForNoLongerThanAsked) {
  // The lookup hangs until the test lets it go (30 s at most, so that a probe that waits for it fails
  // rather than hangs the run).
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, ended = false;
  };
  const auto gate = std::make_shared<Gate>();
  const pc::HostResolver hangs = [gate](const std::string&) {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait_for(lock, 30s, [&] { return gate->open; });
    gate->ended = true;
    gate->changed.notify_all();
    return std::vector<sockaddr_storage>{};
  };
  EXPECT_FALSE(pc::x_display_answers("x.example:0", 300ms, hangs));
  {
    const std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->ended) << "the probe waited for the lookup to end";
  }

  // The lookup left behind ends once let go, before the test does.
  std::unique_lock lock(gate->mutex);
  gate->open = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [&] { return gate->ended; });
}

TEST(AnswerWatch, AskingTheDisplay_ANumberPastTheLastTcpPortIsNoServer) {
  FakeServer tcp(Reply::kAnswers, AF_INET);
  ASSERT_FALSE(tcp.display().empty());
  const auto lookups = std::make_shared<std::atomic<int>>(0);
  const pc::HostResolver resolve = [lookups](const std::string&) {
    ++*lookups;
    return std::vector<sockaddr_storage>{loopback(AF_INET)};
  };
  // The last, 6000 + 59536, is one past port 65535; the third would reach the server were the port cut to
  // 16 bits.
  for (const std::string& past :
       {std::string("localhost:2147483647"), std::string("localhost:59536.0"),
        "127.0.0.1:" + std::to_string(tcp.number() + 65536)}) {
    SCOPED_TRACE(past);
    EXPECT_FALSE(pc::x_display_answers(past, 30s, resolve));
  }
  EXPECT_EQ(*lookups, 0) << "a number past the last port is not looked up";
  // Port 65535 itself is asked for.
  pc::x_display_answers("localhost:59535", 300ms, resolve);
  EXPECT_EQ(*lookups, 1);
}

}  // namespace answer_watch_test
