// Bad platform input through a deliverable's real main: options, option files and script lines that are
// out of type or range each stop the start with a message naming what was wrong and a non-zero exit,
// before anything is allocated for them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"

namespace bad_input_test {

using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

// What a refused start may hold at most: the machine itself, never a table sized by a bad number.
constexpr long kMostKb = 1024 * 1024;

struct Case {
  std::string name;
  std::string options;       // PC_OPTIONS (the drive and frontend are added)
  std::string script;        // script lines, when the case is one
  std::vector<std::string> says;  // what the message must name
};

TEST(BadInput, EachBadOptionOrScriptLineEndsTheStartNamingItWithANonZeroExit) {
  TestFolder c, folder;
  folder.mkdir("sub");
  const std::vector<Case> cases = {
      {"handles past int", "dos.handles=34359738408", "", {"dos.handles", "34359738408"}},
      {"heap past 2^63", "heap=8589934592g", "", {"heap", "8589934592g"}},
      {"limit past the clock", "limit=15460126010709s", "", {"limit", "15460126010709s"}},
      {"stall past the clock", "watchdog.stall=18446744073709551615ms", "", {"watchdog.stall"}},
      {"flag word", "pci.bios=perhaps", "", {"pci.bios", "perhaps"}},
      {"mouse word", "mouse=maybe", "", {"mouse", "maybe"}},
      {"card timing", "card.timing=sometimes", "", {"card.timing", "sometimes"}},
      {"negative scale", "scale=-3", "", {"scale", "-3"}},
      {"junk after sb", "sb=220,5,1,5junk", "", {"sb", "220,5,1,5junk"}},
      {"junk after rtc", "rtc=1996-06-01 12:00:00junk", "", {"rtc", "1996-06-01 12:00:00junk"}},
      {"unknown frontend", "frontend=tv", "", {"frontend", "tv"}},
      {"read stop at read 0", "stop.read=A.OVX,0,limit", "", {"stop.read", "A.OVX,0,limit"}},
      {"read stop of no kind", "stop.read=A.OVX,2,later", "", {"stop.read", "A.OVX,2,later"}},
      {"read stop without a name", "stop.read=,2,fault", "", {"stop.read", ",2,fault"}},
      {"window without display", "frontend=window", "", {"frontend", "window", "display"}},
      {"script is a folder", "script=" + folder.str() + "/sub", "", {"script", folder.str() + "/sub", "folder"}},
      {"script file missing", "script=" + folder.str() + "/none.scr", "", {"script", "none.scr"}},
      {"mouse motion past 32 bits", "", "mouse move 2147483647 0", {"t.scr:2:", "mouse move 2147483647 0"}},
      {"mouse motion cut to 267", "", "mouse move 4294967563 0", {"t.scr:2:", "4294967563"}},
      {"mouse position", "", "mouse to 0 -99999", {"t.scr:2:", "-99999"}},
      {"joystick button cut to 0", "", "joy button 4294967296 down", {"t.scr:2:", "4294967296"}},
      {"time past the clock", "", "@15460126010709s key Esc", {"t.scr:2:", "15460126010709s"}},
      {"relative time past the clock", "", "+281474976710656t key Esc", {"t.scr:2:", "281474976710656t"}},
      {"script limit past the clock", "", "limit 99999999999999999999", {"t.scr:2:", "99999999999999999999"}},
      {"NUL in a line", "", std::string("ke\0y Esc", 8), {"t.scr:2:", "ke\\x00y Esc"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string options = "frontend=headless;limit=20s;drive.C=" + c.str() + ";" + k.options;
    if (!k.script.empty()) {
      c.write("t.scr", "wait key Enter\n" + k.script + "\nlimit 10s\n");
      options += ";script=" + c.str() + "/t.scr";
    }
    HostRun r = pc::testing::run_host(pc::testing::program("pc-hello"),
                                      HostRunOptions{{"PC_CONFIG=/dev/null", "PC_OPTIONS=" + options}});
    EXPECT_EQ(r.exit_code, 125) << r.err;
    for (const std::string& s : k.says) EXPECT_THAT(r.err, HasSubstr(s));
    EXPECT_THAT(r.out, Not(HasSubstr("What is your name?"))) << "the program started";
    EXPECT_LT(r.max_rss_kb, kMostKb);
  }
}

TEST(BadInput, AFolderOrAMissingFileAsPcConfigIsAnError) {
  TestFolder folder;
  for (const std::string& path : {folder.str(), folder.str() + "/absent.cfg"}) {
    HostRun r = pc::testing::run_host(pc::testing::program("pc-hello"),
                                      HostRunOptions{{"PC_CONFIG=" + path, "PC_OPTIONS=frontend=headless"}});
    EXPECT_EQ(r.exit_code, 125) << path;
    EXPECT_THAT(r.err, HasSubstr("PC_CONFIG"));
    EXPECT_THAT(r.err, HasSubstr("'" + path + "'"));
  }
}

}  // namespace bad_input_test
