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

// The renderer's own scene store (no device needed), counting the lock.
struct CountingRenderer : ComboRender {
    int locks = 0, unlocks = 0;
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }
};

// Plugs a fresh renderer and the car lookup for one test.
struct Plugged {
    CountingRenderer renderer;
    Plugged()
    {
        g_renderer = &renderer;
        g_carLightLookup = lookupCar;
        g_car = CarLightState();
    }
    ~Plugged()
    {
        g_renderer = nullptr;
        g_carLightLookup = nullptr;
        g_physicsHooks.appMode = nullptr;
    }
};

bool contains(const arcvector<vec3>& points, const vec3& p)
{
    for (const vec3& q : points)
        if (q == p) return true;
    return false;
}

// The vertices of one mesh at an entry's place in its batch, one per polygon
// corner, against the mesh's world data; u = 0 leaves the texture alone.
void expectBatchHoldsWorldMesh(const ComboRender& r, const RenderEntry& entry, const AMESH& m, float u, float v)
{
    const RenderObj& batch = r.allobjs[(uint32_t)entry.batchIndex];
    uint32_t at = entry.meshVertexBase;
    uint32_t face = 0;
    for (uint32_t p = 0; p < m.polys.size(); ++face) {
        uint32_t n = m.polys[p];
        for (uint32_t i = 0; i < n; ++i, ++at) {
            const MeshVertex& mv = batch.meshVertices[at];
            EXPECT_EQ(mv.pos, m.wverts[m.polys[p + 1 + i]]) << at;
            EXPECT_EQ(mv.normal, m.wplanes[face].normal) << at;
            if (u != 0.0f) {
                EXPECT_EQ(mv.u, u) << at;
                EXPECT_EQ(mv.v, v) << at;
            }
        }
        p += n + 1;
    }
}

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
    EXPECT_EQ(r.meshVertices.size(), 24u);  // six quads, one vertex per corner
    EXPECT_EQ(r.meshIndices.size(), 36u);
    ASSERT_EQ(r.drawRanges.size(), 1u);
    EXPECT_EQ(r.drawRanges[0].key, 32u);
    EXPECT_EQ(r.centre, vec3(2, 3, 4));
    EXPECT_EQ(r.radius, o->radius);
    for (const MeshVertex& mv : r.meshVertices)
        EXPECT_TRUE(contains(o->ameshes[0].verts, mv.pos));  // local data for moving objects

    o->ameshes[0].materialOverride = 5;  // planar texture coordinates from the local corners
    o->makeStatic(*w);
    o->updateRenderObject(0xFFFFFFFFu);
    ASSERT_EQ(o->renderObj.drawRanges.size(), 1u);
    EXPECT_EQ(o->renderObj.drawRanges[0].key, 5u);
    bool centred = false, planar = false;
    for (const MeshVertex& mv : o->renderObj.meshVertices) {
        EXPECT_TRUE(contains(o->ameshes[0].wverts, mv.pos));  // world data for static objects
        if (mv.u == 0.5f && mv.v == 0.5f) centred = true;       // the upright sides
        if (mv.u == 1.0f || mv.u == -1.0f) planar = true;       // top and bottom: local x and z
    }
    EXPECT_TRUE(centred);
    EXPECT_TRUE(planar);

    // Polygons from the first cap on get vertices but are not drawn.
    o->ameshes[0].firstCapOffset = o->ameshes[0].polys.size() - 5;
    o->updateRenderObject(0xFFFFFFFFu);
    EXPECT_EQ(o->renderObj.meshVertices.size(), 24u);
    EXPECT_EQ(o->renderObj.meshIndices.size(), 30u);

    APHYSOBJ* bare = w->addObject();
    bare->trans.pos = vec3(7, 8, 9);
    bare->radius = 2.5f;
    bare->updateRenderObject(0xFFFFFFFFu);
    EXPECT_EQ(bare->renderObj.centre, vec3(7, 8, 9));
    EXPECT_EQ(bare->renderObj.radius, 2.5f);
    EXPECT_EQ(bare->renderObj.meshVertices.size(), 0u);
}

