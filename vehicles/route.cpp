#include "vehicles/route.h"

#include "core/maths.h"
#include "physics/aphys.h"
#include "vehicles/car.h"
#include "vehicles/gameplay.h"
#include "vehicles/helperpose.h"
#include "vehicles/vehmath.h"

#include <bit>
#include <cstring>

namespace {

// Segment and local parameter of the float index t.
void segmentAt(uint32_t n, float t, uint32_t& i, float& u)
{
    int32_t whole = truncToInt32(t);
    float from = whole < 0 ? 0.0f : t;
    if (whole < 0) whole = 0;
    if (whole > (int32_t)n - 1) whole = (int32_t)n - 1;
    i = (uint32_t)whole;
    u = from - (float)whole;
}

vec3 tangentIn(const vec3* p, uint32_t n, uint32_t i)
{
    if (i < 1) return p[i + 1] - p[i];
    if (i + 1 >= n) return p[i] - p[i - 1];
    return (p[i + 1] - p[i - 1]) * 0.5f;
}

vec3 tangentOut(const vec3* p, uint32_t n, uint32_t i)
{
    if (i + 2 >= n) return p[i + 1] - p[i];
    return (p[i + 2] - p[i]) * 0.5f;
}

using veh::distSq;
using veh::horizontalDistSq;
using veh::sqrtf32;

// The point at t moved sideways by offset, the direction taken at tangentT.
vec3 shiftedPoint(const vec3* p, uint32_t n, float t, float tangentT, float offset)
{
    vec3 q = pathPointAt(p, n, t);
    if (offset != 0.0f) {
        vec3 d = normalized(pathTangentAt(p, n, tangentT));
        q.x += d.z * offset;
        q.z -= d.x * offset;
    }
    return q;
}

// Smallest allowed lateral and braking acceleration, in units of gravity: a
// setting at or below 0 would make the speed profile and the traffic limit
// meaningless.
constexpr float kMinG = 0.05f;

}  // namespace

vec3 pathPointAt(const vec3* p, uint32_t n, float t)
{
    if (n == 0) return vec3();
    uint32_t i;
    float u;
    segmentAt(n, t, i, u);
    if (i + 1 >= n) return p[i];
    vec3 m0 = tangentIn(p, n, i);
    vec3 m1 = tangentOut(p, n, i);
    float u2 = u * u, u3 = u2 * u;
    return ((p[i] * ((2.0f * u3 - 3.0f * u2) + 1.0f) + m0 * ((u3 - 2.0f * u2) + u)) + p[i + 1] * ((3.0f - 2.0f * u) * u2)) +
           m1 * (u3 - u2);
}

vec3 pathTangentAt(const vec3* p, uint32_t n, float t)
{
    if (n < 2) return vec3();
    uint32_t i;
    float u;
    segmentAt(n, t, i, u);
    if (i + 1 >= n) return p[n - 1] - p[n - 2];
    vec3 m0 = tangentIn(p, n, i);
    vec3 m1 = tangentOut(p, n, i);
    float u2 = u * u;
    return ((p[i] * (6.0f * u2 - 6.0f * u) + m0 * ((3.0f * u2 - 4.0f * u) + 1.0f)) + p[i + 1] * ((6.0f - 6.0f * u) * u)) +
           m1 * (3.0f * u2 - 2.0f * u);
}

void smoothPath(RoadPath& out, const vec3* p, uint32_t n, float step, float spacing, float offset, uint32_t maxPoints)
{
    out.points.clear();
    out.indices.clear();
    if (n == 0) return;
    out.points.push_back(p[0]);
    out.indices.push_back(0.0f);
    if (!(step > 0.0f)) return;
    float t = 0.0f;
    vec3 last = p[0];
    float limit = spacing * spacing;
    while (t < (float)n && out.points.size() < maxPoints) {
        float next = t + step;
        vec3 q = shiftedPoint(p, n, next, next, offset);
        if (distSq(q, last) <= limit) {
            t = next;
            continue;
        }
        float lo = next - 0.999f * step, hi = next;
        float tm = next;
        vec3 qm = q;
        for (int k = 0; k < 16; ++k) {
            tm = (lo + hi) * 0.5f;
            qm = shiftedPoint(p, n, tm, next, offset);
            if (distSq(qm, last) > limit)
                hi = tm;
            else
                lo = tm;
        }
        out.points.push_back(qm);
        out.indices.push_back(tm);
        last = qm;
        // Never stand still: a sample that does not advance ends the walk at
        // the next step.
        t = tm > t ? tm : next;
    }
}

