// The tank game's object records: the 15 templates and the built-in shape table, creating, re-shaping and
// spawning objects, the per-update orientation step, object colours, visibility and the frame render.
#pragma once

#include <array>
#include <cstdint>

#include "farsel/game_state.h"

struct OvClump;

namespace farsel {

// World units per scene unit: world (x, y, z) is drawn at scene (y * S, z * S + lift + ground, x * S).
inline constexpr float kWorldScale = 0.0322265625f;  // 33 / 1024

// The templates, in the order build_objects reads them.
enum TemplateIndex : int {
  kPyramid, kColumn, kWall, kWindmill, kTank, kSupertank, kPlayerTank, kBase, kFlag, kIce, kGoo, kTurret,
  kBigBox, kShot, kFuel, kTemplateCount
};
extern std::array<ObjectRecord, kTemplateCount> templates;

// One entry of the built-in shape table; the table ends with an entry whose entry number is -1.
struct ShapeEntry {
  int shape;         // 1..999; 0 is never matched
  int entry;         // the entry's own number
  int level_shape;   // a level shape to use in place of a template, 0 for none
  int template_index;  // -1 for none
};
extern const std::array<ShapeEntry, 41> shape_table;

// Loads the templates; a missing model ends the program.
void build_objects();
// The template's box in world units over every clump of its hierarchy that has polygons (scene axes z,
// x, y are the box's x, y, z), and its radius.
void template_box(ObjectRecord& templ);

// A new object from a template: its index. Inactive until its creator sets active. The 180th is fatal.
int add_object(ObjectRecord* templ, float x, float y, float z, float heading, int colour);
// Gives the record a duplicate of another template's clump (and its box).
void change_object(ObjectRecord& record, ObjectRecord* templ);
// 0 done, 1 unknown number, 2 level shape missing, 3 level shape without a model.
int set_object_shape(ObjectRecord& record, int n);
// An object of a level type with its mounted parts: the first part's index, or -1.
int spawn_object(int kind, float x, float y, float z, float heading, int parameter);
// Scene iterator callback: takes a top-level clump out of its scene.
OvClump* RemoveClump(OvClump* clump);
void reset_objects();
void release_object_clumps();
// Forgets every clump pointer once the scene library has closed (its clumps went with it).
void forget_library_objects();

// The per-update orientation step: mounted parts follow their parent; free objects turn and spin.
void place_object(ObjectRecord& record);
void update_footprint(ObjectRecord& record);
// The 3D palette: red, green and blue bytes per entry.
extern const std::array<std::array<uint8_t, 3>, 256> object_palette;
void apply_object_colour(ObjectRecord& record);
// Which objects are drawn from viewpoint (vx, vy).
void set_visibility(float vx, float vy);
// The 3D view from world (x, y, z) with the camera turned by pan, tilt and roll degrees.
void render_view(float x, float y, float z, float pan, float tilt, float roll);

// The object of the local player's tank, or null.
ObjectRecord* local_tank();

}  // namespace farsel
