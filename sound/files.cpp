// File services of the sound library: size, load, save and append in binary mode, with the last error.
#include <array>

#include "platform/dos/dos.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

// Error codes of the file services.
enum FileError : int { kNone = 0, kNoMemory = 2, kOpen = 3, kCreate = 4, kRead = 5, kShortWrite = 6 };
// Each public service resets this to kNone on entry and sets one code when it fails.
// SndLastFileError returns it.
int last_error = kNone;

// Blocks SndLoadFile filled, newest replacing the oldest.
struct LoadedBlock {
  const void* block = nullptr;
  uint32_t size = 0;
};
// A ring of kSndLoadedSizesKept slots. next_loaded is the slot written next, so once the ring is
// full each new block replaces the oldest.
std::array<LoadedBlock, kSndLoadedSizesKept> loaded{};
size_t next_loaded = 0;

// Closes the handle before looking at the result, so the handle is closed on every path. A
// negative count gives kCreate, a partial count gives kShortWrite, and success returns 1.
int write_and_close(int h, const void* buffer, uint32_t length) {
  int written = dos::write(h, buffer, length);
  dos::close(h);
  if (written < 0) {
    last_error = kCreate;
    return 0;
  }
  if (uint32_t(written) != length) {
    last_error = kShortWrite;
    return 0;
  }
  return 1;
}

}  // namespace

namespace snd {

// Clearing any earlier slot first keeps a block from appearing twice. With four slots, the fifth
// block remembered overwrites slot 0.
void remember_loaded(const void* block, uint32_t size) {
  forget_loaded(block);
  loaded[next_loaded] = {block, size};
  next_loaded = (next_loaded + 1) % loaded.size();
}

void forget_loaded(const void* block) {
  for (LoadedBlock& b : loaded)
    if (b.block == block) b = {};
}

// The non-null test keeps cleared slots from matching a query for nullptr.
bool loaded_size(const void* block, uint32_t& size) {
  for (const LoadedBlock& b : loaded) {
    if (b.block && b.block == block) {
      size = b.size;
      return true;
    }
  }
  return false;
}

}  // namespace snd

int SndLastFileError() { return last_error; }

int32_t SndFileSize(const char* name) {
  last_error = kNone;
  int h = dos::open(name, dos::kORdOnly | dos::kOBinary);
  if (h < 0) {
    last_error = kOpen;
    return -1;
  }
  long size = dos::filelength(h);
  dos::close(h);
  if (size < 0) {
    last_error = kRead;
    return -1;
  }
  return int32_t(size);
}

void* SndLoadFile(const char* name, void* buffer) {
  last_error = kNone;
  // Any failure here is reported as kOpen, even when SndFileSize set kRead.
  int32_t size = SndFileSize(name);
  if (size < 0) {
    last_error = kOpen;
    return nullptr;
  }
  // taken stays null when the caller supplies the buffer, so the failure paths release only memory
  // allocated here.
  void* taken = nullptr;
  if (!buffer) {
    taken = snd::alloc(size_t(size));
    if (!taken) {
      last_error = kNoMemory;
      return nullptr;
    }
    buffer = taken;
  }
  // The file is opened a second time because SndFileSize closes its handle.
  int h = dos::open(name, dos::kORdOnly | dos::kOBinary);
  if (h < 0) {
    last_error = kOpen;
    snd::release(taken);
    return nullptr;
  }
  int got = dos::read(h, buffer, unsigned(size));
  dos::close(h);
  // A short read, or a file that grew since it was sized, fails with kRead.
  if (got != size) {
    last_error = kRead;
    snd::release(taken);
    return nullptr;
  }
  // Lets loaded_size report this block's byte count later.
  snd::remember_loaded(buffer, uint32_t(size));
  return buffer;
}

int SndSaveFile(const char* name, const void* buffer, uint32_t length) {
  last_error = kNone;
  // kOTrunc discards existing contents, so the file ends up holding exactly the buffer.
  int h = dos::open(name, dos::kOCreat | dos::kOTrunc | dos::kORdWr | dos::kOBinary);
  if (h < 0) {
    last_error = kCreate;
    return 0;
  }
  return write_and_close(h, buffer, length);
}

int SndAppendFile(const char* name, const void* buffer, uint32_t length) {
  last_error = kNone;
  // Without kOCreat the file must already exist; otherwise the result is kOpen.
  int h = dos::open(name, dos::kOWrOnly | dos::kOAppend | dos::kOBinary);
  if (h < 0) {
    last_error = kOpen;
    return 0;
  }
  return write_and_close(h, buffer, length);
}

SND_END
