// The fighting game stepped headless: a practice match with sound on the reference board, from the
// console questions to the quit picture, on a fresh machine and program state each iteration. Reported as
// virtual seconds per host second (`virtual_s_per_s`) and presented frames per host second (`frames/s`).
#include <filesystem>
#include <string>

#include "dravik/program.h"
#include "dravik/testing/program_bench.h"
#include "platform/dos/test_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "data"; }

// Sound on; practice a against a; the player walks at the partner and strikes for half a minute; then
// Esc ends the match, the menu, the first attract page, and 'n' the program.
std::string practice_session() {
  std::string s = "wait key enter\nwait key n\nwait key y\n+3s key space\n+1s key tab\n+200ms key tab\n"
                  "+200ms key enter\n+500ms key enter\n+500ms key enter\n";
  for (int i = 0; i < 30; ++i) s += "+500ms key i\n+500ms key u\n";
  return s + "+200ms key esc\n+3s key esc\n+2s key esc\n+1s key n\nlimit 300s\n";
}

void BM_DravikPractice(benchmark::State& state) {
  pc::testing::TestFolder c;
  fs::copy(data_dir() / "dravik-hd", c.path(), fs::copy_options::recursive);
  const pc::Config config = pc::Config::headless()
                                .drive('C', c.str(), "free=64M")
                                .drive('D', (data_dir() / "dravik-cd").string(), "ro")
                                .cwd("C:\\DRAVIKO")
                                .argv0("C:\\DRAVIKO\\DRAVIKR.EXE")
                                .set("card", "reference")
                                .script(practice_session());
  dravik::testing::run_program_benchmark(state, config, dravik::dravik_main);
}
BENCHMARK(BM_DravikPractice)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
