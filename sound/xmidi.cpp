// XMIDI output: installation on a .MDI image (hardware, instrument manager, channel reset, sequence
// records, sequencer timer), the message queue in the driver's shared buffer, timbre requests, the walk of
// an XMIDI image and the operations on sequence records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/dos/dos.h"
#include "sound/snd_internal.h"
#include "sound/build.h"
#include "platform/pc.h"

SND_BEGIN

namespace {

constexpr uint32_t kLinearEnd = 0x110000;  // nothing the library reads by a far pointer lies above
// The longest prefix SndSetTimbrePrefix keeps; timbre_prefix has room for it and a terminator.
constexpr size_t kPrefixMax = 15;
constexpr size_t kTimbreNameMax = 127;
// The directory field is 128 bytes from kSndMidiTimbreDirAt up to the file name at 128, so a
// directory that fills it has no terminator.
constexpr size_t kTimbreDirMax = 128;
constexpr uint32_t kCapabilitiesSize = 8;  // two far pointers: the timbre variable's name, the timbre file's

// Set by SndSetTimbrePrefix and read by every later installation; installations before that see an
// empty prefix.
char timbre_prefix[kPrefixMax + 1] = "";

// Reads a real-mode far pointer stored as offset then segment and turns it into segment * 16 +
// offset: segment 0x1234, offset 0x0010 gives 0x12350. A pointer whose halves are both zero gives
// 0, which installation treats as absent.
uint32_t far_at(uint32_t linear) {
  const uint16_t offset = pc::peek<uint16_t>(linear);
  const uint16_t segment = pc::peek<uint16_t>(linear + 2);
  return uint32_t(segment) * 16 + offset;
}

// A zero-terminated text at a linear address, at most `max` characters; it ends where readable memory
// below kLinearEnd does.
size_t read_text(uint32_t linear, char* out, size_t max) {
  // An address at or above kLinearEnd reads nothing; below it, the length is cut to the room left
  // under kLinearEnd.
  return pc::read_guest_text(linear, out, linear < kLinearEnd ? std::min<size_t>(max, kLinearEnd - linear) : 0);
}

// The 512-byte message area starts 256 bytes into the shared buffer, after the timbre directory
// and file name.
uint8_t* area(SndXmidiDriver* d) { return pc::ptr<uint8_t>(d->shared + kSndMidiAreaAt, kSndMidiAreaSize); }

using LockGuard = snd::XmidiLock;

// What an installation has taken so far, handed back on failure.
struct InstallUndo {
  SndXmidiDriver* d;
  bool device_initialised = false;
  bool armed = true;
  ~InstallUndo() {
    pc::StopHold hold;
    if (!armed) return;
    if (d->timer != kSndNoTimer) SndReleaseTimer(d->timer);
    if (device_initialised) SndCallDriver(d->descriptor, SndDrvShutdownDevice, nullptr, nullptr);
    if (d->sequences) snd::release(d->sequences);
    snd::release(d);
  }
};

// Records the message as the library's error and returns null, so each failing path of
// installation is a single return.
SndXmidiDriver* install_failed(const char* message) {
  snd::fail(message);
  return nullptr;
}

// The bank goes into CH and the patch into CL: bank 1, patch 5 gives CX = 0x0105.
void call_bank_patch(SndXmidiDriver* d, uint16_t function, int bank, int patch, int dx, SndRegs* out) {
  SndRegs in{};
  in.cx = uint16_t(bank * 256 + patch);
  in.dx = uint16_t(dx);
  SndCallDriver(d->descriptor, function, &in, out);
}

// One message of `length` bytes alone in the message area, between two flushes.
void send_alone(SndXmidiDriver* d, const uint8_t* bytes, uint32_t length) {
  // The first flush sends whatever was queued before, so the block reaches the driver alone,
  // counted as one message; longer blocks are cut to the area's 512 bytes.
  const uint32_t flags = SndDisableInterrupts();
  SndFlushMidi(d);
  length = std::min(length, kSndMidiAreaSize);
  if (length > 0) {
    std::memcpy(area(d), bytes, length);
    d->queued_messages = 1;
    d->queued_bytes = int32_t(length);
    SndFlushMidi(d);
  }
  SndRestoreInterrupts(flags);
}

// ---- The XMIDI image ----

struct Chunk {
  uint32_t at = 0;    // offset of the identifier
  uint32_t size = 0;  // identifier, length and data, cut where the enclosing chunk ends
  bool found = false;
};

// Chunk lengths are big-endian: bytes 00 00 01 00 give 256.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The chunk at `at` inside [.., end): at least its identifier and length must lie inside.
bool chunk_at(const uint8_t* image, uint32_t at, uint32_t end, Chunk& c) {
  // Testing at > end first keeps end - at from wrapping below zero.
  if (at > end || end - at < 8) return false;
  // The declared length plus its 8-byte header can exceed 32 bits, so the sum is taken in 64 bits
  // before being cut to the room left.
  const uint64_t whole = 8 + uint64_t(be32(image + at + 4));
  c = {at, uint32_t(std::min<uint64_t>(whole, end - at)), true};
  return true;
}

// The chunk after `c`, from its declared length (chunks follow each other directly).
uint32_t next_chunk(const uint8_t* image, const Chunk& c) {
  // Uses the declared length, not the cut size, so a chunk reaching past its parent puts the next
  // position beyond end and chunk_at ends the walk there.
  const uint64_t next = uint64_t(c.at) + 8 + be32(image + c.at + 4);
  return uint32_t(std::min<uint64_t>(next, 0xFFFFFFFFu));
}

bool xmid_form(const uint8_t* image, const Chunk& c, const char* id) {
  // The form needs its identifier, length and four-byte type, and the type must be XMID.
  return c.size >= 12 && is_id(image + c.at, id) && is_id(image + c.at + 8, "XMID");
}

// The form of sequence `number`.
bool find_sequence(const uint8_t* image, uint32_t size, int32_t number, Chunk& form) {
  if (number < 0) return false;
  Chunk c;
  for (uint32_t at = 0; chunk_at(image, at, size, c); at = next_chunk(image, c)) {
    // A single XMID form is sequence 0 and nothing else; the walk stops at the first form or
    // catalogue, passing over other top-level chunks.
    if (xmid_form(image, c, "FORM")) {
      if (number != 0) return false;
      form = c;
      return true;
    }
    if (xmid_form(image, c, "CAT ")) {
      const uint32_t end = c.at + c.size;
      int32_t seen = 0;
      Chunk inner;
      for (uint32_t in = c.at + 12; chunk_at(image, in, end, inner); in = next_chunk(image, inner)) {
        // Only inner chunks of type XMID are numbered, from 0; anything else is passed over
        // without counting.
        if (inner.size < 12 || !is_id(image + inner.at + 8, "XMID")) continue;
        if (seen++ == number) {
          form = inner;
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

}  // namespace

// ---- Installation ----

void SndSetTimbrePrefix(const char* prefix) {
  // A null prefix clears it; a longer one is cut to its first 15 characters.
  const size_t n = prefix ? strnlen(prefix, kPrefixMax) : 0;
  std::memcpy(timbre_prefix, prefix ? prefix : "", n);
  timbre_prefix[n] = '\0';
}

int SndDetectXmidiHardware(SndXmidiDriver* d, const SndIoParams* io) {
  if (!d || !io) return 0;
  return snd::detect_at(d->descriptor, io, nullptr);
}

SndXmidiDriver* SndInstallXmidiDriver(SndDriver* descriptor, const SndIoParams* io) {
  SndXmidiDriver* d = snd::new_output<SndXmidiDriver>(descriptor);
  if (!d) return install_failed("Could not allocate memory for driver\n");
  InstallUndo undo{d};
  // Checked after InstallUndo exists, so the driver record allocated above is freed on this
  // failure too.
  if (!descriptor || descriptor->type != SndDriverMidi) return install_failed(".MDI driver required\n");

  // Fills in the linear addresses of the capability block and the shared buffer from the driver
  // image.
  snd::driver_info(descriptor, d->capabilities, d->shared);
  // Both blocks must lie in the image before anything goes into the shared buffer.
  if (!snd::inside_image(descriptor, d->capabilities, kCapabilitiesSize) ||
      !snd::inside_image(descriptor, d->shared, kSndMidiAreaAt + kSndMidiAreaSize))
    return install_failed("Invalid driver type\n");
  auto* shared = pc::ptr<char>(d->shared, kSndMidiAreaAt + kSndMidiAreaSize);

  // The timbre directory from the driver's environment variable.
  if (const uint32_t name_at = far_at(d->capabilities)) {
    char name[128];
    if (read_text(name_at, name, sizeof name - 1) > 0) {
      const char* value = dos::getenv(name);
      if (value && *value) {
        const size_t n = strnlen(value, kTimbreDirMax);
        std::memcpy(shared + kSndMidiTimbreDirAt, value, n);
        if (n < kTimbreDirMax) shared[kSndMidiTimbreDirAt + n] = '\0';
      }
    }
  }
  // The timbre file: the program's prefix, then the driver's default name, in 127 characters.
  char* file = shared + kSndMidiTimbreFileAt;
  file[0] = '\0';
  if (const uint32_t name_at = far_at(d->capabilities + 4)) {
    char name[kTimbreNameMax + 1];
    if (const size_t n = read_text(name_at, name, kTimbreNameMax); n > 0) {
      const size_t p = strnlen(timbre_prefix, kPrefixMax);
      // The prefix takes p characters and the name gets what is left of 127: a 15-character prefix
      // keeps 112 characters of the name, and the terminator then falls at byte 127.
      const size_t kept = std::min(n, kTimbreNameMax - p);
      std::memcpy(file, timbre_prefix, p);
      std::memcpy(file + p, name, kept);
      file[p + kept] = '\0';
    }
  }

  const bool found = snd::find_hardware(d, descriptor, io, &SndDetectXmidiHardware);
  if (!found) return install_failed("XMIDI sound hardware not found\n");

  // The result of device initialisation is not tested, but from here a later failure shuts the
  // device down.
  SndCallDriver(descriptor, SndDrvInitDevice, nullptr, nullptr);
  undo.device_initialised = true;
  if (SndCallDriver(descriptor, SndDrvInitInstruments, nullptr, nullptr) == 0)
    return install_failed("Could not initialize instrument manager\n");

  // A negative preference gives no records, and at least one record's worth of memory is asked for
  // so a count of 0 still gets a block.
  const int32_t count = std::max<int32_t>(SndPrefs[SndPrefSequenceHandles], 0);
  void* records = snd::alloc(sizeof(SndSequence) * size_t(std::max(count, 1)));
  if (!records) return install_failed("Could not allocate SEQUENCE structures\n");
  d->sequences = static_cast<SndSequence*>(records);
  d->sequence_count = count;
  for (int32_t i = 0; i < count; ++i) {
    // Each record is value-initialised in place, tied to this driver and marked free for
    // SndAllocSequence.
    SndSequence* s = ::new (static_cast<void*>(d->sequences + i)) SndSequence{};
    s->driver = d;
    s->status = SndStatusFree;
  }

  const uint32_t rate = uint32_t(std::max<int32_t>(SndPrefs[SndPrefXmidiServiceRate], 1));
  // The service period in microseconds: a rate of 120 gives 8333.
  d->tick_period = 1000000 / rate;

  d->timer = SndAllocTimer(&SndXmidiServe);
  if (d->timer == kSndNoTimer) return install_failed("Out of timer handles\n");
  SndSetTimerUser(d->timer, reinterpret_cast<uintptr_t>(d));
  // From here the descriptor's uninstall path owns the driver record, so the undo must no longer
  // free it.
  descriptor->uninstall = &SndXmidiUninstallCallback;
  descriptor->callback_argument = reinterpret_cast<uintptr_t>(d);
  undo.armed = false;

  // Every channel into a known state; the synthesiser gets time after every fourth channel.
  for (int c = 0; c < kSndMidiChannels; ++c) {
    // Each channel gets controller 114 at 0, program 0, pitch bend centred (LSB 0, MSB 64),
    // modulation 0, volume 127, pan 64, expression 127, sustain off, reverb 40 and chorus 0; the
    // waits fall after channels 0, 4, 8 and 12.
    SndQueueMidiMessage(d, 0xB0 | c, 114, 0);
    SndQueueMidiMessage(d, 0xC0 | c, 0, 0);
    SndQueueMidiMessage(d, 0xE0 | c, 0, 64);
    SndQueueMidiMessage(d, 0xB0 | c, 112, 0);
    SndQueueMidiMessage(d, 0xB0 | c, 1, 0);
    SndQueueMidiMessage(d, 0xB0 | c, 7, 127);
    SndQueueMidiMessage(d, 0xB0 | c, 10, 64);
    SndQueueMidiMessage(d, 0xB0 | c, 11, 127);
    SndQueueMidiMessage(d, 0xB0 | c, 64, 0);
    SndQueueMidiMessage(d, 0xB0 | c, 91, 40);
    SndQueueMidiMessage(d, 0xB0 | c, 93, 0);
    SndFlushMidi(d);
    if (c % 4 == 0) SndWaitRetrace(3);
  }

  // The sequencer's timer starts only after the channel reset, so no service call runs while those
  // messages are sent.
  SndSetTimerRate(d->timer, rate);
  SndStartTimer(d->timer);
  return d;
}

void SndXmidiUninstallCallback(uintptr_t argument) {
  auto* d = reinterpret_cast<SndXmidiDriver*>(argument);
  if (!d) return;
  if (d->timer != kSndNoTimer) SndReleaseTimer(d->timer);
  if (d->sequences) snd::release(d->sequences);
  snd::release(d);
}

void SndUninstallXmidiDriver(SndXmidiDriver* d) {
  if (d) SndUninstallDriver(d->descriptor);
}

SndXmidiDriver* SndInstallXmidiDriverImage(const void* image, uint32_t size, const SndIoParams* io) {
  return snd::install_output(SndInstallDriver(image, size), io, &SndInstallXmidiDriver);
}

SndXmidiDriver* SndInstallXmidiDriverFile(const char* name, const SndIoParams* io) {
  return snd::install_output_file(name, io, &SndInstallXmidiDriver);
}

// ---- Messages ----

int SndMidiMessageLength(int status) {
  // Only the low byte counts: 80h-BFh and E0h-EFh take three bytes, C0h-DFh two, anything else 0.
  status &= 0xFF;
  if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF)) return 3;
  if (status >= 0xC0 && status <= 0xDF) return 2;
  return 0;
}

void SndQueueMidiMessage(SndXmidiDriver* d, int status, int data1, int data2) {
  if (!d) return;
  // A system status is stored with one data byte, as a two-byte message: it needs that room too.
  const int32_t length = std::max(SndMidiMessageLength(status), 2);
  // A flush happens only when something is queued; an empty area always has room for three bytes.
  if (d->queued_bytes + length > int32_t(kSndMidiAreaSize) && d->queued_messages > 0) SndFlushMidi(d);
  uint8_t* at = area(d) + d->queued_bytes;
  at[0] = uint8_t(status);
  at[1] = uint8_t(data1);
  // A two-byte message leaves the third byte unwritten.
  if (length == 3) at[2] = uint8_t(data2);
  d->queued_bytes += length;
  ++d->queued_messages;
}

void SndFlushMidi(SndXmidiDriver* d) {
  if (!d) return;
  // With interrupts off from before the queue is read until the driver has taken it: a timer call in
  // between would queue over the messages the driver is about to read.
  const uint32_t flags = SndDisableInterrupts();
  if (d->queued_messages > 0) {
    SndRegs in{};
    // The message count goes to the driver in CX; the counters are reset before the call.
    in.cx = uint16_t(d->queued_messages);
    d->queued_messages = 0;
    d->queued_bytes = 0;
    SndCallDriver(d->descriptor, SndDrvSendMidi, &in, nullptr);
  }
  SndRestoreInterrupts(flags);
}

void SndSendMidiMessage(SndXmidiDriver* d, int status, int data1, int data2) {
  SndQueueMidiMessage(d, status, data1, data2);
  SndFlushMidi(d);
}

void SndSendSysex(SndXmidiDriver* d, const uint8_t* message) {
  if (!d || !message) return;
  LockGuard lock(d);
  // The count is read only as far as the area holds; the bytes are copied no further.
  const uint8_t* at = message + 1;
  uint32_t count = 0;
  SndReadVarLength(at, message + kSndMidiAreaSize, count);
  const uint64_t whole = uint64_t(at - message) + count;
  send_alone(d, message, uint32_t(std::min<uint64_t>(whole, kSndMidiAreaSize)));
}

void SndSendMidiData(SndXmidiDriver* d, const void* block, uint32_t length) {
  if (!d || !block) return;
  send_alone(d, static_cast<const uint8_t*>(block), length);
}

// ---- Timbres ----

int32_t SndTimbreInstalled(SndXmidiDriver* d, int bank, int patch) {
  if (!d) return 0;
  SndRegs out{};
  call_bank_patch(d, SndDrvTimbreStatus, bank, patch, 0, &out);
  // The driver's AX is read as a signed 16-bit value.
  return int16_t(out.ax);
}

int32_t SndInstallTimbre(SndXmidiDriver* d, int bank, int patch) {
  if (!d) return 0;
  LockGuard lock(d);
  SndFlushMidi(d);
  // A TIMB-identified list with a single entry, the patch byte before the bank byte, in the layout
  // a sequence's own TIMB chunk is copied in below.
  const uint8_t list[12] = {'T', 'I', 'M', 'B', 4, 0, 0, 0, 1, 0, uint8_t(patch), uint8_t(bank)};
  std::memcpy(area(d), list, sizeof list);
  return SndCallDriver(d->descriptor, SndDrvInstallTimbres, nullptr, nullptr);
}

void SndProtectTimbre(SndXmidiDriver* d, int bank, int patch) {
  // DX 1 asks for protection; SndUnprotectTimbre sends 0.
  if (d) call_bank_patch(d, SndDrvProtectTimbre, bank, patch, 1, nullptr);
}

void SndUnprotectTimbre(SndXmidiDriver* d, int bank, int patch) {
  if (d) call_bank_patch(d, SndDrvProtectTimbre, bank, patch, 0, nullptr);
}

// ---- Sequence records ----

int SndActiveSequenceCount(SndXmidiDriver* d) {
  if (!d) return 0;
  int n = 0;
  // Only records in the playing state count.
  for (int32_t i = 0; i < d->sequence_count; ++i) n += d->sequences[i].status == SndStatusPlaying;
  return n;
}

SndSequence* SndAllocSequence(SndXmidiDriver* d) {
  if (!d) return nullptr;
  LockGuard lock(d);
  for (int32_t i = 0; i < d->sequence_count; ++i) {
    if (d->sequences[i].status == SndStatusFree) {
      // A taken record becomes Done, neither free nor playing, until it is started.
      d->sequences[i].status = SndStatusDone;
      return &d->sequences[i];
    }
  }
  snd::fail("Out of sequence handles\n");
  return nullptr;
}

void SndReleaseSequence(SndSequence* s) {
  if (!s) return;
  LockGuard lock(s->driver);
  SndStopSequence(s);
  s->status = SndStatusFree;
}

int SndInitSequence(SndSequence* s, const void* image, int32_t number) {
  if (!s) return 0;
  uint32_t size = 0;
  // Only an image whose size the library recorded can be walked; anything else fails without
  // reading it.
  if (!image || !snd::loaded_size(image, size)) {
    // Nothing says how far the image reaches: it cannot be read safely.
    s->status = SndStatusDone;
    snd::fail("Invalid XMIDI sequence\n");
    return 0;
  }
  return SndInitSequence(s, image, size, number);
}

int SndInitSequence(SndSequence* s, const void* image, uint32_t size, int32_t number) {
  if (!s) return 0;
  SndXmidiDriver* d = s->driver;
  LockGuard lock(d);
  SndStopSequence(s);
  // The record is stopped and left Done whether or not the image turns out valid.
  s->status = SndStatusDone;
  const auto* bytes = static_cast<const uint8_t*>(image);
  Chunk form;
  if (!bytes || !find_sequence(bytes, size, number, form)) {
    snd::fail("Invalid XMIDI sequence\n");
    return 0;
  }
  Chunk timb, rbrn, evnt, c;
  const uint32_t end = form.at + form.size;
  // Chunks are walked inside the form after its 12-byte header; when an identifier repeats, the
  // last one wins.
  for (uint32_t at = form.at + 12; chunk_at(bytes, at, end, c); at = next_chunk(bytes, c)) {
    if (is_id(bytes + c.at, "TIMB")) timb = c;
    if (is_id(bytes + c.at, "RBRN")) rbrn = c;
    if (is_id(bytes + c.at, "EVNT")) evnt = c;
  }
  if (!evnt.found) {
    snd::fail("Invalid XMIDI sequence\n");
    return 0;
  }
  s->timb = timb.found ? bytes + timb.at : nullptr;
  s->timb_size = timb.found ? timb.size : 0;
  s->rbrn = rbrn.found ? bytes + rbrn.at : nullptr;
  s->rbrn_size = rbrn.found ? rbrn.size : 0;
  s->evnt = bytes + evnt.at + 8;
  // chunk_at guarantees at least 8 bytes, so the event data's size cannot go below 0.
  s->evnt_size = evnt.size - 8;
  s->indirect = nullptr;
  s->prefix_callback = nullptr;
  s->trigger_callback = nullptr;
  s->end_callback = nullptr;
  // A loop count of 1 plays the sequence once.
  s->loop_count = 1;
  SndRewindSequence(s);

  // The sequence's timbre list; a sequence without one asks for nothing.
  if (!s->timb) return 1;
  SndFlushMidi(d);
  const uint32_t n = std::min(s->timb_size, kSndMidiAreaSize);
  std::memcpy(area(d), s->timb, n);
  // The list is cut to 512 bytes and the rest of the area zeroed, so bytes left over from earlier
  // messages are not read as more entries.
  std::memset(area(d) + n, 0, kSndMidiAreaSize - n);
  SndRegs out{};
  SndCallDriver(d->descriptor, SndDrvInstallTimbres, nullptr, &out);
  // A non-zero AX means every timbre was installed; otherwise BX holds the failing bank in its
  // high byte and the patch in its low byte.
  if (out.ax != 0) return 1;
  std::snprintf(SndErrorText, kSndErrorTextSize, "Driver could not install timbre bank %u, patch %u\n",
                unsigned(out.bx >> 8), unsigned(out.bx & 0xFF));
  return 0;
}

void SndStartSequence(SndSequence* s) {
  // Free records are left alone; a start always rewinds to the beginning.
  if (!s || s->status == SndStatusFree) return;
  LockGuard lock(s->driver);
  SndStopSequence(s);
  SndRewindSequence(s);
  s->status = SndStatusPlaying;
}

void SndEndSequence(SndSequence* s) {
  if (!s || s->status == SndStatusFree) return;
  LockGuard lock(s->driver);
  SndStopSequence(s);
  s->status = SndStatusDone;
}

int32_t SndSequenceStatus(SndSequence* s) { return s ? s->status : 0; }

void SndSetSequenceLoopCount(SndSequence* s, int32_t count) {
  if (s) s->loop_count = count;
}

int32_t SndSequenceLoopCount(SndSequence* s) { return s ? s->loop_count : -1; }

namespace {

// The target of a tempo or volume ramp: at once, or one unit every `step` microseconds.
bool set_ramp(int32_t& current, int32_t& target, int32_t& accumulator, int32_t& step, int32_t value,
              int32_t milliseconds) {
  // The target is always stored; an unchanged value returns false and touches nothing else. With 0
  // ms the value jumps at once; otherwise step is the microseconds per unit of change: from 100 to
  // 50 over 500 ms gives 500000 / 50 = 10000.
  target = value;
  if (target == current) return false;
  if (milliseconds == 0) {
    current = target;
  } else {
    accumulator = 0;
    const int64_t distance = current > target ? int64_t(current) - target : int64_t(target) - current;
    step = int32_t(std::clamp<int64_t>(int64_t(milliseconds) * 1000 / distance, INT32_MIN, INT32_MAX));
  }
  return true;
}

}  // namespace

void SndSetSequenceTempo(SndSequence* s, int32_t percent, int32_t milliseconds) {
  if (!s) return;
  LockGuard lock(s->driver);
  set_ramp(s->tempo, s->tempo_target, s->tempo_accumulator, s->tempo_step, percent, milliseconds);
}

void SndSetSequenceVolume(SndSequence* s, int32_t volume, int32_t milliseconds) {
  if (!s) return;
  LockGuard lock(s->driver);
  // Channel volumes are sent only when the volume or its target changed.
  if (set_ramp(s->volume, s->volume_target, s->volume_accumulator, s->volume_step, volume, milliseconds))
    SndSendChannelVolumes(s);
}

int32_t SndSequenceTempo(SndSequence* s) { return s ? s->tempo : 0; }
int32_t SndSequenceVolume(SndSequence* s) { return s ? s->volume : 0; }

int32_t SndSequenceChannelValue(SndSequence* s, int channel, int controller) {
  // Channels are 1-16 here and 0-15 inside the sequence record.
  if (!s || channel < 1 || channel > kSndMidiChannels) return -1;
  return SndChannelValue(s, 0xB0 | (channel - 1), controller);
}

int32_t SndSequenceNoteCount(SndSequence* s, int channel) {
  if (!s || channel < 1 || channel > kSndMidiChannels) return 0;
  int32_t n = 0;
  // Free queue entries hold -1, so they never match a channel.
  for (int32_t c : s->note_channel) n += c == channel - 1;
  return n;
}

SndPrefixCallback SndSetPrefixCallback(SndSequence* s, SndPrefixCallback fn) {
  if (!s) return nullptr;
  // Returns the callback that was set before.
  return std::exchange(s->prefix_callback, fn);
}

SndTriggerCallback SndSetTriggerCallback(SndSequence* s, SndTriggerCallback fn) {
  if (!s) return nullptr;
  return std::exchange(s->trigger_callback, fn);
}

SndSequenceCallback SndSetSequenceEndCallback(SndSequence* s, SndSequenceCallback fn) {
  if (!s) return nullptr;
  return std::exchange(s->end_callback, fn);
}

void SndSetIndirectTable(SndSequence* s, const uint8_t* table) {
  if (s) s->indirect = table;
}

void SndSetSequenceUserWord(SndSequence* s, int index, uintptr_t value) {
  if (s && index >= 0 && index < kSndSequenceUserWords) s->user[size_t(index)] = value;
}

uintptr_t SndSequenceUserWord(SndSequence* s, int index) {
  if (!s || index < 0 || index >= kSndSequenceUserWords) return 0;
  return s->user[size_t(index)];
}

void SndMapSequenceChannel(SndSequence* s, int logical, int physical) {
  if (!s || logical < 1 || logical > kSndMidiChannels || physical < 1 || physical > kSndMidiChannels) return;
  // Stored 0-based; SndSequenceChannelMap adds 1 back.
  s->channel_map[size_t(logical - 1)] = physical - 1;
}

int32_t SndSequenceChannelMap(SndSequence* s, int logical) {
  if (!s || logical < 1 || logical > kSndMidiChannels) return 0;
  return s->channel_map[size_t(logical - 1)] + 1;
}

SND_END
