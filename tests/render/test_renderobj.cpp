/*
 * Builds small meshes, mostly cubes, and checks the vertex, index, shadow and draw-range lists
 * made from them, then how a scene packs such meshes into shared batches. Faces go in as a stream
 * of a corner count followed by point numbers. buildPinnedMesh turns them into lists, reindex
 * joins the ranges of one material, and addObject appends the result to a batch and returns an
 * entry that names its place. updateObjectVertices later rewrites vertices through such an entry.
 * The base renderer draws nothing, so the checks look at lists and light values and not at pixels.
 */
#include "render/comborender.h"
#include "render/renderobj.h"
#include "render_test_util.h"

#include "core/fatal.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

TEST(RenderObj, FlatCubeHasFaceCornersReversedShadowFacesAndTwelvePinnedEdges)
{
    RenderObj obj;
    buildCube(obj, 7);
    // Corners are not shared between faces, as each face needs its own normal: 6 x 4 = 24
    // vertices, and 6 faces x 2 triangles x 3 = 36 indices.
    EXPECT_EQ(obj.meshVertices.size(), 24u);
    EXPECT_EQ(obj.meshIndices.size(), 36u);
    // 12 reversed triangles, then 12 shared edges x 6 pin indices.
    EXPECT_EQ(obj.shadowIndices.size(), 36u + 72u);
    ASSERT_EQ(obj.drawRanges.size(), 1u);
    EXPECT_EQ(obj.drawRanges[0].key, 7u);
    EXPECT_EQ(obj.drawRanges[0].count, 36u);
    // First face (0, 2, 3, 1) lies at z = -0.5 and faces -z; its fan is (0,1,2), (0,2,3).
    EXPECT_EQ(obj.meshVertices[0].normal, vec3(0.0f, 0.0f, -1.0f));
    const uint16_t fan[6] = {0, 1, 2, 0, 2, 3};
    const uint16_t reversed[6] = {0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(obj.meshIndices[i], fan[i]);
        EXPECT_EQ(obj.shadowIndices[i], reversed[i]);
    }
    // The shadow list is per face: its reversed fan, then a pin quad for every
    // edge it shares with an earlier face. A pin joins two corners at the same
    // place on each side of the edge.
    uint32_t pinQuads = 0, faceQuads = 0;
    // Both kinds of quad take six indices, so 108 / 6 = 18 steps cover the list: 6 faces and 12
    // pins.
    for (uint32_t p = 0; p < obj.shadowIndices.size(); p += 6) {
        const vec3& a0 = obj.meshVertices[obj.shadowIndices[p]].pos;      // other face, edge start
        const vec3& b0 = obj.meshVertices[obj.shadowIndices[p + 1]].pos;  // this face, edge start
        const vec3& b1 = obj.meshVertices[obj.shadowIndices[p + 2]].pos;  // this face, edge end
        const vec3& a1 = obj.meshVertices[obj.shadowIndices[p + 5]].pos;  // other face, edge end
        // Two faces that meet run along their shared edge in opposite directions, so one's start
        // lies where the other's end does. In a face's own fan these are different corners and the
        // test fails.
        if (a0 == b1 && a1 == b0)
            ++pinQuads;
        else
            ++faceQuads;
    }
    EXPECT_EQ(pinQuads, 12u);
    EXPECT_EQ(faceQuads, 6u);
    // Planar texture coordinates from the face axes: the -z face uses R = (0,1,0).
    for (const MeshVertex& v : obj.meshVertices) EXPECT_EQ(v.reserved[0] | v.reserved[1], 0u);
}

