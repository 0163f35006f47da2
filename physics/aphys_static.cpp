// Collision of moving shapes with the static geometry: the world's static
// meshes (roads, fixed structures, trigger meshes) and the terrain.
//
// Candidates come from a cache of cells. For a position and a size the cache
// hands out a private broad phase over the static polygons near that cell,
// and every shape keeps a persistent region query on it, so that from step to
// step only the polygons entering or leaving its box change. Every polygon
// and terrain triangle near a shape also keeps the clearance of its last test,
// reduced each step by how far the shape may have moved, so a resting shape
// tests a polygon again only when it may have reached it.
#include "physics/aphys.h"

#include "core/maths.h"
#include "core/quicksort.h"
#include "core/log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int32_t kTopLevel = (int32_t)StaticCellLevels - 1;

int compareU32(void*, const uint32_t* a, const uint32_t* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }

int32_t levelOfSize(float size)
{
    // floor(log2(size * 64)) + 1, by the engine's own logarithm.
    float l = seriesLog(size * 64.0f) * 1.44269504f;
    int32_t level = truncToInt32(std::floor((double)l)) + 1;
    if (level < 0) level = 0;
    if (level > kTopLevel) level = kTopLevel;
    if (!(l == l)) level = 0;
    return level;
}

// The level of a size. Shapes ask for the same few sizes step after step and
// the level depends on the size's bits alone, so each thread keeps the levels
// of the sizes it met last instead of working the logarithm out again.
int32_t cellLevel(float size)
{
    struct Remembered {
        uint32_t bits = 0;
        int32_t level = -1;  // none yet
    };
    // The show's figures alone bring a hundred or more different radii: the
    // table is large enough that they seldom push each other out.
    constexpr uint32_t kSlots = 1024;
    thread_local Remembered remembered[kSlots];
    const uint32_t bits = std::bit_cast<uint32_t>(size);
    Remembered& slot = remembered[(bits ^ (bits >> 10) ^ (bits >> 20)) & (kSlots - 1)];
    if (slot.level < 0 || slot.bits != bits) {
        slot.bits = bits;
        slot.level = levelOfSize(size);
    }
    return slot.level;
}

int32_t cellCoordinate(float p, int32_t level)
{
    int32_t c = truncToInt32(std::floor((double)(p * 16.0f + 8192.0f)));
    return c >> level;
}

// World extent of cell c on one axis at a level.
void cellExtent(int32_t c, int32_t level, float& lo, float& hi)
{
    double size = (double)(1u << level);
    double start = (double)c * size - 8192.0;
    lo = (float)(start / 16.0);
    hi = (float)((start + size) / 16.0);
}

// The box a cell takes polygons from: its extent widened by a quarter of the
// cell size on every side.
void cellBox(int32_t cx, int32_t cy, int32_t cz, int32_t level, vec3& lo, vec3& hi)
{
    cellExtent(cx, level, lo.x, hi.x);
    cellExtent(cy, level, lo.y, hi.y);
    cellExtent(cz, level, lo.z, hi.z);
    float margin = (float)((double)(1u << level) / 16.0 * 0.25);
    lo = lo - vec3(margin, margin, margin);
    hi = hi + vec3(margin, margin, margin);
}

// The corners of static polygon `offset` of a mesh (at most 256 taken).
uint32_t polygonCorners(const AMESH& mesh, uint32_t offset, vec3* out)
{
    int32_t c = (int16_t)mesh.polys[offset];
    uint32_t count = (uint32_t)(c < 0 ? -c : c);
    if (count > kMaxPolygonCorners) count = kMaxPolygonCorners;
    for (uint32_t j = 0; j < count; ++j) out[j] = mesh.wverts[mesh.polys[offset + 1 + j]];
    return count;
}

void boundsOf(const vec3* p, uint32_t count, vec3& lo, vec3& hi)
{
    lo = hi = p[0];
    for (uint32_t i = 1; i < count; ++i) {
        if (p[i].x < lo.x) lo.x = p[i].x;
        if (p[i].y < lo.y) lo.y = p[i].y;
        if (p[i].z < lo.z) lo.z = p[i].z;
        if (p[i].x > hi.x) hi.x = p[i].x;
        if (p[i].y > hi.y) hi.y = p[i].y;
        if (p[i].z > hi.z) hi.z = p[i].z;
    }
}

bool boxesMeet(const vec3& aLo, const vec3& aHi, const vec3& bLo, const vec3& bHi)
{
    return aLo.x <= bHi.x && aHi.x >= bLo.x && aLo.y <= bHi.y && aHi.y >= bLo.y && aLo.z <= bHi.z &&
           aHi.z >= bLo.z;
}

void addPolygonBox(SapDist& cell, const APHYSSCENE& world, uint32_t owner)
{
    const AMESH& mesh = world.staticMeshes[owner >> kPolygonOffsetBits];
    // Left unset: an array of vec3 would be zeroed for every box (3 KB), and
    // polygonCorners writes every corner that is read.
    alignas(vec3) unsigned char cornerBytes[kMaxPolygonCorners * sizeof(vec3)];
    vec3* corners = std::launder(reinterpret_cast<vec3*>(cornerBytes));
    uint32_t count = polygonCorners(mesh, owner & ((1u << kPolygonOffsetBits) - 1), corners);
    if (count == 0) return;
    vec3 lo, hi;
    boundsOf(corners, count, lo, hi);
    int32_t id = cell.addBox(owner, 0, 1);
    cell.setBox(id, lo, hi);
}

SapDist* cellAt(APHYSSCENE& world, const vec3& centre, int32_t level, uint32_t lastStamp = 0xFFFFFFFFu);

// Static meshes a top-level cell takes polygons from: polygon locators hold
// 13 bits of mesh index and 19 of offset, so larger meshes or lists cannot be
// addressed and are left out.
uint32_t addressableMeshes(const APHYSSCENE& world)
{
    const uint32_t meshes = world.staticMeshes.size();
    return meshes > (1u << (32 - kPolygonOffsetBits)) ? 1u << (32 - kPolygonOffsetBits) : meshes;
}

void listStaticPolygons(const APHYSSCENE& world, ASTATICCELLCACHE& top)
{
    const uint32_t meshes = addressableMeshes(world);
    top.polygons.clear();
    top.meshPolygons.clear();
    top.meshSkins.clear();
    top.edgeNormals.clear();
    top.meshEdgeNormals.clear();
    vec3 corners[kMaxPolygonCorners];
    for (uint32_t s = 0; s < meshes; ++s) {
        top.meshPolygons.push_back(top.polygons.size());
        const AMESH& mesh = world.staticMeshes[s];
        const uint32_t normalsFrom = top.edgeNormals.size();
        const StaticSkin skin = staticSkinOf(mesh, &top.edgeNormals);
        top.meshSkins.push_back(skin);
        top.meshEdgeNormals.push_back(skin == SolidSkin ? normalsFrom : kNoEdgeNormals);
        if (mesh.wverts.empty()) continue;
        uint32_t at = 0;
        while (at < mesh.polys.size() && at < (1u << kPolygonOffsetBits)) {
            int32_t c = (int16_t)mesh.polys[at];
            uint32_t n = (uint32_t)(c < 0 ? -c : c);
            uint32_t count = polygonCorners(mesh, at, corners);
            if (count > 0) {
                ASTATICPOLYGONBOX* box = top.polygons.pushDefault();
                box->locator = (s << kPolygonOffsetBits) + at;
                boundsOf(corners, count, box->lo, box->hi);
            }
            at += n + 1;
        }
    }
    top.meshPolygons.push_back(top.polygons.size());
}

