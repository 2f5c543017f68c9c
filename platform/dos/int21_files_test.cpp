// int 21h console and file functions through pc::int86, as a program calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/console.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"

namespace int21_files_test {

using pc::Regs;

// Each test must call boot before using call or with_name, because boot is what creates the
// Machine and its Scope. boot maps drive C: to the temporary folder with the given drive options.
// Any change to cfg, such as the rtc setting in the time-of-day test, has to be made before boot.
struct Int21 : ::testing::Test {
  pc::testing::TestFolder c;
  pc::Config cfg = pc::Config::headless();
  std::unique_ptr<pc::Machine> m;
  std::unique_ptr<pc::Machine::Scope> scope;

  void boot(const std::string& c_opts = "") {
    cfg.drive('C', c.str(), c_opts);
    m = std::make_unique<pc::Machine>(cfg);
    scope = std::make_unique<pc::Machine::Scope>(*m);
  }
  // The function number goes into AX, with AH the function and AL the subfunction. Results,
  // including the carry flag that signals failure, are read from the registers that int86 leaves
  // in the returned copy.
  Regs call(uint16_t ax, Regs r = {}) {
    r.set_ax(ax);
    pc::int86(0x21, r);
    return r;
  }
  // The name must be NUL-terminated; the const_cast is only needed because ds_ptr takes a
  // non-const pointer.
  Regs with_name(uint16_t ax, const char* name, Regs r = {}) {
    r.ds_ptr = const_cast<char*>(name);
    return call(ax, r);
  }
};

TEST_F(Int21, DiskFree_ReportsExactFiguresForTheConfiguredFreeSpace) {
  // The configured free space is chosen so that the figures in AX, BX and CX multiply back to
  // exactly this byte count.
  boot("free=2141000");
  Regs r;
  // Function 36h takes a drive number in DL where 0 means the default drive and 1 is A:.
  r.set_dl(3);  // C:
  r = call(0x3600, r);
  EXPECT_EQ(r.ax(), 1);      // sectors per cluster
  EXPECT_EQ(r.bx(), 53525);  // free clusters
  EXPECT_EQ(r.cx(), 40);     // bytes per sector: 53525 x 1 x 40 = 2141000
  r = Regs{};
  r.set_dl(9);  // I: is not mapped
  // AX of FFFFh is how function 36h reports an invalid drive.
  EXPECT_EQ(call(0x3600, r).ax(), 0xFFFF);
}

TEST_F(Int21, Handles_CreateWriteSeekReadRenameDeleteMoveBytesUnchanged) {
  boot();
  Regs r = with_name(0x3C00, "C:\\RAW.BIN");
  ASSERT_FALSE(r.cf());
  uint16_t h = r.ax();
  // The literal is split after \x1A so that c is not read as a further hex digit. The bytes
  // include a newline and the DOS end-of-file mark, so the test shows that neither is translated.
  // The terminating NUL makes six bytes.
  char data[] = "a\nb\x1A" "c";
  r = Regs{};
  r.set_bx(h);
  // A count of 6 writes the terminating NUL as well.
  r.set_cx(6);
  r.ds_ptr = data;
  r = call(0x4000, r);
  EXPECT_EQ(r.ax(), 6);
  r = Regs{};
  r.set_bx(h);
  r.set_cx(0);
  r.set_dx(2);
  // Function 42h with AL=0 seeks from the start, taking the offset in CX:DX as high:low. It
  // returns the new position in DX:AX.
  r = call(0x4200, r);  // seek to offset 2 from the start
  EXPECT_EQ(r.ax(), 2);
  EXPECT_EQ(r.dx(), 0);
  char back[8] = {};
  r = Regs{};
  r.set_bx(h);
  r.set_cx(8);
  r.ds_ptr = back;
  // Eight bytes are asked for, but only 6 - 2 = 4 remain after the seek, so AX reports 4.
  r = call(0x3F00, r);
  EXPECT_EQ(r.ax(), 4);
  EXPECT_EQ(std::string(back, 4), std::string("b\x1A" "c\0", 4));
  r = Regs{};
  r.set_bx(h);
  EXPECT_FALSE(call(0x3E00, r).cf());
  // Reading the host file after the close shows that the bytes reached disk unchanged.
  EXPECT_EQ(c.read("RAW.BIN"), std::string("a\nb\x1A" "c\0", 6));

  r = Regs{};
  // Function 56h takes the old name through DS and the new name through ES. Both are relative, so
  // they resolve in the current directory of C:.
  r.es_ptr = const_cast<char*>("NEW.BIN");
  EXPECT_FALSE(with_name(0x5600, "RAW.BIN", r).cf());
  EXPECT_TRUE(c.exists("NEW.BIN"));
  EXPECT_FALSE(with_name(0x4100, "NEW.BIN").cf());
  // Opening the deleted file fails with error 2, file not found. A missing directory in the path
  // gives 3 instead.
  r = with_name(0x3D00, "NEW.BIN");
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax(), 2);
  r = with_name(0x3D00, "NOPE\\X.BIN");
  EXPECT_EQ(r.ax(), 3);
  r = Regs{};
  // Handle 33 was never opened, so the close fails with error 6, invalid handle.
  r.set_bx(33);
  r = call(0x3E00, r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax(), 6);
}

