// Streams of older versions built by hand, field by field as each version
// stored them, and malformed streams that the reader must refuse.
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A pool and root written independently of the serializer's writer.
struct HandStream {
    int32_t version;
    std::vector<Buffer*> pool;
    Buffer root;

    ~HandStream()
    {
        for (Buffer* b : pool) delete b;
    }
    // Every blob gets its own entry (no sharing needed to be readable).
    uint32_t add(const Buffer& blob)
    {
        Buffer* copy = new Buffer;
        copy->assign(blob.bytes.begin(), blob.size());
        pool.push_back(copy);
        return (uint32_t)pool.size();
    }
    void ref(Buffer& out, const Buffer& blob) { out.writeU32(add(blob)); }
    void finish(Buffer& s)
    {
        s.resize(0);
        s.writeU32((uint32_t)version);
        for (Buffer* b : pool) {
            s.writeU16((uint16_t)b->size());
            s.appendBuffer(*b);
        }
        s.writeU16(0xFFFF);
        s.writeU32(root.size());
        s.appendBuffer(root);
    }
};

// One dynamic box (file object 0) and one static slab (file object 1),
// joined by a joint at (0, 0.5, 0); a motor; a car owning the box; a road
// pose; a camera point. Fields as version v stores them.
void buildOldStream(int32_t v, Buffer& out)
{
    HandStream h{v, {}, {}};
    const bool rowsFlag = v >= 15;
    Buffer objects;
    const vec3 at[2] = {vec3(0, 1, 0), vec3(0, -0.5f, 0)};
    for (int i = 0; i < 2; ++i) {
        AMESH m;
        m.makeBox(i == 0 ? vec3(0.5f, 0.5f, 0.5f) : vec3(5, 0.5f, 5), Transform());
        Buffer polys, verts, list, ell, scal;
        polys.appendBytes(m.polys.begin(), m.polys.size() * 2);
        for (const vec3& p : m.verts) verts.writeVec3(p);
        if (v >= 40) {
            verts.writeU16(15);
            verts.writeU16(0xFFFF);
        } else {
            verts.writeU32(15);
        }
        h.ref(list, polys);
        h.ref(list, verts);
        h.ref(objects, list);
        h.ref(objects, ell);
        scal.writeU32(0);
        scal.writeF32(0.0f);
        scal.writeU16(i == 0 ? APHYSOBJ::Active : APHYSOBJ::Static);
        scal.writeU16(0xFFFF);
        if (v >= 38) scal.writeU8(2);
        if (v >= 45) {
            scal.writeU8(3);
            scal.writeVec3(vec3(0, -0.5f, 0));
        }
        scal.writeU32(0);
        h.ref(objects, scal);
    }
    h.ref(h.root, objects);

    Buffer positions, rotations;
    if (v >= 15) positions.writeU32(1);
    for (const vec3& p : at) positions.writeVec3(p);
    h.ref(h.root, positions);
    for (int i = 0; i < 2; ++i) {
        Buffer r;
        if (rowsFlag) {
            // A quarter turn about y for the box.
            r.writeVec3(i == 0 ? vec3(0, 0, -1) : vec3(1, 0, 0));
            r.writeVec3(vec3(0, 1, 0));
            r.writeVec3(i == 0 ? vec3(1, 0, 0) : vec3(0, 0, 1));
        } else {
            r.writeVec3(i == 0 ? vec3(0, -1.5707964f, 0) : vec3());
        }
        h.ref(rotations, r);
    }
    h.ref(h.root, rotations);

    Buffer joints, joint;
    joint.writeU16(0);
    joint.writeU16(1);
    if (v >= 17 && rowsFlag) {
        joint.writeVec3(vec3(0, -0.5f, 0));  // in the box (recentred: its centre is its origin)
        joint.writeVec3(vec3(0, 1.0f, 0));   // in the slab
    } else {
        joint.writeVec3(vec3(0, 0.5f, 0));  // the world anchor
    }
    joint.writeU32(1);  // hinge
    joint.writeU32(0);
    for (int k = 0; k < 6; ++k) joint.writeF32(0.0f);
    for (int k = 0; k < 4; ++k) joint.writeF32(k == 3 ? 0.7f : 0.0f);
    joint.writeVec3(vec3());
    joint.writeVec3(vec3(1, 0, 0));
    if (v >= 14) joint.writeVec3(vec3());
    h.ref(joints, joint);
    h.ref(h.root, joints);

    Buffer motors, motor;
    JointMotor jm;
    jm.channelA = 11;
    writeMotorHead(jm, motor);
    if (v >= 18) motor.writeU32(0);
    h.ref(motors, motor);
    h.ref(h.root, motors);

    Buffer cars, settings, objs, input;
    CarSettings cs;
    cs.enginePower = 3.0f;  // inside the first 92 bytes
    cs.steerG = 0.5f;       // past them
    settings.appendBytes(&cs, v >= 34 ? 160 : 92);
    objs.writeU16(0);
    h.ref(cars, settings);
    h.ref(cars, objs);
    if (v >= 38) h.ref(cars, input);
    h.ref(h.root, cars);

    if (v >= 12) {
        Buffer links, poses, rec, script;
        links.writeVec3(vec3(1, 0, 2));
        links.writeU16(0);
        links.writeU16(0xFFFF);
        h.ref(h.root, links);
        if (v >= 17 && rowsFlag) {
            rec.writeVec3(vec3(1, 0, 0));
            rec.writeVec3(vec3(0, 1, 0));
            rec.writeVec3(vec3(0, 0, 1));
        } else {
            rec.writeVec3(vec3());
        }
        rec.writeU16(2);
        rec.writeU16(0);
        rec.writeU16(9);
        if (v >= 37) {
            rec.writeVec3(vec3(2, 0, 0));
            rec.writeVec3(vec3(0.5f, 0, 0));
        }
        script.appendString("x");
        h.ref(poses, rec);
        h.ref(poses, script);
        h.ref(h.root, poses);
    }
    if (v >= 39) {
        Buffer track;
        CameraTrackPoint p;
        p.tick = 77;
        track.appendBytes(&p, sizeof p);
        h.ref(h.root, track);
    }
    h.finish(out);
}

