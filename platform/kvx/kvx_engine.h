// The KVX card's drawing engine: registers 0x1C00-0x1DFF, the window streams and the drawing ops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/types.h"
#include "platform/kvx/kvx_diag.h"

namespace pc::kvx {

namespace detail {
struct Acc4;
struct Edge;
struct Pipe;
struct Gouraud16;
struct WalkTotals;
// What the walk of a whole op needs of the engine besides its register cells: its memory, the depth cells'
// place (zoff: the byte offset of the depth cell of engine address a is zoff + 2a; zlo, zhi: the engine
// addresses whose depth cells lie in the memory), and the op's budget.
struct Gouraud16Mem {
  uint8_t* vram = nullptr;
  int64_t vram_px = 0, zoff = 0, zlo = 0, zhi = 0;
  uint64_t budget = 0;
};
struct Gouraud16Drawn;
// The Gouraud trapezoid's fast walk of one chunk of rows, and of a whole small op (kvx_walks.h).
using Gouraud16Chunk = bool (*)(const Gouraud16&, Edge&, Edge&, Acc4&, int64_t&, int64_t, int, WalkTotals&);
using Gouraud16Op = bool (*)(const Gouraud16Mem&, int64_t* cells, Gouraud16Drawn&);
}  // namespace detail

// What the engine needs from the board profile.
struct EngineConfig {
  uint32_t option_a = 0x04700000;  // 0x1C10, read-only strap word
  uint32_t option_b = 0x00400008;  // 0x1C14, read-only strap word
  uint8_t revision = 2;            // chip revision (low byte of the chip ID)
  bool z_tags = false;             // Z-pitch option: 64 Ki fast-Z block tags exist
};

// A half-open range of VRAM byte addresses; empty when begin >= end.
struct VramRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool empty() const { return begin >= end; }
  // True when both hold a byte in common.
  bool meets(const VramRange& o) const { return !empty() && begin < o.end && o.begin < end; }
  void add(uint64_t b, uint64_t e) {
    if (b >= e) return;
    if (empty()) {
      begin = b;
      end = e;
    } else {
      begin = b < begin ? b : begin;
      end = e > end ? e : end;
    }
  }
};

// The engine cycles of a run of window dwords in order, consecutive dwords of equal cycles kept together.
class CycleRuns {
 public:
  struct Run {
    uint32_t cycles;
    size_t count;  // dwords
  };
  // Whether add is inlined is left to the compiler (the pixel-load walk inlines it as it sees fit);
  // add_inline always is, where a run of register writes is timed write by write.
  void add(uint32_t cycles, size_t count) { add_inline(cycles, count); }
  [[gnu::always_inline]] void add_inline(uint32_t cycles, size_t count) {
    if (count == 0) return;
    if (!runs_.empty() && runs_.back().cycles == cycles) {
      runs_.back().count += count;
    } else {
      runs_.push_back({cycles, count});
    }
  }
  // `zeros` dwords that ran no op, then one of an op's `cycles` (not 0).
  [[gnu::always_inline]] void add_op(size_t zeros, uint32_t cycles) {
    if (zeros == 0) return add_inline(cycles, 1);
    add_inline(0, zeros);
    runs_.push_back({cycles, 1});
  }
  void clear() { runs_.clear(); }
  std::span<const Run> runs() const { return runs_; }

 private:
  std::vector<Run> runs_;
};

