// The DOS run-time library: each call enters the machine (cost, events, interrupts), then works on the
// machine's console, Vfs, environment, clock, keyboard, speaker and guest heap.
#include "platform/dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_runtime.h"
#include "platform/dos/text_mode.h"
#include "platform/pc.h"

namespace dos {

namespace {

using pc::DosError;
using pc::Machine;

// Charged by enter on every call, plus one for each whole 4096 bytes of data: a 10000-byte fread
// costs 4 + 2 = 6.
constexpr uint32_t kCallCost = 4;  // as a software interrupt

// The start of every call: charge the call (and a tick per 4 KB of file data), run due events, deliver.
Machine& enter(size_t bytes = 0) {
  // The machine made current by the running program's scope; calls made with no current machine
  // cannot work.
  Machine& m = Machine::current();
  // Machine::enter can throw when the run is due to end, so code after enter may not run.
  m.enter(kCallCost + uint32_t(bytes / 4096));
  return m;
}

// The entry of a call that gives something back (closing, freeing): it completes even when the run is
// due to end, so the destructors that make it never throw; the end comes at the next entry point.
Machine& enter_release() {
  Machine& m = Machine::current();
  // Stops are held for the length of Machine::enter and released on both the normal and the
  // exception path, so the hold never outlives the call.
  m.hold_stops();
  try {
    m.enter(kCallCost);
  } catch (...) {
    // An exception thrown by enter itself is still passed on, after the hold is dropped.
    m.release_stops();
    throw;
  }
  m.release_stops();
  return m;
}

pc::DosRuntime& rt(Machine& m) { return m.dos(); }

// Records a DOS error for doserrno() and the matching errno; returns -1 for the caller's convenience.
int fail(Machine& m, DosError e) {
  // Stored for doserrno before errno is set, so both describe the same failure.
  rt(m).set_error(e);
  switch (e) {
    case DosError::FileNotFound:
    case DosError::PathNotFound: errno = ENOENT; break;
    case DosError::TooManyOpenFiles: errno = EMFILE; break;
    case DosError::InvalidHandle: errno = EBADF; break;
    case DosError::DiskFull: errno = ENOSPC; break;
    case DosError::FileExists: errno = EEXIST; break;
    case DosError::InvalidDrive:
    case DosError::DriveNotReady: errno = ENODEV; break;
    // Any DOS error not listed above reads as EACCES.
    default: errno = EACCES; break;
  }
  return -1;
}

int ok(Machine& m) {
  // Clears the last error, so a doserrno after a successful call reads 0.
  rt(m).set_error(DosError::None);
  return 0;
}

bool is_console_in(Machine& m, FILE* f) { return f == m.con().in(); }

// Before stdio reads the console stream, the next line is taken here, at the entry point, so that no
// interrupt handler runs inside the stream's lock.
void prepare_read(Machine& m, FILE* f) {
  // Uses glibc's FILE fields: the line is fetched only when the stream's buffer is used up, which
  // is when the next read would go to the console.
  if (is_console_in(m, f) && f->_IO_read_ptr >= f->_IO_read_end) m.con().prefetch_line();
}

void copy_name(char* dst, size_t size, const std::string& name) {
  // Truncates to size - 1 bytes and always terminates; size must be at least 1.
  size_t n = std::min(size - 1, name.size());
  std::memcpy(dst, name.data(), n);
  dst[n] = '\0';
}

void fill_find(find_t* f, const pc::DirEntry& e) {
  f->attrib = e.attrib;
  f->wr_time = e.stamp.time;
  f->wr_date = e.stamp.date;
  f->size = e.size;
  copy_name(f->name, sizeof f->name, e.name);
}

// The search id lives in the record's reserved area, as DOS keeps its search state there.
constexpr uint32_t kFindMagic = 0x44464E44;  // "DNFD"
void set_search_id(find_t* f, uint32_t id) {
  // Bytes 0-3 of the reserved area hold the marker and bytes 4-7 the id; memcpy keeps the stores
  // free of alignment demands.
  std::memcpy(f->reserved, &kFindMagic, 4);
  std::memcpy(f->reserved + 4, &id, 4);
}
uint32_t search_id(const find_t* f) {
  uint32_t magic = 0, id = 0;
  std::memcpy(&magic, f->reserved, 4);
  std::memcpy(&id, f->reserved + 4, 4);
  // A record not filled by findfirst lacks the marker and reads as id 0, which findnext treats as
  // no search.
  return magic == kFindMagic ? id : 0;
}

}  // namespace

// ---- Streams ------------------------------------------------------------------------------------------

FILE* fopen(const char* path, const char* mode) {
  Machine& m = enter();
  // A null argument returns nullptr without setting the DOS error.
  if (!path || !mode) return nullptr;
  FILE* f = rt(m).fopen(path, mode);
  // Only ENOENT from the runtime becomes FileNotFound; every other failure is reported as
  // AccessDenied.
  if (!f) rt(m).set_error(errno == ENOENT ? DosError::FileNotFound : DosError::AccessDenied);
  return f;
}

int fclose(FILE* f) {
  Machine& m = enter_release();
  return rt(m).fclose(f);
}

int fcloseall() {
  Machine& m = enter_release();
  return rt(m).fcloseall();
}

int flushall() {
  enter();
  ::fflush(nullptr);
  return 0;
}

// These accessors call no entry point, so they cost nothing and run no events.
FILE* con_in() { return Machine::current().con().in(); }
FILE* con_out() { return Machine::current().con().out(); }
FILE* con_err() { return Machine::current().con().err(); }

size_t fread(void* dst, size_t size, size_t n, FILE* f) {
  // The requested size is charged up front, whatever the read returns.
  Machine& m = enter(size * n);
  prepare_read(m, f);
  return ::fread(dst, size, n, f);
}

size_t fwrite(const void* src, size_t size, size_t n, FILE* f) {
  Machine& m = enter(size * n);
  // Only writes to a program stream count as progress.
  if (rt(m).program_stream(f)) m.progress();
  return ::fwrite(src, size, n, f);
}

char* fgets(char* s, int n, FILE* f) {
  Machine& m = enter();
  prepare_read(m, f);
  return ::fgets(s, n, f);
}

int fputs(const char* s, FILE* f) {
  Machine& m = enter();
  if (rt(m).program_stream(f)) m.progress();
  return ::fputs(s, f);
}

int fgetc(FILE* f) {
  Machine& m = enter();
  prepare_read(m, f);
  return ::fgetc(f);
}

// Routed through dos::fgetc so it is charged and prefetches like fgetc.
int getc(FILE* f) { return dos::fgetc(f); }

int fputc(int c, FILE* f) {
  Machine& m = enter();
  if (rt(m).program_stream(f)) m.progress();
  return ::fputc(c, f);
}

int putc(int c, FILE* f) { return dos::fputc(c, f); }

int ungetc(int c, FILE* f) {
  enter();
  // No prefetch: pushing back a byte needs no console input.
  return ::ungetc(c, f);
}

int vfprintf(FILE* f, const char* fmt, va_list ap) {
  Machine& m = enter();
  if (rt(m).program_stream(f)) m.progress();
  return ::vfprintf(f, fmt, ap);
}

int fprintf(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Routed through dos::vfprintf, so the call is charged once and progress is counted there.
  int r = dos::vfprintf(f, fmt, ap);
  va_end(ap);
  return r;
}

int fscanf(FILE* f, const char* fmt, ...) {
  Machine& m = enter();
  prepare_read(m, f);
  va_list ap;
  va_start(ap, fmt);
  // Calls the host vfscanf directly, because this function has already entered and prefetched.
  int r = ::vfscanf(f, fmt, ap);
  va_end(ap);
  return r;
}

int fseek(FILE* f, long offset, int whence) {
  enter();
  return ::fseek(f, offset, whence);
}

long ftell(FILE* f) {
  enter();
  return ::ftell(f);
}

void rewind(FILE* f) {
  enter();
  ::rewind(f);
}

int feof(FILE* f) {
  enter();
  return ::feof(f);
}

int ferror(FILE* f) {
  enter();
  return ::ferror(f);
}

void clearerr(FILE* f) {
  enter();
  ::clearerr(f);
}

int fflush(FILE* f) {
  enter();
  return ::fflush(f);
}

int setvbuf(FILE* f, char* buf, int mode, size_t size) {
  Machine& m = enter();
  // Console output stays unbuffered and text streams keep their exact positions: accepted, not changed.
  if (f == m.con().out() || f == m.con().err() || f == m.con().in()) return 0;
  return ::setvbuf(f, buf, mode, size);
}

int vprintf(const char* fmt, va_list ap) {
  Machine& m = enter();
  // Always the console's output stream; no progress is recorded here.
  return ::vfprintf(m.con().out(), fmt, ap);
}

int printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = dos::vprintf(fmt, ap);
  va_end(ap);
  return r;
}

