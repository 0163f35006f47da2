// Plane clipping: keep the part of a mesh on the inner side of a plane and
// close the cut. Collision, cutting and subtraction all rest on it.
//
// Clipping works on world data: vertices are read from the input's wverts, the
// output's wverts and polys are rebuilt. A vertex stays when its distance is
// below 0 and is dropped at 0 or above (a vertex on the plane is dropped).
#include "core/amesh.h"
#include "core/tritessalator.h"

namespace {

// Capacities of the capped clip: hulls of at most 125 vertices. A closed
// convex hull that small crosses fewer than 256 edges; other inputs that do
// are refused rather than overrun the table.
constexpr uint32_t kClipVertexTable = 2 * (kClipMaxVertices + 1);
constexpr uint32_t kClipCutTable = 256;
// Capacities of the open clip for large meshes.
constexpr uint32_t kOpenVertexTable = 2 * kOpenClipMaxVertices;
constexpr uint32_t kOpenCutTable = 8192;

constexpr uint16_t kNone = 0xFFFF;

// One crossed edge: the key (min << 16) + max of its two input vertices lets
// both polygons that share the edge find the same new vertex. next links the
// entering crossing of a polygon to its leaving one, so the entries chain
// around the hole that the cut leaves.
struct CutEntry {
    uint32_t key;
    uint16_t vertex;
    uint16_t next;
};

uint32_t edgeKey(uint32_t i, uint32_t j)
{
    return i < j ? (i << 16) + j : (j << 16) + i;
}

float planeDistance(const Plane& plane, const vec3& p)
{
    const vec3& n = plane.normal;
    return ((p.y * n.y + p.x * n.x) + p.z * n.z) - plane.d;
}

// Whether the polygon whose count entry is at `at` lies inside the list and
// names only input vertices: the distance and new-index tables have one entry
// per input vertex and nothing beyond.
bool polygonFits(const arcvector<uint16_t>& polys, uint32_t at, int32_t corners, uint32_t vertexCount)
{
    if ((uint64_t)at + (uint32_t)corners >= polys.size()) return false;
    const uint16_t* corner = polys.begin() + at;
    for (int32_t j = 1; j <= corners; ++j)
        if (corner[j] >= vertexCount) return false;
    return true;
}

int32_t findEntry(const CutEntry* table, uint32_t count, uint32_t key)
{
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].key == key) return (int32_t)i;
    return -1;
}

// Every clip output starts here: its polygons are rebuilt, so any index of
// the ones it held before is dropped.
void emptyWorld(AMESH& mesh)
{
    mesh.wverts.clear();
    mesh.polys.clear();
    mesh.polyOffsets.clear();
}

// The point where edge (from, to) crosses the plane, interpolated from
// `from` toward `to`.
[[gnu::always_inline]] inline vec3 crossingPoint(const vec3* verts, const float* dist, uint32_t from, uint32_t to)
{
    float t = dist[from] / (dist[from] - dist[to]);
    const vec3& p = verts[from];
    return p + (verts[to] - p) * t;
}

// Adds the point where edge (from, to) crosses the plane as a new vertex of out
// and a new cut-table entry for the edge; returns the entry.
int32_t addCutPoint(CutEntry* table, uint32_t& entries, uint32_t key, uint32_t from, uint32_t to,
                    const float* dist, const AMESH& in, AMESH& out)
{
    // Both indices come from polygons that polygonFits has checked.
    vec3 point = crossingPoint(in.wverts.begin(), dist, from, to);
    int32_t e = (int32_t)entries++;
    table[e].key = key;
    table[e].vertex = (uint16_t)out.wverts.size();
    table[e].next = kNone;
    out.wverts.push_back(point);
    return e;
}

// The capped clip writes its output through pointers from the start of the
// output's lists: room for `slots` elements, grown only when too small (the
// collision's scratch meshes are reused, so after the first steps never).
template <class T>
T* writeFromStart(arcvector<T>& list, uint32_t slots)
{
    if (list.capacity() < slots) list.reserve((size_t)slots * sizeof(T));
    return list.begin();
}

// Ends the list at `end`. The slots past it are left as they are: every
// way of taking a slot into use (push, resize) writes it first.
template <class T>
void endListAt(arcvector<T>& list, T* end)
{
    list._Mylast = end;
}

}  // namespace

