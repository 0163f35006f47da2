#include "core/tritessalator.h"

#include "core/quicksort.h"

#include <map>

namespace {

struct TessCandidate {
    double score;
    uint32_t vertex;
};

// Array-based min-heap on score. Comparisons are strict and the left child
// wins ties, so equal scores come out in a fixed order. The storage is sized
// for all candidates before the first push, so the sift loops work on the
// raw array within that size.
struct CandidateHeap {
    arcvector<TessCandidate> storage;
    uint32_t count = 0;

    void reset(uint32_t capacity)
    {
        if (storage.size() < capacity) storage.resize(capacity);
        count = 0;
    }
    bool empty() const { return count == 0; }
    double topScore() const { return storage[0].score; }

    void push(double score, uint32_t vertex)
    {
        ORV_CHECK(count < storage.size(), "tritessalator", count, storage.size());
        TessCandidate* h = storage.first;
        uint32_t i = count++;
        h[i] = {score, vertex};
        while (i > 0) {
            uint32_t parent = (i - 1) / 2;
            if (!(h[parent].score > h[i].score)) break;
            TessCandidate t = h[parent];
            h[parent] = h[i];
            h[i] = t;
            i = parent;
        }
    }

    uint32_t pop()
    {
        ORV_CHECK(count > 0, "tritessalator", count, 0);
        TessCandidate* h = storage.first;
        uint32_t top = h[0].vertex;
        uint32_t n = count;
        // The last entry takes the root's place and sinks.
        h[0] = h[n - 1];
        uint32_t i = 0;
        for (;;) {
            uint32_t left = 2 * i + 1;
            if (left >= n) break;
            uint32_t child = left;
            uint32_t right = left + 1;
            if (right < n && h[left].score > h[right].score) child = right;
            if (!(h[i].score > h[child].score)) break;
            TessCandidate t = h[child];
            h[child] = h[i];
            h[i] = t;
            i = child;
        }
        count = n - 1;
        return top;
    }
};

bool sameEdge(TessEdge e, uint32_t a, uint32_t b)
{
    return e.a == a && e.b == b;
}

bool hasEdge(const arcvector<TessEdge>& edges, uint32_t a, uint32_t b)
{
    for (uint32_t i = 0; i < edges.size(); ++i)
        if (sameEdge(edges[i], a, b)) return true;
    return false;
}

// Side test of point p against directed side (from, to): true when p is on
// the inner side or on the line.
bool onInnerSide(const vec3* v, const vec3& normal, uint32_t from, uint32_t to, uint32_t p)
{
    return dot(cross(v[to] - v[from], normal), v[p] - v[from]) >= 0.0f;
}

}  // namespace

void Tessellator::assign(const Tessellator& other)
{
    if (&other == this) return;
    edges.assign(other.edges);
    triangles.assign(other.triangles);
    vertices = other.vertices;
    normal = other.normal;
    score = other.score;
    quick = other.quick;
}

TessSidePlane Tessellator::edgeSidePlane(TessEdge edge) const
{
    TessSidePlane plane;
    plane.normal = cross(vertices[edge.b] - vertices[edge.a], normal);
    plane.offset = dot(plane.normal, vertices[edge.a]);
    return plane;
}

bool Tessellator::edgesCross(TessEdge e1, TessEdge e2) const
{
    if (e1.a == e2.a || e1.a == e2.b || e1.b == e2.a || e1.b == e2.b) return false;
    TessSidePlane p1 = edgeSidePlane(e1);
    bool e2aOut = dot(p1.normal, vertices[e2.a]) - p1.offset > 0.0f;
    bool e2bOut = dot(p1.normal, vertices[e2.b]) - p1.offset > 0.0f;
    if (e2aOut == e2bOut) return false;
    TessSidePlane p2 = edgeSidePlane(e2);
    bool e1aOut = dot(p2.normal, vertices[e1.a]) - p2.offset > 0.0f;
    bool e1bOut = dot(p2.normal, vertices[e1.b]) - p2.offset > 0.0f;
    return e1aOut != e1bOut;
}

double Tessellator::triangleScore(uint32_t a, uint32_t b, uint32_t c) const
{
    vec3 m[3];
    m[0] = normalized(cross(vertices[b] - vertices[a], normal));
    m[1] = normalized(cross(vertices[c] - vertices[b], normal));
    m[2] = normalized(cross(vertices[a] - vertices[c], normal));
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        float cosine = dot(m[k], m[(k + 1) % 3]);
        float square = cosine * cosine;
        sum += (double)(square * square);
    }
    return sum;
}

