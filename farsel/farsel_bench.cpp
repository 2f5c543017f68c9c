// The tank game on the reference card, headless. BM_FarselFrame: the 3D view of a full arena from the
// cockpit with the status strip and the show, in frames per host second and in virtual seconds per host
// second (play draws at most one frame per tick, so running the game ten times faster than real time needs
// more than 182 frames per host second). BM_FarselPlay: the whole game in demo mode with its sound, from the
// installed folder, stepped, in virtual seconds per host second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "farsel/demo_watch.h"
#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/program_run.h"
#include "farsel/testing/view_machine.h"
#include "platform/core/clock.h"
#include "platform/core/machine.h"
#include "orvane/fresh_run.h"

namespace farsel {
namespace {

benchmark::State* bench_state = nullptr;
double frames_drawn = 0;
double virtual_seconds = 0;

// About 110 records as a level holds them: flags, pickups, the shot pool (parked), tanks and a world
// spread over the arena; the player's tank at the centre.
void build_arena() {
  reset_objects();
  object_count = 0;
  auto put = [](TemplateIndex t, float x, float y, float heading, int colour, bool active) {
    ObjectRecord& o = objects[size_t(add_object(&templates[t], x, y, 0, heading, colour))];
    o.active = active ? 1 : 0;
    place_object(o);
    return &o;
  };
  participants[0].object = put(kPlayerTank, 0, 0, 0, 32, true);
  local_participant = &participants[0];
  for (int i = 0; i < 16; ++i) {
    ObjectRecord* flag = put(kFlag, 700 * std::cos(float(i)), 700 * std::sin(float(i)), 0, 160, i < 6);
    flag->kind = 12;
    flag->base_colour = 160;
  }
  for (int i = 0; i < 10; ++i) put(kFuel, -800.0f + 170.0f * float(i), 400, 0, 32, true);
  for (int i = 0; i < 45; ++i) put(kShot, 0, 0, 0, 32, false);
  for (int i = 0; i < 8; ++i) put(i % 2 ? kTank : kSupertank, 150.0f * float(i) - 500, 200, float(45 * i), 16, true);
  constexpr TemplateIndex kWorld[] = {kPyramid, kColumn, kWall, kWindmill, kBase, kIce, kGoo, kTurret, kBigBox};
  for (int i = 0; object_count < 110; ++i)
    put(kWorld[i % 9], float((i * 337) % 1800 - 900), float((i * 211) % 1800 - 900), float(90 * (i % 2)), 80, true);
}

int bench_main(int, char**) {
  open_log();
  setup_scene();
  testing::load_game_files();
  build_arena();
  view_mode = 0;
  init_status_values();
  draw_status_strip();
  ObjectRecord& tank = *participants[0].object;
  const pc::Clock& clock = pc::Machine::current().clock();
  const uint64_t start = clock.now();
  for (auto _ : *bench_state) {
    tank.heading = degrees(tank.heading + 1.0f);
    place_object(tank);
    render_view(tank.x, tank.y, 9, tank.heading, 90, 0);
    show_view(BottomCamera, 0, 0, 640, 318);
    update_status();
    ++frames_drawn;
  }
  virtual_seconds = double(pc::ticks_to_us(clock.now() - start)) / 1e6;
  shutdown_game();
  return 0;
}

void BM_FarselFrame(benchmark::State& state) {
  testing::ViewMachine vm;
  bench_state = &state;
  frames_drawn = 0;
  virtual_seconds = 0;
  const pc::RunResult r = vm.run(bench_main);
  if (r.exit_code != 0 || r.status != pc::RunStatus::Exited)
    state.SkipWithError(("the run ended with " + std::to_string(r.exit_code) + ": " + r.console).c_str());
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(frames_drawn, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FarselFrame)->UseRealTime();

// Virtual seconds of demonstration per iteration.
constexpr int kDemoSeconds = 30;
int demo_main(int, char**) { return run_demo(kDemoSeconds); }

void BM_FarselPlay(benchmark::State& state) {
  double played = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::Install game(testing::data_set("farsel-hd") / "farsel");
    // Each run starts from the program's start values, as a fresh process would.
    testing::reset_game_state();
    state.ResumeTiming();
    const pc::RunResult r = testing::run_fresh(game.config, demo_main, {});
    if (r.exit_code != 0 || r.status != pc::RunStatus::Exited) {
      state.SkipWithError(("the demonstration ended with " + std::to_string(r.exit_code) + ": " + r.console).c_str());
      break;
    }
    played += double(r.virtual_us) / 1e6;
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(played, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FarselPlay)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace farsel
