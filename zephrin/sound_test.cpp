// The SoundBlaster driver on the virtual card, DMA controller and interrupt controller: the BLASTER value,
// the ports of start, interrupt and shutdown, the refilled halves as the card plays them (music looped,
// effects mixed and held to 0..255) and the failures before and during the start.
#include "zephrin/sound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/jmisc.h"
#include "platform/core/faults.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"
#include "testing/wav_probe.h"

namespace zephrin {
namespace sound_test {

TEST(Blaster, ReadsHexValuesOfAIAndDAndRefusesWhatTheDriverCannotServe) {
  const struct {
    const char* text;
    int port, irq, dma;  // port 0: refused
  } cases[] = {
      {"A220 I5 D1 H5 P330 T6", 0x220, 5, 1},
      {"a240 i7 d3", 0x240, 7, 3},
      {"T6 D2 P330 I2 A280", 0x280, 2, 2},  // any order; other letters passed over
      {"A220I5 D1", 0, 0, 0},               // I is not read: the number runs on to the blank
      {"A220 I10 D1", 0, 0, 0},             // hexadecimal: IRQ 16
      {"I5 D1", 0, 0, 0},                   // no port
      {"A220 I5", 0, 0, 0},                 // no channel
      {"A220 I8 D1", 0, 0, 0},
      {"A220 I5 D0", 0, 0, 0},
      {"A220 I5 D4", 0, 0, 0},
      {"AFFFFFFFFFFFF I5 D1", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& k : cases) {
    const auto s = parse_blaster(k.text);
    EXPECT_EQ(s.has_value(), k.port != 0) << k.text;
    if (s && k.port) {
      EXPECT_EQ(s->port, k.port) << k.text;
      EXPECT_EQ(s->irq, k.irq) << k.text;
      EXPECT_EQ(s->dma, k.dma) << k.text;
    }
  }
}

TEST(DmaBuffer, StaysWithinOne64KPage) {
  const struct {
    uint32_t block, start;
  } cases[] = {{0x02000, 0x02000}, {0x1E000, 0x1E000}, {0x1DFFF, 0x1DFFF}, {0x1E001, 0x20000}, {0x10000, 0x10000}};
  for (const auto& k : cases) {
    const uint32_t s = dma_buffer_start(k.block);
    EXPECT_EQ(s, k.start) << std::hex << k.block;
    EXPECT_EQ(s >> 16, (s + kSbBufferBytes - 1) >> 16);
    EXPECT_LE(s + kSbBufferBytes, k.block + 16384);
  }
}

// A program on a headless machine whose C: holds `files`; the ports of the card, the DMA controller and the
// interrupt mask are logged, and the sound is captured.
struct SbRun {
  pc::testing::TestFolder c, out;
  pc::Config config;
  std::vector<pc::Log::Entry> log;
  std::vector<uint8_t> wav;
  SbRun() {
    config = pc::Config::headless().drive('C', c.str()).cwd("C:\\");
    config.set("log.ports", "0x02-0x0C,0x21,0x81-0x83,0x220-0x22F")
        .set("log.irq", "on")
        .set("capture.audio", "on")
        .set("capture.dir", out.str())
        .script("wait key space\nlimit 600s\n");
  }
  pc::RunResult run(const std::function<void()>& body, const std::function<void(pc::Machine&)>& before = {}) {
    static std::function<void()> program;
    program = body;
    pc::RunResult r;
    {
      pc::Machine m(config);
      if (before) before(m);
      reset_sb_state();
      r = m.run(
          [](int, char**) {
            program();
            return 0;
          },
          {});
      log.assign(m.log().entries().begin(), m.log().entries().end());
    }
    if (out.exists("dsp-0.wav")) wav = pc::wav_probe::read_wav(out.path() / "dsp-0.wav").data;
    return r;
  }
  // The port writes, "PPPP=VV", in order.
  std::vector<std::string> writes() const {
    std::vector<std::string> w;
    for (const auto& e : log)
      if (e.kind == pc::Log::Kind::Ports && e.op == pc::Log::Op::Write) {
        char b[16];
        std::snprintf(b, sizeof b, "%04X=%02X", e.addr, e.value);
        w.push_back(b);
      }
    return w;
  }
  bool touched(uint32_t first, uint32_t last) const {
    return std::any_of(log.begin(), log.end(), [&](const pc::Log::Entry& e) {
      return e.kind == pc::Log::Kind::Ports && e.addr >= first && e.addr <= last;
    });
  }
};

// Waits for the card's next interrupt, then refills.
void next_half() {
  const int count = sb_state.irq_count;
  while (sb_state.irq_count == count) pc::idle();
  sb_refill();
}

std::string music_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(0x50 + (i * 7 + i / 4096 * 13) % 0x60);
  return s;
}

TEST(SbDriver, PlaysTheMusicLoopedWithEffectsMixedAndPutsEverythingBackAtExit) {
  SbRun run;
  const std::string music = music_bytes(2 * 4096 + 8192);  // n * 4096 + 8192 bytes: loops on a half
  run.c.write("MUSIC.RAW", music);
  std::vector<uint8_t> a(6000), loud(5000, 0xFF), quiet(100, 0x00), d(100);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(0x80 + int(i % 40) - 20);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(0x70 + i % 32);
  pc::FarPtr vector_before{}, vector_after{};
  uint8_t mask_after = 0;
  const int halves = 8;
  const pc::RunResult r = run.run([&] {
    vector_before = dos::getvect(13);
    sb_init();
    sb_start_music("MUSIC.RAW");
    auto guest = [](const std::vector<uint8_t>& v) {
      void* p = common::xmalloc(v.size());
      std::copy(v.begin(), v.end(), static_cast<uint8_t*>(pc::ptr<uint8_t>(pc::lin(p), v.size())));
      return pc::lin(p);
    };
    const uint32_t ga = guest(a), gl = guest(loud), gq = guest(quiet), gd = guest(d);
    sb_play(2, ga, uint32_t(a.size()));  // in the halves of output 2 and 3
    next_half();
    next_half();
    sb_play(0, gl, uint32_t(loud.size()));  // output 4: saturates both ways
    sb_play(1, gq, uint32_t(quiet.size()));
    next_half();
    sb_play(0, gd, uint32_t(d.size()));  // cuts the loud one: output 5 holds only d
    for (int i = 3; i < halves; ++i) next_half();
    sb_shutdown();
    vector_after = dos::getvect(13);
    mask_after = pc::inp(0x21);
    for (uint32_t p : {ga, gl, gq, gd}) dos::free(pc::ptr<uint8_t>(p));
  });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none());
  EXPECT_THAT(r.console, ::testing::HasSubstr("mem = "));
  EXPECT_EQ(vector_after, vector_before);
  EXPECT_TRUE(mask_after & 0x20);

