// Object records, templates, shapes, orientation, colours, visibility and the frame render.
#include "farsel/objects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "farsel/fatal_exit.h"
#include "farsel/level_file.h"
#include "farsel/load_values.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

namespace {

// One template file and the fatal message used when it cannot be read; row i of kTemplateFiles
// loads templates[i], so the order must follow the template indices.
struct TemplateFile {
  const char* file;
  const char* message;
};
constexpr std::array<TemplateFile, kTemplateCount> kTemplateFiles{{
    {"pyramid.ovx", "build_objects: could not read pyramid\n"},
    {"column.ovx", "build_objects: could not read column\n"},
    {"wall.ovx", "build_objects: could not read wall\n"},
    {"cubesln.ovx", "build_objects: could not read windmill\n"},
    {"enemtank.ovx", "build_objects: could not read tank\n"},
    {"suprtank.ovx", "build_objects: could not read supertank\n"},
    {"plyrtank.ovx", "build_objects: could not read player_tank\n"},
    {"base.ovx", "build_objects: could not read base\n"},
    {"flag.ovx", "build_objects: could not read flag\n"},
    {"ice.ovx", "build_objects: could not read ice\n"},
    {"goo.ovx", "build_objects: could not read goo\n"},
    {"turret.ovx", "build_objects: could not read turret\n"},
    {"big_box.ovx", "build_objects: could not read big_box\n"},
    {"shot.ovx", "build_objects: could not read shot\n"},
    {"fuel.ovx", "build_objects: could not read fuel\n"},
}};

// Entries 0..22 carry shape number e + 1 and either a level shape number or a template index:
// shape 1 gives template kBigBox, shape 3 gives level shape 10004, and shape 10 has neither, so
// shape_template reports status 1 for it. Entry 40, with entry index -1, ends every search.
constexpr std::array<ShapeEntry, 41> make_shape_table() {
  std::array<ShapeEntry, 41> t{};
  // Shape number -> level shape or template, for shapes 1..23.
  constexpr std::array<std::array<int, 2>, 23> kShapes{{
      {0, kBigBox}, {0, kPyramid}, {10004, -1}, {0, kWall}, {0, kWindmill}, {0, kFuel}, {0, kPlayerTank},
      {0, kSupertank}, {0, kShot}, {0, -1}, {0, kBase}, {0, kFlag}, {0, kFuel}, {0, kIce}, {0, kGoo},
      {0, kPyramid}, {0, kTurret}, {10000, -1}, {0, kTurret}, {10087, -1}, {0, -1}, {0, -1}, {0, -1},
  }};
  int e = 0;
  for (; e < 23; ++e) t[size_t(e)] = {e + 1, e, kShapes[size_t(e)][0], kShapes[size_t(e)][1]};
  // Entries with shape number 0 are never matched; the enemy tank and the column are only in them.
  for (; e < 40; ++e) t[size_t(e)] = {0, e, 0, e == 23 ? kTank : e == 24 ? kColumn : -1};
  t[40] = {0, -1, 0, -1};
  return t;
}

constexpr std::array<std::array<uint8_t, 3>, 256> make_palette() {
  std::array<std::array<uint8_t, 3>, 256> p{};
  constexpr std::array<uint8_t, 16> kGrey{0, 15, 31, 51, 67, 83, 99, 119, 135, 151, 167, 187, 203, 219, 235, 255};
  auto fill = [&p](int from, int to, uint8_t r, uint8_t g, uint8_t b) {
    for (int i = from; i <= to; ++i) p[size_t(i)] = {r, g, b};
  };
  for (int i = 0; i < 16; ++i) fill(i, i, kGrey[size_t(i)], kGrey[size_t(i)], kGrey[size_t(i)]);
  fill(16, 31, 255, 0, 0);
  fill(32, 47, 0, 255, 0);
  fill(48, 63, 0, 0, 255);
  fill(64, 79, 255, 128, 0);
  // The ramps take the overlay's colours (0x00BBGGRR there).
  for (int i = 80; i < 96; ++i) p[size_t(i)] = {0, 0, 0};
  for (int i = 176; i < 192; ++i) p[size_t(i)] = {128, 128, 128};
  fill(96, 111, 0, 255, 255);
  fill(144, 159, 255, 0, 128);
  fill(160, 175, 255, 224, 192);
  // Row 200 takes kGrey[8], so 135 in each channel.
  for (int i = 192; i < 256; ++i) fill(i, i, kGrey[size_t(i % 16)], kGrey[size_t(i % 16)], kGrey[size_t(i % 16)]);
  // Row 254 is set to black after the grey repeat.
  p[254] = {0, 0, 0};
  return p;
}

// Chosen shapes of multi-shape resources, kept for the rest of the level.
struct RshpChoice {
  int id, shape;
};
// Caches id to shape for multi-shape resources, so the same id keeps its first random pick; at
// most 64 are kept, and once full, later picks are not remembered. reset_objects empties it.
std::array<RshpChoice, 64> rshp_choices{};
int rshp_choice_count = 0;

// Level shapes as templates (row = id - 10000), filled from the level file's models when first used.
std::array<ObjectRecord, kLevelShapeRows> level_templates{};

constexpr int kMaxResolveDepth = 16;

// Looks the number up in matrix.shaps and copies its model's clump, box, radius and kind into
// level_templates[number - 10000]. Status 2 means no such resource, 3 means no clump or a row out
// of range. Each call clears and rewrites the same row, and records that point to it see the
// change. The kind is the low byte: 10087 gives 103.
ObjectRecord* level_template(int number, int* status) {
  const pc::Lin<MatrixResource> node = find_resource(matrix.shaps, number);
  if (!node) {
    *status = 2;
    return nullptr;
  }
  const ShapeModel model = pc::peek<ShapeModel>(node.addr + uint32_t(offsetof(ShapResource, model)));
  const int row = number - kFirstLevelShape;
  if (!model.clump || row < 0 || row >= kLevelShapeRows) {
    *status = 3;
    return nullptr;
  }
  ObjectRecord& t = level_templates[size_t(row)];
  t = {};
  t.clump = pc::ptr<OvClump>(model.clump);
  t.box_min_x = model.box_min_x;
  t.box_max_x = model.box_max_x;
  t.box_min_y = model.box_min_y;
  t.box_max_y = model.box_max_y;
  t.box_min_z = model.box_min_z;
  t.box_max_z = model.box_max_z;
  t.radius = model.radius;
  t.kind = uint8_t(number & 0xFF);
  *status = 0;
  return &t;
}

// A shape number of the table's range or a level shape number to its template; status as set_object_shape.
ObjectRecord* shape_template(int n, int* status) {
  // Numbers 1..999 go through shape_table, where the first matching entry decides and a level
  // shape number wins over a template index. Numbers 10000..10999 go straight to level_template.
  // Any other number, or an entry with neither, gives status 1.
  int level_number = 0;
  ObjectRecord* t = nullptr;
  if (n >= 1 && n <= 999) {
    for (const ShapeEntry& e : shape_table) {
      if (e.entry == -1) break;
      if (e.shape != n) continue;
      if (e.level_shape != 0)
        level_number = e.level_shape;
      else if (e.template_index >= 0)
        t = &templates[size_t(e.template_index)];
      break;
    }
  } else if (n >= 10000 && n <= 10999) {
    level_number = n;
  }
  if (t) {
    *status = 0;
    return t;
  }
  if (level_number == 0) {
    *status = 1;
    return nullptr;
  }
  return level_template(level_number, status);
}

// 16 becomes 10030 and 20 becomes 10087; set_object_shape and the mounted parts look shapes up
// through this.
int mapped_shape(int n) {
  if (n == 16) return 10030;
  if (n == 20) return 10087;
  return n;
}

int rshp_pick(int id) {
  for (int i = 0; i < rshp_choice_count; ++i)
    if (rshp_choices[size_t(i)].id == id) return rshp_choices[size_t(i)].shape;
  const pc::Lin<MatrixResource> node = find_resource(matrix.rshps, id);
  if (!node) return 0;
  const RshpResource r = pc::peek<RshpResource>(node.addr);
  if (r.count < 1) return 0;
  // The resource's values are an int32 array: with count 3, random_below picks index 0, 1 or 2,
  // and the shape is read at values + 4 * index. Returns of 0 are never cached.
  const int shape = pc::peek<int32_t>(r.values + 4u * uint32_t(random_below(r.count)));
  if (rshp_choice_count < int(rshp_choices.size())) rshp_choices[size_t(rshp_choice_count++)] = {id, shape};
  return shape;
}

// Resolves multi-shape choices to a plain shape number (0 when nothing), at most kMaxResolveDepth steps.
int resolve_choice(int n) {
  // A pick may itself be another choice id, so picking repeats; any number outside 1000..1999, 0
  // included, comes back as it is, and a chain longer than 16 steps gives 0.
  for (int depth = 0; depth < kMaxResolveDepth; ++depth) {
    if (n >= 1000 && n <= 1999)
      n = rshp_pick(n);
    else
      return n;
  }
  return 0;
}

// A level shape's kind for a mounted part: the low byte of its number, 0 for a template part.
uint8_t part_kind(int n) { return n >= 10000 && n <= 10999 ? uint8_t(n & 0xFF) : 0; }

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// The axis must be of unit length and the angle is in degrees.
OvVector rotate_about(const OvVector& v, const OvVector& axis, float angle) {
  // Rodrigues' formula about a unit axis.
  const float c = std::cos(radians(angle)), s = std::sin(radians(angle));
  const float d = v.x * axis.x + v.y * axis.y + v.z * axis.z;
  const OvVector cross{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x};
  return {v.x * c + cross.x * s + axis.x * d * (1 - c), v.y * c + cross.y * s + axis.y * d * (1 - c),
          v.z * c + cross.z * s + axis.z * d * (1 - c)};
}

OvPolygon* colour_polygon(OvPolygon* polygon, int32_t entry) {
  // Only the low byte of the entry picks the palette row.
  const auto& rgb = object_palette[size_t(entry & 0xFF)];
  // Each byte times 65536: the library takes 0..1, so any byte but 0 is full strength.
  OvSetPolygonColor(polygon, rgb[0] * 65536.0, rgb[1] * 65536.0, rgb[2] * 65536.0);
  return polygon;
}

OvClump* duplicate_or_fail(ObjectRecord* templ, const char* format) {
  // A template without a clump fails in the same way as a failed duplicate, and the message
  // carries its kind and the library's error code.
  OvClump* clump = templ->clump ? OvDuplicateClump(templ->clump) : nullptr;
  if (!clump) {
    char message[128];
    dos::snprintf(message, sizeof message, format, int(templ->kind), int(OvGetError()));
    fatal_exit(message);
  }
  return clump;
}

void copy_box(ObjectRecord& r, const ObjectRecord& t) {
  r.box_min_x = t.box_min_x;
  r.box_max_x = t.box_max_x;
  r.box_min_y = t.box_min_y;
  r.box_max_y = t.box_max_y;
  r.box_min_z = t.box_min_z;
  r.box_max_z = t.box_max_z;
  r.radius = t.radius;
}

}  // namespace

