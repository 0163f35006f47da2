// Object mass properties: mass, centre of mass, inertia and radius from the
// shapes, the recentring that moves the body origin onto the centre of mass
// (keeping pins and wheel mounts at the same physical points), and the pin
// quantities that depend on the bodies' masses.
#include "physics/aphys.h"
#include "core/log.h"

#include <cmath>
#include <limits>

namespace {

// Logs the first value that is not finite with the line that names it.
bool logIfNotFinite(float value, int line)
{
    if (std::isfinite(value)) return false;
    logInt("inf", 0);
    logInt("aphys", line);
    return true;
}

// The eigenvalues of a symmetric 3 x 3 matrix by Jacobi rotations, in double
// precision; a fixed number of sweeps (each far more than a 3 x 3 matrix
// needs), so the same matrix gives the same values everywhere.
void symmetricEigenvalues(const double m[3][3], double out[3])
{
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = i == j ? m[i][i] : 0.5 * (m[i][j] + m[j][i]);
    for (int sweep = 0; sweep < 12; ++sweep) {
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = std::fabs(theta) > 1e150
                                     ? 0.5 / theta
                                     : (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
            }
        }
    }
    for (int i = 0; i < 3; ++i) out[i] = a[i][i];
}

}  // namespace

float APHYSOBJ::computeMass(vec3& centre)
{
    float m = 0.0f;
    vec3 s;
    for (AMESH& mesh : ameshes) {
        mesh.faceLength = 0;
        vec3 c;
        float v = mesh.computeVolume(c, mesh.verts);
        float mi = v * mesh.density;
        if (logIfNotFinite(mi, 302) || logIfNotFinite(c.x, 303) || logIfNotFinite(c.y, 303) ||
            logIfNotFinite(c.z, 303)) {
            centre = vec3();
            return std::numeric_limits<float>::quiet_NaN();
        }
        m = m + mi;
        s += c * mi;
    }
    for (AELLIPSOID& e : ellipsoids) {
        float mi = e.volume() * e.density;
        m = m + mi;
        s += e.local.pos * mi;
    }
    if (m != 0.0f) {
        float r = 1.0f / m;
        centre = vec3(s.x * r, s.y * r, s.z * r);
    } else {
        centre = s;
    }
    if (logIfNotFinite(m, 318) || logIfNotFinite(centre.x, 318) || logIfNotFinite(centre.y, 318) ||
        logIfNotFinite(centre.z, 318)) {
        centre = vec3();
        return std::numeric_limits<float>::quiet_NaN();
    }
    return m;
}

void APHYSOBJ::computeInertia()
{
    mat3 t{vec3(), vec3(), vec3()};
    for (AMESH& mesh : ameshes) {
        float sum[9] = {t.x.x, t.x.y, t.x.z, t.y.x, t.y.y, t.y.z, t.z.x, t.z.y, t.z.z};
        mesh.addInertia(sum);
        t = mat3(vec3(sum[0], sum[1], sum[2]), vec3(sum[3], sum[4], sum[5]), vec3(sum[6], sum[7], sum[8]));
    }
    for (AELLIPSOID& e : ellipsoids) e.addInertia(t);
    localInvInertia = invertByCofactors(t);
    if (inertiaFactor != 0.0f) setIsotropicInertia(inertiaFactor);
    updateWorldInertia();
}

void APHYSOBJ::setIsotropicInertia(float factor)
{
    inertiaFactor = factor;
    // A static body keeps no inertia; the factor applies once it moves.
    if (state == Static) return;
    mat3 n = invertByCofactors(localInvInertia);
    float n00 = n.x.x, n11 = n.y.y, n22 = n.z.z, n10 = n.y.x, n20 = n.z.x, n12 = n.y.z;
    float l0 = fastSqrt((n00 * n00 + n10 * n10) + n20 * n20);
    float l1 = fastSqrt((n11 * n11 + n10 * n10) + n12 * n12);
    float l2 = fastSqrt((n20 * n20 + n12 * n12) + n22 * n22);
    float inertia = (fastSqrt((l0 * l0 + l1 * l1) + l2 * l2) * fastInvSqrt(3.0f)) * factor;
    float k = (inertia * inertia) * (1.0f / ((inertia * inertia) * inertia));
    localInvInertia = mat3(vec3(k, 0, 0), vec3(0, k, 0), vec3(0, 0, k));
    worldInvInertia = localInvInertia;
    scalarInvInertia = k;
    scalarInertia = inertia;
}

