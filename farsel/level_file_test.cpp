// The level files: every resource type read back from small files made by the game's writer, the
// lookup order across two files, the enemy rebalance, the string lookup, truncated files, and every
// fatal end with its exact text.
#include "farsel/level_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farsel/level_writer.h"
#include "farsel/testing/farsel_test.h"
#include "platform/core/faults.h"
#include "platform/dos/console.h"
#include "orvane/orvane.h"
#include "orvane/constants.h"
#include "orvane/model.h"

namespace farsel {
namespace level_file_test {

using testing::fatal_messages;

// TearDown closes the scene only when open_scene opened it.
struct LevelFile : testing::FarselTest {
  void TearDown() override {
    if (scene_open) OvClose();
    FarselTest::TearDown();
  }
  // A level file on C: from resources, through the game's writer.
  void write(const char* path, const std::vector<MatrixEntry>& resources, const char* magic = "QVLK") {
    ASSERT_EQ(write_matrix(path, resources, magic), 0);
  }
  void open_scene() {
    // A null device is enough for building and reading clumps; the shape path lets OvReadShape
    // find s<id>.ovx on C:.
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    OvSetShapePath("C:\\", 1);
    scene_open = true;
  }
  // A program that loads each of its arguments as a level file.
  static int load_each(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) load_matrix(argv[i]);
    return 0;
  }
  pc::RunResult run_load(std::vector<std::string> files) { return m().run(load_each, std::move(files)); }
  bool scene_open = false;
};

// Reads entry i of a node's array by value; not for rshp, whose entries position holds 0.
template <class T>
T at(const pc::Lin<MatrixResource>& r, int i) {
  return pc::peek<T>(r->entries + uint32_t(i) * uint32_t(sizeof(T)));
}

// Builds a directory entry from a four-character tag.
MatrixEntry res(const char (&type)[5], int id, MatrixBody body) { return {matrix_type(type), id, std::move(body)}; }

TEST_F(LevelFile, EveryTypeReadsBackFieldByField_AndAnUnknownTypeIsSkipped) {
  MatrixBody sstf;
  // Seven 16-bit fields, ten 32-bit ones, then one 16-bit field, matching read_sstf's split.
  for (int i = 0; i < 7; ++i) sstf.u16(0xFF00 + i);
  for (uint32_t i = 0; i < 10; ++i) sstf.u32(0x80000000u + i * 0x01020304u);
  sstf.u16(0x1234);
  // The xtra resource has a type the reader does not know; it must be skipped without stopping the
  // resources after it.
  write("C:\\ALL.MAT",
        {res("STR#", 1007, MatrixBody().u16(3).text("GOOD LUCK").text("").text("KEY 1")),
         res("wrld", 3, MatrixBody().table({{1, 700, 65535, 0xFFA6}, {40, 12, 34, 90}})),
         res("wave", 10000, MatrixBody().table({{1, 2, 3, 4, 5, 6, 59, 65535}})),
         res("sstf", 1, sstf),
         res("xtra", 9, MatrixBody().u16(0xFFFF).u16(0xFFFF)),
         res("bval", 2, MatrixBody().u16(1).u16(23).u16(4).u16(0xFFF6).u16(40).u16(20).u16(9).u16(200).u16(5).u16(4)
                            .u32(150).u32(0x89ABCDEF).u16(0xFFFF)),
         res("wval", 1, MatrixBody().table({{0, 1, 2}, {17, 6, 4}})),
         res("enem", 4, MatrixBody().table({{7, 1, 2, 0}, {22, 2, 2, 5}})),
         res("mshp", 2001, MatrixBody().table({{4, 0, 0, 0}, {2, 270, 6, 3}})),
         res("rshp", 1001, MatrixBody().table({{1}, {2}, {18}})),
         res("shps", 1, MatrixBody().table({{15, 18, 176}, {245, 10053, 16}}))});
  load_matrix("C:\\ALL.MAT");

  char text[256];
  // The middle, empty string checks that a length of 0 still yields its own entry.
  EXPECT_EQ(get_matrix_string(1007, 0, text), 0);
  EXPECT_STREQ(text, "GOOD LUCK");
  EXPECT_EQ(get_matrix_string(1007, 1, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(get_matrix_string(1007, 2, text), 0);
  EXPECT_STREQ(text, "KEY 1");

  const auto w = find_resource(matrix.worlds, 3);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->count, 2);
  const WrldEntry w0 = at<WrldEntry>(w, 0);
  EXPECT_EQ(w0.type, 1);
  EXPECT_EQ(w0.a, 700.0f);
  // 65535 is an unsigned map coordinate and stays positive.
  EXPECT_EQ(w0.b, 65535.0f);
  EXPECT_EQ(w0.heading, -90.0f);  // the heading is signed
  EXPECT_EQ(at<WrldEntry>(w, 1).heading, 90.0f);

  const auto wave = find_resource(matrix.waves, 10000);
  ASSERT_TRUE(wave);
  EXPECT_EQ(at<WaveEntry>(wave, 0).values, (std::array<int32_t, 8>{1, 2, 3, 4, 5, 6, 59, 65535}));

  const auto s = find_resource(matrix.sstf, 1);
  ASSERT_TRUE(s);
  // sstf has no entry array; its values sit in the node itself.
  const auto sv = pc::peek<SstfResource>(s.addr).values;
  EXPECT_EQ(sv[0], 0xFF00);
  EXPECT_EQ(sv[6], 0xFF06);
  // The 32-bit values exceed the int32 range, so they are compared as unsigned.
  EXPECT_EQ(uint32_t(sv[7]), 0x80000000u);
  EXPECT_EQ(uint32_t(sv[16]), 0x80000000u + 9 * 0x01020304u);
  EXPECT_EQ(sv[17], 0x1234);

  // bval: C and D times 7, D's square, B and K signed, I and J whole 32-bit values.
  current_bval = find_resource(matrix.bvals, 2);
  // Kind 23 has no filled slot, so the lookup falls to current_bval. After the count 1 the body is
  // kind 23, A 4, B 0xFFF6, C 40, D 20, E 9, F 200, G 5, H 4, I 150, J and K 0xFFFF.
  const BvalEntry* b = find_bval_entry(23);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->strength, 4);
  // 0xFFF6 read as signed.
  EXPECT_EQ(b->retreat_flag, -10);
  EXPECT_EQ(b->look_range, 280.0f);
  EXPECT_EQ(b->fire_range, 140.0f);
  EXPECT_EQ(b->range_sq, 19600.0f);
  EXPECT_EQ(b->value_e, 9.0f);
  EXPECT_EQ(b->fire_rate, 200);
  EXPECT_EQ(b->speed, 5.0f);
  EXPECT_EQ(b->turn_rate, 4.0f);
  EXPECT_EQ(b->kill_value, 150);
  EXPECT_EQ(uint32_t(b->kill_bonus), 0x89ABCDEFu);
  EXPECT_EQ(b->weapon, -1);
  // 1 is the entry count, not any entry's kind, so nothing matches.
  EXPECT_EQ(find_bval_entry(1), nullptr);

  int damage = -7, cost = -7;
  // Key 17's entry is {17, 6, 4}; the first output gets the third field, the second output the
  // second field.
  EXPECT_EQ(get_wval_pair(17, &damage, &cost), 1);
  EXPECT_EQ(damage, 4);
  EXPECT_EQ(cost, 6);
  damage = cost = -7;
  // A missing key leaves both outputs as they were set.
  EXPECT_EQ(get_wval_pair(3, &damage, &cost), 0);
  EXPECT_EQ(damage, -7);
  EXPECT_EQ(cost, -7);

  const auto e = find_resource(matrix.enems, 4);
  ASSERT_TRUE(e);
  // 1 + 2 + 2 = 5 stays within 8, so the file's extra of 5 is kept.
  EXPECT_EQ(at<EnemEntry>(e, 1).extra, 5);

  const auto ms = find_resource(matrix.mshps, 2001);
  ASSERT_TRUE(ms);
  const MshpEntry part = at<MshpEntry>(ms, 1);
  EXPECT_EQ(part.shape, 2);
  EXPECT_EQ(part.angle, 270.0f);
  EXPECT_EQ(part.distance, 6.0f);
  EXPECT_EQ(part.height, 3.0f);

  const auto rs = find_resource(matrix.rshps, 1001);
  ASSERT_TRUE(rs);
  // rshp's array address is at values, after the zero word.
  const RshpResource rshp = pc::peek<RshpResource>(rs.addr);
  EXPECT_EQ(rshp.count, 3);
  EXPECT_EQ(rshp.unused, 0u);
  // Offset 8 is the third 32-bit value.
  EXPECT_EQ(pc::peek<int32_t>(rshp.values + 8), 18);

  const auto sh = find_resource(matrix.shps, 1);
  ASSERT_TRUE(sh);
  EXPECT_EQ(at<ShpsEntry>(sh, 1).shape, 10053);
  EXPECT_EQ(at<ShpsEntry>(sh, 1).parameter, 16);
}

// basic.mat then central.mat: the later file's resource of the same type and id hides the earlier one,
// lists run newest first, and the wval lookup takes the resource read last, whatever its id.
TEST_F(LevelFile, ALaterFileHidesAnEarlierOne_AndWvalComesFromTheLastRead) {
  // basic.mat holds wrld 5 with one entry, wrld 6 with none and wval 1; central.mat another wrld 5
  // with two entries and wval 9.
  write("C:\\BASIC.MAT", {res("wrld", 5, MatrixBody().table({{1, 0, 0, 0}})), res("wrld", 6, MatrixBody().table({})),
                          res("wval", 1, MatrixBody().table({{0, 1, 2}}))});
  write("C:\\CENTRAL.MAT", {res("wrld", 5, MatrixBody().table({{2, 0, 0, 0}, {3, 0, 0, 0}})),
                            res("wval", 9, MatrixBody().table({{0, 7, 8}}))});
  load_matrix("C:\\BASIC.MAT");
  load_matrix("C:\\CENTRAL.MAT");

  // Central's wrld 5 is found, not basic's.
  EXPECT_EQ(find_resource(matrix.worlds, 5)->count, 2);
  EXPECT_EQ(at<WrldEntry>(find_resource(matrix.worlds, 5), 0).type, 2);
  EXPECT_EQ(find_resource(matrix.worlds, 6)->count, 0);
  EXPECT_EQ(find_resource(matrix.worlds, 6)->entries, 0u);  // no entries, nothing allocated
  EXPECT_FALSE(find_resource(matrix.worlds, 7));
  // Hidden nodes still count.
  EXPECT_EQ(count_resources(matrix.worlds), 3);
  std::vector<int> order;
  for (auto r = first_resource(matrix.worlds); r; r = next_resource()) order.push_back(r->id);
  // Central's 5 was read last and leads, then basic's 6 and 5 in reverse read order.
  EXPECT_EQ(order, (std::vector<int>{5, 6, 5}));

  int damage = 0, cost = 0;
  // Key 0 in central's wval 9: value1 7 goes to cost, value2 8 to damage.
  EXPECT_EQ(get_wval_pair(0, &damage, &cost), 1);
  EXPECT_EQ(damage, 8);
  EXPECT_EQ(cost, 7);
}

TEST_F(LevelFile, EnemyGroupsAreCutToEightEnemiesFromTheFront) {
  struct Case {
    std::vector<std::vector<int>> groups;        // type, minimum, maximum, extra
    std::vector<std::vector<int>> after;         // the same after reading
    int count;
  };
  // First case: 1 + 3 + 3 + 3 = 10, groups 0 and 1 each give one to reach 8, group 2 keeps 3.
  // Third: 1 + 9 + 1 = 11, group 0 drops three times to 6 with extra 3, group 1's maximum of 1
  // cannot drop and its minimum of 6 stays. Last: seven kept groups of maximum 2 give 15, and each
  // drops once to reach 8.
  const std::vector<Case> cases = {
      {{{7, 3, 3, 0}, {8, 3, 3, 0}, {9, 3, 3, 0}}, {{7, 2, 2, 1}, {8, 2, 2, 1}, {9, 3, 3, 0}}, 3},
      {{{7, 2, 2, 0}, {8, 1, 1, 0}, {22, 1, 1, 0}, {25, 1, 1, 0}, {45, 1, 1, 0}},
       {{7, 2, 2, 0}, {8, 1, 1, 0}, {22, 1, 1, 0}, {25, 1, 1, 0}, {45, 1, 1, 0}}, 5},  // 1 + 6: unchanged
      {{{7, 0, 9, 0}, {8, 6, 1, 0}}, {{7, 0, 6, 3}, {8, 6, 1, 0}}, 2},  // only maxima above 1 give
      {{{7, 9, 9, 4}}, {{7, 7, 7, 6}}, 1},                                // the minimum follows the maximum
      // Ten groups: seven are kept and counted; the three others stay untouched behind them.
      {std::vector<std::vector<int>>(10, {7, 1, 2, 0}),
       {{7, 1, 1, 1}, {7, 1, 1, 1}, {7, 1, 1, 1}, {7, 1, 1, 1}, {7, 1, 1, 1}, {7, 1, 1, 1}, {7, 1, 1, 1},
        {7, 1, 2, 0}, {7, 1, 2, 0}, {7, 1, 2, 0}},
       7},
  };
  int id = 1;
  for (const Case& c : cases) {
    // Lists are cleared before each case so only this case's resource is present.
    reset_matrix();
    write("C:\\ENEM.MAT", {res("enem", id, MatrixBody().table(c.groups))});
    load_matrix("C:\\ENEM.MAT");
    const auto r = find_resource(matrix.enems, id);
    ASSERT_TRUE(r);
    // For the ten-group case the stored count drops to 7.
    EXPECT_EQ(r->count, c.count) << "case " << id;
    for (size_t i = 0; i < c.after.size(); ++i) {
      const EnemEntry e = at<EnemEntry>(r, int(i));
      EXPECT_EQ((std::vector<int>{e.type, e.minimum, e.maximum, e.extra}), c.after[i]) << "case " << id << " group " << i;
    }
    ++id;
  }
}

TEST_F(LevelFile, StringLookup_MissesPrintWhyLeaveTheTextEmptyAndGive1) {
  // 255 is the longest length a length byte can give; string resource 5 has a count of 0.
  write("C:\\STR.MAT", {res("STR#", 1007, MatrixBody().u16(2).text("ONE").text(std::string(255, 'Z'))),
                        res("STR#", 5, MatrixBody().u16(0))});
  load_matrix("C:\\STR.MAT");
  struct Case {
    int id, index, result;
    std::string text, printed;
  };
  const Case cases[] = {
      {1007, 0, 0, "ONE", ""},
      {1007, 1, 0, std::string(255, 'Z'), ""},  // the longest string fills the 256-byte buffer
      {1007, 2, 1, "", "Could not find string 2\n"},
      {1007, -1, 1, "", "Could not find string -1\n"},
      {5, 0, 1, "", "Could not find string 0\n"},  // no strings at all
      {1008, 0, 1, "", "Could not find string ID 1008\n"},
  };
  for (const Case& c : cases) {
    char out[256];
    // Filling with 'x' shows that even a miss writes the terminator.
    std::memset(out, 'x', sizeof out);
    // Only what this call prints is compared.
    const size_t before = m().con().transcript().size();
    EXPECT_EQ(get_matrix_string(c.id, c.index, out), c.result) << c.id << "/" << c.index;
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(m().con().transcript().substr(before), c.printed);
  }
}

// A file cut short reads on: every byte past its end is 0xFF.
TEST_F(LevelFile, ATruncatedFileReadsOnWith0xFF) {
  write("C:\\FULL.MAT", {res("wrld", 1, MatrixBody().table({{3, 10, 20, 0}, {4, 30, 40, 90}})),
                         res("bval", 1, MatrixBody().u16(1).u16(7).u16(2))});
  // The whole file as the writer made it.
  std::string bytes = folder.read("FULL.MAT");
  // 6 header bytes, two 14-byte directory entries, the wrld count, the first 8-byte entry and 4
  // bytes of the second: its type and a survive, its b and heading read 0xFFFF.
  folder.write("CUT.MAT", bytes.substr(0, 6 + 2 * 14 + 2 + 8 + 4));  // inside the second world entry
  load_matrix("C:\\CUT.MAT");
  const auto w = find_resource(matrix.worlds, 1);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->count, 2);
  EXPECT_EQ(at<WrldEntry>(w, 1).type, 4);
  EXPECT_EQ(at<WrldEntry>(w, 1).a, 30.0f);
  EXPECT_EQ(at<WrldEntry>(w, 1).b, 65535.0f);
  // 0xFFFF read as a signed heading.
  EXPECT_EQ(at<WrldEntry>(w, 1).heading, -1.0f);
  // The bval body lies wholly past the end: 65535 entries of 0xFF bytes.
  current_bval = find_resource(matrix.bvals, 1);
  ASSERT_TRUE(current_bval);
  // The count itself was read past the end.
  EXPECT_EQ(current_bval->count, 65535);
  // Every field reads 0xFFFF, so the kind is 65535, outside the slots, and the lookup goes to
  // current_bval.
  const BvalEntry* b = find_bval_entry(65535);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->weapon, -1);
  EXPECT_EQ(b->retreat_flag, -1);
  EXPECT_EQ(uint32_t(b->kill_value), 0xFFFFFFFFu);
  // The last entry was filled by copying and matches the first byte for byte.
  const BvalEntry& last = at<BvalEntry>(current_bval, 65534);
  EXPECT_EQ(std::memcmp(&last, b, sizeof last), 0);

  // Strings: the first cut inside its text, the second wholly past the end (255 bytes of 0xFF).
  write("C:\\FULL.MAT", {res("STR#", 4, MatrixBody().u16(2).text("ABCDEF").text("G"))});
  bytes = folder.read("FULL.MAT");
  // Removing 5 bytes cuts "DEF" and the whole second string, its length byte included.
  folder.write("CUT.MAT", bytes.substr(0, bytes.size() - 5));  // "ABC" kept
  reset_matrix();
  load_matrix("C:\\CUT.MAT");
  char out[256];
  ASSERT_EQ(get_matrix_string(4, 0, out), 0);
  // Three real bytes, then 0xFF for each byte read past the end.
  EXPECT_EQ(std::string(out), "ABC\xFF\xFF\xFF");
  ASSERT_EQ(get_matrix_string(4, 1, out), 0);
  // The missing length byte reads 255, and the whole text is the 0xFF fill.
  EXPECT_EQ(std::string(out), std::string(255, '\xFF'));
}

