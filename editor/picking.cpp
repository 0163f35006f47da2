/*
 * Finds what lies under the mouse cursor, or along a given view direction, and leaves the answer
 * in the ed_point globals. pickObjectUnderCursor turns the mouse position into a view direction
 * for pickAlongViewDirection, which tries the terrain, the physics world and then the joint
 * anchors, so one call refreshes the whole set of results. The overview camera is fitted to points
 * gathered from the same level, and editor markers are drawn from two shared meshes. Picking and
 * the overview both dereference mainScene, so it must be set first.
 */
#include "editor/picking.h"

#include "app/camerafit.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "core/amesh.h"
#include "physics/aphys.h"
#include "platform/window.h"
#include "roads/roadpick.h"
#include "terrain/raycast.h"
#include "vehicles/gameplay.h"

int32_t ed_pointObjIndex = -1;
int32_t ed_pointSubObjIndex = -1;
int32_t ed_pointPolygonIndex = -1;
int32_t ed_pointJointIndex = -1;
vec3 ed_pointHit;
vec3 ed_pointDirection;
vec3 ed_rayStart;
vec3 ed_rayEnd;
uint8_t ed_pickTerrain = 0;
Transform ed_savedCameras[10];

void pickHelperPoses(RayHit& hit)
{
    const arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    for (uint32_t i = 0; i < poses.size(); ++i) {
        if (poses[i].type == HelperPose::Inactive) continue;
        AELLIPSOID marker;
        marker.local = Transform();
        marker.world = Transform();
        marker.world.pos = poses[i].position;
        marker.local.pos = poses[i].position;
        marker.updateRadius();
        // Pose i is reported as object -2 - i: pose 0 is -2, pose 3 is -5. As an unsigned number
        // this lies far above real object indices, and the cast back to int32_t in
        // pickAlongViewDirection restores the sign.
        marker.raycast(hit, (uint32_t)(-2 - (int32_t)i), -1);
    }
}

void pickAlongViewDirection(const Transform& camera, const vec3& v)
{
    APHYSSCENE& world = *mainScene;
    vec3 direction = camera.x * v.x + camera.y * v.y + camera.z * v.z;
    // The length must be one: the cross product in the joint test gives a distance only for a unit
    // vector.
    vec3 unit = normalized(direction);
    const vec3 o = camera.pos;
    ed_rayStart = o;
    ed_rayEnd = o + unit * kPickDistance;
    RayHit hit;
    hit.from = o;
    hit.to = ed_rayEnd;
    hit.t = 1.0f;
    hit.object = 0xFFFFFFFFu;
    hit.part = 0;
    hit.polygon = 0xFFFFFFFFu;
    if (ed_pickTerrain) {
        float distance = raycastTerrain(world.terrain, o, unit);
        if (distance >= 0.0f && distance / kPickDistance < hit.t) {
            // hit.t is a fraction of the 1000-unit ray, so terrain 250 units away gives 0.25. Part
            // -2 without an object tells the terrain from a miss, which keeps part 0.
            hit.t = distance / kPickDistance;
            hit.object = 0xFFFFFFFFu;
            hit.part = -2;
        }
    }
    world.raycast(hit);
    // A preview (a script's object, a gate) is shown, not edited: its edit
    // would be lost with the next rebuild.
    if (hit.object < world.objs.size() && world.objs[hit.object].editorPreview) {
        // Only the target's identity is dropped. hit.t stays, so ed_pointHit still lies where the
        // ray met the preview.
        hit.object = 0xFFFFFFFFu;
        hit.part = 0;
    }
    ed_pointObjIndex = (int32_t)hit.object;
    ed_pointSubObjIndex = hit.part;
    ed_pointPolygonIndex = ed_pointObjIndex >= 0 && hit.part >= 0 ? (int32_t)hit.polygon : -1;
    ed_pointHit = o + (ed_rayEnd - o) * hit.t;
    ed_pointDirection = unit;

    // The joint is picked independently of the object hit, so both can be set by the same ray.
    ed_pointJointIndex = -1;
    float best = 1e35f;
    for (uint32_t j = 0; j < world.joints.size(); ++j) {
        const APHYSJOINT& joint = world.joints[j];
        if ((joint.flags & 0xFF) >= 128 || !joint.objs[0] || !joint.objs[1]) continue;
        vec3 rel = joint.worldAnchor - o;
        float d = cross(unit, rel).len();
        if (d >= 0.1f) continue;
        // Favours anchors that are both near the camera and close to the ray: 10 away and 0.05 off
        // scores 0.5, while 4 away and 0.08 off scores 0.32 and wins.
        float score = rel.len() * d;
        if (score < best) {
            best = score;
            ed_pointJointIndex = (int32_t)j;
        }
    }
}

void pickObjectUnderCursor()
{
    vec3 v;
    mouseViewDir(v);
    pickAlongViewDirection(g_editorCamera.published, v);
}

Transform& fitOverviewCamera(Transform& out)
{
    APHYSSCENE& world = *mainScene;
    arcvector<vec3> points;
    for (const APHYSOBJ& o : world.objs) {
        if (o.state >= APHYSOBJ::Active) points.push_back(o.trans.pos);
        if (o.state >= APHYSOBJ::Static && !o.ameshes.empty() && !o.ameshes[0].verts.empty())
            points.push_back(o.trans.apply(o.ameshes[0].verts[0]));
    }
    for (const HelperPose& p : g_gamePlay.helperPoses)
        if (p.type != HelperPose::Inactive) points.push_back(p.position);
    // No point to frame: the fitted camera would lie 1e35 away.
    if (points.empty()) return out;
    mat3 base;
    base.y = vec3(0.0f, 0.0f, 1.0f);
    base.z = vec3(0.0f, -1.0f, 0.0f);
    fitCameraToPoints(out, base, vec3(0.0f, 1.0f, 0.0f), 0.5f, 0.28125f, points, 10.0f, 1.5707964f);
    return out;
}

void setCameraKeyframesToIdentity()
{
    for (Transform& t : ed_savedCameras) t = Transform();
}

void showEditorMessage(const char* text) { showStatusMessage(text, 720); }


void drawEditorMarker(const Transform& frame, int32_t kind, float size, uint32_t colour)
{
    static AMESH markers[2];
    static bool built = false;
    if (!built) {
        // A tetrahedron needs its four corners before it makes its faces.
        const vec3 corners[4] = {vec3(0.0f, 0.5f, 0.0f), vec3(-0.4f, -0.25f, -0.3f), vec3(0.4f, -0.25f, -0.3f),
                                 vec3(0.0f, -0.25f, 0.45f)};
        // The second one points down: a trigger's end tells itself from a pose.
        for (uint32_t k = 0; k < 2; ++k) {
            for (vec3 c : corners) {
                // Negating y turns the shape over: the tip moves from 0.5 to -0.5 and the base
                // from -0.25 to 0.25.
                if (k == 1) c.y = -c.y;
                markers[k].verts.push_back(c);
            }
            markers[k].makeTetrahedron();
            markers[k].update();
        }
        built = true;
    }
    if (kind < 1 || kind > 3) return;
    Transform pose = frame;
    // Scaling the axes alone sizes the shape about its own origin and leaves the marker's position
    // as given.
    pose.x = pose.x * size;
    pose.y = pose.y * size;
    pose.z = pose.z * size;
    AMESH& m = markers[kind == 3 ? 1 : 0];
    m.setPose(pose);
    m.drawDebug(colour, 0);
}
