#include "core/terrainpatch.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using CellSet = std::multiset<std::pair<int32_t, int32_t>>;  // (x, y)

CellSet cellsOf(const TerrainPatch& p)
{
    CellSet out;
    for (const TerrainCell& c : p.cells) out.insert({c.x, c.y});
    return out;
}

CellSet rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    CellSet out;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

CellSet unite(CellSet a, const CellSet& b)
{
    for (const auto& c : b)
        if (!a.count(c)) a.insert(c);
    return a;
}

bool sortedByRowThenColumn(const TerrainPatch& p)
{
    for (uint32_t i = 1; i < p.cells.size(); ++i) {
        const TerrainCell& a = p.cells[i - 1];
        const TerrainCell& b = p.cells[i];
        if (a.y > b.y || (a.y == b.y && a.x >= b.x)) return false;
    }
    return true;
}

}  // namespace

TEST(CollisionCells, FirstUpdateFillsTheRectangleClampedAtZero)
{
    TerrainPatch p;
    initShapeExtras(p);
    p.update(-2, -1, 1, 2);
    EXPECT_EQ(cellsOf(p), rect(0, 0, 1, 2));
    EXPECT_TRUE(sortedByRowThenColumn(p));
    EXPECT_EQ(p.x0, 0);
    EXPECT_EQ(p.y0, 0);
    EXPECT_EQ(p.x1, 1);
    EXPECT_EQ(p.y1, 2);
    for (const TerrainCell& c : p.cells) {
        EXPECT_EQ(c.topHeight[0], 1e35f);
        EXPECT_EQ(c.topHeight[1], 1e35f);
        EXPECT_EQ(c.triangle[0].countdown, 0.0f);
        EXPECT_EQ(c.triangle[1].direction[2], 0.0f);
    }
}

TEST(CollisionCells, SameRectangleTwiceChangesNothing)
{
    TerrainPatch p;
    initShapeExtras(p);
    p.update(3, 4, 5, 6);
    p.cells[2].triangle[0].countdown = 5.0f;
    p.cells[2].topHeight[1] = -3.0f;
    p.update(3, 4, 5, 6);
    ASSERT_EQ(p.cells.size(), 9u);
    EXPECT_EQ(p.cells[2].triangle[0].countdown, 5.0f);
    EXPECT_EQ(p.cells[2].topHeight[1], -3.0f);
}

TEST(CollisionCells, MovingKeepsThePreviousCellsUntilTheNextUpdate)
{
    TerrainPatch p;
    initShapeExtras(p);
    p.update(0, 0, 1, 1);
    p.cells[3].triangle[1].countdown = 7.0f;  // cell (1, 1) keeps its state

    // One column right: column 2 is added, column 0 stays for now.
    p.update(1, 0, 2, 1);
    EXPECT_EQ(cellsOf(p), rect(0, 0, 2, 1));
    EXPECT_TRUE(sortedByRowThenColumn(p));
    for (const TerrainCell& c : p.cells) {
        if (c.x == 1 && c.y == 1) {
            EXPECT_EQ(c.triangle[1].countdown, 7.0f);
        }
    }

    // One row down: column 0 lies outside the stored (1..2, 0..1) and goes;
    // row 0 lies inside it and stays until the next update.
    p.update(1, 1, 2, 2);
    EXPECT_EQ(cellsOf(p), unite(rect(1, 0, 2, 1), rect(1, 1, 2, 2)));
    EXPECT_TRUE(sortedByRowThenColumn(p));

    p.update(1, 1, 2, 2);  // same rectangle: no change
    EXPECT_EQ(cellsOf(p), unite(rect(1, 0, 2, 1), rect(1, 1, 2, 2)));
    p.update(1, 1, 2, 3);  // now row 0 goes
    EXPECT_EQ(cellsOf(p), rect(1, 1, 2, 3));
    EXPECT_TRUE(sortedByRowThenColumn(p));
}

