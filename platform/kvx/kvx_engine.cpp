// The KVX card's drawing engine: register file, window streams and the start of ops. The ops themselves are
// in kvx_ops.cpp, their walks in kvx_walks.*, their span kernels in kvx_spans.* and kvx_simd.*.
#include "platform/kvx/kvx_engine.h"

#include <algorithm>
#include <utility>

namespace pc::kvx {

KvxEngine::KvxEngine(std::span<uint8_t> vram, const EngineConfig& config, Diag& diag)
    : vram_(vram), config_(config), diag_(diag) {
  reset();
}

void KvxEngine::reset() {
  cells_.fill(0);
  written_.fill(false);
  window_mode_ = 0;
  zbase_ = 0;
  z_placed_ = false;
  line_armed_ = false;
  pattern_ref_pending_ = true;
  pattern_ref_x_ = pattern_ref_y_ = 0;
  group_phase_ = 0;
  group_index_ = 0;
  vertex_phase_ = 0;
  vertex_mask_ = 0;
  gouraud_ = GouraudChoice{};
  load_ = Load{};
  read_fifo_.clear();
  tags_.fill(0);
  cycles_ = 0;
  read_started_ = false;
  written_range_ = copy_range_ = VramRange{};
}

namespace {
// Cells the engine gives a meaning to; any other cell is plain storage.
constexpr bool listed_cell(uint32_t off) {
  switch (off) {
    case 0x1C0C: case 0x1C28: case 0x1C2C: case 0x1C48: case 0x1C4C: case 0x1C54:
    case 0x1C80: case 0x1C84: case 0x1C88: case 0x1CB0: case 0x1CB4: case 0x1CB8:
    case 0x1CBC: case 0x1CC4: case 0x1CD4: case 0x1CE4: case 0x1CF4:
      return false;
    default:
      return true;
  }
}

// What a write to a cell does besides storing its value, by cell index.
enum class CellWrite : uint8_t { Store, StoreUnlisted, Strap, StoreCount, StoreArmsLine, StorePhase };
constexpr std::array<CellWrite, 64> kCellWrites = [] {
  std::array<CellWrite, 64> t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    const uint32_t off = reg::kControl + 4 * i;
    t[i] = !listed_cell(off)                                   ? CellWrite::StoreUnlisted
           : off == reg::kOptionA || off == reg::kOptionB      ? CellWrite::Strap
           : off == reg::kRows                                 ? CellWrite::StoreCount
           : off == reg::kCurrentPoint                         ? CellWrite::StoreArmsLine
           : off == reg::kPhase                                ? CellWrite::StorePhase
                                                               : CellWrite::Store;
  }
  return t;
}();

// What a write to each group index 0-255 does besides a plain store (none from 0x40 on is a plain cell), so
// that a group header's four bytes are looked up as they stand: kMore, or kPhase for the phase cell, whose
// write also asks for the pattern reference to be taken again.
constexpr uint8_t kMore = 1, kPhase = 2;
constexpr std::array<uint8_t, 256> kGroupIndex = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kMore);
  for (uint32_t i = 0; i < kCellWrites.size(); ++i)
    t[i] = kCellWrites[i] == CellWrite::Store ? 0 : kCellWrites[i] == CellWrite::StorePhase ? kPhase : kMore;
  return t;
}();

// The kMore and kPhase of a general-write group header's four cell indices together.
constexpr uint8_t group_writes(uint32_t header) {
  return kGroupIndex[header & 0xFF] | kGroupIndex[(header >> 8) & 0xFF] | kGroupIndex[(header >> 16) & 0xFF] |
         kGroupIndex[header >> 24];
}
}  // namespace

inline void KvxEngine::store_cell(size_t i, uint32_t v) {
  const CellWrite what = kCellWrites[i];
  if (what == CellWrite::Store) [[likely]] {
    cells_[i] = static_cast<int32_t>(v);
    return;
  }
  switch (what) {
    case CellWrite::Store: cells_[i] = static_cast<int32_t>(v); return;
    case CellWrite::StoreUnlisted:
      if (!written_[i]) ++diag_.unknown;  // the first write of a cell without a meaning
      written_[i] = true;
      cells_[i] = static_cast<int32_t>(v);
      return;
    case CellWrite::Strap: return;  // read-only
    case CellWrite::StoreCount: cells_[i] = static_cast<int64_t>(v); return;  // unsigned count
    case CellWrite::StoreArmsLine:
      cells_[i] = static_cast<int32_t>(v);
      line_armed_ = true;
      return;
    case CellWrite::StorePhase:
      cells_[i] = static_cast<int32_t>(v);
      pattern_ref_pending_ = true;
      return;
  }
}

