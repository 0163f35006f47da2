// Draw lists by distance and the per-frame instance mesh.
#include "render/comborender.h"

#include "core/quicksort.h"

#include <vector>

namespace {

int compareDrawKey(void*, const DrawOrderEntry* a, const DrawOrderEntry* b)
{
    return a->distance < b->distance ? -1 : (a->distance > b->distance ? 1 : 0);
}

}  // namespace

void sortDrawOrder(DrawOrderEntry* first, uint32_t count)
{
    // quickSort is given the last element, not one past it, so a count of 0 would wrap around
    // without this test.
    if (count < 2) return;
    quickSort(nullptr, first, first + (count - 1), compareDrawKey);
}

void ComboRender::buildDrawLists(uint32_t mode, float maxDistance, uint32_t slices)
{
    // Filled just when empty. Otherwise the previous order is kept and sorted again, so code that
    // changes the number of scene objects has to empty it.
    if (drawOrder.empty()) {
        for (uint32_t i = 0; i < sceneObjects.size(); ++i) drawOrder.push_back({(int32_t)i, 0.0f});
    }
    const vec3 eye = camera.pos;
    for (DrawOrderEntry& e : drawOrder) {
        const RenderObj& o = sceneObjects[(uint32_t)e.object];
        vec3 d = o.centre - eye;
        float q = dot(d, d);
        float dist = q > 0.0f ? q * fastInvSqrt(q) : 0.0f;
        // The distance to the near side of the bounding sphere, negative when the eye is inside
        // it. The line below pulls near objects that reach above the eye, and not 50 or more below
        // it, to key 0.
        float key = dist - o.radius;
        if (key < 10.0f && o.centre.y + o.radius > eye.y && o.centre.y - o.radius > eye.y - 50.0f) key = 0.0f;
        e.distance = key;
    }
    sortDrawOrder(drawOrder.first, drawOrder.size());

    // The order's hash in unsigned arithmetic (the same bits as the wrapping sum).
    uint32_t hash = mode * 93423423u;
    const uint32_t batches = drawBatches.size();
    const uint32_t stride = slices + 1;
    sliceCounts.resize(0);
    sliceCounts.resize(batches * stride);
    const float first = maxDistance * 0.4f > 0.0f ? maxDistance * 0.4f : 0.0f;
    const float step = slices > 0 ? maxDistance / (float)slices : 0.0f;
    // Running index totals per batch. Since the order is sorted by distance, the total at any
    // moment is the length of a prefix of that batch's list.
    std::vector<uint32_t> counts(batches, 0u);
    float t = 0.0f;
    uint32_t s = 0;
    auto writeSlice = [&]() {
        // Slice s receives the totals of the objects with a key up to t. With maxDistance = 100
        // and 4 slices, t takes the values 0, 40, 65, 90 and 115, which is why a batch has slices
        // + 1 entries.
        for (uint32_t b = 0; b < batches; ++b) sliceCounts[stride * b + s] = counts[b];
        t = t == 0.0f ? first : t + step;
        ++s;
    };
    for (const DrawOrderEntry& e : drawOrder) {
        hash = hash * 4583u + (uint32_t)e.object;
        while (t < e.distance && s < stride) writeSlice();
        if (e.distance > maxDistance) break;
        const RenderEntry& entry = renderEntries[(uint32_t)e.object];
        if (entry.batchIndex < 0 || (uint32_t)entry.batchIndex >= batches) continue;
        const RenderObj& o = sceneObjects[(uint32_t)e.object];
        counts[(uint32_t)entry.batchIndex] += mode == 2 ? o.shadowIndices.size() : o.meshIndices.size();
    }
    while (s < stride) writeSlice();

    // The same mode and order mean the batches already hold the right indices, so the costly copy
    // is skipped. The slice counts above are still rewritten, because distances can change while
    // the order does not.
    if ((int32_t)hash == drawOrderHash) return;
    drawOrderHash = (int32_t)hash;
    ++drawListCopies;
    for (RenderObj& batch : drawBatches) batch.clear();
    for (const DrawOrderEntry& e : drawOrder) {
        if (!(e.distance <= maxDistance)) break;
        const RenderEntry& entry = renderEntries[(uint32_t)e.object];
        if (entry.batchIndex < 0 || (uint32_t)entry.batchIndex >= batches) continue;
        // Objects are appended in the order and with the batch test used for counting, otherwise
        // the slice counts would not match the lists.
        drawBatches[(uint32_t)entry.batchIndex].appendIndices(sceneObjects[(uint32_t)e.object], mode, entry);
    }
}

void ComboRender::drawInstances(RenderObj& frame, float distance)
{
    frame.clear();
    const float reach = distance * distance;
    for (uint32_t g = 0; g < kInstanceListCount; ++g) {
        uint32_t before = frame.boxVertices.size();
        for (const Transform& T : instances[g]) {
            vec3 d = T.pos - camera.pos;
            // Bit 1 is set for instances nearer than distance, compared in squares to save the
            // root; bit 0 is set for both near and far ones.
            uint32_t bits = reach > dot(d, d) ? 3u : 1u;
            // Past the rings' 16-bit index range the far ones draw their box only.
            if (frame.ringVertices.size() / 36 >= kMaxInstanceRings) bits = 1u;
            frame.addInstance(T, bits);
        }
        uint32_t added = frame.boxVertices.size() - before;
        // Records how many box vertices this list added, not where they start; lists that added
        // none have no entry.
        if (added) frame.instanceRanges.push_back({g, added});
    }
}
