/*
 * Turns linked pose pairs into gate geometry. buildLinkedPoseGeometry walks the poses and, for a
 * usable pair A and B, appends a Checkpoint, two posts and one line mesh, followed in play by a
 * wall and, if there is room, two lamps. For the line, lineOverMeshes steps through packed
 * polygons, lineOverPolygon cuts one with the vertical plane through both poses and clips the
 * result between them, and addLineSegment adds the box. One LineBudget serves the whole build, so
 * earlier gates reduce what later ones can spend. The editor path gathers its meshes in a single
 * object that is weighed after the last gate.
 */
#include "roads/gates.h"

#include "core/maths.h"
#include "physics/aphys.h"
#include "vehicles/gameplay.h"
#include "vehicles/helperpose.h"

#include <cmath>

namespace {

constexpr int32_t kRoadMaterial = 4;
constexpr int32_t kCheckpointMaterial = 6;
constexpr int32_t kTriggerMaterial = 7;
constexpr int32_t kLampMaterial = 42;

// Up to 16 crossing points of one polygon with the gate plane.
struct Vec3Slots {
    vec3 slots[kGateMaxCrossings];
    uint8_t used = 0;
    bool overflow = false;
    void clear()
    {
        used = 0;
        overflow = false;
    }
    void add(const vec3& p)
    {
        if (used == kGateMaxCrossings) {
            overflow = true;  // too many crossings: this polygon gives no line
            return;
        }
        slots[used++] = p;
    }
};

bool withinGateRange(const vec3& p)
{
    const float m = kGateMaxCoordinate;
    return p.x >= -m && p.x <= m && p.y >= -m && p.y <= m && p.z >= -m && p.z <= m;  // false for NaN too
}

// A zero or NaN length returns v unchanged, since the test fails for both, and no inverse root of
// zero is taken.
vec3 unitOrSame(const vec3& v)
{
    const float l2 = dot(v, v);
    if (!(l2 > 0.0f)) return v;
    return v * fastInvSqrt(l2);
}

struct GateContext {
    APHYSSCENE& world;
    // Null until the editor path creates it; target() dereferences it when play is 0, so it must
    // be set before the first mesh is pushed.
    APHYSOBJ* editorObject = nullptr;
    uint8_t play;
    arcvector<AMESH>& target()
    {
        return play ? world.staticMeshes : editorObject->ameshes;
    }
};

// Adds one piece from a to b: a thin box turned on its edge and then stretched. The ends must
// differ, since u divides by their distance; lineOverPolygon passes on lengths above 0.001.
void addLineSegment(AMESH& line, const vec3& a, const vec3& b, const vec3& N, int32_t material)
{
    vec3 p0 = a, p1 = b;
    (void)p0;
    const vec3 u = (p1 - p0) * (1.0f / fastSqrt(dot(p1 - p0, p1 - p0)));
    const float L = fastSqrt(dot(p1 - p0, p1 - p0));
    Transform frame;
    frame.x = u;
    frame.y = -N;
    frame.z = cross(N, u);
    frame.pos = (p0 + p1) * 0.5f + N * 0.01f;
    // Turn the frame by 45 degrees about u: every column of the axis matrix.
    const vec3 turn(0.7853982f, 0.0f, 0.0f);
    // The axes are the rows of a 3x3 matrix, and each pass turns one column of it. The vector turn
    // has just an x part, so rows y and z mix while row x, the direction u, stays as it was.
    vec3* rows[3] = {&frame.x, &frame.y, &frame.z};
    for (int c = 0; c < 3; ++c) {
        vec3 col(c == 0 ? frame.x.x : (c == 1 ? frame.x.y : frame.x.z),
                 c == 0 ? frame.y.x : (c == 1 ? frame.y.y : frame.y.z),
                 c == 0 ? frame.z.x : (c == 1 ? frame.z.y : frame.z.z));
        rotateByRotationVector(col, turn);
        float* r0 = &rows[0]->x;
        float* r1 = &rows[1]->x;
        float* r2 = &rows[2]->x;
        r0[c] = col.x;
        r1[c] = col.y;
        r2[c] = col.z;
    }
    AMESH box;
    box.reset();
    box.makeBox(vec3(L * 0.5f, 0.04f, 0.04f), frame);
    // Stretch by 8 along N through the centre.
    const vec3 n = unitOrSame(frame.y + frame.z);
    // The factor is 7 because v already holds one share of its offset: a corner 0.05 from the
    // centre along n ends at 0.05 + 0.35 = 0.4.
    for (vec3& v : box.verts) v = v + n * (7.0f * dot(n, v - frame.pos));
    box.setPose(Transform());
    box.materiali = material;
    line.appendMesh(box);
}

// The gate line over one polygon, or nothing.
void lineOverPolygon(AMESH& line, const AMESH& mesh, uint32_t at, uint32_t n, const vec3& across, const vec3& e,
                     const vec3& A, const vec3& B, int32_t material, Vec3Slots& points)
{
    // points is the caller's scratch buffer, so the previous polygon's crossings must go first.
    points.clear();
    const float sB = dot(across, B);
    vec3 sum;
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t vi = mesh.polys[at + 1 + k];
        const uint16_t pi = mesh.polys[at + 1 + (k + n - 1) % n];
        const uint16_t ni = mesh.polys[at + 1 + (k + 1) % n];
        // One index past the vertex array drops the whole polygon, before any of these three
        // vertices is read.
        if (vi >= mesh.wverts.size() || pi >= mesh.wverts.size() || ni >= mesh.wverts.size()) return;
        const vec3& V = mesh.wverts[vi];
        const vec3& P = mesh.wverts[pi];
        const float sV = dot(across, V) - sB, sP = dot(across, P) - sB;
        // The product is negative when V and P lie strictly on opposite sides, so a corner exactly
        // on the plane adds nothing. With sV = 1 and sP = -3 the crossing is a quarter of the way
        // from V to P.
        if (sV * sP < 0.0f) points.add(V + (P - V) * (sV / (sV - sP)));
        // The sum points against the right-hand normal of the vertex order: (0,0,0), (0,0,1),
        // (1,0,0) gives (0,-2,0), so N.y is -1.
        sum = sum + cross(P - V, mesh.wverts[ni]);
    }
    const vec3 N = unitOrSame(sum);
    // Needs one entry and one exit, so a polygon crossed four times gives no piece. Faces whose
    // N.y is 0.1 or more are refused, and so is a NaN normal.
    if (points.overflow || points.used != 2 || !(N.y < 0.1f)) return;
    vec3 p[2] = {points.slots[0], points.slots[1]};
    // Each normal points from its post towards the other, so a negative distance means beyond that
    // post.
    const vec3 planePoints[2] = {B, A};
    const vec3 normals[2] = {e, -e};
    for (int plane = 0; plane < 2; ++plane) {
        // A segment wholly beyond a post lies outside the gate. Moved onto the
        // post's plane both ends would meet only in exact arithmetic: along a
        // segment nearly parallel to the plane the first lands far out, and
        // the second misses it by the rounding there (pieces metres long, up
        // to 1e15 m away, which the editor's gate object could not weigh).
        if (dot(normals[plane], p[0] - planePoints[plane]) < 0.0f &&
            dot(normals[plane], p[1] - planePoints[plane]) < 0.0f)
            return;
        for (int i = 0; i < 2; ++i) {
            const float side = dot(normals[plane], p[i] - planePoints[plane]);
            const float along = dot(normals[plane], p[1] - p[0]);
            // Slides the outer end along the segment onto the post's plane: with p[0] at -1 and
            // p[1] at 3, along is 4 and p[0] moves a quarter of the way to p[1].
            if (side < 0.0f && along != 0.0f) p[i] = p[i] - (p[1] - p[0]) * (side / along);
        }
    }
    // Roads reach past the level's coordinate bound; the editor weighs the
    // pieces, so a road that far up or down gets none.
    if (!withinGateRange(p[0]) || !withinGateRange(p[1])) return;
    const float L = fastSqrt(dot(p[1] - p[0], p[1] - p[0]));
    if (L > 0.001f) addLineSegment(line, p[0], p[1], N, material);
}

