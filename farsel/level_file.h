// The level files ("basic.mat", "central.mat"): a "QVLK" directory of typed, numbered resources with
// big-endian bodies, read into one list of nodes per resource type, and the lookups the level set-up and
// the play code make in them. Nodes, entry arrays and strings live on the program's heap, where the
// level's records can point at them by guest address. Every failure ends the game through fatal_exit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

// ---- In memory ---------------------------------------------------------------------------------------------

// One resource read: its id, the next node of its type's list, and its entries. The "rshp" node carries
// an always-null word between the count and the entries (rshp_values), the "sstf" node its 18 values in
// place of count and entries, the "shap" node a model record after id and next.
struct MatrixResource {
  int32_t id;
  pc::Lin<MatrixResource> next;
  int32_t count;
  uint32_t entries;  // guest address of the entry array (0: none)
};
static_assert(sizeof(MatrixResource) == 16);

struct RshpResource {
  int32_t id;
  pc::Lin<MatrixResource> next;
  int32_t count;
  uint32_t unused;  // always 0
  uint32_t values;  // count 32-bit shape numbers
};
static_assert(sizeof(RshpResource) == 20);

struct SstfResource {
  int32_t id;
  pc::Lin<MatrixResource> next;
  std::array<int32_t, 18> values;  // 7 from 16-bit fields, 10 from 32-bit ones, 1 from a 16-bit one
};
static_assert(sizeof(SstfResource) == 80);

// A level shape's model as the object code takes it: its clump and its box in world units (scene axes
// z, x, y become the box's x, y, z). The first word and the flag byte are cleared once the model is read.
struct ShapeModel {
  uint32_t first_word;
  uint32_t clump;  // guest address of the OvClump
  float box_min_x, box_max_x, box_min_y, box_max_y, box_min_z, box_max_z;
  float radius;  // the larger of box_max_x and box_max_y
  uint8_t flag;
  std::array<uint8_t, 139> reserved;  // the rest of an object record, unused by a level shape
};
static_assert(sizeof(ShapeModel) == 176);

struct ShapResource {
  int32_t id;
  pc::Lin<MatrixResource> next;
  ShapeModel model;
};
static_assert(sizeof(ShapResource) == 184);

// Entries, 32 bits a field.
struct WrldEntry {
  int32_t type;
  float a, b;      // map coordinates 0..65535
  float heading;   // degrees, signed
};
struct WaveEntry {
  std::array<int32_t, 8> values;  // world, enem, hint, bval, -, -, banner sound row, -
};
// The per-kind values of a level. B (retreat_flag, also a collect value or a pad amount) and K (weapon,
// negative for none) are signed in the file; the others unsigned.
struct BvalEntry {
  int32_t kind;
  int32_t strength;      // A
  int32_t retreat_flag;  // B
  float look_range;      // C x 7
  float fire_range;      // D x 7
  float range_sq;        // (D x 7) squared
  float value_e;         // E
  int32_t fire_rate;     // F
  float speed;           // G
  float turn_rate;       // H
  int32_t kill_value;    // I
  int32_t kill_bonus;    // J
  int32_t weapon;        // K
};
struct WvalEntry {
  int32_t key, value1, value2;  // projectile kind, ammunition cost, damage
};
struct EnemEntry {
  int32_t type, minimum, maximum, extra;
};
struct MshpEntry {
  int32_t shape;
  float angle, distance, height;
};
struct ShpsEntry {
  int32_t type, shape, parameter;
};
static_assert(sizeof(WrldEntry) == 16 && sizeof(WaveEntry) == 32 && sizeof(BvalEntry) == 52);
static_assert(sizeof(WvalEntry) == 12 && sizeof(EnemEntry) == 16 && sizeof(MshpEntry) == 16);
static_assert(sizeof(ShpsEntry) == 12);

// A type's list: its first node and the node the reader made last.
struct MatrixList {
  pc::Lin<MatrixResource> head;
  pc::Lin<MatrixResource> last;
};

// Every list, one per resource type the reader knows.
struct MatrixLists {
  MatrixList strings, worlds, waves, sstf, bvals, wvals, enems, shaps, mshps, rshps, shps;
};
extern MatrixLists matrix;
// The "bval" resource the level set-up chose last (find_bval_entry looks there).
extern pc::Lin<MatrixResource> current_bval;
// The level's per-kind values, one slot per kind 0-49, as the level set-up copied them from current_bval
// (with the campaign's bonus); a slot it has not filled is marked 0 in kind_value_set.
inline constexpr int kKindSlots = 50;
extern std::array<BvalEntry, kKindSlots> kind_values;
extern std::array<uint8_t, kKindSlots> kind_value_set;

// The level shapes' models: row id - 10000 for the "shap" ids 10000..10104, the file "s<id>.ovx".
inline constexpr int kFirstLevelShape = 10000;
inline constexpr int kLevelShapeRows = 105;
struct LevelShapeRow {
  uint32_t clump;  // guest address of the model read last for this id (0: none)
  std::array<char, 13> file;
};
extern std::array<LevelShapeRow, kLevelShapeRows> level_shapes;

// Forgets every list, the chosen "bval" and the level shapes' clumps (the memory stays with the program).
void reset_matrix();

// ---- Reading ----------------------------------------------------------------------------------------------

// Reads a level file into the lists, resources in directory order. Returns fclose's result.
int load_matrix(const char* path);
// Reads one resource body at `offset` and returns to the directory; 0.
int read_matrix_resource(dos::FILE* file, const std::array<char, 4>& type, int id, long offset);

// Big-endian reads; a byte past the end of the file reads as 0xFF.
int read_be16(dos::FILE* file);
uint32_t read_be32(dos::FILE* file);
int swap16(int value);
int read_le16(dos::FILE* file);
uint32_t read_le32(dos::FILE* file);
uint32_t swap32(uint32_t value);

// ---- Lookups ----------------------------------------------------------------------------------------------

// The first node of `list` with `id`, or none.
pc::Lin<MatrixResource> find_resource(const MatrixList& list, int id);
// Walks a list with one cursor shared by every list: the first node, then each next one; none at the end.
pc::Lin<MatrixResource> first_resource(const MatrixList& list);
pc::Lin<MatrixResource> next_resource();
int count_resources(const MatrixList& list);

// Copies string `index` of the "STR#" resource `id` into `out` (256 bytes) and returns 0; on a miss prints
// why, leaves `out` empty and returns 1.
int get_matrix_string(int id, int index, char* out);
// Kinds 0-49: the filled slot of kind_values; other kinds, and a slot not filled: the first entry of
// `kind` in current_bval, or null.
BvalEntry* find_bval_entry(int kind);
// The first entry of `key` in the "wval" resource read last, or null.
WvalEntry* find_wval_entry(int key);
// On a hit: out1 = value 2 (damage), out2 = value 1 (cost), 1; else 0 and the outputs untouched.
int get_wval_pair(int key, int* out1, int* out2);

// A copy of `text` on the program's heap, or null.
char* dup_string(const char* text);
void copy_bytes(const void* source, void* destination, size_t length);

// ---- Writing ----------------------------------------------------------------------------------------------

// Each returns what the last character write returned (EOF when the first failed).
int write_be16(dos::FILE* file, int value);
int write_be32(dos::FILE* file, uint32_t value);
int write_cstring(dos::FILE* file, const char* text);
// Reads up to a 0 byte or the end of the file into `out` (room for `size` bytes, terminated); its length.
int read_cstring(dos::FILE* file, char* out, size_t size);
// Kept for the writer's table of helpers: does nothing.
int matrix_stub();

}  // namespace farsel
