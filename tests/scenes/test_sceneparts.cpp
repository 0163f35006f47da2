// Part masks, the object filter, the rotation-vector form and pooling.
#include "scene_test_util.h"
#include "digest_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct Fixture {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
};

int32_t readInto(SceneSerializer& r, const Buffer& stream, Fixture& f)
{
    r.stream.assign(stream.bytes.begin(), stream.size());
    return r.readScene(f.w.get(), &f.game);
}

// The root's nine references (the last 36 bytes of a current stream).
uint32_t rootRef(const Buffer& stream, int slot)
{
    uint32_t at = stream.size() - 36 + 4 * (uint32_t)(slot - 1);
    return stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 | (uint32_t)stream[at + 3] << 24;
}

}  // namespace

TEST(SceneParts, EverySectionStreamDigest)
{
    Fixture f;
    buildRichScene(*f.w, f.game);
    SceneSerializer s;
    s.writeScene(f.w.get(), &f.game, PART_WORLD | PART_GAME, kNoFilter);
    Digest d;
    s.stream.digest(d);
    EXPECT_EQ(hexOf(d), "2b41280ab6e6c3048e4c6bb126b80c8caa333c89d1d41d09694e201c6b9b566b");
    // Every slot refers to a non-empty blob.
    for (int slot = 1; slot <= 9; ++slot) EXPECT_GT(s.strs2[rootRef(s.stream, slot) - 1].size(), 0u) << slot;
}

TEST(SceneParts, RotationVectorsAndOneWorldAnchor)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    // Turn the stack and the car so that the rotation form matters.
    for (uint32_t i : {1u, 2u, 5u}) {
        Transform& t = src.w->objs[i].trans;
        vec3 r(0.3f, -1.2f, 0.5f);
        rotateByRotationVector(t.x, r);
        rotateByRotationVector(t.y, r);
        rotateByRotationVector(t.z, r);
    }
    for (APHYSJOINT& j : src.w->joints) j.updateAnchor();
    SceneSerializer s;
    s.rotationRows = 0;
    s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
    Fixture dst;
    SceneSerializer r;
    ASSERT_EQ(readInto(r, s.stream, dst), SCENE_OK);
    EXPECT_EQ(r.rotationRows, 0u);
    for (uint32_t i = 0; i < 6; ++i) {
        const Transform &a = src.w->objs[i].trans, &b = dst.w->objs[i].trans;
        for (const vec3* p : {&a.x, &a.y, &a.z}) (void)p;
        EXPECT_NEAR(a.x.x, b.x.x, 1e-5f) << i;
        EXPECT_NEAR(a.x.z, b.x.z, 1e-5f) << i;
        EXPECT_NEAR(a.y.y, b.y.y, 1e-5f) << i;
        EXPECT_NEAR(a.z.x, b.z.x, 1e-5f) << i;
    }
    for (uint32_t k = 0; k < src.w->joints.size(); ++k) {
        const APHYSJOINT& a = src.w->joints[k];
        const APHYSJOINT& b = dst.w->joints[k];
        // Both local anchors rebuilt from the one world anchor.
        vec3 p0 = b.objs[0]->trans.apply(b.localAnchor[0]);
        vec3 p1 = b.objs[1]->trans.apply(b.localAnchor[1]);
        EXPECT_NEAR(p0.x, a.worldAnchor.x, 1e-4f);
        EXPECT_NEAR(p0.y, a.worldAnchor.y, 1e-4f);
        EXPECT_NEAR(p1.z, a.worldAnchor.z, 1e-4f);
    }
    // Poses rotated by vectors too.
    const HelperPose& p = dst.game.helperPoses[3];
    EXPECT_NEAR(p.rotation[0].z, -1.0f, 1e-5f);
    EXPECT_NEAR(p.rotation[2].x, 1.0f, 1e-5f);
}

