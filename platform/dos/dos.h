// The DOS run-time library programs call in place of the C library: streams, handles, directories,
// search, environment, exit, time, keys, sound, the guest heap and interrupt vectors. Every call is an
// entry point of the virtual PC (interrupts may arrive in it).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/core/types.h"

namespace dos {

using FILE = ::FILE;
using time_t = std::int32_t;
using clock_t = std::int32_t;

constexpr int kRandMax = 32767;
constexpr long kClocksPerSec = 100;
constexpr int kEof = -1;
constexpr int kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;

// ---- Streams ------------------------------------------------------------------------------------------
FILE* fopen(const char* path, const char* mode);  // text mode unless the mode has 'b'
int fclose(FILE* f);
int fcloseall();  // the program's streams (not the console's); returns how many were closed
int flushall();
FILE* con_in();   // stdin: cooked console line input
FILE* con_out();  // stdout: the console, unbuffered
FILE* con_err();  // stderr
size_t fread(void* dst, size_t size, size_t n, FILE* f);
size_t fwrite(const void* src, size_t size, size_t n, FILE* f);
char* fgets(char* s, int n, FILE* f);
int fputs(const char* s, FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
int getc(FILE* f);
int putc(int c, FILE* f);
int ungetc(int c, FILE* f);
int fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE* f, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int fscanf(FILE* f, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
int fseek(FILE* f, long offset, int whence);
long ftell(FILE* f);
void rewind(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
void clearerr(FILE* f);
int fflush(FILE* f);
int setvbuf(FILE* f, char* buf, int mode, size_t size);

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int puts(const char* s);
int putchar(int c);
int getchar();
int scanf(const char* fmt, ...) __attribute__((format(scanf, 1, 2)));

// String formatting touches no device; these are here so programs need no host stdio.
int sprintf(char* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* s, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* s, size_t n, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int sscanf(const char* s, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

// The C library's text for the last error (errno) on stderr: "s: text\n", or the text alone when s is null
// or empty. strerror gives the same text.
void perror(const char* s);
const char* strerror(int errnum);

// ---- Handles ------------------------------------------------------------------------------------------
// Open flags as the DOS compilers define them.
constexpr int kORdOnly = 0x0000, kOWrOnly = 0x0001, kORdWr = 0x0002, kOAppend = 0x0008;
constexpr int kOCreat = 0x0100, kOTrunc = 0x0200, kOExcl = 0x0400, kOText = 0x4000, kOBinary = 0x8000;
int open(const char* path, int flags);
int creat(const char* path);
int read(int h, void* dst, unsigned n);
int write(int h, const void* src, unsigned n);
long lseek(int h, long offset, int whence);
long tell(int h);
int close(int h);
long filelength(int h);
int setmode(int h, int mode);  // kOText or kOBinary; returns the previous mode
int access(const char* path, int mode);  // 0 exists, 2 write, 4 read, 6 both
int remove(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
// The DOS error of the last failing call (int 21h's AX), 0 after a success.
int doserrno();

// ---- Directories and drives ----------------------------------------------------------------------------
int mkdir(const char* path);
int rmdir(const char* path);
int chdir(const char* path);  // with a drive letter: that drive's directory; the current drive stays
char* getcwd(char* buf, int size);
int getdrive();               // 1 = A:
int setdrive(int drive);      // 1 = A:; 0 or -1
char* fullpath(char* buf, const char* path, size_t size);
struct diskfree_t {
  unsigned total_clusters, avail_clusters, sectors_per_cluster, bytes_per_sector;
};
unsigned getdiskfree(unsigned drive, diskfree_t* out);  // drive 0 = current, 1 = A:; 0 or the DOS error

constexpr unsigned kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrSubdir = 0x10,
                   kAttrArchive = 0x20;
#pragma pack(push, 1)
// The 43-byte search record (the DTA of int 21h 4Eh/4Fh).
struct find_t {
  char reserved[21];
  uint8_t attrib;
  uint16_t wr_time;
  uint16_t wr_date;
  uint32_t size;
  char name[13];
};
#pragma pack(pop)
static_assert(sizeof(find_t) == 43);
unsigned findfirst(const char* pattern, unsigned attrib, find_t* out);  // 0 or the DOS error (18: no more)
unsigned findnext(find_t* f);

struct dirent {
  char d_name[13];
  uint8_t d_attr;
  uint16_t d_time, d_date;
  uint32_t d_size;
};
struct DIR;
DIR* opendir(const char* path);
dirent* readdir(DIR* d);
int closedir(DIR* d);

// ---- Process ------------------------------------------------------------------------------------------
char* getenv(const char* name);
int putenv(const char* entry);
[[noreturn]] void exit(int code);
int atexit(void (*fn)());
[[noreturn]] void abort();
int system(const char* command);

// ---- Time -----------------------------------------------------------------------------------------------
int rand();
void srand(unsigned seed);
clock_t clock();  // hundredths of a second since the program started
time_t time(time_t* out);
void delay(unsigned ms);
void sleep(unsigned seconds);
struct dosdate_t {
  uint8_t day, month;
  uint16_t year;
  uint8_t dayofweek;
};
struct dostime_t {
  uint8_t hour, minute, second, hsecond;
};
void getdate(dosdate_t* d);
void gettime(dostime_t* t);

// ---- Keys and sound ---------------------------------------------------------------------------------------
int kbhit();
int getch();   // extended keys: 0, then the scan code
int getche();  // getch with echo
int ungetch(int c);
void sound(unsigned hz);
void nosound();

// ---- Memory and vectors -------------------------------------------------------------------------------
void* malloc(size_t n);  // guest heap: addresses the hardware and DOS can be given
// malloc for a block freed before the caller's next heap call: the same charge, address and refusals,
// without the heap's table work when it is freed in time (see GuestHeap::alloc_scratch).
void* malloc_scratch(size_t n);
void* calloc(size_t n, size_t size);
void* realloc(void* p, size_t n);
void free(void* p);
pc::FarPtr getvect(int vec);
void setvect(int vec, pc::FarPtr handler);

}  // namespace dos