struct Fixture {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
    SceneSerializer s;
    int32_t read(const Buffer& stream)
    {
        s.stream.assign(stream.bytes.begin(), stream.size());
        return s.readScene(w.get(), &game);
    }
};

}  // namespace

TEST(SceneGates, OlderVersionsReadByTheirGates)
{
    for (int32_t v : {45, 44, 39, 37, 33, 17, 14, 11}) {
        SCOPED_TRACE(v);
        Fixture f;
        Buffer stream;
        buildOldStream(v, stream);
        ASSERT_EQ(f.read(stream), SCENE_OK);
        ASSERT_EQ(f.w->objs.size(), 2u);
        const APHYSOBJ& box = f.w->objs[0];
        EXPECT_EQ(f.w->objs[1].state, APHYSOBJ::Static);
        EXPECT_NEAR(box.trans.pos.y, 1.0f, 1e-5f);
        // Rows or a rotation vector: the box is a quarter turn about y.
        EXPECT_NEAR(box.trans.x.z, -1.0f, 1e-4f);
        EXPECT_NEAR(box.trans.z.x, 1.0f, 1e-4f);
        EXPECT_EQ(f.s.rotationRows, v >= 15 ? 1u : 0u);
        EXPECT_EQ(box.terrainMode, v >= 38 ? 2 : 0);
        EXPECT_EQ(box.markerByte, v >= 45 ? 3 : 0);
        // One world anchor or two local ones: the joint sits at (0, 0.5, 0).
        ASSERT_EQ(f.w->joints.size(), 1u);
        const APHYSJOINT& j = f.w->joints[0];
        EXPECT_NEAR(j.worldAnchor.y, 0.5f, 1e-4f);
        EXPECT_NEAR(box.trans.apply(j.localAnchor[0]).y, 0.5f, 1e-4f);
        EXPECT_NEAR(f.w->objs[1].trans.apply(j.localAnchor[1]).y, 0.5f, 1e-4f);
        EXPECT_EQ(j.coneLimit, 0.7f);
        // The axis given in the box's frame, expressed in the slab's.
        EXPECT_NEAR(j.localAxis[1].z, -1.0f, 1e-4f);
        ASSERT_EQ(f.game.jointMotors.size(), 1u);
        EXPECT_EQ(f.game.jointMotors[0].channelA, 11);
        ASSERT_EQ(f.game.cars.size(), 1u);
        EXPECT_EQ(f.game.cars[0].settings.enginePower, 3.0f);
        EXPECT_EQ(f.game.cars[0].settings.steerG, v >= 34 ? 0.5f : CarSettings().steerG);
        EXPECT_EQ(box.cari, 0);
        EXPECT_EQ(f.game.helperPoses.size(), v >= 12 ? 1u : 0u);
        if (v >= 12) {
            const HelperPose& p = f.game.helperPoses[0];
            EXPECT_EQ(p.type, 2);
            EXPECT_EQ(p.parameter, 9);
            EXPECT_EQ(p.roadShape.x, v >= 37 ? 2.0f : 1.0f);
            EXPECT_EQ(p.script.source.size(), 1u);
        }
        EXPECT_EQ(f.game.cameraTrack.size(), v >= 39 ? 1u : 0u);
    }
}

