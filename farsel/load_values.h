// The values the game's program-wide variables hold when the program is loaded. A DOS program starts with
// its data as the executable holds it; here the game runs on one machine after another in one process, so
// every file that defines such variables lists them once, beside their definitions:
//
//   FARSEL_LOAD_VALUES(level, score, lives);
//
// The list copies each variable as it stands before main, and reset_program_state() (game_state.h) writes
// every list's copies back, so the next run starts as a freshly loaded program does.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace farsel {

class LoadValues {
 public:
  // `names` is the variables' names as written, separated by commas.
  template <class... T>
  explicit LoadValues(const char* names, T&... variables) : names_(names) {
    (keep(variables), ...);
    enrol();
  }
  LoadValues(const LoadValues&) = delete;
  LoadValues& operator=(const LoadValues&) = delete;

  // Writes every variable's load value back.
  void restore() const {
    for (const auto& put_back : restorers_) put_back();
  }
  const char* names() const { return names_; }

 private:
  template <class T>
  void keep(T& variable) {
    static_assert(!std::is_const_v<T>, "a constant needs no load value");
    if constexpr (std::is_array_v<T>)
      restorers_.emplace_back([&variable, initial = std::to_array(variable)] {
        std::ranges::copy(initial, std::begin(variable));
      });
    else
      restorers_.emplace_back([&variable, initial = variable] { variable = initial; });
  }
  void enrol() const;

  const char* names_;
  std::vector<std::function<void()>> restorers_;
};

// Every list's variable names, one a string, in no particular order: what the game restores.
std::vector<std::string> load_value_names();

}  // namespace farsel

// One list a file, at namespace scope after the variables it names (which may be in an unnamed namespace).
#define FARSEL_LOAD_VALUES(...) \
  const ::farsel::LoadValues farsel_load_values { #__VA_ARGS__, __VA_ARGS__ }