int puts(const char* s) {
  Machine& m = enter();
  FILE* out = m.con().out();
  // The string and the newline are two separate writes; either failing gives EOF, and success
  // gives 1.
  if (::fputs(s, out) == EOF || ::fputc('\n', out) == EOF) return EOF;
  return 1;
}

int putchar(int c) {
  Machine& m = enter();
  return ::fputc(c, m.con().out());
}

int getchar() {
  Machine& m = enter();
  FILE* in = m.con().in();
  // The line is fetched before the host read, at this entry point, as prepare_read requires.
  prepare_read(m, in);
  return ::fgetc(in);
}

int scanf(const char* fmt, ...) {
  Machine& m = enter();
  FILE* in = m.con().in();
  prepare_read(m, in);
  va_list ap;
  va_start(ap, fmt);
  int r = ::vfscanf(in, fmt, ap);
  va_end(ap);
  return r;
}

// The DOS compilers' texts, not the host's: a program's messages read the same on every host.
const char* strerror(int errnum) {
  switch (errnum) {
    case 0: return "No error";
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EMFILE: return "Too many open files";
    case EBADF: return "Bad file number";
    case ENOSPC: return "No space left on device";
    case EEXIST: return "File exists";
    case ENODEV: return "No such device";
    case ENOMEM: return "Not enough memory";
    case EINVAL: return "Invalid argument";
    case ERANGE: return "Result too large";
    case EDOM: return "Argument too large";
  }
  // Any value not listed, including host-only errno values, gets this text.
  return "Unknown error";
}

