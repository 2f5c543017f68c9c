#include "platform/frontend/answer_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/host_fd.h"

namespace pc {

AnswerWatch::AnswerWatch(Hooks hooks) : hooks_(std::move(hooks)) {
  start_ = quiet_since_ = hooks_.now();
}

AnswerWatch AnswerWatch::of_thread(pid_t tid, std::string display) {
  return AnswerWatch(Hooks{
      .sample = [tid] { return sample_thread(tid); },
      .display_answers = [display = std::move(display)] {
        return !display.empty() &&
               x_display_answers(display, std::chrono::duration_cast<std::chrono::milliseconds>(kProbeMost));
      },
      .now = [] { return Clock::now(); },
  });
}

bool AnswerWatch::answering() {
  const Clock::time_point now = hooks_.now();
  if (now - start_ >= kMost) return false;
  const std::optional<Sample> s = hooks_.sample();
  const bool worked = s && (s->runnable || (last_ && s->cpu > last_->cpu));
  if (s) last_ = s;
  if (worked || now - quiet_since_ < kQuietMost) {
    if (worked) quiet_since_ = now;
    return true;
  }
  ++probes_;
  if (!hooks_.display_answers()) return false;
  // The probe takes up to kProbeMost: one begun just before kMost must not carry the wait past it.
  const Clock::time_point asked = hooks_.now();
  if (asked - start_ >= kMost) return false;
  quiet_since_ = asked;
  return true;
}

std::optional<AnswerWatch::Sample> sample_thread(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "tid (name) S ppid ...": the name may hold anything, its last ')' ends it. From the state on, the
  // fields are the third, and the CPU time the 14th (user) and 15th (system).
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::vector<std::string> f;
  for (std::string field; f.size() < 13 && fields >> field;) f.push_back(std::move(field));
  if (f.size() < 13) return std::nullopt;
  const auto number = [](const std::string& s) {
    uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  };
  return AnswerWatch::Sample{.runnable = f[0] == "R", .cpu = number(f[11]) + number(f[12])};
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Display N's server listens on TCP port 6000 + N.
constexpr int kFirstTcpPort = 6000;

// A socket to the local server of display `n`, connecting or connected: its abstract socket, else its
// socket in the file system; invalid when there is neither.
HostFd connect_local(int n) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  for (const bool abstract : {true, false}) {
    HostFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fd;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t at = abstract ? 1 : 0;
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0 || errno == EINPROGRESS ||
        errno == EAGAIN)
      return fd;
  }
  return HostFd();
}

// `a` with its port set to `port`, and its length as connect() takes it; 0 for a family other than IPv4 or
// IPv6.
socklen_t with_port(sockaddr_storage& a, uint16_t port) {
  if (a.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &a, sizeof in);
    in.sin_port = htons(port);
    std::memcpy(&a, &in, sizeof in);
    return sizeof in;
  }
  if (a.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &a, sizeof in6);
    in6.sin6_port = htons(port);
    std::memcpy(&a, &in6, sizeof in6);
    return sizeof in6;
  }
  return 0;
}

// The address `host` spells out, an IPv4 or an IPv6 one; nothing for a name.
std::optional<sockaddr_storage> literal_address(const std::string& host) {
  sockaddr_storage a{};
  sockaddr_in in{};
  if (::inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    std::memcpy(&a, &in, sizeof in);
    return a;
  }
  sockaddr_in6 in6{};
  if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    std::memcpy(&a, &in6, sizeof in6);
    return a;
  }
  return std::nullopt;
}

// The addresses `resolve` finds for `host`, asked on a thread of its own and waited for until `deadline`:
// none when the lookup has not ended by then. A lookup given up on ends when it ends, on its thread, which
// holds the state it reports to, so neither side waits for the other nor outlives what it touches.
std::vector<sockaddr_storage> resolve_until(const HostResolver& resolve, const std::string& host,
                                            SteadyClock::time_point deadline) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::vector<sockaddr_storage>> found;
  };
  const auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, resolve, host] {
      std::vector<sockaddr_storage> found;
      try {
        found = resolve(host);
      } catch (...) {
        // A lookup that fails finds nothing; nothing may leave the thread.
      }
      const std::lock_guard lock(lookup->mutex);
      lookup->found = std::move(found);
      lookup->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};  // no thread to look it up on
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->ended.wait_until(lock, deadline, [&] { return lookup->found.has_value(); })) return {};
  return std::move(*lookup->found);
}

