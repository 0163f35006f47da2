/*
 * Runs the editor's pointer tools and the side panels that go with them. Panels write the tool,
 * axis, scale and material choices into shared ed_ variables, and dragTools reads them together
 * with the hover results, cursor ray and mouse flags. Drags keep their progress between calls in
 * ed_itemDrag, s_pull or the s_mirror variables and change the scene live while the button is
 * down. On release they either issue one editor command or call acceptEditedState. One-click tools
 * and most add buttons pack their arguments into a command buffer, in a field order that the
 * command's reader has to share.
 */
#include "editor/objecttools.h"

#include "app/gui.h"
#include "app/statusmessages.h"
#include "core/amesh.h"
#include "core/maths.h"
#include "core/runclock.h"
#include "editor/editorstate.h"
#include "editor/operations.h"
#include "editor/panelkit.h"
#include "editor/panels.h"
#include "editor/textpanel.h"
#include "editor/vehiclepanels.h"
#include "editor/worldoverlay.h"
#include "physics/acollision.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "render/comborender.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "editor/undoredo.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "vehicles/gameplay.h"

#include <cmath>
#include <cstdio>
#include <string>

// Index into kMoveAxes. The start value 1 is the world up axis (0, 1, 0), which moveAxisPanel
// captions "Axis Z".
int32_t ed_moveAxis = 1;
int32_t ed_alignChoice = 1;
int32_t ed_scaleChoice = 0;
// 0 only selects a material, 3 paints the clicked object and 2 paints the clicked part;
// materialClicks ignores other values.
int32_t ed_materialMode = 0;
// Shared by the move, rotate and scale tools. It can be shared because only one tool is active and
// each press starts from a fresh ItemDrag.
ItemDrag ed_itemDrag;

