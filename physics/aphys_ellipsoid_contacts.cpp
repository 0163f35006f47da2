// Contacts of ellipsoids: against another ellipsoid (a direction search that
// maximises the separation), against a body mesh, a static polygon and a
// terrain triangle (the deepest of the faces, corners and edges).
//
// Every generator writes at most one contact and, beside it, the context's
// pending push. The normal always points from objB toward objA; in the mixed
// pairs objA owns the other shape and objB the ellipsoid.
#include "physics/aphys.h"

#include "core/maths.h"

#include <cmath>
#include <new>

namespace {

// The ellipsoid's world axes as the columns of a matrix, times a vector. Forced
// inline, as the feature tests below: they run for every face and polygon
// tested, and a call costs about as much as their arithmetic.
[[gnu::always_inline]] inline vec3 axesTimes(const Transform& w, const vec3& u)
{
    return (w.x * u.x + w.y * u.y) + w.z * u.z;
}
[[gnu::always_inline]] inline vec3 axesTransposedTimes(const Transform& w, const vec3& n)
{
    return vec3(dot(w.x, n), dot(w.y, n), dot(w.z, n));
}
// The squared lengths of the world axes, the same for every face tested.
vec3 axisLengthsSq(const Transform& w) { return vec3(dot(w.x, w.x), dot(w.y, w.y), dot(w.z, w.z)); }

// The world-to-unit-sphere map M: its 3x3 part has columns inverse.x, .y, .z.
vec3 transposedTimes(const Transform& inverse, const vec3& q)
{
    return vec3(dot(inverse.x, q), dot(inverse.y, q), dot(inverse.z, q));
}

struct Feature {
    float depth = -1e35f;
    vec3 normal;
    vec3 point;
    int32_t key = 0;  // -1 face; (a << 16) + b edge; 0x6FFF0000 + v corner
    int32_t kind = 0; // 0 none, 1 face, 2 corner, 3 edge
    int32_t a = 0, b = 0;
};

constexpr int32_t kCornerKey = 0x6FFF0000;

// The face candidate of a plane (n, d): the ellipsoid's deepest point below
// it and the ratio that says whether the centre lies outside the plane by
// less than one radius.
struct FaceTest {
    bool usable = false;
    vec3 deepest;
    vec3 w;  // the direction the polygon is seen along
    float depth = 0.0f;
    float ratio = 0.0f;
};

[[gnu::always_inline]] inline FaceTest faceTest(const AELLIPSOID& e, const vec3& axisSq, const vec3& n, float d)
{
    FaceTest f;
    const Transform& W = e.world;
    vec3 at = axesTransposedTimes(W, n);
    float q = dot(at, at);
    if (!(q > 0.0f)) return f;
    float inv = fastInvSqrt(q);
    vec3 u = at * inv;
    f.usable = true;
    f.w = axesTimes(W, u);
    f.deepest = W.pos - f.w;
    f.depth = d - dot(n, f.deepest);
    float atLength = q * inv;
    // at holds each axis's dot product with n.
    float sum = 0.0f;
    sum = sum + (at.x * at.x) / (axisSq.x * atLength);
    sum = sum + (at.y * at.y) / (axisSq.y * atLength);
    sum = sum + (at.z * at.z) / (axisSq.z * atLength);
    f.ratio = (d - dot(n, W.pos)) * sum;
    return f;
}

// Whether p lies inside the polygon's edges seen along w.
[[gnu::always_inline]] inline bool insidePolygon(const vec3& p, const vec3& w, const vec3* corners, uint32_t count)
{
    for (uint32_t j = 0; j < count; ++j) {
        const vec3& prev = corners[j == 0 ? count - 1 : j - 1];
        const vec3& v = corners[j];
        if (!(dot(p - v, cross(w, v - prev)) >= 0.0f)) return false;
    }
    return true;
}

// The direction a face test sees the polygon along: w, the way the
// ellipsoid reaches toward its plane, while that lies within 60 degrees of the
// normal. A flat ellipsoid lying almost along the surface reaches toward it
// nearly sideways; seen so, the polygon is edge-on and a deepest point metres
// off it passes, with its depth measured against the plane extended there (a
// wide disc on uneven terrain took 0.48 m from a triangle 5 m away and was
// thrown). Past 60 degrees the polygon is seen along its normal.
[[gnu::always_inline]] inline vec3 faceView(const FaceTest& face, const vec3& n)
{
    const float along = dot(face.w, n);
    return along <= 0.0f || along * along < 0.25f * dot(face.w, face.w) ? n : face.w;
}

// A point inside the ellipsoid: the depth to the surface along the ray from
// the centre, measured along the surface normal there.
// `back`, when given, is how far the point lay from where it lies now a step
// ago, in the unit frame (the ellipsoid's last move turned into its frame): a
// point that lay outside a thin axis then came in through that side, and
// goes back out through it. A disc falling flat past a kerb's upright edge
// meets it at its middle, where the nearer side is a matter of rounding, and
// was pushed on down into the kerb.
void insidePoint(const AELLIPSOID& e, const Transform& inverse, const vec3& worldPoint, const vec3& q, Feature& best,
                 int32_t kind, int32_t key, int32_t a, int32_t b, const vec3* back = nullptr)
{
    vec3 g = normalized(transposedTimes(inverse, q));
    vec3 s = e.world.pos + axesTimes(e.world, q * fastInvSqrt(dot(q, q)));
    float depth = dot(s - worldPoint, g);
    // Near the rim of a thin ellipsoid the ray from the centre meets the
    // surface far off, and the depth along it is many times the way out
    // through the nearer flat side: the shortest way out along an axis is
    // taken when it is less than half of it (never for a sphere).
    const Transform& W = e.world;
    const vec3* axes[3] = {&W.x, &W.y, &W.z};
    const float along[3] = {q.x, q.y, q.z};
    const float before[3] = {back ? q.x + back->x : q.x, back ? q.y + back->y : q.y, back ? q.z + back->z : q.z};
    for (int i = 0; i < 3; ++i) {
        const float lengthSq = dot(*axes[i], *axes[i]);
        if (!(lengthSq > 0.0f)) continue;
        const float inverseLength = fastInvSqrt(lengthSq);
        const float side = std::fabs(before[i]) >= 1.0f ? before[i] : along[i];
        const float axisDepth = (lengthSq * inverseLength) * (1.0f - (side < 0.0f ? -along[i] : along[i]));
        if (axisDepth < 0.5f * depth) {
            depth = axisDepth;
            g = *axes[i] * (side < 0.0f ? -inverseLength : inverseLength);
        }
    }
    if (depth > best.depth) {
        best.depth = depth;
        best.normal = g;
        best.point = worldPoint;
        best.kind = kind;
        best.key = key;
        best.a = a;
        best.b = b;
    }
}

[[gnu::always_inline]] inline void testCorner(const AELLIPSOID& e, const Transform& inverse, const vec3& v,
                                              Feature& best, int32_t key, int32_t index, const vec3* back = nullptr)
{
    vec3 q = inverse.apply(v);
    if (dot(q, q) < 1.0f) insidePoint(e, inverse, v, q, best, 2, key, index, index, back);
}

[[gnu::always_inline]] inline void testEdge(const AELLIPSOID& e, const Transform& inverse, const vec3& wa,
                                            const vec3& wb, Feature& best, int32_t key, int32_t a, int32_t b,
                                            const vec3* back = nullptr)
{
    vec3 e0 = inverse.apply(wa);
    vec3 e1 = inverse.apply(wb);
    vec3 de = e1 - e0;
    if (!(dot(e0, de) < 0.0f && dot(e1, de) > 0.0f)) return;
    float t = -dot(e0, de) / dot(de, de);
    vec3 m = e0 + de * t;
    if (dot(m, m) < 1.0f) insidePoint(e, inverse, wa + (wb - wa) * t, m, best, 3, key, a, b, back);
}

const MeshPairEntry* cachedEntry(ACOLLISIONCONTEXT& context, uint32_t a, uint32_t b)
{
    return context.world ? context.world->pairCache.find(a, b) : nullptr;
}

float gravityOf(const ACOLLISIONCONTEXT& context)
{
    return context.world ? context.world->settings.gravity : g_defaultPhysSettings.gravity;
}

float solverFactorOf(const ACOLLISIONCONTEXT& context)
{
    return context.world ? context.world->settings.solverFactor1 : g_defaultPhysSettings.solverFactor1;
}

// Writes the contact record of a mixed pair (objA the other shape's owner)
// and the pending push beside it.
void emitMixed(ACOLLISIONCONTEXT& context, const AELLIPSOID& e, APHYSOBJ* otherObj, APHYSOBJ* ellipsoidObj,
               const vec3& point, const vec3& normal, float depth, float otherBreak, uint32_t otherId,
               int32_t otherMaterial, int32_t islandKey, bool otherIsTerrain)
{
    ACOLLISION& c = *pushContact(context);
    c.point = point;
    c.normal = normal;
    const MeshPairEntry* entry = cachedEntry(context, (uint32_t)e.boxId, otherId);
    c.impulse = entry ? entry->warmStart[0] : vec3();
    c.drift.x = 0.0f;
    c.drift.y = 0.0f;
    c.objA = otherObj;
    c.objB = ellipsoidObj;
    c.depth = depth;
    float breakSum = otherIsTerrain ? e.breakTerm : e.breakTerm + otherBreak;
    c.depthRatio = breakSum > 0.0f ? depth / breakSum : 0.0f;
    c.pointId = 0;
    uint8_t flags = 0;
    if (!otherIsTerrain && otherBreak != 0.0f) flags |= 1;
    if (e.breakTerm != 0.0f) flags |= 2;
    c.flags = flags;
    c.boxB = otherId;
    c.boxA = (uint32_t)e.boxId;
    c.islandindex = islandKey;
    c.materialA = (uint32_t)e.materiali;
    c.materialB = (uint32_t)otherMaterial;
    c.pairIndex = -1;
    c.bias = 0.0f;

    APUSHINGFORCE& p = context.push;
    float m = depth + 2.0f * gravityOf(context);
    if (!(m > 0.0f) || breakSum != 0.0f) m = 0.0f;
    float inverseMasses = (otherObj ? otherObj->invMass : 0.0f) + (ellipsoidObj ? ellipsoidObj->invMass : 0.0f);
    p.point = point;
    p.objA = otherObj;
    p.objB = ellipsoidObj;
    // Two bodies without mass have nothing to push apart.
    p.force = inverseMasses > 0.0f ? normal * ((m * solverFactorOf(context)) / inverseMasses) : vec3();
    p.nextWord = 0;
    p.friction = materialFriction(e.materiali) * materialFriction(otherMaterial);
}

// Whether the ellipsoid lies wholly behind the face, having sunk through it
// in the last step: thinner along the normal than it may have moved into the
// surface (and 2 cm), and no deeper than that.
bool sunkThrough(const FaceTest& face, const vec3& n, const EllipsoidMotion& motion)
{
    if (!(motion.reach >= 0.0f) || !face.usable) return false;
    const float sink = sinkDepth(motion.velocity, motion.reach, n);
    return 2.0f * dot(n, face.w) < sink && face.depth < sink;
}

// A thin ellipsoid that sank past a corner or an edge in the last step can
// hold it nearer its far side, and the shortest way out then runs on through
// the back of the surface. The surface is one-sided and the ellipsoid came
// from its front: the way out is back there, along an axis that faces the
// normal (within 60 degrees), is thinner than the ellipsoid may have sunk,
// and leaves through the front within that depth; the soonest such way out.
// A rocking disc digs its rim in past its middle without any axis that thin:
// then, when it reaches less far along the normal than it may have sunk, the
// way out is a lift along the normal within that depth.
void frontWayOut(const AELLIPSOID& e, const Transform& inverse, const vec3& n, const EllipsoidMotion& motion,
                 Feature& best)
{
    if (!(motion.reach >= 0.0f)) return;
    const float sink = sinkDepth(motion.velocity, motion.reach, n);
    const vec3 q = inverse.apply(best.point);
    const Transform& W = e.world;
    const vec3* axes[3] = {&W.x, &W.y, &W.z};
    const float along[3] = {q.x, q.y, q.z};
    float depth = sink;
    vec3 normal;
    for (int i = 0; i < 3; ++i) {
        const float lengthSq = dot(*axes[i], *axes[i]);
        if (!(lengthSq > 0.0f)) continue;
        const float inverseLength = fastInvSqrt(lengthSq);
        const float length = lengthSq * inverseLength;
        const float facing = dot(*axes[i], n) * inverseLength;
        if (!(2.0f * length < sink) || !(std::fabs(facing) >= 0.5f)) continue;
        // The side of the axis that faces the front, and the way out of the
        // point through it.
        const float side = facing > 0.0f ? -1.0f : 1.0f;
        const float axisDepth = length * (1.0f - side * along[i]);
        if (axisDepth < depth) {
            depth = axisDepth;
            normal = *axes[i] * (side * inverseLength);
        }
    }
    if (depth < sink) {
        best.depth = depth;
        best.normal = normal;
        return;
    }
    // Or, for an ellipsoid that reaches less far along the normal than it
    // may have sunk (its centre may have come from the front this step), the
    // ellipsoid lifted straight off the surface: the point leaves it when
    // |q + t m| = 1, m the point's move in the unit frame for a lift of 1
    // along n.
    const float wx = dot(W.x, n), wy = dot(W.y, n), wz = dot(W.z, n);
    if (!((wx * wx + wy * wy) + wz * wz < sink * sink)) return;
    const vec3 m = inverse.apply(best.point - n) - q;
    const float mm = dot(m, m), qm = dot(q, m), qq = dot(q, q);
    if (!(mm > 0.0f) || !(qq < 1.0f)) return;
    const float lift = (fastSqrt(qm * qm - mm * (qq - 1.0f)) - qm) / mm;
    if (lift < sink) {
        best.depth = lift;
        best.normal = -n;
    }
}

// The deepest the ellipsoid reaches behind a polygon's plane (n, d) within
// the prism over the polygon (its walls stand on the edges, along n): at
// the ellipsoid's own deepest point when that lies over the polygon, else
// on a wall (the deepest point of the ellipse the wall cuts) or on the line
// up through a corner. A depth below 0 when none of the ellipsoid lies in
// the prism behind the plane.
struct PrismDepth {
    float depth = -1.0f;
    vec3 point;
};

// Whether x lies inside every wall but `skip` (a point on that wall itself).
[[gnu::always_inline]] inline bool insideOtherWalls(const vec3& x, const vec3* corners, const vec3* walls,
                                                    uint32_t count, uint32_t skip)
{
    for (uint32_t j = 0; j < count; ++j) {
        if (j == skip) continue;
        if (!(dot(x - corners[j], walls[j]) >= 0.0f)) return false;
    }
    return true;
}

PrismDepth prismDepth(const AELLIPSOID& e, const vec3& axisSq, const vec3* corners, uint32_t count, const vec3& n,
                      float d)
{
    PrismDepth out;
    if (count < 3 || count > kMaxPolygonCorners) return out;
    const Transform& W = e.world;
    const vec3& c = W.pos;
    // x = c + A u over |u| <= 1, A's columns the world axes; the depth of x
    // is d - n.c - a.u.
    const vec3 a = axesTransposedTimes(W, n);
    const float aa = dot(a, a);
    if (!(aa > 0.0f)) return out;
    const float base = d - dot(n, c);
    // Left unset past the polygon's corners, as the generator's own lists.
    alignas(vec3) unsigned char wallBytes[kMaxPolygonCorners * sizeof(vec3)];
    vec3* walls = std::launder(reinterpret_cast<vec3*>(wallBytes));
    for (uint32_t j = 0; j < count; ++j) {
        const vec3& prev = corners[j == 0 ? count - 1 : j - 1];
        walls[j] = cross(n, corners[j] - prev);
    }
    auto offer = [&](const vec3& x, float depth) {
        if (depth > out.depth) {
            out.depth = depth;
            out.point = x;
        }
    };
    // The ellipsoid's own deepest point.
    {
        const float length = aa * fastInvSqrt(aa);
        const vec3 x = c - axesTimes(W, a * fastInvSqrt(aa));
        if (insidePolygon(x, n, corners, count)) offer(x, base + length);
    }
    // The deepest point of each wall's ellipse: in the unit frame the wall
    // is g.u = h, the ellipse a circle about h g / |g|^2.
    for (uint32_t j = 0; j < count; ++j) {
        const vec3 g = axesTransposedTimes(W, walls[j]);
        const float gg = dot(g, g);
        if (!(gg > 0.0f)) continue;
        const float h = dot(walls[j], corners[j] - c);
        const float rr = 1.0f - (h * h) / gg;
        if (!(rr > 0.0f)) continue;
        const vec3 across = a - g * (dot(a, g) / gg);
        const float acrossSq = dot(across, across);
        if (!(acrossSq > 0.0f)) continue;
        const vec3 u = g * (h / gg) - across * (fastSqrt(rr) * fastInvSqrt(acrossSq));
        const vec3 x = c + axesTimes(W, u);
        if (insideOtherWalls(x, corners, walls, count, j)) offer(x, base - dot(a, u));
    }
    // The lowest point of the ellipsoid on the line up through each corner:
    // x = corner + t n, whose depth is -t.
    const vec3 p(a.x / axisSq.x, a.y / axisSq.y, a.z / axisSq.z);
    const float pp = dot(p, p);
    if (pp > 0.0f) {
        for (uint32_t j = 0; j < count; ++j) {
            const vec3 r = corners[j] - c;
            const vec3 q(dot(W.x, r) / axisSq.x, dot(W.y, r) / axisSq.y, dot(W.z, r) / axisSq.z);
            const float qp = dot(q, p);
            const float disc = qp * qp - pp * (dot(q, q) - 1.0f);
            if (!(disc > 0.0f)) continue;
            const float t = (-qp - fastSqrt(disc)) / pp;
            offer(corners[j] + n * t, -t);
        }
    }
    return out;
}

// A thin ellipsoid (thinner than it may sink in a step) whose rim cuts
// through the surface past the polygon's face: the corners and edges it
// meets lie deep in its rim, and their shortest way out runs across its thin
// axis, a sideways push that holds nothing up. Standing on edge it then sank
// metres into bumpy terrain within a few hundred steps, until a face took it
// and threw it. And any ellipsoid whose rim swung in past its middle in one
// step: a corner or an edge whose way out still runs on through the back of
// the surface (no way out through the front was found) pushes it on
// through, against the polygons around; a disc 15 cm thick slapping down
// flat on fine road polygons had 47 such contacts beside 515 holding it up,
// and their fight threw it 9 m up. Such an ellipsoid is held by the polygon
// instead: the deepest it reaches behind the plane within the polygon's
// prism, out along the normal, while that lies within what it may have sunk.
void holdByPolygon(const AELLIPSOID& e, const vec3& axisSq, const vec3* corners, uint32_t count, const vec3& n,
                   float d, const EllipsoidMotion& motion, Feature& best)
{
    // Its centre in front of the plane: one over the back of a polygon is
    // where that polygon's neighbours hold it (a body on a kerb lies behind
    // the kerb's side).
    if (best.kind == 1 || !(motion.reach >= 0.0f) || !(dot(n, e.world.pos) > d)) return;
    const float sink = sinkDepth(motion.velocity, motion.reach, n);
    const float thinnest = std::fmin(std::fmin(axisSq.x, axisSq.y), axisSq.z);
    const bool thin = 4.0f * thinnest < sink * sink;
    // A way out within 60 degrees of the normal: a wheel climbing a kerb's
    // edge is pushed up, nearly square to the normal of the kerb's side, and
    // keeps that push (the start-up level has such wheels).
    const bool throughBack = (best.kind == 2 || best.kind == 3) && dot(best.normal, n) > 0.5f;
    if (!thin && !throughBack) return;
    const PrismDepth held = prismDepth(e, axisSq, corners, count, n, d);
    if (!(held.depth > 0.0f) || !(held.depth < sink)) return;
    best.depth = held.depth;
    best.normal = -n;
    best.point = held.point;
    best.kind = 1;
    best.key = -1;
}

// A face deeper than depthBehindBound allows is not this polygon's to answer:
// a disc leaning across a kerb reaches metres behind the kerb's 15 cm side.
// Nor is a face deeper than the ellipsoid may have sunk this step when its
// centre lies deeper than that behind the plane: it did not come in through
// this face. A cigar leaning over a kerb lies behind the kerb's bottom face,
// which pushed it down with all its height and flung it up.
bool faceTooDeep(const FaceTest& face, const vec3& centre, const vec3* corners, uint32_t count, const vec3& n,
                 const EllipsoidMotion& motion)
{
    if (!(motion.reach >= 0.0f)) return false;
    const float sink = sinkDepth(motion.velocity, motion.reach, n);
    if (face.depth > sink && dot(n, corners[0] - centre) > sink) return true;
    return face.depth > depthBehindBound(corners, count, n, sink, motion.closedMesh);
}

// The search of the three static generators over one polygon: the face, then
// its corners, then its edges.
Feature searchPolygon(const AELLIPSOID& e, const Transform& inverse, const vec3* corners, const int32_t* cornerKeys,
                      uint32_t count, const vec3& n, const FaceTest& face, bool faceInside, const int32_t* edgeKeys,
                      const EllipsoidMotion& motion)
{
    Feature best;
    const bool window = -1.0f < face.ratio && (face.ratio < 1.0f || sunkThrough(face, n, motion));
    if (face.usable && window && faceInside && face.depth > best.depth &&
        !faceTooDeep(face, e.world.pos, corners, count, n, motion)) {
        best.depth = face.depth;
        best.normal = -n;
        best.point = face.deepest;
        best.kind = 1;
        best.key = -1;
    }
    // The static polygon's move relative to the ellipsoid, back one step, in
    // the ellipsoid's unit frame.
    const vec3 back = inverse.rotate(motion.velocity);
    const vec3* moved = motion.reach >= 0.0f ? &back : nullptr;
    for (uint32_t j = 0; j < count; ++j) testCorner(e, inverse, corners[j], best, cornerKeys[j], (int32_t)j, moved);
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t prev = j == 0 ? count - 1 : j - 1;
        testEdge(e, inverse, corners[prev], corners[j], best, edgeKeys[j], (int32_t)prev, (int32_t)j, moved);
    }
    if ((best.kind == 2 || best.kind == 3) && dot(best.normal, n) > 0.0f) frontWayOut(e, inverse, n, motion, best);
    return best;
}

}  // namespace

