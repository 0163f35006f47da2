#include "physics_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CarLightState g_car;
bool lookupCar(uint32_t cari, CarLightState& out)
{
    if (cari != 0) return false;
    out = g_car;
    return true;
}

// A renderer stand-in that records what the hand-off gives it.
struct Recorder {
    int clears = 0, batches = 0, reindexes = 0, instanceClears = 0;
    std::vector<const RenderObj*> added;
    std::vector<std::pair<uint32_t, vec3>> instances;
    std::vector<std::pair<float, float>> vertexUpdates;
    std::vector<int32_t> centres;
    uint32_t sceneMode = 99;
    float light[3] = {0, 0, 0};
};
Recorder g_rec;

void plugRecorder()
{
    g_rec = Recorder();
    RenderHandoff h;
    h.clearScene = [](void*) { ++g_rec.clears; };
    h.addObject = [](void*, const RenderObj& obj) {
        g_rec.added.push_back(&obj);
        RenderEntry e;
        e.index = (int32_t)g_rec.added.size() - 1;
        return e;
    };
    h.openBatch = [](void*) { ++g_rec.batches; };
    h.reindexBatches = [](void*) { ++g_rec.reindexes; };
    h.clearInstances = [](void*) { ++g_rec.instanceClears; };
    h.appendInstance = [](void*, uint32_t list, const Transform& f) { g_rec.instances.push_back({list, f.pos}); };
    h.updateObjectVertices = [](void*, const RenderEntry&, const arcvector<Plane>&, const arcvector<vec3>&,
                                const arcvector<uint16_t>&, uint32_t, uint32_t, float u, float v) {
        g_rec.vertexUpdates.push_back({u, v});
    };
    h.setObjectCentre = [](void*, int32_t index, const vec3&) { g_rec.centres.push_back(index); };
    h.setLightFactors = [](void*, float a, float b, float c) {
        g_rec.light[0] = a;
        g_rec.light[1] = b;
        g_rec.light[2] = c;
    };
    h.setSceneMode = [](void*, uint32_t flag) { g_rec.sceneMode = flag; };
    g_renderHandoff = h;
}

struct Plugged {
    Plugged()
    {
        plugRecorder();
        g_carLightLookup = lookupCar;
        g_car = CarLightState();
    }
    ~Plugged()
    {
        g_renderHandoff = RenderHandoff();
        g_carLightLookup = nullptr;
        g_physicsHooks.appMode = nullptr;
    }
};

}  // namespace

TEST(PhysicsHandoff, LightMaterial)
{
    Plugged plugged;
    g_car.lights = 1;
    g_car.brake = 0.1f;
    EXPECT_EQ(lightMaterial(37, -1, 0), 37);  // 0.1 is not above 0.1
    g_car.brake = 0.11f;
    EXPECT_EQ(lightMaterial(37, -1, 0), 38);
    EXPECT_EQ(lightMaterial(33, 35, 0), 36);  // the override decides
    EXPECT_EQ(lightMaterial(33, -1, 0), 34);
    EXPECT_EQ(lightMaterial(40, -1, 0), 40);
    EXPECT_EQ(lightMaterial(33, -1, 0xFFFFFFFFu), 33);
    EXPECT_EQ(lightMaterial(39, -1, 0), 39);
    g_car.reversing = 1;
    EXPECT_EQ(lightMaterial(39, -1, 0), 40);
    EXPECT_EQ(lightMaterial(41, -1, 0), 41);
    EXPECT_EQ(lightMaterial(12, -1, 0), 12);
    EXPECT_EQ(lightMaterial(35, -1, 5), 35);  // no such car
    g_car.lights = 0;
    EXPECT_EQ(lightMaterial(35, -1, 0), 35);
}