namespace {

// The world axes of "move one axis(2)", by the radio value.
const vec3 kMoveAxes[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
// Component masks of the scale choices (bit k: component k).
const uint32_t kScaleMasks[7] = {7, 3, 5, 6, 1, 2, 4};

// The face being pulled.
struct FacePull {
    int32_t object = -1;
    int32_t mesh = -1;
    int32_t polygon = -1;
    vec3 grabPoint;
    vec3 normal;      // world normal of the face at the press
    float moved = 0.0f;  // plane offset so far
};
// A negative object means no pull is running; pullSideTool uses that to tell a press from a drag
// in progress.
FacePull s_pull;

// The mirror-plane drag: 0 idle, 1 armed, 2 dragging.
int32_t s_mirrorDrag = 0;
float s_mirrorOffset = 0.0f;
float s_mirrorStartX = 0.0f;


// ed_viewDirection is given along the camera's own axes, so the sum of the three axes weighted by
// its components turns it into a world direction.
vec3 cursorRayDirection()
{
    const Transform& c = ed_camera.published;
    return normalized(c.x * ed_viewDirection.x + c.y * ed_viewDirection.y + c.z * ed_viewDirection.z);
}

// Where the cursor ray meets the plane (normal n through p); false when it
// runs along the plane or behind the camera.
bool rayOnPlane(const vec3& n, const vec3& p, vec3& out)
{
    // With o + d * t on the plane, t = n.(p - o) / n.d. A camera 10 above a level plane and a ray
    // with d.y = -0.5 give -10 / -0.5 = 20.
    const vec3 o = ed_camera.published.pos, d = cursorRayDirection();
    const float den = dot(n, d);
    if (std::fabs(den) < 1e-6f) return false;
    const float t = dot(n, p - o) / den;
    // Written as a negated test so that a NaN t is refused along with zero and negative ones.
    if (!(t > 0.0f) || !std::isfinite(t)) return false;
    out = o + d * t;
    return true;
}

bool mouseOnWorld() { return !g_gui.mouseCaptured && !textPanelUnderMouse(); }

// Positive values are objects and values from -2 down are helper poses. Object 0 and -1 both come
// back as -1, so neither can be grabbed.
int32_t itemUnderCursor() { return ed_pointObjIndex > 0 || ed_pointObjIndex <= -2 ? ed_pointObjIndex : -1; }

// The items a move or turn acts on: the selection's group roots and poses
// when the grabbed item is selected, else the grabbed item's group.
void draggedRoots(int32_t grabbed, arcvector<int32_t>& roots)
{
    roots.resize(0);
    auto addRoot = [&](int32_t item) {
        // Objects of one connected group share a root, so selecting several of them still yields
        // one entry and the group is not offset twice. Poses have no group and stand for
        // themselves.
        int32_t root = item >= 0 ? findGroupRoot(item) : item;
        if (root == 0 || root == -1) return;
        for (int32_t r : roots)
            if (r == root) return;
        roots.push_back(root);
    };
    if (itemSelected(grabbed)) {
        for (int32_t item : ed_selection) addRoot(item);
    } else {
        addRoot(grabbed);
    }
}

// Every object of the roots' groups, then the poses: what the release
// command places.
void movedItems(const arcvector<int32_t>& roots, arcvector<int32_t>& items)
{
    items.resize(0);
    arcvector<APHYSOBJ*> group;
    APHYSSCENE& world = *mainScene;
    for (int32_t root : roots) {
        if (root < 0) continue;
        group.resize(0);
        collectConnectedGroup(group, &world.objs[(uint32_t)root]);
        for (APHYSOBJ* o : group) {
            int32_t index = (int32_t)world.indexOf(o);
            bool seen = false;
            for (int32_t k : items) seen = seen || k == index;
            if (!seen && index > 0) items.push_back(index);
        }
    }
    for (int32_t root : roots)
        if (root <= -2) items.push_back(root);
}

// The drag has already put the items in place, so this reads their present poses and records them
// in a command. The item list comes first, then a position and rotation vector per item in that
// same order. An empty list issues nothing.
void issuePlacedPoses(const arcvector<int32_t>& items)
{
    if (items.empty()) return;
    Buffer c;
    beginEditorCommand(c, CMD_SET_ITEM_POSES_PLACED);
    writeItemList(c, items);
    for (int32_t item : items) {
        Transform t;
        itemTransform(t, item);
        c.writeVec3(t.pos);
        c.writeVec3(rotationVectorOfFrame(t));
    }
    issueEditorCommand(c);
}

bool isMoveTool(int32_t t) { return t == kToolMoveXY || t == kToolMoveAxis || t == kToolMoveViewPlane; }
bool isRotateTool(int32_t t) { return t == kToolRotateZ || t == kToolRotateLocalX || t == kToolRotateLocalY; }

// Works in three phases over successive calls: a press records the item and the hit point, a held
// button applies the change since the last call, and a release issues the final poses. The press
// returns at once, so the first movement comes with the next call.
void moveAndRotateTools()
{
    ItemDrag& d = ed_itemDrag;
    const bool move = isMoveTool(ed_tool), rotate = isRotateTool(ed_tool);
    if (!move && !rotate) {
        // dragTools calls scaleTool after this, and both use ed_itemDrag. Clearing it here for the
        // scale tool would end a scale drag on its second call.
        if (ed_tool != kToolScale) d = ItemDrag();  // the scale tool keeps its own drag here
        return;
    }
    if (g_mouseClicked[0] && mouseOnWorld() && itemUnderCursor() != -1) {
        d = ItemDrag();
        d.item = itemUnderCursor();
        ed_selectedObjIndex = d.item;
        d.grabPoint = d.lastPoint = ed_pointHit;
        d.lastViewX = ed_viewDirection.x;
        d.dragging = 1;
        return;
    }
    if (!d.dragging) return;
    arcvector<int32_t> roots;
    // Worked out on every call, so the release places the groups of the selection as it stands
    // then.
    draggedRoots(d.item, roots);
    if (g_mouseDown[0]) {
        if (move) {
            vec3 p;
            bool hit = false;
            // Each move intersects the cursor ray with a plane through grabPoint, which stays
            // fixed for the whole drag. The point that was grabbed therefore stays under the
            // cursor.
            if (ed_tool == kToolMoveXY) {
                hit = rayOnPlane(vec3(0, 1, 0), d.grabPoint, p);
            } else if (ed_tool == kToolMoveViewPlane) {
                hit = rayOnPlane(ed_camera.published.z, d.grabPoint, p);
            } else {
                const vec3 a = kMoveAxes[ed_moveAxis >= 0 && ed_moveAxis < 3 ? ed_moveAxis : 1];
                const vec3 dir = cursorRayDirection();
                // Taking the part along the axis out of the ray direction leaves a normal at right
                // angles to the axis. When the view runs along the axis almost nothing is left,
                // and the length test below skips the move for that call.
                vec3 n = dir - a * dot(a, dir);  // the plane holding the axis that faces the camera
                if (n.len() > 1e-4f && rayOnPlane(normalized(n), d.grabPoint, p)) {
                    // Keeps only the travel along the axis. With axis (1, 0, 0), a grab at (2, 0,
                    // 0) and a hit at (5, 3, 0), p becomes (5, 0, 0).
                    p = d.grabPoint + a * dot(p - d.grabPoint, a);
                    hit = true;
                }
            }
            if (hit) {
                // The offset is relative to the last applied point: a cursor going from 2 to 5 and
                // then to 6 moves the items by 3 and then by 1. When the ray misses the plane,
                // lastPoint stays and the next hit makes up the distance.
                offsetItems(p - d.lastPoint, roots);
                d.lastPoint = p;
            }
        } else {
            const float dx = ed_viewDirection.x - d.lastViewX;
            d.lastViewX = ed_viewDirection.x;
            const float angle = rotationStep(dx);
            if (angle != 0.0f) {
                Transform t;
                itemTransform(t, d.item);
                // The first tool turns about the world up axis, the other two about the grabbed
                // item's own x or z axis as it is now. The axis is normalized because the length
                // of the rotation vector is the angle.
                vec3 axis = ed_tool == kToolRotateZ ? vec3(0, 1, 0) : (ed_tool == kToolRotateLocalX ? t.x : t.z);
                rotateSelection(normalized(axis) * angle, itemSelected(d.item) ? ed_selection : roots);
            }
        }
        return;
    }
    // Released: the new poses as one command.
    arcvector<int32_t> items;
    movedItems(roots, items);
    issuePlacedPoses(items);
    d = ItemDrag();
}

// Uses the same press, hold and release phases as moveAndRotateTools, but for objects only, since
// helper poses have negative indices. It ends with acceptEditedState instead of a pose command.
void scaleTool()
{
    ItemDrag& d = ed_itemDrag;
    if (ed_tool != kToolScale) return;
    if (g_mouseClicked[0] && mouseOnWorld() && ed_pointObjIndex > 0) {
        d = ItemDrag();
        d.item = ed_pointObjIndex;
        d.startViewX = ed_viewDirection.x;
        d.dragging = 1;
        return;
    }
    if (!d.dragging) return;
    if (g_mouseDown[0]) {
        const vec3 f = scaleFactorsFor(ed_viewDirection.x - d.startViewX, ed_scaleChoice);
        // The factor is measured from the press, while scaleGroup multiplies the present size, so
        // only the quotient is applied. Going from a factor of 1.5 to 3 scales by 2.
        const vec3 ratio(f.x / d.lastFactor.x, f.y / d.lastFactor.y, f.z / d.lastFactor.z);
        if (ratio.x != 1.0f || ratio.y != 1.0f || ratio.z != 1.0f) {
            // lastFactor advances only when scaleGroup accepts. After a refusal the next ratio is
            // still taken from the last accepted factor.
            if (scaleGroup(d.item, ratio)) d.lastFactor = f;
        }
        return;
    }
    // A press without any accepted scaling leaves no undo state.
    if (d.lastFactor.x != 1.0f || d.lastFactor.y != 1.0f || d.lastFactor.z != 1.0f) acceptEditedState();
    d = ItemDrag();
}

// One pull step on a copy of the mesh: kept only when the face stays sound.
bool pullFace(APHYSOBJ& obj, AMESH& mesh, int32_t polygon, float step)
{
    AMESH before(mesh);
    mesh.planes[(uint32_t)polygon].d += step;
    // The polygon's start is looked up from this index, so it is rebuilt before polygonStart is
    // asked; a start outside polys counts as failure.
    mesh.indexPolygons();
    const int32_t start = mesh.polygonStart(polygon);
    bool ok = start >= 0 && (uint32_t)start < mesh.polys.size();
    if (ok) {
        const int16_t* list = reinterpret_cast<const int16_t*>(&mesh.polys[(uint32_t)start]);
        mesh.slideVerticesToPlane(mesh.planes[(uint32_t)polygon], list);
        mesh.update();
        const float shortest = mesh.shortestEdge();
        // The shortest edge must reach both limits. The fixed 0.05 decides up to a radius of 12.8;
        // beyond that the relative limit does, so a radius of 25.6 needs 0.1.
        ok = shortest >= 0.05f && shortest >= mesh.radius / 256.0f && !mesh.hasConcaveCorner();
    }
    if (!ok) {
        mesh = before;
        return false;
    }
    APHYSSCENE& world = *mainScene;
    obj.updateShapeTransforms();
    obj.updateMass(world, 0, obj.state == APHYSOBJ::Static, true);
    obj.updateRenderObject(0xFFFFFFFFu);
    return true;
}

// s_pull carries the pull from press to release. The polygon is remembered by index, and the
// normal is the one from the press, so the direction of pull does not drift while the mesh
// changes. Choosing another tool clears it.
void pullSideTool()
{
    if (ed_tool != kToolPullSide) {
        s_pull = FacePull();
        return;
    }
    ed_clickTool = 1;
    APHYSSCENE& world = *mainScene;
    if (s_pull.object < 0) {
        // The hover indices are checked one after another, since each later one is used to look
        // inside what the earlier one names. Object 0 cannot be pulled.
        const bool valid = ed_pointObjIndex > 0 && (uint32_t)ed_pointObjIndex < world.objs.size() &&
                           ed_pointSubObjIndex >= 0 && ed_pointPolygonIndex >= 0 &&
                           (uint32_t)ed_pointSubObjIndex < world.objs[(uint32_t)ed_pointObjIndex].ameshes.size();
        if (!valid || !g_mouseClicked[0] || !mouseOnWorld()) return;
        APHYSOBJ& obj = world.objs[(uint32_t)ed_pointObjIndex];
        AMESH& mesh = obj.ameshes[(uint32_t)ed_pointSubObjIndex];
        if ((uint32_t)ed_pointPolygonIndex >= mesh.planes.size()) return;
        s_pull.object = ed_pointObjIndex;
        s_pull.mesh = ed_pointSubObjIndex;
        s_pull.polygon = ed_pointPolygonIndex;
        s_pull.grabPoint = ed_pointHit;
        const vec3 local = mesh.planes[(uint32_t)ed_pointPolygonIndex].normal;
        // The plane normal is in the object's own axes, so it is turned into world axes to be
        // compared with the cursor ray.
        s_pull.normal = normalized(obj.trans.x * local.x + obj.trans.y * local.y + obj.trans.z * local.z);
        s_pull.moved = 0.0f;
        return;
    }
    APHYSOBJ& obj = world.objs[(uint32_t)s_pull.object];
    if (g_mouseDown[0]) {
        const vec3 dir = cursorRayDirection();
        vec3 n = dir - s_pull.normal * dot(s_pull.normal, dir);  // holds the face normal, faces the camera
        vec3 p;
        if (n.len() < 1e-4f || !rayOnPlane(normalized(n), s_pull.grabPoint, p)) return;
        // Distance of the cursor along the normal less what has been applied. At 0.3 with 0.2
        // already moved the step is 0.1; if pullFace refuses it, moved stays 0.2 and a cursor
        // brought back to 0.25 tries 0.05.
        const float step = dot(p - s_pull.grabPoint, s_pull.normal) - s_pull.moved;
        if (step != 0.0f && (uint32_t)s_pull.mesh < obj.ameshes.size() &&
            pullFace(obj, obj.ameshes[(uint32_t)s_pull.mesh], s_pull.polygon, step))
            s_pull.moved += step;
        return;
    }
    // Only accepted steps add to moved, so a press without effect adds no undo state.
    if (s_pull.moved != 0.0f) acceptEditedState();
    obj.updateRenderObject(0xFFFFFFFFu);
    s_pull = FacePull();
}

// Both tools act on the click itself and keep no drag state. Splitting names the part under the
// cursor, while subtracting names the object under the cursor and sends the selection as the other
// operand, so it needs a selection that is not empty.
void unmergeAndSubtract()
{
    if (ed_tool == kToolUnmerge) {
        ed_clickTool = 2;
        if (g_mouseClicked[0] && mouseOnWorld() && ed_pointObjIndex >= 0) {
            Buffer c;
            beginEditorCommand(c, CMD_SPLIT_PART);
            c.writeU32((uint32_t)ed_pointObjIndex);
            c.writeU32((uint32_t)ed_pointSubObjIndex);
            issueEditorCommand(c);
            // The hover indices were taken before the split, so they are dropped and have to be
            // found again before another click can use them.
            ed_pointSubObjIndex = ed_pointObjIndex = -1;
        }
    }
    if (ed_tool == kToolSubtract) {
        ed_clickTool = 1;
        if (g_mouseClicked[0] && mouseOnWorld() && ed_pointObjIndex >= 1 && !ed_selection.empty()) {
            Buffer c;
            beginEditorCommand(c, CMD_SUBTRACT_OBJECT);
            c.writeU32((uint32_t)ed_pointObjIndex);
            writeItemList(c, ed_selection);
            issueEditorCommand(c);
        }
    }
}

// Turns the clicked object about its own position to the nearest world axes. Both choices end in
// the same rotate command, and a turn below 1e-5 shows a message instead, so clicking an aligned
// object adds no command.
void alignClick()
{
    if (ed_tool != kToolAxisAlign) return;
    ed_clickTool = 1;
    if (!g_mouseClicked[0] || !mouseOnWorld() || ed_pointObjIndex < 0) return;
    const APHYSOBJ& obj = mainScene->objs[(uint32_t)ed_pointObjIndex];
    // The rotation that takes each axis to its nearest world axis (only about
    // the up axis for "Around Z").
    Transform target;
    const Transform& t = obj.trans;
    if (ed_alignChoice == 0) {
        vec3 fwd(t.z.x, 0.0f, t.z.z);
        // A z axis that points almost straight up or down has no usable heading, so a level
        // direction at right angles to the x axis replaces it. Its sign does not matter: the four
        // options are quarter turns apart, and opposite headings need the same correction.
        if (fwd.len() < 1e-6f) fwd = vec3(t.x.z, 0.0f, -t.x.x);
        fwd = normalized(fwd);
        vec3 best(0, 0, 1);
        float bestDot = -2.0f;
        const vec3 options[4] = {vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 0, -1), vec3(-1, 0, 0)};
        for (const vec3& o : options)
            if (dot(o, fwd) > bestDot) {
                bestDot = dot(o, fwd);
                best = o;
            }
        // The signed angle about the up axis from fwd to best. A heading 50 degrees from z towards
        // x is (0.77, 0, 0.64); best is (1, 0, 0), and atan2(0.64, 0.77) gives the missing 40
        // degrees. It stays within 45 degrees either way.
        const float angle = seriesAtan2(cross(fwd, best).y, dot(fwd, best));
        if (std::fabs(angle) < 1e-5f) {
            showEditorMessage("Object already aligned by Y axis");
            return;
        }
        Buffer c;
        beginEditorCommand(c, CMD_ROTATE_ITEM_ABOUT_POINT);
        c.writeU32((uint32_t)ed_pointObjIndex);
        c.writeVec3(vec3(0, -angle, 0));  // rotation vectors turn the other way round
        c.writeVec3(t.pos);
        issueEditorCommand(c);
        return;
    }
    // All axes: each axis snapped to the world axis nearest to it.
    const vec3 world[6] = {vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1)};
    auto nearest = [&](const vec3& v) {
        vec3 best = world[0];
        float bestDot = -2.0f;
        for (const vec3& w : world)
            if (dot(w, v) > bestDot) {
                bestDot = dot(w, v);
                best = w;
            }
        return best;
    };
    target.x = nearest(t.x);
    target.y = nearest(t.y);
    // Both axes can be nearest to the same world axis. With x about (0.7, 0.5, 0.5) and y about
    // (0.7, -0.5, -0.5) both choose +x; without its x part y is (0, -0.5, -0.5) and takes (0, -1,
    // 0), the first of the tied entries.
    if (std::fabs(dot(target.x, target.y)) > 0.5f) target.y = nearest(t.y - target.x * dot(t.y, target.x));
    target.z = cross(target.x, target.y);
    if (dot(target.z, t.z) < 0.0f) target.z = target.z * -1.0f;
    // The rotation from the current axes to the target: target * current^T.
    Transform current = t;
    current.pos = vec3();
    Transform delta;
    const vec3 cur[3] = {current.x, current.y, current.z};
    const vec3 tgt[3] = {target.x, target.y, target.z};
    vec3 rows[3];
    for (int r = 0; r < 3; ++r) {
        // Column form: M = sum_k tgt_k cur_k^T, the map cur_k -> tgt_k.
        vec3 row;
        for (int k = 0; k < 3; ++k) {
            // Component r of the target axis, so row r of M is the sum of the current axes
            // weighted by it.
            const float tr = r == 0 ? tgt[k].x : (r == 1 ? tgt[k].y : tgt[k].z);
            row += cur[k] * tr;
        }
        rows[r] = row;
    }
    // The frame whose axes are the images of the world axes under M.
    delta.x = vec3(rows[0].x, rows[1].x, rows[2].x);
    delta.y = vec3(rows[0].y, rows[1].y, rows[2].y);
    delta.z = vec3(rows[0].z, rows[1].z, rows[2].z);
    const vec3 r = rotationVectorOfFrame(delta);
    if (r.len() < 1e-5f) {
        showEditorMessage("Object already aligned by Y axis");
        return;
    }
    Buffer c;
    beginEditorCommand(c, CMD_ROTATE_ITEM_ABOUT_POINT);
    c.writeU32((uint32_t)ed_pointObjIndex);
    // Written without a change of sign, unlike the angle above, because rotationVectorOfFrame
    // already returns the vector in the direction the command expects.
    c.writeVec3(r);
    c.writeVec3(t.pos);
    issueEditorCommand(c);
}

