// Ellipsoid shapes: a body-frame affine frame whose axis vectors are the
// semi-axes, with its volume, inertia, world frame, ray test and support
// functions.
#include "physics/aphys.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Queries work by mapping into a space where the ellipsoid is the unit sphere at the origin, so
// containment and ray tests become simple length checks. Edits and mass properties use the local
// frame, while queries and drawing read the world frame. updateWorldFrame links the two, so it
// must run after the body moves or the local frame changes, or queries see the old pose. The
// inverse mapping relies on the three axes staying perpendicular and non-zero.
constexpr float kFourThirdsPi = 4.1887903f;
// 0.48 x 4/3 pi: the inertia factor of the shape (not the 0.2 of a solid).
constexpr float kInertiaFactor = 2.0106194f;

float lengthSq(const vec3& v) { return dot(v, v); }

float det3(const vec3& x, const vec3& y, const vec3& z) { return dot(cross(x, y), z); }

}  // namespace

AMESH g_sphereMeshes[4];
static uint8_t g_sphereMeshesBuilt = 0;

void initSphereMeshes()
{
    // Later calls return here, so drawDebug can call this every time.
    if (g_sphereMeshesBuilt) return;
    g_sphereMeshesBuilt = 1;
    for (int32_t level = 0; level < 4; ++level) g_sphereMeshes[level].makeSphere(level);
}

void AELLIPSOID::assign(const AELLIPSOID& o)
{
    if (&o == this) return;
    local = o.local;
    world = o.world;
    density = o.density;
    radius = o.radius;
    // The cached axes travel with radiusOfAxes, so the copy's next updateRadius can still take the
    // early exit.
    radiusAxes[0] = o.radiusAxes[0];
    radiusAxes[1] = o.radiusAxes[1];
    radiusAxes[2] = o.radiusAxes[2];
    radiusOfAxes = o.radiusOfAxes;
    materiali = o.materiali;
    color = o.color;
    symmetry = o.symmetry;
    boxId = o.boxId;
    breakTerm = o.breakTerm;
    materialOverride = o.materialOverride;
    terrainPatch.assign(o.terrainPatch);
    staticRegion.assign(o.staticRegion);
    lastQueryPos = o.lastQueryPos;
}

void AELLIPSOID::updateRadius()
{
    // The same axis bits give the same radius bits.
    static_assert(sizeof(radiusAxes) == 3 * sizeof(vec3) && offsetof(Transform, z) == 2 * sizeof(vec3));
    // Unchanged axes skip the three length computations, and radius is restored from the cached
    // result.
    if (std::memcmp(&local.x, radiusAxes, sizeof radiusAxes) == 0) {
        radius = radiusOfAxes;
        return;
    }
    radiusAxes[0] = local.x;
    radiusAxes[1] = local.y;
    radiusAxes[2] = local.z;
    float best = local.x.len();
    float ly = local.y.len();
    if (!(best > ly)) best = ly;  // x wins only when strictly longer
    float lz = local.z.len();
    if (!(best > lz)) best = lz;
    radius = best;
    radiusOfAxes = best;
}

void AELLIPSOID::updateWorldFrame(const Transform& body)
{
    // Rotation keeps lengths, so the radius found from the local axes also holds in world space.
    updateRadius();
    world.x = body.rotate(local.x);
    world.y = body.rotate(local.y);
    world.z = body.rotate(local.z);
    world.pos = body.apply(local.pos);
}

float AELLIPSOID::volume() const { return kFourThirdsPi * det3(local.x, local.y, local.z); }

void AELLIPSOID::addInertia(mat3& sum)
{
    float xx = lengthSq(local.x), yy = lengthSq(local.y), zz = lengthSq(local.z);
    symmetry = 0;
    // Squared lengths are compared exactly: semi-axes 2,1,1 give 1, equal ones give 2, and 1,1,2
    // give 0.
    if (yy == zz) {
        symmetry = 1;
        if (xx == yy) symmetry = 2;
    }
    float det = det3(local.x, local.y, local.z);
    float k = (det * kInertiaFactor) * density;
    sum.x.x = sum.x.x + (yy + zz) * k;
    sum.y.y = sum.y.y + (zz + xx) * k;
    sum.z.z = sum.z.z + (xx + yy) * k;
    addPointInertia(sum, local.pos, (det * kFourThirdsPi) * density);
}