// Cells hold no pointers into themselves (their arrays move as raw bytes),
// so two cells trade storage by trading bytes.
void tradeCells(SapDist& a, SapDist& b)
{
    alignas(SapDist) unsigned char held[sizeof(SapDist)];
    std::memcpy(held, (const void*)&a, sizeof(SapDist));
    std::memcpy((void*)&a, (const void*)&b, sizeof(SapDist));
    std::memcpy((void*)&b, held, sizeof(SapDist));
}

// Gives a new, empty cell the spare storage that best fits `boxes` boxes:
// the smallest that holds them, else the largest.
void takeSpareCell(ASTATICCELLCACHE& cache, SapDist& cell, uint32_t boxes)
{
    arcvector<SapDist>& spares = cache.spareCells;
    if (spares.empty() || cell.newboxcnt != 0) return;
    uint32_t best = 0;
    for (uint32_t i = 1; i < spares.size(); ++i) {
        const uint32_t have = spares[i].boxes.capacity(), bestHave = spares[best].boxes.capacity();
        const bool fits = have >= boxes, bestFits = bestHave >= boxes;
        if (fits != bestFits ? fits : (fits ? have < bestHave : have > bestHave)) best = i;
    }
    const uint32_t last = spares.size() - 1;
    if (best != last) tradeCells(spares[best], spares[last]);
    const uint32_t stamp = cell.stamp;
    tradeCells(cell, spares[last]);
    spares.resize(last);
    cell.clear();
    cell.stamp = stamp;
}

void fillCell(APHYSSCENE& world, SapDist& cell, int32_t level, const vec3& centre, const vec3& lo, const vec3& hi)
{
    if (level == kTopLevel) {
        ASTATICCELLCACHE& top = world.staticCellCache[kTopLevel];
        const uint32_t meshes = addressableMeshes(world);
        if (top.meshPolygons.size() != meshes + 1) listStaticPolygons(world, top);
        // Counted first, so that the cell's lists are sized once.
        for (int pass = 0; pass < 2; ++pass) {
            uint32_t found = 0;
            for (uint32_t s = 0; s < meshes; ++s) {
                const AMESH& mesh = world.staticMeshes[s];
                if (mesh.auxFlag & 1u) continue;  // switched off
                if (mesh.wverts.empty() || !boxesMeet(mesh.wboxMin, mesh.wboxMax, lo, hi)) continue;
                const ASTATICPOLYGONBOX* box = top.polygons.begin() + top.meshPolygons[s];
                const ASTATICPOLYGONBOX* const end = top.polygons.begin() + top.meshPolygons[s + 1];
                for (; box != end; ++box) {
                    if (!boxesMeet(box->lo, box->hi, lo, hi)) continue;
                    ++found;
                    if (pass == 0) continue;
                    int32_t id = cell.addBox(box->locator, 0, 1);
                    cell.setBox(id, box->lo, box->hi);
                }
            }
            if (pass == 0) {
                takeSpareCell(top, cell, found);
                cell.reserveBoxes(cell.newboxcnt + found);
            }
        }
    } else {
        // Built from the cell two levels up, so only the top level scans the
        // whole mesh list.
        int32_t up = level + 2 < kTopLevel ? level + 2 : kTopLevel;
        SapDist* parent = cellAt(world, centre, up);
        SapRegion& region = world.staticCellCache[level].parentQuery;
        parent->regionQuery(region, lo, hi, 1);
        takeSpareCell(world.staticCellCache[level], cell, region.hits.size());
        cell.reserveBoxes(cell.newboxcnt + region.hits.size());
        for (uint32_t i = 0; i < region.hits.size(); ++i) addPolygonBox(cell, world, region.hits[i].owner);
    }
    cell.rebuild();
}

// Stack of the scratch planes that cut one piece out of a moving mesh.
struct PieceCut {
    Plane plane;
    float capSign;
};

}  // namespace

ASTATICCELLCACHE::ASTATICCELLCACHE()
{
    for (uint32_t i = 0; i < kStaticCellBuckets; ++i) heads[i] = kNoStaticCell;
}

void ASTATICCELLCACHE::reset()
{
    clearStaticCellLevel(*this);
    polygons.clear();
    meshPolygons.clear();
    meshSkins.clear();
    edgeNormals.clear();
    meshEdgeNormals.clear();
}

void clearStaticCellLevel(ASTATICCELLCACHE& level)
{
    // Sized once: growing step by step moved the spares again each time.
    const uint32_t spares = level.spareCells.size() + level.records.size();
    if (level.spareCells.capacity() < spares) level.spareCells.reserve((size_t)spares * sizeof(SapDist));
    for (ASTATICCELL& record : level.records) {
        SapDist* spare = level.spareCells.pushDefault();
        tradeCells(*spare, record.cell);
        spare->clear();
    }
    for (uint32_t i = 0; i < kStaticCellBuckets; ++i) level.heads[i] = kNoStaticCell;
    level.records.clear();
}

SapDist* staticCell(APHYSSCENE& world, const vec3& centre, float size) { return cellAt(world, centre, cellLevel(size)); }