void KvxEngine::write_reg(uint32_t off, uint32_t v) {
  off &= ~3u;
  if (off < reg::kControl || off >= reg::kEnd) return;
  store_cell(((off - reg::kControl) >> 2) & (kCells - 1), v);
  if (off >= reg::kStartCopies) start();
}

uint32_t KvxEngine::read_reg(uint32_t off) const {
  off &= ~3u;
  if (off < reg::kControl || off >= reg::kEnd) return 0xFFFFFFFFu;
  if (off >= reg::kStartCopies) off -= 0x100;
  if (off == reg::kOptionA) return config_.option_a;
  if (off == reg::kOptionB) return config_.option_b;
  return static_cast<uint32_t>(static_cast<uint64_t>(cells_[(off - reg::kControl) >> 2]));
}

void KvxEngine::set_window_mode(uint8_t byte) {
  window_mode_ = byte;
  group_phase_ = 0;
  vertex_phase_ = 0;
  read_fifo_.clear();
}

void KvxEngine::set_engine_memory_code(uint32_t reg_1e54) {
  const uint64_t was = zbase_;
  const bool was_placed = z_placed_;
  switch ((reg_1e54 >> 20) & 0xF) {
    case 2: zbase_ = 0x200000; z_placed_ = true; break;
    case 3: zbase_ = 0x400000; z_placed_ = true; break;
    case 7: zbase_ = 0x600000; z_placed_ = true; break;
    case 10: zbase_ = 0x100000; z_placed_ = true; break;
    default: zbase_ = 0; z_placed_ = false; break;
  }
  if (zbase_ != was || z_placed_ != was_placed) gouraud_.made = false;
}

void KvxEngine::set_rgb565(bool on) {
  if (on != rgb565_) gouraud_.made = false;
  rgb565_ = on;
}

void KvxEngine::window_write(uint32_t dword) {
  if (!(window_mode_ & 1)) {
    ++diag_.windowOff;
    return;
  }
  switch ((window_mode_ >> 2) & 3) {
    case 0: group_write(dword); break;
    case 1: load_data(dword); break;
    case 2: vertex_write(dword); break;
    default: ++diag_.windowOff; break;  // the read use takes no data
  }
}

uint32_t KvxEngine::window_read() {
  if ((window_mode_ & 1) == 0 || ((window_mode_ >> 2) & 3) != 3) return 0xFFFFFFFFu;
  if (read_fifo_.empty()) {
    ++diag_.readUnderflow;
    return 0xFFFFFFFFu;
  }
  const uint32_t v = read_fifo_.front();
  read_fifo_.pop_front();
  return v;
}

void KvxEngine::bus_write(uint32_t dword) { group_write(dword); }

namespace {
// What a write of a run does, by its offset less 0x1C00 (`rel`) where that is below 0x200: most only store
// into a cell; a start copy of a cell that only stores, or of the row count, stores and starts the op.
enum RunWrite : uint8_t { kRunStore, kRunStartSigned, kRunStartCount, kRunOther };
constexpr std::array<RunWrite, 0x200> kRunWrites = [] {
  std::array<RunWrite, 0x200> t{};
  for (uint32_t rel = 0; rel < t.size(); ++rel) {
    const CellWrite cell = kCellWrites[(rel >> 2) & 63];
    const bool starts = rel >= 0x100;
    t[rel] = rel % 4 != 0                                ? kRunOther
             : cell == CellWrite::Store && !starts      ? kRunStore
             : cell == CellWrite::Store && starts       ? kRunStartSigned
             : cell == CellWrite::StoreCount && starts  ? kRunStartCount
                                                        : kRunOther;
  }
  return t;
}();

// What a write of a run that leaves the run going returns (it stops the run otherwise, and returns the
// writes taken).
constexpr size_t kGoesOn = SIZE_MAX;
}  // namespace

// Whole groups whose indices name cells 0x1C00-0x1CFC alone (no start, no bad index), a header and its four
// dwords each, with the header looked up once; stops at any other group or a group not whole.
[[gnu::always_inline]] inline size_t KvxEngine::store_groups(std::span<const uint32_t> dwords) {
  const size_t n = dwords.size();
  size_t i = 0;
  for (; n - i >= 5; i += 5) {
    const uint32_t header = dwords[i];
    if ((header & 0xC0C0C0C0u) != 0) break;
    const uint32_t* v = &dwords[i + 1];
    const uint8_t writes = group_writes(header);
    if (!(writes & kMore)) {  // nothing but the stores, and the phase cell's request
      cells_[header & 0xFF] = static_cast<int32_t>(v[0]);
      cells_[(header >> 8) & 0xFF] = static_cast<int32_t>(v[1]);
      cells_[(header >> 16) & 0xFF] = static_cast<int32_t>(v[2]);
      cells_[header >> 24] = static_cast<int32_t>(v[3]);
      if (writes & kPhase) pattern_ref_pending_ = true;
    } else {
      for (unsigned b = 0; b < 4; ++b) store_cell((header >> (8 * b)) & 0x3F, v[b]);
    }
  }
  return i;
}

