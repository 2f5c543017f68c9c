// The host MIDI driver: capability and shared buffer, the instrument manager and its timbre file, message
// batches from the shared buffer's area, timbre requests, and the log of all of it.
#include "platform/drivers/host_mdi.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/core/machine.h"
#include "platform/dos/vfs.h"
#include "platform/drivers/midi_output.h"

namespace pc {

namespace {
using namespace drivers;
// The area at shared+256 holds both 502h message batches and 503h timbre lists.
constexpr uint32_t kAreaAt = 256;       // message area within the shared buffer
constexpr uint32_t kAreaSize = 512;
// The timbre directory is read from shared+0 and the file name from shared+128, each at most
// kNameMax bytes.
constexpr uint32_t kTimbreNameAt = 128;  // timbre file name within the shared buffer
constexpr size_t kNameMax = 128;

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

// Strips spaces, tabs and CR at both ends, so CRLF lines parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads a decimal int after leading blanks and removes it from s; it fails on no digits or a value
// outside lo..hi.
bool read_int(std::string_view& s, int& out, int lo, int hi) {
  s = trim(s);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || out < lo || out > hi) return false;
  s.remove_prefix(size_t(p - s.data()));
  return true;
}
}  // namespace

// 80h-BFh and E0h-EFh give 3 bytes ("90 3C 64"). C0h-DFh, F0h and up, and bytes below 80h give 2
// ("C0 05").
int midi_area_length(uint8_t status) {
  if (status < 0x80 || status >= 0xF0) return 2;  // a system status keeps one data byte
  if (status >= 0xC0 && status < 0xE0) return 2;
  return 3;
}

// Lines are cut at '#' and trimmed, and blank lines are skipped. The first other line must be
// exactly "ZTIM 1". Each later line needs bank, patch and program 0-127 and sfbank 0-128; a
// repeated (bank, patch) overwrites. One bad line fails the file, and a file of only comments
// fails as empty. "1 5 -> 40 0" maps (1,5) to program 40 of bank 0.
std::optional<TimbreMap> parse_timbre_file(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TimbreMap> {
    if (error) *error = why;
    return std::nullopt;
  };
  TimbreMap map;
  int line_no = 0;
  bool header = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    if (!header) {
      if (line != "ZTIM 1") return fail("line " + std::to_string(line_no) + ": not a timbre file (\"ZTIM 1\")");
      header = true;
      continue;
    }
    int bank, patch, program, sfbank;
    std::string_view s = line;
    bool ok = read_int(s, bank, 0, 127) && read_int(s, patch, 0, 127);
    s = trim(s);
    ok = ok && s.starts_with("->");
    if (ok) s.remove_prefix(2);
    ok = ok && read_int(s, program, 0, 127) && read_int(s, sfbank, 0, 128) && trim(s).empty();
    if (!ok) return fail("line " + std::to_string(line_no) + ": expected \"bank patch -> program sfbank\"");
    map[{bank, patch}] = TimbreMapping{program, sfbank};
  }
  if (!header) return fail("empty timbre file");
  return map;
}

HostMdi::HostMdi(Machine& m, uint16_t seg, std::shared_ptr<MidiOutput> out)
    : m_(m), seg_(seg), out_(std::move(out)) {
  // midi.strict makes 503h refuse timbres that bank 0 and the file do not cover.
  strict_ = m.config().flag("midi.strict");
}

void HostMdi::register_with(DriverHost& host, Machine& m) {
  auto out = std::make_shared<MidiOutput>(m);
  // The lambda captures out, so every HostMdi the factory builds writes to that one output.
  host.register_kind(kKindMidi, [out](Machine& mm, uint16_t seg) { return std::make_unique<HostMdi>(mm, seg, out); });
}

void HostMdi::patch_capabilities() {
  // Only inside the image's own DOS block: a cut-short image's block ends before its capability block,
  // and what lies past it belongs to other blocks.
  const std::optional<uint16_t> paragraphs = m_.dosmem().size_of(seg_);
  // A segment that is not a DOS block (nullopt) is also left unpatched.
  if (!paragraphs || uint32_t(kMdiCapsAt + kMdiCapsSize) > uint32_t(*paragraphs) * 16) {
    out_->note("image cut short before its capability block; nothing patched");
    return;
  }
  // The capability block's far pointers name strings in the image: they get its segment.
  for (uint32_t at : {uint32_t(kMdiCapsAt), uint32_t(kMdiCapsAt + 4)}) {
    uint16_t off;
    std::memcpy(&off, m_.mem().host(base() + at), 2);
    // A zero offset stays a null pointer, segment untouched.
    if (off != 0) std::memcpy(m_.mem().host(base() + at + 2), &seg_, 2);
  }
}

