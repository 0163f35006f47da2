// Collision with the static geometry (static meshes, trigger meshes, the
// terrain), the static cell cache, the threaded phase and the overlap query.
#include "collision_test_util.h"

#include "block_count.h"
#include "core/jobpool.h"
#include "physics/asolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <utility>
#include <vector>

namespace {

bool hasContactNear(const APHYSSCENE& w, float x, float z, float tolerance)
{
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        const vec3& p = w.collis[i].point;
        if (std::fabs(p.x - x) < tolerance && std::fabs(p.z - z) < tolerance) return true;
    }
    return false;
}

}  // namespace

TEST(StaticCollision, BoxRestingAcrossRoadPolygons)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f, 4));
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.3f, 0.48f, 0.2f));
    w->prepare(0);
    w->collide();
    ASSERT_GE(w->collisionCount, 4u);
    for (uint32_t i = 0; i < w->collisionCount; ++i) {
        const ACOLLISION& c = w->collis[i];
        EXPECT_EQ(c.objA, &w->objs[0]);
        EXPECT_EQ(c.objB, box);
        EXPECT_NEAR(c.normal.y, -1.0f, 1e-4f);  // from the box toward the road
        EXPECT_GE(c.point.y, -0.021f);
        EXPECT_LE(c.point.y, 0.0f);
        EXPECT_EQ(c.materialB, 4u);
    }
    // The four bottom corners are among the points, though the box stands on
    // four polygons at once.
    for (float x : {-0.2f, 0.8f})
        for (float z : {-0.3f, 0.7f}) EXPECT_TRUE(hasContactNear(*w, x, z, 1e-3f)) << x << " " << z;
    ASSERT_EQ(w->collisionPairs.size(), 1u);
    EXPECT_EQ(w->collisionPairs[0].pairNumber, (1024u << 16) + (uint32_t)box->ameshes[0].id);
    ASSERT_EQ(w->pushingforcecursor, 1u);
    // The force acts on objA (the static side) downward; the box receives its
    // negation and is lifted.
    EXPECT_EQ(w->pushingforces[0].objB, box);
    EXPECT_LT(w->pushingforces[0].force.y, 0.0f);
}

// How static meshes enclose space: a solid's skin has each polygon side met
// once in each direction and holds a volume; a sheet closed on both sides
// holds none.
TEST(StaticCollision, TheSkinsOfStaticMeshesAreTold)
{
    AMESH box = staticBoxMesh(vec3(0.5f, 0.075f, 16.0f), vec3(1.0f, 0.075f, 0.0f));
    AMESH openBox = box;
    openBox.polys.resize(openBox.polys.size() - 5);  // the last face left off
    AMESH twiceBox = box;
    for (uint32_t k = 0; k < 5; ++k) twiceBox.polys.push_back(box.polys[k]);  // the first face again
    AMESH sheet;
    for (const vec3& v : {vec3(0, 0, 0), vec3(0, 0, 1), vec3(1, 0, 1), vec3(1, 0, 0)}) sheet.verts.push_back(v);
    sheet.addQuad(0, 1, 2, 3);
    AMESH twoSided = sheet;
    twoSided.addQuad(3, 2, 1, 0);
    AMESH tiltedTwoSided;
    for (const vec3& v : {vec3(0.3f, 1.7f, -2.1f), vec3(1.1f, 2.9f, 5.3f), vec3(7.7f, 3.3f, 4.1f), vec3(6.9f, 2.1f, -3.3f)})
        tiltedTwoSided.verts.push_back(v);
    tiltedTwoSided.addQuad(0, 1, 2, 3);
    tiltedTwoSided.addQuad(3, 2, 1, 0);
    AMESH insideOut = box;
    for (uint32_t at = 0; at < insideOut.polys.size(); at += 5) std::swap(insideOut.polys[at + 2], insideOut.polys[at + 4]);
    AMESH spur = sheet;  // a polygon that meets itself at a repeated corner
    spur.polys.clear();
    for (uint16_t k : {3, 0, 0, 1}) spur.polys.push_back(k);
    const struct {
        const char* name;
        const AMESH& mesh;
        StaticSkin skin;
    } cases[] = {
        {"box", box, SolidSkin},
        {"box turned inside out", insideOut, OpenSkin},
        {"box without one face", openBox, OpenSkin},
        {"box with a face twice", twiceBox, OpenSkin},
        {"road grid", gridMesh(4, 2.0f, 0.0f), OpenSkin},
        {"one-sided sheet", sheet, OpenSkin},
        {"sheet closed on both sides", twoSided, SheetSkin},
        {"tilted sheet closed on both sides", tiltedTwoSided, SheetSkin},
        {"polygon with a repeated corner", spur, OpenSkin},
        {"no polygons", AMESH(), OpenSkin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(staticSkinOf(c.mesh), c.skin) << c.name;
        // The normals across the sides come for a solid alone.
        arcvector<vec3> across;
        EXPECT_EQ(staticSkinOf(c.mesh, &across), c.skin) << c.name;
        EXPECT_EQ(across.size(), c.skin == SolidSkin ? c.mesh.polys.size() : 0u) << c.name;
    }
}

// Each side of a solid's polygon knows the face across it: for a turned box
// and a wedge (a slope of 30 degrees on a block), the normal at each corner
// slot is the one polygon that holds the side the other way round.
TEST(StaticCollision, EachSideOfASolidKnowsTheFaceAcrossIt)
{
    AMESH box;
    box.makeBox(vec3(0.5f, 0.2f, 3.0f), at(1.0f, 2.0f, -1.0f));
    AMESH turned = box;
    for (vec3& v : turned.verts) rotateByRotationVector(v, vec3(0.3f, 0.7f, -0.2f));
    poseStatic(turned);
    AMESH wedge;
    for (const vec3& v : {vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 0, 1), vec3(2, 0, 1), vec3(0, 1.1547f, 0),
                          vec3(0, 1.1547f, 1)})
        wedge.verts.push_back(v);
    wedge.addQuad(0, 1, 3, 2);     // bottom
    wedge.addQuad(0, 2, 5, 4);     // back
    wedge.addQuad(1, 4, 5, 3);     // slope
    const uint16_t near[] = {3, 0, 4, 1}, far[] = {3, 2, 3, 5};
    for (const uint16_t* tri : {near, far})
        for (int k = 0; k < 4; ++k) wedge.polys.push_back(tri[k]);
    poseStatic(wedge);
    for (const AMESH* mesh : {&turned, &wedge}) {
        ASSERT_EQ(staticSkinOf(*mesh), SolidSkin);
        arcvector<vec3> across;
        across.push_back(vec3(7, 7, 7));  // entries already there stay
        ASSERT_EQ(staticSkinOf(*mesh, &across), SolidSkin);
        ASSERT_EQ(across.size(), mesh->polys.size() + 1);
        EXPECT_EQ((across[0] - vec3(7, 7, 7)).len(), 0.0f);
        const arcvector<vec3>& v = mesh->wverts;
        uint32_t sides = 0;
        for (uint32_t at = 0; at < mesh->polys.size();) {
            const uint32_t n = mesh->polys[at];
            EXPECT_EQ(across[1 + at].len(), 0.0f) << "count slot " << at;
            for (uint32_t j = 1; j <= n; ++j) {
                const uint16_t a = mesh->polys[at + (j == 1 ? n : j - 1)], b = mesh->polys[at + j];
                // The polygon that has b then a.
                vec3 expected;
                for (uint32_t other = 0; other < mesh->polys.size();) {
                    const uint32_t m = mesh->polys[other];
                    for (uint32_t k = 1; k <= m; ++k)
                        if (mesh->polys[other + (k == 1 ? m : k - 1)] == b && mesh->polys[other + k] == a)
                            expected = normalized(cross(v[mesh->polys[other + 2]] - v[mesh->polys[other + 1]],
                                                       v[mesh->polys[other + 3]] - v[mesh->polys[other + 1]]));
                    other += m + 1;
                }
                EXPECT_NEAR((across[1 + at + j] - expected).len(), 0.0f, 1e-5f) << "slot " << at + j;
                ++sides;
            }
            at += n + 1;
        }
        EXPECT_EQ(sides, mesh == &wedge ? 18u : 24u);
    }
}

