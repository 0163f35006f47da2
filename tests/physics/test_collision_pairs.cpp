// Narrow phase of object pairs: the mesh pair test and its contacts, the
// ellipsoid generators, the pair cache and the collision sounds.
#include "collision_test_util.h"

#include <gtest/gtest.h>

namespace {

float pushScale(const APHYSOBJ& a, const APHYSOBJ& b) { return 0.1f / (a.invMass + b.invMass); }

}  // namespace

TEST(MeshPairTest, BoxRestingOnABoxGivesItsFourBottomCorners)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* top = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
    APHYSOBJ* floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
    w->prepare(0);

    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    float r = top->ameshes[0].collide(floor->ameshes[0], ctx, top, floor);
    EXPECT_EQ(r, 0.0f);
    ASSERT_EQ(ctx.contacts.size(), 4u);
    for (const ACOLLISION& c : ctx.contacts) {
        EXPECT_NEAR(c.normal.x, 0.0f, 1e-6f);
        EXPECT_NEAR(c.normal.y, 1.0f, 1e-6f);  // from the floor (objB) toward the box (objA)
        EXPECT_NEAR(c.normal.z, 0.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(c.point.x), 0.5f, 1e-5f);
        EXPECT_NEAR(std::fabs(c.point.z), 0.5f, 1e-5f);
        EXPECT_GE(c.point.y, 0.4f - 1e-5f);
        EXPECT_LE(c.point.y, 0.5f + 1e-5f);
        EXPECT_EQ(c.objA, top);
        EXPECT_EQ(c.objB, floor);
        EXPECT_EQ(c.boxA, (uint32_t)top->ameshes[0].id);
        EXPECT_EQ(c.boxB, (uint32_t)floor->ameshes[0].id);
        EXPECT_EQ(c.depth, 0.0f);
        EXPECT_EQ(c.pairIndex, -1);
    }
    // Four different corners, point ids 0..3 once each.
    uint32_t ids = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        ids |= 1u << ctx.contacts[i].pointId;
        for (uint32_t j = i + 1; j < 4; ++j) {
            vec3 d = ctx.contacts[i].point - ctx.contacts[j].point;
            EXPECT_GT(d.x * d.x + d.z * d.z, 0.5f);
        }
    }
    EXPECT_EQ(ids, 15u);
    // The depth term of a 0.1 overlap is its thickness (four times the volume
    // over the area sum, which counts each face twice); the push lifts the
    // box out along the normal.
    const APUSHINGFORCE& p = ctx.push;
    ASSERT_EQ(p.objA, top);
    EXPECT_EQ(p.objB, floor);
    float depth = 0.1f - 4e-6f;
    EXPECT_NEAR(p.force.y, depth * pushScale(*top, *floor), 1e-4f);
    EXPECT_NEAR(p.force.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.point.y, 0.45f, 1e-5f);
    EXPECT_FLOAT_EQ(p.friction, g_materials[0].friction * g_materials[0].friction);
}

TEST(MeshPairTest, SortedNearestTheCentroidFirstWithPointIds)
{
    // An off-centre overlap: the corners' distances to the centroid differ.
    auto w = worldWithStaticObject();
    APHYSOBJ* top = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(1.8f, 0.9f, 0.0f));
    APHYSOBJ* floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
    w->prepare(0);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    top->ameshes[0].collide(floor->ameshes[0], ctx, top, floor);
    ASSERT_GE(ctx.contacts.size(), 4u);
    for (uint32_t i = 1; i < ctx.contacts.size(); ++i) EXPECT_GE(ctx.contacts[i - 1].orderKey, ctx.contacts[i].orderKey);
    std::vector<bool> seen(ctx.contacts.size(), false);
    for (const ACOLLISION& c : ctx.contacts) {
        ASSERT_LT(c.pointId, ctx.contacts.size());
        EXPECT_FALSE(seen[c.pointId]);
        seen[c.pointId] = true;
    }
}

