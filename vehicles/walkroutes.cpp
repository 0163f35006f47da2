#include "vehicles/walkroutes.h"

#include "physics/aphys.h"
#include "vehicles/gameplay.h"

namespace {

bool onRoute(const HelperPose& p, uint32_t bit) { return p.type == HelperPose::WalkPoint && (p.parameter & bit) != 0; }

float horizontalDistanceSquared(const vec3& a, const vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

// The route point the figure is walking to: the first of its points that
// lies exactly at its drive target (copied from the pose), or -1.
int32_t currentPoint(const arcvector<HelperPose>& poses, uint32_t bit, const vec3& target)
{
    for (uint32_t i = 0; i < poses.size(); ++i) {
        const HelperPose& p = poses[i];
        if (onRoute(p, bit) && p.position.x == target.x && p.position.y == target.y && p.position.z == target.z)
            return (int32_t)i;
    }
    return -1;
}

int32_t successor(const arcvector<HelperPose>& poses, uint32_t bit, int32_t at)
{
    const uint16_t next = poses[(uint32_t)at].next;
    if (next == kNoPose || next >= poses.size() || !onRoute(poses[next], bit)) return -1;
    return (int32_t)next;
}

// Ties go to the lower pose index.
int32_t nearestPoint(const arcvector<HelperPose>& poses, uint32_t bit, const vec3& from)
{
    int32_t best = -1;
    float bestDistance = 0.0f;
    for (uint32_t i = 0; i < poses.size(); ++i) {
        if (!onRoute(poses[i], bit)) continue;
        const float d = horizontalDistanceSquared(poses[i].position, from);
        if (best < 0 || d < bestDistance) {
            best = (int32_t)i;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace

int32_t nextWalkPoint(const GamePlay& game, const Brain& b)
{
    if (b.ownerSlot < 0 || b.ownerSlot > 15 || b.scriptedMode != -1 || b.objectCount < 3) return -1;
    if (b.controlSource < 0 || b.controlSource > 2) return -1;
    const arcvector<HelperPose>& poses = game.helperPoses;
    const uint32_t bit = 1u << b.ownerSlot;
    const vec3 waist = b.objects[2]->trans.pos;
    int32_t at = currentPoint(poses, bit, b.driveTarget);
    if (b.controlSource == 0) at = at >= 0 ? successor(poses, bit, at) : nearestPoint(poses, bit, waist);
    // Walking to a target of another's choosing: left to it. At the end of
    // an open route the driver stops it at the last point.
    if (at < 0) return -1;
    if (horizontalDistanceSquared(poses[(uint32_t)at].position, waist) >= kWalkPointReach * kWalkPointReach) return at;
    const int32_t next = successor(poses, bit, at);
    return next >= 0 ? next : at;
}

void leadWalkers(const GamePlay& game, APHYSSCENE& world)
{
    for (uint32_t i = 0; i < world.brains.size(); ++i) {
        Brain& b = world.brains[i];
        const int32_t point = nextWalkPoint(game, b);
        if (point < 0) continue;
        b.driveTarget = game.helperPoses[(uint32_t)point].position;
        b.controlSource = 1;
    }
}
