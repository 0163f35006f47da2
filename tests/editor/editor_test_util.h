// Editor tests build commands byte by byte, as the screens and stored
// streams do, and run them on the program's own world and game object.
#pragma once

#include "scenes/level_test_util.h"

#include "editor/commands.h"
#include "editor/operations.h"
#include "editor/undoredo.h"
#include "scenes/undo.h"

// One command: the plain number n for doEditorCommand, or the full code in a
// stream.
struct Cmd {
    Buffer b;
    explicit Cmd(uint32_t n) { b.writeU32(n); }
    Cmd(const Cmd& other) { b.bytes.assign(other.b.bytes); }
    Cmd& u(uint32_t v) { b.writeU32(v); return *this; }
    Cmd& i(int32_t v) { b.writeU32((uint32_t)v); return *this; }
    Cmd& f(float v) { b.writeF32(v); return *this; }
    Cmd& v(const vec3& p) { b.writeVec3(p); return *this; }
    Cmd& raw(const Buffer& bytes) { b.appendBuffer(bytes); return *this; }
    Cmd& raw(const void* p, uint32_t n) { b.appendBytes(p, n); return *this; }
};

// Appends the command to a stream with its full code.
inline void appendTo(Buffer& stream, const Cmd& c)
{
    Buffer copy;
    copy.appendBuffer(c.b);
    copy.writeU32At(0, kCommandBase + (copy.bytes[0] | copy.bytes[1] << 8 | copy.bytes[2] << 16 | (uint32_t)copy.bytes[3] << 24));
    stream.appendBuffer(copy);
}

// When set, every command run is also appended to this stream.
inline Buffer* g_recordTo = nullptr;

inline int32_t run(Cmd& c)
{
    if (g_recordTo) appendTo(*g_recordTo, c);
    return doEditorCommand(c.b);
}
inline int32_t run(Cmd&& c) { return run(c); }

// The slot an object-making command will take.
inline int32_t nextSlot()
{
    for (uint32_t i = 0; i < mainScene->objs.size(); ++i) {
        const APHYSOBJ& o = mainScene->objs[i];
        if (o.state == APHYSOBJ::Empty && !o.wheelLink && !o.suspensionList) return (int32_t)i;
    }
    return (int32_t)mainScene->objs.size();
}

inline int32_t undoStates()
{
    int32_t n = 0;
    for (const Buffer& b : ed_undoRing) n += b.size() != 0 ? 1 : 0;
    return n;
}

inline void clearUndoRing()
{
    for (Buffer& b : ed_undoRing) {
        b.resize(0);
        b.readPos = 0;
    }
    ed_undoIndex = 0;
}

// An empty level as the editor opens one: the first state in the ring.
inline void freshEditorLevel()
{
    freshLevelState();
    clearUndoRing();
    newEmptyLevel();
    ed_selectedObjIndex = ed_selectedJoint = ed_createdJoint = -1;
    takeUndoSnapshot();
}

