// Every program, started from its run profile as `./suite run` starts it, ended every way a run ends while
// it is inside a file read (a loader holding the file open, a guard ready to close it): the README's exit
// code, one line saying what ended the run, a sound capture whose sizes match its length, and whole pictures.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"
#include "testing/png_read.h"
#include "testing/sound_file_reader.h"

namespace run_endings_test {

namespace fs = std::filesystem;
using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;

// How a run ends, and what the README says the user sees.
struct Ending {
  const char* how;  // the `stop.read` word
  int exit_code;
  const char* line;  // the start of the one line on standard error
};
const Ending kEndings[] = {
    {"limit", 0, "[virtual PC] run ended by the script: run limit reached"},
    {"sigint", 130, "[virtual PC] run ended: ended by signal 2"},
    {"sigterm", 143, "[virtual PC] run ended: ended by signal 15"},
    {"watchdog", 125, "[virtual PC] run stopped by the watchdog: "},
    {"fault", 125, "[virtual PC] run ended by a fault: "},
};

// A program and a read inside one of its loaders: the K-th read of a file whose DOS path ends so.
struct Moment {
  const char* program;
  const char* file;
  int nth;
  std::vector<std::string> args = {};
  std::string options = {};  // more options (a script that answers the program's questions)
};

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// A RIFF/WAVE file whose RIFF size is its length less 8 and whose chunks, "fmt " and "data" among them,
// fill it exactly: what a file finished by its writer looks like. "" when so, else what is wrong.
std::string wav_fault(const std::string& b) {
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return "not a RIFF/WAVE file";
  if (le32(b, 4) != b.size() - 8)
    return "RIFF size " + std::to_string(le32(b, 4)) + " for a file of " + std::to_string(b.size()) + " bytes";
  bool fmt = false, data = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t len = le32(b, at + 4);
    fmt = fmt || b.compare(at, 4, "fmt ") == 0;
    data = data || b.compare(at, 4, "data") == 0;
    at += 8 + size_t(len) + (len & 1);
  }
  if (at != b.size()) return "chunks end at " + std::to_string(at) + " of " + std::to_string(b.size()) + " bytes";
  return fmt && data ? "" : "no fmt or data chunk";
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

struct ProgramRun {
  HostRun result;
  fs::path captures;
};

// One run of `program` from its profile on $SUITE_DATA in `home`, with every capture on.
ProgramRun run_program(const TestFolder& home, const std::string& program, const std::string& options,
                const std::vector<std::string>& args = {}, HostRunOptions o = {}) {
  const std::string bin = pc::testing::build_dir() + "/bin/";
  ProgramRun r{{}, home.path() / ("pc-out-" + program)};
  o.env = {"PC_CONFIG=" + bin + program + ".pcfg", "XDG_DATA_HOME=" + home.str(),
           "PC_OPTIONS=frontend=headless;capture.frames=all;capture.audio=on;capture.dir=" + r.captures.string() + ";" +
               options};
  o.args = args;
  o.timeout_s = 120;
  r.result = pc::testing::run_host(bin + program, o);
  return r;
}

// What every end must leave: the exit code, no host abort, one line, finished captures.
void expect_finished(const ProgramRun& r, int exit_code, const std::string& line, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.result.signal, 0) << "the host process died: " << r.result.err;
  EXPECT_FALSE(r.result.timed_out);
  EXPECT_EQ(r.result.exit_code, exit_code) << r.result.err;
  const std::vector<std::string> said = lines_starting(r.result.err, "[virtual PC]");
  ASSERT_EQ(said.size(), 1u) << r.result.err;
  EXPECT_TRUE(said[0].starts_with(line)) << said[0];
  EXPECT_EQ(r.result.err.find("terminate"), std::string::npos) << r.result.err;
  const fs::path wav = r.captures / "audio.wav";
  ASSERT_TRUE(fs::exists(wav));
  EXPECT_EQ(wav_fault(suite_testing::read_file(wav)), "");
  // And as common readers open it.
  const pc::sound_file_reader::Read read = pc::sound_file_reader::read(wav);
  EXPECT_EQ(read.error, "") << "the sound-file library refuses the capture";
  const pc::sound_file_reader::PythonWave python = pc::sound_file_reader::python_wave(wav);
  EXPECT_FALSE(python.said.starts_with("error")) << python.said;
  size_t pictures = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(r.captures)) {
    if (e.path().extension() != ".png") continue;
    ++pictures;
    const pc::Frame f = suite_testing::decode_png(suite_testing::read_file(e.path()));
    EXPECT_GE(f.width, 320) << e.path().filename();
    EXPECT_GE(f.height, 200) << e.path().filename();
    EXPECT_EQ(f.rgb.size(), size_t(f.width) * size_t(f.height) * 3) << e.path().filename();
  }
  EXPECT_GE(pictures, 1u) << "last.png at least";
}

