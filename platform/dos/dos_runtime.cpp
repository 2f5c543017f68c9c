// The machine's DOS run-time state: Vfs set-up from the options, environment, text and binary streams,
// searches, the wall clock and the interpreter.
#include "platform/dos/dos_runtime.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#include "platform/dos/console.h"
#include "platform/dos/drive_seed.h"
#include "platform/dos/interpreter.h"
#include "platform/dos/text_mode.h"
#include "platform/services/dos21_files.h"

namespace pc {

namespace {

// The unsigned char cast keeps bytes of 80h and above out of toupper's undefined negative range.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// `stop.read=NAME,K,HOW`: the run ends as HOW would end it at the first entry point after the K-th read of
// a file whose DOS path ends with NAME, while the program is inside its loader. HOW is limit (the script's
// limit), sigint, sigterm (the host's signals), watchdog or fault.
struct ReadStop {
  // Stored upper case so it can be compared against upper(dos_path) whatever case the program
  // used.
  std::string name;  // upper case
  uint64_t nth = 0;
  std::string how;
  // Counts the matching reads so far; the stop fires when it equals `nth`.
  uint64_t seen = 0;
};

// Example: "GAME.EXE,3,sigint" gives a = 8 and b = 10, so the name is "GAME.EXE", K is "3" and HOW
// is "sigint". An empty name, a missing second comma, a K that is empty, zero or non-decimal, or
// an unknown HOW all yield nullopt.
std::optional<ReadStop> parse_read_stop(const std::string& v) {
  const size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
  if (a == 0 || b == std::string::npos) return std::nullopt;
  ReadStop r{upper(v.substr(0, a)), 0, v.substr(b + 1)};
  const std::string k = v.substr(a + 1, b - a - 1);
  // At most nine digits, so stoull can never overflow or throw.
  if (k.empty() || k.size() > 9 || !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  r.nth = std::stoull(k);
  if (r.nth == 0) return std::nullopt;
  for (const char* how : {"limit", "sigint", "sigterm", "watchdog", "fault"})
    if (r.how == how) return r;
  return std::nullopt;
}

void stop_at_read(Machine& m, const ReadStop& s) {
  const std::string at = "at read " + std::to_string(s.nth) + " of " + s.name + " (option 'stop.read')";
  if (s.how == "limit") {
    // Setting the limit to the present moment makes the run end as if the script's limit had just
    // been reached.
    m.set_limit(m.clock().now());
  } else if (s.how == "sigint" || s.how == "sigterm") {
    request_quit(s.how == "sigint" ? SIGINT : SIGTERM);  // as the signal's handler records it
  } else if (s.how == "watchdog") {
    m.stop_soon(RunStatus::Watchdog, "watchdog stop " + at);
  } else {
    m.stop_soon(RunStatus::Fault, "guest fault " + at);
  }
}

// "1996-06-01 12:00:00" as seconds since 1970 (the virtual PC keeps UTC as local time).
int64_t parse_rtc(const std::string& text) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The date, then optionally the time, and nothing after them.
  int date_end = 0, time_end = 0;
  // %n stores how many characters the date took, so the next check can require either the end of
  // the text or a time that runs to the end.
  bool whole = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &date_end) == 3;
  // Example: "1996-06-01 12:00:00" gives date_end 10; the time scan (its leading space included)
  // takes 9 more characters, and 10 + 9 lands on the terminating NUL.
  if (whole && text[size_t(date_end)] != '\0')
    whole = std::sscanf(text.c_str() + date_end, " %2d:%2d:%2d%n", &h, &mi, &s, &time_end) == 3 &&
            text[size_t(date_end + time_end)] == '\0';
  if (!whole || y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 59)
    throw ConfigError("option 'rtc': expected YYYY-MM-DD [HH:MM:SS], got '" + printable(text) + "'");
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, matching a virtual PC that treats UTC as its local time.
  return int64_t(::timegm(&tm));
}

// ---- Streams ----------------------------------------------------------------------------------------
//
// Binary streams pass bytes straight through and let stdio buffer them. Text streams translate, so the
// cookie keeps the exact DOS file position of the next byte it hands over and the stream runs unbuffered:
// ftell then returns a position that fseek takes back.

struct StreamCookie {
  Vfs* vfs;
  int handle;
  bool text;
  bool append;
  std::array<char, 4096> buf{};
  // Read-ahead only happens for text streams; binary reads go straight to `out`.
  size_t head = 0, tail = 0;  // undelivered raw bytes read ahead (text reads)
  // Because `pos` tracks buf[head] and not the handle's pointer, the pointer can run ahead of the
  // stream by tail - head bytes.
  int64_t pos = 0;            // file position of buf[head]
  // Stays set until a successful seek, so every later read returns 0.
  bool at_eof_mark = false;   // a 1Ah ended the text