namespace {

// The cell of a position at a level when it has been made, else null. Reads
// only: collision workers call it side by side while no cell is made.
const SapDist* findCellAt(const APHYSSCENE& world, const vec3& centre, int32_t level, uint32_t lastStamp)
{
    int32_t cx = cellCoordinate(centre.x, level);
    int32_t cy = cellCoordinate(centre.y, level);
    int32_t cz = cellCoordinate(centre.z, level);
    const ASTATICCELLCACHE& cache = world.staticCellCache[level];

    // A shape mostly asks for the cell it asked for last step, and its stamp
    // names that record: records are stamped in the order they are made, so
    // the stamp less the first record's is the index. This saves the bucket
    // lookup (a cache miss in a 16 KB table). The coordinates decide, as
    // below: a level holds one record per cell, so a record with them is the
    // one the buckets would give.
    if ((lastStamp & 15u) == (uint32_t)level && !cache.records.empty()) {
        uint32_t index = ((lastStamp >> 4) - (cache.records[0].cell.stamp >> 4)) & 0x0FFFFFFFu;
        if (index < cache.records.size()) {
            const ASTATICCELL& r = cache.records[index];
            if (r.cx == cx && r.cy == cy && r.cz == cz) return &r.cell;
        }
    }

    uint32_t ux = (uint32_t)cx, uy = (uint32_t)cy, uz = (uint32_t)cz;
    uint32_t bucket = ((uz * 732u + ux) + uy * 99u) & (kStaticCellBuckets - 1);
    uint32_t key = (ux * 77u + uz * 74u) + uy * 99u;
    // The key alone may be shared by two cells: the coordinates decide.
    for (uint32_t i = cache.heads[bucket]; i != kNoStaticCell; i = cache.records[i].next) {
        const ASTATICCELL& r = cache.records[i];
        if (r.key == key && r.cx == cx && r.cy == cy && r.cz == cz) return &r.cell;
    }
    return nullptr;
}

SapDist* cellAt(APHYSSCENE& world, const vec3& centre, int32_t level, uint32_t lastStamp)
{
    if (const SapDist* found = findCellAt(world, centre, level, lastStamp)) return const_cast<SapDist*>(found);
    int32_t cx = cellCoordinate(centre.x, level);
    int32_t cy = cellCoordinate(centre.y, level);
    int32_t cz = cellCoordinate(centre.z, level);
    ASTATICCELLCACHE& cache = world.staticCellCache[level];

    uint32_t ux = (uint32_t)cx, uy = (uint32_t)cy, uz = (uint32_t)cz;
    uint32_t bucket = ((uz * 732u + ux) + uy * 99u) & (kStaticCellBuckets - 1);
    uint32_t key = (ux * 77u + uz * 74u) + uy * 99u;
    if (cache.records.size() >= kStaticCellsPerLevel) clearStaticCellLevel(cache);
    // A level's record list gets its full size with its first record: grown
    // step by step it moved every record to new memory, a megabyte at the
    // last steps, in the middle of play.
    if (cache.records.capacity() < kStaticCellsPerLevel)
        cache.records.reserve((size_t)kStaticCellsPerLevel * sizeof(ASTATICCELL));
    uint32_t index = cache.records.size();
    ASTATICCELL* r = cache.records.pushDefault();
    r->key = key;
    r->cx = cx;
    r->cy = cy;
    r->cz = cz;
    r->next = cache.heads[bucket];
    cache.heads[bucket] = index;
    r->cell.clear();
    // A stamp of its own per cell made, so that a region never continues
    // incrementally on another cell that shares a bucket or a key.
    r->cell.stamp = (cache.stampCounter++ << 4) | (uint32_t)level;

    vec3 lo, hi;
    cellBox(cx, cy, cz, level, lo, hi);
    fillCell(world, r->cell, level, centre, lo, hi);
    // Filling may have grown other levels only; this level's record stays put.
    return &cache.records[index].cell;
}

// Object index, shape number and set number in the merge key of a static set.
uint64_t staticMergeKey(uint32_t object, uint32_t shape, uint32_t set)
{
    return (1ull << 63) | ((uint64_t)object << 40) | ((uint64_t)(shape & 0xFFFFu) << 24) | (set & 0xFFFFFFu);
}

void appendStaticPair(ACOLLISIONCONTEXT& context, uint32_t pairNumber, uint32_t begin, uint64_t mergeKey,
                      const APUSHINGFORCE& push)
{
    ACOLLISIONPAIR* p = context.pairResults.pushDefault();
    p->pairNumber = pairNumber;
    p->contactBegin = begin;
    p->contactEnd = context.contacts.size();
    p->templateWord = 0;
    p->push = push;
    p->mergeKey = mergeKey;
}

// The unit normal of a static polygon from its edges; false for a degenerate
// polygon, which has none.
bool polygonNormal(const vec3* corners, uint32_t count, vec3& n)
{
    n = vec3();
    for (uint32_t j = 2; j < count; ++j) n += cross(corners[j - 1] - corners[0], corners[j] - corners[0]);
    float q = dot(n, n);
    if (!(q > 6.25e-10f)) return false;
    n = n * fastInvSqrt(q);
    return true;
}

// How far the moving mesh reaches along a direction, lowest and highest.
void extentAlong(const AMESH& mesh, const vec3& n, float& lo, float& hi)
{
    lo = hi = dot(n, mesh.wverts[0]);
    for (uint32_t i = 1; i < mesh.wverts.size(); ++i) {
        float h = dot(n, mesh.wverts[i]);
        lo = h < lo ? h : lo;
        hi = h > hi ? h : hi;
    }
}

// Clips a mesh by the cuts in turn into the context's scratch meshes: the
// mesh itself when no cut changed it, null when nothing is left. `flip`
// names the scratch mesh that is free afterwards.
const AMESH* clipInTurn(ACOLLISIONCONTEXT& context, const AMESH& mesh, const PieceCut* cuts, uint32_t cutCount,
                        uint32_t& flip)
{
    const AMESH* current = &mesh;
    for (uint32_t i = 0; i < cutCount; ++i) {
        AMESH& target = context.scratch[flip];
        float r = clipMeshByPlane(target, *current, cuts[i].plane, cuts[i].capSign, false);
        if (r == kClipRefused) return nullptr;
        if (r == -1.0f) continue;  // nothing cut: the input stays
        if (target.wverts.empty()) return nullptr;
        current = &target;
        flip ^= 1u;
    }
    return current;
}

// The walls of the prism over a polygon's edges, facing out: what lies
// inside them all lies over the polygon. Returns their count.
uint32_t prismWalls(const vec3* corners, uint32_t count, const vec3& n, PieceCut* walls)
{
    uint32_t wallCount = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const vec3& a = corners[j == 0 ? count - 1 : j - 1];
        const vec3& b = corners[j];
        vec3 w = cross(b - a, n);
        float wq = dot(w, w);
        if (!(wq > 6.25e-10f)) continue;
        w = w * fastInvSqrt(wq);
        walls[wallCount++] = {Plane{w, dot(w, a)}, 1.0f};
    }
    return wallCount;
}

// Inside a solid a point belongs to the face it lies least deep behind: a
// plate resting on a kerb, its underside a fraction of a millimetre into the
// top, lies 15 cm behind the kerb's side face as well, and that side pushed
// it off the kerb. Across each convex side of the polygon (the neighbour's
// normal leaning out over the side by more than kBisectedEdgeTurn), the
// plane half way between the two faces keeps the piece on this polygon's
// side of it. Coplanar and concave sides keep the prism wall alone. Returns
// the count of cuts written.
constexpr float kBisectedEdgeTurn = 0.1f;
uint32_t solidEdgeBisectors(const vec3* corners, uint32_t count, const vec3& n, const vec3* acrossEdges,
                            PieceCut* cuts)
{
    uint32_t cutCount = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const vec3& a = corners[j == 0 ? count - 1 : j - 1];
        const vec3 out = cross(corners[j] - a, n);
        const vec3& across = acrossEdges[j];
        if (!(dot(across, out) > kBisectedEdgeTurn * out.len())) continue;
        vec3 m = across - n;
        const float mq = dot(m, m);
        if (!(mq > 1.0e-6f)) continue;
        m = m * fastInvSqrt(mq);
        cuts[cutCount++] = {Plane{m, dot(m, a)}, 1.0f};
    }
    return cutCount;
}

// The mesh's width across its thinnest face: the thickness of a plank or
// a plate, whatever its pose; a mesh without face planes counts as thick.
float thinnestWidth(const AMESH& mesh)
{
    float thinnest = 3.0e38f;
    for (uint32_t f = 0; f < mesh.planes.size(); ++f) {
        const Plane& plane = mesh.planes[f];
        float deepest = plane.d;
        for (uint32_t i = 0; i < mesh.verts.size(); ++i) {
            const float h = dot(plane.normal, mesh.verts[i]);
            deepest = h < deepest ? h : deepest;
        }
        const float width = plane.d - deepest;
        thinnest = width < thinnest ? width : thinnest;
    }
    return thinnest;
}

