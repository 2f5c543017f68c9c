/*
 * Turns the command line into a written data set. parse_options checks the arguments against the
 * registered sets and fixtures, and generate picks the sets to handle. For each set it either runs
 * the set's writer on a headless virtual PC (run_set) or copies the set from an earlier output
 * (copy_base), then makes a fixture's change in a second run, or for a `missing:` fixture deletes
 * one host file. After each successful run the host names are made lower case, which is why
 * parse_missing lowers its path. The manifest is written last; manifest_of reuses a base's hashes
 * for files whose bytes match. set_program_main is the program the virtual PC executes, with the
 * argv that run_set builds.
 */
#include "tools/datagen/runner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/sets.h"
#include "tools/datagen/sha256.h"

namespace datagen {

namespace fs = std::filesystem;

namespace {

// Empty parts are dropped: "a,,b," gives {"a", "b"}, and "" or "," give an empty vector, which
// parse_options reports for --only.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);)
    if (!part.empty()) out.push_back(part);
  return out;
}

// The set that owns a host folder name ("dravik-cd" -> dravik).
const DataSet* set_of_folder(const std::string& folder) {
  // The first set that lists the folder wins; nullptr when no set does.
  for (const DataSet& s : all_sets())
    for (const SetFolder& f : s.folders)
      if (f.name == folder) return &s;
  return nullptr;
}

// A `missing:SET/PATH` fixture: the folder and the path below it, lower case. Paths that leave the folder
// are refused.
struct Missing {
  std::string folder, path;
};
// Example: "missing:dravik-cd\Sound\X.8" gives folder "dravik-cd" and path "sound/x.8"; substr(8)
// skips the eight characters of "missing:".
std::optional<Missing> parse_missing(const std::string& fixture) {
  if (!fixture.starts_with("missing:")) return std::nullopt;
  std::string rest = fixture.substr(8);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Missing m{rest.substr(0, slash), rest.substr(slash + 1)};
  // Only the path is lowered, to match the names lower_names leaves on the host; the folder must
  // equal a SetFolder name exactly.
  std::transform(m.path.begin(), m.path.end(), m.path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // split drops empty parts, so "a//b" is not refused here.
  for (const std::string& part : split(m.path, '/'))
    if (part == "." || part == "..") return std::nullopt;
  // A leading '/' is refused because an absolute right-hand side of `/` would replace `out /
  // folder` in generate.
  if (m.path.empty() || m.path.front() == '/' || !set_of_folder(m.folder)) return std::nullopt;
  return m;
}

// Every name below `dir` in lower case, deepest first, as the host keeps the data set.
void lower_names(const fs::path& dir) {
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) entries.push_back(e.path());
  // Renaming the deepest entries first changes a folder's contents before the folder itself, so
  // every path collected above still exists when its turn comes.
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& p : entries) {
    std::string name = p.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Only names that actually change are renamed.
    if (name != p.filename().string()) fs::rename(p, p.parent_path() / name);
  }
}

