// Scene scripts: the functions that build objects, the runs of every pose's
// script, the holder's listings, and scripts that ask too much or hand over
// numbers the world cannot take.
#include "level_test_util.h"
#include "shape_bound_levels.h"

#include "core/maths.h"
#include "qlang/qlang.h"
#include "scenes/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// An empty level (or, when not `fresh`, the level as it stands) with one
// scripted pose (identity frame at the origin unless given); returns the
// pose's holder after one run.
struct ScriptLevel {
    ScriptLevel(const char* text, const Transform& frame = Transform(), bool fresh = true)
    {
        if (fresh) freshLevelState();
        HelperPose* p = g_gamePlay.helperPoses.pushDefault();
        p->type = 1;
        p->rotation[0] = frame.x;
        p->rotation[1] = frame.y;
        p->rotation[2] = frame.z;
        p->position = frame.pos;
        p->script.source.appendString(text);
        g_gamePlay.world = mainScene;
    }
    ScriptHolder& holder() { return g_gamePlay.helperPoses[0].script; }
    QlangContext& context() { return *holder().context; }
    void run() { runSceneScripts(g_gamePlay); }
    APHYSOBJ& object(uint32_t id) { return mainScene->objs[holder().createdObjects[id]]; }
    // The centre of mass of object 0, in the world.
    float worldCentreY() { return object(0).trans.pos.y; }
    // The script's printed int results, through a variable the test reads.
    int32_t intVariable(const char* name)
    {
        const QlangVariable& v = context().variables[(size_t)context().varNames[name]];
        return (int32_t)context().varMem[(size_t)(v.storage - (int32_t)kQlangVarBase)];
    }
};