TEST(RenderObj, OpenMeshIsDrawnWithoutAShadowVolume)
{
    // One quad alone: every edge is open.
    const vec3 points[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
    // One face: its corner count, then its four point numbers. The length passed below is
    // therefore 5, while the point count is 4.
    const uint16_t polys[5] = {4, 0, 1, 2, 3};
    RenderObj obj;
    EXPECT_TRUE(obj.buildPinnedMesh(nullptr, points, polys, 4, 0, 5, 1, vec3(), 0, nullptr, 0));
    EXPECT_EQ(obj.meshVertices.size(), 4u);
    EXPECT_EQ(obj.meshIndices.size(), 6u);
    // A shadow volume has to be closed, which an edge with only one face can't give. The build
    // still succeeds, just with an empty shadow list.
    EXPECT_EQ(obj.shadowIndices.size(), 0u);
    ASSERT_EQ(obj.drawRanges.size(), 1u);
    EXPECT_EQ(obj.drawRanges[0].count, 6u);
}

TEST(RenderObj, CapPolygonsGetVerticesAndShadowButAreNotDrawn)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    RenderObj obj;
    // The last face (offset 25) closes a cut.
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 25, (uint32_t)polys.size(), 2, vec3(), 0, nullptr, 0);
    // A face takes five numbers in the stream, so offset 25 is the start of the sixth. It still
    // gets its four vertices, and only its 6 drawn indices are missing: 36 - 6 = 30.
    EXPECT_EQ(obj.meshVertices.size(), 24u);
    EXPECT_EQ(obj.meshIndices.size(), 30u);
    // The cap stays in the shadow list, since without it the volume would be open at the cut.
    EXPECT_EQ(obj.shadowIndices.size(), 36u + 72u);
    EXPECT_EQ(obj.drawRanges[0].count, 30u);
}

TEST(RenderObj, ShortTextureListFallsBackToPlanarMappingAndBadMaterialBuildsNothing)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    const float uvs[5] = {0.25f, 0.75f, 0.5f, 0.125f, 9.0f};  // two pairs and a stray value
    RenderObj obj;
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, (uint32_t)polys.size(), 1, vec3(), 0, uvs, 5);
    // The pairs go to vertices in the order they are made. Two pairs serve vertices 0 and 1; the
    // fifth value has no partner, so vertex 2 already gets planar coordinates.
    EXPECT_EQ(obj.meshVertices[0].u, 0.25f);
    EXPECT_EQ(obj.meshVertices[0].v, 0.75f);
    EXPECT_EQ(obj.meshVertices[1].u, 0.5f);
    EXPECT_EQ(obj.meshVertices[1].v, 0.125f);
    // Corner 2 of face (0, 2, 3, 1) is point 3 = (0.5, 0.5, -0.5): N = (0,0,-1),
    // R = (0,1,0), U = N x R = (1,0,0), V = N x U = (0,-1,0).
    EXPECT_FLOAT_EQ(obj.meshVertices[2].u, 0.5f);
    EXPECT_FLOAT_EQ(obj.meshVertices[2].v, -0.5f);

    RenderObj none;
    // Material 64 is refused before anything is added, so the lists stay empty and not half
    // filled.
    none.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, (uint32_t)polys.size(), 64, vec3(), 0, nullptr,
                         0);
    EXPECT_EQ(none.meshVertices.size(), 0u);
    EXPECT_EQ(none.drawRanges.size(), 0u);
}

TEST(RenderObj, SmoothBuilderSharesVerticesAndAveragesNormals)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    RenderObj obj;
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, (uint32_t)polys.size(), 4, vec3(), 1, nullptr, 0);
    // One vertex for each point and not for each corner, so 8 and not 24; the 36 indices share
    // them. This form makes no shadow list.
    ASSERT_EQ(obj.meshVertices.size(), 8u);
    EXPECT_EQ(obj.meshIndices.size(), 36u);
    EXPECT_EQ(obj.shadowIndices.size(), 0u);
    // Three faces at right angles meet in each corner, so the averaged normal has parts of 1 /
    // sqrt(3), with the signs of the corner.
    float k = 0.57735026f;
    EXPECT_NEAR(obj.meshVertices[7].normal.x, k, 1e-5f);
    EXPECT_NEAR(obj.meshVertices[7].normal.y, k, 1e-5f);
    EXPECT_NEAR(obj.meshVertices[0].normal.z, -k, 1e-5f);
    // Point 7 = (0.5, 0.5, 0.5): u = atan2(x, z) / 2pi + 0.5, v = atan2(|xz|, y) / pi.
    EXPECT_NEAR(obj.meshVertices[7].u, 0.625f, 5e-4f);  // the series arctangent's accuracy
    // atan2(0.7071, 0.5) = 0.9553, and divided by pi this is 0.3041.
    EXPECT_NEAR(obj.meshVertices[7].v, 0.30409f, 5e-4f);
}

