// The length of a soak: SOAK_SECONDS virtual seconds, 60 unless set (CI runs 60; the ten-minute runs set
// 600). A value below 10 is taken as unset. And the host memory a soak holds.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace suite_testing {

inline int soak_seconds() {
  const char* s = std::getenv("SOAK_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v >= 10 ? v : 60;
}

// The host memory the process holds for its own use now, in bytes: the allocator's blocks in use, those of
// its arenas and those it mapped alone. This is what a soak watches rather than the resident size, which
// also grows with pages touched for the first time (the guest's memory is one mapping the size of its RAM,
// touched as its heap's placements spread) and with the allocator's free space, neither of them anything
// the program keeps.
inline int64_t host_memory_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return int64_t(info.uordblks + info.hblkhd);
}

// What a soak may add to the host memory in use between a tenth of its run and its end: a run of hours
// must hold what it held after its start (nothing kept per call, per frame or per event).
inline constexpr int64_t kSoakHostMemoryGrowth = 1 << 20;

// AddressSanitizer's allocator keeps freed blocks in a quarantine of up to 256 MB and answers for its own
// blocks, so a sanitized process's figures say nothing of what the program keeps. The optimised build
// measures it; the sanitized one checks every access and every leak instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHostMemoryMeasurable = false;
#else
inline constexpr bool kHostMemoryMeasurable = true;
#endif

// Samples the host memory in use every 20 ms of host time while a soak runs, on a thread of its own; the
// first 100 samples come every 2 ms, so that a soak whose whole run takes a fraction of a second on the
// host still has enough to tell. Shares of the run are shares of its host time.
// The first of its `seconds` of virtual time load what the program needs (pictures, models, sounds): the
// baseline is the sample at a tenth of the run, and at 30 seconds into a shorter one.
class HostMemoryWatch {
 public:
  explicit HostMemoryWatch(int seconds)
      : baseline_(std::max(0.1, 30.0 / std::max(seconds, 1))),
        thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            size_t taken;
            {
              std::lock_guard lock(mutex_);
              // Less the samples' own store, which grows with the run's host time.
              const int64_t own = int64_t(samples_.capacity() * sizeof(Sample));
              samples_.push_back({Clock::now(), host_memory_in_use() - own});
              taken = samples_.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(taken < kQuickSamples ? 2 : 20));
          }
        }) {}

  // Takes the baseline from the next sample instead, for a soak that knows when the program has loaded
  // all it will use (its virtual time does not pass evenly with the host's: loading takes the longest).
  void baseline_now() {
    std::lock_guard lock(mutex_);
    marked_ = samples_.size();
  }

  // Holds the sampling off while the soak's own check makes and frees something of its own (a picture of
  // the screen to read a line from): what a check holds for a moment is not the program's.
  [[nodiscard]] std::unique_lock<std::mutex> aside() { return std::unique_lock(mutex_); }

  // Ends the sampling (call it as soon as the run returns) and gives the growth in bytes from the baseline
  // sample to the middle value of the run's last tenth (the end of a run may free the machine).
  int64_t growth() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (!kHostMemoryMeasurable) return 0;
    std::lock_guard lock(mutex_);
    if (samples_.size() < 10) return INT64_MAX;  // a run too short to tell fails the check: sample longer
    const Clock::time_point first = samples_.front().at;
    const Clock::duration run = samples_.back().at - first;
    // The first sample at or after a share of the run.
    const auto at = [&](double share) {
      const Clock::time_point t = first + std::chrono::duration_cast<Clock::duration>(run * share);
      return size_t(std::lower_bound(samples_.begin(), samples_.end(), t,
                                     [](const Sample& s, Clock::time_point u) { return s.at < u; }) -
                    samples_.begin());
    };
    std::vector<int64_t> last;
    for (size_t i = std::min(at(0.9), samples_.size() - 1); i < samples_.size(); ++i)
      last.push_back(samples_[i].bytes);
    std::nth_element(last.begin(), last.begin() + ptrdiff_t(last.size() / 2), last.end());
    const size_t base = std::min(samples_.size() - 1, marked_ ? *marked_ : at(baseline_));
    return last[last.size() / 2] - samples_[base].bytes;
  }
 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    Clock::time_point at;
    int64_t bytes;
  };
  static constexpr size_t kQuickSamples = 100;
  double baseline_;  // the share of the run before the baseline sample
  std::mutex mutex_;
  std::vector<Sample> samples_;
  std::optional<size_t> marked_;  // the baseline sample baseline_now chose
  std::jthread thread_;  // last: it starts after the samples exist and stops before they go
};

}  // namespace suite_testing
