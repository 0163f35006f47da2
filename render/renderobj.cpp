#include "render/renderobj.h"

#include "core/fatal.h"
#include "core/maths.h"

#include <cmath>
#include <cstring>

namespace {

// Makes room for `extra` more elements in one reservation; the room at least
// doubles, so that a batch filled object by object is copied O(log n) times.
template <class T>
void reserveMore(arcvector<T>& to, uint32_t extra)
{
    size_t need = (size_t)to.size() + extra;
    if (need <= to.capacity()) return;
    size_t doubled = (size_t)to.capacity() * 2;
    to.reserve((need > doubled ? need : doubled) * sizeof(T));
}

// Appends `count` elements in one reservation.
template <class T>
void appendBulk(arcvector<T>& to, const T* from, uint32_t count)
{
    if (count == 0) return;
    uint32_t at = to.size();
    reserveMore(to, count);
    to.resize(at + count);
    std::memcpy((void*)&to[at], (const void*)from, (size_t)count * sizeof(T));
}

// Unit copy by the fast inverse square root; a zero vector stays zero.
vec3 unitOrZero(const vec3& v)
{
    float q = dot(v, v);
    if (q == 0.0f) return v;
    return v * fastInvSqrt(q);
}

// Sum of the fan triangles' cross products of a polygon (not normalised).
vec3 fanNormal(const vec3* positions, const uint16_t* corners, uint32_t n)
{
    vec3 sum;
    if (n < 3) return sum;
    const vec3& p0 = positions[corners[0]];
    for (uint32_t k = 2; k < n; ++k) sum += cross(positions[corners[k - 1]] - p0, positions[corners[k]] - p0);
    return sum;
}

// Corner count of the polygon whose count entry is `entry`. A negative count
// marks a cap face of a clip or a face taken over by appending a mesh; either
// way the polygon has |count| corners.
uint32_t polygonCorners(uint16_t entry)
{
    int32_t count = (int16_t)entry;
    return (uint32_t)(count < 0 ? -count : count);
}

// Checks a packed polygon list before anything is built from it: every
// polygon lies inside the list and every corner names one of the vertices.
// Gives the total corner count, or -1 when the list cannot be walked.
int64_t checkedCornerCount(const uint16_t* polys, uint32_t polyLength, uint32_t vertexCount)
{
    int64_t corners = 0;
    for (uint32_t at = 0; at < polyLength;) {
        uint32_t n = polygonCorners(polys[at]);
        if ((size_t)at + 1 + n > polyLength) return -1;
        for (uint32_t j = 0; j < n; ++j)
            if (polys[at + 1 + j] >= vertexCount) return -1;
        corners += n;
        at += n + 1;
    }
    return corners;
}

// One half-edge of the flat builder, kept until its twin turns up.
struct EdgePin {
    uint32_t startCorner, endCorner;  // corners in meshVertices
    uint32_t fromVertex;              // source vertex where the edge starts
    uint32_t next;                    // next pin ending at the same source vertex
};

}  // namespace

void RenderObj::assign(const RenderObj& o)
{
    if (&o == this) return;
    meshVertices.assign(o.meshVertices);
    boxVertices.assign(o.boxVertices);
    ringVertices.assign(o.ringVertices);
    spriteVertices.assign(o.spriteVertices);
    ringIndices.assign(o.ringIndices);
    meshIndices.assign(o.meshIndices);
    shadowIndices.assign(o.shadowIndices);
    drawRanges.assign(o.drawRanges);
    instanceRanges.assign(o.instanceRanges);
    centre = o.centre;
    radius = o.radius;
    indicesUploaded = o.indicesUploaded;
    verticesUploaded = o.verticesUploaded;
}

void RenderObj::clear()
{
    meshVertices.clear();
    boxVertices.clear();
    ringVertices.clear();
    spriteVertices.clear();
    ringIndices.clear();
    meshIndices.clear();
    shadowIndices.clear();
    drawRanges.clear();
    instanceRanges.clear();
    indicesUploaded = 0;
    verticesUploaded = 0;
}