TEST(SceneParts, WorldThenGameIntoOneSerializer)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    SceneSerializer w1, w2;
    w1.rotationRows = 0;
    w1.writeScene(src.w.get(), &src.game, PART_WORLD, kNoFilter);
    w2.rotationRows = 0;
    w2.writeScene(src.w.get(), &src.game, PART_GAME, kNoFilter);

    Fixture dst;
    SceneSerializer r;
    ASSERT_EQ(readInto(r, w1.stream, dst), SCENE_OK);
    EXPECT_EQ(dst.game.cars.size(), 0u);
    EXPECT_EQ(dst.game.jointMotors.size(), 0u);
    ASSERT_EQ(readInto(r, w2.stream, dst), SCENE_OK);
    ASSERT_EQ(dst.game.cars.size(), 1u);
    ASSERT_EQ(dst.game.jointMotors.size(), 2u);
    EXPECT_EQ(dst.game.jointMotors[0].channelA, 10);
    ASSERT_EQ(dst.game.jointMotors[0].programs.size(), 1u);
    EXPECT_EQ(dst.game.jointMotors[0].programs[0].steps.size(), 2u);
    // The car owns its body, crane and wheels again.
    uint32_t owned = 0;
    for (const APHYSOBJ& o : dst.w->objs) owned += o.cari == 0;
    EXPECT_EQ(owned, 6u);
    // A marker object keeps its byte and reference point through both parts.
    const APHYSOBJ& marker = dst.w->objs[4];
    EXPECT_EQ(marker.markerByte, 2);
    vec3 p = marker.trans.apply(marker.localOrigin);
    const APHYSOBJ& m0 = src.w->objs[4];
    vec3 q = m0.trans.apply(m0.localOrigin);
    EXPECT_NEAR(p.x, q.x, 1e-5f);
    EXPECT_NEAR(p.y, q.y, 1e-5f);
    EXPECT_NEAR(p.z, q.z, 1e-5f);
    // The poses come once, from part 1.
    EXPECT_EQ(dst.game.helperPoses.size(), 6u);
}

TEST(SceneParts, ObjectFilterWritesOneCar)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    // A second car, and a joint from the first car's body to a free box: its
    // second object is not written under the filter.
    Car* other = src.game.cars.pushDefault();
    other->headWord = 2;
    APHYSOBJ* free = addBox(*src.w, vec3(20, 1, 0), vec3(0.3f, 0.3f, 0.3f));
    APHYSOBJ* body = &src.w->objs[5];
    ASSERT_EQ(body->cari, 0);
    src.w->addJoint(body, free, vec3(15, 1, 0), vec3(), vec3(), vec3(1, 0, 0), vec3(1, 0, 0), 1.0f, -3.0f, nullptr);
    src.game.jointMotors.resize(src.w->joints.size());
    // Written joints in world order: the car's own (1), then the one to the
    // free box (2), whose second end is stored as 65535.
    src.game.jointMotors[1].channelA = 21;
    src.game.jointMotors[2].channelA = 22;
    body->reservedWord = 5;

    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, 0);
    Fixture dst;
    SceneSerializer r;
    ASSERT_EQ(readInto(r, s.stream, dst), SCENE_OK);
    // Only the car: body and crane (wheels through their suspensions).
    uint32_t live = 0;
    for (const APHYSOBJ& o : dst.w->objs) live += o.state != APHYSOBJ::Empty && !o.wheelLink;
    EXPECT_EQ(live, 2u);
    for (const APHYSOBJ& o : dst.w->objs) {
        if (!o.wheelLink) {
            EXPECT_EQ(o.reservedWord, 0xFFFF);
        }
    }
    EXPECT_EQ(dst.game.cars.size(), 1u);
    EXPECT_EQ(dst.game.helperPoses.size(), 0u);
    // The joint to the unwritten box was stored with 65535 and skipped; the
    // motor after it still lands on its own joint.
    EXPECT_EQ(dst.w->joints.size(), 1u);
    ASSERT_EQ(r.jointMap.size(), 2u);
    EXPECT_EQ(r.jointMap[1], 0xFFFFFFFFu);
    ASSERT_GE(dst.game.jointMotors.size(), 1u);
    EXPECT_EQ(dst.game.jointMotors[0].channelA, 21);
}

