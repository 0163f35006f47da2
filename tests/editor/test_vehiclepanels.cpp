// The wheel table, the vehicle settings panel and "Add vehicle...", driven
// through their widgets on the offscreen window.
#include "panel_test_util.h"

#include "app/gui.h"
#include "app/menu.h"
#include "editor/vehiclepanels.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"

#include <cmath>
#include <cstdio>

namespace {

// Looks the object up by index at every call, so a test can ask again after a click has changed
// the world. A negative index would wrap to a huge unsigned one, so pass only live slots.
APHYSOBJ& obj(int32_t i) { return mainScene->objs[(uint32_t)i]; }

// Serialises the record with its own writer and reads the stream back as floats. Word k is
// therefore the value of table row k, and two wheels can be compared without naming their fields.
std::vector<float> recordWords(const AWHEELSUSPENSION& s)
{
    Buffer b;
    writeWheelSuspension(s, b);
    b.readPos = 0;
    std::vector<float> words;
    for (uint32_t k = 0; k < kWheelTableRows; ++k) words.push_back(b.readF32());
    return words;
}

// Formats through the same function as the cells, so expected texts carry the same padding.
std::string cellText(float v)
{
    char text[32];
    wheelCellText(text, sizeof text, v);
    return text;
}

// The number text a number field shows.
std::string numberText(float v)
{
    // %g drops trailing zeros: 3.25f gives "3.25" and 17.0f gives "17".
    char text[32];
    snprintf(text, sizeof text, "%g", (double)v);
    return text;
}

// The whole scene as one byte string. Tests take it before and after an action, and equal strings
// mean that nothing saved in the scene has changed.
std::vector<uint8_t> sceneBytes()
{
    Buffer b;
    saveSceneSnapshot(b);
    return std::vector<uint8_t>(b.bytes.begin(), b.bytes.end());
}

// Starts every test with the wheel table open on a selected four-wheel car. The level is made
// first, because the car, its index and the selection all refer to it.
class WheelPanel : public PanelTest {
protected:
    int32_t body = -1;
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        body = addFourWheelCar(vec3(0, 2, 0));
        ed_selection.push_back(body);
        ed_editorMode = kEdModeWheels;
        panel = [] { wheelPanel(); };
    }
    // A column is a wheel, in nthWheel() order, and a row is an index into kWheelTable.
    int32_t cell(int32_t column, int32_t row) { return wheelCellId(column, row); }
};

}  // namespace

// Compares every cell with the formatted record word of the same wheel and row, then spot-checks
// three cells, the number format and two labels on screen.
TEST_F(WheelPanel, CellsShowEachWheelsRecordRowByRow)
{
    frames(2);
    ASSERT_EQ(wheelCount(obj(body)), 4);
    for (int32_t w = 0; w < 4; ++w) {
        const std::vector<float> words = recordWords(*nthWheel(obj(body), w));
        for (uint32_t k = 0; k < kWheelTableRows; ++k) {
            GuiWidget* c = field(cell(w, (int32_t)k));
            ASSERT_NE(c, nullptr) << w << " " << k;
            EXPECT_EQ(c->text, cellText(words[k])) << kWheelTable[k].label << " of wheel " << w;
        }
    }
    // Read back from the screen: a mount coordinate, the tyre radius, the
    // toe of a steered wheel, and the row labels.
    const std::vector<float> third = recordWords(*nthWheel(obj(body), 2));
    expectFieldShows(cell(2, 0), cellText(third[0]));
    expectFieldShows(cell(2, 3), cellText(third[3]));
    expectFieldShows(cell(2, 7), cellText(third[7]));
    // Cell texts are padded on the left to four characters: "0.35" and "-1.4" fill the width, 15
    // gets two blanks.
    EXPECT_EQ(cellText(0.35f), "0.35");
    EXPECT_EQ(cellText(-1.4f), "-1.4");
    EXPECT_EQ(cellText(15.0f), "  15");
    expectShows("tyre radius", "tyre radius");
    // Button labels end in a character holding the column number plus one, which keeps equal
    // captions apart. \x03 belongs to column 2, the third wheel.
    expectShows("Duplicate\x03", "Duplicate\x03");
}