TEST(MeshPairTest, CrossedEdgesTouchAtTheCrossing)
{
    // An edge of the upper box (along z) lies across an edge of the lower box
    // (along x), both boxes turned 45 degrees.
    auto w = worldWithStaticObject();
    APHYSOBJ* upper = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* lower = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    const float s = 0.70710677f;
    float reach = 0.70710677f;  // half diagonal of a unit square
    upper->trans.x = vec3(s, s, 0.0f);
    upper->trans.y = vec3(-s, s, 0.0f);
    upper->trans.pos = vec3(0.0f, reach - 0.05f, 0.0f);
    lower->trans.y = vec3(0.0f, s, s);
    lower->trans.z = vec3(0.0f, -s, s);
    lower->trans.pos = vec3(0.0f, -reach + 0.05f, 0.0f);
    w->prepare(0);

    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    upper->ameshes[0].collide(lower->ameshes[0], ctx, upper, lower);
    ASSERT_GE(ctx.contacts.size(), 1u);
    for (const ACOLLISION& c : ctx.contacts) {
        EXPECT_NEAR(c.normal.y, 1.0f, 1e-3f);
        EXPECT_LT(std::fabs(c.point.x), 0.15f);
        EXPECT_LT(std::fabs(c.point.z), 0.15f);
        EXPECT_LT(std::fabs(c.point.y), 0.06f);
    }
}

TEST(MeshPairTest, SeparatedAndCachedPairs)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 2.0f, 0.0f));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    w->prepare(0);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    AMESH& ma = a->ameshes[0];
    AMESH& mb = b->ameshes[0];
    // Apart and not in the cache: the separation test answers with the gap.
    EXPECT_NEAR(ma.collide(mb, ctx, a, b), 1.0f, 1e-4f);
    // In the cache: straight to clipping, where the centre test says apart.
    w->contactPointsFor(w->pairCache, (uint32_t)ma.id, (uint32_t)mb.id);
    EXPECT_EQ(ma.collide(mb, ctx, a, b), 0.0f);
    EXPECT_TRUE(ctx.contacts.empty());
    // Without a world the answer is 1 for overlapping, 0 for apart.
    ACOLLISIONCONTEXT* bare = new ACOLLISIONCONTEXT;
    EXPECT_EQ(ma.collide(mb, *bare, nullptr, nullptr), 0.0f);
    a->trans.pos = vec3(0.0f, 0.9f, 0.0f);
    a->updateShapeTransforms();
    EXPECT_EQ(ma.collide(mb, *bare, nullptr, nullptr), 1.0f);
    EXPECT_TRUE(bare->contacts.empty());
    delete bare;
}

TEST(MeshPairTest, HullTooLargeToClipMakesNoContactsFromAnEarlierPair)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
    APHYSOBJ* floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* ball = w->addObject();
    ball->trans.pos = vec3(1.2f, 0.9f, 0.0f);
    AMESH sphere;
    ASSERT_TRUE(sphere.makeSphere(3));
    ASSERT_GE(sphere.verts.size(), 126u);
    sphere.scale(vec3(0.5f, 0.5f, 0.5f));
    ball->ameshes.push_back(sphere);
    ball->updateMass(*w, 0, false, true);
    w->prepare(0);

    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    // A normal pair first leaves an intersection in the scratch meshes.
    box->ameshes[0].collide(floor->ameshes[0], ctx, box, floor);
    uint32_t before = ctx.contacts.size();
    ASSERT_GT(before, 0u);
    AMESH& big = ball->ameshes[0];
    w->contactPointsFor(w->pairCache, (uint32_t)big.id, (uint32_t)floor->ameshes[0].id);
    float r = big.collide(floor->ameshes[0], ctx, ball, floor);
    EXPECT_GT(r, 0.0f);
    EXPECT_EQ(ctx.contacts.size(), before);
    // The other way round the sphere's 512 face planes are more than the
    // plane heap takes: no clipping, a small separation, no contacts.
    ASSERT_GT(big.wplanes.size(), 256u);
    w->contactPointsFor(w->pairCache, (uint32_t)floor->ameshes[0].id, (uint32_t)big.id);
    EXPECT_EQ(floor->ameshes[0].collide(big, ctx, floor, ball), 0.0001f);
    EXPECT_EQ(ctx.contacts.size(), before);
}

