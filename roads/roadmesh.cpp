// The road mesh generator: the road is resampled into a dense polyline, a
// nine-point cross-section is placed at every sample and consecutive
// sections are joined into a closed tube, cut into chunks of at most 128
// samples, each closed by two end caps. A hash grid keeps the tube from
// running through itself; the terrain is raised or cut to meet the road.
#include "roads/roads.h"

#include "core/fatal.h"
#include "core/hashspace.h"
#include "core/maths.h"
#include "core/random.h"
#include "roads/roadcaps.h"
#include "terrain/hashquery.h"
#include "vehicles/route.h"

#include <cmath>
#include <cstring>

namespace {

// Columns 0 and 8 are the outer edges. The section is a ring, so column 8 is joined to column 0
// and the tube also has an underside.
constexpr uint32_t kColumns = 9;
// Offsets are scaled by half the width factor: at width 1 the columns at 9 lie 4.5 units from the
// centre line and those at 15 lie 7.5 units out.
constexpr float kSectionX[kColumns] = {-15, -9, -6, -3, 0, 3, 6, 9, 15};
constexpr float kSectionY[kColumns] = {-3.5f, -0.5f, -0.2f, 0, 0.1f, 0, -0.2f, -0.5f, -3.5f};
// The three middle columns have weight zero, so the random jitter never moves them. The smooth and
// rough noise still does.
constexpr float kJitterWeight[kColumns] = {1.0f, 0.4f, 0.1f, 0, 0, 0, 0.1f, 0.4f, 1.0f};
constexpr uint32_t kChunkSamples = 128;
// Must stay a power of two, or lowPassFilter leaves the columns of the field unfiltered, and must
// be at least kColumns. The mesh reads only the first nine rows.
constexpr uint32_t kNoiseRows = 16;
// Terrain fitting visits cells along and across the road; a step count past
// this (a road kilometres wide or a sample kilometres from the last) is not
// a road and is left unfitted.
constexpr int32_t kMaxFitSteps = 4096;
constexpr float kRowStep = 0.025f;

// Runs from -0.6 at column 0 through 0 at column 4 to 0.6 at column 8. Multiplied by the width and
// shifted by 0.5, it gives u from -0.1 to 1.1 at width 1.
float textureFactor(uint32_t column) { return ((float)column / 8.0f - 0.5f) * 1.2f; }

float unitDraw(Ranmar& random) { return (float)random.next() * 2.3283064e-10f; }

// Unit length through the fast inverse square root; a zero vector stays zero.
vec3 unitOrZero(const vec3& v)
{
    const float l2 = dot(v, v);
    // The negated comparison also sends a NaN length to the zero vector.
    if (!(l2 > 0.0f)) return vec3();
    return v * fastInvSqrt(l2);
}

float horizontalInvLength(const vec3& d)
{
    // A vertical direction has no horizontal part and gives 0, so the side vector and slope
    // derived from it become zero instead of infinite.
    const float l2 = d.x * d.x + d.z * d.z;
    return l2 > 0.0f ? fastInvSqrt(l2) : 0.0f;
}

// Road state at one sample.
struct SampleState {
    vec3 centre, d, side, up;
    float width = 0, bank = 0;
    vec3 rough;
};

// The path index p is a fractional position among the road's points, so direction, width, bank and
// roughness are all interpolated at the same place as the sample itself.
void sampleState(const Road& road, const RoadPath& path, uint32_t s, SampleState& out)
{
    const uint32_t n = road.points.size();
    const float p = path.indices[s];
    out.d = unitOrZero(pathTangentAt(road.points.first, n, p));
    const vec3 shape = pathPointAt(road.shapes.first, n, p);
    out.width = shape.x;
    out.bank = shape.z;
    out.rough = pathPointAt(road.roughness.first, n, p);
    const float inv = horizontalInvLength(out.d);
    // The side vector is horizontal and perpendicular to the direction. With d = (0, 0, 1) it is
    // (1, 0, 0), and the cross product below gives up = (0, 1, 0).
    out.side = vec3(out.d.z * inv, 0.0f, -out.d.x * inv);
    out.up = cross(out.d, out.side);
    out.centre = path.points[s];
}

// Fills kNoiseRows rows of N values, where row j, sample s lies at j * N + s. The first pass
// smooths across the rows with stride N, the second along the samples of each row.
void makeNoise(arcvector<float>& field, uint32_t N, Ranmar& random, float cutoffColumn, float cutoffRow)
{
    field.resize(kNoiseRows * N);
    for (float& v : field) v = unitDraw(random) - 0.5f;
    for (uint32_t s = 0; s < N; ++s) lowPassFilter(&field[s], kNoiseRows, N, cutoffColumn);
    for (uint32_t j = 0; j < kNoiseRows; ++j) lowPassFilter(&field[j * N], N, 1, cutoffRow);
}

// Stores the bits of the two floats unchanged as words. Each triangle corner takes one pair,
// pushed in the order of the corners given to addTriangle.
void pushUv(AMESH& mesh, float u, float v)
{
    uint32_t w[2];
    std::memcpy(&w[0], &u, 4);
    std::memcpy(&w[1], &v, 4);
    mesh.auxWords.push_back(w[0]);
    mesh.auxWords.push_back(w[1]);
}

// Heights occupy the low 16 bits of a terrain sample; an unclamped value would spill into the
// upper half, which the fit sets separately.
int32_t clampRaw(int32_t raw) { return raw < 0 ? 0 : (raw > 65535 ? 65535 : raw); }

// Grows faster than linearly: 10 gives 10 + 5 + 1 = 16. The allowed gap between terrain and road
// therefore opens ever faster away from the road.
float falloff(float v)
{
    const float g = v + 0.05f * v * v + 0.001f * v * v * v;
    return g > 0.0f ? g : 0.0f;
}

// Fits the terrain between two samples and updates the near-terrain flag.
struct Fitter {
    TerrainGrid* terrain = nullptr;
    bool write = false;
    // Carried from sample to sample. The section builder reads it before the current sample is
    // fitted, so the outer columns depend on the ground found by the previous fit.
    bool nearTerrain = false;

