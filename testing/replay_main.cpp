// Replays a fuzz target without libFuzzer: every seed, then a fixed-seed mutation run of the seeds.
//
//   NAME_replay                      run the seeds and the mutation run (what ctest does)
//   NAME_replay --mutations N        at most N mutated inputs (default 2000)
//   NAME_replay --seconds S          stop the mutation run after S seconds (default 3)
//   NAME_replay --write-seeds DIR    write every seed to DIR/seed-NNNN and stop (the libFuzzer corpus)
//   NAME_replay FILE|DIR...          run just these inputs (a crash file, a corpus folder)
#include "testing/fuzz_target.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the input into a heap buffer of exactly its size and passes that to the target; an empty
// input still gets a one-byte allocation so the pointer is valid, but the size passed is 0.
void run_one(const Bytes& input) {
    // A copy of exactly the input's size, so a read one past the end is caught by the sanitizers.
    const auto copy = std::make_unique<std::uint8_t[]>(input.empty() ? 1 : input.size());
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

// Values that often sit on a reader's boundaries, written into the input as 1, 2 or 4 bytes.
constexpr std::uint32_t kInteresting[] = {0,          1,          0x7F,       0x80,       0xFF,
                                          0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,
                                          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 16,
                                          32,         64,         1024,       4096,       65536};

// Text pieces that readers of options, scripts and text files split on.
using namespace std::string_view_literals;
// The "\0"sv literal keeps its length of one, so this token inserts a real NUL byte rather than
// nothing.
constexpr std::string_view kTokens[] = {"\n"sv, " "sv,  "="sv,  ";"sv,  ","sv,          "-"sv,  "0"sv,
                                        "9"sv,  "-1"sv, "0x"sv, "k"sv,  "g"sv,          "ms"sv, "s"sv,
                                        "\r\n"sv, "\t"sv, "#"sv,  "\""sv, "4294967296"sv, "["sv,  "]"sv,
                                        "."sv,  "\0"sv, "99999999999999999999"sv};

// Builds mutated inputs from the seeds: each call starts from a copy of one seed, applies a few
// random edits, and caps the length; with the fixed engine seed, the sequence of inputs is the
// same on every run.
class Mutator {
public:
    // Only a reference to the seeds is kept, so the vector passed in must outlive the mutator.
    Mutator(const std::vector<Bytes>& seeds, std::size_t max_size) : seeds_(seeds), max_size_(max_size) {}

    Bytes next() {
        // With no seeds, every input grows from an empty one.
        Bytes out = seeds_.empty() ? Bytes{} : seeds_[pick(seeds_.size())];
        // pick(4) is 0 to 3, so each input gets 1 to 4 edits stacked on one another.
        const std::size_t rounds = 1 + pick(4);
        for (std::size_t i = 0; i < rounds; ++i) mutate(out);
        // The cap keeps stacked inserts and splices from growing inputs without bound; for a
        // largest seed of 100 bytes the limit is max(400, 256) = 400.
        if (out.size() > max_size_) out.resize(max_size_);
        return out;
    }

private:
    // Gives a value in [0, n), and 0 for n == 0, so callers may pass an empty size without
    // dividing by zero.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    void mutate(Bytes& b) {
        // pick(9) is 0 to 8; cases 0 to 7 are explicit and 8 falls to the default.
        switch (pick(9)) {
        case 0:  // flip one bit
            if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            break;
        case 1:  // set one byte to anything
            if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(rng_());
            break;
        case 2: {  // insert a few random bytes
            // The position ranges over [0, size], so bytes can also be appended at the end.
            const std::size_t at = pick(b.size() + 1), n = 1 + pick(8);
            Bytes ins(n);
            for (auto& v : ins) v = static_cast<std::uint8_t>(rng_());
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
            break;
        }
        case 3:  // delete a range
            if (!b.empty()) {
                // The count is bounded by the bytes left after the start, so the erase stays in
                // range: for size 10 and start 7, n is 1 to 3.
                const std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(b.size() - at, 16));
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4:  // truncate
            // The new length is 0 to the old size, so this can empty the input.
            b.resize(pick(b.size() + 1));
            break;
        case 5: {  // splice: this input's head, another seed's tail
            if (seeds_.empty()) break;
            const Bytes& other = seeds_[pick(seeds_.size())];
            // The other seed's tail may be empty, when the start picked equals its size.
            b.resize(pick(b.size() + 1));
            const std::size_t from = pick(other.size() + 1);
            b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        case 6: {  // overwrite with a boundary value, little-endian, 1, 2 or 4 bytes wide
            if (b.empty()) break;
            const std::uint32_t v = kInteresting[pick(std::size(kInteresting))];
            // A width of 1, 2 or 4 bytes.
            const std::size_t width = std::size_t{1} << pick(3);
            const std::size_t at = pick(b.size());
            // Writing stops at the end of the buffer, so a 4-byte value placed on the last byte
            // keeps only its low byte.
            for (std::size_t i = 0; i < width && at + i < b.size(); ++i)
                b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            break;
        }
        case 7: {  // insert a text token
            const std::string_view t = kTokens[pick(std::size(kTokens))];
            const std::size_t at = pick(b.size() + 1);
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
            break;
        }
        default: {  // duplicate a range in place
            if (b.empty()) break;
            const std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(b.size() - at, 64));
            // The range is copied out first, because inserting a vector's own elements through its
            // own iterators is not allowed.
            const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
            break;
        }
        }
    }

    const std::vector<Bytes>& seeds_;
    std::size_t max_size_;
    std::mt19937_64 rng_{0x5EEDF00Dull};  // fixed: every run tries the same inputs
};