// Runs after the materials panel is drawn and paints what was clicked in the world. Mode 3 sends
// the whole object without checks here, while mode 2 sends one part and first checks that its
// material suits the rest of the object.
void materialClicks(bool fakeTextures)
{
    if (ed_materialMode != 3 && ed_materialMode != 2) return;
    ed_clickTool = ed_materialMode == 2 ? 2 : 1;
    if (!g_mouseClicked[0] || !mouseOnWorld() || ed_pointObjIndex < 0) return;
    const APHYSOBJ& obj = mainScene->objs[(uint32_t)ed_pointObjIndex];
    Buffer c;
    if (ed_materialMode == 3) {
        beginEditorCommand(c, CMD_SET_MATERIAL);
        c.writeU32((uint32_t)ed_material);
        // A list of one item: the count, then the index. It fills the place that writeItemList
        // fills for the same command in materialsPanel.
        c.writeU32(1);
        c.writeU32((uint32_t)ed_pointObjIndex);
        issueEditorCommand(c);
        return;
    }
    const bool movable = g_materials[ed_material].movable != 0;
    const bool isStatic = obj.state == APHYSOBJ::Static;
    // The two flags have to differ: a static object takes a non-movable material and any other
    // object a movable one. Equal flags, such as static with movable, are refused. Fake textures
    // skip this test.
    if (!fakeTextures && (isStatic == movable)) {
        showEditorMessage("Error: Merged object can't have movable and non-movable sub-meshes");
        return;
    }
    if (isWheelObject(obj)) {
        showEditorMessage("Error; Wheel can't have different material");
        return;
    }
    beginEditorCommand(c, CMD_SET_PART_MATERIAL);
    c.writeU32((uint32_t)ed_material);
    c.writeU32((uint32_t)ed_pointObjIndex);
    c.writeU32((uint32_t)ed_pointSubObjIndex);
    issueEditorCommand(c);
}