// Where a run being taken stands: what a write that does more than a store needs to know of it.
struct KvxEngine::RunTaking {
  CycleRuns& entries;
  const VramRange& watch;
  const DwordAt* first;
  // The first write not yet in `entries`, less the writes counted before the run (unsigned: i - from counts
  // them too).
  size_t from;
};

// One pass over the run, its plain stores inline; the loop holds nothing else, so that it keeps what it
// needs in registers through the calls for the other writes.
size_t KvxEngine::take_run(uint32_t bias, std::span<const DwordAt> run, CycleRuns& entries, const VramRange& watch,
                           size_t zeros) {
  RunTaking t{entries, watch, run.data(), 0 - zeros};
  const uint32_t rel_bias = bias - reg::kControl;
  const DwordAt* const end = run.data() + run.size();
  for (const DwordAt* w = run.data(); w != end; ++w) {
    const uint32_t rel = rel_bias + w->offset;
    if (rel < kRunWrites.size() && kRunWrites[rel] == kRunStore) [[likely]] {
      cells_[rel >> 2] = static_cast<int32_t>(w->value);
      continue;
    }
    if (const size_t taken = take_write(t, w, rel); taken != kGoesOn) return taken;
  }
  entries.add_inline(0, run.size() - t.from);
  return run.size();
}

// After a write of the run that may have left work: whatever it left but engine time and VRAM out of sight
// stops the run after it; otherwise its cycles are its entry and its work is done with.
[[gnu::always_inline]] inline size_t KvxEngine::took_work(RunTaking& t, const DwordAt* w) {
  const size_t i = size_t(w - t.first);
  if (must_act(t.watch)) {
    t.entries.add_inline(0, i - t.from);
    return i + 1;
  }
  if (cycles_ != 0) {
    t.entries.add_op(i - t.from, static_cast<uint32_t>(std::exchange(cycles_, 0)));
    t.from = i + 1;
  }
  written_range_ = copy_range_ = VramRange{};
  return kGoesOn;
}

// A write of a run taken by take_run that does more than a store (`rel`: its offset less 0x1C00). Returns
// the writes the run took when it stops at this one, or kGoesOn. Mostly a start copy that starts
// a drawing; anything else goes out of line.
[[gnu::noinline]] size_t KvxEngine::take_write(RunTaking& t, const DwordAt* w, uint32_t rel) {
  const RunWrite what = rel < kRunWrites.size() ? kRunWrites[rel] : kRunOther;
  if (what != kRunStartSigned && what != kRunStartCount) [[unlikely]] return take_other(t, w, rel);
  const uint32_t v = w->value;
  cells_[(rel >> 2) & (kCells - 1)] = what == kRunStartCount ? static_cast<int64_t>(v) : static_cast<int32_t>(v);
  start();
  return took_work(t, w);
}

[[gnu::noinline]] size_t KvxEngine::take_other(RunTaking& t, const DwordAt* w, uint32_t rel) {
  const uint32_t off = rel + reg::kControl;
  if (off >= reg::kEnd || (off >= reg::kControl && (off & 3) != 0)) {  // no whole dword of a register or the window
    const size_t i = size_t(w - t.first);
    t.entries.add_inline(0, i - t.from);
    return i;
  }
  if (off < reg::kControl) {
    window_write(w->value);
  } else {
    store_cell((rel >> 2) & (kCells - 1), w->value);
    if (off < reg::kStartCopies) return kGoesOn;
    start();
  }
  return took_work(t, w);
}

// Work is left only by a start, a window write or (before the first write) by earlier writes.
size_t KvxEngine::write_run(uint32_t bias, std::span<const DwordAt> run, CycleRuns& entries, const VramRange& watch) {
  if (left_work() && !run.empty()) {
    const uint32_t off = bias + run[0].offset;
    if (off >= reg::kEnd || (off >= reg::kControl && (off & 3) != 0)) return 0;
    if (off < reg::kControl)
      window_write(run[0].value);
    else
      write_reg(off, run[0].value);
    return 1;
  }
  return take_run(bias, run, entries, watch, 0);
}

