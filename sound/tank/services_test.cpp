// The tank build's services: the deferred timer interrupt under the service lock, the PIT divisors, the
// memory locks and their sizes, conventional memory given back, and its eighteen preferences.
#include <gtest/gtest.h>

#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "sound/tank/testing/tank_machine.h"

namespace services_test {

using snd_tank_testing::LockCall;
using snd_tank_testing::TankMachine;

struct Calls {
  static inline std::vector<uint64_t> at;  // virtual time of each call
  static inline int bios = 0;
  static void on_tick(uintptr_t) { at.push_back(pc::Machine::current().clock().now()); }
  static void on_1c() { ++bios; }
};

struct ServiceLock : TankMachine {
  pc::FarPtr old_1c{};
  SndTimer timer = kSndNoTimer;
  void SetUp() override {
    TankMachine::SetUp();
    Calls::at.clear();
    Calls::bios = 0;
    old_1c = dos::getvect(0x1C);
    dos::setvect(0x1C, pc::isr_ref(&Calls::on_1c));
    timer = SndAllocTimer(&Calls::on_tick);
    SndSetTimerRate(timer, 200);
    SndStartTimer(timer);
  }
  void TearDown() override {
    TankMachine::TearDown();
    dos::setvect(0x1C, old_1c);
  }
  // Runs to just after the next n interrupts.
  void interrupts(int n) { m.advance_to(m.clock().now() + uint64_t(n) * 5966); }
};

TEST_F(ServiceLock, HeldOverThreePeriodsTheNextInterruptRunsTheThreeDeferredCallsAndItsOwnInARow) {
  EXPECT_EQ(dos::getvect(8), pc::isr_ref(&SndTimerInterruptDeferred));
  interrupts(2);
  ASSERT_EQ(Calls::at.size(), 2u);
  SndEnterServiceLock();
  interrupts(3);
  EXPECT_EQ(Calls::at.size(), 2u);  // time counted, nothing called
  SndLeaveServiceLock();
  EXPECT_EQ(SndServiceLockCount(), 0);
  interrupts(1);
  ASSERT_EQ(Calls::at.size(), 6u);
  // The four calls of the interrupt after the release come at one moment.
  EXPECT_EQ(Calls::at[2], Calls::at[5]);
  EXPECT_GT(Calls::at[2], Calls::at[1]);
  EXPECT_EQ(m.pic().isr(), 0);
}

TEST_F(ServiceLock, HeldForASecondTheBiosTickStillComesEighteenTimesAndNoCallbackRunsTillTheRelease) {
  SndEnterServiceLock();
  SndEnterServiceLock();  // nested: both must be left
  const uint32_t t0 = pc::far_read32({pc::kFlatData, 0x46C});
  interrupts(200);
  SndLeaveServiceLock();
  interrupts(0);
  EXPECT_TRUE(Calls::at.empty());
  EXPECT_EQ(pc::far_read32({pc::kFlatData, 0x46C}) - t0, 200u * 5000 / 54925);
  EXPECT_EQ(Calls::bios, int(200u * 5000 / 54925));
  SndLeaveServiceLock();
  interrupts(1);
  EXPECT_EQ(Calls::at.size(), 201u);
}

// Warnings of an end-of-interrupt that found no interrupt in service.
size_t lone_eois(pc::Machine& m) {
  size_t n = 0;
  for (const pc::Log::Entry& e : m.log().entries()) n += e.text.find("with nothing in service") != std::string::npos;
  return n;
}

TEST_F(ServiceLock, EachTickIsAcknowledgedOnce_TheTicksThatGoOnToTheBiosByTheBiosItself) {
  m.log().clear();
  const uint32_t t0 = pc::far_read32({pc::kFlatData, 0x46C});
  interrupts(200);
  // 200 ticks at 200 Hz: every callback ran, the BIOS tick came 18 times, no acknowledgement was one
  // too many and none was missing.
  EXPECT_EQ(Calls::at.size(), 200u);
  EXPECT_EQ(pc::far_read32({pc::kFlatData, 0x46C}) - t0, 200u * 5000 / 54925);
  EXPECT_EQ(lone_eois(m), 0u);
  EXPECT_EQ(m.pic().isr(), 0);
  interrupts(1);
  EXPECT_EQ(Calls::at.size(), 201u);
}

TEST_F(ServiceLock, TimerServicesLeaveTheInterruptFlagAlone) {
  // The fighting games' build disables interrupts here; this build holds the service lock instead.
  pc::cli();
  SndSetTimerRate(timer, 120);
  SndStopTimer(timer);
  SndStartTimer(timer);
  EXPECT_FALSE(pc::flags() & 0x200);
  pc::sti();
  EXPECT_EQ(SndServiceLockCount(), 0);
  EXPECT_EQ(SndCurrentPitCount(), 9943u);
}

TEST_F(TankMachine, PitDivisorsForPeriods) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {5000, 5966}, {8333, 9943}, {1000, 1193}, {54924, 0}, {54925, 0}, {60000, 0}, {100, 119}};
  for (const auto& [us, count] : cases) {
    SndPitDivisor(us);
    EXPECT_EQ(SndCurrentPitCount(), count) << us;
    EXPECT_EQ(m.pit().reload(0), count) << us;
  }
  SndPitDivisor(54925);
}

