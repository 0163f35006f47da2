// The on-its-feet measure of a walking figure (see figurefeet.h).
#include "vehicles/figurefeet.h"

#include "core/amesh.h"
#include "core/terrainpatch.h"

namespace {

// The terrain's surface height at (x, z), or -1e30 outside its grid.
float terrainHeightAt(const TerrainGrid& terrain, float x, float z)
{
    // A grid needs two samples each way to have even one cell.
    if (terrain.sizeX < 2 || terrain.sizeY < 2) return -1e30f;
    const float sp = terrain.spacing;
    const float gx = x / sp, gz = z / sp;
    // Written as negated comparisons so that a NaN is turned away too. The upper bound is
    // exclusive because the last sample starts no cell: with sizeX 5 and spacing 2, x = 7.9 falls
    // in cell 3, while x = 8 is outside.
    if (!(gx >= 0.0f) || !(gz >= 0.0f) || gx >= (float)(terrain.sizeX - 1) || gz >= (float)(terrain.sizeY - 1))
        return -1e30f;
    TerrainCell cell;
    cell.x = (int32_t)gx;
    cell.y = (int32_t)gz;
    const float factor = sp / terrain.verticalScale;
    for (int32_t t = 0; t < 2; ++t) {
        vec3 tri[3];
        TerrainGrid::cellTriangle(cell, tri, t, sp, factor, terrain);
        // Barycentric coordinates of (x, z) in the triangle's ground plan.
        const float ax = tri[1].x - tri[0].x, az = tri[1].z - tri[0].z;
        const float bx = tri[2].x - tri[0].x, bz = tri[2].z - tri[0].z;
        const float px = x - tri[0].x, pz = z - tri[0].z;
        // Twice the triangle's signed area in plan. Dividing by it makes u and v come out the same
        // for either winding; a triangle with no area in plan is passed over.
        const float det = ax * bz - az * bx;
        if (det == 0.0f) continue;
        const float u = (px * bz - pz * bx) / det, v = (ax * pz - az * px) / det;
        // A small tolerance, so that rounding cannot make a point on the edge between the two
        // triangles miss both.
        const float slack = -1e-4f;
        if (u < slack || v < slack || u + v > 1.0f - slack) continue;
        // The corner heights weighted by u and v: heights 1, 2 and 3 with u = 0.25 and v = 0.5
        // give 2.25.
        return tri[0].y + u * (tri[1].y - tri[0].y) + v * (tri[2].y - tri[0].y);
    }
    return -1e30f;
}

// Compares by address; a null figure owns nothing, so a null `skip` leaves every object in the
// ray's way.
bool partOf(const Brain* b, const APHYSOBJ* o)
{
    if (!b) return false;
    for (int32_t i = 0; i < b->objectCount; ++i)
        if (b->objects[i] == o) return true;
    return false;
}

}  // namespace

bool isOnFeetState(int32_t state) { return state == 2 || state == 3 || state == 4 || state == 13; }

float groundHeightUnder(APHYSSCENE& world, const vec3& point, float reach, const Brain* skip)
{
    RayHit hit;
    hit.from = point;
    hit.to = point - vec3(0.0f, reach, 0.0f);
    hit.t = 1.0f;
    hit.object = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        APHYSOBJ& o = world.objs[i];
        if (o.state == APHYSOBJ::Empty || partOf(skip, &o)) continue;
        o.raycast(hit, i);
    }
    // The hit's t is a fraction of the reach: from y = 1 with reach 5, t = 0.2 gives 0, and the
    // untouched 1 gives -4. The terrain is not limited by the ray, so ground above the point is
    // returned as well.
    const float below = point.y - reach * hit.t;
    const float terrain = terrainHeightAt(world.terrain, point.x, point.z);
    return terrain > below ? terrain : below;
}

float pelvisClearance(const Brain& b, APHYSSCENE& world, float reach)
{
    // Zero lies under the height onItsFeet asks for, so a figure without a pelvis does not count
    // as on its feet.
    if (b.objectCount < 4 || !b.objects[3]) return 0.0f;
    const vec3 p = b.objects[3]->trans.pos;
    return p.y - groundHeightUnder(world, p, reach, &b);
}

