/*
 * Reads 3D models and terrain from binary ".3ds" files, writes those files from their text forms,
 * and draws both as clipped, shaded triangles into kvx_cmd_buf. The loaders check every count,
 * header and index before allocating or drawing. A failed check goes to assert_failed with this
 * file's name and a line number. A file that does not open ends the program through perror and
 * exit, or through fatal_error. draw_object and draw_terrain transform vertices into clip space
 * and colour them, with lighting for objects and fog for terrain. They pass each triangle to
 * clip_triangle, which clips it against six planes and hands the pieces to project_triangle and
 * put_triangle. They call post_buffer between batches. The fog table is all zero until
 * init_fog_tables runs, so terrain shows no fog before that call.
 */
#include "zephrin/r3obj.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <vector>

#include "common/fatal_error.h"
#include "common/jmisc.h"
#include "platform/pc.h"
#include "zephrin/display.h"

namespace zephrin {

// Counts, vectors, polygons and cells are read and written as raw bytes, so their layout in the
// file is the host's in-memory layout.
static_assert(std::endian::native == std::endian::little, "the files are read straight into memory");

namespace {

using common::assert_failed;

constexpr const char* kFile = "r3obj";
// Lines of the text forms hold at most 132 characters, then the line feed and the NUL.
constexpr int kLineSize = 134;

// A stream closed when it goes out of scope, also when the program stops while it is open.
class File {
 public:
  explicit File(dos::FILE* f) : f_(f) {}
  ~File() {
    // The close runs inside a pc::StopHold scope; a stream that never opened is skipped.
    pc::StopHold hold;
    if (f_) dos::fclose(f_);
  }
  // Copying is deleted so that exactly one File owns and closes each stream.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  dos::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  dos::FILE* f_;
};

// The line shown is the caller's argument. Many callers pass a fixed number rather than __LINE__,
// so those messages keep the same number when this file is edited.
void check(bool ok, const char* expression, int line) {
  if (!ok) assert_failed(0, expression, kFile, line);
}

// The binary file of a name for reading; a file that does not open ends the program with the C library's
// text for it. The name shown is the one opened, the ".3ds" file.
dos::FILE* open_binary(const std::string& path) {
  dos::FILE* f = dos::fopen(path.c_str(), "rb");
  if (!f) {
    dos::perror(path.c_str());
    dos::exit(1);
  }
  return f;
}

// The caller's read position is saved and restored around the seek to the end. A negative length
// becomes 0, and then the count checks in load_model accept only zero counts.
long file_length(dos::FILE* f) {
  const long here = dos::ftell(f);
  dos::fseek(f, 0, dos::kSeekEnd);
  const long length = dos::ftell(f);
  dos::fseek(f, here, dos::kSeekSet);
  return length < 0 ? 0 : length;
}

template <class T>
std::span<T> allocate(int32_t count) {
  // Callers have checked that count is not negative before the cast, so the byte size cannot wrap
  // to a huge value.
  void* block = common::xmalloc(static_cast<size_t>(count) * sizeof(T));
  return pc::span_at<T>(pc::lin(block), static_cast<size_t>(count));
}

template <class T>
size_t read_array(std::span<T> array, dos::FILE* f) {
  // One item of the whole array: an empty array reads as no item.
  return dos::fread(array.data(), array.size_bytes(), 1, f);
}

// The text forms' writer: a failed write stops the program (jmisc).
template <class T>
void put(const T& value, dos::FILE* f) {
  common::xfwrite(&value, sizeof value, 1, f);
}

dos::FILE* create_binary(const std::string& path) {
  dos::FILE* f = dos::fopen(path.c_str(), "wb");
  if (!f) common::fatal_error("error creating %s\n", path.c_str());
  return f;
}

dos::FILE* open_text(const char* name) {
  dos::FILE* f = dos::fopen(name, "r");
  if (!f) {
    dos::perror(name);
    dos::exit(1);
  }
  return f;
}

// The next line of a text form that must be there.
const char* need_line(char* line, dos::FILE* f, int check_line) {
  // read_text_line already skips comment lines. Running out of lines fails with the caller's line
  // number.
  const char* fget_res = read_text_line(line, kLineSize, f);
  check(fget_res != nullptr, "fget_res != 0", check_line);
  return line;
}

void check_index(int32_t index, int32_t count, const char* expression, int line) {
  check(index >= 0 && index < count, expression, line);
}

}  // namespace

// Everything from the last dot on is replaced: "a.b.txt" gives "a.b.3ds", and a name with no dot
// keeps all of it, so "ship" gives "ship.3ds".
std::string model_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(name.substr(0, dot)) + ".3ds";
}

