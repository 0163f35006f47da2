// A level that loads must play: movable bodies the integrator cannot carry
// (too small, too thin, too long) are refused where they come in, as level
// objects and as the objects of scene scripts, and what loads is stepped.
// The start-up load's scene scripts share one budget.
#include "level_test_util.h"
#include "shape_bound_levels.h"

#include "qlang/qlang.h"
#include "scenes/levelhooks.h"
#include "scenes/records.h"
#include "scenes/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_shown;
void captureStatus(const char* text, int32_t) { g_shown.push_back(text); }

// The current level becomes the embedded block and is started as the program
// starts it: opened, copied, read back, prepared (scripts run). The status
// lines the load showed are in g_shown.
struct StartedLevel {
    Buffer image;
    const uint8_t* savedBlock = g_startupLevelBlock;
    uint32_t savedSize = g_startupLevelBlockSize;
    void (*savedShow)(const char*, int32_t) = g_levelHooks.showStatus;
    StartedLevel()
    {
        writeLevelFileImage(image);
        g_startupLevelBlock = image.bytes.begin();
        g_startupLevelBlockSize = image.size();
        g_levelHooks.showStatus = captureStatus;
        g_shown.clear();
        freshLevelState();
        loadStartupLevel();
    }
    ~StartedLevel()
    {
        g_startupLevelBlock = savedBlock;
        g_startupLevelBlockSize = savedSize;
        g_levelHooks.showStatus = savedShow;
        freshLevelState();
    }
    // Play: a refused body left in the world would end the process here.
    void play(int ticks)
    {
        startPlay();
        for (int i = 0; i < ticks; ++i) playTick();
    }
    bool shown(const std::string& part) const
    {
        for (const std::string& s : g_shown)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
};

// An empty level with a ground slab (static) to fall onto.
void groundLevel()
{
    freshLevelState();
    newEmptyLevel();
    APHYSOBJ* ground = mainScene->addObject();
    ground->ameshes.pushDefault()->makeBox(vec3(50, 0.5f, 50), Transform());
    ground->setMaterial(*mainScene, g_materials[1]);
    ground->updateMass(*mainScene, 0, true, true);
}

// A movable box or ellipsoid as a level object, made as the editor makes one.
APHYSOBJ* bodyAt(const vec3& at, const vec3& half, int32_t material, bool ellipsoid = false)
{
    APHYSOBJ* o = mainScene->addObject();
    o->trans.pos = at;
    if (ellipsoid) {
        AELLIPSOID* e = o->ellipsoids.pushDefault();
        e->local.x = e->local.x * half.x;
        e->local.y = e->local.y * half.y;
        e->local.z = e->local.z * half.z;
        e->updateRadius();
    } else {
        o->ameshes.pushDefault()->makeBox(half, Transform());
    }
    o->setMaterial(*mainScene, g_materials[material]);
    o->updateMass(*mainScene, 0, false, true);
    return o;
}

void scriptPose(const char* text)
{
    HelperPose* p = g_gamePlay.helperPoses.pushDefault();
    p->type = 1;
    p->script.source.appendString(text);
}

uint32_t movableBodies()
{
    uint32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs)
        n += o.state != APHYSOBJ::Empty && o.state != APHYSOBJ::Static && o.kind == 0;
    return n;
}

}  // namespace

