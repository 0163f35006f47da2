// Breaking: contact impulses add up in each object's impact measure, and an
// object whose measure passes its threshold gives way. An object of one to
// three meshes is cut into the cells of random seeds around the impact
// point; an object of four or more meshes comes apart along its mesh
// boundaries. The pieces become new objects in the solver context, which the
// balancing phase adds to the world ordered by position, so the result does
// not depend on the thread that broke them. The broken object stays in its
// slot, empty.
#include "physics/aphys.h"

#include "core/maths.h"
#include "physics/abreak.h"
#include "core/locks.h"

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

void (*g_playSoundEffectAt)(int32_t effect, const vec3& at, float volume, float pitch) = nullptr;

namespace {

// The step accumulators: the weight w (sum of impulse lengths) and the
// point sum P (contact points weighted by those lengths).
float accumulatedWeight(const APHYSOBJ& o) { return std::bit_cast<float>(o.stepAccumulators[0]); }
vec3 accumulatedPoint(const APHYSOBJ& o)
{
    return vec3(std::bit_cast<float>(o.stepAccumulators[1]), std::bit_cast<float>(o.stepAccumulators[2]),
                std::bit_cast<float>(o.stepAccumulators[3]));
}
void addToAccumulators(APHYSOBJ& o, float length, const vec3& point)
{
    o.stepAccumulators[0] = std::bit_cast<uint32_t>(accumulatedWeight(o) + length);
    vec3 p = accumulatedPoint(o) + point * length;
    o.stepAccumulators[1] = std::bit_cast<uint32_t>(p.x);
    o.stepAccumulators[2] = std::bit_cast<uint32_t>(p.y);
    o.stepAccumulators[3] = std::bit_cast<uint32_t>(p.z);
}

// A draw of the generator as a value in [-1, 1).
float signedUnit(Ranmar& r) { return (float)r.next() * 4.656613e-10f - 1.0f; }

void markSuspensionsRemoved(APHYSOBJ& o)
{
    for (AWHEELSUSPENSION* s = o.suspensionList; s; s = s->nextOfBody) s->removed |= 1u;
}

// A fresh collision context without a world: collide only answers whether
// two shapes touch. The record is large, so it lives on the heap.
std::unique_ptr<ACOLLISIONCONTEXT> privateContext()
{
    std::unique_ptr<ACOLLISIONCONTEXT> context = std::make_unique<ACOLLISIONCONTEXT>();
    clearCollisionContext(*context);
    context->world = nullptr;
    return context;
}

bool spheresMeet(const AMESH& a, const AMESH& b)
{
    return (a.wcentre - b.wcentre).len() < a.radius + b.radius;
}

bool meshesTouch(AMESH& a, AMESH& b, ACOLLISIONCONTEXT& context)
{
    return spheresMeet(a, b) && a.collide(b, context, nullptr, nullptr) != 0.0f;
}

int32_t fractureSeedCount(const APHYSOBJ& o, const APHYSSETTINGS& settings)
{
    int32_t n = truncToInt32((double)o.impactTerm);
    if (n == 0) n = settings.breakingPasses;
    if (n > kMaxFractureSeeds) n = kMaxFractureSeeds;
    return n;
}

// Cell i of the seeds cut out of mesh m (world geometry): every bisector
// plane between seed i and another seed keeps seed i's side. False when
// nothing is left.
bool cutCell(const AMESH& m, const vec3* seeds, int32_t n, int32_t i, AMESH& piece, AMESH scratch[2])
{
    const AMESH* current = &m;
    uint32_t flip = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (j == i) continue;
        vec3 normal = seeds[j] - seeds[i];
        float q = dot(normal, normal);
        if (!(q > 0.0f)) continue;  // two seeds on one point: no plane between them
        normal = normal * fastInvSqrt(q);
        Plane plane;
        plane.normal = normal;
        plane.d = dot(normal, (seeds[i] + seeds[j]) * 0.5f);
        AMESH& target = scratch[flip];
        float r = clipMeshByPlane(target, *current, plane, 1.0f, false);
        if (r == kClipRefused || target.wverts.empty()) return false;
        current = &target;
        flip ^= 1u;
    }
    piece.wverts.assign(current->wverts);
    piece.polys.assign(current->polys);
    piece.faceLength = 0;
    return true;
}

// Appends one new object for a group of shapes of O; O's pose, motion and
// inherited head words. The caller fills the shapes.
APHYSOBJ* newPieceObject(ASOLVERCONTEXT& context, const APHYSOBJ& o)
{
    APHYSOBJ* piece = context.newObjects.pushDefault();
    piece->reset();
    piece->trans = o.trans;
    return piece;
}

