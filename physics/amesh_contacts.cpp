// The mesh pair test (AMESH::collide) and the contacts of a clipped
// intersection (generateMeshContacts).
//
// collide clips one hull by every world face plane of the other, nearest
// planes first; what is left is the intersection solid, whose faces from the
// clipped mesh carry positive polygon counts and whose cap faces (on the
// other mesh's planes) negative ones. Its signed area sum gives the contact
// normal, its volume the depth, and its corners, thinned across the normal,
// the contact points.
#include "physics/aphys.h"

#include "core/lanes3.h"
#include "core/maths.h"
#include "core/quicksort.h"

#include <cmath>
#include <memory>

namespace {

// An entry of the plane heap of collide: the key and the plane's index in the
// other mesh's world planes. Entries carry no initialisers, so that a heap on
// the stack costs nothing until it is filled.
struct PlaneKey {
    float key;
    uint32_t plane;
};

constexpr uint32_t kMaxClipPlanes = 256;

struct PlaneHeap {
    PlaneKey items[kMaxClipPlanes];
    uint32_t count = 0;

    // Sifting moves the entries it passes and writes the new one once, where
    // exchanging would have left it: the same comparisons, the same heap.
    void push(float key, uint32_t plane)
    {
        uint32_t i = count++;
        while (i > 0) {
            uint32_t parent = (i - 1) / 2;
            if (!(items[parent].key > key)) break;
            items[i] = items[parent];
            i = parent;
        }
        items[i] = {key, plane};
    }

    uint32_t pop()
    {
        uint32_t top = items[0].plane;
        const PlaneKey moving = items[--count];
        uint32_t i = 0;
        for (;;) {
            uint32_t left = 2 * i + 1;
            if (left >= count) break;
            uint32_t right = left + 1;
            uint32_t child = left;
            if (right < count && items[right].key < items[left].key) child = right;
            if (!(moving.key > items[child].key)) break;
            items[i] = items[child];
            i = child;
        }
        items[i] = moving;
        return top;
    }
};

// A contact corner's sort key and its number in the thinned corner list.
struct OrderSlot {
    float orderKey;
    uint32_t corner;
};

// Sort keys held on the stack; a gathered static solid may have more corners.
constexpr uint32_t kOrderSlotsOnStack = 64;

// Points nearest the intersection's centroid first.
int compareOrderKeys(void*, const OrderSlot* a, const OrderSlot* b)
{
    if (a->orderKey > b->orderKey) return -1;
    if (b->orderKey > a->orderKey) return 1;
    return 0;
}

// The box of the points (count at least 1). A NaN coordinate of the first
// point stays in the box, and boxInsidePlane then answers false.
void vertexBox(const vec3* points, uint32_t count, vec3& lo, vec3& hi)
{
    using namespace lanes3;
    f4 low = load(points[0]);
    f4 high = low;
    for (uint32_t i = 1; i < count; ++i) {
        f4 p = load(points[i]);
        low = lowerOf(p, low);
        high = higherOf(p, high);
    }
    lo = vec3Of(low);
    hi = vec3Of(high);
}

const APHYSSETTINGS& settingsOf(const ACOLLISIONCONTEXT& context)
{
    return context.world ? context.world->settings : g_defaultPhysSettings;
}

}  // namespace

float materialFriction(int32_t materiali)
{
    if (materiali < 0 || materiali >= g_materialCount) return 0.0f;
    return g_materials[materiali].friction;
}