// Every way a body too small, thin or long came in, as the level object it
// was saved as: the load is refused with the object named, and the empty
// level that is left plays.
TEST(PlayableLevel, LevelObjectsTheIntegratorCannotCarryAreRefused)
{
    struct Case {
        const char* name;
        vec3 half;
        int32_t material;
        bool ellipsoid;
    };
    const Case cases[] = {
        {"1 mm wood box", vec3(0.0005f, 0.0005f, 0.0005f), 20, false},
        {"1 mm metal box", vec3(0.0005f, 0.0005f, 0.0005f), 21, false},
        {"1 mm plastic box", vec3(0.0005f, 0.0005f, 0.0005f), 17, false},
        {"1 mm wheel-material box", vec3(0.0005f, 0.0005f, 0.0005f), 15, false},
        {"0.1 mm ellipsoid", vec3(0.00005f, 0.00005f, 0.00005f), 20, true},
        {"wood fibre 1 m long, 0.1 mm across", vec3(0.5f, 0.00005f, 0.00005f), 20, false},
        {"ellipsoid a million metres long", vec3(500000, 0.5f, 0.5f), 20, true},
        {"beam a million metres long", vec3(500000, 0.5f, 0.5f), 20, false},
        {"rod 20 km long, 2 cm across", vec3(10000, 0.01f, 0.01f), 20, false},
        {"ellipsoid 3 km long", vec3(1500, 0.5f, 0.5f), 20, true},
    };
    for (const Case& c : cases) {
        groundLevel();
        bodyAt(vec3(3, 5, 3), vec3(0.5f, 0.5f, 0.5f), 20);
        APHYSOBJ* bad = bodyAt(vec3(0, 2, 0), c.half, c.material, c.ellipsoid);
        const uint32_t index = mainScene->indexOf(bad);
        StartedLevel level;
        EXPECT_EQ(g_startupLevelStatus, (int32_t)LEVEL_BAD_SCENE + (int32_t)SCENE_BAD_MASS) << c.name;
        EXPECT_TRUE(level.shown("object " + std::to_string(index) + " ")) << c.name;
        level.play(200);
    }
}