TEST(PhysicsHandoff, SubmitRebuildsTheSceneThenRewritesOnlyMovedObjects)
{
    Plugged plugged;
    CountingRenderer& r = plugged.renderer;
    r.lightFactors[0] = r.lightFactors[1] = r.lightFactors[2] = 0.0f;
    r.effectsEnabled = 7;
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
    EXPECT_EQ(r.locks, 1);
    EXPECT_EQ(r.unlocks, 1);
    EXPECT_EQ(r.lightFactors[0], 0.5f);
    EXPECT_EQ(r.lightFactors[1], 0.75f);
    EXPECT_EQ(r.lightFactors[2], 1.0f);
    EXPECT_EQ(r.effectsEnabled, 1u);
    EXPECT_EQ(w->renderSceneDirty, 0);
    // The static ground and the road piece in the first batch, the lamp in its own.
    ASSERT_EQ(r.sceneObjects.size(), 3u);
    ASSERT_EQ(r.renderEntries.size(), 3u);
    EXPECT_EQ(r.allobjs.size(), 2u);
    EXPECT_EQ(r.sceneObjects[0].meshVertices.size(), ground->renderObj.meshVertices.size());
    EXPECT_EQ(r.sceneObjects[1].radius, -1e35f);
    EXPECT_EQ(ground->renderEntry.batchIndex, 0);
    EXPECT_EQ(ground->renderEntry.entryIndex, 0u);
    EXPECT_EQ(lamp->renderEntry.batchIndex, 1);
    EXPECT_EQ(lamp->renderEntry.entryIndex, 2u);
    EXPECT_EQ(lamp->renderEntry.meshVertexBase, 0u);
    EXPECT_NE(lamp->renderEntry.transform.pos, vec3(0, 5, 0));  // not marked as handed over at its pose
    const vec3 storedPos = lamp->renderEntry.transform.pos;
    EXPECT_EQ(hidden->renderEntry.entryIndex, 0xFFFFFFFFu);  // hidden in play: never handed over
    // The batches are regrouped by material: each holds one run per material.
    EXPECT_EQ(r.allobjs[1].drawRanges.size(), 1u);
    // The lamp has not moved since the rebuild, yet its batch holds it where it
    // stands, not its local mesh at the origin.
    expectBatchHoldsWorldMesh(r, lamp->renderEntry, lamp->ameshes[0], 0.234375f, 0.5f);
    EXPECT_NE(r.allobjs[1].meshVertices[0].pos, lamp->renderObj.meshVertices[0].pos);

    lamp->trans.pos.y = 4.0f;
    lamp->updateShapeTransforms();
    g_car.reversing = 1;
    w->submitToRenderer();
    EXPECT_EQ(r.sceneObjects.size(), 3u);  // no rebuild
    expectBatchHoldsWorldMesh(r, lamp->renderEntry, lamp->ameshes[0], 0.265625f, 0.5f);  // reversing light on
    EXPECT_EQ(r.sceneObjects[2].centre, vec3(0, 4, 0));
    EXPECT_EQ(lamp->renderEntry.transform.pos, storedPos);  // the stored entry is not changed
    EXPECT_EQ(lamp->renderEntry.meshVertexBase, 0u);

    g_car.reversing = 0;
    w->submitToRenderer();
    expectBatchHoldsWorldMesh(r, lamp->renderEntry, lamp->ameshes[0], 0.234375f, 0.5f);
    EXPECT_EQ(r.locks, 3);
    EXPECT_EQ(r.unlocks, 3);

    w->renderSceneDirty = 1;  // a changed scene is rebuilt from the start
    w->submitToRenderer();
    EXPECT_EQ(r.sceneObjects.size(), 3u);
    EXPECT_EQ(r.allobjs.size(), 2u);
}