TEST_F(WheelPanel, AddNewWheelThenTypedRadiusAppliesToTheWheelsEllipsoids)
{
    frames(2);
    const int32_t statesBefore = undoStates();
    click("Add new wheel");
    ASSERT_EQ(wheelCount(obj(body)), 5);
    EXPECT_EQ(undoStates(), statesBefore + 1);
    // The default record follows the body's mass and size.
    const float m = obj(body).mass;
    // New wheels go to the end, so the fifth one has index 4.
    const std::vector<float> fresh = recordWords(*nthWheel(obj(body), 4));
    // One value per table row. Row 0 is the body's radius and rows 9, 10, 13 and 14 scale with its
    // mass; the others are fixed numbers.
    const float expected[kWheelTableRows] = {obj(body).radius, 0, 0, 0.35f, 0.12f, 0, 0, 0, 0, m * 0.05f,
                                             m * 0.002f, 0.4f, 0.2f, m * 0.04f, m * 0.001f, 0.15f, -0.2f, 1.0f, 0,
                                             0, 1.0f, 0, 0.15f, -0.5f, 0, 0, 0, 0, 0};
    // The tolerance is 1e-4 for rows that expect zero and grows with the expected value, so
    // mass-scaled rows are not held to an absolute error.
    for (uint32_t k = 0; k < kWheelTableRows; ++k)
        EXPECT_NEAR(fresh[k], expected[k], 1e-4f * (1.0f + std::fabs(expected[k]))) << kWheelTable[k].label;
    frames(2);
    EXPECT_EQ(field(cell(4, 3))->text, "0.35");

    typeIntoField(cell(4, 3), "0.5");
    click("Apply");
    // Fetched after Apply, so the check sees the wheel object as the edited record left it. The
    // typed radius must appear in both the y and the z axis of its single ellipsoid.
    const APHYSOBJ& wheel = *nthWheel(obj(body), 4)->wheel;
    ASSERT_EQ(wheel.ellipsoids.size(), 1u);
    EXPECT_FLOAT_EQ(wheel.ellipsoids[0].local.y.y, 0.5f);
    EXPECT_FLOAT_EQ(wheel.ellipsoids[0].local.z.z, 0.5f);
    // Plain "Apply" leaves the table open; only the "& close" buttons return to kEdModeMain.
    EXPECT_EQ(ed_editorMode, kEdModeWheels);
    // The table is rebuilt from the records after the change.
    frames(2);
    EXPECT_EQ(field(cell(4, 3))->text, " 0.5");
}

TEST_F(WheelPanel, CellsThatAreNoFiniteNumberKeepTheirValue)
{
    frames(2);
    // Taken before typing, as the reference for the rows that must keep their value.
    const std::vector<float> before = recordWords(*nthWheel(obj(body), 1));
    // Pos X, tyre radius, wheel mass, brake force: overflow, letters, nan, a
    // number with trailing letters; spring constant a good number.
    typeIntoField(cell(1, 0), "1e39");
    // Row 3 gets letters only. The 1e39 typed into row 0 does have digits, but lies above the
    // largest float, about 3.4e38, so it is not finite either.
    typeIntoField(cell(1, 3), "abc");
    typeIntoField(cell(1, 9), "nan");
    typeIntoField(cell(1, 18), "2x");
    typeIntoField(cell(1, 10), "7.5");
    // Bad cells are skipped one by one and do not block the rest: the 7.5 in row 10 must still
    // arrive.
    click("Apply & close");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    const std::vector<float> after = recordWords(*nthWheel(obj(body), 1));
    for (uint32_t k = 0; k < kWheelTableRows; ++k) {
        // Row 10 is the one cell with a valid new number; it is checked on its own below.
        if (k == 10) continue;
        EXPECT_NEAR(after[k], before[k], 1e-3f * (1.0f + std::fabs(before[k]))) << kWheelTable[k].label;
    }
    EXPECT_FLOAT_EQ(after[10], 7.5f);
    float v = 0;
    EXPECT_FALSE(parseWheelCell("inf", &v));
    EXPECT_FALSE(parseWheelCell("", &v));
    // Surrounding blanks must parse, since the table itself shows padded texts such as "  15".
    EXPECT_TRUE(parseWheelCell(" 0.25 ", &v));
    EXPECT_FLOAT_EQ(v, 0.25f);
}

