// The play camera: the follow camera of the selected car, or the level's
// recorded camera track smoothed over 180 ticks, or the free camera; a swing
// toward a broken PCB after a game over and a top-down overview while the
// overview channel is held. The track's end (or no track) ends the program.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct GamePlay;

// Right-button drag of the view angles.
struct OrbitState {
    uint8_t active = 0;  // the cursor is captured
    float pitch = 0.0f;
    float yaw = 0.0f;
    float roll = 0.0f;
    float verticalDelta = 0.0f;    // smoothed
    float horizontalDelta = 0.0f;  // smoothed
    float rollRate = 0.0f;
    int32_t savedX = 0, savedY = 0;  // where the drag began
    int32_t lastX = 0, lastY = 0;
};

extern OrbitState g_orbitState;
extern int32_t g_viewSlot;  // the player slot whose camera is shown
// Set while a play started from the editor runs (Space records track points,
// F9 arms prerecording); the editor sets it.
extern uint8_t ed_playFromEditor;

// The interpolated track camera of a tick (raw sample).
Transform& rawTrackCameraAt(const GamePlay& game, Transform& out, int32_t tick);
// The smoothed track camera of a tick: the re-orthonormalised average of the
// raw samples of ticks tick-90 .. tick+89, filled on demand.
Transform& trackCameraAt(GamePlay& game, Transform& out, int32_t tick);
// `from` turned toward `to` by the weight w (rotation scaled, position interpolated).
Transform blendCamera(const Transform& from, const Transform& to, float w);
void mouseOrbitCamera(OrbitState& orbit, GamePlay& game);