// Lines starting with '#' or ';' are skipped. A line longer than size - 1 characters is split by
// fgets, and its rest comes back as the next line.
char* read_text_line(char* line, int size, dos::FILE* file) {
  for (;;) {
    if (!dos::fgets(line, size, file)) return nullptr;
    if (line[0] != '#' && line[0] != ';') return line;
  }
}

Vec4& parse_vec4(const char* line, Vec4& v) {
  const int cnt = dos::sscanf(line, "%f %f %f %f\n", &v.e[0], &v.e[1], &v.e[2], &v.e[3]);
  check(cnt == 4, "cnt == 4", 1259);
  return v;
}

// The file holds, in order: four int32 counts V, N, P and M; V vertices; N normals; P polygons; a
// min and a max corner as Vec4; then M 3-byte materials.
void load_model(R3Model& model, const char* name) {
  const std::string path = model_file_name(name);
  File f(open_binary(path));
  const long length = file_length(f.get());

  std::array<int32_t, 4> counts{};
  // The header reads are not checked; a short file leaves the zeros from counts{}, and the array
  // reads below then fail.
  for (int32_t& c : counts) dos::fread(&c, 4, 1, f.get());
  const auto [v, n, p, m] = counts;
  // Counts are checked before anything is allocated: no array may be larger than the whole file.
  check(v >= 0 && v <= length / 16, "V >= 0 && 16 * V <= file length", __LINE__);
  // For example, a 1000-byte file allows at most 62 vertices, 62 normals, 27 polygons and 333
  // materials.
  check(n >= 0 && n <= length / 16, "N >= 0 && 16 * N <= file length", __LINE__);
  check(p >= 0 && p <= length / 36, "P >= 0 && 36 * P <= file length", __LINE__);
  check(m >= 0 && m <= length / 3, "M >= 0 && 3 * M <= file length", __LINE__);
  model.vertex_count = v;
  model.normal_count = n;
  model.polygon_count = p;
  model.material_count = m;
  model.vertices = allocate<Vec4>(v);
  model.normals = allocate<Vec4>(n);
  model.polygons = allocate<R3Polygon>(p);
  model.materials = allocate<R3Material>(m);

  size_t res = read_array(model.vertices, f.get());
  res += read_array(model.normals, f.get());
  res += read_array(model.polygons, f.get());
  // fread with a zero item size returns 0, so a model with no vertices, normals or polygons also
  // fails this check.
  check(res == 3, "res == 3", 99);

  Vec4 lo, hi;
  size_t bres = dos::fread(&lo, sizeof lo, 1, f.get());
  bres += dos::fread(&hi, sizeof hi, 1, f.get());
  check(bres == 2, "bres == 2", __LINE__);
  // Each row picks, per axis x, y and z, the min or max corner. Row 2, for instance, is (hi.x,
  // lo.y, hi.z), so the eight rows are the box's eight corners.
  const std::array<std::array<const Vec4*, 3>, 8> from = {{{&lo, &lo, &lo},
                                                           {&hi, &lo, &lo},
                                                           {&hi, &lo, &hi},
                                                           {&lo, &lo, &hi},
                                                           {&hi, &hi, &hi},
                                                           {&hi, &hi, &lo},
                                                           {&lo, &hi, &lo},
                                                           {&lo, &hi, &hi}}};
  for (size_t c = 0; c < 8; ++c) {
    for (size_t axis = 0; axis < 3; ++axis) model.corners[c].e[axis] = from[c][axis]->e[axis];
    // w comes from the file corner that gives most of the coordinates: the minimum for 0, 1, 3 and 6.
    model.corners[c].e[3] = (c == 0 || c == 1 || c == 3 || c == 6 ? lo : hi).e[3];
  }

  // Materials are packed 3 bytes each. With M = 0 nothing is read, and 0 == M passes.
  const size_t mres = m == 0 ? 0 : dos::fread(model.materials.data(), 3, static_cast<size_t>(m), f.get());
  check(mres == static_cast<size_t>(m), "mres == M", __LINE__);

  // Drawing trusts every index, so each is checked here.
  for (const R3Polygon& poly : model.polygons) {
    for (int32_t i : poly.vertex) check_index(i, v, "0 <= vertex index && vertex index < V", __LINE__);
    check_index(poly.face_normal, n, "0 <= face normal index && face normal index < N", __LINE__);
    for (int32_t i : poly.corner_normal) check_index(i, n, "0 <= corner normal index && corner normal index < N", __LINE__);
    check_index(poly.material, m, "0 <= material index && material index < M", __LINE__);
  }
}

