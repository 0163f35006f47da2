/*
 * Finds the road point closest to the mouse ray and keeps it as the editor's selection. A pick
 * resets the shared ed_ variables, turns the cursor into a world ray and lets the roads compete in
 * turn: a road overwrites the selection only where it comes closer than the best distance so far.
 * The selection then feeds the move command and the marking of the chain, so both rely on an
 * earlier pick. The previous selection is kept so that a drag can tell whether it is still on the
 * same road.
 */
#include "roads/roadpick.h"

#include "core/buffer.h"
#include "core/maths.h"
#include "platform/input.h"
#include "render/comborender.h"
#include "roads/roads.h"
#include "vehicles/gameplay.h"
#include "vehicles/helperpose.h"
#include "vehicles/route.h"

int32_t ed_selectedRoad = -1;
int32_t ed_selectedRoadPoint = 0;
int32_t ed_previousSelectedRoad = -1;
int32_t ed_previousSelectedRoadPoint = 0;
vec3 ed_roadDragPosition;
float ed_roadPickDistance = 100.0f;
vec3 ed_cursorHitPoint;

namespace {

vec3 unitOrZero(const vec3& v)
{
    const float l2 = dot(v, v);
    return l2 > 0.0f ? v * fastInvSqrt(l2) : vec3();
}

// Distance of q from the infinite line of the ray (points behind count too).
float lineDistance(const vec3& q, const vec3& origin, const vec3& unitDirection)
{
    // The length of the cross product equals the distance only for a direction of unit length; a
    // direction twice as long would double it.
    const vec3 c = cross(q - origin, unitDirection);
    return fastSqrt(dot(c, c));
}

}  // namespace

vec3& mouseViewDir(vec3& out)
{
    out = g_renderer ? g_renderer->pixelToViewDir((float)g_mouseX, (float)g_mouseY) : vec3(0.0f, 0.0f, 1.0f);
    return out;
}

void Road::pick(uint32_t mode, uint32_t startIndex, const vec3& origin, const vec3& unitDirection) const
{
    const Road& road = *this;
    const uint32_t n = road.points.size();
    if (n < 2) return;
    RoadPath path;
    smoothPath(path, road.points.first, n, 0.01f, 1.0f, 0.0f);
    for (uint32_t i = 0; i < path.points.size(); ++i) {
        const float d = lineDistance(path.points[i], origin, unitDirection);
        // The comparison is strict, so on a tie the earlier sample or road keeps the selection.
        if (d < ed_roadPickDistance) {
            ed_roadPickDistance = d;
            ed_roadDragPosition = path.points[i];
            // The fraction is cut off, so a sample at 2.7 selects point 2, the start of its
            // segment. The clamps keep the result a valid point.
            int32_t point = truncToInt32(path.indices[i]);
            if (point < 0) point = 0;
            if (point > (int32_t)n - 1) point = (int32_t)n - 1;
            ed_selectedRoadPoint = point;
            ed_selectedRoad = (int32_t)startIndex;
        }
    }
    // Beyond the last point along the last segment, so that a move can extend the road.
    const vec3 last = road.points[n - 1];
    // Zero when the last two points coincide; all the candidates below then fall on the last
    // point.
    const vec3 along = unitOrZero(last - road.points[n - 2]);
    for (int k = 0; k < 500; ++k) {
        // Steps of one unit, from the last point itself to 499 units past it.
        const vec3 q = last + along * (float)k;
        const float d = lineDistance(q, origin, unitDirection);
        if (d < ed_roadPickDistance) {
            ed_roadPickDistance = d;
            ed_roadDragPosition = q;
            ed_selectedRoad = (int32_t)startIndex;
            ed_selectedRoadPoint = (int32_t)n - 1;
        }
    }
    // While the same road stays selected during a drag, the point follows the cursor's hit point
    // instead of sticking to the road. A nearer road tested later still overwrites this.
    if (mode == 1 && (int32_t)startIndex == ed_selectedRoad && (int32_t)startIndex == ed_previousSelectedRoad)
        ed_roadDragPosition = ed_cursorHitPoint;
}

void pickRoadPointAlong(GamePlay& game, uint32_t mode, const vec3& origin, const vec3& direction)
{
    // Must be saved before the reset below, since pick compares against it.
    ed_previousSelectedRoad = ed_selectedRoad;
    ed_selectedRoad = -1;
    ed_previousSelectedRoadPoint = ed_selectedRoadPoint;
    ed_roadDragPosition = vec3();
    // Also the pick limit: roads 100 units or more from the ray are not selected.
    ed_roadPickDistance = 100.0f;
    const vec3 unit = unitOrZero(direction);
    Road road;
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i) {
        const HelperPose& pose = game.helperPoses[i];
        // A start pose without a link is a single point and cannot form a road.
        if (!startsRoad(pose) || pose.next > 65534) continue;
        road.load(game.helperPoses, i);
        road.pick(mode, i, origin, unit);
    }
}

void pickRoadPoint(GamePlay& game, uint32_t mode)
{
    vec3 view;
    mouseViewDir(view);
    Transform camera;
    if (g_renderer) camera = g_renderer->camera;
    // Turns the view-space direction into world space through the camera's axes.
    const vec3 direction = camera.x * view.x + camera.y * view.y + camera.z * view.z;
    pickRoadPointAlong(game, mode, camera.pos, direction);
}

void writeRoadPointMove(Buffer& out, const vec3* position)
{
    if (ed_selectedRoad == -1) return;
    out.writeU32(kRoadPointMoveCommand);
    out.writeU32((uint32_t)ed_selectedRoad);
    out.writeU32((uint32_t)ed_selectedRoadPoint);
    out.writeVec3(position ? *position : ed_roadDragPosition);
}

void flagSelectedRoad(GamePlay& game)
{
    if (ed_selectedRoad < 0) return;
    const uint32_t count = game.helperPoses.size();
    uint32_t i = (uint32_t)ed_selectedRoad;
    // Same walk as the roads: a link past the list ends it, a cycle is walked once.
    for (uint32_t walked = 0; walked < count && i < count; ++walked) {
        HelperPose& pose = game.helperPoses[i];
        pose.selected = 1;
        const int32_t next = (int16_t)pose.next;
        if (next < 0) break;
        i = (uint32_t)next;
    }
}
