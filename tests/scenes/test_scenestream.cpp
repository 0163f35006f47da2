/*
 * Pins the byte layout of the saved scene stream and checks that a written scene reads back as the
 * same scene. The tests share one path: a Fixture is filled, writeScene turns its world and game
 * into bytes, those bytes alone are copied into a second SceneSerializer, and readScene rebuilds
 * them in a fresh Fixture. Exact bytes are compared for the empty scene and for the blob lengths.
 * Rich scenes are compared by value, in world space wherever reading may move a body's local
 * frame.
 */
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const Buffer& b) { return std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()); }

// The tolerance holds for each axis separately, not for the distance, and a tolerance of 0 demands
// equal components. The checks are not fatal, so one call can report all three axes.
void expectNear(const vec3& a, const vec3& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// World vertices of every mesh and ellipsoid centre of an object, for
// comparing bodies across a read (which recentres masses).
std::vector<vec3> worldPoints(const APHYSOBJ& o)
{
    // Mesh vertices come first, then ellipsoid centres, each in stored order. Callers compare two
    // lists index by index, so a read that reordered shapes would fail too.
    std::vector<vec3> pts;
    for (const AMESH& m : o.ameshes)
        for (const vec3& v : m.verts) pts.push_back(o.trans.apply(v));
    for (const AELLIPSOID& e : o.ellipsoids) pts.push_back(o.trans.apply(e.local.pos));
    return pts;
}

// Live objects that are not wheels, in index order.
std::vector<const APHYSOBJ*> bodies(const APHYSSCENE& w)
{
    // The pointers lead into w.objs, so the list must not outlive the scene. Skipping empty slots
    // pairs bodies by rank, whatever gaps the source's indices have.
    std::vector<const APHYSOBJ*> out;
    for (const APHYSOBJ& o : w.objs)
        if (o.state != APHYSOBJ::Empty && !o.wheelLink) out.push_back(&o);
    return out;
}

struct Fixture {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
};

}  // namespace