void load_terrain(Terrain& terrain, const char* name) {
  const std::string path = model_file_name(name);
  File f(open_binary(path));
  std::array<int32_t, 3> wds{};
  for (int32_t& x : wds) dos::fread(&x, 4, 1, f.get());
  const auto [w, d, s] = wds;
  check(w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE, "w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE",
        574);
  size_t cells = 0;
  for (auto& row : terrain.cells)
    for (TerrainCell& cell : row) cells += dos::fread(&cell, sizeof cell, 1, f.get());
  check(cells == GRID_SIZE * GRID_SIZE, "cells == GRID_SIZE * GRID_SIZE", __LINE__);
}

// Writes the binary layout that load_model reads, while the text is parsed, and stores the four
// counts in model without allocating its arrays. Indices are not checked here; load_model checks
// them when the binary is loaded.
void convert_model_text(R3Model& model, const char* name) {
  File in(open_text(name));
  const std::string path = model_file_name(name);
  File out(create_binary(path));
  char line[kLineSize];

  need_line(line, in.get(), 161);
  int32_t v = 0, n = 0, p = 0, m = 0;
  const int i = dos::sscanf(line, "Object Stats: VertexCount:%d NormalCount:%d PolygonCount:%d MaterialCount:%d", &v,
                            &n, &p, &m);
  check(i == 4, "i == 4", 166);
  check(v >= 0 && n >= 0 && p >= 0 && m >= 0, "V >= 0 && N >= 0 && P >= 0 && M >= 0", __LINE__);
  model.vertex_count = v;
  model.normal_count = n;
  model.polygon_count = p;
  model.material_count = m;
  for (int32_t c : {v, n, p, m}) put(c, out.get());

  Vec4 vec;
  for (int32_t k = 0; k < v; ++k) put(parse_vec4(need_line(line, in.get(), 183), vec), out.get());
  for (int32_t k = 0; k < n; ++k) put(parse_vec4(need_line(line, in.get(), 191), vec), out.get());

  // Each polygon takes four lines: its three vertex indices, its face normal and three corner
  // normals, its plane offset d, and its material.
  for (int32_t k = 0; k < p; ++k) {
    R3Polygon poly{};
    int res = dos::sscanf(need_line(line, in.get(), 199), "%d %d %d", &poly.vertex[0], &poly.vertex[1], &poly.vertex[2]);
    check(res == 3, "res == 3", 205);
    res = dos::sscanf(need_line(line, in.get(), 208), "%d %d %d %d", &poly.face_normal, &poly.corner_normal[0],
                      &poly.corner_normal[1], &poly.corner_normal[2]);
    check(res == 4, "res == 4", 215);
    res = dos::sscanf(need_line(line, in.get(), 218), "%f", &poly.d);
    check(res == 1, "res == 1", 220);
    res = dos::sscanf(need_line(line, in.get(), 223), "%d", &poly.material);
    check(res == 1, "res == 1", 225);
    put(poly, out.get());
  }

  for (auto [fget_line, res_line, format] : {std::tuple{234, 239, "Min Bounds X: %f Y: %f Z: %f"},
                                             std::tuple{243, 248, "Max Bounds X: %f Y: %f Z: %f"}}) {
    Vec4 corner;
    const int res = dos::sscanf(need_line(line, in.get(), fget_line), format, &corner.e[0], &corner.e[1], &corner.e[2]);
    check(res == 3, "res == 3", res_line);
    // Bounds carry w = 1 in the written file.
    corner.e[3] = 1.0f;
    put(corner, out.get());
  }

  // The materials collect as their lines come, so the count alone allocates nothing.
  std::vector<R3Material> materials;
  for (int32_t k = 0; k < m; ++k) {
    int r = 0, g = 0, b = 0;
    const int res = dos::sscanf(need_line(line, in.get(), 265), "%d %d %d", &r, &g, &b);
    check(res == 3, "res == 3", 266);
    // Values outside 0..255 wrap on the cast, so 300 becomes 44.
    materials.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  if (!materials.empty()) common::xfwrite(materials.data(), 3, materials.size(), out.get());
}

// Each cell takes three lines: height and colour, then the normals n1 and n2. Each cell is stored
// in terrain.cells and written to the binary file as soon as it is read.
void convert_terrain_text(Terrain& terrain, const char* name) {
  File in(open_text(name));
  const std::string path = model_file_name(name);
  File out(create_binary(path));
  char line[kLineSize];

  need_line(line, in.get(), __LINE__);
  int32_t w = 0, d = 0, s = 0;
  const int i = dos::sscanf(line, "Surface Desc: Width:%d Depth:%d Scale:%d", &w, &d, &s);
  check(i == 3, "i == 3", __LINE__);
  check(w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE, "w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE",
        __LINE__);
  for (int32_t c : {w, d, s}) put(c, out.get());
  for (auto& row : terrain.cells)
    for (TerrainCell& cell : row) {
      // The widths cap how many characters each field reads: "123456" gives height 12345, and the
      // 6 is taken as red.
      const int res = dos::sscanf(need_line(line, in.get(), __LINE__), "%5d %3d %3d %3d", &cell.height, &cell.red,
                                  &cell.green, &cell.blue);
      check(res == 4, "res == 4", __LINE__);
      parse_vec4(need_line(line, in.get(), __LINE__), cell.n1);
      parse_vec4(need_line(line, in.get(), __LINE__), cell.n2);
      put(cell, out.get());
    }
}

// ---- Drawing ---------------------------------------------------------------------------------------------

namespace {

// Indexed by 255 * depth + 128: entries 0..127 are 0, entries 128..383 rise as a square from 0 to
// 1, and entries 384..511 are 1.
std::array<float, 512> fog{};

float dot3(const Vec4& a, const Vec4& b) { return a.e[0] * b.e[0] + a.e[1] * b.e[1] + a.e[2] * b.e[2]; }

Vec4 transform(const Mat4& m, const Vec4& v) {
  Vec4 out;
  return common::mat_transform(m, v, out);
}

// w = 1 so the matrix's translation column applies to the point.
Vec4 point(float x, float y, float z) { return Vec4{{x, y, z, 1.0f}}; }

// One Sutherland-Hodgman stage: the part of `in` on the inside of the plane of `bit`.
template <class Param>
int clip_stage(const std::array<ClipVertex, kClipVertices>& in, int n, int bit, Param t_of,
               std::array<ClipVertex, kClipVertices>& out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const ClipVertex& p = in[size_t(i)];
    const ClipVertex& q = in[size_t((i + 1) % n)];
    const bool p_in = !(p.outcode & bit), q_in = !(q.outcode & bit);
    if (p_in) out[size_t(m++)] = p;
    if (p_in != q_in) lerp_vertex(p, q, t_of(p.p.e, q.p.e), out[size_t(m++)]);
  }
  return m;
}

}  // namespace