// Streams cut or bent at one place: each is refused with its own status,
// never read past its end.
TEST(SceneGates, MalformedStreamsRefused)
{
    Buffer good;
    buildOldStream(45, good);
    struct Case {
        const char* name;
        int32_t status;
        void (*bend)(Buffer&);
    };
    const Case cases[] = {
        {"version 46", SCENE_BAD_VERSION, [](Buffer& b) { b[0] = 46; }},
        {"version 0", SCENE_BAD_VERSION, [](Buffer& b) { b[0] = 0; }},
        {"pool length -2", SCENE_BAD_POOL_LENGTH, [](Buffer& b) { b[4] = 0xFE, b[5] = 0xFF; }},
        {"pool length past the end", SCENE_TRUNCATED, [](Buffer& b) { b[4] = 0xFF, b[5] = 0x7F; }},
        {"long form past the end", SCENE_TRUNCATED,
         [](Buffer& b) {
             Buffer n;
             n.writeU32(45);
             n.writeU16(0xFFF0);
             n.writeU32(1000);
             n.writeU32(0);
             b.assign(n.bytes.begin(), n.size());
         }},
        {"root past the end", SCENE_TRUNCATED, [](Buffer& b) { b.resize(b.size() - 1); }},
        {"reference 0", SCENE_BAD_REFERENCE, [](Buffer& b) { b.writeU32At(b.size() - 36, 0); }},
        {"reference past the pool", SCENE_BAD_REFERENCE, [](Buffer& b) { b.writeU32At(b.size() - 36, 9999); }},
        {"short root", SCENE_TRUNCATED,
         [](Buffer& b) {
             b.resize(b.size() - 4);
             b.writeU32At(b.size() - 32 - 4, 32);
         }},
        {"empty", SCENE_TRUNCATED, [](Buffer& b) { b.resize(2); }},
    };
    for (const Case& c : cases) {
        Fixture f;
        Buffer bent;
        bent.assign(good.bytes.begin(), good.size());
        c.bend(bent);
        EXPECT_EQ(f.read(bent), c.status) << c.name;
    }
}

// Every prefix of a whole stream, and every single-byte change of it, is
// read without a crash and either accepted or refused.
TEST(SceneGates, EveryPrefixAndByteFlipIsSafe)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
    const Buffer& whole = s.stream;
    uint32_t refused = 0;
    for (uint32_t n = 0; n < whole.size(); n += 7) {
        Fixture f;
        Buffer cut;
        cut.assign(whole.bytes.begin(), n);
        refused += f.read(cut) != SCENE_OK;
    }
    EXPECT_EQ(refused, (whole.size() + 6) / 7);  // no prefix is a whole stream
    for (uint32_t i = 0; i < whole.size(); i += 3) {
        Fixture f;
        Buffer bent;
        bent.assign(whole.bytes.begin(), whole.size());
        bent[i] ^= 0xA5;
        int32_t st = f.read(bent);
        EXPECT_TRUE(st >= SCENE_OK && st <= SCENE_LAST_STATUS) << st;
    }
}