TEST(RenderObj, AppendVerticesStopsAtTheBatchLimit)
{
    RenderObj batch, big, fits;
    batch.meshVertices.resize(30000);
    big.meshVertices.resize(40000);
    batch.verticesUploaded = 1;
    RenderEntry entry;
    // 30000 + 40000 = 70000 is past 65535, so nothing is copied and the entry gets batch -1. The
    // uploaded flag is cleared even so.
    EXPECT_EQ(batch.appendVertices(big, &entry), 1);
    EXPECT_EQ(entry.batchIndex, -1);
    EXPECT_EQ(batch.meshVertices.size(), 30000u);
    EXPECT_EQ(batch.verticesUploaded, 0);
    // An entry with batch -1 has no vertices to point at, so its indices are refused too.
    EXPECT_EQ(batch.appendIndices(big, 3, entry), -1);

    // 25535 + 40000 is exactly 65535: the limit itself still fits. The new vertices start where
    // the old ones ended, at 25535.
    batch.meshVertices.resize(25535);
    EXPECT_EQ(batch.appendVertices(big, &entry), 0);
    EXPECT_EQ(batch.meshVertices.size(), 65535u);
    EXPECT_EQ(entry.meshVertexBase, 25535u);
    EXPECT_EQ(entry.shadowVertexBase, 25535u);
    (void)fits;
}