std::array<ObjectRecord, kTemplateCount> templates{};
// These are put back to their load values by reset_program_state.
FARSEL_LOAD_VALUES(rshp_choices, rshp_choice_count, level_templates, templates);
const std::array<ShapeEntry, 41> shape_table = make_shape_table();
// Computed before main. Rows 80..95 and 112..143 take colour_table's 0x00BBGGRR words: 0x00FF8040
// becomes red 0x40, green 0x80, blue 0xFF.
const std::array<std::array<uint8_t, 3>, 256> object_palette = [] {
  auto p = make_palette();
  // The yellow-green, light cyan and blue ramps as the overlay has them.
  for (int i = 80; i < 96; ++i) {
    const uint32_t c = colour_table[size_t(i)];
    p[size_t(i)] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  }
  for (int i = 112; i < 144; ++i) {
    const uint32_t c = colour_table[size_t(i)];
    p[size_t(i)] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  }
  return p;
}();

ObjectRecord* local_tank() {
  // The local participant's object comes first; otherwise the participants entry at local_slot is
  // used when the slot is in range, else null.
  if (local_participant && local_participant->object) return local_participant->object;
  if (local_slot >= 0 && local_slot < kParticipantCount) return participants[size_t(local_slot)].object;
  return nullptr;
}

void template_box(ObjectRecord& t) {
  // Starts from ±3000 so the first clump with polygons sets the bounds; clumps with no polygons
  // are left out.
  std::array<float, 3> lo{3000, 3000, 3000}, hi{-3000, -3000, -3000};
  struct Box {
    std::array<float, 3>*lo, *hi;
  } box{&lo, &hi};
  OvForAllClumpsInHierarchyPointer(
      t.clump,
      [](OvClump* c, void* data) -> OvClump* {
        if (OvGetClumpNumPolygons(c) < 1) return c;
        auto* b = static_cast<Box*>(data);
        OvVector a{}, z{};
        OvGetClumpBBox(c, &a, &z);
        const std::array<float, 3> ca{a.x, a.y, a.z}, cz{z.x, z.y, z.z};
        for (size_t i = 0; i < 3; ++i) {
          (*b->lo)[i] = std::min((*b->lo)[i], ca[i]);
          (*b->hi)[i] = std::max((*b->hi)[i], cz[i]);
        }
        return c;
      },
      &box);
  // Scene (x, y, z) carries world (y, z, x).
  t.box_min_x = lo[2] / kWorldScale;
  t.box_max_x = hi[2] / kWorldScale;
  t.box_min_y = lo[0] / kWorldScale;
  t.box_max_y = hi[0] / kWorldScale;
  t.box_min_z = lo[1] / kWorldScale;
  t.box_max_z = hi[1] / kWorldScale;
  // The radius is the larger of the two positive x and y extents; the negative sides are not
  // looked at.
  t.radius = std::max(t.box_max_x, t.box_max_y);
}

