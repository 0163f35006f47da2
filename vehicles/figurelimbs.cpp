// The limb solver and the pose tools of the figure controller: poses to
// per-joint target rotations, pose blends and presets, the soft limit, the
// hand keep-out and the support-quad lookup.
#include "vehicles/figure.h"

#include "core/maths.h"

#include <bit>
#include <cmath>
#include <cstdint>

void blendPose(BrainPose& p, const BrainPose& q, float t)
{
    float* a = poseFloats(p);
    const float* b = reinterpret_cast<const float*>(&q);
    for (int i = 0; i < kPoseBlendFloats; ++i) a[i] = a[i] + (b[i] - a[i]) * t;
}

void crouchPose(BrainPose& p)
{
    p.limbTargets[0] = vec3(0.05f, -0.4f, 0.25f);
    p.limbTargets[1] = vec3(0.2f, 0.25f, 0.25f);
    p.limbTargets[2] = vec3(-0.05f, -0.4f, 0.25f);
    p.limbTargets[3] = vec3(-0.2f, 0.25f, 0.25f);
    p.limbScalars[0] = 0.3f;
    p.limbScalars[1] = 0.8f;
    p.limbScalars[2] = 0.3f;
    p.limbScalars[3] = 0.8f;
    p.postureA = vec3(-1.8f, 0.0f, 0.0f);
    p.postureB = p.postureA * -0.8f;
}

float softStep(float x, float k)
{
    float a = (x - 1.0f) * k;
    float q = a * a + 4.0f;
    return 1.0f - (q * fastInvSqrt(q) - a) / (2.0f * k);
}

float softLimit(float x, float b)
{
    float s0 = softStep(0.0f, 5.0f);
    return (softStep(x / b, 5.0f) - s0) / (1.0f - s0) * b;
}

// ---------------------------------------------------------------- limbs

namespace {

struct LimbJoints {
    int upper, middle, end;
};
constexpr LimbJoints kLimbs[4] = {{3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}};

vec3 bendAxis(int limb)
{
    if (limb == 0 || limb == 2) return vec3(-1.0f, 0.0f, 0.0f);
    float s = limb == 1 ? -1.0f : 1.0f;
    vec3 b(0.0f, -0.701f * s, 0.701f * s);
    normalize(b);
    return b;
}

// The minimal rotation taking unit a onto unit b.
mat3 alignRotation(const vec3& a, const vec3& b)
{
    vec3 axis = cross(a, b);
    float s = axis.len();
    float c = dot(a, b);
    if (s < 1e-7f) {
        if (c > 0.0f) return mat3();
        // Opposite: half a turn about any axis across a.
        vec3 across = cross(a, std::fabs(a.x) < 0.9f ? vec3(1, 0, 0) : vec3(0, 1, 0));
        setLength(across, 3.14159265f);
        return rotationMatrix(across);
    }
    setLength(axis, seriesAtan2(s, c));
    return rotationMatrix(axis);
}

}  // namespace

// The limb's segments at rest, in its parent's frame: at rest every part
// keeps the figure's axes, so the local anchors add up directly.
void limbSegments(const Brain& b, int limb, vec3& seg1, vec3& seg2)
{
    const APHYSJOINT& U = *b.joints[kLimbs[limb].upper];
    const APHYSJOINT& M = *b.joints[kLimbs[limb].middle];
    const APHYSJOINT& E = *b.joints[kLimbs[limb].end];
    seg1 = M.localAnchor[0] - U.localAnchor[1];
    seg2 = E.localAnchor[0] - M.localAnchor[1];
}

float footYaw(const BrainPose& p, int side)
{
    // A leg's scalar, from its default: side 0 right-handed about the
    // pelvis's +y, side 1 mirrored, so that the default stance has the feet
    // straight ahead and a rise of side 0's scalar with a fall of side 1's
    // turns both feet one way.
    const float rest = BrainPose().limbScalars[0];
    return side == 0 ? p.limbScalars[0] - rest : rest - p.limbScalars[2];
}