// Engine register offsets (window offsets) that have a meaning of their own.
namespace reg {
inline constexpr uint32_t kControl = 0x1C00;     // drawing-control word
inline constexpr uint32_t kAccess = 0x1C04;      // bits 0-1 access depth code, 2-3 half code
inline constexpr uint32_t kReadTiming = 0x1C08;  // storage
inline constexpr uint32_t kOptionA = 0x1C10;
inline constexpr uint32_t kOptionB = 0x1C14;
inline constexpr uint32_t kDepthControl = 0x1C18;  // fast-Z tag modes
inline constexpr uint32_t kWriteMask = 0x1C1C;
inline constexpr uint32_t kBackground = 0x1C20;
inline constexpr uint32_t kForeground = 0x1C24;  // also the depth of a fast-cleared block
inline constexpr uint32_t kPattern0 = 0x1C30;    // 0x1C30-0x1C3C 8x8 pattern; 0x1C30 = line style
inline constexpr uint32_t kCurrentPoint = 0x1C40;  // y<<16 | x, live; a write arms the first pixel
inline constexpr uint32_t kLineEnd = 0x1C44;
inline constexpr uint32_t kPhase = 0x1C50;      // pattern phase / style index / rotate-plane-skip
inline constexpr uint32_t kDirection = 0x1C58;  // fill: edge directions; copy: traversal
inline constexpr uint32_t kRows = 0x1C5C;
inline constexpr uint32_t kLeftDy = 0x1C60;  // ops 8/9/A: source end
inline constexpr uint32_t kLeftErr = 0x1C64;
inline constexpr uint32_t kLeftInc = 0x1C68;
inline constexpr uint32_t kSourceStart = 0x1C6C;
inline constexpr uint32_t kRightErr = 0x1C70;
inline constexpr uint32_t kRightInc = 0x1C74;  // ops 8/A: signed source row step
inline constexpr uint32_t kRightDy = 0x1C78;
inline constexpr uint32_t kFiller = 0x1C7C;
inline constexpr uint32_t kPitch = 0x1C8C;
inline constexpr uint32_t kRow = 0x1C90;  // current destination row, live
inline constexpr uint32_t kOrigin = 0x1C94;
inline constexpr uint32_t kClipTop = 0x1C98;  // row addresses origin + y*pitch, inclusive
inline constexpr uint32_t kClipBottom = 0x1C9C;
inline constexpr uint32_t kClipLeft = 0x1CA0;
inline constexpr uint32_t kClipRight = 0x1CA4;
inline constexpr uint32_t kLeftX = 0x1CA8;
inline constexpr uint32_t kRightX = 0x1CAC;
inline constexpr uint32_t kZ = 0x1CC0;  // Z, R, G, B: value, +8 step per x, +0xC step per row
inline constexpr uint32_t kR = 0x1CD0;
inline constexpr uint32_t kG = 0x1CE0;
inline constexpr uint32_t kB = 0x1CF0;
inline constexpr uint32_t kStartCopies = 0x1D00;  // 0x1D00-0x1DFF: store at -0x100, then start
inline constexpr uint32_t kEnd = 0x1E00;
}  // namespace reg

class KvxEngine {
 public:
  // vram: the board's video memory (the engine is its only reader and writer).
  // diag: the board's counters; the engine adds to them.
  KvxEngine(std::span<uint8_t> vram, const EngineConfig& config, Diag& diag);

  // Power-on state: registers zero, window closed, tags clear.
  void reset();

  // A dword cell write at 0x1C00-0x1DFF (the board merges byte/word accesses into the cell first).
  // 0x1D00-0x1DFF store at -0x100 and start the op of the control word.
  void write_reg(uint32_t off, uint32_t v);
  // Live value of the cell (0x1D00-0x1DFF read the cell at -0x100).
  uint32_t read_reg(uint32_t off) const;

  // 0x1E54 byte 0 written: resets the group and vertex phases and empties the read FIFO.
  // An armed pixel load stays armed.
  void set_window_mode(uint8_t byte);
  // 0x1E54 written: bits 20-23 place the Z buffer (zbase).
  void set_engine_memory_code(uint32_t reg_1e54);
  // The RAMDAC's 16-bit format: true for 5:6:5, false for 5:5:5 (RGB -> pixel conversion).
  void set_rgb565(bool on);

  // A dword written anywhere in 0x0000-0x1BFF: fed to the stream of the current window use
  // (counted windowOff while the window is off).
  void window_write(uint32_t dword);
  // A dword read in 0x0000-0x1BFF: pops the read FIFO in an open use-3 window (0xFFFFFFFF and
  // readUnderflow when empty); anything else reads 0xFFFFFFFF and counts nothing.
  uint32_t window_read();
  // A dword fetched by bus DMA: goes to the general-write group parser whatever the window use.
  void bus_write(uint32_t dword);

  // True while the window is open for pixel-load data (use 1).
  bool window_loading() const { return (window_mode_ & 0xD) == 5; }
  // Window dwords in an open use-1 window, each as window_write takes it, with nothing left to account for
  // before the first: `cycles` gets the engine cycles of each dword in order (what take_cycles would give
  // after it) and `met` is set when the VRAM bytes one dword wrote (their bounding range) meet `watch`. The
  // written ranges are not kept for take_written.
  void window_load_run(std::span<const uint32_t> dwords, CycleRuns& cycles, const VramRange& watch, bool& met);