// Must run before add_object or spawn_object use a template; a file that cannot be read ends in
// fatal_exit with its row's message.
void build_objects() {
  for (size_t i = 0; i < templates.size(); ++i) {
    ObjectRecord& t = templates[i];
    t = {};
    t.clump = OvReadShape(kTemplateFiles[i].file);
    if (!t.clump) fatal_exit(kTemplateFiles[i].message);
    template_box(t);
  }
}

int add_object(ObjectRecord* templ, float x, float y, float z, float heading, int colour) {
  heading = degrees(heading);
  // The slot may still hold a clump from earlier use, and that clump is destroyed before the slot
  // is reused.
  ObjectRecord& r = objects[size_t(object_count++)];
  if (r.clump) OvDestroyClump(r.clump);
  r.clump = nullptr;
  r.clump = duplicate_or_fail(templ, "add_object(): Failed to duplicate clump, type=%d, code=%d.\n");
  // The fields a new object starts with; kind, label, base colour and pulse stay as the level reset left them.
  r.templ = templ;
  r.parent = nullptr;
  r.colour = uint8_t(colour);
  r.values = nullptr;
  r.spin_time = 0;
  r.spin = 0.0f;
  r.shape = 0;
  r.x = x;
  r.y = y;
  r.z = z;
  r.dx = r.dy = r.dz = 0.0f;
  r.heading = heading;
  r.turn = r.tilt_rate = r.tilt = 0.0f;
  r.moved = r.active = r.visible = 0;
  r.template_byte = templ->template_byte;
  r.timer = r.dying = 0;
  copy_box(r, *templ);
  update_footprint(r);
  object_count_max = std::max(object_count_max, object_count);
  // The count is checked after this object is already stored; the return value is the new record's
  // index.
  if (object_count >= kObjectCount) fatal_exit("add_object(): Cannot add object.\n");
  return object_count - 1;
}

