// int 21h console, drive, directory, file and search functions on the machine's console and Vfs.
#include "platform/services/dos21_files.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_runtime.h"
#include "platform/services/dos21.h"

namespace pc {

namespace {

// Returned by function 0Eh as the number of drive letters, A to Z.
constexpr int kLastDrive = 26;

// DOS error convention: CF set and AX the code. done() clears only CF and leaves whatever result
// the function put in AX.
void fail(Regs& r, DosError e) {
  r.set_cf(true);
  r.set_ax(uint16_t(e));
}

void done(Regs& r) { r.set_cf(false); }

// The host bytes an operand stands for: the side channel when set, else selector:offset in guest memory.
uint8_t* operand(Machine& m, void* side, uint16_t sel, uint32_t off, uint32_t size) {
  // A side pointer from host code bypasses guest memory. Otherwise the address is resolved and
  // checked as RAM for at least one byte, so a zero-length buffer still needs a valid address.
  if (side) return static_cast<uint8_t*>(side);
  auto l = m.desc().resolve(sel, off, std::max<uint32_t>(size, 1));
  if (!l || !m.mem().is_ram(*l, std::max<uint32_t>(size, 1)))
    m.abort(RunStatus::Fault, "int 21h buffer outside guest memory");
  return m.mem().host(*l);
}

// A NUL-terminated name at DS:EDX (or the side channel), at most 128 bytes as DOS reads.
std::string ds_string(Machine& m, Regs& r, uint32_t off, void* side) {
  // Each byte is resolved on its own, so a name ending just before the end of mapped memory reads
  // correctly. After 128 bytes with no NUL, those 128 characters are returned.
  std::string s;
  for (uint32_t i = 0; i < 128; ++i) {
    char c = char(*operand(m, side ? static_cast<char*>(side) + i : nullptr, r.ds, off + i, 1));
    if (c == '\0') return s;
    s += c;
  }
  return s;
}

// The same as ds_string for ES:EDI and the ES side pointer; function 56h takes the new name this
// way.
std::string es_string(Machine& m, Regs& r) {
  std::string s;
  for (uint32_t i = 0; i < 128; ++i) {
    char c = char(*operand(m, r.es_ptr ? static_cast<char*>(r.es_ptr) + i : nullptr, r.es, r.edi + i, 1));
    if (c == '\0') return s;
    s += c;
  }
  return s;
}

// The DTA layout of a search: 21 reserved bytes (our search id), attribute, time, date, size, name.
void fill_dta(Machine& m, uint32_t id, const DirEntry& e) {
  // The 43 bytes are zeroed first, so the name at offset 30 (at most 12 characters) always has a
  // NUL in byte 42 or earlier. The tag and id in the reserved bytes let 4Fh find the search again.
  uint8_t* d = m.mem().host(m.dos().dta());
  std::memset(d, 0, 43);
  std::memcpy(d, "DNFD", 4);
  std::memcpy(d + 4, &id, 4);
  d[21] = e.attrib;
  std::memcpy(d + 22, &e.stamp.time, 2);
  std::memcpy(d + 24, &e.stamp.date, 2);
  std::memcpy(d + 26, &e.size, 4);
  std::memcpy(d + 30, e.name.data(), std::min<size_t>(12, e.name.size()));
}

// Returns 0 when the DTA lacks the tag, for example a DTA never filled by 4Eh; 4Fh treats that as
// no search.
uint32_t dta_search(Machine& m) {
  const uint8_t* d = m.mem().host(m.dos().dta());
  uint32_t id = 0;
  if (std::memcmp(d, "DNFD", 4) == 0) std::memcpy(&id, d + 4, 4);
  return id;
}

void read_char(Machine& m, Regs& r, bool echo) {
  int c = m.con().read_key();
  m.input_taken();
  // A zero (extended key prefix) is returned in AL but not echoed.
  if (echo && c != 0) {
    char ch = char(c);
    m.con().write(std::string_view(&ch, 1), false);
  }
  r.set_al(uint8_t(c));
}

// buf[0] is the capacity including the CR. It is read through a 2-byte window first, then max+2
// bytes are resolved. The text is cut to max-1 characters so the CR fits: max=10 keeps 9
// characters, buf[1]=9, and the CR goes at buf[11]. With max 0 nothing is read.
void buffered_input(Machine& m, Regs& r) {
  uint8_t* buf = operand(m, r.ds_ptr, r.ds, r.edx, 2);
  size_t max = buf[0];
  if (max == 0) return;
  buf = operand(m, r.ds_ptr, r.ds, r.edx, uint32_t(max + 2));
  char line[256];
  size_t n = m.con().read_line(std::span<char>(line, sizeof line));
  m.input_taken();
  std::string text(line, n);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text.resize(std::min(text.size(), max - 1));
  buf[1] = uint8_t(text.size());
  std::memcpy(buf + 2, text.data(), text.size());
  buf[2 + text.size()] = '\r';
}

}  // namespace

bool dos21_files(Machine& m, Regs& r) {
  DosRuntime& rt = m.dos();
  Vfs& vfs = rt.vfs();
  Console& con = m.con();
  switch (r.ah()) {
    case 0x01: read_char(m, r, true); return true;
    case 0x02: {
      char ch = char(r.dl());
      con.write(std::string_view(&ch, 1), false);
      return true;
    }
    // DL=FFh asks for input: ZF set and AL 0 when no key waits, else ZF clear and the key in AL.
    // Any other DL is written as a character.
    case 0x06:
      if (r.dl() != 0xFF) {
        char ch = char(r.dl());
        con.write(std::string_view(&ch, 1), false);
        return true;
      }
      if (!con.key_ready()) {
        m.queried();
        m.input_poll_empty();
        r.set_zf(true);
        r.set_al(0);
        return true;
      }
      r.set_zf(false);
      read_char(m, r, false);
      return true;
    case 0x07:
    case 0x08: read_char(m, r, false); return true;
    case 0x09: {
      std::string s;
      // Reads up to 64 KiB looking for '$'; if none is found, the bytes scanned so far are
      // written.
      for (uint32_t i = 0; i < 65536; ++i) {
        char c = char(*operand(m, r.ds_ptr ? static_cast<char*>(r.ds_ptr) + i : nullptr, r.ds, r.edx + i, 1));
        if (c == '$') break;
        s += c;
      }
      con.write(s, false);
      r.set_al('$');
      return true;
    }
    case 0x0A: buffered_input(m, r); return true;
    case 0x0B:
      if (con.key_ready()) {
        r.set_al(0xFF);
      } else {
        m.queried();
        m.input_poll_empty();
        r.set_al(0x00);
      }
      return true;
    case 0x0E:
      vfs.set_current_drive(r.dl());  // an invalid drive leaves the current one; AL = drives anyway
      r.set_al(kLastDrive);
      return true;
    case 0x19: r.set_al(uint8_t(vfs.current_drive())); return true;
    // All 43 bytes of the new DTA must resolve before its linear address is stored.
    case 0x1A: {
      uint8_t* p = operand(m, r.ds_ptr, r.ds, r.edx, 43);
      rt.set_dta(m.mem().linear(p));
      return true;
    }
    case 0x2A: {
      // gmtime_r reads the wall seconds as UTC; AL gets the weekday with 0 as Sunday.
      std::time_t t = std::time_t(rt.wall_seconds());
      std::tm tm{};
      ::gmtime_r(&t, &tm);
      r.set_cx(uint16_t(tm.tm_year + 1900));
      r.set_dh(uint8_t(tm.tm_mon + 1));
      r.set_dl(uint8_t(tm.tm_mday));
      r.set_al(uint8_t(tm.tm_wday));
      m.queried();
      return true;
    }
    case 0x2B:
      // Out-of-range values return AL=FFh without changing the date.
      if (r.cx() < 1980 || r.cx() > 2099 || r.dh() < 1 || r.dh() > 12 || r.dl() < 1 || r.dl() > 31) {
        r.set_al(0xFF);
        return true;
      }
      rt.set_wall_date(r.cx(), r.dh(), r.dl());
      r.set_al(0);
      return true;
    case 0x2C: {
      // h is hundredths since midnight. For example, h=4523456 gives CH=12, CL=753%60=33,
      // DH=45234%60=54, DL=56.
      uint64_t h = rt.wall_hundredths();
      r.set_ch(uint8_t(h / 360000));
      r.set_cl(uint8_t(h / 6000 % 60));
      r.set_dh(uint8_t(h / 100 % 60));
      r.set_dl(uint8_t(h % 100));
      m.queried();
      return true;
    }
    case 0x2D:
      // Hundredths in DL are not checked or passed on.
      if (r.ch() > 23 || r.cl() > 59 || r.dh() > 59) {
        r.set_al(0xFF);
        return true;
      }
      rt.set_wall_time(r.ch(), r.cl(), r.dh());
      r.set_al(0);
      return true;
    case 0x2F:
      r.es = kFlatData;
      r.ebx = rt.dta();
      return true;
    case 0x36: {
      // DL=0 means the current drive, otherwise 1 is A:. An invalid drive returns AX=FFFFh without
      // CF, as DOS does for this function.
      int drive = r.dl() == 0 ? vfs.current_drive() : r.dl() - 1;
      auto d = vfs.disk_free(drive);
      if (!d) {
        r.set_ax(0xFFFF);
        return true;
      }
      r.set_ax(d.value.sectors_per_cluster);
      r.set_bx(d.value.avail_clusters);
      r.set_cx(d.value.bytes_per_sector);
      r.set_dx(d.value.total_clusters);
      return true;
    }
    case 0x39:
    case 0x3A:
    case 0x3B:
    case 0x41: {
      std::string path = ds_string(m, r, r.edx, r.ds_ptr);
      DosError e = r.ah() == 0x39 ? vfs.mkdir(path)
                   : r.ah() == 0x3A ? vfs.rmdir(path)
                   : r.ah() == 0x3B ? vfs.chdir(path)
                                    : vfs.remove(path);
      if (e != DosError::None) return fail(r, e), true;
      // Changing directory modifies nothing, so it alone does not report progress.
      if (r.ah() != 0x3B) m.progress();
      done(r);
      return true;
    }
    case 0x3C:
    case 0x3D: {
      std::string path = ds_string(m, r, r.edx, r.ds_ptr);
      // Only the access bits of AL reach open; create ignores CX.
      auto h = r.ah() == 0x3C ? vfs.create(path) : vfs.open(path, r.al() & 0x07);
      if (!h) return fail(r, h.error), true;
      rt.set_handle_text(h.value, false);  // int 21h handles move bytes unchanged
      m.progress();
      r.set_ax(uint16_t(h.value));
      done(r);
      return true;
    }
    case 0x3E:
      if (auto e = vfs.close(r.bx()); e != DosError::None) return fail(r, e), true;
      // Closing puts the handle back in text mode, undoing the binary setting made at open.
      rt.set_handle_text(r.bx(), true);
      done(r);
      return true;
    case 0x3F:
    case 0x40: {
      uint8_t* buf = operand(m, r.ds_ptr, r.ds, r.edx, r.cx());
      DosResult<size_t> n = r.ah() == 0x3F
                                ? vfs.read(r.bx(), std::span<char>(reinterpret_cast<char*>(buf), r.cx()))
                                : vfs.write(r.bx(), std::span<const char>(reinterpret_cast<char*>(buf), r.cx()));
      // A call fails only when nothing was transferred, CX was nonzero and an error came back. A
      // partial transfer returns its count with CF clear.
      if (!n.ok() && n.value == 0 && r.cx() != 0) return fail(r, n.error), true;
      if (r.ah() == 0x40 && !vfs.is_device(r.bx())) m.progress();
      r.set_ax(uint16_t(n.value));
      done(r);
      return true;
    }
    case 0x42: {
      if (r.al() > 2) return fail(r, DosError::InvalidFunction), true;
      // CX:DX is a signed offset: CX=FFFFh DX=FFFEh gives -2. The new position is returned in
      // DX:AX.
      auto off = int64_t(int32_t(uint32_t(r.cx()) << 16 | r.dx()));
      auto p = vfs.lseek(r.bx(), off, SeekFrom(r.al()));
      if (!p) return fail(r, p.error), true;
      r.set_ax(uint16_t(p.value));
      r.set_dx(uint16_t(p.value >> 16));
      done(r);
      return true;
    }
    case 0x43: {
      std::string path = ds_string(m, r, r.edx, r.ds_ptr);
      auto st = vfs.stat(path);
      if (!st) return fail(r, st.error), true;
      if (r.al() == 0) {
        r.set_cx(st.value.attrib);
      } else if (r.al() != 1) {
        return fail(r, DosError::InvalidFunction), true;
      }
      done(r);  // setting attributes is accepted; the host file keeps its own
      return true;
    }
    case 0x44: {
      if (r.al() != 0x00) return fail(r, DosError::InvalidFunction), true;
      if (vfs.is_device(r.bx())) {
        // Character device; console input/output bits on the standard handles.
        r.set_dx(r.bx() <= 2 ? 0x80D3 : 0x8084);
      } else {
        std::string path = vfs.handle_path(r.bx());
        if (path.empty()) return fail(r, DosError::InvalidHandle), true;
        // For a disk file, the first letter of its path gives the drive number, with A as 0.
        r.set_dx(uint16_t(path[0] - 'A'));  // a disk file: drive number, not yet written
      }
      r.set_ax(r.dx());
      done(r);
      return true;
    }
    case 0x47: {
      int drive = r.dl() == 0 ? vfs.current_drive() : r.dl() - 1;
      auto cwd = vfs.getcwd(drive);
      if (!cwd) return fail(r, DosError::InvalidDrive), true;
      // Drops the leading three characters so the buffer holds the path without drive and root;
      // byte 63 is forced to NUL.
      std::string rel = cwd.value.substr(std::min<size_t>(3, cwd.value.size()));  // no "C:\"
      uint8_t* buf = operand(m, r.ds_ptr, r.ds, r.esi, 64);
      std::memcpy(buf, rel.c_str(), std::min<size_t>(rel.size() + 1, 64));
      buf[63] = 0;
      done(r);
      return true;
    }
    // The exit code in AL leaves the handler as an exception.
    case 0x4C: throw ProgramExit{r.al()};
    case 0x4E: {
      std::string pattern = ds_string(m, r, r.edx, r.ds_ptr);
      FindCursor cursor;
      auto e = vfs.findfirst(pattern, uint8_t(r.cx()), cursor);
      if (!e) return fail(r, e.error), true;
      // A search with no further matches gets id 0, so a following 4Fh fails with NoMoreFiles.
      uint32_t id = cursor.active() ? rt.new_search(std::move(cursor)) : 0;
      fill_dta(m, id, e.value);
      done(r);
      return true;
    }
    case 0x4F: {
      uint32_t id = dta_search(m);
      FindCursor* cursor = id ? rt.search(id) : nullptr;
      if (!cursor) return fail(r, DosError::NoMoreFiles), true;
      auto e = vfs.findnext(*cursor);
      // The stored search ends both on error and when the cursor is used up; in the second case
      // the DTA gets id 0.
      if (!e) {
        rt.end_search(id);
        return fail(r, e.error), true;
      }
      if (!cursor->active()) {
        rt.end_search(id);
        id = 0;
      }
      fill_dta(m, id, e.value);
      done(r);
      return true;
    }
    case 0x56: {
      std::string from = ds_string(m, r, r.edx, r.ds_ptr);
      std::string to = es_string(m, r);
      if (auto e = vfs.rename(from, to); e != DosError::None) return fail(r, e), true;
      m.progress();
      done(r);
      return true;
    }
    default: return false;
  }
}

// Exactly the functions with a case in dos21_files are registered, so the default case is not
// reached from the table. The lambda keeps a reference to m, which must outlive the table.
void install_dos21_files(Machine& m, Dos21& table) {
  static constexpr uint8_t kFunctions[] = {0x01, 0x02, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x19, 0x1A,
                                           0x2A, 0x2B, 0x2C, 0x2D, 0x2F, 0x36, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                           0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x47, 0x4C, 0x4E, 0x4F, 0x56};
  for (uint8_t ah : kFunctions) table.set(ah, [&m](Regs& r) { dos21_files(m, r); });
}

}  // namespace pc