TEST_F(LevelFile, ALevelShapeReadsItsModelAndBox) {
  open_scene();
  OvClump* made = nullptr;
  OvModelBegin();
  OvClumpBegin();
  // A block with scene extents 0.33, 0.66 and 0.99.
  OvModelBlock(0.33, 0.66, 0.99);  // scene x, y, z: world y, z, x
  OvClumpEnd(&made);
  OvModelEnd();
  ASSERT_NE(made, nullptr);
  // The file name for id 10004, row 4 of level_shapes.
  dos::FILE* f = dos::fopen("C:\\s10004.ovx", "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(OvWriteModelScript(made, f), 1);
  dos::fclose(f);
  // The loader reads its own clump from the file, so this one is no longer needed.
  OvDestroyClump(made);

  // A shap body is empty; the model comes from the .ovx file.
  write("C:\\SHAP.MAT", {res("shap", 10004, MatrixBody())});
  load_matrix("C:\\SHAP.MAT");
  const auto node = find_resource(matrix.shaps, 10004);
  ASSERT_TRUE(node);
  const ShapeModel model = pc::peek<ShapResource>(node.addr).model;
  EXPECT_NE(model.clump, 0u);
  EXPECT_EQ(level_shapes[4].clump, model.clump);
  // Both stay at the zeros of the model record.
  EXPECT_EQ(model.first_word, 0u);
  EXPECT_EQ(model.flag, 0);
  constexpr float S = 33.0f / 1024.0f;
  // The x extent comes from scene z: 0.99 / (33/1024) ≈ 30.72.
  EXPECT_NEAR(model.box_max_x - model.box_min_x, 0.99f / S, 1e-3);
  EXPECT_NEAR(model.box_max_y - model.box_min_y, 0.33f / S, 1e-3);
  EXPECT_NEAR(model.box_max_z - model.box_min_z, 0.66f / S, 1e-3);
  // Compared exactly, since radius is copied from one of the box maxima rather than computed.
  EXPECT_EQ(model.radius, std::max(model.box_max_x, model.box_max_y));
}

// Each bad file ends the program with exit code 1 and its exact text, the level file closed.
TEST_F(LevelFile, BadFilesEndThroughTheFatalExitWithTheirText) {
  // Only the magic differs from a good file.
  write("C:\\MAGIC.MAT", {res("wrld", 1, MatrixBody().table({{1, 2, 3, 4}}))}, "QVLX");
  // 9999 lies below the shape table, 10105 above it after a wrld resource already read, and 10087
  // inside it with no .ovx file written.
  write("C:\\S9999.MAT", {res("shap", 9999, MatrixBody())});
  write("C:\\S10105.MAT", {res("wrld", 2, MatrixBody().table({})), res("shap", 10105, MatrixBody())});
  write("C:\\S10087.MAT", {res("shap", 10087, MatrixBody())});
  struct Case {
    const char* file;
    std::string message;
    int worlds;  // world resources read before the end
  };
  const Case cases[] = {
      {"C:\\NONE.MAT", "matrix: Could not find matrix file: C:\\NONE.MAT", 0},
      {"C:\\MAGIC.MAT", "matrix: Not a FarselKVX matrix file.\n", 0},  // before any resource
      {"C:\\S9999.MAT", "Cannot read file s09999.ovx, id=9999, err=0.\n", 0},
      {"C:\\S10105.MAT", "Cannot read file s10105.ovx, id=10105, err=0.\n", 1},
      {"C:\\S10087.MAT", "Cannot read file s10087.ovx, id=10087, err=" + std::to_string(OvErrFileNotOnPath) + ".\n", 0},
  };
  // Opened once for every case, so OvReadShape has a path.
  open_scene();
  for (const Case& c : cases) {
    // Each case starts with empty lists, so the world count is this file's alone.
    reset_matrix();
    fatal_messages().clear();
    const pc::RunResult r = run_load({c.file});
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << c.file;
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_EQ(fatal_messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(r.console.ends_with(c.message)) << r.console;
    // Nothing may be left leaked on any of these ends, which needs fail to close the level file.
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
    // The wrld resource of S10105.MAT is read before its shap fails, so it stays in the list.
    EXPECT_EQ(count_resources(matrix.worlds), c.worlds) << c.file;
  }
}

// A heap that cannot hold a node, an entry array or a string ends the program with the type's text.
TEST_F(LevelFile, EveryFailedAllocationEndsWithItsText) {
  struct Case {
    const char* type;
    MatrixBody body;
    // Each size is chosen so that only one allocation of its case has it.
    uint32_t size;  // the allocation that fails
    std::string message;
  };
  MatrixBody sstf;
  for (int i = 0; i < 7; ++i) sstf.u16(i);
  // For STR#: node 16, array 3 × 4 = 12, then strings of 2, 3 and 6 bytes, so 6 hits the third.
  // The sstf node fails before its body is read, so a short body is enough. The rshp node is 20
  // bytes and its array 12.
  const std::vector<Case> cases = {
      {"STR#", MatrixBody().u16(3).text("A").text("BC").text("DEFGH"), 16, "Can not alloc STRX\n"},
      {"STR#", MatrixBody().u16(3).text("A").text("BC").text("DEFGH"), 12, "Can not alloc 3 StrxEntry\n"},
      {"STR#", MatrixBody().u16(3).text("A").text("BC").text("DEFGH"), 6, "Could not alloc String\n"},
      {"wrld", MatrixBody().table({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}), 16, "Can not alloc WRLD\n"},
      {"wrld", MatrixBody().table({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}), 48, "Can not alloc 3 WrldEntries\n"},
      {"wave", MatrixBody().table({{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}), 16, "Can not alloc WAVE\n"},
      {"wave", MatrixBody().table({{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}), 64, "Can not alloc 2 WaveEntries\n"},
      {"sstf", sstf, 80, "Can not alloc Sstf\n"},
      {"bval", MatrixBody().u16(1), 16, "Can not alloc BVAL\n"},
      {"bval", MatrixBody().u16(1), 52, "Can not alloc 1 BvalEntries\n"},
      {"wval", MatrixBody().table({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 16, "Can not alloc WVAL\n"},
      {"wval", MatrixBody().table({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 36, "Can not alloc 3 WvalEntries\n"},
      {"enem", MatrixBody().table({{7, 1, 1, 0}, {7, 1, 1, 0}, {7, 1, 1, 0}}), 16, "Can not alloc ENEM\n"},
      {"enem", MatrixBody().table({{7, 1, 1, 0}, {7, 1, 1, 0}, {7, 1, 1, 0}}), 48, "Can not alloc 3 EnemEntries\n"},
      {"shap", MatrixBody(), 184, "Cannot alloc SHAP.\n"},
      {"shps", MatrixBody().table({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 16, "Can not alloc Shps\n"},
      {"shps", MatrixBody().table({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 36, "Can not alloc 3 ShpsEntries\n"},
      {"mshp", MatrixBody().table({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}), 16, "Can not alloc Mshp\n"},
      {"mshp", MatrixBody().table({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}), 48, "Can not alloc 3 MshpEntries\n"},
      {"rshp", MatrixBody().table({{1}, {2}, {3}}), 20, "Can not alloc Rshp\n"},
      {"rshp", MatrixBody().table({{1}, {2}, {3}}), 12, "Can not alloc 3 RshpEntries\n"},
  };
  for (const Case& c : cases) {
    start();
    std::array<char, 4> type;
    std::memcpy(type.data(), c.type, 4);
    write("C:\\HEAP.MAT", {{type, 10004, c.body}});
    const uint32_t size = c.size;
    // Every allocation of exactly that size fails.
    m().faults().heap.fail_if([size](uint32_t n) { return n == size; });
    const pc::RunResult r = run_load({"C:\\HEAP.MAT"});
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(fatal_messages(), std::vector<std::string>{c.message});
    // The level file is closed and nothing leaked even when the end comes in the middle of a body.
    EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  }
}

TEST_F(LevelFile, ByteOrderHelpersAndTheWriters) {
  EXPECT_EQ(swap16(0x1234), 0x3412);
  EXPECT_EQ(swap16(0x7FFF1234), 0x7FFF3412);  // only the two low bytes change places
  EXPECT_EQ(swap32(0x12345678u), 0x56781234u);

  dos::FILE* f = dos::fopen("C:\\W.BIN", "wb");
  ASSERT_NE(f, nullptr);
  // Each writer returns fputc's result for its last byte: 0xB2 here, 0x04 next.
  EXPECT_EQ(write_be16(f, 0xA1B2), 0xB2);
  EXPECT_EQ(write_be32(f, 0x01020304u), 0x04);
  // The result is that of writing the terminator, 0.
  EXPECT_EQ(write_cstring(f, "QVLK"), 0);
  EXPECT_EQ(write_cstring(f, "TAIL"), 0);
  dos::fclose(f);
  // The length is given because the expected bytes hold zeros.
  EXPECT_EQ(folder.read("W.BIN"), std::string("\xA1\xB2\x01\x02\x03\x04QVLK\0TAIL\0", 16));

  f = dos::fopen("C:\\W.BIN", "rb");
  EXPECT_EQ(read_be16(f), 0xA1B2);
  EXPECT_EQ(read_be32(f), 0x01020304u);
  EXPECT_EQ(read_le32(f), 0x4B4C5651u);  // "QVLK" as the magic is compared
  char out[4];
  EXPECT_EQ(read_cstring(f, out, sizeof out), 0);  // the 0 after the magic
  EXPECT_EQ(read_cstring(f, out, sizeof out), 3);  // cut at the buffer
  EXPECT_STREQ(out, "TAI");
  // After the end each byte reads 0xFF.
  dos::fseek(f, 0, dos::kSeekEnd);
  // 0xFFFF byte-swapped is still 0xFFFF.
  EXPECT_EQ(read_le16(f), 0xFFFF);
  EXPECT_EQ(read_be32(f), 0xFFFFFFFFu);
  // A stream that cannot be written gives the failure of the first byte.
  EXPECT_EQ(write_be16(f, 0x1234), dos::kEof);
  // The stream was opened "rb", so the high half fails at its first byte.
  EXPECT_EQ(write_be32(f, 0x1234), dos::kEof);
  dos::fclose(f);

  char* copy = dup_string("FLAG 3");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "FLAG 3");
  m().faults().heap.fail_nth(1);
  // With the heap set to fail, dup_string gives null.
  EXPECT_EQ(dup_string("FLAG 3"), nullptr);
  // The first copy came from dos::malloc and is released with dos::free.
  dos::free(copy);
}

}  // namespace level_file_test
}  // namespace farsel
