// A vehicle freed in the editor leaves its record in the car list and its
// wheels naming it; starting play drops the record, and nothing may then
// name a car that is gone or the car that moved into its slot.
#include "editor_test_util.h"

#include "app/simulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

APHYSOBJ& obj(int32_t i) { return mainScene->objs[(uint32_t)i]; }

std::vector<const APHYSOBJ*> wheelsOf(const APHYSOBJ& body)
{
    std::vector<const APHYSOBJ*> w;
    for (AWHEELSUSPENSION* s = body.suspensionList; s; s = s->nextOfBody)
        if (s->wheel) w.push_back(s->wheel);
    return w;
}

float horizontalDistance(const vec3& a, const vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

TEST(EditorVehicles, DetachedCarIsDroppedAtPlayAndTheOtherCarTakesItsSlotAlone)
{
    freshEditorLevel();
    const int32_t slab = nextSlot();
    run(cube(vec3(0, -0.5f, 0), 1));
    run(Cmd(CMD_SCALE_OBJECT).i(slab).v(vec3(600, 1, 600)));
    const int32_t first = addFourWheelCar(vec3(0, 1, 0));
    const int32_t second = addFourWheelCar(vec3(12, 1, 0));
    ASSERT_EQ(g_gamePlay.cars.size(), 2u);
    ASSERT_EQ(obj(first).cari, 0);
    ASSERT_EQ(obj(second).cari, 1);

    ASSERT_EQ(run(Cmd(CMD_DETACH_FROM_VEHICLE).i(first)), EDIT_OK);
    EXPECT_EQ(obj(first).cari, -1);
    EXPECT_EQ(g_gamePlay.cars[0].headWord, 0xFFFFFFFFu) << "the vehicle is free; its record stays";
    ASSERT_EQ(wheelsOf(obj(first)).size(), 4u);
    for (const APHYSOBJ* w : wheelsOf(obj(first))) EXPECT_EQ(w->cari, 0) << "the wheels keep the freed index";

    // Players driving the freed car and the other one.
    g_gamePlay.players[0].carIndex = 1;
    g_gamePlay.players[1].carIndex = 0;
    g_gamePlay.players[2].carIndex = 7;  // names no car at all

    prepareLevelForPlay(0);
    restartSimulation(0);

    ASSERT_EQ(g_gamePlay.cars.size(), 1u);
    for (uint32_t i = 0; i < mainScene->objs.size(); ++i) {
        const APHYSOBJ& o = mainScene->objs[i];
        EXPECT_TRUE(o.cari == -1 || (uint32_t)o.cari < g_gamePlay.cars.size()) << "object " << i << " names car " << o.cari;
    }
    EXPECT_EQ(obj(first).cari, -1);
    for (const APHYSOBJ* w : wheelsOf(obj(first))) EXPECT_EQ(w->cari, -1);
    EXPECT_EQ(obj(second).cari, 0);
    for (const APHYSOBJ* w : wheelsOf(obj(second))) EXPECT_EQ(w->cari, 0);
    EXPECT_EQ(g_gamePlay.players[0].carIndex, 0);
    EXPECT_EQ(g_gamePlay.players[1].carIndex, -1);
    EXPECT_EQ(g_gamePlay.players[2].carIndex, -1);

    // The remaining car took its own four wheels, not the freed ones, and drives.
    const Car& car = g_gamePlay.cars[0];
    EXPECT_EQ(car.wheels.size(), 4u);
    EXPECT_EQ(car.heavyBody, &obj(second));
    const vec3 firstStart = obj(first).trans.pos, secondStart = obj(second).trans.pos;
    for (int t = 0; t < 600; ++t) playTick();
    EXPECT_GT(horizontalDistance(obj(second).trans.pos, secondStart), 3.0f);
    EXPECT_LT(horizontalDistance(obj(first).trans.pos, firstStart), 0.5f) << "the freed body is driven by no car";
}
