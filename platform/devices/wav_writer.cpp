// WAV captures: the header is written first with empty sizes and completed at the close. A capture that
// outgrows plain RIFF is turned into RF64 once, when it crosses the limit: its samples move up by the ds64
// chunk's 36 bytes, which an RF64 file keeps between its first 12 bytes and the format chunk.
#include "platform/devices/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

namespace {
constexpr uint64_t kPlainHeader = 44;  // RIFF, WAVE, "fmt " of 16 bytes, the data chunk's head
constexpr uint64_t kDs64Chunk = 36;    // "ds64", its size, the RIFF and data sizes, the frame count, no table
constexpr uint64_t kRf64Header = kPlainHeader + kDs64Chunk;
constexpr uint16_t kFormatPcm = 1;

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}
void put_id(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }
}  // namespace

WavWriter::WavWriter(const std::string& path, uint32_t rate, int channels, int bits, Report report,
                     uint64_t plain_limit)
    : path_(path),
      report_(std::move(report)),
      rate_(rate),
      channels_(channels),
      bits_(bits),
      plain_limit_(plain_limit) {
  frame_bytes_ = size_t(channels) * size_t(bits / 8);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);  // read too: RF64 moves samples
  if (fd_ < 0) {
    fail(std::strerror(errno));
    return;
  }
  const std::vector<uint8_t> h = header();
  put_at(0, h.data(), h.size());
}

WavWriter::~WavWriter() { close(); }

void WavWriter::fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  if (report_) report_("cannot write " + path_ + ": " + why);
}

// The header for the samples written so far (and the pad byte an odd count takes).
std::vector<uint8_t> WavWriter::header() const {
  const uint64_t pad = bytes_ & 1;
  std::vector<uint8_t> h;
  h.reserve(kRf64Header);
  if (rf64_) {
    put_id(h, "RF64");
    put32(h, 0xFFFFFFFF);  // the sizes are in ds64
    put_id(h, "WAVE");
    put_id(h, "ds64");
    put32(h, uint32_t(kDs64Chunk - 8));
    put64(h, kRf64Header - 8 + bytes_ + pad);
    put64(h, bytes_);
    put64(h, bytes_ / frame_bytes_);
    put32(h, 0);
  } else {
    put_id(h, "RIFF");
    put32(h, uint32_t(kPlainHeader - 8 + bytes_ + pad));
    put_id(h, "WAVE");
  }
  put_id(h, "fmt ");
  put32(h, 16);
  put16(h, kFormatPcm);
  put16(h, uint32_t(channels_));
  put32(h, rate_);
  put32(h, rate_ * uint32_t(frame_bytes_));
  put16(h, uint32_t(frame_bytes_));
  put16(h, uint32_t(bits_));
  put_id(h, "data");
  put32(h, rf64_ ? 0xFFFFFFFF : uint32_t(bytes_));
  return h;
}

bool WavWriter::put_at(uint64_t at, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::pwrite(fd_, p, n, off_t(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      fail(k < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    p += k;
    n -= size_t(k);
    at += uint64_t(k);
  }
  return true;
}

// Moves the samples up to make room for ds64, last piece first so none is overwritten before it moved.
bool WavWriter::become_rf64() {
  std::vector<uint8_t> buf(size_t(1) << 20);
  for (uint64_t end = bytes_; end > 0;) {
    const uint64_t from = end > buf.size() ? end - buf.size() : 0;
    const size_t n = size_t(end - from);
    size_t got = 0;
    while (got < n) {
      const ssize_t k = ::pread(fd_, buf.data() + got, n - got, off_t(kPlainHeader + from + got));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        fail(k < 0 ? std::strerror(errno) : "the samples written could not be read back");
        return false;
      }
      got += size_t(k);
    }
    if (!put_at(kRf64Header + from, buf.data(), n)) return false;
    end = from;
  }
  rf64_ = true;
  const std::vector<uint8_t> h = header();
  return put_at(0, h.data(), h.size());
}

bool WavWriter::append(const uint8_t* p, size_t n) {
  if (n == 0) return true;
  if (!rf64_ && bytes_ + n > plain_limit_ && !become_rf64()) return false;
  if (!put_at((rf64_ ? kRf64Header : kPlainHeader) + bytes_, p, n)) return false;
  bytes_ += n;
  return true;
}

bool WavWriter::write(const void* data, size_t bytes) {
  if (!ok()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  if (!partial_.empty()) {
    const size_t take = std::min(bytes, frame_bytes_ - partial_.size());
    partial_.insert(partial_.end(), p, p + take);
    p += take;
    bytes -= take;
    if (partial_.size() < frame_bytes_) return true;
    if (!append(partial_.data(), partial_.size())) return false;
    partial_.clear();
  }
  const size_t whole = bytes - bytes % frame_bytes_;
  if (!append(p, whole)) return false;
  partial_.assign(p + whole, p + bytes);
  return true;
}

bool WavWriter::update_header() {
  if (!ok()) return false;
  const std::vector<uint8_t> h = header();
  return put_at(0, h.data(), h.size());
}

bool WavWriter::close() {
  if (fd_ < 0) return !failed_;
  if (!partial_.empty() && !failed_ && report_)
    report_(path_ + ": " + std::to_string(partial_.size()) + " byte(s) of an unfinished frame left out");
  partial_.clear();
  if (!failed_) {
    const uint64_t end = (rf64_ ? kRf64Header : kPlainHeader) + bytes_;
    const uint8_t pad = 0;
    const std::vector<uint8_t> h = header();
    if ((bytes_ & 1) == 0 || put_at(end, &pad, 1)) put_at(0, h.data(), h.size());
  }
  if (::close(fd_) != 0) fail(std::strerror(errno));
  fd_ = -1;
  return !failed_;
}

}  // namespace pc