void change_object(ObjectRecord& record, ObjectRecord* templ) {
  // The new clump is made before the old one is destroyed, so the record never holds a freed
  // clump.
  OvClump* clump = duplicate_or_fail(templ, "change_object(): Failed to duplicate clump, type=%d code=%d.\n");
  if (record.clump) OvDestroyClump(record.clump);
  record.clump = clump;
  record.templ = templ;
  record.moved = 1;
  copy_box(record, *templ);
  record.shape = 0;
}

int set_object_shape(ObjectRecord& record, int n) {
  if (n == record.shape) return 0;
  record.shape = n;
  int status = 0;
  ObjectRecord* t = shape_template(mapped_shape(n), &status);
  // On failure the record keeps its clump and the status (1, 2 or 3) comes from shape_template.
  if (!t) return status;
  change_object(record, t);
  return 0;
}

// Finds the shape for `kind` in shps resource 1 (kind 245 always uses 10053). It resolves choices
// and one multi-shape group, adds the first shape as the object, and adds each further group part
// as a child of it. Returns the first object's index, or -1 when the table, the shape or its
// template is missing. A kind with no entry leaves n at 0, which resolves to 0 and is rejected.
int spawn_object(int kind, float x, float y, float z, float heading, int parameter) {
  const pc::Lin<MatrixResource> table = find_resource(matrix.shps, 1);
  if (!table) return -1;
  int n = 0;
  if (kind == 245) {
    n = 10053;
  } else {
    const MatrixResource t = pc::peek<MatrixResource>(table.addr);
    for (int i = 0; i < t.count; ++i) {
      const ShpsEntry e = pc::peek<ShpsEntry>(t.entries + uint32_t(i) * uint32_t(sizeof(ShpsEntry)));
      if (e.type == kind) {
        n = e.shape;
        break;
      }
    }
  }
  if (n == 16) n = 10030;
  if (n == 20) n = 10087;
  if (n == 17) n = 10027;

  // A group names its parts; the first part gives the object's own shape.
  uint32_t group_entries = 0;
  int group_count = 0;
  // Runs until one group is found; its first entry becomes the object's shape, and the other
  // entries become parts below.
  for (int depth = 0; depth < kMaxResolveDepth && group_entries == 0; ++depth) {
    n = resolve_choice(n);
    if (n < 2000 || n > 2999) break;
    const pc::Lin<MatrixResource> g = find_resource(matrix.mshps, n);
    const MatrixResource group = g ? pc::peek<MatrixResource>(g.addr) : MatrixResource{};
    if (group.count < 1) return -1;
    group_entries = group.entries;
    group_count = group.count;
    n = pc::peek<MshpEntry>(group_entries).shape;
  }
  n = resolve_choice(n);
  // Choice ids (1000..1999), groups (2000..2999) and numbers up to 3999 cannot be placed directly.
  if (n < 1 || (n >= 1000 && n <= 3999)) return -1;
  int status = 0;
  ObjectRecord* first_template = shape_template(n, &status);
  if (!first_template) return -1;
  const int first = add_object(first_template, x, y, z, heading, parameter);
  objects[size_t(first)].label = first_template->label;
  for (int i = 1; i < group_count; ++i) {
    const MshpEntry part = pc::peek<MshpEntry>(group_entries + uint32_t(i) * uint32_t(sizeof(MshpEntry)));
    const int shape = resolve_choice(part.shape);
    // A part that resolves to nothing ends the list; a part without a template is skipped and the
    // next is tried.
    if (shape < 1) break;
    ObjectRecord* t = shape_template(mapped_shape(shape), &status);
    if (!t) continue;
    ObjectRecord& p = objects[size_t(add_object(t, x, y, z, heading, parameter))];
    p.parent = &objects[size_t(first)];
    p.label = t->label;
    p.kind = part_kind(shape);
    p.turn = part.angle;
    // Offsets for place_object: distance 3 becomes dx 30, and height 32 becomes dz 5 (0.15625 is
    // 5/32).
    p.dx = part.distance * 10.0f;
    p.dz = part.height * 0.15625f;
    p.active = 1;
  }
  return first;
}