// Shapes dropped on a static sheet closed on both sides: each lies behind the
// sheet's lower face, which pushed it down into the sheet (a box sank 36 cm).
// The face whose front it lies on holds it.
TEST(StaticCollision, ShapesRestOnASheetClosedOnBothSides)
{
    const struct {
        const char* name;
        bool ellipsoid;
        vec3 half;
    } shapes[] = {{"box", false, vec3(0.5f, 0.5f, 0.5f)},
                  {"ball", true, vec3(0.5f, 0.5f, 0.5f)},
                  {"disc 4 mm thick", true, vec3(0.5f, 0.002f, 0.5f)},
                  {"tile 4 mm thick", false, vec3(0.5f, 0.002f, 0.5f)}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto w = worldWithStaticObject();
        AMESH sheet;
        for (const vec3& v : {vec3(-4, 0, -4), vec3(-4, 0, 4), vec3(4, 0, 4), vec3(4, 0, -4)}) sheet.verts.push_back(v);
        sheet.addQuad(0, 1, 2, 3);
        sheet.addQuad(3, 2, 1, 0);
        poseStatic(sheet);
        w->staticMeshes.push_back(sheet);
        APHYSOBJ* body = w->addObject();
        body->trans.pos = vec3(0.3f, 1.5f, 0.2f);
        if (shape.ellipsoid)
            addEllipsoid(*body, shape.half, vec3(), 1.0f);
        else
            addBoxMesh(*body, shape.half, vec3(), 1.0f);
        body->updateMass(*w, 0, false, true);
        w->prepare(0);
        for (int step = 0; step < 240; ++step) w->step();
        EXPECT_NEAR(body->trans.pos.y, shape.half.y, 0.01f);
    }
}

// A thin tile dropped flat passes wholly through a floor polygon in one
// step (a 4 mm tile dropped 1 m moves 2.5 cm a step), and its box then no
// longer met the polygon's: the polygon was never tested, and the tile fell
// through one polygon, a road's grid and a slab alike. Each kind of floor,
// each drop and thickness: the tile lies on the floor.
TEST(StaticCollision, ThinTilesDroppedFlatLandOnEveryFloor)
{
    AMESH polygon;
    for (const vec3& v : {vec3(-4, 0, -4), vec3(-4, 0, 4), vec3(4, 0, 4), vec3(4, 0, -4)}) polygon.verts.push_back(v);
    polygon.addQuad(0, 1, 2, 3);
    poseStatic(polygon);
    const struct {
        const char* name;
        AMESH floor;
    } floors[] = {{"one polygon", polygon},
                  {"road of 2 m polygons", gridMesh(8, 2.0f, 0.0f, 4)},
                  {"slab 1 m thick", staticBoxMesh(vec3(4, 0.5f, 4), vec3(0, -0.5f, 0), 4)}};
    for (const auto& floor : floors) {
        for (float drop : {0.3f, 1.0f, 1.5f, 3.0f}) {
            for (float thickness : {0.004f, 0.02f}) {
                SCOPED_TRACE(std::string(floor.name) + ", dropped " + std::to_string(drop) + " m, " +
                             std::to_string(thickness) + " m thick");
                auto w = worldWithStaticObject();
                w->staticMeshes.push_back(floor.floor);
                APHYSOBJ* tile = w->addObject();
                tile->trans.pos = vec3(0.3f, drop + 0.5f * thickness, 0.2f);
                addBoxMesh(*tile, vec3(0.5f, 0.5f * thickness, 0.5f), vec3(), 1.0f);
                tile->updateMass(*w, 0, false, true);
                w->prepare(0);
                for (int step = 0; step < 300; ++step) w->step();
                EXPECT_NEAR(tile->trans.pos.y, 0.5f * thickness, 0.003f);
            }
        }
    }
}

TEST(StaticCollision, BoxOnTheTerrain)
{
    auto w = worldWithStaticObject();
    flatTerrain(*w, 8);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(3.0f, 0.45f, 3.0f));
    w->prepare(0);
    w->collide();
    ASSERT_GE(w->collisionCount, 4u);
    for (uint32_t i = 0; i < w->collisionCount; ++i) {
        const ACOLLISION& c = w->collis[i];
        EXPECT_EQ(c.objB, box);
        EXPECT_NEAR(c.normal.y, -1.0f, 1e-4f);
        EXPECT_EQ(c.boxB, (uint32_t)kTerrainShapeId);
    }
    for (float x : {2.5f, 3.5f})
        for (float z : {2.5f, 3.5f}) EXPECT_TRUE(hasContactNear(*w, x, z, 1e-3f)) << x << " " << z;
    EXPECT_EQ(w->collisionPairs[0].pairNumber, (1023u << 16) + (uint32_t)box->ameshes[0].id);

    // A box well above the terrain tests no triangle and makes nothing.
    auto v = worldWithStaticObject();
    flatTerrain(*v, 8);
    addBoxBody(*v, vec3(0.5f, 0.5f, 0.5f), vec3(3.0f, 2.0f, 3.0f));
    v->prepare(0);
    v->collide();
    EXPECT_EQ(v->collisionCount, 0u);
}

TEST(StaticCollision, SetOfMoreThanTheScratchMeshesIsMadeInRuns)
{
    // 18 x 18 polygons under the box: more than the 256 scratch meshes. The
    // set is made in runs and every polygon still gives its contacts.
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(20, 0.5f, 0.0f));
    APHYSOBJ* box = addBoxBody(*w, vec3(4.5f, 0.5f, 4.5f), vec3(0.0f, 0.48f, 0.0f));
    w->prepare(0);
    w->collide();
    EXPECT_GE(w->collisionPairs.size(), 2u);
    for (float x : {-4.5f, 4.5f})
        for (float z : {-4.5f, 4.5f}) EXPECT_TRUE(hasContactNear(*w, x, z, 1e-3f)) << x << " " << z;
    for (uint32_t i = 0; i < w->collisionCount; ++i) EXPECT_EQ(w->collis[i].objB, box);
}

TEST(StaticCollision, TriggerMeshesReportTheirHitsAndMakeNoContacts)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(staticBoxMesh(vec3(1.0f, 1.0f, 1.0f), vec3(0.0f, 0.0f, 0.0f), -5));
    w->staticMeshes.push_back(staticBoxMesh(vec3(1.0f, 1.0f, 1.0f), vec3(10.0f, 0.0f, 0.0f), -8));
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 1.2f, 0.0f));
    APHYSOBJ* ball = addSphereBody(*w, 0.5f, vec3(10.0f, 1.3f, 0.0f));
    APHYSOBJ* away = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(5.0f, 1.2f, 0.0f));
    w->prepare(0);
    for (int round = 0; round < 2; ++round) {
        w->collide();
        EXPECT_EQ(w->collisionCount, 0u);
        ASSERT_EQ(w->triggerHits.size(), 2u);
        // Sorted by object.
        const TRIGGERHIT& first = w->triggerHits[0];
        const TRIGGERHIT& second = w->triggerHits[1];
        EXPECT_EQ(first.object, box);
        EXPECT_EQ(first.code, 4u);
        EXPECT_EQ(second.object, ball);
        EXPECT_EQ(second.code, 7u);
    }
    (void)away;
}

TEST(StaticCollision, SphereOnARoadPolygonTouchesItsFace)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f, 4));
    APHYSOBJ* ball = addSphereBody(*w, 1.0f, vec3(0.5f, 0.95f, 0.5f));
    w->prepare(0);
    w->collide();
    ASSERT_EQ(w->collisionCount, 1u);
    const ACOLLISION& c = w->collis[0];
    EXPECT_EQ(c.objA, &w->objs[0]);
    EXPECT_EQ(c.objB, ball);
    EXPECT_NEAR(c.depth, 0.05f, 1e-4f);
    EXPECT_NEAR(c.normal.y, -1.0f, 1e-5f);
    EXPECT_EQ(c.islandindex, -1);
    EXPECT_EQ(c.boxB, (uint32_t)staticMeshId(0));
    EXPECT_EQ(w->pushingforcecursor, 1u);
}

