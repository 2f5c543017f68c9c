// WAV captures through the sound-file library: RF64 that turns itself back into plain RIFF/WAVE at the
// close when the data stayed under 4 GiB, so short captures keep the layout every reader knows.
#include "platform/devices/wav_writer.h"

#include <sndfile.h>

#include <algorithm>

#include "platform/core/host_library.h"

namespace pc {

namespace {
// The sound-file library, opened the first time a capture is written.
struct SoundFileLibrary {
  HostLibrary lib{PC_SNDFILE_SONAME};
#define PC_SNDFILE_FUNCTION(name) decltype(&::sf_##name) name = lib.function<decltype(::sf_##name)>("sf_" #name)
  PC_SNDFILE_FUNCTION(open);
  PC_SNDFILE_FUNCTION(close);
  PC_SNDFILE_FUNCTION(command);
  PC_SNDFILE_FUNCTION(write_raw);
  PC_SNDFILE_FUNCTION(strerror);
  PC_SNDFILE_FUNCTION(error_number);
#undef PC_SNDFILE_FUNCTION
};

const SoundFileLibrary& sound_files() {
  static const SoundFileLibrary library;
  return library;
}
}  // namespace

void WavWriter::Closer::operator()(void* f) const { sound_files().close(static_cast<SNDFILE*>(f)); }

WavWriter::WavWriter(const std::string& path, uint32_t rate, int channels, int bits, Report report)
    : path_(path), report_(std::move(report)) {
  const SoundFileLibrary& sf = sound_files();
  if (!sf.lib.ok()) {
    fail(sf.lib.error());
    return;
  }
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = channels;
  info.format = SF_FORMAT_RF64 | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  frame_bytes_ = size_t(channels) * size_t(bits / 8);
  SNDFILE* f = sf.open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    fail(sf.strerror(nullptr));
    return;
  }
  file_.reset(f);
  sf.command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

WavWriter::~WavWriter() { close(); }

void WavWriter::fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  if (report_) report_("cannot write " + path_ + ": " + why);
}

bool WavWriter::write(const void* data, size_t bytes) {
  if (!ok()) return false;
  auto* f = static_cast<SNDFILE*>(file_.get());
  const SoundFileLibrary& sf = sound_files();
  const auto* p = static_cast<const uint8_t*>(data);
  auto put = [&](const uint8_t* from, size_t n) {
    if (n == 0) return true;
    if (sf.write_raw(f, from, sf_count_t(n)) != sf_count_t(n)) {
      fail(sf.strerror(f));
      return false;
    }
    bytes_ += n;
    return true;
  };
  if (!partial_.empty()) {
    const size_t take = std::min(bytes, frame_bytes_ - partial_.size());
    partial_.insert(partial_.end(), p, p + take);
    p += take;
    bytes -= take;
    if (partial_.size() < frame_bytes_) return true;
    if (!put(partial_.data(), partial_.size())) return false;
    partial_.clear();
  }
  const size_t whole = bytes - bytes % frame_bytes_;
  if (!put(p, whole)) return false;
  partial_.assign(p + whole, p + bytes);
  return true;
}

bool WavWriter::close() {
  if (!file_) return !failed_;
  auto* f = static_cast<SNDFILE*>(file_.release());
  if (!partial_.empty() && !failed_ && report_)
    report_(path_ + ": " + std::to_string(partial_.size()) + " byte(s) of an unfinished frame left out");
  partial_.clear();
  const SoundFileLibrary& sf = sound_files();
  if (const int err = sf.close(f); err != 0) fail(sf.error_number(err));
  return !failed_;
}

}  // namespace pc