// One run of a set's program on a headless virtual PC with the set's folders as drives: `change` "-" writes
// the set into emptied folders, a fixture's name makes that fixture's change to the set already there.
bool run_set(const DataSet& set, const fs::path& out, const std::string& change, bool no_render, std::ostream& err) {
  pc::Config cfg = pc::Config::headless();
  cfg.set("card", "none").set("sb", "none").set("mouse", "off").set("midi", "off");
  bool has_c = false;
  for (const SetFolder& f : set.folders) {
    const fs::path dir = out / f.name;
    // A fresh write starts from emptied folders so no earlier file survives into the set; a
    // fixture run keeps the files it has to change.
    if (change == "-") {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    cfg.drive(f.drive, dir.string());
    has_c = has_c || f.drive == 'C';
  }
  // Drive C is never left to its default, the user's data folder.
  if (!has_c) cfg.drive('C', (out / set.folders.front().name).string());
  // The first folder's drive is the root and the working directory: drive 'D' gives "D:\" and
  // argv0 "D:\DATAGEN.EXE".
  const std::string root = std::string(1, set.folders.front().drive) + ":\\";
  cfg.cwd(root).argv0(root + "DATAGEN.EXE");
  pc::Machine m(cfg);
  // These three arguments become argv[1..3] of set_program_main: set name, "-" or fixture name,
  // render flag.
  const pc::RunResult r = m.run(set_program_main, {set.name, change, no_render ? "1" : "0"});
  // Anything but a normal exit with code 0 is a failure; the guest's console output goes to `err`
  // ahead of the generator's own message.
  if (r.status != pc::RunStatus::Exited || r.exit_code != 0) {
    err << r.console;
    if (!r.diagnostic.empty()) err << "datagen: " << r.diagnostic << "\n";
    if (change == "-")
      err << "datagen: the set " << set.name << " was not written";
    else
      err << "datagen: the fixture " << change << " was not made in the set " << set.name;
    err << " (" << pc::to_string(r.status) << ", exit " << r.exit_code << ")\n";
    return false;
  }
  // Names are lowered only after a successful run, and in every folder of the set.
  for (const SetFolder& f : set.folders) lower_names(out / f.name);
  return true;
}

// The set's folders copied from a data set the generator wrote before, in place of writing them again: the
// same bytes, as the set's runs write the same files every time.
bool copy_base(const DataSet& set, const fs::path& base, const fs::path& out, std::ostream& err) {
  for (const SetFolder& f : set.folders) {
    const fs::path from = base / f.name, to = out / f.name;
    // A missing folder stops the copy, but folders handled earlier in this loop have already been
    // replaced.
    if (!fs::is_directory(from)) {
      err << "datagen: the base data set " << base.string() << " has no folder " << f.name << "\n";
      return false;
    }
    fs::remove_all(to);
    // The target is removed first so no file from an earlier output mixes with the copied ones.
    fs::copy(from, to, fs::copy_options::recursive);
  }
  return true;
}

// A host file's bytes, read at once.
std::vector<uint8_t> host_bytes(const fs::path& p) {
  // Opening at the end lets tellg give the size; the seek back to 0 is needed before reading. The
  // runtime_error is caught in generate.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
    throw std::runtime_error("cannot read " + p.string());
  return bytes;
}

// Whether two host files hold the same bytes; `ba` and `bb` are the buffers they are read through.
bool same_bytes(const fs::path& a, const fs::path& b, std::vector<char>& ba, std::vector<char>& bb) {
  std::error_code ec;
  const auto size = fs::file_size(a, ec);
  // An unreadable file or a size mismatch decides without reading any contents.
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  for (;;) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    // Each round compares the counts read and then those bytes, so a short last block is compared
    // too.
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
    // Once either stream stops, the files are equal only if both reached end of file; any other
    // stream failure counts as a difference.
    if (!fa || !fb) return fa.eof() && fb.eof();
  }
}

}  // namespace

// Each option that takes a value consumes the next argument; such an option given last, with no
// value, falls through to the "unexpected" error.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--out" && has_value) {
      o.out = args[++i];
    } else if (a == "--only" && has_value) {
      o.only = split(args[++i], ',');
      for (const std::string& s : o.only)
        if (!find_set(s)) return error = "datagen: no data set named '" + s + "'\n", std::nullopt;
      // "--only ," leaves no names after split, and is refused here.
      if (o.only.empty()) return error = "datagen: --only names no set\n", std::nullopt;
    } else if (a == "--no-render") {
      o.no_render = true;
    } else if (a == "--fixture" && has_value) {
      o.fixture = args[++i];
    } else if (a == "--base" && has_value) {
      o.base = args[++i];
      if (o.base.empty()) return error = "datagen: --base names no folder\n", std::nullopt;
    } else {
      // Unknown words and valueless trailing options both end here, with the usage text.
      return error = "datagen: unexpected '" + a + "'\n" + kUsage, std::nullopt;
    }
  }
  if (o.out.empty()) return error = std::string("datagen: --out is needed\n") + kUsage, std::nullopt;
  if (!o.base.empty() && o.fixture.empty())
    return error = "datagen: --base gives a fixture its base set; it needs --fixture\n", std::nullopt;
  if (!o.fixture.empty()) {
    if (!o.only.empty()) return error = "datagen: --fixture writes its own base set; leave out --only\n", std::nullopt;
    const std::vector<std::string> names = fixture_names();
    // A `missing:` fixture is validated by the same parse_missing that generate uses, so one that
    // would fail there is reported here instead.
    const bool known =
        parse_missing(o.fixture).has_value() || std::find(names.begin(), names.end(), o.fixture) != names.end();
    if (!known) {
      error = "datagen: no fixture named '" + o.fixture + "' (missing:FOLDER/PATH or one of";
      for (const std::string& name : names) error += " " + name;
      error += ")\n";
      return std::nullopt;
    }
  }
  return o;
}