void AELLIPSOID::mirrorX()
{
    // Reflecting in x alone would flip the determinant's sign and make the volume negative.
    // Negating the x axis as well restores the sign and leaves the same surface.
    local.x = vec3(local.x.x, -local.x.y, -local.x.z);
    local.y = vec3(-local.y.x, local.y.y, local.y.z);
    local.z = vec3(-local.z.x, local.z.y, local.z.z);
    local.pos = vec3(-local.pos.x, local.pos.y, local.pos.z);
}

void AELLIPSOID::scale(const vec3& s)
{
    // Factors apply along the shape's own axes, which keeps them perpendicular, but the centre
    // scales per body coordinate.
    local.x *= s.x;
    local.y *= s.y;
    local.z *= s.z;
    local.pos = vec3(local.pos.x * s.x, local.pos.y * s.y, local.pos.z * s.z);
}

void invertOrthogonalFrame(Transform& out, const Transform& f)
{
    // Row i of the 3x3 part is a_i / |a_i|^2.
    vec3 r0 = f.x * (1.0f / lengthSq(f.x));
    vec3 r1 = f.y * (1.0f / lengthSq(f.y));
    vec3 r2 = f.z * (1.0f / lengthSq(f.z));
    // Axis j holds column j.
    out.x = vec3(r0.x, r1.x, r2.x);
    out.y = vec3(r0.y, r1.y, r2.y);
    out.z = vec3(r0.z, r1.z, r2.z);
    out.pos = -vec3(dot(r0, f.pos), dot(r1, f.pos), dot(r2, f.pos));
}

bool AELLIPSOID::containsPoint(const vec3& p) const
{
    Transform m;
    invertOrthogonalFrame(m, world);
    vec3 u = m.apply(p);
    // Points exactly on the surface count as outside.
    return lengthSq(u) < 1.0f;
}

void AELLIPSOID::raycast(RayHit& hit, uint32_t object, int32_t part) const
{
    Transform m;
    invertOrthogonalFrame(m, world);
    vec3 f = m.apply(hit.from);
    vec3 g = m.apply(hit.to);
    vec3 u = f - g;
    vec3 c = cross(u, f);
    float uu = lengthSq(u);
    float cc = lengthSq(c);
    // cc / uu is the squared distance from the line to the centre, so this rejects misses and
    // tangents. A zero-length segment also leaves here, before the division.
    if (cc >= uu) return;
    float inv = fastInvSqrt(uu);
    // The smaller root is the entry point: on a unit sphere, from x = -3 to 3 gives 18/36 - 1/6 =
    // 1/3, which is x = -1. A start inside gives a negative t and no hit.
    float t = dot(u, f) / uu - fastSqrt(1.0f - cc / uu) * inv;
    if (t > 0.0f && t < hit.t) {
        hit.t = t;
        hit.object = object;
        hit.part = part;
    }
}

void AELLIPSOID::supportPoint(const vec3& d, vec3& out) const
{
    vec3 v(dot(d, world.x), dot(d, world.y), dot(d, world.z));
    // A zero direction skips normalizing and yields the centre.
    if (!(v == vec3())) normalize(v);
    out = ((world.pos + world.x * v.x) + world.y * v.y) + world.z * v.z;
}

float AELLIPSOID::supportDistance(const vec3& d) const
{
    vec3 p;
    supportPoint(d, p);
    // The result scales with the length of d, so it is a true distance only for unit d.
    return dot(d, p);
}

void AELLIPSOID::drawDebug(uint32_t colour, int32_t flags) const
{
    initSphereMeshes();
    AMESH& sphere = g_sphereMeshes[1];
    sphere.materiali = materiali;
    // The mesh is shared by all ellipsoids, so material and pose are set again before each draw.
    sphere.setPose(world);
    sphere.drawDebug(colour, flags);
}