bool RenderObj::buildPinnedMesh(const arcvector<Plane>*, const vec3* positions, const uint16_t* polys,
                                uint32_t vertexCount, uint32_t capStart, uint32_t polyLength, int32_t material,
                                const vec3& origin, uint32_t flags, const float* uvs, uint32_t uvCount)
{
    if (material < 0 || material > 63) return false;
    // The lists come from meshes that levels and cuts make: a polygon past the
    // list's end or a corner past the vertices refuses the whole mesh before
    // anything is appended, and so does a mesh that would take this object
    // past what one batch can index with 16 bits.
    int64_t corners = checkedCornerCount(polys, polyLength, vertexCount);
    if (corners < 0) return false;
    uint64_t added = (flags & 1) ? vertexCount : (uint64_t)corners;
    if (meshVertices.size() + added > kMaxBatchVertices) return false;

    uint32_t firstIndex = meshIndices.size();
    uint32_t cap = capStart == 0 ? polyLength : capStart;

    if (flags & 1) {
        // Smooth: one vertex per mesh vertex with the area-weighted normal of its faces.
        uint32_t base = meshVertices.size();
        arcvector<vec3> normals;
        normals.resize(vertexCount);
        for (uint32_t at = 0; at < polyLength;) {
            uint32_t n = polygonCorners(polys[at]);
            const uint16_t* corners = polys + at + 1;
            vec3 N = fanNormal(positions, corners, n);
            for (uint32_t j = 0; j < n; ++j) normals[corners[j]] += N;
            if (at < cap && n > 2) {
                for (uint32_t k = 2; k < n; ++k) {
                    meshIndices.push_back((uint16_t)(corners[0] + base));
                    meshIndices.push_back((uint16_t)(corners[k - 1] + base));
                    meshIndices.push_back((uint16_t)(corners[k] + base));
                }
            }
            at += n + 1;
        }
        for (uint32_t i = 0; i < vertexCount; ++i) {
            const vec3& p = positions[i];
            MeshVertex mv = {};
            mv.pos = p;
            mv.normal = unitOrZero(normals[i]);
            mv.u = seriesAtan2(p.x, p.z) * 0.15915494309189535f + 0.5f;
            mv.v = seriesAtan2(std::sqrt(p.x * p.x + p.z * p.z), p.y) * 0.31830987f;
            meshVertices.push_back(mv);
        }
    } else {
        uint32_t firstShadowIndex = shadowIndices.size();
        arcvector<uint32_t> pinHead;
        pinHead.fill = 0xFFFFFFFFu;
        pinHead.resize(vertexCount);
        arcvector<EdgePin> pins;
        uint32_t edgeCount = 0, matchCount = 0;
        bool pinsAgree = true;
        uint32_t uvAt = 0;
        for (uint32_t at = 0; at < polyLength;) {
            uint32_t n = polygonCorners(polys[at]);
            const uint16_t* corners = polys + at + 1;
            vec3 N = unitOrZero(fanNormal(positions, corners, n));
            vec3 R = (N.y > 0.9f || N.y < -0.9f) ? vec3(1.0f, 0.0f, 0.0f) : vec3(0.0f, 1.0f, 0.0f);
            vec3 U = unitOrZero(cross(N, R));
            vec3 V = cross(N, U);
            uint32_t base = meshVertices.size();
            for (uint32_t i = 0; i < n; ++i) {
                const vec3& p = positions[corners[i]];
                MeshVertex mv = {};
                mv.pos = p;
                mv.normal = N;
                if (uvs && uvCount > uvAt + 1) {
                    mv.u = uvs[uvAt];
                    mv.v = uvs[uvAt + 1];
                    uvAt += 2;
                } else {
                    mv.u = dot(p - origin, U);
                    mv.v = dot(p - origin, V);
                }
                meshVertices.push_back(mv);
            }
            if (at < cap && n > 2) {
                for (uint32_t k = 2; k < n; ++k) {
                    meshIndices.push_back((uint16_t)base);
                    meshIndices.push_back((uint16_t)(base + k - 1));
                    meshIndices.push_back((uint16_t)(base + k));
                }
            }
            if (n > 2) {
                for (uint32_t k = 2; k < n; ++k) {
                    shadowIndices.push_back((uint16_t)base);
                    shadowIndices.push_back((uint16_t)(base + k));
                    shadowIndices.push_back((uint16_t)(base + k - 1));
                }
            }
            // Edge pins: a degenerate quad joins this face to the face across
            // each shared edge, so the shadow volume stays closed.
            edgeCount += n;
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t prev = i == 0 ? n - 1 : i - 1;
                uint32_t vPrev = corners[prev], vCur = corners[i];
                EdgePin pin = {base + prev, base + i, vPrev, pinHead[vCur]};
                pins.push_back(pin);
                pinHead[vCur] = pins.size() - 1;
                for (uint32_t k = pinHead[vPrev]; k != 0xFFFFFFFFu; k = pins[k].next) {
                    const EdgePin& p = pins[k];
                    if (p.fromVertex != vCur) continue;
                    ++matchCount;
                    // Both corners come from the same source vertex; only a
                    // position that is not a number differs from itself.
                    if (!(meshVertices[p.startCorner].pos == meshVertices[base + i].pos)) pinsAgree = false;
                    const uint16_t quad[6] = {(uint16_t)p.startCorner, (uint16_t)(base + prev), (uint16_t)(base + i),
                                              (uint16_t)(base + prev), (uint16_t)p.startCorner, (uint16_t)p.endCorner};
                    appendBulk(shadowIndices, quad, 6);
                }
            }
            at += n + 1;
        }
        // A shadow volume must be closed: every edge shared by exactly two
        // faces. An open mesh (a road surface, a piece whose cut could not be
        // capped) or one with unusable positions is still drawn, but casts no
        // shadow volume: one with holes would miscount the stencil and smear
        // shadow across the screen.
        if (matchCount * 2 != edgeCount || !pinsAgree) shadowIndices.resize(firstShadowIndex);
    }
    DrawRange range = {(uint32_t)material, meshIndices.size() - firstIndex};
    drawRanges.push_back(range);
    return true;
}

