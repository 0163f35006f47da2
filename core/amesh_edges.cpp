// Topology of a mesh: edge collapse simplification, the edge structure
// (edges, fan and edge-bridging triangles, derived counts, concavity), the
// bisecting plane of an edge, and the debug drawing hooks.
//
// All of these read the polygon list as positive counts; they are not given
// meshes with cap faces.
#include "core/amesh.h"
#include "core/debugdraw.h"

#include <vector>

namespace {

// The sign has to be recovered before it is dropped. A count of -4 is held in the unsigned entry
// as 65532; read as int16_t it is -4 again and comes back as 4.
int32_t absCount(uint16_t entry)
{
    int32_t n = (int16_t)entry;
    return n < 0 ? -n : n;
}

// --- candidate heap of the simplification ---------------------------------

struct KeyHeapEntry {
    // Squared length of the side at the time of the push. It is not updated when an end moves, so
    // simplify compares it with the current length before using the entry.
    float key;
    // The two end vertices, packed by packPair.
    uint64_t payload;
};

// Binary heap with the smallest key at index 0: the new entry rises until its parent is no larger.
// The strict comparison leaves equal keys where they are.
void pushKeyHeap(arcvector<KeyHeapEntry>& heap, float key, uint64_t payload)
{
    heap.push_back(KeyHeapEntry{key, payload});
    uint32_t i = heap.size() - 1;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!(heap[parent].key > heap[i].key)) break;
        KeyHeapEntry t = heap[parent];
        heap[parent] = heap[i];
        heap[i] = t;
        i = parent;
    }
}

// The heap must not be empty, or size() - 1 wraps. The last entry replaces the root and sinks
// toward the smaller child. With a single entry it is copied onto itself, the heap becomes empty
// and the loop ends at once.
uint64_t popKeyHeap(arcvector<KeyHeapEntry>& heap)
{
    uint64_t top = heap[0].payload;
    uint32_t last = heap.size() - 1;
    heap[0] = heap[last];
    heap.resize(last);
    uint32_t i = 0;
    uint32_t n = heap.size();
    for (;;) {
        uint32_t left = 2 * i + 1;
        if (left >= n) break;
        uint32_t child = left;
        if (left + 1 < n && heap[left + 1].key < heap[left].key) child = left + 1;
        if (!(heap[child].key < heap[i].key)) break;
        KeyHeapEntry t = heap[child];
        heap[child] = heap[i];
        heap[i] = t;
        i = child;
    }
    return top;
}

// The order of the pair matters: simplify keeps the first vertex and removes the second. The pair
// (2, 5) packs to 0x200000005.
uint64_t packPair(uint32_t a, uint32_t b)
{
    return ((uint64_t)a << 32) | b;
}

float squaredDistance(const vec3& a, const vec3& b)
{
    vec3 d = b - a;
    return dot(d, d);
}

// Keeps the order of first insertion, which later decides the order in which simplify pushes a
// vertex's sides.
void addUnique(std::vector<uint16_t>& list, uint16_t value)
{
    for (uint16_t v : list)
        if (v == value) return;
    list.push_back(value);
}

void addUniqueOffset(std::vector<uint32_t>& list, uint32_t value)
{
    for (uint32_t v : list)
        if (v == value) return;
    list.push_back(value);
}

bool contains(const std::vector<uint16_t>& list, uint32_t value)
{
    for (uint16_t v : list)
        if (v == value) return true;
    return false;
}

