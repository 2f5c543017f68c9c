// The console's text screen: control bytes, scrolling, the cursor in the BIOS data area, the transcript,
// and the picture drawn in the console font.
#include "platform/dos/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/core/machine.h"
#include "platform/dos/cp437.h"
#include "platform/dos/headless.h"
#include "platform/pc.h"

namespace console_test {

struct ConsoleFixture : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Console& con = m.con();
  uint8_t cursor_col() { return *m.mem().host(0x450); }
  uint8_t cursor_row() { return *m.mem().host(0x451); }
  uint16_t cell(int row, int col) {
    const uint8_t* p = m.mem().host(0xB8000 + uint32_t(row * 80 + col) * 2);
    return uint16_t(p[0] | p[1] << 8);
  }
};

TEST_F(ConsoleFixture, ControlBytes_MoveTheCursorAsTheTeletypeDoes) {
  con.write("ab\tc", true);
  EXPECT_EQ(cell(0, 8), 0x0700 | 'c');  // TAB stops every 8 columns
  con.write("\rX\bY\a", true);
  EXPECT_EQ(cell(0, 0), 0x0700 | 'Y');  // CR to column 0, BS one back, BEL shows nothing
  EXPECT_EQ(con.beeps(), 1u);
  con.write("\n", false);  // raw LF: down only
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_col(), 1);
  con.write("\n", true);  // a text stream's newline
  EXPECT_EQ(cursor_row(), 2);
  EXPECT_EQ(cursor_col(), 0);
  EXPECT_EQ(con.transcript(), "ab\tc\rX\bY\a\n\n");
}

// A program that draws its text screen through the BIOS shows it on the host too: teletype characters
// as UTF-8, and on a terminal a cursor move on the shown page as the terminal's escape sequence.
TEST_F(ConsoleFixture, BiosTeletypeAndCursorMoves_AreEchoedToTheHost) {
  pc::Machine::Scope scope(m);
  auto video = [](uint8_t ah, uint8_t al, uint8_t bh = 0, uint8_t dh = 0, uint8_t dl = 0) {
    pc::Regs r;
    r.set_ah(ah);
    r.set_al(al);
    r.set_bh(bh);
    r.set_dh(dh);
    r.set_dl(dl);
    pc::int86(0x10, r);
  };
  struct Case {
    bool terminal;
    const char* host;
  };
  for (const Case& c : {Case{true, "\x1b[6;11HHi\xe2\x98\xba\r\n"}, Case{false, "Hi\xe2\x98\xba\r\n"}}) {
    con.set_host_echo(true);
    con.set_host_terminal(c.terminal);
    ::testing::internal::CaptureStdout();
    video(0x02, 0, 0, 5, 10);  // row 5, column 10 of page 0
    video(0x02, 0, 1, 7, 7);   // page 1 is not shown: no move on the host
    for (uint8_t ch : {uint8_t('H'), uint8_t('i'), uint8_t(1), uint8_t('\a'), uint8_t('\r'), uint8_t('\n')})
      video(0x0E, ch);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.host) << "terminal " << c.terminal;
    EXPECT_EQ(cell(5, 10) & 0xFF, 'H');  // the teletype keeps the cell's attribute
  }
  con.set_host_echo(false);
}

TEST_F(ConsoleFixture, Output_ScrollsAtTheBottomAndWrapsLongLines) {
  for (int i = 0; i < 30; ++i) con.write("line " + std::to_string(i) + "\n", true);
  std::string screen = con.screen_text();
  EXPECT_EQ(screen.substr(0, 8), "line 6\nl");  // 30 lines and the empty last row: the first six scrolled off
  EXPECT_EQ(cursor_row(), 24);
  con.write(std::string(85, 'w'), true);
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_col(), 5);
  con.clear_screen();
  EXPECT_EQ(con.screen_text(), std::string(25, '\n'));
  EXPECT_EQ(con.transcript().back(), '\f');
}

