// The generator's command: its options, one headless run of the virtual PC per set, the host names made
// lower case, the fixtures' changes (each in a run of its own over the written set) and MANIFEST.sha256.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace datagen {

struct Options {
  std::string out;
  std::vector<std::string> only;  // set names; empty: every set
  bool no_render = false;
  std::string fixture;            // "" for the plain data set
  std::string base;               // with a fixture: a data set the generator wrote, whose folders are the
                                  // fixture's base set instead of writing them again ("" writes them)
};

// The options of `datagen --out DIR [--only SETS] [--no-render] [--fixture NAME [--base DIR]]`; nullopt and a
// message in `error` when they are wrong.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// Writes what the options ask for; 0 on success, 1 (after a message on `err` naming the file) on a failure.
int generate(const Options& options, std::ostream& err);

// The manifest of a folder: "<sha256>  <path>" for every file below it but the manifest and the build's
// stamp, paths relative to it with '/' separators, in byte order. With a `base` folder that holds a
// manifest, a file whose bytes are those of the base's file of the same path takes its line from the base's
// manifest rather than being hashed again.
std::string manifest_of(const std::string& folder, const std::string& base = "");

// The program a set's runs execute: argv[1] the set; argv[2] "-" to write the set into its drives, or the
// name of a fixture whose change is made to the set already written there; argv[3] "1" for --no-render.
int set_program_main(int argc, char** argv);

inline constexpr char kUsage[] =
    "usage: datagen --out DIR [--only SET,...] [--no-render] [--fixture NAME [--base DATA_DIR]]\n";

}  // namespace datagen