float clipMeshByPlane(AMESH& out, const AMESH& in, const Plane& plane, float capSign, bool triangulate,
                      ClipCapStatus* capStatus)
{
    if (capStatus) *capStatus = ClipCapClosed;
    out.faceLength = 0;
    uint32_t vertexCount = in.wverts.size();
    if (2 * vertexCount >= kClipVertexTable) {
        emptyWorld(out);
        return kClipRefused;
    }
    out.minCutDistance = 1e35f;
    if (vertexCount == 0) {
        emptyWorld(out);
        return 0.0f;
    }

    // Every index below is checked once (the vertex count here, each corner
    // as its polygon is read), so the loops read the input and write the
    // output through pointers. Room for every kept vertex and crossing, and
    // for at most two entries per input entry plus the caps.
    const vec3* inVerts = in.wverts.begin();
    const uint16_t* inPolys = in.polys.begin();
    const uint32_t length = in.polys.size();
    vec3* outVerts = writeFromStart(out.wverts, vertexCount + kClipCutTable);
    uint16_t* outPolys = writeFromStart(out.polys, 2 * length + 2 * kClipCutTable);
    out.polyOffsets.clear();

    float dist[kClipVertexTable];
    uint16_t newIndex[kClipVertexTable];
    float minCut = 1e35f;
    float maxOut = 0.0f;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float d = planeDistance(plane, inVerts[i]);
        dist[i] = d;
        if (d >= 0.0f) {
            if (d < minCut) minCut = d;
            if (d > maxOut) maxOut = d;
            newIndex[i] = kNone;
        } else {
            newIndex[i] = (uint16_t)kept;
            outVerts[kept++] = inVerts[i];
        }
    }
    out.minCutDistance = minCut;
    if (kept == 0) {
        emptyWorld(out);
        return 0.0f;
    }
    if (kept == vertexCount && capSign == -1.0f) {
        endListAt(out.wverts, outVerts + kept);
        endListAt(out.polys, outPolys);
        return -1.0f;
    }

    // A refused input leaves the output empty. (Called with the lists' ends
    // where the last clip left them: emptying zeroes what they held.)
    auto refuse = [&out]() {
        emptyWorld(out);
        out.faceLength = 0;
        return kClipRefused;
    };

    CutEntry table[kClipCutTable];
    uint32_t entries = 0;
    uint32_t vertexEnd = kept;
    uint16_t* write = outPolys;
    const uint32_t faceEnd = in.faceLength;
    uint32_t at = 0;
    while (at < length) {
        int32_t c = (int16_t)inPolys[at];
        int32_t sign = c < 0 ? -1 : 1;
        int32_t corners = c < 0 ? -c : c;
        const uint32_t next = at + (uint32_t)corners + 1;
        if (next > length) return refuse();
        uint16_t* countSlot = write++;
        *countSlot = 0;
        int32_t crossposes[2] = {-1, -1};
        uint32_t prev = inPolys[at + (uint32_t)corners];
        if (corners > 0 && prev >= vertexCount) return refuse();
        bool prevStays = corners > 0 && newIndex[prev] != kNone;
        for (uint32_t j = at + 1; j < next; ++j) {
            uint32_t cur = inPolys[j];
            if (cur >= vertexCount) return refuse();
            uint16_t curIndex = newIndex[cur];
            bool curStays = curIndex != kNone;
            if (curStays != prevStays) {
                uint32_t key = edgeKey(prev, cur);
                int32_t e = findEntry(table, entries, key);
                if (e < 0) {
                    if (entries + 1 >= kClipCutTable) return refuse();
                    e = (int32_t)entries++;
                    table[e].key = key;
                    table[e].vertex = (uint16_t)vertexEnd;
                    table[e].next = kNone;
                    outVerts[vertexEnd++] = crossingPoint(inVerts, dist, prev, cur);
                }
                crossposes[curStays ? 0 : 1] = e;
                *write++ = table[e].vertex;
            }
            if (curStays) *write++ = curIndex;
            prev = cur;
            prevStays = curStays;
        }
        if (crossposes[0] >= 0) {
            if (crossposes[1] < 0) assertFail("crossposes[1]", "amesh", 769, crossposes[0], 0);
            table[crossposes[0]].next = (uint16_t)crossposes[1];
        } else if (crossposes[1] >= 0) {
            assertFail("crossposes[1]==0", "amesh", 774, crossposes[1], 0);
        }
        int32_t appended = (int32_t)(write - countSlot - 1);
        if (appended == 0)
            write = countSlot;
        else
            *countSlot = (uint16_t)(int16_t)(sign * appended);
        if (next == faceEnd) out.faceLength = (uint32_t)(write - outPolys);
        at = next;
    }
    endListAt(out.wverts, outVerts + vertexEnd);
    endListAt(out.polys, write);
    out.concave = in.concave;
    if (entries == 0) {
        out.materiali = in.materiali;
        return maxOut;
    }

    if (!triangulate) {
        // Follow the chains of crossed edges; each closed loop becomes one cap.
        int32_t remaining = (int32_t)entries;
        while (remaining > 0) {
            uint16_t* countSlot = write++;
            int32_t first = -1;
            for (uint32_t i = 0; i < entries && first < 0; ++i)
                if (table[i].vertex != kNone) first = (int32_t)i;
            bool broken = first < 0;
            int32_t count = 0;
            int32_t e = first;
            while (!broken) {
                *write++ = table[e].vertex;
                ++count;
                --remaining;
                table[e].vertex = kNone;
                uint16_t next = table[e].next;
                if (next == kNone || remaining < 0) {
                    broken = true;
                    break;
                }
                e = next;
                if (e == first) break;
            }
            if (broken) {
                endListAt(out.polys, write);
                emptyWorld(out);
                if (capStatus) *capStatus = ClipCapChainBroken;
                return maxOut;
            }
            *countSlot = (uint16_t)(int16_t)((int32_t)capSign * count);
        }
        endListAt(out.polys, write);
        out.materiali = in.materiali;
        return maxOut;
    }

    // Close the cut with triangles. The tessellator needs a closed outline.
    Tessellator tess;
    for (uint32_t i = 0; i < entries; ++i) {
        if (table[i].next == kNone) {
            emptyWorld(out);
            if (capStatus) *capStatus = ClipCapChainBroken;
            return maxOut;
        }
        tess.edges.push_back(TessEdge{table[i].vertex, table[table[i].next].vertex});
    }
    tess.vertices = out.wverts.first;
    tess.normal = -normalized(plane.normal);
    if (tessellate(tess) == kTessellateOk) {
        for (uint32_t i = 0; i + 2 < tess.triangles.size(); i += 3) {
            out.polys.push_back(3);
            out.polys.push_back((uint16_t)tess.triangles[i]);
            out.polys.push_back((uint16_t)tess.triangles[i + 1]);
            out.polys.push_back((uint16_t)tess.triangles[i + 2]);
        }
    } else if (capStatus) {
        // A degenerate outline: leave the hole open rather than add a partial cap.
        *capStatus = ClipCapLeftOpen;
    }
    tess.edges.release();
    tess.triangles.release();
    out.materiali = in.materiali;
    return maxOut;
}

