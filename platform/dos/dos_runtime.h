// The machine's DOS run-time state: drives and handles, environment, program streams, searches, the
// random generator, the virtual wall clock and the command interpreter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/vfs.h"

// An open directory listing of opendir/readdir.
struct dos::DIR {
  std::vector<pc::DirEntry> entries;
  size_t next = 0;
  dos::dirent current{};
};

namespace pc {

class Machine;
class Interpreter;

class DosRuntime {
 public:
  explicit DosRuntime(Machine& m);
  ~DosRuntime();
  DosRuntime(const DosRuntime&) = delete;
  DosRuntime& operator=(const DosRuntime&) = delete;

  Vfs& vfs() { return *vfs_; }

  // Environment: names compare case-insensitively; entries keep the case they were given.
  const char* getenv(std::string_view name) const;
  int putenv(std::string_view entry);  // "NAME=value"; "NAME=" removes it
  std::vector<std::string> environment() const;

  // C streams over DOS handles: text mode (CR LF, 1Ah) unless the mode has 'b'.
  FILE* fopen(std::string_view path, std::string_view mode);
  int fclose(FILE* f);
  int fcloseall();  // the program's streams, never the console's
  bool program_stream(FILE* f) const;
  int open_streams() const { return int(streams_.size()); }

  // Modes of low-level handles (open/read/write): text translation, append before each write.
  bool handle_text(int h) const;
  void set_handle_text(int h, bool text);
  bool handle_append(int h) const;
  void set_handle_append(int h, bool append);
  // The DOS error of the last failing run-time call.
  int last_error() const { return last_error_; }
  void set_error(DosError e) { last_error_ = int(e); }

  dos::DIR* open_dir(std::vector<DirEntry> entries);
  bool close_dir(dos::DIR* d);

  // The generator of rand(): next = next * 1103515245 + 12345; (next >> 16) & 0x7FFF.
  uint32_t& rand_state() { return rand_; }
  // The virtual wall clock, seconds since 1970 (the `rtc` option at power-on, then the machine clock).
  int64_t wall_seconds() const;
  uint64_t wall_hundredths() const;  // hundredths of a second since midnight
  uint64_t start_ticks() const { return start_ticks_; }
  void set_wall_date(int year, int month, int day);
  void set_wall_time(int hour, int minute, int second);

  // Searches started by findfirst (the DOS side keeps only an index in its 21-byte reserved area).
  uint32_t new_search(FindCursor c);
  FindCursor* search(uint32_t id);
  void end_search(uint32_t id);
  uint32_t dta() const { return dta_; }
  void set_dta(uint32_t linear) { dta_ = linear; }

  // Runs a command line through the machine's own interpreter.
  int system(std::string_view line);

 private:
  Machine& m_;
  std::unique_ptr<Vfs> vfs_;
  std::unique_ptr<Interpreter> interpreter_;
  std::vector<std::string> env_;
  std::vector<FILE*> streams_;
  std::vector<bool> text_handles_;
  std::vector<bool> append_handles_;
  int last_error_ = 0;
  std::vector<std::unique_ptr<dos::DIR>> dirs_;
  uint32_t rand_ = 1;
  int64_t wall_base_ = 0;  // wall clock at tick 0
  uint64_t start_ticks_ = 0;
  std::map<uint32_t, FindCursor> searches_;
  uint32_t next_search_ = 1;
  uint32_t dta_ = 0x1F00;  // a 128-byte transfer area in the DOS data region
};

}  // namespace pc