void perror(const char* s) {
  // Taken before enter, which runs due events that could change errno before it is read.
  const int e = errno;
  Machine& m = enter();
  FILE* err = m.con().err();
  if (s && *s) {
    ::fputs(s, err);
    ::fputs(": ", err);
  }
  ::fputs(strerror(e), err);
  ::fputc('\n', err);
  ::fflush(err);
}

// Formatting into memory calls no entry point: it costs nothing and runs no events.
int vsnprintf(char* s, size_t n, const char* fmt, va_list ap) { return std::vsnprintf(s, n, fmt, ap); }

int snprintf(char* s, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = std::vsnprintf(s, n, fmt, ap);
  va_end(ap);
  return r;
}

int sprintf(char* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = std::vsprintf(s, fmt, ap);
  va_end(ap);
  return r;
}

int sscanf(const char* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = std::vsscanf(s, fmt, ap);
  va_end(ap);
  return r;
}

// ---- Handles ------------------------------------------------------------------------------------------

int open(const char* path, int flags) {
  Machine& m = enter();
  // A null path is a missing file: -1 with errno ENOENT.
  if (!path) return fail(m, DosError::FileNotFound);
  // The access bits pass through unchanged; the C flags are translated one by one into the DOS
  // open flags.
  unsigned f = unsigned(flags) & pc::dos_open::kAccessMask;
  if (flags & kOCreat) f |= pc::dos_open::kCreate;
  if (flags & kOTrunc) f |= pc::dos_open::kTruncate;
  if (flags & kOExcl) f |= pc::dos_open::kExclusive;
  auto h = m.vfs().open(path, f);
  if (!h) return fail(m, h.error);
  // Every handle is text unless kOBinary was given; read and write consult this mode.
  rt(m).set_handle_text(h.value, !(flags & kOBinary));
  rt(m).set_handle_append(h.value, flags & kOAppend);
  m.progress();
  ok(m);
  // On success the value is the Vfs handle number itself.
  return h.value;
}

