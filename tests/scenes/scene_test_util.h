// Scenes built in code for the scene-stream tests: ground, boxes, ellipsoid
// bodies, a car on wheel suspensions, joints with motors and programs,
// helper poses with scripts and a camera track.
#pragma once

#include "physics/aphys.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "vehicles/gameplay.h"

#include <memory>

// The caller owns the world and must keep it alive while using the objects that the helpers below
// add to it.
inline std::unique_ptr<APHYSSCENE> newSceneWorld()
{
    numberMaterials();
    return std::make_unique<APHYSSCENE>();
}

// `half` holds half extents: a box at y 1 with half height 0.5 spans y 0.5 to 1.5. `material`
// indexes g_materials unchecked, so it must be a valid row.
inline APHYSOBJ* addBox(APHYSSCENE& w, const vec3& at, const vec3& half, int32_t material = 15, bool isStatic = false)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = at;
    AMESH m;
    m.makeBox(half, Transform());
    m.materiali = material;
    m.materialOverride = -1;
    m.density = g_materials[material].density;
    obj->ameshes.push_back(m);
    // Runs last, once the mesh and its density are in the object, because the mass is worked out
    // from them.
    obj->updateMass(w, 0, isStatic, true);
    return obj;
}

// Not quite a sphere: the y axis is 0.8 of the others, so r 0.5 gives half axes 0.5, 0.4 and 0.5.
// The radius is updated after the axes are set, and the mass after the shape is in the object.
inline APHYSOBJ* addBall(APHYSSCENE& w, const vec3& at, float r, int32_t material = 15)
{
    APHYSOBJ* obj = w.addObject();
    obj->trans.pos = at;
    AELLIPSOID e;
    e.local.x = vec3(r, 0, 0);
    e.local.y = vec3(0, r * 0.8f, 0);
    e.local.z = vec3(0, 0, r);
    e.materiali = material;
    e.density = g_materials[material].density;
    e.updateRadius();
    obj->ellipsoids.push_back(e);
    obj->updateMass(w, 0, false, true);
    return obj;
}

// A wheel suspension on the body built through the wheel record.
inline AWHEELSUSPENSION* addRecordWheel(APHYSSCENE& w, APHYSOBJ& body, const vec3& mount, float d = 0.0f)
{
    AWHEELSUSPENSION* s = nullptr;
    // The wheel is added under body.cari, so the caller must set that first. Returns null if the
    // wheel is refused.
    if (addWheel(w, body, body.cari, &s) != SCENE_OK) return nullptr;
    Buffer b;
    // The order of the writes is the record's layout: the mount, then 26 floats, of which `d` is
    // the third. readWheelSuspension takes them back in the same order.
    b.writeVec3(mount);
    const float f[29] = {0.35f, 0.2f, d,     0.0f,  0.01f, 0.02f, 15.0f, 0.01f, 0.05f, 0.05f,
                         2.0f,  0.0f, 0.2f,  -0.2f, 1.1f,  0.5f,  1.0f,  1.0f,  0.0f,  0.0f,
                         -0.4f, 0.0f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f};
    for (int i = 0; i < 26; ++i) b.writeF32(f[i]);
    readWheelSuspension(w, *s, b);
    return s;
}