void APHYSOBJ::updateWorldInertia()
{
    if (scalarInvInertia == 0.0f)
        transformTensor(worldInvInertia, localInvInertia, mat3(trans.x, trans.y, trans.z));
    else
        worldInvInertia = localInvInertia;
}

void APHYSOBJ::computeRadius()
{
    float r2 = 0.0f;
    for (const AMESH& mesh : ameshes) {
        for (const vec3& v : mesh.verts) {
            float q = dot(v, v);
            if (q > r2) r2 = q;
        }
    }
    for (const AELLIPSOID& e : ellipsoids) {
        float lx = e.local.x.len(), ly = e.local.y.len(), lz = e.local.z.len();
        float longest = lx > ly ? lx : ly;
        if (lz > longest) longest = lz;
        float reach = longest + e.local.pos.len();
        if (reach * reach > r2) r2 = reach * reach;
    }
    radius = r2 == 0.0f ? 0.0f : fastSqrt(r2);
}

void APHYSOBJ::updateMeshBoxes()
{
    for (AMESH& mesh : ameshes) mesh.updateWorldBox();
}

bool APHYSOBJ::updateMass(APHYSSCENE& world, uint32_t keepCentre, bool asStatic, bool withInertia)
{
    updateShapeTransforms();
    updateMeshBoxes();
    vec3 c;
    bool noMass = false;
    bool weighed = true;
    if (asStatic) {
        mass = 1e35f;
        invMass = 0.0f;
    } else {
        mass = computeMass(c);
        weighed = !std::isnan(mass);
    }
    if (!weighed) {
        // Shapes that give no mass at all (outside data past what the bounds
        // of its route caught): static where they stand, and counted.
        ++world.unweighedBodies;
        noMass = true;
        invMass = 0.0f;
    } else if (!asStatic) {
        // A dynamic body without volume cannot move under impulses: it is
        // treated as static instead of getting an infinite inverse mass. So
        // is one turned inside out (a mirrored ellipsoid or a mesh wound the
        // wrong way weighs less than nothing), whose negative mass and
        // inertia would end the first step that turns it.
        noMass = !(mass > 0.0f);
        invMass = noMass ? 0.0f : 1.0f / mass;
        if (!(massLimit >= 0.0f)) massLimit = -(massLimit * mass);
        if (keepCentre == 0) {
            localOrigin -= c;
            for (AMESH& mesh : ameshes) mesh.translate(-c);
            for (AELLIPSOID& e : ellipsoids) e.local.pos -= c;
            for (JointNode* n = jointList; n; n = n->next) {
                APHYSJOINT& j = *n->joint;
                if (j.objs[0] == this) {
                    j.localAnchor[0] -= c;
                } else {
                    if (!(j.objs[1] == this)) assertFail("objs[1]==&obj", "aphys", 7146, 0, 0);
                    j.localAnchor[1] -= c;
                }
            }
            for (AWHEELSUSPENSION* s = suspensionList; s; s = s->nextOfBody) s->mount -= c;
            auxPoint -= c;
            trans.pos += (trans.x * c.x + trans.y * c.y) + trans.z * c.z;
            localX = localX - c.x;
        }
    }
    if (withInertia && !noMass) computeInertia();
    updateShapeTransforms();
    state = Active;
    touchedBefore = 0;
    computeRadius();
    if (asStatic || noMass) makeStatic(world);
    return weighed;
}

void APHYSJOINT::updateAnchor()
{
    vec3 wa = objs[0]->trans.apply(localAnchor[0]);
    vec3 wb = objs[1]->trans.apply(localAnchor[1]);
    float ia = objs[0]->invMass, ib = objs[1]->invMass;
    float sum = ia + ib;
    // Two immovable bodies weigh nothing against each other: the first
    // body's anchor stands for the pin.
    if (sum == 0.0f) {
        worldAnchor = wa;
        return;
    }
    worldAnchor = vec3((wa.x * ia + wb.x * ib) / sum, (wa.y * ia + wb.y * ib) / sum, (wa.z * ia + wb.z * ib) / sum);
}