int creat(const char* path) { return open(path, kORdWr | kOCreat | kOTrunc); }

int read(int h, void* dst, unsigned n) {
  Machine& m = enter(n);
  pc::Vfs& vfs = m.vfs();
  char* out = static_cast<char*>(dst);
  // Binary handles and devices are read raw, with no CR LF or 1Ah handling.
  if (!rt(m).handle_text(h) || vfs.is_device(h)) {
    auto r = vfs.read(h, std::span<char>(out, n));
    // A read that got some bytes before failing returns that count and leaves the error
    // unreported.
    if (!r.ok() && r.value == 0) return fail(m, r.error);
    ok(m);
    return int(r.value);
  }
  // Text mode: CR LF reads as LF, and 1Ah ends the file (the pointer stays on it).
  size_t done = 0;
  // One spare byte beyond the chunk leaves room for the LF that may follow a trailing CR.
  std::string raw(std::min<size_t>(n, 4096) + 1, '\0');
  while (done < n) {
    // Each chunk is at most 4096 bytes and never more than is still wanted.
    auto r = vfs.read(h, std::span<char>(raw.data(), std::min(raw.size() - 1, size_t(n - done))));
    if (!r.ok() && r.value == 0) return done ? int(done) : fail(m, r.error);
    size_t got = r.value;
    if (got == 0) break;
    // Without this, a CR LF split across two chunks would read as CR then LF. For a chunk ending
    // "A\r" with "\nB" next in the file, the extra byte makes it "A\r\n", which reads as "A\n".
    if (raw[got - 1] == '\r') {  // the LF that pairs with it may be next
      auto more = vfs.read(h, std::span<char>(raw.data() + got, 1));
      got += more.value;
    }
    size_t i = 0;
    for (; i < got && done < n; ++i) {
      char c = raw[i];
      // 1Ah stops the read here; the seek below leaves the file pointer on it, so every later read
      // stops at it too.
      if (c == pc::kDosEof) break;
      if (c == '\r' && i + 1 < got && raw[i + 1] == '\n') {
        ++i;
        c = '\n';
      }
      out[done++] = c;
    }
    // Also reached when `done` hits n before the chunk is used up. With got = 5 and i = 3, the
    // pointer moves back 2 so those bytes are read next time.
    if (i < got) {  // stopped early: give back what was not used
      vfs.lseek(h, int64_t(i) - int64_t(got), pc::SeekFrom::Current);
      break;
    }
  }
  ok(m);
  return int(done);
}

int write(int h, const void* src, unsigned n) {
  Machine& m = enter(n);
  pc::Vfs& vfs = m.vfs();
  // In append mode every write first moves to the end of the file.
  if (rt(m).handle_append(h)) vfs.lseek(h, 0, pc::SeekFrom::End);
  const char* in = static_cast<const char*>(src);
  std::string encoded;
  std::span<const char> bytes(in, n);
  bool text = rt(m).handle_text(h);
  if (text) {
    pc::text_encode(std::string_view(in, n), encoded);
    bytes = std::span<const char>(encoded.data(), encoded.size());
  }
  auto r = vfs.write(h, bytes);
  // Writes to devices do not count as progress.
  if (!vfs.is_device(h)) m.progress();
  // Fails only when nothing was written; a zero-byte request is never a failure.
  if (!r.ok() && r.value == 0 && n > 0) return fail(m, r.error);
  if (r.value == bytes.size()) {
    ok(m);
    // The count returned is in the program's bytes, not the encoded ones.
    return int(n);
  }
  // A short write: count the program's bytes whose translation reached the file.
  size_t written = r.value, taken = 0;
  for (size_t i = 0; i < n; ++i) {
    // The loop assumes a text-mode '\n' took two bytes in the file. For "a\nb" with 2 bytes
    // written, 'a' uses 1 and the newline needs 2 of the 1 left, so 1 is returned.
    size_t need = (text && in[i] == '\n') ? 2 : 1;
    if (written < need) break;
    written -= need;
    ++taken;
  }
  // The error is recorded but the partial count is returned, not -1.
  rt(m).set_error(r.error);
  return int(taken);
}

