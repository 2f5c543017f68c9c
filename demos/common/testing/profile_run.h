// Test support: a demonstration run as `./suite run` runs it, from its run profile, headless with a script,
// and what it left: the capture folder's files, the files written below the user data folder, and its
// output.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/wav_probe.h"
#include "testing/host_file.h"

namespace demos::testing {

using FileTree = std::map<std::string, std::string>;

// Every file below a folder by its relative path, with its bytes.
inline FileTree file_tree(const fs::path& root) {
  FileTree out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = suite_testing::read_file(e.path());
  return out;
}

struct ProfileRun {
  int exitCode = -1;
  std::string out, err;
  FileTree captures;  // the capture folder: NAME.png, audio.wav, console.txt
  FileTree written;   // below the user data folder
};

// One run of build/bin/PROGRAM with its .pcfg, the script and the card, in a fresh user data folder below
// `work`; `name` keeps the runs apart.
inline ProfileRun run_from_profile(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& script, const std::string& card, const fs::path& work,
                                   const std::string& name) {
  const fs::path bin = build_dir() / "bin", dir = work / name;
  fs::create_directories(dir);
  std::ofstream(dir / "run.scr") << script;
  pc::testing::HostRunOptions o;
  o.cwd = dir.string();
  o.env = {"PC_CONFIG=" + (bin / (program + ".pcfg")).string(), "XDG_DATA_HOME=" + (dir / "xdg").string(),
           "PC_OPTIONS=frontend=headless;script=" + (dir / "run.scr").string() +
               ";capture.frames=script;capture.audio=1;capture.console=1;capture.dir=" + (dir / "out").string() +
               ";card=" + card};
  o.args = args;
  o.timeout_s = 300;
  const pc::testing::HostRun r = pc::testing::run_host((bin / program).string(), o);
  ProfileRun p;
  p.exitCode = r.exit_code;
  p.out = r.out;
  p.err = r.err;
  p.captures = file_tree(dir / "out");
  p.written = file_tree(dir / "xdg");
  return p;
}

// A captured sound file that holds samples, every one of them silent.
inline bool silent_capture(const std::string& wavBytes) {
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(std::vector<uint8_t>(wavBytes.begin(), wavBytes.end()));
  return wav.riff && !wav.data.empty() &&
         std::all_of(wav.data.begin(), wav.data.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace demos::testing