// A thin mesh can pass wholly behind a one-sided surface in one step (a
// plate landing flat, the far end of a long one), and there no longer
// touches it. The surface still holds a mesh that lies in the polygon swept
// back by `sink` (how far the mesh may have moved into it this step, and
// 2 cm), is thinner than that along the normal and reaches no deeper. A
// thin mesh lying across many polygons at a slant (a plank whose far end
// swings down into the ground) is measured by its part over this polygon.
// A thicker mesh under the surface (a car under a bridge) or one placed
// there is left alone. `thinnest` keeps the mesh's thinnest width between
// the calls of one pass (negative until it is needed).
bool sunkBehind(ACOLLISIONCONTEXT& context, const vec3* corners, uint32_t count, const AMESH& mesh,
                const vec3& velocity, float reach, float& thinnest)
{
    vec3 n;
    if (mesh.wverts.empty() || !polygonNormal(corners, count, n)) return false;
    const float sink = sinkDepth(velocity, reach, n);
    const float surface = dot(n, corners[0]);
    float lo, hi;
    extentAlong(mesh, n, lo, hi);
    if (!(lo > surface - sink)) return false;
    if (!(hi - lo < sink)) {
        if (thinnest < 0.0f) thinnest = thinnestWidth(mesh);
        if (!(thinnest < sink)) return false;
        PieceCut walls[kMaxPolygonCorners];
        const uint32_t wallCount = prismWalls(corners, count, n, walls);
        uint32_t flip = 0;
        const AMESH* over = clipInTurn(context, mesh, walls, wallCount, flip);
        if (!over) return false;
        extentAlong(*over, n, lo, hi);
        if (!(lo > surface - sink) || !(hi - lo < sink)) return false;
    }
    alignas(vec3) unsigned char bytes[2 * kMaxPolygonCorners * sizeof(vec3)];
    vec3* swept = std::launder(reinterpret_cast<vec3*>(bytes));
    for (uint32_t j = 0; j < count; ++j) {
        swept[j] = corners[j];
        swept[count + j] = corners[j] - n * sink;
    }
    return convexSeparation(nullptr, swept, 2 * count, mesh.wverts.begin(), mesh.wverts.size()) == 0.0f;
}

bool hasCapFace(const AMESH& piece)
{
    for (uint32_t at = 0; at < piece.polys.size();) {
        int32_t c = (int16_t)piece.polys[at];
        if (c < 0) return true;
        at += (uint32_t)c + 1;
    }
    return false;
}

// The reach of a mesh's turn at a point `distance` from its centre: the
// mesh's reach (its turn times its radius) scaled down to the point. The
// middle of a long plank turning over a kerb moves a centimetre where its
// ends move half a metre.
float reachAt(float reach, float radius, float distance)
{
    return radius > 0.0f && distance < radius ? reach * (distance / radius) : reach;
}

// Cuts from the moving mesh the part behind one static polygon, inside the
// prism over its edges, on a solid's skin on this polygon's side of the
// planes half way to its neighbours (acrossEdges, solidEdgeBisectors), and
// within depthBehindBound, into `piece`. Returns
// false when nothing is left. On a face of a sheet closed on both sides, a
// mesh whose centre lies deeper behind the face than it may have sunk this
// step is the twin face's to answer, and gets no piece.
bool cutPiece(ACOLLISIONCONTEXT& context, const AMESH& mesh, const vec3* corners, uint32_t count, AMESH& piece,
              const vec3& velocity, float reach, const AMESH* closedMesh, bool sheet, const vec3* acrossEdges)
{
    vec3 n;
    if (!polygonNormal(corners, count, n)) return false;
    if (sheet && dot(n, mesh.wcentre - corners[0]) < -sinkDepth(velocity, reach, n)) return false;

    // Left unset, as the corners are: every cut that is read is written.
    alignas(PieceCut) unsigned char cutBytes[(2 * kMaxPolygonCorners + 2) * sizeof(PieceCut)];
    PieceCut* cuts = std::launder(reinterpret_cast<PieceCut*>(cutBytes));
    uint32_t cutCount = 0;
    // Behind the surface, 1 mm in: cap faces on it carry negative counts.
    cuts[cutCount++] = {Plane{n, dot(n, corners[0]) - 0.001f}, -1.0f};
    // The prism walls keep the piece over this polygon alone; they count with
    // the moving mesh's faces, so the normal comes from the surface only.
    cutCount += prismWalls(corners, count, n, cuts + cutCount);
    if (acrossEdges) cutCount += solidEdgeBisectors(corners, count, n, acrossEdges, cuts + cutCount);
    uint32_t flip = 0;
    const AMESH* current = clipInTurn(context, mesh, cuts, cutCount, flip);
    if (!current) return false;
    // Behind, as deep as depthBehindBound allows, with what the piece may
    // have sunk this step: the mesh's velocity into the surface and its turn
    // where the piece lies. A mesh within what it may have sunk without
    // turning is left as it was.
    if (!mesh.wverts.empty()) {
        const float surface = dot(n, corners[0]);
        float lo = surface, hi = surface;
        if (!closedMesh) extentAlong(mesh, n, lo, hi);
        if (closedMesh || surface - lo > sinkDepth(velocity, 0.0f, n)) {
            extentAlong(*current, n, lo, hi);
            float farthest = 0.0f;
            for (const vec3& v : current->wverts) {
                const vec3 r = v - mesh.wcentre;
                const float rr = dot(r, r);
                farthest = rr > farthest ? rr : farthest;
            }
            const float sink = sinkDepth(velocity, reachAt(reach, mesh.radius, fastSqrt(farthest)), n);
            const float bound = depthBehindBound(corners, count, n, sink, closedMesh);
            if (surface - lo > bound) {
                cuts[cutCount++] = {Plane{-n, bound - surface}, 1.0f};
                current = clipInTurn(context, *current, cuts + cutCount - 1, 1, flip);
                if (!current) return false;
            }
        }
    }
    if (!hasCapFace(*current)) {
        // Over this polygon the mesh has sunk wholly behind the surface (see
        // sunkBehind). Its piece there is capped on its own top instead, 1 mm
        // in or a quarter of its depth, so that the surface still gives the
        // normal and the piece's volume is not taken as depth under another
        // piece's cap.
        const AMESH* walled = clipInTurn(context, mesh, cuts + 1, cutCount - 1, flip);
        if (!walled) return false;
        float lo, hi;
        extentAlong(*walled, n, lo, hi);
        const float inset = 0.25f * (hi - lo);
        PieceCut top = {Plane{n, hi - (inset < 0.001f ? inset : 0.001f)}, -1.0f};
        current = clipInTurn(context, *walled, &top, 1, flip);
        if (!current || !hasCapFace(*current)) return false;
    }
    // A cut that changed nothing keeps a copy of the mesh. Gathering reads
    // only the world vertices and polygons.
    piece.wverts.assign(current->wverts);
    piece.polys.assign(current->polys);
    piece.faceLength = 0;
    return true;
}

// Gathers the pieces and makes the contacts of one set. The moving mesh's
// faces count negatively and the static surfaces positively in the gathered
// solid, so the normal points from the moving object into the static side.
void makeSetContacts(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& object, AMESH& mesh,
                     uint32_t pieces, int32_t staticId, int32_t staticMaterial, uint32_t pairNumber,
                     uint64_t mergeKey)
{
    if (pieces == 0 || world.objs.empty()) return;
    AMESH& all = context.intersection;
    all.wverts.clear();
    all.polys.clear();
    all.faceLength = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        AMESH& p = context.tempMeshes[i];
        if (all.wverts.size() + p.wverts.size() > 65536) break;
        p.faceLength = 0;
        all.appendWorldMesh(p);
    }
    for (uint32_t at = 0; at < all.polys.size();) {
        int32_t c = (int16_t)all.polys[at];
        all.polys[at] = (uint16_t)(int16_t)(-c);
        at += (uint32_t)(c < 0 ? -c : c) + 1;
    }

    AMESH& side = context.staticShape;
    side.id = staticId;
    side.materiali = staticMaterial;
    APHYSOBJ& staticObject = world.objs[0];
    const MeshPairEntry* entry = world.pairCache.find((uint32_t)mesh.id, (uint32_t)staticId);
    uint32_t begin = context.contacts.size();
    context.push = APUSHINGFORCE();
    generateMeshContacts(all, context, staticObject, object, mesh, side, entry);
    if (context.contacts.size() > begin) appendStaticPair(context, pairNumber, begin, mergeKey, context.push);
}

