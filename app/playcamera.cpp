/*
 * Chooses the camera for the current tick and hands it to the renderer. GamePlay::updateCamera
 * takes a car, track or free camera, then applies the broken-point swing and the overview in that
 * order, each blending from the result before it. Track cameras come from rawTrackCameraAt, are
 * averaged by trackCameraAt and stay in the game's smoothedTrack, one entry per tick, beside the
 * running sum that produces the next entry. mouseOrbitCamera works apart from this and turns mouse
 * drags into angles in an OrbitState.
 */
#include "app/playcamera.h"

#include "app/camerafit.h"
#include "app/playglobals.h"
#include "core/maths.h"
#include "core/profiler.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "vehicles/gameplay.h"
#include "vehicles/rotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

OrbitState g_orbitState;
int32_t g_viewSlot = 0;
uint8_t ed_playFromEditor = 0;

namespace {

constexpr uint8_t kScanSpace = 0x39;
constexpr int32_t kSmoothHalfWindow = 90;
// The smoothed track made room for at once: 15 minutes of ticks (9 MB).
constexpr int64_t kSmoothedTrackRoom = 216 * 900;

// Adds (sign +1) or removes (-1) a frame's twelve numbers to a sum.
void accumulate(Transform& sum, const Transform& t, float sign)
{
    sum.x = sum.x + t.x * sign;
    sum.y = sum.y + t.y * sign;
    sum.z = sum.z + t.z * sign;
    sum.pos = sum.pos + t.pos * sign;
}

// Eases a weight from 0 to 1 with no slope at either end; 0.25 becomes 0.15625.
float smooth3(float b) { return 3.0f * b * b - 2.0f * b * b * b; }

// Lands exactly on the target instead of overshooting, so the blend weights really reach 0 and the
// comparisons with 0 in updateCamera can switch a blend off.
float moveToward(float value, float target, float step)
{
    if (value < target) return value + step < target ? value + step : target;
    if (value > target) return value - step > target ? value - step : target;
    return value;
}

}  // namespace

Transform& rawTrackCameraAt(const GamePlay& game, Transform& out, int32_t tick)
{
    const arcvector<CameraTrackPoint>& track = game.cameraTrack;
    if (track.empty()) {
        out = Transform();
        return out;
    }
    // Raising early ticks to the first point makes track[lo].tick <= tick true from the start,
    // which the search below relies on.
    if (tick < track[0].tick) tick = track[0].tick;
    // Bisection with hi exclusive, for points in ascending tick order. With ticks 0, 100, 200 and
    // tick 150, lo moves to 1, hi to 2, and the search stops at k = 1, giving f = 0.5. Among equal
    // ticks it settles on the last, so the divisor below is not zero.
    uint32_t lo = 0, hi = track.size();
    for (;;) {
        uint32_t mid = (lo + hi) / 2;
        if (track[mid].tick <= tick) {
            if (lo == mid) break;
            lo = mid;
        } else {
            hi = mid;
            if (hi == lo) break;
        }
    }
    uint32_t k = lo;
    // From the last point onward there is no successor to blend with, so its camera is held.
    if (k + 1 >= track.size()) {
        out = track[k].camera;
        return out;
    }
    const CameraTrackPoint& a = track[k];
    const CameraTrackPoint& b = track[k + 1];
    // The track's ticks come with the level: their differences can pass 32 bits.
    float f = (float)((int64_t)tick - a.tick) / (float)((int64_t)b.tick - a.tick);
    if (f == 0.0f) {
        out = a.camera;
        return out;
    }
    out = blendCamera(a.camera, b.camera, f);
    return out;
}

Transform blendCamera(const Transform& from, const Transform& to, float w)
{
    // The whole turn is expressed as one rotation vector and scaled, so w = 0.5 gives half the
    // angle. Turning all three axes by the same vector keeps them perpendicular, which
    // interpolating them separately would not.
    vec3 r = rotationBetween(from, to) * w;
    Transform t = from;
    rotateByRotationVector(t.x, r);
    rotateByRotationVector(t.y, r);
    rotateByRotationVector(t.z, r);
    t.pos = from.pos + (to.pos - from.pos) * w;
    return t;
}