// Whether triangle t, of cross product N, is a sliver: no taller over its
// longest side than a hundredth of the tolerance (limit is the tolerance
// squared). A clip along an edge leaves such slivers behind; their normals
// are rounding noise, so they have no direction to keep, and the collapses
// that remove them must not be refused on them.
bool flatWithin(const vec3 t[3], const vec3& N, float limit)
{
    float longest = squaredDistance(t[0], t[1]);
    float side = squaredDistance(t[1], t[2]);
    if (side > longest) longest = side;
    side = squaredDistance(t[2], t[0]);
    if (side > longest) longest = side;
    // The length of N is longest side times height, so dot(N, N) is longest * height squared,
    // longest being squared already. With tolerance 1 and a longest side of 10 the bound is 0.0001
    // * 100 = 0.01, reached at a height of 0.01. A triangle of zero area passes too.
    return dot(N, N) <= (limit * 0.0001f) * longest;
}

// Follows merges to the vertex that stands for v now. A live vertex maps to itself, and a collapse
// links a removed vertex to one still live, so the walk ends.
uint32_t chainEnd(const std::vector<int32_t>& vmap, uint32_t v)
{
    while ((uint32_t)vmap[v] != v) v = (uint32_t)vmap[v];
    return v;
}

}  // namespace

// Merges the ends of short sides, shortest first, working on wverts. During the loop the polygons
// keep their old vertex numbers and vmap records the merges; only afterwards are the corners
// renamed, the vertices compacted and the polygon list rewritten, in that order, since each pass
// uses the numbering left by the one before.
void AMESH::simplify(float tolerance)
{
    freeEdges();
    uint32_t vertexCount = wverts.size();
    float limit = tolerance * tolerance;
    // Ranks count only when there is exactly one byte per vertex; otherwise every vertex may move.
    bool ranked = auxBytes.size() == vertexCount;
    // Far enough away that a squared distance to it overflows to infinity. Removed vertices still
    // listed as neighbours therefore fail a finite limit and are not pushed again.
    const vec3 removed(-1e35f, -1e35f, -1e35f);

    std::vector<int32_t> vmap(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) vmap[i] = (int32_t)i;
    // Offsets into polys: 32-bit, since long lists pass 65535 entries.
    std::vector<std::vector<uint32_t>> polygonsAt(vertexCount);
    std::vector<std::vector<uint16_t>> neighbours(vertexCount);
    std::vector<uint8_t> isRemoved(vertexCount, 0);

    uint32_t length = polys.size();
    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        // Starting from the last corner makes the closing side count as well. For a count of 0
        // this reads the count entry itself, and the value goes unused.
        uint16_t prev = polys[at + (uint32_t)n];
        for (int32_t j = 1; j <= n; ++j) {
            uint16_t cur = polys[at + (uint32_t)j];
            ORV_CHECK(cur < vertexCount && prev < vertexCount, "amesh", cur, prev);
            addUniqueOffset(polygonsAt[cur], at);
            addUnique(neighbours[cur], prev);
            addUnique(neighbours[prev], cur);
            prev = cur;
        }
        at += (uint32_t)n + 1;
    }

    arcvector<KeyHeapEntry> heap;
    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        uint16_t prev = polys[at + (uint32_t)n];
        for (int32_t j = 1; j <= n; ++j) {
            uint16_t cur = polys[at + (uint32_t)j];
            float l = squaredDistance(wverts[prev], wverts[cur]);
            // Sides of zero length are left out, so a vertex is not paired with itself. A side
            // shared by two polygons is pushed by both; once one entry has been collapsed, the
            // other fails the removed-vertex test.
            if (l != 0.0f && l <= limit) pushKeyHeap(heap, l, packPair(prev, cur));
            prev = cur;
        }
        at += (uint32_t)n + 1;
    }

    for (uint32_t iteration = 0; iteration < 10000000u && !heap.empty(); ++iteration) {
        float l = heap[0].key;
        uint32_t a = (uint32_t)(heap[0].payload >> 32);
        uint32_t b = (uint32_t)(heap[0].payload & 0xFFFFFFFFu);
        float now = squaredDistance(wverts[a], wverts[b]);
        float change = now - l;
        // Entries are not taken out of the heap when their ends change, so stale ones are
        // recognised here: an end is gone, the two are not neighbours, or the squared length
        // differs from the key by 0.001 or more. A key of 0.040 with a current value of 0.045 is
        // dropped.
        bool valid = (change < 0.0f ? -change : change) < 0.001f && !isRemoved[a] && !isRemoved[b] &&
                     contains(neighbours[a], b);
        if (valid) {
            vec3 p = (wverts[a] + wverts[b]) * 0.5f;
            bool allowed = true;
            if (ranked) {
                int32_t ra = (int8_t)auxBytes[a];
                int32_t rb = (int8_t)auxBytes[b];
                // Only ranks that cancel may merge, and the higher one holds its position. Ranks 0
                // and 0 meet at the midpoint; 1 and -1 meet at the vertex of rank 1; 1 and 0, or 1
                // and 1, are refused.
                if (ra + rb != 0) allowed = false;
                if (rb < ra) p = wverts[a];
                if (ra < rb) p = wverts[b];
            }
            // Refuse a collapse that would tilt any polygon at either end.
            for (int side = 0; side < 2 && allowed; ++side) {
                uint32_t v = side == 0 ? a : b;
                for (uint32_t offset : polygonsAt[v]) {
                    if (absCount(polys[offset]) < 3) continue;
                    uint32_t c[3];
                    vec3 cur[3], moved[3];
                    for (int k = 0; k < 3; ++k) {
                        // The first three corners stand for the whole polygon. They are resolved
                        // through vmap because the list still holds the old numbers. Only the end
                        // v is moved, so a polygon holding both ends is tested with one moved at a
                        // time.
                        c[k] = chainEnd(vmap, polys[offset + 1 + (uint32_t)k]);
                        cur[k] = wverts[c[k]];
                        moved[k] = c[k] == v ? p : cur[k];
                    }
                    vec3 N = cross(cur[1] - cur[0], cur[2] - cur[0]);
                    vec3 M = cross(moved[1] - moved[0], moved[2] - moved[0]);
                    if (flatWithin(cur, N, limit) || flatWithin(moved, M, limit)) continue;
                    N = normalized(N);
                    M = normalized(M);
                    // A cosine of 0.999 allows a turn of about 2.6 degrees.
                    if (dot(N, M) < 0.999f) {
                        allowed = false;
                        break;
                    }
                }
            }
            if (allowed) {
                // The survivor takes over the higher rank along with the position. If a has -1 and
                // b has 1, a now sits at b's place with rank 1.
                if (ranked && (int8_t)auxBytes[a] < (int8_t)auxBytes[b]) auxBytes[a] = auxBytes[b];
                wverts[a] = p;
                wverts[b] = removed;
                isRemoved[b] = 1;
                vmap[b] = (int32_t)a;
                std::vector<uint32_t> moving = polygonsAt[b];
                for (uint32_t offset : moving) polygonsAt[a].push_back(offset);
                std::vector<uint16_t> around = neighbours[b];
                for (uint16_t u : around)
                    if (!contains(neighbours[a], u)) neighbours[a].push_back(u);
                std::vector<uint16_t> near = neighbours[a];
                // Moving a changed the length of its sides, so they are queued again under their
                // new lengths, with a first in each pair.
                for (uint16_t u : near) {
                    float lu = squaredDistance(wverts[a], wverts[u]);
                    if (lu != 0.0f && lu <= limit) pushKeyHeap(heap, lu, packPair(a, u));
                }
            }
        }
        // The smallest entry is removed after the pushes above.
        popKeyHeap(heap);
    }

    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        for (int32_t j = 1; j <= n; ++j) polys[at + (uint32_t)j] = (uint16_t)chainEnd(vmap, polys[at + (uint32_t)j]);
        at += (uint32_t)n + 1;
    }

    // Compact the live vertices (and their ranks) in order.
    std::vector<int32_t> newIndex(vertexCount);
    uint32_t live = 0;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        if (isRemoved[i]) {
            // Marks a removed vertex. Cast to unsigned it is far beyond the vertex count, so a
            // corner that still named one would trip the check below.
            newIndex[i] = -777;
            continue;
        }
        newIndex[i] = (int32_t)live;
        // live never passes i, so the copy overwrites only vertices that have already been read.
        wverts[live] = wverts[i];
        if (ranked) auxBytes[live] = auxBytes[i];
        ++live;
    }
    wverts.resize(live);
    if (ranked) auxBytes.resize(live);

    // Rewrite the polygons; those left with two corners or fewer disappear.
    uint32_t write = 0;
    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        uint32_t countAt = write++;
        uint32_t prev = polys[at + (uint32_t)n];
        int32_t written = 0;
        for (int32_t j = 1; j <= n; ++j) {
            uint32_t v = polys[at + (uint32_t)j];
            // A corner equal to the one before it, cyclically, is dropped: 5 7 7 9 becomes 5 7 9.
            // A triangle 5 7 7 is left with two corners, and write goes back over its count entry.
            if (v != prev) {
                int32_t ni = newIndex[v];
                if (!((uint32_t)ni < wverts.size())) assertFail("vmap[v] < wverts.size()", "amesh", 4385, ni, (int)live);
                polys[write++] = (uint16_t)ni;
                ++written;
            }
            prev = v;
        }
        if (written > 2)
            polys[countAt] = (uint16_t)written;
        else
            write = countAt;
        at += (uint32_t)n + 1;
    }
    polys.resize(write);
    // The polygons have moved within the list, so old offsets would point into the wrong places.
    polyOffsets.clear();
}