void HostMdi::call(RmRegs& r) {
  const auto fn = uint16_t(r.eax);
  auto set_ax = [&](uint16_t v) { r.eax = (r.eax & 0xFFFF0000u) | v; };
  // 503h writes its own log lines in install_timbres, and 502h passes everything to out_->batch.
  const std::string fn_text = "FN " + hex4(fn);
  switch (fn) {
    case 0x300:
      patch_capabilities();
      out_->log(fn_text);
      return;
    case 0x301:
      // DX:AX capability block, CX:BX shared buffer.
      r.edx = seg_;
      set_ax(kMdiCapsAt);
      r.ecx = seg_;
      r.ebx = kMdiSharedAt;
      out_->log(fn_text);
      return;
    case 0x302: out_->log(fn_text); return;
    case 0x303:
      // No environment variable: nothing to parse.
      set_ax(0xFFFF);
      out_->log(fn_text + " -> -1");
      return;
    case 0x304: {
      // Device presence comes only from the machine's midi flag.
      const uint16_t ax = m_.config().flag("midi") ? 1 : 0;
      set_ax(ax);
      out_->log(fn_text + " -> " + std::to_string(ax));
      return;
    }
    case 0x305:
      out_->log(fn_text);
      out_->open();
      return;
    case 0x306:
      out_->log(fn_text);
      out_->close();
      return;
    case 0x501: {
      const int ax = init_instruments();
      set_ax(uint16_t(ax));
      out_->log(fn_text + " -> " + std::to_string(ax));
      return;
    }
    case 0x502: send_batch(uint16_t(r.ecx)); return;
    case 0x503: {
      uint16_t refused = 0;
      const int ax = install_timbres(refused);
      set_ax(uint16_t(ax));
      // BX takes the first refused timbre only on failure; otherwise BX is left as it was.
      if (!ax) r.ebx = (r.ebx & 0xFFFF0000u) | refused;
      return;
    }
    case 0x504: {
      const auto cx = uint16_t(r.ecx);
      // CX carries the bank in its high byte and the patch in its low byte.
      const int ax = installed(cx >> 8, cx & 0xFF) ? 1 : 0;
      set_ax(uint16_t(ax));
      out_->log(fn_text + " CX=" + hex4(cx) + " -> " + std::to_string(ax));
      return;
    }
    case 0x505: {
      const auto cx = uint16_t(r.ecx), dx = uint16_t(r.edx);
      // DX nonzero protects and zero releases; repeating either changes nothing.
      if (dx) protected_.insert(cx);
      else protected_.erase(cx);
      out_->log(fn_text + " CX=" + hex4(cx) + " DX=" + std::to_string(dx));
      return;
    }
    default:
      out_->log(fn_text + " ?");
      m_.log().warn(m_.clock().now(), "sblaster.mdi: function " + std::to_string(fn) + " is not supported");
      return;
  }
}

int HostMdi::init_instruments() {
  // Bank 0 (General MIDI) is always there. Only an image that names a default timbre file makes the
  // library put a name at shared+128; then that file must load.
  file_.clear();
  file_loaded_ = false;
  uint16_t name_off;
  std::memcpy(&name_off, m_.mem().host(base() + kMdiCapsAt + 4), 2);
  // The capability block's second far pointer names the default timbre file; offset zero means
  // none.
  if (name_off == 0) return 1;
  auto text_at = [&](uint32_t at) {
    const char* p = reinterpret_cast<const char*>(m_.mem().host(at));
    return std::string(p, strnlen(p, kNameMax));
  };
  const std::string dir = text_at(shared()), name = text_at(shared() + kTimbreNameAt);
  if (name.empty()) {
    out_->note("no timbre file name at shared+128");
    return 0;
  }
  std::string path = name;
  // Joins with a backslash unless the directory already ends in one or in a drive colon: "C:"
  // gives "C:BANK.TIM", "SND" gives "SND\BANK.TIM".
  if (!dir.empty()) path = dir.back() == '\\' || dir.back() == ':' ? dir + name : dir + "\\" + name;
  Vfs& vfs = m_.vfs();
  auto h = vfs.open(path, dos_open::kRead);
  if (!h) {
    out_->note("timbre file " + path + " cannot be opened");
    return 0;
  }
  std::string text;
  std::array<char, 4096> buf{};
  for (;;) {
    // Reads 4 KB at a time until a read fails or returns 0 bytes.
    auto n = vfs.read(h.value, buf);
    if (!n || n.value == 0) break;
    text.append(buf.data(), n.value);
    if (text.size() > (1u << 20)) break;  // no timbre file is this large
  }
  vfs.close(h.value);
  std::string why;
  auto map = parse_timbre_file(text, &why);
  if (!map) {
    out_->note("timbre file " + path + ": " + why);
    return 0;
  }
  file_ = std::move(*map);
  file_loaded_ = true;
  out_->set_timbres(file_);
  return 1;
}

