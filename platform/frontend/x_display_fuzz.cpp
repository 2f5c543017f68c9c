// Fuzzes the reading of a display's name, as DISPLAY may hold anything: a name it takes, written out again
// in its plainest form, reads back as the same name.
#include <cstdlib>
#include <string>

#include "platform/frontend/answer_watch.h"
#include "testing/fuzz_target.h"

namespace {

// `name` as "host:N", its host bracketed where it would otherwise read as another (an IPv6 address, a host
// that looks bracketed itself, a remote host spelled as the local one's).
std::string plainest(const pc::XDisplayName& name) {
  const std::string& h = name.host;
  const bool bracketed = !name.local && (h.find(':') != std::string::npos || h == "unix" ||
                                         (h.size() >= 2 && h.front() == '[' && h.back() == ']'));
  return (bracketed ? "[" + h + "]" : h) + ":" + std::to_string(name.number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string display(reinterpret_cast<const char*>(data), size);
  const std::optional<pc::XDisplayName> name = pc::parse_x_display(display);
  if (!name) return 0;
  if (name->number < 0 || (name->local && !name->host.empty() && name->host != "unix")) std::abort();
  if (pc::parse_x_display(plainest(*name)) != name) std::abort();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {fuzz::text_seed(":0"),          fuzz::text_seed("unix:12.0"),       fuzz::text_seed("localhost:10.0"),
          fuzz::text_seed("[::1]:3"),     fuzz::text_seed("tcp/127.0.0.1:7"), fuzz::text_seed("[unix]:1"),
          fuzz::text_seed("host:2147483647"), fuzz::text_seed("::1:0"),       fuzz::text_seed("a:-0")};
}