void init_fog_tables() {
  for (int i = 0; i < 128; ++i) fog[size_t(i)] = 0.0f;
  // For k = 255 the factor reaches 1.0; for k = 127 it is (127/255)^2, about 0.248.
  for (int k = 0; k < 256; ++k) fog[size_t(128 + k)] = float(std::pow(k * 0.00392156862745098, 2.0));
  for (int i = 384; i < 512; ++i) fog[size_t(i)] = 1.0f;
}

const std::array<float, 512>& fog_table() { return fog; }

// For example, d = 0.5 gives index 255.5 and entry 255, about 0.248. d = 0 gives 0, and d = 1
// gives 1. NaN fails the first test and takes fog[0].
float fog_factor(float d) {
  const float index = 255.0f * d + 128.0f;
  // Depths outside the table's -0.5..1.5 take its ends.
  if (!(index >= 0.0f)) return fog[0];
  if (index >= 511.0f) return fog[511];
  return fog[size_t(int(index))];
}

// Inside means kNearZ <= z <= 1 with |x| <= z and |y| <= z. This is a pyramid with unit slopes,
// which project_triangle maps to the viewport by dividing by z.
int clip_outcode(const Vec4& p) {
  const float x = p.e[0], y = p.e[1], z = p.e[2];
  int code = 0;
  if (z < kNearZ) code |= kOutNear;
  if (z > 1.0f) code |= kOutFar;
  if (x > z) code |= kOutRight;
  if (x < -z) code |= kOutLeft;
  if (y > z) code |= kOutTop;
  if (y < -z) code |= kOutBottom;
  return code;
}