ACOLLISION* pushContact(ACOLLISIONCONTEXT& context) { return context.contacts.pushDefault(); }

float collideEllipsoids(const AELLIPSOID& A, const AELLIPSOID& B, ACOLLISIONCONTEXT* context, APHYSOBJ* objA,
                        APHYSOBJ* objB)
{
    vec3 d = B.world.pos - A.world.pos;
    // Coinciding centres give no direction: start upward.
    if (dot(d, d) == 0.0f) d = vec3(0.0f, 1.0f, 0.0f);
    d = normalized(d);
    float best = -1e35f;
    vec3 bestDirection = d;
    float step = 0.3f;
    float lastStep = 99990.0f;
    vec3 pA, pB;
    for (int k = 0;; ++k) {
        A.supportPoint(d, pA);
        B.supportPoint(-d, pB);
        float s = dot(d, pB - pA);
        float factor;
        if (s >= best) {
            if (s > 0.0f) return s;
            if (lastStep < 0.001f) break;
            best = s;
            bestDirection = d;
            factor = 1.1f;
        } else {
            d = bestDirection;
            factor = 0.31f;
        }
        step = step * factor;
        lastStep = step;
        if (k >= 100) break;
        vec3 axis = cross(pB - pA, d);
        if (axis == vec3()) break;
        axis = axis * fastInvSqrt(dot(axis, axis));
        float cosStep, sinStep;
        seriesCosSin(step, cosStep, sinStep);
        rotateAboutAxis(d, axis, cosStep, sinStep);
    }
    if (!context) return 0.0f;

    vec3 point = (pA + pB) * 0.5f;
    vec3 normal = -bestDirection;
    float depth = -best;
    ACOLLISION& c = *pushContact(*context);
    c.point = point;
    c.normal = normal;
    const MeshPairEntry* entry = cachedEntry(*context, (uint32_t)A.boxId, (uint32_t)B.boxId);
    c.impulse = entry ? entry->warmStart[0] : vec3();
    c.drift.x = 0.0f;
    c.drift.y = 0.0f;
    c.objA = objA;
    c.objB = objB;
    c.depth = depth;
    float breakSum = A.breakTerm + B.breakTerm;
    c.depthRatio = breakSum > 0.0f ? depth / breakSum : 0.0f;
    c.pointId = 0;
    // Bit 0 marks objA's shape as a tyre, bit 1 objB's, as in the mixed
    // pairs: the contact solver takes its rolling object from them.
    c.flags = (uint8_t)((A.breakTerm != 0.0f ? 1 : 0) | (B.breakTerm != 0.0f ? 2 : 0));
    c.boxB = (uint32_t)B.boxId;
    c.boxA = (uint32_t)A.boxId;
    c.islandindex = -1;
    c.materialA = (uint32_t)A.materiali;
    c.materialB = (uint32_t)B.materiali;
    c.pairIndex = -1;
    c.bias = 0.0f;
    if (breakSum == 0.0f) {
        APUSHINGFORCE& p = context->push;
        float inverseMasses = (objA ? objA->invMass : 0.0f) + (objB ? objB->invMass : 0.0f);
        p.point = point;
        p.objA = objA;
        p.objB = objB;
        p.force = inverseMasses > 0.0f ? normal * ((depth * solverFactorOf(*context)) / inverseMasses) : vec3();
        p.nextWord = 0;
        p.friction = materialFriction(A.materiali) * materialFriction(B.materiali);
    }
    return 0.0f;
}

