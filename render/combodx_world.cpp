// The world's passes: render path 0 (forward), the object, terrain and sea
// passes every path shares, the wave-map bake, the reflection and the sky.
#include "render/combodx.h"

#include "core/fatal.h"
#include "core/maths.h"
#include "core/profiler.h"
#include "render/combodx_passes.h"
#include "render/terrainmesh.h"


float seaWaveTime(int32_t simTick)
{
    int32_t tick = simTick % 54000;
    if (tick < 0) tick += 54000;
    return (float)tick * 0.022222223f + 2.0f;
}

void ComboDX::setLightConstants()
{
    bool lit = detail.lighting != 0;
    vec3 light = lit ? unitOrZero(lightDir) : vec3();
    vec3 sun = lit ? sunColor : vec3();
    setConstant(true, true, 14, light, 0.0f);
    setConstant(true, true, 18, sun, 0.0f);
    setConstant(true, true, 21, ambientColor, 0.0f);
}

void ComboDX::renderForward()
{
    TraceScope scope(__FILE__, __LINE__, "renderForward");
    updateBuffers();
    drawForwardScene();
}

void ComboDX::drawForwardScene()
{
    gpuSetRenderTarget(0, useSemiFinal ? &semiFinalSurfaceAA.texture : nullptr);
    gpuSetRenderTarget(1, nullptr);
    gpuSetDepthStencil(&finalDepthSurface.texture);
    setViewport(renderWidth * pixelFactor, renderHeight * pixelFactor);
    gpuSetRenderState(opaqueState(GpuCull::None));
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0x00CCE5FFu, 1.0f, 0);
    setLightConstants();
    drawTerrain(2);
    drawObjects(2, 0);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
}

// The winding of an instance box's faces that look toward the camera.
const GpuCull kBoxNearFaces = GpuCull::CounterClockwise;

void ComboDX::drawObjects(int32_t variant, int32_t flags)
{
    static const uint32_t kInstancePixel[4] = {1, 4, 20, 47};
    static const uint32_t kBatchVertex[4] = {0, 4, 11, 0};
    static const uint32_t kBatchPixel[4] = {0, 2, 21, 46};
    if (variant < 0 || variant > 3) return;
    bool lit = detail.lighting != 0;
    vec3 sun = lit ? sunColor : vec3();
    vec3 light = lit ? unitOrZero(lightDir) : vec3();
    if (variant != 0) {
        setConstant(false, true, 18, sun, -0.0005f);
        setConstant(true, false, 18, sun, 0.0f);
    }
    // Minification is anisotropic, at most six reads along the footprint:
    // the pixel stages make those reads themselves (objectTexel) through a
    // trilinear sampler. The software device's own anisotropic filter weighs
    // an ellipse of texels for every pixel, several times the cost.
    GpuSamplerState sampler;
    sampler.magFilter = GpuFilter::Point;
    sampler.minFilter = GpuFilter::Linear;
    sampler.mipFilter = GpuFilter::Linear;
    sampler.lodBias = objectLodBias;
    gpuSetSamplerState(0, sampler);

    const Transform& c = camera;
    setObjectTransform(identityTransform);
    gpuSetVertexMatrix(0, objectViewProjMat);
    gpuSetVertexMatrix(4, viewMat);
    setConstant(true, false, 8, c.x.x, c.y.x, c.z.x, 0.0f);
    setConstant(true, false, 9, c.x.y, c.y.y, c.z.y, 0.0f);
    setConstant(true, false, 10, c.x.z, c.y.z, c.z.z, 0.0f);
    setConstant(true, false, 12, c.pos, 0.0f);
    setConstant(true, false, 13, c.z, 0.0f);
    if (variant == 1 || variant == 2) {
        setConstant(false, true, 17, dot(light, c.x), dot(light, c.y), dot(light, c.z), 0.0f);
        setConstant(false, true, 14, c.x.y, c.y.y, c.z.y, 0.0f);
    }
    if (variant == 2) setConstant(false, true, 21, ambientColor, 0.0f);
    setConstant(true, false, 19, 1.0f, 1.0f, 0.0f, 0.0f);
    if (!(flags & 1) && frameBoxVertices.buffer.id) {
        useProgram(1, kInstancePixel[variant]);
        // Only the boxes' far faces: a pixel's ray meets the ellipsoid at the
        // same point whichever face of the box it is cast from, and the far
        // faces cover the box's outline also when the camera is inside a box
        // or its near faces are clipped away; with both sides drawn, each
        // ellipsoid pixel would be cast twice.
        const GpuRenderState before = gpuCurrentRenderState();
        GpuRenderState farFaces = before;
        farFaces.cull = kBoxNearFaces;
        gpuSetRenderState(farFaces);
        uint32_t offset = 0;
        for (const DrawRange& run : frameMesh.instanceRanges) {
            bindTexture(0, run.key);
            gpuDrawArrays(GpuLayout::Box, frameBoxVertices.buffer, offset, run.count);
            offset += run.count;
        }
        gpuSetRenderState(before);
    }

    useProgram(kBatchVertex[variant], kBatchPixel[variant]);
    gpuSetVertexMatrix(0, viewProjMat);
    if (variant == 1 || variant == 2) setConstant(true, false, 14, light, 0.0f);
    if (variant == 2) setConstant(true, false, 21, ambientColor, 0.0f);
    for (uint32_t i = 0; i < allobjs.size(); ++i) {
        if (!(i < batchBuffers.size())) assertFail("i < batchBuffers.size()", "combodx", __LINE__, (int)i, 0);
        const BatchBuffers& b = batchBuffers[i];
        if (variant == 1) {
            gpuSetTexture(0, nullptr);
            gpuDrawIndexed(GpuLayout::Mesh, b.vertices.buffer, b.meshIndices.buffer, 0, b.meshIndices.count);
            continue;
        }
        uint32_t start = 0;
        for (const DrawRange& run : allobjs[i].drawRanges) {
            bindTexture(0, run.key);
            gpuDrawIndexed(GpuLayout::Mesh, b.vertices.buffer, b.meshIndices.buffer, start, run.count);
            start += run.count;
        }
    }
    gpuSetTexture(0, nullptr);
    gpuSetTexture(1, nullptr);
}