void end_every_way(const Moment& at) {
  for (const Ending& e : kEndings) {
    TestFolder home;
    const std::string stop = std::string(at.file) + "," + std::to_string(at.nth) + "," + e.how;
    const ProgramRun r = run_program(home, at.program, "stop.read=" + stop + ";" + at.options, at.args);
    expect_finished(r, e.exit_code, e.line, std::string(at.program) + " stop.read=" + stop);
    // The stop came inside the read, not at some end the program reached by itself.
    if (e.exit_code == 125) {
      EXPECT_NE(r.result.err.find("option 'stop.read'"), std::string::npos) << r.result.err;
    }
  }
}

// The program's drive C: in `home`, seeded from its data set by a run that ends at once.
fs::path seeded_drive(const TestFolder& home, const std::string& program) {
  const ProgramRun seeding = run_program(home, program, "limit=1ms");
  EXPECT_EQ(seeding.result.exit_code, 0) << seeding.result.err;
  return home.path() / "kvx-suite" / "run" / program / "C";
}

// A file of the drive, found whatever the case of its names.
fs::path on_drive(const fs::path& c, const std::string& dos_path) {
  fs::path at = c;
  std::string rest = dos_path;
  while (!rest.empty()) {
    const std::string name = rest.substr(0, rest.find('/'));
    rest = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
    fs::path found = at / name;
    for (const fs::directory_entry& e : fs::directory_iterator(at)) {
      std::string n = e.path().filename().string();
      for (char& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      if (n == name) found = e.path();
    }
    at = found;
  }
  return at;
}

// The flight game stopped at the prompt of its fatal error (a damaged object file, reported with the guard
// that closes it still on the stack): the script's limit, the watchdog, and Ctrl+C at the prompt.
TEST(ZephrinEndings, AtTheFatalErrorPromptOfADamagedObjectFile) {
  struct Way {
    const char* what;
    std::string options;
    int exit_code;
    const char* line;
  };
  // A key due long after keeps standard input out of it: the limit or the signal comes first.
  const std::string later = "script.text=@600s key x\n;";
  for (const Way& way : {Way{"limit", later + "limit=40s", 0,
                             "[virtual PC] run ended by the script: run limit reached"},
                         Way{"watchdog", "", 125, "[virtual PC] run stopped by the watchdog: "},
                         Way{"Ctrl+C", later + "pace=realtime", 130, "[virtual PC] run ended: ended by signal 2"}}) {
    TestFolder home;
    const fs::path surf = on_drive(seeded_drive(home, "zephrin"), "ZEPHRIN/EXPS/SURF.3DS");
    ASSERT_TRUE(fs::exists(surf)) << surf;
    const std::string whole = suite_testing::read_file(surf);
    std::ofstream(surf, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 3);
    HostRunOptions o;
    bool signalled = false;
    if (way.exit_code == 130)
      o.while_running = [&signalled](pid_t pid, const std::string& out) {
        if (!signalled && suite_testing::read_file(out).find("assertion failed") != std::string::npos) {
          ::kill(pid, SIGINT);
          signalled = true;
        }
      };
    const ProgramRun r = run_program(home, "zephrin", way.options, {}, o);
    expect_finished(r, way.exit_code, way.line, way.what);
    EXPECT_NE(r.result.out.find("assertion failed"), std::string::npos) << r.result.out;
  }
}

// The model viewer told to read the console as a model: it waits for input that never comes.
TEST(VarnelEndings, ReadingTheConsoleIsStoppedByTheWatchdog) {
  TestFolder home;
  const ProgramRun r = run_program(home, "varnel", "", {"CON"});
  expect_finished(r, 125, "[virtual PC] run stopped by the watchdog: ", "varnel CON");
}

// A model file of 2 GB: the run's limit comes while the viewer is still at it.
TEST(VarnelEndings, OnATwoGigabyteModelEndsAtTheLimit) {
  TestFolder home;
  const fs::path big = on_drive(seeded_drive(home, "varnel"), "KVXDEMO") / "HUGE.OVX";
  { std::ofstream(big, std::ios::binary) << "x"; }
  fs::resize_file(big, uint64_t(2) << 30);
  const ProgramRun r = run_program(home, "varnel", "limit=20s", {"HUGE.OVX"});
  expect_finished(r, 0, "[virtual PC] run ended by the script: run limit reached", "varnel HUGE.OVX");
}

// A representative loader of each program (the shapes, the flight game's objects, a level, a sound).
TEST(DravikEndings, InsideASoundLoad) {
  end_every_way({"dravik", "\\DRAVIK.8", 5, {}, "script.text=wait key enter\nwait key n\nwait key y\n"});
}
TEST(Dravik2Endings, InsideAnAnimationRead) { end_every_way({"dravik2", "\\BGH1.OVV", 5}); }
TEST(FarselEndings, InsideOvReadShape) { end_every_way({"farsel_m", "\\S10001.OVX", 2}); }
TEST(ZephrinEndings, InsideItsTerrainLoader) { end_every_way({"zephrin", "\\SURF.3DS", 4}); }
TEST(VarnelEndings, InsideOvReadShape) { end_every_way({"varnel", "\\TORUS.OVX", 2, {"TORUS.OVX"}}); }
TEST(TolvarEndings, InsideOvReadShape) { end_every_way({"tolvar", "\\KNIGHT1.OVX", 8}); }
TEST(PellamEndings, InsideOvReadShape) { end_every_way({"pellam", "\\TORUS.OVX", 2}); }
TEST(NubrelEndings, InsideTheBoardSettingsRead) { end_every_way({"nubrel", "\\KVX.INF", 2}); }

// ---- Signals that come again while the run is ending -----------------------------------------------

// Two signals, the second as soon as the first is taken, to the program or to its process group (as
// `timeout -s INT` sends them, to its child and then the group): the first decides the exit code and line.
struct Repeat {
  const char* what;
  int first, second;
  bool second_to_group;
  int exit_code;
};
const Repeat kRepeats[] = {
    {"two SIGINTs", SIGINT, SIGINT, false, 130},
    {"SIGTERM then SIGINT", SIGTERM, SIGINT, false, 143},
    {"SIGINT to the program, then to its group", SIGINT, SIGINT, true, 130},
};

// The data chunk's size, 0 when there is none.
uint32_t data_bytes(const std::string& b) {
  for (size_t at = 12; at + 8 <= b.size(); at += 8 + size_t(le32(b, at + 4)) + (le32(b, at + 4) & 1))
    if (b.compare(at, 4, "data") == 0) return le32(b, at + 4);
  return 0;
}

// What a finished capture folder holds: an audio.wav whose sizes match its length and that libsndfile and
// Python's `wave` read whole, whole pictures, console.txt. "" when so, else what is wrong.
std::string capture_faults(const fs::path& captures) {
  std::string faults;
  const fs::path wav = captures / "audio.wav";
  if (!fs::exists(wav)) {
    faults += "no audio.wav; ";
  } else {
    const std::string bytes = suite_testing::read_file(wav);
    const uint32_t data = data_bytes(bytes);
    if (std::string w = wav_fault(bytes); !w.empty()) faults += "audio.wav: " + w + "; ";
    const pc::sound_file_reader::Read read = pc::sound_file_reader::read(wav);
    if (!read.error.empty()) faults += "libsndfile refuses audio.wav: " + read.error + "; ";
    if (read.samples.size() * 2 != data)
      faults += "libsndfile reads " + std::to_string(read.samples.size()) + " samples of a data chunk of " +
                std::to_string(data) + " bytes; ";
    const pc::sound_file_reader::PythonWave python = pc::sound_file_reader::python_wave(wav);
    int channels = 0, width = 0, rate = 0;
    unsigned long frames = 0, read_bytes = 0;
    const int got =
        std::sscanf(python.said.c_str(), "%d %d %d %lu %lu", &channels, &width, &rate, &frames, &read_bytes);
    if (got != 5 || frames * unsigned(channels * width) != data || read_bytes != data)
      faults += "Python's wave reads audio.wav as: " + python.said + "; ";
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(captures, ec)) {
    if (e.path().extension() != ".png") continue;
    const pc::Frame f = suite_testing::decode_png(suite_testing::read_file(e.path()));
    if (f.width == 0 || f.rgb.size() != size_t(f.width) * size_t(f.height) * 3)
      faults += e.path().filename().string() + " is not a whole picture; ";
  }
  if (!fs::exists(captures / "console.txt")) faults += "no console.txt; ";
  return faults;
}

struct SignalledRun {
  std::string what;
  const Repeat* repeat;
  HostRun result;
  std::string faults;       // capture_faults
  bool first_taken = true;  // the first signal was taken before the second was sent
};

// Each signal pattern at start-up (the capture folder made, nothing of the program run yet) and in the
// middle of the run (its first captured picture written; after 10 s at the latest), in parallel.
std::vector<SignalledRun> signal_every_way(const std::string& program, const std::string& options) {
  std::vector<SignalledRun> runs;
  for (const Repeat& rep : kRepeats)
    for (const char* when : {"at start-up", "in the middle"})
      runs.push_back({program + ", " + rep.what + " " + when, &rep, {}, {}});
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&runs, &program, &options, i] {
      SignalledRun& s = runs[i];
      const bool middle = i % 2 == 1;
      const TestFolder home;
      const fs::path captures = home.path() / ("pc-out-" + program);
      const auto start = std::chrono::steady_clock::now();
      bool sent = false;
      HostRunOptions o;
      o.own_group = true;
      o.while_running = [&](pid_t pid, const std::string&) {
        std::error_code ec;
        bool now = !sent && fs::exists(captures, ec);
        if (now && middle) {
          now = std::chrono::steady_clock::now() - start > std::chrono::seconds(10);
          for (const fs::directory_entry& e : fs::directory_iterator(captures, ec))
            now = now || e.path().filename().string().starts_with("frame-");
        }
        if (!now) return;
        ::kill(pid, s.repeat->first);
        s.first_taken = pc::testing::wait_taken(pid, s.repeat->first);
        ::kill(s.repeat->second_to_group ? -pid : pid, s.repeat->second);
        sent = true;
      };
      s.result =
          run_program(home, program, "capture.console=on;capture.frames=every=20;" + options, {}, o).result;
      s.faults = capture_faults(captures);
    });
  for (std::thread& t : threads) t.join();
  return runs;
}

