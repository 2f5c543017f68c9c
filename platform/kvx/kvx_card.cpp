// The virtual KVX board: window decode, configuration and identity, bus interface, status timing,
// presents at retrace, and the picture hand-off.
#include "platform/kvx/kvx_card.h"

#include "platform/devices/dma.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/core/machine.h"
#include "platform/devices/mouse_hw.h"
#include "platform/devices/pci_bus.h"
#include "platform/kvx/kvx_tv.h"

namespace pc::kvx {

namespace {
constexpr uint32_t kCellBase = 0x1E00;
constexpr uint32_t kWindowSize = 0x4000;
constexpr unsigned kQueueSlots = 64;
constexpr uint64_t kEntryCycles = 4;
constexpr uint32_t kKey = 0xA5;

uint32_t width_mask(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
}  // namespace

// ---- Access log ---------------------------------------------------------------------------------

std::vector<AccessLog::Entry> AccessLog::filter(uint32_t first, uint32_t last) const {
  std::vector<Entry> out;
  for (const auto& e : entries_)
    if (e.offset >= first && e.offset <= last) out.push_back(e);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> AccessLog::writes(uint32_t first, uint32_t last) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e : entries_)
    if (e.write && e.offset >= first && e.offset <= last) out.emplace_back(e.offset, e.value);
  return out;
}

// ---- Construction -------------------------------------------------------------------------------

KvxCard::KvxCard(Machine& m, const KvxProfile& profile)
    : m_(m),
      profile_(profile),
      vram_(profile.vram_bytes, profile.vram_fill),
      engine_(vram_, EngineConfig{profile.option_a, profile.option_b, profile.revision(), profile.z_tags()},
              diag_),
      dac_(profile.dac, profile.probe_code, profile.dac_profile_byte),
      display_(diag_) {
  instant_ = m_.config().get("card.timing") == "instant";
  cells_[(0x1E48 - kCellBase) / 4] = profile_.chip_id;
  cells_[(0x1E50 - kCellBase) / 4] = profile_.config_power_on;
  cells_[(0x1E54 - kCellBase) / 4] = (profile_.mode_power_on & ~0x302u) | (profile_.mode_straps & 0x300);

  cfg_[0] = uint8_t(profile_.vendor_id), cfg_[1] = uint8_t(profile_.vendor_id >> 8);
  cfg_[2] = uint8_t(profile_.device_id), cfg_[3] = uint8_t(profile_.device_id >> 8);
  cfg_[4] = uint8_t(profile_.pci_command), cfg_[5] = uint8_t(profile_.pci_command >> 8);
  decoding_ = memory_space_on();
  cfg_[8] = profile_.pci_revision;
  cfg_[0x0A] = profile_.pci_subclass;
  cfg_[0x0B] = profile_.pci_class;
  bar_ = profile_.window_base;

  bus_regs_[0x0A] = profile_.bus_reg_0a;
  bus_byte_ = profile_.bus_byte_straps;

  engine_.set_engine_memory_code(cells_[(0x1E54 - kCellBase) / 4]);
  engine_.set_rgb565(dac_.rgb565());

  m_.phys().map_device(profile_.window_base, kWindowSize, this);
  if (profile_.rom_signature) {
    uint8_t sig[4] = {0, 0, 0, 0};
    std::memcpy(sig, profile_.rom_signature, std::min<size_t>(3, std::strlen(profile_.rom_signature)));
    m_.mem().write_rom(layout::kVideoRom + 0x78, sig, 4);
  }
  if (profile_.chipset_function) {  // the host bridge whose byte 0x40 bit 2 the library clears
    chipset_ = std::make_unique<SimplePciFunction>(0x8086, 0x0486, 0x06000000);
    chipset_->bytes()[0x40] = 0x04;
    m_.pci().add_function(0, chipset_.get());
  }
  if (profile_.tv_base) tv_ = std::make_unique<TvAddon>(m_, uint16_t(profile_.tv_base), profile_.tv_revision);
  m_.add_dump([this] { return dumpRegisters(); });
}

KvxCard::~KvxCard() {
  if (present_pending_) m_.clock().cancel(present_id_);
  if (dma_event_pending_) m_.clock().cancel(dma_event_);
  for (const auto& w : wakes_) m_.clock().cancel(w.second);
  m_.phys().unmap_device(this);
  if (chipset_) m_.pci().remove_function(chipset_.get());
  if (pci_device() >= 0) m_.pci().remove_function(this);
  if (m_.display().source() == this) m_.display().set_source(nullptr);
}

// ---- Window -------------------------------------------------------------------------------------

bool KvxCard::is_byte_register(uint32_t off) const {
  return (off >= 0x1FC0 && off <= 0x1FFF) || (off >= 0x3C00 && off <= 0x3CFF) || off == 0x3E00;
}

bool KvxCard::listed(uint32_t cell) const {
  switch (cell) {
    case 0x1E00: case 0x1E10: case 0x1E14: case 0x1E18: case 0x1E1C: case 0x1E40: case 0x1E44:
    case 0x1E48: case 0x1E50: case 0x1E54: case 0x1E5C: case 0x1FC0: case 0x1FC4: case 0x1FCC:
    case 0x1FD4: case 0x1FDC: case 0x3C80: case 0x3C84: case 0x3C88: case 0x3E00:
      return true;
    default: break;
  }
  if (cell >= 0x3C00 && cell <= 0x3C3C) return true;
  if (cell >= 0x2000 && cell <= 0x20FC) {
    if (profile_.bus == BoardBus::Pci) return true;
    return cell == 0x2000 || cell == 0x2004 || cell == 0x2010 || cell == 0x2040;
  }
  return false;
}

uint32_t KvxCard::read(uint32_t off, int width) {
  // Free slots, what a program waiting for the queue reads again and again: with no test values queued and
  // no access logged, straight to the count (at most 64: the mask of every bus width keeps it whole).
  if (off == 0x1E10 && script_.empty() && !log_.wants_any()) [[likely]] {
    ++stats_.status_reads;
    return free_slots();
  }
  return read_decoded(off, width);
}

uint32_t KvxCard::read_decoded(uint32_t off, int width) {
  const uint32_t wm = width_mask(width);
  uint32_t v;
  if (script_.take(off, v)) {
    v &= wm;
  } else if (off == 0x1E10) {  // free slots: what a program waiting for the queue reads again and again
    ++stats_.status_reads;
    v = free_slots() & wm;
  } else if (off >= kWindowSize) {
    v = wm;
  } else if (off < 0x1C00) {
    if (width == 4) {
      v = engine_.window_read();
    } else {
      ++diag_.width;
      v = wm;
    }
  } else if (off < kCellBase) {
    v = (engine_.read_reg(off & ~3u) >> (8 * (off & 3))) & wm;
  } else if (is_byte_register(off)) {
    if (width != 1) ++diag_.width;
    v = read_byte(off);
  } else {
    v = (read_cell(off & ~3u) >> (8 * (off & 3))) & wm;
  }
  if (log_.wants(off)) log_.add({m_.clock().now(), off, uint8_t(width), false, v, false});
  return v;
}

void KvxCard::write(uint32_t off, int width, uint32_t v) {
  const uint32_t wm = width_mask(width);
  v &= wm;
  if (log_.wants(off)) log_.add({m_.clock().now(), off, uint8_t(width), true, v, false});
  if (off >= kWindowSize) return;  // beyond the 16 KB window: nothing decodes it
  if (off < 0x1C00) {
    if (width != 4) {
      ++diag_.width;
      return;
    }
    engine_.window_write(v);
    engine_entry();
    return;
  }
  const unsigned shift = 8 * (off & 3);
  // The board's own registers decide what is shown, all but the run marker and the window mode, which a
  // program writes around every batch of drawing.
  if (off >= kCellBase && (off & ~3u) != 0x1E18 && (off & ~3u) != 0x1E54) shown_known_ = false;
  if (off < kCellBase) {
    const uint32_t cell = off & ~3u, mask = wm << shift;
    const uint32_t old = engine_.read_reg(cell);
    engine_.write_reg(cell, (old & ~mask) | ((v << shift) & mask));
    engine_entry();
    return;
  }
  if (is_byte_register(off)) {
    if (width != 1) ++diag_.width;
    write_byte(off, uint8_t(v));
    return;
  }
  write_cell(off & ~3u, v << shift, wm << shift);
}

uint32_t KvxCard::read_cell(uint32_t cell) {
  const uint32_t stored = cells_[(cell - kCellBase) / 4];
  if (cell == 0x1E10 || cell == 0x1E14 || cell == 0x1E54) ++stats_.status_reads;
  switch (cell) {
    case 0x1E10: return free_slots();
    case 0x1E14: {
      uint32_t v = 0;
      if (in_retrace(m_.clock().now())) v |= 8;
      const uint64_t now = m_.clock().now();
      schedule_wake(std::min(next_retrace_start(now + 1), [&] {
        // The end of the current or next retrace: the first tick after `now` that leaves it.
        const RetraceTiming rt = retrace_timing();
        const uint64_t frame = uint64_t(rt.htotal) * rt.vtotal;
        const u128 px = u128(now - retrace_epoch_) * rt.pixel_clock_hz / kPitHz;
        for (uint64_t k = uint64_t(px / frame);; ++k) {
          const u128 p = u128(k) * frame + u128(rt.vsync_end) * rt.htotal;
          const uint64_t t = retrace_epoch_ + uint64_t((p * kPitHz + rt.pixel_clock_hz - 1) / rt.pixel_clock_hz);
          if (t > now) return t;
        }
      }()));
      if (busy()) v |= 1u << 16;
      return v;
    }
    case 0x1E48: return profile_.chip_id;
    case 0x1E54: return (stored & ~0x302u) | (profile_.mode_straps & 0x300) | (dma_running() ? 2u : 0u);
    default: break;
  }
  if (cell >= 0x2000 && cell <= 0x20FC) {
    if (profile_.bus == BoardBus::Pci) {
      uint32_t v = 0;
      for (unsigned i = 0; i < 4; ++i) v |= uint32_t(cfg_read8(uint8_t(cell - 0x2000 + i))) << (8 * i);
      return v;
    }
    if (cell == 0x2000) return 0xFFFFFFFF;  // no PCI identity on the ISA/VL bus
  }
  return stored;
}

void KvxCard::write_cell(uint32_t cell, uint32_t value, uint32_t mask) {
  const size_t i = (cell - kCellBase) / 4;
  if (!listed(cell) && !written_[i]) ++diag_.unknown;
  written_[i] = true;
  const uint32_t old = cells_[i];
  uint32_t nv = (old & ~mask) | (value & mask);
  switch (cell) {
    case 0x1E10:
    case 0x1E14:
    case 0x1E48: return;  // status and identity are read-only
    case 0x1E18:
      cells_[i] = nv;
      if ((mask & 0xFF) && (nv & 0xFF) == 1) ++stats_.runs;
      return;
    case 0x1E40:
      cells_[i] = nv;
      if ((old ^ nv) & 1) flip();
      return;
    case 0x1E50:
      if (profile_.keyed() && (cells_[(0x1E44 - kCellBase) / 4] >> 24) != kKey)
        nv = (nv & ~(1u << 28)) | (old & (1u << 28));  // bit 28 moves only while the key is set
      cells_[i] = nv;
      if ((old ^ nv) & (1u << 10)) {
        timing_changed();
        flip();
      }
      return;
    case 0x1E54: {
      nv = (nv & ~0x302u) | (profile_.mode_straps & 0x300);
      cells_[i] = nv;
      if (mask & 0xFF) engine_.set_window_mode(uint8_t(value));
      if (mask & 0x00F00000) engine_.set_engine_memory_code(nv);
      if ((mask & 0xFF) && (value & 2)) start_dma();
      return;
    }
    case 0x1E5C:
      cells_[i] = nv;
      if (old != nv) {
        timing_changed();
        flip();
      }
      return;
    default: break;
  }
  if (cell >= 0x2000 && cell <= 0x20FC && profile_.bus == BoardBus::Pci) {
    for (unsigned b = 0; b < 4; ++b)
      if (mask & (0xFFu << (8 * b))) cfg_write8(uint8_t(cell - 0x2000 + b), uint8_t(value >> (8 * b)));
    return;
  }
  cells_[i] = nv;
}

uint32_t KvxCard::read_byte(uint32_t off) {
  if (off >= 0x1FC0 && off <= 0x1FFF) {
    switch (off) {
      case 0x1FC2: case 0x1FCC: case 0x1FC4: case 0x1FC5: case 0x1FD4: case 0x1FD5: case 0x1FDE: case 0x1FDF:
        return display_.read(off);
      default: break;
    }
  } else if (off >= 0x3C00 && off <= 0x3C3C && (off & 3) == 0) {
    return dac_.read((off - 0x3C00) / 4);
  } else if (off == 0x3C80 || off == 0x3C84 || off == 0x3C88) {
    return bus_read(off);
  }
  return (cells_[(off - kCellBase) / 4] >> (8 * (off & 3))) & 0xFF;
}

void KvxCard::write_byte(uint32_t off, uint8_t v) {
  if (off >= 0x1FC0 && off <= 0x1FFF) {
    switch (off) {
      case 0x1FC2: case 0x1FC4: case 0x1FC5: case 0x1FD4: case 0x1FD5: case 0x1FDE: case 0x1FDF: {
        const unsigned change = display_.write(off, v);
        if (change & KvxDisplay::kTiming) timing_changed();
        if (change) flip();
        return;
      }
      default: break;
    }
  } else if (off >= 0x3C00 && off <= 0x3C3C && (off & 3) == 0) {
    const int depth = int(cells_[(0x1E5C - kCellBase) / 4] & 3);
    const uint8_t mask = dac_.pixel_mask(), cr3 = dac_.cr3();
    const PixelFormat f = dac_.format(depth);
    const bool packed = dac_.packed8();
    const uint64_t pll = dac_.pixel_pll_hz();
    dac_.write((off - 0x3C00) / 4, v);
    engine_.set_rgb565(dac_.rgb565());
    if (cr3 != dac_.cr3() || pll != dac_.pixel_pll_hz()) timing_changed();
    if (mask != dac_.pixel_mask() || f != dac_.format(depth) || packed != dac_.packed8() || cr3 != dac_.cr3())
      flip();
    return;
  } else if (off == 0x3C80 || off == 0x3C84 || off == 0x3C88) {
    bus_write(off, v);
    return;
  }
  write_cell(off & ~3u, uint32_t(v) << (8 * (off & 3)), 0xFFu << (8 * (off & 3)));
}

// ---- Bus interface ------------------------------------------------------------------------------

uint8_t KvxCard::bus_read(uint32_t off) {
  switch (off) {
    case 0x3C84: return bus_index_;
    case 0x3C88: {
      const uint8_t v = uint8_t(bus_regs_[bus_index_ & 15] >> (8 * bus_rpos_));
      bus_rpos_ = (bus_rpos_ + 1) & 3;
      return v;
    }
    default:  // 0x3C80
      if (bus_index_ != 8) ++diag_.unknown;
      return uint8_t((bus_byte_ & ~0x78) | (profile_.bus_byte_straps & 0x78));
  }
}

void KvxCard::bus_write(uint32_t off, uint8_t v) {
  switch (off) {
    case 0x3C84:
      bus_index_ = v;
      bus_wpos_ = bus_rpos_ = 0;
      if (v > 15) ++diag_.index;
      return;
    case 0x3C88: {
      const unsigned idx = bus_index_ & 15;
      uint32_t& r = bus_regs_[idx];
      const uint32_t old = r;
      r = (r & ~(0xFFu << (8 * bus_wpos_))) | uint32_t(v) << (8 * bus_wpos_);
      bus_wpos_ = (bus_wpos_ + 1) & 3;
      if (idx == 0x0A) r = (r & ~4u) | (profile_.bus_reg_0a & 4);  // bus-code strap
      if (idx == 0 && ((old ^ r) & 3)) flip();
      if (idx >= 3 && idx <= 6 && old != r) flip();
      return;
    }
    default:
      if (bus_index_ != 8) ++diag_.unknown;
      bus_byte_ = uint8_t((v & ~0x78) | (profile_.bus_byte_straps & 0x78));
      return;
  }
}

// ---- PCI ----------------------------------------------------------------------------------------

bool KvxCard::memory_space_on() const { return profile_.bus != BoardBus::Pci || (cfg_[4] & 2); }

bool KvxCard::decode_enabled() const { return decoding_; }

uint8_t KvxCard::cfg_read8(uint8_t r) {
  if (r >= 0x10 && r <= 0x13) return uint8_t(bar_ >> (8 * (r - 0x10)));
  return cfg_[r];
}

void KvxCard::cfg_write8(uint8_t r, uint8_t v) {
  if (r <= 0x03 || (r >= 0x06 && r <= 0x0B)) return;  // identity, status and class are read-only
  if (r >= 0x10 && r <= 0x13) {  // stored and read back; the window stays where the board put it
    const unsigned s = 8 * (r - 0x10);
    bar_ = (bar_ & ~(0xFFu << s)) | uint32_t(v) << s;
    return;
  }
  cfg_[r] = v;
  if (r == 4) decoding_ = memory_space_on();
}

// ---- Status on virtual time ---------------------------------------------------------------------

// The usual cases inline: a status wait asks for a wake-up at nearly every read.
inline void KvxCard::schedule_wake(uint64_t t) {
  const uint64_t now = m_.clock().now();
  if (t <= now) return;
  if (wakes_.size() == 1 && wakes_[0].first <= now) [[likely]] {
    // The one wake-up kept has run, as the wait that asked for it ended there.
    wakes_[0] = {t, m_.clock().schedule(t)};
    ++stats_.clock_events;
    return;
  }
  schedule_wake_among(t, now);
}

void KvxCard::schedule_wake_among(uint64_t t, uint64_t now) {
  bool gone = false;  // a wake-up that has run or runs now
  for (const auto& w : wakes_) {
    if (w.first == t) return;
    gone = gone || w.first <= now;
  }
  if (gone) std::erase_if(wakes_, [&](const auto& w) { return w.first <= now; });
  const Clock::EventId id = m_.clock().schedule(t);
  ++stats_.clock_events;
  wakes_.emplace_back(t, id);
}

inline void KvxCard::wake_only_at(uint64_t t) {
  const uint64_t now = m_.clock().now();
  if (wakes_.size() == 1) [[likely]] {
    // The usual cases: the one wake-up the wait's failing read asked for, at the next drain before t, or
    // already at t when the wait ends at that drain.
    const uint64_t at = wakes_[0].first;
    if (at == t) return;
    if (at > now && at < t && m_.clock().reschedule(wakes_[0].second, t)) {
      wakes_[0].first = t;
      return;
    }
  }
  wake_only_at_among(t, now);
}

void KvxCard::wake_only_at_among(uint64_t t, uint64_t now) {
  // The waiting program reads nothing before t, so the wake-ups its earlier reads asked for are moot:
  // the first of them moves to t (unless one is there already), the others go.
  bool at_t = false;
  for (const auto& w : wakes_) at_t = at_t || w.first == t;
  bool moved = false;
  size_t kept = 0;
  for (const auto& w : wakes_) {
    if (w.first <= now) continue;  // has run or runs now
    if (w.first >= t) {
      wakes_[kept++] = w;
    } else if (!at_t && !moved && m_.clock().reschedule(w.second, t)) {
      wakes_[kept++] = {t, w.second};
      moved = true;
    } else {
      m_.clock().cancel(w.second);
    }
  }
  wakes_.resize(kept);
  if (!moved) schedule_wake(t);
}

void KvxCard::engine_entry() {
  if (!instant_) {
    const u128 now_s = timeline_now();
    const uint64_t op_cycles = engine_.take_cycles();
    timeline_entry(now_s, op_cycles, engine_.take_read_start());
  }
  written_entry();
}

[[gnu::always_inline]] inline u128 KvxCard::timeline_now() {
  const uint64_t now = m_.clock().now();
  uint64_t mem_hz;
  if (dac_.type() == DacType::T9) {
    mem_hz = dac_.memory_pll_hz();
  } else {
    // The memory clock changes only with synthesiser register 3: converted when that word changes.
    const uint32_t word = display_.synth().word(3);
    if (!mem_hz_known_ || word != mem_word_) {
      mem_word_ = word;
      mem_hz_ = display_.synth().hz(3);
      mem_hz_known_ = true;
    }
    mem_hz = mem_hz_;
  }
  if (mem_hz == 0) mem_hz = 50000000;
  // The timeline is kept in ticks x memory clock, so an entry needs no division: an entry whose
  // scaled completion is s is drained at tick ceil(s / clock), i.e. once s <= now x clock.
  ticks_before_.reset();  // the whole ticks of the timeline kept in the old clock
  if (mem_hz != timeline_hz_) ticks_before_ = rescale_timeline(mem_hz);
  return u128(now) * mem_hz;  // every entry drains the queue to it first
}

// Where the next entry's work starts: when the engine frees, or now if it is idle by then (judged in
// whole ticks of the old clock when the memory clock has just changed).
inline u128 KvxCard::timeline_start(u128 now_s) {
  u128 free_s = engine_free_s_;
  if (ticks_before_) [[unlikely]] {
    if (*ticks_before_ < m_.clock().now()) free_s = now_s;
    ticks_before_.reset();
  } else if (free_s < now_s) {
    free_s = now_s;
  }
  return free_s;
}

inline void KvxCard::timeline_entry(u128 now_s, uint64_t op_cycles, bool read_start) {
  const uint64_t cycles = kEntryCycles + op_cycles;
  queue_done_.drain(now_s);  // a read's start leaves an entry completed at once
  if (queue_done_.size() >= kQueueSlots) [[unlikely]]
    ++stats_.stalls;
  u128 free_s = timeline_start(now_s);
  free_s += u128(cycles) * kPitHz;
  if (read_start) [[unlikely]] {  // a read's data are complete at its start: never busy for it
    free_s = now_s;
    queue_done_.clear();
  }
  engine_free_s_ = free_s;
  queue_done_.push_back(free_s);
}

inline void KvxCard::timeline_plain(u128 now_s, size_t k) {
  if (k == 0) return;
  queue_done_.drain(now_s);
  const size_t q = queue_done_.size();
  if (q + k > kQueueSlots) stats_.stalls += q + k - std::max<size_t>(q, kQueueSlots);
  u128 free_s = timeline_start(now_s);
  constexpr uint64_t step = kEntryCycles * kPitHz;
  engine_free_s_ = free_s + u128(step) * k;
  queue_done_.push_steps(free_s + step, step, k);
}

void KvxCard::timeline_runs(u128 now_s, std::span<const CycleRuns::Run> runs, size_t k) {
  if (k == 0) return;
  queue_done_.drain(now_s);
  const size_t q = queue_done_.size();
  if (q + k > kQueueSlots) stats_.stalls += q + k - std::max<size_t>(q, kQueueSlots);
  auto step = [](const CycleRuns::Run& run) { return (kEntryCycles + run.cycles) * kPitHz; };
  engine_free_s_ = queue_done_.push_runs(timeline_start(now_s), runs, step);
}

inline void KvxCard::timeline_batch(u128 now_s, size_t k, uint64_t op_cycles) {
  queue_done_.drain(now_s);
  const size_t q = queue_done_.size();
  if (q + k > kQueueSlots) stats_.stalls += q + k - std::max<size_t>(q, kQueueSlots);
  const u128 free_s = timeline_start(now_s);
  constexpr uint64_t step = kEntryCycles * kPitHz;
  if (op_cycles == 0) {  // all k alike: one run
    engine_free_s_ = free_s + u128(step) * k;
    queue_done_.push_steps(free_s + step, step, k);
    return;
  }
  engine_free_s_ = free_s + u128(step) * (k - 1) + u128(kEntryCycles + op_cycles) * kPitHz;
  queue_done_.push_steps_then(free_s + step, step, k - 1, engine_free_s_);
}

inline bool KvxCard::batch_entries(u128 now_s, size_t k) {
  if (!instant_) {
    const uint64_t op_cycles = engine_.take_cycles();
    if (engine_.take_read_start()) [[unlikely]] {
      timeline_plain(now_s, k - 1);
      timeline_entry(now_s, op_cycles, true);
    } else {
      timeline_batch(now_s, k, op_cycles);
    }
  }
  return written_entry();
}

inline bool KvxCard::written_entry() {
  if (instant_) {
    engine_.take_cycles();
    engine_.take_read_start();
  }
  const VramRange written = engine_.take_written(), copied = engine_.take_copy_written();
  if (written.empty() && copied.empty()) return false;
  return shown_written(written, copied);
}

bool KvxCard::shown_written(const VramRange& written, const VramRange& copied) {
  const auto [b, e] = displayed_bytes();
  auto meets = [&](const VramRange& r) { return !r.empty() && r.begin < e && b < r.end; };
  if (meets(copied)) return flip();
  if (meets(written)) return schedule_present(last_present_ + ms_to_ticks(100));
  return false;
}

void KvxCard::write_block32(uint32_t off, const uint32_t* src, size_t n) {
  if (n == 0) return;
  if (off >= 0x1C00 || n > (0x1C00 - off) / 4 || log_.wants_any()) {
    for (size_t i = 0; i < n; ++i) write(off + uint32_t(i * 4), 4, src[i]);
    return;
  }
  // The whole stream lands in the window: the virtual time stands still through it, so the memory
  // clock is found once.
  const u128 now_s = instant_ ? 0 : timeline_now();
  if (engine_.window_loading()) {
    load_entries(now_s, {src, n});
    return;
  }
  for (size_t i = 0; i < n;) {
    const size_t k = engine_.window_write_run({src + i, n - i});
    // Mostly the dwords only store: entries that ran no op.
    if (engine_.work_left())
      batch_entries(now_s, k);
    else if (!instant_)
      timeline_plain(now_s, k);
    i += k;
  }
}

// Pixel-load data change nothing but VRAM and the load's own state, so the engine takes a whole block of
// them and the entries are timed in order from the dwords' cycles, those of equal cycles together. A dword
// that writes into the shown picture asks for a present; within one call the first request decides and the
// later ones keep it, so the request is made once, after the last dword.
void KvxCard::load_entries(u128 now_s, std::span<const uint32_t> dwords) {
  const auto [shown_begin, shown_end] = displayed_bytes();
  bool met = false;
  load_cycles_.clear();
  engine_.window_load_run(dwords, load_cycles_, VramRange{shown_begin, shown_end}, met);
  if (!instant_) {
    size_t k = 0;
    for (const CycleRuns::Run& run : load_cycles_.runs()) k += run.count;
    timeline_runs(now_s, load_cycles_.runs(), k);
  }
  if (met) schedule_present(last_present_ + ms_to_ticks(100));
}

size_t KvxCard::write_run32(uint32_t bias, const DwordAt* run, size_t n) { return engine_writes({}, bias, run, n); }

size_t KvxCard::write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                                  size_t k) {
  // A block that write_block32 takes dword by dword, or pixel-load data, goes its own way.
  if (n == 0 || off >= 0x1C00 || n > (0x1C00 - off) / 4 || log_.wants_any() || engine_.window_loading()) {
    write_block32(off, block, n);
    return 0;
  }
  return engine_writes({block, n}, bias, run, k);
}

