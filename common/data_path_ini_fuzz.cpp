// Fuzzes the data-path file's reader: any bytes as the file, read for both games' line counts, and any text
// as the program path the file's name is formed from.
#include <memory>
#include <string_view>

#include "common/data_path_ini.h"
#include "platform/dos/dos.h"
#include "testing/fuzz_machine.h"
#include "testing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_machine();
  (void)common::dataPathFileName(std::string_view(reinterpret_cast<const char*>(data), size));
  if (dos::FILE* f = dos::fopen("C:\\FUZZ.INI", "wb")) {
    dos::fwrite(data, 1, size, f);
    dos::fclose(f);
  }
  common::DataPathIni ini;
  for (int lines : {6, 7}) {
    if (common::readDataPathFile("C:\\FUZZ.INI", lines, ini)) {
      for (int i = 0; i < common::kIniLineCount; ++i) (void)std::string_view(ini.dir(i)).size();
    }
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // The installer's own files, for both data sets and a source at a drive's root.
  fuzz::fuzz_machine();
  dos::mkdir("C:\\DRAVIKO");
  for (const char* source : {"D:\\GAME", "D:"}) {
    for (int set = 0; set < common::kIniSetCount; ++set) {
      if (!common::CreateIniFile("C:\\", source, set)) continue;
      std::vector<std::uint8_t> bytes;
      if (dos::FILE* f = dos::fopen((std::string("C:\\") + common::IniFile[static_cast<std::size_t>(set)]).c_str(), "rb")) {
        for (int c = dos::fgetc(f); c != dos::kEof; c = dos::fgetc(f)) bytes.push_back(static_cast<std::uint8_t>(c));
        dos::fclose(f);
      }
      seeds.push_back(std::move(bytes));
    }
  }
  seeds.push_back(fuzz::text_seed("SOUNDS=s\nmodels\n=p\nA=x=y\r\nB=last"));
  const char nul[] = "MODELS=m\0x\nANIMATIONS=a\nBMPS=b\n";
  seeds.emplace_back(nul, nul + sizeof nul - 1);
  seeds.push_back(fuzz::text_seed("C:\\DRA.VIK\\DRAVIKR.EXE"));
  return seeds;
}