// The skin of static mesh s, made with the polygon list, which every cell
// that finds its polygons needs first.
StaticSkin skinOfStaticMesh(const APHYSSCENE& world, uint32_t s)
{
    const arcvector<uint8_t>& skins = world.staticCellCache[kTopLevel].meshSkins;
    return s < skins.size() ? (StaticSkin)skins[s] : OpenSkin;
}

// The normals across the polygon sides of static mesh s when it is a solid's
// skin (staticSkinOf, slot by slot of its polygon list), else null.
const vec3* edgeNormalsOfStaticMesh(const APHYSSCENE& world, uint32_t s)
{
    const ASTATICCELLCACHE& top = world.staticCellCache[kTopLevel];
    if (s >= top.meshEdgeNormals.size() || top.meshEdgeNormals[s] == kNoEdgeNormals) return nullptr;
    const uint32_t start = top.meshEdgeNormals[s];
    return start + world.staticMeshes[s].polys.size() <= top.edgeNormals.size() ? top.edgeNormals.begin() + start
                                                                                : nullptr;
}

// A set of pieces: cuts each polygon's piece into the next scratch mesh; a
// set larger than the scratch array is made in runs of 256 pieces, each run
// its own contact set.
struct SetBuilder {
    APHYSSCENE& world;
    ACOLLISIONCONTEXT& context;
    APHYSOBJ& object;
    AMESH& mesh;
    uint32_t objectIndex;
    uint32_t shape;
    uint32_t& setNumber;
    int32_t staticId = 0;
    int32_t staticMaterial = 0;
    uint32_t pairNumber = 0;
    uint32_t pieces = 0;
    float reach = 0.0f;
    const AMESH* closedMesh = nullptr;
    bool sheet = false;
    // A solid's normals across its polygons' sides (staticSkinOf), or null.
    const vec3* edgeNormals = nullptr;

    void flush()
    {
        makeSetContacts(world, context, object, mesh, pieces, staticId, staticMaterial, pairNumber,
                        staticMergeKey(objectIndex, shape, setNumber++));
        pieces = 0;
    }
    // offset: the polygon's place in its mesh's list, for its edge normals.
    void add(const vec3* corners, uint32_t count, uint32_t offset = 0)
    {
        if (pieces == kTempMeshCount) {
            logInt("TempMeshArray full!!!", 1);
            flush();
        }
        if (cutPiece(context, mesh, corners, count, context.tempMeshes[pieces], object.velocity, reach, closedMesh,
                     sheet, edgeNormals ? edgeNormals + offset + 1 : nullptr))
            ++pieces;
    }
};

// The terrain column or row of a world coordinate.
int32_t sampleOf(float x, float spacing) { return truncToInt32((double)(x / spacing)); }

// The cell a shape collides in. Workers that share the cache only find cells
// (every cell they need was made before they started); a world that collides
// on one thread makes them as it goes.
SapDist* shapeCell(APHYSSCENE& world, const vec3& centre, float size, uint32_t lastStamp, bool makeCells)
{
    int32_t level = cellLevel(size);
    if (makeCells) return cellAt(world, centre, level, lastStamp);
    const SapDist* cell = findCellAt(world, centre, level, lastStamp);
    if (!cell) assertFail("static cell made before the workers", "aphys_static", __LINE__, level, 0);
    return const_cast<SapDist*>(cell);
}

void recordTrigger(ACOLLISIONCONTEXT& context, APHYSOBJ& object, int32_t material)
{
    TRIGGERHIT* hit = context.triggerHits.pushDefault();
    hit->object = &object;
    hit->code = ~(uint32_t)material;
    hit->spare = 0;
}

}  // namespace

float depthBehindBound(const vec3* corners, uint32_t count, const vec3& n, float sink, const AMESH* closedMesh)
{
    float width = 3.0e38f;
    for (uint32_t j = 0; j < count; ++j) {
        const vec3& a = corners[j == 0 ? count - 1 : j - 1];
        vec3 w = cross(n, corners[j] - a);
        const float wq = dot(w, w);
        if (!(wq > 6.25e-10f)) continue;
        w = w * fastInvSqrt(wq);
        float across = 0.0f;
        for (uint32_t k = 0; k < count; ++k) {
            const float h = std::fabs(dot(w, corners[k] - a));
            across = h > across ? h : across;
        }
        width = across < width ? across : width;
    }
    float bound = width > sink ? width : sink;
    if (closedMesh) {
        // The farthest corner of the mesh's box behind the plane, and at
        // least the 2 cm the sink allows a body at rest.
        const float surface = dot(n, corners[0]);
        const vec3& lo = closedMesh->wboxMin;
        const vec3& hi = closedMesh->wboxMax;
        const float far = dot(n, vec3(n.x > 0.0f ? lo.x : hi.x, n.y > 0.0f ? lo.y : hi.y, n.z > 0.0f ? lo.z : hi.z));
        const float solid = surface - far > 0.02f ? surface - far : 0.02f;
        bound = solid < bound ? solid : bound;
    }
    return bound;
}

StaticSkin staticSkinOf(const AMESH& mesh, arcvector<vec3>* acrossSides)
{
    // Each side of each polygon as a directed edge (first vertex in the high
    // half of the upper word) with its slot in the polygon list (the slot of
    // its end corner): sorted, every edge must be there once and its reverse
    // once. The volume (six times it, from the fans of the polygons) tells a
    // solid from a sheet: a sheet's terms cancel to within their rounding.
    const arcvector<vec3>& v = mesh.wverts.empty() ? mesh.verts : mesh.wverts;
    std::vector<uint64_t> sides;
    // For the normals across the sides: each slot's polygon (its count
    // slot), and each polygon's normal there.
    std::vector<uint32_t> polygonOf;
    std::vector<vec3> normalAt;
    if (acrossSides) {
        polygonOf.resize(mesh.polys.size());
        normalAt.resize(mesh.polys.size());
    }
    vec3 corners[kMaxPolygonCorners];
    float volume = 0.0f, terms = 0.0f;
    for (uint32_t at = 0; at < mesh.polys.size();) {
        const int32_t c = (int16_t)mesh.polys[at];
        const uint32_t n = (uint32_t)(c < 0 ? -c : c);
        if (n < 3 || at + n >= mesh.polys.size()) return OpenSkin;
        for (uint32_t j = 1; j <= n; ++j) {
            const uint32_t a = mesh.polys[at + (j == 1 ? n : j - 1)], b = mesh.polys[at + j];
            if (a == b || a >= v.size() || b >= v.size()) return OpenSkin;
            sides.push_back(((uint64_t)((a << 16) | b) << 32) | (at + j));
        }
        const vec3& o = v[0];
        const vec3 first = v[mesh.polys[at + 1]] - o;
        for (uint32_t j = 3; j <= n; ++j) {
            const float term = dot(first, cross(v[mesh.polys[at + j - 1]] - o, v[mesh.polys[at + j]] - o));
            volume += term;
            terms += std::fabs(term);
        }
        if (acrossSides) {
            const uint32_t count = n < kMaxPolygonCorners ? n : kMaxPolygonCorners;
            for (uint32_t j = 0; j < count; ++j) corners[j] = v[mesh.polys[at + 1 + j]];
            polygonNormal(corners, count, normalAt[at]);
            for (uint32_t j = 1; j <= n; ++j) polygonOf[at + j] = at;
        }
        at += n + 1;
    }
    if (sides.size() < 3) return OpenSkin;
    std::sort(sides.begin(), sides.end());
    // Where each side's reverse lies in the sorted list.
    std::vector<uint32_t> reverseOf(sides.size());
    for (uint32_t i = 0; i < sides.size(); ++i) {
        const uint32_t side = (uint32_t)(sides[i] >> 32);
        if (i > 0 && side == (uint32_t)(sides[i - 1] >> 32)) return OpenSkin;
        const uint32_t reverse = (side << 16) | (side >> 16);
        auto it = std::lower_bound(sides.begin(), sides.end(), (uint64_t)reverse << 32);
        if (it == sides.end() || (uint32_t)(*it >> 32) != reverse) return OpenSkin;
        reverseOf[i] = (uint32_t)(it - sides.begin());
    }
    if (!(std::fabs(volume) > 1.0e-5f * terms)) return SheetSkin;
    // Faces turned inward: not a solid this test knows the inside of.
    if (!(volume > 0.0f)) return OpenSkin;
    if (acrossSides) {
        const uint32_t base = acrossSides->size();
        for (uint32_t i = 0; i < mesh.polys.size(); ++i) acrossSides->push_back(vec3());
        for (uint32_t i = 0; i < sides.size(); ++i) {
            const uint32_t slot = (uint32_t)sides[i], reverseSlot = (uint32_t)sides[reverseOf[i]];
            (*acrossSides)[base + slot] = normalAt[polygonOf[reverseSlot]];
        }
    }
    return SolidSkin;
}

