// The hand-off to the renderer with the meshes real levels hold: open road
// surfaces, meshes put together by appending, objects drawn before their
// first pose, and the pieces a break leaves behind.
#include "snapshot_test_util.h"

#include <gtest/gtest.h>

namespace {

struct SceneRenderer : ComboRender {
    void lock() override {}
    void unlock() override {}
};

struct Plugged {
    SceneRenderer renderer;
    Plugged() { g_renderer = &renderer; }
    ~Plugged() { g_renderer = nullptr; }
};

uint32_t corners(uint16_t count)
{
    int32_t n = (int16_t)count;
    return (uint32_t)(n < 0 ? -n : n);
}

// An n x n field of unit quads facing up at height y, open along its border.
AMESH roadField(int n, float y)
{
    AMESH m;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) m.verts.push_back(vec3((float)x, y, (float)z));
    auto corner = [n](int x, int z) { return (uint16_t)(z * (n + 1) + x); };
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            const uint16_t quad[5] = {4, corner(x, z), corner(x, z + 1), corner(x + 1, z + 1), corner(x + 1, z)};
            for (uint16_t q : quad) m.polys.push_back(q);
        }
    m.update();
    m.setPose(Transform());
    return m;
}

// Two boxes put together into one mesh: every count of the result is negative.
AMESH appendedBoxes()
{
    AMESH left, right, both;
    left.makeBox(vec3(0.5f, 0.5f, 0.5f), at(-1, 0, 0));
    right.makeBox(vec3(0.5f, 0.5f, 0.5f), at(1, 0, 0));
    left.faceLength = left.polys.size();
    right.faceLength = right.polys.size();
    both.appendMesh(left);
    both.appendMesh(right);
    both.update();
    return both;
}

// The vertices of one mesh at a running place in its batch, one per polygon
// corner, against the mesh's world vertices; gives the place after it.
uint32_t expectBatchHoldsWorldCorners(const ComboRender& r, int32_t batchIndex, uint32_t at, const AMESH& m)
{
    const RenderObj& batch = r.allobjs[(uint32_t)batchIndex];
    for (uint32_t p = 0; p < m.polys.size(); p += corners(m.polys[p]) + 1)
        for (uint32_t i = 0; i < corners(m.polys[p]); ++i, ++at)
            EXPECT_EQ(batch.meshVertices[at].pos, m.wverts[m.polys[p + 1 + i]]) << at;
    return at;
}

}  // namespace

TEST(HandoffMeshData, OpenRoadSurfacesGoThroughPrepareAndTheHandoff)
{
    Plugged plugged;
    SceneRenderer& r = plugged.renderer;
    auto w = newWorld();
    // A static object whose only mesh is an open surface, a road field of the
    // world's own, and a box falling onto them.
    APHYSOBJ* kerb = w->addObject();
    kerb->ameshes.push_back(roadField(2, 0.1f));
    kerb->makeStatic(*w);
    w->staticMeshes.push_back(roadField(4, 0.0f));
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2, 1, 2));
    w->prepare(0);
    ASSERT_EQ(w->meshRenderObjs.size(), 1u);
    EXPECT_EQ(w->meshRenderObjs[0].meshVertices.size(), 64u);
    EXPECT_EQ(w->meshRenderObjs[0].meshIndices.size(), 96u);
    EXPECT_EQ(w->meshRenderObjs[0].shadowIndices.size(), 0u);  // open: no shadow volume
    EXPECT_GT(w->meshRenderObjs[0].radius, 2.8f);

    w->submitToRenderer();
    ASSERT_EQ(r.sceneObjects.size(), 3u);
    EXPECT_EQ(r.sceneObjects[kerb->renderEntry.entryIndex].meshIndices.size(), 24u);
    EXPECT_EQ(r.sceneObjects[1].meshIndices.size(), 96u);  // the road field
    EXPECT_EQ(r.sceneObjects[box->renderEntry.entryIndex].shadowIndices.size(), 36u + 72u);
    EXPECT_EQ(r.allobjs[0].meshIndices.size(), 24u + 96u);
    for (const RenderObj& batch : r.allobjs)
        for (uint16_t i : batch.meshIndices) ASSERT_LT(i, batch.meshVertices.size());

    // The box lands on the road and is handed over where it stands.
    for (int i = 0; i < 30; ++i) w->step();
    w->submitToRenderer();
    expectBatchHoldsWorldCorners(r, box->renderEntry.batchIndex, box->renderEntry.meshVertexBase, box->ameshes[0]);
}

TEST(HandoffMeshData, AppendedMeshesWithNegativeCounts)
{
    Plugged plugged;
    SceneRenderer& r = plugged.renderer;
    auto w = newWorld();
    AMESH both = appendedBoxes();
    ASSERT_EQ(both.polys[0], 0xFFFCu);  // -4

    // One as the world's own static mesh, one as a moving body's shape.
    AMESH road = both;
    road.setPose(at(0, 0, 5));
    w->staticMeshes.push_back(road);
    APHYSOBJ* body = w->addObject();
    body->trans.pos = vec3(0, 3, 0);
    body->ameshes.push_back(both);
    body->updateMass(*w, 0, false, true);
    w->prepare(0);
    const RenderObj& roadMesh = w->meshRenderObjs[0];
    EXPECT_EQ(roadMesh.meshVertices.size(), 48u);
    EXPECT_EQ(roadMesh.meshIndices.size(), 72u);
    EXPECT_EQ(roadMesh.shadowIndices.size(), 2u * (36u + 72u));  // two closed boxes
    EXPECT_EQ(body->renderObj.meshVertices.size(), 48u);
    EXPECT_EQ(body->renderObj.meshIndices.size(), 72u);

    w->submitToRenderer();
    ASSERT_EQ(r.sceneObjects.size(), 2u);
    body->trans.pos = vec3(0, 2, 1);
    body->updateShapeTransforms();
    w->submitToRenderer();
    EXPECT_EQ(r.sceneObjects[body->renderEntry.entryIndex].centre, vec3(0, 2, 1));
    uint32_t end = expectBatchHoldsWorldCorners(r, body->renderEntry.batchIndex, body->renderEntry.meshVertexBase,
                                                body->ameshes[0]);
    EXPECT_EQ(end, body->renderEntry.meshVertexBase + 48u);
}