// A point is tested against an axis-aligned box centred on the origin, with half-extents taken
// from e.
int box_outcode(const Vec4& p, const Vec4& e) {
  int code = 0;
  if (p.e[2] < -e.e[2]) code |= kOutNear;
  if (p.e[2] > e.e[2]) code |= kOutFar;
  if (p.e[0] < -e.e[0]) code |= kOutLeft;
  if (p.e[0] > e.e[0]) code |= kOutRight;
  if (p.e[1] < -e.e[1]) code |= kOutBottom;
  if (p.e[1] > e.e[1]) code |= kOutTop;
  return code;
}

// The outcode is recomputed from the new point, so later clip stages see which of their planes it
// lies outside.
void lerp_vertex(const ClipVertex& p, const ClipVertex& q, float t, ClipVertex& out) {
  for (size_t i = 0; i < 3; ++i) {
    out.p.e[i] = p.p.e[i] + (q.p.e[i] - p.p.e[i]) * t;
    out.c[i] = p.c[i] + (q.c[i] - p.c[i]) * t;
  }
  out.p.e[3] = 0.0f;
  out.outcode = clip_outcode(out.p);
}

// With cx 320 and half_width 300, a point with x = 0.5 and z = 0.5 lands at screen x 620. y is
// flipped so that up in clip space is up on screen, and depth is z scaled to 0..65535.
void project_triangle(const std::array<ClipVertex, 3>& vertices, const Viewport& viewport) {
  std::array<Vec4, 3> screen;
  std::array<std::array<float, 3>, 3> colours;
  for (size_t i = 0; i < 3; ++i) {
    const Vec4& p = vertices[i].p;
    screen[i].e[0] = float(viewport.cx) + float(viewport.half_width) * p.e[0] / p.e[2];
    screen[i].e[1] = float(viewport.cy) - float(viewport.half_height) * p.e[1] / p.e[2];
    screen[i].e[2] = p.e[2] * 65535.0f;
    colours[i] = vertices[i].c;
  }
  put_triangle(kvx_cmd_buf, screen, colours);
}

