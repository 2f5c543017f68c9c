/*
 * Runs the flight game's display on the KVX card through the cvn library and a hand-built packet
 * buffer. init_display picks a 640 x 400 mode with a depth buffer, takes a render context and clip
 * list, and copies the packet area, the clip list and the font into DOS heap blocks; setting pBuf
 * to the area last opens the buffer. Packet writers check room(), append dwords at pBuf, and
 * post_buffer adds the end mark and rewinds to the area, so a zero pBuf makes every writer a
 * no-op. Boxes, glyphs and the cursor skip the packet buffer and call the library directly.
 */
#include "zephrin/display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "common/fatal_error.h"
#include "common/jmisc.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "vrek/display_mode.h"
#include "vrek/hw_modes.h"
#include "vrek/triangles.h"
#include "vrek/vrek.h"

namespace zephrin {

KvxCmdBuf kvx_cmd_buf;

namespace {

using common::fatal_error;

constexpr std::array<uint8_t, 256 * kGlyphBytes> kFont = {
#include "zephrin_glyphs.inc"
};

// The crosshair: 3 (colour B, red) on row 15 and column 15 from 3 to 12 and from 18 to 27, 2 (colour A,
// blue) on the pixels beside those arms, 1 (inverted) at the hot spot, 0 (clear) elsewhere. Two bits a
// pixel, the leftmost in bits 0-1, 8 bytes a row.
constexpr std::array<uint8_t, 32 * 8> make_cursor() {
  std::array<uint8_t, 32 * 8> img{};
  // Pixel (x, y) is at byte y * 8 + x / 4, shift 2 * (x % 4); the hot spot (15, 15) lands in byte
  // 127 at shift 6.
  auto put = [&img](int x, int y, int v) {
    uint8_t& b = img[size_t(y * 8 + x / 4)];
    const int shift = 2 * (x % 4);
    b = uint8_t((b & ~(3 << shift)) | (v << shift));
  };
  for (int i = 0; i < 32; ++i) {
    if (!((i >= 3 && i <= 12) || (i >= 18 && i <= 27))) continue;
    put(i, 14, 2), put(i, 16, 2), put(14, i, 2), put(16, i, 2);
  }
  for (int i = 0; i < 32; ++i) {
    if (!((i >= 3 && i <= 12) || (i >= 18 && i <= 27))) continue;
    put(i, 15, 3), put(15, i, 3);
  }
  put(15, 15, 1);
  return img;
}
constexpr std::array<uint8_t, 32 * 8> kCursor = make_cursor();
constexpr CursorShape kCursorShape{32, 32, 8, 2, 1, kCursor.data()};

constexpr int32_t kScreenWidth = 640, kScreenHeight = 400;

void fatal_shutdown() { shutdown_display(kvx_cmd_buf); }

// Appends dwords at the write pointer, posting first when the area is nearly full. Nothing is written
// while the display is closed.
bool room(KvxCmdBuf& buf) {
  if (buf.pBuf == 0) return false;
  // With under 84 bytes left the area is posted first, so an 80-byte triangle still leaves 4 bytes
  // for the end mark.
  if (buf.area + kCmdBufBytes - buf.pBuf < kCmdBufReserve) post_buffer(buf);
  return true;
}
void put32(KvxCmdBuf& buf, uint32_t v) {
  pc::poke(buf.pBuf, v);
  buf.pBuf += 4;
}
void putf(KvxCmdBuf& buf, float v) { put32(buf, std::bit_cast<uint32_t>(v)); }

// x or y truncated toward zero; a value past the int32 range keeps the nearest end of it.
int32_t to_int(float v) {
  if (std::isnan(v)) return 0;
  // 2147483647.0f rounds to 2^31 as a float, so this test also catches values exactly at 2^31,
  // which int32_t(v) could not hold.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

void free_block(uint32_t& addr) {
  // Zeroing the address makes a second call a no-op.
  if (addr) dos::free(pc::ptr<uint8_t>(addr));
  addr = 0;
}

}  // namespace

void reset_display_state() { kvx_cmd_buf = KvxCmdBuf{}; }

const std::array<uint8_t, 256 * kGlyphBytes>& font12x24() { return kFont; }
const CursorShape& cursor_shape() { return kCursorShape; }

void init_display(KvxCmdBuf& buf) {
  // A fatal error runs shutdown_display on the shared buffer, which returns the card to VGA before
  // the message is shown.
  common::set_fatal_shutdown(fatal_shutdown);
  vrek::UseBuiltinSetupVariant(vrek::setup::BuiltinVariant::FlightGame);
  HwBoard* board = cvnInitSystem();
  if (!board) fatal_error("No KVX device found 1\n");
  if (!cvnSelectHw(board)) fatal_error("Error with cvnSelectHw\n");
  // Boards whose chip code has zero in bits 4-7 take the 32-bit mode; all others need the 16-bit
  // mode with flag 0x10.
  const bool wide = (board->chipCode >> 4 & 0xF) == 0;
  HwMode* mode = cvnGetHwModeList();
  // The list ends at an entry whose width is kHwModeListEnd; a break leaves mode on the match.
  for (; mode && mode->width != kHwModeListEnd; ++mode) {
    if (mode->width != kScreenWidth || mode->height != kScreenHeight || mode->depthBuffer != 1) continue;
    if (wide ? mode->depth == 32 : (mode->depth == 16 && (mode->flags & 0x10))) break;
  }
  if (!mode || mode->width == kHwModeListEnd) fatal_error("Can't find compatible mode.\n");
  if (!cvnSelectHwMode(mode)) fatal_error("Error with cvnSelectHwMode\n");
  if (!cvnSetDisplayMode(mode, 0x10001)) fatal_error("Error with cvnSetDisplayMode\n");
  buf.rc = cvnAllocRC(0);
  if (!buf.rc) fatal_error("Error with cvnAllocRC\n");
  buf.cl = cvnAllocCL(1);
  if (!buf.cl) fatal_error("Error with cvnAllocCL\n");
  // The game's triangles carry no stipple level.
  vrek::SetTriangleListStipple(false);

  buf.area = pc::lin(common::xmalloc(kCmdBufBytes));
  // Room for the header and two rectangles, as set_clip_rect writes the same rectangle into both
  // slots.
  buf.clip_rects = pc::lin(common::xmalloc(sizeof(ClipRectListHeader) + 2 * sizeof(ClipRect)));
  pc::poke(buf.clip_rects, ClipRectListHeader{1, {0, 0, 0}});
  buf.glyphs = pc::lin(common::xmalloc(kFont.size()));
  std::memcpy(pc::ptr<uint8_t>(buf.glyphs, kFont.size()), kFont.data(), kFont.size());

  cvnSetColor(0);
  cvnFillRect(0, 0, kScreenWidth - 1, kScreenHeight - 1);
  cvnSetColor(0xFFFFFF);
  cvnSetCursorShape(&kCursorShape);
  cvnSetCursorColors(0, 0, 0xFF0000, 0xFF);
  cvnShowCursor(1);
  cvnSetCursorHotspot(15, 15);
  cvnMoveCursor(320, 200);

  cvnSelectRC(buf.rc);
  buf.draw_select = 0x00010000;
  buf.other_select = 0x02000000;
  // Opening the buffer last means no packet can be written while setup is incomplete.
  buf.pBuf = buf.area;
  dos::atexit(display_shutdown_at_exit);
}

void display_shutdown_at_exit() {
  cvnShowCursor(0);
  cvnSetNativeMode(0);
  // The program is ending: its blocks go back to the heap (each once: a fatal stop freed them already).
  KvxCmdBuf& buf = kvx_cmd_buf;
  free_block(buf.area);
  free_block(buf.clip_rects);
  free_block(buf.glyphs);
  buf.pBuf = 0;
}

void shutdown_display(KvxCmdBuf& buf) {
  // Handles are zeroed after freeing, so a later call frees nothing twice.
  cvnSetNativeMode(0);
  if (buf.cl) cvnFreeCL(buf.cl);
  buf.cl = 0;
  if (buf.rc) cvnFreeRC(buf.rc);
  buf.rc = 0;
  buf.pBuf = 0;
}

void flip_buffers(KvxCmdBuf& buf) {
  if (buf.pBuf == 0) return;
  // Packets left unposted would be sent after the switch; this is treated as fatal, with the card
  // put back to VGA first.
  if (buf.pBuf != buf.area) {
    shutdown_display(buf);
    fatal_error("pBuf != kvx_cmd_buf\n");
  }
  put32(buf, kHeaderNoRetraceWait);
  put32(buf, buf.rc);
  put32(buf, buf.draw_select | vrek::kOpSelectBuffers | buf.other_select);
  put32(buf, buf.rc);
  put32(buf, kHeaderZBufferOn);
  put32(buf, buf.rc);
  put32(buf, 1);
  post_buffer(buf);
  // Swaps which buffer is drawn and which is shown: the select dword alternates between 0x02010300
  // and 0x01020300.
  buf.draw_select ^= 0x00030000;
  buf.other_select ^= 0x03000000;
}

void set_clip_rect(KvxCmdBuf& buf, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!buf.clip_rects) return;
  const ClipRect r{x0, y0, x1, y1};
  pc::poke(buf.clip_rects + uint32_t(sizeof(ClipRectListHeader)), r);
  pc::poke(buf.clip_rects + uint32_t(sizeof(ClipRectListHeader) + sizeof(ClipRect)), r);
  if (!cvnSetCL(buf.rc, buf.cl, buf.clip_rects)) fatal_error("Error with cvnSetCL\n");
}

void clear_view(KvxCmdBuf& buf) {
  if (!room(buf)) return;
  put32(buf, kHeaderClear);
  put32(buf, buf.rc);
  // Clear colour r 0.06, g 0, b 0.16 on 0..1, then depth 1.0.
  putf(buf, 0.06f);
  putf(buf, 0.0f);
  putf(buf, 0.16f);
  putf(buf, 1.0f);
  post_buffer(buf);
}

void set_draw_color(KvxCmdBuf& buf, float r, float g, float b) {
  if (!room(buf)) return;
  put32(buf, kHeaderSetColor);
  put32(buf, buf.rc);
  // The factor is 1 / 255, applied in double: 255 gives 1.0, 51 gives 0.2.
  for (float v : {r, g, b}) putf(buf, float(double(v) * 0.00392156862745098));
  post_buffer(buf);
}

void put_triangle(KvxCmdBuf& buf, const std::array<common::Vec4, 3>& vertices,
                  const std::array<std::array<float, 3>, 3>& colours) {
  if (!room(buf)) return;
  put32(buf, kHeaderTriangle);
  put32(buf, buf.rc);
  // Each vertex takes six dwords (integer x, y, then float depth, r, g, b), giving 2 + 18 dwords,
  // 80 bytes, in all.
  for (size_t i = 0; i < 3; ++i) {
    put32(buf, uint32_t(to_int(vertices[i].e[0])));
    put32(buf, uint32_t(to_int(vertices[i].e[1])));
    putf(buf, vertices[i].e[2]);
    for (float c : colours[i]) putf(buf, c);
  }
}

void set_zbuffer(KvxCmdBuf& buf, int on) {
  if (!room(buf)) return;
  put32(buf, on ? kHeaderZBufferOn : kHeaderZBufferOff);
  put32(buf, buf.rc);
  put32(buf, 1);
}

void post_buffer(KvxCmdBuf& buf) {
  // The end mark is written at pBuf but not counted, so the next packet overwrites it.
  if (buf.pBuf == 0 || buf.pBuf == buf.area) return;
  pc::poke(buf.pBuf, kPacketEnd);
  buf.pBuf = buf.area;
  if (cvnPostBuffer(buf.area, pc::kFlatData) != 1) fatal_error("Could not post the buffer\n");
}

void draw_box(KvxCmdBuf&, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Coordinates are narrowed to 16 bits: 70000 becomes 4464.
  const int32_t a = int16_t(x0), b = int16_t(y0), c = int16_t(x1), d = int16_t(y1);
  cvnDrawLine(a, b, c, b);
  cvnDrawLine(c, b, c, d);
  cvnDrawLine(c, d, a, d);
  cvnDrawLine(a, d, a, b);
}

void draw_glyph(KvxCmdBuf& buf, unsigned char character, int32_t x, int32_t y) {
  if (!buf.glyphs) return;
  // Glyph c starts 36 * c bytes into the copied font; 'A' (65) starts at byte 2340.
  cvnPutImage(int16_t(x), int16_t(y), kGlyphWidth, kGlyphHeight, vrek::kImageMono,
              buf.glyphs + uint32_t(character) * kGlyphBytes);
}

void draw_string(KvxCmdBuf& buf, int32_t x, int32_t y, const char* text) {
  for (const char* c = text; *c; ++c, x += kGlyphWidth) draw_glyph(buf, static_cast<unsigned char>(*c), x, y);
}

void draw_text(KvxCmdBuf& buf, int32_t x, int32_t y, const char* format, ...) {
  std::array<char, 256> text{};
  va_list ap;
  va_start(ap, format);
  // Output longer than 255 characters is cut off, always NUL-terminated.
  dos::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  // Before init_display, and after either shutdown, text goes to the console instead.
  if (buf.pBuf == 0) {
    dos::puts(text.data());
    return;
  }
  cvnSetColor(0xFFFFFFFF);
  draw_string(buf, x, y, text.data());
}

}  // namespace zephrin
