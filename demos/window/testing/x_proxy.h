// Test support: a display of a test's own in front of its X server, which passes every byte between the
// server and its clients, counts each client's requests as they pass, and can hold or cut the connections
// at a chosen request: as the server stalls, or ends, at that moment of a client's work (in the middle of
// opening a window, say), which a test could not hit by killing the server at a guessed time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace suite_testing {

class XProxy {
 public:
  // In front of the server of `display` (":N"), on a display number of its own.
  explicit XProxy(const std::string& display);
  ~XProxy();
  XProxy(const XProxy&) = delete;
  XProxy& operator=(const XProxy&) = delete;

  // ":M", or empty when no display number could be had.
  const std::string& display() const { return display_; }

  // What happens once the first client has sent `request` requests (counted from 1; 0: its connection's
  // setup, before the server has answered it): the next byte it sends is held, with every connection's
  // traffic both ways from then on (stalled), or every connection is closed (cut) as a server that ends.
  enum class At { Pass, Stall, Cut };
  void at_request(uint64_t request, At what);
  // Cuts every connection now (a stalled one too).
  void cut();
  // Holds every connection's traffic both ways from now on, as at a chosen request: acted() is false until
  // it holds (a resume() asked before then lets it go at once).
  void stall();
  // Lets stalled connections go on, every byte held passed on.
  void resume();
  // True once the chosen request has come and been acted on.
  bool acted() const { return acted_.load(); }

  // The major opcodes of the first client's requests so far, in order.
  std::vector<uint8_t> requests() const;

 private:
  struct Link;
  void serve();
  void pump(Link& link);

  std::string display_, server_path_;
  int number_ = -1;
  int listen_fd_[2] = {-1, -1};  // the filesystem socket and the abstract one
  int stop_fd_ = -1;             // an eventfd that ends the proxy's thread
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<uint8_t> opcodes_;
  uint64_t act_at_ = 0;
  At act_ = At::Pass;
  std::atomic<bool> acted_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stall_{false};
  std::atomic<bool> resume_{false};
};

}  // namespace suite_testing