  // Drops read-ahead so the handle's pointer is the stream's position again.
  bool sync() {
    if (head == tail) return true;
    head = tail = 0;
    return vfs->lseek(handle, pos, SeekFrom::Start).ok();
  }
  // Moves undelivered bytes to the front, then fills the free space. It returns false when the
  // read added nothing, which callers treat as end of data.
  bool refill() {
    if (head > 0) {
      std::memmove(buf.data(), buf.data() + head, tail - head);
      tail -= head;
      head = 0;
    }
    auto r = vfs->read(handle, std::span<char>(buf.data() + tail, buf.size() - tail));
    tail += r.value;
    return r.value > 0;
  }
};

ssize_t stream_read(void* c, char* out, size_t n) {
  auto* s = static_cast<StreamCookie*>(c);
  if (!s->text) {
    auto r = s->vfs->read(s->handle, std::span<char>(out, n));
    // Only a failure that delivered nothing becomes -1 for stdio; a partial read still returns its
    // count.
    if (!r.ok() && r.value == 0) return -1;
    s->pos += int64_t(r.value);
    return ssize_t(r.value);
  }
  size_t done = 0;
  while (done < n && !s->at_eof_mark) {
    // `pos` advances by raw bytes consumed (2 for a CR LF pair that yields one '\n'), so it stays
    // a real DOS file offset.
    if (s->head == s->tail && !s->refill()) break;
    char ch = s->buf[s->head];
    if (ch == kDosEof) {
      s->at_eof_mark = true;
      break;
    }
    if (ch == '\r') {
      // When the CR is the last buffered byte, a refill is needed to see whether an LF follows. If
      // nothing more arrives, the CR is delivered alone.
      if (s->head + 1 == s->tail) s->refill();  // the LF may be in the next block
      if (s->head + 1 < s->tail && s->buf[s->head + 1] == '\n') {
        out[done++] = '\n';
        s->head += 2;
        s->pos += 2;
        continue;
      }
    }
    out[done++] = ch;
    ++s->head;
    ++s->pos;
  }
  return ssize_t(done);
}

ssize_t stream_write(void* c, const char* data, size_t n) {
  auto* s = static_cast<StreamCookie*>(c);
  // Rewinds the handle past any read-ahead so the bytes land at the stream's position rather than
  // after it.
  if (!s->sync()) return -1;
  // Append streams seek to the end before every write, so data written by others in between is not
  // overwritten.
  if (s->append) {
    auto end = s->vfs->lseek(s->handle, 0, SeekFrom::End);
    if (end.ok()) s->pos = end.value;
  }
  std::string encoded;
  std::span<const char> bytes(data, n);
  if (s->text) {
    text_encode(std::string_view(data, n), encoded);
    bytes = std::span<const char>(encoded.data(), encoded.size());
  }
  auto r = s->vfs->write(s->handle, bytes);
  s->pos += int64_t(r.value);
  // The encoded size can differ from n, so stdio is told n on a full write. A short write reports
  // min(n, written), and a write of nothing reports -1.
  if (r.value < bytes.size()) return r.value == 0 ? -1 : ssize_t(std::min(n, r.value));
  return ssize_t(n);
}

int stream_seek(void* c, off64_t* offset, int whence) {
  auto* s = static_cast<StreamCookie*>(c);
  // Answers ftell from `pos` without touching the handle or dropping read-ahead.
  if (whence == SEEK_CUR && *offset == 0) {  // ftell
    *offset = s->pos;
    return 0;
  }
  int64_t target = *offset;
  // Relative seeks count from `pos`, not from the handle's pointer, which read-ahead may have
  // moved further.
  if (whence == SEEK_CUR) target += s->pos;
  SeekFrom from = whence == SEEK_END ? SeekFrom::End : SeekFrom::Start;
  // Read-ahead is dropped because it belongs to the old position.
  s->head = s->tail = 0;
  auto r = s->vfs->lseek(s->handle, target, from);
  if (!r.ok()) {
    // On failure, the handle is put back at the stream's position so the stream stays consistent.
    s->vfs->lseek(s->handle, s->pos, SeekFrom::Start);
    return -1;
  }
  s->pos = r.value;
  s->at_eof_mark = false;
  *offset = r.value;
  return 0;
}

int stream_close(void* c) {
  // Owning the cookie here frees it on every return path; sync runs first so the handle's pointer
  // matches the stream before the close.
  std::unique_ptr<StreamCookie> s(static_cast<StreamCookie*>(c));
  s->sync();
  return s->vfs->close(s->handle) == DosError::None ? 0 : -1;
}

}  // namespace

