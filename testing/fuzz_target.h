// What every fuzz target defines: the libFuzzer entry point and the seeds it starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Runs one input through the reader under test. Returns 0; a fault is a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The target's seed inputs, made in code (by the suite's own writers where there are some).
std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds();

namespace fuzz {

// A seed from text, without its terminating NUL.
inline std::vector<std::uint8_t> text_seed(const char* text) {
    std::vector<std::uint8_t> out;
    for (; *text != '\0'; ++text) out.push_back(static_cast<std::uint8_t>(*text));
    return out;
}

}  // namespace fuzz