TEST(PhysicsHandoff, RenderMeshOfAnObject)
{
    auto w = newWorld();
    APHYSOBJ* o = addBoxBody(*w, vec3(1, 1, 1), vec3(2, 3, 4));
    o->ameshes[0].materiali = 39;  // a light part is built under the common light code
    o->updateRenderObject(0xFFFFFFFFu);
    const RenderObj& r = o->renderObj;
    EXPECT_EQ(r.vertices.size(), 24u);  // six quads, one vertex per corner
    EXPECT_EQ(r.indices.size(), 36u);
    EXPECT_EQ(r.vertices[0].material, 32);
    EXPECT_EQ(r.dynamic, 1);
    EXPECT_EQ(r.centre, vec3(2, 3, 4));
    EXPECT_EQ(r.radius, o->radius);
    EXPECT_EQ(r.vertices[0].position, o->ameshes[0].verts[r.vertices[0].pin]);  // local data for moving objects

    o->ameshes[0].materialOverride = 5;  // planar texture coordinates
    o->makeStatic(*w);
    o->updateRenderObject(0xFFFFFFFFu);
    EXPECT_EQ(o->renderObj.vertices[0].material, 5);
    EXPECT_EQ(o->renderObj.dynamic, 0);
    EXPECT_EQ(o->renderObj.vertices[0].position, o->ameshes[0].wverts[o->renderObj.vertices[0].pin]);
    bool textured = false;
    for (const RenderVertex& v : o->renderObj.vertices)
        if (v.u != 0.5f) textured = true;
    EXPECT_TRUE(textured);

    APHYSOBJ* bare = w->addObject();
    bare->trans.pos = vec3(7, 8, 9);
    bare->radius = 2.5f;
    bare->updateRenderObject(0xFFFFFFFFu);
    EXPECT_EQ(bare->renderObj.centre, vec3(7, 8, 9));
    EXPECT_EQ(bare->renderObj.radius, 2.5f);
    EXPECT_EQ(bare->renderObj.vertices.size(), 0u);
}

TEST(PhysicsHandoff, SubmitRebuildsThenSendsOnlyMovedObjects)
{
    Plugged plugged;
    auto w = newWorld();
    APHYSOBJ* ground = w->addObject();
    addBoxMesh(*ground, vec3(10, 1, 10));
    ground->setMaterial(*w, g_materials[0]);
    APHYSOBJ* lamp = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 5, 0));
    lamp->ameshes[0].materiali = 39;
    lamp->cari = 0;
    APHYSOBJ* hidden = addBoxBody(*w, vec3(1, 1, 1), vec3(5, 5, 0));
    hidden->renderFlags = 8;
    AMESH road;
    road.makeBox(vec3(3, 0.1f, 3), Transform());
    road.setPose(Transform());
    w->staticMeshes.push_back(road);
    w->prepare(0);

    w->submitToRenderer();
    EXPECT_EQ(g_rec.clears, 1);
    EXPECT_EQ(g_rec.batches, 1);
    EXPECT_EQ(g_rec.reindexes, 1);
    ASSERT_EQ(g_rec.added.size(), 3u);  // the static ground, the road piece, the lamp
    EXPECT_EQ(g_rec.added[0], &ground->renderObj);
    EXPECT_EQ(g_rec.added[1]->radius, -1e35f);
    EXPECT_EQ(g_rec.added[2], &lamp->renderObj);
    EXPECT_EQ(lamp->renderEntry.index, 2);
    EXPECT_EQ(g_rec.light[1], 0.75f);
    EXPECT_EQ(g_rec.sceneMode, 1u);
    EXPECT_TRUE(g_rec.vertexUpdates.empty());  // nothing moved since its entry
    EXPECT_EQ(w->renderSceneDirty, 0);

    lamp->trans.pos.y = 4.0f;
    g_car.reversing = 1;
    w->submitToRenderer();
    EXPECT_EQ(g_rec.clears, 1);  // no rebuild
    ASSERT_EQ(g_rec.vertexUpdates.size(), 1u);
    EXPECT_EQ(g_rec.vertexUpdates[0].first, 0.265625f);  // reversing light on: code 40
    EXPECT_EQ(g_rec.vertexUpdates[0].second, 0.5f);
    EXPECT_EQ(g_rec.centres.back(), 2);
    g_car.reversing = 0;
    w->submitToRenderer();
    EXPECT_EQ(g_rec.vertexUpdates.back().first, 0.234375f);  // code 39
    EXPECT_EQ(g_rec.instanceClears, 3);
}

