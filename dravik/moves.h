// The fighters' moves: the 24 move groups of every fighter, the frames of each, where its frames lie in a
// body part's keyframe pool, the action state that plays it and the frame its blow lands on, and the file
// names under which the games find them (.qel for the game, .ovv scripts for the self-running build). The
// data generator writes the files from this table and the games read them by it, so names, counts and
// slots cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dravik {

struct MoveGroup {
  int32_t group;             // reading order of the files
  std::string_view part;     // the file name after the fighter's letter
  int32_t frames;
  int32_t poolOffset;        // the group's first slot in a body part's keyframe pool
  int32_t state;             // the action state that plays it
  int32_t hitFrame;          // the frame its blow lands on; -1 without a blow
  std::string_view script;   // the self-running build's script name, '?' standing for the letter
};

inline constexpr int32_t kPoolSlots = 330;
// Body-part records in every frame of a move file: the parts tagged 1 to 23.
inline constexpr int32_t kMoveRecords = 23;
// Tags the games give keyframe pools (the self-running build has pools for 1 to 27 only).
inline constexpr int32_t kHighestPoolTag = 27;

// In reading order: group n is kMoves[n].
inline constexpr std::array<MoveGroup, 24> kMoves = {{
    {0, "ps", 11, 0, 0, -1, "?ps.ovv"},
    {1, "rb1", 11, 11, 1, 6, "?rb1.ovv"},
    {2, "GH1", 14, 62, 7, -1, "?GH1.OVV"},
    {3, "DB", 11, 44, 4, 6, "?DB.OVV"},
    {4, "B", 7, 55, 6, -1, "?B.OVV"},
    {5, "rb2", 11, 22, 2, 6, "?rb2.ovv"},
    {6, "PKB", 21, 140, 13, 13, "?PKB.OVV"},
    {7, "SKB", 21, 161, 14, 12, "?SKB.OVV"},
    {8, "SD", 16, 234, 20, -1, "?SD.OVV"},
    {9, "rb3", 11, 33, 3, 6, "?rb3.ovv"},
    {10, "JA", 18, 82, 9, 10, "?JA.OVV"},
    {11, "DJA", 18, 100, 10, 10, "?DJA.OVV"},
    {12, "MF", 11, 118, 11, -1, "?MF.OVV"},
    {13, "SS", 11, 129, 12, -1, "?SS.OVV"},
    {14, "JB", 6, 261, 22, -1, "?JB.OVV"},
    {15, "J", 6, 76, 8, -1, "?J.OVV"},
    {16, "P", 11, 250, 21, -1, "?P.OVV"},
    {17, "T", 11, 267, 23, -1, "?T.OVV"},
    {18, "S", 21, 278, 24, -1, "?S.OVV"},  // also state 25, from frame 15
    {19, "kba", 8, 182, 15, -1, "?kba.ovv"},
    {20, "kbb", 14, 190, 16, -1, "?kbb.ovv"},
    {21, "kbh", 14, 204, 17, -1, "?kbh.ovv"},
    {22, "kbs", 16, 218, 18, -1, "?kbs.ovv"},
    {23, "GM", 31, 299, 26, -1, "?GM.OVV"},
}};

// The group a name part ("GH1") names, or null.
constexpr const MoveGroup* findMove(std::string_view part) {
  for (const MoveGroup& m : kMoves)
    if (m.part == part) return &m;
  return nullptr;
}

namespace detail {
// The groups tile the pool: every slot in exactly one group, in reading order numbered 0 to 23.
constexpr bool tilesThePool() {
  std::array<int, kPoolSlots> used{};
  for (size_t i = 0; i < kMoves.size(); ++i) {
    const MoveGroup& m = kMoves[i];
    if (m.group != int32_t(i) || m.frames <= 0 || m.hitFrame >= m.frames) return false;
    if (m.script.size() != m.part.size() + 5 || m.script[0] != '?') return false;
    for (size_t k = 0; k < m.script.size() - 1; ++k) {  // "?" part ".ovv", in either case
      const char want = k == 0 ? '?' : k <= m.part.size() ? m.part[k - 1] : ".ovv"[k - 1 - m.part.size()];
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      if (lower(m.script[k]) != lower(want)) return false;
    }
    for (int32_t f = 0; f < m.frames; ++f) {
      const int32_t slot = m.poolOffset + f;
      if (slot < 0 || slot >= kPoolSlots || used[size_t(slot)]++) return false;
    }
  }
  for (int u : used)
    if (u != 1) return false;
  return true;
}
}  // namespace detail
static_assert(detail::tilesThePool(), "the move groups must cover the keyframe pool without gap or overlap");

}  // namespace dravik