// A camber, toe or elasticity typed in that the level could not load again
// is refused on Apply: every wheel keeps its record, no undo state is added
// and the status line names the refused record.
TEST_F(WheelPanel, AValueTheLevelCouldNotLoadAgainIsRefusedOnApply)
{
    struct Row {
        int32_t row;
        const char* text;
    };
    // Unlike the texts in the test before, these are plain decimal numbers, so the refusal comes
    // from the command and not from the cell parser. 1e-40 is below the smallest normal float, and
    // 1001 lies just past the 1000 that row 8 accepts at the end.
    const Row rows[] = {{8, "1e30"}, {7, "-1e20"}, {13, "1e-40"}, {8, "1001"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        frames(2);
        const std::vector<uint8_t> before = sceneBytes();
        const int32_t states = undoStates();
        // Cleared in each round, so that a message left by an earlier row cannot satisfy the
        // check.
        g_statusMessages.clear();
        typeIntoField(cell(1, r.row), r.text);
        click("Apply");
        EXPECT_EQ(sceneBytes(), before);
        EXPECT_EQ(undoStates(), states);
        bool said = false;
        // rfind with position 0 succeeds only at the start of the text, so the message must begin
        // with the command number and also name the record.
        for (const auto& [text, counter] : g_statusMessages)
            said = said || (text.rfind("Error: command 42 ", 0) == 0 && text.find("wheel suspension record") != std::string::npos);
        EXPECT_TRUE(said);
    }
    // Within the bounds the same row applies.
    typeIntoField(cell(1, 8), "1000");
    click("Apply");
    // This closes the bracket around row 8's limit: 1000 is taken, 1001 was refused.
    EXPECT_NEAR(recordWords(*nthWheel(obj(body), 1))[8], 1000.0f, 0.1f);
}

// Every column's buttons act on that column's wheel: "Duplicate" appends a
// copy of its record, "Remove" takes exactly that wheel and the columns
// after it move one to the left.
TEST_F(WheelPanel, DuplicateAndRemoveActOnTheirOwnColumn)
{
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("column " + std::to_string(k));
        // Each round changes the order of the wheels, so the next one needs a new level and car,
        // and a selection that points to that car.
        freshEditorLevel();
        body = addFourWheelCar(vec3(0, 2, 0));
        ed_selection.resize(0);
        ed_selection.push_back(body);
        frames(2);
        std::vector<std::vector<float>> records;
        for (int32_t w = 0; w < 4; ++w) records.push_back(recordWords(*nthWheel(obj(body), w)));
        for (int32_t w = 1; w < 4; ++w) ASSERT_NE(records[(size_t)w], records[0]) << "the wheels tell apart";

        // Builds the label of column k: for k = 2 it is "Duplicate\x03".
        click(std::string("Duplicate") + (char)(k + 1));
        ASSERT_EQ(wheelCount(obj(body)), 5);
        // The copy lands at index 4, behind the four originals, whichever column it came from.
        EXPECT_EQ(recordWords(*nthWheel(obj(body), 4)), records[(size_t)k]);
        frames(2);
        EXPECT_EQ(field(cell(4, 0))->text, cellText(records[(size_t)k][0]));  // one column more

        click(std::string("Remove") + (char)(k + 1));
        ASSERT_EQ(wheelCount(obj(body)), 4);
        // Expected order after both clicks. For k = 1, duplicating gives r0 r1 r2 r3 r1, and
        // removing column 1 leaves r0 r2 r3 r1.
        std::vector<std::vector<float>> left = records;
        left.erase(left.begin() + k);
        left.push_back(records[(size_t)k]);  // the duplicate, now last
        for (int32_t w = 0; w < 4; ++w) EXPECT_EQ(recordWords(*nthWheel(obj(body), w)), left[(size_t)w]) << w;
        frames(2);
        for (int32_t w = 0; w < 4; ++w) EXPECT_EQ(field(cell(w, 0))->text, cellText(left[(size_t)w][0])) << w;
        // With four wheels left, the fifth column must have no widget any more.
        EXPECT_EQ(field(cell(4, 0)), nullptr);
    }
}