  // What the card played: output k is music bytes k * 4096 on, looped, with the effects of that half.
  std::vector<std::vector<std::pair<const std::vector<uint8_t>*, size_t>>> mixed(halves);
  mixed[2] = {{&a, 0}};
  mixed[3] = {{&a, 4096}};
  mixed[4] = {{&loud, 0}, {&quiet, 0}};
  mixed[5] = {{&d, 0}};
  ASSERT_GE(run.wav.size(), size_t(halves) * 4096);
  for (size_t k = 0; k < mixed.size(); ++k)
    for (size_t i = 0; i < 4096; ++i) {
      int want = uint8_t(music[(k * 4096 + i) % music.size()]);
      for (const auto& [effect, from] : mixed[k])
        if (from + i < effect->size()) want = std::clamp(want + int((*effect)[from + i]) - 0x80, 0, 255);
      ASSERT_EQ(run.wav[k * 4096 + i], want) << "output half " << k << " byte " << i;
    }

  // The ports: start-up, music start, one block per interrupt, shutdown.
  const std::vector<std::string> w = run.writes();
  char page[16], lo[16], hi[16];
  std::snprintf(page, sizeof page, "0083=%02X", sb_state.page);
  std::snprintf(lo, sizeof lo, "0002=%02X", sb_state.offset & 0xFF);
  std::snprintf(hi, sizeof hi, "0002=%02X", sb_state.offset >> 8);
  const std::vector<std::string> start = {"0226=01", "0226=00", "022C=40", "022C=D3", "022C=D1", "0021=" + w.at(5).substr(5),
                                          "000A=05", "000B=59", page, "000C=00", lo, hi, "0003=FF", "0003=1F", "000A=01",
                                          "022C=14", "022C=FF", "022C=0F"};
  ASSERT_GE(w.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + long(start.size())), start);
  EXPECT_EQ(std::stoi(w.at(5).substr(5), nullptr, 16) & 0x20, 0);  // IRQ 5 unmasked
  const std::vector<std::string> stop = {"0226=01", "0226=00", "000A=05", "022C=D0", "022C=D3"};
  ASSERT_GE(w.size(), start.size() + stop.size() + 1);
  EXPECT_EQ(std::vector<std::string>(w.end() - long(stop.size()) - 1, w.end() - 1), stop);
  EXPECT_EQ(std::stoi(w.back().substr(5), nullptr, 16) & 0x20, 0x20);
  int irqs = 0;
  for (const auto& e : run.log) irqs += e.kind == pc::Log::Kind::Irq && e.op == pc::Log::Op::Eoi && e.addr == 5;
  EXPECT_GE(irqs, halves);
  // Each interrupt re-arms one 4096-byte block.
  const long blocks = std::count(w.begin(), w.end(), "022C=14");
  EXPECT_EQ(blocks, irqs + 1);
}