TEST(RenderObj, ReindexJoinsRunsOfOneMaterialInOrder)
{
    RenderObj obj;
    // Each index equals its own position, so the result shows where every run came from.
    for (uint16_t i = 0; i < 18; ++i) obj.meshIndices.push_back(i);
    obj.drawRanges.push_back({5, 6});
    obj.drawRanges.push_back({2, 3});
    obj.drawRanges.push_back({5, 9});
    obj.reindex();
    ASSERT_EQ(obj.drawRanges.size(), 2u);
    EXPECT_EQ(obj.drawRanges[0].key, 2u);
    EXPECT_EQ(obj.drawRanges[0].count, 3u);
    EXPECT_EQ(obj.drawRanges[1].key, 5u);
    EXPECT_EQ(obj.drawRanges[1].count, 15u);
    // Ranges are ordered by key. Key 2 held positions 6 to 8 and comes first; the two runs of key
    // 5, 0 to 5 and 9 to 17, follow in their old order and become one range of 15.
    const uint16_t expected[18] = {6, 7, 8, 0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(obj.meshIndices[i], expected[i]) << i;
}

TEST(RenderObj, InstancesMakeBoxRingAndSpriteGeometry)
{
    RenderObj mesh;
    Transform t;
    t.x = vec3(2, 0, 0);
    t.y = vec3(0, 3, 0);
    t.z = vec3(0, 0, 12);
    t.pos = vec3(1, 2, 3);
    mesh.addInstance(t, 7);
    ASSERT_EQ(mesh.boxVertices.size(), 36u);
    EXPECT_EQ(mesh.boxVertices[0].corner, 2.0f);
    EXPECT_EQ(mesh.boxVertices[35].corner, 4.0f);
    EXPECT_NEAR(mesh.boxVertices[0].axisRatio, 2.0f, 1e-5f);  // |Z| / |X x Y| = 12 / 6
    EXPECT_EQ(mesh.ringVertices.size(), 36u);
    EXPECT_EQ(mesh.ringIndices.size(), 18u * 12u);
    // The last of the 18 segments has to wrap round to the first vertices and not run on to 36.
    for (uint16_t i : mesh.ringIndices) EXPECT_LT(i, 36u);
    EXPECT_EQ(mesh.ringIndices[6], 0u);  // cap fans around the first two ring vertices
    EXPECT_EQ(mesh.ringIndices[9], 1u);
    ASSERT_EQ(mesh.spriteVertices.size(), 6u);
    // The axis lengths add up to 2 + 3 + 12 = 17, which gives a size of about 28.33.
    EXPECT_NEAR(mesh.spriteVertices[0].size, 17.0f * 1.6666666f, 1e-4f);
    EXPECT_EQ(mesh.spriteVertices[2].cornerX, -1.0f);
}

// Scene store: batches, entries and the 65,535-vertex limit.
TEST(SceneStore, BatchesNeverPassTheVertexLimitAndEntriesNameTheirBatch)
{
    ComboRender r;
    // A cleared scene keeps one empty batch, ready for the first object.
    r.clearScene();
    EXPECT_EQ(r.allobjs.size(), 1u);
    EXPECT_EQ(r.drawBatches.size(), 1u);
    RenderObj cube;
    buildCube(cube, 9);
    cube.reindex();
    std::vector<RenderEntry> entries;
    for (int i = 0; i < 3000; ++i) entries.push_back(r.addObject(nullptr, cube));  // 72,000 vertices
    ASSERT_EQ(r.allobjs.size(), 2u);
    EXPECT_EQ(r.drawBatches.size(), 2u);
    EXPECT_EQ(r.sceneObjects.size(), 3000u);
    EXPECT_EQ(r.renderEntries.size(), 3000u);
    // 2730 x 24 = 65520, and one more cube would make 65544, so cube 2730 opens the second batch
    // with its vertices at 0.
    uint32_t perBatch = 65535 / 24;  // 2730 cubes fit the first batch
    EXPECT_EQ(entries[perBatch - 1].batchIndex, 0);
    EXPECT_EQ(entries[perBatch].batchIndex, 1);
    EXPECT_EQ(entries[perBatch].meshVertexBase, 0u);
    // Entry numbers run through the whole scene and do not start again with each batch.
    EXPECT_EQ(entries[2999].entryIndex, 2999u);
    r.reindexBatches();
    for (RenderObj& batch : r.allobjs) {
        EXPECT_LE(batch.meshVertices.size(), 65535u);
        // Indices are 16 bits wide and count from the start of their own batch, so each must stay
        // below that batch's vertex count.
        for (uint16_t i : batch.meshIndices) ASSERT_LT(i, batch.meshVertices.size());
        for (uint16_t i : batch.shadowIndices) ASSERT_LT(i, batch.meshVertices.size());
        uint32_t sum = 0;
        for (const DrawRange& d : batch.drawRanges) sum += d.count;
        EXPECT_EQ(sum, batch.meshIndices.size());
        EXPECT_EQ(batch.drawRanges.size(), 1u);  // one material, one run
    }
}

TEST(SceneStore, OneObjectPastTheLimitIsFatal)
{
    RenderObj huge;
    huge.meshVertices.resize(70000);
    // No batch could hold this object, not even an empty one, so the process ends. EXPECT_EXIT
    // runs the block in a child process and the other tests go on.
    EXPECT_EXIT(
        {
            ComboRender r;
            r.clearScene();
            r.addObject(nullptr, huge);
        },
        ::testing::ExitedWithCode(kExitAssertion), "appendVertices");
}

TEST(SceneStore, MovedMeshRewritesItsVerticesAndKeepsTextureCoordinatesForUZero)
{
    ComboRender r;
    r.clearScene();
    RenderObj cube;
    buildCube(cube, 1);
    r.addObject(nullptr, cube);
    RenderEntry second = r.addObject(nullptr, cube);
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys, 0.5f, vec3(10, 0, 0));
    Plane planes[6];
    // Each plane's normal carries its face number, so a vertex shows which plane it was given.
    for (int i = 0; i < 6; ++i) planes[i].normal = vec3(0, (float)i, 0);
    float u0 = r.allobjs[0].meshVertices[24].u;
    RenderEntry running = second;
    r.allobjs[0].verticesUploaded = 1;
    r.updateObjectVertices(running, planes, points.data(), polys.data(), 8, (uint32_t)polys.size(), 0.0f, 0.0f);
    // The call moves the entry past the 24 vertices it wrote, so several pieces can be rewritten
    // one after another. The saved entry is copied back before the second call to write the same
    // cube again.
    EXPECT_EQ(running.meshVertexBase, second.meshVertexBase + 24);
    EXPECT_EQ(r.allobjs[0].verticesUploaded, 0);
    EXPECT_EQ(r.allobjs[0].meshVertices[24].pos, points[0]);
    // Vertex 24 + 4 is the first corner of the second face, so it takes plane 1.
    EXPECT_EQ(r.allobjs[0].meshVertices[24 + 4].normal, vec3(0, 1, 0));
    EXPECT_EQ(r.allobjs[0].meshVertices[24].u, u0);
    EXPECT_EQ(r.allobjs[0].meshVertices[0].pos, cube.meshVertices[0].pos);  // the first object is untouched
    running = second;
    r.updateObjectVertices(running, planes, points.data(), polys.data(), 8, (uint32_t)polys.size(), 0.140625f, 0.5f);
    // A u other than zero puts the same pair on the rewritten vertices, while the zero above left
    // the old coordinates alone.
    EXPECT_EQ(r.allobjs[0].meshVertices[30].u, 0.140625f);
    EXPECT_EQ(r.allobjs[0].meshVertices[30].v, 0.5f);
}