TEST(CollisionCells, RandomWalkKeepsEveryCellOnceAndInOrder)
{
    // A body's rectangle wandering over the map: after every update the list
    // holds the new rectangle and no cell twice, and is sorted. Any other cell
    // lies in the previous rectangle, or in a new column over the previous
    // rows (added before the rows were brought to the new rectangle).
    TerrainPatch p;
    initShapeExtras(p);
    uint32_t state = 12345;
    auto next = [&](int32_t n) {
        state = state * 1103515245u + 12345u;
        return (int32_t)((state >> 16) % (uint32_t)n);
    };
    int32_t x0 = 3, y0 = 3;
    CellSet previous;
    for (int step = 0; step < 400; ++step) {
        x0 += next(5) - 2;
        y0 += next(5) - 2;
        int32_t w = 1 + next(4);
        int32_t h = 1 + next(4);
        const CellSet before = cellsOf(p);
        const int32_t sx0 = p.x0, sy0 = p.y0, sx1 = p.x1, sy1 = p.y1;
        p.update(x0, y0, x0 + w, y0 + h);
        const CellSet now = cellsOf(p);
        const CellSet wanted = rect(x0 < 0 ? 0 : x0, y0 < 0 ? 0 : y0, x0 + w, y0 + h);
        for (const auto& c : wanted) ASSERT_EQ(now.count(c), 1u) << step;
        for (const auto& c : now) {
            ASSERT_EQ(now.count(c), 1u) << step;
            // Anything else was in the stored rectangle before this update.
            if (!wanted.count(c)) {
                const bool previous = c.first >= sx0 && c.first <= sx1 && c.second >= sy0 && c.second <= sy1;
                const bool newColumn = c.first >= (x0 < 0 ? 0 : x0) && c.first <= x0 + w && c.second >= sy0 &&
                                       c.second <= sy1;
                EXPECT_TRUE(previous || newColumn) << step;
                if (previous) {
                    EXPECT_EQ(before.count(c), 1u) << step;
                }
            }
        }
        ASSERT_TRUE(sortedByRowThenColumn(p)) << step;
    }
}

TEST(CollisionCells, TrianglesFollowTheCheckerboardAndRepeatTheEdge)
{
    TerrainGrid t;
    t.resizeGrid(2, 2);
    // Heights 32768 + 0, 10, 20, 30 at (0,0), (1,0), (0,1), (1,1).
    const uint32_t h[4] = {0, 10, 20, 30};
    for (uint32_t i = 0; i < 4; ++i) t.samples[i] = 32768u + h[i] + (3u << 16);
    TerrainCell cell;
    cell.topHeight[0] = cell.topHeight[1] = 1e35f;
    vec3 v[3];
    // Even cell, triangle 0: corners 0, 2, 3.
    TerrainGrid::cellTriangle(cell, v, 0, 2.0f, 0.5f, t);
    EXPECT_EQ(v[0], vec3(0, 0, 0));
    EXPECT_EQ(v[1], vec3(0, 10, 2));
    EXPECT_EQ(v[2], vec3(2, 15, 2));
    EXPECT_EQ(cell.topHeight[0], 15.0f);
    EXPECT_EQ(cell.topHeight[1], 1e35f);
    // Triangle 1: corners 0, 3, 1.
    TerrainGrid::cellTriangle(cell, v, 1, 2.0f, 0.5f, t);
    EXPECT_EQ(v[1], vec3(2, 15, 2));
    EXPECT_EQ(v[2], vec3(2, 5, 0));
    EXPECT_EQ(cell.topHeight[1], 15.0f);

    // Odd cell (1, 0) on the last column: corners past it repeat the edge
    // heights while x and z step on. Triangles (0,2,1) and (1,2,3).
    TerrainCell odd;
    odd.x = 1;
    odd.topHeight[0] = odd.topHeight[1] = 1e35f;
    TerrainGrid::cellTriangle(odd, v, 0, 2.0f, 0.5f, t);
    EXPECT_EQ(v[0], vec3(2, 5, 0));
    EXPECT_EQ(v[1], vec3(2, 15, 2));
    EXPECT_EQ(v[2], vec3(4, 5, 0));
    TerrainGrid::cellTriangle(odd, v, 1, 2.0f, 0.5f, t);
    EXPECT_EQ(v[0], vec3(4, 5, 0));
    EXPECT_EQ(v[1], vec3(2, 15, 2));
    EXPECT_EQ(v[2], vec3(4, 15, 2));

    // A running maximum: a top height already above the triangle stays.
    TerrainCell high;
    high.topHeight[0] = 100.0f;
    TerrainGrid::cellTriangle(high, v, 0, 2.0f, 0.5f, t);
    EXPECT_EQ(high.topHeight[0], 100.0f);
}

TEST(CollisionCells, CopiesAreDeep)
{
    TerrainPatch p;
    initShapeExtras(p);
    p.update(0, 0, 2, 2);
    TerrainPatch copy(p);
    p.update(5, 5, 6, 6);
    p.update(5, 5, 6, 7);
    EXPECT_EQ(copy.cells.size(), 9u);
    EXPECT_EQ(copy.x1, 2);
    EXPECT_EQ(cellsOf(copy), rect(0, 0, 2, 2));
}