  // Writes in order, each as write_reg or window_write takes it (write k at `bias + run[k].offset`),
  // until the next is no whole dword of an engine register or the window (an offset of 0x1E00 or more,
  // or an unaligned register) or one leaves the board something to act on: a read's start, VRAM written
  // that meets `watch` (what a screen copy or a drawing wrote, as take_copy_written and take_written
  // tell them apart), or more cycles than a CycleRuns run records (2^32 - 1). `entries` gets the engine
  // cycles of each write taken before that one (0 for a write that ran no op), in order; the one that
  // stopped the run keeps its work for take_cycles, take_read_start and take_written*. Work left before
  // the call stops the run after its first write. Returns how many were taken.
  size_t write_run(uint32_t bias, std::span<const DwordAt> run, CycleRuns& entries, const VramRange& watch);
  // Window dwords (a block written at consecutive window offsets) and then a run, as write_run takes the
  // block's dwords as writes into the window followed by the run's writes. Returns how many of both were
  // taken, the block's first.
  size_t write_block_run(std::span<const uint32_t> block, uint32_t bias, std::span<const DwordAt> run,
                         CycleRuns& entries, const VramRange& watch);
  // Window dwords in order, each as window_write takes it, until one leaves the board something to
  // account for (an op's cycles, a read's start, VRAM written). Returns how many were taken; all but the
  // last left nothing.
  size_t window_write_run(std::span<const uint32_t> dwords);

  // Engine cycles of the ops run since the last call: 16 + 2*rows inside the clip + pixels
  // processed per op (screen->host reads cost 0). Register/window entries are the board's.
  uint64_t take_cycles() { return std::exchange(cycles_, 0); }
  // True once after a screen->host read started (the board sets the engine free at once).
  bool take_read_start() { return std::exchange(read_started_, false); }
  // VRAM bytes written since the last call (bounding range), and those written by screen copies.
  VramRange take_written() { return std::exchange(written_range_, VramRange{}); }
  VramRange take_copy_written() { return std::exchange(copy_range_, VramRange{}); }

  // Something is left for take_cycles, take_read_start or take_written*.
  bool work_left() const { return left_work(); }
  // A pixel load waits for data.
  bool load_pending() const { return load_.active; }
  size_t read_queue_size() const { return read_fifo_.size(); }
  uint8_t window_mode() const { return window_mode_; }
  uint64_t zbase() const { return zbase_; }

 private:
  static constexpr size_t kCells = 64;  // 0x1C00-0x1CFF
  static constexpr size_t kTagWords = 65536 / 64;

  struct Load {  // an armed host->screen op waiting for window data
    bool active = false;
    bool mono = false, rgb = false, one_line = false;
    int64_t ppd = 1;               // pixels per data dword
    int64_t first_row = 0, row = 0;  // destination rows
    uint64_t rows = 0;             // rows still to come (one_line: all rows)
    int64_t left = 0, right = 0;   // destination span, inclusive
    int64_t first_index = 0;       // source pixel index of x = left (start index + skip)
    uint64_t dwords_per_row = 0;   // dwords per row (one_line: of the whole op)
    uint64_t dword = 0;            // dwords received of the current row
  };

  struct LoadRegs;  // what a load's dwords read of the register file
  struct LoadRow;   // the current row of a load, found once a row
  struct LoadDword {
    uint64_t drawn = 0;            // pixels written
    int64_t first = 0, last = -1;  // lowest and highest pixel address written
  };