// Used as the per-clump callback of OvForAllClumpsInScene in render_view; a clump with a parent is
// returned untouched, and a failed removal ends in fatal_exit.
OvClump* RemoveClump(OvClump* clump) {
  if (!clump) fatal_exit("RemoveClump: clump pointer is NULL.\n");
  if (OvGetClumpParent(clump)) return clump;
  if (!OvRemoveClumpFromScene(clump)) {
    char message[64];
    dos::snprintf(message, sizeof message, "OvRemoveClumpFromScene failed, err=%d.\n", int(OvGetError()));
    fatal_exit(message);
  }
  return clump;
}

// Destroys every clump and sets all records to kind 20 with no motion, values or label; positions
// are kept. Clearing the choice count makes the next level pick multi-shapes afresh.
void reset_objects() {
  for (ObjectRecord& r : objects) {
    if (r.clump) OvDestroyClump(r.clump);
    r.clump = nullptr;
    r.active = 0;
    r.kind = 20;
    r.heading = r.tilt = r.turn = r.spin = r.tilt_rate = r.radius = 0.0f;
    r.spin_time = r.dying = 0;
    r.values = nullptr;
    r.label = nullptr;
  }
  rshp_choice_count = 0;
}

void release_object_clumps() {
  for (ObjectRecord& r : objects) {
    if (r.clump) OvDestroyClump(r.clump);
    r.clump = nullptr;
  }
}

// Only drops the pointers, in objects and in both template arrays, without asking the library to
// destroy anything.
void forget_library_objects() {
  for (ObjectRecord& r : objects) r.clump = nullptr;
  for (ObjectRecord& t : templates) t.clump = nullptr;
  for (ObjectRecord& t : level_templates) t.clump = nullptr;
}

