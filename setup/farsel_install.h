// The tank game's installer.
#pragma once

#include <cstdint>
#include <span>

namespace setup {

// The whole installation, as the program's main.
int farselinstall_main(int argc, char** argv);

// Prints the prompt and reads one line into `path` without its line feed and without one closing
// backslash. Returns the answer's length before that backslash was removed.
int AskPath(std::span<char> path, const char* prompt);

// 1 when `path` is a valid DOS path whose directories all exist or were created, else 0. A relative path is
// resolved from the current directory throughout.
std::int16_t MakePath(const char* path);

// Copies every file of `source` to `destination` (a path MakePath accepted); 1 when the command succeeded.
std::int16_t CopyFiles(const char* source, const char* destination);

}  // namespace setup