void collideMeshes(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& object, AMESH& mesh, float travel,
                   bool makeCells)
{
    vec3 delta = mesh.wcentre - mesh.lastQueryPos;
    mesh.lastQueryPos = mesh.wcentre;
    float reach = travel * mesh.radius;
    float g = world.settings.gravity;
    uint32_t objectIndex = world.indexOf(&object);
    uint32_t shape = (uint32_t)(&mesh - object.ameshes.begin());

    SapDist* cell = shapeCell(world, mesh.wcentre, mesh.radius, mesh.staticRegion.stamp, makeCells);
    // The query reaches round the mesh as far as it may have moved this
    // step: a thin plate falling flat passes wholly through a polygon in one
    // step, and its own box then no longer meets the polygon's.
    const float margin = object.velocity.len() + reach + 0.02f;
    const vec3 grow(margin, margin, margin);
    cell->regionQuery(mesh.staticRegion, mesh.wboxMin - grow, mesh.wboxMax + grow,
                      mesh.staticRegion.stamp != cell->stamp ? 1 : 0);
    mesh.staticRegion.stamp = cell->stamp;

    context.touchedPolygons.clear();
    float thinnest = -1.0f;
    // Left unset: an array of vec3 would be zeroed on every call (3 KB for
    // every moving mesh and step), and polygonCorners writes every corner
    // that is read.
    alignas(vec3) unsigned char cornerBytes[kMaxPolygonCorners * sizeof(vec3)];
    vec3* corners = std::launder(reinterpret_cast<vec3*>(cornerBytes));
    arcvector<SapRegionHit>& hits = mesh.staticRegion.hits;
    for (uint32_t i = 0; i < hits.size(); ++i) {
        SapRegionHit& h = hits[i];
        vec3 dir(h.direction[0], h.direction[1], h.direction[2]);
        h.countdown = h.countdown - ((std::fabs(dot(delta, dir)) + reach) - g) * 1.02f;
        if (h.countdown > 0.0f) continue;
        const AMESH& sm = world.staticMeshes[h.owner >> kPolygonOffsetBits];
        uint32_t count = polygonCorners(sm, h.owner & ((1u << kPolygonOffsetBits) - 1), corners);
        vec3 separating;
        float d = convexSeparation(&separating, corners, count, mesh.wverts.begin(), mesh.wverts.size());
        if (d > 0.0f && sm.materiali >= 0 && sunkBehind(context, corners, count, mesh, object.velocity, reach, thinnest)) d = 0.0f;
        if (d == 0.0f) {
            if (sm.materiali < 0) {
                recordTrigger(context, object, sm.materiali);
            } else {
                context.touchedPolygons.push_back(h.owner);
            }
        }
        h.countdown = d;
        h.direction[0] = separating.x;
        h.direction[1] = separating.y;
        h.direction[2] = separating.z;
    }
    arcvector<uint32_t>& touched = context.touchedPolygons;
    if (touched.size() > 1) quickSort(nullptr, touched.begin(), touched.end() - 1, compareU32);

    // The terrain first.
    context.terrainTriangles.clear();
    const TerrainGrid& terrain = world.terrain;
    if (terrain.sizeX > 1) {
        float sp = terrain.spacing;
        float factor = sp / terrain.verticalScale;
        mesh.terrainPatch.update(sampleOf(mesh.wboxMin.x, sp), sampleOf(mesh.wboxMin.z, sp),
                                 sampleOf(mesh.wboxMax.x, sp), sampleOf(mesh.wboxMax.z, sp));
        arcvector<TerrainCell>& cells = mesh.terrainPatch.cells;
        for (uint32_t i = 0; i < cells.size(); ++i) {
            TerrainCell& cell = cells[i];
            for (int32_t t = 0; t < 2; ++t) {
                TerrainCell::TriangleState& s = cell.triangle[t];
                vec3 dir(s.direction[0], s.direction[1], s.direction[2]);
                s.countdown = s.countdown - ((std::fabs(dot(delta, dir)) + reach) - g) * 1.02f;
                if (s.countdown > 0.0f || mesh.wboxMin.y > cell.topHeight[t]) continue;
                vec3 tri[3];
                TerrainGrid::cellTriangle(cell, tri, t, sp, factor, terrain);
                vec3 separating;
                float d = convexSeparation(&separating, tri, 3, mesh.wverts.begin(), mesh.wverts.size());
                if (d > 0.0f && sunkBehind(context, tri, 3, mesh, object.velocity, reach, thinnest)) d = 0.0f;
                if (d == 0.0f) {
                    for (int k = 0; k < 3; ++k) context.terrainTriangles.push_back(tri[k]);
                }
                s.countdown = d;
                s.direction[0] = separating.x;
                s.direction[1] = separating.y;
                s.direction[2] = separating.z;
            }
        }
    }

    if (touched.empty() && context.terrainTriangles.empty()) return;
    // Nothing is written to the moving mesh: other workers may be testing it
    // against other objects at the same time. (The pieces' face prefixes are
    // cleared before they are gathered; the mesh's own is never read for them.)
    uint32_t setNumber = 0;
    SetBuilder set{world, context, object, mesh, objectIndex, shape, setNumber};
    set.reach = reach;

    if (!context.terrainTriangles.empty()) {
        set.staticId = kTerrainShapeId;
        set.staticMaterial = 0;
        set.pairNumber = ((uint32_t)(-1 + (int32_t)kStaticPairBase) << 16) + (uint32_t)mesh.id;
        for (uint32_t i = 0; i + 2 < context.terrainTriangles.size(); i += 3)
            set.add(&context.terrainTriangles[i], 3);
        set.flush();
    }
    for (uint32_t first = 0; first < touched.size();) {
        uint32_t s = touched[first] >> kPolygonOffsetBits;
        const AMESH& sm = world.staticMeshes[s];
        set.staticId = staticMeshId(s);
        set.staticMaterial = sm.materiali;
        const StaticSkin skin = skinOfStaticMesh(world, s);
        set.closedMesh = skin == SolidSkin ? &sm : nullptr;
        set.sheet = skin == SheetSkin;
        set.edgeNormals = edgeNormalsOfStaticMesh(world, s);
        set.pairNumber = ((first + kStaticPairBase) << 16) + (uint32_t)mesh.id;
        uint32_t k = first;
        for (; k < touched.size() && (touched[k] >> kPolygonOffsetBits) == s; ++k) {
            const uint32_t offset = touched[k] & ((1u << kPolygonOffsetBits) - 1);
            uint32_t count = polygonCorners(sm, offset, corners);
            if (count >= 3) set.add(corners, count, offset);
        }
        set.flush();
        first = k;
    }
}

