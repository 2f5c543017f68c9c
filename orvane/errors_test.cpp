// The error state: first error wins, the pending code is clamped, reads clear only the pending code.
#include <gtest/gtest.h>

#include <set>

#include "orvane/library_state.h"
#include "orvane/orvane.h"

namespace errors_test {

// Every test starts and ends with a reset state, so no pending or raw code carries between tests.
struct ErrorState : ::testing::Test {
  void SetUp() override { orvane::resetState(); }
  void TearDown() override { orvane::resetState(); }
};

TEST_F(ErrorState, FirstErrorWins_UntilGetErrorClearsIt) {
  EXPECT_EQ(OvSetError(OvErrNoMemory), 3);
  EXPECT_EQ(OvSetError(OvErrBadVertexIndex), 24);  // returned unchanged, but not stored
  EXPECT_EQ(OvPeekError(), 3);
  EXPECT_EQ(OvGetRawError(), 3);
  EXPECT_EQ(OvGetError(), 3);
  // The first read cleared the pending code.
  EXPECT_EQ(OvGetError(), 0);
  EXPECT_EQ(OvGetRawError(), 3);  // reading leaves the raw code
  OvSetError(OvErrBadVertexIndex);
  EXPECT_EQ(OvGetError(), 24);
}

TEST_F(ErrorState, CodesAbove70_PendAs70_WithTheRawCodeBeside) {
  struct Case {
    int32_t code, pending;
  };
  // 69 and 70 pend as they are, while 71, 81 and 82 pend as 70 and the raw code keeps the full
  // value. The read at the end of each case clears the pending code so the next one can be stored.
  for (Case c : {Case{69, 69}, Case{70, 70}, Case{71, 70}, Case{81, 70}, Case{82, 70}}) {
    OvSetError(c.code);
    EXPECT_EQ(OvPeekError(), c.pending) << c.code;
    EXPECT_EQ(OvGetRawError(), c.code);
    EXPECT_EQ(OvGetError(), c.pending);
  }
}

TEST_F(ErrorState, RestoreError_ReturnsTheLimitedCode_AndZeroResetsTheRawCode) {
  // 81 is stored as 70 pending and 81 raw, and the clamped 70 is what comes back.
  EXPECT_EQ(OvRestoreError(81), 70);
  EXPECT_EQ(OvGetRawError(), 81);
  EXPECT_EQ(OvRestoreError(3), 3);  // pending: nothing changes
  EXPECT_EQ(OvGetRawError(), 81);
  OvGetError();
  // With nothing pending, restoring 0 stores 0 in both codes, clearing the raw code that reading
  // had left.
  OvRestoreError(0);
  EXPECT_EQ(OvPeekError(), 0);
  EXPECT_EQ(OvGetRawError(), 0);
}

// The protocol an iterator follows around its callbacks, run with callbacks that fail or not.
int32_t iterate(int32_t members, int32_t failingMember, int32_t callbackCode) {
  // The error pending on entry is taken out, so a callback's failure shows up as a newly pending
  // code.
  const int32_t saved = OvGetError();
  for (int32_t i = 0; i < members; ++i) {
    if (i == failingMember) OvSetError(callbackCode);
    // The first pending error stops the walk. Restoring the saved code then changes nothing,
    // because an error is already pending, so the callback's error is the one left.
    if (OvPeekError() != 0) {
      if (saved != 0) OvRestoreError(saved);
      return 0;
    }
  }
  // On success the saved code goes back, and a saved 0 also clears the raw code, as the third case
  // shows.
  OvRestoreError(saved);
  return 1;
}

TEST_F(ErrorState, IterationProtocol_KeepsTheCallbacksErrorOrRestoresTheEarlierOne) {
  OvSetError(OvErrNoMemory);
  // Member 1 fails with 24 while 3 was saved.
  EXPECT_EQ(iterate(3, 1, OvErrBadVertexIndex), 0);
  EXPECT_EQ(OvGetError(), 24);  // the error pending before is lost

  OvSetError(OvErrNoMemory);
  EXPECT_EQ(iterate(3, -1, 0), 1);
  EXPECT_EQ(OvGetError(), 3);

  OvSetError(OvErrNoMemory);
  OvGetError();
  EXPECT_EQ(iterate(3, -1, 0), 1);
  EXPECT_EQ(OvPeekError(), 0);
  EXPECT_EQ(OvGetRawError(), 0);
}

TEST_F(ErrorState, EveryCodeFrom1To82_HasANameAndMeaning_Except16_17_42) {
  std::set<std::string> names;
  // Codes 16, 17 and 42 have no table entry and get an empty name. The other 79 codes (82 less
  // those three) have distinct names starting with OvErr.
  for (int32_t code = 1; code <= OvErrLastCode; ++code) {
    const std::string name = OvGetErrorName(code);
    if (code == 16 || code == 17 || code == 42) {
      EXPECT_EQ(name, "") << code;
      continue;
    }
    EXPECT_EQ(name.rfind("OvErr", 0), 0u) << code;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_GT(std::string(OvGetErrorText(code)).size(), 5u);
  }
  EXPECT_EQ(names.size(), 79u);
  EXPECT_STREQ(OvGetErrorName(OvErrOptionRefused), "OvErrOptionRefused");
  EXPECT_EQ(OvErrOptionRefused, 65);
  EXPECT_EQ(OvErrNoDeviceName, 18);
  EXPECT_EQ(OvErrBadGamma, 76);
  EXPECT_EQ(OvErrNoTextureFrames, 82);
}

TEST_F(ErrorState, UnsupportedOperation_Records48) {
  EXPECT_EQ(OvSetUnsupportedError(), 48);
  EXPECT_EQ(OvGetError(), 48);
}

}  // namespace errors_test
