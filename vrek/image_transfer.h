// Set-up and transfer routines of the image calls: host loads, screen copies and host reads through the
// pseudo-DMA window.
#pragma once

#include <cstdint>

#include "vrek/engine_state.h"

namespace vrek {

// Arguments of cvnPutImage and cvnGetImage: the rectangle, the format or plane word and the guest
// address of the caller's pixels (image lies in guest memory for the image's whole size).
struct ImageArgs {
  int32_t x = 0, y = 0;  // signed 16-bit screen position (a read's x already offset by origin A)
  uint32_t width = 0, height = 0;  // unsigned 16-bit
  uint32_t format = 0;             // format word of a put, plane word of a read
  uint32_t image = 0;
};

// Arguments of cvnCopyRect.
struct CopyArgs {
  int32_t sx = 0, sy = 0, dx = 0, dy = 0;
  uint32_t width = 0, height = 0;
  uint32_t plane = 0;
};

using PutTransfer = void (*)(const ImageArgs&);
using CopyTransfer = void (*)(const CopyArgs&);

// Set-up ids of the image transfers. Their low 16 bits are 0xFFFF, which no opcode word takes, so no
// packet handler mistakes an image set-up for its own.
namespace setup {
inline constexpr int32_t kPlaneLoad = 0x0FFFF;
inline constexpr int32_t kHostLoad = 0x1FFFF;
inline constexpr int32_t kPlaneCopy = 0x2FFFF;
inline constexpr int32_t kScreenCopy = 0x3FFFF;
inline constexpr int32_t kPlaneRead = 0x4FFFF;  // chosen for a one-plane read, which sets up nothing
inline constexpr int32_t kHostRead = 0x5FFFF;
inline constexpr int32_t kMonoLoad = 0x6FFFF;
inline constexpr int32_t kRgbLoad = 0x7FFFF;
}  // namespace setup

// Pixels per dword, bytes per pixel and the number of bit planes of a depth code (codes above 3 are
// taken as 32-bit pixels).
constexpr uint32_t pixelsPerDword(uint32_t depthCode) { return depthCode == 0 ? 4 : depthCode == 1 ? 2 : 1; }
constexpr uint32_t bytesPerPixel(uint32_t depthCode) { return 4 / pixelsPerDword(depthCode); }
constexpr uint32_t planeLimit(uint32_t depthCode) { return 8 * bytesPerPixel(depthCode); }

// Write mask that selects bit `plane` of every pixel in a dword.
constexpr uint32_t planeMask(uint32_t depthCode, uint32_t plane) {
  uint32_t every = depthCode == 0 ? 0x01010101u : depthCode == 1 ? 0x00010001u : 1u;
  return plane < 32 ? every << plane : 0;
}

// Bytes of host memory an image of this format takes (format words of cvnPutImage; a plane number takes
// the one-bit layout, a stream of bits in whole little-endian 32-bit words).
uint64_t imageBytes(uint32_t depthCode, uint32_t width, uint32_t height, uint32_t format);

// Each set-up brings the engine into its register set-up when that is not in place, runs its transfer
// once and returns the transfer routine for the next rectangle of the same kind.
PutTransfer SetupHostLoad(const ImageArgs& a);
PutTransfer SetupMonoLoad(const ImageArgs& a);
PutTransfer SetupRgbLoad(const ImageArgs& a);
PutTransfer SetupPlaneLoad(const ImageArgs& a);
CopyTransfer SetupScreenCopy(const CopyArgs& a);
CopyTransfer SetupPlaneCopy(const CopyArgs& a);
PutTransfer SetupHostRead(const ImageArgs& a);

void HostLoad(const ImageArgs& a);
void MonoLoad(const ImageArgs& a);
void RgbLoad(const ImageArgs& a);
void PlaneLoad(const ImageArgs& a);
void ScreenCopy(const CopyArgs& a);
void PlaneCopy(const CopyArgs& a);
void HostRead(const ImageArgs& a);
void HostReadByRows(const ImageArgs& a);
// The read of one plane: transfers nothing and touches neither the card nor the set-up id.
void NoPlaneRead(const ImageArgs& a);
PutTransfer SetupNoPlaneRead(const ImageArgs& a);

// Repetitions of one row a revision-0 read makes while the engine stays busy before it takes the row
// as it came: the engine finishes a row long before this, so only a stuck card reaches it.
inline constexpr uint32_t kRowReadRetries = 1000;

}  // namespace vrek