TEST(PhysicsHandoff, AMovedObjectWritesOnlyItsOwnVertices)
{
    Plugged plugged;
    CountingRenderer& r = plugged.renderer;
    auto w = newWorld();
    // Two meshes, the first with a display code the renderer draws nothing for.
    APHYSOBJ* a = w->addObject();
    a->trans.pos = vec3(0, 5, 0);
    addBoxMesh(*a, vec3(1, 1, 1), vec3(0, 3, 0)).materialOverride = 70;
    addBoxMesh(*a, vec3(1, 1, 1));
    a->updateMass(*w, 0, false, true);
    APHYSOBJ* b = addBoxBody(*w, vec3(1, 1, 1), vec3(5, 5, 0));
    w->prepare(0);
    w->submitToRenderer();
    ASSERT_EQ(r.sceneObjects.size(), 2u);
    ASSERT_EQ(r.sceneObjects[0].meshVertices.size(), 24u);
    ASSERT_EQ(b->renderEntry.meshVertexBase, 24u);
    const RenderObj& batch = r.allobjs[1];
    MeshVertex bFirst = batch.meshVertices[24];

    // The undrawn mesh is passed over, so the drawn one lands on its own vertices.
    a->trans.pos.x = 1.0f;
    a->updateShapeTransforms();
    w->submitToRenderer();
    expectBatchHoldsWorldMesh(r, a->renderEntry, a->ameshes[1], 0.0f, 0.0f);
    EXPECT_EQ(batch.meshVertices[24].pos, bFirst.pos);
    vec3 sent = a->trans.pos;
    EXPECT_EQ(r.sceneObjects[0].centre, sent);

    // Meshes changed since the scene was built: the entry no longer fits them,
    // and the object waits for the next rebuild instead of overwriting b.
    a->ameshes[0].materialOverride = 3;
    a->trans.pos.x = 2.0f;
    a->updateShapeTransforms();
    w->submitToRenderer();
    EXPECT_EQ(batch.meshVertices[24].pos, bFirst.pos);
    EXPECT_EQ(r.sceneObjects[0].centre, sent);

    // An object that never entered the scene sends nothing either.
    APHYSOBJ* late = addBoxBody(*w, vec3(1, 1, 1), vec3(-5, 5, 0));
    late->updateShapeTransforms();
    std::vector<MeshVertex> before(batch.meshVertices.begin(), batch.meshVertices.end());
    w->submitToRenderer();
    ASSERT_EQ(batch.meshVertices.size(), before.size());
    for (uint32_t i = 0; i < before.size(); ++i) EXPECT_EQ(batch.meshVertices[i].pos, before[i].pos) << i;

    a->updateRenderObject(0xFFFFFFFFu);  // as the editor does after changing a mesh
    w->renderSceneDirty = 1;
    w->submitToRenderer();
    EXPECT_EQ(r.sceneObjects.size(), 3u);
    EXPECT_EQ(r.sceneObjects[0].meshVertices.size(), 48u);
}

TEST(PhysicsHandoff, EllipsoidsBecomeInstancesOfTheirLightCode)
{
    Plugged plugged;
    CountingRenderer& r = plugged.renderer;
    auto w = newWorld();
    APHYSOBJ* wheel = w->addObject();
    addEllipsoid(*wheel, vec3(0.5f, 0.5f, 0.5f));
    addEllipsoid(*wheel, vec3(0.5f, 0.5f, 0.5f), vec3(0, 4, 0));
    wheel->updateMass(*w, 0, false, true);
    wheel->ellipsoids[0].materiali = 15;
    wheel->ellipsoids[1].materiali = 33;
    wheel->cari = 0;
    g_car.lights = 1;
    AWHEELSUSPENSION s;
    wheel->wheelLink = &s;
    wheel->velocity = vec3(1, 0, 0);
    r.instances[15].push_back(Transform());  // last frame's instances go
    w->submitToRenderer();
    ASSERT_EQ(r.instances[15].size(), 1u);
    EXPECT_EQ(r.instances[15][0].pos, wheel->ellipsoids[0].world.pos + vec3(1, 0, 0));  // one step ahead
    EXPECT_EQ(r.instances[15][0].x, wheel->ellipsoids[0].world.x);
    ASSERT_EQ(r.instances[34].size(), 1u);  // front light on
    EXPECT_EQ(r.instances[33].size(), 0u);
    EXPECT_EQ(r.instancesChanged, 1);

    wheel->ellipsoids[1].materialOverride = 64;  // no such instance list
    EXPECT_EXIT(w->submitToRenderer(), ::testing::ExitedWithCode(kExitAssertion), "i2 < Size");
    wheel->wheelLink = nullptr;
}