size_t KvxCard::engine_writes(std::span<const uint32_t> block, uint32_t bias, const DwordAt* run, size_t n) {
  // Nothing but the engine changes between the writes and the virtual time stands still, so the memory
  // clock and what is shown are found once, and the engine takes the writes as far as they leave nothing
  // but engine time and VRAM out of sight. Another write ends the run after it: it may change what the
  // window decodes, the clocks or the picture. The block is one entry point: a present its drawing makes
  // due now runs after it, before the run's first write.
  const auto [shown_begin, shown_end] = displayed_bytes();
  const VramRange watch{shown_begin, shown_end};
  const bool logged = log_.wants_any();  // never with a block, whose dwords would go unlogged
  const size_t nb = block.size();
  u128 now_s = 0;
  bool have_now = false, present_now = false;
  for (size_t i = 0; i < nb + n;) {
    run_cycles_.clear();
    size_t k;
    if (i < nb) {
      k = engine_.write_block_run(block.subspan(i), bias, {run, present_now ? 0 : n}, run_cycles_, watch);
    } else {
      k = engine_.write_run(bias, {run + (i - nb), n - (i - nb)}, run_cycles_, watch);
      if (k == 0) {  // not the engine's
        write(bias + run[i - nb].offset, 4, run[i - nb].value);
        return i - nb + 1;
      }
    }
    if (logged) [[unlikely]] {
      for (size_t j = std::max(i, nb); j < i + k; ++j) {
        const DwordAt& w = run[j - nb];
        if (log_.wants(bias + w.offset)) log_.add({m_.clock().now(), bias + w.offset, 4, true, w.value, false});
      }
    }
    if (!instant_ && !have_now) {
      now_s = timeline_now();
      have_now = true;
    }
    i += k;
    // The last write may have left work: drawing into the picture, a read's start, or more cycles than a
    // run counts. Its entry is timed with the others unless it started a read or its cycles are that many.
    const bool work = engine_.work_left();
    if (!instant_) {
      uint64_t op_cycles = 0;
      bool read_start = false, alone = false;
      if (work) {
        op_cycles = engine_.take_cycles();
        read_start = engine_.take_read_start();
        alone = read_start || op_cycles > UINT32_MAX;
        if (!alone) run_cycles_.add_inline(uint32_t(op_cycles), 1);
      }
      timeline_runs(now_s, run_cycles_.runs(), alone ? k - 1 : k);
      if (alone) [[unlikely]] {
        if (read_start)
          timeline_entry(now_s, op_cycles, true);
        else
          timeline_batch(now_s, 1, op_cycles);
      }
    }
    if (work) present_now = written_entry() || present_now;
    // A present due now must run before the next write's entry.
    if (present_now && i >= nb) return i - nb;
  }
  return n;
}