bool clipMeshByPlaneOpen(AMESH& out, const AMESH& in, const Plane& plane, int32_t keepOutside)
{
    uint32_t vertexCount = in.wverts.size();
    emptyWorld(out);
    out.wplanes.clear();
    if (2 * vertexCount >= kOpenVertexTable) return false;

    float dist[kOpenVertexTable];
    uint16_t newIndex[kOpenVertexTable];
    CutEntry table[kOpenCutTable];

    uint32_t kept = 0;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        dist[i] = planeDistance(plane, in.wverts[i]);
        bool stays = keepOutside ? dist[i] >= 0.0f : dist[i] < 0.0f;
        if (stays) {
            newIndex[i] = (uint16_t)out.wverts.size();
            out.wverts.push_back(in.wverts[i]);
            ++kept;
        } else {
            newIndex[i] = kNone;
        }
    }
    if (kept == 0) return true;

    out.polys.reserve((size_t)in.polys.size() * 4 * sizeof(uint16_t));
    uint32_t entries = 0;
    uint32_t at = 0;
    uint32_t length = in.polys.size();
    for (uint32_t k = 0; at < length; ++k) {
        int32_t c = (int16_t)in.polys[at];
        int32_t corners = c < 0 ? -c : c;
        // Every output polygon takes its input polygon's plane.
        if (!polygonFits(in.polys, at, corners, vertexCount) || k >= in.wplanes.size()) {
            emptyWorld(out);
            out.wplanes.clear();
            return false;
        }
        uint32_t start = out.polys.size();
        out.polys.push_back(0);
        int32_t crossposes[2] = {-1, -1};
        uint32_t prev = in.polys[at + (uint32_t)corners];
        int32_t appended = 0;
        for (int32_t j = 1; j <= corners; ++j) {
            uint32_t cur = in.polys[at + (uint32_t)j];
            bool curStays = newIndex[cur] != kNone;
            bool prevStays = newIndex[prev] != kNone;
            if (curStays != prevStays) {
                uint32_t key = edgeKey(prev, cur);
                int32_t e = findEntry(table, entries, key);
                if (e < 0) {
                    if (entries >= kOpenCutTable) {
                        emptyWorld(out);
                        out.wplanes.clear();
                        return false;
                    }
                    // From the higher-numbered corner toward the other, so that
                    // both polygons of the edge get the same point.
                    uint32_t hi = prev > cur ? prev : cur;
                    uint32_t lo = prev > cur ? cur : prev;
                    e = addCutPoint(table, entries, key, hi, lo, dist, in, out);
                }
                crossposes[curStays ? 0 : 1] = e;
                out.polys.push_back(table[e].vertex);
                ++appended;
            }
            if (curStays) {
                out.polys.push_back(newIndex[cur]);
                ++appended;
            }
            prev = cur;
        }
        if (crossposes[0] >= 0) {
            if (crossposes[1] < 0) assertFail("crossposes[1]", "amesh", 1012, crossposes[0], 0);
            table[crossposes[0]].next = (uint16_t)crossposes[1];
        } else if (crossposes[1] >= 0) {
            assertFail("crossposes[1]==0", "amesh", 1017, crossposes[1], 0);
        }
        if (appended == 0) {
            out.polys.resize(start);
        } else {
            out.polys[start] = (uint16_t)appended;
            out.wplanes.push_back(in.wplanes[k]);
        }
        at += (uint32_t)corners + 1;
    }
    return true;
}

