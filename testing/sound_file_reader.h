// Test support: a WAV file as the host's sound-file library reads it (opened on first use, as the platform
// opens its host libraries), and as Python's `wave` module reads it. Two readers that know nothing of the
// writer: what they accept, any common player accepts. Needs PC_SNDFILE_SONAME and the library's headers
// (suite_lazy_library in platform/CMakeLists.txt).
#pragma once

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/host_library.h"

namespace pc::sound_file_reader {

struct Read {
  std::string error;  // empty when the library opened the file
  int major = 0;      // SF_FORMAT_WAV, SF_FORMAT_RF64, SF_FORMAT_WAVEX ...
  int subtype = 0;    // SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16 ...
  int channels = 0, rate = 0;
  std::vector<short> samples;  // every sample, as 16-bit values
};

inline Read read(const std::filesystem::path& path) {
  struct Library {
    HostLibrary lib{PC_SNDFILE_SONAME};
    decltype(&::sf_open) open = lib.function<decltype(::sf_open)>("sf_open");
    decltype(&::sf_close) close = lib.function<decltype(::sf_close)>("sf_close");
    decltype(&::sf_readf_short) readf_short = lib.function<decltype(::sf_readf_short)>("sf_readf_short");
    decltype(&::sf_strerror) strerror = lib.function<decltype(::sf_strerror)>("sf_strerror");
  };
  static Library sf;
  Read r;
  if (!sf.lib.ok()) return r.error = sf.lib.error(), r;
  SF_INFO info{};
  SNDFILE* f = sf.open(path.c_str(), SFM_READ, &info);
  if (!f) return r.error = sf.strerror(nullptr), r;
  r.major = info.format & SF_FORMAT_TYPEMASK;
  r.subtype = info.format & SF_FORMAT_SUBMASK;
  r.channels = info.channels;
  r.rate = info.samplerate;
  r.samples.resize(size_t(info.frames) * size_t(info.channels));
  if (sf.readf_short(f, r.samples.data(), info.frames) != info.frames) r.error = "short read";
  sf.close(f);
  return r;
}

// Python's `wave` module's view of a file: "channels sample-width rate frames bytes-read", or "error: ..."
// with its complaint. python3 is one of the set-up's packages: without it on PATH the check fails, saying
// so, rather than passing unseen.
struct PythonWave {
  std::string said;  // the module's one line, or its complaint
};

inline PythonWave python_wave(const std::filesystem::path& path) {
  PythonWave w;
  if (std::system("command -v python3 >/dev/null 2>&1") != 0)
    return w.said = "error: python3 is not on PATH (./suite test installs the package python3)", w;
  const std::string cmd =
      "python3 -c \"import sys, wave\n"
      "try:\n"
      "    w = wave.open(sys.argv[1], 'rb')\n"
      "    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
      "len(w.readframes(w.getnframes())))\n"
      "except Exception as e:\n"
      "    print('error:', e)\" '" +
      path.string() + "' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return w.said = "error: cannot start python3", w;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), int(buf.size()), p)) w.said += buf.data();
  ::pclose(p);
  while (!w.said.empty() && w.said.back() == '\n') w.said.pop_back();
  return w;
}

}  // namespace pc::sound_file_reader
