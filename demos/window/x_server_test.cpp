// The window tests' own X server never resets between its clients. A server that resets once its last
// client leaves refuses a client that connects meanwhile, and the tests connect one after another (a run's
// window, then the test's own driver, then the next run's window). A reset also forgets every atom its
// clients interned, which tells it apart from a server that kept going whatever the timing. Skipped when
// Xvfb is not installed.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/xvfb.h"

namespace x_server_test {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using Client = std::unique_ptr<Display, CloseDisplay>;

TEST(TestXServer, EachClientThatComesAfterTheLastLeft_FindsTheServerAsItWasLeft) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Xvfb is not installed: the window tests need an X server";
  suite_testing::Xvfb x("640x480x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    const std::string name = "LEFT_BY_CLIENT_" + std::to_string(i);
    {
      const Client first(XOpenDisplay(x.display().c_str()));
      ASSERT_TRUE(first) << "refused";
      ASSERT_NE(XInternAtom(first.get(), name.c_str(), False), Atom(None));
    }
    const Client next(XOpenDisplay(x.display().c_str()));
    ASSERT_TRUE(next) << "the client that came next was refused: the server was resetting";
    EXPECT_NE(XInternAtom(next.get(), name.c_str(), True), Atom(None))
        << "the server forgot the atom its last client left: it reset";
  }
}

}  // namespace x_server_test
