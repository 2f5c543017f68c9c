// The checked memory and file helpers and the stop they end in: each failure's assertion text, the one key
// the stop waits for, exit code 1 and nothing left open.
#include "common/jmisc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/fatal_error.h"
#include "platform/dos/test_folder.h"
#include "testing/headless_stop.h"

namespace jmisc_test {

using namespace common;
using ::testing::HasSubstr;

// Each failing step returns its own code from 2 to 6, so the exit code names the check that
// failed. The leak check shows that every buffer was freed and every handle closed.
TEST(Jmisc, LoadFileReadsAWholeFileIntoTheDosHeapAndTheHandleHelpersMoveBytes) {
  pc::testing::TestFolder c;
  // The length 8 is passed explicitly so the zero byte inside the data is kept.
  c.write("DATA.BIN", std::string("\x01\x02\x00\xFF" "tail", 8));
  c.write("EMPTY.BIN", "");
  const pc::RunResult r = suite_testing::run_stopping(
      [](int, char**) {
        long size = -1;
        auto* bytes = static_cast<const char*>(load_file("DATA.BIN", &size));
        if (size != 8 || std::string(bytes, 8) != std::string("\x01\x02\x00\xFF" "tail", 8)) return 2;
        dos::free(const_cast<char*>(bytes));
        // An empty file still gives a non-null buffer, because load_file asks the heap for at
        // least one byte; size comes back as 0.
        void* empty = load_file("EMPTY.BIN", &size);
        if (!empty || size != 0) return 3;
        dos::free(empty);

        const int fd = xopen("OUT.BIN", dos::kOCreat | dos::kOTrunc | dos::kORdWr | dos::kOBinary);
        // After ten digits are written, a seek to offset 4 makes the next 3-byte read return
        // "456".
        if (xwrite(fd, "0123456789", 10) != 10 || xseek(fd, 4, dos::kSeekSet) != 0) return 4;
        char got[3] = {};
        if (xread(fd, got, 3) != 3 || std::string(got, 3) != "456" || xclose(fd) != 0) return 5;

        dos::FILE* f = xfopen("OUT.BIN", "rb");
        char first[2];
        // xfread returns its size argument, here 2, not the number of items read.
        if (xfread(first, 2, 1, f) != 2 || std::string(first, 2) != "01" || xfclose(f) != 0) return 6;
        return 0;
      },
      c.str());
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none());
}

TEST(Jmisc, EachFailureStopsWithItsTextAfterOneKeyAndLeavesNothingOpen) {
  const struct {
    pc::ProgramMain run;
    const char* text;
  } cases[] = {
      {[](int, char**) { return load_file("NONE.BIN", nullptr) ? 0 : 2; },
       "\n\n\n\nassertion failed : ..\\common\\jmisc : 61 : fin != NULL\n"},
      {[](int, char**) { return xopen("NONE.BIN", dos::kORdOnly); },
       "\n\n\n\nassertion failed : ..\\common\\jmisc : 75 : fd != -1\n"},
      {[](int, char**) {
         char buf[16];
         // Asking for eleven bytes from a ten-byte file is a short read, so the stop closes the
         // handle first.
         return xread(xopen("TEN.BIN", dos::kORdOnly | dos::kOBinary), buf, 11);
       },
       "assertion failed : ..\\common\\jmisc : 89 : 0\n"},
      {[](int, char**) { return xfopen("NONE.BIN", "rb") ? 0 : 2; },
       "assertion failed : ..\\common\\jmisc : 111 : fd != 0\n"},
      {[](int, char**) {
         char buf[16];
         // Three items of 4 bytes need 12 bytes, but only two whole items fit in ten, so fread
         // falls short of n.
         return int(xfread(buf, 4, 3, xfopen("TEN.BIN", "rb")));
       },
       "assertion failed : ..\\common\\jmisc : 125 : 0\n"},
      {[](int, char**) { return xmalloc(0x7FFFFFF0u) ? 0 : 2; }, "\n\nmalloc(2147483632) failed\n"},
  };
  // Each case gets a fresh folder, and TEN.BIN must come back unchanged after the stop.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    pc::testing::TestFolder c;
    c.write("TEN.BIN", "0123456789");
    const pc::RunResult r = suite_testing::run_stopping(k.run, c.str());
    EXPECT_EQ(r.status, pc::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, HasSubstr(k.text));
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
    EXPECT_EQ(c.read("TEN.BIN"), "0123456789");
  }
}

TEST(FatalError, TheMessageIsCutToItsBufferAndTheShutdownRunsFirstOnce) {
  pc::testing::TestFolder c;
  const pc::RunResult r = suite_testing::run_stopping(
      [](int, char**) -> int {
        set_fatal_shutdown([] {
          dos::printf("[display down]");
          fatal_error("again\n");  // a failure inside the shutdown stops at once, without it
        });
        fatal_error("%s", std::string(300, 'm').c_str());
      },
      c.str());
  EXPECT_EQ(r.exit_code, 1);
  // The shutdown's own stop came first; it ran without the hook.
  EXPECT_EQ(r.console.find("[display down]\n\nagain\n"), r.console.find("[display down]"));
  // The 300-character outer message never reaches the console.
  EXPECT_THAT(r.console, ::testing::Not(HasSubstr("mmm")));

  const pc::RunResult cut = suite_testing::run_stopping(
      [](int, char**) -> int { fatal_error("%s", std::string(300, 'm').c_str()); }, c.str());
  EXPECT_EQ(cut.exit_code, 1);
  // Without a hook, only 255 of the 300 characters are printed after the two newlines.
  EXPECT_THAT(cut.console, HasSubstr("\n\n" + std::string(255, 'm')));
  EXPECT_THAT(cut.console, ::testing::Not(HasSubstr(std::string(256, 'm'))));
}

}  // namespace jmisc_test