bool Tessellator::makeTriangle(Tessellator& work, const Tessellator& source, uint32_t a, uint32_t b, uint32_t c)
{
    const vec3* v = source.vertices;
    if (!onInnerSide(v, source.normal, a, b, c)) return false;

    work.score = source.triangleScore(a, b, c) + source.score;
    work.edges.clear();

    const uint32_t corner[3] = {a, b, c};
    for (uint32_t i = 0; i < source.edges.size(); ++i) {
        TessEdge e = source.edges[i];
        if (!sameEdge(e, a, b)) {
            if (!work.quick) {
                if (source.edgesCross(e, {c, a}) || source.edgesCross(e, {b, c})) return false;
            }
            if (!sameEdge(e, b, c) && !sameEdge(e, c, a)) work.edges.push_back(e);
        }
        if (!work.quick) {
            // A boundary vertex inside the triangle (or on one of its sides)
            // would be cut off from the rest of the polygon.
            uint32_t p = e.a;
            bool inside = true;
            for (int side = 0; side < 3; ++side) {
                uint32_t from = corner[side];
                uint32_t to = corner[(side + 1) % 3];
                if (p == from || !onInnerSide(v, source.normal, from, to, p)) {
                    inside = false;
                    break;
                }
            }
            if (inside) return false;
        }
    }

    // A side that was boundary in the same direction is used up; otherwise it
    // becomes boundary, facing the part still to be filled.
    if (!hasEdge(source.edges, b, c)) work.edges.push_back({c, b});
    if (!hasEdge(source.edges, c, a)) work.edges.push_back({a, c});

    work.normal = source.normal;
    work.vertices = source.vertices;
    work.triangles.assign(source.triangles);
    work.triangles.push_back(a);
    work.triangles.push_back(b);
    work.triangles.push_back(c);
    return true;
}

double Tessellator::tryEdge(Tessellator& work, const Tessellator& source, uint32_t a, uint32_t b)
{
    CandidateHeap heap;
    heap.reset(source.edges.size());
    for (uint32_t i = 0; i < source.edges.size(); ++i) {
        uint32_t c = source.edges[i].a;
        if (c == a || c == b) continue;
        heap.push(source.triangleScore(a, b, c), c);
    }
    while (!heap.empty()) {
        uint32_t c = heap.pop();
        if (makeTriangle(work, source, a, b, c)) return work.score;
    }
    return 0.0;
}

namespace {

// Working state of one tessellate call.
//
// The loop asks the same questions many times: every pass scores every edge
// against every boundary vertex, and the full tests check candidates against
// every boundary edge. The answers are kept:
// - a triangle's score depends on its corners only, so it is computed once
//   per (edge, vertex) for the whole run;
// - a candidate that failed the full tests failed because of one boundary
//   edge (it crosses a new side, or its first vertex lies in the triangle);
//   that test involves only the two, so while that edge is still boundary the
//   candidate stays invalid;
// - the side planes of the boundary edges, and the side of each vertex, are
//   worked out once per pass.
// Every value is computed by the same expressions as in Tessellator's own
// functions, so the choices, and the triangles, are the same as theirs.
struct TessRun {
    const Tessellator& t;
    uint32_t vertexCount = 0;          // distinct vertex indices (dense numbering)
    arcvector<uint32_t> vertexIds;     // sorted distinct indices; dense number = position
    std::map<uint64_t, uint32_t> slots;  // edge (a, b) -> slot of its cached answers
    arcvector<double> scores;          // [slot * vertexCount + dense c]
    arcvector<uint32_t> blockers;      // [slot * vertexCount + dense c]: 1 + slot of the edge that ruled it out
    arcvector<uint8_t> boundary;       // per slot: the edge is boundary in this pass
    // Per pass, per boundary edge (same order as t.edges):
    arcvector<uint32_t> edgeSlot;
    arcvector<uint32_t> denseA;
    arcvector<TessSidePlane> planes;
    arcvector<uint8_t> positive;       // [edge * vertexCount + dense v]: v strictly on the plane's positive side
    CandidateHeap heap;                // vertex field holds the edge index the candidate came from
    arcvector<TessCandidate> candidates;  // the same, in edge order
    static constexpr uint32_t kTaken = 0xFFFFFFFFu;

    explicit TessRun(const Tessellator& source) : t(source) {}

    static uint64_t key(uint32_t a, uint32_t b) { return ((uint64_t)a << 32) | b; }