bool RenderObj::buildPinnedMesh(const arcvector<Plane>& planes, const arcvector<vec3>& points,
                                const arcvector<uint16_t>& polys, uint32_t vertexCount, uint32_t capStart,
                                uint32_t polyLength, bool, int32_t material, const vec3& textureOrigin,
                                const float* uvs, uint32_t uvCount)
{
    // The counts come from the caller; never read past its lists.
    if (vertexCount > points.size()) vertexCount = points.size();
    if (polyLength > polys.size()) polyLength = polys.size();
    return buildPinnedMesh(&planes, points.first, polys.first, vertexCount, capStart, polyLength, material, textureOrigin, 0,
                    uvs, uvCount);
}

int32_t RenderObj::appendVertices(const RenderObj& obj, RenderEntry* entry)
{
    verticesUploaded = 0;
    if ((size_t)meshVertices.size() + obj.meshVertices.size() > kMaxBatchVertices) {
        if (entry) {
            entry->zero();
            entry->batchIndex = -1;
        }
        return 1;
    }
    if (entry) {
        entry->zero();
        entry->batchIndex = 0;
        entry->meshVertexBase = meshVertices.size();
        entry->shadowVertexBase = meshVertices.size();
        entry->boxVertexBase = boxVertices.size();
        entry->ringVertexBase = ringVertices.size();
        entry->spriteVertexBase = spriteVertices.size();
    }
    appendBulk(meshVertices, obj.meshVertices.first, obj.meshVertices.size());
    appendBulk(boxVertices, obj.boxVertices.first, obj.boxVertices.size());
    appendBulk(ringVertices, obj.ringVertices.first, obj.ringVertices.size());
    appendBulk(spriteVertices, obj.spriteVertices.first, obj.spriteVertices.size());
    return 0;
}

int32_t RenderObj::appendIndices(const RenderObj& obj, uint32_t mask, const RenderEntry& entry)
{
    if (entry.batchIndex == -1) return -1;
    indicesUploaded = 0;
    auto appendShifted = [](arcvector<uint16_t>& to, const arcvector<uint16_t>& from, uint32_t shift) {
        uint32_t at = to.size();
        reserveMore(to, from.size());
        to.resize(at + from.size());
        for (uint32_t i = 0; i < from.size(); ++i) to.first[at + i] = (uint16_t)(from.first[i] + shift);
    };
    if (mask & 1) {
        appendShifted(meshIndices, obj.meshIndices, entry.meshVertexBase);
        appendBulk(drawRanges, obj.drawRanges.first, obj.drawRanges.size());
    }
    if (mask & 2) appendShifted(shadowIndices, obj.shadowIndices, entry.shadowVertexBase);
    return 0;
}

