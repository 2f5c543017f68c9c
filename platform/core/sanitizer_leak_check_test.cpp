// The sanitizer build's leak check, as a process ends: the suppressions of the system's libraries
// (cmake/lsan.supp) leave a leak of the suite's own reported, and a process with none keeps its exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/test_folder.h"

namespace pc {
namespace sanitizer_leak_check_test {

#if defined(__SANITIZE_ADDRESS__)
// Allocates a block and forgets it.
[[gnu::noinline]] void lose_a_block() {
  int* volatile lost = new int[13]{};
  (void)lost;
}

// Overwrites the stack below the caller, so no copy of a forgotten pointer is left there to keep its block.
[[gnu::noinline]] void scrub_the_stack() {
  volatile char scratch[16384];
  std::memset(const_cast<char*>(scratch), 0, sizeof scratch);
}
#endif

TEST(LeakCheck, ALeakOfTheSuitesOwnIsReportedAndAProcessWithoutOneKeepsItsCode) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check is the sanitizer build's";
#else
  for (const bool leak : {false, true}) {
    SCOPED_TRACE(leak ? "a block lost" : "nothing lost");
    pc::testing::TestFolder folder;
    const std::string err = folder.str() + "/err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 2);
      if (leak) lose_a_block();
      scrub_the_stack();
      std::exit(7);  // the exit handlers run the leak check
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string said = folder.read("err");
    if (leak) {
      EXPECT_NE(WEXITSTATUS(status), 7) << said;
      EXPECT_NE(said.find("Direct leak of 52 byte(s) in 1 object(s)"), std::string::npos) << said;
      EXPECT_NE(said.find("lose_a_block"), std::string::npos) << said;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 7) << said;
      EXPECT_EQ(said.find("LeakSanitizer"), std::string::npos) << said;
    }
  }
#endif
}

}  // namespace sanitizer_leak_check_test
}  // namespace pc