    uint32_t dense(uint32_t vertex) const
    {
        uint32_t lo = 0, hi = vertexIds.size();
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (vertexIds[mid] < vertex)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    void numberVertices()
    {
        arcvector<uint32_t> all;
        for (uint32_t i = 0; i < t.edges.size(); ++i) {
            all.push_back(t.edges[i].a);
            all.push_back(t.edges[i].b);
        }
        if (all.size() > 1)
            quickSort(nullptr, all.begin(), all.end() - 1, [](void*, const uint32_t* x, const uint32_t* y) {
                return *x < *y ? -1 : (*x > *y ? 1 : 0);
            });
        vertexIds.clear();
        for (uint32_t i = 0; i < all.size(); ++i)
            if (vertexIds.empty() || *vertexIds.getLast() != all[i]) vertexIds.push_back(all[i]);
        vertexCount = vertexIds.size();
    }

    uint32_t slotFor(uint32_t a, uint32_t b)
    {
        auto found = slots.find(key(a, b));
        if (found != slots.end()) return found->second;
        uint32_t slot = boundary.size();
        slots.emplace(key(a, b), slot);
        boundary.push_back(0);
        uint32_t base = scores.size();
        scores.resize(base + vertexCount);
        blockers.resize(base + vertexCount);
        for (uint32_t k = 0; k < vertexCount; ++k) {
            uint32_t c = vertexIds[k];
            scores[base + k] = (c == a || c == b) ? 0.0 : t.triangleScore(a, b, c);
            blockers[base + k] = 0;
        }
        return slot;
    }

    void startPass()
    {
        for (uint32_t s = 0; s < boundary.size(); ++s) boundary[s] = 0;
        uint32_t n = t.edges.size();
        edgeSlot.resize(n);
        denseA.resize(n);
        planes.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            TessEdge e = t.edges[i];
            edgeSlot[i] = slotFor(e.a, e.b);
            boundary[edgeSlot[i]] = 1;
            denseA[i] = dense(e.a);
            planes[i] = t.edgeSidePlane(e);
        }
        positive.resize(n * vertexCount);
        for (uint32_t i = 0; i < n; ++i) {
            const TessSidePlane& plane = planes[i];
            for (uint32_t k = 0; k < vertexCount; ++k)
                positive[i * vertexCount + k] = dot(plane.normal, t.vertices[vertexIds[k]]) - plane.offset > 0.0f;
        }
    }

    // Tessellator::edgesCross(edges[i], side) from the tables; sideA and
    // sideB are the dense numbers of the side's ends.
    bool crosses(uint32_t i, TessEdge side, uint32_t sideA, uint32_t sideB, const TessSidePlane& sidePlane) const
    {
        TessEdge e = t.edges[i];
        if (e.a == side.a || e.a == side.b || e.b == side.a || e.b == side.b) return false;
        if (positive[i * vertexCount + sideA] == positive[i * vertexCount + sideB]) return false;
        bool aOut = dot(sidePlane.normal, t.vertices[e.a]) - sidePlane.offset > 0.0f;
        bool bOut = dot(sidePlane.normal, t.vertices[e.b]) - sidePlane.offset > 0.0f;
        return aOut != bOut;
    }

    // The validity part of Tessellator::makeTriangle for triangle (a, b, c)
    // on boundary edge index ab, with c the first vertex of edge index ci.
    bool valid(uint32_t ab, uint32_t ci, bool quick)
    {
        const vec3* v = t.vertices;
        uint32_t a = t.edges[ab].a, b = t.edges[ab].b, c = t.edges[ci].a;
        const vec3 side0 = cross(v[b] - v[a], t.normal);
        if (!(dot(side0, v[c] - v[a]) >= 0.0f)) return false;
        if (quick) return true;

        uint32_t& blocker = blockers[edgeSlot[ab] * vertexCount + denseA[ci]];
        if (blocker && boundary[blocker - 1]) return false;

        uint32_t da = denseA[ab], db = dense(b), dc = denseA[ci];
        const TessSidePlane planeCA = t.edgeSidePlane({c, a});
        const TessSidePlane planeBC = t.edgeSidePlane({b, c});
        const vec3 side1 = cross(v[c] - v[b], t.normal);
        const vec3 side2 = cross(v[a] - v[c], t.normal);
        for (uint32_t i = 0; i < t.edges.size(); ++i) {
            TessEdge e = t.edges[i];
            bool ruledOut = false;
            if (!sameEdge(e, a, b)) {
                if (crosses(i, {c, a}, dc, da, planeCA) || crosses(i, {b, c}, db, dc, planeBC)) ruledOut = true;
            }
            if (!ruledOut) {
                uint32_t p = e.a;
                if (p == a || !(dot(side0, v[p] - v[a]) >= 0.0f)) continue;
                if (p == b || !(dot(side1, v[p] - v[b]) >= 0.0f)) continue;
                if (p == c || !(dot(side2, v[p] - v[c]) >= 0.0f)) continue;
            }
            blocker = edgeSlot[i] + 1;
            return false;
        }
        return true;
    }

