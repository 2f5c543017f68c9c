// XMIDI output and its sequence records: the state of one XMIDI output, the sequences played on it, the
// message queue to the driver, timbre requests and the sequencer. Included by sound/snd.h.
#pragma once

#include <array>
#include <cstdint>
#include "sound/build.h"

SND_BEGIN

struct SndDriver;
struct SndIoParams;
struct SndXmidiDriver;
struct SndSequence;

inline constexpr int kSndMidiChannels = 16;
inline constexpr int kSndNoteQueue = 32;
inline constexpr int kSndLoops = 4;
inline constexpr int kSndSequenceUserWords = 16;
inline constexpr uint32_t kSndMidiAreaSize = 512;

// The driver's shared buffer: the timbre directory, the timbre file name and the message area.
inline constexpr uint32_t kSndMidiTimbreDirAt = 0, kSndMidiTimbreFileAt = 128, kSndMidiAreaAt = 256;

// Slots of a logical channel's recorded state; slot 115 doubles as the channel's override value.
enum SndChannelSlot : int {
  SndSlotProgram = 0,
  SndSlotBendLow,
  SndSlotBendHigh,
  SndSlotLock,        // controller 110
  SndSlotProtect,     // controller 111
  SndSlotVoiceProt,   // controller 112
  SndSlotBank,        // controller 114
  SndSlotIndirect,    // controller 115, the override
  SndSlotTrigger,     // controller 119
  SndSlotModulation,  // controller 1
  SndSlotVolume,      // controller 7
  SndSlotPan,         // controller 10
  SndSlotExpression,  // controller 11
  SndSlotSustain,     // controller 64
  SndSlotReverb,      // controller 91
  SndSlotChorus,      // controller 93
  SndChannelSlots
};

// Physical channel lock states.
enum SndChannelLock : int32_t { SndChannelFree = 0, SndChannelLocked = 1, SndChannelProtected = 2 };

using SndSequenceCallback = void (*)(SndSequence* sequence);
// Controller 108: the result becomes the channel's override value.
using SndPrefixCallback = int32_t (*)(SndSequence* sequence, int32_t channel, int32_t value);
// Controller 119.
using SndTriggerCallback = void (*)(SndSequence* sequence, int32_t channel, int32_t value);

struct SndSequence {
  SndXmidiDriver* driver;
  int32_t status;
  // The chunks in the program's image, each with the bytes that belong to it (the image ends them).
  const uint8_t* timb;  // from the chunk's identifier on
  uint32_t timb_size;
  const uint8_t* rbrn;  // from the chunk's identifier on
  uint32_t rbrn_size;
  const uint8_t* evnt;  // the event data
  uint32_t evnt_size;
  uint32_t event;  // offset of the next event in the event data
  const uint8_t* indirect;  // 128 bytes for controller 115, or none
  SndPrefixCallback prefix_callback;
  SndTriggerCallback trigger_callback;
  SndSequenceCallback end_callback;
  int32_t loop_count;  // 0 forever, n: n times
  int32_t interval;    // ticks before the next event
  int32_t service_count;
  int32_t volume, volume_target, volume_accumulator, volume_step;
  int32_t tempo, tempo_target, tempo_accumulator, tempo_step;
  int32_t tempo_fraction;
  int32_t beat, measure, beats_per_measure, beat_increment, beat_accumulator, beat_length;
  std::array<uint32_t, kSndLoops> loop_start;  // event offsets
  std::array<int32_t, kSndLoops> loop_counter;  // -1 idle
  std::array<int32_t, kSndMidiChannels> channel_map;  // physical channel 0-15 of each logical channel
  std::array<std::array<int32_t, SndChannelSlots>, kSndMidiChannels> channel_state;  // -1 never sent
  int32_t note_count;
  std::array<int32_t, kSndNoteQueue> note_channel;  // logical channel, -1 free
  std::array<int32_t, kSndNoteQueue> note_key;
  std::array<int32_t, kSndNoteQueue> note_time;
  std::array<uintptr_t, kSndSequenceUserWords> user;  // wide enough for a pointer
  int32_t ended;  // the end of the data was read in this service call
};

struct SndXmidiDriver {
  SndDriver* descriptor;
  uint32_t capabilities;  // linear address of the capability block
  uint32_t shared;        // linear address of the shared buffer
  int32_t timer;
  uint32_t tick_period;  // microseconds
  int32_t lock_count;
  SndSequence* sequences;
  int32_t sequence_count;
  std::array<int32_t, kSndMidiChannels> lock_state;
  std::array<SndSequence*, kSndMidiChannels> lock_owner;
  std::array<SndSequence*, kSndMidiChannels> saved_user;
  std::array<int32_t, kSndMidiChannels> saved_state;
  std::array<SndSequence*, kSndMidiChannels> last_user;
  std::array<int32_t, kSndMidiChannels> notes;
  int32_t queued_messages, queued_bytes;
  int32_t serving;  // a service call is in progress
};

// ---- Installation and messages ----