void initPairMassTerms(APHYSJOINT& joint)
{
    if (joint.objs[0]->scalarInertia == 0.0f || joint.objs[1]->scalarInertia == 0.0f) return;
    joint.isotropicPair = 1;
    float s = 1.0f / (joint.objs[1]->localInvInertia.x.x + joint.objs[0]->localInvInertia.x.x);
    joint.angularMass = mat3(vec3(s, 0, 0), vec3(0, s, 0), vec3(0, 0, s));
}

// ---------------------------------------------------------------- impulses

vec3 APHYSOBJ::impulseResponseAt(const vec3& p, const vec3& d) const { return impulseResponse(p, d, p); }

mat3 APHYSOBJ::pointResponse(const vec3& p) const
{
    // impulseResponseAt for the three axes, with the point's offset taken once.
    if (state == Static) return mat3(vec3(), vec3(), vec3());
    const vec3 arm = p - trans.pos;
    // Inlined: three calls per contact point and step.
    auto along = [&](const vec3& d) __attribute__((always_inline)) {
        vec3 t = cross(d, arm);
        vec3 w = scalarInvInertia != 0.0f ? t * scalarInvInertia : mul(worldInvInertia, t);
        return d * invMass + cross(arm, w);
    };
    return mat3(along(vec3(1, 0, 0)), along(vec3(0, 1, 0)), along(vec3(0, 0, 1)));
}

float APHYSOBJ::maxInvInertiaRow() const
{
    float a = localInvInertia.x.len(), b = localInvInertia.y.len(), c = localInvInertia.z.len();
    float best = a > b ? a : b;
    return c > best ? c : best;
}

const char* bodyMassRefusal(const APHYSOBJ& obj)
{
    if (obj.state == APHYSOBJ::Static || obj.state == APHYSOBJ::Empty) return nullptr;
    const double m = obj.mass;
    if (!(m >= kMinBodyMass)) return "too light to simulate";
    if (!(m <= kMaxBodyMass)) return "too heavy to simulate";
    if (!(obj.radius <= kMaxBodyRadius)) return "too long to simulate";
    if (obj.scalarInvInertia != 0.0f) {
        const double i = obj.scalarInertia;
        if (!(i >= kMinIsotropicInertia)) return "too small to turn";
        if (!(i <= kMaxIsotropicInertia)) return "too large to turn";
        return nullptr;
    }
    // The inertia tensor's invariants, from the stored inverse in double
    // precision.
    const mat3& n = obj.localInvInertia;
    const double a[3][3] = {{n.x.x, n.x.y, n.x.z}, {n.y.x, n.y.y, n.y.z}, {n.z.x, n.z.y, n.z.z}};
    for (const auto& row : a)
        for (double v : row)
            if (!std::isfinite(v)) return "too small to turn";
    // Every principal inertia positive (a determinant and a trace let two
    // negative ones through), and the largest within kMaxInertiaRatio of the
    // smallest.
    double inverses[3];
    symmetricEigenvalues(a, inverses);
    const double smallestInverse = std::fmin(inverses[0], std::fmin(inverses[1], inverses[2]));
    const double largestInverse = std::fmax(inverses[0], std::fmax(inverses[1], inverses[2]));
    if (!(smallestInverse > 0.0)) return "has a negative inertia";
    if (!(largestInverse <= kMaxInertiaRatio * smallestInverse)) return "too slender to turn";
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c11 = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    const double c22 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double inverseDet = a[0][0] * c00 + a[0][1] * (a[1][2] * a[2][0] - a[1][0] * a[2][2]) +
                              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!(inverseDet > 0.0)) return "too large to turn";
    const double product = 1.0 / inverseDet;
    if (!(product >= kMinInertiaProduct)) return "too small to turn";
    if (!(product <= kMaxInertiaProduct)) return "too large to turn";
    // The largest principal inertia is at most the trace, the smallest at
    // least the product over the square of the trace.
    const double trace = (c00 + c11 + c22) * product;
    if (!(trace <= kMaxPrincipalInertia)) return "too large to turn";
    if (!(product / (trace * trace) >= kMinPrincipalInertia)) return "too thin to turn";
    return nullptr;
}