// Clicks into a cell by hand, because the test needs the field to stay in editing while it looks
// at the buttons.
TEST_F(WheelPanel, ApplyWaitsWhileACellIsTypedInAndDiscardChangesNothing)
{
    frames(40);
    GuiWidget* c = field(cell(0, 3));
    mouseOnto(*c);
    frame();
    // Press and release are spread over separate frames, so that the panel sees the button go down
    // and then up over the field.
    g_mouseClicked[0] = g_mouseDown[0] = 1;
    frame();
    g_mouseDown[0] = 0;
    // Moves the pointer off the field; the cell must stay in editing without it.
    g_mouseX = g_mouseY = 0;
    frames(2);
    EXPECT_EQ(find("Apply")->enabled, 0);
    EXPECT_EQ(find("Apply & close")->enabled, 0);
    // Return ends the editing, which enables both Apply buttons again.
    pushTypedChar('\r');
    frames(2);
    EXPECT_EQ(find("Apply")->enabled, 1);

    const std::vector<uint8_t> before = sceneBytes();
    typeIntoField(cell(0, 3), "0.9");
    click("Discard & close");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    EXPECT_EQ(sceneBytes(), before);
}

// ---------------------------------------------------------------- vehicle settings

namespace {

// Like WheelPanel, but for the settings of a whole vehicle. The object can be changed during a
// test with open().
class VehiclePanel : public PanelTest {
protected:
    int32_t body = -1;
    void SetUp() override
    {
        PanelTest::SetUp();
        freshEditorLevel();
        body = addFourWheelCar(vec3(0, 2, 0));
        open(body);
    }
    // Selects just this object and enters through kEdModeVehicle, so the panel starts from this
    // object's values and not from those of the one before.
    void open(int32_t object)
    {
        ed_selection.clear();
        ed_selection.push_back(object);
        ed_editorMode = kEdModeVehicle;
        // Opening takes two modes: vehiclePanel() moves on to kEdModeVehicleSettings, and
        // vehicleSettingsPanel() draws from then on. Setting kEdModeVehicle again makes the panel
        // read the car anew.
        panel = [] {
            if (ed_editorMode == kEdModeVehicle)
                vehiclePanel();
            else if (ed_editorMode == kEdModeVehicleSettings)
                vehicleSettingsPanel();
        };
    }
    // Follows the body's cari, so it stays right when vehicles change places. Valid only while the
    // body has a vehicle; cari is -1 otherwise.
    Car& car() { return g_gamePlay.cars[(uint32_t)obj(body).cari]; }
};

}  // namespace

TEST_F(VehiclePanel, FieldsShowTheVehiclesSettings)
{
    // Set before the first frame, since the panel takes its values when it opens.
    car().settings.enginePower = 3.25f;
    car().settings.cameraDistance = 12.5f;
    car().settings.aiCornerCutting = 9.0f;
    car().settings.startTrigger = 17;
    frames(2);
    EXPECT_EQ(ed_editorMode, kEdModeVehicleSettings);
    const CarSettings& s = car().settings;
    const struct {
        const char* caption;
        float value;
    } rows[] = {{"engine type", s.engineType},        {"engine power", s.enginePower},
                {"gear count", s.gearCount},          {"reversing delay time", s.reversingDelayTime},
                {"Camera distance", s.cameraDistance}, {"Start trigger", (float)s.startTrigger},
                {"steer G", s.steerG},                {"AI corner cutting", s.aiCornerCutting},
                {"crash speed(km/h)", s.crashSpeed}};
    for (const auto& row : rows) {
        GuiWidget* w = find(row.caption);
        ASSERT_NE(w, nullptr) << row.caption;
        EXPECT_EQ(w->text, numberText(row.value)) << row.caption;
    }
    expectShows("engine power", "3.25");
    expectShows("Camera distance", "12.5");
    expectShows("Start trigger", "17");
    EXPECT_EQ(find("Drivable by player")->selected, s.drivableByPlayer != 0);
    EXPECT_EQ(find("idle with handbrake engaged")->selected, s.idleMode == 1);
    EXPECT_EQ(find("stop at end of road")->selected, s.stopAtEndOfRoad != 0);
    // Offsets 16, 48 and 52 are not shown.
    EXPECT_EQ(find("transmission type"), nullptr);
    EXPECT_EQ(find("turbo decay time"), nullptr);
    EXPECT_EQ(find("brake sound type"), nullptr);
}