void finishPieceObject(APHYSSCENE& world, APHYSOBJ& piece, const APHYSOBJ& o)
{
    piece.velocity = o.velocity;
    piece.angularVelocity = o.angularVelocity;
    piece.updateShapeTransforms();
    piece.updateMass(world, 0, false, true);
}

}  // namespace

// ---------------------------------------------------------------- islands

int32_t breakIsland(APHYSSCENE& world, uint32_t island, ASOLVERCONTEXT& context)
{
    int32_t count = 0;
    const IslandRun<int16_t>& list = world.islands[island].contacts;
    for (uint32_t k = 0; k < list.size(); ++k) {
        int16_t entry = list[k];
        uint32_t index = (uint16_t)(entry < 0 ? (int16_t)~entry : entry);
        ACOLLISION& record = world.collis[index];
        for (int side = 0; side < 2; ++side) {
            APHYSOBJ& o = side == 0 ? *record.objA : *record.objB;
            float L = record.impulse.len();
            if (o.state == APHYSOBJ::Static) {
                // Shared with other islands: taken after the solve.
                // At most one a side of a contact: the island's run has room.
                IslandRun<ASTATICIMPACT>& impacts = world.islandStaticImpacts[island];
                ORV_CHECK(impacts.count < 2 * list.size(), "aphys", island, impacts.count);
                ASTATICIMPACT* impact = &impacts.first[impacts.count++];
                impact->object = &o;
                impact->length = L;
                impact->point = record.point;
                continue;
            }
            if (addImpact(world, o, L, record.point, context)) ++count;
        }
    }
    return count;
}

bool addImpact(APHYSSCENE& world, APHYSOBJ& o, float L, const vec3& point, ASOLVERCONTEXT& context)
{
    o.impactDecay = o.impactDecay + L;
    addToAccumulators(o, L, point);

    float load = kBreakShare * o.impactDecay;
    if (!(load > o.massLimit) || o.state == APHYSOBJ::Empty || o.ameshes.empty() || !(o.mass > kBreakMinimumMass))
        return false;

    // The object gives way by the share k of the impulses it took: its
    // contacts of the step keep the rest and stop pushing.
    float k = 1.0f - o.massLimit / load;
    for (uint32_t c = 0; c < world.collisionCount; ++c) {
        ACOLLISION& other = world.collis[c];
        if (other.objA != &o && other.objB != &o) continue;
        vec3 J = other.impulse * k;
        other.objA->applyImpulse(other.point, -J);
        other.objB->applyImpulse(other.point, J);
        other.impulse = other.impulse * (1.0f - k);
        for (float& f : other.frame) f = 0.0f;
        other.solverState = 0xFE;
        other.depthRatio = 0.0f;
        other.normal = vec3();
    }
    vec3 impact = accumulatedPoint(o) * (1.0f / accumulatedWeight(o));
    if (o.ameshes.size() < 4)
        o.fracture(world, impact, context);
    else
        o.splitMeshes(world, impact, context);
    return true;
}

// ---------------------------------------------------------------- fracture