void reversePoints(arcvector<vec3>& list) { veh::reverseList(list); }

void chainPositions(const arcvector<HelperPose>& poses, uint32_t first, arcvector<vec3>& out)
{
    out.clear();
    uint32_t count = poses.size();
    uint32_t i = first;
    for (uint32_t walked = 0; walked < count && i < count; ++walked) {
        const HelperPose& pose = poses[i];
        out.push_back(pose.position);
        if (pose.next == kNoPose) break;
        i = pose.next;
    }
}

// ---------------------------------------------------------------- route finder

namespace {

// Chooses the road nearest to the car: every pose of every road chain is
// measured. Returns -1 when none lies within the limit.
int32_t nearestRoad(const arcvector<HelperPose>& poses, const vec3& at, int32_t excluded, float limit)
{
    int32_t best = -1;
    float bestDist = limit;
    uint32_t count = poses.size();
    for (uint32_t i = 0; i < count; ++i) {
        if ((int32_t)i == excluded) continue;
        const HelperPose& start = poses[i];
        if (start.type != HelperPose::RoadPoint || start.linkedFrom != 0) continue;
        uint32_t k = i;
        for (uint32_t walked = 0; walked < count && k < count; ++walked) {
            const HelperPose& pose = poses[k];
            float d = distSq(pose.position, at);
            if (d < bestDist) {
                bestDist = d;
                best = (int32_t)i;
            }
            if (pose.next == kNoPose) break;
            k = pose.next;
        }
    }
    return best;
}

// The chain resampled for a route (steps of 0.01, points 0.1 apart, moved
// sideways by offset) into out. Resampling a road of 6,000 points took a
// tick 10 ms, and the cars drive the same few roads again and again: each
// chain and offset is resampled once and kept while the game's bound has
// room. A kept road is used only for the same chain bit for bit, so a moved
// pose gives a new one.
void smoothedRoadPoints(GamePlay& game, const arcvector<vec3>& chain, float offset, arcvector<vec3>& out)
{
    const uint32_t offsetBits = std::bit_cast<uint32_t>(offset);
    uint32_t kept = 0;
    for (const SmoothedRoad& road : game.smoothedRoads) {
        if (road.offsetBits == offsetBits && road.chain.size() == chain.size() &&
            std::memcmp((const void*)road.chain.begin(), (const void*)chain.begin(), chain.size() * sizeof(vec3)) == 0) {
            out.assign(road.points);
            return;
        }
        kept += road.points.size();
    }
    RoadPath path;
    smoothPath(path, chain.first, chain.size(), 0.01f, 0.1f, offset);
    out.assign(path.points);
    if (kept + path.points.size() > kMaxSmoothedRoadPoints) return;
    SmoothedRoad* road = game.smoothedRoads.pushDefault();
    road->chain.assign(chain);
    road->offsetBits = offsetBits;
    road->points.assign(path.points);
}

}  // namespace

