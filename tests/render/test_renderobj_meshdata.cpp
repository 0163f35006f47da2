// Render meshes built from the meshes levels, cuts and appends leave behind:
// open surfaces, negative corner counts, broken lists and unusable positions.
#include "render/comborender.h"
#include "render/renderobj.h"
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// An n x n field of unit quads facing up, sharing their inner edges: open
// along its border, like a road surface.
void roadField(std::vector<vec3>& points, std::vector<uint16_t>& polys, int n)
{
    points.clear();
    polys.clear();
    // Points are stored row by row, (n + 1) to a row and as many rows, so n = 3 gives 16 points.
    // The corner formula below depends on this order.
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) points.push_back(vec3((float)x, 0.0f, (float)z));
    // With n = 3 a row holds four points, so corner(1, 2) is 2 * 4 + 1 = 9.
    auto corner = [n](int x, int z) { return (uint16_t)(z * (n + 1) + x); };
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // A polygon is its corner count followed by its corners. Going along +z first and then
            // +x makes the normal +y; the reverse order would turn the road face down.
            const uint16_t quad[5] = {4, corner(x, z), corner(x, z + 1), corner(x + 1, z + 1), corner(x + 1, z)};
            polys.insert(polys.end(), quad, quad + 5);
        }
}

// The same list with every count negated, as appending a mesh leaves it.
std::vector<uint16_t> negatedCounts(const std::vector<uint16_t>& polys)
{
    std::vector<uint16_t> out = polys;
    // The step is read from the untouched input, because the count in the copy has just been
    // negated: 4 has become 0xFFFC and would throw the walk far past the end. Corner entries stay
    // as they are.
    for (size_t at = 0; at < out.size(); at += polys[at] + 1) out[at] = (uint16_t)(int16_t)(-(int16_t)polys[at]);
    return out;
}

// Compares bit patterns, not values, so 0 and -0 differ while two equal NaN patterns match. Empty
// arrays are settled by their size alone and never reach memcmp.
template <class T>
bool sameBytes(const arcvector<T>& a, const arcvector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.first, b.first, a.size() * sizeof(T)) == 0);
}

// Covers the four arrays a build appends to; other members, such as centre and radius, are not
// compared.
bool sameRenderObj(const RenderObj& a, const RenderObj& b)
{
    return sameBytes(a.meshVertices, b.meshVertices) && sameBytes(a.meshIndices, b.meshIndices) &&
           sameBytes(a.shadowIndices, b.shadowIndices) && sameBytes(a.drawRanges, b.drawRanges);
}

}  // namespace

TEST(RenderMeshData, OpenMeshesAreDrawnAndOnlyTheyLoseTheirShadowVolume)
{
    std::vector<vec3> cubePoints, roadPoints;
    std::vector<uint16_t> cubePolys, roadPolys;
    cubeMesh(cubePoints, cubePolys);
    roadField(roadPoints, roadPolys, 3);
    RenderObj closedOnly;
    buildCube(closedOnly, 2);

    // A closed cube, then the open road field, then the cube again (open box below).
    RenderObj obj;
    // The cube goes in first so that its indices start from the same base as in closedOnly. Only
    // then can the two shadow lists be compared byte for byte.
    buildCube(obj, 2);
    ASSERT_TRUE(obj.buildPinnedMesh(nullptr, roadPoints.data(), roadPolys.data(), (uint32_t)roadPoints.size(), 0,
                                    (uint32_t)roadPolys.size(), 2, vec3(), 0, nullptr, 0));
    // The flat builder gives each face corners of its own: 6 faces * 4 = 24 for the cube and 9
    // quads * 4 = 36 for the road.
    EXPECT_EQ(obj.meshVertices.size(), 24u + 36u);
    // A quad becomes two triangles, six indices: 6 * 6 = 36 and 9 * 6 = 54.
    EXPECT_EQ(obj.meshIndices.size(), 36u + 54u);
    // The cube's shadow volume is untouched; the road adds none.
    ASSERT_EQ(obj.shadowIndices.size(), closedOnly.shadowIndices.size());
    EXPECT_EQ(std::memcmp(obj.shadowIndices.first, closedOnly.shadowIndices.first, obj.shadowIndices.size() * 2), 0);
    // The road's triangles face up and use its own corners.
    for (uint32_t i = 36; i < obj.meshIndices.size(); ++i) {
        // Vertices 0..23 belong to the cube and 24..59 to the road. An index outside that range
        // would mean the second build forgot to add its vertex base.
        ASSERT_GE(obj.meshIndices[i], 24u);
        ASSERT_LT(obj.meshIndices[i], 60u);
        EXPECT_EQ(obj.meshVertices[obj.meshIndices[i]].normal, vec3(0, 1, 0));
    }

    // A box whose last face was cut away and never capped: drawn, no shadow.
    RenderObj openBox;
    // Each cube face takes five entries, so a list length of 25 instead of 30 leaves out the sixth
    // face without editing the list.
    ASSERT_TRUE(openBox.buildPinnedMesh(nullptr, cubePoints.data(), cubePolys.data(), 8, 0, 25, 4, vec3(), 0,
                                        nullptr, 0));
    EXPECT_EQ(openBox.meshVertices.size(), 20u);
    EXPECT_EQ(openBox.meshIndices.size(), 30u);
    // One missing face costs the box its whole shadow volume, while its five remaining faces are
    // still drawn (20 vertices, 30 indices).
    EXPECT_EQ(openBox.shadowIndices.size(), 0u);

    // The smooth builder makes no shadow volume anyway and draws the road alike.
    RenderObj smooth;
    ASSERT_TRUE(smooth.buildPinnedMesh(nullptr, roadPoints.data(), roadPolys.data(), (uint32_t)roadPoints.size(), 0,
                                       (uint32_t)roadPolys.size(), 2, vec3(), 1, nullptr, 0));
    // With flag 1 neighbouring quads share vertices, so the 4 x 4 points give 16 vertices where
    // the flat builder made 36. The triangle count is the same.
    EXPECT_EQ(smooth.meshVertices.size(), 16u);
    EXPECT_EQ(smooth.meshIndices.size(), 54u);
}

