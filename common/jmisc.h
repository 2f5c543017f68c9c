// The flight game's memory and file helpers: each stops the program (fatal_error, assert_failed) instead of
// returning an error. Memory comes from the DOS heap, so a buffer can be handed to DOS, the card or a DMA
// transfer; it is released with dos::free.
#pragma once

#include <cstddef>

#include "platform/dos/dos.h"

namespace common {

// dos::malloc; failure: "malloc(%d) failed\n". A request for 0 bytes gets a 1-byte block.
void* xmalloc(std::size_t size);
// The whole file in one xmalloc'd buffer; its length in *size when size is given.
void* load_file(const char* name, long* size);

// Handles: open, write, read, seek, close. A short write or read stops the program.
int xopen(const char* name, int flags);
int xwrite(int fd, const void* buffer, unsigned n);
int xread(int fd, void* buffer, unsigned n);
int xseek(int fd, long offset, int origin);
int xclose(int fd);

// Streams: the same through fopen, fwrite, fread and fclose. xfwrite and xfread return `size`.
dos::FILE* xfopen(const char* name, const char* mode);
std::size_t xfwrite(const void* buffer, std::size_t size, std::size_t n, dos::FILE* file);
std::size_t xfread(void* buffer, std::size_t size, std::size_t n, dos::FILE* file);
int xfclose(dos::FILE* file);

}  // namespace common
