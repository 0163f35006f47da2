// The vehicle and wheel panels reached through the editor screen, ticked by
// the driver: two jointed cubes become a car, and a wheel typed in the
// wheel table gets its radius.
#include "editor_ui_harness.h"

#include "editor/vehiclepanels.h"

using namespace edui;

namespace {

// Joins two cubes by command, then uses clicks in the editor to make them a car, add a wheel and
// type its radius, and checks that the number reaches the wheel's shapes. The steps build on each
// other through the selection and the open panel, so most are asserted.
void typeIntoCell(int32_t id, const std::string& text)
{
    auto found = g_gui.widgets.find(id);
    ASSERT_NE(found, g_gui.widgets.end());
    pointAtWidget(found->second);
    clickHere();
    // Clears up to twelve characters of the old value, one per tick; the return sent after the
    // text ends the entry.
    for (int k = 0; k < 12; ++k) {
        pushTypedChar('\b');
        tick();
    }
    for (char c : text + "\r") {
        pushTypedChar((uint8_t)c);
        tick();
    }
}

}  // namespace

TEST(EditorVehiclePanels, TwoJointedCubesBecomeACarAndGetAWheel)
{
    enterEditor();
    const int32_t a = nextSlot();
    ASSERT_EQ(run(cube(vec3(-0.5f, 0.5f, 2.0f))), EDIT_OK);
    const int32_t b = nextSlot();
    ASSERT_EQ(run(cube(vec3(0.5f, 0.5f, 2.0f))), EDIT_OK);
    // Both anchors meet at x = 0: -0.5 + 0.5 for the first cube and 0.5 - 0.5 for the second.
    ASSERT_EQ(run(Cmd(CMD_ADD_JOINT).i(a).i(b).v(vec3(0.5f, 0, 0)).v(vec3(-0.5f, 0, 0))), EDIT_OK);
    tick();

    ASSERT_TRUE(click("Edit properties"));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)a].trans.pos));
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_TRUE(click("vehicle..."));
    ASSERT_TRUE(click("make vehicle"));
    ASSERT_TRUE(click("Apply & close"));
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    ASSERT_EQ(g_gamePlay.cars.size(), 1u);
    EXPECT_EQ(g_gamePlay.cars[0].headWord, 2u);
    EXPECT_EQ(mainScene->objs[(uint32_t)a].cari, 0);
    EXPECT_EQ(mainScene->objs[(uint32_t)b].cari, 0);  // the jointed cube joins the car

    tick();
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_TRUE(click("edit wheels"));
    EXPECT_EQ(ed_editorMode, kEdModeWheels);
    ASSERT_TRUE(click("Add new wheel"));
    ASSERT_EQ(wheelCount(mainScene->objs[(uint32_t)a]), 1);
    tick(2);
    typeIntoCell(wheelCellId(0, 3), "0.5");
    ASSERT_TRUE(click("Apply"));
    const AWHEELSUSPENSION* s = nthWheel(mainScene->objs[(uint32_t)a], 0);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->wheel->ellipsoids.empty());
    // The radius shows in the y and z axes of each ellipsoid; the x axis is not checked.
    for (const AELLIPSOID& e : s->wheel->ellipsoids) {
        EXPECT_FLOAT_EQ(e.local.y.y, 0.5f);
        EXPECT_FLOAT_EQ(e.local.z.z, 0.5f);
    }
    ASSERT_TRUE(click("Apply & close"));
    EXPECT_EQ(ed_editorMode, kEdModeMain);
}
