// The input script: malformed lines, conditions (time, frame, input wait) and typed input reaching the
// console through the keyboard controller and BIOS.
#include "platform/dos/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/capture.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/mouse_int.h"
#include "platform/services/mouse_driver.h"
#include "testing/scripted_host_clock.h"

namespace script_test {

using ::testing::HasSubstr;

TEST(ScriptParse, MalformedLinesAreErrorsNamingTheLine) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"kye Esc", "unknown action 'kye'"},
      {"key NoSuchKey", "unknown key"},
      {"+5 parsecs key Esc", "unknown action 'parsecs'"},
      {"+5x key Esc", "bad time"},
      {"type Ada", "quoted string"},
      {"type \"Ada", "unterminated string"},
      {"scan E0 1FF", "bad scan byte"},
      {"mouse click X", "mouse button"},
      {"joy x 1.5", "0 to 1"},
      {"frame two key A", "expected a number"},
      {"wait", "without an action"},
      {"+1s limit 10s", "limit takes no condition"},
      {"end now", "expected: end"},
  };
  for (const Case& c : cases) {
    std::string text = "# header\nwait key Enter\n" + std::string(c.line) + "\n";
    try {
      pc::parse_script(text, "t.scr");
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const pc::ConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr("t.scr:3:")) << c.line;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.line;
    }
  }
}

TEST(ScriptParse, ReadsEveryConditionAndAction) {
  auto lines = pc::parse_script(
      "@200t key Esc\n+100ms down LShift   # comment\nframe 300 capture match\nwait type \"A\\\"b\\n\"\n"
      "scan E0 48 e0 c8\nmouse move 5 -3\nmouse to 10 20\nmouse press L\njoy y 0.25\njoy button 1 down\n"
      "limit 900s\nend\n",
      "t");
  ASSERT_EQ(lines.size(), 12u);
  using W = pc::ScriptLine::When;
  using Op = pc::ScriptLine::Op;
  EXPECT_EQ(lines[0].when, W::At);
  EXPECT_EQ(lines[0].value, 200u * 65536);
  EXPECT_EQ(lines[1].when, W::After);
  EXPECT_EQ(lines[1].op, Op::Down);
  EXPECT_EQ(lines[2].when, W::Frame);
  EXPECT_EQ(lines[2].value, 300u);
  EXPECT_EQ(lines[2].text, "match");
  EXPECT_EQ(lines[3].when, W::Wait);
  EXPECT_EQ(lines[3].text, "A\"b\n");
  EXPECT_EQ(lines[4].bytes, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
  EXPECT_EQ(lines[5].b, -3);
  EXPECT_EQ(lines[8].op, Op::JoyAxis);
  EXPECT_DOUBLE_EQ(lines[8].p, 0.25);
  EXPECT_EQ(lines[10].op, Op::Limit);
  EXPECT_EQ(lines[11].op, Op::End);
}

// A program that reports when it sees each input.
uint64_t g_seen_at[4];
char g_line[64];

TEST(ScriptRun, WaitTypesOnlyOnceTheProgramWaitsAndLinesGetEditingKeys) {
  pc::Machine m(pc::Config::headless().script(
      "wait type \"ab\\bc\\n\"\n"  // Backspace edits the line
      "wait key Up\n"
      "wait down LCtrl\nkey Z\nup LCtrl\n"));
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        dos::delay(2000);  // busy: no input polls, so no typing yet
        if (!dos::fgets(g_line, sizeof g_line, dos::con_in())) return 1;
        g_seen_at[0] = pc::Machine::current().clock().now();
        int k0 = dos::getch(), k1 = dos::getch();
        if (k0 != 0 || k1 != 0x48) return 2;
        char more[8];
        if (dos::fgets(more, sizeof more, dos::con_in())) return 3;  // Ctrl-Z at the start: end of input
        return 0;
      },
      {});
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_STREQ(g_line, "ac\n");
  EXPECT_GE(g_seen_at[0], 2 * pc::kPitHz);
  EXPECT_EQ(r.console, "ac\n^Z\n");
}

