// The follow camera of a vehicle and the free camera of paused play and the
// editor. Both are plain records (a car's follow camera is copied raw with
// the car's run-time block) updated once per tick by their owners, who read
// only the published Transform.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

// One of the two view slots of a follow camera.
struct CameraSlot {
    Transform frame;
    float nearValue = 0.0f;  // 0.85 after every update of slot 0
    float farValue = 0.0f;   // 0.12 + 0.001 |distance|
};

struct CarCamera {
    int32_t activeIndex = 0;  // the slot the channel inputs steer; the update moves slot 0
    int32_t count = 5;
    float yaw = -0.5f;
    float pitch = 0.2f;
    float distance = 0.0f;
    float yawRate = 0.0f, pitchRate = 0.0f, distanceRate = 0.0f;
    float viewParameter = 0.1f;
    Transform camera;
    Transform published;
    Transform followFrame;
    Transform bodyA, bodyB;  // the body frames of the last update
    vec3 smoothedVelocity;
    float pitchReference = 0.0f;
    float forwardBlend = 0.0f;
    float driftAngle = 0.0f;
    vec3 springPosition;
    vec3 springVelocity;
    float lookHeight = 0.0f;
    float lookOffset = 0.0f;
    CameraSlot slots[2];
    int32_t settleCount = 0;
    int32_t wheeled = 1;  // 0: the body's motion is ignored, the heading comes from its first axis

    CarCamera();
    void reset(float angleZ);
    // One tick: channels are the player slot's 32 control bytes (17..22 are read).
    void update(const Transform& a, const Transform& b, const int8_t* channels);

private:
    void pass(const Transform& b, const int8_t* channels);
};

struct FlyCamera {
    Transform basis;  // axes as rows, then the position
    Transform published;
    vec3 angularVelocity;  // in the camera's own frame
    vec3 velocity;
    vec3 upReference{0.0f, 1.0f, 0.0f};
    float rollReturn = 200.0f;
    float moveSpeed = 24.0f;
    float turnRate = 13.0f;
    float linearDamping = 0.025f;
    float angularDamping = 0.001f;

    FlyCamera() = default;
    explicit FlyCamera(const vec3& position);
    void update(float dt);
};

// The fly camera's keys: one pair of scan codes per action (0 = no second key).
struct FlyCameraKeys {
    uint8_t first, second;
};
extern const FlyCameraKeys g_flyCameraKeys[12];

// Editor state the fly camera reads: the editor's panel (1 = terrain editor)
// and whether the editor's interface has the keyboard.
extern int32_t ed_editorMode;
extern uint8_t ed_keyboardCaptured;