TEST(SbDriver, FailsBeforeAnyPortWithoutAUsableBlasterAndLeavesTheVectorWithoutLowMemory) {
  const struct {
    const char* blaster;  // nullptr: none
    const char* text;
  } cases[] = {
      {nullptr, "SOUND : Blaster variable not found in environment."},
      {"I5 D1", "SOUND : DSP not reset or not found."},
      {"A220 I9 D1", "SOUND : DSP not reset or not found."},
      {"A220 I5 D0", "SOUND : DSP not reset or not found."},
      {"A2A0 I5 D1", "SOUND : DSP not reset or not found."},  // no card answers there
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.blaster ? k.blaster : "none");
    SbRun run;
    if (k.blaster)
      run.config.set("env.BLASTER", k.blaster);
    else
      run.config.set("sb", "none");
    const pc::RunResult r = run.run([] { sb_init(); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, ::testing::HasSubstr(k.text));
    EXPECT_TRUE(r.leaks.none());
    EXPECT_FALSE(run.touched(0x02, 0x0C));
    EXPECT_FALSE(run.touched(0x21, 0x21));
    EXPECT_FALSE(run.touched(0x220, 0x22F));
  }

  SbRun run;
  pc::FarPtr before{}, after{};
  static pc::FarPtr* seen[2];
  seen[0] = &before, seen[1] = &after;
  const pc::RunResult r = run.run(
      [] {
        *seen[0] = dos::getvect(13);
        dos::atexit([] { *seen[1] = dos::getvect(13); });
        sb_init();
      },
      [](pc::Machine& m) { m.faults().dosmem.fail_next(); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.console, ::testing::HasSubstr("ERROR: Not enough free low memory."));
  EXPECT_EQ(after, before);
  const std::vector<std::string> w = run.writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(std::stoi(w.back().substr(5), nullptr, 16) & 0x20, 0x20);  // masked again
}

}  // namespace sound_test
}  // namespace zephrin