    // Tessellator::tryEdge without building the resulting state: the running
    // score and the third corner of the best valid triangle on edge index ab.
    double tryEdge(uint32_t ab, bool quick, uint32_t& corner)
    {
        uint32_t a = t.edges[ab].a, b = t.edges[ab].b;
        uint32_t base = edgeSlot[ab] * vertexCount;
        uint32_t n = t.edges.size();
        candidates.resize(n);
        uint32_t count = 0;
        bool ordered = true;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t c = t.edges[i].a;
            if (c == a || c == b) continue;
            double score = scores[base + denseA[i]];
            if (score != score) ordered = false;
            candidates[count++] = {score, i};
        }

        // The heap hands out a minimum first. While the smallest remaining
        // score is held by one candidate only, that candidate is what the
        // heap would give next, so the first few are found by plain scans;
        // the heap is built only when the first ones fail or scores tie.
        for (int round = 0; ordered && round < 4; ++round) {
            uint32_t best = count, ties = 0;
            for (uint32_t k = 0; k < count; ++k) {
                if (candidates[k].vertex == kTaken) continue;
                if (best == count || candidates[k].score < candidates[best].score) {
                    best = k;
                    ties = 1;
                } else if (candidates[k].score == candidates[best].score) {
                    ++ties;
                }
            }
            if (best == count || ties != 1) break;
            uint32_t ci = candidates[best].vertex;
            double score = candidates[best].score;
            candidates[best].vertex = kTaken;
            if (valid(ab, ci, quick)) {
                corner = t.edges[ci].a;
                return score + t.score;
            }
        }

        heap.reset(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t c = t.edges[i].a;
            if (c == a || c == b) continue;
            heap.push(scores[base + denseA[i]], i);
        }
        while (!heap.empty()) {
            double score = heap.topScore();
            uint32_t ci = heap.pop();
            if (valid(ab, ci, quick)) {
                corner = t.edges[ci].a;
                return score + t.score;
            }
        }
        return 0.0;
    }

    // Scores every edge; the first edge with the strictly highest score wins.
    double bestEdge(bool quick, uint32_t& chosen, uint32_t& corner)
    {
        double best = 0.0;
        for (uint32_t i = 0; i < t.edges.size(); ++i) {
            uint32_t c = 0;
            double s = tryEdge(i, quick, c);
            if (s > best) {
                best = s;
                chosen = i;
                corner = c;
            }
        }
        return best;
    }
};

}  // namespace

int tessellate(Tessellator& t)
{
    // The working tables grow with the square of the outline.
    if (t.edges.size() > kTessellateMaxEdges) return kTessellateTooLarge;
    t.score = 0.0;
    // A triangulation of n boundary edges (outline and holes) has fewer than
    // 2n triangles; a run past that is going round on a degenerate outline.
    uint32_t passLimit = 2 * t.edges.size() + 2;
    uint32_t passes = 0;
    Tessellator work;
    TessRun run(t);
    run.numberVertices();
    while (!t.edges.empty()) {
        if (passes++ >= passLimit) return kTessellateStuck;
        run.startPass();

        // A quick pass without the crossing and containment tests picks the
        // edge; the full tests then check that choice.
        uint32_t chosen = 0, corner = 0;
        double best = run.bestEdge(true, chosen, corner);
        if (!(best > 0.0)) return kTessellateStuck;
        double s = run.tryEdge(chosen, false, corner);
        if (s != best) {
            // The full tests rejected the quick choice: score again with them.
            best = run.bestEdge(false, chosen, corner);
            if (!(best > 0.0)) return kTessellateStuck;
        }

        TessEdge e = t.edges[chosen];
        work.quick = 0;
        if (!Tessellator::makeTriangle(work, t, e.a, e.b, corner)) return kTessellateStuck;
        t.edges.assign(work.edges);
        t.triangles.assign(work.triangles);
        t.vertices = work.vertices;
        t.normal = work.normal;
        t.score = work.score;
        t.quick = 0;
    }
    return kTessellateOk;
}