// Numbers the corners of all polygons in list order and matches each directed side with its
// reverse in a neighbouring polygon. triangles and edgeFaces hold these corner numbers, while
// edges holds vertex numbers.
void AMESH::buildEdges()
{
    faceLength = polys.size();
    uint32_t length = polys.size();
    // Polygons starting in the last tailLength entries get no triangles. With 20 entries and a
    // tail of 5, those starting below 15 do.
    uint32_t prefixEnd = tailLength < length ? length - tailLength : 0;
    cornerCount = 0;
    triangleIndexCount = 0;
    uint32_t allCorners = 0;
    uint32_t maxVertex = 0;
    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        if (at < prefixEnd) {
            cornerCount += (uint32_t)n;
            // A fan over n corners has n - 2 triangles, so a quad adds 6. An empty polygon would
            // otherwise subtract 6.
            if (n != 0) triangleIndexCount += 3u * (uint32_t)(n - 2);
        }
        for (int32_t j = 1; j <= n; ++j)
            if (polys[at + (uint32_t)j] > maxVertex) maxVertex = polys[at + (uint32_t)j];
        allCorners += (uint32_t)n;
        at += (uint32_t)n + 1;
    }
    // On a closed surface two corners share each edge: a cube has 24 corners and 12 edges.
    halfCornerCount = cornerCount / 2;
    cornerCount3 = 3 * cornerCount;
    computeRadius();
    if (polys.empty()) return;
    edgeCount = allCorners / 2;
    edges.clear();
    edgeFaces.clear();
    triangles.clear();
    // reserve takes bytes, not elements; each edge stores two vertex numbers.
    edges.reserve((size_t)2 * edgeCount * sizeof(uint16_t));
    concave = 0;

    // One record per corner, listed at its own vertex (newest first).
    struct CornerRecord {
        // The record stands for the side from prevVertex to the vertex it is listed at.
        uint32_t prevVertex;
        uint32_t corner;
        uint32_t prevCorner;
        // Set once the opposite side has been visited and has found this one.
        uint8_t used;
        // Set when that visiting side belongs to a polygon before the tail.
        uint8_t face;
        int32_t nextAtVertex;
    };
    std::vector<CornerRecord> records(allCorners);
    std::vector<int32_t> head((size_t)maxVertex + 1, -1);
    uint32_t corner = 0;
    for (uint32_t at = 0; at < length;) {
        int32_t n = absCount(polys[at]);
        for (int32_t j = 1; j <= n; ++j) {
            int32_t pj = j == 1 ? n : j - 1;
            uint32_t v = polys[at + (uint32_t)j];
            CornerRecord& r = records[corner];
            r.prevVertex = polys[at + (uint32_t)pj];
            r.corner = corner;
            // Corner number of the previous corner, wrapping at the first. For a quad whose
            // corners start at 8, j = 1 gives 8 - 1 + 4 = 11.
            r.prevCorner = corner - (uint32_t)j + (uint32_t)pj;
            r.used = 0;
            r.face = 0;
            r.nextAtVertex = head[v];
            head[v] = (int32_t)corner;
            ++corner;
        }
        at += (uint32_t)n + 1;
    }

    float tolerance = radius * 0.0001f;
    uint32_t base = 0;
    uint32_t k = 0;
    for (uint32_t at = 0; at < length; ++k) {
        int32_t n = absCount(polys[at]);
        bool inPrefix = at < prefixEnd;
        if (inPrefix)
            for (int32_t i = 2; i < n; ++i) {
                triangles.push_back((uint16_t)base);
                triangles.push_back((uint16_t)(base + (uint32_t)i - 1));
                triangles.push_back((uint16_t)(base + (uint32_t)i));
            }
        for (int32_t j = 1; j <= n; ++j) {
            int32_t pj = j == 1 ? n : j - 1;
            uint32_t cur = polys[at + (uint32_t)j];
            uint32_t prev = polys[at + (uint32_t)pj];
            uint32_t cj = base + (uint32_t)j - 1;
            uint32_t cprev = base + (uint32_t)pj - 1;
            for (int32_t ri = head[prev]; ri >= 0; ri = records[ri].nextAtVertex) {
                CornerRecord& r = records[ri];
                // Listed at prev and coming from cur, the record is this side run backwards. A
                // side without such a partner adds no edge.
                if (r.prevVertex != cur) continue;
                int32_t own = -1;
                for (int32_t oi = head[cur]; oi >= 0; oi = records[oi].nextAtVertex)
                    if (records[oi].prevVertex == prev) {
                        own = oi;
                        break;
                    }
                // own is the record of the side being visited. If it is marked, the neighbour came
                // first and has already stored the edge, so each shared edge is stored once.
                if (own < 0 || !records[own].used) {
                    edges.push_back((uint16_t)cur);
                    edges.push_back((uint16_t)prev);
                }
                if (r.used) {
                    // One directed side occurs twice: not a two-sided surface.
                    reset();
                    return;
                }
                r.used = 1;
                if (inPrefix) {
                    r.face = 1;
                    // True only on the second visit to an edge, when both polygons lie before the
                    // tail, so the bridge is added once.
                    if (own >= 0 && records[own].face) {
                        // Two triangles that bridge the edge between the faces' corners.
                        uint16_t bridge[6] = {(uint16_t)cj, (uint16_t)cprev, (uint16_t)r.prevCorner,
                                              (uint16_t)r.corner, (uint16_t)r.prevCorner, (uint16_t)cprev};
                        for (uint16_t b : bridge) edgeFaces.push_back(b);
                    }
                }
            }
            if (k < planes.size()) {
                const Plane& plane = planes[k];
                for (int32_t ri = head[prev]; ri >= 0 && !concave; ri = records[ri].nextAtVertex) {
                    uint32_t other = records[ri].prevVertex;
                    bool onPolygon = false;
                    for (int32_t q = 1; q <= n; ++q)
                        if (polys[at + (uint32_t)q] == other) onPolygon = true;
                    if (onPolygon) continue;
                    // A neighbouring vertex of prev that is not on this polygon and lies beyond
                    // its plane makes the mesh concave. The tolerance grows with the mesh: a
                    // radius of 10 allows 0.001.
                    if (plane.distance(verts[other]) > tolerance) concave = 1;
                }
            }
        }
        base += (uint32_t)n;
        at += (uint32_t)n + 1;
    }
    // The bridges go after all the fans, so with polygons of three or more corners the fans fill
    // exactly the first triangleIndexCount entries.
    for (uint32_t i = 0; i < edgeFaces.size(); ++i) triangles.push_back(edgeFaces[i]);
}