  uint64_t op_budget(unsigned size) const;
  void start();
  void op_fill();
  void op_fill_general(uint32_t ctrl);
  bool fill_gouraud16(uint32_t ctrl);
  bool fill_gouraud16_chunk(uint32_t ctrl);
  void add_written16(bool z, int64_t lo_a, int64_t hi_a);
  void choose_gouraud16(uint32_t ctrl_bits, uint32_t access, uint32_t mask, uint32_t depth_control, uint8_t level);
  bool fill_still(const detail::Pipe& p, detail::Edge& le, detail::Edge& re, detail::Acc4& v,
                  const detail::Acc4& sy, uint64_t n, int64_t arow, uint64_t rows, uint64_t& positions,
                  uint64_t& rows_drawn, int64_t& lo_a, int64_t& hi_a);
  void op_line();
  void op_copy();
  void op_load_start();
  void load_data(uint32_t dword);
  void find_row(const LoadRegs& r, LoadRow& row) const;
  LoadDword load_pixels(const LoadRegs& r, LoadRow& row, uint32_t dword);
  template <class Cycles>
  size_t load_plain(const LoadRegs& r, LoadRow& row, std::span<const uint32_t> dwords, Cycles&& cycles,
                    VramRange& wrote);
  uint32_t load_advance(uint64_t k);
  template <class Cycles, class Written>
  void load_dwords(std::span<const uint32_t> dwords, Cycles&& cycles, Written&& written);
  void op_read();
  void group_write(uint32_t dword);
  void store_cell(size_t i, uint32_t v);
  bool left_work() const {
    return cycles_ != 0 || read_started_ || !written_range_.empty() || !copy_range_.empty();
  }
  void vertex_write(uint32_t dword);
  // After a write of a run that left work: true when the board must act on it (the run stops after the
  // write): a read's start, VRAM written that meets `watch`, or more cycles than an entry holds. Otherwise
  // the write is an entry of its cycles and its work is done with.
  bool must_act(const VramRange& watch) const {
    return read_started_ || written_range_.meets(watch) || copy_range_.meets(watch) || cycles_ > UINT32_MAX;
  }
  // write_run with nothing left before the first write; `zeros` dwords taken before the run ran no op and are
  // not yet in `entries` (they join the first entry it adds).
  size_t take_run(uint32_t bias, std::span<const DwordAt> run, CycleRuns& entries, const VramRange& watch,
                  size_t zeros);
  // The writes of take_run that do more than a store.
  struct RunTaking;
  size_t take_write(RunTaking& t, const DwordAt* w, uint32_t rel);
  size_t take_other(RunTaking& t, const DwordAt* w, uint32_t rel);
  size_t took_work(RunTaking& t, const DwordAt* w);
  // The window is open for general-write groups.
  bool group_window() const { return (window_mode_ & 0xD) == 1; }
  // Leading whole groups that only store into cells (no start, no bad index); returns the dwords taken.
  size_t store_groups(std::span<const uint32_t> dwords);

  int64_t cell(uint32_t off) const { return cells_[(off - reg::kControl) >> 2]; }
  void set_live(uint32_t off, int64_t v) { cells_[(off - reg::kControl) >> 2] = v; }

  std::span<uint8_t> vram_;
  EngineConfig config_;
  Diag& diag_;

  // Register values, sign-extended (rows: zero-extended). Live quantities the ops update may
  // leave the 32-bit range; reads return their low 32 bits.
  std::array<int64_t, kCells> cells_{};
  std::array<bool, kCells> written_{};   // for the first-write check of unlisted cells
  uint8_t window_mode_ = 0;
  uint64_t zbase_ = 0;
  bool z_placed_ = false;
  bool rgb565_ = true;
  bool line_armed_ = false;
  bool pattern_ref_pending_ = true;
  int64_t pattern_ref_x_ = 0, pattern_ref_y_ = 0;

  unsigned group_phase_ = 0;
  uint32_t group_index_ = 0;
  unsigned vertex_phase_ = 0;
  uint32_t vertex_mask_ = 0;

  // The Gouraud fast walk's kernel as chosen for the configuration it records: the control bits, access code,
  // write mask and depth-control word it reads, and the kernel level; a change of the memory code or the
  // RGB layout clears it. No kernel: the fast walk does not take such ops.
  struct GouraudChoice {
    bool made = false;
    uint8_t level = 0;
    uint32_t ctrl = 0, access = 0, mask = 0, depth_control = 0;
    detail::Gouraud16Chunk chunk = nullptr;
    detail::Gouraud16Op op = nullptr;
    detail::Gouraud16Mem mem;
  };
  GouraudChoice gouraud_;

  Load load_;
  std::deque<uint32_t> read_fifo_;
  std::array<uint64_t, kTagWords> tags_{};

  uint64_t cycles_ = 0;
  bool read_started_ = false;
  VramRange written_range_, copy_range_;
};

}  // namespace pc::kvx