// A bit shared by all three vertices rejects the triangle at once; no bits at all sends it
// straight to projection.
void clip_triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, const Viewport& viewport) {
  if (a.outcode & b.outcode & c.outcode) return;
  if ((a.outcode | b.outcode | c.outcode) == 0) {
    project_triangle({a, b, c}, viewport);
    return;
  }
  std::array<ClipVertex, kClipVertices> one, two;
  one[0] = a, one[1] = b, one[2] = c;
  int n = 3;
  using E = std::array<float, 4>;
  // The planes in order, each with its crossing parameter for the edge p -> q; the stages alternate
  // between the two buffers.
  const int after_near = clip_stage(one, n, kOutNear, [](const E& p, const E& q) {
    return (kNearZ - p[2]) / (q[2] - p[2]);
  }, two);
  // Six stages alternate buffers, starting from near into two, so the result always ends in `one`.
  // Once a stage leaves nothing, the remaining stages do nothing.
  n = after_near;
  auto stage = [&](std::array<ClipVertex, kClipVertices>& in, std::array<ClipVertex, kClipVertices>& out, int bit,
                   int line, auto t_of) {
    if (n == 0) return;
    check(n >= 2, "count >= 2", line);
    n = clip_stage(in, n, bit, t_of, out);
  };
  stage(two, one, kOutFar, 944, [](const E& p, const E& q) { return (1.0f - p[2]) / (q[2] - p[2]); });
  // Solving p + t(q - p) on the plane x = z: p = (2, 0, 1) outside and q = (0, 0, 1) give t = -1 /
  // -2 = 0.5, the point (1, 0, 1).
  stage(one, two, kOutRight, 989,
        [](const E& p, const E& q) { return (p[2] - p[0]) / ((q[0] - p[0]) - (q[2] - p[2])); });
  stage(two, one, kOutLeft, 1038,
        [](const E& p, const E& q) { return (p[2] + p[0]) / ((p[0] - q[0]) - (q[2] - p[2])); });
  stage(one, two, kOutTop, 1087,
        [](const E& p, const E& q) { return (p[2] - p[1]) / ((q[1] - p[1]) - (q[2] - p[2])); });
  stage(two, one, kOutBottom, 1136,
        [](const E& p, const E& q) { return (p[2] + p[1]) / ((p[1] - q[1]) - (q[2] - p[2])); });
  if (n == 0) return;
  check(n >= 3, "i >= 3", 842);
  // The convex result is drawn as a fan around its first vertex; n vertices give n - 2 triangles.
  for (int i = 1; i + 1 < n; ++i) project_triangle({one[0], one[size_t(i)], one[size_t(i + 1)]}, viewport);
}

// The model's eight box corners are transformed first; a bit shared by all of them skips the whole
// object. When every corner is inside, vertex outcodes are set to 0, so clip_triangle takes its
// direct path for every polygon.
void draw_object(const R3Object& object, const Mat4& view, const Mat4& camera, const Viewport& viewport) {
  const R3Model& model = object.model;
  Mat4 m;
  common::mat_mul(view, object.matrix, m);

  int all = ~0, any = 0;
  for (const Vec4& corner : model.corners) {
    const int code = clip_outcode(transform(m, point(corner.e[0], corner.e[1], corner.e[2])));
    all &= code;
    any |= code;
  }
  if (all) return;
  const bool inside = any == 0;

  Mat4 to_model;
  common::mat_rigid_inverse(object.matrix, to_model);
  Vec4 eye_world;
  common::mat_get_column(camera, 3, eye_world);
  // The camera's position, column 3 of camera, is brought into model space so that back-facing can
  // be tested against the model's own normals.
  const Vec4 eye = transform(to_model, point(eye_world.e[0], eye_world.e[1], eye_world.e[2]));

  std::vector<ClipVertex> vertices(model.vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vec4& v = model.vertices[i];
    vertices[i].p = transform(m, point(v.e[0], v.e[1], v.e[2]));
    vertices[i].outcode = inside ? 0 : clip_outcode(vertices[i].p);
  }
  const Vec4 light{{kLight[0], kLight[1], kLight[2], 0.0f}};
  std::vector<float> intensity(model.normals.size());
  for (size_t i = 0; i < intensity.size(); ++i)
    intensity[i] = 0.7f * std::clamp(dot3(light, model.normals[i]), 0.0f, 1.0f) + 0.3f;

  for (size_t k = 0; k < model.polygons.size(); ++k) {
    const R3Polygon& poly = model.polygons[k];
    ClipVertex& a = vertices[size_t(poly.vertex[0])];
    ClipVertex& b = vertices[size_t(poly.vertex[1])];
    ClipVertex& c = vertices[size_t(poly.vertex[2])];
    // A polygon is drawn when the eye is on the front of its plane (n·eye + d >= 0), or when bit 0
    // of two_sided is set.
    if (!(a.outcode & b.outcode & c.outcode) &&
        (dot3(eye, model.normals[size_t(poly.face_normal)]) + poly.d >= 0.0f || (object.two_sided & 1))) {
      const R3Material& mat = model.materials[size_t(poly.material)];
      const std::array<ClipVertex*, 3> corners = {&a, &b, &c};
      for (size_t j = 0; j < 3; ++j) {
        const float light_j = intensity[size_t(poly.corner_normal[j])];
        // Colours are written into the shared vertex just before this triangle is clipped, so a
        // vertex used by several polygons carries each polygon's own shading in turn.
        corners[j]->c = {float(mat.red) * light_j, float(mat.green) * light_j, float(mat.blue) * light_j};
      }
      clip_triangle(a, b, c, viewport);
    }
    // The buffer is posted after polygons 0, 32, 64 and so on, and once more at the end.
    if ((k & 31) == 0) post_buffer(kvx_cmd_buf);
  }
  post_buffer(kvx_cmd_buf);
}