long lseek(int h, long offset, int whence) {
  Machine& m = enter();
  // Out-of-range whence values are clamped: 5 seeks from the end, -1 from the start.
  auto r = m.vfs().lseek(h, offset, pc::SeekFrom(std::clamp(whence, 0, 2)));
  if (!r) return fail(m, r.error);
  ok(m);
  return long(r.value);
}

long tell(int h) { return lseek(h, 0, kSeekCur); }

int close(int h) {
  Machine& m = enter_release();
  if (auto e = m.vfs().close(h); e != DosError::None) return fail(m, e);
  // The handle's modes go back to their defaults: text, no append.
  rt(m).set_handle_text(h, true);
  rt(m).set_handle_append(h, false);
  return ok(m);
}

long filelength(int h) {
  Machine& m = enter();
  auto r = m.vfs().filelength(h);
  if (!r) return fail(m, r.error);
  return long(r.value);
}

int setmode(int h, int mode) {
  Machine& m = enter();
  // A handle with neither a path nor a device behind it is taken as not open.
  if (m.vfs().handle_path(h).empty() && !m.vfs().is_device(h)) return fail(m, DosError::InvalidHandle);
  int old = rt(m).handle_text(h) ? kOText : kOBinary;
  // Any mode other than kOBinary selects text.
  rt(m).set_handle_text(h, mode != kOBinary);
  // The previous mode is returned, and this call never touches the DOS error on success.
  return old;
}

int access(const char* path, int mode) {
  Machine& m = enter();
  if (auto e = m.vfs().access(path ? path : "", mode); e != DosError::None) return fail(m, e);
  return ok(m);
}

int remove(const char* path) {
  Machine& m = enter();
  if (auto e = m.vfs().remove(path ? path : ""); e != DosError::None) return fail(m, e);
  m.progress();
  return ok(m);
}

int unlink(const char* path) { return remove(path); }

int rename(const char* from, const char* to) {
  Machine& m = enter();
  if (auto e = m.vfs().rename(from ? from : "", to ? to : ""); e != DosError::None) return fail(m, e);
  m.progress();
  return ok(m);
}

int doserrno() { return Machine::current().dos().last_error(); }

// ---- Directories and drives ----------------------------------------------------------------------------

int mkdir(const char* path) {
  Machine& m = enter();
  if (auto e = m.vfs().mkdir(path ? path : ""); e != DosError::None) return fail(m, e);
  m.progress();
  return ok(m);
}

int rmdir(const char* path) {
  Machine& m = enter();
  if (auto e = m.vfs().rmdir(path ? path : ""); e != DosError::None) return fail(m, e);
  return ok(m);
}

int chdir(const char* path) {
  Machine& m = enter();
  if (auto e = m.vfs().chdir(path ? path : ""); e != DosError::None) return fail(m, e);
  return ok(m);
}

char* getcwd(char* buf, int size) {
  Machine& m = enter();
  auto cwd = m.vfs().getcwd();
  if (!cwd) {
    fail(m, cwd.error);
    return nullptr;
  }
  if (!buf) {
    // With no buffer, the guest heap supplies one at least as large as the path plus its
    // terminator.
    size = std::max<int>(size, int(cwd.value.size()) + 1);
    buf = static_cast<char*>(dos::malloc(size_t(size)));
    if (!buf) return nullptr;
  }
  // A non-positive size or a path that does not fit sets ERANGE without touching the DOS error.
  if (size <= 0 || cwd.value.size() + 1 > size_t(size)) {
    errno = ERANGE;
    return nullptr;
  }
  copy_name(buf, size_t(size), cwd.value);
  return buf;
}

int getdrive() {
  Machine& m = enter();
  // The Vfs counts drives from 0 and DOS from 1, so drive 0 is reported as 1.
  return m.vfs().current_drive() + 1;
}

int setdrive(int drive) {
  Machine& m = enter();
  if (auto e = m.vfs().set_current_drive(drive - 1); e != DosError::None) return fail(m, e);
  return ok(m);
}