bool HostMdi::installed(int bank, int patch) const {
  // Bank 0 always counts; other timbres need the loaded file or a lenient 503h.
  return bank == 0 || file_.count({bank, patch}) || accepted_.count(bank * 256 + patch);
}

void HostMdi::send_batch(int count) {
  const uint8_t* area = m_.mem().host(shared() + kAreaAt);
  std::vector<std::vector<uint8_t>> msgs;
  // Only a batch of exactly one message starting with F0h or F7h is read as system-exclusive;
  // inside a longer batch that byte takes 2 bytes.
  if (count == 1 && (area[0] == 0xF0 || area[0] == 0xF7)) {
    // A system-exclusive message alone: status, variable-length count, data.
    uint32_t len = 0, at = 1;
    while (at < kAreaSize && at < 5) {
      const uint8_t b = area[at++];
      len = len << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    uint32_t end = at + len;
    if (end > kAreaSize) {
      out_->note("system-exclusive message runs past the message area; cut at 512 bytes");
      end = kAreaSize;
    }
    msgs.emplace_back(area, area + end);
  } else {
    uint32_t at = 0;
    // Messages lie back to back. The first that would pass byte 512 ends the batch, keeping those
    // before it; a count of 0 sends none.
    for (int i = 0; i < count; ++i) {
      const uint32_t n = uint32_t(midi_area_length(area[at]));
      if (at + n > kAreaSize) {
        out_->note("batch of " + std::to_string(count) + " runs past the message area after " +
                   std::to_string(i) + " messages");
        break;
      }
      msgs.emplace_back(area + at, area + at + n);
      at += n;
    }
  }
  // Music is no progress of the program's: a timer's handler sends it by itself.
  out_->batch(count, msgs);
}

int HostMdi::install_timbres(uint16_t& refused) {
  // "TIMB", a length whose byte order depends on the sender (ignored), a count, (patch, bank) pairs.
  const uint8_t* area = m_.mem().host(shared() + kAreaAt);
  std::vector<std::string> entries;
  int ax = 1;
  // Without the tag nothing is installed, and AX is still 1.
  if (std::memcmp(area, "TIMB", 4) != 0) {
    out_->log("FN 0503 -> 1");
    out_->note("timbre list without \"TIMB\": nothing to install");
    return 1;
  }
  // The count is little-endian in bytes 8-9, after the 4-byte tag and the ignored length.
  const int count = area[8] | area[9] << 8;
  // 251 pairs fit after the 10-byte header.
  const int room = int(kAreaSize - 10) / 2;
  for (int i = 0; i < count && i < room; ++i) {
    // Each pair is patch first, then bank.
    const int patch = area[10 + 2 * i], bank = area[11 + 2 * i];
    const char* how;
    if (bank == 0) {
      how = "gm";
    } else if (file_.count({bank, patch})) {
      how = "file";
    } else if (strict_) {
      how = "refused";
      // Only the first refusal sets BX, while ax is still 1; the entries after it are still
      // handled and listed.
      if (ax) refused = uint16_t(bank * 256 + patch);
      ax = 0;
    } else {
      how = "fallback";
      accepted_.insert(bank * 256 + patch);
    }
    // Entries are held back so the FN 0503 result line precedes them in the log.
    entries.push_back("TIMB " + std::to_string(bank) + " " + std::to_string(patch) + " " + how);
  }
  out_->log("FN 0503 -> " + std::to_string(ax) + (ax ? "" : " BX=" + hex4(refused)));
  if (count > room) out_->note("timbre list of " + std::to_string(count) + " entries cut to " + std::to_string(room));
  for (const std::string& e : entries) out_->log(e);
  return ax;
}

}  // namespace pc
