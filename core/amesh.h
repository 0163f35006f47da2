// AMESH: the convex polyhedron that bodies, script builders, figures, roads
// and the editor are made of.
//
// A mesh holds its vertices in its own frame (`verts`), a pose, and the same
// vertices and face planes in the world (`wverts`, `wplanes`). Collision works
// by clipping one mesh by the world face planes of another, so the record also
// carries the bookkeeping that clipping and contact generation need.
//
// Packed polygon list `polys`: each polygon is its corner count n followed by
// n vertex indices, corners counter-clockwise seen from outside. The count is
// read as a signed 16-bit value; a negative count marks a cap face made by a
// clip with cap sign -1, or a polygon taken over by appendMesh. Polygon k's
// plane is entry k of `planes` / `wplanes`.
//
// Refresh order after building or editing: the builder or edit, then update()
// (local planes and box), then setPose() before any world query or collision.
//
// Sums are evaluated in the order written ((a + b) + c) and every length goes
// through fastInvSqrt: results must be the same bits on every machine.
#pragma once

#include "core/arcvector.h"
#include "core/sapregion.h"
#include "core/terrainpatch.h"
#include "core/vecmath.h"

#include <cstdint>

struct ACOLLISIONCONTEXT;
struct APHYSOBJ;

// Running sums of accumulateTetrahedron: six times the volume, the first
// moments (times 6V * 4) and the signed area vector.
struct VolumeAccumulator {
    float sixVolume = 0.0f;
    vec3 moment;
    vec3 area;
};

// Result of clipMeshByPlane when the input is too large to clip (126 or more
// world vertices, or more crossed edges than the cut table holds) or is not a
// polygon list of its vertices (a corner past the vertex count, a polygon
// past the list's end). The output is emptied so that no caller goes on with
// a stale mesh.
constexpr float kClipRefused = -2.0f;

// What happened to the cap of a clip (the optional report of clipMeshByPlane).
enum ClipCapStatus : int32_t {
    ClipCapClosed = 0,       // closed (or nothing to close)
    ClipCapLeftOpen = 1,     // the tessellator found no valid triangle: no cap was added
    ClipCapChainBroken = 2,  // the cut did not form closed loops: the output was emptied
};

// Results of AMESH::cutByPlane.
enum CutResult : int32_t {
    CutDone = 1,        // cut and closed (an output emptied by the plane counts too)
    CutNothing = 0,     // the plane cut nothing; the mesh is as it was
    CutRefused = -1,    // too large or malformed to clip; the mesh is as it was
    CutCapOpen = -2,    // cut, but the cap could not be triangulated and was left open
    CutBroken = -3,     // the cut did not close (an open surface); the mesh is now empty
};