std::optional<uint64_t> KvxCard::rescale_timeline(uint64_t hz) {
  // Whole ticks and the remainder as they stood in the old clock; the remainder carries over into the
  // new clock's units unchanged, and queued entries keep their drain ticks.
  std::optional<uint64_t> ticks;
  if (timeline_hz_ != 0) {
    const uint64_t whole = uint64_t(engine_free_s_ / timeline_hz_);
    engine_free_s_ = u128(whole) * hz + engine_free_s_ % timeline_hz_;
    queue_done_.transform([&](u128 done) { return u128(ticks_of(done)) * hz; });
    ticks = whole;
  }
  timeline_hz_ = hz;
  return ticks;
}

uint64_t KvxCard::ticks_of(u128 scaled) const {
  if (timeline_hz_ == 0) return 0;
  const u128 up = scaled + timeline_hz_ - 1;
  // Days of virtual time fit in 64 bits of the scaled time: one 64-bit division then.
  if (uint64_t(up >> 64) == 0) return uint64_t(up) / timeline_hz_;
  return uint64_t(up / timeline_hz_);
}

uint8_t KvxCard::free_slots() {
  if (instant_) return kQueueSlots;
  queue_done_.drain(u128(m_.clock().now()) * timeline_hz_);
  const size_t q = queue_done_.size();  // the wake-up below leaves the queue as it is
  if (q == 0) return kQueueSlots;
  if (const u128 front = queue_done_.front(); front != front_s_ || timeline_hz_ != front_hz_) {
    front_s_ = front;
    front_hz_ = timeline_hz_;
    // Entries are a fraction of a tick apart, so the front after a drain mostly completes within the next tick.
    const uint64_t now = m_.clock().now();
    front_tick_ = front <= u128(now + 1) * timeline_hz_ ? now + 1 : ticks_of(front);
  }
  // The wake-up is usually there from the read before: the last one asked for.
  if (wakes_.empty() || wakes_.back().first != front_tick_) schedule_wake(front_tick_);
  return q >= kQueueSlots ? 0 : uint8_t(kQueueSlots - q);
}