// A thin disc whose centre has passed just under a road polygon while its
// upper side is still above it (a disc falling flat swings through so in one
// step) is held by the face; so is one on terrain. Wholly under the surface
// it is left alone.
TEST(StaticCollision, AThinDiscWithItsCentreJustUnderTheSurfaceIsHeldByTheFace)
{
    struct Case {
        const char* name;
        bool terrain;
        float centreY;
        float depth;  // 0: no contact
    };
    const Case cases[] = {
        {"road, centre 5 mm under", false, -0.005f, 0.015f},
        {"terrain, centre 5 mm under", true, -0.005f, 0.015f},
        {"road, centre 9 mm under", false, -0.009f, 0.019f},
        {"road, wholly under", false, -0.02f, 0.0f},
        {"terrain, wholly under", true, -0.02f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = worldWithStaticObject();
        if (c.terrain)
            flatTerrain(*w, 8);
        else
            w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f, 4));
        // Within one road cell and one terrain triangle, touching no corner.
        APHYSOBJ* disc = addEllipsoidBody(*w, c.terrain ? vec3(0.2f, 0.01f, 0.2f) : vec3(0.5f, 0.01f, 0.5f),
                                          c.terrain ? vec3(3.3f, c.centreY, 3.7f) : vec3(1.0f, c.centreY, 1.0f));
        w->prepare(0);
        w->collide();
        if (c.depth == 0.0f) {
            EXPECT_EQ(w->collisionCount, 0u);
            continue;
        }
        ASSERT_EQ(w->collisionCount, 1u);
        EXPECT_EQ(w->collis[0].objB, disc);
        EXPECT_NEAR(w->collis[0].depth, c.depth, 1e-5f);
        EXPECT_NEAR(w->collis[0].normal.y, -1.0f, 1e-5f);
    }
}

TEST(StaticCollision, AVertexSharedByFourPolygonsGivesOneContact)
{
    // A steep pyramid whose apex pokes 0.05 into a sphere above it.
    AMESH pyramid;
    pyramid.verts.push_back(vec3(0.0f, 0.0f, 0.0f));
    pyramid.verts.push_back(vec3(-0.3f, -1.0f, -0.3f));
    pyramid.verts.push_back(vec3(-0.3f, -1.0f, 0.3f));
    pyramid.verts.push_back(vec3(0.3f, -1.0f, 0.3f));
    pyramid.verts.push_back(vec3(0.3f, -1.0f, -0.3f));
    pyramid.addTriangle(0, 1, 2);
    pyramid.addTriangle(0, 2, 3);
    pyramid.addTriangle(0, 3, 4);
    pyramid.addTriangle(0, 4, 1);
    poseStatic(pyramid);

    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(pyramid);
    APHYSOBJ* ball = addSphereBody(*w, 1.0f, vec3(0.0f, 0.95f, 0.0f));
    w->prepare(0);
    w->collide();
    ASSERT_EQ(w->collisionCount, 1u);
    EXPECT_EQ(w->collis[0].islandindex, 0x6FFF0000);
    EXPECT_NEAR(w->collis[0].depth, 0.05f, 1e-4f);
    EXPECT_NEAR(w->collis[0].point.y, 0.0f, 1e-6f);
    EXPECT_EQ(w->collis[0].objB, ball);
}

TEST(StaticCollision, SphereOnTheTerrain)
{
    auto w = worldWithStaticObject();
    flatTerrain(*w, 8);
    APHYSOBJ* ball = addSphereBody(*w, 0.5f, vec3(3.7f, 0.45f, 3.3f));
    w->prepare(0);
    w->collide();
    ASSERT_EQ(w->collisionCount, 1u);
    for (uint32_t i = 0; i < w->collisionCount; ++i) {
        EXPECT_EQ(w->collis[i].objB, ball);
        EXPECT_NEAR(w->collis[i].depth, 0.05f, 1e-4f);
        EXPECT_NEAR(w->collis[i].normal.y, -1.0f, 1e-5f);
    }
}

TEST(StaticCellCache, CellsThatShareAKeyAndABucketStayApart)
{
    // At level 0 (cells of 1/16 m) these two cells have the same key and the
    // same bucket; each must keep its own polygons and its own stamp.
    auto cellCentre = [](int32_t c) { return (float)(c - 8192) / 16.0f + 1.0f / 32.0f; };
    vec3 pa(cellCentre(8192), cellCentre(8272), cellCentre(8192));
    vec3 pb(cellCentre(8192 + 79), cellCentre(8272 - 45), cellCentre(8192 - 22));

    auto w = worldWithStaticObject();
    AMESH tri;
    tri.verts.push_back(pa + vec3(-0.01f, 0.0f, -0.01f));
    tri.verts.push_back(pa + vec3(-0.01f, 0.0f, 0.01f));
    tri.verts.push_back(pa + vec3(0.01f, 0.0f, 0.0f));
    tri.addTriangle(0, 1, 2);
    poseStatic(tri);
    w->staticMeshes.push_back(tri);

    SapDist* a = staticCell(*w, pa, 0.01f);
    uint32_t stampA = a->stamp;
    uint32_t boxesA = a->newboxcnt;
    SapDist* b = staticCell(*w, pb, 0.01f);
    EXPECT_NE(a, b);
    EXPECT_NE(b->stamp, stampA);
    EXPECT_EQ(boxesA, 1u);
    EXPECT_EQ(b->newboxcnt, 0u);
    // Looking the first one up again finds it, not its twin.
    EXPECT_EQ(staticCell(*w, pa, 0.01f)->stamp, stampA);
}

TEST(StaticCellCache, AShapeTakenToAnotherCellMeetsThePolygonsThere)
{
    // Two floor tiles 40 m apart lie in different cells at the level of the
    // shapes' size. A shape taken from one to the other and back must meet the
    // tile under it each time, not the polygons of the cell it used before.
    auto tileAt = [](float x) {
        AMESH m;
        m.verts.push_back(vec3(x - 1.0f, 0.0f, -1.0f));
        m.verts.push_back(vec3(x - 1.0f, 0.0f, 1.0f));
        m.verts.push_back(vec3(x + 1.0f, 0.0f, 1.0f));
        m.verts.push_back(vec3(x + 1.0f, 0.0f, -1.0f));
        m.addQuad(0, 1, 2, 3);
        poseStatic(m);
        return m;
    };
    for (bool sphere : {true, false}) {
        SCOPED_TRACE(sphere ? "sphere" : "box");
        auto w = worldWithStaticObject();
        w->staticMeshes.push_back(tileAt(0.0f));
        w->staticMeshes.push_back(tileAt(40.0f));
        const vec3 start(0.0f, 0.45f, 0.0f);
        APHYSOBJ* body = sphere ? addSphereBody(*w, 0.5f, start) : addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), start);
        w->prepare(0);
        for (float x : {0.0f, 40.0f, 0.0f, 40.0f}) {
            body->trans.pos = vec3(x, 0.45f, 0.0f);
            body->updateMass(*w, 0, false, true);
            w->collide();
            EXPECT_GT(w->collisionCount, 0u) << "at x = " << x;
            EXPECT_TRUE(hasContactNear(*w, x, 0.0f, 1.0f)) << "at x = " << x;
            EXPECT_FALSE(hasContactNear(*w, 40.0f - x, 0.0f, 1.0f)) << "at x = " << x;
        }
    }
}

TEST(StaticCellCache, AFullLevelIsDroppedAndRebuiltOnDemand)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f));
    // Level 0 cells along x: the 2049th clears the level.
    for (uint32_t i = 0; i < kStaticCellsPerLevel; ++i) staticCell(*w, vec3((float)i / 16.0f - 100.0f, 0.0f, 0.0f), 0.01f);
    EXPECT_EQ(w->staticCellCache[0].records.size(), kStaticCellsPerLevel);
    SapDist* c = staticCell(*w, vec3(0.5f, 0.0f, 0.5f), 0.01f);
    EXPECT_EQ(w->staticCellCache[0].records.size(), 1u);
    EXPECT_EQ(c->newboxcnt, 1u);
    w->clear();
    for (uint32_t level = 0; level < StaticCellLevels; ++level) EXPECT_TRUE(w->staticCellCache[level].records.empty());
}

namespace {

// A cell's boxes (owners) and its endpoint lists, bit for bit.
std::vector<uint32_t> cellContents(const SapDist& cell)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < cell.newboxcnt; ++i) out.push_back(cell.boxes[i].owner);
    out.push_back(0xFFFFFFFFu);
    for (int axis = 0; axis < 3; ++axis)
        for (const SapEndpoint& e : cell.lists[axis]) {
            out.push_back(e.word);
            out.push_back(std::bit_cast<uint32_t>(e.value));
        }
    return out;
}

}  // namespace

