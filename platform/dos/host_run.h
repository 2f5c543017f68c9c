// Test support: runs a deliverable as a host process with a chosen environment, working folder and
// standard input, and returns its exit, its output and the most memory it held.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dos/test_folder.h"

extern char** environ;

namespace pc::testing {

// The folder of the build (bin/ holds the programs), from the test executable's own path.
inline std::string build_dir() {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), size_t(n > 0 ? n : 0))).parent_path().parent_path().string();
}

inline std::string program(const std::string& name) { return build_dir() + "/bin/" + name; }

struct HostRun {
  int exit_code = -1;  // -1 when the process did not exit by itself
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;
  std::string out, err;
  long max_rss_kb = 0;  // peak resident memory
};

struct HostRunOptions {
  std::vector<std::string> env;       // NAME=value, over the test's own environment
  std::optional<std::string> input;   // standard input (none: /dev/null)
  std::string cwd;                    // working folder (empty: a fresh temporary one)
  std::vector<std::string> args;      // the program's arguments
  int timeout_s = 60;
  // Called every few milliseconds while the program runs, with its process and the file its standard
  // output goes to (to signal it at a moment it shows).
  std::function<void(pid_t pid, const std::string& out_path)> while_running;
  // The program leads a process group of its own (its id is the program's), to be signalled as a whole as
  // a terminal's Ctrl+C or `timeout` signals one.
  bool own_group = false;
};

// Waits until `sig`, sent to process `pid`, is no longer pending there: its handler has taken it (or the
// process is gone). Two signals sent back to back may both be pending at once, and then the lower one
// comes first whatever the order they were sent in. False when it is still pending after `ms`: a process
// held off the processor, or in a wait no signal ends (a write held back by a busy disk), takes a pending
// signal only when it runs again, which on a loaded host can be seconds.
inline bool wait_taken(pid_t pid, int sig, int ms = 30'000) {
  const uint64_t bit = uint64_t(1) << (sig - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;
    bool pending = false;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    if (!pending) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs `exe` with `o.args`. DISPLAY, WAYLAND_DISPLAY, PC_OPTIONS, PC_CONFIG and XDG_DATA_HOME are
// cleared first, so only what `o.env` sets reaches the program; a variable `o.env` sets replaces the test's.
inline HostRun run_host(const std::string& exe, const HostRunOptions& o) {
  TestFolder io;
  io.write("stdin", o.input.value_or(""));
  const std::string cwd = o.cwd.empty() ? io.str() : o.cwd;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("PC_OPTIONS=") ||
        v.starts_with("PC_CONFIG=") || v.starts_with("XDG_DATA_HOME="))
      continue;
    const std::string_view name = v.substr(0, v.find('=') + 1);  // with its '='
    if (!name.empty() &&
        std::any_of(o.env.begin(), o.env.end(), [&](const std::string& e) { return e.starts_with(name); }))
      continue;
    env.emplace_back(v);
  }
  env.insert(env.end(), o.env.begin(), o.env.end());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string in_path = o.input ? io.str() + "/stdin" : "/dev/null";
  const std::string out_path = io.str() + "/stdout", err_path = io.str() + "/stderr";

  pid_t pid = ::fork();
  if (pid == 0) {
    if (o.own_group) {
      ::setpgid(0, 0);
      // As a terminal's foreground job has them, whatever the test was started with.
      for (int sig : {SIGINT, SIGQUIT}) ::signal(sig, SIG_DFL);
    }
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (o.own_group && pid > 0) ::setpgid(pid, pid);  // set on both sides: a signal may follow at once
  HostRun r;
  int status = 0;
  rusage ru{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_s);
  for (;;) {
    pid_t done = ::wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    if (o.while_running) o.while_running(pid, out_path);
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &ru);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.max_rss_kb = ru.ru_maxrss;
  r.out = io.read("stdout");
  r.err = io.read("stderr");
  return r;
}

}  // namespace pc::testing
