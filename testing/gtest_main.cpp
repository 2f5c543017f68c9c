// The test binaries' main. ctest runs a test suite at a time (cmake/suite_test_groups.cmake); a run whose
// every test was skipped, none failing, ends with kSkippedExitCode, so ctest reports it as skipped rather
// than passed.
#include <gtest/gtest.h>

namespace {

constexpr int kSkippedExitCode = 77;

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
    return kSkippedExitCode;
  return result;
}