TEST(HandoffMeshData, AnObjectRenderedBeforeItsFirstPose)
{
    Plugged plugged;
    SceneRenderer& r = plugged.renderer;
    auto w = newWorld();
    APHYSOBJ* body = w->addObject();
    body->trans.pos = vec3(4, 2, 0);
    addBoxMesh(*body, vec3(1, 1, 1));
    ASSERT_EQ(body->state, APHYSOBJ::Active);
    ASSERT_TRUE(body->ameshes[0].wverts.empty());  // never posed

    body->updateRenderObject(0xFFFFFFFFu);
    EXPECT_EQ(body->renderObj.meshVertices.size(), 24u);  // from its own vertices
    EXPECT_EQ(body->renderObj.meshIndices.size(), 36u);
    body->radius = 2.0f;
    body->renderObj.radius = 0.0f;  // built again by the hand-off
    w->submitToRenderer();
    ASSERT_EQ(r.sceneObjects.size(), 1u);
    EXPECT_EQ(r.allobjs[body->renderEntry.batchIndex].meshVertices.size(), 24u);

    // Not posed and moved: nothing to send yet, nothing overwritten.
    body->trans.pos = vec3(4, 1, 0);
    w->submitToRenderer();
    EXPECT_EQ(r.sceneObjects[0].centre, vec3(4, 2, 0));
    // Posed, it is handed over where it stands.
    body->updateShapeTransforms();
    w->submitToRenderer();
    expectBatchHoldsWorldCorners(r, body->renderEntry.batchIndex, body->renderEntry.meshVertexBase, body->ameshes[0]);
    EXPECT_EQ(r.sceneObjects[0].centre, vec3(4, 1, 0));
}

TEST(HandoffMeshData, PiecesOfABrokenObjectAreDrawnInTheNextHandoff)
{
    Plugged plugged;
    SceneRenderer& r = plugged.renderer;
    auto w = newWorld();
    snapscene::ground(*w, 20.0f);
    // A beam on two supports; a heavy ball falls on its middle.
    APHYSOBJ* left = w->addObject();
    left->trans.pos = vec3(-2, 0.5f, 0);
    addBoxMesh(*left, vec3(0.3f, 0.5f, 0.5f));
    left->makeStatic(*w);
    APHYSOBJ* right = w->addObject();
    right->trans.pos = vec3(2, 0.5f, 0);
    addBoxMesh(*right, vec3(0.3f, 0.5f, 0.5f));
    right->makeStatic(*w);
    addBoxBody(*w, vec3(2.5f, 0.1f, 0.4f), vec3(0, 1.1f, 0));
    snapscene::ball(*w, 0.3f, vec3(0, 2.0f, 0), 30.0f)->velocity = vec3(0, -0.05f, 0);
    w->prepare(0);
    w->objs[3].massLimit = 0.05f;
    w->submitToRenderer();
    ASSERT_EQ(w->renderSceneDirty, 0);
    ASSERT_EQ(r.sceneObjects.size(), 5u);  // three static boxes, the beam, the ball

    uint32_t objects = w->objs.size();
    for (int i = 0; i < 200 && w->objs.size() == objects; ++i) {
        w->step();
        EXPECT_EQ(w->renderSceneDirty, w->objs.size() > objects ? 1 : 0);  // marked by the step that broke it
        if (w->objs.size() == objects) w->submitToRenderer();
    }
    ASSERT_GT(w->objs.size(), objects + 1);
    ASSERT_EQ(w->objs[3].state, APHYSOBJ::Empty);

    // The next hand-off rebuilds the scene: every piece in it with its own
    // render mesh, the broken beam gone.
    w->submitToRenderer();
    EXPECT_EQ(w->renderSceneDirty, 0);
    EXPECT_EQ(r.sceneObjects.size(), 3u + 1u + (w->objs.size() - objects));
    for (uint32_t i = objects; i < w->objs.size(); ++i) {
        const APHYSOBJ& piece = w->objs[i];
        ASSERT_LT(piece.renderEntry.entryIndex, r.sceneObjects.size()) << i;
        const RenderObj& copy = r.sceneObjects[piece.renderEntry.entryIndex];
        EXPECT_GT(copy.meshVertices.size(), 0u) << i;
        EXPECT_EQ(copy.meshVertices.size(), piece.renderObj.meshVertices.size()) << i;
    }
    // As they fly, each piece rewrites its own vertices.
    w->step();
    w->submitToRenderer();
    for (uint32_t i = objects; i < w->objs.size(); ++i) {
        const APHYSOBJ& piece = w->objs[i];
        uint32_t at = piece.renderEntry.meshVertexBase;
        for (const AMESH& m : piece.ameshes) at = expectBatchHoldsWorldCorners(r, piece.renderEntry.batchIndex, at, m);
    }
}