// Cells made after a reset or a full level take the storage of the cells
// cleared: whichever spare a cell gets (larger, smaller, one that held
// another place's polygons), it must hold what a cell made in a new world
// holds.
TEST(StaticCellCache, CellsMadeFromSpareStorageMatchNewOnes)
{
    struct Ask {
        vec3 at;
        float size;
    };
    // Sizes from the top level down to the smallest; places over the grid
    // and off it.
    const Ask asks[] = {{vec3(0, 0, 0), 1000.0f}, {vec3(3, 0, 3), 30.0f}, {vec3(-7, 0, 5), 4.0f},
                        {vec3(9, 0, -9), 1.0f},   {vec3(0.3f, 0, 0.2f), 0.05f}, {vec3(200, 0, 200), 8.0f},
                        {vec3(-12, 0, -12), 120.0f}};
    auto makeWorld = [] {
        auto w = worldWithStaticObject();
        w->staticMeshes.push_back(gridMesh(12, 2.0f, 0.0f));
        w->staticMeshes.push_back(gridMesh(5, 0.5f, 0.25f));
        return w;
    };
    // Asked in table order, then after a reset in reverse and in a rotated
    // order, so that cells get spares of other sizes and places.
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        auto reused = makeWorld();
        for (const Ask& a : asks) staticCell(*reused, a.at, a.size);
        uint32_t cleared = 0;
        for (ASTATICCELLCACHE& cells : reused->staticCellCache) cleared += cells.records.size();
        for (ASTATICCELLCACHE& cells : reused->staticCellCache) cells.reset();
        uint32_t spares = 0;
        for (ASTATICCELLCACHE& cells : reused->staticCellCache) spares += cells.spareCells.size();
        EXPECT_EQ(spares, cleared);
        const size_t n = std::size(asks);
        for (size_t k = 0; k < n; ++k) {
            const Ask& a = asks[order == 0 ? k : order == 1 ? n - 1 - k : (k + 3) % n];
            auto fresh = makeWorld();
            EXPECT_EQ(cellContents(*staticCell(*reused, a.at, a.size)), cellContents(*staticCell(*fresh, a.at, a.size)))
                << "size " << a.size << " at " << a.at.x << ", " << a.at.z;
        }
        spares = 0;
        for (ASTATICCELLCACHE& cells : reused->staticCellCache) spares += cells.spareCells.size();
        EXPECT_LT(spares, cleared) << "no cell took a spare";
    }
}

// A top-level cell takes its polygons from a list of their boxes made once:
// the list must follow the static meshes through a reset (as a road rebuild
// or a gate makes), and a mesh switched off must stay out of the cells made
// after.
TEST(StaticCellCache, TopLevelCellsFollowTheStaticMeshes)
{
    // Polygons of a top-level cell, by mesh.
    auto polygonsByMesh = [](const SapDist& cell) {
        std::vector<int> count(4, 0);
        for (uint32_t i = 0; i < cell.newboxcnt; ++i) ++count[cell.boxes[i].owner >> kPolygonOffsetBits];
        return count;
    };
    const float top = 1000.0f;  // a size at the top level
    // Cells on both sides of x = 0, a top-level cell boundary: the meshes
    // lie in both (a cell reaches a quarter of its size past its edges).
    const vec3 left(-10.0f, 0.0f, 0.0f), right(10.0f, 0.0f, 0.0f);
    enum Change { Replaced, Emptied, SwitchedOff, SwitchedOn };
    struct Case {
        const char* what;
        Change change;
        std::vector<int> before, after;  // polygons of meshes 0 and 1 in the cells before and after
    };
    const Case cases[] = {
        {"meshes replaced by others, then the cells reset", Replaced, {4, 9, 0, 0}, {16, 1, 0, 0}},
        {"a mesh emptied, then the cells reset", Emptied, {4, 9, 0, 0}, {4, 0, 0, 0}},
        {"a mesh switched off", SwitchedOff, {4, 9, 0, 0}, {4, 0, 0, 0}},
        {"a mesh switched off and on again", SwitchedOn, {4, 9, 0, 0}, {4, 9, 0, 0}},
    };
    for (const Case& c : cases) {
        auto w = worldWithStaticObject();
        w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f));
        w->staticMeshes.push_back(gridMesh(3, 2.0f, 0.5f));
        EXPECT_EQ(polygonsByMesh(*staticCell(*w, left, top)), c.before) << c.what;
        switch (c.change) {
        case Replaced:
            w->staticMeshes[0] = gridMesh(4, 2.0f, 0.0f);
            w->staticMeshes[1] = gridMesh(1, 2.0f, 0.5f);
            break;
        case Emptied:
            w->staticMeshes[1] = AMESH();
            break;
        case SwitchedOff:
            w->staticMeshes[1].auxFlag |= 1u;
            break;
        case SwitchedOn:
            w->staticMeshes[1].auxFlag |= 1u;
            EXPECT_EQ(polygonsByMesh(*staticCell(*w, right, top)), (std::vector<int>{4, 0, 0, 0})) << c.what;
            w->staticMeshes[1].auxFlag &= ~1u;
            for (ASTATICCELLCACHE& cells : w->staticCellCache) cells.reset();
            break;
        }
        if (c.change == Replaced || c.change == Emptied)
            for (ASTATICCELLCACHE& cells : w->staticCellCache) cells.reset();
        EXPECT_EQ(polygonsByMesh(*staticCell(*w, right, top)), c.after) << c.what;
    }
}

namespace {

// A grid of gridMesh moved to `centre`.
AMESH gridMeshAt(int n, float cell, const vec3& centre)
{
    AMESH m = gridMesh(n, cell, 0.0f);
    for (vec3& v : m.verts) v = v + centre;
    poseStatic(m);
    return m;
}

// A world holding the static meshes; prepared as a level's load leaves it
// when `loaded`.
std::unique_ptr<APHYSSCENE> worldWithStaticMeshes(const std::vector<AMESH>& meshes, bool loaded)
{
    auto w = worldWithStaticObject();
    for (const AMESH& m : meshes) w->staticMeshes.push_back(m);
    if (loaded) w->prepare(0);
    return w;
}

// The middle of a cell of the cache, from its coordinates.
vec3 cellMiddle(const ASTATICCELL& r, uint32_t level)
{
    const auto middle = [level](int32_t c) {
        return (float)(((double)c * (double)(1u << level) + (double)(1u << level) * 0.5 - 8192.0) / 16.0);
    };
    return vec3(middle(r.cx), middle(r.cy), middle(r.cz));
}

}  // namespace