// The wheel record of the test car (mount in the body's frame).
// The bottom link points inwards: -0.4 on the +x side, +0.4 on the -x side.
inline void wheelRecord(Buffer& b, const vec3& mount, float steering)
{
    b.writeVec3(mount);
    const float link = mount.x < 0.0f ? 0.4f : -0.4f;
    const float f[26] = {0.35f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 15.0f, 0.01f, 0.05f, 0.05f, 2.0f, 0.0f, 0.2f,
                         -0.2f, 1.1f, 0.5f, 1.0f, 1.0f, steering, 0.0f, link, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (float v : f) b.writeF32(v);
}

// A legacy scene entry that brings a new mesh: a tetrahedron.
inline void legacyTetrahedron(Cmd& c)
{
    c.u(0xFFFFFFFFu).u(4);
    c.v(vec3(0, 0, 0)).v(vec3(1, 0, 0)).v(vec3(0, 1, 0)).v(vec3(0, 0, 1));
    c.u(16);
    const uint16_t polys[16] = {3, 0, 2, 1, 3, 0, 1, 3, 3, 0, 3, 2, 3, 1, 2, 3};
    c.raw(polys, sizeof polys);
}

inline Cmd cube(const vec3& at, uint32_t material = 20) { return std::move(Cmd(CMD_ADD_CUBE).v(at).u(material)); }

inline void defaultSettingsBytes(Buffer& b)
{
    CarSettings s;
    b.appendBytes(&s, sizeof s);
}

// A four-wheeled car built by commands at the given place; its body's index.
inline int32_t addFourWheelCar(const vec3& at)
{
    const int32_t body = nextSlot();
    run(cube(at, 21));
    run(Cmd(CMD_SCALE_OBJECT).i(body).v(vec3(1.8f, 0.6f, 4.0f)));
    Buffer settings;
    defaultSettingsBytes(settings);
    run(Cmd(CMD_SET_VEHICLE_SETTINGS).i(body).u(2).u(2).raw(settings));
    Cmd add(CMD_ADD_WHEELS);
    add.u(0).i(body);
    for (int k = 0; k < 4; ++k) add.i(-1);
    add.i(-2);
    run(add);
    Cmd set(CMD_SET_WHEELS);
    set.u(0).i(body);
    for (int k = 0; k < 4; ++k) {
        set.i(k);
        wheelRecord(set.b, vec3((k & 1) ? -1.0f : 1.0f, -0.3f, (k & 2) ? -1.4f : 1.4f), k < 2 ? 0.0f : 0.15f);
    }
    set.i(-2);
    run(set);
    return body;
}

// The fixture's objects, by index.
struct Fixture {
    int32_t cubes[3];
    int32_t merged;
    int32_t armA, armB;
    uint32_t armJoint;
    int32_t carBody;
    int32_t mirrored;
    int32_t mirroredArm;
    int32_t pose1;       // type 1
    int32_t road;        // the road's first point (3 points)
    int32_t linkedPair;  // type 3
};

// Cubes, a merged body, a jointed assembly with a motor, a four-wheeled
// car, a mirrored half with a jointed arm, poses of types 1 to 3, a
// three-point road and a camera track; built by commands (except the linked
// pair and the camera track, which no command makes), then stored as the
// newest undo state.
inline Fixture buildFixture()
{
    freshEditorLevel();
    Fixture fx;
    const int32_t slab = nextSlot();
    run(cube(vec3(0, -0.5f, 0), 1));
    run(Cmd(CMD_SCALE_OBJECT).i(slab).v(vec3(300, 1, 300)));
    for (int k = 0; k < 3; ++k) {
        fx.cubes[k] = nextSlot();
        run(cube(vec3(3.0f * (float)k, 1.0f, 0.0f)));
    }
    fx.merged = nextSlot();
    run(cube(vec3(0, 1, 5)));
    int32_t other = nextSlot();
    run(cube(vec3(1, 1, 5)));
    run(Cmd(CMD_MERGE_TWO).i(fx.merged).i(other));

    fx.armA = nextSlot();
    run(cube(vec3(10, 1, 0)));
    fx.armB = nextSlot();
    run(cube(vec3(11, 1, 0)));
    run(Cmd(CMD_ADD_JOINT).i(fx.armA).i(fx.armB).v(vec3(0.5f, 0, 0)).v(vec3(-0.5f, 0, 0)));
    fx.armJoint = (uint32_t)ed_createdJoint;
    {
        Buffer motor;
        JointMotor m;
        m.channelA = 4;
        m.axisA = vec3(0, 0, 1);
        writeMotorHead(m, motor);
        run(Cmd(CMD_SET_JOINT_MOTOR).u(fx.armJoint).raw(motor));
    }

    fx.carBody = addFourWheelCar(vec3(0, 2, 20));

    fx.mirrored = nextSlot();
    run(cube(vec3(20, 2, 0), 1));
    run(Cmd(CMD_TOGGLE_MIRROR).i(fx.mirrored));
    run(Cmd(CMD_SET_MIRROR_OFFSET).i(fx.mirrored).f(0.2f));
    fx.mirroredArm = nextSlot();
    run(cube(vec3(21.5f, 2, 0)));
    run(Cmd(CMD_ADD_JOINT).i(fx.mirrored).i(fx.mirroredArm).v(vec3(0.5f, 0, 0)).v(vec3(-1.0f, 0, 0)));

    fx.pose1 = (int32_t)g_gamePlay.helperPoses.size();
    run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(5, 0, 30)).f(0.5f));
    run(Cmd(CMD_ADD_ROAD).v(vec3(40, 1, 0)).v(vec3(0, 1, 40)));
    fx.road = (int32_t)g_gamePlay.helperPoses.size() - 1;
    run(Cmd(CMD_INSERT_ROAD_POINT).u((uint32_t)fx.road).i(0).v(vec3(20, 1, 20)));

    fx.linkedPair = (int32_t)g_gamePlay.helperPoses.size();
    for (int k = 0; k < 2; ++k) {
        HelperPose* p = g_gamePlay.helperPoses.pushDefault();
        p->reset();
        p->type = HelperPose::LinkedEnd;
        p->position = vec3(30.0f + 4.0f * (float)k, 0, 30);
    }
    g_gamePlay.helperPoses[(uint32_t)fx.linkedPair].next = (uint16_t)(fx.linkedPair + 1);
    g_gamePlay.helperPoses[(uint32_t)fx.linkedPair + 1].linkedFrom = 1;
    for (int k = 0; k < 2; ++k) {
        CameraTrackPoint* pt = g_gamePlay.cameraTrack.pushDefault();
        pt->camera.pos = vec3(0, 10, -20.0f + 10.0f * (float)k);
        pt->tick = 900 * k;
    }
    takeUndoSnapshot();
    return fx;
}
