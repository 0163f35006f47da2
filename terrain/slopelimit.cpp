// The slope limiter: samples are taken in height order from a min-heap, and
// every neighbour that rises (or, with a negative tangent, falls) more than the
// allowed slope from an already final sample is cut to the limit and queued.
// The allowed rise grows 6 % per propagation step up to twice the base.
#include "core/fatal.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/maths.h"
#include "terrain/heightmap.h"

namespace {

struct SlopeItem {
    uint32_t index;
    int32_t key;  // height times the sign at the push; ordered as unsigned
    float strength;
    uint32_t indexCopy;
};
static_assert(sizeof(SlopeItem) == 16);

// Binary min-heap on the unsigned key; ties keep the parent in place.
struct SlopeHeap {
    arcvector<SlopeItem> items;

    static bool less(const SlopeItem& a, const SlopeItem& b) { return (uint32_t)a.key < (uint32_t)b.key; }

    void push(const SlopeItem& item)
    {
        items.push_back(item);
        uint32_t i = items.size() - 1;
        SlopeItem* h = items.first;
        while (i > 0) {
            uint32_t parent = (i - 1) / 2;
            if (!less(item, h[parent])) break;
            h[i] = h[parent];
            i = parent;
        }
        h[i] = item;
    }

    void pop()
    {
        uint32_t n = items.size() - 1;
        SlopeItem* h = items.first;
        SlopeItem moved = h[n];
        items.resize(n);
        if (n == 0) return;
        uint32_t i = 0;
        for (;;) {
            uint32_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && less(h[child + 1], h[child])) ++child;
            if (!less(h[child], moved)) break;
            h[i] = h[child];
            i = child;
        }
        h[i] = moved;
    }
};

struct StencilEntry {
    int32_t offset;
    int32_t rise;
};

constexpr uint32_t kStencilCapacity = 121;

// Float to integer for rises, which recipes can drive past the int32 range:
// saturates instead of wrapping; NaN gives 0.
int64_t saturate(float v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return truncToInt32(v);
}

}  // namespace

void limitSlope(TerrainGrid& t, float tangent, float falloff)
{
    // The tangent comes from recipes; NaN has no sign to order by.
    if (t.sizeX < 2 || tangent != tangent) return;
    timerStart();
    timerStart();
    const int64_t s = tangent >= 0.0f ? 1 : -1;
    const uint32_t n = t.sizeX * t.sizeY;
    const float vs = t.verticalScale;
    uint32_t operations = 0;

    SlopeHeap heap;
    heap.items.reserve((size_t)n * sizeof(SlopeItem));
    for (uint32_t i = 0; i < n; ++i) {
        SlopeItem item = {i, (int32_t)(t.samples[i] & 0xFFFFu) * (int32_t)s, 1.0f, i};
        heap.push(item);
    }
    logInt("initial sort", (int32_t)timerStop());

    StencilEntry stencil[kStencilCapacity];
    uint32_t stencilSize = 0;
    int32_t level = -9899999;
    while (!heap.items.empty()) {
        const SlopeItem top = heap.items[0];
        const int32_t H = top.key * (int32_t)s;
        heap.pop();

        if (H != level) {
            level = H;
            float f = 1.0f;
            if (falloff != 0.0f) {
                f = 1.0f - ((float)H / vs) / falloff;
                if (!(f >= 0.01f)) f = 0.01f;
            }
            stencilSize = 0;
            for (int32_t dy = -2; dy <= 2; ++dy) {
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t d2 = dx * dx + dy * dy;
                    if (!(d2 < 14 && ((9266 >> d2) & 1))) continue;
                    ORV_CHECK(stencilSize < kStencilCapacity, "terrain", (int)stencilSize, 0);
                    const float distance = (float)d2 * fastInvSqrt((float)d2);
                    stencil[stencilSize].offset = dy * (int32_t)t.sizeX + dx;
                    stencil[stencilSize].rise = (int32_t)saturate((distance * (f * tangent)) * vs);
                    ++stencilSize;
                }
            }
        }

        // An item whose sample changed after its push is stale.
        if ((int32_t)(t.samples[top.index] & 0xFFFFu) != H) continue;
        const uint32_t flags = top.strength > 1.5f ? 1u : (tangent >= 0.0f ? 2u : 0u);
        const float strength = top.strength * 1.06f < 2.0f ? top.strength * 1.06f : 2.0f;
        for (uint32_t e = 0; e < stencilSize; ++e) {
            const uint32_t nb = (top.index + (uint32_t)stencil[e].offset) & t.indexMask;
            // Within 0..65535 whenever the test passes: a lowered sample
            // stays above its limit H + rise >= 0, a raised one below it.
            const int64_t allowed = H + saturate((float)stencil[e].rise * top.strength);
            const int64_t h = (int64_t)(t.samples[nb] & 0xFFFFu);
            if (s * h > s * allowed) {
                t.samples[nb] = (flags << 16) | ((uint32_t)allowed & 0xFFFFu);
                ++operations;
                heap.push({nb, (int32_t)(allowed * s), strength, nb});
            }
        }
    }

    logInt("opcnt*100/rx/ry", (int32_t)((uint64_t)operations * 100 / t.sizeX / t.sizeY));
    logInt("maxangle", (int32_t)timerStop());
}