TEST(SceneStore, ClearInstancesEmptiesAllListsAndAListPastSixtyFourIsFatal)
{
    ComboRender r;
    r.instances[63].push_back(Transform());
    r.clearInstances();
    EXPECT_EQ(r.instances[63].size(), 0u);
    EXPECT_EQ(r.instancesChanged, 1);
    // There are 64 lists, 0 to 63, and the index check ends the process before anything outside
    // them is touched.
    EXPECT_EXIT(r.instances[64].push_back(Transform()), ::testing::ExitedWithCode(kExitAssertion), "i2 < Size");
}

TEST(ComboRenderBase, DrawsNothingAndReportsIdle)
{
    ComboRender r;
    EXPECT_EQ(r.detail.renderPath, 2u);
    EXPECT_EQ(r.detail.count, 60u);
    EXPECT_EQ(r.renderFrame2(), -1);
    EXPECT_TRUE(r.isIdle());
    EXPECT_EQ(r.frame(), -1);
}

TEST(ComboRenderBase, NextPowerOfTwo)
{
    // Values below 1 give 1, and exact powers stay as they are. The result is 64 bits wide because
    // anything above 1 << 30 rounds up to 1 << 31, which does not fit in int32_t.
    const std::pair<int32_t, int64_t> cases[] = {
        {INT32_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 8}, {64, 64}, {65, 128},
        {1 << 30, 1 << 30}, {(1 << 30) + 1, int64_t{1} << 31}, {INT32_MAX, int64_t{1} << 31},
    };
    for (const auto& [n, p] : cases) EXPECT_EQ(nextPowerOfTwo(n), p) << n;
}

TEST(ComboRenderBase, FrameFadesTheSunInBetweenTicks180And540)
{
    ComboRender r;
    r.renderWidth = 1280;
    r.renderHeight = 720;
    // The fade is (tick - 180) / 360 held between 0 and 1: tick 360 gives 180 / 360 = 0.5.
    const std::pair<int, float> cases[] = {{0, 0.0f}, {180, 0.0f}, {360, 0.5f}, {540, 1.0f}, {9000, 1.0f}};
    for (const auto& [tick, t] : cases) {
        r.simTick = tick;
        // The light is worked out even though this frame call reports -1 for drawing nothing.
        r.frame();
        EXPECT_NEAR(r.sunColor.x, 0.567f * t, 1e-5f) << tick;
        EXPECT_NEAR(r.sunColor.z, 0.315f * t, 1e-5f) << tick;
    }
    EXPECT_NEAR(r.lightDir.len(), 1.0f, 1e-5f);
    EXPECT_EQ(r.ambientColor, vec3(0.575f, 0.69f, 0.805f));
}

TEST(RenderObj, WorldFormTakesTheMeshListsAndItsCapOffset)
{
    std::vector<vec3> pointList;
    std::vector<uint16_t> polyList;
    cubeMesh(pointList, polyList);
    arcvector<vec3> points;
    arcvector<uint16_t> polys;
    arcvector<Plane> planes;
    for (const vec3& p : pointList) points.push_back(p);
    for (uint16_t p : polyList) polys.push_back(p);
    RenderObj whole, capped;
    // With the cap offset at the end of the list no face is a cap, so all 36 indices are drawn.
    whole.buildPinnedMesh(planes, points, polys, points.size(), polys.size(), polys.size(), true, 6, vec3(), nullptr, 0);
    // 99 is cut to the 8 points and 30 polygon numbers that exist. The offset 25 then makes the
    // last face a cap, which is not drawn but still counts for the shadow.
    capped.buildPinnedMesh(planes, points, polys, 99, 25, 99, false, 6, vec3(), nullptr, 0);  // counts past the lists are cut
    EXPECT_EQ(whole.meshIndices.size(), 36u);
    EXPECT_EQ(capped.meshIndices.size(), 30u);
    EXPECT_EQ(capped.shadowIndices.size(), whole.shadowIndices.size());
    EXPECT_EQ(whole.drawRanges[0].key, 6u);
}
