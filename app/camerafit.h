// Framing a set of points with a camera.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

// Turns the base orientation about `sweepAxis` through angles -maxAngle ..
// +maxAngle in steps of pi/64; for each orientation places the camera as far
// forward (along its third axis) as keeps every point inside the view pyramid
// of half-angle tangents tanX, tanY by `margin`, and keeps the camera that lies
// lowest along the sweep axis. Points with an infinite or NaN coordinate are
// ignored. maxAngle < 0 gives the identity camera at the origin.
Transform& fitCameraToPoints(Transform& camera, const mat3& base, const vec3& sweepAxis, float tanX, float tanY,
                             const arcvector<vec3>& points, float margin, float maxAngle);
