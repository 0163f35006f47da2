// What lies under the cursor, the overview camera, and the editor's small
// operations (messages, the end of a play, camera keyframes, markers).
#pragma once

#include "core/vecmath.h"

#include <cstdint>

extern int32_t ed_pointObjIndex;      // object >= 0, -1 none, -2 - i helper pose i
extern int32_t ed_pointSubObjIndex;   // mesh >= 0, ellipsoid -1 - k; -2 with no object: the terrain
extern int32_t ed_pointPolygonIndex;  // polygon of the mesh hit, -1 none
extern int32_t ed_pointJointIndex;    // joint whose anchor lies near the ray, -1 none
extern vec3 ed_pointHit;
extern vec3 ed_pointDirection;
extern vec3 ed_rayStart;
extern vec3 ed_rayEnd;
extern uint8_t ed_pickTerrain;        // the terrain counts as a target this frame
extern Transform ed_savedCameras[10];
// The editor's camera. Stand-in until the per-tick driver's editor camera
// lands; the screens move it.

constexpr float kPickDistance = 1000.0f;

// Fills the picking results for the ray under the mouse cursor.
void pickObjectUnderCursor();
// The same along a given view-space direction from the camera.
void pickAlongViewDirection(const Transform& camera, const vec3& viewDirection);
// The physics world's ray test calls this outside play: helper poses as
// targets.
void pickHelperPoses(RayHit& hit);
// The lowest camera looking straight down that frames the level; with no
// point to frame the camera is left as it was.
Transform& fitOverviewCamera(Transform& out);
void setCameraKeyframesToIdentity();
void showEditorMessage(const char* text);
// A marker shape at the frame (kinds 1 and 2 a tetrahedron, 3 one upside
// down) through the mesh debug drawing; seen while the world overlay draws.
void drawEditorMarker(const Transform& frame, int32_t kind, float size, uint32_t colour = 0xFFFFFFFFu);