void ComboDX::drawTerrain(int32_t variant)
{
    static const uint32_t kTerrainPixel[5] = {27, 27, 40, 48, 50};
    GpuSamplerState bias0;
    gpuSetSamplerState(0, bias0);
    if (!terrainTexture.id || variant < 0 || variant > 4) return;
    if (!terrainVertices.buffer.id) {
        TerrainMesh mesh;
        terragen(mesh);
        allocVertexBuffer(terrainVertices, sizeof(vec3), mesh.verts.size(), mesh.verts.first, true);
        gpuReleaseBuffer(terrainIndices.buffer);
        gpuCreateBuffer(terrainIndices.buffer, mesh.indices.size() * 4u);
        gpuUploadBuffer(terrainIndices.buffer, mesh.indices.first, mesh.indices.size() * 4u);
        terrainIndices.count = terrainIndices.capacity = mesh.indices.size();
        terrainTriangles = mesh.indices.size() / 3;
    }
    // The grid follows the camera in steps of 32 world units (16 samples).
    int64_t gx = (int64_t)truncToInt32((double)camera.pos.x) + 16;
    int64_t gz = (int64_t)truncToInt32((double)camera.pos.z) + 16;
    gx = gx / 32 * 32;
    gz = gz / 32 * 32;

    GpuSamplerState border = pointSampler(GpuAddress::Border);
    border.borderColour = 0;
    gpuSetSamplerState(kGpuVertexStage, border);
    gpuSetSamplerState(0, border);
    GpuSamplerState atlas;
    atlas.magFilter = GpuFilter::Point;
    gpuSetSamplerState(1, atlas);
    // The vertex stage and the pixel stages' corner gathers read the words;
    // stage 0 keeps the texture for the passes that read it.
    gpuSetTexture(kGpuVertexStage, &terrainWords);
    gpuSetTexture(0, &terrainTexture);
    gpuSetTexture(3, &terrainDetailMap.texture);
    bindTexture(1, 63);
    useProgram(17, kTerrainPixel[variant]);
    setConstant(true, true, 19, 1.0f / (float)terrainWidth, 1.0f / (float)terrainHeight, 0.0f, 0.0f);
    setConstant(true, false, 20, (float)gx * 0.5f, 0.0f, (float)gz * 0.5f, 1.0f);
    float doubled[4][4];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) doubled[r][k] = viewProjMat[r][k] * (r < 3 ? 2.0f : 1.0f);
    gpuSetVertexMatrix(0, doubled);
    setConstant(true, false, 12, camera.pos, 0.0f);
    setConstant(false, true, 12, camera.pos * 0.5f, 1.0f);
    // The lit and final variants show nothing under the water: clipped there
    // (the geometry fill keeps the sea bed). The vertex stage reads the
    // switch from c31.x, as the batches' does, and the device's enable too.
    setConstant(true, false, 31, variant >= 2 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    gpuSetClipBelowZero(variant >= 2);
    gpuDrawIndexed32(GpuLayout::Position, terrainVertices.buffer, terrainIndices.buffer, 0, terrainTriangles * 3);
    gpuSetClipBelowZero(false);
    setConstant(true, false, 31, 0.0f, 0.0f, 0.0f, 0.0f);
    gpuSetTexture(kGpuVertexStage, nullptr);
    gpuSetSamplerState(0, GpuSamplerState());
}