float collideEllipsoidMesh(const AELLIPSOID& e, const AMESH& mesh, ACOLLISIONCONTEXT* context, APHYSOBJ* ellipsoidObj,
                           APHYSOBJ* meshObj, float scale)
{
    Feature best;
    float faceMin = 0.0f;
    const vec3 axisSq = axisLengthsSq(e.world);
    // With the centre behind every face (inside the mesh), the face the
    // ellipsoid reaches least far past is the way out. A thin ellipsoid can
    // pass its centre through a face in one step (a disc falling flat swings
    // its far rim through), and no face would hold it otherwise.
    // Behind the faces of a flat, open mesh lies only the space below it,
    // outside its box: the centre must lie in the box too.
    const vec3& centre = e.world.pos;
    bool centreInside = mesh.wboxMin.x <= centre.x && centre.x <= mesh.wboxMax.x && mesh.wboxMin.y <= centre.y &&
                        centre.y <= mesh.wboxMax.y && mesh.wboxMin.z <= centre.z && centre.z <= mesh.wboxMax.z;
    bool haveExit = false;
    FaceTest exit;
    vec3 exitNormal;

    // Faces.
    const arcvector<uint16_t>& polys = mesh.polys;
    uint32_t at = 0;
    for (uint32_t k = 0; at < polys.size() && k < mesh.wplanes.size(); ++k) {
        int32_t c = (int16_t)polys[at];
        uint32_t corners = (uint32_t)(c < 0 ? -c : c);
        const Plane& plane = mesh.wplanes[k];
        FaceTest f = faceTest(e, axisSq, plane.normal, plane.d);
        if (f.usable) {
            if (!(f.ratio >= 0.0f)) {
                centreInside = false;
            } else if (centreInside && (!haveExit || f.depth < exit.depth)) {
                exit = f;
                exitNormal = plane.normal;
                haveExit = true;
            }
            if (-1.0f < f.ratio && f.ratio < 0.0f) {
                bool inside = true;
                for (uint32_t j = 0; j < corners && inside; ++j) {
                    const vec3& prev = mesh.wverts[polys[at + 1 + (j == 0 ? corners - 1 : j - 1)]];
                    const vec3& v = mesh.wverts[polys[at + 1 + j]];
                    if (!(dot(f.deepest - v, cross(f.w, v - prev)) >= 0.0f)) inside = false;
                }
                if (inside && f.depth > best.depth) {
                    best.depth = f.depth;
                    best.normal = -plane.normal;
                    best.point = f.deepest;
                    best.kind = 1;
                }
            } else if (f.depth < faceMin) {
                faceMin = f.depth;
            }
        }
        at += corners + 1;
    }
    if (faceMin < 0.0f) return -faceMin;
    if (centreInside && haveExit && exit.depth > best.depth) {
        best.depth = exit.depth;
        best.normal = -exitNormal;
        best.point = exit.deepest;
        best.kind = 1;
    }

    // Made only when the faces leave the question open.
    Transform inverse;
    invertOrthogonalFrame(inverse, e.world);
    // Corners, then edges (each once: where the preceding index is greater).
    for (uint32_t i = 0; i < mesh.wverts.size(); ++i) testCorner(e, inverse, mesh.wverts[i], best, 0, (int32_t)i);
    at = 0;
    while (at < polys.size()) {
        int32_t c = (int16_t)polys[at];
        uint32_t corners = (uint32_t)(c < 0 ? -c : c);
        for (uint32_t j = 0; j < corners; ++j) {
            uint32_t prev = polys[at + 1 + (j == 0 ? corners - 1 : j - 1)];
            uint32_t cur = polys[at + 1 + j];
            if (prev > cur) testEdge(e, inverse, mesh.wverts[prev], mesh.wverts[cur], best, 0, 0, 0);
        }
        at += corners + 1;
    }

    if (best.depth <= 0.0f) return best.depth >= -1e34f ? -best.depth : 0.0f;
    if (!context) return -1.0f;
    emitMixed(*context, e, meshObj, ellipsoidObj, best.point, best.normal * scale, best.depth, mesh.breakTerm,
              (uint32_t)mesh.id, mesh.materiali, -1, false);
    return 0.0f;
}