TEST(PhysicsHandoff, EllipsoidsBecomeInstancesAndBadCodesAreSkipped)
{
    Plugged plugged;
    auto w = newWorld();
    APHYSOBJ* wheel = w->addObject();
    addEllipsoid(*wheel, vec3(0.5f, 0.5f, 0.5f));
    addEllipsoid(*wheel, vec3(0.5f, 0.5f, 0.5f), vec3(0, 2, 0));
    addEllipsoid(*wheel, vec3(0.5f, 0.5f, 0.5f), vec3(0, 4, 0));
    wheel->updateMass(*w, 0, false, true);
    wheel->ellipsoids[0].materiali = 15;
    wheel->ellipsoids[1].materialOverride = 64;  // no such instance list
    wheel->ellipsoids[2].materiali = 33;
    wheel->cari = 0;
    g_car.lights = 1;
    AWHEELSUSPENSION s;
    wheel->wheelLink = &s;
    wheel->velocity = vec3(1, 0, 0);
    w->submitToRenderer();
    ASSERT_EQ(g_rec.instances.size(), 2u);
    EXPECT_EQ(g_rec.instances[0].first, 15u);
    EXPECT_EQ(g_rec.instances[0].second, wheel->ellipsoids[0].world.pos + vec3(1, 0, 0));  // one step ahead
    EXPECT_EQ(g_rec.instances[1].first, 34u);  // front light on
    wheel->wheelLink = nullptr;
}

TEST(PhysicsHandoff, EditorModeAndExtraObjects)
{
    Plugged plugged;
    int32_t mode = 1;
    g_physicsHooks.appMode = &mode;
    auto w = newWorld();
    APHYSOBJ* hidden = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    hidden->renderFlags = 8;
    APHYSOBJ* extra = w->extraObjs.pushDefault();
    addBoxMesh(*extra, vec3(1, 1, 1));
    extra->updateRenderObject(0xFFFFFFFFu);
    extra->radius = 1.0f;
    extra->updateRenderObject(0xFFFFFFFFu);
    w->extraObjsVisible = 1;
    w->submitToRenderer();
    // With the extra objects shown, hidden objects stay out.
    ASSERT_EQ(g_rec.added.size(), 1u);
    EXPECT_EQ(g_rec.added[0], &extra->renderObj);
    EXPECT_EQ(g_rec.sceneMode, 0u);

    w->extraObjsVisible = 0;
    w->renderSceneDirty = 1;
    g_rec.added.clear();
    w->submitToRenderer();
    ASSERT_EQ(g_rec.added.size(), 1u);  // in the editor every object is drawn
    EXPECT_EQ(g_rec.added[0], &hidden->renderObj);

    mode = 0;
    w->extraObjsVisible = 1;
    w->renderSceneDirty = 1;
    g_rec.added.clear();
    w->submitToRenderer();
    EXPECT_EQ(w->extraObjsVisible, 0);  // play mode hides the editor's objects
    EXPECT_TRUE(g_rec.added.empty());
}

TEST(PhysicsHandoffDeathTest, AnExtraObjectWithoutRenderMeshEndsTheRebuild)
{
    auto w = newWorld();
    w->extraObjs.pushDefault();
    w->extraObjsVisible = 1;
    int32_t mode = 1;
    g_physicsHooks.appMode = &mode;
    EXPECT_EXIT(w->submitToRenderer(), ::testing::ExitedWithCode(kExitAssertion), "obj.renderObj.radius != 0.0");
    g_physicsHooks.appMode = nullptr;
}