void ComboDX::drawSea(int32_t noReflection)
{
    if (seaTriangles.empty()) return;
    if (!seaVertices.buffer.id)
        allocVertexBuffer(seaVertices, sizeof(vec3), seaTriangles.size(), seaTriangles.first, true);
    uint32_t level = detail.shaderVariant < 4 ? detail.shaderVariant : 3;
    GpuSamplerState waves;
    waves.lodBias = level == 0 ? 0.3f : -1.5f;
    gpuSetSamplerState(0, waves);
    gpuSetSamplerState(1, pointSampler(GpuAddress::Wrap));
    gpuSetSamplerState(2, pointSampler(GpuAddress::Wrap));
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    useProgram(19, 42 + level);
    setConstant(false, true, 19, seaWaveTime(simTick), 0.0f, 0.0f, 0.0f);
    gpuSetVertexMatrix(0, viewProjMat);
    setConstant(true, false, 12, camera.pos, 0.0f);
    setConstant(false, true, 12, camera.pos, 1.0f);
    setConstant(false, true, 17, unitOrZero(lightDir), 0.0f);
    gpuSetTexture(0, &waveMap.texture);
    gpuSetTexture(1, noReflection ? nullptr : &reflectionTarget.texture);
    gpuSetTexture(2, noReflection ? nullptr : &reflectionDepth.texture);
    // The reflection's view-projection, mapped to its texture's coordinates.
    float sx = 0.5f * (float)renderWidth / (float)backBufferWidth;
    float sy = 0.5f * (float)renderHeight / (float)backBufferHeight;
    for (uint32_t r = 0; r < 4; ++r) {
        const float* m = reflectionViewProj[r];
        setConstant(false, true, r, sx * (m[0] + m[3]), sy * (m[3] - m[1]), m[2], m[3]);
    }
    gpuDrawArrays(GpuLayout::Position, seaVertices.buffer, 0, seaTriangles.size());
    gpuSetSamplerState(0, GpuSamplerState());
    gpuSetTexture(1, nullptr);
    gpuSetTexture(2, nullptr);
}

void ComboDX::bakeWaveMap()
{
    if (seaTriangles.empty() || waveMap.texture.id) return;
    TraceScope scope(__FILE__, __LINE__, "bakeWaveMap");
    gpuSetDepthStencil(nullptr);
    // With its smaller levels, so that the far sea averages its waves
    // instead of picking single texels (a glittering noise at the horizon).
    registerTexture(waveMap, "waveMap", 2048, 2048, GpuFormat::G16R16F, kTextureRenderTargetMips, GpuFormat::Unknown);
    if (!waveMap.texture.id) return;
    gpuSetRenderTarget(0, &waveMap.texture);
    gpuSetRenderTarget(1, nullptr);
    GpuTexture noise;
    if (gpuCreateTexture(noise, 1024, 1024, GpuFormat::A8R8G8B8, 1, false)) {
        arcvector<uint32_t> words;
        words.resize(1024 * 1024);
        Xorshift128 random;
        for (uint32_t i = 0; i < words.size(); ++i) words.first[i] = random.next();
        gpuUploadTexture(noise, words.first, 1024);
    }
    gpuSetViewport(0, 0, 2048, 2048);
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0x0030D040u, 0.0f, 0);
    GpuRenderState state = opaqueState(GpuCull::None);
    state.depthTest = false;
    state.depthWrite = false;
    gpuSetRenderState(state);
    gpuSetSamplerState(0, pointSampler(GpuAddress::Wrap));
    gpuSetTexture(0, &noise);
    useProgram(6, 39);
    setConstant(true, false, 22, 1.0f, 1.0f, 0.0f, 0.0f);
    drawFullScreenQuad();
    gpuGenerateMipmaps(waveMap.texture);
    ++waveMapBakes;
    gpuSetDepthStencil(&depthSurface.texture);
    gpuSetRenderTarget(0, nullptr);
    gpuSetTexture(0, nullptr);
    gpuReleaseTexture(noise);
    gpuSetSamplerState(0, GpuSamplerState());
    // The frame's shared constant, which the bake's quad took over.
    setConstant(true, false, 22, (float)renderWidth / (float)backBufferWidth,
                (float)renderHeight / (float)backBufferHeight, 0.0f, 0.0f);
}

