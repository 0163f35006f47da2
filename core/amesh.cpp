// Mesh record: construction, copying, reset, the polygon index, and the
// refresh of planes, pose and boxes.
#include "core/amesh.h"
#include "core/lanes3.h"

namespace {

// Entries taken by a polygon with the given signed count. The walks step over
// |n| corners so that a stray cap count can never send them backwards.
uint32_t polygonStride(int32_t n)
{
    return (uint32_t)(n < 0 ? -n : n) + 1;
}

// Local box of a vertex list: both corners start at the first vertex; a
// component replaces the maximum when greater and the minimum when not
// greater or equal (so a NaN lands in the minimum).
void boxOf(const arcvector<vec3>& points, vec3& lo, vec3& hi)
{
    if (points.empty()) {
        lo = vec3();
        hi = vec3();
        return;
    }
    using namespace lanes3;
    const vec3* p = points.begin();
    const uint32_t count = points.size();
    f4 low = load(p[0]);
    f4 high = low;
    for (uint32_t i = 1; i < count; ++i) {
        f4 v = load(p[i]);
        high = higherOf(v, high);
        low = notAtLeast(v, low);
    }
    lo = vec3Of(low);
    hi = vec3Of(high);
}

// One plane per polygon from the fan cross products of the given vertices.
void planesOf(const arcvector<uint16_t>& polys, const arcvector<vec3>& v, arcvector<Plane>& out)
{
    out.clear();
    uint32_t at = 0;
    uint32_t end = polys.size();
    while (at < end) {
        int32_t n = (int16_t)polys[at];
        vec3 normal;
        float d = 0.0f;
        if (n >= 1) {
            const vec3& p0 = v[polys[at + 1]];
            for (int32_t j = 2; j < n; ++j) {
                vec3 e1 = v[polys[at + j]] - p0;
                vec3 e2 = v[polys[at + 1 + j]] - p0;
                normal += cross(e1, e2);
            }
            float s = (normal.x * normal.x + normal.y * normal.y) + normal.z * normal.z;
            if (s != 0.0f) normal *= fastInvSqrt(s);
            d = (normal.x * p0.x + normal.y * p0.y) + normal.z * p0.z;
        }
        Plane plane;
        plane.normal = normal;
        plane.d = d;
        out.push_back(plane);
        at += polygonStride(n);
    }
}

}  // namespace

AMESH::AMESH()
{
    initShapeExtras(terrainPatch);
    pose.x = pose.y = pose.z = pose.pos = vec3();
    reset();
}

AMESH::AMESH(const AMESH& other) : AMESH()
{
    *this = other;
}

AMESH& AMESH::operator=(const AMESH& o)
{
    if (&o == this) return *this;
    verts.assign(o.verts);
    wverts.assign(o.wverts);
    auxBytes.assign(o.auxBytes);
    polys.assign(o.polys);
    auxIndices.assign(o.auxIndices);
    edges.assign(o.edges);
    planes.assign(o.planes);
    wplanes.assign(o.wplanes);
    edgeFaces.assign(o.edgeFaces);
    triangles.assign(o.triangles);
    auxWords.assign(o.auxWords);
    auxPoints.assign(o.auxPoints);
    concave = o.concave;
    areaSum = o.areaSum;
    faceLength = o.faceLength;
    tailLength = o.tailLength;
    cornerCount = o.cornerCount;
    triangleIndexCount = o.triangleIndexCount;
    cornerCount3 = o.cornerCount3;
    halfCornerCount = o.halfCornerCount;
    edgeCount = o.edgeCount;
    firstCapOffset = o.firstCapOffset;
    materiali = o.materiali;
    materialOverride = o.materialOverride;
    density = o.density;
    breakTerm = o.breakTerm;
    boxMin = o.boxMin;
    boxMax = o.boxMax;
    wboxMin = o.wboxMin;
    wboxMax = o.wboxMax;
    wcentre = o.wcentre;
    lastQueryPos = o.lastQueryPos;
    centre = o.centre;
    pose = o.pose;
    radius = o.radius;
    poseY = o.poseY;
    poseZ = o.poseZ;
    offset = o.offset;
    sphereFlag = o.sphereFlag;
    auxFlag = o.auxFlag;
    meshScale = o.meshScale;
    polyOffsets.assign(o.polyOffsets);
    minCutDistance = o.minCutDistance;
    auxValue = o.auxValue;
    planeState = o.planeState;
    id = o.id;
    largestArea = o.largestArea;
    staticRegion.assign(o.staticRegion);
    terrainPatch.assign(o.terrainPatch);
    return *this;
}