// The "move mir.ofs" button arms the drag, the next press on the world starts it, and the release
// issues the command and goes back to idle. While the button is held the offset is applied
// directly as a preview, so the command is issued once per drag.
void mirrorOffsetDrag(APHYSOBJ& obj, int32_t index)
{
    if (s_mirrorDrag == 1 && g_mouseClicked[0] && mouseOnWorld()) {
        s_mirrorDrag = 2;
        s_mirrorStartX = ed_viewDirection.x;
        s_mirrorOffset = 0.0f;
        return;
    }
    if (s_mirrorDrag != 2) return;
    if (g_mouseDown[0]) {
        // Taken from the start of the drag and not added up, so returning the cursor returns the
        // offset to 0. A travel of 0.05 gives 0.5.
        s_mirrorOffset = (ed_viewDirection.x - s_mirrorStartX) * 10.0f;
        setMirrorOffset(obj, s_mirrorOffset);
        ed_modifiersDirty = 1;
        return;
    }
    Buffer c;
    beginEditorCommand(c, CMD_SET_MIRROR_OFFSET);
    c.writeU32((uint32_t)index);
    c.writeF32(s_mirrorOffset);
    issueEditorCommand(c);
    ed_modifiersDirty = 1;
    s_mirrorDrag = 0;
}