TEST_F(VehiclePanel, EngineTypeChoosesBetweenMaxSpeedAndTheGearRows)
{
    const char* gears[] = {"gear ratio diff", "first gear ratio", "reversing gear ratio", "gear count"};
    for (float type : {2.0f, 0.0f, 1.0f}) {
        SCOPED_TRACE(type);
        car().settings.engineType = type;
        // Reopens the panel, so that it picks up the engine type just written to the car.
        ed_editorMode = kEdModeVehicle;
        frames(2);
        // Type 2 enables "max speed" and disables the four gear rows; types 0 and 1 do the
        // reverse. Kept as 0 or 1 so that 1 - electric is the opposite state.
        const uint8_t electric = type == 2.0f;
        EXPECT_EQ(find("max speed")->enabled, electric);
        for (const char* g : gears) EXPECT_EQ(find(g)->enabled, 1 - electric) << g;
        EXPECT_EQ(find("engine power")->enabled, 1);
    }
}

TEST_F(VehiclePanel, ApplyAndCloseWritesTheTypedSettingsAndDiscardLeavesTheWorld)
{
    frames(2);
    const std::vector<uint8_t> before = sceneBytes();
    typeIntoNumber("engine power", "4.5");
    click("Autopilot");
    click("idle with brake engaged");
    click("Discard & close");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    EXPECT_EQ(sceneBytes(), before);

    // The discarded edits are gone, so all of them are made again on a panel freshly read from the
    // car.
    ed_editorMode = kEdModeVehicle;
    frames(2);
    typeIntoNumber("engine power", "4.5");
    typeIntoNumber("speed limit", "120");
    click("Autopilot");
    click("idle with brake engaged");
    // Counted after the typing and clicking, so the one added state belongs to "Apply & close"
    // alone.
    const int32_t statesBefore = undoStates();
    click("Apply & close");
    EXPECT_EQ(ed_editorMode, kEdModeMain);
    EXPECT_EQ(undoStates(), statesBefore + 1);
    EXPECT_FLOAT_EQ(car().settings.enginePower, 4.5f);
    EXPECT_FLOAT_EQ(car().settings.speedLimit, 120.0f);
    EXPECT_EQ(car().settings.autopilot, 1u);
    EXPECT_EQ(car().settings.idleMode, 2u);
    EXPECT_EQ(car().headWord, 2u);
}

TEST_F(VehiclePanel, MakeVehicleMakeNoVehicleAndMakeFirst)
{
    // A plain cube becomes a vehicle of its own.
    const int32_t cubeIndex = nextSlot();
    run(cube(vec3(10, 1, 0)));
    open(cubeIndex);
    frames(2);
    EXPECT_EQ(find("Make first to select"), nullptr);
    EXPECT_FALSE(shown("max speed"));
    click("make vehicle");
    frames(2);
    EXPECT_TRUE(find("max speed") && find("max speed")->age > 0);
    click("Apply & close");
    // The four-wheel car keeps index 0, and the cube's new vehicle is appended as index 1.
    ASSERT_EQ(g_gamePlay.cars.size(), 2u);
    EXPECT_EQ(obj(cubeIndex).cari, 1);
    EXPECT_EQ(g_gamePlay.cars[1].headWord, 2u);

    // The second vehicle may be made first; the first may not.
    open(body);
    frames(2);
    EXPECT_EQ(find("Make first to select")->enabled, 0);
    open(cubeIndex);
    frames(2);
    EXPECT_EQ(find("Make first to select")->enabled, 1);
    // Acts at once, without Apply: the two vehicles swap indices, and the bodies' cari follow.
    click("Make first to select");
    EXPECT_EQ(obj(cubeIndex).cari, 0);
    EXPECT_EQ(obj(body).cari, 1);

    // "make no vehicle" and Apply: the body leaves its vehicle.
    open(body);
    frames(2);
    click("make no vehicle");
    click("Apply & close");
    EXPECT_EQ(obj(body).cari, -1);
}

