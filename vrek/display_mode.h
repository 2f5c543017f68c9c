// Display-mode programming: timings from the setup file, CRTC values, pixel clock, RAMDAC set-up,
// memory controller set-up and cvnSetDisplayMode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/core/types.h"
#include "vrek/boards.h"

int cvnSetDisplayMode(HwMode* mode, uint32_t zoom);
int cvnFillVideoParameters(uint32_t zoom, const HwMode* hwMode, const HwMode* mode);

namespace vrek {

// The video parameter table: 29 named values, kept between modes.
enum VideoParam : int {
  kPixelClk, kHFrontPorch, kHSync, kHBackPorch, kHOverscan, kHVisible, kVFrontPorch, kVSync, kVBackPorch,
  kVOverscan, kVVisible, kPWidth, kOverscanEnable, kInterlaceEnable, kStartAddress, kZoomX, kZoomY,
  kVirtualPitch, kAlw, kHBlankSkew, kHRetraceEndSkew, kCursorEndSkew, kCursorEnable, kCrtcTestEnable,
  kVIrqEnable, kFiveRefreshCycles, kCrtcProtect, kHSyncPol, kVSyncPol, kVideoParamCount
};
struct VideoParameter {
  std::array<char, 26> name;
  int32_t value;
};
using VideoParameterTable = std::array<VideoParameter, kVideoParamCount>;
const VideoParameterTable& DefaultVideoParameters();

// The values ComputeCrtc derives: CRTC registers 0x00-0x18, then extension registers, ALW, the pixel
// clock in Hz, the refresh code, the horizontal sync polarity and the RAMDAC pipe value.
inline constexpr int kCrtcValueCount = 34;
enum CrtcExtra : int { kCrtcExtA = 26, kCrtcExtD = 28, kCrtcAlw = 29, kCrtcClockHz = 30, kCrtcRefresh = 31,
                       kCrtcHPol = 32, kCrtcPipe = 33 };
using CrtcValues = std::array<uint32_t, kCrtcValueCount>;

// Routines of other parts of the library that a display-mode change calls: the default palette, the
// clip rectangle of the 2D calls and the cursor hotspot. Left out while not installed.
struct DisplayHooks {
  void (*loadDefaultPalette)(pc::FarPtr window, const uint8_t* ramp, uint8_t depthCode, uint8_t flags) = nullptr;
  void (*setClipRect)(int32_t x0, int32_t y0, int32_t x1, int32_t y1) = nullptr;
  void (*setCursorHotspot)(uint16_t x, uint16_t y) = nullptr;
};
void InstallDisplayHooks(const DisplayHooks& h);
const DisplayHooks& displayHooks();

// The display side of the library: the last computed parameter table and CRTC values.
struct DisplayProgramState {
  VideoParameterTable params = DefaultVideoParameters();
  CrtcValues crtc{};
};
DisplayProgramState& displayState();

// The timing block a mode gets: the section's sets (or the built-in image's when the section has a
// negative count), else the built-in image's set for the same resolution code and depth.
struct TimingChoice {
  int32_t clock;  // kHz, already divided by the zoom
  std::array<int16_t, 14> words;  // h vis, fp, sync, bp, ov; v vis, fp, sync, bp, ov; ov en, interlace, h pol, v pol
};
std::optional<TimingChoice> FindTiming(const uint8_t* section, uint32_t zoom, const HwMode& mode);

bool UsesAltHorizontal();
void ComputeCrtc(const VideoParameterTable& p, CrtcValues& out);
void ComputeModeTiming(const VideoParameterTable& p, const CrtcValues& v, ModeTiming& t);

bool ProbeMemoryAndDac(pc::FarPtr window, uint32_t& optionA, uint32_t& optionB, uint32_t& probeCode);
// The same on the current board's window (board initialisation's probe).
bool ProbeCurrentBoard(uint32_t& optionA, uint32_t& optionB, uint32_t& probeCode);
void BoardSetup(EngineMode* e);
void ProgramDisplay(EngineMode* e, ModeTiming* t);

}  // namespace vrek