// The top two levels' cells over the static meshes are made while the level
// loads (a top-level cell holds megabytes, and memory new to the process is
// slow to touch): afterwards a shape anywhere over the meshes finds its
// cells made and takes no block, and each cell holds what one made on first
// use holds.
TEST(StaticCellCache, CellsOfTheTopTwoLevelsAreMadeWhileTheLevelLoads)
{
    constexpr float kTopSize = 1000.0f, kBelowTopSize = 20.0f;  // sizes at levels 12 and 11
    struct Case {
        const char* what;
        std::vector<AMESH> meshes;
        uint32_t topCells, belowTopCells;  // made at load
    };
    const Case cases[] = {
        // At y = 0 both layers of cells reach the grid (a cell reaches a
        // quarter of its size past its edges).
        {"a grid over 4 x 4 top-level cells, at a cell boundary in y", {gridMeshAt(40, 10.0f, vec3(0, 0, 0))}, 32, 32},
        {"a grid off the origin, high up", {gridMeshAt(12, 5.0f, vec3(900.0f, 140.0f, -700.0f))}, 2, 8},
        {"two grids 3 km apart", {gridMeshAt(4, 2.0f, vec3(-1450.0f, 20.0f, 3.0f)), gridMeshAt(4, 2.0f, vec3(1450.0f, 20.0f, 3.0f))},
         8, 8},
        // The grid ends half a metre into the reach of the level-11 cells
        // beyond x = 128 and z = 128.
        {"a grid and a box slab over it", {gridMeshAt(20, 4.0f, vec3(56.5f, 60, 56.5f)), staticBoxMesh(vec3(30, 1, 30), vec3(60, 70, 60))},
         8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = worldWithStaticMeshes(c.meshes, true);
        EXPECT_EQ(w->staticCellCache[12].records.size(), c.topCells);
        EXPECT_EQ(w->staticCellCache[11].records.size(), c.belowTopCells);
        // Shapes of both sizes a few metres apart over every mesh and as far
        // around it as a cell of their level reaches past its edges (a
        // quarter of its size). A cell holding polygons must have been made;
        // empty ones are made on first use and take no block.
        uint32_t lookups = 0, found = 0, madeLate = 0;
        t_reallocs = 0;
        t_countReallocs = true;
        for (const AMESH& m : c.meshes)
            for (uint32_t level : {11u, 12u}) {
                const float reach = (float)(1u << level) / 64.0f + 1.0f, step = reach / 8.0f;
                for (float x = m.wboxMin.x - reach; x <= m.wboxMax.x + reach; x += step)
                    for (float z = m.wboxMin.z - reach; z <= m.wboxMax.z + reach; z += step)
                        for (float y = m.wboxMin.y - reach; y <= m.wboxMax.y + reach; y += step) {
                            const uint32_t before = w->staticCellCache[level].records.size();
                            const SapDist* cell = staticCell(*w, vec3(x, y, z), level == 12 ? kTopSize : kBelowTopSize);
                            const bool made = w->staticCellCache[level].records.size() != before;
                            found += cell->newboxcnt > 0 ? 1u : 0u;
                            madeLate += made && cell->newboxcnt > 0 ? 1u : 0u;
                            ++lookups;
                        }
            }
        t_countReallocs = false;
        EXPECT_GT(found, lookups / 4);
        EXPECT_EQ(madeLate, 0u) << "cells with polygons made after the load";
        EXPECT_EQ(t_reallocs, 0) << "blocks taken by " << lookups << " lookups after the load";
        for (uint32_t level : {11u, 12u})
            for (const ASTATICCELL& r : w->staticCellCache[level].records) {
                auto fresh = worldWithStaticMeshes(c.meshes, false);
                EXPECT_EQ(cellContents(r.cell), cellContents(*staticCell(*fresh, cellMiddle(r, level), level == 12 ? kTopSize : kBelowTopSize)))
                    << "level " << level << " cell " << r.cx << ", " << r.cy << ", " << r.cz;
            }
    }
}

// Worlds whose cells would be too many or too far to make at load keep them
// made on first use, as before.
TEST(StaticCellCache, CellsBeyondTheLoadBoundsAreMadeOnFirstUse)
{
    struct Case {
        const char* what;
        std::vector<AMESH> meshes;
        vec3 probe;  // over a mesh
        uint32_t topCells, belowTopCells;
    };
    const Case cases[] = {
        {"no static meshes", {}, vec3(0, 0, 0), 0, 0},
        {"grids 56 km apart on both axes: the grids of cells are too large",
         {gridMeshAt(2, 2.0f, vec3(-20000, 0.5f, -20000)), gridMeshAt(2, 2.0f, vec3(20000, 0.5f, 20000))}, vec3(20000, 1, 20000), 0, 0},
        {"a road 15 km long: too many cells below the top level",
         {staticBoxMesh(vec3(7500.0f, 0.5f, 1.0f), vec3(0, 0, 0))}, vec3(1000, 1, 0), 240, 0},
        {"a grid two thousand kilometres out", {gridMeshAt(2, 2.0f, vec3(2e6f, 0, 0))}, vec3(2e6f, 1, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = worldWithStaticMeshes(c.meshes, true);
        EXPECT_EQ(w->staticCellCache[12].records.size(), c.topCells);
        EXPECT_EQ(w->staticCellCache[11].records.size(), c.belowTopCells);
        auto fresh = worldWithStaticMeshes(c.meshes, false);
        for (float size : {1000.0f, 20.0f})
            EXPECT_EQ(cellContents(*staticCell(*w, c.probe, size)), cellContents(*staticCell(*fresh, c.probe, size)));
    }
}

// A level's record list is sized with its first record and the spares'
// with the first clearing, so that neither grows step by step (moving every
// record again) in play.
TEST(StaticCellCache, RecordAndSpareListsTakeOneBlockEach)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(2, 2.0f, 0.0f));
    // Level 0 cells along x, so far from the grid that neither they nor the
    // cells they are filled from hold a polygon (which would take blocks of
    // its own); the 2049th clears the level.
    const auto ask = [&](uint32_t i) { staticCell(*w, vec3((float)i / 16.0f - 1000.0f, 0.0f, 0.0f), 0.01f); };
    ask(0);
    const ASTATICCELL* first = w->staticCellCache[0].records.begin();
    t_reallocs = 0;
    t_countReallocs = true;
    for (uint32_t i = 1; i < kStaticCellsPerLevel; ++i) ask(i);
    t_countReallocs = false;
    EXPECT_EQ(t_reallocs, 0) << "blocks taken by the level's cells 2 to 2048";
    EXPECT_EQ(w->staticCellCache[0].records.begin(), first) << "the record list moved";
    t_reallocs = 0;
    t_countReallocs = true;
    ask(kStaticCellsPerLevel);
    t_countReallocs = false;
    EXPECT_EQ(w->staticCellCache[0].records.size(), 1u);
    EXPECT_EQ(w->staticCellCache[0].spareCells.size(), kStaticCellsPerLevel - 1);
    EXPECT_LE(t_reallocs, 1) << "blocks taken by the clearing of a full level";
}

namespace {

// A heap of boxes and spheres over a road, a trigger and the terrain.
void buildHeap(APHYSSCENE& w, int boxes, int spheres)
{
    APHYSOBJ* ground = w.addObject();
    ground->makeStatic(w);
    flatTerrain(w, 32);
    w.staticMeshes.push_back(gridMesh(8, 2.0f, 0.2f, 4));
    w.staticMeshes.push_back(staticBoxMesh(vec3(1.0f, 1.0f, 1.0f), vec3(6.0f, 0.0f, 6.0f), -3));
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 16777216.0f;
    };
    // One draw per statement, so that every compiler builds the same heap; the
    // order (z before x, the radius last) is the one the golden digests hold.
    for (int i = 0; i < boxes; ++i) {
        float z = next() * 12.0f - 6.0f;
        float x = next() * 12.0f - 6.0f;
        APHYSOBJ* b = addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(x, 0.6f + (float)(i % 6) * 0.95f, z));
        b->trans.x = normalized(vec3(1.0f, 0.0f, next() * 0.2f));
        b->trans.z = cross(b->trans.x, b->trans.y);
    }
    addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(6.0f, 1.2f, 6.0f));  // on the trigger
    for (int i = 0; i < spheres; ++i) {
        float z = next() * 12.0f - 6.0f;
        float y = 0.5f + next() * 3.0f;
        float x = next() * 12.0f - 6.0f;
        float radius = 0.4f + next() * 0.2f;
        addSphereBody(w, radius, vec3(x, y, z));
    }
    w.prepare(0);
}

void runAndRecord(APHYSSCENE& w, std::vector<std::vector<ContactValues>>& contacts,
                  std::vector<std::vector<uint32_t>>& pushes, std::vector<std::vector<uint32_t>>& triggers)
{
    for (int round = 0; round < 6; ++round) {
        w.collide();
        contacts.push_back(contactValues(w));
        std::vector<uint32_t> p;
        for (uint32_t i = 0; i < w.pushingforcecursor; ++i) {
            const APUSHINGFORCE& f = w.pushingforces[i];
            p.push_back(w.indexOf(f.objA));
            p.push_back(w.indexOf(f.objB));
            p.push_back(std::bit_cast<uint32_t>(f.force.x));
            p.push_back(std::bit_cast<uint32_t>(f.force.y));
            p.push_back(std::bit_cast<uint32_t>(f.force.z));
        }
        pushes.push_back(p);
        std::vector<uint32_t> t;
        for (const TRIGGERHIT& h : w.triggerHits) {
            t.push_back(w.indexOf(h.object));
            t.push_back(h.code);
        }
        triggers.push_back(t);
        // Every shape moved a little: its pairs are due again.
        for (uint32_t b = 0; b < w.sap.newboxcnt; ++b) w.sap.consumeTravel(b, 1.0f);
    }
}

}  // namespace

namespace {

// Every level's cells in the order they were made: coordinates, stamp and
// box count, and how many cells the level has made in all.
std::vector<int64_t> cellCacheState(const APHYSSCENE& w)
{
    std::vector<int64_t> state;
    for (uint32_t level = 0; level < StaticCellLevels; ++level) {
        const ASTATICCELLCACHE& cache = w.staticCellCache[level];
        state.push_back(-1 - (int64_t)level);
        state.push_back(cache.stampCounter);
        for (const ASTATICCELL& r : cache.records) {
            state.push_back(r.cx);
            state.push_back(r.cy);
            state.push_back(r.cz);
            state.push_back(r.cell.stamp);
            state.push_back(r.cell.newboxcnt);
        }
    }
    return state;
}

// What every shape remembers of its static tests: the cell it queried and,
// per polygon near it, the clearance and direction of the last test.
std::vector<uint32_t> shapeQueryState(const APHYSSCENE& w)
{
    std::vector<uint32_t> state;
    auto add = [&state](const SapRegion& region) {
        state.push_back(region.stamp);
        for (const SapRegionHit& h : region.hits) {
            state.push_back(h.boxId);
            state.push_back(std::bit_cast<uint32_t>(h.countdown));
            for (float d : h.direction) state.push_back(std::bit_cast<uint32_t>(d));
        }
    };
    for (const APHYSOBJ& o : w.objs) {
        for (const AMESH& m : o.ameshes) add(m.staticRegion);
        for (const AELLIPSOID& e : o.ellipsoids) add(e.staticRegion);
    }
    return state;
}

}  // namespace