// A part reads its parent's fields as they stand, so it follows the parent's latest placement only
// when the parent has been placed first.
void place_object(ObjectRecord& r) {
  if (r.parent) {
    const ObjectRecord& p = *r.parent;
    r.moved = 1;
    int s = int(p.spin);
    // Kinds 95 and 96 turn against and with the turret angle.
    if (r.kind == 95) s -= int(turret_angle);
    if (r.kind == 96) s += int(turret_angle);
    r.heading = degrees(float(s) + p.heading);
    // The offset dx is swung about the parent at heading - turn: with heading 90, turn 90 and dx
    // 30, the part sits at the parent's x + 30 and y.
    const float a = radians(r.heading - r.turn);
    r.x = std::cos(a) * r.dx + p.x;
    r.y = std::sin(a) * r.dx + p.y;
    r.z = p.z + r.dz;
    r.active = p.active;
    r.dying = p.dying;
  } else {
    int s = 0;
    if (r.spin != 0.0f) {
      --r.spin_time;
      // The spin is added on the step that runs out too: with spin_time 2 it is added on three
      // calls (2→1, 1→0, 0→-1).
      s = int(r.spin);
      if (r.spin_time < 0) {
        r.spin_time = 0;
        r.spin = 0.0f;
        if (&r == local_tank()) spin_marker = spin_marker2 = 0;
      }
    }
    r.heading = degrees(r.heading + r.turn + float(s));
  }
  r.tilt = degrees(r.tilt + r.tilt_rate);
  update_footprint(r);
}

// The footprint is the x/y box rotated by the heading, bounded by its four corners. At heading 90,
// fx is about -y and fy about x, so a box with x from -1 to 2 and y from -3 to 4 gives a footprint
// with x from -4 to 3 and y from -1 to 2.
void update_footprint(ObjectRecord& r) {
  if (r.heading == 0.0f) {
    r.foot_min_x = r.box_min_x;
    r.foot_max_x = r.box_max_x;
    r.foot_min_y = r.box_min_y;
    r.foot_max_y = r.box_max_y;
    return;
  }
  const float h = radians(r.heading), c = std::cos(h), s = std::sin(h);
  r.foot_min_x = r.foot_min_y = 1e30f;
  r.foot_max_x = r.foot_max_y = -1e30f;
  for (float x : {r.box_min_x, r.box_max_x})
    for (float y : {r.box_min_y, r.box_max_y}) {
      const float fx = x * c - y * s, fy = x * s + y * c;
      r.foot_min_x = std::min(r.foot_min_x, fx);
      r.foot_max_x = std::max(r.foot_max_x, fx);
      r.foot_min_y = std::min(r.foot_min_y, fy);
      r.foot_max_y = std::max(r.foot_max_y, fy);
    }
}

// Runs for every record each frame in render_view: kinds 12, 13 and 249..251 are repainted with
// their base colour, kind 252 is forced to row 48 (the start of the blue ramp), and kind 26 is
// hidden unless dying.
void apply_object_colour(ObjectRecord& r) {
  if (!r.clump) return;
  switch (r.kind) {
    case 12: case 13: case 249: case 250: case 251:
      OvForAllPolygonsInClumpInt(r.clump, colour_polygon, r.base_colour);
      break;
    case 252:
      OvForAllPolygonsInClumpInt(r.clump, colour_polygon, 48);
      r.colour = r.base_colour = 48;
      break;
    case 26:
      if (r.dying == 0) r.visible = 0;
      break;
    default:
      break;
  }
}

// Records are taken in index order, so kind 248 copies the record just before it and a part copies
// its parent, both already decided this call. Inactive records keep their old flag. Only top-level
// records get a distance: dx = dy = 500 passes the 608 axis limit, but 500000 exceeds 396664, so
// the record is hidden.
void set_visibility(float vx, float vy) {
  constexpr float kAxisLimit = 608.0f, kDistanceLimit = 396664.0f;
  for (int i = 0; i < object_count; ++i) {
    ObjectRecord& r = objects[size_t(i)];
    if (!r.active) continue;
    r.visible = 1;
    if (r.kind == 248 && i > 0) {
      r.visible = objects[size_t(i - 1)].visible;
    } else if (r.parent) {
      r.visible = r.parent->visible;
    } else {
      const float dx = r.x - vx, dy = r.y - vy;
      r.distance_sq = dx * dx + dy * dy;
      if (std::fabs(dx) > kAxisLimit || std::fabs(dy) > kAxisLimit || r.distance_sq > kDistanceLimit) r.visible = 0;
    }
  }
}