std::optional<uint64_t> KvxCard::ready_at(uint32_t off, int width, uint32_t mask, uint32_t lo, uint32_t hi) {
  if (instant_ || script_.pending(off) != 0 || timeline_hz_ == 0) return std::nullopt;
  auto fits = [&](uint32_t v) { return (v & mask) >= lo && (v & mask) <= hi; };
  const uint64_t now = m_.clock().now();
  if (off == 0x1E10 && (width == 1 || width == 4)) {
    queue_done_.drain(u128(now) * timeline_hz_);
    // The value after the first k queued entries have drained; the first k whose value fits.
    const size_t q = queue_done_.size();
    auto value_after = [&](size_t k) {
      const size_t left = q - k;
      return left >= kQueueSlots ? 0u : uint32_t(kQueueSlots - left);
    };
    size_t first = 0;  // none
    if ((mask & 0x7F) == 0x7F) {
      // Every value 0..64 passes the mask unchanged and the value only grows with k: the first k that
      // reaches lo, if its value is not already past hi.
      size_t k = 1;
      if (lo > kQueueSlots) k = q + 1;
      else if (lo != 0 && q + lo > kQueueSlots) k = q + lo - kQueueSlots;  // leaves 64 - lo queued
      if (k <= q && value_after(k) <= hi) first = k;
    } else {
      for (size_t k = 1; k <= q && first == 0; ++k)
        if (fits(value_after(k))) first = k;
    }
    if (first == 0) return std::nullopt;
    const uint64_t t = ticks_of(queue_done_[first - 1]);
    if (t <= now) return std::nullopt;
    wake_only_at(t);
    return t;
  }
  if (off == 0x1E16 && width == 1) {
    const uint64_t t = ticks_of(engine_free_s_);
    if (t <= now || !fits(0)) return std::nullopt;
    wake_only_at(t);
    return t;
  }
  return std::nullopt;
}

