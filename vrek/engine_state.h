// The library-global state of the packet interpreter and the engine, the opcode table, and guest access.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/pc.h"
#include "vrek/constants.h"
#include "vrek/pipeline/work_slots.h"
#include "vrek/vrek.h"

namespace vrek {

// A packet handler or inner routine: takes nothing, returns the routine to cache for the next
// packet with the same opcode word and render context.
struct Routine;
using RoutineFn = Routine (*)();
struct Routine {
  RoutineFn fn = nullptr;
};

using HandlerTable = std::array<RoutineFn, 256>;

// Two levels: the class (low byte of the opcode word) picks a handler table, the function (high
// byte) a slot. Classes 5 to 255 share one table of bad-opcode slots.
struct OpcodeTable {
  std::array<HandlerTable*, 256> classes{};
  std::array<HandlerTable, 5> own{};
  HandlerTable bad{};
  // The buffer-switch handler of each kind, one of which engine initialisation puts in slot 0x0300.
  std::array<RoutineFn, 5> bufferHandlers{};
  RoutineFn lookup(uint16_t opcode) const { return (*classes[opcode & 0xFF])[opcode >> 8]; }
  RoutineFn& slot(uint16_t opcode) { return (*classes[opcode & 0xFF])[opcode >> 8]; }
};

// Which buffer-switch handler the mode uses.
enum class BufferHandler : uint8_t { None, Palette, Window, Halves, Copy };

struct CommandBuffer {
  uint32_t linear = 0;    // start the library writes at
  uint32_t physical = 0;  // start the bus sees
};

struct EngineState {
  // Interpreter and its one-entry cache.
  uint32_t currentRc = kNone;  // doubles as the cached RC
  uint16_t cachedOpcode = kNoOpcode;
  uint32_t currentPacket = 0;
  uint32_t errorSlot = kNone;
  uint32_t loadedRc = kNone;
  int32_t setupId = -1;
  std::array<uint8_t, 32> resync{};
  RoutineFn cachedRoutine = nullptr;
  // Bounds of the allocation the running list lives in; runLimit 0: any guest RAM.
  uint32_t runBase = 0, runLimit = 0;

  // Mode copies.
  uint8_t depthCode = 0;
  uint16_t pitch = 0, height = 0;
  pc::FarPtr window{};
  uint8_t zBuffer = 0, clearFlag = 0;
  uint32_t clearAddress = 0;
  std::array<uint16_t, 2> timing{};
  uint8_t zPitch = 0, paletteDoubleBuffer = 0, rgb565 = 0, twoOrigins = 0, halves = 0;
  uint32_t readParamA = 0, readParamB = 0, ramdacType = 0;
  uint32_t originA = 0, originB = 0;
  uint8_t chipClass = 0;
  uint8_t dmaRequest = 0, dmaChannel = 0, eisaTiming = 0, eisaWidth = 0;
  BufferHandler bufferHandler = BufferHandler::None;

  // Engine registers and command transfer.
  uint32_t accessShadow = 0;  // shadow of register 0x1C04
  uint32_t currentOrigin = 0;
  uint32_t firstClipRect = 0, currentClipRect = 0;  // guest addresses of compiled rectangles
  uint32_t bufferOwner = kNone;
  uint32_t zDepthControl = 0;
  uint8_t transferMethod = kTransferCpu;
  bool transferChosen = false;  // the first cvnInitEngine of the program chose the method
  std::array<CommandBuffer, 2> commandBuffers{};
  bool toggle = false;
  CommandBuffer current{};
  dma::ChannelPorts dmaPorts{};
  // Drawing-control word of the last 2D polygon set-up; the outline mode restores it after its lines.
  uint32_t polygonControl = 0;

