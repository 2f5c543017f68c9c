// Writing the data set through the programs' own DOS run time, inside a set's run on the virtual PC: the
// run time makes the 8.3 names and turns text lines into CR LF. A failure throws WriteError naming the file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct OvClump;

namespace datagen {

struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates a directory and every missing one above it ("D:\OVX\BLOOD").
void make_dirs(std::string_view dos_dir);
// A binary file.
void write_binary(std::string_view dos_path, std::span<const uint8_t> bytes);
// A text file: each "\n" becomes CR LF on the disk.
void write_text(std::string_view dos_path, std::string_view text);
std::vector<uint8_t> read_binary(std::string_view dos_path);
void copy_file(std::string_view from, std::string_view to);
void remove_file(std::string_view dos_path);

// A model script of a clump: "w" as a text file, "wb" as it stands. Written through a large buffer, in a few
// host writes rather than one a number. False when it cannot be written (OvGetError may say why).
bool write_model_script(std::string_view dos_path, OvClump* clump, const char* mode = "w");

// A program marker: the text file "KVXPROG <deliverable>" that the installers copy and the launcher maps
// to a native program ("none" for programs outside the suite).
void write_marker(std::string_view dos_path, std::string_view deliverable);
// The card's setup file every program directory carries: the built-in image.
void write_kvx_inf(std::string_view dos_path);
// The sound-driver images sblaster.dig and sblaster.mdi into a directory ("D:\").
void write_sound_drivers(std::string_view dos_dir);

}  // namespace datagen