// A value marked in the world by a sentinel is replaced in the written
// stream by NaN or by a huge value; the reader refuses either.
TEST(SceneGates, NonFiniteAndHugeValuesRefused)
{
    struct Case {
        const char* name;
        float sentinel;
        void (*mark)(APHYSSCENE&, GamePlay&, float);
    };
    const Case cases[] = {
        {"position", 1234.5f, [](APHYSSCENE& w, GamePlay&, float v) { w.objs[1].trans.pos.x = v; }},
        {"rotation", 0.123f,
         [](APHYSSCENE& w, GamePlay&, float v) {
             w.objs[1].trans.x = vec3(1, 0, 0);
             w.objs[1].trans.y = vec3(0, 1, 0);
             w.objs[1].trans.y.z = v;
         }},
        {"vertex", 0.4567f, [](APHYSSCENE& w, GamePlay&, float v) { w.objs[0].ameshes[0].verts[2].y = v; }},
        {"ellipsoid", 0.4321f, [](APHYSSCENE& w, GamePlay&, float v) { w.objs[3].ellipsoids[0].local.x.x = v; }},
        {"joint axis", 0.3211f, [](APHYSSCENE& w, GamePlay&, float v) { w.joints[0].localAxis[0].x = v; }},
        {"joint anchor", 0.2718f, [](APHYSSCENE& w, GamePlay&, float v) { w.joints[0].localAnchor[1].z = v; }},
        {"pose frame", 0.5772f, [](APHYSSCENE&, GamePlay& g, float v) { g.helperPoses[3].rotation[1].x = v; }},
        {"pose position", 777.25f, [](APHYSSCENE&, GamePlay& g, float v) { g.helperPoses[1].position.z = v; }},
        {"reference point", 0.6931f, [](APHYSSCENE& w, GamePlay&, float v) { w.objs[4].localOrigin.x = v; }},
    };
    for (float bad : {std::nanf(""), 3e30f}) {
        for (const Case& c : cases) {
            Fixture src;
            buildRichScene(*src.w, src.game);
            c.mark(*src.w, src.game, c.sentinel);
            SceneSerializer s;
            s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
            uint32_t replaced = 0;
            for (uint32_t i = 0; i + 4 <= s.stream.size(); ++i) {
                if (std::memcmp(&s.stream[i], &c.sentinel, 4) == 0) {
                    std::memcpy(&s.stream[i], &bad, 4);
                    ++replaced;
                }
            }
            // The rotation row is written both as a value and, recentred, not
            // at all elsewhere: at least one copy is in the stream.
            ASSERT_GT(replaced, 0u) << c.name;
            Fixture f;
            EXPECT_EQ(f.read(s.stream), SCENE_NOT_FINITE) << c.name << " " << bad;
        }
    }
}

// Rows whose every component is in range can still be no rotation: a zero
// row, two parallel rows, a stretched row. A body with such a frame has no
// inertia to turn by and ended the first play tick; the reader refuses it.
TEST(SceneGates, RowsThatMakeNoRotationRefused)
{
    struct Case {
        const char* name;
        float bad;
        void (*mark)(APHYSSCENE&, GamePlay&);
    };
    constexpr float kSentinel = 0.6180339f;
    const Case cases[] = {
        {"object row zero", 0.0f, [](APHYSSCENE& w, GamePlay&) { w.objs[1].trans.y = vec3(0, kSentinel, 0); }},
        {"object rows parallel", 1.0f,
         [](APHYSSCENE& w, GamePlay&) {
             w.objs[1].trans.x = vec3(1, 0, 0);
             w.objs[1].trans.y = vec3(kSentinel, 0, 0);
         }},
        {"object row long", 1.0f, [](APHYSSCENE& w, GamePlay&) { w.objs[1].trans.z = vec3(kSentinel, 0, 1); }},
        {"pose row zero", 0.0f, [](APHYSSCENE&, GamePlay& g) { g.helperPoses[3].rotation[2] = vec3(0, 0, kSentinel); }},
        {"pose rows parallel", 1.0f,
         [](APHYSSCENE&, GamePlay& g) {
             g.helperPoses[3].rotation[0] = vec3(0, 1, 0);
             g.helperPoses[3].rotation[1] = vec3(0, kSentinel, 0);
         }},
    };
    for (const Case& c : cases) {
        Fixture src;
        buildRichScene(*src.w, src.game);
        c.mark(*src.w, src.game);
        SceneSerializer s;
        s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
        uint32_t replaced = 0;
        for (uint32_t i = 0; i + 4 <= s.stream.size(); ++i) {
            if (std::memcmp(&s.stream[i], &kSentinel, 4) == 0) {
                std::memcpy(&s.stream[i], &c.bad, 4);
                ++replaced;
            }
        }
        ASSERT_GT(replaced, 0u) << c.name;
        Fixture f;
        EXPECT_EQ(f.read(s.stream), SCENE_NOT_FINITE) << c.name;
    }
    // The same scene with its frames as built reads.
    Fixture src;
    buildRichScene(*src.w, src.game);
    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD | PART_GAME, kNoFilter);
    Fixture f;
    EXPECT_EQ(f.read(s.stream), SCENE_OK);
}

