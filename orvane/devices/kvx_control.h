// The KVX device's text drawing and the layout of the cursor records its controls make.
#pragma once

#include <cstdint>

namespace orvane::kvx {

// A cursor record: colour 1, colour 2, the shape (16-bit width, height and bytes per row, bits per
// pixel, flag, 32-bit address of the pixels), then the pixels of a 32 x 32 or 64 x 64 shape.
inline constexpr uint32_t kCursorRecordHeader = 20;
inline constexpr uint32_t kSmallCursorRecord = kCursorRecordHeader + 32 * 8;   // 276 bytes
inline constexpr uint32_t kLargeCursorRecord = kCursorRecordHeader + 64 * 16;  // 1044 bytes

}  // namespace orvane::kvx

// One character of the 8 x 8 font at (x, y) in the colour 0x00BBGGRR, into the frame being drawn and
// the shown buffer; characters below 32 as a signed byte draw nothing. 0 when a packet list failed.
int32_t OvKvxDrawChar(int32_t x, int32_t y, uint8_t character, uint32_t colour);
