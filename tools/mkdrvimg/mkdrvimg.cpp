// mkdrvimg: writes a sound-driver image of the project (sblaster.dig, sblaster.mdi or a test image).
#include <cstdio>
#include <string>
#include <vector>

#include "formats/host_file.h"
#include "platform/drivers/driver_image.h"

namespace {
constexpr const char* kUsage =
    "usage: mkdrvimg [--kind dig|mdi|test|XXXX] [--signature TEXT] [--lower] [--rate HZ]\n"
    "                [--caps F:off|F:R1/R2/R3:MIN/MAX:FLAGS]... [--io PORT,IRQ,DMA8,DMA16|none]\n"
    "                [--env NAME|none] [--timbre-file NAME|none] [--timbre-var NAME|none] OUTPUT\n";

int usage(const char* why) {
  std::fprintf(stderr, "mkdrvimg: %s\n%s", why, kUsage);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace pc::drivers;
  // Options start from the digital image's defaults and each flag changes them in the order given,
  // so a repeated flag leaves the last value.
  DriverImageOptions opts = digital_image();
  std::string output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // --lower is the one flag without a value: it gets an empty value and the next argument stays
    // a flag or the output.
    if (a == "--lower") {
      apply_image_option(opts, a, {});
    } else if (a.starts_with("--")) {
      // Every other flag takes the next argument as its value; a flag with nothing after it is a
      // usage error, exit 2.
      if (i + 1 >= argc) return usage(("missing value for " + a).c_str());
      std::string err = apply_image_option(opts, a, argv[++i]);
      // A non-empty string back from apply_image_option is its reason for refusing the flag or its
      // value.
      if (!err.empty()) return usage(err.c_str());
    } else if (output.empty()) {
      output = a;
    } else {
      return usage("more than one output file");
    }
  }
  if (output.empty()) return usage("no output file");
  std::vector<uint8_t> image;
  // A failure while building the image counts as a usage error (exit 2); only a failure to write
  // the file exits 1.
  try {
    image = write_driver_image(opts);
  } catch (const std::exception& e) {
    return usage(e.what());
  }
  if (const std::string why = formats::write_host_file(output, image); !why.empty()) {
    std::fprintf(stderr, "mkdrvimg: cannot write %s: %s\n", output.c_str(), why.c_str());
    return 1;
  }
  return 0;
}