TEST(CollisionThreading, SameContactsInTheSameOrderOnBothPaths)
{
    static std::once_flag once;
    std::call_once(once, startWorkers);

    auto single = newWorld();
    auto threaded = newWorld();
    buildHeap(*single, 150, 40);
    buildHeap(*threaded, 150, 40);
    threaded->settings.threading = 1;

    std::vector<std::vector<ContactValues>> c1, c2;
    std::vector<std::vector<uint32_t>> p1, p2, t1, t2;
    runAndRecord(*single, c1, p1, t1);
    runAndRecord(*threaded, c2, p2, t2);

    uint32_t busyContexts = 0;
    for (uint32_t c = 0; c < kWorkerContexts; ++c)
        if (!threaded->collisionContexts[c].pairResults.empty()) ++busyContexts;
    RecordProperty("contexts_with_work", (int)busyContexts);

    ASSERT_EQ(c1.size(), c2.size());
    for (size_t round = 0; round < c1.size(); ++round) {
        ASSERT_GT(c1[round].size(), 100u);
        ASSERT_EQ(c1[round].size(), c2[round].size()) << round;
        for (size_t i = 0; i < c1[round].size(); ++i) {
            const ContactValues& a = c1[round][i];
            const ContactValues& b = c2[round][i];
            ASSERT_TRUE(sameBits(a.point, b.point)) << round << " " << i;
            ASSERT_TRUE(sameBits(a.normal, b.normal)) << round << " " << i;
            ASSERT_TRUE(sameBits(a.impulse, b.impulse));
            ASSERT_EQ(a.objA, b.objA);
            ASSERT_EQ(a.objB, b.objB);
            ASSERT_EQ(a.boxA, b.boxA);
            ASSERT_EQ(a.boxB, b.boxB);
            ASSERT_EQ(a.islandindex, b.islandindex);
            ASSERT_EQ(a.pairIndex, b.pairIndex);
            ASSERT_EQ(a.pointId, b.pointId);
            ASSERT_EQ(std::bit_cast<uint32_t>(a.depth), std::bit_cast<uint32_t>(b.depth));
            ASSERT_EQ(std::bit_cast<uint32_t>(a.bias), std::bit_cast<uint32_t>(b.bias));
        }
        EXPECT_EQ(p1[round], p2[round]) << round;
        EXPECT_EQ(t1[round], t2[round]) << round;
        EXPECT_FALSE(t1[round].empty());
    }
    EXPECT_EQ(single->collisionSounds.size(), threaded->collisionSounds.size());
    // The workers make no cell themselves: the cells are made in the order
    // one thread makes them, so their stamps (which decide when a shape's
    // region is queried in full) agree too.
    EXPECT_EQ(cellCacheState(*single), cellCacheState(*threaded));
    EXPECT_EQ(shapeQueryState(*single), shapeQueryState(*threaded));
}

TEST(CollisionThreading, ALevelFilledDuringThePhaseIsDroppedWhereOneThreadDropsIt)
{
    static std::once_flag once;
    std::call_once(once, startWorkers);

    // The heap's boxes ask for level-6 cells. Far above it that level is
    // filled to a few cells short of its limit, so the heap's first phase
    // fills it: the level is dropped in the middle of the objects, and the
    // objects after that one make their cells anew.
    auto single = newWorld();
    auto threaded = newWorld();
    const uint32_t prefilled = kStaticCellsPerLevel - 5;
    for (APHYSSCENE* w : {single.get(), threaded.get()}) {
        buildHeap(*w, 150, 40);
        for (uint32_t i = 0; w->staticCellCache[6].records.size() < prefilled; ++i)
            staticCell(*w, vec3(-400.0f + 4.0f * (float)(i % 64), 300.0f, -400.0f + 4.0f * (float)(i / 64)), 0.866f);
        ASSERT_EQ(w->staticCellCache[6].records.size(), prefilled);
    }
    threaded->settings.threading = 1;

    // The level is dropped in this first phase (it then holds fewer cells
    // than before); the shapes of the objects before the one that filled it
    // remember the cells they used, which are gone.
    single->collide();
    threaded->collide();
    EXPECT_LT(single->staticCellCache[6].records.size(), prefilled);
    EXPECT_EQ(cellCacheState(*single), cellCacheState(*threaded));
    EXPECT_EQ(shapeQueryState(*single), shapeQueryState(*threaded));

    std::vector<std::vector<ContactValues>> c1, c2;
    std::vector<std::vector<uint32_t>> p1, p2, t1, t2;
    runAndRecord(*single, c1, p1, t1);
    runAndRecord(*threaded, c2, p2, t2);
    EXPECT_EQ(cellCacheState(*single), cellCacheState(*threaded));
    ASSERT_EQ(c1.size(), c2.size());
    for (size_t round = 0; round < c1.size(); ++round) {
        ASSERT_GT(c1[round].size(), 100u);
        ASSERT_EQ(c1[round].size(), c2[round].size()) << round;
        for (size_t i = 0; i < c1[round].size(); ++i) {
            ASSERT_TRUE(sameBits(c1[round][i].point, c2[round][i].point)) << round << " " << i;
            ASSERT_EQ(c1[round][i].objB, c2[round][i].objB) << round << " " << i;
            ASSERT_EQ(c1[round][i].pairIndex, c2[round][i].pairIndex) << round << " " << i;
        }
        EXPECT_EQ(p1[round], p2[round]) << round;
        EXPECT_EQ(t1[round], t2[round]) << round;
    }
    EXPECT_EQ(shapeQueryState(*single), shapeQueryState(*threaded));
}

namespace {

// The merged contacts, one by one, against the one-thread phase's.
void expectSameContactOrder(const std::vector<ContactValues>& merged, const std::vector<ContactValues>& expected)
{
    ASSERT_EQ(merged.size(), expected.size());
    for (size_t i = 0; i < merged.size(); ++i) {
        ASSERT_TRUE(sameBits(merged[i].point, expected[i].point)) << i;
        ASSERT_EQ(merged[i].objA, expected[i].objA) << i;
        ASSERT_EQ(merged[i].objB, expected[i].objB) << i;
        ASSERT_EQ(merged[i].pairIndex, expected[i].pairIndex) << i;
        ASSERT_EQ(merged[i].pointId, expected[i].pointId) << i;
    }
}

}  // namespace

TEST(CollisionThreading, AnySplitOfTheWorkMergesToTheSameOrder)
{
    startWorkersAtLeast(3);
    auto reference = newWorld();
    buildHeap(*reference, 150, 40);
    reference->collide();
    std::vector<ContactValues> expected = contactValues(*reference);
    ASSERT_GT(expected.size(), 100u);

    // All the work in context 0, then dealt over the eight worker contexts
    // the way workers taking batches would leave it: each context's records
    // in ascending order, the contexts interleaved. Merged one by one, and
    // (threaded, each context counted) placed by the runners.
    for (uint8_t threading : {0, 1}) {
        SCOPED_TRACE(threading ? "placed by the runners" : "merged one by one");
        auto w = newWorld();
        buildHeap(*w, 150, 40);
        beginCollisionPhase(*w);
        w->collisionWorker(0);
        ACOLLISIONCONTEXT& all = w->collisionContexts[0];
        std::vector<ACOLLISIONPAIR> records(all.pairResults.begin(), all.pairResults.end());
        std::vector<ACOLLISION> contacts(all.contacts.begin(), all.contacts.end());
        ASSERT_GT(records.size(), 20u);
        all.contacts.clear();
        all.pairResults.clear();
        for (size_t i = 0; i < records.size(); ++i) {
            ACOLLISIONCONTEXT& to = w->collisionContexts[(i * 5 + i / 7) % kWorkerContexts];
            ACOLLISIONPAIR r = records[i];
            uint32_t begin = to.contacts.size();
            for (uint32_t k = r.contactBegin; k < r.contactEnd; ++k) *pushContact(to) = contacts[k];
            r.contactEnd = begin + (r.contactEnd - r.contactBegin);
            r.contactBegin = begin;
            *to.pairResults.pushDefault() = r;
        }
        w->settings.threading = threading;
        if (threading)
            for (uint32_t c = 0; c < kWorkerContexts; ++c) countMergeShares(w->collisionContexts[c]);
        wakeHitSleepers(*w);
        mergeCollisionResults(*w);

        expectSameContactOrder(contactValues(*w), expected);
        ASSERT_EQ(w->pushingforcecursor, reference->pushingforcecursor);
        for (uint32_t i = 0; i < w->pushingforcecursor; ++i) {
            EXPECT_TRUE(sameBits(w->pushingforces[i].force, reference->pushingforces[i].force)) << i;
            EXPECT_EQ(w->indexOf(w->pushingforces[i].objB), reference->indexOf(reference->pushingforces[i].objB));
        }
        ASSERT_EQ(w->collisionPairs.size(), reference->collisionPairs.size());
        for (uint32_t i = 0; i < w->collisionPairs.size(); ++i) {
            EXPECT_EQ(w->collisionPairs[i].mergeKey, reference->collisionPairs[i].mergeKey) << i;
            EXPECT_EQ(w->collisionPairs[i].contactBegin, reference->collisionPairs[i].contactBegin) << i;
            EXPECT_EQ(w->collisionPairs[i].contactEnd, reference->collisionPairs[i].contactEnd) << i;
        }
    }
}