// A run that prints for hours keeps only the end of its transcript in memory; the console capture is written
// as it goes and comes out whole, a CR LF that fell on the cut too.
TEST(ConsoleTranscript, LongRunKeepsItsEndAndWritesTheWholeCapture) {
  const auto dir = std::filesystem::temp_directory_path() / ("console-long-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  constexpr size_t kept = pc::Console::kTranscriptKept;
  std::string whole;  // what console.txt must hold
  size_t most = 0;
  {
    pc::Machine m{pc::Config::headless().set("capture.console", "on").set("capture.dir", dir.string())};
    pc::Headless frontend(m);
    m.con().set_host_echo(false);
    int shown = 0;
    const auto show = [&](const std::string& bytes, const std::string& as_text) {
      m.con().write(bytes, false);
      whole += as_text;
      if (++shown % 64 == 0 || bytes.size() > 1000) most = std::max(most, m.con().transcript().size());
    };
    // The first cut falls between the CR and the LF: kept + 1 bytes, then kept more.
    show(std::string(kept, 'a') + "\r", std::string(kept, 'a'));
    show("\n" + std::string(kept - 1, 'b'), "\n" + std::string(kept - 1, 'b'));
    for (int i = 0; whole.size() < 5 * kept; ++i) {
      const std::string line = "line " + std::to_string(i) + std::string(60, '.');
      show(line + "\r\n", line + "\n");
    }
    show("\xdb end", "\xdb end");
    EXPECT_LE(most, 2 * kept);
    const std::string end = m.con().transcript();
    EXPECT_GE(end.size(), kept);
    EXPECT_TRUE(whole.ends_with(end)) << "the transcript kept is the end of what was shown";
    frontend.finish(pc::RunResult{});
  }
  std::ifstream in(dir / "console.txt", std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(written.size(), pc::cp437_to_utf8(whole).size());
  EXPECT_TRUE(written == pc::cp437_to_utf8(whole)) << "console.txt differs from what was shown";
  std::filesystem::remove_all(dir);
}

TEST_F(ConsoleFixture, Render_DrawsGlyphsInTheTextPaletteOnBlack) {
  con.write("\xDB", true);  // full block
  pc::Frame f = m.display().current();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  EXPECT_EQ(f.pixel(0, 0), 0xAAAAAAu);
  EXPECT_EQ(f.pixel(7, 15), 0xAAAAAAu);
  EXPECT_EQ(f.pixel(8, 0), 0x000000u);
  // Every printable ASCII glyph has ink; the space has none.
  const auto& font = pc::console_font();
  for (int c = 0x21; c < 0x7F; ++c) {
    int ink = 0;
    for (int y = 0; y < pc::kGlyphHeight; ++y) ink += font[size_t(c * pc::kGlyphHeight + y)] != 0;
    EXPECT_GT(ink, 0) << "glyph " << c;
  }
  for (int y = 0; y < pc::kGlyphHeight; ++y) EXPECT_EQ(font[size_t(' ' * pc::kGlyphHeight + y)], 0);
}

TEST_F(ConsoleFixture, PictureSize_ComesWithoutDrawingAndIsTheDrawnPicturesInEachTextMode) {
  // The console's renderer, counted: its size (the mouse asks at every host pointer motion) draws nothing.
  int drawn = 0;
  m.display().set_text_renderer([&] {
    ++drawn;
    return con.render();
  });
  for (const uint8_t mode : {0x02, 0x03}) {
    SCOPED_TRACE(int(mode));
    pc::Regs r;
    r.set_ax(mode);
    m.int86(0x10, r);
    con.write("sized", true);
    drawn = 0;
    const std::pair<int, int> size = m.display().current_size();
    EXPECT_EQ(drawn, 0) << "the size drew the console";
    const pc::Frame f = m.display().current();
    ASSERT_EQ(drawn, 1);
    EXPECT_EQ(size, std::make_pair(f.width, f.height));
  }
}

TEST(Cp437, BytesBecomeTheirUnicodeCharactersInUtf8) {
  EXPECT_EQ(pc::cp437_to_utf8("A\xC9\xCD\xBB\x82\n"), "A\u2554\u2550\u2557\u00E9\n");
  EXPECT_EQ(pc::cp437_to_utf8("\x01\xFE"), "\u263A\u25A0");
}

}  // namespace console_test