size_t KvxEngine::write_block_run(std::span<const uint32_t> block, uint32_t bias, std::span<const DwordAt> run,
                                  CycleRuns& entries, const VramRange& watch) {
  if (block.empty()) return write_run(bias, run, entries, watch);
  const size_t n = block.size();
  if (left_work()) {
    window_write(block[0]);
    return 1;
  }
  size_t i = group_window() && group_phase_ == 0 ? store_groups(block) : 0;
  size_t from = 0;  // the first dword not yet in `entries`
  while (i < n) {
    // All but the last dword taken left nothing.
    i += window_write_run(block.subspan(i));
    if (!left_work()) continue;
    entries.add_inline(0, i - 1 - from);
    if (must_act(watch)) return i;
    // Nothing but engine time and VRAM out of sight: the dword is an entry of its cycles.
    entries.add_inline(static_cast<uint32_t>(std::exchange(cycles_, 0)), 1);
    written_range_ = copy_range_ = VramRange{};
    from = i;
  }
  return n + take_run(bias, run, entries, watch, n - from);
}

size_t KvxEngine::window_write_run(std::span<const uint32_t> dwords) {
  const size_t n = dwords.size();
  size_t i = 0;
  auto one_by_one = [&](auto more) {
    for (; i < n && more(); ++i) {
      window_write(dwords[i]);
      if (left_work()) return true;
    }
    return false;
  };
  if (!group_window() || left_work()) {  // not open for general-write groups
    if (one_by_one([] { return true; })) return i + 1;
    return n;
  }
  // The rest of a group an earlier write began, then whole groups, those of plain cells in one go; what is
  // left of the stream dword by dword.
  if (one_by_one([&] { return group_phase_ != 0; })) return i + 1;
  while (n - i >= 5) {
    i += store_groups(dwords.subspan(i));
    if (n - i < 5) break;
    const uint32_t header = dwords[i];
    for (unsigned b = 0; b < 4; ++b) {
      const uint32_t index = (header >> (8 * b)) & 0xFF;
      if (index >= 0x80) {
        ++diag_.index;
        continue;
      }
      store_cell(index & (kCells - 1), dwords[i + 1 + b]);
      if (index >= 0x40) {
        // An op leaves the parser where it stands: after this dword.
        group_phase_ = b == 3 ? 0 : b + 2;
        group_index_ = header;
        start();
        if (left_work()) return i + 2 + b;
      }
    }
    group_phase_ = 0;
    i += 5;
  }
  if (one_by_one([] { return true; })) return i + 1;
  return n;
}

void KvxEngine::group_write(uint32_t dword) {
  if (group_phase_ == 0) {
    group_index_ = dword;
    group_phase_ = 1;
    return;
  }
  const uint32_t index = (group_index_ >> (8 * (group_phase_ - 1))) & 0xFF;
  group_phase_ = group_phase_ == 4 ? 0 : group_phase_ + 1;
  if (index >= 0x80) {
    ++diag_.index;
    return;
  }
  // Indices 0x00-0x3F name the cells 0x1C00-0x1CFC, 0x40-0x7F their start copies.
  store_cell(index & (kCells - 1), dword);
  if (index >= 0x40) start();
}

void KvxEngine::vertex_write(uint32_t dword) {
  if (vertex_phase_ == 0) {
    vertex_mask_ = dword;
    vertex_phase_ = 1;
    return;
  }
  const unsigned k = vertex_phase_ - 1;
  vertex_phase_ = vertex_phase_ == 32 ? 0 : vertex_phase_ + 1;
  if ((vertex_mask_ >> k) & 1u) {
    cells_[(reg::kLineEnd - reg::kControl) >> 2] = static_cast<int32_t>(dword);
    start();
  } else {
    cells_[(reg::kCurrentPoint - reg::kControl) >> 2] = static_cast<int32_t>(dword);
    line_armed_ = true;
  }
}

void KvxEngine::start() {
  if (load_.active) {
    ++diag_.loadAbandoned;
    load_.active = false;
  }
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  if ((ctrl & 0xF) == 4) [[likely]] {  // fills, by far the most ops, without the jump through the table
    op_fill();
    return;
  }
  switch (ctrl & 0xF) {
    case 1:
    case 3: op_line(); break;
    case 4: op_fill(); break;
    case 8: op_copy(); break;
    case 9: op_load_start(); break;
    case 0xA: op_read(); break;
    default: ++diag_.op; break;
  }
}

}  // namespace pc::kvx