// The world centre of an object's shapes (static objects keep their frame
// at the origin; their shapes carry the offset).
vec3 worldCentre(const APHYSOBJ& o)
{
    vec3 sum;
    float n = 0.0f;
    for (const AMESH& m : o.ameshes) {
        vec3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
        for (const vec3& v : m.verts) {
            vec3 w = o.trans.apply(v);
            lo = vec3(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
            hi = vec3(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
        }
        sum += (lo + hi) * 0.5f;
        n += 1.0f;
    }
    for (const AELLIPSOID& e : o.ellipsoids) {
        sum += o.trans.apply(e.local.pos);
        n += 1.0f;
    }
    return sum * (1.0f / n);
}

float meshRadiusAboutY(const AMESH& m, const Transform& t)
{
    float r = 0.0f;
    for (const vec3& v : m.verts) {
        vec3 w = t.apply(v);
        r = std::max(r, std::sqrt(w.x * w.x + w.z * w.z));
    }
    return r;
}

}  // namespace

TEST(SceneScript, ObjectIdsCountFromZeroInEveryRunAndTheScriptCompilesOnce)
{
    ScriptLevel level("int a = addbox(vec3(1,1,1), vec3(0,1,0)); int b = addbox(vec3(1,1,1), vec3(3,1,0));");
    level.run();
    EXPECT_EQ(level.intVariable("a"), 0);
    EXPECT_EQ(level.intVariable("b"), 1);
    const uint32_t objects = mainScene->objs.size();
    QlangContext* context = level.holder().context;
    // A changed source is not compiled again: the same program runs, and its
    // IDs start from 0 again; the objects of the first run stay.
    level.holder().source.resize(0);
    level.holder().source.appendString("int a = addbox(vec3(1,1,1), vec3(0,9,0));");
    level.run();
    EXPECT_EQ(level.holder().context, context);
    EXPECT_EQ(level.intVariable("a"), 0);
    EXPECT_EQ(level.intVariable("b"), 1);
    EXPECT_EQ(mainScene->objs.size(), objects + 2);
    EXPECT_EQ(level.holder().createdObjects.size(), 2u);
    EXPECT_EQ(level.holder().currentMaterial, 1);
}

TEST(SceneScript, ShapesAndTheirSizes)
{
    ScriptLevel level("addcylinder(vec3(0,0,0), 2, vec3(0,4,0), 2);"
                      "addellipsoid(vec3(2,4,6), vec3(10,1,0));"
                      "addbox(vec3(2,4,6), vec3(-10,2,0));");
    level.run();
    ASSERT_EQ(level.holder().createdObjects.size(), 3u);
    // Radius arguments act as diameters: 2 gives a cylinder of radius 1.
    APHYSOBJ& cylinder = level.object(0);
    ASSERT_EQ(cylinder.ameshes.size(), 1u);
    EXPECT_NEAR(meshRadiusAboutY(cylinder.ameshes[0], cylinder.trans), 1.0f, 1e-3f);
    // Ellipsoid semi-axes are half the total size.
    APHYSOBJ& ellipsoid = level.object(1);
    ASSERT_EQ(ellipsoid.ellipsoids.size(), 1u);
    EXPECT_NEAR(ellipsoid.ellipsoids[0].local.x.len(), 1.0f, 1e-5f);
    EXPECT_NEAR(ellipsoid.ellipsoids[0].local.z.len(), 3.0f, 1e-5f);
    EXPECT_LT((ellipsoid.trans.apply(ellipsoid.ellipsoids[0].local.pos) - vec3(10, 1, 0)).len(), 1e-4f);
    // Concrete, the current material at the start, makes static objects.
    EXPECT_EQ(level.object(2).state, APHYSOBJ::Static);
    EXPECT_LT((worldCentre(level.object(2)) - vec3(-10, 2, 0)).len(), 1e-4f);
}

TEST(SceneScript, MaterialsAndObjectIdsAreChecked)
{
    struct Case {
        const char* text;
        const char* stop;
    } cases[] = {
        {"selectmaterial(53i); addbox(vec3(1,1,1), vec3(0,0,0));", kScriptNoSuchMaterial},
        {"selectmaterial(-1i);", kScriptNoSuchMaterial},
        {"selectmaterial(52i); addbox(vec3(1,1,1), vec3(0,0,0));", ""},
        {"addbox(vec3(1,1,1), vec3(0,0,0)); setmaterial(1i, 20i);", kScriptNoSuchObject},
        {"addbox(vec3(1,1,1), vec3(0,0,0)); setmaterial(0i, 53i);", kScriptNoSuchMaterial},
        {"rotateobj(-1i, vec3(0,0,0), vec3(0,1,0));", kScriptNoSuchObject},
        {"cut(0i, vec3(1,0,0), vec3(0,0,0));", kScriptNoSuchObject},
    };
    for (const Case& c : cases) {
        ScriptLevel level(c.text);
        level.run();
        EXPECT_EQ(level.context().stopMessage, c.stop) << c.text;
    }
    // A material selected with 52 is what the next object gets; wood moves.
    ScriptLevel wood("selectmaterial(20i); addbox(vec3(1,1,1), vec3(0,5,0)); selectmaterial(52i);"
                     "addbox(vec3(1,1,1), vec3(0,7,0)); setmaterial(1i, 1i);");
    wood.run();
    EXPECT_EQ(wood.object(0).state, APHYSOBJ::Active);
    EXPECT_EQ(wood.object(0).ameshes[0].materiali, 20);
    EXPECT_EQ(wood.object(1).state, APHYSOBJ::Static);
    EXPECT_EQ(wood.object(1).ameshes[0].materiali, 1);
}

TEST(SceneScript, BeginAndEndMergeAGroup)
{
    ScriptLevel level("beginobject(); addbox(vec3(1,1,1), vec3(0,1,0)); addbox(vec3(1,1,1), vec3(2,1,0));"
                      "int first = endobject(); int again = endobject();");
    level.run();
    EXPECT_EQ(level.intVariable("first"), 0);
    EXPECT_EQ(level.intVariable("again"), -1);
    EXPECT_EQ(level.context().stopMessage, "");
    APHYSOBJ& merged = level.object(0);
    EXPECT_EQ(merged.ameshes.size(), 2u);
    EXPECT_EQ(level.object(1).state, APHYSOBJ::Empty);
    // The merged body is dynamic, centred between its two boxes.
    EXPECT_EQ(merged.state, APHYSOBJ::Active);
    EXPECT_LT((merged.trans.pos - vec3(1, 1, 0)).len(), 1e-4f);
}

TEST(SceneScript, CutKeepsTheSideOppositeTheNormal)
{
    ScriptLevel level("selectmaterial(20i); int b = addbox(vec3(2,2,2), vec3(0,0,0)); cut(b, vec3(3,0,0), vec3(0,0,0));");
    level.run();
    APHYSOBJ& box = level.object(0);
    ASSERT_EQ(box.ameshes.size(), 1u);
    float maxX = -1e9f, minX = 1e9f;
    for (const vec3& v : box.ameshes[0].verts) {
        vec3 w = box.trans.apply(v);
        maxX = std::max(maxX, w.x);
        minX = std::min(minX, w.x);
    }
    EXPECT_NEAR(maxX, 0.0f, 1e-4f);
    EXPECT_NEAR(minX, -1.0f, 1e-4f);
    EXPECT_NEAR(box.mass, 4.0f * g_materials[20].density, 1e-2f);
}

TEST(SceneScript, RotateAndTransform)
{
    ScriptLevel level("int a = addbox(vec3(2,1,1), vec3(2,0,0)); rotateobj(a, vec3(0,0,0), vec3(0,1.5707963,0));"
                      "int b = addbox(vec3(1,1,1), vec3(0,0,5)); rotateobj(b, vec3(1,2,3), vec3(0,0,0));");
    level.run();
    // A quarter turn about y through the origin, as the engine's rotation
    // vectors turn: the box's centre and its x axis turn alike.
    vec3 centre(2, 0, 0), axis(1, 0, 0);
    rotateByRotationVector(centre, vec3(0, 1.5707963f, 0));
    rotateByRotationVector(axis, vec3(0, 1.5707963f, 0));
    EXPECT_NEAR(std::fabs(centre.z), 2.0f, 1e-4f);
    EXPECT_LT((worldCentre(level.object(0)) - centre).len(), 1e-4f);
    EXPECT_LT((level.object(0).trans.x - axis).len(), 1e-4f);
    // No rotation leaves the pose.
    EXPECT_LT((worldCentre(level.object(1)) - vec3(0, 0, 5)).len(), 1e-6f);
    EXPECT_LT((level.object(1).trans.y - vec3(0, 1, 0)).len(), 1e-6f);

    ScriptLevel all("addbox(vec3(1,1,1), vec3(1,0,0)); addbox(vec3(1,1,1), vec3(0,0,1));"
                    "transformall(vec3(0,10,0), vec3(0,3.14159265,0));");
    all.run();
    // A half turn about y, then the offset.
    EXPECT_LT((worldCentre(all.object(0)) - vec3(-1, 10, 0)).len(), 1e-4f);
    EXPECT_LT((worldCentre(all.object(1)) - vec3(0, 10, -1)).len(), 1e-4f);
}

TEST(SceneScript, HostVariablesFromThePose)
{
    // A box centred on inputrot stands at the bound rotation vector.
    ScriptLevel identity("addbox(vec3(1,1,1), inputrot); addbox(vec3(1,1,1), inputpos);");
    identity.run();
    EXPECT_LT(worldCentre(identity.object(0)).len(), 1e-6f);

    Transform turned;
    turned.x = vec3(0, 0, -1);
    turned.z = vec3(1, 0, 0);
    turned.pos = vec3(4, 5, 6);
    ScriptLevel quarter("addbox(vec3(1,1,1), inputrot); addbox(vec3(1,1,1), inputpos);", turned);
    quarter.run();
    const vec3 r = worldCentre(quarter.object(0));
    // The angle comes from the engine's own series arctangent, which is
    // within 2e-3 of pi/4 at the argument 1.
    EXPECT_NEAR(std::fabs(r.y), 1.5707963f, 3e-3f);
    EXPECT_NEAR(r.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.z, 0.0f, 1e-5f);
    EXPECT_LT((worldCentre(quarter.object(1)) - vec3(4, 5, 6)).len(), 1e-4f);
}

TEST(SceneScript, ListingsAndErrors)
{
    ScriptLevel level("addbox(vec3(1,1,1), vec3(0,0,0));");
    EXPECT_STREQ(level.holder().errorMessage(), "?");
    EXPECT_EQ(level.holder().describeFunction(), "");
    // Before a successful compile the listing is the functions a script may call.
    ASSERT_TRUE(prepareScriptContext(g_gamePlay, 0));
    EXPECT_FALSE(prepareScriptContext(g_gamePlay, 1));
    std::string list = level.holder().listFunctions();
    EXPECT_NE(list.find("int    addbox(vec3 totalSize,vec3 centerPosition);\n"), std::string::npos);
    EXPECT_NE(list.find("void   beginobject();\n"), std::string::npos);
    level.run();
    EXPECT_STREQ(level.holder().errorMessage(), "");
    // An empty help word describes nothing (it used to be fatal).
    level.context().helpWord = "";
    EXPECT_EQ(level.holder().describeFunction(), "");
    level.context().helpWord = "addcylinder";
    EXPECT_EQ(level.holder().describeFunction(),
              "int addcylinder(vec3 posA,float radiusA,vec3 posB,float radiusB);\n // creates a cylinder, who's "
              "center line matches the line between posA, and posB");
    level.context().helpWord = "nosuchfunction";
    EXPECT_EQ(level.holder().describeFunction(), "");

    // A script that does not compile builds nothing and keeps its error.
    ScriptLevel broken("addbox(vec3(1,1,1) vec3(0,0,0));");
    broken.run();
    EXPECT_STRNE(broken.holder().errorMessage(), "");
    EXPECT_EQ(broken.holder().createdObjects.size(), 0u);
}

TEST(SceneScript, TooManyObjectsStopsTheRun)
{
    ScriptLevel level("int i = 0i; while (i < 3000i) { addbox(vec3(1,1,1), vec3(0, i, 0)); i += 1i; }");
    level.run();
    EXPECT_EQ(level.context().stopMessage, kScriptTooManyObjects);
    EXPECT_EQ(mainScene->objs.size(), OBJPERSCENE);
    EXPECT_EQ(level.holder().createdObjects.size(), OBJPERSCENE - 1);
}

// Numbers that are not finite, or sizes and points no mass can be computed
// from, stop the run before they reach the world.
TEST(SceneScript, NonFiniteNumbersStopTheRun)
{
    const char* scripts[] = {
        "float z = 0; addbox(vec3(1/z, 1, 1), vec3(0,0,0));",
        "float z = 0; addbox(vec3(1, 1, 1), vec3(0, 0/z, 0));",
        "float z = 0; addellipsoid(vec3(1, 1, 1), vec3(0, -1/z, 0));",
        "float z = 0; addcylinder(vec3(0,0,0), 1/z, vec3(0,1,0), 1);",
        "addcylinder(vec3(0,0,0), 1, vec3(0,0,0), 1);",
        "addbox(vec3(10000000, 1, 1), vec3(0,0,0));",
        "float z = 0; int a = addbox(vec3(1,1,1), vec3(0,0,0)); rotateobj(a, vec3(0,0,0), vec3(0, 1/z, 0));",
        "float z = 0; int a = addbox(vec3(1,1,1), vec3(0,0,0)); cut(a, vec3(0, 0/z, 0), vec3(0,0,0));",
        "int a = addbox(vec3(1,1,1), vec3(0,0,0)); int i = 0i;"
        "while (i < 100i) { transformall(vec3(900000, 0, 0), vec3(0,0,0)); i += 1i; }"
        "addbox(vec3(1,1,1), vec3(0,0,0)); endobject();",
    };
    for (const char* text : scripts) {
        ScriptLevel level(text);
        level.run();
        EXPECT_EQ(level.context().stopMessage, kScriptBadNumber) << text;
        for (const APHYSOBJ& o : mainScene->objs) {
            EXPECT_TRUE(std::isfinite(o.trans.pos.x) && std::isfinite(o.mass)) << text;
        }
    }
}

TEST(SceneScript, ALevelsScriptsBuildAtPreparation)
{
    ScriptLevel level("addbox(vec3(4,1,4), vec3(0,0.5,0)); selectmaterial(20i); addbox(vec3(1,1,1), vec3(0,2,0));");
    prepareLevelForPlay(0);
    ASSERT_EQ(level.holder().createdObjects.size(), 2u);
    EXPECT_EQ(level.object(0).state, APHYSOBJ::Static);
    EXPECT_EQ(level.object(1).state, APHYSOBJ::Active);
    EXPECT_EQ(level.holder().currentMaterial, 1);
}

// The natives pay for the objects, shapes and polygons they touch from the
// load's step budget, so that endless loops of them end as soon as loops of
// plain instructions do; the language alone would let each loop below run
// hundreds of thousands of times in the budget.
TEST(SceneScript, NativesAreChargedByTheWorkTheyDo)
{
    const std::string box = "addbox(vec3(1,1,1), vec3(0, i, 0));";
    const std::string body20 = "beginobject(); int i = 0i; while (i < 20i) { " + box + " i += 1i; } int b = endobject();";
    struct Case {
        const char* name;
        std::string script;  // counts its calls in n
        int32_t maxCalls;
    };
    const Case cases[] = {
        {"rotateobj of a box", "int i = 0i; int b = " + box + " int n = 0i;"
         " while (1i) { rotateobj(b, vec3(0,0,0), vec3(0,0.1,0)); n += 1i; }", 15000},
        {"rotateobj of a body of 20 boxes", body20 + " int n = 0i;"
         " while (1i) { rotateobj(b, vec3(0,0,0), vec3(0,0.1,0)); n += 1i; }", 1500},
        {"transformall over 100 boxes", "int i = 0i; while (i < 100i) { " + box + " i += 1i; } int n = 0i;"
         " while (1i) { transformall(vec3(0,0,0), vec3(0,0.001,0)); n += 1i; }", 150},
        {"setmaterial of a body of 20 boxes", body20 + " int n = 0i; while (1i) { setmaterial(b, 1i); n += 1i; }", 20},
        {"cut of a cylinder", "int c = addcylinder(vec3(0,0,0), 2, vec3(0,10,0), 2); float y = 9.5; int n = 0i;"
         " while (1i) { cut(c, vec3(0.01,1,0), vec3(0,y,0)); y -= 0.001; n += 1i; }", 60},
        {"a body of boxes", "int n = 0i; while (1i) { " + body20 + " n += 1i; }", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptLevel level(c.script.c_str());
        SceneScriptBudget budget;
        budget.steps = 3000000;
        const SceneScriptsReport r = runSceneScripts(g_gamePlay, budget);
        EXPECT_EQ(r.status, SCRIPTS_OUT_OF_STEPS);
        EXPECT_EQ(level.context().stopMessage, kQlangStepLimitMessage);
        EXPECT_LE(level.context().steps, budget.steps);
        EXPECT_GE(level.intVariable("n"), 1);
        EXPECT_LE(level.intVariable("n"), c.maxCalls);
    }

    // A group too dear to merge is left as it was: the boxes stay apart.
    ScriptLevel level(("beginobject(); int i = 0i; while (i < 100i) { " + box + " i += 1i; } endobject();").c_str());
    SceneScriptBudget budget;
    budget.steps = 2000000;
    runSceneScripts(g_gamePlay, budget);
    EXPECT_EQ(level.context().stopMessage, kQlangStepLimitMessage);
    ASSERT_EQ(level.holder().createdObjects.size(), 100u);
    for (uint32_t id = 0; id < 100; ++id) EXPECT_EQ(level.object(id).ameshes.size(), 1u) << id;

    // Within the budget, a group as large as a body may be is merged into
    // one body, weighed once.
    ScriptLevel merged("beginobject(); int i = 0i; float y = 0; while (i < 32i) {"
                       " addbox(vec3(1,1,1), vec3(0,y,0)); y += 0.01; i += 1i; } endobject();");
    merged.run();
    EXPECT_EQ(merged.context().stopMessage, "");
    EXPECT_EQ(merged.object(0).ameshes.size(), 32u);
    EXPECT_EQ(merged.object(0).state, APHYSOBJ::Active);
    EXPECT_NEAR(merged.worldCentreY(), 0.155f, 0.01f);
}

// What scripts build is held to the level's bounds, counted with what the
// level holds: each row at its bound (the run ends well) and one past it
// (the run stops with the message naming the bound; the shape past it is
// not kept). The level before the script is made by `fill`.
TEST(SceneScript, ShapesTrianglesAndVerticesStayWithinTheLevelsBounds)
{
    struct Case {
        const char* name;
        void (*fill)(uint32_t extra);
        const char* script;
        const char* message;
    };
    // A box is 1 shape, 12 triangles and 8 vertices; a cylinder of 32
    // segments 1 shape, 124 triangles and 64 vertices; a cut of a box may
    // add 2 triangles and 2 vertices for each of its 6 faces.
    const Case cases[] = {
        {"endobject: shapes of a body", [](uint32_t) {},
         "beginobject(); int i = 0i; while (i < 33i) { addellipsoid(vec3(1,1,1), vec3(0,0,0)); i += 1i; }"
         " endobject();",
         "(kMaxBodyShapes)"},
        {"addellipsoid: shapes of the level",
         [](uint32_t extra) {
             for (uint32_t b = 0; b + 1 < kMaxWorldShapes / kMaxBodyShapes; ++b) fixBody(fixedBody(kMaxBodyShapes));
             if (extra) fixBody(fixedBody(1));
         },
         "int i = 0i; while (i < 32i) { addellipsoid(vec3(1,1,1), vec3(0,i,0)); i += 1i; }",
         "the level has more than 4096 shapes (kMaxWorldShapes)"},
        {"addbox: triangles", [](uint32_t extra) { meshBody(120, kMaxWorldTriangles - 12 + extra); },
         "addbox(vec3(1,1,1), vec3(0,0,0));", "(kMaxWorldTriangles)"},
        {"addcylinder: triangles", [](uint32_t extra) { meshBody(120, kMaxWorldTriangles - 124 + extra); },
         "addcylinder(vec3(0,0,0), 2, vec3(0,1,0), 2);", "(kMaxWorldTriangles)"},
        {"addcylinder: vertices", [](uint32_t extra) { meshBody(kMaxWorldVertices - 64 + extra, 1); },
         "addcylinder(vec3(0,0,0), 2, vec3(0,1,0), 2);",
         "the level's meshes have more than 200000 vertices (kMaxWorldVertices)"},
        {"cut: triangles", [](uint32_t extra) { meshBody(120, kMaxWorldTriangles - 12 - 12 + extra); },
         "int b = addbox(vec3(1,1,1), vec3(0,0,0)); cut(b, vec3(1,1,0), vec3(0.2,0,0));", "(kMaxWorldTriangles)"},
        {"cut: vertices", [](uint32_t extra) { meshBody(kMaxWorldVertices - 8 - 12 + extra, 1); },
         "int b = addbox(vec3(1,1,1), vec3(0,0,0)); cut(b, vec3(1,1,0), vec3(0.2,0,0));", "(kMaxWorldVertices)"},
    };
    for (const Case& c : cases) {
        for (uint32_t extra : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (extra ? ", past the bound" : ", at the bound"));
            // The body row is past its bound by the script: at the bound it
            // merges 32 ellipsoids.
            std::string text = c.script;
            if (!extra) {
                const size_t at = text.find("33i");
                if (at != std::string::npos) text.replace(at, 3, "32i");
            }
            freshLevelState();
            newEmptyLevel();
            c.fill(extra);
            ScriptLevel level(text.c_str(), Transform(), false);
            const ShapeTally before = ShapeTally::of(*mainScene);
            const SceneScriptsReport report = runSceneScripts(g_gamePlay);
            const std::string stopped = level.context().stopMessage;
            const ShapeTally after = ShapeTally::of(*mainScene);
            const bool past = extra != 0;
            if (!past) {
                EXPECT_EQ(stopped, "");
                EXPECT_EQ(report.status, SCRIPTS_OK) << report.message;
                EXPECT_GT(after.shapes, before.shapes);
            } else {
                EXPECT_NE(stopped.find(c.message), std::string::npos) << stopped;
                // The load shows it.
                EXPECT_EQ(report.status, SCRIPTS_SHAPES_BOUNDED);
                EXPECT_NE(report.message.find("helper point 0: "), std::string::npos) << report.message;
                EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
            }
            EXPECT_LE(after.shapes, kMaxWorldShapes);
            EXPECT_LE(after.triangles, kMaxWorldTriangles);
            EXPECT_LE(after.vertices, kMaxWorldVertices);
            for (const APHYSOBJ& o : mainScene->objs) {
                if (o.state != APHYSOBJ::Empty) {
                    EXPECT_LE(o.ameshes.size() + o.ellipsoids.size(), kMaxBodyShapes);
                }
            }
        }
    }

    // A load's scripts share the level's room: with one shape left, the
    // first of two scripts takes it and the second is stopped.
    freshLevelState();
    newEmptyLevel();
    for (uint32_t b = 0; b + 1 < kMaxWorldShapes / kMaxBodyShapes; ++b) fixBody(fixedBody(kMaxBodyShapes));
    fixBody(fixedBody(kMaxBodyShapes - 1));
    ScriptLevel first("addellipsoid(vec3(1,1,1), vec3(0,0,0));", Transform(), false);
    ScriptLevel second("addellipsoid(vec3(1,1,1), vec3(0,2,0));", Transform(), false);
    const SceneScriptsReport report = runSceneScripts(g_gamePlay);
    EXPECT_EQ(g_gamePlay.helperPoses[0].script.context->stopMessage, "");
    EXPECT_NE(g_gamePlay.helperPoses[1].script.context->stopMessage.find("(kMaxWorldShapes)"), std::string::npos);
    EXPECT_EQ(report.status, SCRIPTS_SHAPES_BOUNDED);
    EXPECT_NE(report.message.find("helper point 1: "), std::string::npos) << report.message;
    EXPECT_EQ(ShapeTally::of(*mainScene).shapes, kMaxWorldShapes);
    freshLevelState();
}

// Shapes 5e-14 m across weigh a subnormal mass, whose reciprocal is not
// finite: no centre of mass. The bodies stay static, the run says so, and
// the script goes on.
TEST(SceneScript, ShapesWithoutAFiniteMassAreLeftStaticAndSaidSo)
{
    ScriptLevel level("selectmaterial(20); float t = 0.0000001; t = t * t * 5;"
                      "addbox(vec3(t, t, t), vec3(1, 2, 3)); addellipsoid(vec3(t, t, t), vec3(0, 0, 0));"
                      "addbox(vec3(1, 1, 1), vec3(0, 5, 0));");
    const SceneScriptsReport report = runSceneScripts(g_gamePlay);
    EXPECT_EQ(report.status, SCRIPTS_BODY_REFUSED);
    EXPECT_NE(report.message.find("give no finite mass"), std::string::npos) << report.message;
    ASSERT_EQ(level.holder().createdObjects.size(), 3u);
    EXPECT_EQ(level.object(0).state, APHYSOBJ::Static);
    EXPECT_EQ(level.object(1).state, APHYSOBJ::Static);
    EXPECT_EQ(level.object(2).state, APHYSOBJ::Active);
    EXPECT_NEAR(level.object(2).mass, 1.1f, 1e-5f);
}