// A `wait` after a key acts only once the program has had that key, its release included, and polls in vain
// again: a program that asks for one key at a time gets more keys than the BIOS buffer holds (15), none
// lost and none typed ahead of its question.
std::string g_keys;
TEST(ScriptRun, WaitKeysComeOneAtATimeAfterTheProgramTookTheLast) {
  const std::string letters = "abcdefghijklmnopqrst";
  std::string script;
  for (char c : letters) script += std::string("wait key ") + c + "\n";
  pc::Machine m(pc::Config::headless().script(script + "limit 60s\n"));
  g_keys.clear();
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        // Questions asked at once after each answer, and a pause (a beep, a new screen) after every seventh:
        // nothing may be typed meanwhile, ahead of the question after it.
        for (size_t i = 0; i < 20; ++i) {
          g_keys.push_back(char(dos::getch()));
          if (i % 7 == 6) {
            dos::delay(100);
            if (dos::kbhit()) return 1;
          }
        }
        return 0;
      },
      {});
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(g_keys, letters);
}

// A card whose scan-out the test sets: a strip while its mode is being set, black before the first picture
// of a mode, then a picture of one grey.
struct SettableCard : pc::DisplaySource {
  int width = 8, height = 1;
  uint8_t grey = 0;
  bool active() const override { return true; }
  pc::Frame scanout() override {
    pc::Frame f{width, height, {}};
    f.rgb.assign(size_t(width) * size_t(height) * 3, grey);
    return f;
  }
};
SettableCard g_card;

TEST(ScriptRun, TimeAndFrameConditionsAndEnd) {
  pc::Machine m(pc::Config::headless().script("@1s key A\nframe 3 key B\n+500ms end\n"));
  g_card.width = 640, g_card.height = 480, g_card.grey = 60;  // a picture at each present
  m.display().set_source(&g_card);
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        pc::Machine& mm = pc::Machine::current();
        for (int i = 0; i < 2; ++i) {
          int k = dos::getch();
          g_seen_at[i] = mm.clock().now();
          if (i == 0) {
            if (k != 'a') return 1;
            for (int f = 0; f < 3; ++f) {
              dos::delay(100);
              mm.display().present();
            }
          } else if (k != 'b') {
            return 2;
          }
        }
        for (;;) dos::delay(100);
      },
      {});
  m.display().set_source(nullptr);
  EXPECT_EQ(r.status, pc::RunStatus::ScriptEnd) << r.diagnostic;
  EXPECT_GE(g_seen_at[0], pc::kPitHz);
  EXPECT_LT(g_seen_at[0], pc::kPitHz + pc::ms_to_ticks(20));
  EXPECT_GE(g_seen_at[1], pc::kPitHz + pc::ms_to_ticks(300));
  EXPECT_GE(r.virtual_us, 1800000u);
  EXPECT_LT(r.virtual_us, 1900000u);
}

TEST(ScriptRun, LimitBoundsTheWholeRunWhereverItStands) {
  pc::Machine m(pc::Config::headless().script("wait key Esc\nwait key Esc\nlimit 3s\n"));
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        for (;;) dos::delay(50);
      },
      {});
  EXPECT_EQ(r.status, pc::RunStatus::ScriptEnd);
  EXPECT_GE(r.virtual_us, 3000000u);
  EXPECT_LT(r.virtual_us, 3100000u);
}

// A program that polls the buttons once every `period` ms, `polls` times, noting what each poll saw.
std::string g_polled;
int poll_buttons(int period, int polls) {
  pc::mouse_int(0);
  for (int i = 0; i < polls; ++i) {
    g_polled.push_back(char('0' + (pc::mouse_int(3).bx() & 7)));
    dos::delay(unsigned(period));
  }
  return 0;
}

TEST(ScriptRun, ClickHoldsTheButtonUntilAPollHasSeenIt) {
  // Two clicks straight after each other and a third later: each is seen down by a poll and up again
  // before the next; the 80 ms poll period is longer than a key tap's hold.
  g_polled.clear();
  pc::Machine m(pc::Config::headless().script("@100ms mouse click L\nmouse click R\n@1s mouse click L\n"));
  pc::RunResult r = m.run([](int, char**) { return poll_buttons(80, 25); }, {});
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  std::string runs;  // the polled states without repeats
  for (char c : g_polled)
    if (runs.empty() || runs.back() != c) runs.push_back(c);
  EXPECT_EQ(runs, "0102010") << g_polled;
}

// When the program's handler saw the left button go down and up, in the program's own time, click by click.
struct ClickTimes {
  std::vector<uint64_t> downs, ups;
  uint64_t clock_at_first_down = 0;
};
ClickTimes g_click;
void click_handler(pc::Regs& r) {
  const uint64_t now = pc::Machine::current().program_time();
  if (r.ax() & pc::MouseDriver::kLeftDown) {
    if (g_click.downs.empty()) g_click.clock_at_first_down = pc::Machine::current().clock().now();
    g_click.downs.push_back(now);
  }
  if (r.ax() & pc::MouseDriver::kLeftUp) g_click.ups.push_back(now);
}

