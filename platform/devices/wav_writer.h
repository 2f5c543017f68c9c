// A WAV capture written as data arrives: plain RIFF/WAVE while it stays under 4 GiB, RF64 past that.
// The header is completed by close(), which a stop on a signal can call as well as the machine's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class WavWriter {
 public:
  // Told once, with the file's name and the reason, when the file cannot be opened, written or completed.
  using Report = std::function<void(const std::string& message)>;

  // bits: 8 (unsigned samples) or 16 (signed little-endian samples).
  WavWriter(const std::string& path, uint32_t rate, int channels, int bits, Report report = nullptr);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Open and no write has failed so far.
  bool ok() const { return file_ != nullptr && !failed_; }
  // Appends sample bytes in the file's layout. A frame split between two calls is kept until it is whole.
  // After a failure nothing more is written; false then.
  bool write(const void* data, size_t bytes);
  // Completes the header and closes the file; false when that or an earlier write failed. Later calls do
  // nothing.
  bool close();
  // Sample bytes in the file so far.
  uint64_t data_bytes() const { return bytes_; }
  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(void* f) const;
  };
  void fail(const std::string& why);

  std::string path_;
  Report report_;
  std::unique_ptr<void, Closer> file_;
  size_t frame_bytes_ = 1;
  std::vector<uint8_t> partial_;  // the start of a frame not yet whole
  uint64_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace pc