TEST(EllipsoidContacts, UnitSpheres)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* a = addSphereBody(*w, 1.0f, vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* b = addSphereBody(*w, 1.0f, vec3(2.5f, 0.0f, 0.0f));
    w->prepare(0);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    EXPECT_NEAR(collideEllipsoids(a->ellipsoids[0], b->ellipsoids[0], &ctx, a, b), 0.5f, 1e-5f);
    EXPECT_TRUE(ctx.contacts.empty());

    b->trans.pos = vec3(0.0f, 1.5f, 0.0f);
    b->updateShapeTransforms();
    EXPECT_EQ(collideEllipsoids(a->ellipsoids[0], b->ellipsoids[0], &ctx, a, b), 0.0f);
    ASSERT_EQ(ctx.contacts.size(), 1u);
    const ACOLLISION& c = ctx.contacts[0];
    EXPECT_NEAR(c.depth, 0.5f, 1e-4f);
    EXPECT_NEAR(c.normal.y, -1.0f, 1e-4f);  // from b toward a
    EXPECT_NEAR(c.point.y, 0.75f, 1e-4f);
    EXPECT_NEAR(c.point.x, 0.0f, 1e-3f);
    EXPECT_EQ(c.objA, a);
    EXPECT_EQ(c.objB, b);
    EXPECT_EQ(c.boxA, (uint32_t)a->ellipsoids[0].boxId);
    EXPECT_EQ(c.boxB, (uint32_t)b->ellipsoids[0].boxId);
    EXPECT_EQ(c.flags, 0);
    EXPECT_EQ(c.depthRatio, 0.0f);
    // No break terms: the push separates them directly.
    ASSERT_EQ(ctx.push.objA, a);
    EXPECT_NEAR(ctx.push.force.y, -0.5f * pushScale(*a, *b), 1e-4f);
    // Without a context an overlap of two ellipsoids reads 0.
    EXPECT_EQ(collideEllipsoids(a->ellipsoids[0], b->ellipsoids[0], nullptr, a, b), 0.0f);
}

TEST(EllipsoidContacts, BreakTermsSetRatioAndFlagsAndKeepThePushOut)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* a = addSphereBody(*w, 1.0f, vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* b = addSphereBody(*w, 1.0f, vec3(0.0f, 1.5f, 0.0f));
    w->prepare(0);
    b->ellipsoids[0].breakTerm = 2.0f;
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    collideEllipsoids(a->ellipsoids[0], b->ellipsoids[0], &ctx, a, b);
    ASSERT_EQ(ctx.contacts.size(), 1u);
    EXPECT_NEAR(ctx.contacts[0].depthRatio, 0.25f, 1e-4f);
    EXPECT_EQ(ctx.contacts[0].flags, 2);  // objB's shape carries the term
    EXPECT_EQ(ctx.push.objA, nullptr);
}