Transform& trackCameraAt(GamePlay& game, Transform& out, int32_t tick)
{
    // Negative ticks share the entry of tick 0, since the cache is indexed by tick.
    if (tick < 0) tick = 0;
    Transform raw;
    if (game.smoothedTrack.empty()) {
        // Room for a tick each up to the track's last point (where a show
        // ends), made once: the track is not moved as it grows during play.
        // A level's track may name far ticks; past the bound it grows.
        const int64_t last = game.cameraTrack.empty() ? 0 : game.cameraTrack[game.cameraTrack.size() - 1].tick;
        const int64_t room = std::min<int64_t>(std::max<int64_t>(last, tick) + 1, kSmoothedTrackRoom);
        if (game.smoothedTrack.capacity() < (uint64_t)room) game.smoothedTrack.reserve((size_t)room * sizeof(Transform));
        std::memset((void*)&game.trackWindowSum, 0, sizeof game.trackWindowSum);
        for (int32_t t = -kSmoothHalfWindow; t < kSmoothHalfWindow; ++t)
            accumulate(game.trackWindowSum, rawTrackCameraAt(game, raw, t), 1.0f);
    }
    // On entry to each pass the sum covers raw samples n-90 to n+89, where n is the next entry to
    // fill. After storing n, sample n+90 is added and n-90 removed, which readies the sum for n+1.
    // Entries must therefore be appended in order without gaps; a jump to a far tick fills
    // everything before it.
    while (game.smoothedTrack.size() <= (uint32_t)tick) {
        int32_t n = (int32_t)game.smoothedTrack.size();
        const Transform& s = game.trackWindowSum;
        const float k = 0.0055555557f;
        vec3 ax = s.x * k, ay = s.y * k, az = s.z * k;
        Transform avg;
        // Averaged axes are neither unit length nor perpendicular. The x direction is kept, z is
        // rebuilt perpendicular to x and the averaged y, and y follows from those two.
        avg.x = normalized(ax);
        avg.z = normalized(cross(avg.x, ay));
        // Keeps the rebuilt z on the same side as the averaged z.
        if (dot(cross(ax, ay), az) < 0.0f) avg.z = -avg.z;
        avg.y = cross(avg.z, avg.x);
        avg.pos = s.pos * k;
        game.smoothedTrack.push_back(avg);
        accumulate(game.trackWindowSum, rawTrackCameraAt(game, raw, n + kSmoothHalfWindow), 1.0f);
        accumulate(game.trackWindowSum, rawTrackCameraAt(game, raw, n - kSmoothHalfWindow), -1.0f);
    }
    out = game.smoothedTrack[(uint32_t)tick];
    return out;
}