DosRuntime::DosRuntime(Machine& m) : m_(m) {
  const Config& cfg = m.config();
  Vfs::Options o;
  for (const auto& [key, value] : cfg.all()) {
    // The drive letter sits right after "drive.", at index 6.
    if (!key.starts_with("drive.")) continue;
    std::string error;
    auto spec = parse_drive_spec(value, &error);
    if (!spec) throw ConfigError("option '" + key + "': " + error);
    // `$SUITE_DATA` expanded, a seed copied in, before any program sees the drive.
    o.drives[size_t(key[6] - 'A')] =
        prepare_drive(*spec, key, [&m](std::string_view t) { m.log().warn(m.clock().now(), std::string(t)); });
  }
  // Drive C defaults to the suite's own folder, never the working directory (a program's files would
  // land in whatever folder it was started from).
  if (!o.drives[2]) o.drives[2] = DriveSpec{suite_data_folder(), false, std::nullopt};
  // The option is range-checked when set (5..255), so the count is taken whole, never cut.
  const int64_t handles = cfg.integer("dos.handles");
  if (handles < 0 || handles > 255) throw ConfigError("option 'dos.handles': expected 5 to 255");
  o.handles = int(handles);
  o.console.read = [&m](std::span<char> b) { return m.con().read_line(b); };
  o.console.write = [&m](std::span<const char> b) { m.con().write(std::string_view(b.data(), b.size()), false); };
  o.warn = [&m](std::string_view t) { m.log().warn(m.clock().now(), std::string(t)); };
  // Shared so both logging lambdas below update one `seen` counter.
  std::shared_ptr<ReadStop> read_stop;
  if (std::string v = cfg.get("stop.read"); !v.empty()) {
    auto parsed = parse_read_stop(v);
    if (!parsed)
      throw ConfigError("option 'stop.read': expected NAME,K,HOW (K from 1, HOW one of limit, sigint, sigterm, "
                        "watchdog, fault), got '" + v + "'");
    read_stop = std::make_shared<ReadStop>(std::move(*parsed));
  }
  // Logging stays on while stop.read is set, even with file logging off, so that reads are still
  // counted.
  o.file_log_on = [&m, read_stop] { return read_stop || m.log().enabled(Log::Kind::Files); };
  o.file_log = [&m, read_stop](const FileEvent& e) {
    // `seen` only increments on matching reads, and the equality test fires the stop exactly once,
    // at the nth match.
    if (read_stop && e.op == FileOp::Read && upper(e.dos_path).ends_with(read_stop->name) &&
        ++read_stop->seen == read_stop->nth)
      stop_at_read(m, *read_stop);
    if (!m.log().enabled(Log::Kind::Files)) return;
    // Indexed by the FileOp value, so this order has to follow that enum's.
    static constexpr Log::Op kOps[] = {Log::Op::Open,   Log::Op::Create, Log::Op::Read, Log::Op::Write, Log::Op::Close,
                                       Log::Op::Delete, Log::Op::Rename, Log::Op::Find, Log::Op::Next};
    m.log().record(Log::Kind::Files, kOps[size_t(e.op)], uint32_t(e.handle), 0, uint32_t(e.done), describe(e));
  };
  // The clock captures `this`; wall_base_ is set on the next line, before the Vfs exists and could
  // read it.
  o.clock = [this] { return wall_seconds(); };
  wall_base_ = parse_rtc(cfg.get("rtc"));
  try {
    // The Vfs reports bad options as invalid_argument; they become ConfigError like every other
    // option failure.
    vfs_ = std::make_unique<Vfs>(std::move(o));
  } catch (const std::invalid_argument& e) {
    throw ConfigError(e.what());
  }
  // One flag per handle: handles start in text mode without append.
  text_handles_.assign(size_t(handles), true);
  append_handles_.assign(text_handles_.size(), false);

  if (std::string cwd = cfg.get("cwd"); !cwd.empty()) {
    auto p = vfs_->resolve(cwd);
    if (!p) throw ConfigError("option 'cwd': '" + cwd + "' is not a valid DOS path");
    // The drive is switched before chdir so the directory is looked up on the drive named in
    // `cwd`.
    if (vfs_->set_current_drive(p.value.drive) != DosError::None || vfs_->chdir(cwd) != DosError::None)
      throw ConfigError("option 'cwd': no directory '" + cwd + "'");
  }

  env_ = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
  if (std::string sb = cfg.get("sb"); !sb.empty() && sb != "none") {
    unsigned port = 0x220, irq = 5, dma8 = 1, dma16 = 5;
    // The port is read as hex. Example: "220,5,1,5" gives "BLASTER=A220 I5 D1 H5 P330 T6".
    if (std::sscanf(sb.c_str(), "%x,%u,%u,%u", &port, &irq, &dma8, &dma16) != 4)
      throw ConfigError("option 'sb': expected port,irq,dma8,dma16 or none, got '" + sb + "'");
    char blaster[64];
    std::snprintf(blaster, sizeof blaster, "BLASTER=A%X I%u D%u H%u P330 T6", port, irq, dma8, dma16);
    env_.push_back(blaster);
  }
  for (const auto& [key, value] : cfg.all())
    if (key.starts_with("env.")) putenv(key.substr(4) + "=" + value);

  InterpreterOutput out;
  out.write = [&m](std::string_view t) { m.con().write(t, true); };
  out.clear_screen = [&m] { m.con().clear_screen(); };
  interpreter_ = std::make_unique<Interpreter>(*vfs_, std::move(out));

  install_dos21_files(m, m.dos21());

  // Open files are counted before the streams and program files are closed, so the report reflects
  // what the program left behind.
  m.add_leak_check([this](Leaks& l) {
    int files = vfs_->open_file_count();
    if (files > 0) l.items.push_back(std::to_string(files) + " file(s) left open");
    fcloseall();
    vfs_->close_program_files();
  });
}