// A program busy until the first click comes, on a loaded host (the clock runs far ahead of its own time) or
// on a fast one (its entries' costs run its own time far ahead of the clock), then waiting, or still busy,
// until it has seen `g_clicks` clicks, neither reading the buttons nor presenting: each button goes up a
// second of its own time after it went down, and a click given right after another comes a second of its
// own time after the button went up, however far the clock stood from that time or ran meanwhile.
bool g_busy_while_held = false;
size_t g_clicks = 1;
int busy_until_clicked(int, char**) {
  pc::Machine& m = pc::Machine::current();
  pc::mouse_int(0);
  pc::Regs r;
  r.eax = 0x0C;
  r.ecx = pc::MouseDriver::kLeftDown | pc::MouseDriver::kLeftUp;
  const pc::FarPtr h = pc::callback_ref(click_handler);
  r.es = h.sel;
  r.edx = h.off;
  pc::int86(0x33, r);
  for (uint32_t i = 0; g_click.downs.empty(); ++i) pc::outp(0x80, uint8_t(i));
  for (uint32_t i = 0; g_click.ups.size() < g_clicks && m.program_time() < g_click.downs.back() + 4 * pc::kPitHz;
       ++i) {
    if (g_busy_while_held) {
      pc::outp(0x80, uint8_t(i));
    } else {
      pc::idle();
    }
  }
  pc::mouse_int(0);
  return 0;
}

TEST(ScriptRun, InRealTimeAClickReleasesASecondOfTheProgramsOwnTimeAfterItsPress) {
  struct Case {
    uint64_t per_read_ns;  // host time at every read of its clock: how loaded the host is
    const char* script;
    size_t clicks;
    bool busy_while_held;
  } cases[] = {{200'000, "@1s mouse click L\n", 1, false},
               {2'000'000, "@1s mouse click L\n", 1, false},
               {2'000'000, "@3s mouse click L\n", 1, false},
               {200'000, "@1s mouse click L\n", 1, true},
               {2'000'000, "@1s mouse click L\nmouse click L\n", 2, false},
               {400, "@1s mouse click L\nmouse click L\n", 2, false},
               {400, "@1s mouse click L\nmouse click L\n", 2, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.per_read_ns) + " ns a read, " + k.script +
                 (k.busy_while_held ? "busy while held" : "waiting while held"));
    g_click = ClickTimes{};
    g_busy_while_held = k.busy_while_held;
    g_clicks = k.clicks;
    pc::Machine m(pc::Config::headless().set("pace", "realtime").script(k.script));
    suite_testing::ScriptedHostClock host(k.per_read_ns);
    host.attach(m);
    const pc::RunResult r = m.run(busy_until_clicked, {});
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    ASSERT_EQ(g_click.downs.size(), g_clicks);
    ASSERT_EQ(g_click.ups.size(), g_clicks);
    if (k.per_read_ns < 1000) {
      EXPECT_GT(g_click.downs[0], g_click.clock_at_first_down + pc::ms_to_ticks(500))
          << "its own time ahead of the clock";
    }
    for (size_t i = 0; i < g_clicks; ++i) {
      const uint64_t held = g_click.ups[i] - g_click.downs[i];
      EXPECT_GE(held, pc::ms_to_ticks(1000)) << "click " << i << " held";
      EXPECT_LE(held, pc::ms_to_ticks(1020)) << "click " << i << " held";
      if (i + 1 == g_clicks) break;
      const uint64_t up = g_click.downs[i + 1] - g_click.ups[i];
      EXPECT_GE(up, pc::ms_to_ticks(1000)) << "up after click " << i;
      EXPECT_LE(up, pc::ms_to_ticks(1020)) << "up after click " << i;
    }
  }
}

// `frame N` counts the pictures a mode shows, not the presents of a card setting its mode; a capture asked
// for while the mode is being set is the mode's first whole picture.
TEST(ScriptRun, FramesCountPicturesShownAndCapturesWaitForAWholePicture) {
  pc::Machine m(pc::Config::headless().script("@100ms capture early\nframe 2 capture second\n"));
  m.display().set_source(&g_card);
  g_card = SettableCard{};
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        pc::Machine& mm = pc::Machine::current();
        auto present = [&mm](int width, int height, uint8_t grey) {
          g_card.width = width, g_card.height = height, g_card.grey = grey;
          mm.display().present();
          dos::delay(20);
        };
        for (int height : {1, 1, 400, 400}) present(8, height, 0);  // the timing half set: a strip
        dos::delay(200);                                              // `early` is asked for meanwhile
        present(640, 480, 0);                                         // the new mode, black before its picture
        present(640, 480, 40);                                        // picture 1
        present(640, 480, 80);                                        // picture 2
        present(640, 480, 120);                                       // picture 3
        return 0;
      },
      {});
  m.display().set_source(nullptr);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(m.capture().pictures(), 3u);
  const auto& named = m.capture().named();
  ASSERT_TRUE(named.contains("early") && named.contains("second"));
  for (const auto& [name, f] : named) {
    EXPECT_EQ(f.width, 640) << name;
    EXPECT_EQ(f.height, 480) << name;
  }
  EXPECT_EQ(named.at("early").rgb.at(0), 40) << "the first picture of the mode";
  EXPECT_EQ(named.at("second").rgb.at(0), 80) << "taken at the second picture";
}