bool KvxCard::busy() {
  if (instant_) return false;
  const uint64_t end = ticks_of(engine_free_s_);
  if (m_.clock().now() >= end) return false;
  schedule_wake(end);
  return true;
}

bool KvxCard::dma_running() {
  if (!dma_bit_) return false;
  if (instant_ || (m_.clock().now() >= dma_end_ && !dma_event_pending_)) {
    dma_bit_ = false;
    return false;
  }
  schedule_wake(dma_end_);
  return true;
}

// Bus DMA moves at bus speed. The card takes the stream in slices of one pass of the largest channel
// (65536 words): a transfer the controller ends within a slice is complete inside the write that starts
// it; one that still has data after a slice (an auto-initialising channel never finishes) goes on a slice
// at a time as each slice's bus time passes, with bit 1 held, until the program masks the channel.
void KvxCard::start_dma() {
  if (dma_event_pending_) {  // a new start ends the transfer still running
    m_.clock().cancel(dma_event_);
    dma_event_pending_ = false;
  }
  flush_dma_partial();
  dma_bit_ = false;
  dma_moved_ = 0;
  dma_end_ = m_.clock().now();
  if (!dma_pull_ || pull_dma_slice() == 0) {
    ++diag_.dmaEmpty;
    return;
  }
  dma_bit_ = !instant_;
}

