// Paths a user typed at an installer's prompt, checked before they name a directory to create or reach a
// command of the interpreter.
#pragma once

#include <span>

namespace setup {

// Writes the canonical form of `typed` ("C:\GAMES\FARSEL") into `out` and returns true when DOS takes the
// text as a path on an existing drive: valid names only (no blank, wildcard, pipe or redirection
// character), no climb above the root, short enough. Returns false, leaving `out` empty, otherwise.
bool canonicalTypedPath(const char* typed, std::span<char> out);

// `dir` + '\' + `name` into `out`, with no second '\' after a directory that ends in one (the root, "C:\");
// false when it does not fit.
bool joinPath(const char* dir, const char* name, std::span<char> out);

}  // namespace setup
