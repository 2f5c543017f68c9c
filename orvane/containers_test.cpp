// Rectangle lists against a pixel grid, pointer-array growth and removal, and index maps.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "orvane/test_machine.h"

namespace containers_test {

using orvane::testing::LibraryTest;

// The fixture supplies faults() and liveBlocks(), which the tests below use to force allocation
// failures and to count heap blocks.
struct Containers : LibraryTest {};

// Copies the list in node order so that whole lists compare with EXPECT_EQ.
std::vector<OvScreenRect> rectsOf(const OvRectNode* n) {
  std::vector<OvScreenRect> out;
  for (; n; n = n->next) out.push_back(n->rect);
  return out;
}

TEST_F(Containers, ClassifyAndSubtract_FollowTheOverlapClasses) {
  struct Case {
    OvScreenRect a, b;
    int32_t cls;
  };
  // Touching edges fall in class 1 because the far edge is exclusive: a covers x 0 to 9, and b
  // starts at 10.
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 1},  // touching edges
      {{0, 0, 10, 10}, {2, 2, 3, 3}, 2},   {{2, 2, 3, 3}, {0, 0, 10, 10}, 3},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 2}, {{0, 0, 10, 10}, {5, 5, 10, 10}, 4},
      {{0, 0, 10, 10}, {2, 2, 0, 3}, 1},  // covers nothing
  };
  for (const Case& c : cases) EXPECT_EQ(OvClassifyRects(&c.a, &c.b), c.cls);

  // a lies inside b, so the subtraction yields four pieces: the top 2 rows, the bottom rows 5 to
  // 9, and then left and right strips limited to a's rows 2 to 4.
  const OvScreenRect a{2, 2, 3, 3}, b{0, 0, 10, 10};
  OvScreenRect out[4];
  ASSERT_EQ(OvSubtractRect(&a, &b, out), 4);
  const OvScreenRect want[4] = {{0, 0, 10, 2}, {0, 5, 10, 5}, {0, 2, 2, 3}, {5, 2, 5, 3}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(out[i] == want[i]) << i;

  OvScreenRect u;
  const OvScreenRect c{-3, 4, 2, 2};
  // x = min(0,-3) = -3 and right = max(10,-1) = 10, giving w 13; y = 0 and bottom = max(10,6) =
  // 10.
  OvUnionRectBounds(&b, &c, &u);
  EXPECT_TRUE(u == (OvScreenRect{-3, 0, 13, 10}));
}

TEST_F(Containers, AddToList_KeepsNodesAndAppendsTheNewParts) {
  const OvScreenRect a{0, 0, 10, 10}, b{5, 5, 10, 10};
  OvRectNode* list = OvAddRectToList(nullptr, &a);
  // Only b is cut: its rows below a, {5,10,10,5}, come first and its strip right of a, {10,5,5,5},
  // second, while a is unchanged.
  list = OvAddRectToList(list, &b);
  const std::vector<OvScreenRect> want = {{0, 0, 10, 10}, {5, 10, 10, 5}, {10, 5, 5, 5}};
  EXPECT_EQ(rectsOf(list), want);

  const OvScreenRect all{-1, -1, 30, 30};
  // all contains every node (class 3), so each node is erased and all is appended as the sole
  // node.
  list = OvAddRectToList(list, &all);
  EXPECT_EQ(rectsOf(list), std::vector<OvScreenRect>{all});
  list = OvRemoveRectFromList(list, &all);  // removing a rectangle equal to a node removes it
  EXPECT_EQ(list, nullptr);
}

// Random adds and removes against a boolean grid: the union matches and nodes never overlap.
TEST_F(Containers, RandomAddsAndRemoves_MatchAPixelGrid_WithoutOverlaps) {
  constexpr int kSize = 32;
  // The fixed seed keeps runs repeatable; positions start at -4, so the grid is offset by 4, and
  // extents of -1 or 0 make empty rectangles that must change nothing.
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> pos(-4, kSize - 2), ext(-1, 14);
  for (int run = 0; run < 40; ++run) {
    std::array<std::array<bool, kSize + 16>, kSize + 16> grid{};
    OvRectNode* list = nullptr;
    for (int step = 0; step < 60; ++step) {
      const OvScreenRect r{pos(rng), pos(rng), ext(rng), ext(rng)};
      const bool add = rng() % 3 != 0;
      list = add ? OvAddRectToList(list, &r) : OvRemoveRectFromList(list, &r);
      if (r.w > 0 && r.h > 0)
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) grid[size_t(y + 4)][size_t(x + 4)] = add;
      std::array<std::array<int, kSize + 16>, kSize + 16> count{};
      for (const OvScreenRect& n : rectsOf(list)) {
        ASSERT_GT(n.w, 0);
        ASSERT_GT(n.h, 0);
        for (int y = n.y; y < n.y + n.h; ++y)
          for (int x = n.x; x < n.x + n.w; ++x) ++count[size_t(y + 4)][size_t(x + 4)];
      }
      // Each set pixel must be covered exactly once and each clear pixel never, which checks both
      // the union and the absence of overlaps.
      for (size_t y = 0; y < grid.size(); ++y)
        for (size_t x = 0; x < grid[y].size(); ++x) ASSERT_EQ(count[y][x], grid[y][x] ? 1 : 0) << run << " " << step;
    }
    EXPECT_EQ(OvFreeRectList(list), 0);
  }
}

