// Digital output and its sample records: the state of one digital output, the samples mixed into it and
// the operations on both. Included by sound/snd.h.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"
#include "sound/build.h"

SND_BEGIN

struct SndDriver;
struct SndIoParams;
struct SndDigitalDriver;
struct SndSample;

// Output and sample formats: bit 0 16-bit, bit 1 stereo.
enum SndFormat : int32_t {
  SndFormat8Mono = 0,
  SndFormat16Mono = 1,
  SndFormat8Stereo = 2,
  SndFormat16Stereo = 3,
};

// Sample (and sequence) record status.
enum SndStatus : int32_t { SndStatusFree = 1, SndStatusDone = 2, SndStatusPlaying = 4, SndStatusStopped = 8 };

// Sample flags.
inline constexpr uint32_t kSndSampleSigned = 1;
inline constexpr uint32_t kSndSampleRightFirst = 2;

// Capability flags of an output format.
inline constexpr uint32_t kSndCapSigned = 1;
inline constexpr uint32_t kSndCapRightFirst = 2;
inline constexpr uint32_t kSndCapHighByteFirst = 4;
inline constexpr uint32_t kSndCapSplitStereo = 8;
inline constexpr uint32_t kSndCapHalfFilledCall = 16;  // the driver wants function 0x405 after each fill

inline constexpr int kSndSampleUserWords = 16;

using SndSampleCallback = void (*)(SndSample* sample);

struct SndSample {
  SndDigitalDriver* driver;
  int32_t status;
  std::array<pc::Lin<uint8_t>, 2> address;  // data of buffer 0 and buffer 1 in guest memory
  std::array<uint32_t, 2> length;           // bytes, whole frames; 0: no data
#if defined(SND_TANK_BUILD)
  std::array<uint32_t, 2> position;  // byte offset of playback in each buffer
#else
  uint32_t position;  // byte offset of playback in the current buffer
#endif
  int32_t current;                          // 0 or 1
  int32_t last_reported;                    // state of SndSampleBufferReady; -2 after SndInitSample
  int32_t loop_count;                       // 0 forever, 1 once, n: n times
  int32_t format;
  uint32_t flags;
  int32_t rate;
  int32_t volume;  // 0 to 127
  int32_t pan;     // 0 left, 64 centre, 127 right
  std::array<int32_t, 256> left_table;
  std::array<int32_t, 256> right_table;
  SndSampleCallback block_callback;
  SndSampleCallback buffer_end_callback;
  SndSampleCallback end_callback;
  std::array<uintptr_t, kSndSampleUserWords> user;  // wide enough for a pointer
#if defined(SND_TANK_BUILD)
  // The file reader's state: what runs when the file has played out, and the walk through a voice
  // file's blocks (linear addresses; the image ends at image_end).
  SndSampleCallback file_end_callback;
  uint32_t block;
  uint32_t image_end;
  uint32_t repeat_block;  // the repeat-start block, 0 when none was met
  int32_t repeat_count;
  int32_t repeat_took_sound;  // a sound block was taken since the repeat began or last went round
  int32_t marker_filter;
  int32_t block_selected;
#endif
};

struct SndDigitalDriver {
  SndDriver* descriptor;
  uint32_t capabilities;  // linear address of the capability block
  uint32_t shared;        // linear address of the shared block
  int32_t timer;
  uint32_t half_size;  // bytes
  uint32_t output_rate;
  int32_t output_format;
  uint32_t flags;  // the chosen format's capability flags
  uint32_t dma_far_pointer, dma_linear;
  uint16_t dma_selector;
  uint32_t dma_size;  // bytes of the DMA block
  int32_t device_initialised;  // function 305h was called
  std::array<uint32_t, 2> half;  // linear addresses of the two halves
  pc::Lin<int16_t> current_half;  // offset 8 of the shared block: the half the driver plays, -1 none
  int32_t last_half;
  int32_t channels;
  int32_t bytes_per_sample;
  uint32_t samples_per_half;
  uint32_t frames_per_half;
  uint32_t build_size;      // bytes
  uint32_t build_capacity;  // bytes the build buffer's block holds
  pc::Lin<int32_t> build;   // one accumulator per sample value of a half
  int32_t output_running;
  int32_t idle_fills;
  SndSample* samples;
  int32_t sample_count;
  int32_t samples_mixed;
  int32_t filling;  // a fill is in progress
};