void GamePlay::updateCamera()
{
    // A view slot out of range falls back to slot 0 rather than indexing outside players.
    int32_t slotIndex = g_viewSlot >= 0 && g_viewSlot < kPlayerSlotCount ? g_viewSlot : 0;
    PlayerSlot& s = players[slotIndex];
    const int32_t tick = world ? world->tick : 0;
    const Car* car = s.carIndex >= 0 && (uint32_t)s.carIndex < cars.size() ? &cars[(uint32_t)s.carIndex] : nullptr;

    // 1. The source camera.
    if (!car) {
        camera = s.flyCamera.published;
        if (cameraTrack.empty() || cameraTrack[cameraTrack.size() - 1].tick <= tick) {
            // The show ends with its camera track; a level played from the
            // editor goes on under the free camera until the author leaves.
            if (!ed_playFromEditor) g_quit = 1;
        } else if (!g_freeCamera) {
            trackCameraAt(*this, camera, tick);
            s.flyCamera.basis = camera;
        }
    } else {
        camera = car->followCamera.published;
    }
    // Space in an editor play records a track point where the camera is.
    bool space = g_keyPressed[kScanSpace] != 0;
    // The press is consumed even when no point is recorded, so it cannot trigger one later.
    g_keyPressed[kScanSpace] = 0;
    if (space && ed_playFromEditor) {
        s.flyCamera.published = camera;
        while (!cameraTrack.empty() && cameraTrack[cameraTrack.size() - 1].tick >= tick) cameraTrack.resize(cameraTrack.size() - 1);
        // Points at or after this tick have been dropped, so the track stays strictly ascending as
        // rawTrackCameraAt needs. Points at 0, 500 and 900 with a recording at 600 become 0, 500,
        // 600.
        CameraTrackPoint* p = cameraTrack.pushDefault();
        p->camera = camera;
        p->tick = tick;
        trackEdited = 1;
    }

    // 2. The swing toward a broken PCB out of view.
    float target = 0.0f;
    // An x of exactly 0 counts as no broken point, and the swing then unwinds.
    if (brokenPoint.x != 0.0f) {
        vec3 d = brokenPoint - camera.pos;
        float x = dot(d, camera.x), y = dot(d, camera.y), z = dot(d, camera.z);
        // In view means in front, within 30 units and inside slopes of 0.8 sideways and 0.6
        // vertically. The test uses the source camera before the swing, so the swing does not
        // alter its own condition. At z = 0 the quotients are infinite or NaN and fail the
        // comparisons.
        bool inView = z >= 0.0f && (x * x + y * y) + z * z <= 900.0f && std::fabs(x / z) <= 0.8f && std::fabs(y / z) <= 0.6f;
        target = inView ? 0.0f : 1.0f;
    }
    // The step is 1/180, so a full swing takes about 180 calls.
    s.pcbLookBlend = moveToward(s.pcbLookBlend, target, 0.0055555557f);
    if (s.pcbLookBlend != 0.0f) {
        vec3 toward = car && car->heavyBody ? car->heavyBody->trans.pos : vec3();
        vec3 d(toward.x - brokenPoint.x, 0.0f, toward.z - brokenPoint.z);
        d = normalized(d);
        Transform pcb;
        // With d flat and of unit length, these axes are perpendicular and right-handed.
        pcb.x = vec3(d.z, 0.0f, d.x);
        pcb.y = vec3(0.0f, 1.0f, 0.0f);
        pcb.z = vec3(-d.x, 0.0f, d.z);
        // One unit of t is 180 ticks since stateTick; after 360 ticks t is 2 and the yaw 0.2.
        float t = (float)(tick - stateTick) / 180.0f;
        vec3 yaw(0.0f, 0.1f * t, 0.0f);
        vec3 tilt(0.6f - 0.1f * seriesSin(0.2f * (t - 1.0f)), 0.0f, 0.0f);
        for (vec3* axis : {&pcb.x, &pcb.y, &pcb.z}) {
            rotateByRotationVector(*axis, yaw);
            rotateByRotationVector(*axis, tilt);
        }
        // Placed after the axes are rotated, so the point stays straight ahead at a distance of 8
        // while the view drifts.
        pcb.pos = brokenPoint - pcb.z * 8.0f;
        camera = blendCamera(camera, pcb, smooth3(s.pcbLookBlend));
    }

    // 3. The overview while the overview channel (F1) is held.
    s.overviewBlend = moveToward(s.overviewBlend, s.channels[23] >= 64 ? 1.0f : 0.0f, 0.022222223f);
    if (s.overviewBlend <= 0.0f) {
        // Wiped once fully closed, so no earlier fit remains in the frame for the next opening.
        std::memset((void*)&s.overviewFrame, 0, sizeof s.overviewFrame);
    } else if (world) {
        const APHYSSCENE& w = *world;
        // Blinks on a 90-tick cycle, 46 ticks in the first colour and 44 in the second.
        const uint32_t colour = tick % 90 < 46 ? 0x20000000u : 0x8000D0FFu;
        arcvector<vec3> points;
        for (const APHYSOBJ& o : w.objs)
            if (o.state >= APHYSOBJ::Active && (o.renderFlags & 16)) points.push_back(o.trans.pos);
        for (const ParkingEntry& e : parkingEntries)
            if (e.object < w.objs.size()) {
                points.push_back(w.objs[e.object].trans.pos);
                w.objs[e.object].drawDebug(colour, -1, 0);
            }
        for (uint16_t z : parkingZones)
            if (z < w.objs.size()) {
                points.push_back(w.objs[z].trans.pos);
                w.objs[z].drawDebug(colour, -1, 0);
            }
        for (uint32_t i = 0; i < helperPoses.size(); ++i) {
            const HelperPose& h = helperPoses[i];
            if (h.next == kNoPose || h.next >= helperPoses.size()) continue;
            bool open = false;
            // A linked end is framed only while some checkpoint that names it as second pose has a
            // lastTouchTick of 0.
            for (const Checkpoint& c : checkpoints) open = open || (c.secondPose == h.next && c.lastTouchTick == 0);
            const HelperPose& linked = helperPoses[h.next];
            if (open && linked.type == HelperPose::LinkedEnd && linked.pairFlag == 0) points.push_back(linked.position);
        }
        // The third axis points along negative y, so the view looks straight down.
        mat3 down(vec3(1.0f, 0.0f, 0.0f), vec3(0.0f, 0.0f, 1.0f), vec3(0.0f, -1.0f, 0.0f));
        fitCameraToPoints(s.overviewFrame, down, vec3(0.0f, 1.0f, 0.0f), 0.8f, 0.45f, points, 10.0f, 0.0f);
        camera = blendCamera(camera, s.overviewFrame, smooth3(s.overviewBlend));
    }

    // 4. To the renderer.
    if (g_renderer) {
        // The camera and near plane change under one lock, so a holder of that lock cannot see one
        // without the other.
        g_renderer->lock();
        g_renderer->setCamera(camera);
        g_renderer->nearPlane = 0.5f;
        g_renderer->unlock();
    }
}

