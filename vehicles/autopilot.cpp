/*
 * Drives a car along its route by filling in its control channels afresh each tick. A car that has
 * not started is held still until its start condition is met; after that the route is found, a
 * speed limit is taken from traffic, a target point is chosen for steering and a nearest point for
 * speed. The route indices, traffic limit and started flag live in the car between ticks, so each
 * call carries on from the last.
 */
#include "core/maths.h"
#include "physics/aphys.h"
#include "vehicles/car.h"
#include "vehicles/gameplay.h"
#include "vehicles/vehmath.h"

#include <cstdio>
#include <cstring>

namespace {

using veh::absf;
using veh::clampf;
using veh::horizontalDistSq;
using veh::minf;
using veh::sqrtf32;

constexpr float kMinG = 0.05f;  // lowest lateral and braking allowance, in units of gravity

// A route index held as a float, as an index into a list of n (n > 0).
uint32_t routeIndex(float value, uint32_t n)
{
    int32_t i = truncToInt32(value);
    // A stored -1, meaning not yet found, also lands on the first point.
    if (i < 0) return 0;
    if ((uint32_t)i >= n) return n - 1;
    return (uint32_t)i;
}

}  // namespace

void Car::autopilot(APHYSSCENE& world, int32_t carIndex, GamePlay& game)
{
    std::memset(controls, 0, sizeof controls);
    settings.steeringDecayTime = 0.2f;
    if (wheelbase == 0.0f) return;

    const float g = world.settings.gravity;
    const vec3 P = mainBody->trans.pos;
    const vec3 Z = mainBody->trans.z;
    const float fwd = dot(heavyBody->velocity, heavyBody->trans.z);
    const float speed = mainBody->velocity.len();
    // Both allowances have a floor because brakeG ends up in a divisor below, and zero would make
    // the braking distance infinite.
    const float steerG = settings.steerG > kMinG ? settings.steerG : kMinG;
    const float brakeG = settings.brakeG > kMinG ? settings.brakeG : kMinG;

    // Waiting for the start: hold the car.
    if (!started) {
        // Rolling forwards is met with the brake, rolling backwards with gas, and below 2 km/h
        // either way the handbrake takes over.
        if (fwd > 2.0f * kKmhToTick)
            controls[3] = 1.0f;
        else if (fwd < -2.0f * kKmhToTick)
            controls[2] = 1.0f;
        else
            controls[4] = 1.0f;
        if (roadId == -1) return;
        if (settings.startPlayerDistance == 0.0f) {
            if (settings.startTrigger == 0) started = 1;
        } else {
            float limit = settings.startPlayerDistance * settings.startPlayerDistance;
            int32_t players = game.playerCount < kPlayerSlotCount ? game.playerCount : kPlayerSlotCount;
            for (int32_t s = 0; s < players; ++s) {
                int32_t ci = game.players[s].carIndex;
                if (ci < 0 || (uint32_t)ci >= game.cars.size()) continue;
                const Car& other = game.cars[(uint32_t)ci];
                if (!other.mainBody) continue;
                vec3 d = other.mainBody->trans.pos - P;
                if (dot(d, d) < limit) started = 1;
            }
        }
        if (!started) return;
    }

    findRoute(world, game, -1);
    if (roadId < 0 || route.empty()) {
        started = 0;
        return;
    }

    // Traffic: keep behind the cars ahead, refreshed every 9th tick.
    if (!settings.stopBehindOtherVehicle) {
        trafficSpeedLimit = 1e35f;
    } else if (world.tick % 9 == 0) {
        // Starting again from a huge value lets the limit vanish once the road ahead is free;
        // between refreshes the old limit stays in force.
        trafficSpeedLimit = 1e35f;
        vec3 front = P + Z * frontExtent;
        for (uint32_t i = 0; i < game.cars.size(); ++i) {
            if ((int32_t)i == carIndex) continue;
            const Car& o = game.cars[i];
            if (o.objects.empty() || !o.mainBody || !o.heavyBody) continue;
            const vec3 Zo = o.mainBody->trans.z;
            const vec3 Po = o.mainBody->trans.pos;
            vec3 apart = P - Po;
            // Only cars heading roughly the same way (within about 41 degrees), less than 40 m off
            // and with their front ahead of ours count.
            if (!(dot(Z, Zo) > 0.75f && dot(apart, apart) < 1600.0f && dot(Po + Zo * o.frontExtent - front, Z) > 0.0f))
                continue;
            vec3 R = Po + Zo * o.rearExtent - front;
            float ahead = dot(R, Z);
            if (ahead < 0.0f) ahead = 0.0f;
            // This accepts a sideways offset whose square is below ahead squared plus 4.84: 2.2 m
            // at the bumper, about 10.2 m when the gap is 10 m.
            if (!(dot(R, R) - 4.84f < 2.0f * ahead * ahead)) continue;
            // Gravity is negative here, so a comes out as a positive deceleration.
            float a = -g * brakeG * 0.8f;
            float s = heavyBody->velocity.len();
            float so2 = dot(o.heavyBody->velocity, o.heavyBody->velocity);
            float sa = s + 20.0f * a;
            // Our stopping distance, taken from the speed after 20 more ticks of a, less an
            // allowance for the other car's speed, is compared with the gap minus one metre. A
            // shortfall of 0.06 m sets the limit 0.01 metres per tick, about 6.5 km/h, below the
            // present speed.
            float limit =
                speed - (((sa * sa * 0.5f / a - so2 * 0.4f / a) - (dot(R, heavyBody->trans.z) - 1.0f)) / 6.0f);
            trafficSpeedLimit = minf(trafficSpeedLimit, limit);
        }
    }

    // Look-ahead target.
    uint32_t count = route.size();
    float la = settings.aiCornerCutting > 4.0f ? settings.aiCornerCutting : 4.0f;
    uint32_t target = routeIndex(routeTarget, count);
    while (horizontalDistSq(P, route[target].position) < la * la && target < count - 1) ++target;
    routeTarget = (float)target;
    const vec3 T = route[target].position;  // kept even when the road changes below

    // At the last point the next road is chosen with the finished one excluded. Steering still
    // uses T from the old road this tick, while count must follow the new route.
    if (target == count - 1) {
        int32_t finished = roadId;
        roadId = -2;
        routeDirection = 0;
        findRoute(world, game, finished);
        if (roadId < 0) return;
        count = route.size();
        if (count == 0) {
            started = 0;
            return;
        }
    }

    // Nearest route point, walked forward.
    if (routeNearest == -1.0f) {
        // The full search runs only while no nearest point is known; later ticks just walk forward
        // from the stored one.
        uint32_t best = 0;
        vec3 d0 = route[0].position - P;
        float bestDist = dot(d0, d0);
        for (uint32_t i = 1; i < count; ++i) {
            vec3 d = route[i].position - P;
            float dd = dot(d, d);
            if (dd < bestDist) {
                bestDist = dd;
                best = i;
            }
        }
        routeNearest = (float)best;
        routeTarget = (float)best;
    }
    bool offRoute = false;
    uint32_t j;
    for (;;) {
        uint32_t i = routeIndex(routeNearest, count);
        j = i + 1 < count ? i + 1 : i;
        // Being over 15 m from the next point stops the walk and caps the speed at 15 km/h.
        if (horizontalDistSq(P, route[j].position) > 225.0f) {
            offRoute = true;
            break;
        }
        // At the last point j equals i, so this test holds and the loop ends.
        if (horizontalDistSq(P, route[i].position) <= horizontalDistSq(P, route[j].position)) break;
        routeNearest = (float)j;
    }
    uint32_t aheadIndex = j + 18 < count - 1 ? j + 18 : count - 1;
    float vAhead = route[aheadIndex].speed;

    // Steering towards the target with yaw damping.
    vec3 F = Z;
    F.y = 0.0f;
    F = normalized(F);
    vec3 D = T - P;
    float dist = D.len();
    float ahead = dot(D, Z);
    float lat = F.x * (T.z - P.z) - F.z * (T.x - P.x);
    float e = 0.0f;
    // e is the sine of the bearing: 2 m aside at 10 m gives 0.2. A target behind is divided by
    // 0.01 instead, which forces a hard turn.
    if (dist > 0.0f) e = lat / (ahead >= 0.0f ? dist : 0.01f);
    float yawSpeed = speed > 5.0f * kKmhToTick ? speed : 5.0f * kKmhToTick;
    e -= (3.2f / yawSpeed) * mainBody->angularVelocity.y;
    float vTurn = sqrtf32(-3.2f * g * steerG / (absf(e) + 1e-6f));
    // The last factor fades steering out below 1 m/s and flips its sign when the car rolls
    // backwards.
    controls[6] = seriesAtan2(e * wheelbase, 1.0f) * clampf(180.0f * fwd, -1.0f, 1.0f);

    // Speed target.
    float m = offRoute ? 15.0f * kKmhToTick : settings.speedLimit * kKmhToTick;
    m = minf(minf(m, trafficSpeedLimit), vAhead);

    // Gas is full from 0.01 metres per tick under the target speed; the brake below mirrors this
    // above it.
    float gas = minf(clampf(trafficSpeedLimit - speed, 0.0f, 1.0f), clampf((m - speed) * 100.0f, 0.0f, 1.0f));
    if (speed > 2.0f * kKmhToTick && fwd > 0.0f) {
        // Gas fades as engineSlip goes from 1.06 to 1.16, so 1.11 leaves half.
        gas *= clampf(1.0f - (engineSlip - 1.06f) * 10.0f, 0.0f, 1.0f);
        if (speed > 12.0f * kKmhToTick) {
            gas *= clampf(1.0f - (speed - 1.2f * vTurn) * 500.0f, 0.0f, 1.0f);
            if (dist > 0.0f && ahead / dist < absf(e)) gas = 0.0f;
        }
    }
    controls[2] = gas;
    controls[3] = clampf((m - speed) * -100.0f, 0.0f, 1.0f);
    if (reversing) {
        controls[2] = 1.0f;
        controls[3] = 0.0f;
    }

    // Ease the brake while the steered wheels lock.
    if (speed > 2.0f * kKmhToTick) {
        float q = 0.0f;
        for (APHYSOBJ* w : wheels) {
            const AWHEELSUSPENSION& s = *w->wheelLink;
            if (absf(s.steeringAngle) <= 0.001f || s.steeringAxleDist == 0.0f) continue;
            // The ratio of tyre surface speed to car speed is 1 for a freely rolling wheel.
            float r = absf(dot(w->angularVelocity, w->trans.x)) * s.tyreRadius / speed;
            if (r > q) q = r;
        }
        // The brake is untouched from a ratio of 0.9 up, halved at 0.875 and released at 0.85.
        if (q != 0.0f) controls[3] *= clampf((q - 0.9f) * 20.0f + 1.0f, 0.0f, 1.0f);
    }

    // End of the road: brake, then hold with the handbrake.
    if (routeNearest >= (float)count - 2.0f) {
        controls[2] = 0.0f;
        controls[6] = 0.0f;
        controls[3] = fwd > 2.0f * kKmhToTick ? 1.0f : 0.0f;
        controls[4] = 1.0f - controls[3];
        // Clearing the flag sends the next tick back to the waiting branch.
        started = 0;
    }

    if (!physicsDebugTextWanted()) return;
    char line[160];
    std::snprintf(line, sizeof line, "roadid:%d  fw:%f brake:%f steering:%f  maxspeed:%f\n", roadId,
                  (double)controls[2], (double)controls[3], (double)controls[6], (double)m);
    physicsDebugText(line);
}