char* fullpath(char* buf, const char* path, size_t size) {
  Machine& m = enter();
  // A null path resolves the current directory.
  auto p = m.vfs().fullpath(path ? path : ".");
  if (!p) {
    fail(m, p.error);
    return nullptr;
  }
  if (!buf || p.value.size() + 1 > size) {
    errno = ERANGE;
    return nullptr;
  }
  copy_name(buf, size, p.value);
  return buf;
}

unsigned getdiskfree(unsigned drive, diskfree_t* out) {
  Machine& m = enter();
  // Drive 0 means the current drive; otherwise the number is 1-based.
  int d = drive == 0 ? m.vfs().current_drive() : int(drive) - 1;
  auto r = m.vfs().disk_free(d);
  if (!r) {
    fail(m, r.error);
    // The DOS error code itself is the result; 0 means success.
    return unsigned(r.error);
  }
  out->total_clusters = r.value.total_clusters;
  out->avail_clusters = r.value.avail_clusters;
  out->sectors_per_cluster = r.value.sectors_per_cluster;
  out->bytes_per_sector = r.value.bytes_per_sector;
  ok(m);
  return 0;
}

unsigned findfirst(const char* pattern, unsigned attrib, find_t* out) {
  Machine& m = enter();
  pc::FindCursor cursor;
  auto r = m.vfs().findfirst(pattern ? pattern : "", uint8_t(attrib), cursor);
  if (!r) {
    fail(m, r.error);
    // Marks the record as holding no search, so a findnext on it fails.
    set_search_id(out, 0);
    return unsigned(r.error);
  }
  fill_find(out, r.value);
  // Only a search with more matches to come is registered; otherwise the id is 0 and nothing is
  // kept.
  set_search_id(out, cursor.active() ? rt(m).new_search(std::move(cursor)) : 0);
  ok(m);
  return 0;
}

unsigned findnext(find_t* f) {
  Machine& m = enter();
  uint32_t id = search_id(f);
  pc::FindCursor* cursor = id ? rt(m).search(id) : nullptr;
  if (!cursor) {
    fail(m, DosError::NoMoreFiles);
    return unsigned(DosError::NoMoreFiles);
  }
  auto r = m.vfs().findnext(*cursor);
  if (!r) {
    // The search is dropped on failure, so its state is freed even when the program stops calling
    // findnext.
    rt(m).end_search(id);
    set_search_id(f, 0);
    fail(m, r.error);
    return unsigned(r.error);
  }
  fill_find(f, r.value);
  // After the last match the search is freed at once; the next findnext answers NoMoreFiles.
  if (!cursor->active()) {
    rt(m).end_search(id);
    set_search_id(f, 0);
  }
  ok(m);
  return 0;
}

DIR* opendir(const char* path) {
  Machine& m = enter();
  // The whole listing is read now; readdir only walks the stored entries.
  auto r = m.vfs().list_directory(path ? path : ".");
  if (!r) {
    fail(m, r.error);
    return nullptr;
  }
  ok(m);
  return rt(m).open_dir(std::move(r.value));
}

dirent* readdir(DIR* d) {
  enter();
  // A null stream or a finished listing gives nullptr.
  if (!d || d->next >= d->entries.size()) return nullptr;
  const pc::DirEntry& e = d->entries[d->next++];
  copy_name(d->current.d_name, sizeof d->current.d_name, e.name);
  d->current.d_attr = e.attrib;
  d->current.d_time = e.stamp.time;
  d->current.d_date = e.stamp.date;
  d->current.d_size = e.size;
  // Points into the DIR itself, so the next readdir overwrites it.
  return &d->current;
}

int closedir(DIR* d) {
  Machine& m = enter_release();
  return rt(m).close_dir(d) ? 0 : -1;
}

// ---- Process ------------------------------------------------------------------------------------------

char* getenv(const char* name) {
  Machine& m = enter();
  return const_cast<char*>(rt(m).getenv(name ? name : ""));
}

int putenv(const char* entry) {
  Machine& m = enter();
  return rt(m).putenv(entry ? entry : "");
}

void exit(int code) {
  enter();
  // Never returns: the code leaves as a ProgramExit exception.
  throw pc::ProgramExit{code};
}

int atexit(void (*fn)()) {
  Machine& m = enter();
  if (!fn) return -1;
  m.add_atexit(fn);
  return 0;
}