TEST_F(Containers, AddThatCannotAllocate_ReturnsTheListIntact) {
  const OvScreenRect a{0, 0, 10, 10}, b{5, 5, 10, 10};
  OvRectNode* list = OvAddRectToList(nullptr, &a);
  // Adding b reuses a's node and needs two fresh ones, so a failure on the second checks that the
  // first fresh node is released and the list is untouched.
  faults().heap.fail_nth(2);  // the second of the two new nodes
  EXPECT_EQ(OvAddRectToList(list, &b), list);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(rectsOf(list), std::vector<OvScreenRect>{a});
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvAddRectToList(nullptr, &a), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  // Only a's single node is left, so freeing the list must drop the live count by exactly one.
  const size_t live = liveBlocks();
  OvFreeRectList(list);
  EXPECT_EQ(liveBlocks(), live - 1);
}

TEST_F(Containers, PointerArray_GrowsByAQuarter_From8) {
  // Requests below 8 are raised to the minimum capacity of 8.
  OvPointerArray* a = OvCreatePointerArray(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 8);
  std::vector<int> caps;
  static int records[20];
  for (int i = 0; i < 19; ++i) {
    a = OvAppendPointer(a, &records[i]);
    ASSERT_NE(a, nullptr);
    if (caps.empty() || caps.back() != a->capacity) caps.push_back(a->capacity);
  }
  // Growth is c + (c+1)/4: 8 to 10, 10 to 12, 12 to 15, 15 to 19.
  EXPECT_EQ(caps, (std::vector<int>{8, 10, 12, 15, 19}));
  for (int i = 0; i < 19; ++i) EXPECT_EQ(a->items()[i], &records[i]);
  // With count 19 equal to capacity 19, the 20th append must grow, and that reallocation is the
  // one made to fail.
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvAppendPointer(a, &records[19]), nullptr);  // the old block stays valid
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(a->count, 19);
  OvFreePointerArray(a);
}

TEST_F(Containers, RemovePointer_ShiftKeepsOrder_SwapMovesTheLastIntoTheGap) {
  int r[5];
  auto make = [&](std::initializer_list<int> which) {
    OvPointerArray* a = OvCreatePointerArray(8);
    for (int i : which) a = OvAppendPointer(a, &r[i]);
    return a;
  };
  auto content = [&](const OvPointerArray* a) {
    std::vector<int> out;
    for (int i = 0; i < a->count; ++i) out.push_back(int(static_cast<int*>(a->items()[i]) - r));
    return out;
  };
  OvPointerArray* a = make({0, 1, 2, 3, 1});
  // Shift removes only the first match and keeps the order, so the trailing 1 survives.
  OvRemovePointerShift(a, &r[1]);
  EXPECT_EQ(content(a), (std::vector<int>{0, 2, 3, 1}));
  OvFreePointerArray(a);
  a = make({0, 1, 2, 3, 4});
  OvRemovePointerSwap(a, &r[1]);
  EXPECT_EQ(content(a), (std::vector<int>{0, 4, 2, 3}));
  OvFreePointerArray(a);
  // Trace: [1,0,1,2,1] becomes [1,0,1,2], then [2,0,1] as slot 0 is rechecked, then the 1 at slot
  // 2 is dropped, leaving [2,0].
  a = make({1, 0, 1, 2, 1});  // every equal entry goes, also one moved into a gap
  OvRemovePointerSwap(a, &r[1]);
  EXPECT_EQ(content(a), (std::vector<int>{2, 0}));
  OvFreePointerArray(a);
}

TEST_F(Containers, IndexMap_FindsEachRecordOfBInA) {
  int r[4];
  OvPointerArray* a = OvCreatePointerArray(8);
  OvPointerArray* b = OvCreatePointerArray(8);
  // a holds r2, r0, r3, r1, so r1 sits at 3 and r2 at 0, and b's r1, r2, r1 maps to 3, 0, 3.
  for (int i : {2, 0, 3, 1}) a = OvAppendPointer(a, &r[i]);
  for (int i : {1, 2, 1}) b = OvAppendPointer(b, &r[i]);
  uint16_t* map = OvMakeIndexMap(a, b);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[0], 3);
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[2], 3);
  OvPointerArray* dst = OvCreatePointerArray(8);
  // OvApplyIndexMap fills only destination->count entries, so dst needs three placeholder entries
  // first.
  for (int i = 0; i < 3; ++i) dst = OvAppendPointer(dst, nullptr);
  OvApplyIndexMap(a, map, dst);
  EXPECT_EQ(dst->items()[0], &r[1]);
  EXPECT_EQ(dst->items()[1], &r[2]);
  OvFreeIndexMap(map);
  OvFreePointerArray(dst);
  OvFreePointerArray(b);
  OvFreePointerArray(a);
}

}  // namespace containers_test
