// Keys from standard input (a raw terminal or a pipe) and the terminal frontend around them.
#include "platform/frontend/term_frontend.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/card_device.h"
#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#include "platform/devices/kbc.h"
#include "platform/dos/capture.h"
#include "platform/dos/console.h"
#include "platform/dos/script.h"
#include "platform/frontend/term_keys.h"

namespace pc {

namespace {

constexpr uint64_t kTapTicks = ms_to_ticks(50);  // a typed key is held this long, as a script's tap
constexpr auto kLoneEscPause = std::chrono::milliseconds(40);  // an Esc with nothing after it is the key

// ---- The terminal's mode, restored on every way out ------------------------------------------------
//
// A signal handler can reach nothing but process state, so the saved mode lives here: one terminal per
// process, as there is one standard input.
std::atomic<bool> g_raw{false};
termios g_saved{};
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, 32> g_previous{};

// Whether what was typed while the terminal was ours is thrown away with its mode: with a script nothing
// reads it, and keys meant for the program must not reach the shell after the run.
std::atomic<bool> g_drop_typed{false};

void restore_terminal() {
  if (!g_raw.exchange(false)) return;
  if (g_drop_typed) ::tcflush(STDIN_FILENO, TCIFLUSH);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

// A crash: give the terminal back, then let whatever handled the signal before (a sanitizer's report,
// the default core dump) do its work.
void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  restore_terminal();
  const struct sigaction& prev = g_previous[size_t(sig)];
  if (prev.sa_flags & SA_SIGINFO) {
    prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  ::sigaction(sig, &prev, nullptr);
  ::raise(sig);
}

// The quit signals end the run (platform/core/quit_signals.h); a repeat that finds the program stuck ends
// the process, after giving the terminal back.
void install_signal_handlers() {
  set_quit_cleanup(restore_terminal);
  for (int sig : kFatalSignals) {
    struct sigaction a{};
    a.sa_sigaction = on_fatal_signal;
    a.sa_flags = SA_SIGINFO;
    ::sigemptyset(&a.sa_mask);
    ::sigaction(sig, &a, &g_previous[size_t(sig)]);
  }
}

void remove_signal_handlers() {
  set_quit_cleanup(nullptr);
  for (int sig : kFatalSignals) ::sigaction(sig, &g_previous[size_t(sig)], nullptr);
}

// Raw input: every byte as it is typed, no echo, Ctrl+C and Ctrl+Z as bytes. Output keeps its line
// handling, so the console's LF still starts a new line. With `keys_read` false (a script types the
// keys) nothing reads the terminal: typing echoes nothing and is dropped at the end, and Ctrl+C stays
// the terminal's interrupt, the one key that still ends the run.
bool enter_raw_mode(bool keys_read) {
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  static const bool registered = std::atexit(restore_terminal) == 0;
  (void)registered;
  termios raw = g_saved;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  if (keys_read) {
    raw.c_lflag &= ~tcflag_t(ISIG);
  } else {
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;  // neither a core dump nor a stop in the middle of the run
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  install_signal_handlers();
  g_drop_typed = !keys_read;
  g_raw = true;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    g_raw = false;
    remove_signal_handlers();
    return false;
  }
  return true;
}

// ---- Keys from a host file descriptor ----------------------------------------------------------------

class HostKeys {
 public:
  enum class Mode {
    Pipe,      // stepped: read (waiting for the writer) only when the program waits for a key
    Terminal,  // real time: read what has arrived at each pump
  };

  HostKeys(Machine& m, int fd, Mode mode) : m_(m), fd_(fd), mode_(mode), raw_tty_(mode == Mode::Terminal && g_raw) {
    m_.add_input_wait([this] { wanted(); });
    m_.set_stall_note([this] { return exhausted() ? std::string("no more input: standard input has ended") : ""; });
  }
  ~HostKeys() { m_.set_stall_note(nullptr); }
  HostKeys(const HostKeys&) = delete;
  HostKeys& operator=(const HostKeys&) = delete;

  // Terminal: takes what has arrived and types the next key when the keyboard is free.
  void pump() {
    read_available();
    if (decoder_.holding() && std::chrono::steady_clock::now() - last_byte_ > kLoneEscPause) decoder_.flush(queue_);
    press_next();
  }

  bool exhausted() const { return ended_ && queue_.empty() && !decoder_.holding(); }

 private:
  // The program polled for input in vain. A pipe is read now (waiting for its writer: a stepped run
  // follows its input, not the host's timing) and the next key is typed from a clock event at this time,
  // where the keyboard may take it. Nothing is scheduled when there is nothing to type, so a program
  // waiting after the end lets time pass.
  void wanted() {
    if (scheduled_ || busy_ || !keyboard_free()) return;
    if (mode_ == Mode::Terminal) {
      read_available();
      if (queue_.empty()) {
        end_if_waiting_after_the_end();
        return;
      }
    } else if (queue_.empty() && ended_) {
      return;
    }
    scheduled_ = true;
    m_.clock().schedule(m_.clock().now(), [this] {
      scheduled_ = false;
      if (queue_.empty() && !ended_ && mode_ == Mode::Pipe) read_blocking();
      press_next();
    });
  }

  // Standard input that is not a terminal can end; in real time no stall watchdog runs, so a program
  // still waiting for a key a second after the end is ended here, naming why.
  void end_if_waiting_after_the_end() {
    if (!exhausted() || raw_tty_ || m_.empty_input_polls() < 4) return;
    if (m_.clock().now() - m_.last_progress() < kPitHz) return;
    m_.abort(RunStatus::Watchdog, "no more input: standard input has ended and the program waits for a key");
  }

  bool keyboard_free() {
    auto word = [&](uint32_t a) { return uint16_t(m_.mem().host(a)[0] | m_.mem().host(a)[1] << 8); };
    return !busy_ && m_.kbc().queued() == 0 && !m_.kbc().output_full() && word(0x41A) == word(0x41C);
  }

  void take(const uint8_t* bytes, size_t n) {
    last_byte_ = std::chrono::steady_clock::now();
    if (n > 0) last_byte_value_ = bytes[n - 1];
    for (size_t i = 0; i < n; ++i) {
      if (raw_tty_ && bytes[i] == 0x03) {
        // The user's interrupt, with SIGINT's code; again while the run ends, a repeat as the signal's is.
        m_.host_end(128 + SIGINT, "Ctrl+C in the terminal");
      }
      decoder_.feed(std::span<const uint8_t>(bytes + i, 1), queue_);
    }
    if (decoder_.skipped() != skipped_said_) {
      skipped_said_ = decoder_.skipped();
      m_.log().warn(m_.clock().now(), "standard input: a character no PC key types was skipped");
    }
  }

  // Input that ends inside a line still ends that line: the last answer of a file without a final
  // newline is typed with its Enter, as each line before it was.
  void end() {
    ended_ = true;
    decoder_.flush(queue_);
    if (!raw_tty_ && last_byte_value_ >= 0 && last_byte_value_ != '\n' && last_byte_value_ != '\r') {
      const uint8_t enter = '\n';
      decoder_.feed(std::span<const uint8_t>(&enter, 1), queue_);
      last_byte_value_ = '\n';
    }
    decoder_.flush(queue_);
  }

  void read_blocking() {
    std::array<uint8_t, 4096> buf{};
    ssize_t n;
    do {
      n = ::read(fd_, buf.data(), buf.size());
      // A quit signal interrupts the wait for the writer: the run ends at its next entry point.
      if (n < 0 && errno == EINTR && quit_signal() != 0) return;
    } while (n < 0 && errno == EINTR);
    if (n > 0) take(buf.data(), size_t(n));
    else end();
  }

  void read_available() {
    std::array<uint8_t, 4096> buf{};
    while (!ended_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      if (!(p.revents & (POLLIN | POLLHUP))) {
        end();
        return;
      }
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        take(buf.data(), size_t(n));
        if (size_t(n) < buf.size()) return;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        end();
      }
    }
  }

  // One key at a time, the next only once the program has taken the last: the BIOS buffer never
  // overflows, and a program reading the keyboard itself sees each key held for a tap's time.
  void press_next() {
    if (queue_.empty() || !keyboard_free()) return;
    HostKey k = queue_.front();
    queue_.erase(queue_.begin());
    Kbc& kbc = m_.kbc();
    if (k.ctrl) kbc.key("lctrl", true);
    if (k.shift) kbc.key("lshift", true);
    kbc.key(k.name, true);
    busy_ = true;
    m_.input_taken();
    m_.clock().schedule(m_.clock().now() + kTapTicks, [this, k] {
      Kbc& kb = m_.kbc();
      kb.key(k.name, false);
      if (k.shift) kb.key("lshift", false);
      if (k.ctrl) kb.key("lctrl", false);
      busy_ = false;
      if (mode_ == Mode::Terminal) press_next();
    });
  }

  Machine& m_;
  int fd_;
  Mode mode_;
  bool raw_tty_;  // bytes come from a raw terminal: Ctrl+C is the user's quit
  KeyDecoder decoder_;
  std::vector<HostKey> queue_;
  bool ended_ = false, busy_ = false, scheduled_ = false;
  uint64_t skipped_said_ = 0;
  std::chrono::steady_clock::time_point last_byte_{};
  int last_byte_value_ = -1;  // the last byte read, -1 before any
};

// ---- Frontends -----------------------------------------------------------------------------------

class PipedHeadless : public Frontend {
 public:
  explicit PipedHeadless(Machine& m) : headless_(m), keys_(m, STDIN_FILENO, HostKeys::Mode::Pipe) {}
  void finish(const RunResult& r) override { headless_.finish(r); }