// A wheel record whose mass is not the wheel's own (0, negative, 1e10 or
// more) leaves a wheel of the wheel material, which loads and plays; within
// the bounds a wheel weighs what its record says; a wheel too light or too
// small for the integrator is refused with its object named, as a body is.
TEST(PlayableLevel, WheelRecordsGiveWheelsTheIntegratorCanCarry)
{
    struct Case {
        float mass, radius, width;
        int32_t status;       // the load's
        const char* refusal;  // shown with the wheel's object number
    };
    const Case cases[] = {
        {0.0f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {-5.0f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {-1e20f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {1e10f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {1e20f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {1.6e29f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {20.0f, 0.35f, 0.2f, LEVEL_OK, nullptr},
        {5e9f, 0.35f, 0.2f, LEVEL_BAD_SCENE + (int32_t)SCENE_BAD_MASS, "too heavy to simulate"},
        {1e-20f, 0.35f, 0.2f, LEVEL_BAD_SCENE + (int32_t)SCENE_BAD_MASS, "too light to simulate"},
        {0.0f, 0.0001f, 0.2f, LEVEL_BAD_SCENE + (int32_t)SCENE_BAD_MASS, "too light to simulate"},
        // So thin that its mass underflows: its centre cannot be found.
        {0.0f, 0.35f, 7.3e-41f, LEVEL_BAD_SCENE + (int32_t)SCENE_BAD_MESH, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mass);
        SCOPED_TRACE(c.radius);
        SCOPED_TRACE(c.width);
        groundLevel();
        APHYSOBJ* body = bodyAt(vec3(0, 2, 0), vec3(1, 0.3f, 2), 20);
        AWHEELSUSPENSION* s = nullptr;
        ASSERT_EQ(addWheel(*mainScene, *body, -1, &s), SCENE_OK);
        const uint32_t wheelIndex = mainScene->indexOf(s->wheel);
        // Written as a level file writes a wheel, with the record's mass.
        AELLIPSOID* tyre = s->wheel->ellipsoids.pushDefault();
        tyre->local.x.x = c.width;
        tyre->local.y.y = c.radius;
        s->wheelMass = c.mass;
        s->tyreRadius = c.radius;
        Buffer b;
        writeWheelSuspension(*s, b);
        std::memcpy(&b[12], &c.radius, 4);
        (void)readWheelSuspension(*mainScene, *s, b);
        StartedLevel level;
        EXPECT_EQ(g_startupLevelStatus, c.status);
        if (c.refusal) {
            EXPECT_TRUE(level.shown("object " + std::to_string(wheelIndex) + " " + c.refusal));
        }
        level.play(200);
        if (c.status != LEVEL_OK) continue;
        ASSERT_EQ(mainScene->wheelSuspensions.size(), 1u);
        const APHYSOBJ& wheel = *mainScene->wheelSuspensions[0].wheel;
        const float volume = wheel.ellipsoids[0].volume();
        const bool own = c.mass > 0.0f && c.mass < 1e10f;
        EXPECT_NEAR(wheel.mass, own ? c.mass : g_materials[15].density * volume, wheel.mass * 1e-5f);
        EXPECT_TRUE(std::isfinite(wheel.trans.pos.y));
        EXPECT_TRUE(std::isfinite(wheel.angularVelocity.x));
    }
}

// The bounds keep what levels use: 2 cm cubes of the lightest material, a
// 1 km beam 20 m thick, a car-sized block of heavy metal, a thin plank and a
// foil all load with OK and play.
TEST(PlayableLevel, BodiesWithinTheBoundsLoadAndPlay)
{
    groundLevel();
    bodyAt(vec3(0, 2, 0), vec3(0.01f, 0.01f, 0.01f), 16);
    bodyAt(vec3(-2, 2, 0), vec3(0.5f, 0.00005f, 0.5f), 20);
    bodyAt(vec3(2, 2, 0), vec3(0.015f, 0.015f, 0.015f), 21, true);
    bodyAt(vec3(0, 30, 0), vec3(500, 10, 10), 20);
    bodyAt(vec3(5, 4, 5), vec3(2, 1, 1), 22);
    bodyAt(vec3(-5, 3, -5), vec3(2, 0.01f, 0.1f), 20);
    const uint32_t made = movableBodies();
    StartedLevel level;
    ASSERT_EQ(g_startupLevelStatus, LEVEL_OK);
    EXPECT_EQ(movableBodies(), made);
    level.play(300);
    for (const APHYSOBJ& o : mainScene->objs) EXPECT_TRUE(std::isfinite(o.trans.pos.y));
}

// The scene-script routes: the refused object leaves the world, the run's
// stop message and the load's status line name it, and the level plays with
// the script's other objects.
TEST(PlayableLevel, ScriptObjectsTheIntegratorCannotCarryLeaveTheWorld)
{
    const char* scripts[] = {
        "selectmaterial(20i); addbox(vec3(0.001,0.001,0.001), vec3(34,0.0005,30));",
        "selectmaterial(21i); addbox(vec3(0.001,0.001,0.001), vec3(3,1,3));",
        "selectmaterial(17i); addbox(vec3(0.001,0.001,0.001), vec3(3,1,3));",
        "selectmaterial(15i); addbox(vec3(0.001,0.001,0.001), vec3(3,1,3));",
        "selectmaterial(20i); addellipsoid(vec3(0.0001,0.0001,0.0001), vec3(3,1,3));",
        "selectmaterial(20i); addbox(vec3(1000000,1,1), vec3(0,3,0));",
        // Made movable by a later material, or cut down to a sliver.
        "int a = addbox(vec3(0.001,0.001,0.001), vec3(3,1,3)); setmaterial(a, 20i);",
        "selectmaterial(20i); int a = addbox(vec3(0.03,0.03,0.03), vec3(3,1,3)); cut(a, vec3(0,1,0), vec3(3,0.986,3));",
    };
    for (const char* text : scripts) {
        groundLevel();
        scriptPose("selectmaterial(20i); addbox(vec3(1,1,1), vec3(-3,2,-3));");
        scriptPose(text);
        StartedLevel level;
        EXPECT_EQ(g_startupLevelStatus, LEVEL_OK) << text;
        ScriptHolder& h = g_gamePlay.helperPoses[1].script;
        ASSERT_TRUE(h.context) << text;
        EXPECT_EQ(h.context->stopMessage.rfind("object 0 ", 0), 0u) << text << ": " << h.context->stopMessage;
        EXPECT_TRUE(level.shown("helper point 1 made object 0 ")) << text;
        EXPECT_EQ(mainScene->objs[h.createdObjects[0]].state, APHYSOBJ::Empty) << text;
        EXPECT_EQ(movableBodies(), 1u) << text;
        level.play(200);
    }
}

// Small parts merged into one body are judged as the body: a compound of a
// box and a 1 mm trim stays.
TEST(PlayableLevel, SmallPartsOfAMergedBodyStay)
{
    groundLevel();
    scriptPose("selectmaterial(20i); beginobject(); addbox(vec3(1,1,1), vec3(0,2,0));"
               "addbox(vec3(0.001,0.001,0.001), vec3(0.5,2.5,0)); endobject();");
    StartedLevel level;
    ASSERT_EQ(g_startupLevelStatus, LEVEL_OK);
    ScriptHolder& h = g_gamePlay.helperPoses[0].script;
    EXPECT_EQ(h.context->stopMessage, "");
    EXPECT_EQ(movableBodies(), 1u);
    EXPECT_EQ(mainScene->objs[h.createdObjects[0]].ameshes.size(), 2u);
    EXPECT_FALSE(level.shown("Scene"));
    level.play(200);
}

namespace {

// An empty level whose poses hold the given scripts, ready for a run.
void scriptedLevel(const std::vector<std::string>& texts)
{
    freshLevelState();
    newEmptyLevel();
    for (const std::string& t : texts) scriptPose(t.c_str());
    g_gamePlay.world = mainScene;
}

uint64_t stepsOfAllScripts()
{
    uint64_t n = 0;
    for (const HelperPose& p : g_gamePlay.helperPoses)
        if (p.script.context) n += p.script.context->steps;
    return n;
}

uint32_t scriptsWithAContext()
{
    uint32_t n = 0;
    for (const HelperPose& p : g_gamePlay.helperPoses) n += p.script.context != nullptr;
    return n;
}

}  // namespace

// One budget for all scripts of a load: a level of many endless loops uses it
// up once, and the scripts after the one that did are not run.
TEST(SceneScriptBudget, ManyEndlessLoopsShareOneStepBudget)
{
    scriptedLevel(std::vector<std::string>(50, "int i = 0i; while (1i) { i += 1i; }"));
    SceneScriptBudget budget;
    budget.steps = 2000000;
    SceneScriptsReport r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_OUT_OF_STEPS);
    EXPECT_EQ(r.ran, 1u);
    EXPECT_LE(stepsOfAllScripts(), budget.steps);
    EXPECT_EQ(scriptsWithAContext(), 1u);
    EXPECT_NE(r.message.find("at most 2000000 steps"), std::string::npos) << r.message;

    // Scripts that end share it too: each takes what the ones before left.
    scriptedLevel(std::vector<std::string>(10, "int i = 0i; while (i < 100000i) { i += 1i; }"));
    budget.steps = 1000000;
    r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_OUT_OF_STEPS);
    EXPECT_GT(r.ran, 1u);
    EXPECT_LT(r.ran, 10u);
    EXPECT_LE(stepsOfAllScripts(), budget.steps);
    freshLevelState();
}

TEST(SceneScriptBudget, ArrayWordsScriptsAndSourceAreBoundedForTheWholeLoad)
{
    // Each script holds a million words: the load's 2.5 million take two.
    scriptedLevel(std::vector<std::string>(6, "int a[]; a[0i] = 1i; a[999999i] = 1i;"));
    SceneScriptBudget budget;
    budget.arrayWords = 2500000;
    SceneScriptsReport r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_OUT_OF_MEMORY);
    EXPECT_EQ(r.ran, 3u);
    uint64_t held = 0;
    for (const HelperPose& p : g_gamePlay.helperPoses)
        if (p.script.context) held += p.script.context->arrayWords;
    EXPECT_LE(held, budget.arrayWords);
    EXPECT_EQ(g_gamePlay.helperPoses[2].script.context->stopMessage, kQlangArraySizeMessage);

    // Scripts past the count get no context and do not run.
    scriptedLevel(std::vector<std::string>(30, "int a = addbox(vec3(1,1,1), vec3(0,1,0));"));
    budget = SceneScriptBudget();
    budget.scripts = 10;
    r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_TOO_MANY);
    EXPECT_EQ(r.ran, 10u);
    EXPECT_EQ(scriptsWithAContext(), 10u);

    // Source past the load's bytes is not compiled.
    const std::string text = "int a = 1i; int b = 2i; int c = 3i;";
    scriptedLevel({text, text, text});
    budget = SceneScriptBudget();
    budget.sourceBytes = 2 * text.size() + 10;
    r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_TOO_LONG);
    EXPECT_EQ(r.ran, 2u);

    // Poses without a script take no context and no share of the budget.
    scriptedLevel(std::vector<std::string>(100, ""));
    scriptPose("int a = 1i;");
    budget = SceneScriptBudget();
    budget.scripts = 1;
    r = runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(r.status, SCRIPTS_OK);
    EXPECT_EQ(r.ran, 1u);
    EXPECT_EQ(scriptsWithAContext(), 1u);
    freshLevelState();
}

// The start-up load shows what the budget stopped; the level still plays.
TEST(SceneScriptBudget, TheStartupLoadSaysWhenItStoppedTheScripts)
{
    groundLevel();
    for (uint32_t i = 0; i < kSceneScriptLoadScripts + 5; ++i) scriptPose("int a = 1i;");
    StartedLevel level;
    EXPECT_EQ(g_startupLevelStatus, LEVEL_OK);
    EXPECT_TRUE(level.shown("Scene scripts stopped at the script of helper point " +
                            std::to_string(kSceneScriptLoadScripts) + ": a level runs at most"));
    EXPECT_EQ(scriptsWithAContext(), kSceneScriptLoadScripts);
    level.play(10);
}

// Cars are capped at what a game holds: a stream whose vehicle records all
// share one settings blob asks for as many as it likes in a few bytes each.
TEST(LevelCars, VehiclesPastTheCapAreRefused)
{
    for (uint32_t count : {kMaxCars, kMaxCars + 1}) {
        groundLevel();
        for (uint32_t i = 0; i < count; ++i) g_gamePlay.cars.pushDefault()->headWord = 2;
        Buffer image;
        writeLevelFileImage(image);
        EXPECT_LT(image.size(), 64u * 1024u) << "shared blobs keep the level small";
        freshLevelState();
        const int32_t status = loadLevelFromBuffer(image);
        if (count == kMaxCars) {
            EXPECT_EQ(status, LEVEL_OK);
            EXPECT_EQ(g_gamePlay.cars.size(), kMaxCars);
        } else {
            EXPECT_EQ(status, (int32_t)LEVEL_BAD_SCENE + (int32_t)SCENE_TOO_MANY_CARS);
            EXPECT_EQ(levelStatusText(status), "level scene: too many vehicles");
            EXPECT_EQ(g_gamePlay.cars.size(), 0u) << "the empty level is left";
        }
    }
    freshLevelState();
}

// Shapes, triangles, vertices and corners a level may bring, each at its
// bound (the level loads) and one past it (the level is refused, the message
// names the bound, the empty level is left).
TEST(LevelShapes, ShapesTrianglesVerticesAndCornersAreBounded)
{
    forEachShapeBoundLevel([](const ShapeBoundCase& c, uint32_t extra) {
        Buffer image;
        writeLevelFileImage(image);
        freshLevelState();
        const int32_t status = loadLevelFromBuffer(image);
        if (!extra) {
            EXPECT_EQ(status, LEVEL_OK) << levelStatusText(status);
            return;
        }
        EXPECT_EQ(status, (int32_t)LEVEL_BAD_SCENE + c.status);
        EXPECT_NE(levelStatusText(status).find(c.message), std::string::npos) << levelStatusText(status);
        EXPECT_EQ(mainScene->objs.size(), 1u) << "the empty level is left";
    });

    // A mesh record whose polygon (a 4-corner face of a box) names a vertex
    // twice, at its second, third and last corner.
    for (uint32_t corner : {0u, 1u, 2u, 3u}) {
        AMESH box;
        box.makeBox(vec3(1, 1, 1), Transform());
        ASSERT_EQ((int16_t)box.polys[0], 4);
        Buffer record;
        writeMeshRecord(box, record);
        AMESH read;
        if (corner == 0) {
            EXPECT_EQ(readMeshRecord(read, record), SCENE_OK);
            continue;
        }
        // The record: the polygon entries' count, then the entries (u16).
        const uint16_t other = box.polys[1 + (corner % 3) + 1];
        std::memcpy(record.bytes.begin() + 4 + 2 * (1 + corner), &other, 2);
        EXPECT_EQ(readMeshRecord(read, record), SCENE_REPEATED_CORNER) << corner;
        EXPECT_EQ(sceneStatusMessage(SCENE_REPEATED_CORNER), "a polygon names one vertex twice");
    }

    // The editor's object record: a body past the bound is refused too.
    for (uint32_t extra : {0u, 1u}) {
        freshLevelState();
        newEmptyLevel();
        APHYSOBJ* source = fixedBody(kMaxBodyShapes + extra);
        fixBody(source);
        Buffer record;
        writeObjectRecord(*source, record, false);
        APHYSOBJ* copy = mainScene->addObject();
        EXPECT_EQ(readObjectRecord(*mainScene, *copy, record, -1), extra ? SCENE_TOO_MANY_SHAPES : SCENE_OK);
    }
    freshLevelState();
}