// The program, signalled every way: never killed by a signal, the first signal's code and line, and every
// capture finished.
void expect_every_way_finished(const std::string& program, const std::string& options = "") {
  for (const SignalledRun& s : signal_every_way(program, options)) {
    SCOPED_TRACE(s.what);
    const HostRun& r = s.result;
    // Else both were pending at once, and the lower came first whatever the order they were sent in.
    if (!s.first_taken) {
      ADD_FAILURE() << "the first signal was still pending when the second was sent";
      continue;
    }
    EXPECT_EQ(r.signal, 0) << "the host process died: " << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, s.repeat->exit_code) << r.err;
    const std::vector<std::string> said = lines_starting(r.err, "[virtual PC]");
    EXPECT_EQ(said.size(), 1u) << r.err;
    const std::string line =
        "[virtual PC] run ended: ended by signal " + std::to_string(s.repeat->first) + " (";
    EXPECT_TRUE(!said.empty() && said[0].starts_with(line)) << r.err;
    EXPECT_EQ(s.faults, "");
  }
}

TEST(DravikEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("dravik", "script.text=wait key enter\nwait key n\nwait key y\n");
}
TEST(Dravik2Endings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("dravik2");
}
TEST(FarselEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("farsel_m");
}
TEST(ZephrinEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("zephrin");
}
TEST(VarnelEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("varnel");
}
TEST(NubrelEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("nubrel");
}
TEST(PellamEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("pellam");
}
TEST(TolvarEndings, SignalledAgainWhileEndingFinishesWithTheFirstSignal) {
  expect_every_way_finished("tolvar");
}

}  // namespace run_endings_test