    uint32_t rawAt(int32_t x, int32_t z) const { return terrain->samples[((uint32_t)z * terrain->sizeX + (uint32_t)x) & terrain->indexMask] & 0xFFFFu; }
    bool inside(int32_t x, int32_t z) const
    {
        // Must be checked before indexing: the index mask alone would wrap a position off the grid
        // onto some other sample.
        return x >= 0 && z >= 0 && (uint32_t)x < terrain->sizeX && (uint32_t)z < terrain->sizeY;
    }

    void fit(const SampleState& prev, const SampleState& cur);
};

// Sweeps the strip between two samples, with K steps along the road and up to Mc points across it.
// Positions, heights included, are first divided by the grid spacing, so the geometry is in cells.
// The near-terrain flag is updated even when nothing may be written.
void Fitter::fit(const SampleState& prev, const SampleState& cur)
{
    TerrainGrid& t = *terrain;
    const float sp = t.spacing, vs = t.verticalScale;
    const float w = cur.width;
    // Reaches well past the road surface: at width 1 the strip extends 20 units to each side,
    // which leaves room for embankments and cuttings.
    const float halfWidth = 9.0f * w + 11.0f;
    const vec3 prevLeft = (prev.centre - prev.side * (9.0f * prev.width + 11.0f)) * (1.0f / sp);
    const vec3 prevRight = (prev.centre + prev.side * (9.0f * prev.width + 11.0f)) * (1.0f / sp);
    const vec3 left = (cur.centre - cur.side * halfWidth) * (1.0f / sp);
    const vec3 right = (cur.centre + cur.side * halfWidth) * (1.0f / sp);
    const vec3 M = (left + right) * 0.5f;
    const float inv = horizontalInvLength(cur.d);
    const float hx = cur.d.x * inv, hz = cur.d.z * inv;
    // g is the climb per horizontal unit along the road, and q is the tangent of the bank angle,
    // the climb per unit across it. Together they describe the road plane used for H below.
    const float g = cur.d.y * inv;
    const float cb = seriesCos(cur.bank);
    const float q = cb != 0.0f ? seriesSin(cur.bank) / cb : 0.0f;

    const vec3 leftMove = left - prevLeft, rightMove = right - prevRight;
    const float lm = fastSqrt(leftMove.x * leftMove.x + leftMove.z * leftMove.z);
    const float rm = fastSqrt(rightMove.x * rightMove.x + rightMove.z * rightMove.z);
    // About one and a half steps per cell travelled by the faster edge, so that cells are not
    // skipped on the outside of a bend: an edge moving 3 cells gives 5.5, cut to 5 steps.
    const int32_t K = truncToInt32((double)((lm > rm ? lm : rm) * 1.5f + 1.0f));
    if (K < 1 || K > kMaxFitSteps) return;
    for (int32_t k = 0; k < K; ++k) {
        // f stays below 1, as the far end is the start of the next pair of samples.
        const float f = (float)k / (float)K;
        const vec3 Lp = prevLeft + leftMove * f;
        const vec3 Rp = prevRight + rightMove * f;
        const vec3 across = Rp - Lp;
        const float span = fastSqrt(across.x * across.x + across.z * across.z);
        int32_t Mc = truncToInt32((double)(span * 1.5f + 1.0f));
        if (Mc < 2) Mc = 2;  // a narrow or negative width would divide by zero
        if (Mc > kMaxFitSteps) return;
        const vec3 as = across * (1.0f / (float)(Mc - 1));
        const float asLength = fastSqrt(as.x * as.x + as.z * as.z);
        const int32_t half = Mc / 2;
        const float Y = Lp.y;
        {
            const vec3 mid = Lp + as * (float)half;
            const int32_t cx = truncToInt32((double)(mid.x + 1.0f)), cz = truncToInt32((double)(mid.z + 1.0f));
            if (inside(cx, cz)) {
                // The wider margin once the flag is set gives hysteresis: a road becomes near when
                // it is less than 3.2 cells above the ground and stays near up to 4.8, so the flag
                // does not flicker at one threshold.
                const float margin = vs * (nearTerrain ? 4.8f : 3.2f);
                // Raw height 32768 stands for height zero. A road running below the ground also
                // counts as near, since only its height above the ground is limited.
                nearTerrain = (float)rawAt(cx, cz) + margin >
                              (float)(truncToInt32((double)(vs * (Y - 1.0f / sp))) + 32768);
            } else {
                nearTerrain = false;
            }
        }
        if (!write || !nearTerrain) continue;
        const float h = asLength > 0.0f ? (3.0f * w + (w >= 0.6f ? 2.0f : 0.0f)) / asLength : 0.0f;
        for (int32_t i = 0; i < 2 * half; ++i) {
            const vec3 point = Lp + as * (float)i;
            const int32_t x = truncToInt32((double)(point.x + 1.0f)), z = truncToInt32((double)(point.z + 1.0f));
            // Roads past any edge, the west and north ones included, write nothing.
            if (!inside(x, z)) continue;
            // a is the distance from the strip point to the grid point along the road, and c the
            // distance across it from the centre M. They correct the height for the grid point not
            // lying exactly on the strip point.
            const float a = ((float)x - (point.x + 0.5f)) * hx + ((float)z - (point.z + 0.5f)) * hz;
            const float c = ((float)z - M.z) * hx + (M.x - (float)x) * hz;
            const float tc = fabsf(c) * sp;
            float H = (Y - 1.0f / sp) + 0.4f + g * a + q * c;
            // Hollows the ground under the road: the cut is 0.15 * h on the centre line and fades
            // to zero at tc = h. The condition implies h > 0, so the division is defined.
            if (h - tc > 0.0f) H -= 0.15f * (h - tc) * (h - tc) / h;
            // Up to tc = h both bounds equal H and the ground is forced to that height. Farther
            // out they spread apart, and ground already between them is left alone.
            const float lowBound = H - falloff(fmaxf((tc - h - 1.0f) * asLength, 0.0f));
            const float highBound = H + falloff(fmaxf((tc - h) * asLength, 0.0f));
            const uint32_t index = ((uint32_t)z * t.sizeX + (uint32_t)x) & t.indexMask;
            const int32_t low = clampRaw(truncToInt32((double)(vs * lowBound)) + 32768);
            const int32_t high = clampRaw(truncToInt32((double)(vs * highBound)) + 32768);
            // The low bound does not exceed the high one, so a sample just raised is not cut by
            // the next test.
            if ((int32_t)(t.samples[index] & 0xFFFFu) < low) t.samples[index] = (uint32_t)low | (6u << 16);
            if ((int32_t)(t.samples[index] & 0xFFFFu) > high) {
                t.samples[index] = (uint32_t)high | (1u << 16);
                // A cut also overwrites the upper half of the four adjacent samples but keeps
                // their heights. The mask is needed here because index - 1 and index - sizeX can
                // wrap below zero.
                const uint32_t neighbours[4] = {index + 1, index - 1, index - t.sizeX, index + t.sizeX};
                for (uint32_t nb : neighbours) {
                    uint32_t& word = t.samples[nb & t.indexMask];
                    word = (word & 0xFFFFu) | (1u << 16);
                }
            }
            t.dirty = 1;
        }
    }
}

}  // namespace

