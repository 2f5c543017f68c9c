// Test support: the fighting games' data directories as the games find them, through their data-path files
// on a headless machine, and a file looked up in one the way the games look.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/data_path_ini.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "tools/datagen/data_test_support.h"

namespace datagen::testing {

// True when a file is found in a directory the way the games look (the directory as read, a backslash,
// the name), through the DOS run time.
inline bool found(const char* dir, const std::string& name) {
  const std::string path = std::string(dir) + "\\" + name;
  return dos::access(path.c_str(), 0) == 0;
}

// Calls check(dirs) with the directories of each of the fighting game's two data-path files, read from a
// copy of the installed directory on C: with the disk on D:.
template <class Check>
void with_game_dirs(Check check) {
  pc::testing::TestFolder c;
  copy_tree(data_dir() / "dravik-hd", c.path());
  pc::Machine m(pc::Config::headless().drive('C', c.str()).drive('D', (data_dir() / "dravik-cd").string(), "ro"));
  pc::Machine::Scope scope(m);
  for (const char* ini : {"C:\\DRAVIKO\\DRAVIKR.INI", "C:\\DRAVIKO\\DRAVIKPG.INI"}) {
    SCOPED_TRACE(ini);
    common::DataPathIni dirs;
    ASSERT_TRUE(common::readDataPathFile(ini, common::kIniLineCount, dirs));
    check(dirs);
  }
}

// Calls check(dirs, home) with the self-running build's directories (six lines), read where its profile puts
// it and run from its own directory; `home` is the host folder of that directory.
template <class Check>
void with_self_running_dirs(Check check) {
  pc::testing::TestFolder c;
  copy_tree(data_dir() / "dravik2", c.path() / "DRAVIK2");
  pc::Machine m(pc::Config::headless().drive('C', c.str()).cwd("C:\\DRAVIK2"));
  pc::Machine::Scope scope(m);
  common::DataPathIni dirs;
  ASSERT_TRUE(common::readDataPathFile(common::dataPathFileName("C:\\DRAVIK2\\DRAVIK2.EXE").c_str(), 6, dirs));
  check(dirs, c.path() / "DRAVIK2");
}

}  // namespace datagen::testing