SndXmidiDriver* SndInstallXmidiDriver(SndDriver* descriptor, const SndIoParams* io);
int SndDetectXmidiHardware(SndXmidiDriver* driver, const SndIoParams* io);
void SndXmidiUninstallCallback(uintptr_t driver);
void SndUninstallXmidiDriver(SndXmidiDriver* driver);
SndXmidiDriver* SndInstallXmidiDriverFile(const char* name, const SndIoParams* io);
SndXmidiDriver* SndInstallXmidiDriverImage(const void* image, uint32_t size, const SndIoParams* io);
// At most 15 characters are kept.
void SndSetTimbrePrefix(const char* prefix);
int SndMidiMessageLength(int status);
void SndQueueMidiMessage(SndXmidiDriver* driver, int status, int data1, int data2);
void SndFlushMidi(SndXmidiDriver* driver);
void SndSendMidiMessage(SndXmidiDriver* driver, int status, int data1, int data2);
// F0h or F7h, a variable-length count, then the bytes; at most 512 bytes reach the driver.
void SndSendSysex(SndXmidiDriver* driver, const uint8_t* message);
void SndSendMidiData(SndXmidiDriver* driver, const void* block, uint32_t length);

// ---- Timbres ----

int32_t SndTimbreInstalled(SndXmidiDriver* driver, int bank, int patch);
int32_t SndInstallTimbre(SndXmidiDriver* driver, int bank, int patch);
void SndProtectTimbre(SndXmidiDriver* driver, int bank, int patch);
void SndUnprotectTimbre(SndXmidiDriver* driver, int bank, int patch);

// ---- Sequences ----

int SndActiveSequenceCount(SndXmidiDriver* driver);
SndSequence* SndAllocSequence(SndXmidiDriver* driver);
void SndReleaseSequence(SndSequence* sequence);
// The image's size is the one SndLoadFile loaded into it; an image from elsewhere is given with its size.
// The library keeps the sizes of the last kSndLoadedSizesKept blocks SndLoadFile filled: an image loaded
// before those (or not by SndLoadFile at all) fails here as "Invalid XMIDI sequence\n" and must be given
// with its size.
inline constexpr size_t kSndLoadedSizesKept = 32;
int SndInitSequence(SndSequence* sequence, const void* image, int32_t number);
int SndInitSequence(SndSequence* sequence, const void* image, uint32_t size, int32_t number);
void SndStartSequence(SndSequence* sequence);
void SndStopSequence(SndSequence* sequence);
void SndResumeSequence(SndSequence* sequence);
void SndEndSequence(SndSequence* sequence);
int32_t SndSequenceStatus(SndSequence* sequence);
void SndSetSequenceLoopCount(SndSequence* sequence, int32_t count);
int32_t SndSequenceLoopCount(SndSequence* sequence);
void SndSetSequenceTempo(SndSequence* sequence, int32_t percent, int32_t milliseconds);
void SndSetSequenceVolume(SndSequence* sequence, int32_t volume, int32_t milliseconds);
int32_t SndSequenceTempo(SndSequence* sequence);
int32_t SndSequenceVolume(SndSequence* sequence);
void SndSequenceBeatPosition(SndSequence* sequence, int32_t* beat, int32_t* measure);
void SndBranchToMarker(SndSequence* sequence, int32_t marker);
int32_t SndSequenceChannelValue(SndSequence* sequence, int channel, int controller);
int32_t SndSequenceNoteCount(SndSequence* sequence, int channel);
SndPrefixCallback SndSetPrefixCallback(SndSequence* sequence, SndPrefixCallback fn);
SndTriggerCallback SndSetTriggerCallback(SndSequence* sequence, SndTriggerCallback fn);
SndSequenceCallback SndSetSequenceEndCallback(SndSequence* sequence, SndSequenceCallback fn);
// A table of 128 bytes, indexed by the value of controller 115.
void SndSetIndirectTable(SndSequence* sequence, const uint8_t* table);
void SndSetSequenceUserWord(SndSequence* sequence, int index, uintptr_t value);
uintptr_t SndSequenceUserWord(SndSequence* sequence, int index);
void SndMapSequenceChannel(SndSequence* sequence, int logical, int physical);
int32_t SndSequenceChannelMap(SndSequence* sequence, int logical);

// ---- Sequencer ----

void SndXmidiServe(uintptr_t driver);
void SndSequenceEvent(SndSequence* sequence, int status, int data1, int data2, bool from_data);
void SndRecordChannelValue(SndSequence* sequence, int status, int data1, int data2);
// The recorded value, -1 when never sent or not a recorded controller.
int32_t SndChannelValue(SndSequence* sequence, int status, int controller);
void SndRewindSequence(SndSequence* sequence);
void SndReleaseAllNotes(SndSequence* sequence);
// Logical channel 0-15.
void SndReleaseChannelNotes(SndSequence* sequence, int channel);
void SndRestoreChannelState(SndSequence* sequence, int channel);
void SndSendChannelVolumes(SndSequence* sequence);
// A physical channel 1-16 now locked, or 0 when none can be taken.
int SndLockChannel(SndXmidiDriver* driver);
// Physical channel 1-16.
void SndReleaseChannel(SndXmidiDriver* driver, int channel);
// A variable-length number at `at`, read no further than `end`; `at` moves past it. False when it runs past
// the end.
bool SndReadVarLength(const uint8_t*& at, const uint8_t* end, uint32_t& value);

SND_END