void prefetchStaticTest(const APHYSSCENE& world, const AELLIPSOID& e)
{
    // The record cellAt finds from the stamp, when the shape stays in its cell.
    uint32_t stamp = e.staticRegion.stamp;
    uint32_t level = stamp & 15u;
    if (level < StaticCellLevels) {
        const arcvector<ASTATICCELL>& records = world.staticCellCache[level].records;
        if (!records.empty()) {
            uint32_t index = ((stamp >> 4) - (records[0].cell.stamp >> 4)) & 0x0FFFFFFFu;
            if (index < records.size()) {
                const char* at = reinterpret_cast<const char*>(&records[index]);
                __builtin_prefetch(at);
                __builtin_prefetch(at + 64);
            }
        }
    }
    const arcvector<SapRegionHit>& hits = e.staticRegion.hits;
    uint32_t bytes = hits.size() * (uint32_t)sizeof(SapRegionHit);
    if (bytes > 256) bytes = 256;
    for (uint32_t at = 0; at < bytes; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(hits.begin()) + at);
}

void collideEllipsoidWithStatic(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& object, AELLIPSOID& e,
                                float travel, bool makeCells)
{
    // The terrain cells are read only after the polygon tests and are rarely
    // still cached from the last step: ask for their first lines now, so the
    // wait overlaps the region query and the polygons.
    const arcvector<TerrainCell>& patchCells = e.terrainPatch.cells;
    uint32_t patchBytes = patchCells.size() * (uint32_t)sizeof(TerrainCell);
    if (patchBytes > 768) patchBytes = 768;
    for (uint32_t at = 0; at < patchBytes; at += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(patchCells.begin()) + at);

    vec3 centre = e.world.pos;
    vec3 delta = centre - e.lastQueryPos;
    e.lastQueryPos = centre;
    float rho = e.radius;
    float g = world.settings.gravity;
    uint32_t objectIndex = world.indexOf(&object);
    uint32_t shape = object.ameshes.size() + (uint32_t)(&e - object.ellipsoids.begin());
    vec3 extent(rho, rho, rho);

    SapDist* cell = shapeCell(world, centre, rho, e.staticRegion.stamp, makeCells);
    cell->regionQuery(e.staticRegion, centre - extent, centre + extent, e.staticRegion.stamp != cell->stamp ? 1 : 0);
    e.staticRegion.stamp = cell->stamp;

    APHYSOBJ* staticObject = world.objs.empty() ? nullptr : &world.objs[0];
    float motion = (delta.len() + travel * rho) - g;
    const EllipsoidMotion moved{object.velocity, travel * rho};
    context.edgeMarks.clear();
    context.vertexMarks.clear();
    context.staticPushes.clear();
    uint32_t begin = context.contacts.size();

    arcvector<SapRegionHit>& hits = e.staticRegion.hits;
    for (uint32_t i = 0; i < hits.size(); ++i) {
        SapRegionHit& h = hits[i];
        h.countdown = h.countdown - motion * 1.02f;
        if (h.countdown > 0.0f) continue;
        uint32_t s = h.owner >> kPolygonOffsetBits;
        const AMESH& sm = world.staticMeshes[s];
        uint32_t offset = h.owner & ((1u << kPolygonOffsetBits) - 1);
        vec3 separating;
        float r;
        if (sm.materiali < 0) {
            r = collideEllipsoidPolygon(e, sm, staticMeshId(s), nullptr, &object, staticObject, 1.0f, offset,
                                        separating);
            // Without a context an overlap reads -1: a touch either way.
            if (r <= 0.0f) recordTrigger(context, object, sm.materiali);
            r = r > 0.0f ? r : 0.0f;
        } else {
            if (!staticObject) continue;
            uint32_t before = context.contacts.size();
            EllipsoidMotion against = moved;
            against.closedMesh = skinOfStaticMesh(world, s) == SolidSkin ? &sm : nullptr;
            r = collideEllipsoidPolygon(e, sm, staticMeshId(s), &context, &object, staticObject, 1.0f, offset,
                                        separating, against);
            if (context.contacts.size() > before) context.staticPushes.push_back(context.push);
        }
        h.countdown = r;
        h.direction[0] = separating.x;
        h.direction[1] = separating.y;
        h.direction[2] = separating.z;
    }

    // Corners and edges already answered by a face or an edge contact of a
    // neighbouring polygon give no contact of their own.
    uint32_t kept = begin;
    for (uint32_t i = begin; i < context.contacts.size(); ++i) {
        if (context.edgeMarks.has(context.contacts[i].islandindex)) continue;
        if (kept != i) {
            context.contacts[kept] = context.contacts[i];
            context.staticPushes[kept - begin] = context.staticPushes[i - begin];
        }
        ++kept;
    }
    if (kept != context.contacts.size()) {
        context.contacts.resize(kept);
        context.staticPushes.resize(kept - begin);
    }

    const TerrainGrid& terrain = world.terrain;
    if (terrain.sizeX > 1 && staticObject) {
        float sp = terrain.spacing;
        float factor = sp / terrain.verticalScale;
        e.terrainPatch.update(sampleOf(centre.x - rho, sp), sampleOf(centre.z - rho, sp), sampleOf(centre.x + rho, sp),
                              sampleOf(centre.z + rho, sp));
        arcvector<TerrainCell>& cells = e.terrainPatch.cells;
        for (uint32_t i = 0; i < cells.size(); ++i) {
            TerrainCell& cell = cells[i];
            for (int32_t t = 0; t < 2; ++t) {
                TerrainCell::TriangleState& s = cell.triangle[t];
                s.countdown = s.countdown - motion * 1.02f;
                if (s.countdown > 0.0f || centre.y - rho > cell.topHeight[t]) continue;
                vec3 tri[3];
                TerrainGrid::cellTriangle(cell, tri, t, sp, factor, terrain);
                uint32_t key = ((uint32_t)cell.y * terrain.sizeX + (uint32_t)cell.x) * 2u + (uint32_t)t;
                vec3 separating;
                uint32_t before = context.contacts.size();
                float r =
                    collideEllipsoidTriangle(e, tri, &context, &object, staticObject, 1.0f, separating, 0, key, moved);
                if (context.contacts.size() > before) context.staticPushes.push_back(context.push);
                s.countdown = r;
                s.direction[0] = separating.x;
                s.direction[1] = separating.y;
                s.direction[2] = separating.z;
            }
        }
    }

    // A static mesh, or the terrain, is one surface: its contacts with the
    // ellipsoid are one overlap, pushed out once, by the deepest. A push for
    // each would add up (a disc landing flat on a road or fine terrain
    // touches dozens of polygons or triangles, and their sum threw it off).
    // The surfaces touched are few, the contacts may be hundreds: each
    // contact looks among the surfaces' deepest so far (the first of equals).
    arcvector<uint32_t>& deepest = context.deepestContacts;
    deepest.clear();
    for (uint32_t i = begin; i < context.contacts.size(); ++i) {
        const ACOLLISION& c = context.contacts[i];
        uint32_t k = 0;
        while (k < deepest.size() && context.contacts[deepest[k]].boxB != c.boxB) ++k;
        if (k == deepest.size())
            deepest.push_back(i);
        else if (c.depth > context.contacts[deepest[k]].depth)
            deepest[k] = i;
    }
    for (uint32_t i = begin; i < context.contacts.size(); ++i) {
        uint32_t k = 0;
        while (context.contacts[deepest[k]].boxB != context.contacts[i].boxB) ++k;
        if (deepest[k] != i) context.staticPushes[i - begin] = APUSHINGFORCE();
    }

    // One pair record per contact, each with the push written beside it.
    uint32_t end = context.contacts.size();
    for (uint32_t i = begin; i < end; ++i) {
        uint32_t k = i - begin;
        ACOLLISIONPAIR* p = context.pairResults.pushDefault();
        p->pairNumber = ((k + kStaticPairBase) << 16) + (uint32_t)e.boxId;
        p->contactBegin = i;
        p->contactEnd = i + 1;
        p->templateWord = 0;
        p->push = context.staticPushes[k];
        p->mergeKey = staticMergeKey(objectIndex, shape, k);
    }
}