TEST(SceneStream, EmptySceneGoldenBytes)
{
    Fixture f;
    SceneSerializer s;
    s.writeScene(f.w.get(), &f.game, PART_GAME, kNoFilter);
    // A leading word, a pool with one empty blob (length 0 in two bytes), the pool's end mark FF
    // FF, then the root's length 0x24 = 36, which is the nine words appended below. All nine are
    // 1, the number of the pool's first blob.
    std::vector<uint8_t> want = {0x2D, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x24, 0, 0, 0};
    for (int i = 0; i < 9; ++i) want.insert(want.end(), {1, 0, 0, 0});
    EXPECT_EQ(bytesOf(s.stream), want);

    for (uint32_t mask : {PART_WORLD, PART_WORLD | PART_GAME}) {
        s.reset();
        s.writeScene(f.w.get(), &f.game, mask, kNoFilter);
        // With the world included the pool gains a second blob, of 4 bytes, and the root's second
        // word becomes 2 to refer to it. The total is 26 bytes here plus 7 * 4 = 54. Adding
        // PART_GAME to an empty scene must change nothing.
        std::vector<uint8_t> w2 = {0x2D, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0x24, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
        for (int i = 0; i < 7; ++i) w2.insert(w2.end(), {1, 0, 0, 0});
        EXPECT_EQ(bytesOf(s.stream), w2) << mask;
        EXPECT_EQ(s.stream.size(), 54u);
    }
}

TEST(SceneStream, BlobLengthForms)
{
    // 32767 is the last length stored in two bytes, and 32768 the first that needs the long form.
    for (uint32_t n : {32767u, 32768u}) {
        SceneSerializer s;
        Buffer blob, root;
        blob.resize(n);
        // The cast wraps at 256, giving 0, 7, 14 and so on, so a lost or shifted byte shows when
        // the blob is compared after reading.
        for (uint32_t i = 0; i < n; ++i) blob[i] = (uint8_t)(i * 7);
        s.writeBlobRef(root, blob);
        s.finishStream(root);
        const Buffer& st = s.stream;
        if (n == 32767) {
            // Leading word, short length, blob, end mark, root length, and a root of one 4-byte
            // reference.
            ASSERT_EQ(st.size(), 4 + 2 + n + 2 + 4 + 4);
            // FF 7F is 0x7FFF = 32767 with the low byte first.
            EXPECT_EQ(st[4], 0xFF);
            EXPECT_EQ(st[5], 0x7F);
        } else {
            // The long form takes six bytes: the mark F0 FF, then the length in four. For 32768 =
            // 0x8000 the byte at st[7] is 0x80 and its neighbours are 0.
            ASSERT_EQ(st.size(), 4 + 6 + n + 2 + 4 + 4);
            EXPECT_EQ(st[4], 0xF0);
            EXPECT_EQ(st[5], 0xFF);
            EXPECT_EQ(st[6] | st[7] << 8 | st[8] << 16, (int)n);
        }
        // The pool reads back whole (the root of one reference is too short
        // for a scene, but the pool is read first).
        SceneSerializer r;
        r.stream.assign(st.bytes.begin(), st.size());
        Fixture f;
        EXPECT_EQ(r.readScene(f.w.get(), &f.game), SCENE_TRUNCATED);
        ASSERT_EQ(r.strs2.size(), 1u);
        EXPECT_TRUE(r.strs2[0] == blob);
    }
}

TEST(SceneStream, RoundTripEverySection)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);

    Fixture dst;
    SceneSerializer r;
    r.stream.assign(s.stream.bytes.begin(), s.stream.size());
    ASSERT_EQ(r.readScene(dst.w.get(), &dst.game), SCENE_OK);

    auto a = bodies(*src.w), b = bodies(*dst.w);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const APHYSOBJ &x = *a[i], &y = *b[i];
        EXPECT_EQ(x.ameshes.size(), y.ameshes.size());
        EXPECT_EQ(x.ellipsoids.size(), y.ellipsoids.size());
        // Only being static must survive; a body may otherwise come back in a different state.
        EXPECT_EQ(x.state == APHYSOBJ::Static, y.state == APHYSOBJ::Static) << i;
        EXPECT_EQ(x.renderFlags, y.renderFlags);
        EXPECT_EQ(x.reservedWord, y.reservedWord);
        EXPECT_EQ(x.terrainMode, y.terrainMode);
        EXPECT_EQ(x.markerByte, y.markerByte);
        EXPECT_EQ(x.cari, y.cari);
        // The tolerance scales with the mass: a body of 100 may differ by 0.001.
        EXPECT_NEAR(x.mass, y.mass, std::fabs(x.mass) * 1e-5f);
        // The local reference point moves with the recentred mass; in world
        // space it stays put.
        expectNear(x.trans.apply(x.localOrigin), y.trans.apply(y.localOrigin), 1e-4f, "reference point");
        auto px = worldPoints(x), py = worldPoints(y);
        ASSERT_EQ(px.size(), py.size());
        for (size_t k = 0; k < px.size(); ++k) expectNear(px[k], py[k], 1e-4f, "world point");
        for (size_t k = 0; k < x.ameshes.size(); ++k) {
            EXPECT_EQ(x.ameshes[k].materiali, y.ameshes[k].materiali);
            // Polygons are compared by count only; the vertices were compared above as world
            // points.
            EXPECT_TRUE(x.ameshes[k].polys.size() == y.ameshes[k].polys.size());
        }
        for (size_t k = 0; k < x.ellipsoids.size(); ++k) {
            EXPECT_EQ(x.ellipsoids[k].materialOverride, y.ellipsoids[k].materialOverride);
            EXPECT_EQ(x.ellipsoids[k].color, y.ellipsoids[k].color);
        }
    }
    // Wheels come back through their suspensions.
    ASSERT_EQ(dst.w->wheelSuspensions.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const AWHEELSUSPENSION &x = src.w->wheelSuspensions[i], &y = dst.w->wheelSuspensions[i];
        EXPECT_EQ(x.wheel->ellipsoids.size(), y.wheel->ellipsoids.size());
        EXPECT_NEAR(x.wheelMass, y.wheelMass, 1e-6f);
        EXPECT_NEAR(x.bottomLinkX, y.bottomLinkX, 1e-6f);
        expectNear(x.wheel->trans.pos, y.wheel->trans.pos, 1e-4f, "wheel");
        // Checked against 0 and not against the source's value, unlike the cari of the bodies
        // above.
        EXPECT_EQ(y.wheel->cari, 0);
    }
    // Joints.
    ASSERT_EQ(dst.w->joints.size(), src.w->joints.size());
    for (uint32_t i = 0; i < src.w->joints.size(); ++i) {
        const APHYSJOINT &x = src.w->joints[i], &y = dst.w->joints[i];
        // Prepared must not come back from a read, so it is masked out of the source's flags and
        // has to be clear in the result.
        EXPECT_EQ(x.flags & ~APHYSJOINT::Prepared, y.flags);
        EXPECT_EQ(x.driveKind, y.driveKind);
        expectNear(x.driveVelocityGains, y.driveVelocityGains, 0, "gains");
        expectNear(x.localAxis[0], y.localAxis[0], 0, "axis");
        // The anchor is given a tolerance, while the gains and the axis must match exactly.
        expectNear(x.worldAnchor, y.worldAnchor, 1e-4f, "anchor");
        EXPECT_EQ(x.coneLimit, y.coneLimit);
    }
    // Motors with their programs, vehicles, poses, camera track.
    ASSERT_EQ(dst.game.jointMotors.size(), 2u);
    const JointMotor& m = dst.game.jointMotors[0];
    // From here the expected motor and vehicle values are literals, so they must be kept in step
    // with buildRichScene.
    EXPECT_EQ(m.channelA, 10);
    // The f suffix matters: 0.8 as a double differs from the nearest float, whereas 0.25 and 2.5
    // are exact in both.
    EXPECT_EQ(m.travelTimeA, 0.8f);
    ASSERT_EQ(m.programs.size(), 1u);
    EXPECT_EQ(m.programs[0].kind, (uint32_t)JointProgram::OnChannel);
    EXPECT_EQ(m.programs[0].startChannel, 12u);
    EXPECT_EQ(m.programs[0].flags, 2);
    ASSERT_EQ(m.programs[0].steps.size(), 2u);
    EXPECT_EQ(m.programs[0].steps[1].time, 0.25f);
    ASSERT_EQ(dst.game.cars.size(), 1u);
    EXPECT_EQ(dst.game.cars[0].headWord, 2u);
    EXPECT_EQ(dst.game.cars[0].settings.enginePower, 2.5f);
    ASSERT_EQ(dst.game.cars[0].inputFrames.size(), 3u);
    EXPECT_EQ(dst.game.cars[0].inputFrames[1].channels[2], 127);
    ASSERT_EQ(dst.game.helperPoses.size(), src.game.helperPoses.size());
    for (uint32_t i = 0; i < src.game.helperPoses.size(); ++i) {
        const HelperPose &x = src.game.helperPoses[i], &y = dst.game.helperPoses[i];
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.next, y.next);
        EXPECT_EQ(x.linkedFrom, y.linkedFrom);
        EXPECT_EQ(x.pairFlag, y.pairFlag);
        EXPECT_EQ(x.parameter, y.parameter);
        expectNear(x.position, y.position, 0, "pose");
        expectNear(x.rotation[0], y.rotation[0], 0, "pose rows");
        expectNear(x.roadShape, y.roadShape, 0, "road shape");
        EXPECT_TRUE(x.script.source == y.script.source);
    }
    ASSERT_EQ(dst.game.cameraTrack.size(), 2u);
    EXPECT_EQ(dst.game.cameraTrack[1].tick, 180);
    EXPECT_EQ(dst.game.cameraTrack[1].camera.pos.z, 4.0f);

    // Written again, the read scene gives the same stream length and the
    // same pool structure.
    SceneSerializer again;
    again.writeScene(dst.w.get(), &dst.game, PART_WORLD | PART_GAME, kNoFilter);
    // Sizes are compared and not bytes, because recentred bodies may differ in the last digits of
    // their numbers.
    EXPECT_EQ(again.stream.size(), s.stream.size());
    EXPECT_EQ(again.strs2.size(), s.strs2.size());
}