void abort() {
  Machine& m = enter();
  m.con().write("Abnormal program termination\n", true);
  // Exit code 3, after the message goes to the console.
  throw pc::ProgramExit{3, false};
}

int system(const char* command) {
  Machine& m = enter();
  // A null command only asks whether an interpreter exists.
  if (!command) return 1;  // an interpreter is present
  return rt(m).system(command);
}

// ---- Time ---------------------------------------------------------------------------------------------

int rand() {
  Machine& m = enter();
  uint32_t& next = rt(m).rand_state();
  // Arithmetic modulo 2^32 through uint32_t wraparound. With seed 1, next becomes 1103527590 and
  // the result is 16838.
  next = next * 1103515245u + 12345u;
  // Takes bits 16-30 of the state, so every result lies between 0 and 32767.
  return int((next >> 16) & 0x7FFF);
}

void srand(unsigned seed) {
  Machine& m = enter();
  rt(m).rand_state() = seed;
}

clock_t clock() {
  Machine& m = enter();
  m.queried();
  // Clock ticks since the program started, scaled to hundredths of a second: a whole second of
  // virtual time counts 100.
  return clock_t((m.clock().now() - rt(m).start_ticks()) * 100 / pc::kPitHz);
}

time_t time(time_t* out) {
  Machine& m = enter();
  m.queried();
  auto t = time_t(rt(m).wall_seconds());
  if (out) *out = t;
  return t;
}

namespace {
// Waits on the virtual clock, running events and delivering interrupts as they fall due.
void wait_until(Machine& m, uint64_t target) {
  while (m.clock().now() < target) {
    // When nothing is due before the target, the clock jumps straight there and interrupts are
    // delivered once; otherwise it idles step by step, so due events and interrupts still run.
    if (m.stepped() && m.clock().next_event() > target) {
      m.advance_to(target);
      m.deliver();
      break;
    }
    m.idle();
  }
}
}  // namespace

void delay(unsigned ms) {
  Machine& m = enter();
  // Waits on virtual time, so the host is never blocked for the length of the delay.
  wait_until(m, m.clock().now() + pc::ms_to_ticks(ms));
}

void sleep(unsigned seconds) {
  Machine& m = enter();
  wait_until(m, m.clock().now() + uint64_t(seconds) * pc::kPitHz);
}

void getdate(dosdate_t* d) {
  Machine& m = enter();
  m.queried();
  std::time_t t = std::time_t(rt(m).wall_seconds());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  d->day = uint8_t(tm.tm_mday);
  // struct tm counts months from 0 and years from 1900; DOS counts months from 1 and stores the
  // full year.
  d->month = uint8_t(tm.tm_mon + 1);
  d->year = uint16_t(tm.tm_year + 1900);
  d->dayofweek = uint8_t(tm.tm_wday);
}

void gettime(dostime_t* t) {
  Machine& m = enter();
  m.queried();
  uint64_t h = rt(m).wall_hundredths();
  // Hundredths of the day: h = 4523456 gives 12:33:54.56.
  t->hour = uint8_t(h / 360000);
  t->minute = uint8_t(h / 6000 % 60);
  t->second = uint8_t(h / 100 % 60);
  t->hsecond = uint8_t(h % 100);
}

// ---- Keys and sound ---------------------------------------------------------------------------------------

int kbhit() {
  Machine& m = enter();
  // A waiting key answers at once, and nothing is recorded as a poll.
  if (m.con().key_ready()) return 1;
  m.queried();
  m.input_poll_empty();
  return 0;
}

int getch() {
  Machine& m = enter();
  int c = m.con().read_key();
  // A key was consumed, and the machine is told so.
  m.input_taken();
  return c;
}

int getche() {
  Machine& m = enter();
  int c = m.con().read_key();
  m.input_taken();
  // A 0 is the first half of an extended key and is not echoed; the echo is written raw, as the
  // BIOS teletype would.
  if (c != 0) {
    char ch = char(c);
    m.con().write(std::string_view(&ch, 1), false);
  }
  return c;
}

int ungetch(int c) {
  Machine& m = enter();
  return m.con().unget_key(c);
}