TEST(SceneParts, PoolingAndSmallForms)
{
    Fixture f;
    addBox(*f.w, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    addBox(*f.w, vec3(3, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    Car* car = f.game.cars.pushDefault();
    car->headWord = 2;
    car->inputFrames.resize(5);  // not written: prerecordInput is 0
    SceneSerializer s;
    s.writeScene(f.w.get(), &f.game, PART_WORLD | PART_GAME, kNoFilter);
    // Pool: empty, meshes list, polygons, vertices, ellipsoids (empty, shared),
    // scalars, objects, positions, rotation, rotations list, settings.
    uint32_t polyBlobs = 0, vertBlobs = 0;
    for (const Buffer& b : s.strs2) {
        polyBlobs += b.size() == f.w->objs[0].ameshes[0].polys.size() * 2;
        vertBlobs += b.size() == f.w->objs[0].ameshes[0].verts.size() * 12 + 4;
    }
    EXPECT_EQ(polyBlobs, 1u);
    EXPECT_EQ(vertBlobs, 1u);
    // The car's recorded input is the shared empty blob.
    uint32_t vehicles = rootRef(s.stream, 6);
    Buffer list;
    list.assign(s.strs2[vehicles - 1].bytes.begin(), s.strs2[vehicles - 1].size());
    ASSERT_EQ(list.size(), 12u);
    list.readPos = 8;
    uint32_t input = list.readU32();
    EXPECT_EQ(s.strs2[input - 1].size(), 0u);
    EXPECT_EQ(input, rootRef(s.stream, 7));  // the same entry as the empty pose links

    // A type-2 pose record is 24 bytes longer than any other.
    Fixture g;
    for (uint16_t type : {1, 2}) {
        HelperPose* p = g.game.helperPoses.pushDefault();
        p->type = type;
    }
    SceneSerializer t;
    t.writeScene(g.w.get(), &g.game, PART_WORLD, kNoFilter);
    Buffer poses;
    uint32_t ref = rootRef(t.stream, 8);
    poses.assign(t.strs2[ref - 1].bytes.begin(), t.strs2[ref - 1].size());
    uint32_t r0 = poses.readU32(), s0 = poses.readU32(), r1 = poses.readU32();
    (void)s0;
    EXPECT_EQ(t.strs2[r1 - 1].size(), t.strs2[r0 - 1].size() + 24);
}

TEST(SceneParts, EllipsoidOverrideZeroReadsAsNone)
{
    Fixture f;
    APHYSOBJ* ball = addBall(*f.w, vec3(0, 1, 0), 0.5f);
    ball->ellipsoids[0].materialOverride = 0;
    SceneSerializer s;
    s.writeScene(f.w.get(), &f.game, PART_WORLD, kNoFilter);
    Fixture d;
    SceneSerializer r;
    ASSERT_EQ(readInto(r, s.stream, d), SCENE_OK);
    EXPECT_EQ(d.w->objs[0].ellipsoids[0].materialOverride, -1);
}

TEST(SceneParts, PosesAppendAfterThoseThereAndLinksStayInside)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    src.game.helperPoses[4].next = 40;  // outside the list
    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD, kNoFilter);
    Fixture d;
    HelperPose* existing = d.game.helperPoses.pushDefault();
    existing->type = 1;
    existing = d.game.helperPoses.pushDefault();
    SceneSerializer r;
    ASSERT_EQ(readInto(r, s.stream, d), SCENE_OK);
    ASSERT_EQ(d.game.helperPoses.size(), 8u);
    EXPECT_EQ(d.game.helperPoses[2].next, 3);   // was 1
    EXPECT_EQ(d.game.helperPoses[4].next, kNoPose);
    EXPECT_EQ(d.game.helperPoses[6].next, kNoPose);  // was 40
    EXPECT_EQ(d.game.helperPoses[5].parameter, 42);
}
