// A display in front of a test's X server: every byte passed on, the first client's requests counted, held
// or cut at the one asked for.
#include "demos/window/testing/x_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <list>
#include <utility>

namespace suite_testing {

namespace {

constexpr const char* kSocketDir = "/tmp/.X11-unix";

// A Unix socket address for `path`; abstract (a leading zero byte) when asked.
sockaddr_un address(const std::string& path, bool abstract, socklen_t& length) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const size_t at = abstract ? 1 : 0;
  std::memcpy(a.sun_path + at, path.data(), std::min(path.size(), sizeof a.sun_path - at - 1));
  length = socklen_t(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
  return a;
}

int connect_to(const std::string& path) {
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t length = 0;
    const sockaddr_un a = address(path, abstract, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

int listen_on(const std::string& path, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t length = 0;
  const sockaddr_un a = address(path, abstract, length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// To a connection's socket: one its peer has closed (a client that ended) fails here, with no SIGPIPE that
// would end the test's process.
bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// One client's connection and the server's for it. The first client's bytes to the server are read as the
// protocol frames them: the connection's setup, then requests, each its length in 4-byte units at bytes 2-3
// (0: the big-requests form, its length at bytes 4-7), in the byte order the setup names.
struct XProxy::Link {
  int client = -1, server = -1;
  bool first = false;
  bool setup_done = false;
  bool little = true;
  std::vector<uint8_t> head;  // the start of the setup or request being framed
  uint64_t left = 0;          // bytes of the current one still to pass; 0: at a boundary
  uint64_t sent = 0;          // whole requests passed
  std::vector<uint8_t> held;  // read, not yet passed on (stalled at the chosen request)
};

XProxy::XProxy(const std::string& display) {
  if (display.size() < 2 || display[0] != ':') return;
  server_path_ = std::string(kSocketDir) + "/X" + display.substr(1);
  ::mkdir(kSocketDir, 01777);
  // A number no server has: its lock file is ours (X servers look there before they take one).
  for (int n = 150; n < 1000 && number_ < 0; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) continue;
    char pid[16];
    const int len = std::snprintf(pid, sizeof pid, "%10d\n", int(::getpid()));
    [[maybe_unused]] const ssize_t w = ::write(fd, pid, size_t(len));
    ::close(fd);
    const std::string path = std::string(kSocketDir) + "/X" + std::to_string(n);
    ::unlink(path.c_str());
    listen_fd_[0] = listen_on(path, false);
    listen_fd_[1] = listen_on(path, true);
    if (listen_fd_[0] < 0 || listen_fd_[1] < 0) {
      for (int& fd2 : listen_fd_)
        if (fd2 >= 0) ::close(std::exchange(fd2, -1));
      ::unlink(path.c_str());
      ::unlink(lock.c_str());
      continue;
    }
    number_ = n;
  }
  if (number_ < 0) return;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  display_ = ":" + std::to_string(number_);
  thread_ = std::thread([this] { serve(); });
}

XProxy::~XProxy() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  for (int fd : listen_fd_)
    if (fd >= 0) ::close(fd);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (number_ >= 0) {
    ::unlink((std::string(kSocketDir) + "/X" + std::to_string(number_)).c_str());
    ::unlink(("/tmp/.X" + std::to_string(number_) + "-lock").c_str());
  }
}

void XProxy::at_request(uint64_t request, At what) {
  std::lock_guard lock(mu_);
  act_at_ = request;
  act_ = what;
}

void XProxy::cut() { cut_.store(true); }

void XProxy::stall() {
  acted_.store(false);
  resume_.store(false);
  stall_.store(true);
}

void XProxy::resume() { resume_.store(true); }

std::vector<uint8_t> XProxy::requests() const {
  std::lock_guard lock(mu_);
  return opcodes_;
}

void XProxy::serve() {
  std::list<Link> links;
  bool first_seen = false, stalled = false, cut = false;
  for (;;) {
    if (cut_.load() && !cut) {
      cut = true;
      for (Link& l : links) {
        ::close(l.client);
        ::close(l.server);
      }
      links.clear();
      // A server that ended takes no one.
      for (int& fd : listen_fd_) ::close(std::exchange(fd, -1));
    }
    if (stall_.exchange(false)) {
      stalled = true;
      acted_.store(true);
    }
    std::vector<pollfd> fds;
    fds.push_back({stop_fd_, POLLIN, 0});
    if (!cut)
      for (int fd : listen_fd_) fds.push_back({fd, POLLIN, 0});
    const size_t first_link = fds.size();
    if (!stalled)
      for (const Link& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
    // A cut asked from outside is looked at every few milliseconds.
    if (::poll(fds.data(), fds.size(), 5) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    for (size_t i = 1; i < first_link; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int client = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Link l;
      l.client = client;
      l.server = connect_to(server_path_);
      l.first = !first_seen;
      first_seen = true;
      if (l.server < 0) {
        ::close(client);
        continue;
      }
      links.push_back(std::move(l));
    }
    if (stalled && resume_.load()) {
      stalled = false;
      {
        std::lock_guard lock(mu_);
        act_ = At::Pass;
      }
      for (Link& l : links)
        if (l.first) pump(l);
    }
    if (stalled) continue;
    size_t k = first_link;
    for (auto it = links.begin(); it != links.end() && k < fds.size(); k += 2) {
      Link& l = *it;
      bool gone = false;
      uint8_t buf[65536];
      if (fds[k + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(l.server, buf, sizeof buf);
        gone = n <= 0 || !write_all(l.client, buf, size_t(n));
      }
      if (!gone && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(l.client, buf, sizeof buf);
        if (n <= 0) {
          gone = true;
        } else if (!l.first) {
          gone = !write_all(l.server, buf, size_t(n));
        } else {
          l.held.insert(l.held.end(), buf, buf + n);
          pump(l);
          gone = cut_.load();
          std::lock_guard lock(mu_);
          stalled = acted_.load() && act_ == At::Stall;
        }
      }
      if (gone) {
        ::close(l.client);
        ::close(l.server);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Passes the first client's held bytes on, framed, up to the request chosen.
void XProxy::pump(Link& l) {
  size_t at = 0;
  auto u16 = [&](const std::vector<uint8_t>& b, size_t i) {
    return l.little ? uint32_t(b[i] | b[i + 1] << 8) : uint32_t(b[i] << 8 | b[i + 1]);
  };
  auto u32 = [&](const std::vector<uint8_t>& b, size_t i) {
    return l.little ? uint32_t(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24)
                    : uint32_t(uint32_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]);
  };
  while (at < l.held.size()) {
    if (l.left == 0) {
      // At a boundary: the chosen request acts before its first byte passes.
      {
        std::lock_guard lock(mu_);
        const bool here = act_ != At::Pass && !acted_.load() &&
                          (l.setup_done ? l.sent == act_at_ && act_at_ > 0 : act_at_ == 0);
        if (here) {
          acted_.store(true);
          if (act_ == At::Cut) cut_.store(true);
          l.held.erase(l.held.begin(), l.held.begin() + ptrdiff_t(at));
          return;
        }
      }
      // Frame the next one from its head.
      const size_t need = l.setup_done ? 4 : 12;
      while (l.head.size() < need && at < l.held.size()) l.head.push_back(l.held[at++]);
      if (l.head.size() < need) break;
      if (!l.setup_done) {
        l.little = l.head[0] == 'l';
        const uint32_t name = u16(l.head, 6), data = u16(l.head, 8);
        l.left = 12 + ((name + 3) & ~3u) + ((data + 3) & ~3u);
      } else {
        uint32_t units = u16(l.head, 2);
        if (units == 0) {
          while (l.head.size() < 8 && at < l.held.size()) l.head.push_back(l.held[at++]);
          if (l.head.size() < 8) break;
          units = u32(l.head, 4);
        }
        l.left = uint64_t(units) * 4;
        std::lock_guard lock(mu_);
        opcodes_.push_back(l.head[0]);
      }
      // The head goes on as part of it.
      if (!write_all(l.server, l.head.data(), l.head.size())) {
        cut_.store(true);
        return;
      }
      l.left -= std::min<uint64_t>(l.left, l.head.size());
      l.head.clear();
      if (l.left == 0) {
        if (l.setup_done) ++l.sent;
        l.setup_done = true;
      }
      continue;
    }
    const size_t n = size_t(std::min<uint64_t>(l.left, l.held.size() - at));
    if (!write_all(l.server, l.held.data() + at, n)) {
      cut_.store(true);
      return;
    }
    at += n;
    l.left -= n;
    if (l.left == 0) {
      if (l.setup_done) ++l.sent;
      l.setup_done = true;
    }
  }
  l.held.erase(l.held.begin(), l.held.begin() + ptrdiff_t(at));
}

}  // namespace suite_testing