size_t KvxCard::pull_dma_slice() {
  std::array<uint8_t, 4096> buf{};
  size_t got = 0;
  bool finished = false;
  while (got < kDmaSliceBytes) {
    const size_t ask = std::min(buf.size(), kDmaSliceBytes - got);
    const size_t n = dma_pull_(buf.data(), ask);
    for (size_t k = 0; k < n; ++k) {
      dma_partial_ |= uint32_t(buf[k]) << (8 * dma_have_);
      if (++dma_have_ == 4) {
        if (log_.wants(0)) log_.add({m_.clock().now(), 0, 4, true, dma_partial_, true});
        engine_.bus_write(dma_partial_);
        engine_entry();
        dma_partial_ = 0;
        dma_have_ = 0;
      }
    }
    got += n;
    if (n < ask) {
      finished = true;
      break;
    }
  }
  if (got != 0 && dma_moved_ >= kDmaSliceBytes && !dma_overrun_counted_) {
    ++diag_.dmaOverrun;
    dma_overrun_counted_ = true;
  }
  dma_moved_ += got;
  // ISA 16-bit: 0.25 us per byte; EISA: 0.0625 us per byte.
  const uint64_t per_us = profile_.eisa_dma ? 16 : 4;
  dma_end_ = m_.clock().now() + (got * kPitHz + per_us * 1000000 - 1) / (per_us * 1000000);
  if (finished || got == 0) {
    flush_dma_partial();
    return got;
  }
  dma_event_pending_ = true;
  dma_event_ = m_.clock().schedule(dma_end_, [this] {
    dma_event_pending_ = false;
    pull_dma_slice();
  });
  ++stats_.clock_events;
  return got;
}

