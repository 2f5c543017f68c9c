// Writing a level file from a description: the directory and the bodies in big-endian through the
// game's own writer helpers. The data generator writes the game's level files with it, and the tests
// their small ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace farsel {

// A resource body: 16-bit and 32-bit big-endian numbers and length-prefixed strings, in order.
class MatrixBody {
 public:
  MatrixBody& u16(int value);  // also negative values, as their 16-bit pattern
  MatrixBody& u32(uint32_t value);
  MatrixBody& text(const std::string& s);  // a length byte, then the bytes (at most 255)
  // A 16-bit count, then each entry's fields as 16-bit numbers.
  MatrixBody& table(const std::vector<std::vector<int>>& entries);
  uint32_t size() const;

  struct Field {
    enum Kind { U16, U32, Text } kind;
    uint32_t value;
    std::string text;
  };
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct MatrixEntry {
  std::array<char, 4> type;
  int id;
  MatrixBody body;
};

// The four tag bytes of a type name ("wrld").
std::array<char, 4> matrix_type(const char (&name)[5]);

// Writes the file (a DOS path): magic, count, directory, then the bodies in directory order. `magic`
// replaces the four magic bytes (a broken file). 0 on success, else -1 with nothing more written.
int write_matrix(const char* path, const std::vector<MatrixEntry>& resources, const char* magic = "QVLK");

}  // namespace farsel