namespace {

const TerrainCell& cell_at(const Terrain& t, int64_t z, int64_t x) {
  // The mask wraps the grid both ways when GRID_SIZE is a power of two; for example, -1 maps to
  // the last row or column.
  return t.cells[size_t(z & (GRID_SIZE - 1))][size_t(x & (GRID_SIZE - 1))];
}

// floor(v / 1000) of a truncated coordinate, kept well inside the int range.
int cell_of(float v) {
  if (!std::isfinite(v)) return 0;
  // For example, -1500.7 truncates to -1500, and floor(-1.5) gives cell -2. NaN and infinities
  // give cell 0.
  const double c = std::floor(std::clamp(double(std::trunc(v)), -1e9, 1e9) / GRID_SCALE);
  return int(c);
}

}  // namespace

// a maps view space into terrain space. The range covers the cells under the eye and under the
// four far corners (±1, ±1, 1) of the view pyramid, which together bound the whole pyramid.
TerrainRange terrain_range(const Terrain& terrain, const Mat4& inverse_view) {
  Mat4 inverse_terrain, a;
  common::mat_rigid_inverse(terrain.matrix, inverse_terrain);
  common::mat_mul(inverse_terrain, inverse_view, a);
  const Vec4 eye = transform(a, point(0, 0, 0));
  int x0 = cell_of(eye.e[0]), x1 = x0, z0 = cell_of(eye.e[2]), z1 = z0;
  for (float sx : {-1.0f, 1.0f})
    for (float sy : {-1.0f, 1.0f}) {
      const Vec4 c = transform(a, point(sx, sy, 1.0f));
      x0 = std::min(x0, cell_of(c.e[0])), x1 = std::max(x1, cell_of(c.e[0]));
      z0 = std::min(z0, cell_of(c.e[2])), z1 = std::max(z1, cell_of(c.e[2]));
    }
  // Two cells more on each side; the last cell's far corner is one grid point further.
  return {x0 - 2, x1 + 3, z0 - 2, z1 + 3};
}