TEST(RenderMeshData, NegativeCountsAreTakenByTheirSize)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    std::vector<uint16_t> negated = negatedCounts(polys);
    ASSERT_EQ(negated[0], 0xFFFCu);  // -4
    for (uint32_t flags : {0u, 1u}) {
        // 25 is where the sixth face starts in the list, so a cap start that falls inside a
        // negated list is tried as well as 0.
        for (uint32_t capStart : {0u, 25u}) {
            RenderObj plain, appended;
            ASSERT_TRUE(plain.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, capStart, 30, 5, vec3(), flags,
                                              nullptr, 0));
            ASSERT_TRUE(appended.buildPinnedMesh(nullptr, points.data(), negated.data(), 8, capStart, 30, 5, vec3(),
                                                 flags, nullptr, 0));
            EXPECT_TRUE(sameRenderObj(plain, appended)) << flags << " " << capStart;
        }
    }
    RenderObj flat;
    flat.buildPinnedMesh(nullptr, points.data(), negated.data(), 8, 0, 30, 5, vec3(), 0, nullptr, 0);
    // The twelve triangles give 36 indices, and each of the twelve edges adds a quad of two
    // triangles: 12 * 6 = 72.
    EXPECT_EQ(flat.shadowIndices.size(), 36u + 72u);  // still a closed mesh with twelve pinned edges
}

TEST(RenderMeshData, BrokenListsAreRefusedAndLeaveTheObjectAsItWas)
{
    const vec3 points[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
    struct Case {
        const char* name;
        std::vector<uint16_t> polys;
        uint32_t vertexCount;
        int32_t material;
    };
    // 0xFFFB is -5, but only four corners follow it. 0x8000 is -32768, whose size does not fit in
    // an int16_t. In the corner case the first triangle is valid, so a builder that appended
    // polygons while still checking would leave it behind. Materials run from 0 to 63.
    const Case cases[] = {
        {"count past the end", {4, 0, 1, 2}, 4, 1},
        {"negative count past the end", {0xFFFB, 0, 1, 2, 3}, 4, 1},
        {"most negative count", {0x8000, 0, 1, 2}, 4, 1},
        {"corner past the vertices", {3, 0, 1, 2, 3, 0, 2, 9}, 4, 1},
        {"no vertices at all", {3, 0, 1, 2}, 0, 1},
        {"material past 63", {3, 0, 1, 2}, 4, 64},
        {"negative material", {3, 0, 1, 2}, 4, -1},
    };
    for (const Case& c : cases) {
        for (uint32_t flags : {0u, 1u}) {
            // The object already holds a cube, so the comparison catches lost or changed contents
            // as well as a partly appended polygon.
            RenderObj obj, before;
            buildCube(obj, 3);
            before = obj;
            EXPECT_FALSE(obj.buildPinnedMesh(nullptr, points, c.polys.data(), c.vertexCount, 0,
                                             (uint32_t)c.polys.size(), c.material, vec3(), flags, nullptr, 0))
                << c.name;
            EXPECT_TRUE(sameRenderObj(obj, before)) << c.name << " flags " << flags;
        }
    }
    // A polygon of no corners is walked past and builds nothing of its own.
    const uint16_t withEmpty[6] = {0, 4, 0, 1, 2, 3};
    RenderObj obj;
    EXPECT_TRUE(obj.buildPinnedMesh(nullptr, points, withEmpty, 4, 0, 6, 1, vec3(), 0, nullptr, 0));
    EXPECT_EQ(obj.meshVertices.size(), 4u);
    EXPECT_EQ(obj.meshIndices.size(), 6u);
}

TEST(RenderMeshData, PositionsThatAreNotNumbersBuildNoShadowVolume)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    // Only one of the eight corners is spoiled, and only in x. The drawn counts stay those of a
    // whole cube, yet no part of the shadow volume is built.
    points[7].x = std::numeric_limits<float>::quiet_NaN();
    RenderObj obj;
    ASSERT_TRUE(obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, 30, 3, vec3(), 0, nullptr, 0));
    EXPECT_EQ(obj.meshVertices.size(), 24u);
    EXPECT_EQ(obj.meshIndices.size(), 36u);
    EXPECT_EQ(obj.shadowIndices.size(), 0u);
}