// Whether any of `connecting` (sockets connecting, or connected, to one server) has a reply to a
// connection's setup by `deadline`. The setup goes in this machine's byte order, protocol 11.0, no
// authorisation: a server answers it, if only with a refusal. A socket whose connection fails, or is closed
// with no reply, drops out; the first reply answers for the server.
bool any_replies(std::vector<HostFd> connecting, SteadyClock::time_point deadline) {
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return int(std::max<int64_t>(ms.count(), 0));
  };
  static constexpr std::array<uint8_t, 12> kSetup = {
      std::endian::native == std::endian::little ? uint8_t('l') : uint8_t('B'), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 12> setup = kSetup;
  const uint16_t major = 11;
  std::memcpy(setup.data() + 2, &major, sizeof major);

  struct Asking {
    HostFd fd;
    size_t sent = 0;
  };
  std::vector<Asking> asking;
  for (HostFd& fd : connecting) asking.push_back(Asking{.fd = std::move(fd)});
  std::vector<pollfd> polled;
  while (!asking.empty()) {
    polled.clear();
    for (const Asking& a : asking)
      polled.push_back(pollfd{a.fd.get(), short(a.sent < setup.size() ? POLLOUT : POLLIN), 0});
    const int ready = ::poll(polled.data(), nfds_t(polled.size()), left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (size_t i = asking.size(); i-- > 0;) {
      const short events = polled[i].revents;
      if (events == 0) continue;
      Asking& a = asking[i];
      bool out = false;
      if (a.sent < setup.size()) {
        if (events & (POLLERR | POLLHUP)) {
          out = true;  // refused, or reset
        } else {
          const ssize_t n = ::send(a.fd.get(), setup.data() + a.sent, setup.size() - a.sent, MSG_NOSIGNAL);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          if (n <= 0) out = true;
          else a.sent += size_t(n);
        }
      } else {
        uint8_t reply = 0;
        const ssize_t n = ::recv(a.fd.get(), &reply, 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n == 1) return true;
        out = true;  // closed with no reply, or failed
      }
      if (out) asking.erase(asking.begin() + std::ptrdiff_t(i));
    }
  }
  return false;
}

}  // namespace

std::vector<sockaddr_storage> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<sockaddr_storage> addresses;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage a{};
    std::memcpy(&a, ai->ai_addr, ai->ai_addrlen);
    addresses.push_back(a);
  }
  return addresses;
}

std::optional<XDisplayName> parse_x_display(const std::string& display) {
  // The number runs from the last ':' to the '.' or the end.
  std::string host = display;
  if (const size_t slash = host.rfind('/'); slash != std::string::npos) host = host.substr(slash + 1);
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string number = host.substr(colon + 1);
  host.resize(colon);
  if (const size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  int n = 0;
  const char* const end = number.data() + number.size();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (const auto [at, error] = std::from_chars(number.data(), end, n); error != std::errc() || at != end)
    return std::nullopt;  // past the largest number too
  const bool local = host.empty() || host == "unix";
  if (!local && host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return XDisplayName{.host = std::move(host), .number = n, .local = local};
}

bool x_display_answers(const std::string& display, std::chrono::milliseconds most,
                       const HostResolver& resolve) {
  const auto deadline = SteadyClock::now() + most;
  const std::optional<XDisplayName> name = parse_x_display(display);
  if (!name) return false;
  std::vector<HostFd> connecting;
  if (name->local) {
    if (HostFd fd = connect_local(name->number); fd.valid()) connecting.push_back(std::move(fd));
    return any_replies(std::move(connecting), deadline);
  }
  if (name->number > 65535 - kFirstTcpPort) return false;  // past the last TCP port: no server listens there
  const auto port = uint16_t(kFirstTcpPort + name->number);
  std::vector<sockaddr_storage> addresses;
  if (const std::optional<sockaddr_storage> literal = literal_address(name->host)) addresses.push_back(*literal);
  else addresses = resolve_until(resolve, name->host, deadline);
  for (sockaddr_storage& a : addresses) {
    const socklen_t len = with_port(a, port);
    if (len == 0) continue;
    HostFd fd(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.valid() &&
        (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), len) == 0 || errno == EINPROGRESS))
      connecting.push_back(std::move(fd));
  }
  return any_replies(std::move(connecting), deadline);
}

}  // namespace pc