// Draws the buttons for one selected object. The mirror changes go through commands; the terrain
// mode is written straight into the object, so it needs its own acceptEditedState. The mode
// buttons only set ed_editorMode.
void objectProperties(int32_t index)
{
    APHYSOBJ& obj = mainScene->objs[(uint32_t)index];
    const bool mirrored = (obj.renderFlags & kObjectMirrored) != 0;
    if (guiButton(g_gui, mirrored ? "mirror X (is on)" : "mirror X(is off)", nullptr, 0, 0, 1, nullptr)) {
        Buffer c;
        beginEditorCommand(c, CMD_TOGGLE_MIRROR);
        c.writeU32((uint32_t)index);
        issueEditorCommand(c);
        ed_modifiersDirty = 1;
    }
    if (guiButton(g_gui, "move mir.ofs", nullptr, 0, 0, mirrored, nullptr)) s_mirrorDrag = 1;
    mirrorOffsetDrag(obj, index);
    if (guiButton(g_gui, "vehicle...", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeVehicle;
    if (guiButton(g_gui, "edit wheels", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeWheels;
    if (guiButton(g_gui, "set driver cam", nullptr, 0, 0, 1, nullptr)) ed_editorMode = kEdModeDriverCamera;
    // value is what is stored in terrainMode. The rows are in display order, so the fourth holds 4
    // and the fifth 3; moving a row must not change its value.
    struct TerrainButton {
        const char* caption;
        int32_t value;
        const char* tooltip;
    };
    static const TerrainButton kTerrain[5] = {
        {"terrain: no change", 0, "the terrain is unchanged"},
        {"terrain: top cut", 1, "the terrain is lowered wherever it reaches above this object"},
        {"terrain: buttom cut", 2,
         "the terrain is cut all the way to the bottom of this object. The object disappears while playing."},
        {"terrain: top build", 4,
         "the terrain is built up, if it's lower than the top of this object. The object disappears while playing."},
        {"terrain: between-dummy", 3,
         "the terrain height is clamped between this objects bottom and top. The object disappears while the game is playing."},
    };
    // Radio targets are part of the widget's identity: they live at one address.
    static int32_t mode;
    // Reloaded from the object on each call so that the shared variable never carries over the
    // choice of another object. A difference after the buttons have run means that one was
    // pressed.
    mode = obj.terrainMode;
    const uint8_t isStatic = obj.state == APHYSOBJ::Static;
    for (const TerrainButton& b : kTerrain) guiButton(g_gui, b.caption, &mode, b.value, 0, isStatic, b.tooltip);
    if (mode != obj.terrainMode) {
        obj.terrainMode = (uint8_t)mode;
        mainScene->renderSceneDirty = 1;
        ed_modifiersDirty = 1;
        acceptEditedState();
    }
}

// Offers what the type of a helper pose allows: a script, a checkpoint or trigger setting, or the
// road tool. Items from -2 down map to helperPoses from 0 up, so item -5 is entry 3. The item must
// be -2 or less.
void poseProperties(int32_t item)
{
    HelperPose& pose = g_gamePlay.helperPoses[(uint32_t)(-2 - item)];
    if (pose.type == 1) {
        if (guiButton(g_gui, "edit script", nullptr, 0, 0, 1, nullptr)) {
            ed_editorMode = kEdModeScript;
            const Buffer& source = pose.script.source;
            // The source is held as bytes with a length, and the string adds the terminating zero
            // that a plain character pointer depends on.
            setEditText(std::string((const char*)source.bytes.begin(), source.size()).c_str());
            // The click is used up here so that it does not also act on the script editor that
            // this button opens.
            g_mouseClicked[0] = 0;
            g_mouseDown[0] = 0;
        }
    } else if (pose.type == HelperPose::LinkedEnd) {
        static int32_t kind;
        kind = pose.pairFlag != 0;
        guiButton(g_gui, "Checkpoint", &kind, 0, 0, 1,
                  "Targeted objects must cross this trigger as part of a the mission objective");
        guiButton(g_gui, "Trigger", &kind, 1, 0, 1, "Triggers are used to put programmed joints in action");
        static float channel;
        channel = (float)pose.parameter;
        if (kind == 1) guiFloatField(g_gui, "Channel", &channel, 0.0f, 9999.0f, 1, "Set the same channel in a joint with motion program");
        // The fraction is cut off, so 12.7 becomes channel 12. A value outside 0 to 9999, or NaN,
        // fails the comparison and keeps the old channel.
        const uint16_t newChannel = channel >= 0.0f && channel <= 9999.0f ? (uint16_t)channel : pose.parameter;
        if ((uint8_t)kind != pose.pairFlag || newChannel != pose.parameter) {
            pose.pairFlag = (uint8_t)kind;
            pose.parameter = newChannel;
            ed_modifiersDirty = 1;
            acceptEditedState();
        }
    } else if (pose.type == HelperPose::RoadPoint) {
        ed_tool = kToolRoadProps;
    }
}

}  // namespace

// Expects unit axes at right angles to each other. A quarter turn that takes z to x has trace 1,
// which gives w = y = 0.707 and an angle of pi/2, and the result is (0, -pi/2, 0). Callers write
// the result into commands unchanged.
vec3 rotationVectorOfFrame(const Transform& f)
{
    // The rotation R with R e_x = f.x, R e_y = f.y, R e_z = f.z, through its
    // quaternion (stable near half a turn).
    const float m00 = f.x.x, m10 = f.x.y, m20 = f.x.z;
    const float m01 = f.y.x, m11 = f.y.y, m21 = f.y.z;
    const float m02 = f.z.x, m12 = f.z.y, m22 = f.z.z;
    float w, x, y, z;
    const float trace = m00 + m11 + m22;
    // The branches find the largest quaternion part first and divide by four times its value, s.
    // Using one formula for all cases would divide by nearly zero close to half a turn, where w
    // vanishes.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m21 - m12) / s;
        y = (m02 - m20) / s;
        z = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        w = (m21 - m12) / s;
        x = 0.25f * s;
        y = (m01 + m10) / s;
        z = (m02 + m20) / s;
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        w = (m02 - m20) / s;
        x = (m01 + m10) / s;
        y = 0.25f * s;
        z = (m12 + m21) / s;
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        w = (m10 - m01) / s;
        x = (m02 + m20) / s;
        y = (m12 + m21) / s;
        z = 0.25f * s;
    }
    // A quaternion and its negative are the same rotation. With w not negative the angle is at
    // most half a turn, so the shorter way round is returned.
    if (w < 0.0f) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    const float sinHalf = std::sqrt(x * x + y * y + z * z);
    // Without a turn there is no axis, and the division by sinHalf below would fail, so the zero
    // vector stands for it.
    if (sinHalf < 1e-7f) return vec3();
    const float angle = 2.0f * seriesAtan2(sinHalf, w);
    // rotateByRotationVector turns the other way round from this quaternion.
    return vec3(x, y, z) * (-angle / sinHalf);
}

// The exponential keeps the factor positive and makes opposite travels cancel: 0.35 gives about 2,
// -0.35 about 0.5 and 0 exactly no change. Components outside the mask stay at 1, and a choice out
// of range scales all three.
vec3 scaleFactorsFor(float travel, int32_t choice)
{
    const float f = seriesExp(2.0f * travel);
    const uint32_t mask = kScaleMasks[choice >= 0 && choice < 7 ? choice : 0];
    return vec3(mask & 1 ? f : 1.0f, mask & 2 ? f : 1.0f, mask & 4 ? f : 1.0f);
}

// The anchor is expressed in camera axes first, because both the projection and the size depend on
// its depth. Anchors nearer than 0.1 or behind the camera are skipped, which also keeps the
// division by view.z sound.
void drawJointMarker(const APHYSJOINT& joint, uint32_t colour, float width)
{
    if (!g_renderer) return;
    const Transform& c = ed_camera.published;
    const vec3 rel = joint.worldAnchor - c.pos;
    const vec3 view(dot(rel, c.x), dot(rel, c.y), dot(rel, c.z));
    if (!(view.z > 0.1f)) return;
    const vec3 s = g_renderer->projectToScreen(view);
    const float size = width / view.z;  // the marker's world width seen from here
    g_renderer->drawRect(0, s.x - size * 0.5f, s.y - size * 0.5f, size, size, 0xFF000000u | colour);
}

// Draws one line from each joined object's centre to the anchor, then the marker on top. A joint
// may lack one of its objects; that entry is null and gets no line. Widths above 0.075 also get
// the thicker line.
void drawJointLines(const APHYSJOINT& joint, uint32_t colour, float width)
{
    const float pixels = width > 0.075f ? 4.0f : 2.5f;
    for (const APHYSOBJ* o : joint.objs)
        if (o) overlayLine(o->trans.pos, joint.worldAnchor, colour, pixels);
    drawJointMarker(joint, colour, width);
}

// Sits beside the button drawn just before it, one line step back and one column over. Widget size
// and layout position are put back at the end, so the widgets that follow in the calling panel are
// not displaced.
void moveAxisPanel()
{
    vec3 saved = g_gui.layoutPos;
    const float size = g_gui.widgetSize;
    g_gui.widgetSize = size * 0.5f;
    guiSetCursor(g_gui, saved.x + leftColumnGap(), saved.y - g_gui.lineStep);
    guiBeginPanel(g_gui, 0.0f);
    guiSetRow(g_gui, 1);
    guiButton(g_gui, "Axis X", &ed_moveAxis, 0, 0, 1, nullptr);
    // The captions call the up axis Z, while in kMoveAxes up is entry 1. That is why Y stores 2
    // and Z stores 1.
    guiButton(g_gui, "Axis Y", &ed_moveAxis, 2, 0, 1, nullptr);
    guiButton(g_gui, "Axis Z", &ed_moveAxis, 1, 0, 1, nullptr);
    guiSetRow(g_gui, 0);
    guiEndPanel(g_gui);
    g_gui.widgetSize = size;
    g_gui.layoutPos = saved;
}

void scalePanel()
{
    SidePanel panel(leftColumnGap());
    static const char* const kCaptions[7] = {"scale XYZ", "scale XY", "scale XZ", "scale YZ", "scale X", "scale Y", "scale Z"};
    for (int32_t k = 0; k < 7; ++k) guiButton(g_gui, kCaptions[k], &ed_scaleChoice, k, 0, 1, nullptr);
}

void axisAlignPanel()
{
    SidePanel panel(leftColumnGap());
    guiButton(g_gui, "Around Z", &ed_alignChoice, 0, 0, 1, nullptr);
    guiButton(g_gui, "All axis", &ed_alignChoice, 1, 0, 1, nullptr);
}

// Choosing a swatch also arms painting by click. The panel lists either fake textures or ordinary
// substances, depending on the tool, and passes the same flag to materialClicks.
void materialsPanel()
{
    const bool fake = ed_tool == kToolFakeTexture;
    {
        SidePanel panel(leftColumnGap());
        const bool movableHeading = ed_material >= 0 && ed_material < g_materialCount && g_materials[ed_material].movable;
        guiLabel(g_gui, fake ? "Fake textures" : (movableHeading ? "Movable substances" : "Non-movable substances"));
        // Swatches: one button per material row of this kind, four to a row.
        guiSetRow(g_gui, 1);
        int32_t inRow = 0;
        const float size = g_gui.widgetSize;
        g_gui.widgetSize = size * 0.5f;
        for (int32_t m = 0; m < g_materialCount; ++m) {
            if (isFakeTextureMaterial(m) != fake) continue;
            if (isSpecialMaterial(m)) continue;
            char caption[32];
            std::snprintf(caption, sizeof caption, "%d", m);
            static int32_t chosen;
            // The swatches work on a copy, kept at one address like the terrain radio variable.
            // Comparing it with ed_material shows a real change, so pressing the current swatch
            // again does not switch the mode to 3.
            chosen = ed_material;
            if (guiButton(g_gui, caption, &chosen, m, 0, 1, g_materials[m].name) && chosen != ed_material) {
                ed_material = m;
                ed_materialMode = 3;
            }
            if (++inRow == 4) {
                guiSetRow(g_gui, 1);
                inRow = 0;
            }
        }
        guiSetRow(g_gui, 0);
        g_gui.widgetSize = size;
        if (ed_material >= 0 && ed_material < g_materialCount) {
            guiLabel(g_gui, g_materials[ed_material].name);
            if (g_materials[ed_material].movable) {
                char mass[48];
                std::snprintf(mass, sizeof mass, "mass: %g", (double)g_materials[ed_material].density);
                guiLabel(g_gui, mass);
            }
        }
        guiButton(g_gui, "Select material", &ed_materialMode, 0, 0, 1, nullptr);
        guiButton(g_gui, "click on mesh", &ed_materialMode, 3, 0, 1, nullptr);
        guiButton(g_gui, "click on sub-mesh", &ed_materialMode, 2, 0, 1, nullptr);
        if (guiButton(g_gui, "change on selected", nullptr, 0, 0, ed_anythingSelected, nullptr)) {
            Buffer c;
            beginEditorCommand(c, CMD_SET_MATERIAL);
            c.writeU32((uint32_t)ed_material);
            writeItemList(c, ed_selection);
            issueEditorCommand(c);
        }
    }
    materialClicks(fake);
}

// Expects exactly one selected item and makes clicks replace the selection, so the user can go
// from item to item. With none or several selected it only shows the hint.
void editPropertiesPanel()
{
    ed_clickSelection = kClickSelectReplace;
    ed_clickTool = 1;
    if (ed_selection.size() != 1) {
        showStatusMessage("click to select one object or helper point", 30);
        return;
    }
    SidePanel panel(leftColumnGap());
    const int32_t item = ed_selection[0];
    if (item >= 0)
        objectProperties(item);
    else
        poseProperties(item);
}

// Cube, sphere and platform are added by commands, while cylinder and cargo are built here.
// Vehicle and trigger are tool choices whose own controls are drawn right below their button while
// chosen.
void addPanel()
{
    // Used only to measure the width. The buttons below repeat these captions, so a new or longer
    // caption has to be entered in both places.
    static const char* const kCaptions[] = {"Add joint", "Add Sphere",     "Add cube 1m", "Add cylinder", "Add cargo",
                                            "Add target platform", "Add vehicle...", "Add trigger", "Add new road"};
    ed_addPanelWidth = widestCaption(kCaptions, sizeof kCaptions / sizeof kCaptions[0]);
    SidePanel panel(leftColumnGap());
    const Transform& cam = ed_camera.basis;
    // New things appear 4 units in front of the camera.
    const vec3 at = cam.pos + cam.z * 4.0f;
    if (guiButton(g_gui, "Add joint", nullptr, 0, 0, 1, "joint mechanically connect two objects")) addJointFromSelection();
    if (guiButton(g_gui, "Add Sphere", nullptr, 0, 0, 1, nullptr)) {
        Buffer c;
        beginEditorCommand(c, CMD_ADD_SPHERE);
        c.writeVec3(at);
        c.writeU32((uint32_t)ed_material);
        issueEditorCommand(c);
    }
    if (guiButton(g_gui, "Add cube 1m", nullptr, 0, 0, 1, nullptr)) {
        Buffer c;
        beginEditorCommand(c, CMD_ADD_CUBE);
        c.writeVec3(at);
        c.writeU32((uint32_t)ed_material);
        issueEditorCommand(c);
    }
    if (guiButton(g_gui, "Add cylinder", nullptr, 0, 0, 1, nullptr)) addCylinderAt(at);
    // The clock is the seed, so pressing the button at another time generally gives a different
    // pile.
    if (guiButton(g_gui, "Add cargo", nullptr, 0, 0, 1, nullptr)) addCargoAt(at, (uint32_t)runClockMicros());
    if (guiButton(g_gui, "Add target platform", nullptr, 0, 0, 1,
                  "A place to park vehicles or place objects. Vehicles need to be parked in the indicated diretion")) {
        Buffer c;
        beginEditorCommand(c, CMD_ADD_TARGET_PLATFORM);
        c.writeVec3(at);
        c.writeU32((uint32_t)ed_material);
        issueEditorCommand(c);
    }
    guiButton(g_gui, "Add vehicle...", &ed_tool, kToolAddVehicle, 0, 1, nullptr);
    if (ed_tool == kToolAddVehicle) addVehiclePanel();
    guiButton(g_gui, "Add trigger", &ed_tool, kToolAddTrigger, 0, 1, nullptr);
    if (ed_tool == kToolAddTrigger) addTriggerTool();
    if (guiButton(g_gui, "Add new road", nullptr, 0, 0, 1, nullptr)) addNewRoad();
}

// Returns the new joint, or -1 when the selection does not hold exactly two objects or the command
// fails. Poses and object 0 in the selection are not counted.
int32_t addJointFromSelection()
{
    // The two selected objects, joined at the point of the second that was
    // picked last (else midway between them).
    arcvector<int32_t> objects;
    for (int32_t item : ed_selection)
        if (item > 0) objects.push_back(item);
    if (objects.size() != 2) {
        showEditorMessage("Select two objects to join");
        return -1;
    }
    APHYSSCENE& world = *mainScene;
    const APHYSOBJ& a = world.objs[(uint32_t)objects[0]];
    const APHYSOBJ& b = world.objs[(uint32_t)objects[1]];
    vec3 point = (a.trans.pos + b.trans.pos) * 0.5f;
    // It is enough that either of the two was picked last; the picked point then replaces the
    // midpoint.
    if (ed_selectedObjIndex == objects[1] || ed_selectedObjIndex == objects[0]) point = ed_lastPickedPoint;
    Buffer c;
    beginEditorCommand(c, CMD_ADD_JOINT);
    c.writeU32((uint32_t)objects[0]);
    c.writeU32((uint32_t)objects[1]);
    // The anchor is sent in each object's own frame, so it stays attached when the objects move.
    // For unrotated objects at x = 0 and x = 4 the midpoint is 2, stored as +2 for the first and
    // -2 for the second.
    c.writeVec3(a.trans.applyInverse(point));
    c.writeVec3(b.trans.applyInverse(point));
    if (issueEditorCommand(c) != EDIT_OK) return -1;
    return ed_createdJoint;
}

// A fresh object at `at` in a free slot of the world, or -1 with the
// editor's message when the world is full.
int32_t newObjectAt(const vec3& at)
{
    const int32_t slot = allocObjectSlot();
    if (slot < 0) {
        showEditorMessage("Error: too many objects.");
        return -1;
    }
    APHYSOBJ& obj = mainScene->objs[(uint32_t)slot];
    obj.reset();
    obj.trans.pos = at;
    return slot;
}

// A new object's shapes are in place: the material, the render object and
// one undo state.
int32_t finishNewObject(int32_t slot)
{
    APHYSSCENE& world = *mainScene;
    APHYSOBJ& obj = world.objs[(uint32_t)slot];
    obj.setMaterial(world, g_materials[ed_material]);
    obj.updateShapeTransforms();
    obj.updateRenderObject(0xFFFFFFFFu);
    world.renderSceneDirty = 1;
    acceptEditedState();
    return slot;
}

int32_t addCylinderAt(const vec3& at)
{
    const int32_t slot = newObjectAt(at);
    if (slot < 0) return -1;
    APHYSOBJ& obj = mainScene->objs[(uint32_t)slot];
    // The shape is centred on the object's origin and reaches half a unit either way along y, so
    // the object's position is its middle.
    AMESH* mesh = obj.ameshes.pushDefault();
    mesh->makeCylinder(vec3(0.0f, -0.5f, 0.0f), 0.5f, vec3(0.0f, 0.5f, 0.0f), 0.5f, 16);
    return finishNewObject(slot);
}

// Builds one object from 2 to 5 overlapping or scattered boxes. The same seed gives the same pile
// as long as the number and order of the draws stay as they are, because every draw moves the
// shared state on.
int32_t addCargoAt(const vec3& at, uint32_t seed)
{
    const int32_t slot = newObjectAt(at);
    if (slot < 0) return -1;
    APHYSOBJ& obj = mainScene->objs[(uint32_t)slot];
    // The lowest bit is forced on, so seeds 2 and 3 give the same pile.
    uint32_t state = seed | 1u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result runs from 0 up to but not including
        // 1. Rounding can never produce 1, which would allow a sixth box.
        return (float)(state >> 8) * (1.0f / 16777216.0f);
    };
    // A draw of 0.6 gives 2 + 2 = 4 boxes.
    const int32_t boxes = 2 + (int32_t)(next() * 4.0f);
    for (int32_t k = 0; k < boxes; ++k) {
        Transform t;
        const float angle = next() * 1.5f;
        const float yOffset = next();
        rotateByRotationVector(t.x, vec3(0, angle, 0));
        rotateByRotationVector(t.y, vec3(0, angle, 0));
        rotateByRotationVector(t.z, vec3(0, angle, 0));
        // One draw per statement: the order of a call's arguments is the compiler's.
        const float px = next();
        const float pz = next();
        // Centres lie within 0.6 of the origin sideways and from 0 to 0.6 upwards. The half sizes
        // below run from 0.15 to 0.5.
        t.pos = vec3((px - 0.5f) * 1.2f, yOffset * 0.6f, (pz - 0.5f) * 1.2f);
        const float hx = next();
        const float hy = next();
        const float hz = next();
        const vec3 half(0.15f + hx * 0.35f, 0.15f + hy * 0.35f, 0.15f + hz * 0.35f);
        obj.ameshes.pushDefault()->makeBox(half, t);
    }
    return finishNewObject(slot);
}

// Each tool checks ed_tool itself and returns if it is not its turn. moveAndRotateTools goes first
// because it also clears a drag left over from another tool.
void dragTools()
{
    if (isMoveTool(ed_tool) || isRotateTool(ed_tool) || ed_tool == kToolScale) ed_clickTool = 1;
    moveAndRotateTools();
    scaleTool();
    pullSideTool();
    unmergeAndSubtract();
    alignClick();
}

// Merges selected objects that overlap, after checking the whole selection so that an unsuitable
// object stops the work before any command is issued. Objects without a vehicle may join those of
// one vehicle, but two different vehicles may not be mixed.
void mergeSelected()
{
    APHYSSCENE& world = *mainScene;
    arcvector<int32_t> objects;
    bool failed = false;
    int32_t vehicle = -1;
    for (int32_t item : ed_selection) {
        if (item < 0) continue;
        objects.push_back(item);
        const APHYSOBJ& o = world.objs[(uint32_t)item];
        if (o.cari != -1) {
            if (vehicle == -1) {
                vehicle = o.cari;
            } else if (o.cari != vehicle && !failed) {
                showEditorMessage("ERROR: Can't merge objects that belong to different vehicle. Make on one them no-vehicle");
                failed = true;
            }
        }
        if (o.state != APHYSOBJ::Empty && o.state != APHYSOBJ::Active && !failed) {
            showEditorMessage("ERROR: Only dynamic objects can be merged.");
            failed = true;
        }
    }
    int32_t target = -1;
    if (!failed) {
        float best = -1.0f;
        for (int32_t i : objects) {
            const APHYSOBJ& o = world.objs[(uint32_t)i];
            if (o.state == APHYSOBJ::Empty) {
                failed = true;
                break;
            }
            // Picks the object that survives its merges: the largest, unless one has a suspension.
            // The factor lets a radius of 1 with suspension count as 9999 and beat a plain radius
            // of 50. On a tie the earlier one stays.
            const float weight = o.radius * (o.suspensionList ? 9999.0f : 1.0f);
            if (weight > best) {
                best = weight;
                target = i;
            }
        }
    }
    world.renderSceneDirty = 1;
    if (failed) return;
    int32_t remaining = (int32_t)objects.size();
    int32_t merges = 0;
    for (uint32_t i = 0; i < objects.size(); ++i) {
        for (uint32_t j = i + 1; j < objects.size(); ++j) {
            APHYSOBJ& a = world.objs[(uint32_t)objects[i]];
            APHYSOBJ& b = world.objs[(uint32_t)objects[j]];
            // An earlier merge in these loops can leave either object empty, so the state is read
            // again for each pair.
            if (a.state == APHYSOBJ::Empty || b.state == APHYSOBJ::Empty) continue;
            if (!objectsOverlap(a, b)) continue;
            const bool iIsTarget = objects[i] == target;
            // The target is kept whenever it is one of the pair. Otherwise the later object is
            // kept, which still has its own turn in the outer loop to take in more.
            const int32_t keep = iIsTarget ? objects[i] : objects[j];
            const int32_t other = iIsTarget ? objects[j] : objects[i];
            Buffer c;
            beginEditorCommand(c, CMD_MERGE_LIST);
            c.writeU32(2);
            c.writeU32((uint32_t)keep);
            c.writeU32((uint32_t)other);
            if (issueEditorCommand(c) != EDIT_OK) continue;
            // Each merge turns two objects into one, so four objects with three merges leave 1. A
            // refused command changes neither count.
            --remaining;
            ++merges;
        }
    }
    if (merges > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Merged into %d objects.", remaining);
        showEditorMessage(text);
    } else {
        showEditorMessage("ERROR: Nothing has been merged");
    }
}