TEST(PhysicsHandoff, EditorModeAndExtraObjects)
{
    Plugged plugged;
    CountingRenderer& r = plugged.renderer;
    int32_t mode = 1;
    g_physicsHooks.appMode = &mode;
    auto w = newWorld();
    APHYSOBJ* hidden = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    hidden->renderFlags = 8;
    APHYSOBJ* extra = w->extraObjs.pushDefault();
    addBoxMesh(*extra, vec3(1, 1, 1));
    extra->radius = 1.0f;
    extra->updateShapeTransforms();
    extra->updateRenderObject(0xFFFFFFFFu);
    addEllipsoid(*extra, vec3(0.5f, 0.5f, 0.5f)).materiali = 36;
    w->extraObjsVisible = 1;
    w->submitToRenderer();
    // With the extra objects shown, hidden objects stay out.
    ASSERT_EQ(r.sceneObjects.size(), 1u);
    EXPECT_EQ(r.sceneObjects[0].meshVertices.size(), extra->renderObj.meshVertices.size());
    EXPECT_EQ(extra->renderEntry.entryIndex, 0u);
    EXPECT_EQ(r.instances[36].size(), 1u);  // the extra object's ellipsoid, without light switching
    EXPECT_EQ(r.effectsEnabled, 0u);

    uint32_t submode = 1;  // the editor playing its level
    g_physicsHooks.editorSubmode = &submode;
    w->extraObjsVisible = 0;
    w->renderSceneDirty = 1;
    w->submitToRenderer();
    ASSERT_EQ(r.sceneObjects.size(), 1u);  // in the editor every object is drawn
    EXPECT_EQ(hidden->renderEntry.entryIndex, 0u);
    EXPECT_EQ(r.effectsEnabled, 1u);
    g_physicsHooks.editorSubmode = nullptr;

    mode = 0;
    w->extraObjsVisible = 1;
    w->renderSceneDirty = 1;
    w->submitToRenderer();
    EXPECT_EQ(w->extraObjsVisible, 0);  // play mode hides the editor's objects
    EXPECT_TRUE(r.sceneObjects.empty());
    EXPECT_EQ(r.effectsEnabled, 1u);
}

TEST(PhysicsHandoff, WithoutARendererNothingIsHandedOver)
{
    g_renderer = nullptr;
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 5, 0));
    w->prepare(0);
    w->submitToRenderer();
    EXPECT_EQ(w->renderSceneDirty, 1);  // the first renderer gets the whole scene
    EXPECT_EQ(box->renderEntry.entryIndex, 0xFFFFFFFFu);
    box->submitMeshes(box->renderEntry);
}

TEST(PhysicsHandoffDeathTest, AnExtraObjectWithoutRenderMeshEndsTheRebuild)
{
    Plugged plugged;
    auto w = newWorld();
    w->extraObjs.pushDefault();
    w->extraObjsVisible = 1;
    int32_t mode = 1;
    g_physicsHooks.appMode = &mode;
    EXPECT_EXIT(w->submitToRenderer(), ::testing::ExitedWithCode(kExitAssertion), "obj.renderObj.radius != 0.0");
}