// Threaded, a context may hold the static sets of a runner that took work
// from other homes than its own, and be handed to no runner of the pair job
// (one came late, or the pair job engaged fewer): its records must be in key
// order all the same when the merge takes them.
TEST(CollisionThreading, StaticSetsOfAContextNoPairRunnerTookMergeInKeyOrder)
{
    startWorkersAtLeast(3);
    ASSERT_GE(HomeShares::homesForPool(), 4);
    auto reference = newWorld();
    auto w = newWorld();
    for (APHYSSCENE* world : {reference.get(), w.get()}) {
        buildHeap(*world, 150, 40);
        world->collide();  // one plain phase first: it makes the static cells
        for (uint32_t b = 0; b < world->sap.newboxcnt; ++b) world->sap.consumeTravel(b, 1.0f);
    }
    reference->collide();
    const std::vector<ContactValues> expected = contactValues(*reference);
    ASSERT_GT(expected.size(), 100u);

    w->settings.threading = 1;
    beginCollisionPhase(*w);
    // The third runner alone takes every static test: from its own home on,
    // round to the first, so it makes its records out of key order.
    collideStaticShare(*w, 2);
    EXPECT_FALSE(w->collisionContexts[0].resultOrder.empty()) << "the records were taken in key order";
    sortAndSharePairs(*w);
    // The pair job's one runner takes the next context, not that one.
    w->nextCollisionContext = 1;
    w->collisionWorker(1);
    EXPECT_TRUE(w->collisionContexts[1].pairResults.size() > 0u);
    wakeHitSleepers(*w);
    mergeCollisionResults(*w);

    expectSameContactOrder(contactValues(*w), expected);
    EXPECT_EQ(w->pushingforcecursor, reference->pushingforcecursor);
}

TEST(CollisionThreading, ParticipantsBeyondTheWorkerContextsStopWithoutWork)
{
    auto w = newWorld();
    buildHeap(*w, 20, 5);
    w->collide();
    uint32_t contacts = w->collisionContexts[0].contacts.size();
    ASSERT_GT(contacts, 0u);
    // A ninth and a thirty-second participant: no context of theirs exists.
    for (uint32_t number : {8u, 9u, 31u}) {
        w->nextCollisionContext = number;
        w->nextCollisionPair = 0;
        w->nextCollisionObject = 0;
        w->collisionWorker(1);
        EXPECT_EQ(w->nextCollisionContext, number + 1);
        EXPECT_EQ(w->nextCollisionPair, 0u);
        EXPECT_EQ(w->collisionContexts[8].contacts.size(), 0u);
    }
    EXPECT_EQ(w->collisionContexts[0].contacts.size(), contacts);
}

TEST(ObjectsOverlap, MeshesAndEllipsoids)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.8f, 0.0f, 0.0f));
    APHYSOBJ* far = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(3.0f, 0.0f, 0.0f));
    APHYSOBJ* ball = addSphereBody(*w, 0.3f, vec3(0.0f, 0.7f, 0.0f));
    APHYSOBJ* ball2 = addSphereBody(*w, 0.3f, vec3(0.0f, 1.2f, 0.0f));
    APHYSOBJ* lone = addSphereBody(*w, 0.3f, vec3(0.0f, 5.0f, 0.0f));
    w->prepare(0);
    EXPECT_EQ(objectsOverlap(*a, *b), 1);
    EXPECT_EQ(objectsOverlap(*a, *far), 0);
    EXPECT_EQ(objectsOverlap(*a, *ball), 1);
    EXPECT_EQ(objectsOverlap(*ball, *a), 1);
    EXPECT_EQ(objectsOverlap(*ball, *ball2), 1);
    EXPECT_EQ(objectsOverlap(*ball, *lone), 0);
    EXPECT_EQ(objectsOverlap(*far, *lone), 0);
}

TEST(CollisionInTheStep, BoxFallsOntoTheRoadAndStays)
{
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(gridMesh(4, 2.0f, 0.0f, 4));
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.3f, 1.5f, 0.2f));
    w->prepare(0);
    for (int i = 0; i < 600; ++i) w->step();
    EXPECT_GT(box->trans.pos.y, 0.45f);
    EXPECT_LT(box->trans.pos.y, 0.52f);
    EXPECT_LT(box->velocity.len(), 0.01f);
}

TEST(CollisionInTheStep, SameChecksumsOnBothPaths)
{
    static std::once_flag once;
    std::call_once(once, startWorkers);
    auto single = newWorld();
    auto threaded = newWorld();
    buildHeap(*single, 60, 20);
    buildHeap(*threaded, 60, 20);
    threaded->settings.threading = 1;
    for (int i = 0; i < 120; ++i) {
        single->step();
        threaded->step();
        ASSERT_EQ(single->checksum, threaded->checksum) << i;
    }
}

namespace {

// Two worlds of the same heap, the second threaded, with workers to share.
std::pair<std::unique_ptr<APHYSSCENE>, std::unique_ptr<APHYSSCENE>> plainAndThreadedHeaps(int boxes, int spheres)
{
    startWorkersAtLeast(3);
    auto plain = newWorld();
    auto threaded = newWorld();
    buildHeap(*plain, boxes, spheres);
    buildHeap(*threaded, boxes, spheres);
    threaded->settings.threading = 1;
    return {std::move(plain), std::move(threaded)};
}

}  // namespace

// A pool whose kinds of job all run alone: the step takes the one-thread
// course where it costs less alone (the pairs, the pushes, the step's end),
// with the plain step's bits; the kinds are tried with workers again later.
TEST(CollisionInTheStep, APoolRunningAloneGivesThePlainBits)
{
    auto [single, threaded] = plainAndThreadedHeaps(600, 60);
    setEveryEngageBound(0);
    uint32_t most = 0;
    for (int i = 0; i < 150; ++i) {
        single->step();
        threaded->step();
        ASSERT_EQ(single->checksum, threaded->checksum) << i;
        ASSERT_EQ(single->pushingforcecursor, threaded->pushingforcecursor) << i;
        most = std::max(most, single->pushingforcecursor);
    }
    setEveryEngageBound(kMaxWorkerBound);
    EXPECT_GT(most, 0u) << "no pushes to apply";
}

TEST(CollisionPhase, ContactArrayFullTakesWholePairsOnly)
{
    auto w = newWorld();
    buildHeap(*w, 2000, 0);
    w->collide();
    uint32_t produced = 0;
    for (const ACOLLISIONCONTEXT& c : w->collisionContexts) produced += c.contacts.size();
    ASSERT_GT(produced, MaxCollisions);
    EXPECT_LE(w->collisionCount, MaxCollisions - 2);
    // The kept pairs tile the contact array, each with all of its contacts.
    uint32_t next = 0;
    const ACOLLISIONCONTEXT& source = w->collisionContexts[0];
    for (uint32_t i = 0; i < w->collisionPairs.size(); ++i) {
        const ACOLLISIONPAIR& p = w->collisionPairs[i];
        EXPECT_EQ(p.contactBegin, next);
        EXPECT_EQ(w->collis[p.contactBegin].pairIndex, (int32_t)i);
        next = p.contactEnd;
    }
    EXPECT_EQ(next, w->collisionCount);
    uint32_t whole = 0;
    for (const ACOLLISIONPAIR& r : source.pairResults) {
        for (const ACOLLISIONPAIR& p : w->collisionPairs)
            if (p.mergeKey == r.mergeKey && p.contactEnd - p.contactBegin == r.contactEnd - r.contactBegin) ++whole;
    }
    EXPECT_EQ(whole, w->collisionPairs.size());
    EXPECT_LT(w->collisionPairs.size(), source.pairResults.size());
}

