// The flight game's 3D layer: clipping by table (what comes out of each case, within the screen and in
// number), whole objects (rejected, drawn unclipped, culled), the terrain's height and grid range, and fog.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/kvx/kvx_card.h"
#include "zephrin/display.h"
#include "zephrin/game.h"
#include "zephrin/r3obj.h"
#include "zephrin/testing/board_run.h"

namespace zephrin {
namespace r3obj_draw_test {

using testing::PacketTriangle;
using testing::run_on_board;
using testing::triangles_in_area;

constexpr Viewport kView{320, 153, 312, 137};

ClipVertex cv(double x, double y, double z, float r = 100) {
  ClipVertex v;
  v.p = Vec4{{float(x), float(y), float(z), 1}};
  v.c = {r, 50, 25};
  v.outcode = clip_outcode(v.p);
  return v;
}

TEST(Clip, TrianglesComeOutInsideTheViewAndInTheNumberTheirPlanesGive) {
  struct Case {
    const char* what;
    ClipVertex a, b, c;
    int triangles;  // -1: some
  };
  // A triangle found to cross all six planes so that each of its edges cuts a corner off the hexagon in
  // which its plane meets the view: nine vertices.
  const std::vector<Case> cases = {
      {"inside", cv(0.1, 0.1, 0.5), cv(-0.2, 0.3, 0.5), cv(0.0, -0.3, 0.6), 1},
      {"near straddle", cv(0.0, 0.0, -0.2), cv(0.2, 0.1, 0.5), cv(-0.2, 0.1, 0.5), -1},
      {"far straddle", cv(0.0, 0.0, 0.5), cv(0.2, 0.1, 1.5), cv(-0.2, 0.1, 1.5), 1},
      {"far straddle, one vertex out", cv(0.0, 0.0, 0.5), cv(0.2, 0.1, 0.9), cv(-0.2, 0.1, 1.5), 2},
      {"all six planes", cv(318.82787185288663, 405.882734796715, 405.8269935457613),
       cv(-0.0002635610437740077, 3.6320438094705754e-05, 8.444168546777641e-05),
       cv(0.19836917573386195, -0.1428070441400083, 0.07484784336966659), 7},
      {"outside right", cv(2, 0, 0.5), cv(3, 0.1, 0.5), cv(2, 0.3, 0.6), 0},
      {"behind", cv(0, 0, -1), cv(0.1, 0, -1), cv(0, 0.1, -2), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const pc::RunResult r = run_on_board([&] {
      init_display(kvx_cmd_buf);
      clip_triangle(k.a, k.b, k.c, kView);
      const auto tris = triangles_in_area(kvx_cmd_buf, kvx_cmd_buf.pBuf);
      if (k.triangles < 0) {
        ASSERT_GE(tris.size(), 1u);
      } else {
        ASSERT_EQ(tris.size(), size_t(k.triangles));
      }
      // Within the view: a point on a plane may land a hair outside it, and truncation takes that pixel.
      for (const PacketTriangle& t : tris)
        for (const auto& v : t) {
          EXPECT_GE(v.x, 7);
          EXPECT_LE(v.x, 632);
          EXPECT_GE(v.y, 15);
          EXPECT_LE(v.y, 290);
          EXPECT_GE(v.depth, 9.999f);
          EXPECT_LE(v.depth, 65535.01f);
        }
      if (std::string(k.what) == "inside") {
        // Unclipped: the three vertices projected as they are.
        EXPECT_EQ(tris[0][0].x, int(320 + 312 * 0.1f / 0.5f));
        EXPECT_EQ(tris[0][0].y, int(153 - 137 * 0.1f / 0.5f));
        EXPECT_FLOAT_EQ(tris[0][2].depth, 0.6f * 65535);
        EXPECT_EQ(tris[0][1].r, 100.0f);
      }
    });
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic << r.console;
  }
}

TEST(Clip, AVertexOnAPlaneIsKeptAndACrossingTakesTheEdgesColour) {
  const pc::RunResult r = run_on_board([] {
    init_display(kvx_cmd_buf);
    // a lies on the right plane (x = z); b lies beyond the left plane.
    const ClipVertex a = cv(0.5, 0.0, 0.5, 200), b = cv(-1.5, 0.0, 0.5, 0), c = cv(0.0, 0.3, 0.5, 100);
    EXPECT_EQ(a.outcode, 0);
    clip_triangle(a, b, c, kView);
    const auto tris = triangles_in_area(kvx_cmd_buf, kvx_cmd_buf.pBuf);
    ASSERT_EQ(tris.size(), 2u);
    int on_right = 0;
    for (const auto& t : tris)
      for (const auto& v : t) {
        if (v.x == 632 && v.y == 153) {
          ++on_right;
          EXPECT_EQ(v.r, 200.0f);
        }
        // Where the edge a-b meets the left plane (x = -z): half way from a to b.
        if (v.x == 8 && v.y == 153) {
          EXPECT_FLOAT_EQ(v.r, 100.0f);
        }
      }
    EXPECT_GE(on_right, 1);
  });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
}

// A one-triangle model in a box of +-1, its face towards -z (the camera), normal (0, 0, -1).
struct OneTriangle {
  std::vector<Vec4> vertices{Vec4{{0, 1, 0, 1}}, Vec4{{1, -1, 0, 1}}, Vec4{{-1, -1, 0, 1}}};
  // Face normals towards and away from the camera, and the corners' normal.
  std::vector<Vec4> normals{Vec4{{0, 0, -1, 0}}, Vec4{{0, 0, 1, 0}}, Vec4{{0.6f, 0.8f, 0, 0}}};
  std::vector<R3Polygon> polygons{R3Polygon{{0, 1, 2}, 0, {2, 2, 2}, 0.0f, 0}};
  std::vector<R3Material> materials{{200, 100, 50}};
  R3Object object(float x, float y, float z, bool away = false, int two_sided = 0) {
    R3Object o;
    o.model.vertex_count = 3, o.model.normal_count = 3, o.model.polygon_count = 1, o.model.material_count = 1;
    o.model.vertices = vertices, o.model.normals = normals, o.model.polygons = polygons, o.model.materials = materials;
    polygons[0].face_normal = away ? 1 : 0;
    const Vec4 lo{{-1, -1, -1, 1}}, hi{{1, 1, 1, 1}};
    for (size_t c = 0; c < 8; ++c)
      for (size_t axis = 0; axis < 3; ++axis) o.model.corners[c].e[axis] = ((c >> axis) & 1 ? hi : lo).e[axis];
    common::mat_identity(o.matrix);
    o.matrix.m[0][3] = x, o.matrix.m[1][3] = y, o.matrix.m[2][3] = z;
    o.two_sided = two_sided;
    return o;
  }
};

// The game's view: camera at the origin looking along +z; eye depth 20000 maps to clip z 1.
Mat4 game_view() { return projection(); }

TEST(Objects, BehindTheCameraNothingIsSentInsideNothingIsClippedAndBackFacesOnlyWhenTwoSided) {
  struct Case {
    const char* what;
    float z;
    bool away;
    int two_sided;
    size_t triangles;
  };
  const Case cases[] = {{"behind", -50, false, 0, 0}, {"inside", 100, false, 0, 1}, {"back face", 100, true, 0, 0},
                        {"back face, two-sided", 100, true, 1, 1}, {"box across the near plane", 3.5f, false, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const pc::RunResult r = run_on_board([&] {
      init_display(kvx_cmd_buf);
      OneTriangle model;
      const R3Object o = model.object(0, 0, k.z, k.away, k.two_sided);
      Mat4 camera;
      common::mat_identity(camera);
      auto& card = dynamic_cast<pc::kvx::KvxCard&>(*pc::Machine::current().cards().front());
      card.log().enable_all();
      pc::poke<uint32_t>(kvx_cmd_buf.area, 0);
      draw_object(o, game_view(), camera, kView);
      const auto tris = triangles_in_area(kvx_cmd_buf);
      EXPECT_EQ(tris.size(), k.triangles);
      if (k.triangles == 0) {
        EXPECT_TRUE(card.log().entries().empty()) << "something was posted";
      }
      if (k.triangles == 1) {
        // Not clipped: the model's own vertices projected, lit by L . n on the 0.3 + 0.7 scale.
        const float zc = k.z * 0.00005f, xs = 1.0f / float(625.0 * 10000.0 / 274.0);
        EXPECT_EQ(tris[0][0].x, int(320.0f + 312.0f * 0.0f));
        EXPECT_EQ(tris[0][0].y, int(153.0f - 137.0f * (0.0001f / zc)));
        EXPECT_EQ(tris[0][1].x, int(320.0f + 312.0f * xs / zc));
        const float light = 0.7f * (0.57735f * 0.6f + 0.57735f * 0.8f) + 0.3f;
        EXPECT_NEAR(tris[0][0].r, 200 * light, 1e-3);
        EXPECT_NEAR(tris[0][2].b, 50 * light, 1e-3);
      }
    });
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic << r.console;
  }
}

Terrain ramp_terrain() {
  Terrain t;
  common::mat_identity(t.matrix);
  for (int z = 0; z < GRID_SIZE; ++z)
    for (int x = 0; x < GRID_SIZE; ++x) {
      TerrainCell& c = t.cells[size_t(z)][size_t(x)];
      c.height = 10 * x + 1000 * z;
      c.n1 = Vec4{{float(x), 1, 0, 0}};
      c.n2 = Vec4{{0, 1, 0, 0}};
    }
  return t;
}

TEST(Terrain, HeightIsBilinearBetweenTheFourCellsAndTheGridRepeats) {
  Terrain t = ramp_terrain();
  struct Case {
    float x, z, height;
  };
  const Case cases[] = {
      {0, 0, 0},
      {500, 0, 5},            // half way along x
      {0, 250, 250},          // a quarter along z
      {2500, 1500, 25 + 1500},
      {31999, 0, 310 * 0.001f},  // cell 31 blended with cell 0 across the seam: 310 -> 0
      {32000 + 500, 0, 5},      // the next copy of the grid
      {-500, 0, 155},           // cell -1 is cell 31: half way from 310 to 0
  };
  for (const Case& k : cases) EXPECT_NEAR(terrain_height(t, k.x, k.z, nullptr), k.height, 0.02f) << k.x << "," << k.z;
  // The translation moves the grid.
  t.matrix.m[0][3] = 1000;
  EXPECT_NEAR(terrain_height(t, 1500, 0, nullptr), 5, 0.01f);
  // The normal: the first normals blended, unit length.
  Vec4 n;
  terrain_height(t, 1500, 0, &n);
  EXPECT_NEAR(n.e[0], 0.5f / std::sqrt(1.25f), 1e-5f);
  EXPECT_NEAR(n.e[1], 1.0f / std::sqrt(1.25f), 1e-5f);
  EXPECT_EQ(n.e[3], 0.0f);
}

TEST(Terrain, TheGridCoversTheEyesCellAndTwoMoreOnEachSideHoweverTheCameraTurns) {
  Terrain t = ramp_terrain();
  Mat4 q;
  common::mat_identity(q);
  q.m[0][0] = float(625.0 * 10000.0 / 274.0), q.m[1][1] = 10000.0f, q.m[2][2] = 20000.0f;
  for (float tx : {0.0f, 12345.0f, -40500.0f})
    for (int heading = 0; heading < 16; ++heading)
      for (float pitch : {0.0f, -1.5f, 1.2f}) {
        t.matrix.m[0][3] = tx, t.matrix.m[2][3] = -tx / 3;
        Mat4 camera, turned, inverse_view;
        common::mat_identity(camera);
        camera.m[1][3] = 2000;
        common::rotate_xyz(camera, pitch, float(heading) * 0.39269908f, 0, turned);
        common::mat_mul(turned, q, inverse_view);
        const TerrainRange r = terrain_range(t, inverse_view);
        const int ex = int(std::floor((0 - tx) / 1000)), ez = int(std::floor((0 + tx / 3) / 1000));
        EXPECT_LE(r.x0, ex - 2) << heading;
        EXPECT_GE(r.x1, ex + 3) << heading;  // the far corner of cell ex + 2
        EXPECT_LE(r.z0, ez - 2) << heading;
        EXPECT_GE(r.z1, ez + 3) << heading;
      }
}

TEST(Fog, TheTableRampsOverClipDepthZeroToOne) {
  init_fog_tables();
  const auto& f = fog_table();
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[127], 0.0f);
  EXPECT_EQ(f[128], 0.0f);
  EXPECT_EQ(f[128 + 51], float(std::pow(51 * 0.00392156862745098, 2.0)));
  EXPECT_EQ(f[128 + 255], float(std::pow(255 * 0.00392156862745098, 2.0)));
  EXPECT_EQ(f[384], 1.0f);
  EXPECT_EQ(f[511], 1.0f);
  // Clip depth d reads entry 255 d + 128, the ends beyond the table.
  EXPECT_EQ(fog_factor(0.0f), 0.0f);
  EXPECT_EQ(fog_factor(0.2f), f[179]);
  EXPECT_EQ(fog_factor(1.0f), f[383]);
  EXPECT_EQ(fog_factor(-50.0f), 0.0f);
  EXPECT_EQ(fog_factor(1e9f), 1.0f);
  EXPECT_EQ(fog_factor(std::nanf("")), 0.0f);
}

}  // namespace r3obj_draw_test
}  // namespace zephrin
