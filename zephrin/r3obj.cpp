#include "zephrin/r3obj.h"

#include <bit>
#include <tuple>
#include <vector>

#include "common/fatal_error.h"
#include "common/jmisc.h"
#include "platform/pc.h"

namespace zephrin {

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
    if (f_) dos::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  dos::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  dos::FILE* f_;
};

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

long file_length(dos::FILE* f) {
  const long here = dos::ftell(f);
  dos::fseek(f, 0, dos::kSeekEnd);
  const long length = dos::ftell(f);
  dos::fseek(f, here, dos::kSeekSet);
  return length < 0 ? 0 : length;
}

template <class T>
std::span<T> allocate(int32_t count) {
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
  const char* fget_res = read_text_line(line, kLineSize, f);
  check(fget_res != nullptr, "fget_res != 0", check_line);
  return line;
}

void check_index(int32_t index, int32_t count, const char* expression, int line) {
  check(index >= 0 && index < count, expression, line);
}

}  // namespace

std::string model_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(name.substr(0, dot)) + ".3ds";
}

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

void load_model(R3Model& model, const char* name) {
  const std::string path = model_file_name(name);
  File f(open_binary(path));
  const long length = file_length(f.get());

  std::array<int32_t, 4> counts{};
  for (int32_t& c : counts) dos::fread(&c, 4, 1, f.get());
  const auto [v, n, p, m] = counts;
  // Counts are checked before anything is allocated: no array may be larger than the whole file.
  check(v >= 0 && v <= length / 16, "V >= 0 && 16 * V <= file length", __LINE__);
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
  check(res == 3, "res == 3", 99);

  Vec4 lo, hi;
  size_t bres = dos::fread(&lo, sizeof lo, 1, f.get());
  bres += dos::fread(&hi, sizeof hi, 1, f.get());
  check(bres == 2, "bres == 2", __LINE__);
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
    corner.e[3] = 1.0f;
    put(corner, out.get());
  }

  // The materials collect as their lines come, so the count alone allocates nothing.
  std::vector<R3Material> materials;
  for (int32_t k = 0; k < m; ++k) {
    int r = 0, g = 0, b = 0;
    const int res = dos::sscanf(need_line(line, in.get(), 265), "%d %d %d", &r, &g, &b);
    check(res == 3, "res == 3", 266);
    materials.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  }
  if (!materials.empty()) common::xfwrite(materials.data(), 3, materials.size(), out.get());
}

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
      const int res = dos::sscanf(need_line(line, in.get(), __LINE__), "%5d %3d %3d %3d", &cell.height, &cell.red,
                                  &cell.green, &cell.blue);
      check(res == 4, "res == 4", __LINE__);
      parse_vec4(need_line(line, in.get(), __LINE__), cell.n1);
      parse_vec4(need_line(line, in.get(), __LINE__), cell.n2);
      put(cell, out.get());
    }
}

}  // namespace zephrin