void KvxCard::flush_dma_partial() {
  if (dma_have_) {  // a trailing partial dword goes out zero-padded
    engine_.bus_write(dma_partial_);
    engine_entry();
  }
  dma_partial_ = 0;
  dma_have_ = 0;
  dma_overrun_counted_ = false;
}

// ---- Retrace and presents -----------------------------------------------------------------------

KvxCard::RetraceTiming KvxCard::retrace_timing() const {
  const DisplayState s = display();
  if (s.native && s.timing_valid)
    return {s.pixel_clock_hz, uint32_t(s.htotal), uint32_t(s.vtotal), uint32_t(s.vsync_start),
            uint32_t(s.vsync_end)};
  return {25175000, 800, 449, 412, 414};  // the platform VGA's 70.086 Hz timing
}

bool KvxCard::in_retrace(uint64_t t) const {
  const RetraceTiming rt = retrace_timing();
  const u128 px = u128(t - std::min(t, retrace_epoch_)) * rt.pixel_clock_hz / kPitHz;
  const uint64_t line = uint64_t(px / rt.htotal) % rt.vtotal;
  return (line + rt.vtotal - rt.vsync_start) % rt.vtotal < rt.vsync_end - rt.vsync_start;
}

uint64_t KvxCard::next_retrace_start(uint64_t t) const {
  const RetraceTiming rt = retrace_timing();
  const uint64_t epoch = std::min(t, retrace_epoch_);
  const uint64_t frame = uint64_t(rt.htotal) * rt.vtotal;
  const u128 px = u128(t - epoch) * rt.pixel_clock_hz / kPitHz;
  for (uint64_t k = uint64_t(px / frame);; ++k) {
    const u128 p = u128(k) * frame + u128(rt.vsync_start) * rt.htotal;
    const uint64_t at = epoch + uint64_t((p * kPitHz + rt.pixel_clock_hz - 1) / rt.pixel_clock_hz);
    if (at >= t) return at;
  }
}

void KvxCard::timing_changed() { retrace_epoch_ = m_.clock().now(); }

bool KvxCard::flip() { return schedule_present(m_.clock().now()); }

bool KvxCard::schedule_present(uint64_t not_before) {
  // A picture the program's code asks for is its own progress; the retrace's retiming is the card's.
  m_.own_progress();
  const uint64_t now = m_.clock().now(), from = std::max(now, not_before);
  // The retrace found would be no earlier than `from`: a present pending by then stays.
  if (present_pending_ && present_at_ <= from) return false;
  const uint64_t t = next_retrace_start(from);
  if (present_pending_) {
    if (present_at_ <= t) return false;
    m_.clock().cancel(present_id_);
  }
  present_pending_ = true;
  present_at_ = t;
  present_id_ = m_.clock().schedule(t, [this] { present_event(); });
  ++stats_.clock_events;
  return t == now;
}

void KvxCard::present_event() {
  present_pending_ = false;
  const uint64_t now = m_.clock().now();
  if (next_retrace_start(now) != now) {  // the timing moved since: wait for the new retrace
    schedule_present(now);
    return;
  }
  last_present_ = now;
  ++stats_.presents;
  if (m_.display().source() == this) {
    m_.display().present();
    m_.presented();
  }
}

// ---- Picture ------------------------------------------------------------------------------------

