// The first whole picture: the generated scene drawn by the scene library through the KVX device and
// its packet lists on the reference board at 640 x 400 x 16, compared with an independent rendering.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/test_machine.h"
#include "platform/core/png.h"
#include "platform/kvx/kvx_card.h"
#include "testing/scene_reference.h"
#include "tools/ov_scene/scene_builder.h"

namespace ov_scene_test {

std::string outputPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::current_path() / "ov_scene_test_output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

struct ScenePicture : orvane::testing::LibraryTest {
  pc::kvx::KvxCard* card = nullptr;

  void SetUp() override {
    LibraryTest::SetUp();
    for (const auto& c : machine->cards())
      if (auto* k = dynamic_cast<pc::kvx::KvxCard*>(c.get())) card = k;
    ASSERT_NE(card, nullptr);
  }

  // Every pixel of the shown picture within what the reference allows; both pictures are written for a
  // person to look at.
  void expectReference(const ov_scene::testing::SceneReference& ref, const std::string& name) {
    const pc::Frame frame = card->scanout();
    ASSERT_EQ(frame.width, ref.width());
    ASSERT_EQ(frame.height, ref.height());
    EXPECT_TRUE(pc::write_png(outputPath(name + ".png"), frame));
    EXPECT_TRUE(pc::write_png(outputPath(name + "-reference.png"), ov_scene::testing::referencePicture(ref)));
    const auto c = ov_scene::testing::compare(frame, ref, [](int, int) { return false; }, ref.height());
    for (const std::string& w : c.firstWrong) ADD_FAILURE() << name << " " << w;
    EXPECT_EQ(c.wrong, 0) << name;
    // The comparison stays strict: only edge pixels at ambiguous vertices may show anything.
    EXPECT_LT(c.free, ref.width() * ref.height() / 100) << name;
  }
};

TEST_F(ScenePicture, GeneratedSceneOnTheReferenceBoardEqualsAnIndependentRenderingFrameAfterFrame) {
  const ov_scene::SceneDescription description = ov_scene::describeScene();
  size_t polygons = 0;
  for (const auto& s : description.shapes) polygons += s.polygons.size();
  EXPECT_GT(polygons, 3000u);
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  ASSERT_EQ(OvOpen("KVX", nullptr, 3, options), 1);
  const ov_scene::BuiltScene built = ov_scene::buildScene(description, "C:\\SCENE.BMP");
  ASSERT_NE(built.scene, nullptr) << OvGetError();
  const ov_scene::testing::SceneReference reference(description);
  // The second frame redraws what the first left damaged into the other buffer.
  for (int frame = 1; frame <= 2; ++frame) {
    OvBeginCameraUpdate(built.camera);
    OvClearCameraViewport(built.camera);
    OvRenderScene(built.scene);
    OvEndCameraUpdate(built.camera);
    OvShowCameraImage(built.camera, nullptr);
    expectReference(reference, "scene-frame-" + std::to_string(frame));
  }
  EXPECT_EQ(card->diag().unexpected(), 0u);
}

// What a run of the scene shows: each frame's picture with the virtual time it was shown at.
struct Shown {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint64_t> times;
  uint64_t presents = 0;
  // Kept until both runs are done: the card library tells machines apart by address, so the second must
  // not be built where the first one was.
  std::unique_ptr<pc::Machine> machine;
};

// On a thread of its own: the card library keeps its state per thread, as a program keeps it per process.
Shown renderScene(const pc::Config& config) {
  Shown shown;
  std::thread([&] {
  orvane::resetState();
  {
    shown.machine = std::make_unique<pc::Machine>(config);
    pc::Machine& machine = *shown.machine;
    pc::Machine::Scope scope(machine);
    OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
    EXPECT_EQ(OvOpen("KVX", nullptr, 3, options), 1) << OvGetError();
    const ov_scene::BuiltScene built = ov_scene::buildScene(ov_scene::describeScene(), "C:\\SCENE.BMP");
    EXPECT_NE(built.scene, nullptr);
    if (built.scene) {
      for (int frame = 1; frame <= 2; ++frame) {
        OvBeginCameraUpdate(built.camera);
        OvClearCameraViewport(built.camera);
        OvRenderScene(built.scene);
        OvEndCameraUpdate(built.camera);
        OvShowCameraImage(built.camera, nullptr);
        shown.pictures.push_back(machine.display().current().rgb);
        shown.times.push_back(machine.clock().now());
      }
    }
    OvClose();
    for (const auto& c : machine.cards())
      if (auto* k = dynamic_cast<pc::kvx::KvxCard*>(c.get())) shown.presents = k->stats().presents;
    EXPECT_TRUE(machine.log().enabled(pc::Log::Kind::Mmio) == config.has("log.mmio"));
  }
  orvane::resetState();
  }).join();
  return shown;
}

// Every log on sends the register runs and window streams down the slow path, one logged write at a time:
// the pictures, the times they are shown at and the presents stay those of the run without logs.
TEST(SceneLogs, EveryLogOn_KeepsThePicturesAndVirtualTimesOfTheRunWithout) {
  pc::testing::TestFolder c1, c2;
  const pc::Config off = pc::Config::headless().drive('C', c1.str());
  pc::Config on = pc::Config::headless().drive('C', c2.str());
  on.set("log.ports", "on").set("log.mmio", "on").set("log.svc", "on").set("log.irq", "on").set("log.files", "on");
  on.set("log.bda", "on");
  const Shown a = renderScene(off), b = renderScene(on);
  ASSERT_EQ(a.pictures.size(), 2u);
  EXPECT_TRUE(a.pictures == b.pictures);
  EXPECT_EQ(a.times, b.times);
  EXPECT_EQ(a.presents, b.presents);
  EXPECT_NE(a.pictures[0], std::vector<uint8_t>(a.pictures[0].size(), 0));
}

}  // namespace ov_scene_test