TEST(VehicleTopSpeed, ElectricLimitOrRevLimitInTheTopGear)
{
    CarSettings s;
    s.engineType = 2;
    // With engine type 2 the result is this limit itself; the wheel radius passed in plays no
    // part.
    s.maxSpeed = 123;
    EXPECT_FLOAT_EQ(topSpeedNoLoad(s, 0.35f), 123.0f);
    s.engineType = 1;
    s.firstGearRatio = 0.2f;
    s.gearRatioDiff = 1.5f;
    s.gearCount = 3;
    // Third gear of three: the first ratio times the ratio step twice. 8000 / 10800 * 0.2 * 1.5 *
    // 1.5 is about 0.3333, so a radius of 0.4 gives 0.3333 * 0.4 * 3.6 * 180 = 86.4.
    const float wheelSpin = 8000.0f / 10800.0f * 0.2f * 1.5f * 1.5f;
    EXPECT_NEAR(topSpeedNoLoad(s, 0.4f), wheelSpin * 0.4f * 3.6f * 180.0f, 0.01f);
    s.engineType = 0;
    // Type 0 differs only in its rev limit, 4500 in place of 8000: 86.4 * 0.5625 = 48.6.
    EXPECT_NEAR(topSpeedNoLoad(s, 0.4f), wheelSpin * 4500.0f / 8000.0f * 0.4f * 3.6f * 180.0f, 0.01f);
}

// ---------------------------------------------------------------- stealing a vehicle

namespace {

constexpr int32_t kLevelId = 4242;

// A downloaded level made of the level as it stands: part A the world part,
// part B the game part.
void storeAsDownloadedLevel(int32_t id)
{
    // Dropped first, so that the new record holds nothing from an earlier level with this id.
    g_levels.erase(id);
    LevelRecord& record = g_levels[id];
    record.version = kSceneStreamVersion;
    SceneSerializer a;
    a.reset();
    a.writeScene(mainScene, &g_gamePlay, PART_WORLD, kNoFilter);
    record.partA.bytes.assign(a.stream.bytes);
    // The second part gets a serializer of its own, so each stream holds one part and starts from
    // a reset state.
    SceneSerializer b;
    b.reset();
    b.writeScene(mainScene, &g_gamePlay, PART_GAME, kNoFilter);
    record.partB.bytes.assign(b.stream.bytes);
}

// Builds a source level, stores it as bytes in g_levels, and then starts a different level to
// edit. The stored bytes do not depend on the live scene, so the reset between the two does not
// touch them.
class StealVehicle : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        g_levels.clear();
        // The downloaded level: ground, a detached car record (no objects),
        // then a car with four wheels.
        freshEditorLevel();
        run(cube(vec3(0, -0.5f, 0), 1));
        // Pushed before the real car to fix the numbering. The panel counts from 1, so vehicle 1
        // is this one without objects and vehicle 2 is the four-wheel car.
        Car* empty = g_gamePlay.cars.pushDefault();
        empty->headWord = 2;
        addFourWheelCar(vec3(0, 2, 10));
        ASSERT_EQ(g_gamePlay.cars.size(), 2u);
        storeAsDownloadedLevel(kLevelId);

        // The edited level: two cubes.
        freshEditorLevel();
        run(cube(vec3(0, 1, 0)));
        run(cube(vec3(3, 1, 0)));
        // An unrotated camera at a known position makes the arrival point of the stolen car
        // predictable.
        ed_camera.basis = Transform();
        ed_camera.basis.pos = vec3(1, 2, 3);
        g_requestedLevelId = kLevelId;
        ed_stealVehicleIndex = 1.0f;
        // addVehiclePanel() is drawn inside a panel that its caller begins and ends, so the test
        // supplies that frame.
        panel = [] {
            guiSetCursor(g_gui, 0.1f, 0.1f);
            guiBeginPanel(g_gui, 0.0f);
            addVehiclePanel();
            guiEndPanel(g_gui);
        };
    }
    // The level store and the chosen id are globals; both are reset so that later tests start with
    // no level chosen.
    void TearDown() override
    {
        g_levels.clear();
        g_requestedLevelId = -1;
        PanelTest::TearDown();
    }
};

}  // namespace