  // Clear: the routine and depth-fill control word chosen by the last OpClear set-up (set-up id 4).
  RoutineFn clearRoutine = nullptr;
  uint32_t clearDepthWord = 0;
  // Words the class-3 line-mode set-ups leave for the pipeline: fill and line control words, the line
  // colour as 17.15 starts and the second colour as 0..255 floats.
  uint32_t pipeFillWord = 0, pipeLineWord = 0;
  std::array<int32_t, 3> pipeLineColor{};
  std::array<float, 3> pipeSecondColor{};
  // The triangle-list control word carries the stipple level (every build but the flight game's).
  bool triangleStipple = true;
  // Block of 16-bit words registered by cvnSetBufferWindowBlock (selector 0: none) and its value.
  pc::FarPtr bufferWindowBlock{};
  uint32_t bufferWindowValue = 0;
};

// The library's own objects in guest memory (static data of the library).
struct GuestStatics {
  uint32_t area = 0;           // the block holding the objects below
  uint32_t endPacket = 0;      // the static OpEnd a bad packet diverts the run to
  uint32_t defaultImage = 0;   // RenderContext with the mode's default state
  uint32_t defaultClipList = 0;
  uint32_t defaultLights = 0;
  uint32_t defaultRectList = 0;  // the ClipRectList compiled into the default clip list
  uint32_t scratch = 0;          // packets of nested runs
  uint32_t commandArea = 0;      // two page-aligned command buffers
};

// Arguments of the image calls, and the transfer routines their set-ups return (image_transfer.h).
struct ImageArgs;
struct CopyArgs;
struct ImageRoutines {
  void (*put)(const ImageArgs&) = nullptr;
  void (*copy)(const CopyArgs&) = nullptr;
  void (*read)(const ImageArgs&) = nullptr;
};

struct Library {
  uint64_t machine = 0;  // the machine's serial
  uint64_t cookie = 0;
  EngineState engine;
  OpcodeTable table;
  GuestStatics statics;
  uint32_t packetBuffer = 0;  // the library's 400-dword packet buffer
  uint32_t selectedRc = 0;
  ImageRoutines image;  // what each image call's last set-up returned
  PipelineState pipeline;  // the 3D pipeline's work slots and module state
};

// The one library instance, bound to the machine the calling thread runs; a guest fault when guest memory
// for its static data is short.
Library& lib();
// Binds the library to the current machine when it is not; false when guest memory for its static data is
// short (the entry points that start the library fail then).
bool libraryBound();
inline EngineState& engine() { return lib().engine; }

// Installs the static handler tables (classes 0 to 4 and the bad table).
void buildOpcodeTable(OpcodeTable& t);

// ---- Guest memory access -------------------------------------------------------------------------

// Every access is checked against guest memory (a guest fault outside it, never a host access); `len`
// is how many bytes from `a` the caller goes on to touch.
inline uint8_t* host(uint32_t a, size_t len = 1) { return pc::ptr<uint8_t>(a, len); }
inline uint32_t rd32(uint32_t a) { return pc::peek<uint32_t>(a); }
inline int32_t rdi32(uint32_t a) { return int32_t(rd32(a)); }
inline uint16_t rd16(uint32_t a) { return pc::peek<uint16_t>(a); }
inline float rdf(uint32_t a) { return pc::peek<float>(a); }
inline void wr32(uint32_t a, uint32_t v) { pc::poke(a, v); }
inline void wr16(uint32_t a, uint16_t v) { pc::poke(a, v); }
inline void wrf(uint32_t a, float v) { pc::poke(a, v); }

// True when [a, a + len) is writable guest RAM of one allocation the library may touch.
bool guestRange(uint32_t a, uint32_t len);

// ---- Handler helpers -----------------------------------------------------------------------------

// The current packet lies inside the running list's allocation for len bytes.
bool packetFits(uint32_t len);
// The same for the engine state the caller holds.
bool packetFits(const EngineState& e, uint32_t len);
// Records the current packet in the error slot and ends the run (the body of cvnBadOpcode).
Routine badPacket();
Routine cvnBadOpcode();
Routine OpSkip();
Routine OpSync();

inline RenderContext& currentRc() { return *pc::ptr<RenderContext>(engine().currentRc); }
inline uint16_t packetCount() { return rd16(engine().currentPacket + 2); }
inline uint32_t packetData(uint32_t offset) { return engine().currentPacket + offset; }
inline void advance(uint32_t bytes) { engine().currentPacket += bytes; }

// Runs `list` as a nested run: saves and restores the current packet, RC, cached opcode and routine.
void nestedRun(uint32_t list);

// Forget every cached engine state (OpSync and engine initialisation).
void forgetEngineState(EngineState& e);

}  // namespace vrek
