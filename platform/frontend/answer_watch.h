// Whether the window's thread still answers, as the run's end waits for it (its last picture, its close): the
// one rule of those waits, in the host's time. A thread that works (it runs, or waits to run on a loaded host,
// or its CPU time grows) is waited for. One that sleeps is waited for while its display answers: a sleep on a
// server that answers is a slow server, or a slow library, not a display gone. Once the thread has done none
// of that for kQuietMost, the display is asked once, with a fresh connection to its server, whether it still
// answers (kProbeMost); a display that does not has stopped (its server stopped, a remote link stalled), and
// the thread, held inside the display's library for as long as that lasts, is given up. Nothing is waited for
// longer than kMost in all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace pc {

class AnswerWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuietMost{2};
  static constexpr std::chrono::seconds kProbeMost{2};
  static constexpr std::chrono::seconds kMost{60};

  // What the watched thread is doing now.
  struct Sample {
    bool runnable = false;  // running, or ready to run
    uint64_t cpu = 0;       // its CPU time so far, in any unit that grows with it
  };
  struct Hooks {
    // The thread now; nothing when it cannot be read (then it counts as asleep).
    std::function<std::optional<Sample>()> sample;
    // Whether the thread's display answers, asked at most kProbeMost; false where it cannot be asked.
    std::function<bool()> display_answers;
    std::function<Clock::time_point()> now;
  };

  explicit AnswerWatch(Hooks hooks);
  // The watch of host thread `tid` of this process, whose display is the X server of `display` (DISPLAY's
  // form; empty: a display that cannot be asked).
  static AnswerWatch of_thread(pid_t tid, std::string display);

  // Looked at as the end waits, every few tens of milliseconds: true while the thread is waited for.
  bool answering();

  // How many times the display was asked.
  int probes() const { return probes_; }

 private:
  Hooks hooks_;
  Clock::time_point start_, quiet_since_;
  std::optional<Sample> last_;
  int probes_ = 0;
};

// What /proc says of thread `tid` of this process; nothing when it is gone.
std::optional<AnswerWatch::Sample> sample_thread(pid_t tid);

// A display's name in any form Xlib takes, "[prefix/]host:N[.S]" (the prefix and the screen are not looked
// at): the local server's when the host is empty or "unix", else the host, an IPv6 address without its
// brackets. N is all digits.
struct XDisplayName {
  std::string host;
  int number = 0;
  bool local = false;
  bool operator==(const XDisplayName&) const = default;
};
// The name `display` spells; nothing when it is no display's name.
std::optional<XDisplayName> parse_x_display(const std::string& display);

// The IPv4 and IPv6 addresses a host name stands for, in the order they are to be tried (their ports are not
// looked at); none when the name stands for none. It may be called on a thread of its own and left running
// there after its caller gave up: what it uses it holds by value or by shared_ptr.
using HostResolver = std::function<std::vector<sockaddr_storage>(const std::string& host)>;

// The system's name lookup (getaddrinfo): as slow as the name servers are.
std::vector<sockaddr_storage> resolve_host(const std::string& host);

// Whether the X server of `display` answers a new connection's setup within `most`: any reply counts, a
// refusal of the client too. `display` is in any form parse_x_display takes: ":N" and "unix:N" (the local
// server), "host:N" with a host name, an IPv4 address or a bracketed IPv6 one ("[::1]:N"). A host name is looked up with `resolve`, and every
// address it stands for is asked at once: the first to reply answers for the server. The lookup counts
// within `most`.
bool x_display_answers(const std::string& display, std::chrono::milliseconds most,
                       const HostResolver& resolve = resolve_host);

}  // namespace pc