void Car::findRoute(APHYSSCENE& world, GamePlay& game, int32_t excludedRoad)
{
    if (routedRoad == roadId && routedDirection == routeDirection) return;
    if (!heavyBody) return;
    const float g = world.settings.gravity;

    if (roadId == -2) {
        float limit = excludedRoad >= 0 ? 2500.0f : 1e35f;
        roadId = nearestRoad(game.helperPoses, heavyBody->trans.pos, excludedRoad, limit);
        if (roadId < 0) {
            roadId = -1;
            started = 0;
            return;
        }
        routeDirection = 0;
        routeTarget = 0.0f;
        routeNearest = -1.0f;
    }
    if (roadId < 0 || (uint32_t)roadId >= game.helperPoses.size()) {
        started = 0;
        return;
    }
    routedRoad = roadId;

    arcvector<vec3> input;
    chainPositions(game.helperPoses, (uint32_t)roadId, input);
    RoadPath path;
    smoothedRoadPoints(game, input, settings.roadPositionX, path.points);
    uint32_t n = path.points.size();

    route.clear();
    cornerPoints.clear();
    // A road too short to give a route counts as none.
    if (n < 2) {
        roadId = -1;
        started = 0;
        return;
    }

    if (routeDirection == 0) {
        uint32_t k = 0;
        float best = distSq(path.points[0], heavyBody->trans.pos);
        for (uint32_t i = 1; i < n; ++i) {
            float d = distSq(path.points[i], heavyBody->trans.pos);
            if (d < best) {
                best = d;
                k = i;
            }
        }
        if (k == 0) k = 1;
        routeDirection = dot(path.points[k] - path.points[k - 1], heavyBody->trans.z) > 0.0f ? 1 : -1;
    }
    if (routeDirection == -1) reversePoints(path.points);
    routedDirection = routeDirection;

    // The corner-cut line chases a point la metres ahead on the path.
    float la = (settings.aiCornerCutting > 4.0f ? settings.aiCornerCutting : 4.0f) - 3.0f;
    arcvector<vec3> cut;
    arcvector<uint32_t> cutIndex;
    vec3 c = path.points[0];
    uint32_t j = 0, k = 0, steps = 0;
    for (;;) {
        while (distSq(c, path.points[j]) < la * la && j < n - 1) ++j;
        cut.push_back(c);
        cutIndex.push_back(k);
        vec3 towards = path.points[j] - c;
        if (towards.len() < 0.2f) break;
        c += normalized(towards) * 0.1f;
        while (k < n - 1 && 0.99f * horizontalDistSq(c, path.points[k + 1]) <= horizontalDistSq(c, path.points[k])) ++k;
        if (++steps >= n) break;
    }
    if (cut.size() < 3) {
        roadId = -1;
        started = 0;
        return;
    }

    reversePoints(cut);
    reversePoints(path.points);

    // Speed profile backwards from the road's end.
    float steerG = settings.steerG > kMinG ? settings.steerG : kMinG;
    float brakeG = settings.brakeG > kMinG ? settings.brakeG : kMinG;
    float vNext = settings.stopAtEndOfRoad ? 0.0f : 100000.0f;
    uint32_t r = 0;
    uint32_t m = cut.size();
    for (uint32_t i = 1; i + 1 < m; ++i) {
        vec3 A = cut[i] - cut[i - 1];
        vec3 B = cut[i + 1] - cut[i];
        float lenA = sqrtf32(A.x * A.x + A.z * A.z);
        float lenB = sqrtf32(B.x * B.x + B.z * B.z);
        float sine = lenA * lenB > 0.0f ? (B.z * A.x - B.x * A.z) / (lenA * lenB) : 0.0f;
        if (sine < 0.0f) sine = -sine;
        float vCorner, v;
        if (sine <= 1e-9f) {
            vCorner = 100000.0f;
            v = vNext;
        } else {
            float radicand = -2.0f * g * steerG * ((lenA + lenB) / 2.0f) / sine;
            vCorner = sqrtf32(radicand > 0.0f ? radicand : 0.0f);
            v = vCorner < vNext ? vCorner : vNext;
        }
        cornerPoints.push_back(cut[i]);
        while (cutIndex[i] > r && r < n) {
            RoutePoint point;
            point.position = path.points[r];
            point.speed = v;
            route.push_back(point);
            ++r;
        }
        float full = B.len();
        float share = full > 0.0f ? lenB / full : 0.0f;
        float cornerShare = vCorner > 0.0f ? 1.0f - 0.95f * v / vCorner : 1.0f;
        float a = -g * brakeG * share * cornerShare;
        float radicand = (v * v + 2.0f * a * lenB) + 2.0f * g * (cut[i + 1].y - cut[i].y);
        vNext = sqrtf32(radicand > 0.0f ? radicand : 0.0f);
    }

    veh::reverseList(route);
    reversePoints(cornerPoints);
    if (route.size() < 2) {
        route.clear();
        roadId = -1;
        started = 0;
    }
}