// Fails only when the file cannot be opened; an empty file reads as an empty input.
bool read_file(const std::filesystem::path& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes the seeds as seed-0000, seed-0001 and so on, overwriting files of the same name, and
// stops with 1 at the first file that cannot be written.
int write_seeds(const std::vector<Bytes>& seeds, const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz replay: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%04zu", i);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        if (!out) {
            std::fprintf(stderr, "fuzz replay: cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    std::printf("fuzz replay: wrote %zu seeds to %s\n", seeds.size(), dir.c_str());
    return 0;
}

// A folder is taken one level deep, regular files only, sorted by path so the order is the same on
// every run; any input that cannot be read ends the whole replay with 1.
int replay_paths(const std::vector<std::filesystem::path>& paths) {
    std::size_t ran = 0;
    for (const auto& p : paths) {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(p);
        }
        for (const auto& f : files) {
            Bytes input;
            if (!read_file(f, input)) {
                std::fprintf(stderr, "fuzz replay: cannot read %s\n", f.c_str());
                return 1;
            }
            std::printf("fuzz replay: %s (%zu bytes)\n", f.c_str(), input.size());
            // Flushed before the run, so the input's name is already printed if it crashes the
            // target.
            std::fflush(stdout);
            run_one(input);
            ++ran;
        }
    }
    std::printf("fuzz replay: ran %zu inputs\n", ran);
    return 0;
}

// Accepts only a whole decimal number: rejects an empty string, trailing characters, an
// out-of-range value (errno is set), and a leading '-', which strtoull would otherwise wrap to a
// huge count.
bool parse_count(const char* text, unsigned long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long mutations = 2000, seconds = 3;
    std::vector<std::filesystem::path> paths;
    const char* seed_dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // An option given last, with no value after it, falls through to the usage branch below
        // and exits with 2.
        const bool has_value = i + 1 < argc;
        if (a == "--mutations" && has_value) {
            if (!parse_count(argv[++i], mutations)) return std::fprintf(stderr, "fuzz replay: bad --mutations\n"), 2;
        } else if (a == "--seconds" && has_value) {
            if (!parse_count(argv[++i], seconds)) return std::fprintf(stderr, "fuzz replay: bad --seconds\n"), 2;
        } else if (a == "--write-seeds" && has_value) {
            seed_dir = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr,
                         "usage: %s [--mutations N] [--seconds S] [--write-seeds DIR] [FILE|DIR...]\n", argv[0]);
            return 2;
        } else {
            paths.emplace_back(a);
        }
    }

    const std::vector<Bytes> seeds = suite_fuzz_seeds();
    // --write-seeds takes precedence over paths, and given paths skip both the seed run and the
    // mutation run.
    if (seed_dir != nullptr) return write_seeds(seeds, seed_dir);
    if (!paths.empty()) return replay_paths(paths);
    if (seeds.empty()) {
        std::fprintf(stderr, "fuzz replay: the target has no seeds\n");
        return 1;
    }

    for (const auto& s : seeds) run_one(s);
    std::printf("fuzz replay: %zu seeds ran clean\n", seeds.size());
    std::fflush(stdout);

    std::size_t largest = 0;
    for (const auto& s : seeds) largest = std::max(largest, s.size());
    // The length limit is four times the largest seed, but never below 256 bytes.
    Mutator mutator(seeds, std::max<std::size_t>(4 * largest, 256));
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::seconds(seconds);
    unsigned long long ran = 0;
    while (ran < mutations) {
        run_one(mutator.next());
        ++ran;
        // The clock is read only every 16 inputs; with --seconds 0 the run stops at the 16th
        // input, if the mutation limit allows that many.
        if ((ran & 15) == 0 && std::chrono::steady_clock::now() - start >= budget) break;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reports the count actually run, and notes when the time bound, not the count, ended the run.
    std::printf("fuzz replay: %llu of %llu mutated inputs ran clean in %.2f s%s\n", ran, mutations, took,
                ran < mutations ? " (stopped at the time bound)" : "");
    return 0;
}