void mouseOrbitCamera(OrbitState& o, GamePlay& game)
{
    (void)game;
    TraceScope scope("gameplay.cpp", 0, "mouseOrbitCamera");
    setCursorVisible(0);
    int32_t cx = g_renderer ? g_renderer->renderWidth / 2 : 0;
    int32_t cy = g_renderer ? g_renderer->renderHeight / 2 : 0;
    if (g_mouseClicked[1]) {
        o.savedX = g_mouseX;
        o.savedY = g_mouseY;
        o.active = 1;
        setCursorPosition(cx, cy);
        // Taking the centre as the last position keeps the jump of the cursor from counting as
        // drag.
        o.lastX = cx;
        o.lastY = cy;
        return;
    }
    if (!g_mouseDown[1]) {
        o.verticalDelta = o.horizontalDelta = o.rollRate = 0.0f;
        if (o.active) {
            o.active = 0;
            setCursorPosition(o.savedX, o.savedY);
            setCursorVisible(1);
        }
        return;
    }
    // Without a renderer or a usable size the divisions below would be by zero.
    if (cx <= 0 || cy <= 0) return;
    float u = 1.0f / (float)cx;
    // Moves 15% of the way to the new speed: with cx = 400, a 40-pixel move asks for 0.3 and
    // yields 0.045 from rest. When the mouse stops, the speed decays by the same share per call.
    o.horizontalDelta += ((float)(g_mouseX - o.lastX) * u * 3.0f - o.horizontalDelta) * 0.15f;
    o.verticalDelta += ((float)(g_mouseY - o.lastY) * u * 2.0f - o.verticalDelta) * 0.15f;
    o.pitch += o.verticalDelta;
    o.yaw += o.horizontalDelta;
    o.roll += o.rollRate;
    if (o.pitch < 0.1f) o.pitch = 0.1f;
    if (o.pitch > 1.4f) o.pitch = 1.4f;
    o.lastX = g_mouseX;
    o.lastY = g_mouseY;
    float dx = (float)(g_mouseX - cx) / (float)cx, dy = (float)(g_mouseY - cy) / (float)cy;
    // Beyond 0.8 of the half-size the cursor is recentred, so a long drag does not stop at the
    // screen edge. With cx = 400, a sideways offset of 330 gives 0.68 and triggers it.
    if (dx * dx + dy * dy > 0.64f) {
        setCursorPosition(cx, cy);
        o.lastX = cx;
        o.lastY = cy;
    }
}