// Threaded, the runners that place the contacts write their ends and wheel
// marks for the island build: the same lists as the build makes from the
// contacts themselves.
TEST(CollisionThreading, PlacedContactsGiveTheIslandBuildItsLists)
{
    startWorkersAtLeast(3);
    auto build = [](uint8_t threading) {
        auto w = newWorld();
        buildHeap(*w, 150, 40);
        // Every fourth ball a wheel on a suspension of a box.
        for (uint32_t i = 1; i < w->objs.size(); ++i) {
            APHYSOBJ& ball = w->objs[i];
            if (ball.ellipsoids.empty() || i % 4 != 0) continue;
            AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
            s->body = &w->objs[i / 4];
            s->wheel = &ball;
            ball.wheelLink = s;
        }
        w->settings.threading = threading;
        // A pool whose earlier runs went late (a slow build) would take the
        // one-thread course, which places nothing.
        setEveryEngageBound(kMaxWorkerBound);
        w->collide();
        return w;
    };
    auto plain = build(0);
    auto threaded = build(1);
    EXPECT_EQ(plain->contactEndsMade, 0u);
    ASSERT_EQ(threaded->collisionCount, plain->collisionCount);
    ASSERT_EQ(threaded->contactEndsMade, threaded->collisionCount) << "the runners did not place the contacts";
    listIslands(*plain);
    listIslands(*threaded);
    const uint32_t n = plain->collisionCount;
    ASSERT_GT(plain->wheelContactCount, 5u);
    EXPECT_EQ(std::vector<uint16_t>(threaded->wheelContacts, threaded->wheelContacts + threaded->wheelContactCount),
              std::vector<uint16_t>(plain->wheelContacts, plain->wheelContacts + plain->wheelContactCount));
    EXPECT_EQ(std::vector<uint16_t>(threaded->contactEnds, threaded->contactEnds + 2 * n),
              std::vector<uint16_t>(plain->contactEnds, plain->contactEnds + 2 * n));
    const uint32_t objects = plain->objs.size();
    EXPECT_EQ(std::vector<uint16_t>(threaded->objectContactStart, threaded->objectContactStart + objects + 1),
              std::vector<uint16_t>(plain->objectContactStart, plain->objectContactStart + objects + 1));
    EXPECT_EQ(threaded->islandCount, plain->islandCount);
    EXPECT_EQ(threaded->contactEndsMade, 0u) << "the island build takes the ends once";
}

// Threaded, results that do not all fit are merged one by one as without
// threads (which pairs are dropped depends on the order): the same pairs
// are kept, and the same pushes.
TEST(CollisionThreading, ContactArrayFullKeepsThePairsOfThePlainPhase)
{
    auto [plain, threaded] = plainAndThreadedHeaps(2000, 0);
    plain->collide();
    threaded->collide();
    ASSERT_GT(plain->collisionPairs.size(), 100u);
    ASSERT_EQ(threaded->collisionCount, plain->collisionCount);
    ASSERT_EQ(threaded->pushingforcecursor, plain->pushingforcecursor);
    ASSERT_EQ(threaded->collisionPairs.size(), plain->collisionPairs.size());
    for (uint32_t i = 0; i < plain->collisionPairs.size(); ++i) {
        EXPECT_EQ(threaded->collisionPairs[i].mergeKey, plain->collisionPairs[i].mergeKey) << i;
        EXPECT_EQ(threaded->collisionPairs[i].contactEnd, plain->collisionPairs[i].contactEnd) << i;
    }
    expectSameContactOrder(contactValues(*threaded), contactValues(*plain));
}

TEST(StaticCollision, ARestingShapeTestsAPolygonAgainOnlyWhenItsCountdownRunsOut)
{
    // A ramp under a box that hovers above it, inside the ramp's bounds.
    AMESH ramp;
    ramp.verts.push_back(vec3(-5.0f, 0.0f, -5.0f));
    ramp.verts.push_back(vec3(-5.0f, 0.0f, 5.0f));
    ramp.verts.push_back(vec3(5.0f, 2.0f, 5.0f));
    ramp.verts.push_back(vec3(5.0f, 2.0f, -5.0f));
    ramp.addQuad(0, 1, 2, 3);
    poseStatic(ramp);
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(ramp);
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 2.0f, 0.0f));
    w->prepare(0);
    w->collide();
    AMESH& m = box->ameshes[0];
    ASSERT_EQ(m.staticRegion.hits.size(), 1u);
    float first = m.staticRegion.hits[0].countdown;
    EXPECT_GT(first, 0.3f);
    EXPECT_LT(first, 0.45f);
    uint32_t stamp = m.staticRegion.stamp;
    float expected = first;
    for (int i = 0; i < 5; ++i) {
        w->collide();
        // Not tested again: only the fall of one step under gravity is taken off.
        expected = expected - ((0.0f + 0.0f) - w->settings.gravity) * 1.02f;
        ASSERT_EQ(m.staticRegion.hits.size(), 1u);
        EXPECT_EQ(m.staticRegion.hits[0].countdown, expected);
        EXPECT_EQ(m.staticRegion.stamp, stamp);
    }
    EXPECT_EQ(w->collisionCount, 0u);
}

TEST(StaticCollision, AnEllipsoidAboveAPolygonKeepsThePlaneGapAsItsCountdown)
{
    AMESH ramp;
    ramp.verts.push_back(vec3(-5.0f, 0.0f, -5.0f));
    ramp.verts.push_back(vec3(-5.0f, 0.0f, 5.0f));
    ramp.verts.push_back(vec3(5.0f, 2.0f, 5.0f));
    ramp.verts.push_back(vec3(5.0f, 2.0f, -5.0f));
    ramp.addQuad(0, 1, 2, 3);
    poseStatic(ramp);
    auto w = worldWithStaticObject();
    w->staticMeshes.push_back(ramp);
    APHYSOBJ* ball = addSphereBody(*w, 0.5f, vec3(0.0f, 1.8f, 0.0f));
    w->prepare(0);
    w->collide();
    AELLIPSOID& e = ball->ellipsoids[0];
    ASSERT_EQ(e.staticRegion.hits.size(), 1u);
    // The gap between the ball and the ramp's plane, along its normal.
    vec3 n = normalized(vec3(-0.2f, 1.0f, 0.0f));
    float gap = dot(n, vec3(0.0f, 1.8f, 0.0f)) - dot(n, vec3(0.0f, 1.0f, 0.0f)) - 0.5f;
    float first = e.staticRegion.hits[0].countdown;
    EXPECT_NEAR(first, gap, 1e-4f);
    w->collide();
    // Not tested again. A sphere counts as a wheel shape: its travel is the
    // turn of its axis (none) plus a margin of 0.01.
    float motion = (0.0f + 0.01f * 0.5f) - w->settings.gravity;
    EXPECT_EQ(e.staticRegion.hits[0].countdown, first - motion * 1.02f);
    EXPECT_EQ(w->collisionCount, 0u);
}

TEST(CollisionDeterminism, GoldenDigestOfTheHeapsContacts)
{
    // The same bits in every build type: a digest of every contact field the
    // phase writes for a fixed scene, and of its pushing forces.
    auto w = newWorld();
    buildHeap(*w, 150, 40);
    w->collide();
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 1099511628211ull;
        }
    };
    auto mixVec = [&mix](const vec3& v) {
        mix(std::bit_cast<uint32_t>(v.x));
        mix(std::bit_cast<uint32_t>(v.y));
        mix(std::bit_cast<uint32_t>(v.z));
    };
    for (const ContactValues& c : contactValues(*w)) {
        mixVec(c.point);
        mixVec(c.normal);
        mix(c.objA);
        mix(c.objB);
        mix((uint32_t)c.islandindex);
        mix(c.pointId);
        mix(std::bit_cast<uint32_t>(c.depth));
        mix(std::bit_cast<uint32_t>(c.bias));
    }
    for (uint32_t i = 0; i < w->pushingforcecursor; ++i) {
        mixVec(w->pushingforces[i].force);
        mixVec(w->pushingforces[i].point);
    }
    // One contact more since an ellipsoid whose centre lies inside a body's
    // mesh is pushed out through the mesh's nearest face.
    EXPECT_EQ(w->collisionCount, 894u);
    EXPECT_EQ(h, 11979516784602009078ull);
}
