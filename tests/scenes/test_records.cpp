// The editor's record formats: round trips, sizes, and refusals.
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A world and game state of the test's own, so the object, wheel and joint counts a test checks
// come from what it made or read there itself. Tests that write in one world and read in another
// use two of these.
struct Fixture {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
};

// Writes the mount point (12 bytes) and then 26 floats, 116 bytes in all, so float i sits at byte
// 12 + 4 * i. The caller sets d (index 2, byte 20) and the mass (index 6, byte 36). The 2.0 at
// index 10 is the tyre elasticity, which the reader keeps as its reciprocal.
void wheelRecord(Buffer& b, float d, float mass)
{
    b.writeVec3(vec3(1, -0.3f, 1.4f));
    const float f[26] = {0.35f, 0.2f, d,    7.0f,  0.01f, 0.02f, mass, 0.01f, 0.05f, 0.06f, 2.0f, 0.3f, 0.2f,
                         -0.2f, 1.1f, 0.5f, 1.0f,  1.0f,  2.8f,  0.1f, -0.4f, 0.05f, 0.6f,  0.2f, 0.7f, 0.3f};
    for (float x : f) b.writeF32(x);
}

}  // namespace

TEST(Records, WheelRecordBuildsOneOrTwoEllipsoids)
{
    struct Case {
        float d, mass;
        uint32_t ellipsoids;
        bool massApplied;
    };
    // A d of 0 gives one ellipsoid, 0.3 gives two. The masses 0 and 1e10 lie just outside what a
    // wheel takes as its own, so both ellipsoid counts are tried with the mass applied and with it
    // left alone.
    const Case cases[] = {{0.0f, 20.0f, 1, true}, {0.3f, 20.0f, 2, true}, {0.0f, 0.0f, 1, false},
                          {0.3f, 1e10f, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        SCOPED_TRACE(c.mass);
        Fixture f;
        APHYSOBJ* body = addBox(*f.w, vec3(0, 1, 0), vec3(1, 0.3f, 2));
        AWHEELSUSPENSION* s = nullptr;
        ASSERT_EQ(addWheel(*f.w, *body, -1, &s), SCENE_OK);
        s->wheel->mass = 123.0f;  // a mass the record leaves alone when it does not apply its own
        Buffer b;
        wheelRecord(b, c.d, c.mass);
        ASSERT_EQ(b.size(), kWheelRecordSize);
        ASSERT_EQ(readWheelSuspension(*f.w, *s, b), SCENE_OK);
        EXPECT_EQ(b.readPos, kWheelRecordSize);
        APHYSOBJ& wheel = *s->wheel;
        ASSERT_EQ(wheel.ellipsoids.size(), c.ellipsoids);
        // A mass that is not the wheel's own leaves the wheel material's density.
        const float share = c.mass / (float)c.ellipsoids;
        // Two ellipsoids stand at +d and -d and split the mass evenly: 20 over two is 10 each. The
        // share shows up as a density, so it is checked as density times volume.
        for (uint32_t i = 0; i < c.ellipsoids; ++i) {
            const AELLIPSOID& e = wheel.ellipsoids[i];
            EXPECT_EQ(e.local.pos.x, i == 0 ? c.d : -c.d);
            EXPECT_EQ(e.materiali, 15);
            EXPECT_EQ(e.color, 0xFFFFFFFFu);
            if (c.massApplied)
                EXPECT_NEAR(e.density * e.volume(), share, share * 1e-5f);
            else
                EXPECT_EQ(e.density, g_materials[15].density);
            EXPECT_NEAR(e.breakTerm, 0.5f, 1e-7f);  // 1 / tyre elasticity
        }
        if (c.massApplied)
            EXPECT_NEAR(wheel.mass, c.mass, c.mass * 1e-5f);
        else
            EXPECT_EQ(wheel.mass, 123.0f);
        // Placed on its mount, and written back field for field.
        EXPECT_NEAR(wheel.trans.pos.z, body->trans.pos.z + 1.4f, 1e-5f);
        Buffer again;
        writeWheelSuspension(*s, again);
        ASSERT_EQ(again.size(), kWheelRecordSize);
        // Compares the 29 floats one by one. The absolute 1e-6 is there for fields that are 0,
        // where the relative part allows nothing. The mass must come back as the record gave it,
        // even for 0 and 1e10, which the wheel itself did not take.
        for (uint32_t k = 0; k < kWheelRecordSize; k += 4) {
            if (k == 24) continue;  // the reserved word is written 0
            float x, y;
            std::memcpy(&x, &b[k], 4);
            std::memcpy(&y, &again[k], 4);
            EXPECT_NEAR(x, y, std::fabs(x) * 1e-5f + 1e-6f) << k;
        }
    }
}

// The wheel panel's camber, toe and elasticity rows go through the record
// as typed. A value the reader takes must come back through the writer
// (read again, it writes the same bytes and means the same value); any other
// is refused before the suspension changes.
TEST(Records, WheelRecordReaderAndWriterAgreeOnEveryValueTheyTake)
{
    // These index the floats that wheelRecord writes, so toe is at byte 28, camber at 32 and
    // elasticity at 52.
    enum { kToe = 4, kCamber = 5, kElasticity = 10 };  // float index after the mount point
    struct Case {
        int field;
        float value;
        bool taken;
    };
    // Camber pins the limit between 1000 and 1001. Elasticity may be 0 or negative, but a tiny or
    // huge one is refused: it is kept as 1 / value, and for 1e-40 that is past the largest float.
    const Case cases[] = {
        {kCamber, 0.0f, true},      {kCamber, 0.25f, true},     {kCamber, -1000.0f, true}, {kCamber, 1000.0f, true},
        {kCamber, 1001.0f, false},  {kCamber, 1e20f, false},    {kCamber, -1e30f, false},  {kCamber, 3e38f, false},
        {kToe, -0.1f, true},        {kToe, 999.0f, true},       {kToe, -1e20f, false},     {kToe, 1e30f, false},
        {kElasticity, 0.0f, true},  {kElasticity, 2.0f, true},  {kElasticity, -3.0f, true}, {kElasticity, 1e-6f, true},
        {kElasticity, 1e6f, true},  {kElasticity, 1e-7f, false}, {kElasticity, 1e-40f, false},
        {kElasticity, 2e6f, false}, {kElasticity, 3e38f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SCOPED_TRACE(c.value);
        Fixture f;
        APHYSOBJ* body = addBox(*f.w, vec3(0, 1, 0), vec3(1, 0.3f, 2));
        // The second wheel takes the record written from the first, so a value that survives must
        // have travelled in the bytes and not stayed behind in the suspension.
        AWHEELSUSPENSION *s = nullptr, *second = nullptr;
        ASSERT_EQ(addWheel(*f.w, *body, -1, &s), SCENE_OK);
        ASSERT_EQ(addWheel(*f.w, *body, -1, &second), SCENE_OK);
        Buffer record;
        wheelRecord(record, 0.0f, 20.0f);
        std::memcpy(&record[12 + 4 * c.field], &c.value, 4);
        // Taken before the read, so that a refusal can be shown to have changed nothing the writer
        // puts out.
        Buffer before;
        writeWheelSuspension(*s, before);
        const int32_t status = readWheelSuspension(*f.w, *s, record);
        if (!c.taken) {
            // The same status covers finite values out of range, such as a camber of 1001.
            EXPECT_EQ(status, SCENE_NOT_FINITE);
            Buffer after;
            writeWheelSuspension(*s, after);
            EXPECT_EQ(after.bytes.size(), before.bytes.size());
            EXPECT_EQ(std::memcmp(&after[0], &before[0], after.size()), 0) << "a refused record changed the suspension";
            continue;
        }
        ASSERT_EQ(status, SCENE_OK);
        Buffer written;
        writeWheelSuspension(*s, written);
        float back;
        std::memcpy(&back, &written[12 + 4 * c.field], 4);
        // The tolerance is relative, so a value of 0 must come back exactly 0.
        EXPECT_NEAR(back, c.value, std::fabs(c.value) * 1e-5f) << "the writer gives back another value";
        ASSERT_EQ(readWheelSuspension(*f.w, *second, written), SCENE_OK) << "the reader refuses what its writer made";
        Buffer again;
        writeWheelSuspension(*second, again);
        ASSERT_EQ(again.size(), written.size());
        // The first trip may round a value, within the tolerance above. From then on the bytes
        // must be stable, or saving and loading repeatedly would make a wheel drift.
        EXPECT_EQ(std::memcmp(&again[0], &written[0], again.size()), 0);
    }
}

TEST(Records, JointRecordSizesAndAnchors)
{
    Fixture f;
    APHYSOBJ* a = addBox(*f.w, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    APHYSOBJ* b = addBox(*f.w, vec3(0, 2, 0), vec3(0.5f, 0.5f, 0.5f));
    APHYSJOINT* j = f.w->addJoint(a, b, vec3(0, 1.5f, 0), vec3(), vec3(), vec3(), vec3(0, 0, 1), 1.0f, 2.0f, nullptr);
    j->driveKind = 2;
    j->driveAngleGains = vec3(1, 2, 3);
    j->coneLimit = 0.4f;
    // The slider flag picks the record's layout: 108 bytes with it, 96 without. Both are read back
    // from the same joint.
    for (uint16_t flags : {(uint16_t)1, (uint16_t)(APHYSJOINT::Slider | 0x400)}) {
        j->flags = flags;
        j->sliderMax = 0.25f;
        j->restRotation[1] = vec3(0, 1, 0);
        Buffer rec;
        writeJointRecord(*j, rec);
        EXPECT_EQ(rec.size(), (flags & APHYSJOINT::Slider) ? 108u : 96u);
        // Made at y 1.2 while the written joint is at 1.5, so an anchor taken from the record
        // would differ from the one kept here.
        APHYSJOINT* k = f.w->addJoint(a, b, vec3(0, 1.2f, 0), vec3(), vec3(), vec3(), vec3(), 1.0f, 2.0f, nullptr);
        vec3 keep = k->localAnchor[0];
        ASSERT_EQ(readJointRecord(*k, rec, false), SCENE_OK);
        EXPECT_EQ(rec.readPos, rec.size());  // anchors consumed even when not applied
        EXPECT_EQ(k->localAnchor[0].y, keep.y);
        EXPECT_EQ(k->flags, flags);
        EXPECT_EQ(k->driveKind, 2);
        EXPECT_EQ(k->driveAngleGains.z, 3.0f);
        // The layout decides which limit is compared: the slider's maximum of 0.25 or the cone's
        // 0.4.
        EXPECT_EQ((flags & APHYSJOINT::Slider) ? k->sliderMax : k->coneLimit, (flags & APHYSJOINT::Slider) ? 0.25f : 0.4f);
        rec.readPos = 0;
        ASSERT_EQ(readJointRecord(*k, rec, true), SCENE_OK);
        EXPECT_EQ(k->localAnchor[0].y, j->localAnchor[0].y);
        // Cut short: refused.
        rec.resize(rec.size() - 1);
        // The read before this one went to the end, so without the rewind the refusal would not
        // show that one missing byte is noticed.
        rec.readPos = 0;
        EXPECT_EQ(readJointRecord(*k, rec, true), SCENE_TRUNCATED);
    }
}

TEST(Records, ObjectRecordRoundTripAndRefusals)
{
    Fixture f;
    APHYSOBJ* body = addBox(*f.w, vec3(0, 1, 0), vec3(1, 0.3f, 2), 21);
    body->renderFlags = 0x84;
    body->localX = 0.5f;
    AELLIPSOID e;
    e.local.x = vec3(0.2f, 0, 0);
    e.local.y = vec3(0, 0.2f, 0);
    e.local.z = vec3(0, 0, 0.2f);
    e.materiali = 16;
    e.color = 0xABCDEF;
    body->ellipsoids.push_back(e);
    addRecordWheel(*f.w, *body, vec3(1, -0.3f, 1.4f));
    // The 0.1 gives this wheel two ellipsoids, which tells it from the first one when the wheels
    // are read back.
    addRecordWheel(*f.w, *body, vec3(-1, -0.3f, 1.4f), 0.1f);

    for (bool wheels : {false, true}) {
        Buffer rec;
        writeObjectRecord(*body, rec, wheels);
        // A new world per record, so its suspensions are those the record brought: none or two.
        Fixture g;
        APHYSOBJ* o = g.w->addObject();
        ASSERT_EQ(readObjectRecord(*g.w, *o, rec, 3), SCENE_OK);
        EXPECT_EQ(rec.readPos, rec.size());
        EXPECT_EQ(o->ameshes.size(), 1u);
        EXPECT_EQ(o->ameshes[0].materiali, 21);
        EXPECT_EQ(o->ameshes[0].density, g_materials[21].density);
        ASSERT_EQ(o->ellipsoids.size(), 1u);
        EXPECT_EQ(o->ellipsoids[0].color, 0xABCDEFu);
        EXPECT_EQ(o->renderFlags, 0x84);
        EXPECT_EQ(o->localX, 0.5f);
        // The car number passed to the reader goes to the object and, below, to its wheels as
        // well.
        EXPECT_EQ(o->cari, 3);
        EXPECT_EQ(g.w->wheelSuspensions.size(), wheels ? 2u : 0u);
        if (wheels) {
            EXPECT_EQ(g.w->wheelSuspensions[1].wheel->ellipsoids.size(), 2u);
            EXPECT_EQ(g.w->wheelSuspensions[1].wheel->cari, 3);
            // The body's list must run in the order of the world's array, with the second wheel
            // linked behind the first.
            EXPECT_EQ(o->suspensionList->nextOfBody, &g.w->wheelSuspensions[1]);
        }
    }

    // Refusals: a material whose row does not exist, a vertex index past the
    // vertices, a polygon running past the list, a count beyond the bytes.
    struct Case {
        const char* name;
        int32_t status;
        void (*bend)(Buffer&);
    };
    // Offsets for one box mesh: the mesh count at 0, the polygon entry count at 4, 30 u16 entries
    // from 8, the vertex count at 68, 8 vertices of 12 bytes from 72, the material at 168. Byte 10
    // is the first corner's index, and 8 is one past the last vertex. Entry 25 is the sixth face's
    // corner count; 9 corners would run to entry 34, past the last entry, 29.
    const Case cases[] = {
        {"material 53", SCENE_BAD_MATERIAL, [](Buffer& b) { b.writeU32At(8 + 2 * 30 + 4 + 12 * 8, 53); }},
        {"vertex index", SCENE_BAD_MESH, [](Buffer& b) { b[10] = 8; }},
        {"polygon past the list", SCENE_BAD_MESH, [](Buffer& b) { b[8 + 2 * 25] = 9; }},
        {"mesh count", SCENE_TRUNCATED, [](Buffer& b) { b.writeU32At(0, 0xFFFFFFFF); }},
        {"vertex count", SCENE_TRUNCATED, [](Buffer& b) { b.writeU32At(8 + 2 * 30, 1000000); }},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so one bend does not carry over into the next.
        Buffer rec;
        writeObjectRecord(*body, rec, false);
        // The offsets in the cases hold only for a mesh with 30 polygon entries.
        ASSERT_EQ(body->ameshes[0].polys.size(), 30u);  // six quads
        c.bend(rec);
        Fixture g;
        APHYSOBJ* o = g.w->addObject();
        EXPECT_EQ(readObjectRecord(*g.w, *o, rec, -1), c.status) << c.name;
    }
}

TEST(Records, VehicleRecordRoundTrip)
{
    Fixture src;
    buildRichScene(*src.w, src.game);
    Transform reference;
    reference.pos = vec3(10, 0, 0);
    Buffer rec;
    writeVehicleRecord(*src.w, src.game, 0, reference, rec);

    Fixture dst;
    ASSERT_EQ(readVehicleRecord(*dst.w, dst.game, rec, vec3(0, 0, 50)), SCENE_OK);
    EXPECT_EQ(rec.readPos, rec.size());
    ASSERT_EQ(dst.game.cars.size(), 1u);
    EXPECT_EQ(dst.game.cars[0].headWord, 2u);
    EXPECT_EQ(dst.game.cars[0].settings.enginePower, 2.5f);
    EXPECT_EQ(dst.w->wheelSuspensions.size(), 4u);
    ASSERT_EQ(dst.w->joints.size(), 1u);
    // Moved by (position - reference): the body from (10, 1, 0) to (0, 1, 50).
    EXPECT_NEAR(dst.w->objs[0].trans.pos.x, 0.0f, 1e-4f);
    EXPECT_NEAR(dst.w->objs[0].trans.pos.z, 50.0f, 1e-4f);
    EXPECT_EQ(dst.w->objs[0].cari, 0);
    const APHYSJOINT& j = dst.w->joints[0];
    // The joint's world anchor moves with the bodies by (-10, 0, 50), so its height stays 1.3.
    EXPECT_NEAR(j.worldAnchor.y, 1.3f, 1e-4f);
    EXPECT_NEAR(j.worldAnchor.z, 50.0f, 1e-4f);
    EXPECT_EQ(dst.game.jointMotors.size(), 1u);

    // Object indices a and b are checked.
    Buffer bad;
    bad.assign(rec.bytes.begin(), rec.size());
    // The joint entry follows the objects; find its a index by rewriting
    // from the writer with a known layout: objects end where the joint count is.
    uint32_t jointCountAt = 0;
    {
        Buffer probe;
        writeVehicleRecord(*src.w, src.game, 0, reference, probe);
        // Counted back from the end: two 48-byte items, then the single joint entry, which starts
        // with 8 bytes for a and b, then the 4-byte count. This holds while the scene has one
        // joint with one motor, as checked above.
        jointCountAt = probe.size() - 2 * 48 - (8 + kJointRecordSize + kMotorHeadSize + 16) - 4;
    }
    // The a index comes right after the 4-byte joint count.
    bad.writeU32At(jointCountAt + 4, 7);
    Fixture g;
    EXPECT_EQ(readVehicleRecord(*g.w, g.game, bad, vec3()), SCENE_BAD_INDEX);
}

TEST(Records, LegacyScene)
{
    Fixture f;
    Buffer b;
    b.writeU32(3);
    // Object 0: a new box mesh, dynamic.
    AMESH box;
    box.makeBox(vec3(0.5f, 0.5f, 0.5f), Transform());
    b.writeVec3(vec3(0, 2, 0));
    b.writeVec3(vec3(0, 0, 0));
    b.writeF32(-0.5f);
    b.writeU8(0);
    b.writeU8(1);
    b.writeU8(20);
    b.writeU8(1);
    // This value says a new mesh follows in place: vertices, then polygon entries. Object 2 writes
    // 0 here instead, the number of the first mesh defined.
    b.writeU32(0xFFFFFFFF);
    b.writeU32(box.verts.size());
    for (const vec3& v : box.verts) b.writeVec3(v);
    b.writeU32(box.polys.size());
    b.appendBytes(box.polys.begin(), box.polys.size() * 2);
    // Object 1: removed; exactly its 32-byte header.
    uint32_t before = b.size();
    b.writeVec3(vec3());
    b.writeVec3(vec3());
    b.writeF32(0);
    b.writeU8(0);
    b.writeU8(0);
    b.writeU8(0xFF);
    b.writeU8(0);
    // A removed object has no mesh index after its header. Reading one would shift object 2, and
    // the end position checked below would be off.
    EXPECT_EQ(b.size() - before, kLegacyObjectHeaderSize);
    // Object 2: the first mesh again, static.
    b.writeVec3(vec3(5, 0, 0));
    b.writeVec3(vec3(0, 1.5707964f, 0));
    b.writeF32(0);
    b.writeU8(0);
    b.writeU8(0);
    b.writeU8(1);
    b.writeU8(1);
    b.writeU32(0);
    ASSERT_EQ(readLegacyScene(*f.w, b), SCENE_OK);
    EXPECT_EQ(b.readPos, b.size());
    // The removed object still takes a slot, so the objects after it keep their numbers.
    ASSERT_EQ(f.w->objs.size(), 3u);
    EXPECT_EQ(f.w->objs[0].ameshes.size(), 1u);
    EXPECT_EQ(f.w->objs[0].ameshes[0].materiali, 20);
    EXPECT_EQ(f.w->objs[0].savedWord, 120u);
    EXPECT_GT(f.w->objs[0].mass, 0.0f);
    EXPECT_EQ(f.w->objs[1].state, APHYSOBJ::Empty);
    EXPECT_EQ(f.w->objs[2].state, APHYSOBJ::Static);
    EXPECT_EQ(f.w->objs[2].ameshes[0].materiali, 1);

    // Counts above the world's capacity, a mesh index not yet defined.
    Fixture g;
    Buffer big;
    // Nothing follows the count, so the refusal must come from the count itself, before an object
    // is read or added.
    big.writeU32(OBJPERSCENE + 1);
    EXPECT_EQ(readLegacyScene(*g.w, big), SCENE_TOO_MANY_OBJECTS);
    EXPECT_EQ(g.w->objs.size(), 0u);
    Buffer undefinedMesh;
    undefinedMesh.writeU32(1);
    for (int i = 0; i < 6; ++i) undefinedMesh.writeF32(0);
    undefinedMesh.writeF32(0);
    for (uint8_t x : {0, 1, 20, 1}) undefinedMesh.writeU8(x);
    // The header above is a valid one like object 0's, so the refusal comes from this index: it is
    // not the new-mesh value, and no mesh has been defined yet.
    undefinedMesh.writeU32(4);
    EXPECT_EQ(readLegacyScene(*g.w, undefinedMesh), SCENE_BAD_INDEX);
}
