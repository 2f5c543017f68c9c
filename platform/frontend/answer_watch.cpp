#include "platform/frontend/answer_watch.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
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

// A socket to the X server of `display`, connecting or connected; invalid when there is none to connect to.
HostFd connect_to_display(const std::string& display) {
  std::string host = display;
  if (const size_t slash = host.rfind('/'); slash != std::string::npos) host = host.substr(slash + 1);
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return HostFd();
  std::string number = host.substr(colon + 1);
  host.resize(colon);
  if (const size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
  int n = -1;
  if (number.empty() || std::from_chars(number.data(), number.data() + number.size(), n).ec != std::errc() ||
      n < 0)
    return HostFd();
  if (host.empty() || host == "unix") {
    // The server's abstract socket, else its socket in the file system.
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
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + n).c_str(), &hints, &found) != 0) return HostFd();
  HostFd fd;
  for (addrinfo* ai = found; ai && !fd.valid(); ai = ai->ai_next) {
    HostFd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (s.valid() && (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS))
      fd = std::move(s);
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

bool x_display_answers(const std::string& display, std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(ms.count(), 0));
  };
  HostFd fd = connect_to_display(display);
  if (!fd.valid()) return false;
  // The connection's setup, in this machine's byte order, protocol 11.0, no authorisation: a server answers it,
  // if only with a refusal.
  static constexpr std::array<uint8_t, 12> kSetup = {
      std::endian::native == std::endian::little ? uint8_t('l') : uint8_t('B'), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 12> setup = kSetup;
  const uint16_t major = 11;
  std::memcpy(setup.data() + 2, &major, sizeof major);
  size_t sent = 0;
  while (sent < setup.size()) {
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
    const ssize_t n = ::send(fd.get(), setup.data() + sent, setup.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    uint8_t reply = 0;
    const ssize_t n = ::recv(fd.get(), &reply, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1;
  }
}

}  // namespace pc
