#include "tools/datagen/farsel_levels.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "tools/datagen/rng.h"

namespace datagen::farsel_levels {

const std::array<int, 26> kLevelShapeIds = {10000, 10001, 10002, 10004, 10005, 10022, 10023, 10024, 10025,
                                            10027, 10030, 10031, 10035, 10039, 10045, 10053, 10081, 10083,
                                            10087, 10096, 10098, 10099, 10100, 10102, 10103, 10104};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kNoWeapon = -1;

Resource table(const char (&type)[5], int id, std::vector<std::vector<int>> rows) {
  return {farsel::matrix_type(type), id, std::move(rows), {}};
}

// The type table: object type, shape number, default parameter (the colour argument).
std::vector<std::vector<int>> type_table() {
  return {
      // The world's objects.
      {1, 1, 80}, {2, 5, 80}, {3, 2, 80}, {4, 4, 80}, {10, 1001, 80}, {14, 14, 96}, {15, 18, 176}, {16, 15, 16},
      {17, 11, 15}, {18, 14, 64}, {19, 3, 48}, {36, 16, 48}, {37, 10031, 48}, {39, 10039, 80}, {40, 2001, 80},
      // The participants.
      {6, 7, 32}, {7, 10005, 16}, {8, 8, 64}, {20, 17, 176}, {21, 10002, 64}, {22, 10022, 64}, {23, 10024, 16},
      {24, 10024, 48}, {25, 10025, 96}, {27, 10005, 48}, {35, 10035, 80}, {45, 10045, 64}, {245, 10053, 16},
      {247, 7, 32},
  };
}

// Kind, then A..K. Kind 5 holds the main gun's reload and the pickup weights; kind 23's B is the
// damage pad's amount.
std::vector<std::vector<int>> bval_base() {
  return {
      {5, 5, 2, 1, 2, 0, 0, 0, 0, 0, 0, kNoWeapon},        {6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, kNoWeapon},
      {7, 3, 0, 40, 50, 0, 120, 7, 4, 100, 50, 0},         {8, 6, 1, 50, 60, 0, 90, 6, 3, 250, 100, 12},
      {20, 4, 1, 60, 70, 0, 80, 0, 5, 150, 50, 0},         {21, 3, 1, 30, 30, 0, 150, 8, 6, 200, 50, kNoWeapon},
      {22, 2, 1, 60, 40, 0, 100, 10, 5, 200, 75, 15},      {23, 4, 10, 40, 20, 0, 200, 5, 4, 150, 50, 2},
      {24, 4, 0, 40, 20, 0, 200, 5, 4, 150, 50, 2},        {25, 3, 0, 50, 60, 0, 100, 10, 6, 200, 75, 9},
      {27, 3, 0, 40, 50, 0, 120, 7, 4, 100, 50, 0},        {35, 2, 1, 30, 50, 0, 120, 3, 3, 100, 25, 0},
      {45, 2, 1, 30, 40, 0, 140, 3, 4, 100, 25, 16},
  };
}

// The harder value sets: strength up by one a step, firing quicker by 12 % a step, speed up every second
// step. Kinds 5 and 6 keep their values.
std::vector<std::vector<int>> bval_step(int n) {
  std::vector<std::vector<int>> rows = bval_base();
  const int k = n - 1;
  for (std::vector<int>& r : rows) {
    if (r[0] == 5 || r[0] == 6) continue;
    r[1] += k;
    r[6] = (r[6] * (100 - 12 * k) + 50) / 100;
    r[7] += k / 2;
  }
  return rows;
}

std::vector<std::vector<int>> wval_table() {
  // Projectile kind, ammunition cost, damage.
  return {{0, 1, 1}, {1, 2, 2},  {2, 3, 4},  {5, 3, 1},  {9, 4, 3},  {10, 5, 3},
          {11, 4, 0}, {12, 1, 1}, {13, 3, 2}, {15, 0, 1}, {16, 0, 1}, {17, 6, 4}};
}

std::vector<std::vector<int>> enem_groups(int id) {
  switch (id) {
    case 1: return {{7, 2, 2, 0}};
    case 2: return {{7, 2, 2, 0}, {20, 1, 1, 0}};
    case 3: return {{7, 2, 2, 0}, {8, 1, 1, 0}};
    case 4: return {{7, 1, 2, 0}, {22, 2, 2, 0}};
    case 5: return {{7, 1, 1, 0}, {21, 2, 2, 0}, {8, 1, 1, 0}};
    case 6: return {{23, 1, 1, 0}, {25, 1, 2, 0}, {7, 2, 2, 0}};
    case 7: return {{8, 2, 2, 0}, {20, 2, 2, 0}, {35, 1, 1, 0}};
    default: return {{7, 2, 2, 0}, {8, 1, 1, 0}, {22, 1, 1, 0}, {25, 1, 1, 0}, {45, 1, 1, 0}};
  }
}

// What each world places past its flag ring: type and count.
std::vector<std::pair<int, int>> world_recipe(int id) {
  switch (id) {
    case 1: return {{3, 6}, {1, 6}, {4, 4}};
    case 2: return {{2, 4}, {1, 6}, {15, 6}, {17, 1}};
    case 3: return {{4, 12}, {40, 2}, {16, 3}};
    case 4: return {{1, 8}, {3, 4}, {19, 2}, {39, 2}};
    case 5: return {{3, 4}, {15, 4}, {36, 1}, {37, 1}};
    case 6: return {{1, 10}, {10, 6}, {18, 2}, {16, 2}};
    case 7: return {{4, 10}, {40, 4}, {2, 2}, {19, 2}};
    default: return {{1, 6}, {3, 6}, {4, 6}, {2, 2}, {15, 4}, {16, 2}, {19, 2}};
  }
}

// A world point as the file holds it: map coordinate v = 512 - w / 2, a from y and b from x.
std::vector<int> entry_at(int type, int x, int y, int heading) { return {type, 512 - y / 2, 512 - x / 2, heading}; }

// Campaign levels: world and enem, hint, value set, banner sound row.
struct Level {
  int world, hint, bval, row;
};
constexpr std::array<Level, 8> kCampaign = {{{1, 0, 1, 59}, {2, 10, 1, 43}, {3, 15, 2, 43}, {4, 11, 2, 43},
                                              {5, 12, 3, 43}, {6, 14, 3, 43}, {7, 13, 4, 43}, {8, 16, 4, 43}}};
constexpr int kWelcomeRow = 59, kWarpRow = 34, kAwardRow = 60, kChangeWeaponRow = 43;

std::vector<std::string> hint_strings() {
  std::vector<std::string> s(19, "GOOD LUCK COMMANDER");
  // Index: the weapon's name and its key.
  const std::pair<int, const char*> weapons[] = {{9, "PIERCING SHELLS"}, {14, "TRIPLE SHOT"}, {10, "HOMING MISSILE"},
                                                 {11, "FAST MISSILE"},   {13, "SPINNER"},     {12, "MINES"},
                                                 {16, "BOMBS"},          {17, "CLIMBING SHELLS"}};
  int key = 1;
  for (const auto& [index, name] : weapons) s[size_t(index)] = std::string(name) + " ONLINE - KEY " + std::to_string(key++);
  s[15] = "ALL HEAVY WEAPONS ONLINE";
  s[18] = "TRAINING - COLLECT THE FLAGS";
  return s;
}

int parts_of(int type) { return type == 40 ? 3 : 1; }

}  // namespace

