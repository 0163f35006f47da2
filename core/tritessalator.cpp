#include "core/tritessalator.h"

namespace {

struct TessCandidate {
    double score;
    uint32_t vertex;
};

// Array-based min-heap on score. Comparisons are strict and the left child
// wins ties, so equal scores come out in a fixed order.
void heapPush(arcvector<TessCandidate>& heap, double score, uint32_t vertex)
{
    heap.push_back({score, vertex});
    uint32_t i = heap.size() - 1;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!(heap[parent].score > heap[i].score)) break;
        TessCandidate t = heap[parent];
        heap[parent] = heap[i];
        heap[i] = t;
        i = parent;
    }
}

uint32_t heapPop(arcvector<TessCandidate>& heap)
{
    uint32_t top = heap[0].vertex;
    uint32_t n = heap.size();
    heap[0] = heap[n - 1];
    uint32_t i = 0;
    for (;;) {
        uint32_t left = 2 * i + 1;
        if (left >= n) break;
        uint32_t child = left;
        uint32_t right = left + 1;
        if (right < n && heap[left].score > heap[right].score) child = right;
        if (!(heap[i].score > heap[child].score)) break;
        TessCandidate t = heap[child];
        heap[child] = heap[i];
        heap[i] = t;
        i = child;
    }
    heap.resize(n - 1);
    return top;
}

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
    arcvector<TessCandidate> heap;
    for (uint32_t i = 0; i < source.edges.size(); ++i) {
        uint32_t c = source.edges[i].a;
        if (c == a || c == b) continue;
        heapPush(heap, source.triangleScore(a, b, c), c);
    }
    while (!heap.empty()) {
        uint32_t c = heapPop(heap);
        if (makeTriangle(work, source, a, b, c)) return work.score;
    }
    return 0.0;
}

namespace {

// Scores every edge with the current test mode of work; the first edge with
// the strictly highest score wins. Returns that score (0 when none is valid).
double bestEdge(Tessellator& work, const Tessellator& t, TessEdge& chosen)
{
    double best = 0.0;
    for (uint32_t i = 0; i < t.edges.size(); ++i) {
        TessEdge e = t.edges[i];
        double s = Tessellator::tryEdge(work, t, e.a, e.b);
        if (s > best) {
            best = s;
            chosen = e;
        }
    }
    return best;
}

}  // namespace

int tessellate(Tessellator& t)
{
    t.score = 0.0;
    // A triangulation of n boundary edges (outline and holes) has fewer than
    // 2n triangles; a run past that is going round on a degenerate outline.
    uint32_t passLimit = 2 * t.edges.size() + 2;
    uint32_t passes = 0;
    Tessellator work;
    while (!t.edges.empty()) {
        if (passes++ >= passLimit) return kTessellateStuck;

        work.edges.clear();
        work.triangles.clear();
        work.score = 0.0;
        work.quick = 1;
        TessEdge chosen = {0, 0};
        double best = bestEdge(work, t, chosen);
        if (!(best > 0.0)) return kTessellateStuck;

        work.quick = 0;
        double s = Tessellator::tryEdge(work, t, chosen.a, chosen.b);
        if (s != best) {
            // The full tests rejected the quick choice: score again with them.
            best = bestEdge(work, t, chosen);
            if (!(best > 0.0)) return kTessellateStuck;
            s = Tessellator::tryEdge(work, t, chosen.a, chosen.b);
        }

        t.edges.assign(work.edges);
        t.triangles.assign(work.triangles);
        t.vertices = work.vertices;
        t.normal = work.normal;
        t.score = s;
        t.quick = 0;
    }
    return kTessellateOk;
}