void APHYSOBJ::fracture(APHYSSCENE& world, const vec3& impactPoint, ASOLVERCONTEXT& context)
{
    SectionLock lock(2);
    // A private copy of the generator: every break of a step starts from the
    // same state, whatever broke before it and on whichever thread.
    Ranmar random = world.random;

    if (world.tick > 12) {
        uint32_t r = random.next();
        int32_t effect = headWords[2] == 0 ? 6 : (int32_t)headWords[2];
        if (effect >= 0 && g_playSoundEffectAt)
            g_playSoundEffectAt(effect, impactPoint, 1.0f, 0.9f + (float)r * 4.656613e-11f);
    }
    markSuspensionsRemoved(*this);

    // The shapes stand one step ahead (the predicted pose); the seeds and
    // cells are taken at the object's pose, where the pieces will be, so that
    // no piece starts a step deep in what the object was about to hit.
    for (AMESH& m : ameshes) m.setPose(trans);
    for (AELLIPSOID& e : ellipsoids) e.updateWorldFrame(trans);

    int32_t n = fractureSeedCount(*this, world.settings);
    std::vector<vec3> seeds;
    if (n >= 1) {
        float spread = 0.4f * radius;
        vec3 local = trans.applyInverse(impactPoint);
        seeds.push_back(impactPoint);
        for (int32_t i = 1; i < n; ++i) {
            vec3 candidate;
            for (int tries = 0; tries < 5; ++tries) {
                float rz = signedUnit(random);
                float ry = signedUnit(random);
                float rx = signedUnit(random);
                candidate = trans.apply(vec3(rx, ry, rz) * spread + local);
                if (!((candidate - trans.pos).len() <= radius)) continue;
                bool inside = false;
                for (const AMESH& m : ameshes) inside = inside || m.containsPoint(candidate);
                for (const AELLIPSOID& e : ellipsoids) inside = inside || e.containsPoint(candidate);
                if (inside) break;
            }
            seeds.push_back(candidate);
        }
    }

    std::unique_ptr<ACOLLISIONCONTEXT> touch = seeds.empty() ? nullptr : privateContext();
    AMESH scratch[2];
    for (int32_t i = 0; i < (int32_t)seeds.size(); ++i) {
        std::vector<AMESH> pieces;
        for (const AMESH& m : ameshes) {
            AMESH piece;
            if (!cutCell(m, seeds.data(), (int32_t)seeds.size(), i, piece, scratch)) continue;
            piece.materiali = m.materiali;
            piece.density = m.density;
            piece.breakTerm = m.breakTerm;
            piece.offset = m.offset;
            piece.concave = 0;
            vec3 centroid;
            float volume = piece.computeVolume(centroid, piece.wverts);
            if (piece.wverts.empty() || !(volume > 0.0001f)) continue;
            piece.worldToLocal(trans);
            piece.update();
            piece.fitSphere();
            piece.setPose(trans);
            pieces.push_back(piece);
        }

        // Touching pieces of the cell stay together as one object.
        std::vector<uint8_t> grouped(pieces.size(), 0);
        for (size_t first = 0; first < pieces.size(); ++first) {
            if (grouped[first]) continue;
            std::vector<size_t> group{first};
            grouped[first] = 1;
            for (size_t g = 0; g < group.size(); ++g) {
                for (size_t q = 0; q < pieces.size(); ++q) {
                    if (grouped[q] || !meshesTouch(pieces[group[g]], pieces[q], *touch)) continue;
                    grouped[q] = 1;
                    group.push_back(q);
                }
            }
            APHYSOBJ* piece = newPieceObject(context, *this);
            piece->headWord = headWord & 0xFFFFFFFF00000000ull;
            piece->headWords[1] = headWords[1];
            piece->headWords[2] = headWords[2];
            piece->gripFactor = 0.3f * gripFactor;
            for (size_t g : group) piece->ameshes.push_back(pieces[g]);
            piece->massLimit = 1e35f;  // pieces do not break again
            finishPieceObject(world, *piece, *this);
        }
    }
    // The ellipsoids are not carried into the pieces.
    remove(world);
}

// ---------------------------------------------------------------- split

void APHYSOBJ::buildMeshAdjacency()
{
    indexList.clear();
    std::unique_ptr<ACOLLISIONCONTEXT> touch = privateContext();
    for (uint32_t i = 0; i < ameshes.size(); ++i) {
        uint32_t placeholder = indexList.size();
        indexList.push_back(0);
        uint32_t found = 0;
        for (uint32_t j = 0; j < i; ++j) {
            AMESH& a = ameshes[i];
            AMESH& b = ameshes[j];
            if (!((a.centre - b.centre).len() < a.radius + b.radius)) continue;
            if (a.collide(b, *touch, nullptr, nullptr) == 0.0f) continue;
            indexList.push_back((uint16_t)j);
            ++found;
        }
        indexList[placeholder] = (uint16_t)~found;
    }
}