TEST(RenderMeshData, AnObjectNeverOutgrowsOneBatch)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    RenderObj obj;
    // Leaves room for exactly one flat cube of 24 vertices, which puts the next build right on the
    // limit.
    obj.meshVertices.resize(kMaxBatchVertices - 24);
    EXPECT_TRUE(obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, 30, 3, vec3(), 0, nullptr, 0));
    EXPECT_EQ(obj.meshVertices.size(), kMaxBatchVertices);  // exactly full
    EXPECT_EQ(obj.drawRanges.size(), 1u);
    EXPECT_FALSE(obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, 30, 3, vec3(), 0, nullptr, 0));
    // The smooth builder must keep the limit too; both refusals leave the counts checked below
    // unchanged.
    EXPECT_FALSE(obj.buildPinnedMesh(nullptr, points.data(), polys.data(), 8, 0, 30, 3, vec3(), 1, nullptr, 0));
    EXPECT_EQ(obj.meshVertices.size(), kMaxBatchVertices);
    EXPECT_EQ(obj.meshIndices.size(), 36u);
    // The accepted cube's vertices follow the filler, so its indices must start at
    // kMaxBatchVertices - 24 and still fit in 16 bits.
    for (uint16_t i : obj.meshIndices) EXPECT_GE(i, kMaxBatchVertices - 24);

    // So the scene store always finds room for it in a batch of its own.
    ComboRender r;
    r.clearScene();
    RenderObj cube;
    buildCube(cube, 3);
    // The small cube occupies batch 0 first. The full object cannot fit beside it and has to open
    // batch 1, where it starts at vertex 0.
    r.addObject(nullptr, cube);
    RenderEntry entry = r.addObject(nullptr, obj);
    EXPECT_EQ(entry.batchIndex, 1);
    EXPECT_EQ(entry.meshVertexBase, 0u);
}

TEST(RenderMeshData, MovedMeshWithNegativeCountsRewritesEachCorner)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys);
    std::vector<uint16_t> negated = negatedCounts(polys);
    ComboRender r;
    r.clearScene();
    RenderObj first, appended;
    buildCube(first, 1);
    appended.buildPinnedMesh(nullptr, points.data(), negated.data(), 8, 0, 30, 1, vec3(), 0, nullptr, 0);
    r.addObject(nullptr, first);
    RenderEntry entry = r.addObject(nullptr, appended);
    // A copy is needed because the update writes into this same batch array. It holds the first
    // object's 24 vertices, which must come through unchanged.
    const std::vector<MeshVertex> firstBefore(r.allobjs[0].meshVertices.begin(),
                                              r.allobjs[0].meshVertices.begin() + 24);

    std::vector<vec3> moved;
    cubeMesh(moved, polys, 0.5f, vec3(0, 3, 0));
    Plane planes[6];
    // These are markers rather than real face normals: the x component is the face number, so a
    // vertex that received another face's plane is noticed.
    for (int i = 0; i < 6; ++i) planes[i].normal = vec3((float)i, 0, 0);
    // The update advances the entry it is given past the vertices it wrote, so a copy is passed
    // and entry keeps the start for the checks.
    RenderEntry running = entry;
    r.updateObjectVertices(running, planes, moved.data(), negated.data(), 8, 30, 0.0f, 0.0f);
    EXPECT_EQ(running.meshVertexBase, entry.meshVertexBase + 24);
    uint32_t v = entry.meshVertexBase;
    // The expected values are walked with the positive list. The vertices lie in list order, one
    // per face corner, so v simply counts up across the faces.
    for (uint32_t at = 0, face = 0; at < polys.size(); at += polys[at] + 1, ++face)
        for (uint32_t i = 0; i < polys[at]; ++i, ++v) {
            EXPECT_EQ(r.allobjs[0].meshVertices[v].pos, moved[polys[at + 1 + i]]) << v;
            EXPECT_EQ(r.allobjs[0].meshVertices[v].normal, planes[face].normal) << v;
        }
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(r.allobjs[0].meshVertices[i].pos, firstBefore[i].pos) << i;
}