bool FeatureMarks::has(int32_t key) const
{
    int32_t lo = 0, hi = (int32_t)keys.size();
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t k = keys[(uint32_t)mid];
        if (k == key) return true;
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

void FeatureMarks::mark(int32_t key)
{
    uint32_t lo = 0, hi = keys.size();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (keys[mid] == key) return;
        if (keys[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    keys.push_back(key);
    for (uint32_t i = keys.size() - 1; i > lo; --i) keys[i] = keys[i - 1];
    keys[lo] = key;
}

float AMESH::collide(const AMESH& other, ACOLLISIONCONTEXT& context, APHYSOBJ* objA, APHYSOBJ* objB) const
{
    const MeshPairEntry* entry = nullptr;
    if (context.world) {
        entry = context.world->pairCache.find((uint32_t)id, (uint32_t)other.id);
        if (!entry) {
            float r = convexSeparation(nullptr, wverts.begin(), wverts.size(), other.wverts.begin(),
                                       other.wverts.size());
            if (r != 0.0f) return r;
        }
    }
    // The mesh may be under test in other pairs on other threads at the same
    // time: nothing is written to it. (Its face-prefix length, which the clip
    // chain carries along, marks faces only for appending; no contact reads it.)
    if (other.wplanes.size() > kMaxClipPlanes) return 0.0001f;

    PlaneHeap heap;
    vec3 between = other.wcentre - wcentre;
    const Plane* planes = other.wplanes.begin();
    for (uint32_t i = 0; i < other.wplanes.size(); ++i) heap.push(dot(between, planes[i].normal), i);

    const AMESH* current = this;
    int32_t currentScratch = -1;
    uint32_t clips = 0;
    bool anyPlane = false;
    // The box of the current solid's vertices, found when first needed: a
    // plane that has the whole box inside cuts nothing, and its clip (which
    // would say so, -1) is left out.
    vec3 lo, hi;
    bool boxKnown = false;
    while (heap.count > 0) {
        const Plane& plane = planes[heap.pop()];
        anyPlane = true;
        if (dot(wcentre, plane.normal) - plane.d - radius > 0.0f) return 0.0f;
        const uint32_t vertexCount = current->wverts.size();
        if (vertexCount > 0 && vertexCount <= kClipMaxVertices) {
            if (!boxKnown) {
                vertexBox(current->wverts.begin(), vertexCount, lo, hi);
                boxKnown = true;
            }
            if (boxInsidePlane(lo, hi, plane)) continue;
        }
        uint32_t scratch = clips % 2;
        AMESH& target = context.scratch[scratch];
        float r = clipMeshByPlane(target, *current, plane, -1.0f, false);
        // A hull too large for the clip tables cannot be tested: no contacts,
        // rather than going on with whatever the scratch mesh held before.
        if (r == kClipRefused) return context.world ? 0.0001f : 0.0f;
        if (r != -1.0f) {
            if (target.wverts.empty()) return 0.0f;
            current = &target;
            currentScratch = (int32_t)scratch;
            boxKnown = false;
            ++clips;
        }
    }
    if (anyPlane && objA && objB) {
        // The contact step reorders the intersection's vertices: a mesh that
        // no plane cut is copied first, so that it keeps its own.
        if (currentScratch < 0) {
            currentScratch = 0;
            context.scratch[0] = *this;
        }
        generateMeshContacts(context.scratch[currentScratch], context, *objA, *objB, *this, other, entry);
    }
    return context.world ? 0.0f : 1.0f;
}

void generateMeshContacts(AMESH& mesh, ACOLLISIONCONTEXT& context, APHYSOBJ& objA, APHYSOBJ& objB,
                          const AMESH& first, const AMESH& second, const MeshPairEntry* entry)
{
    arcvector<vec3>& points = mesh.wverts;
    if (points.size() < 3) return;
    if (&objA == &objB) assertFail("&objA != &objB", "amesh", 1249, 0, 0);

    vec3 centroid;
    float volume = mesh.computeVolume(centroid, points);
    if (!(volume >= 1e-20f)) return;

    float r = fastInvSqrt(dot(mesh.areaSum, mesh.areaSum));
    vec3 n = mesh.areaSum * r;
    float k4 = 4.0f * r;
    vec3 dominant = normalized(mesh.largestArea);
    if (dot(dominant, n) > 0.97f) n = dominant;
    if (isInfOrNan((n.x * n.y) * n.z)) return;
    if (isInfOrNan((centroid.x * centroid.y) * centroid.z)) return;

    // Thin the corners: a corner that a kept point is close to, measured
    // across the normal, adds nothing to the contact set.
    float threshold = 0.004f / k4;
    // (Kept points move down in place; count never passes i.)
    vec3* corners = points.begin();
    const uint32_t cornerCount = points.size();
    uint32_t count = 0;
    {
        using namespace lanes3;
        const f4 normal4 = load(n);
        for (uint32_t i = 0; i < cornerCount; ++i) {
            const f4 v = load(corners[i]);
            bool near = false;
            for (uint32_t k = 0; k < count && !near; ++k) {
                f4 d = load(corners[k]) - v;
                f4 perp = d - normal4 * splat(lanes3::dot(d, normal4));
                if (lanes3::dot(perp, perp) < threshold) near = true;
            }
            if (!near) store(corners[count++], v);
        }
    }

    float smaller = objA.radius < objB.radius ? objA.radius : objB.radius;
    if ((smaller * smaller) * k4 > 1e10f) return;

    const APHYSSETTINGS& settings = settingsOf(context);
    float depth = k4 * volume - 4e-6f;
    float push = depth * settings.solverFactor1;
    float inverseMasses = objA.invMass + objB.invMass;
    APUSHINGFORCE& p = context.push;
    // The pushing force needs 20 times the cube root of the volume above the
    // depth. The series root is never below min(volume, 1) (every seventh
    // float from 1e-20 to 1e12 was checked; a test samples the range), so a
    // depth under half of 20 times that passes without working it out.
    float floor = volume < 1.0f ? volume : 1.0f;
    bool shallow = depth < 10.0f * floor || 20.0f * seriesExp(seriesLog(volume) * 0.33333334f) > depth;
    if (shallow && push > 0.0f && inverseMasses > 0.0f) {
        float s = -(push / inverseMasses);
        p.point = centroid;
        p.objA = &objA;
        p.objB = &objB;
        p.force = n * s;
        p.nextWord = 0;
        p.friction = materialFriction(first.materiali) * materialFriction(second.materiali);
    } else {
        p = APUSHINGFORCE();
    }

    // The records go out nearest the centroid first. The order is found on
    // the keys alone, by the same sort and comparison as the records would
    // take, so it is the same order; each record is then written once in its
    // place instead of being exchanged whole.
    OrderSlot nearby[kOrderSlotsOnStack];
    std::unique_ptr<OrderSlot[]> many;
    if (count > kOrderSlotsOnStack) many = std::make_unique<OrderSlot[]>(count);
    OrderSlot* order = many ? many.get() : nearby;
    for (uint32_t k = 0; k < count; ++k) {
        vec3 fromCentroid = corners[k] - centroid;
        order[k].orderKey = -dot(fromCentroid, fromCentroid);
        order[k].corner = k;
    }
    if (count > 1)
        quickSort(nullptr, order, order + (count - 1),
                  [](void* c, const OrderSlot* x, const OrderSlot* y) { return compareOrderKeys(c, x, y); });

    vec3 normal = -n;
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t k = order[s].corner;
        ACOLLISION& c = *context.contacts.pushDefault();
        const vec3& point = corners[k];
        c.point = point;
        c.normal = normal;
        c.impulse = entry && k < kMeshPairSlots ? entry->warmStart[k] : vec3();
        c.drift = vec3();
        c.objA = &objA;
        c.objB = &objB;
        c.depth = 0.0f;
        c.depthRatio = 0.0f;
        c.orderKey = order[s].orderKey;
        c.pointId = k < 127 ? (uint8_t)k : 255;
        c.flags = 0;
        c.boxB = (uint32_t)second.id;
        c.boxA = (uint32_t)first.id;
        c.islandindex = -1;
        c.materialA = (uint32_t)first.materiali;
        c.materialB = (uint32_t)second.materiali;
        c.pairIndex = -1;
        float approach = dot(normal, objB.pointVelocity(point) - objA.pointVelocity(point));
        float bias = (approach - depth) + 5.0f * settings.gravity;
        c.bias = bias > 0.0f ? bias : 0.0f;
    }
}
