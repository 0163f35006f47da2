// Whether a walking figure is on its feet, the one measure that the figure
// gym and the show's checks both count by: a state that holds it up (stand,
// walk, run, turn on the spot) is not enough, since a figure kneeling or
// lying in such a state for a tick or two still has it; nor is the height
// of its parts, which a kneeling figure also spans.
#pragma once

#include "core/vecmath.h"
#include "physics/aphys.h"

#include <cstdint>

// The pelvis of a figure on its feet is at least this high above the ground
// under it (standing it is about 1 m up; kneeling about 0.5 m).
constexpr float kOnItsFeetPelvisHeight = 0.7f;

// Stand, walk, run and turn on the spot: the states in which a figure holds
// itself up on its feet.
bool isOnFeetState(int32_t state);

// Height of the ground under `point`: the highest of the terrain and the
// first surface a ray straight down meets within `reach` (any object's
// meshes and ellipsoids but those of `skip`); point.y - reach when nothing
// is there.
float groundHeightUnder(APHYSSCENE& world, const vec3& point, float reach, const Brain* skip);

// How high the pelvis (part 3) is above the ground under it; `reach` when
// the ground is further down than that.
float pelvisClearance(const Brain& b, APHYSSCENE& world, float reach = 5.0f);

bool onItsFeet(const Brain& b, APHYSSCENE& world);

// A foot whose lowest point is more than this above the ground under it is
// off the ground (a planted sole rests within about 1 cm of it).
constexpr float kFootOffGroundHeight = 0.015f;

// How high the lowest point of the foot of `side` (part 6 for side 0, part
// 12 for side 1: its sole mesh and ellipsoids) is above the ground under it.
float footClearance(const Brain& b, APHYSSCENE& world, int side);

// Both feet off the ground: a runner's flight, or a jump.
bool bothFeetOffGround(const Brain& b, APHYSSCENE& world);

// The figure's heading: the pelvis's side axis made horizontal and turned a
// quarter about +y (unit; zero when the side axis stands vertical).
vec3 figureHeading(const Brain& b);

// A figure is whole while no joint's two anchors lie further apart than this
// (at rest the wrists' lie 0.007-0.009 m apart, the other joints' closer).
constexpr float kWholeJointGap = 0.05f;

// The distance between the two anchors of the figure's most opened joint.
float largestJointGap(const Brain& b);

// Whether the figure's support (what its feet stand on) is one of its own parts.
bool standsOnItself(const Brain& b);