// Copies the strided values into a contiguous array, transforms them, clears the bins above the
// cutoff, transforms back and writes the real part over the input.
void lowPassFilter(float* values, uint32_t n, uint32_t stride, float cutoff)
{
    if (n == 0 || (n & (n - 1)) != 0) return;
    arcvector<float> re, im, outRe, outIm;
    re.resize(n);
    im.resize(n);
    outRe.resize(n);
    outIm.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
        re[k] = values[(size_t)k * stride];
        im[k] = 0.0f;
    }
    fft(n, 0, re.first, im.first, outRe.first, outIm.first);
    for (uint32_t k = 0; k < n; ++k) {
        // Bins k and n - k are one frequency and must be cleared together, or the result would no
        // longer be real. With n = 16, bin 15 folds to 1, and a cutoff of 0.25 keeps folded bins 0
        // to 4.
        const uint32_t folded = k < n - k ? k : n - k;
        if ((float)folded / (float)n > cutoff) {
            outRe[k] = 0.0f;
            outIm[k] = 0.0f;
        }
    }
    fft(n, 1, outRe.first, outIm.first, re.first, im.first);
    for (uint32_t k = 0; k < n; ++k) values[(size_t)k * stride] = re[k];
}

bool roadTriangleFitsGrid(const vec3& a, const vec3& b, const vec3& c)
{
    // Written so that a NaN or an infinity does not fit.
    const float r = kRoadGridReach, far = kRoadGridFar;
    for (const vec3* v : {&a, &b, &c})
        if (!(fabsf(v->x) <= far && fabsf(v->y) <= far && fabsf(v->z) <= far)) return false;
    // Only the ground extent is limited; a triangle may be of any height within the far limit.
    return fabsf(a.x - b.x) <= r && fabsf(b.x - c.x) <= r && fabsf(c.x - a.x) <= r && fabsf(a.z - b.z) <= r &&
           fabsf(b.z - c.z) <= r && fabsf(c.z - a.z) <= r;
}