// A tyre (a wheel on a suspension, its shape with a break term) pressed
// against a hard ellipsoid of another wheel, in either order of the pair: the
// flags must name the tyre's side, so that the contact solver grips and loads
// the tyre and counts its pushes, never those of the hard wheel.
TEST(EllipsoidContacts, TyreOfAnEllipsoidPairIsTheRollingObjectInEitherOrder)
{
    for (bool tyreFirst : {true, false}) {
        auto w = worldWithStaticObject();
        APHYSOBJ* tyre = addSphereBody(*w, 1.0f, vec3(0.0f, 0.0f, 0.0f));
        APHYSOBJ* hard = addSphereBody(*w, 1.0f, vec3(0.0f, 1.99f, 0.0f));
        w->prepare(0);
        w->tick = 5;
        tyre->ellipsoids[0].breakTerm = 2.0f;
        AWHEELSUSPENSION* tyreLink = w->wheelSuspensions.pushDefault();
        AWHEELSUSPENSION* hardLink = w->wheelSuspensions.pushDefault();
        tyreLink->body = hardLink->body = &w->objs[0];
        tyreLink->wheel = tyre;
        hardLink->wheel = hard;
        tyre->wheelLink = tyreLink;
        hard->wheelLink = hardLink;

        ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
        clearCollisionContext(ctx);
        if (tyreFirst)
            collideEllipsoids(tyre->ellipsoids[0], hard->ellipsoids[0], &ctx, tyre, hard);
        else
            collideEllipsoids(hard->ellipsoids[0], tyre->ellipsoids[0], &ctx, hard, tyre);
        ASSERT_EQ(ctx.contacts.size(), 1u) << tyreFirst;
        ACOLLISION c = ctx.contacts[0];
        EXPECT_EQ(c.flags, tyreFirst ? 1 : 2) << tyreFirst;

        EXPECT_FALSE(testContactPair(*w, c, w->solverContexts[0])) << tyreFirst;
        EXPECT_EQ(c.solverState, 4) << tyreFirst;
        EXPECT_NEAR(tyreLink->load, 0.01f, 1e-4f) << tyreFirst;
        EXPECT_NEAR(tyreLink->gripLoad, 0.01f, 1e-4f) << tyreFirst;  // upright, standing still
        EXPECT_EQ(hardLink->load, 0.0f) << tyreFirst;
        EXPECT_EQ(tyre->pushCount, 1u) << tyreFirst;
        EXPECT_EQ(hard->pushCount, 0u) << tyreFirst;
    }
}

TEST(EllipsoidContacts, SphereAgainstABoxFace)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* box = addBoxBody(*w, vec3(3.0f, 1.0f, 3.0f), vec3(0.0f, -1.0f, 0.0f));
    APHYSOBJ* ball = addSphereBody(*w, 1.0f, vec3(0.0f, 0.9f, 0.0f));
    w->prepare(0);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    const AELLIPSOID& e = ball->ellipsoids[0];
    const AMESH& m = box->ameshes[0];
    EXPECT_EQ(collideEllipsoidMesh(e, m, &ctx, ball, box, 1.0f), 0.0f);
    ASSERT_EQ(ctx.contacts.size(), 1u);
    const ACOLLISION& c = ctx.contacts[0];
    EXPECT_NEAR(c.depth, 0.1f, 1e-4f);
    EXPECT_NEAR(c.normal.y, -1.0f, 1e-6f);  // from the ball (objB) toward the box (objA)
    EXPECT_EQ(c.objA, box);
    EXPECT_EQ(c.objB, ball);
    EXPECT_EQ(c.islandindex, -1);
    EXPECT_NEAR(ctx.push.force.y, -(0.1f + 2.0f * w->settings.gravity) * pushScale(*box, *ball), 1e-5f);

    // 0.2 above the face: the face plane separates them by 0.2.
    ball->trans.pos = vec3(0.0f, 1.2f, 0.0f);
    ball->updateShapeTransforms();
    EXPECT_NEAR(collideEllipsoidMesh(ball->ellipsoids[0], m, &ctx, ball, box, 1.0f), 0.2f, 1e-5f);
    // Overlap without a context reads -1.
    ball->trans.pos = vec3(0.0f, 0.9f, 0.0f);
    ball->updateShapeTransforms();
    EXPECT_EQ(collideEllipsoidMesh(ball->ellipsoids[0], m, nullptr, ball, box, 1.0f), -1.0f);
}