void APHYSOBJ::splitMeshes(APHYSSCENE& world, const vec3& impactPoint, ASOLVERCONTEXT& context)
{
    SectionLock lock(2);
    if (g_playSoundEffectAt) g_playSoundEffectAt(11, trans.pos, 1.0f, 0.0f);
    Ranmar random = world.random;
    markSuspensionsRemoved(*this);

    uint32_t count = ameshes.size();
    arcarray<vec3, kSplitSeedSlots> seeds;
    seeds[0] = impactPoint;
    for (uint32_t i = 1; i < kSplitSeeds; ++i) {
        float r = (float)random.next() * 2.3283064e-10f;
        int32_t k = truncToInt32((double)(((float)count - 0.01f) * r));
        if (k < 0) k = 0;
        if ((uint32_t)k >= count) k = (int32_t)count - 1;
        seeds[i] = ameshes[(uint32_t)k].wcentre;
    }

    std::vector<uint32_t> seedOf(count, 0);
    for (uint32_t m = 0; m < count; ++m) {
        const vec3& c = ameshes[m].wcentre;
        float best = dot(c - seeds[0], c - seeds[0]);
        for (uint32_t s = 1; s < kSplitSeeds; ++s) {
            float d = dot(c - seeds[s], c - seeds[s]);
            if (d < best) {
                best = d;
                seedOf[m] = s;
            }
        }
    }

    if (indexList.empty()) buildMeshAdjacency();
    std::vector<std::vector<uint32_t>> links(count);
    for (uint32_t at = 0, i = 0; at < indexList.size() && i < count; ++i) {
        uint32_t n = (uint16_t)~indexList[at++];
        for (uint32_t k = 0; k < n && at < indexList.size(); ++k) {
            uint32_t j = indexList[at++];
            if (j >= count) continue;
            if (seedOf[i] != seedOf[j] || ameshes[i].materiali != ameshes[j].materiali) continue;
            links[i].push_back(j);
            links[j].push_back(i);
        }
    }

    std::vector<uint8_t> taken(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        if (taken[i]) continue;
        APHYSOBJ* piece = newPieceObject(context, *this);
        std::vector<uint32_t> group{i};
        taken[i] = 1;
        for (size_t g = 0; g < group.size(); ++g) {
            for (uint32_t j : links[group[g]]) {
                if (taken[j]) continue;
                taken[j] = 1;
                group.push_back(j);
            }
        }
        for (uint32_t m : group) {
            piece->ameshes.push_back(ameshes[m]);
            piece->ameshes[piece->ameshes.size() - 1].firstCapOffset = 0;
        }
        piece->updateShapeTransforms();
        if (!(piece->trans.x.len() > 0.5f))
            assertFail("newobj.trans.x.len() > 0.5f", "aphys", 6295, (int)count, (int)i);
        finishPieceObject(world, *piece, *this);
        // Crumbs lighter than a hundredth of the whole are dropped.
        if (piece->mass < 0.01f * mass) context.newObjects.resize(context.newObjects.size() - 1);
    }
    remove(world);
}

// ---------------------------------------------------------------- the editor's cut

namespace {

enum class CutStep { Kept, Empty, Refused };

// Clips piece by plane, keeping the side below it. A plane that cuts off
// less than a millimetre leaves the piece as it was.
CutStep cutIfDeep(AMESH& piece, const Plane& plane, AMESH& scratch)
{
    float r = clipMeshByPlane(scratch, piece, plane, 1.0f, false);
    if (r == kClipRefused) return CutStep::Refused;
    if (scratch.wverts.empty()) return CutStep::Empty;
    if (!(r >= 0.001f)) return CutStep::Kept;
    piece.wverts.assign(scratch.wverts);
    piece.polys.assign(scratch.polys);
    return CutStep::Kept;
}

// A plane that runs through a vertex leaves exact copies of it: the crossing
// points of its edges fall on it. simplify never joins such copies (their
// side has no length), and a piece that kept them would fail the shortest
// edge test and be lost, so they are merged first. Polygons left with fewer
// than three corners go.
void weldCopies(AMESH& m)
{
    std::vector<uint16_t> index(m.wverts.size());
    arcvector<vec3> kept;
    for (uint32_t i = 0; i < m.wverts.size(); ++i) {
        uint32_t j = 0;
        while (j < kept.size() && !(kept[j] == m.wverts[i])) ++j;
        if (j == kept.size()) kept.push_back(m.wverts[i]);
        index[i] = (uint16_t)j;
    }
    if (kept.size() == m.wverts.size()) return;
    arcvector<uint16_t> polys;
    for (uint32_t at = 0; at < m.polys.size();) {
        int32_t n = (int16_t)m.polys[at];
        if (n < 0) n = -n;  // read as plain faces, as simplify reads them next
        uint32_t countAt = polys.size();
        polys.push_back(0);
        int32_t written = 0;
        for (int32_t j = 1; j <= n; ++j) {
            uint16_t v = index[m.polys[at + (uint32_t)j]];
            if (written > 0 && polys[polys.size() - 1] == v) continue;
            polys.push_back(v);
            ++written;
        }
        if (written > 1 && polys[polys.size() - 1] == polys[countAt + 1]) {
            polys.resize(polys.size() - 1);
            --written;
        }
        if (written >= 3)
            polys[countAt] = (uint16_t)written;
        else
            polys.resize(countAt);
        at += (uint32_t)n + 1;
    }
    m.wverts.assign(kept);
    m.polys.assign(polys);
}

bool allInside(const AMESH& m, const AMESH& cutter)
{
    for (const vec3& p : m.wverts)
        if (!cutter.containsPoint(p)) return false;
    return true;
}

// The part of M that lies beyond face f of the cut surface (the cutter's
// surface within M) and on f's side of the planes that bisect f and its
// neighbouring faces: the pieces of all faces fill M less the cutter
// without overlapping. The piece keeps M's materials, display override,
// break term and offset; its vertices and polygons are its own. Refused when
// M is too large to clip.
CutStep pieceBeyondFace(const AMESH& M, const AMESH& cut, uint32_t face, uint32_t at, AMESH& piece,
                        AMESH& scratch)
{
    piece = M;
    piece.id = -1;  // no broad-phase box until the world gives it one
    piece.auxBytes.clear();
    piece.tailLength = 0;
    piece.firstCapOffset = 0;

    const Plane& f = cut.wplanes[face];
    Plane beyond;
    beyond.normal = -f.normal;
    beyond.d = 0.005f - f.d;
    CutStep step = cutIfDeep(piece, beyond, scratch);
    // Each side of f: the bisecting plane taken from f's far end of the side,
    // so that f's side of it is kept. A side that only f has (the rim where
    // the cutter leaves M) gives no plane.
    int32_t corners = (int16_t)cut.polys[at];
    uint32_t prev = cut.polys[at + (uint32_t)corners];
    for (int32_t j = 1; j <= corners && step == CutStep::Kept; ++j) {
        uint32_t cur = cut.polys[at + (uint32_t)j];
        Plane side = cut.edgePlane((int32_t)cur, (int32_t)prev);
        if (!(side.normal == vec3())) step = cutIfDeep(piece, side, scratch);
        prev = cur;
    }
    return step;
}

}  // namespace