// The plane holds the edge and the sum of the two adjoining unit normals, so it splits the angle
// between the faces. For normals (1,0,0) and (0,1,0) and an edge along +z, the normal is (1,-1,0)
// normalised. Swapping a and b flips it. wplanes must have an entry for each polygon that has the
// edge.
Plane AMESH::edgePlane(int32_t a, int32_t b) const
{
    int32_t hits = 0;
    vec3 s;
    uint32_t at = 0;
    for (uint32_t k = 0; at < polys.size(); ++k) {
        int32_t n = absCount(polys[at]);
        int32_t prev = polys[at + (uint32_t)n];
        for (int32_t j = 1; j <= n; ++j) {
            int32_t cur = polys[at + (uint32_t)j];
            if ((prev == a && cur == b) || (prev == b && cur == a)) {
                ++hits;
                s += normalized(wplanes[k].normal);
            }
            prev = cur;
        }
        at += (uint32_t)n + 1;
    }
    // An edge with a polygon on one side only has no angle to split, so a default plane is
    // returned.
    if (hits == 1) return Plane();
    if (hits != 2) assertFail("hitcount==2", "amesh", 3224, hits, hits);
    const vec3& pa = wverts[(uint32_t)a];
    vec3 n = normalized(cross(s, wverts[(uint32_t)b] - pa));
    Plane plane;
    plane.normal = n;
    // n is perpendicular to the edge, so this d puts both ends on the plane.
    plane.d = dot(n, pa);
    return plane;
}

