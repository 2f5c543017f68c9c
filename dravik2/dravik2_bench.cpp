// The show stepped headless: its seven slides and a fight left alone with sound on the reference board,
// then Esc in the next show, on a fresh machine and program state each iteration. Reported
// as virtual seconds per host second (`virtual_s_per_s`) and presented frames per host second (`frames/s`).
#include <filesystem>
#include <string>

#include "dravik/testing/program_bench.h"
#include "dravik2/program.h"
#include "platform/dos/test_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path data_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "data"; }

void BM_Dravik2Show(benchmark::State& state) {
  pc::testing::TestFolder c;
  fs::copy(data_dir() / "dravik2", c.path() / "dravik2", fs::copy_options::recursive);
  // The first show and its fight take some 50 seconds, the next show's slides 33: Esc comes in the second
  // show, again a second later in case the fight's start call swallowed it.
  const pc::Config config = pc::Config::headless()
                                .drive('C', c.str(), "free=64M")
                                .cwd("C:\\DRAVIK2")
                                .argv0("C:\\DRAVIK2\\DRAVIK2.EXE")
                                .set("card", "reference")
                                .script("@86s key esc\n+1s key esc\n+1s key esc\nlimit 300s\n");
  dravik::testing::run_program_benchmark(state, config, dravik2::dravik2_main);
}
BENCHMARK(BM_Dravik2Show)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