void RenderObj::reindex()
{
    // Per material, the (start, count) runs in their old order.
    arcvector<DrawRange> buckets[kMaterialCount];
    uint32_t start = 0;
    for (const DrawRange& r : drawRanges) {
        if (!(r.key < kMaterialCount)) assertFail("i2 < Size", "comborender", __LINE__, 0, (int)r.key);
        DrawRange run = {start, r.count};
        buckets[r.key].push_back(run);
        start += r.count;
    }
    arcvector<uint16_t> newIndices;
    arcvector<DrawRange> newRanges;
    newIndices.reserve((size_t)meshIndices.size() * sizeof(uint16_t));
    for (uint32_t key = 0; key < kMaterialCount; ++key) {
        uint32_t before = newIndices.size();
        for (const DrawRange& run : buckets[key]) {
            if (!((size_t)run.key + run.count <= meshIndices.size()))
                assertFail("meshIndices.size() == newindices.size()", "comborender", __LINE__, (int)run.key,
                           (int)meshIndices.size());
            appendBulk(newIndices, meshIndices.first + run.key, run.count);
        }
        if (newIndices.size() > before) {
            DrawRange range = {key, newIndices.size() - before};
            newRanges.push_back(range);
        }
    }
    if (!(meshIndices.size() == newIndices.size()))
        assertFail("meshIndices.size() == newindices.size()", "comborender", __LINE__, (int)meshIndices.size(),
                   (int)newIndices.size());
    meshIndices.assign(newIndices);
    drawRanges.assign(newRanges);
    indicesUploaded = 0;
}

void RenderObj::addInstance(const Transform& T, uint32_t detailBits)
{
    vec3 xy = cross(T.x, T.y);
    float q = dot(xy, xy);
    float axisRatio = q == 0.0f ? 0.0f : fastSqrt(dot(T.z, T.z) / q);
    if (detailBits & 1) {
        static const uint8_t kCorners[36] = {2, 3, 7, 2, 7, 6, 3, 1, 5, 3, 5, 7, 0, 1, 3, 0, 3, 2,
                                             0, 2, 6, 0, 6, 4, 1, 0, 4, 1, 4, 5, 6, 7, 5, 6, 5, 4};
        for (uint8_t c : kCorners) {
            BoxVertex b = {T.pos, T.x, T.y, axisRatio, (float)c};
            boxVertices.push_back(b);
        }
    }
    if (detailBits & 2) {
        uint32_t r = ringVertices.size();
        float a = 0.0f;
        for (int s = 1; s <= 18; ++s) {
            a += 0.34906584f;
            for (int side = 0; side < 2; ++side) {
                RingVertex v = {T.pos, T.x, T.y, axisRatio, seriesCos(a), seriesSin(a), (float)side};
                ringVertices.push_back(v);
            }
        }
        static const int8_t kBand[12] = {0, 2, 1, 2, 3, 1, -1, 2, 0, -2, 1, 3};
        for (int j = 0; j <= 34; j += 2) {
            for (int8_t t : kBand) {
                uint32_t index = t >= 0 ? r + (uint32_t)((t + j) % 36) : (t == -1 ? r : r + 1);
                ringIndices.push_back((uint16_t)index);
            }
        }
    }
    if (detailBits & 4) {
        float size = (T.x.len() + T.y.len() + T.z.len()) * 1.6666666f;
        static const float kCx[4] = {1.0f, 1.0f, -1.0f, -1.0f}, kCy[4] = {1.0f, -1.0f, -1.0f, 1.0f};
        static const uint8_t kOrder[6] = {0, 1, 2, 2, 3, 0};
        for (uint8_t c : kOrder) {
            SpriteVertex s = {T.pos, kCx[c], kCy[c], size};
            spriteVertices.push_back(s);
        }
    }
}
