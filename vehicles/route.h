// Smoothed polylines over pose chains: the resampling shared by the route
// finder and the road meshes, and its Hermite point and tangent evaluators.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct RoadPath {
    arcvector<vec3> points;
    arcvector<float> indices;  // float index along the input polyline of each point
};

// Point and derivative of the cubic Hermite curve through p[0..n) at the
// float index t.
vec3 pathPointAt(const vec3* p, uint32_t n, float t);
vec3 pathTangentAt(const vec3* p, uint32_t n, float t);

// The most points a resampled path keeps: poses far apart (a level's
// positions are outside data) would otherwise ask for one point per spacing
// over any distance. 2^18 points are 26 km of route at 0.1 apart.
constexpr uint32_t kMaxPathPoints = 1u << 18;

// Resamples p[0..n) into points about `spacing` apart along the curve, the
// curve sampled in steps of `step`; with `offset` not 0 every point is moved
// sideways in the ground plane by offset along (d.z, 0, -d.x). The walk stops
// at maxPoints points.
void smoothPath(RoadPath& out, const vec3* p, uint32_t n, float step, float spacing, float offset,
                uint32_t maxPoints = kMaxPathPoints);

// A road as the cars' routes take it: the pose chain and the sideways offset
// it was resampled from, and the resampled points.
struct SmoothedRoad {
    arcvector<vec3> chain;
    uint32_t offsetBits = 0;
    arcvector<vec3> points;
};

// The most resampled points the game keeps for its cars' routes (16 MB).
constexpr uint32_t kMaxSmoothedRoadPoints = 1u << 20;

void reversePoints(arcvector<vec3>& list);

struct HelperPose;
// The positions of the pose chain that starts at `first`, along the next
// links. A link past the list ends the chain; a chain is never walked
// further than the number of poses (so a cyclic chain ends).
void chainPositions(const arcvector<HelperPose>& poses, uint32_t first, arcvector<vec3>& out);