bool AMESH::clipByMesh(const AMESH& source, const AMESH& clipper, float margin, bool capped)
{
    faceLength = source.polys.size();
    if (clipper.wplanes.empty()) {
        // Nothing to clip by: refuse instead of handing back stale data.
        emptyWorld(*this);
        faceLength = 0;
        return false;
    }
    AMESH scratch[2];
    const AMESH* current = &source;
    for (uint32_t i = 0; i < clipper.wplanes.size(); ++i) {
        Plane moved = clipper.wplanes[i];
        moved.d = moved.d + margin;
        AMESH& target = scratch[i % 2];
        bool refused;
        if (capped)
            refused = clipMeshByPlane(target, *current, moved, 1.0f, false) == kClipRefused;
        else
            refused = !clipMeshByPlaneOpen(target, *current, moved, 0);
        if (refused) {
            emptyWorld(*this);
            faceLength = 0;
            return false;
        }
        if (target.wverts.empty()) {
            emptyWorld(*this);
            faceLength = 0;
            return true;
        }
        current = &target;
    }
    *this = *current;
    return true;
}

CutResult AMESH::cutByPlane(const Plane& plane, bool triangulate)
{
    setPose(Transform());
    AMESH copy(*this);
    ClipCapStatus cap = ClipCapClosed;
    float r = clipMeshByPlane(*this, copy, plane, -1.0f, triangulate, &cap);
    CutResult result = CutDone;
    if (r == -1.0f) {
        *this = copy;
        result = CutNothing;
    } else if (r == kClipRefused) {
        *this = copy;
        result = CutRefused;
    } else if (cap == ClipCapLeftOpen) {
        result = CutCapOpen;
    } else if (cap == ClipCapChainBroken) {
        result = CutBroken;
    }
    verts.resize(wverts.size());
    for (uint32_t i = 0; i < wverts.size(); ++i) verts[i] = wverts[i];
    firstCapOffset = 0;
    bool seenCap = false;
    uint32_t at = 0;
    while (at < polys.size()) {
        int32_t c = (int16_t)polys[at];
        if (c < 0) {
            polys[at] = (uint16_t)(-c);
            if (!seenCap) firstCapOffset = at;
            seenCap = true;
            c = -c;
        }
        at += (uint32_t)c + 1;
    }
    return result;
}