bool onItsFeet(const Brain& b, APHYSSCENE& world)
{
    // The state is tested first, which spares the pass over the world's objects when it already
    // rules the figure out.
    return isOnFeetState(b.state) && pelvisClearance(b, world) >= kOnItsFeetPelvisHeight;
}

float footClearance(const Brain& b, APHYSSCENE& world, int side)
{
    const int part = side == 0 ? 6 : 12;
    if (b.objectCount <= part || !b.objects[part]) return 0.0f;
    const APHYSOBJ& foot = *b.objects[part];
    // From the body's own frame: the shapes' world copies may be placed a
    // step ahead.
    const Transform& t = foot.trans;
    float lowest = 1e30f;
    vec3 at = t.pos;
    for (const AELLIPSOID& e : foot.ellipsoids) {
        // The lowest point of the unit sphere mapped through the axes.
        const vec3 ax = t.rotate(e.local.x), ay = t.rotate(e.local.y), az = t.rotate(e.local.z);
        // A surface point's height changes by the dot product of v with the axes' y parts, so the
        // unit v opposite to those parts goes lowest. For upright half axes 0.1, 0.05 and 0.2 that
        // is (0, -1, 0), 0.05 below the centre.
        vec3 v(-ax.y, -ay.y, -az.y);
        if (!(v == vec3())) normalize(v);
        const vec3 p = ((t.apply(e.local.pos) + ax * v.x) + ay * v.y) + az * v.z;
        if (p.y < lowest) {
            lowest = p.y;
            at = p;
        }
    }
    for (const AMESH& m : foot.ameshes) {
        for (uint32_t i = 0; i < m.verts.size(); ++i) {
            const vec3 p = t.apply(m.verts[i]);
            if (p.y < lowest) {
                lowest = p.y;
                at = p;
            }
        }
    }
    // A foot without shapes gives 0, which bothFeetOffGround takes as on the ground.
    if (!(lowest < 1e30f)) return 0.0f;
    // From a little above the sole, so that a sole sunk into the ground still
    // finds it.
    const float lift = 0.5f;
    // The ray ends 5 below the sole, which caps the result at about 5. A sole sunk 0.01 into the
    // ground gives -0.01.
    return lowest - groundHeightUnder(world, at + vec3(0.0f, lift, 0.0f), lift + 5.0f, &b);
}

bool bothFeetOffGround(const Brain& b, APHYSSCENE& world)
{
    return footClearance(b, world, 0) > kFootOffGroundHeight && footClearance(b, world, 1) > kFootOffGroundHeight;
}

vec3 figureHeading(const Brain& b)
{
    if (b.objectCount < 4 || !b.objects[3]) return vec3();
    const vec3 x = b.objects[3]->trans.x;
    // A side axis of (1, 0, 0) gives a heading of (0, 0, 1). Using the side axis keeps the heading
    // steady when the pelvis pitches forward or back about it.
    vec3 h(-x.z, 0.0f, x.x);
    normalize(h);
    return h;
}

float largestJointGap(const Brain& b)
{
    float largest = 0.0f;
    for (int32_t j = 0; j < b.jointCount; ++j) {
        const APHYSJOINT& joint = *b.joints[j];
        // Each anchor is kept in its own body's frame, so the two meet in the world only while the
        // joint holds; both bodies must exist.
        const vec3 a = joint.objs[0]->trans.apply(joint.localAnchor[0]);
        const vec3 c = joint.objs[1]->trans.apply(joint.localAnchor[1]);
        const float gap = (a - c).len();
        if (gap > largest) largest = gap;
    }
    return largest;
}

bool standsOnItself(const Brain& b)
{
    // Without this, a null support would match an empty slot among the parts.
    if (!b.support) return false;
    for (int32_t i = 0; i < b.objectCount; ++i)
        if (b.support == b.objects[i]) return true;
    return false;
}