TEST_F(StealVehicle, WithoutAChosenLevelItAsksForOne)
{
    g_requestedLevelId = -1;
    frames(2);
    EXPECT_TRUE(statusShown("ERROR: Please select a level in the main menu before going to the editor."));
    EXPECT_EQ(find("Ok")->enabled, 0);
    // Choosing a level while the panel is already drawn is enough to enable "Ok".
    g_requestedLevelId = kLevelId;
    frames(40);
    EXPECT_TRUE(shown("Steal vehicle from level 4242"));
    expectShows("Steal vehicle from level 4242", "Steal vehicle from level 4242");
    EXPECT_EQ(find("Ok")->enabled, 1);
    ed_stealVehicleIndex = 1.5f;  // not a whole number
    frames(2);
    EXPECT_EQ(find("Ok")->enabled, 0);
}

TEST_F(StealVehicle, MissingAndEmptyCarsLeaveTheWorldAsItWas)
{
    const std::vector<uint8_t> before = sceneBytes();
    const int32_t states = undoStates();
    // The stored level has two cars, so 3 is out of range, while 1 exists but has no objects.
    const struct {
        const char* number;
        const char* message;
    } cases[] = {{"3", "No car with this ID"}, {"1", "Car empty"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        g_statusMessages.clear();
        // Both the messages and their counters are reset, so the text found must come from this
        // case.
        memset(g_statusCounters, 0, sizeof g_statusCounters);
        typeIntoNumber("vehicle index", c.number);
        click("Ok");
        EXPECT_TRUE(statusShown(c.message));
        EXPECT_EQ(sceneBytes(), before);
        EXPECT_EQ(undoStates(), states);
    }
}

TEST_F(StealVehicle, TheCarArrivesInFrontOfTheCameraWithItsWheels)
{
    // The stolen car is appended, so the old car count is also its index, and its objects are
    // found by that cari.
    const uint32_t carsBefore = g_gamePlay.cars.size();
    typeIntoNumber("vehicle index", "2");
    click("Ok");
    ASSERT_EQ(g_gamePlay.cars.size(), carsBefore + 1);
    int32_t bodies = 0, wheels = 0;
    vec3 heaviest;
    float mass = -1;
    for (const APHYSOBJ& o : mainScene->objs) {
        if (o.state == APHYSOBJ::Empty || o.cari != (int32_t)carsBefore) continue;
        if (isWheelObject(o)) {
            ++wheels;
        } else {
            ++bodies;
            // The heaviest object that is not a wheel stands for the position of the car.
            if (o.mass > mass) mass = o.mass, heaviest = o.trans.pos;
        }
    }
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(wheels, 4);
    EXPECT_NEAR(heaviest.x, 1.0f, 1e-4f);
    EXPECT_NEAR(heaviest.y, 2.0f, 1e-4f);
    // The camera is at (1, 2, 3) and the car arrives 4 units further along z, at z = 7. In its own
    // level it stood at (0, 2, 10), so its old position is not kept.
    EXPECT_NEAR(heaviest.z, 7.0f, 1e-4f);
}

TEST_F(StealVehicle, ACarThatCannotBeInsertedIsAnErrorWithTheWorldAsBefore)
{
    // A world without room for the car's five objects.
    while (mainScene->objs.size() < OBJPERSCENE - 2) {
        // Filling stops two short of OBJPERSCENE, too few for a body and four wheels.
        const int32_t slot = allocObjectSlot();
        // Lays the cubes out in rows of 40, two units apart: slot 85 goes to x = 10, z = 4.
        addCube(slot, vec3((float)(slot % 40) * 2.0f, 1.0f, (float)(slot / 40) * 2.0f), 20, vec3(0.5f, 0.5f, 0.5f));
    }
    // These cubes were added directly and not through run(), so the undo snapshot of the filled
    // world is taken by hand before the failing insert.
    takeUndoSnapshot();
    const std::vector<uint8_t> before = sceneBytes();
    typeIntoNumber("vehicle index", "2");
    click("Ok");
    EXPECT_TRUE(statusShown("Error stealing vehicle"));
    EXPECT_EQ(sceneBytes(), before);
}
