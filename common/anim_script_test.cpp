// The animation script's token readers over small scripts: what each record reads as, where a script ends,
// comments, case, limits and words that are no numbers.
#include "common/anim_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"

namespace anim_script_test {

struct AnimScriptTest : ::testing::Test {
  pc::testing::TestFolder c;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;

  void SetUp() override {
    machine = std::make_unique<pc::Machine>(pc::Config::headless().drive('C', c.str()));
    scope = std::make_unique<pc::Machine::Scope>(*machine);
  }
  void TearDown() override {
    scope.reset();
    machine.reset();
  }
  dos::FILE* open(const std::string& text) {
    c.write("s.ovv", text);
    return dos::fopen("C:\\S.OVV", "r");
  }
  // Every record until the end, as "f N" or "t TAG r0 .. r11" with the reals in %g.
  std::vector<std::string> records(const std::string& text) {
    dos::FILE* f = open(text);
    EXPECT_NE(f, nullptr);
    std::vector<std::string> out;
    common::ScriptRecord r;
    for (int kind = common::ReadScriptRecord(f, r); kind != common::kScriptEnd; kind = common::ReadScriptRecord(f, r)) {
      std::string line = (kind == common::kScriptFrame ? "f " : "t ") + std::to_string(r.number);
      if (kind == common::kScriptTransform)
        for (float v : r.reals) {
          char buf[32];
          std::snprintf(buf, sizeof buf, " %g", double(v));
          line += buf;
        }
      out.push_back(line);
    }
    dos::fclose(f);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(AnimScriptTest, RecordsOfSmallScripts) {
  const std::string m = " 1 0 0 0 1 0 0 0 1 0.5 -2 3e1";
  const std::string t = "t 7 1 0 0 0 1 0 0 0 1 0.5 -2 30";
  struct Case {
    const char* what;
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"keywords in any case, CR LF lines", "FRAME 0\r\nTransform 7" + m + "\r\nframe 1\r\n", {"f 0", t, "f 1"}},
      {"records across lines and tabs", "frame\n\t2 transform\n7\n" + m, {"f 2", t}},
      {"a comment where a number is expected", "frame # the guard\n 3\ntransform #x\n 7 1 0 0 #row\n 0 1 0 0 0 1 0.5 -2 3e1",
       {"f 3", t}},
      {"a comment where a keyword is expected ends the script", "frame 0\n# note\nframe 1\n", {"f 0"}},
      {"an unknown keyword ends the script", "frame 0\nbone 3\nframe 1\n", {"f 0"}},
      {"a number keeps its leading integer", "frame 12abc\n", {"f 12"}},
      {"a frame without a number ends the script", "frame x\nframe 1\n", {}},
      {"a tag that is no integer ends the script", "transform seven" + m, {}},
      {"a word that is no real is skipped", "transform 7 1 0 0 oops 0 1 0 0 0 1 0.5 -2 3e1\nframe 4", {t, "f 4"}},
      {"a script cut short inside a record", "frame 0\ntransform 7 1 0 0", {"f 0"}},
      {"nothing", "", {}},
      {"signs", "frame -3\nframe +4\n", {"f -3", "f 4"}},
  };
  for (const Case& k : cases) EXPECT_EQ(records(k.text), k.expected) << k.what;
}

TEST_F(AnimScriptTest, LimitsOfKeywordsNumbersAndComments) {
  // A keyword of 200 letters keeps 127: "frame" followed by letters is no keyword, the script ends.
  EXPECT_EQ(records("frame" + std::string(195, 'e') + " 1\n"), Lines{});
  // A number word of 300 characters is read as two words of 250 and 50.
  {
    dos::FILE* f = open("7" + std::string(249, 'x') + "42" + std::string(48, 'y') + " 5");
    int32_t a = 0, b = 0, five = 0;
    EXPECT_EQ(common::ReadScriptInt(f, &a), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(common::ReadScriptInt(f, &b), 1);
    EXPECT_EQ(b, 42);
    EXPECT_EQ(common::ReadScriptInt(f, &five), 1);
    EXPECT_EQ(five, 5);
    EXPECT_EQ(common::ReadScriptInt(f, &five), 0);  // the end
    dos::fclose(f);
  }
  // A comment line of 300 characters: the readers drop 255 of them and read on in the same line.
  {
    dos::FILE* f = open("# " + std::string(253, 'x') + " 42 more\n 7");
    int32_t v = 0;
    EXPECT_EQ(common::ReadScriptInt(f, &v), 1);
    EXPECT_EQ(v, 42);
    dos::fclose(f);
  }
  // A real reader skips words until a real and answers 0 only at the end.
  {
    dos::FILE* f = open("a b # 9\n c 2.5");
    float v = 0;
    EXPECT_EQ(common::ReadScriptFloat(f, &v), 1);
    EXPECT_EQ(v, 2.5f);
    EXPECT_EQ(common::ReadScriptFloat(f, &v), 0);
    dos::fclose(f);
  }
}

TEST(LowerCaseString, TurnsOnlyAToZ) {
  char text[] = "TransFORM @[`{ 12Z";
  EXPECT_EQ(common::LowerCaseString(text), text);
  EXPECT_STREQ(text, "transform @[`{ 12z");
}

}  // namespace anim_script_test