const char* const kGateObjectUnweighed =
    "Gate object left static: its posts and lines give no finite mass";
const char* const kGatesCutByTriangles =
    "Gates cut short: their posts and lines hold at most 8192 triangles (kGatesMaxTriangles)";

// The triangles of a post or a line piece (a box).
constexpr uint32_t kBoxTriangles = 12;

// What the gates of one build may still spend on their posts and lines, and
// which bound cut them short.
struct LineBudget {
    uint32_t triangles = kGatesMaxTriangles;
    uint64_t polygonVisits = kGatesMaxPolygonVisits;
    const char* cut = nullptr;
};

void lineOverMeshes(AMESH& line, const arcvector<AMESH>& meshes, bool roadsOnly, const vec3& across, const vec3& e,
                    const vec3& A, const vec3& B, int32_t material, Vec3Slots& points, LineBudget& budget)
{
    for (const AMESH& mesh : meshes) {
        if (roadsOnly && mesh.materiali != kRoadMaterial) continue;
        for (uint32_t at = 0; at < mesh.polys.size();) {
            const uint32_t pieces = line.verts.size() / 8;  // a box has 8 corners
            if (pieces >= kGateMaxLinePieces) return;
            // The caller subtracts this line's pieces after the scans, so the test has to count
            // them itself, plus the next one. After a first gate of 512 pieces, 8192 - 24 - 6144 =
            // 2024 triangles are left; the next gate's posts leave 2000, enough for 166 pieces.
            if ((pieces + 1) * kBoxTriangles > budget.triangles) {
                budget.cut = kGatesCutByTriangles;
                return;
            }
            if (budget.polygonVisits == 0) {
                budget.cut = "Gate lines cut short: a level's gates look at most 2^25 polygons (kGatesMaxPolygonVisits)";
                return;
            }
            --budget.polygonVisits;
            // polys is a run of records, a signed count followed by that many vertex indices. A
            // negative count is stepped over by its magnitude and draws nothing; a count of 0
            // still moves at on by one, so the loop ends.
            const int32_t count = (int16_t)mesh.polys[at];
            const uint32_t n = (uint32_t)(count < 0 ? -count : count);
            // A record that runs past the end of the array ends this mesh; the next mesh is still
            // scanned.
            if (at + n >= mesh.polys.size()) break;
            if (count >= 3) lineOverPolygon(line, mesh, at, n, across, e, A, B, material, points);
            at += n + 1;
        }
    }
}

}  // namespace