void render_view(float x, float y, float z, float pan, float tilt, float roll) {
  constexpr float S = kWorldScale;
  OvBeginCameraUpdate(BottomCamera);
  OvClearCameraViewport(BottomCamera);
  // The scene is rebuilt each frame: every clump is taken out, then the ground and the visible
  // objects are added back.
  OvForAllClumpsInScene(game_scene, RemoveClump);
  OvSetCameraLookAt(BottomCamera, 0, 0, -1);
  OvSetCameraLookUp(BottomCamera, 0, 1, 0);
  float h = 0.0f, lift = 0.0f;
  if (view_mode == 2) {
    ground_amplitude = 2.0f;
    // World (x, y, z) goes to scene (y, z, x) times the scale; view mode 2 ignores the ground, and
    // the other modes sit the camera 0.1 above the ground height at that point.
    OvSetCameraPosition(BottomCamera, y * S, z * S, x * S);
    lift = 0.5f;
  } else {
    ground_amplitude = 0.2f;
    ground_height(y * S, &h, x * S);
    OvSetCameraPosition(BottomCamera, y * S, z * S + h + 0.1f, x * S);
    lift = 0.3f;
  }
  OvPanCamera(BottomCamera, pan + 180.0f);
  OvTiltCamera(BottomCamera, tilt - 90.0f);
  OvRollCamera(BottomCamera, roll);

  // The light comes from beside the viewer.
  float at[3], up[3], right[3];
  OvGetCameraLookAt(BottomCamera, at);
  OvGetCameraLookUp(BottomCamera, up);
  OvGetCameraLookRight(BottomCamera, right);
  // The look direction is turned 60 degrees about the up axis, then -25 degrees about the right
  // axis.
  OvVector light = rotate_about({at[0], at[1], at[2]}, {up[0], up[1], up[2]}, 60.0f);
  light = rotate_about(light, {right[0], right[1], right[2]}, -25.0f);
  OvSetLightDirection(sun_light, light.x, light.y, light.z);

  if (view_mode == 2) {
    OvSetCameraBackdrop(BottomCamera, nullptr);
  } else {
    OvSetCameraBackdrop(BottomCamera, sky_raster);
    OvSetCameraBackdropOffset(BottomCamera, 0, int(h));
  }
  // animate_ground runs after ground_amplitude has been set for this view mode.
  animate_ground();
  OvAddClumpToScene(game_scene, ground_clump);

  set_visibility(x, y);
  ObjectRecord* own = local_tank();
  // In view mode 0 the own tank is hidden for this frame only; its flag is set back after the
  // loop.
  if (view_mode == 0 && own) own->visible = 0;

  for (int i = 0; i < object_count; ++i) {
    ObjectRecord& r = objects[size_t(i)];
    apply_object_colour(r);
    if (!r.visible || !r.active || !r.clump) continue;
    float ground = 0.0f;
    ground_height(r.y * S, &ground, r.x * S);
    OvMatrix m;
    // The heading turns the clump about the scene's vertical axis and the tilt about z, then it is
    // moved to its scene position lifted by the ground height and the view mode's lift.
    OvRotateMatrix(&m, 0, 1, 0, r.heading, OvReplace);
    OvRotateMatrix(&m, 0, 0, 1, r.tilt, OvPostconcat);
    OvTranslateMatrix(&m, r.y * S, r.z * S + lift + ground, r.x * S, OvPostconcat);
    OvTransformClump(r.clump, &m, OvReplace);
    OvAddClumpToScene(game_scene, r.clump);
    if (r.label) {
      int32_t sx = 0, sy = 0, inside = 0;
      // A label is drawn 62 pixels below the screen point of vertex 5, and only when that point
      // falls inside the view.
      OvGetVertexScreenPoint(r.clump, 5, BottomCamera, &sx, &sy, &inside);
      if (inside) draw_small_text(sx, sy + 62, r.label);
    }
  }
  if (own) own->visible = 1;
  if (paused) draw_big_text("Paused", 320, 200, 0.0f, 32, 256);
  OvRenderScene(game_scene);
  OvEndCameraUpdate(BottomCamera);
}

}  // namespace farsel