int generate(const Options& o, std::ostream& err) {
  std::error_code ec;
  const fs::path out = fs::absolute(fs::path(o.out), ec);
  if (ec) {
    err << "datagen: cannot use the folder '" << o.out << "': " << ec.message() << "\n";
    return 1;
  }
  fs::path base;
  if (!o.base.empty()) {
    base = fs::absolute(fs::path(o.base), ec);
    // Only a folder the generator finished writing has its manifest.
    if (ec || !fs::is_regular_file(base / "MANIFEST.sha256", ec)) {
      err << "datagen: '" << o.base << "' is no data set the generator wrote (no MANIFEST.sha256 in it)\n";
      return 1;
    }
    // equivalent is only asked when `out` exists; if both named one folder, copy_base would remove
    // its own source before copying it.
    if (fs::exists(out, ec) && fs::equivalent(base, out, ec)) {
      err << "datagen: --base and --out name the same folder '" << o.out << "'\n";
      return 1;
    }
  }
  std::vector<const DataSet*> sets;
  std::optional<Missing> missing = parse_missing(o.fixture);
  if (missing) {
    sets.push_back(set_of_folder(missing->folder));
  } else if (!o.fixture.empty()) {
    for (const DataSet& s : all_sets())
      for (const FixtureDef& f : s.fixtures)
        if (f.name == o.fixture) sets.push_back(&s);
  } else if (!o.only.empty()) {
    for (const std::string& name : o.only) sets.push_back(find_set(name));
  } else {
    for (const DataSet& s : all_sets()) sets.push_back(&s);
  }
  try {
    fs::create_directories(out);
    for (const DataSet* s : sets) {
      // Each set is written or copied before its fixture run, because the fixture reads the files
      // it changes.
      if (!(base.empty() ? run_set(*s, out, "-", o.no_render, err) : copy_base(*s, base, out, err))) return 1;
      if (!missing && !o.fixture.empty() && !run_set(*s, out, o.fixture, o.no_render, err)) return 1;
    }
    if (missing) {
      // The victim is removed on the host after all sets are in place; symlink_status keeps a link
      // from being followed, and only a regular file is accepted.
      const fs::path victim = out / missing->folder / missing->path;
      if (!fs::is_regular_file(fs::symlink_status(victim))) {
        err << "datagen: the fixture " << o.fixture << " names no file of the set: " << victim.string() << "\n";
        return 1;
      }
      fs::remove(victim);
    }
    const fs::path manifest = out / "MANIFEST.sha256";
    // The manifest is written last, so its presence marks a finished folder, which is what the
    // --base check above relies on.
    const std::string text = manifest_of(out.string(), base.string());
    std::ofstream f(manifest, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    // Checking after close also catches errors that happen when the buffered text is flushed.
    if (!f) {
      err << "datagen: cannot write " << manifest.string() << "\n";
      return 1;
    }
  } catch (const fs::filesystem_error& e) {
    err << "datagen: cannot write '" << e.path1().string() << "': " << e.code().message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "datagen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

std::string manifest_of(const std::string& folder, const std::string& base) {
  std::vector<std::string> files;
  const fs::path root(folder);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(root).generic_string();
    // The manifest itself and the ".stamp" file are left out, even when they sit in the folder.
    if (rel == "MANIFEST.sha256" || rel == ".stamp") continue;
    files.push_back(rel);
  }
  // std::string ordering compares bytes, giving the byte order the header promises.
  std::sort(files.begin(), files.end());
  // The base's hashes by path.
  std::map<std::string, std::string, std::less<>> known;
  if (!base.empty()) {
    const std::vector<uint8_t> text = host_bytes(fs::path(base) / "MANIFEST.sha256");
    std::istringstream in(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(in, line);)
      if (line.size() > 66 && line.compare(64, 2, "  ") == 0) known[line.substr(66)] = line.substr(0, 64);
  }
  std::string text;
  // Two 64 KiB buffers, reused for every comparison instead of allocating per file.
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (const std::string& rel : files) {
    const auto it = known.find(rel);
    // The base's hash is reused only when the path is listed there and the bytes are identical;
    // otherwise the file is read and hashed.
    const bool copied = it != known.end() && same_bytes(root / rel, fs::path(base) / rel, ba, bb);
    text += (copied ? it->second : sha256_hex(host_bytes(root / rel))) + "  " + rel + "\n";
  }
  return text;
}

int set_program_main(int argc, char** argv) {
  // argv[0] plus the three arguments run_set passes.
  if (argc < 4) {
    dos::printf("datagen: a set's run needs the set, what to do and the render flag\n");
    return 2;
  }
  const DataSet* set = find_set(argv[1]);
  if (!set) {
    dos::printf("datagen: no data set named %s\n", argv[1]);
    return 2;
  }
  const std::string change = argv[2];
  try {
    if (change == "-") {
      SetContext ctx;
      ctx.no_render = std::string(argv[3]) == "1";
      set->write(ctx);
      return 0;
    }
    // The first fixture of this set with the name is applied; the name was chosen by generate only
    // for sets that hold it.
    for (const FixtureDef& f : set->fixtures)
      if (f.name == change) {
        f.apply();
        return 0;
      }
  } catch (const std::exception& e) {
    dos::printf("datagen: %s\n", e.what());
    return 1;
  }
  dos::printf("datagen: the set %s has no fixture named %s\n", argv[1], argv[2]);
  return 2;
}

}  // namespace datagen
