// Drive folders made ready before a run: `$SUITE_DATA` expanded, and a seeded drive filled from its seed.
//
// A seed is a folder of ready-made files (an installed game, say) that a drive starts from. Each run copies
// what is missing, refreshes the copies nobody touched when the seed itself changed, and keeps every file the
// program wrote or changed. What each copy held when it was made is recorded in `<drive folder>.seed`, beside
// the drive and out of the program's sight: a copy whose content still matches its record is untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/vfs.h"

namespace pc {

// `spec` with `$SUITE_DATA` at the start of its folder or its seed's folder replaced by
// suite_data_folder(). A drive folder there is the suite's own and is created when missing. `option`
// ("drive.C") names the option in errors (ConfigError).
DriveSpec expand_drive_spec(DriveSpec spec, std::string_view option);

// What a seed file held when it was last copied into the drive.
struct SeedRecord {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;  // FNV-1a, 64 bits, of the bytes
  bool operator==(const SeedRecord&) const = default;
};
// Keyed by the path below the seed folder, '/' between names, as the seed spells it.
using SeedRecords = std::map<std::string, SeedRecord>;

// The records file: one line "HASH SIZE PATH" per file (HASH 16 hex digits, SIZE decimal). A line that does
// not parse is left out, so its file counts as the program's own and is kept.
SeedRecords parse_seed_records(std::string_view text);
std::string format_seed_records(const SeedRecords& records);
SeedRecord seed_record_of(std::string_view bytes);

// What one seeding did; paths as in SeedRecords.
struct SeedOutcome {
  std::vector<std::string> copied;     // missing in the drive
  std::vector<std::string> refreshed;  // untouched copies of a seed file that changed
  std::vector<std::string> kept;       // differ from the seed and from their record: the program's
};

// Copies spec.seed into spec.host_folder (below spec.seed->dir, created when missing). Names are matched
// without case, so a file the program re-created in upper case is the same file; new files and folders
// take the seed's names. Symbolic links are neither followed nor copied. Throws ConfigError naming
// `option` and the file on a missing seed folder or a failed copy. `notice` hears of each copy kept
// although its seed file changed since it was made.
SeedOutcome seed_drive(const DriveSpec& spec, std::string_view option,
                       const std::function<void(std::string_view)>& notice = {});

// The records file of a drive folder: the folder's path with ".seed" appended.
std::string seed_records_path(std::string_view host_folder);

// A drive as a run uses it: expanded, then seeded.
DriveSpec prepare_drive(const DriveSpec& spec, std::string_view option,
                        const std::function<void(std::string_view)>& notice = {});

}  // namespace pc