void ComboDX::renderReflection()
{
    TraceScope scope(__FILE__, __LINE__, "renderReflection");
    gpuSetDepthStencil(&reflectionDepth.texture);
    gpuSetRenderTarget(0, &reflectionTarget.texture);
    gpuSetRenderTarget(1, nullptr);
    gpuSetViewport(0, 0, renderWidth / 2, renderHeight / 2);

    const Transform savedCamera = camera;
    float saved[5][4][4];
    float* mats[5] = {&projMat[0][0], &viewMat[0][0], &viewProjMat[0][0], &objectViewProjMat[0][0],
                      &objectViewMat[0][0]};
    for (int m = 0; m < 5; ++m)
        for (int k = 0; k < 16; ++k) (&saved[m][0][0])[k] = mats[m][k];

    Transform mirrored = camera;
    mirrored.pos.y = -mirrored.pos.y;
    mirrored.x.y = -mirrored.x.y;
    mirrored.z.y = -mirrored.z.y;
    mirrored.y.x = -mirrored.y.x;
    mirrored.y.z = -mirrored.y.z;
    mirrored.x = mirrored.x * 0.8f;
    mirrored.y = mirrored.y * 0.8f;
    camera = mirrored;
    updateCameraMatrices(mirrored, viewHalfWidth, 0.0f, 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) reflectionViewProj[r][k] = viewProjMat[r][k];

    gpuSetRenderState(opaqueState(GpuCull::None));
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0x00CCE5FFu, 1.0f, 0);
    setLightConstants();
    drawTerrain(2);
    objectLodBias = 4.0f;  // the half-size reflection takes coarser texture levels
    // A mirror shows nothing of what lies under it: without the clip the
    // undersides of walls and piers standing in the sea, seen from the
    // mirrored camera below, lay a dark band along them on the water.
    setConstant(true, false, 31, 1.0f, 0.0f, 0.0f, 0.0f);
    gpuSetClipBelowZero(true);
    drawObjects(2, 1);
    gpuSetClipBelowZero(false);
    setConstant(true, false, 31, 0.0f, 0.0f, 0.0f, 0.0f);
    objectLodBias = 0.0f;
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));

    camera = savedCamera;
    for (int m = 0; m < 5; ++m)
        for (int k = 0; k < 16; ++k) mats[m][k] = (&saved[m][0][0])[k];
    gpuSetDepthStencil(&depthSurface.texture);
}

void ComboDX::drawSky()
{
    float quad[18];
    skyQuad(camera, quad);
    useProgram(18, 49);
    gpuSetVertexMatrix(0, viewProjMat);
    setConstant(true, false, 12, camera.pos, 0.0f);
    setConstant(true, false, 22, (float)renderWidth / (float)backBufferWidth,
                (float)renderHeight / (float)backBufferHeight, 0.0f, 0.0f);
    setConstant(false, true, 19, (float)backBufferWidth, (float)backBufferHeight, 1.0f / (float)backBufferWidth,
                1.0f / (float)backBufferHeight);
    // The sun is where the light comes from, with or without a sea pass before.
    setConstant(false, true, 17, unitOrZero(lightDir), 0.0f);
    GpuRenderState state = opaqueState(GpuCull::None);
    state.depthWrite = false;
    gpuSetRenderState(state);
    gpuDrawTrianglesUP(GpuLayout::Position, quad, 6);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
}
