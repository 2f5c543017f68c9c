#include "common/fatal_error.h"

#include <array>
#include <cstdarg>
#include <utility>

#include "platform/dos/dos.h"

namespace common {

namespace {

FatalShutdown shutdown_hook = nullptr;

}  // namespace

void set_fatal_shutdown(FatalShutdown fn) { shutdown_hook = fn; }

void fatal_error(const char* format, ...) {
  std::array<char, 256> message{};
  va_list ap;
  va_start(ap, format);
  dos::vsnprintf(message.data(), message.size(), format, ap);
  va_end(ap);
  // The hook runs once: a failure inside the shutdown itself does not come back here.
  if (const FatalShutdown fn = std::exchange(shutdown_hook, nullptr)) fn();
  dos::printf("\n\n%s", message.data());
  dos::getch();
  dos::exit(1);
}

void assert_failed(int /*value*/, const char* expression, const char* file, int line) {
  fatal_error("\n\nassertion failed : %s : %d : %s\n", file, line, expression);
}

}  // namespace common