void AMESH::reset()
{
    id = -1;
    materialOverride = -1;
    staticRegion.stamp = 0xFFFFFFFFu;
    density = 1.0f;
    meshScale = vec3(1.0f, 1.0f, 1.0f);
    concave = 0;
    sphereFlag = 0;
    auxFlag = 0;
    areaSum = vec3();
    faceLength = 0;
    tailLength = 0;
    cornerCount = 0;
    triangleIndexCount = 0;
    cornerCount3 = 0;
    halfCornerCount = 0;
    edgeCount = 0;
    firstCapOffset = 0;
    breakTerm = 0.0f;
    planeState = 0;
    materiali = 0;
    boxMin = boxMax = wboxMin = wboxMax = vec3();
    wcentre = vec3();
    lastQueryPos = vec3();
    centre = vec3();
    pose.x = pose.y = pose.z = pose.pos = vec3();
    radius = 0.0f;
    poseY = poseZ = vec3();
    offset = vec3();
    // Emptied with their capacity kept: meshes are reused every step.
    verts.clear();
    wverts.clear();
    polys.clear();
    auxIndices.clear();
    edges.clear();
    planes.clear();
    wplanes.clear();
    edgeFaces.clear();
    triangles.clear();
    polyOffsets.clear();
    staticRegion.hits.clear();
}

void AMESH::indexPolygons()
{
    polyOffsets.clear();
    uint32_t at = 0;
    while (at < polys.size()) {
        polyOffsets.push_back(at);
        at += polygonStride((int16_t)polys[at]);
    }
}

int32_t AMESH::polygonStart(int32_t k) const
{
    if (k < 1) return 0;
    uint32_t at = 0;
    for (int32_t i = 0; i < k; ++i) {
        if (!(at < polys.size())) assertFail("index<last", "amesh", 3100, (int)at, k);
        at += polygonStride((int16_t)polys[at]);
    }
    return (int32_t)at;
}

// Planes are rebuilt from polys only after polys changed, so the polygon
// index goes with them.
void AMESH::computeFacePlanes()
{
    planeState = 0;
    polyOffsets.clear();
    planesOf(polys, verts, planes);
}

void AMESH::computeWorldPlanes()
{
    polyOffsets.clear();
    planesOf(polys, wverts, wplanes);
}

void AMESH::update()
{
    planeState = 0;
    computeFacePlanes();
    boxOf(verts, boxMin, boxMax);
}

void AMESH::refreshPlanesAndBox()
{
    update();
}

void AMESH::setPose(const Transform& t)
{
    using namespace lanes3;
    pose = t;
    // Both lists are sized here, so the loops go through plain pointers. Lane
    // k of each sum is component k of Transform::apply / rotate.
    const f4 ax = load(t.x), ay = load(t.y), az = load(t.z), origin = load(t.pos);
    const uint32_t vertexCount = verts.size();
    wverts.resize(vertexCount);
    const vec3* local = verts.begin();
    vec3* world = wverts.begin();
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const vec3& p = local[i];
        store(world[i], ((splat(p.x) * ax + splat(p.y) * ay) + splat(p.z) * az) + origin);
    }
    const uint32_t planeCount = planes.size();
    wplanes.resize(planeCount);
    const Plane* localPlanes = planes.begin();
    Plane* worldPlanes = wplanes.begin();
    for (uint32_t i = 0; i < planeCount; ++i) {
        const Plane& p = localPlanes[i];
        f4 n = (splat(p.normal.x) * ax + splat(p.normal.y) * ay) + splat(p.normal.z) * az;
        float s = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
        if (s != 0.0f) n *= splat(fastInvSqrt(s));
        Plane& w = worldPlanes[i];
        store(w.normal, n);
        w.d = ((t.pos.x * n[0] + t.pos.y * n[1]) + t.pos.z * n[2]) + p.d;
    }
    poseY = t.y;
    poseZ = t.z;
    wcentre = t.apply(centre);
}

void AMESH::updateWorldBox()
{
    boxOf(wverts, wboxMin, wboxMax);
}

void AMESH::computeRadius()
{
    float s = 0.0f;
    for (uint32_t i = 0; i < verts.size(); ++i) {
        vec3 d = verts[i] - centre;
        float q = (d.x * d.x + d.y * d.y) + d.z * d.z;
        if (q > s) s = q;
    }
    radius = s == 0.0f ? 0.0f : fastInvSqrt(s) * s;
}

void AMESH::worldToLocal(const Transform& t)
{
    verts.resize(wverts.size());
    for (uint32_t i = 0; i < wverts.size(); ++i) verts[i] = t.applyInverse(wverts[i]);
}

void AMESH::freeEdges()
{
    edges.release();
    triangles.release();
}