// Closes only the program's streams.
DosRuntime::~DosRuntime() { fcloseall(); }

// ---- Environment ------------------------------------------------------------------------------------

const char* DosRuntime::getenv(std::string_view name) const {
  std::string want = upper(name);
  for (const auto& e : env_) {
    size_t eq = e.find('=');
    // Every entry holds '=' (putenv and the defaults guarantee it). The returned pointer aims into
    // env_ and is good only until env_ changes.
    if (upper(std::string_view(e).substr(0, eq)) == want) return e.c_str() + eq + 1;
  }
  return nullptr;
}

int DosRuntime::putenv(std::string_view entry) {
  size_t eq = entry.find('=');
  // A missing '=' or an empty name is refused with -1.
  if (eq == std::string_view::npos || eq == 0) return -1;
  std::string name = upper(entry.substr(0, eq));
  auto same = [&](const std::string& e) { return upper(std::string_view(e).substr(0, e.find('='))) == name; };
  // Example: "path=X" drops "PATH=C:\" and then appends "path=X" with its own case kept.
  env_.erase(std::remove_if(env_.begin(), env_.end(), same), env_.end());
  if (eq + 1 < entry.size()) env_.emplace_back(entry);
  return 0;
}

std::vector<std::string> DosRuntime::environment() const { return env_; }

