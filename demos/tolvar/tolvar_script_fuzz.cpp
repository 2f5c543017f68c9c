// Fuzzes the knights' script loader: any bytes as the script of a small knight of three tagged parts,
// loaded again and again into the same knight.
#include <string>

#include "demos/tolvar/tolvar.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"

namespace {

// A headless machine whose drive C is a test folder, holding one knight clump with three tagged
// block parts.
struct Environment {
  pc::testing::TestFolder folder;
  pc::Machine machine{pc::Config::headless().drive('C', folder.str())};
  pc::Machine::Scope scope{machine};
  OvClump* knight = nullptr;
  Environment() {
    OvOpen("NullDevice", nullptr, 0, nullptr);
    OvSetShapePath("C:\\", 1);
    OvModelBegin();
    OvClumpBegin();
    // Tags 1, 2 and 7 are the parts the seeds' transform lines address; 7 is kHeadTag.
    for (int32_t tag : {1, 2, 7}) {
      OvClumpBegin();
      OvModelTag(tag);
      OvModelBlock(0.1, 0.1, 0.1);
      OvClumpEnd(nullptr);
    }
    knight = OvClumpEnd(nullptr);
    OvModelEnd();
  }
};

// The static builds the machine and knight on the first input and keeps them for all later ones.
Environment& environment() {
  static Environment e;
  return e;
}

// Clearing the user data leaves keyframes_of with no list on this part.
OvClump* dropList(OvClump* part) {
  OvSetClumpData(part, 0);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment& e = environment();
  if (dos::FILE* f = dos::fopen("C:\\FUZZ.OVV", "wb")) {
    dos::fwrite(data, 1, size, f);
    dos::fclose(f);
  }
  // Frees the previous input's lists first, then clears the parts' now dangling pointers, so each
  // script loads into empty parts.
  tolvar::demo().lists.clear();
  OvForAllClumpsInHierarchy(e.knight, dropList);
  (void)tolvar::LoadKnightScript(e.knight, "FUZZ.OVV");
  // Reading one element of every stored matrix touches each entry the loader kept.
  for (int32_t tag : {1, 2, 7})
    if (const tolvar::KeyframeList* l = tolvar::keyframes_of(OvFindTaggedClump(e.knight, tag)))
      for (const OvMatrix& m : *l) (void)OvGetMatrixElement(&m, 3, 1);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::string whole;
  // Three frames, each with transforms for tags 1, 2, 7 and 9; the knight has no part tagged 9.
  for (int f = 0; f < 3; ++f) {
    whole += "frame " + std::to_string(f) + "\n";
    for (int tag : {1, 2, 7, 9}) whole += "transform " + std::to_string(tag) + " 1 0 0 0 1 0 0 0 1 0 0." + std::to_string(f) + " 0\n";
  }
  // The short seeds start at frame 1, put a transform before an uppercase FRAME line, split a
  // transform with a # comment, and cut the last transform short.
  return {fuzz::text_seed(whole.c_str()), fuzz::text_seed("frame 1\ntransform 1 1 0 0 0 1 0 0 0 1 0 0 0\n"),
          fuzz::text_seed("transform 2 1 0 0 0 1 0 0 0 1 0 0 0\nFRAME 0\ntransform 2 1 0 0 0 1 0 0 0 1 0 0 0\n"),
          fuzz::text_seed("frame 0\ntransform 7 # c\n 1 0 0 0 1 0 0 0 1 1 2 3\nframe 1\ntransform 1 1")};
}