const char* buildLinkedPoseGeometry(GamePlay& game, APHYSSCENE& world, uint8_t play)
{
    GateContext ctx{world, nullptr, play};
    Vec3Slots points;
    LineBudget budget;
    const arcvector<HelperPose>& poses = game.helperPoses;
    for (uint32_t ai = 0; ai < poses.size(); ++ai) {
        const HelperPose& a = poses[ai];
        if (a.type != HelperPose::LinkedEnd || a.next == kNoPose) continue;
        const int32_t bi = (int16_t)a.next;
        if (bi < 0 || (uint32_t)bi >= poses.size()) continue;  // no second pose: no gate
        const HelperPose& b = poses[(uint32_t)bi];
        const vec3 A = a.position, B = b.position;
        if (!withinGateRange(A) || !withinGateRange(B)) continue;

        vec3 e(A.x - B.x, 0.0f, A.z - B.z);
        const float l2 = dot(e, e);
        // Poses on the same vertical leave e and across zero. Every corner then has distance 0
        // from the plane, nothing crosses, and the line stays empty.
        const float inv = l2 > 0.0f ? fastInvSqrt(l2) : 0.0f;
        e = e * inv;
        const vec3 across = vec3(B.z - A.z, 0.0f, A.x - B.x) * inv;
        Transform gateFrame;
        gateFrame.x = e;
        gateFrame.y = vec3(0.0f, 1.0f, 0.0f);
        gateFrame.z = across;

        // Made at the first usable pair, so a level without gates gains no object.
        if (!play && !ctx.editorObject) {
            if (world.objs.size() >= OBJPERSCENE) return budget.cut;  // no room for the editor's gate object
            ctx.editorObject = world.addObject();
        }
        const uint32_t gateIndex = game.checkpoints.size();
        Checkpoint* record = game.checkpoints.pushDefault();
        *record = Checkpoint();
        // In play the meshes that follow are pushed in a fixed order, post at B, post at A, line,
        // wall, so firstMesh + 3 is the wall.
        record->firstMesh = (uint16_t)world.staticMeshes.size();
        record->secondPose = (uint32_t)bi;
        const bool small = a.pairFlag != 0 || b.pairFlag != 0;
        // h is half the post's height and k the height of the lamp's centre: 2 * 1.5 + 0.24 = 3.24
        // and 2 * 0.5 + 0.24 = 1.24, so a lamp sits 0.24 above the post's top.
        const float h = small ? 0.5f : 1.5f;
        const float k = small ? 1.24f : 3.24f;
        // The two flags act apart: either one makes the gate small, a's decides whether it is
        // counted, and b's picks the material.
        if (a.pairFlag == 0) ++game.checkpointCount;
        const int32_t material = b.pairFlag != 0 ? kTriggerMaterial : kCheckpointMaterial;

        // Both posts or neither. Without budget the meshes are still pushed, empty, so the order
        // counted from firstMesh holds.
        const bool posts = budget.triangles >= 2 * kBoxTriangles;
        if (posts)
            budget.triangles -= 2 * kBoxTriangles;
        else
            budget.cut = kGatesCutByTriangles;
        for (const vec3* at : {&B, &A}) {
            AMESH* post = ctx.target().pushDefault();
            post->reset();
            Transform frame = gateFrame;
            frame.pos = *at + vec3(0.0f, h, 0.0f);
            if (posts) post->makeBox(vec3(0.1f, h, 0.2f), frame);
            post->setPose(Transform());
            post->updateWorldBox();  // the static collision culls by the world box
            post->materiali = material;
        }

        // Built aside and pushed after the scans, because in play target() is the very list the
        // second scan iterates.
        AMESH line;
        line.reset();
        for (const APHYSOBJ& obj : world.objs)
            if (obj.state == APHYSOBJ::Static)
                lineOverMeshes(line, obj.ameshes, false, across, e, A, B, material, points, budget);
        // In play this list also holds the posts, lines and walls pushed so far; the road filter
        // skips them, as none carries kRoadMaterial.
        lineOverMeshes(line, world.staticMeshes, true, across, e, A, B, material, points, budget);
        // Cannot go below zero: the check before a polygon leaves room for one more piece, and a
        // polygon adds at most one.
        budget.triangles -= line.verts.size() / 8 * kBoxTriangles;
        line.update();
        line.setPose(Transform());
        line.updateWorldBox();
        line.materiali = material;
        ctx.target().push_back(line);

        if (!play) continue;
        AMESH* wall = world.staticMeshes.pushDefault();
        wall->reset();
        Transform frame = gateFrame;
        frame.pos = (A + B) * 0.5f;
        const float d = fastSqrt((A.x - B.x) * (A.x - B.x) + (A.z - B.z) * (A.z - B.z));
        wall->makeBox(vec3(d * 0.5f, 1000.0f, 0.01f), frame);
        wall->setPose(Transform());
        wall->updateWorldBox();
        // The complement is negative, so it cannot equal one of the material constants above, and
        // a second ~ gives the gate back: gate 0 becomes -1, gate 3 becomes -4.
        wall->materiali = ~(int32_t)gateIndex;

        // Both lamps or none: the world's object array is bounded.
        if (world.objs.size() + 2 > OBJPERSCENE) continue;
        // Read before the lamps are added, so it is the index of the lamp at B; the one at A
        // follows.
        game.checkpoints[gateIndex].firstLamp = world.objs.size();
        for (const vec3* at : {&B, &A}) {
            APHYSOBJ* lamp = world.addObject();
            AELLIPSOID* ell = lamp->ellipsoids.pushDefault();
            *ell = AELLIPSOID();
            ell->materiali = kLampMaterial;
            ell->local.x = vec3(0.3f, 0.0f, 0.0f);
            ell->local.y = vec3(0.0f, 0.3f, 0.0f);
            ell->local.z = vec3(0.0f, 0.0f, 0.3f);
            ell->local.pos = vec3();
            lamp->trans.pos = *at + vec3(0.0f, k, 0.0f);
            lamp->updateMass(world, 0, false, true);
            lamp->impactTerm = 99999.0f;
            lamp->state = APHYSOBJ::Sleeping;
        }
    }
    if (ctx.editorObject) {
        // Weighed once, when the last gate has added its meshes. A message from the budget takes
        // precedence over this one.
        if (!ctx.editorObject->updateMass(world, 0, false, true) && !budget.cut) budget.cut = kGateObjectUnweighed;
        ctx.editorObject->updateShapeTransforms();
        ctx.editorObject->updateRenderObject(0xFFFFFFFFu);
    }
    // The static geometry may have changed, so cells cached from the old state are dropped.
    for (ASTATICCELLCACHE& cells : world.staticCellCache) cells.reset();
    return budget.cut;
}