uint32_t missingStaticCells(const APHYSSCENE& world, const APHYSOBJ& object)
{
    uint32_t missing = 0;
    for (const AMESH& m : object.ameshes)
        if (!findCellAt(world, m.wcentre, cellLevel(m.radius), m.staticRegion.stamp)) ++missing;
    for (const AELLIPSOID& e : object.ellipsoids)
        if (!findCellAt(world, e.world.pos, cellLevel(e.radius), e.staticRegion.stamp)) ++missing;
    return missing;
}

void makeStaticCells(APHYSSCENE& world, const APHYSOBJ& object)
{
    // In the order the object's static tests ask for them.
    for (const AMESH& m : object.ameshes) cellAt(world, m.wcentre, cellLevel(m.radius), m.staticRegion.stamp);
    for (const AELLIPSOID& e : object.ellipsoids) cellAt(world, e.world.pos, cellLevel(e.radius), e.staticRegion.stamp);
}

bool staticCellsHaveRoom(const APHYSSCENE& world, uint32_t lookups)
{
    // A lookup makes at most one cell on each level (its own and those two,
    // four, ... levels up that fill it).
    for (const ASTATICCELLCACHE& level : world.staticCellCache)
        if (level.records.size() + lookups > kStaticCellsPerLevel) return false;
    return true;
}

void makeLoadTimeStaticCells(APHYSSCENE& world)
{
    ASTATICCELLCACHE& top = world.staticCellCache[kTopLevel];
    const uint32_t meshes = addressableMeshes(world);
    if (top.meshPolygons.size() != meshes + 1) listStaticPolygons(world, top);
    for (int32_t level = kTopLevel; level >= kTopLevel - kLoadTimeStaticCellLevels + 1; --level) {
        // The cells over the static meshes' bounds, marked where a polygon's
        // box meets the cell's box (the test the cell's filling makes).
        bool any = false;
        vec3 boundsLo, boundsHi;
        for (uint32_t s = 0; s < meshes; ++s) {
            const AMESH& mesh = world.staticMeshes[s];
            if ((mesh.auxFlag & 1u) || top.meshPolygons[s] == top.meshPolygons[s + 1]) continue;
            boundsLo = any ? vec3(std::fmin(boundsLo.x, mesh.wboxMin.x), std::fmin(boundsLo.y, mesh.wboxMin.y),
                                  std::fmin(boundsLo.z, mesh.wboxMin.z))
                           : mesh.wboxMin;
            boundsHi = any ? vec3(std::fmax(boundsHi.x, mesh.wboxMax.x), std::fmax(boundsHi.y, mesh.wboxMax.y),
                                  std::fmax(boundsHi.z, mesh.wboxMax.z))
                           : mesh.wboxMax;
            any = true;
        }
        // Far or broken coordinates leave the cells to be made on first use.
        const auto near = [](const vec3& v) { return std::fabs(v.x) < 1e6f && std::fabs(v.y) < 1e6f && std::fabs(v.z) < 1e6f; };
        if (!any || !near(boundsLo) || !near(boundsHi)) return;
        const float margin = (float)((double)(1u << level) / 16.0 * 0.25);
        int32_t first[3], count[3];
        uint64_t cells = 1;
        for (int a = 0; a < 3; ++a) {
            first[a] = cellCoordinate(boundsLo[a] - margin, level) - 1;
            count[a] = cellCoordinate(boundsHi[a] + margin, level) + 2 - first[a];
            cells *= (uint64_t)count[a];
        }
        // A world too wide for the grid keeps its cells made on first use.
        if (cells > kLoadTimeStaticCellGrid) continue;
        arcvector<uint8_t> marked;
        marked.resize((uint32_t)cells);
        uint32_t markedCount = 0;
        for (uint32_t s = 0; s < meshes; ++s) {
            if (world.staticMeshes[s].auxFlag & 1u) continue;
            const ASTATICPOLYGONBOX* box = top.polygons.begin() + top.meshPolygons[s];
            const ASTATICPOLYGONBOX* const end = top.polygons.begin() + top.meshPolygons[s + 1];
            for (; box != end; ++box) {
                int32_t from[3], to[3];
                for (int a = 0; a < 3; ++a) {
                    from[a] = std::max(cellCoordinate(box->lo[a] - margin, level) - 1, first[a]);
                    to[a] = std::min(cellCoordinate(box->hi[a] + margin, level) + 1, first[a] + count[a] - 1);
                }
                for (int32_t cz = from[2]; cz <= to[2]; ++cz)
                    for (int32_t cy = from[1]; cy <= to[1]; ++cy)
                        for (int32_t cx = from[0]; cx <= to[0]; ++cx) {
                            const uint32_t at = (uint32_t)(((cz - first[2]) * count[1] + (cy - first[1])) * count[0] +
                                                           (cx - first[0]));
                            if (marked[at]) continue;
                            vec3 lo, hi;
                            cellBox(cx, cy, cz, level, lo, hi);
                            if (!boxesMeet(box->lo, box->hi, lo, hi)) continue;
                            marked[at] = 1;
                            ++markedCount;
                        }
            }
        }
        // Room stays for the cells play makes on this level.
        if (markedCount > kLoadTimeStaticCells) continue;
        for (int32_t cz = 0; cz < count[2]; ++cz)
            for (int32_t cy = 0; cy < count[1]; ++cy)
                for (int32_t cx = 0; cx < count[0]; ++cx) {
                    if (!marked[(uint32_t)((cz * count[1] + cy) * count[0] + cx)]) continue;
                    vec3 lo, hi;
                    cellExtent(first[0] + cx, level, lo.x, hi.x);
                    cellExtent(first[1] + cy, level, lo.y, hi.y);
                    cellExtent(first[2] + cz, level, lo.z, hi.z);
                    cellAt(world, (lo + hi) * 0.5f, level);
                }
    }
}