// Everything the stream holds: static ground, a box stack joined by a hinge
// with a programmed motor, a ball, a marker object, a car with four wheels
// and a joint, three road poses with a script, a linked pair and a camera
// track.
inline void buildRichScene(APHYSSCENE& w, GamePlay& game)
{
    // Centre at -0.5 and half height 0.5 put the top of the ground at y 0.
    APHYSOBJ* ground = addBox(w, vec3(0, -0.5f, 0), vec3(50, 0.5f, 50), 1, true);
    ground->reservedWord = 7;
    APHYSOBJ* a = addBox(w, vec3(0, 1, 0), vec3(0.5f, 0.5f, 0.5f));
    APHYSOBJ* b = addBox(w, vec3(0, 2.1f, 0), vec3(0.5f, 0.5f, 0.5f));
    a->renderFlags = 4;
    a->localX = 0.25f;
    a->terrainMode = 3;
    // Box a ends at y 1.5 and box b starts at 1.6, so the hinge sits in the middle of the gap.
    APHYSJOINT* j = w.addJoint(a, b, vec3(0, 1.55f, 0), vec3(), vec3(), vec3(1, 0, 0), vec3(1, 0, 0), 1.5f, -3.0f,
                               nullptr);
    j->driveKind = 1;
    // Six different gains, so two components swapped on the way through a stream would show.
    j->driveVelocityGains = vec3(0.1f, 0.2f, 0.3f);
    j->driveAngleGains = vec3(0.4f, 0.5f, 0.6f);
    j->springDamping = 0.01f;
    APHYSOBJ* ball = addBall(w, vec3(3, 1, 0), 0.5f);
    // Set after addBall, so the ball's density still comes from row 15.
    ball->ellipsoids[0].materialOverride = 16;
    ball->ellipsoids[0].color = 0x123456;
    APHYSOBJ* marker = addBox(w, vec3(-3, 1, 0), vec3(0.3f, 0.9f, 0.3f));
    marker->markerByte = 2;
    marker->localOrigin = vec3(0.1f, -0.9f, 0.2f);

    // One motor per joint, by index. Entry 0 belongs to the hinge only if the world had no joints
    // on entry. The reference `m` must not be used after the second resize below, which may move
    // the entries.
    game.jointMotors.resize(w.joints.size());
    JointMotor& m = game.jointMotors[0];
    m.channelA = 10;
    m.travelTimeA = 0.8f;
    JointProgram p;
    p.kind = JointProgram::OnChannel;
    p.startChannel = 12;
    p.loop = 1;
    p.flags = 2;
    p.steps.resize(2);
    p.steps[0].time = 0.5f;
    p.steps[0].targetA = 1.0f;
    p.steps[1].time = 0.25f;
    m.programs.push_back(p);

    // The car.
    int32_t carIndex = (int32_t)game.cars.size();
    // carIndex was read before this push, so it is the index of the new car.
    Car* car = game.cars.pushDefault();
    car->headWord = 2;
    car->settings.enginePower = 2.5f;
    car->settings.prerecordInput = 1;
    car->inputFrames.resize(3);
    car->inputFrames[1].channels[2] = 127;
    APHYSOBJ* body = addBox(w, vec3(10, 1, 0), vec3(1, 0.3f, 2), 21);
    // Must come before the wheels, which take their car from the body. The crane gets the same
    // index, so both objects belong to one car.
    body->cari = carIndex;
    APHYSOBJ* crane = addBox(w, vec3(10, 1.8f, 0), vec3(0.2f, 0.5f, 0.2f), 21);
    crane->cari = carIndex;
    // Bit 0 of i picks the side and bit 1 the end: wheels 0 and 1 are at z 1.4 with d 0, wheels 2
    // and 3 at z -1.4 with d 0.15.
    for (int i = 0; i < 4; ++i)
        addRecordWheel(w, *body, vec3((i & 1) ? -1.0f : 1.0f, -0.3f, (i & 2) ? -1.4f : 1.4f), i < 2 ? 0.0f : 0.15f);
    w.addJoint(body, crane, vec3(10, 1.3f, 0), vec3(), vec3(), vec3(0, 1, 0), vec3(0, 1, 0), 1.0f, -3.0f, nullptr);
    // The crane joint is new, so the motors grow again to match the joints.
    game.jointMotors.resize(w.joints.size());

    // Poses: a road of three, a scripted pose, a linked pair.
    for (int i = 0; i < 3; ++i) {
        HelperPose* pose = game.helperPoses.pushDefault();
        pose->position = vec3(0, 0, 20.0f * i);
        pose->type = HelperPose::RoadPoint;
        pose->linkedFrom = i ? 1 : 0;
        // The chain runs 0, 1, 2 and ends with kNoPose. These are fixed indices into helperPoses,
        // so the game must come in without poses.
        pose->next = i < 2 ? (uint16_t)(i + 1) : kNoPose;
        pose->roadShape = vec3(1.5f, 0, 0.1f * i);
    }
    HelperPose* scripted = game.helperPoses.pushDefault();
    scripted->type = 1;
    scripted->position = vec3(5, 0, 5);
    // Rows 0 and 2 stay perpendicular unit vectors; row 1 keeps its default.
    scripted->rotation[0] = vec3(0, 0, -1);
    scripted->rotation[2] = vec3(1, 0, 0);
    scripted->parameter = 42;
    scripted->script.source.appendString("box(1,2,3);");
    for (int i = 0; i < 2; ++i) {
        HelperPose* pose = game.helperPoses.pushDefault();
        pose->type = HelperPose::LinkedEnd;
        pose->pairFlag = 1;
        pose->position = vec3(-10, 0, 10.0f * i);
        pose->linkedFrom = (uint16_t)i;
        // Three road poses and the scripted one come first, so the pair has indices 4 and 5 and
        // the first links to 5. Adding a pose before them means changing this number.
        pose->next = i == 0 ? (uint16_t)5 : kNoPose;
    }
    for (int i = 0; i < 2; ++i) {
        CameraTrackPoint* pt = game.cameraTrack.pushDefault();
        pt->camera.pos = vec3(1, 2, 3.0f + i);
        // Ticks rise along the track: 0, then 180.
        pt->tick = 180 * i;
    }
}
