#include "roads_test_util.h"

#include "roads/roadpick.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Picking : ::testing::Test {
    GamePlay game;
    void SetUp() override
    {
        resetRoadState(game);
        ed_selectedRoad = -1;
        ed_selectedRoadPoint = 0;
    }
    void TearDown() override { resetRoadState(game); }
    // A straight road along +z at height 0 starting at x.
    uint32_t road(float x)
    {
        const vec3 pts[3] = {vec3(x, 0, 0), vec3(x, 0, 20), vec3(x, 0, 40)};
        return addRoad(game, pts, 3);
    }
};

}  // namespace

TEST_F(Picking, NearestPointTiesAndNothingInRange)
{
    const uint32_t a = road(0);
    const uint32_t b = road(10);
    // A vertical ray through (5, ., 25): both roads 5 m away; the lower start index wins.
    pickRoadPointAlong(game, 0, vec3(5, 50, 25), vec3(0, -1, 0));
    EXPECT_EQ(ed_selectedRoad, (int32_t)a);
    EXPECT_EQ(ed_selectedRoadPoint, 1);  // the sample at z 25 lies on the segment from pose 1
    EXPECT_NEAR(ed_roadPickDistance, 5.0f, 0.01f);
    EXPECT_NEAR(ed_roadDragPosition.z, 25.0f, 0.6f);

    // Closer to road b.
    pickRoadPointAlong(game, 0, vec3(9, 50, 5), vec3(0, -1, 0));
    EXPECT_EQ(ed_selectedRoad, (int32_t)b);
    EXPECT_EQ(ed_previousSelectedRoad, (int32_t)a);
    EXPECT_EQ(ed_selectedRoadPoint, 0);

    // A ray that passes nothing within 100 m (the extensions included).
    pickRoadPointAlong(game, 0, vec3(500, 50, -700), vec3(0, -1, 0));
    EXPECT_EQ(ed_selectedRoad, -1);
    Buffer out;
    writeRoadPointMove(out, nullptr);
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(Picking, PastTheEndSelectsTheLastPointOnTheExtension)
{
    const uint32_t a = road(0);
    // Straight down at z = 70: 30 m past the last pose, on the road's line.
    pickRoadPointAlong(game, 0, vec3(0, 50, 70), vec3(0, -1, 0));
    EXPECT_EQ(ed_selectedRoad, (int32_t)a);
    EXPECT_EQ(ed_selectedRoadPoint, 2);
    EXPECT_NEAR(ed_roadDragPosition.z, 70.0f, 1e-3f);
    EXPECT_NEAR(ed_roadDragPosition.x, 0.0f, 1e-3f);

    // Dragging the same road: the drag position follows the cursor's hit point.
    ed_cursorHitPoint = vec3(1, 2, 3);
    pickRoadPointAlong(game, 1, vec3(0, 50, 70), vec3(0, -1, 0));
    EXPECT_EQ(ed_roadDragPosition.z, 3.0f);
}

TEST_F(Picking, MoveCommandBytesAndChainFlags)
{
    const uint32_t a = road(0);
    road(50);
    pickRoadPointAlong(game, 0, vec3(0, 50, 20), vec3(0, -1, 0));
    ASSERT_EQ(ed_selectedRoad, (int32_t)a);
    Buffer out;
    const vec3 to(1.5f, -2.0f, 3.25f);
    writeRoadPointMove(out, &to);
    ASSERT_EQ(out.size(), 24u);
    uint32_t words[3];
    float xyz[3];
    std::memcpy(words, &out[0], 12);
    std::memcpy(xyz, &out[12], 12);
    EXPECT_EQ(words[0], 48u);
    EXPECT_EQ(words[1], a);
    EXPECT_EQ(words[2], (uint32_t)ed_selectedRoadPoint);
    EXPECT_EQ(xyz[0], 1.5f);
    EXPECT_EQ(xyz[1], -2.0f);
    EXPECT_EQ(xyz[2], 3.25f);
    // With no position the captured drag position is written.
    Buffer dragged;
    writeRoadPointMove(dragged, nullptr);
    std::memcpy(xyz, &dragged[12], 12);
    EXPECT_EQ(xyz[2], ed_roadDragPosition.z);

    flagSelectedRoad(game);
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i) EXPECT_EQ(game.helperPoses[i].selected, i < 3 ? 1 : 0) << i;

    // A bad link or a cycle ends the walk.
    for (HelperPose& p : game.helperPoses) p.selected = 0;
    game.helperPoses[1].next = 40000;
    flagSelectedRoad(game);
    EXPECT_EQ(game.helperPoses[2].selected, 0);
    game.helperPoses[1].next = 2;
    game.helperPoses[2].next = 0;
    flagSelectedRoad(game);
    EXPECT_EQ(game.helperPoses[2].selected, 1);
}
