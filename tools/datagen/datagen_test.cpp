// The generator as a command: reproducible trees and manifests, one set alone, the fixtures, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/dos/test_folder.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/runner.h"
#include "tools/datagen/sets.h"

namespace datagen_test {

using namespace datagen::testing;
using pc::testing::TestFolder;

int generate(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::string error;
  const auto o = datagen::parse_options(args, error);
  if (!o) {
    if (err) *err = error;
    return 2;
  }
  std::ostringstream s;
  const int rc = datagen::generate(*o, s);
  if (err) *err = s.str();
  return rc;
}

// The manifest's lines for the files below one folder.
std::string lines_below(const std::string& manifest, const std::string& folder) {
  std::istringstream in(manifest);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.substr(66).starts_with(folder + "/")) out += line + "\n";
  return out;
}

TEST(Datagen, TwoRunsGiveTheSameTreeAndManifestAsTheBuildsAndOneSetAloneTheSameBytes) {
  // The build wrote its data set with the program, in another process: that is the first run, and this
  // one must give the same manifest. The manifest holds every file's hash, so equal manifests checked
  // by sha256sum against this tree mean the same bytes.
  TestFolder a, only;
  ASSERT_EQ(generate({"--out", a.str()}), 0);
  const auto ta = tree(a.path());
  EXPECT_GT(ta.size(), 150u);
  EXPECT_EQ(read_file(a.path() / "MANIFEST.sha256"), read_file(data_dir() / "MANIFEST.sha256"));
  // The manifest in the form sha256sum checks, every file listed.
  const std::string manifest = read_file(a.path() / "MANIFEST.sha256");
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), long(ta.size()) - 1);
  EXPECT_EQ(std::system(("cd '" + a.str() + "' && sha256sum --quiet -c MANIFEST.sha256").c_str()), 0);
  // The build's data set, every fixture's base, still holds those bytes.
  EXPECT_EQ(std::system(("cd '" + data_dir().string() + "' && sha256sum --quiet -c MANIFEST.sha256").c_str()), 0);

  ASSERT_EQ(generate({"--out", only.str(), "--only", "dravik"}), 0);
  const std::string m = read_file(only.path() / "MANIFEST.sha256");
  EXPECT_EQ(m, lines_below(manifest, "dravik-cd") + lines_below(manifest, "dravik-hd"));
  EXPECT_FALSE(fs::exists(only.path() / "dravik2"));
}

// One fixture a test, so that ctest runs them side by side.
struct FixtureCase {
  const char* fixture;
  std::vector<std::string> changed;  // files whose lines differ from the base's (absent: removed)
  std::vector<std::string> folders;  // folders of the base set
  bool from_scratch = false;         // the second run writes the base set itself rather than copying it
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.fixture; }

class DatagenFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DatagenFixture, IsReproducibleAndItsBaseButForItsChange) {
  // Made twice from the build's data set, as the tests' set-up makes every fixture; where the case says so,
  // the second time with its base set written afresh, which must give the same tree.
  const FixtureCase& c = GetParam();
  const std::string base = read_file(data_dir() / "MANIFEST.sha256");
  TestFolder one, two;
  ASSERT_EQ(generate({"--fixture", c.fixture, "--base", data_dir().string(), "--out", one.str()}), 0);
  if (c.from_scratch) {
    ASSERT_EQ(generate({"--fixture", c.fixture, "--out", two.str()}), 0);
  } else {
    ASSERT_EQ(generate({"--fixture", c.fixture, "--base", data_dir().string(), "--out", two.str()}), 0);
  }
  EXPECT_TRUE(tree(one.path()) == tree(two.path()));
  std::string expected;
  for (const std::string& f : c.folders) expected += lines_below(base, f);
  const std::string got = read_file(one.path() / "MANIFEST.sha256");
  // The same lines but those of the changed files.
  auto without = [&](const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (std::find(c.changed.begin(), c.changed.end(), line.substr(66)) == c.changed.end()) out += line + "\n";
    return out;
  };
  EXPECT_EQ(without(got), without(expected));
  EXPECT_NE(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Each, DatagenFixture,
    ::testing::Values(
        FixtureCase{"missing:dravik-cd/BMP/aback.bmp", {"dravik-cd/bmp/aback.bmp"}, {"dravik-cd", "dravik-hd"}},
        FixtureCase{"missing:dravik2/MIDI/btheme.xmi", {"dravik2/midi/btheme.xmi"}, {"dravik2"}, true},
        FixtureCase{"ini-6", {"dravik-hd/draviko/dravikr.ini"}, {"dravik-cd", "dravik-hd"}},
        FixtureCase{"long-effect", {"dravik-cd/sound/blood/aatk.8"}, {"dravik-cd", "dravik-hd"}},
        FixtureCase{"missing:zephrin/exps/ying00.3ds", {"zephrin/exps/ying00.3ds"}, {"zephrin"}},
        FixtureCase{"missing:zephrin/exps/title2.cvn", {"zephrin/exps/title2.cvn"}, {"zephrin"}},
        FixtureCase{"zeph-short", {"zephrin/exps/ying00.3ds"}, {"zephrin"}, true},
        FixtureCase{"zeph-p0", {"zephrin/exps/ying00.3ds"}, {"zephrin"}},
        FixtureCase{"zeph-grid16", {"zephrin/exps/surf.3ds"}, {"zephrin"}},
        FixtureCase{"zeph-music", {"zephrin/exps/tool.raw"}, {"zephrin"}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
      std::string name;
      for (const char* p = info.param.fixture; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(Datagen, TheIniAndLongEffectFixturesChangeWhatTheySay) {
  // What each change is.
  TestFolder ini, effect;
  ASSERT_EQ(generate({"--fixture", "ini-6", "--base", data_dir().string(), "--out", ini.str()}), 0);
  const std::string full = read_file(data_dir() / "dravik-hd/draviko/dravikr.ini");
  EXPECT_EQ(read_file(ini.path() / "dravik-hd/draviko/dravikr.ini") + "MOVIES=D:\\\r\n", full);
  ASSERT_EQ(generate({"--fixture", "long-effect", "--base", data_dir().string(), "--out", effect.str()}), 0);
  const std::string attack = read_file(effect.path() / "dravik-cd/sound/blood/aatk.8");
  EXPECT_EQ(attack.size(), 20000u);
  EXPECT_EQ(attack.substr(0, 3333), read_file(data_dir() / "dravik-cd/sound/blood/aatk.8"));
  EXPECT_EQ(attack.substr(11264, 3333), attack.substr(11264 - 3333, 3333));
}

TEST(Datagen, BadOptionsAndAnUnwritableFolderAreRefusedWithAMessage) {
  TestFolder t;
  t.write("file", "a file, not a folder");
  t.write("made/MANIFEST.sha256", "");  // a finished data set without any set's folders
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "--out is needed"},
      {{"--out"}, 2, "unexpected '--out'"},
      {{"--out", t.str() + "/x", "--only", "dravik,tanks"}, 2, "no data set named 'tanks'"},
      {{"--out", t.str() + "/x", "--fixture", "qel-counts"}, 2, "no fixture named 'qel-counts'"},
      {{"--out", t.str() + "/x", "--fixture", "missing:dravik-cd/../../etc/passwd"}, 2, "no fixture named"},
      {{"--out", t.str() + "/x", "--fixture", "missing:nowhere/a.bmp"}, 2, "no fixture named"},
      {{"--out", t.str() + "/x", "--fixture", "missing:dravik-cd/BMP/none.bmp", "--base", data_dir().string()}, 1,
       "names no file of the set"},
      {{"--out", t.str() + "/file/data"}, 1, "file/data"},
      {{"--out", t.str() + "/file/data", "--only", "mordane"}, 1, "cannot write"},
      {{"--out", t.str() + "/x", "--base", data_dir().string()}, 2, "needs --fixture"},
      {{"--out", t.str() + "/x", "--fixture", "ini-6", "--base", t.str()}, 1, "no data set the generator wrote"},
      {{"--out", t.str() + "/x", "--fixture", "ini-6", "--base", t.str() + "/made"}, 1, "has no folder dravik-cd"},
      {{"--out", t.str() + "/made/", "--fixture", "ini-6", "--base", t.str() + "/made"}, 1, "the same folder"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(generate(c.args, &err), c.code) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// An unknown fixture's message lists every registered fixture once, a fixture that changes two sets too.
TEST(Datagen, AnUnknownFixtureListsEveryFixtureOnce) {
  std::string err;
  ASSERT_EQ(generate({"--out", "unused", "--fixture", "qel-counts"}, &err), 2);
  const size_t from = err.find("one of ");
  ASSERT_NE(from, std::string::npos) << err;
  std::istringstream listed(err.substr(from + 7, err.find(')', from) - from - 7));
  std::map<std::string, int> count;
  for (std::string name; listed >> name;) ++count[name];
  std::set<std::string> registered;
  for (const datagen::DataSet& s : datagen::all_sets())
    for (const datagen::FixtureDef& f : s.fixtures) registered.insert(f.name);
  EXPECT_TRUE(registered.contains("no-body-tag"));
  EXPECT_EQ(count.size(), registered.size()) << err;
  for (const std::string& name : registered) EXPECT_EQ(count[name], 1) << name << " in " << err;
}

}  // namespace datagen_test