struct AMESH {
    arcvector<vec3> verts;          // local vertices
    arcvector<vec3> wverts;         // world vertices; clipping results live here only
    arcvector<uint8_t> auxBytes;    // owned by other modules (per-vertex ranks for simplify)
    arcvector<uint16_t> polys;      // packed polygon list
    arcvector<uint16_t> auxIndices; // owned by other modules
    arcvector<uint16_t> edges;      // two vertex indices per edge (buildEdges)
    arcvector<Plane> planes;        // local face planes
    arcvector<Plane> wplanes;       // world face planes
    arcvector<uint16_t> edgeFaces;  // six corner numbers per edge (buildEdges)
    arcvector<uint16_t> triangles;  // fan-triangle corners, then the edge-bridging ones
    arcvector<uint32_t> auxWords;   // owned by other modules
    arcvector<vec3> auxPoints;      // owned by other modules
    uint8_t concave = 0;
    vec3 areaSum;                   // signed area vectors summed by computeVolume
    uint32_t faceLength = 0;        // polys entries holding the faces proper
    uint32_t tailLength = 0;        // polys entries at the end left out by buildEdges
    uint32_t cornerCount = 0;
    uint32_t triangleIndexCount = 0;
    uint32_t cornerCount3 = 0;
    uint32_t halfCornerCount = 0;
    uint32_t edgeCount = 0;
    uint32_t firstCapOffset = 0;    // offset of the first cap polygon after cutByPlane
    int32_t materiali = 0;
    int32_t materialOverride = 0;   // display material, -1 = none
    float density = 0.0f;
    float breakTerm = 0.0f;
    vec3 boxMin, boxMax;            // local bounding box
    vec3 wboxMin, wboxMax;          // world bounding box
    vec3 wcentre;
    vec3 lastQueryPos;              // world centre at the last static-geometry test
    vec3 centre;                    // local centre that radius is measured from
    Transform pose;
    float radius = 0.0f;
    vec3 poseY, poseZ;
    vec3 offset;                    // accumulated translate()
    uint8_t sphereFlag = 0;
    uint8_t auxFlag = 0;
    vec3 meshScale;                 // the record's scale triple, (1, 1, 1) after reset
    // Offset of each polygon's count entry (lists may pass 65535), built on
    // demand by raycast. Every builder, edit and clip that rewrites polys
    // drops it, so that it never names the polygons of an earlier shape.
    arcvector<uint32_t> polyOffsets;
    float minCutDistance = 0.0f;    // nearest dropped vertex of the last clip, 1e35 when none
    uint32_t auxValue = 0;
    uint32_t planeState = 0;
    int32_t id = 0;                 // broad-phase box id, -1 = none
    vec3 largestArea;               // area vector of the polygon that contributes most
    SapRegion staticRegion;
    TerrainPatch terrainPatch;

    AMESH();
    ~AMESH() = default;  // members release in reverse order, terrainPatch first
    AMESH(const AMESH& other);
    AMESH& operator=(const AMESH& other);

    // --- record and life cycle ---
    void reset();
    void indexPolygons();
    int32_t polygonStart(int32_t k) const;
    void update();
    void setPose(const Transform& t);
    void computeFacePlanes();
    void computeWorldPlanes();
    void updateWorldBox();
    void computeRadius();
    void worldToLocal(const Transform& t);
    void freeEdges();