std::vector<std::vector<int>> world(int id) {
  std::vector<std::vector<int>> rows;
  std::vector<std::pair<int, int>> placed;
  for (int i = 0; i < kRingEntries; ++i) {
    const double angle = (60.0 * i + 15.0 * id) * kPi / 180.0;
    const int x = 2 * int(std::lround(350.0 * std::cos(angle))), y = 2 * int(std::lround(350.0 * std::sin(angle)));
    rows.push_back(entry_at(1, x, y, 0));
    placed.emplace_back(x, y);
  }
  Rng rng("wrld" + std::to_string(id));
  for (const auto& [type, count] : world_recipe(id)) {
    for (int n = 0; n < count; ++n) {
      bool done = false;
      for (int attempt = 0; attempt < 100000 && !done; ++attempt) {
        const int x = 32 * (rng.below(61) - 30), y = 32 * (rng.below(61) - 30);
        if (x * x + y * y < 150 * 150) continue;
        bool clear = true;
        for (const auto& [px, py] : placed) clear = clear && (x - px) * (x - px) + (y - py) * (y - py) >= 100 * 100;
        if (!clear) continue;
        // Random blocks lie at any angle of 15 degrees, everything else square to the map.
        const int heading = type == 10 ? 15 * rng.below(24) : 90 * rng.below(2);
        rows.push_back(entry_at(type, x, y, heading));
        placed.emplace_back(x, y);
        done = true;
      }
      if (!done) throw std::runtime_error("world " + std::to_string(id) + " has no room left for its objects");
    }
  }
  return rows;
}