// A thin disc can swing its centre through a face in one step. Inside a
// closed mesh it is pushed out through the face it reaches least far past,
// however deep; behind a flat, open mesh it is left alone.
TEST(EllipsoidContacts, AnEllipsoidWhoseCentreIsInsideAMeshLeavesByTheNearestFace)
{
    struct Case {
        const char* name;
        float centreY;
        float depth;  // 0: no contact
    };
    const Case cases[] = {
        {"centre just under the top face, rim above it", -0.005f, 0.015f},
        {"wholly inside, nearer the top", -0.5f, 0.51f},
        {"wholly inside, nearer the bottom", -1.7f, 0.31f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = worldWithStaticObject();
        // Top face y = 0, bottom face y = -2; the sides 3 m out.
        APHYSOBJ* box = addBoxBody(*w, vec3(3.0f, 1.0f, 3.0f), vec3(0.0f, -1.0f, 0.0f));
        APHYSOBJ* disc = addEllipsoidBody(*w, vec3(1.0f, 0.01f, 1.0f), vec3(0.2f, c.centreY, 0.1f));
        w->prepare(0);
        ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
        clearCollisionContext(ctx);
        EXPECT_EQ(collideEllipsoidMesh(disc->ellipsoids[0], box->ameshes[0], &ctx, disc, box, 1.0f), 0.0f);
        ASSERT_EQ(ctx.contacts.size(), 1u);
        const ACOLLISION& contact = ctx.contacts[0];
        EXPECT_NEAR(contact.depth, c.depth, 1e-4f);
        // From the disc (objB) toward the box: against the way out.
        const float out = c.centreY > -1.0f ? 1.0f : -1.0f;
        EXPECT_NEAR(contact.normal.y, -out, 1e-5f);
        EXPECT_NEAR(contact.point.y, c.centreY - out * 0.01f, 1e-5f);
        EXPECT_EQ(collideEllipsoidMesh(disc->ellipsoids[0], box->ameshes[0], nullptr, disc, box, 1.0f), -1.0f);
    }
    // Under a flat mesh of four quads facing up, behind all of its faces but
    // outside it: nothing.
    auto w = worldWithStaticObject();
    APHYSOBJ* disc = addEllipsoidBody(*w, vec3(1.0f, 0.01f, 1.0f), vec3(0.2f, -0.5f, 0.1f));
    w->prepare(0);
    AMESH sheet = gridMesh(2, 2.0f, 0.0f);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    collideEllipsoidMesh(disc->ellipsoids[0], sheet, &ctx, disc, &w->objs[0], 1.0f);
    EXPECT_EQ(ctx.contacts.size(), 0u);
}

// A terrain corner inside a thin ellipsoid near its rim and its middle
// plane: the way out through the near flat side, not the ray from the centre
// to the rim (0.34 and 0.21 along it here). A sphere keeps the depth along
// the ray.
TEST(EllipsoidContacts, ACornerInsideAThinEllipsoidTakesTheShortWayOut)
{
    struct Case {
        const char* name;
        vec3 half;
        vec3 corner;
        float depth;
        vec3 normal;
    };
    const Case cases[] = {
        {"disc, corner just below its middle plane", vec3(2.0f, 0.05f, 2.0f), vec3(1.5f, -0.001f, 0.0f), 0.049f,
         vec3(0, -1, 0)},
        {"disc, corner just above its middle plane", vec3(2.0f, 0.05f, 2.0f), vec3(0.0f, 0.002f, -1.5f), 0.048f,
         vec3(0, 1, 0)},
        {"sphere", vec3(1.0f, 1.0f, 1.0f), vec3(0.6f, -0.6f, 0.0f), 1.0f - 0.6f * std::sqrt(2.0f),
         normalized(vec3(1, -1, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = worldWithStaticObject();
        APHYSOBJ* body = addEllipsoidBody(*w, c.half, vec3());
        w->prepare(0);
        // An upright sliver whose first corner is the one inside; the other
        // two lie 3 m away along the case's normal, and its face and edges
        // reach nothing.
        const vec3 side = std::fabs(c.normal.y) > 0.5f ? vec3(0.1f, 0, 0) : vec3(0, 0, 0.1f);
        const vec3 triangle[3] = {c.corner, c.corner + c.normal * 3.0f + side, c.corner + c.normal * 3.0f - side};
        ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
        clearCollisionContext(ctx);
        vec3 separating;
        EXPECT_EQ(collideEllipsoidTriangle(body->ellipsoids[0], triangle, &ctx, body, &w->objs[0], 1.0f, separating, 0, 7),
                  0.0f);
        ASSERT_EQ(ctx.contacts.size(), 1u);
        EXPECT_NEAR(ctx.contacts[0].depth, c.depth, 1e-5f);
        EXPECT_NEAR(dot(ctx.contacts[0].normal, c.normal), 1.0f, 1e-5f);
        EXPECT_EQ(ctx.contacts[0].point.x, c.corner.x);
    }
}

// A thin disc standing on its rim past the edge of a road polygon: its
// deepest point lies beyond the polygon, and the polygon's edge runs through
// its rim, whose way out is across the disc's thin axis. The polygon holds
// it up instead, by the rim's depth where it crosses the edge's wall, on
// polygons of every corner count the generator reads.
TEST(EllipsoidContacts, AThinDiscsRimPastAPolygonsFaceIsHeldUpByThePolygon)
{
    for (const uint32_t corners : {4u, 20u, 200u}) {
        SCOPED_TRACE(std::to_string(corners) + " corners");
        // Each count stops at its first failure and the next one runs.
        [&] {
            auto w = worldWithStaticObject();
            // A regular polygon of radius 4 facing up, one edge square to x
            // at x = apothem.
            AMESH road;
            const float step = 6.2831853f / (float)corners;
            for (uint32_t k = 0; k < corners; ++k) {
                const float angle = 0.5f * step - step * (float)k;
                road.verts.push_back(vec3(4.0f * seriesCos(angle), 0.0f, 4.0f * seriesSin(angle)));
            }
            road.polys.push_back((uint16_t)corners);
            for (uint32_t k = 0; k < corners; ++k) road.polys.push_back((uint16_t)k);
            poseStatic(road);
            const float apothem = road.wverts[0].x;
            // A disc of radius 3 and 2 mm thick in the x-y plane, its lowest
            // point 5 cm under the road 30 cm past the edge.
            APHYSOBJ* disc = addEllipsoidBody(*w, vec3(3.0f, 3.0f, 0.001f), vec3(apothem + 0.3f, 2.95f, 0.0f));
            w->prepare(0);
            ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
            clearCollisionContext(ctx);
            vec3 separating;
            const EllipsoidMotion sinking{vec3(0.0f, -0.05f, 0.0f), 0.0f};
            EXPECT_EQ(collideEllipsoidPolygon(disc->ellipsoids[0], road, staticMeshId(0), &ctx, disc, &w->objs[0], 1.0f,
                                              0, separating, sinking),
                      0.0f);
            ASSERT_EQ(ctx.contacts.size(), 1u);
            const ACOLLISION& c = ctx.contacts[0];
            // Where the rim crosses the edge's wall: 3 m from the centre
            // across 30 cm.
            const float rimDepth = std::sqrt(9.0f - 0.09f) - 2.95f;
            EXPECT_NEAR(c.depth, rimDepth, 2e-4f);
            EXPECT_NEAR(c.normal.y, -1.0f, 1e-5f);
            EXPECT_NEAR(c.point.x, apothem, 1e-4f);
            EXPECT_NEAR(c.point.y, -rimDepth, 2e-4f);
        }();
    }
}

TEST(EllipsoidContacts, SphereOnABoxCornerTouchesTheCorner)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    vec3 corner(0.5f, 0.5f, 0.5f);
    vec3 out = normalized(vec3(1, 1, 1));
    APHYSOBJ* ball = addSphereBody(*w, 1.0f, corner + out * 0.95f);
    w->prepare(0);
    ACOLLISIONCONTEXT& ctx = w->collisionContexts[0];
    clearCollisionContext(ctx);
    collideEllipsoidMesh(ball->ellipsoids[0], box->ameshes[0], &ctx, ball, box, 1.0f);
    ASSERT_EQ(ctx.contacts.size(), 1u);
    EXPECT_NEAR(ctx.contacts[0].depth, 0.05f, 1e-3f);
    EXPECT_NEAR(ctx.contacts[0].point.x, 0.5f, 1e-5f);
    EXPECT_NEAR(dot(ctx.contacts[0].normal, out), -1.0f, 1e-3f);
}

TEST(CollisionPhase, PairThroughThePhaseFillsTheWorldLists)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* top = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
    APHYSOBJ* floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
    w->prepare(0);
    w->collide();
    ASSERT_EQ(w->collisionCount, 4u);
    ASSERT_EQ(w->collisionPairs.size(), 1u);
    EXPECT_EQ(w->collis[0].pairIndex, 0);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(w->collis[i].pairIndex, -1);
    EXPECT_EQ(w->collisionPairs[0].contactBegin, 0u);
    EXPECT_EQ(w->collisionPairs[0].contactEnd, 4u);
    EXPECT_EQ(w->pushingforcecursor, 1u);
    EXPECT_EQ(w->pushingforces[0].objA, top);
    EXPECT_EQ(w->collis[0].objB, floor);
    EXPECT_EQ(w->collisionChecks, 1u);
}

TEST(CollisionPhase, WarmStartFromTheCacheOnTheNextStep)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* top = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
    addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
    w->prepare(0);
    w->collide();
    ASSERT_EQ(w->collisionCount, 4u);
    // What the contact feedback stores after the solver.
    const ACOLLISION& c0 = w->collis[0];
    MeshPairEntry& entry = w->contactPointsFor(w->pairCache, c0.boxA, c0.boxB);
    for (uint32_t k = 0; k < kMeshPairSlots; ++k) entry.warmStart[k] = vec3((float)k, 1.0f, 0.0f);

    // The pair is due again (its countdown ran out).
    w->sap.consumeTravel((uint32_t)top->ameshes[0].id, 1.0f);
    w->collide();
    ASSERT_EQ(w->collisionCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const ACOLLISION& c = w->collis[i];
        EXPECT_TRUE(c.impulse == vec3((float)c.pointId, 1.0f, 0.0f)) << i;
    }
}

TEST(CollisionPhase, SoundPlaysOnTheFirstStepOfAContactOnly)
{
    // The pair cache keys a pair by its contacts' shapes (the clipped mesh
    // first, the ellipsoid first), not by the order the broad phase hands the
    // pair out, which follows the order the objects were added: both orders,
    // for a mesh pair and for an ellipsoid on a mesh.
    static int played = 0;
    static int lastEffect = 0;
    g_playSoundEffect = [](int32_t effect, float volume, float pitch) {
        ++played;
        lastEffect = effect;
        EXPECT_EQ(volume, 1.0f);
        EXPECT_EQ(pitch, 0.0f);
    };
    for (int ball = 0; ball < 2; ++ball) {
        for (int floorFirst = 0; floorFirst < 2; ++floorFirst) {
            SCOPED_TRACE(testing::Message() << (ball ? "ball" : "box") << (floorFirst ? ", floor added first" : ""));
            played = 0;
            lastEffect = 0;
            auto w = worldWithStaticObject();
            APHYSOBJ* floor = nullptr;
            if (floorFirst) floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
            APHYSOBJ* top = ball ? addSphereBody(*w, 0.5f, vec3(0.0f, 0.9f, 0.0f))
                                 : addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
            if (!floorFirst) floor = addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
            top->headWord = 3;
            floor->headWord = 5;
            w->prepare(0);
            w->collisionSounds[(5u << 16) + 3u] = 17;
            w->collide();
            ASSERT_GT(w->collisionCount, 0u);
            EXPECT_EQ(played, 1);
            EXPECT_EQ(lastEffect, 17);
            // What the contact feedback keeps of the step, then the pair is
            // due again (its countdown ran out) and still in contact.
            const ACOLLISION& c0 = w->collis[0];
            w->contactPointsFor(w->pairCache, c0.boxA, c0.boxB);
            uint32_t shape = ball ? (uint32_t)top->ellipsoids[0].boxId : (uint32_t)top->ameshes[0].id;
            w->sap.consumeTravel(shape, 1.0f);
            w->collide();
            EXPECT_GT(w->collisionCount, 0u);
            EXPECT_EQ(played, 1);
        }
    }
    g_playSoundEffect = nullptr;
}

TEST(CollisionPhase, JointsParentsAndOwnWheelsNeverCollide)
{
    auto w = worldWithStaticObject();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.8f, 0.0f));
    w->addJoint(a, b, vec3(0.0f, 0.4f, 0.0f), vec3(), vec3(), vec3(), vec3(), 0.0f, 0.0f, nullptr);
    w->prepare(0);
    w->collide();
    EXPECT_EQ(w->collisionCount, 0u);
    // The overlap entries were removed: nothing is due until the boxes meet again.
    EXPECT_TRUE(w->sap.boxes[(uint32_t)a->ameshes[0].id].overlaps.empty());

    auto v = worldWithStaticObject();
    APHYSOBJ* p = addBoxBody(*v, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* q = addBoxBody(*v, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.8f, 0.0f));
    q->parentLink = p;
    v->prepare(0);
    v->collide();
    EXPECT_EQ(v->collisionCount, 0u);
}

