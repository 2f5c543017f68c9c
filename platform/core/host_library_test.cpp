/*
 * Opens an absent library and libc: the absent one reports its name and yields no functions;
 * libc's abs is found and called.
 */
#include "platform/core/host_library.h"

#include <gtest/gtest.h>

namespace pc {
namespace host_library_test {

TEST(HostLibrary, OpensByNameFindsFunctionsAndSaysWhatIsMissing) {
  HostLibrary absent("libno-such-library.so.9");
  EXPECT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("libno-such-library.so.9"), std::string::npos) << absent.error();
  EXPECT_EQ(absent.function<int(int)>("abs"), nullptr);

  HostLibrary c("libc.so.6");
  ASSERT_TRUE(c.ok()) << c.error();
  auto* abs_of = c.function<int(int)>("abs");
  ASSERT_NE(abs_of, nullptr);
  EXPECT_EQ(abs_of(-7), 7);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.function<int(int)>("no_such_function_here"), nullptr);
  // One missing symbol makes the library not ok, though it opened and abs was found.
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "missing no_such_function_here");
}

}  // namespace host_library_test
}  // namespace pc
