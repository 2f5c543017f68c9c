// A host file's bytes, read at once: test code is built without optimisation, where reading a character at a
// time through stream iterators takes seconds on a large capture under the sanitizers. "" (or no bytes) when
// the file cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace suite_testing {

// Into a string or a byte vector: the bytes go straight into the container (a copy from one to the other
// goes a byte at a time in unoptimised code).
template <class Bytes>
Bytes read_into(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  Bytes bytes(size_t(size), 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

inline std::string read_file(const std::filesystem::path& p) { return read_into<std::string>(p); }

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) { return read_into<std::vector<uint8_t>>(p); }

}  // namespace suite_testing