TEST(CollisionPhase, SleepingPairsWaitAndASleeperHitIsWokenWithItsCluster)
{
    auto w = worldWithStaticObject();
    // A row of three touching sleepers; an active box lands on the first.
    APHYSOBJ* s1 = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.0f, 0.0f));
    APHYSOBJ* s2 = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.95f, 0.0f, 0.0f));
    APHYSOBJ* s3 = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(1.9f, 0.0f, 0.0f));
    APHYSOBJ* hammer = addBoxBody(*w, vec3(0.3f, 0.3f, 0.3f), vec3(-0.2f, 0.75f, 0.0f));
    w->prepare(0);
    for (APHYSOBJ* s : {s1, s2, s3, hammer}) s->state = APHYSOBJ::Sleeping;
    w->collide();
    EXPECT_EQ(w->collisionCount, 0u);

    // The pairs of sleepers are due again as soon as anything moves.
    hammer->state = APHYSOBJ::Active;
    for (APHYSOBJ* s : {s1, s2, s3}) w->sap.consumeTravel((uint32_t)s->ameshes[0].id, 1e-6f);
    w->sap.consumeTravel((uint32_t)hammer->ameshes[0].id, 1.0f);
    w->collide();
    // The hammer's pair woke s1; s1's pairs woke s2; s2's pairs woke s3.
    for (APHYSOBJ* s : {s1, s2, s3}) EXPECT_EQ(s->restCounter, -1);
    uint32_t pairsWithS3 = 0;
    for (uint32_t i = 0; i < w->collisionCount; ++i)
        if (w->collis[i].objA == s3 || w->collis[i].objB == s3) ++pairsWithS3;
    EXPECT_GT(pairsWithS3, 0u);
}