TEST_F(Int21, Search_FillsTheTransferAreaInNameOrder) {
  // The files are written before boot. B.TXT is created first so that the name order of the
  // results cannot come from creation order.
  c.write("B.TXT", "bb");
  c.write("A.TXT", "a");
  c.write("C.DAT", "");
  boot();
  uint8_t* dta = m->mem().host(0x2000);
  Regs r;
  // Function 1Ah sets the disk transfer area to linear address 0x2000, and 2Fh reads it back in
  // EBX.
  r.edx = 0x2000;
  call(0x1A00, r);
  EXPECT_EQ(call(0x2F00).ebx, 0x2000u);
  std::vector<std::string> names;
  // Each successful 4Eh or 4Fh call leaves the found name as a NUL-terminated string at offset 30
  // of the transfer area. The byte at offset 26 is the low byte of the file size, which is enough
  // for sizes this small. The loop ends when the carry flag is set.
  for (r = with_name(0x4E00, "*.TXT"); !r.cf(); r = call(0x4F00))
    names.push_back(std::string(reinterpret_cast<char*>(dta + 30)) + "/" + std::to_string(dta[26]));
  EXPECT_THAT(names, ::testing::ElementsAre("A.TXT/1", "B.TXT/2"));
  // Error 18, no more files, ends the search. The same error is given when no name matches at all.
  EXPECT_EQ(r.ax(), 18);
  EXPECT_EQ(with_name(0x4E00, "*.XYZ").ax(), 18);
}

TEST_F(Int21, Directories_DrivesAndCurrentDirectory) {
  boot();
  EXPECT_FALSE(with_name(0x3900, "GAMES").cf());
  // The lower-case name finds the directory created as GAMES.
  EXPECT_FALSE(with_name(0x3B00, "games").cf());
  char cwd[64];
  Regs r;
  r.ds_ptr = cwd;
  // With DL=0, function 47h fills the buffer with the default drive's directory, without drive
  // letter or leading backslash.
  r.set_dl(0);
  EXPECT_FALSE(call(0x4700, r).cf());
  EXPECT_STREQ(cwd, "GAMES");
  EXPECT_EQ(call(0x1900).al(), 2);  // C:
  r = Regs{};
  r.set_dl(7);
  // Function 0Eh returns 26 in AL even though the selection fails.
  EXPECT_EQ(call(0x0E00, r).al(), 26);
  EXPECT_EQ(call(0x1900).al(), 2);  // H: does not exist: C: stays
  // Function 3Ah, remove directory, gives error 3 for a missing path.
  EXPECT_EQ(with_name(0x3A00, "C:\\NONE").ax(), 3);
}

TEST_F(Int21, Console_PrintsDollarStringsAndCharactersAndReportsNoKey) {
  boot();
  // Function 09h prints up to the first '$'; the text after it never appears.
  with_name(0x0900, "Ready$ignored");
  Regs r;
  r.set_dl('!');
  call(0x0200, r);
  EXPECT_EQ(m->con().transcript(), "Ready!");
  r = Regs{};
  r.set_dl(0xFF);
  // Function 06h with DL=FFh reads a key; ZF set means none was waiting.
  r = call(0x0600, r);
  EXPECT_TRUE(r.zf());
  EXPECT_EQ(call(0x0B00).al(), 0);
  // Function 2Ah returns the year in CX, month in DH and day in DL. The headless machine's clock
  // reads 1 June 1996 here.
  r = call(0x2A00);
  EXPECT_EQ(r.cx(), 1996);
  EXPECT_EQ(r.dh(), 6);
  EXPECT_EQ(r.dl(), 1);
}

// Function 2Ch: CH hours, CL minutes, DH seconds, DL hundredths, each of its own field of the time of day.
TEST_F(Int21, TimeOfDay_GivesHoursMinutesSecondsAndHundredthsApart) {
  struct Case {
    const char* rtc;
    uint64_t hundredths_on;  // virtual time run from the configured second
    int ch, cl, dh, dl;
  } cases[] = {
      {"1996-06-01 13:45:12", 34, 13, 45, 12, 34}, {"1996-06-01 00:00:00", 0, 0, 0, 0, 0},
      {"1996-06-01 00:59:59", 99, 0, 59, 59, 99},  {"1996-06-01 01:00:00", 1, 1, 0, 0, 1},
      {"1996-06-01 04:16:00", 0, 4, 16, 0, 0},     {"1996-06-01 23:59:59", 99, 23, 59, 59, 99},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.rtc) + " and " + std::to_string(k.hundredths_on) + " hundredths");
    // The Scope was built from *m, so it is destroyed before the Machine it refers to.
    scope.reset();
    m.reset();
    cfg.set("rtc", k.rtc);
    boot();
    // Into the hundredth: a tick past its start, as the port accesses before the call add a few more.
    m->advance_to(m->clock().now() + (k.hundredths_on * pc::kPitHz + 99) / 100 + 1);
    const Regs r = call(0x2C00);
    EXPECT_EQ(int(r.ch()), k.ch);
    EXPECT_EQ(int(r.cl()), k.cl);
    EXPECT_EQ(int(r.dh()), k.dh);
    EXPECT_EQ(int(r.dl()), k.dl);
  }
}

TEST_F(Int21, Exit_EndsTheProgramWithTheCode) {
  boot();
  scope.reset();
  // The exit code comes from AL of function 4Ch. The program's own return 0 is never what res
  // reports.
  pc::RunResult res = m->run(
      [](int, char**) -> int {
        Regs r;
        r.set_ax(0x4C07);
        pc::int86(0x21, r);
        return 0;
      },
      {});
  EXPECT_EQ(res.exit_code, 7);
}

}  // namespace int21_files_test