void APHYSOBJ::subtractMesh(APHYSSCENE& world, const AMESH& cutter)
{
    float m0 = mass;
    updateShapeTransforms();
    arcvector<AMESH> result;
    AMESH scratch;
    for (AMESH& M : ameshes) {
        // The cutter's surface within M (M's faces drawn in by 0.01), left
        // open: its faces are where the cut runs through M.
        AMESH cut;
        cut.clipByMesh(cutter, M, -0.01f, false);
        cut.computeWorldPlanes();
        if (cut.polys.empty()) {
            // The cutter's surface misses M: M lies wholly outside the cutter
            // or wholly inside it.
            AMESH closed;
            closed.clipByMesh(cutter, M, -0.01f, true);
            if (closed.polys.empty() && !allInside(M, cutter)) result.push_back(M);
            continue;
        }

        arcvector<AMESH> pieces;
        bool refused = false;
        uint32_t at = 0;
        for (uint32_t face = 0; at < cut.polys.size() && !refused; ++face) {
            uint32_t faceAt = at;
            at += (uint32_t)(int16_t)cut.polys[at] + 1;
            if (cut.wplanes[face].normal == vec3()) continue;  // a face without area has nothing beyond it
            AMESH piece;
            CutStep step = pieceBeyondFace(M, cut, face, faceAt, piece, scratch);
            refused = step == CutStep::Refused;
            if (step != CutStep::Kept) continue;

            weldCopies(piece);
            piece.centre = vec3();
            piece.worldToLocal(trans);
            piece.computeRadius();
            float tolerance = 0.001f * piece.radius;
            piece.simplify(tolerance);
            if (piece.wverts.empty()) continue;
            // simplify renumbered and moved the world vertices: the body frame
            // vertices are taken from them again.
            piece.worldToLocal(trans);
            piece.update();
            if (!(piece.shortestEdge() >= tolerance) || piece.polys.empty()) continue;
            piece.setPose(trans);
            pieces.push_back(piece);
        }
        // A mesh too large to clip is left as it was.
        if (refused)
            result.push_back(M);
        else
            for (const AMESH& piece : pieces) result.push_back(piece);
    }
    ameshes.assign(result);

    if (state == Static) {
        updateShapeTransforms();
        updateMeshBoxes();
        mass = 1e35f;
        invMass = 0.0f;
        updateShapeTransforms();
        state = Active;
        touchedBefore = 0;
        computeRadius();
        makeStatic(world);
    } else {
        updateMass(world, 0, false, false);
    }
    // A static object has no mass to scale its threshold by (0 / 0): it keeps it.
    if (m0 != 0.0f) massLimit = massLimit * (mass / m0);
}