    // --- builders and edits ---
    void makeBox(const vec3& h, const Transform& t);
    void makeCylinder(const vec3& a, float radiusA, const vec3& b, float radiusB, int32_t segments);
    // Returns false (and builds nothing) for a level above kMaxSphereLevel.
    bool makeSphere(int32_t level);
    void makeTetrahedron();
    void addTriangle(uint16_t a, uint16_t b, uint16_t c);
    void addQuad(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    void appendMesh(const AMESH& other);
    void appendWorldMesh(const AMESH& other);
    void translate(const vec3& t);
    void scale(const vec3& s);
    void mirrorX(float c);
    // list: a count n, then n vertex indices.
    void slideVerticesToPlane(const Plane& plane, const int16_t* list);

    // --- queries and mass ---
    void raycast(RayHit& hit, uint32_t object, int32_t part, float side) const;
    bool containsPoint(const vec3& p) const;
    float distanceTo(const vec3& p, vec3* nearest) const;
    float shortestEdge();
    float computeVolume(vec3& centroid, const arcvector<vec3>& points);
    void addInertia(float tensor[9]) const;
    void fitSphere();
    bool hasConcaveCorner() const;

    // --- clipping ---
    // This mesh becomes the part of source inside every world plane of
    // clipper, each moved outward by margin. Returns false when the clip was
    // refused (a clipper without planes, or a clip too large or malformed);
    // the mesh is then left empty.
    bool clipByMesh(const AMESH& source, const AMESH& clipper, float margin, bool capped);
    // Cuts this mesh in its own frame and keeps the part below the plane.
    CutResult cutByPlane(const Plane& plane, bool triangulate);

    // --- collision (defined by the physics, with the contact generation) ---
    // Whether this posed mesh and other touch; when they do and both objects
    // are given, their contacts go into the context. With a world in the
    // context a non-zero result is a separation; without one, 1.0 means
    // overlapping and 0 apart.
    float collide(const AMESH& other, ACOLLISIONCONTEXT& context, APHYSOBJ* objA, APHYSOBJ* objB) const;

    // --- simplification and edge structure ---
    void simplify(float tolerance);
    void buildEdges();
    Plane edgePlane(int32_t a, int32_t b) const;
    void drawSection(const Plane& plane) const;
    void drawDebug(uint32_t colour, int32_t flag) const;

    // Local planes and box, the common finish of the builders and edits.
    void refreshPlanesAndBox();
};

// Largest sphere subdivision level that the scratch area holds.
constexpr int32_t kMaxSphereLevel = 4;

// Largest world vertex count that clipMeshByPlaneOpen accepts (exclusive).
constexpr uint32_t kOpenClipMaxVertices = 8192;

// Adds the tetrahedron (reference, a, b, c) to the running sums. Inline: it is
// the inner loop of computeVolume, which every mesh contact runs.
inline void accumulateTetrahedron(VolumeAccumulator& acc, const vec3& a, const vec3& b, const vec3& c, float sign)
{
    // Signed volume term det(a, b, c) of the tetrahedron (reference, a, b, c).
    vec3 bc = cross(b, c);
    float det = dot(a, bc);
    acc.sixVolume = acc.sixVolume + det;
    vec3 sum = (a + b) + c;
    acc.moment += sum * det;
    vec3 area = cross(b - a, c - a);
    acc.area += area * sign;
}

// Keeps the part of in (world data) on the inner side of the plane and closes
// the cut with cap polygons of count capSign * n, or with triangles from the
// tessellator. Returns 0 when everything was dropped or in is empty, -1 when
// capSign is -1 and nothing was dropped (out then holds only in's vertices),
// kClipRefused when in is too large or malformed, else the largest distance
// of a dropped vertex. capStatus, when given, reports what happened to the cap.
float clipMeshByPlane(AMESH& out, const AMESH& in, const Plane& plane, float capSign, bool triangulate,
                      ClipCapStatus* capStatus = nullptr);

// Largest world vertex count that clipMeshByPlane accepts.
constexpr uint32_t kClipMaxVertices = 125;

// Whether clipMeshByPlane, given vertices that all lie in the box lo..hi,
// would find every one of them inside the plane (distance below 0). The box
// corner farthest along the normal goes through the clip's own distance
// sum: rounding never reverses an order, so no vertex's sum exceeds the
// corner's. A NaN anywhere answers false.
inline bool boxInsidePlane(const vec3& lo, const vec3& hi, const Plane& plane)
{
    const vec3& n = plane.normal;
    float x = n.x >= 0.0f ? hi.x : lo.x;
    float y = n.y >= 0.0f ? hi.y : lo.y;
    float z = n.z >= 0.0f ? hi.z : lo.z;
    return ((y * n.y + x * n.x) + z * n.z) - plane.d < 0.0f;
}

// Distance between the convex hulls of two point sets, by a simplex search
// over their difference A - B: the separation on a finishing exit (direction,
// when given, then receives the unit separating direction), and 0 when the
// hulls overlap or the search cannot decide (it cannot start, or does not
// settle within its iterations).
float convexSeparation(vec3* direction, const vec3* a, uint32_t countA, const vec3* b, uint32_t countB);

// The same for large meshes, without a cap: keeps the vertices below the plane
// (keepOutside 0) or at and above it (keepOutside 1). out's wplanes receive the
// plane of the input polygon each output polygon came from. Returns false and
// leaves out empty when in has kOpenClipMaxVertices or more world vertices,
// the cut crosses more edges than the cut table holds, or a polygon names a
// vertex past the count, runs past the list's end or has no world plane.
bool clipMeshByPlaneOpen(AMESH& out, const AMESH& in, const Plane& plane, int32_t keepOutside);