void Brain::solveLimbs(BrainPoints& out, const BrainPose& p)
{
    for (int limb = 0; limb < 4; ++limb) {
        vec3 seg1, seg2;
        limbSegments(*this, limb, seg1, seg2);
        const float l1 = objects[kLimbs[limb].upper + 1]->jointSpan();
        const float l2 = objects[kLimbs[limb].middle + 1]->jointSpan();
        const vec3 t = p.limbTargets[limb];
        float r = t.len();
        const float reach = 0.98f * (l1 + l2);
        if (r > reach) r = reach;
        const vec3 b = bendAxis(limb);

        float phi;
        if (r > 0.0f) {
            // The bend that puts the end at distance r, measured on the rest
            // segments (which need not be quite straight): |s1 + R(phi) s2| = r.
            vec3 par = b * dot(b, seg2);
            vec3 perp = seg2 - par;
            float A = dot(seg1, par), B = dot(seg1, perp), C = dot(seg1, cross(b, perp));
            float K = (r * r - dot(seg1, seg1) - dot(seg2, seg2)) * 0.5f - A;
            float rho = fastSqrt(B * B + C * C);
            float c = rho > 0.0f ? K / rho : 1.0f;
            c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
            phi = seriesAtan2(C, B) - seriesAcos(c);
        } else {
            // A zero target folds the limb as far as it goes.
            phi = -3.14159265f;
        }
        mat3 bend = rotationMatrix(b * phi);
        vec3 reachEnd = seg1 + mulMat(bend, seg2);
        mat3 upper = mat3();
        if (r > 0.0f) {
            vec3 from = reachEnd;
            normalize(from);
            vec3 to = t;
            normalize(to);
            upper = alignRotation(from, to);
        }
        vec3 vu = rotationVectorOf(upper);
        vec3 vm = b * phi;
        vec3 ve;
        if (limb == 0 || limb == 2) {
            // The foot keeps the pelvis's axes, turned about the pelvis's
            // vertical by its yaw and about the bend axis by the ankle offset.
            float offset = limb == 0 ? p.ankleOffset0 : p.ankleOffset1;
            mat3 shin = mulMat(upper, bend);
            mat3 foot = mulMat(rotationMatrix(vec3(0.0f, footYaw(p, limb == 0 ? 0 : 1), 0.0f)), rotationMatrix(b * -offset));
            ve = rotationVectorOf(mulMat(transposed(shin), foot));
        }
        assertFiniteVec3(vu, "brain.cpp", 1101);
        assertFiniteVec3(vm, "brain.cpp", 1102);
        assertFiniteVec3(ve, "brain.cpp", 1103);
        out.v[kLimbs[limb].upper] = vu;
        out.v[kLimbs[limb].middle] = vm;
        out.v[kLimbs[limb].end] = ve;
    }
    for (int j = 0; j < 3; ++j) out.v[j] = p.postureA * 0.333f;
    out.v[0] += p.postureB;
}

// ---------------------------------------------------------------- hand keep-out

void handKeepOut(BrainPose& pose, const Transform& chest, const Transform& pelvis, const vec3& shoulder0,
                 const vec3& shoulder1)
{
    vec3 q = pelvis.pos - pelvis.y * 0.15f - chest.pos;
    float px = dot(q, chest.x), pz = dot(q, chest.z);
    for (int k = 0; k < 2; ++k) {
        vec3& hand = pose.limbTargets[k == 0 ? 1 : 3];
        const vec3& anchor = k == 0 ? shoulder0 : shoulder1;
        float s = k == 0 ? 1.0f : -1.0f;
        float dz = hand.z - pz + anchor.z;
        float limit = dz > 0.0f ? 0.4f - 2.5f * dz * dz : 0.4f;
        if (s * (hand.x - px + anchor.x) < limit) hand.x = s * limit + px - anchor.x;
        assertFiniteVec3(hand, "brain.cpp", 1130);
    }
}

// ---------------------------------------------------------------- support quad

namespace {

// Bilinear coordinates of p in the quad c0 (0,0), c1 (1,0), c2 (1,1), c3 (0,1),
// by Newton steps from the centre; false when they do not settle inside.
bool bilinearInverse(const vec3 c[4], float px, float pz, float& u, float& v)
{
    u = 0.5f;
    v = 0.5f;
    for (int it = 0; it < 12; ++it) {
        float x = (1 - u) * (1 - v) * c[0].x + u * (1 - v) * c[1].x + u * v * c[2].x + (1 - u) * v * c[3].x;
        float z = (1 - u) * (1 - v) * c[0].z + u * (1 - v) * c[1].z + u * v * c[2].z + (1 - u) * v * c[3].z;
        float xu = (1 - v) * (c[1].x - c[0].x) + v * (c[2].x - c[3].x);
        float zu = (1 - v) * (c[1].z - c[0].z) + v * (c[2].z - c[3].z);
        float xv = (1 - u) * (c[3].x - c[0].x) + u * (c[2].x - c[1].x);
        float zv = (1 - u) * (c[3].z - c[0].z) + u * (c[2].z - c[1].z);
        float det = xu * zv - xv * zu;
        if (det == 0.0f) return false;
        float ex = px - x, ez = pz - z;
        const uint32_t uBits = std::bit_cast<uint32_t>(u), vBits = std::bit_cast<uint32_t>(v);
        u = u + (ex * zv - xv * ez) / det;
        v = v + (xu * ez - ex * zu) / det;
        // A step that changes neither bit pattern is a fixed point: every
        // later step would repeat it exactly.
        if (std::bit_cast<uint32_t>(u) == uBits && std::bit_cast<uint32_t>(v) == vBits) break;
    }
    return std::isfinite(u) && std::isfinite(v) && u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f;
}

}  // namespace

void supportQuadLookup(const vec3 corners[4], const vec3& point, float& u, float& v)
{
    if (bilinearInverse(corners, point.x, point.z, u, v)) return;
    // Outside: the nearest point of the four edges (corners included).
    static const float edgeU[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    static const float edgeV[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    float best = 3.4e38f;
    u = v = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const vec3& a = corners[k];
        const vec3& b = corners[(k + 1) % 4];
        float dx = b.x - a.x, dz = b.z - a.z;
        float ll = dx * dx + dz * dz;
        float s = ll > 0.0f ? ((point.x - a.x) * dx + (point.z - a.z) * dz) / ll : 0.0f;
        s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
        float qx = a.x + dx * s - point.x, qz = a.z + dz * s - point.z;
        float dd = qx * qx + qz * qz;
        if (dd < best) {
            best = dd;
            u = edgeU[k][0] + (edgeU[k][1] - edgeU[k][0]) * s;
            v = edgeV[k][0] + (edgeV[k][1] - edgeV[k][0]) * s;
        }
    }
}