void sound(unsigned hz) {
  Machine& m = enter();
  // A zero frequency changes nothing and is never divided by.
  if (hz == 0) return;
  // The divisor is clamped to the 16 bits the timer channel holds.
  uint32_t count = std::clamp<uint32_t>(uint32_t(pc::kPitHz / hz), 1, 65535);
  m.ports().out(0x43, 1, 0xB6);  // channel 2, low then high byte, square wave
  m.ports().out(0x42, 1, count & 0xFF);
  m.ports().out(0x42, 1, count >> 8);
  // Only bits 0 and 1 of port 61h change; the rest are read back and kept.
  m.ports().out(0x61, 1, (m.ports().in(0x61, 1) & 0xFC) | 0x03);  // gate and speaker on
}

void nosound() {
  Machine& m = enter();
  // Clears bits 0 and 1 of port 61h, leaving the rest as they were.
  m.ports().out(0x61, 1, m.ports().in(0x61, 1) & 0xFC);
}

// ---- Memory and vectors -------------------------------------------------------------------------------

void* malloc(size_t n) {
  Machine& m = enter();
  // Refused before the size is narrowed to the heap's 32-bit sizes.
  if (n > 0xFFFFFFF0u) return nullptr;
  uint32_t a = m.heap().alloc(uint32_t(n));
  // Heap address 0 means the allocation failed; any other linear address becomes a host pointer
  // into guest memory.
  return a ? m.mem().host(a) : nullptr;
}

void* malloc_scratch(size_t n) {
  Machine& m = enter();
  if (n > 0xFFFFFFF0u) return nullptr;
  uint32_t a = m.heap().alloc_scratch(uint32_t(n));
  return a ? m.mem().host(a) : nullptr;
}

void* calloc(size_t n, size_t size) {
  // Checked before multiplying, so n * size cannot wrap: with size 16, any n above 0FFFFFFFh is
  // refused.
  if (size && n > 0xFFFFFFF0u / size) return nullptr;
  void* p = dos::malloc(n * size);
  if (p) std::memset(p, 0, n * size);
  return p;
}

void* realloc(void* p, size_t n) {
  // A null pointer makes realloc a plain malloc, with malloc's own entry and checks.
  if (!p) return dos::malloc(n);
  Machine& m = enter();
  if (n > 0xFFFFFFF0u) return nullptr;
  // The host pointer is turned back into a guest linear address for the heap.
  uint32_t a = m.heap().realloc(m.mem().linear(p), uint32_t(n));
  return a ? m.mem().host(a) : nullptr;
}

void free(void* p) {
  Machine& m = enter_release();
  // Freeing null does nothing, after the call has been charged.
  if (!p) return;
  // Destructors free: what the heap finds wrong (an overrun guard, a block it never gave out) becomes the
  // run's stop rather than a throw out of them.
  pc::StopHold hold;
  // Only pointers into guest memory reach the heap; any other pointer is reported as a guest
  // fault.
  if (m.mem().contains(p))
    m.heap().free(m.mem().linear(p));
  else
    m.guest_fault("host pointer outside guest memory used as a guest address");
}

pc::FarPtr getvect(int vec) {
  Machine& m = enter();
  // Without a DOS service on interrupt 21h, the vector is read from the machine's protected-mode
  // vectors.
  if (!m.has_service(0x21)) return m.pm_vector(uint8_t(vec));
  pc::Regs r;
  // DOS function 35h, with the vector number in AL; the handler comes back in ES:BX.
  r.eax = 0x3500u | uint8_t(vec);
  m.int86(0x21, r);
  return {r.es, r.ebx};
}

void setvect(int vec, pc::FarPtr handler) {
  Machine& m = enter();
  // With no DOS service on 21h, the vector is stored in the protected-mode table instead.
  if (!m.has_service(0x21)) {
    m.set_pm_vector(uint8_t(vec), handler);
    return;
  }
  pc::Regs r;
  // DOS function 25h, with the vector number in AL and the handler passed in DS:DX.
  r.eax = 0x2500u | uint8_t(vec);
  r.ds = handler.sel;
  r.edx = handler.off;
  m.int86(0x21, r);
}

}  // namespace dos