// ---- Streams ----------------------------------------------------------------------------------------

FILE* DosRuntime::fopen(std::string_view path, std::string_view mode) {
  // Only the first character picks the mode; '+' and 'b' may appear anywhere after it.
  if (mode.empty()) return nullptr;
  bool plus = mode.find('+') != std::string_view::npos;
  bool binary = mode.find('b') != std::string_view::npos;
  unsigned flags = 0;
  const char* host_mode = nullptr;
  switch (mode[0]) {
    case 'r':
      flags = plus ? dos_open::kReadWrite : dos_open::kRead;
      host_mode = plus ? "r+" : "r";
      break;
    case 'w':
      flags = (plus ? dos_open::kReadWrite : dos_open::kWrite) | dos_open::kCreate | dos_open::kTruncate;
      host_mode = plus ? "w+" : "w";
      break;
    case 'a':
      flags = (plus ? dos_open::kReadWrite : dos_open::kWrite) | dos_open::kCreate;
      // The host mode never says "a", because the cookie seeks to the end before each write
      // itself.
      host_mode = plus ? "r+" : "w";  // the cookie appends; stdio must not truncate or reposition
      break;
    default: return nullptr;
  }
  auto h = vfs_->open(path, flags);
  if (!h) {
    // Not-found errors map to ENOENT; every other failure maps to EACCES.
    errno = h.error == DosError::FileNotFound || h.error == DosError::PathNotFound ? ENOENT : EACCES;
    return nullptr;
  }
  m_.progress();
  auto cookie = std::make_unique<StreamCookie>();
  cookie->vfs = vfs_.get();
  cookie->handle = h.value;
  cookie->text = !binary;
  cookie->append = mode[0] == 'a';
  if (cookie->append) {
    auto end = vfs_->lseek(h.value, 0, SeekFrom::End);
    cookie->pos = end.ok() ? end.value : 0;
  }
  cookie_io_functions_t fns{stream_read, stream_write, stream_seek, stream_close};
  FILE* f = ::fopencookie(cookie.get(), host_mode, fns);
  if (!f) {
    vfs_->close(h.value);
    return nullptr;
  }
  // From here on the stream owns the cookie, and stream_close frees it.
  cookie.release();  // owned by the stream now; stream_close frees it
  // Text streams run unbuffered so that `pos` always matches what the program has received.
  if (!binary) ::setvbuf(f, nullptr, _IONBF, 0);
  streams_.push_back(f);
  return f;
}

bool DosRuntime::program_stream(FILE* f) const { return std::find(streams_.begin(), streams_.end(), f) != streams_.end(); }

int DosRuntime::fclose(FILE* f) {
  auto it = std::find(streams_.begin(), streams_.end(), f);
  // Streams that fopen did not create are refused with EOF and left untouched.
  if (it == streams_.end()) return EOF;
  streams_.erase(it);
  return ::fclose(f);
}

