// datagen: writes the suite's data set (or one broken variant of it) into a folder.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/datagen/runner.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find_if(args.begin(), args.end(),
                   [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end()) {
    std::cout << datagen::kUsage;
    return 0;
  }
  std::string error;
  const auto options = datagen::parse_options(args, error);
  if (!options) {
    std::cerr << error;
    return 2;
  }
  return datagen::generate(*options, std::cerr);
}
