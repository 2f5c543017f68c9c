// The accelerator library's constants: opcodes, render-context flags, engine registers, ports and sizes.
#pragma once

#include <cstdint>

namespace vrek {

// ---- Opcode words: low byte = class, high byte = function within the class ----------------------
inline constexpr uint16_t kOpSetMatrix = 0x0000;
inline constexpr uint16_t kOpSelectBuffers = 0x0300;
inline constexpr uint16_t kOpSetPixelCode = 0x0400;
inline constexpr uint16_t kOpSetClipList = 0x0500;
inline constexpr uint16_t kOpSetLightList = 0x0700;
inline constexpr uint16_t kOpSetRasterOp = 0x0800;
inline constexpr uint16_t kOpSetWriteMask = 0x0900;
inline constexpr uint16_t kOpSetRenderMode = 0x0A00;
inline constexpr uint16_t kOpSetViewer = 0x0B00;
inline constexpr uint16_t kOpSetZBuffer = 0x0C00;
inline constexpr uint16_t kOpResetState = 0x0E00;
inline constexpr uint16_t kOpSetWordPair = 0x1000;
inline constexpr uint16_t kOpSetMaterial = 0x1100;
inline constexpr uint16_t kOpSetNoWindowClip = 0x1300;
inline constexpr uint16_t kOpSetEngineBit30 = 0x1400;
inline constexpr uint16_t kOpSetPattern = 0x1600;
inline constexpr uint16_t kOpSetLineStyle = 0x1700;
inline constexpr uint16_t kOpSetBackColor = 0x1800;
inline constexpr uint16_t kOpSetStateBit11 = 0x1900;
inline constexpr uint16_t kOpSetNoRetraceWait = 0x1A00;
inline constexpr uint16_t kOpEnd = 0x0001;
inline constexpr uint16_t kOpSync = 0x0301;
inline constexpr uint16_t kOpSkip = 0x0501;
inline constexpr uint16_t kOpSetWindow = 0x0002;
inline constexpr uint16_t kOpSetViewport = 0x0102;
inline constexpr uint16_t kOpPolygon = 0x0302;
inline constexpr uint16_t kOpSetColor = 0x0402;
inline constexpr uint16_t kOpSetTransparency = 0x0502;
inline constexpr uint16_t kOpPolyline = 0x0602;
inline constexpr uint16_t kOpSetViewport32 = 0x0702;
inline constexpr uint16_t kOpPolygon32 = 0x0902;
inline constexpr uint16_t kOpPolyline32 = 0x0A02;
inline constexpr uint16_t kOpPolyline3D = 0x0103;
inline constexpr uint16_t kOpQuadMesh = 0x0203;
inline constexpr uint16_t kOpTriangleMesh = 0x0303;
inline constexpr uint16_t kOpTriangleF = 0x0503;
inline constexpr uint16_t kOpClear = 0x0004;
inline constexpr uint16_t kOpSpans = 0x0204;
inline constexpr uint16_t kOpDevPolyline = 0x0304;
inline constexpr uint16_t kOpDevPolygon = 0x0404;
inline constexpr uint16_t kOpTriangleRefList = 0xFE04;
inline constexpr uint16_t kOpTriangleList = 0xFF04;

// Packet sizes in bytes, including the 8-byte header, where they do not depend on the count word.
inline constexpr uint32_t kPacketHeader = 8;
inline constexpr uint32_t kEndPacketSize = 4;
inline constexpr uint32_t kSpanPacketSize = 52;
inline constexpr uint32_t kTriangleFPacketSize = 80;

// The RC field of OpSync and the "none" value of every cached pointer.
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr uint16_t kNoOpcode = 0xFFFF;

// ---- Render-context flag bits ------------------------------------------------------------------
inline constexpr uint32_t kFlagLineStyle = 0x1;         // device polylines use engine line code 3
inline constexpr uint32_t kFlagPattern = 0x2;           // polygons filled with the pattern
inline constexpr uint32_t kFlagTransparency = 0x4;
inline constexpr uint32_t kFlagEngineBit30 = 0x8;       // device drawing sets control-word bit 30
inline constexpr uint32_t kFlagNoWindowClip = 0x10;     // 2D polylines not clipped to the viewport
inline constexpr uint32_t kFlagManyClipRects = 0x20;    // the clip list holds more than one rectangle
inline constexpr uint32_t kFlagLocalViewer = 0x40;
inline constexpr uint32_t kFlagZBuffer = 0x80;
inline constexpr uint32_t kFlagViewport32 = 0x100;      // scale factors are 0.32 fractions
inline constexpr uint32_t kFlagOrthoNormalMatrix = 0x200;  // normal matrix needs no renormalising
inline constexpr uint32_t kFlagStateBit11 = 0x800;
inline constexpr uint32_t kFlagNoRetraceWait = 0x1000;
inline constexpr uint32_t kFlagNoFacingTest = 0x2000;   // reserved: read by the pipeline, never set

// Render modes read by the class-3 and span set-ups.
inline constexpr uint8_t kModeConstant = 0, kModeFlat = 8, kModeGouraud = 9, kModePrelit = 10,
                         kModeLitLines = 12, kModeLines = 13, kModeLinesSwapped = 14;

// ---- Sizes the library reports and allocates ---------------------------------------------------
inline constexpr uint32_t kRenderContextSize = 560;
inline constexpr uint32_t kLibraryInfoSize = 140;
inline constexpr uint32_t kPrimRecordSizes[5] = {20, 28, 100, 104, 168};
inline constexpr uint32_t kBlockHeader = 8;          // every library block: 8 bytes in front of the payload
inline constexpr uint32_t kLibraryPacketDwords = 400;  // the library's own packet buffer
inline constexpr uint32_t kMaxSetClRects = 97;         // what fits that buffer with OpEnd behind it
inline constexpr uint32_t kCommandBufferSize = 4096;   // each of the two command buffers, one page
inline constexpr uint32_t kProbeMaxDwords = 0x40000, kProbeStepDwords = 4096;

// ---- Engine registers: offsets in the 16 KB register window -------------------------------------
namespace reg {
inline constexpr uint32_t kWindow = 0x0000;        // pseudo-DMA window 0x0000-0x1BFF
inline constexpr uint32_t kWindowBytes = 0x1C00;
inline constexpr uint32_t kWindowBlockDwords = 1792;  // one pass through the window
inline constexpr uint32_t kControl = 0x1C00;       // drawing-control word
inline constexpr uint32_t kAccess = 0x1C04;        // bits 0-1 depth code, bits 2-3 buffer-half code
inline constexpr uint32_t kReadTiming = 0x1C08;
inline constexpr uint32_t kDepthControl = 0x1C18;
inline constexpr uint32_t kWriteMask = 0x1C1C;
inline constexpr uint32_t kBackground = 0x1C20;
inline constexpr uint32_t kForeground = 0x1C24;
inline constexpr uint32_t kPattern0 = 0x1C30;
inline constexpr uint32_t kPhase = 0x1C50;
inline constexpr uint32_t kDirection = 0x1C58;
inline constexpr uint32_t kRows = 0x1C5C;
inline constexpr uint32_t kSourceEnd = 0x1C60;
inline constexpr uint32_t kSourceStart = 0x1C6C;
inline constexpr uint32_t kSourceStep = 0x1C74;
inline constexpr uint32_t kPitch = 0x1C8C;
inline constexpr uint32_t kFirstLine = 0x1C90;
inline constexpr uint32_t kOrigin = 0x1C94;
inline constexpr uint32_t kClipTop = 0x1C98;
inline constexpr uint32_t kClipBottom = 0x1C9C;
inline constexpr uint32_t kClipLeft = 0x1CA0;
inline constexpr uint32_t kClipRight = 0x1CA4;
inline constexpr uint32_t kSpanLeft = 0x1CA8;
inline constexpr uint32_t kSpanRight = 0x1CAC;
inline constexpr uint32_t kStartOffset = 0x100;    // 0x1D00 + n: write register 0x1C00 + n and start
inline constexpr uint32_t kStartRowsRead = 0x1D5C;
inline constexpr uint32_t kFreeSlots = 0x1E10;     // byte: free FIFO slots
inline constexpr uint32_t kStatus = 0x1E14;        // bit 3: vertical retrace
inline constexpr uint32_t kBusy = 0x1E16;          // byte, bit 0: engine busy
inline constexpr uint32_t kRunMarker = 0x1E18;     // byte: 1 at the start of every packet run
inline constexpr uint32_t kWindowMode = 0x1E54;    // byte: window mode; bit 1 bus DMA running
inline constexpr uint32_t kRegister08Value = 0xC4001110;
}  // namespace reg

inline constexpr uint32_t kFifoSlots = 32;  // slots awaited before a window block
inline constexpr uint32_t kGroupDwords = 5;  // general-write group: index dword and four values

// General-write group headers: four register indices, lowest byte first (index i = 0x1C00 + 4i).
inline constexpr uint32_t kGroupClipRect = 0x27262928;  // 0x1CA0, 0x1CA4, 0x1C98, 0x1C9C

// Window-mode byte values.
inline constexpr uint8_t kWinOn = 0x01, kWinBusDma = 0x02, kWinKeep = 0x10, kWinUseMask = 0xF3;

// ---- ISA DMA controller 2 and EISA ports of the command transfer --------------------------------
namespace dma {
inline constexpr uint16_t kStatusCmd = 0xD0, kMask = 0xD4, kMode = 0xD6, kFlipFlop = 0xD8;
inline constexpr uint16_t kEisaExtMode = 0x4D6, kEisaHighPageOffset = 0x400;
inline constexpr uint8_t kModeDemandToDevice = 0x08;
inline constexpr uint8_t kEisaTiming1Wide = 0xA8, kEisaTiming1 = 0xAC, kEisaOtherWide = 0xB8, kEisaOther = 0xBC;
struct ChannelPorts {
  uint16_t address, page, count;
};
inline constexpr ChannelPorts kChannel6{0xC8, 0x89, 0xCA};
inline constexpr ChannelPorts kChannel7{0xCC, 0x8A, 0xCE};
}  // namespace dma

// DOS extender services of the command-buffer set-up (int 21h).
inline constexpr uint16_t kDosGetSegmentBase = 0x2508, kDosLinearToPhysical = 0x2509, kDosPageService = 0x252B;
inline constexpr uint16_t kDosLockPages = 0x0501;

// Transfer methods of the command transfer.
inline constexpr uint8_t kTransferDma = 0, kTransferCpu = 1;

}  // namespace vrek
