// Rotation vectors between frames, in the engine's turning sense (the sense
// rotateByRotationVector applies).
#pragma once

#include "core/vecmath.h"

// The rotation vector that turns the axes of `from` onto the axes of `to`
// (quaternion by the trace method, angle 2 atan2(|xyz|, w)).
vec3 rotationBetween(const Transform& from, const Transform& to);