// ---- Samples ----

int SndActiveSampleCount(SndDigitalDriver* driver);
SndSample* SndAllocSample(SndDigitalDriver* driver);
void SndReleaseSample(SndSample* sample);
void SndInitSample(SndSample* sample);
int32_t SndSampleStatus(SndSample* sample);
void SndSetSampleData(SndSample* sample, const void* data, uint32_t length);
void SndSetSampleFormat(SndSample* sample, int32_t format, uint32_t flags);
int32_t SndSampleRate(SndSample* sample);
void SndSetSampleRate(SndSample* sample, int32_t hz);
int32_t SndSampleVolume(SndSample* sample);
void SndSetSampleVolume(SndSample* sample, int32_t volume);
int32_t SndSamplePan(SndSample* sample);
void SndSetSamplePan(SndSample* sample, int32_t pan);
uint32_t SndSamplePosition(SndSample* sample);
void SndSetSamplePosition(SndSample* sample, uint32_t bytes);
int32_t SndSampleLoopCount(SndSample* sample);
void SndSetSampleLoopCount(SndSample* sample, int32_t count);
void SndStartSample(SndSample* sample);
void SndStopSample(SndSample* sample);
void SndResumeSample(SndSample* sample);
void SndEndSample(SndSample* sample);
SndSampleCallback SndSetSampleBlockCallback(SndSample* sample, SndSampleCallback fn);
SndSampleCallback SndSetSampleBufferEndCallback(SndSample* sample, SndSampleCallback fn);
SndSampleCallback SndSetSampleEndCallback(SndSample* sample, SndSampleCallback fn);
void SndSetSampleUserWord(SndSample* sample, int index, uintptr_t value);
uintptr_t SndSampleUserWord(SndSample* sample, int index);
void SndLoadSampleBuffer(SndSample* sample, int index, const void* data, uint32_t length);
int32_t SndSampleBufferReady(SndSample* sample);
void SndBuildSampleScaleTables(SndSample* sample);
void SndMixSample(SndSample* sample);

// ---- Digital output ----

SndDigitalDriver* SndInstallDigitalDriver(SndDriver* descriptor, const SndIoParams* io);
int SndDetectDigitalHardware(SndDigitalDriver* driver, const SndIoParams* io);
void SndStartDigitalOutput(SndDigitalDriver* driver);
void SndStopDigitalOutput(SndDigitalDriver* driver);
void SndDigitalServe(uintptr_t driver);
void SndClearBuildBuffer(SndDigitalDriver* driver);
void SndCopyBuildBuffer(SndDigitalDriver* driver, int half);
void SndDigitalUninstallCallback(uintptr_t driver);
void SndUninstallDigitalDriver(SndDigitalDriver* driver);
SndDigitalDriver* SndInstallDigitalDriverFile(const char* name, const SndIoParams* io);
SndDigitalDriver* SndInstallDigitalDriverImage(const void* image, uint32_t size, const SndIoParams* io);

#if defined(SND_TANK_BUILD)
// Chooses the output format, rate and half size from the preferences again. On a running output it
// stops the output, marks playing samples stopped, refills both halves with silence and restarts.
// 1 on success; 0 with the failure text set.
int SndSelectDigitalOutput(SndDigitalDriver* driver);

// ---- Samples from sound files (WAVE and voice images) ----

// A sample of the driver prepared from a file image, ready to start; it releases itself when it has
// played out. `filter` is the voice marker whose blocks play (-1 all). The image's size is the one
// SndLoadFile recorded; the second form takes it from the caller. Null with the failure text set.
SndSample* SndAllocateFileSample(SndDigitalDriver* driver, const void* image, int32_t filter);
SndSample* SndAllocateFileSample(SndDigitalDriver* driver, const void* image, uint32_t size, int32_t filter);
// What runs when a file sample has played out, before the sample is released; returns the old one.
SndSampleCallback SndSetFileSampleEndCallback(SndSample* sample, SndSampleCallback fn);
#endif

SND_END
