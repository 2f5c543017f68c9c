// The virtual PC's command interpreter: the DOS built-in commands programs run through system(), on the Vfs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/vfs.h"

namespace pc {

// Where the interpreter's messages go: console text (lines end in "\n") and the screen clear of CLS.
struct InterpreterOutput {
  std::function<void(std::string_view)> write;
  std::function<void()> clear_screen;
};

// Runs one command line: CLS, X:, X:\, CD/CHDIR, MD/MKDIR, RD/RMDIR, DEL/ERASE, COPY, ECHO, REM, VER, DIR.
// Lines with pipes or redirection are refused before anything runs; nothing ever reaches a host shell.
// The drive state lives in the Vfs, so drive and directory changes persist from one line to the next.
class Interpreter {
 public:
  Interpreter(Vfs& vfs, InterpreterOutput out);

  int run(std::string_view line);  // 0 on success, 1 on failure

 private:
  int change_drive(std::string_view word);
  int cd(const std::vector<std::string>& args);
  int md(const std::vector<std::string>& args);
  int rd(const std::vector<std::string>& args);
  int del(const std::vector<std::string>& args);
  int copy(const std::vector<std::string>& args);
  int echo(std::string_view rest);
  int dir(const std::vector<std::string>& args);
  void say(std::string_view text);
  // MD, RD and DEL take exactly one parameter; says DOS's message and returns false otherwise.
  bool one_parameter(const std::vector<std::string>& args);

  Vfs& vfs_;
  InterpreterOutput out_;
};

}  // namespace pc
