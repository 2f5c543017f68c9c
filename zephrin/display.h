// The flight game's display: the card opened at 640 x 400, the game's own packet buffer (clears, buffer
// switches, depth-buffer switches and one-triangle lists written straight into it and posted to the
// library), and the 2D extras: outlined boxes, 12 x 24 text and the hardware cursor.
#pragma once

#include <array>
#include <cstdint>

#include "common/matrix.h"
#include "vrek/cursor.h"

namespace zephrin {

// Bytes of the packet area.
inline constexpr uint32_t kCmdBufBytes = 32768;
// A packet is appended only while this much room is left (the largest packet, 80 bytes, and the end
// mark); with less the area is posted first.
inline constexpr uint32_t kCmdBufReserve = 84;

// Packet headers (opcode in the low half, count in the high half).
inline constexpr uint32_t kHeaderNoRetraceWait = 0x00011A00;
inline constexpr uint32_t kHeaderZBufferOn = 0x00010C00;
inline constexpr uint32_t kHeaderZBufferOff = 0x00000C00;
inline constexpr uint32_t kHeaderClear = 0x00000004;
inline constexpr uint32_t kHeaderSetColor = 0x00000402;
inline constexpr uint32_t kHeaderTriangle = 0x0012FF04;  // one triangle: 18 dwords
inline constexpr uint32_t kPacketEnd = 1;

// The game's packet buffer. Every address is a 32-bit guest address.
struct KvxCmdBuf {
  uint32_t area = 0;  // the packet area, kCmdBufBytes from the DOS heap while the display is open
  uint32_t rc = 0;    // render context from cvnAllocRC (0 when none is held)
  uint32_t cl = 0;    // clip list from cvnAllocCL(1) (0 when none is held)
  uint32_t pBuf = 0;  // write pointer: 0 while the display is closed, `area` when open and empty
  uint32_t draw_select = 0x00010000;   // the two halves of the buffer-switch header
  uint32_t other_select = 0x02000000;
  uint32_t clip_rects = 0;  // the one-rectangle clip list handed to cvnSetCL
  uint32_t glyphs = 0;      // the font, copied where the card's image loads can read it
};

// The game's one packet buffer. A new machine starts it afresh with reset_display_state().
extern KvxCmdBuf kvx_cmd_buf;
void reset_display_state();

// One-bit 12 x 24 glyphs (36 bytes each, pixel k = 12 y + x in bit 31 - k % 32 of little-endian word
// k / 32) for the 256 character codes, and the 32 x 32 crosshair cursor with its hot spot at (15, 15).
inline constexpr int kGlyphWidth = 12, kGlyphHeight = 24, kGlyphBytes = 36;
const std::array<uint8_t, 256 * kGlyphBytes>& font12x24();
const CursorShape& cursor_shape();

// Opens the card: "No KVX device found 1\n" and the other start-up failures end the program.
void init_display(KvxCmdBuf& buf);
// At exit: cursor off and the card back to VGA pass-through.
void display_shutdown_at_exit();
// The card back to VGA, the clip list and render context freed once, the buffer closed.
void shutdown_display(KvxCmdBuf& buf);

// Shows the buffer drawn last and draws into the other; the buffer must be empty.
void flip_buffers(KvxCmdBuf& buf);
void set_clip_rect(KvxCmdBuf& buf, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The sky colour and the farthest depth over the clip rectangle; posts.
void clear_view(KvxCmdBuf& buf);
// r, g, b on 0..255; posts.
void set_draw_color(KvxCmdBuf& buf, float r, float g, float b);
// One triangle: screen x, y (truncated toward zero) and depth of each vertex, and its r, g, b (0..255).
// Does not post.
void put_triangle(KvxCmdBuf& buf, const std::array<common::Vec4, 3>& vertices,
                  const std::array<std::array<float, 3>, 3>& colours);
void set_zbuffer(KvxCmdBuf& buf, int on);
// Sends what the buffer holds; an empty buffer sends nothing.
void post_buffer(KvxCmdBuf& buf);

void draw_box(KvxCmdBuf& buf, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Formatted text in white glyphs from (x, y), 12 pixels a character; on the console (puts) while the
// display is closed.
void draw_text(KvxCmdBuf& buf, int32_t x, int32_t y, const char* format, ...) __attribute__((format(printf, 4, 5)));
void draw_glyph(KvxCmdBuf& buf, unsigned char character, int32_t x, int32_t y);
void draw_string(KvxCmdBuf& buf, int32_t x, int32_t y, const char* text);

}  // namespace zephrin