// The contact cache remembers at most kMaxPairCacheEntries shape pairs: a
// step whose contacts would take it past the bound empties it first, says so,
// and keeps only the step's own pairs; one that fits keeps every pair. Rows:
// well under the bound, exactly at it, one past it, far past it.
TEST(CollisionPhase, TheContactCacheIsBounded)
{
    struct Case {
        int32_t roomLeft;  // free entries before the step, beside its contacts' pairs
        bool emptied;
    };
    const Case cases[] = {{1000, false}, {0, false}, {-1, true}, {-5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.roomLeft << " entries to spare");
        auto w = worldWithStaticObject();
        addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, 0.9f, 0.0f));
        addStaticBox(*w, vec3(2.0f, 0.5f, 2.0f), vec3(0.0f, 0.0f, 0.0f));
        w->prepare(0);
        w->collide();
        ASSERT_EQ(w->collisionCount, 4u);
        // Pairs of shapes long gone, remembered from earlier steps.
        const uint32_t earlier = kMaxPairCacheEntries - w->collisionCount - (uint32_t)c.roomLeft;
        for (uint32_t k = 0; k < earlier; ++k) w->contactPointsFor(w->pairCache, 100000u + k, 7u);
        const vec3 impulse = w->collis[0].impulse;
        keepContactFeedback(*w);
        const ACOLLISION& c0 = w->collis[0];
        const MeshPairEntry* kept = w->pairCache.find(c0.boxA, c0.boxB);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->warmStart[c0.pointId] == impulse);
        EXPECT_EQ(w->pairCache.boundPassed, c.emptied ? 1 : 0);
        EXPECT_EQ(w->pairCache.find(100000u, 7u) != nullptr, !c.emptied);
        EXPECT_LE(w->pairCache.entries.size(), kMaxPairCacheEntries);
        EXPECT_EQ(w->pairCache.entries.size(), c.emptied ? 1u : earlier + 1u);
    }
}