float collideEllipsoidPolygon(const AELLIPSOID& e, const AMESH& staticMesh, int32_t staticId,
                              ACOLLISIONCONTEXT* context, APHYSOBJ* ellipsoidObj, APHYSOBJ* staticObj, float scale,
                              uint32_t offset, vec3& separating, const EllipsoidMotion& motion)
{
    const arcvector<uint16_t>& polys = staticMesh.polys;
    int32_t c = (int16_t)polys[offset];
    uint32_t count = (uint32_t)(c < 0 ? -c : c);
    if (count > kMaxPolygonCorners) count = kMaxPolygonCorners;
    separating = vec3();
    if (count < 3) return 0.0001f;

    // Left unset: an array of vec3 would be zeroed on every call (3 KB for
    // every polygon tested); only the first count corners are written and read.
    alignas(vec3) unsigned char cornerBytes[kMaxPolygonCorners * sizeof(vec3)];
    vec3* corners = std::launder(reinterpret_cast<vec3*>(cornerBytes));
    int32_t cornerKeys[kMaxPolygonCorners];
    int32_t edgeKeys[kMaxPolygonCorners];
    uint32_t index[kMaxPolygonCorners];
    for (uint32_t j = 0; j < count; ++j) {
        index[j] = polys[offset + 1 + j];
        corners[j] = staticMesh.wverts[index[j]];
    }

    vec3 n = normalized(cross(corners[1] - corners[0], corners[2] - corners[0]));
    float d = dot(n, corners[0]);
    const vec3 axisSq = axisLengthsSq(e.world);
    FaceTest face = faceTest(e, axisSq, n, d);
    bool faceInside = face.usable && insidePolygon(face.deepest, faceView(face, n), corners, count);
    if (faceInside && face.depth < 0.0f) {
        // The nearest point lies over the polygon: the gap is the plane distance.
        separating = vec3();
        return -face.depth;
    }
    // The feature search's keys and frame, made only when the face leaves the
    // question open.
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t prev = j == 0 ? count - 1 : j - 1;
        cornerKeys[j] = kCornerKey + (int32_t)index[j];
        edgeKeys[j] = (int32_t)((index[prev] << 16) + index[j]);
    }
    Transform inverse;
    invertOrthogonalFrame(inverse, e.world);
    Feature best = searchPolygon(e, inverse, corners, cornerKeys, count, n, face, faceInside, edgeKeys, motion);
    holdByPolygon(e, axisSq, corners, count, n, d, motion, best);

    if (best.depth <= 0.0f) {
        if (best.kind == 0) {
            // Nothing of the polygon reaches into the ellipsoid. When the
            // whole ellipsoid lies above the polygon's plane, the plane gap
            // bounds the distance; otherwise test it again next step.
            separating = n;
            float gap = face.usable ? -face.depth : 0.0f;
            return gap > 0.0001f ? gap : 0.0001f;
        }
        float depth = best.depth < -1e34f ? 0.0f : best.depth;
        separating = -best.normal;
        if (best.kind == 1) return -depth;
        float lowest = 1e35f;
        for (uint32_t j = 0; j < count; ++j) {
            float s = dot(corners[j], best.normal);
            if (s < lowest) lowest = s;
        }
        float bound = lowest - e.supportDistance(best.normal);
        return bound > 0.0001f ? bound : 0.0001f;
    }
    if (!context) return -1.0f;

    switch (best.kind) {
    case 1:  // face: its edges and corners are answered by it
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t prev = j == 0 ? count - 1 : j - 1;
            context->edgeMarks.mark((int32_t)((index[prev] << 16) + index[j]));
            context->edgeMarks.mark((int32_t)((index[j] << 16) + index[prev]));
            context->edgeMarks.mark(cornerKeys[j]);
        }
        break;
    case 2:  // corner: answered once however many polygons share it
        if (context->vertexMarks.has(best.key)) return 0.0f;
        context->vertexMarks.mark(best.key);
        break;
    case 3: {  // edge: answered from the polygon that lists it from the higher index
        uint32_t a = index[best.a], b = index[best.b];
        if (a < b) return 0.0f;
        context->edgeMarks.mark(kCornerKey + (int32_t)a);
        context->edgeMarks.mark(kCornerKey + (int32_t)b);
        break;
    }
    default:
        break;
    }
    emitMixed(*context, e, staticObj, ellipsoidObj, best.point, best.normal * scale, best.depth, staticMesh.breakTerm,
              (uint32_t)staticId, staticMesh.materiali, best.key, false);
    separating = vec3();
    return 0.0f;
}