DisplayInputs KvxCard::inputs() const {
  DisplayInputs in;
  in.pass_through = cells_[(0x1E50 - kCellBase) / 4] & (1u << 10);
  in.reset_hold = cells_[(0x1E40 - kCellBase) / 4] & 1;
  in.display_control = cells_[(0x1E5C - kCellBase) / 4];
  in.revision = profile_.revision();
  in.bus_reg0 = bus_regs_[0];
  for (size_t k = 0; k < 4; ++k) in.window_rect[k] = uint16_t(bus_regs_[3 + k]);
  in.vram_bytes = vram_.size();
  in.tv_control = tv_ ? int(tv_->control()) : -1;
  return in;
}

std::pair<uint64_t, uint64_t> KvxCard::displayed_bytes() const {
  if (shown_known_) return shown_bytes_;
  const DisplayState s = display();
  shown_bytes_ = s.shown ? KvxDisplay::picture_bytes(s) : std::pair<uint64_t, uint64_t>{0, 0};
  shown_known_ = true;
  return shown_bytes_;
}

bool KvxCard::active() const { return !(cells_[(0x1E50 - kCellBase) / 4] & (1u << 10)); }

DisplayState KvxCard::display() const { return display_.decode(inputs(), dac_); }

Frame KvxCard::scanout() {
  const DisplayInputs in = inputs();
  return display_.scanout(display_.decode(in, dac_), in, dac_, vram_);
}

std::function<Frame()> KvxCard::scanout_later() {
  const DisplayInputs in = inputs();
  DisplayState s = display_.decode(in, dac_);
  // Only the bytes the picture shows are kept, from its first on (the decode has checked that its last lies
  // inside video memory, and the scan-out reads no further than it is handed).
  std::vector<uint8_t> shown;
  if (s.shown) {
    const auto [first, last] = KvxDisplay::picture_bytes(s);
    const uint64_t end = std::min<uint64_t>(last, vram_.size());
    if (first < end) shown.assign(vram_.begin() + ptrdiff_t(first), vram_.begin() + ptrdiff_t(end));
    s.start = 0;
  }
  return [display = display_, s = std::move(s), in, dac = dac_, shown = std::move(shown)] {
    return display.scanout(s, in, dac, shown);
  };
}

std::pair<int, int> KvxCard::picture_size() { return KvxDisplay::frame_size(display()); }

// A picture not shown scans out black without a cursor; one shown is black only if its pixels are.
bool KvxCard::black() { return !display().shown || DisplaySource::black(); }

std::string KvxCard::dumpRegisters() const {
  std::ostringstream o;
  auto cell = [&](uint32_t off) { return cells_[(off - kCellBase) / 4]; };
  o << std::hex << "KVX " << profile_.name << " at 0x" << profile_.window_base << ": 0x1E48=0x"
    << profile_.chip_id << " 0x1E50=0x" << cell(0x1E50) << " 0x1E54=0x" << cell(0x1E54) << " 0x1E5C=0x"
    << cell(0x1E5C) << " 0x1E40=0x" << cell(0x1E40) << "\n  engine: 0x1C00=0x" << engine_.read_reg(0x1C00)
    << " 0x1C04=0x" << engine_.read_reg(0x1C04) << " window mode=0x" << unsigned(engine_.window_mode())
    << " load pending=" << engine_.load_pending() << " read queue=" << std::dec << engine_.read_queue_size()
    << "\n  status: now=" << m_.clock().now() << " engine free=" << (timeline_hz_ ? uint64_t(engine_free_s_ / timeline_hz_) : 0)
    << " queued=" << queue_done_.size() << " dma=" << dma_bit_ << " dma end=" << dma_end_
    << " dma moved=" << dma_moved_ << (dma_event_pending_ ? " (bus DMA still pulling: its channel has not finished)" : "")
    << " timing=" << (instant_ ? "instant" : "timed") << "\n  display: ";
  const DisplayState s = display();
  o << s.hdisp << "x" << s.lines << " total " << s.htotal << "x" << s.vtotal << " depth " << s.depth
    << " clock " << s.pixel_clock_hz << " Hz shown=" << s.shown;
  for (const auto& v : s.violations) o << "; " << v;
  o << "\n  diag:";
  diag_.for_each([&](std::string_view n, uint64_t v) {
    if (v) o << " " << n << "=" << v;
  });
  o << " stalls=" << stats_.stalls << " runs=" << stats_.runs << " presents=" << stats_.presents << "\n";
  return o.str();
}

std::unique_ptr<CardDevice> make_configured_card(Machine& m) {
  const std::string name = m.config().get("card");
  if (name.empty() || name == "none") return nullptr;
  const KvxProfile* p = find_profile(name);
  if (!p) throw ConfigError("card: unknown board profile '" + name + "'");
  // A board found through the PCI BIOS only comes in a machine without configuration mechanism #2.
  if (!p->pci_mech2) m.pci().remove_mech2();
  auto card = std::make_unique<KvxCard>(m, *p);
  // Bus DMA pulls the command stream through the machine's second DMA controller.
  card->set_bus_dma([&m, ch = p->dma_channel](uint8_t* dst, size_t n) { return m.dma().pull(ch, dst, n); });
  // The pointer the card draws, for `mouse to` (the machine keeps the card as long as the mouse).
  m.mouse_hw().add_pointer_source([c = card.get()]() -> std::optional<MouseHw::Point> {
    if (!c->active()) return std::nullopt;
    const Ramdac::Cursor cur = c->ramdac().cursor();
    if (cur.width <= 0 || cur.height <= 0) return std::nullopt;
    // As the scan-out places the image: the position registers name its bottom-right corner.
    const DisplayState s = c->display();
    return MouseHw::Point{cur.x - cur.width - s.cursor_dx, cur.y - cur.height - s.cursor_dy};
  });
  return card;
}

}  // namespace pc::kvx