// For each sample this works out the road state, places the section, joins it to the previous one,
// closes the chunk's ends and then fits the terrain. Without produceMeshes only the state and the
// fitting remain, which serves roads whose meshes come from the cache.
void Road::buildMesh(uint32_t sampleLimit, bool quick, arcvector<AMESH>* cacheOut, TerrainGrid* terrain,
                     bool fitTerrain, bool produceMeshes, arcvector<AMESH>* out)
{
    if (points.size() < 2) return;  // one point makes no road
    if (quick) cacheOut = nullptr;
    RoadPath path;
    // Only the first sampleLimit samples are built: the walk need go no further.
    smoothPath(path, points.first, points.size(), 0.01f, 1.0f, 0.0f, sampleLimit);
    const uint32_t S = path.points.size() < sampleLimit ? path.points.size() : sampleLimit;
    if (S < 2) return;

    // One generator feeds both noise fields and then the jitter of each vertex, so adding,
    // dropping or reordering a draw changes every value drawn after it.
    Ranmar random;
    arcvector<float> smoothNoise, roughNoise;
    // Rounded up to a power of two for the filter: 300 samples use rows of 512.
    uint32_t N = 1;
    while (N < S) N <<= 1;
    if (produceMeshes) {
        makeNoise(smoothNoise, N, random, 0.25f, 0.085f);
        // A cutoff of 0.5 removes nothing, because a folded frequency never exceeds half of n.
        // This field stays as rough as it was drawn.
        makeNoise(roughNoise, N, random, 0.5f, 0.5f);
    }

    float v = 0.0f;
    float previousWidth = 0.0f;
    Fitter fitter;
    fitter.terrain = terrain;
    fitter.write = fitTerrain;

    hashspace grid;
    RoadCapLines cap;
    AMESH mesh;
    vec3 sectionVerts[kColumns];
    // Marks that no section has been built yet; no sample has this number.
    uint32_t sectionSample = 0xFFFFFFFFu;
    // For each column, the mesh index of the last vertex it was joined to. After a skipped join
    // this can lie several samples back.
    uint32_t current[kColumns] = {};
    SampleState prev, cur;

    for (uint32_t c = 0;;) {
        const uint32_t R = S - c;
        // A remainder of up to 131 samples is taken whole, to avoid a tiny last chunk. With 132
        // left, the chunk takes 128 and the next one starts on its last sample with 5.
        const uint32_t size = (R < kChunkSamples || R - kChunkSamples < 4) ? R : kChunkSamples;
        mesh.reset();
        mesh.auxWords.clear();  // texture coordinates of the chunk
        if (!quick) {
            // The grid starts empty for each chunk, so a chunk is tested against its own triangles
            // and not against those of earlier chunks.
            const int32_t dims[3] = {256, 2, 256};
            grid.init(dims, 2.0f);
            grid.invCellY *= 0.5f;
            grid.strideY += 3;
            grid.clear();
        }
        for (uint32_t s = c; s < c + size; ++s) {
            const bool first = s == c, last = s == c + size - 1;
            sampleState(*this, path, s, cur);
            if (previousWidth == 0.0f) previousWidth = cur.width;
            const float w = cur.width;
            if (produceMeshes) {
                // The last sample of a chunk is visited again as the first of the next. Reusing
                // its vertices makes both chunks meet exactly; rebuilding would draw new jitter
                // and could see a changed near-terrain flag.
                if (sectionSample != s) {
                    sectionSample = s;
                    for (uint32_t j = 0; j < kColumns; ++j) {
                        float x = kSectionX[j];
                        if (fabsf(x) > 9.0f) {
                            const float sign = x < 0.0f ? -1.0f : 1.0f;
                            // Away from the ground, or on a narrow road, the outer columns are
                            // pulled in below the columns at 9, giving upright sides instead of
                            // slopes. This also keeps a zero width away from the division below.
                            if (!fitter.nearTerrain || w < 0.6f) x = 9.0f * sign;
                            // Keeps the slope 3 units wide whatever the width factor: at w = 2, x
                            // becomes 15 - 3 = 12, and after scaling the outer column lies at 12
                            // and its neighbour at 9.
                            if (fabsf(x) > 9.0f) x += (1.0f / w - 1.0f) * (fabsf(x) - 9.0f) * sign;
                        }
                        vec3 local(0.5f * w * x, 0.5f * w * kSectionY[j], 0.0f);
                        local.y += cur.rough.y * smoothNoise[j * N + s] + cur.rough.z * roughNoise[j * N + s] +
                                   cur.rough.x * kJitterWeight[j] * unitDraw(random);
                        if (cur.bank != 0.0f) {
                            // The angle passed on is positive; the sign of the bank goes into the
                            // axis instead.
                            const float b = fabsf(cur.bank);
                            rotateAboutAxis(local, vec3(0.0f, 0.0f, cur.bank < 0.0f ? -1.0f : 1.0f), seriesCos(b),
                                            seriesSin(b));
                        }
                        sectionVerts[j] = cur.centre + cur.side * local.x + cur.up * local.y + cur.d * local.z;
                    }
                }
                if (first) {
                    for (uint32_t j = 0; j < kColumns; ++j) {
                        current[j] = mesh.wverts.size();
                        mesh.wverts.push_back(sectionVerts[j]);
                    }
                } else {
                    for (uint32_t j = 0; j < kColumns; ++j) {
                        // Neighbours on the ring: column 0 has q = 1 and k = 8. Columns advance
                        // one after another, so for j > 0 column k has normally moved on to this
                        // sample already, while q is still on an older one.
                        const uint32_t q = (j + 1) % kColumns, k = (j + kColumns - 1) % kColumns;
                        const vec3 nv = sectionVerts[j];
                        // Taken as copies, since the push_back below may move the vertex array.
                        const vec3 vq = mesh.wverts[current[q]], vj = mesh.wverts[current[j]], vk = mesh.wverts[current[k]];
                        const bool testFirst = !quick && roadTriangleFitsGrid(vq, vj, nv);
                        const bool testSecond = !quick && roadTriangleFitsGrid(vj, vk, nv);
                        // Both triangles are tested before anything is added. On a hit, current[j]
                        // keeps its old vertex, and a later sample bridges the gap with longer
                        // triangles.
                        if ((testFirst && triangleHitsMesh(grid, mesh, vq, vj, nv)) ||
                            (testSecond && triangleHitsMesh(grid, mesh, vj, vk, nv)))
                            continue;  // this column joins a later sample
                        const uint32_t old = current[j];
                        const uint32_t added = mesh.wverts.size();
                        mesh.wverts.push_back(nv);
                        // The grid names a triangle by its place in the polygon
                        // list, so only a triangle the mesh took goes in.
                        const uint32_t firstAt = mesh.polys.size();
                        // The indices fit 16 bits because a chunk has at most 131 samples of nine
                        // vertices, or 1179.
                        mesh.addTriangle((uint16_t)old, (uint16_t)added, (uint16_t)current[q]);
                        if (!quick && mesh.polys.size() != firstAt && roadTriangleFitsGrid(vj, nv, vq))
                            hashspaceTriangle(grid, mesh.wverts[old], nv, mesh.wverts[current[q]], firstAt, HASH_INSERT);
                        const uint32_t secondAt = mesh.polys.size();
                        mesh.addTriangle((uint16_t)old, (uint16_t)current[k], (uint16_t)added);
                        if (!quick && mesh.polys.size() != secondAt && roadTriangleFitsGrid(vj, vk, nv))
                            hashspaceTriangle(grid, mesh.wverts[old], mesh.wverts[current[k]], nv, secondAt, HASH_INSERT);
                        const float aj = textureFactor(j), aq = textureFactor(q), ak = textureFactor(k);
                        // Six pairs in the corner order of the two triangles above. The old corner
                        // and q take the previous width and row, the new vertex and k the current
                        // ones.
                        pushUv(mesh, aj * previousWidth + 0.5f, v - kRowStep);
                        pushUv(mesh, aj * w + 0.5f, v);
                        pushUv(mesh, aq * previousWidth + 0.5f, v - kRowStep);
                        pushUv(mesh, aj * previousWidth + 0.5f, v - kRowStep);
                        pushUv(mesh, ak * w + 0.5f, v);
                        pushUv(mesh, aj * w + 0.5f, v);
                        current[j] = added;
                    }
                }
                if (first || last) {
                    cap.lines.clear();
                    for (uint32_t j = 0; j < kColumns; ++j) {
                        const uint32_t k = (j + kColumns - 1) % kColumns;
                        // The two ends list the ring in opposite directions, matching the opposite
                        // normals set below.
                        if (first)
                            cap.lines.push_back({current[k], current[j], kRoadLineNone});
                        else
                            cap.lines.push_back({current[j], current[k], kRoadLineNone});
                    }
                    // Set afresh for each cap, after this sample's vertices were added, because
                    // the array may have moved since the last one.
                    cap.vertices = mesh.wverts.first;
                    cap.normal = first ? cur.d : -cur.d;
                    cap.loops.clear();
                    orderRoadLines(cap);
                    fanTriangles(cap);
                    for (uint32_t t = 0; t + 2 < cap.triangles.size(); t += 3) {
                        const vec3 a = mesh.wverts[cap.triangles[t]], b = mesh.wverts[cap.triangles[t + 1]],
                                   cc = mesh.wverts[cap.triangles[t + 2]];
                        const uint32_t at = mesh.polys.size();
                        mesh.addTriangle((uint16_t)cap.triangles[t], (uint16_t)cap.triangles[t + 1],
                                         (uint16_t)cap.triangles[t + 2]);
                        // A triangle with a repeated corner is not taken: it gets no
                        // texture coordinates and cannot go into the grid.
                        if (mesh.polys.size() == at) continue;
                        const bool inGrid = !quick && roadTriangleFitsGrid(a, b, cc);
                        if (inGrid) hashspaceTriangle(grid, a, b, cc, at, HASH_INSERT);
                        for (int z = 0; z < 3; ++z) pushUv(mesh, 0.0f, 0.0f);
                        // A cap inside earlier road geometry ends the road here.
                        if (inGrid && triangleHitsMesh(grid, mesh, a, b, cc)) return;
                    }
                }
            }
            // The first sample of a chunk is skipped: it is either the start of the road, with
            // nothing before it, or the previous chunk's last sample, already fitted.
            if (terrain && !first) fitter.fit(prev, cur);
            prev = cur;
            v += kRowStep;
            previousWidth = w;
        }
        if (produceMeshes) {
            mesh.materiali = 4;
            mesh.updateWorldBox();
            if (out) out->push_back(mesh);
            if (cacheOut) cacheOut->push_back(mesh);
        }
        if (c + size >= S) break;
        // Starting on the shared sample leaves no gap between chunks. If the loop goes on, the
        // chunk had 128 samples, so c always advances.
        c += size - 1;
    }
}