float collideEllipsoidTriangle(const AELLIPSOID& e, const vec3 triangle[3], ACOLLISIONCONTEXT* context,
                               APHYSOBJ* ellipsoidObj, APHYSOBJ* staticObj, float scale, vec3& separating,
                               int32_t material, uint32_t triangleKey, const EllipsoidMotion& motion)
{
    int32_t base = (int32_t)(triangleKey * 9321u);
    int32_t cornerKeys[3];
    for (int i = 0; i < 3; ++i) cornerKeys[i] = (int32_t)((uint32_t)base + (uint32_t)kCornerKey + (uint32_t)i);
    // Edges in corner order: (2, 0), (0, 1), (1, 2).
    int32_t edgeKeys[3] = {(int32_t)((uint32_t)base + (2u << 16) + 0u), (int32_t)((uint32_t)base + (0u << 16) + 1u),
                           (int32_t)((uint32_t)base + (1u << 16) + 2u)};

    vec3 n = normalized(cross(triangle[1] - triangle[0], triangle[2] - triangle[0]));
    float d = dot(n, triangle[0]);
    Transform inverse;
    invertOrthogonalFrame(inverse, e.world);
    const vec3 axisSq = axisLengthsSq(e.world);
    FaceTest face = faceTest(e, axisSq, n, d);
    bool faceInside = face.usable && insidePolygon(face.deepest, faceView(face, n), triangle, 3);
    Feature best = searchPolygon(e, inverse, triangle, cornerKeys, 3, n, face, faceInside, edgeKeys, motion);
    holdByPolygon(e, axisSq, triangle, 3, n, d, motion, best);

    if (best.depth <= 0.0f) {
        if (best.kind == 0) {
            // No feature: the gap along the triangle's normal, or none known.
            separating = -n;
            float gap = face.usable ? -face.depth : 0.0f;
            return gap;
        }
        float depth = best.depth < -1e34f ? 0.0f : best.depth;
        separating = -best.normal;
        if (best.kind == 1) return -depth;
        float lowest = 1e35f;
        for (int j = 0; j < 3; ++j) {
            float s = dot(triangle[j], best.normal);
            if (s < lowest) lowest = s;
        }
        return lowest - e.supportDistance(best.normal);
    }
    if (!context) return -1.0f;

    bool answers = best.kind == 1 || (best.kind == 2 && best.a == 0);
    if (best.kind == 3) {
        // Answered by the triangle whose edge runs from the greater corner.
        const vec3& p = triangle[best.a];
        const vec3& q = triangle[best.b];
        answers = p.x != q.x ? p.x > q.x : (p.y != q.y ? p.y > q.y : p.z > q.z);
    }
    if (!answers) return 0.0f;
    emitMixed(*context, e, staticObj, ellipsoidObj, best.point, best.normal * scale, best.depth, 0.0f,
              (uint32_t)kTerrainShapeId, material, best.key, true);
    separating = vec3();
    return 0.0f;
}