// Levels saved by earlier editors hold a removed wheel, an object without
// shapes, parked far out of range: such a level still reads, with that
// object at the origin. A far position of an object with shapes stays
// refused.
TEST(SceneStream, AFarShapelessObjectReadsAtTheOrigin)
{
    struct Case {
        const char* name;
        bool shapes;
        float y;
        int32_t status;
    } cases[] = {{"parked wheel", false, 1e10f, SCENE_OK},
                 {"shapeless, not finite", false, std::numeric_limits<float>::infinity(), SCENE_NOT_FINITE},
                 {"far box", true, 1e10f, SCENE_NOT_FINITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture src;
        addBox(*src.w, vec3(0, -1, 0), vec3(10, 1, 10), 15, true);
        addBox(*src.w, vec3(0, 1, 0), vec3(1, 1, 1));
        // Added last, so the object under test has index 2, which the checks at the end rely on.
        APHYSOBJ* far = c.shapes ? addBox(*src.w, vec3(), vec3(1, 1, 1)) : src.w->addObject();
        if (!c.shapes) far->makeStatic(*src.w);
        // x and z are ordinary nonzero values, so finding the object at the origin shows that the
        // whole position was replaced, not just the far y.
        far->trans.pos = vec3(3, c.y, 4);
        SceneSerializer s;
        s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
        Fixture dst;
        SceneSerializer r;
        r.stream.assign(s.stream.bytes.begin(), s.stream.size());
        ASSERT_EQ(r.readScene(dst.w.get(), &dst.game), c.status);
        // After a refused read only the status is checked, not what dst holds.
        if (c.status != SCENE_OK) continue;
        ASSERT_EQ(dst.w->objs.size(), 3u);
        EXPECT_EQ(dst.w->objs[2].trans.pos, vec3());
        // The box next to the parked object must keep its own position.
        EXPECT_EQ(dst.w->objs[1].trans.pos, vec3(0, 1, 0));
    }
}