int world_objects(int world_id, int flag_count) {
  const std::vector<std::vector<int>> rows = world(world_id);
  int n = kRingEntries - flag_count;
  for (size_t i = kRingEntries; i < rows.size(); ++i) n += parts_of(rows[i][0]);
  return n;
}

std::vector<Resource> basic() {
  std::vector<Resource> out;
  out.push_back(table("shps", 1, type_table()));
  out.push_back(table("wval", 1, wval_table()));
  out.push_back({farsel::matrix_type("STR#"), 1007, {}, hint_strings()});
  for (int id : kLevelShapeIds) out.push_back({farsel::matrix_type("shap"), id, {}, {}});
  out.push_back(table("rshp", 1001, {{1}, {2}, {18}}));
  // The gate: a wall with a pyramid post 60 to either side.
  out.push_back(table("mshp", 2001, {{4, 0, 0, 0}, {2, 90, 6, 0}, {2, 270, 6, 0}}));
  // Multiplayer and training: twenty rounds of world 776 with the first value set.
  out.push_back(table("wave", 777, std::vector<std::vector<int>>(20, {776, 0, 0, 777, 0, 0, kWelcomeRow, 0})));
  // The demo: the first four levels without hints, its banners playing every kind of sound file.
  const int demo_rows[] = {kWelcomeRow, kWarpRow, kAwardRow, kChangeWeaponRow};
  std::vector<std::vector<int>> demo;
  for (int i = 0; i < 4; ++i) {
    const Level& l = kCampaign[size_t(i)];
    demo.push_back({l.world, l.world, 0, l.bval, 0, 0, demo_rows[i], 0});
  }
  out.push_back(table("wave", 778, demo));
  out.push_back(table("bval", 777, bval_base()));
  for (int id : {776, 777, 778}) out.push_back(table("wrld", id, world(1)));
  return out;
}

std::vector<Resource> central() {
  std::vector<Resource> out;
  std::vector<std::vector<int>> campaign;
  for (const Level& l : kCampaign) campaign.push_back({l.world, l.world, l.hint, l.bval, 0, 0, l.row, 0});
  out.push_back(table("wave", 10000, campaign));
  for (int id = 1; id <= 8; ++id) {
    // A world may hold no more than the object table can take with the pools and the enemies.
    if (73 + 8 + world_objects(id, kFlagCounts[size_t(id - 1)]) > 150)
      throw std::runtime_error("world " + std::to_string(id) + " holds too many objects");
    out.push_back(table("wrld", id, world(id)));
  }
  for (int id = 1; id <= 8; ++id) out.push_back(table("enem", id, enem_groups(id)));
  for (int n = 1; n <= 4; ++n) out.push_back(table("bval", n, bval_step(n)));
  return out;
}

farsel::MatrixBody body_of(const Resource& r) {
  farsel::MatrixBody body;
  if (r.type == farsel::matrix_type("shap")) return body;
  if (r.type == farsel::matrix_type("STR#")) {
    body.u16(int(r.strings.size()));
    for (const std::string& s : r.strings) body.text(s);
    return body;
  }
  if (r.type != farsel::matrix_type("bval")) return body.table(r.rows);
  body.u16(int(r.rows.size()));
  for (const std::vector<int>& row : r.rows)
    for (size_t f = 0; f < row.size(); ++f) {
      if (f == 9 || f == 10)
        body.u32(uint32_t(row[f]));  // I and J
      else
        body.u16(row[f]);
    }
  return body;
}

std::vector<farsel::MatrixEntry> entries_of(const std::vector<Resource>& resources) {
  std::vector<farsel::MatrixEntry> out;
  for (const Resource& r : resources) out.push_back({r.type, r.id, body_of(r)});
  return out;
}

bool stroke_font_text(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ')) return false;
  return true;
}

}  // namespace datagen::farsel_levels