// A card that knows its picture's size and blackness from its state, as the KVX card does, and counts its
// scan-outs: counting pictures scans out none of the presents, only the pictures a capture writes.
struct CountingCard : SettableCard {
  int scans = 0;
  pc::Frame scanout() override {
    ++scans;
    return SettableCard::scanout();
  }
  std::pair<int, int> picture_size() override { return {width, height}; }
  bool black() override { return grey == 0; }
  // What is shown now, scanned out (and counted) only when called, as the KVX card keeps it.
  std::function<pc::Frame()> scanout_later() override {
    return [this, shown = SettableCard(*this)]() mutable {
      ++scans;
      return shown.scanout();
    };
  }
};
CountingCard g_counting;

TEST(ScriptRun, CountingPicturesScansOutOnlyThePicturesCaptured) {
  pc::Machine m(pc::Config::headless().script("frame 2 capture second\nframe 30 capture thirtieth\n"));
  m.display().set_source(&g_counting);
  g_counting = CountingCard{};
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        pc::Machine& mm = pc::Machine::current();
        auto present = [&mm](int width, int height, uint8_t grey) {
          g_counting.width = width, g_counting.height = height, g_counting.grey = grey;
          mm.display().present();
          dos::delay(20);
        };
        present(8, 1, 0);  // a mode being set, then its black before the first picture
        present(640, 480, 0);
        for (int i = 1; i <= 40; ++i) present(640, 480, uint8_t(i));  // pictures 1 to 40, grey i
        return 0;
      },
      {});
  m.display().set_source(nullptr);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(m.capture().pictures(), 40u);
  EXPECT_EQ(g_counting.scans, 2) << "42 presents, 2 pictures captured";
  const auto& named = m.capture().named();
  ASSERT_TRUE(named.contains("second") && named.contains("thirtieth"));
  EXPECT_EQ(named.at("second").rgb.at(0), 2);
  EXPECT_EQ(named.at("thirtieth").rgb.at(0), 30);
}

// Frames kept every N presents keep the run's last picture as well: the last present's, whatever the card
// shows after it, scanned out once when asked for, not at every present.
TEST(ScriptRun, FramesKeptEveryNScanOutOnlyTheirsAndTheLastPictureWhenAskedFor) {
  pc::Machine m(pc::Config::headless().set("capture.frames", "every=10"));
  m.display().set_source(&g_counting);
  g_counting = CountingCard{};
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        pc::Machine& mm = pc::Machine::current();
        g_counting.width = 640, g_counting.height = 480;
        for (int i = 1; i <= 42; ++i) {
          g_counting.grey = uint8_t(i);
          mm.display().present();
          dos::delay(20);
        }
        g_counting.grey = 99;  // drawn, never presented
        return 0;
      },
      {});
  m.display().set_source(nullptr);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(m.capture().frames().size(), 4u);
  EXPECT_EQ(g_counting.scans, 4) << "42 presents, 4 frames kept";
  const std::optional<pc::Frame> last = m.capture().last_picture();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->width, 640);
  EXPECT_EQ(last->rgb.at(0), 42);
  EXPECT_EQ(g_counting.scans, 5);
}

}  // namespace script_test