void draw_terrain(const Terrain& terrain, const Mat4& inverse_view, const Mat4& view, const Viewport& viewport) {
  Mat4 inverse_terrain, a;
  common::mat_rigid_inverse(terrain.matrix, inverse_terrain);
  common::mat_mul(inverse_terrain, inverse_view, a);
  const Vec4 eye = transform(a, point(0, 0, 0));
  const TerrainRange r = terrain_range(terrain, inverse_view);
  const int nx = r.x1 - r.x0 + 1, nz = r.z1 - r.z0 + 1;

  // Each grid vertex comes from its left neighbour: adding step moves one cell along x, and adding
  // dh * up moves by the height change. Only the first vertex of each row needs a full transform.
  Mat4 b;
  common::mat_mul(view, terrain.matrix, b);
  Vec4 step, up;
  common::mat_get_column(b, 0, step);
  common::mat_get_column(b, 1, up);
  for (float& s : step.e) s *= float(GRID_SCALE);

  // Vertex (zi, xi) is stored at (zi - z0) * nx + (xi - x0), as `at` reads it back.
  std::vector<ClipVertex> grid(size_t(nx) * size_t(nz));
  for (int zi = r.z0; zi <= r.z1; ++zi) {
    int h = cell_at(terrain, zi, r.x0).height;
    Vec4 p = transform(b, point(float(r.x0 * GRID_SCALE), float(h), float(zi * GRID_SCALE)));
    for (int xi = r.x0; xi <= r.x1; ++xi) {
      ClipVertex& v = grid[size_t(zi - r.z0) * size_t(nx) + size_t(xi - r.x0)];
      const TerrainCell& cell = cell_at(terrain, zi, xi);
      v.p = p;
      // The fog depth is the vertex's clip-space z: 0 at the eye, 1 at the far plane.
      const float f = fog_factor(p.e[2]);
      const std::array<float, 3> own = {float(cell.red), float(cell.green), float(cell.blue)};
      for (size_t i = 0; i < 3; ++i) v.c[i] = own[i] + (kFogColour[i] - own[i]) * f;
      v.outcode = clip_outcode(p);
      const int next = cell_at(terrain, zi, xi + 1).height;
      const float dh = float(next - h);
      for (size_t i = 0; i < 3; ++i) p.e[i] += dh * up.e[i] + step.e[i];
      h = next;
    }
  }

  auto at = [&](int zi, int xi) -> const ClipVertex& {
    return grid[size_t(zi - r.z0) * size_t(nx) + size_t(xi - r.x0)];
  };
  // A terrain triangle is drawn only when its normal points against the direction from the eye to
  // its grid corner.
  auto faces_eye = [&](const Vec4& n, int zi, int xi) {
    const Vec4 corner = point(float(xi * GRID_SCALE), float(cell_at(terrain, zi, xi).height), float(zi * GRID_SCALE));
    const Vec4 d{{corner.e[0] - eye.e[0], corner.e[1] - eye.e[1], corner.e[2] - eye.e[2], 0.0f}};
    return dot3(n, d) <= 0.0f;
  };
  // Each cell is split along its (z, x + 1)–(z + 1, x) diagonal: the first triangle uses the
  // cell's n1, the second uses n2 of the diagonally next cell. Each row of cells is posted
  // separately.
  for (int zi = r.z0; zi < r.z1; ++zi) {
    post_buffer(kvx_cmd_buf);
    for (int xi = r.x0; xi < r.x1; ++xi) {
      if (faces_eye(cell_at(terrain, zi, xi).n1, zi, xi)) clip_triangle(at(zi, xi), at(zi + 1, xi), at(zi, xi + 1), viewport);
      if (faces_eye(cell_at(terrain, zi + 1, xi + 1).n2, zi + 1, xi + 1))
        clip_triangle(at(zi, xi + 1), at(zi + 1, xi), at(zi + 1, xi + 1), viewport);
    }
  }
  post_buffer(kvx_cmd_buf);
}

// Position is taken relative to the terrain's translation and scaled by 0.001 into cell units. For
// example, fx = 2.25 and fz = 3.5 give ix = 2, iz = 3, tx = 0.25 and tz = 0.5. Heights are blended
// along z at x = 2 and at x = 3, and then a quarter of the way between the two.
float terrain_height(const Terrain& terrain, float x, float z, Vec4* normal) {
  const float fx = (x - terrain.matrix.m[0][3]) * 0.001f, fz = (z - terrain.matrix.m[2][3]) * 0.001f;
  // Positions stay within the wrapped world; anything else is held to a range the cell index can take.
  const float ffx = std::floor(std::clamp(fx, -1e9f, 1e9f)), ffz = std::floor(std::clamp(fz, -1e9f, 1e9f));
  const int64_t ix = int64_t(ffx), iz = int64_t(ffz);
  const float tx = fx - ffx, tz = fz - ffz;
  auto h = [&](int64_t i, int64_t j) { return float(cell_at(terrain, j, i).height); };
  const float a = h(ix, iz) + (h(ix, iz + 1) - h(ix, iz)) * tz;
  const float b = h(ix + 1, iz) + (h(ix + 1, iz + 1) - h(ix + 1, iz)) * tz;
  // The normal, when asked for, is the same bilinear blend of the four cells' n1, normalised, with
  // w = 0.
  if (normal) {
    Vec4 blend;
    for (size_t k = 0; k < 3; ++k) {
      auto n = [&](int64_t i, int64_t j) { return cell_at(terrain, j, i).n1.e[k]; };
      const float na = n(ix, iz) + (n(ix, iz + 1) - n(ix, iz)) * tz;
      const float nb = n(ix + 1, iz) + (n(ix + 1, iz + 1) - n(ix + 1, iz)) * tz;
      blend.e[k] = na + (nb - na) * tx;
    }
    blend.e[3] = 0.0f;
    common::vec_normalize(blend, *normal);
  }
  return a + (b - a) * tx;
}

}  // namespace zephrin