void AMESH::drawSection(const Plane& plane) const
{
    // Debug hook: walks the sides that the plane crosses; draws nothing here.
    uint32_t at = 0;
    while (at < polys.size()) {
        int32_t n = absCount(polys[at]);
        uint32_t prev = polys[at + (uint32_t)n];
        for (int32_t j = 1; j <= n; ++j) {
            uint32_t cur = polys[at + (uint32_t)j];
            // A vertex exactly on the plane counts with those below it.
            bool crosses = (plane.distance(wverts[prev]) > 0.0f) != (plane.distance(wverts[cur]) > 0.0f);
            (void)crosses;
            prev = cur;
        }
        at += (uint32_t)n + 1;
    }
}

void AMESH::drawDebug(uint32_t colour, int32_t flag) const
{
    // Each face in the world pose goes to the installed sink, outlined with
    // flag 0; without a sink nothing is drawn.
    const DebugPolygonSink sink = g_debugPolygonSink;
    if (!sink) return;
    constexpr int32_t kMaxCorners = 64;
    vec3 corners[kMaxCorners];
    uint32_t at = 0;
    while (at < polys.size()) {
        int32_t n = absCount(polys[at]);
        // Polygons with too many corners for the buffer, or running past the end of the list, are
        // skipped whole, not cut short.
        bool whole = n >= 3 && n <= kMaxCorners && at + (uint32_t)n < polys.size();
        for (int32_t j = 1; whole && j <= n; ++j) {
            uint32_t v = polys[at + (uint32_t)j];
            // One bad vertex number ends the loop and drops the polygon, so the sink does not see
            // a half-filled buffer.
            if (v >= wverts.size()) whole = false;
            else corners[j - 1] = wverts[v];
        }
        if (whole) sink(corners, (uint32_t)n, colour, flag == 0 ? 1u : 0u);
        at += (uint32_t)n + 1;
    }
}