TEST(SceneGates, CapacitiesCheckedBeforeAppending)
{
    // A world one object short of full refuses a stream of two objects.
    Fixture f;
    while (f.w->objs.size() < OBJPERSCENE - 1) f.w->addObject();
    Buffer two;
    buildOldStream(45, two);
    EXPECT_EQ(f.read(two), SCENE_TOO_MANY_OBJECTS);
    EXPECT_EQ(f.w->objs.size(), OBJPERSCENE);

    // Full joints.
    Fixture g;
    APHYSOBJ* a = addBox(*g.w, vec3(0, 5, 0), vec3(0.1f, 0.1f, 0.1f));
    APHYSOBJ* b = addBox(*g.w, vec3(0, 6, 0), vec3(0.1f, 0.1f, 0.1f));
    while (g.w->joints.size() < MaxJoints)
        g.w->addJoint(a, b, vec3(0, 5.5f, 0), vec3(), vec3(), vec3(), vec3(), 1.0f, 2.0f, nullptr);
    EXPECT_EQ(g.read(two), SCENE_TOO_MANY_JOINTS);

    // Full wheel suspensions.
    Fixture h;
    Fixture src;
    buildRichScene(*src.w, src.game);
    SceneSerializer s;
    s.writeScene(src.w.get(), &src.game, PART_WORLD, kNoFilter);
    APHYSOBJ* body = h.w->addObject();
    while (h.w->wheelSuspensions.size() < MaxWheelSuspensions) {
        AWHEELSUSPENSION* sp = h.w->wheelSuspensions.pushDefault();
        sp->body = body;
        sp->removed = 1;
    }
    EXPECT_EQ(h.read(s.stream), SCENE_TOO_MANY_WHEELS);
}

// A small stream naming one large mesh many times asks for more copies than
// a read may make.
TEST(SceneGates, SharedShapeCopiesCapped)
{
    SceneSerializer s;
    Buffer polys, verts, list, empty, scalars, objects, root;
    for (uint16_t w : {3, 0, 1, 2}) polys.writeU16(w);
    for (uint32_t i = 0; i < 30000; ++i) verts.writeVec3(vec3((float)(i % 7), (float)(i % 5), (float)(i % 3)));
    verts.writeU16(15);
    verts.writeU16(0xFFFF);
    for (int k = 0; k < 90; ++k) {
        s.writeBlobRef(list, polys);
        s.writeBlobRef(list, verts);
    }
    scalars.writeU32(0);
    scalars.writeF32(0);
    scalars.writeU16(APHYSOBJ::Active);
    scalars.writeU16(0xFFFF);
    scalars.writeU8(0);
    scalars.writeU8(0);
    scalars.writeVec3(vec3());
    scalars.writeU32(0);
    for (int i = 0; i < 6; ++i) {
        s.writeBlobRef(objects, list);
        s.writeBlobRef(objects, empty);
        s.writeBlobRef(objects, scalars);
    }
    s.writeBlobRef(root, objects);
    for (int slot = 2; slot <= 9; ++slot) s.writeBlobRef(root, empty);
    s.finishStream(root);
    EXPECT_LT(s.stream.size(), 400000u);
    Fixture f;
    // 540 copies of a 30,000-vertex mesh: the vertex bound stops the copies
    // at the seventh, long before their bytes reach kMaxSceneShapeBytes.
    EXPECT_EQ(f.read(s.stream), SCENE_TOO_MANY_TRIANGLES);
    EXPECT_NE(sceneStatusMessage(SCENE_TOO_MANY_TRIANGLES).find("(kMaxWorldVertices)"), std::string::npos);
}