// Closes newest first and returns how many streams were closed.
int DosRuntime::fcloseall() {
  int n = 0;
  while (!streams_.empty()) {
    FILE* f = streams_.back();
    streams_.pop_back();
    ::fclose(f);
    ++n;
  }
  return n;
}

bool DosRuntime::handle_text(int h) const {
  // A handle out of range counts as text, while handle_append reports false for it.
  return h >= 0 && size_t(h) < text_handles_.size() ? bool(text_handles_[size_t(h)]) : true;
}

void DosRuntime::set_handle_text(int h, bool text) {
  if (h >= 0 && size_t(h) < text_handles_.size()) text_handles_[size_t(h)] = text;
}

bool DosRuntime::handle_append(int h) const {
  return h >= 0 && size_t(h) < append_handles_.size() && append_handles_[size_t(h)];
}

void DosRuntime::set_handle_append(int h, bool append) {
  if (h >= 0 && size_t(h) < append_handles_.size()) append_handles_[size_t(h)] = append;
}

// The DIR is owned by dirs_; the pointer stays valid until close_dir releases it.
dos::DIR* DosRuntime::open_dir(std::vector<DirEntry> entries) {
  auto d = std::make_unique<dos::DIR>();
  d->entries = std::move(entries);
  dirs_.push_back(std::move(d));
  return dirs_.back().get();
}

bool DosRuntime::close_dir(dos::DIR* d) {
  auto it = std::find_if(dirs_.begin(), dirs_.end(), [d](const auto& p) { return p.get() == d; });
  if (it == dirs_.end()) return false;
  dirs_.erase(it);
  return true;
}

// ---- Clock ------------------------------------------------------------------------------------------

int64_t DosRuntime::wall_seconds() const { return wall_base_ + int64_t(m_.clock().now() / kPitHz); }

uint64_t DosRuntime::wall_hundredths() const {
  uint64_t now = m_.clock().now();
  // Whole seconds and the fractional tick are scaled separately. Example: a base of 43200 (noon)
  // with 1.5 * kPitHz ticks gives 4320000 + 100 + 50 = 4320150, wrapped at one day.
  uint64_t day = uint64_t(wall_base_ % 86400) * 100 + (now / kPitHz) * 100 + (now % kPitHz) * 100 / kPitHz;
  return day % (86400ull * 100);
}

void DosRuntime::set_wall_date(int year, int month, int day) {
  int64_t now = wall_seconds();
  std::tm tm{};
  std::time_t t = std::time_t(now);
  ::gmtime_r(&t, &tm);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // The time of day is kept, and the base shifts by the difference between the new date and the
  // old one.
  wall_base_ += int64_t(::timegm(&tm)) - now;
}

void DosRuntime::set_wall_time(int hour, int minute, int second) {
  int64_t now = wall_seconds();
  int64_t midnight = now - now % 86400;
  // Keeps the current date and moves the base so that now lands at the given time, counted from
  // midnight UTC.
  wall_base_ += midnight + hour * 3600 + minute * 60 + second - now;
}

// ---- Searches ---------------------------------------------------------------------------------------

uint32_t DosRuntime::new_search(FindCursor c) {
  // Abandoned searches would pile up: keep the newest 64, as a DOS program never has more in flight.
  if (searches_.size() >= 64) searches_.erase(searches_.begin());
  // IDs start at 1, and the wrap skips 0, so 0 is never issued. Eviction removes the smallest id
  // in the map.
  uint32_t id = next_search_++;
  if (next_search_ == 0) next_search_ = 1;
  searches_.emplace(id, std::move(c));
  return id;
}

// Returns null for an ended, evicted or never-issued id.
FindCursor* DosRuntime::search(uint32_t id) {
  auto it = searches_.find(id);
  return it == searches_.end() ? nullptr : &it->second;
}

void DosRuntime::end_search(uint32_t id) { searches_.erase(id); }

int DosRuntime::system(std::string_view line) { return interpreter_->run(line); }

Vfs& Machine::vfs() { return dos_->vfs(); }

}  // namespace pc
