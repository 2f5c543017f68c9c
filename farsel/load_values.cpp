// Every file's list of load values and the reset that writes them back.
#include "farsel/load_values.h"

#include <string_view>

#include "farsel/game_state.h"

namespace farsel {

namespace {

// The lists, enrolled as their files' variables are initialised before main.
std::vector<const LoadValues*>& load_value_lists() {
  static std::vector<const LoadValues*> enrolled;
  return enrolled;
}

}  // namespace

void LoadValues::enrol() const { load_value_lists().push_back(this); }

void reset_program_state() {
  for (const LoadValues* list : load_value_lists()) list->restore();
}

std::vector<std::string> load_value_names() {
  std::vector<std::string> out;
  for (const LoadValues* list : load_value_lists()) {
    std::string_view rest = list->names();
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      if (!name.empty()) out.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return out;
}

}  // namespace farsel