TEST_F(TankMachine, LocksCoverBothEndsInEitherOrderAndEachModuleLocksItsSizesOnce) {
  m.log().clear();
  EXPECT_EQ(SndLockBlock(0x20000, 0), 1);
  EXPECT_EQ(SndLockRegion(0x30010, 0x30000), 1);
  SndUnlockBlock(0x20000, 0);
  SndUnlockRegion(0x30000, 0x30010);
  EXPECT_EQ(locks(), (std::vector<LockCall>{
                         {true, 0x20000, 1}, {true, 0x30000, 17}, {false, 0x20000, 1}, {false, 0x30000, 17}}));

  // A locked block: its bytes and one more, locked at its address and unlocked again when freed.
  m.log().clear();
  void* block = SndAllocLocked(100);
  ASSERT_NE(block, nullptr);
  SndFreeLocked(block, 100);
  SndFreeLocked(nullptr, 100);
  const uint32_t at = pc::lin(block);
  EXPECT_EQ(locks(), (std::vector<LockCall>{{true, at, 101}, {false, at, 101}}));

  // Start-up locked the core already; the digital module locks its state and the mixer's tables once.
  auto sizes = [this] {
    std::vector<uint32_t> out;
    for (const LockCall& c : locks())
      if (c.lock && c.start >= 0xFFF00000u) out.push_back(c.size);
    return out;
  };
  m.log().clear();
  SndLockCoreModule();
  EXPECT_TRUE(sizes().empty());
  SndLockDigitalModule();
  SndLockDigitalModule();
  SndLockMixer();
  EXPECT_EQ(sizes(), (std::vector<uint32_t>{1, 129, 5, 5, 5, 13, 13, 5, 5, 5, 1, 513, 513}));
  SndShutdown();
  m.log().clear();
  SndStartup();
  EXPECT_EQ(sizes(), (std::vector<uint32_t>{1, 65, 73, 257, 25, 5, 5}));
}

TEST_F(TankMachine, DriversTakeLockedConventionalMemoryAndGiveItBackInAnyOrder) {
  const uint32_t original = SndGetRealVector(0x66);
  m.log().clear();
  SndDigitalDriver* dig = install();
  ASSERT_NE(dig, nullptr) << SndErrorText;
  const SndDriver* first = dig->descriptor;
  // The image and the DMA block are locked as allocated: paragraphs times 16, plus one.
  bool image_locked = false, dma_locked = false;
  for (const LockCall& c : locks()) {
    image_locked |= c.lock && c.start == first->linear && c.size == (first->image_size + 15) / 16 * 16 + 1;
    dma_locked |= c.lock && c.start == dig->dma_linear && c.size == (dig->dma_size + 15) / 16 * 16 + 1;
  }
  EXPECT_TRUE(image_locked);
  EXPECT_TRUE(dma_locked);
  EXPECT_EQ(dig->device_initialised, 1);

  pc::drivers::DriverImageOptions test_image = pc::drivers::digital_image();
  test_image.kind = pc::drivers::kKindTest;
  const auto bytes = pc::drivers::write_driver_image(test_image);
  SndDriver* second = SndInstallDriver(bytes.data(), uint32_t(bytes.size()));
  ASSERT_NE(second, nullptr) << SndErrorText;
  // Header fields are packed: read by value.
  const auto previous = [second] { return uint32_t{second->header->previous_vector}; };
  EXPECT_EQ(previous(), first->far_pointer | first->header->entry);
  EXPECT_GT(m.dosmem().live_blocks(), 0u);

  // The older image goes first: the newer one now chains past it, and the vector stays the newer's. Its
  // device is shut down (function 306h, through DPMI 0300h) before any of its blocks goes back (0101h).
  m.log().enable(pc::Log::Kind::Svc);
  const size_t from = m.log().entries().size();
  SndUninstallDigitalDriver(dig);
  size_t last_call = 0, first_free = 0;
  for (size_t i = from; i < m.log().entries().size(); ++i) {
    const auto& e = m.log().entries()[i];
    if (e.kind != pc::Log::Kind::Svc || e.op != pc::Log::Op::In || e.addr != 0x31) continue;
    if ((e.value & 0xFFFF) == 0x0300) last_call = i;
    if ((e.value & 0xFFFF) == 0x0101 && first_free == 0) first_free = i;
  }
  ASSERT_NE(first_free, 0u);
  EXPECT_LT(last_call, first_free) << "no driver call after a block was freed";
  EXPECT_EQ(m.drivers().calls().back().fn, SndDrvShutdownDevice);
  EXPECT_EQ(previous(), original);
  EXPECT_EQ(SndGetRealVector(0x66), second->far_pointer | second->header->entry);
  SndUninstallDriver(second);
  EXPECT_EQ(SndGetRealVector(0x66), original);
  EXPECT_EQ(m.dosmem().live_blocks(), 0u);
}

TEST_F(TankMachine, EighteenPreferencesWithTheSpareAtFifteen) {
  const int32_t defaults[] = {200, 1, 32768, 100, 16, 100, 655, 0, 0, 1, 120, 8, 127, 1, 0, 0, 1, 1};
  ASSERT_EQ(kSndPrefCount, 18);
  for (int i = 0; i < kSndPrefCount; ++i) EXPECT_EQ(SndPrefs[i], defaults[i]) << i;
  EXPECT_EQ(SndPrefScanDefaultIo, 16);
  EXPECT_EQ(SndPrefVdmSafeDma, 17);
  EXPECT_EQ(SndSetPreference(17, 0), 1);
  EXPECT_EQ(SndSetPreference(18, 5), 0);
  EXPECT_EQ(SndSetPreference(-1, 5), 0);
  EXPECT_EQ(SndPrefs[17], 0);
}

}  // namespace services_test
