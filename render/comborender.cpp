/*
 * Keeps the renderer's state that needs no device: start values, the light and timing of a frame,
 * and the scene's meshes packed into batches. addObject appends a mesh to the last batch, opens a
 * new one when it is full, and returns an entry that tells where the mesh went;
 * updateObjectVertices later uses such an entry to rewrite moved vertices in place. frame()
 * prepares light and matrices under the lock, then hands over to the virtual renderFrame2.
 */
#include "render/comborender.h"

#include "core/fatal.h"
#include "core/runclock.h"
#include "core/maths.h"

#include <cstring>

ComboRender* g_renderer = nullptr;

namespace {

void setIdentity(float m[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

}  // namespace

ComboRender::ComboRender()
{
    for (uint32_t i = 0; i < kInstanceListCount; ++i) instances[i].fill = Transform();
    renderEntries.fill = RenderEntry();
    std::memset(&detail, 0, sizeof(detail));
    detail.count = 60;
    detail.level = 3;
    detail.renderPath = 2;
    detail.lighting = 1;
    detail.shaderVariant = 2;
    detail.extra = 1;
    setIdentity(projMat);
    setIdentity(viewMat);
    setIdentity(viewProjMat);
    setIdentity(objectViewProjMat);
    setIdentity(objectViewMat);
    // A virtual call could not reach a derived class's init from here, since that part of the
    // object does not exist yet.
    ComboRender::init();
}

int32_t ComboRender::init()
{
    nearPlane = 1.0f;
    pixelFactor = 1;
    screenOffsetX = 0.0f;
    setProjection(1.0f, 0.5625f, 1.0f, 0.0f, 0.0f, 0.0f);
    renderWidth = 0;
    renderHeight = 0;
    effectsEnabled = 1;
    shadowSwitch = 1;
    recording = 0;
    return 0;
}

int32_t ComboRender::frame()
{
    lock();
    viewHalfWidth = 0.8f;
    setFrameLight();
    float jitterX = 0.0f, jitterY = 0.0f;
    // A render size of 0 (between a release and the next init) takes no jitter.
    if (cameraJitter != 0 && renderWidth > 0 && renderHeight > 0) {
        // The offset runs round a circle once in about 628 ticks, with a radius of 2 / size: at
        // most 0.002 for a width of 1000.
        float a = (float)((double)simTick * 0.01);
        jitterX = 2.0f * seriesSin(a) / (float)renderWidth;
        jitterY = 2.0f * seriesCos(a) / (float)renderHeight;
    }
    updateCameraMatrices(camera, viewHalfWidth, jitterX, jitterY);
    timerStart();
    int32_t result = renderFrame2();
    float d = (float)timerStop();
    renderTime = renderTime + (d - renderTime) * 0.1f;
    unlock();
    return result;
}

void ComboRender::setFrameLight()
{
    vec3 light(-0.85f, -1.5f, 0.65f);
    lightDir = light * fastInvSqrt(dot(light, light));
    // The sun is dark up to tick 180 and full from tick 540; tick 360 gives t = 0.5.
    float t = (float)(simTick - 180) * 0.0027777778f;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    sunColor = vec3(0.567f * t, 0.3885f * t, 0.315f * t);
    ambientColor = vec3(0.575f, 0.69f, 0.805f);
}

void ComboRender::clearScene()
{
    drawOrder.clear();
    drawOrderHash = -1;
    sceneObjects.clear();
    renderEntries.clear();
    allobjs.clear();
    drawBatches.clear();
    // Both lists restart with one empty batch, since addObject appends to the last one and the
    // lists grow in step.
    allobjs.pushDefault();
    drawBatches.pushDefault();
}

void ComboRender::openBatch()
{
    allobjs.pushDefault();
    drawBatches.pushDefault();
}

RenderEntry ComboRender::addObject(RenderEntry* out, const RenderObj& obj)
{
    // A store that was never cleared still has its current batch.
    if (allobjs.empty()) clearScene();
    sceneObjects.push_back(obj);
    RenderEntry entry;
    // Nonzero means the mesh did not fit. It is tried once more in a new batch, and failing there
    // is fatal.
    if (allobjs.getLast()->appendVertices(obj, &entry) != 0) {
        openBatch();
        if (allobjs.getLast()->appendVertices(obj, &entry) != 0)
            assertFail("allobjs.getLast()->appendVertices(obj, 0, &offsets) == 0", "comborender", __LINE__,
                       (int)obj.meshVertices.size(), 0);
    }
    if (entry.batchIndex != -1) entry.batchIndex = (int32_t)allobjs.size() - 1;
    allobjs.getLast()->appendIndices(obj, 3, entry);
    entry.entryIndex = renderEntries.size();
    renderEntries.push_back(entry);
    drawOrder.clear();
    if (out) *out = entry;
    return entry;
}

void ComboRender::reindexBatches()
{
    for (RenderObj& batch : allobjs) batch.reindex();
}

void ComboRender::clearInstances()
{
    for (uint32_t i = 0; i < kInstanceListCount; ++i) instances[i].resize(0);
    instancesChanged = 1;
}

void ComboRender::updateObjectVertices(RenderEntry& entry, const Plane* planes, const vec3* positions,
                                       const uint16_t* polys, uint32_t vertexCount, uint32_t polyLength, float u,
                                       float v)
{
    (void)vertexCount;
    if (polyLength == 0) return;
    // The entry needs a real batch: an index of -1 would be cast to 4294967295.
    RenderObj& batch = allobjs[(uint32_t)entry.batchIndex];
    batch.verticesUploaded = 0;
    uint32_t at = entry.meshVertexBase;
    uint32_t written = 0;
    uint32_t face = 0;
    // Each face is a count followed by its position indices, and polyLength counts all these
    // words: 4,0,1,2,3,-3,4,5,6 has length 9, takes p through 0, 5 and 9, and writes 7 vertices
    // with the normals of planes 0 and 1.
    for (uint32_t p = 0; p < polyLength; ++face) {
        int32_t count = (int16_t)polys[p];  // negative: a cap or appended face, |count| corners
        uint32_t n = (uint32_t)(count < 0 ? -count : count);
        for (uint32_t i = 0; i < n; ++i) {
            MeshVertex& mv = batch.meshVertices[at + written];
            mv.pos = positions[polys[p + 1 + i]];
            mv.normal = planes[face].normal;
            // A u of 0 leaves both texture coordinates as they are, whatever v is.
            if (u != 0.0f) {
                mv.u = u;
                mv.v = v;
            }
            ++written;
        }
        p += n + 1;
    }
    entry.meshVertexBase += written;
}

int64_t nextPowerOfTwo(int32_t n)
{
    int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void ComboRender::noteFrameInterval(int64_t nowMicros)
{
    // A gap of a second or more (a stall, a pause) says nothing of the frame
    // rate and is left out of the average.
    float d = (float)(nowMicros - lastFrameMicros);
    if (d < 1000000.0f) {
        // The first reading seeds the average; later ones move it by a twentieth: 16000 with a
        // reading of 20000 gives 16200, about 61.7 fps.
        if (frameTimeSmoothed == 0.0f) frameTimeSmoothed = d;
        frameTimeSmoothed += (d - frameTimeSmoothed) * 0.05f;
        if (frameTimeSmoothed > 0.0f) measuredFps = 1000000.0f / frameTimeSmoothed;
    }
    lastFrameMicros = nowMicros;
}
