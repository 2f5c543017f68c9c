// The show on datagen's broken copies of its directory and on a machine without the card: the message and
// exit code of each, the sound library shut down, and nothing written on C:. What the show goes on
// without: its song ("File not found" once), a crest tagged past the pools (left as modelled), and a
// model's body tag (the root steers the camera).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dravik/program.h"
#include "dravik2/program.h"
#include "dravik2/testing/show_test.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"

namespace dravik2 {
namespace program_fixture_test {

using dravik::fight;
using dravik::game;
using dravik::testing::left_behind;
using Variants = testing::ShowTest;

constexpr const char* kStartLines =
    "Dravik 2, the self-running show\nLargest available block (in bytes): 33554416\nYou have enough memory\n"
    "General MIDI timbres for Yamaha OPL-2- and OPL-3-based sound cards\narranged for the show's theme\n"
    "by the game's own music team.\n";

TEST_F(Variants, AFightWithoutItsFilesEndsWithTheLoadersMessageAnd255) {
  struct Row {
    std::string fixture, message;
  };
  for (const Row& row : {Row{"missing_dravik2_PLATFORM_bplat.ovx", "I was unable to load bplat.ovx.\n"},
                         Row{"missing_dravik2_OVX_bps.ovx", "I couldn't read Player 1, bps.ovx,\n"},
                         Row{"missing_dravik2_OVX_hps.ovx", "I couldn't read Player 2, hps.ovx,\n"},
                         Row{"missing_dravik2_OVX_starry.ovx", "Error creating Star1, stillok = 1\n"},
                         // Fighter A's scripts fail without a message of their own.
                         Row{"missing_dravik2_OVV_hja.ovv", ""},
                         Row{"ovv-frame11", "I couldn't read Player 1's animations.\n"},
                         Row{"tag28-script", "I couldn't read Player 1's animations.\n"}}) {
    SCOPED_TRACE(row.fixture);
    install_show(testing::data_variant(row.fixture, "dravik2"));
    const auto before = dravik::testing::files_below(c.path());
    const pc::RunResult r = show_run("+20s end");
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.console, kStartLines + row.message);
    EXPECT_EQ(left_behind(r.leaks), "");
    EXPECT_EQ(dravik::testing::files_below(c.path()), before) << "nothing written";
  }
}

TEST_F(Variants, WithoutTheCardTheShowSaysSoAndLeavesSoundShutDown) {
  const auto before = dravik::testing::files_below(c.path());
  const pc::RunResult r = show_run(show_config("+10s end").set("card", "none"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.console, std::string(kStartLines) + "Unable to access orvane!!\n");
  EXPECT_EQ(left_behind(r.leaks), "");
  EXPECT_EQ(dravik::testing::files_below(c.path()), before) << "nothing written";
}

// Esc a few seconds into the first fight.
struct EscInFight {
  dravik::testing::Typist typist;
  int frames = 0;
  void operator()(pc::Machine& m) {
    typist.m = &m;
    if (!show.fighting) return;
    if (++frames == 100) typist.tap("esc");
  }
};

TEST_F(Variants, TheShowGoesOnWithoutItsSongAndWithPartsTheFightDoesNotPose) {
  // Without the song: its message once, and no note the whole run.
  install_show(testing::data_variant("missing_dravik2_MIDI_btheme.xmi", "dravik2"));
  EscInFight esc;
  on_picture = std::ref(esc);
  pc::RunResult r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, kStartLines + std::string("File not found\n"));
  EXPECT_GE(esc.frames, 100);
  EXPECT_EQ(left_behind(r.leaks), "");

  // A crest tagged 28: no pool, so the fight never poses it; it stays as modelled.
  install_show(testing::data_variant("tag28", "dravik2"));
  OvClump* crest = nullptr;
  OvMatrix modelled{};
  bool moved = false;
  esc = EscInFight{};
  on_picture = [&](pc::Machine& m) {
    esc(m);
    if (!fight.b.model) return;
    if (!crest) {
      crest = OvFindTaggedClump(fight.b.model, 28);
      if (crest) OvGetClumpMatrix(crest, &modelled);
      return;
    }
    OvMatrix now{};
    OvGetClumpMatrix(crest, &now);
    moved = moved || std::memcmp(&now, &modelled, sizeof now) != 0;
  };
  r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(crest, nullptr);
  EXPECT_GE(esc.frames, 100);
  EXPECT_FALSE(moved);

  // Without B's body tag, B's root is its body part.
  install_show(testing::data_variant("no-body-tag", "dravik2"));
  int by_root = 0;
  esc = EscInFight{};
  on_picture = [&](pc::Machine& m) {
    esc(m);
    if (show.fighting) by_root += fight.b.body_part == fight.b.model && fight.a.body_part != fight.a.model;
  };
  r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(by_root, esc.frames);
}

}  // namespace program_fixture_test
}  // namespace dravik2