 private:
  Headless headless_;
  HostKeys keys_;
};

class Terminal : public Frontend {
 public:
  explicit Terminal(Machine& m) : m_(m), raw_(enter_raw_mode(!has_script(m.config()))), headless_(m) {
    if (!has_script(m.config())) keys_.emplace(m, STDIN_FILENO, HostKeys::Mode::Terminal);
    m.con().set_host_terminal(::isatty(STDOUT_FILENO) != 0);
    m.set_pump([this] { pump(); });
  }
  ~Terminal() override {
    m_.set_pump(nullptr);
    leave_raw_mode();
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void finish(const RunResult& r) override {
    leave_raw_mode();
    headless_.finish(r);
  }

 private:
  void leave_raw_mode() {
    if (!raw_) return;
    raw_ = false;
    restore_terminal();
    remove_signal_handlers();
  }

  void pump() {
    if (keys_) keys_->pump();
    if (!graphics_said_ && shows_graphics()) {
      graphics_said_ = true;
      std::fputs(graphics_notice().c_str(), stderr);
    }
  }

  // Said once, when the program first shows a picture: the terminal cannot show it, and the ways to see it.
  std::string graphics_notice() const {
    const std::string folder = capture_folder(m_.config());
    const std::string frames = m_.config().get("capture.frames");
    std::string text = "\n[virtual PC] the program has switched to graphics, which a terminal cannot show.\n";
    if (!frames.empty() && frames != "none" && frames != "script")
      return text + "[virtual PC] its pictures are being written as PNG files to " + folder + "\n";
    return text + "[virtual PC] to see them, run it where a display is (it opens a window), or with\n" +
           "[virtual PC] PC_OPTIONS=\"capture.frames=all\" to have them written as PNG files to " + folder +
           "\n";
  }

  bool shows_graphics() {
    if (DisplaySource* s = m_.display().source(); s && s->active()) return true;
    uint8_t mode = *m_.mem().host(0x449);
    return mode != 2 && mode != 3 && mode != 7;
  }

  Machine& m_;
  bool raw_;
  Headless headless_;
  std::optional<HostKeys> keys_;  // none with a script
  bool graphics_said_ = false;
};

}  // namespace

std::unique_ptr<Frontend> make_terminal_frontend(Machine& m) { return std::make_unique<Terminal>(m); }

std::unique_ptr<Frontend> make_headless_frontend(Machine& m, bool keys_from_stdin) {
  if (keys_from_stdin) return std::make_unique<PipedHeadless>(m);
  return std::make_unique<Headless>(m);
}

}  // namespace pc
