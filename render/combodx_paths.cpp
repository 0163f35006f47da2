// Render paths 2 and 3: sky occlusion from many light directions over a 3 x 3
// interleaved tiling of the screen, sun shadow from stencil volumes, a blur
// along surfaces, and the final passes that read the blurred lighting.
// Path 2 finds the occlusion of a direction with a shadow map; path 3 with
// stencil volumes for every direction, the sun being one more (jittered)
// direction of the same loop. The thumbnail frame runs path 2's passes.
#include "render/combodx.h"

#include "core/fatal.h"
#include "core/image.h"
#include "core/jobpool.h"
#include "core/log.h"
#include "core/profiler.h"
#include "platform/window.h"
#include "render/combodx_passes.h"

namespace {

// Divisor that turns a 32-bit draw into a fraction. A draw near the top rounds up to 2^32 when it
// becomes a float, so the quotient can reach 1.0 and the ranges built on it include their upper
// end.
constexpr float kTwoPow32 = 4294967296.0f;
// In effect just for the batch draws of renderShadowMapPass, which sets it back to 0 at its end.
constexpr float kShadowSlopeBias = 3.0f;
// The ellipsoids' depth push-back in the map (their depth is written per pixel,
// so the slope push-back does not reach them).
constexpr float kShadowEllipsoidOffset = 0.001f;

// One sky direction from three draws: x and z in -0.5..0.5, y in -0.5..0
// (from the upper hemisphere, pointing down), normalised.
vec3 skyDirection(Ranmar& random)
{
    // Each draw has its own statement so that the order of x, y and z is fixed; as constructor
    // arguments their order would be up to the compiler, and the directions could differ between
    // builds. Draws of 2^31 for all three give (0, -0.25, 0), normalised to about straight down.
    const float dx = (float)random.next() / kTwoPow32 - 0.5f;
    const float dy = -(float)random.next() / (2.0f * kTwoPow32);
    const float dz = (float)random.next() / kTwoPow32 - 0.5f;
    vec3 d(dx, dy, dz);
    return d * fastInvSqrt(dot(d, d));
}

// The sun's direction moved by up to 0.0025 in each component.
vec3 jitteredSun(Ranmar& random, const vec3& light)
{
    // A draw of 0 gives -0.0025, a draw of 2^31 gives 0. As in skyDirection, separate statements
    // keep the draw order fixed.
    const float jx = (float)random.next() / kTwoPow32 * 0.005f - 0.0025f;
    const float jy = (float)random.next() / kTwoPow32 * 0.005f - 0.0025f;
    const float jz = (float)random.next() / kTwoPow32 * 0.005f - 0.0025f;
    return unitOrZero(light + vec3(jx, jy, jz));
}

// With the depth test and depth writes off, a full-screen pass can leave the depth surface bound
// and the depth drawn earlier stays intact for the volumes that follow.
GpuRenderState fullScreenState()
{
    GpuRenderState s = opaqueState(GpuCull::None);
    s.depthTest = false;
    s.depthWrite = false;
    return s;
}

// One plus One sums the source onto what the target holds, so the target needs a clear or a
// finished earlier pass before the first additive draw.
GpuRenderState additiveState(GpuCull cull)
{
    GpuRenderState s = fullScreenState();
    s.cull = cull;
    s.blend = true;
    s.srcBlend = GpuBlend::One;
    s.destBlend = GpuBlend::One;
    return s;
}

// Stencil counting of the volumes: depth tested, nothing written but the
// stencil; clockwise faces count `clockwise`, counter-clockwise the other way.
GpuRenderState volumeState(GpuCompare depthFunc, GpuStencilOp clockwise, GpuStencilOp counterClockwise)
{
    // No culling, because one draw has to count both the near and the far faces of a volume, each
    // with its own stencil operation.
    GpuRenderState s = opaqueState(GpuCull::None);
    s.depthWrite = false;
    s.depthFunc = depthFunc;
    s.stencil = true;
    s.twoSidedStencil = true;
    s.stencilWriteMask = 0xFF;
    s.colorWriteMask = 0;
    // The stencil test lets everything through, so the depth test alone decides whether a face
    // counts. Under Greater, a surface inside a volume has just the far face behind it and ends
    // non-zero; a surface in front of the volume has both faces behind it, which cancel to 0; a
    // surface beyond it has neither.
    s.front.func = s.back.func = GpuCompare::Always;
    s.front.pass = clockwise;
    s.back.pass = counterClockwise;
    return s;
}

// Adds where the stencil count of the volumes is not 0.
GpuRenderState markState()
{
    // Depth testing is already off through additiveState, so the stencil comparison with 0 is what
    // selects the pixels. It has to run after the volumes are counted and before the stencil is
    // cleared again.
    GpuRenderState s = additiveState(GpuCull::None);
    s.stencil = true;
    s.stencilRef = 0;
    s.front.func = s.back.func = GpuCompare::NotEqual;
    return s;
}

// Point filtering keeps neighbouring texels from being averaged, which matters for depths, ids and
// interleaved tiles, where adjacent texels belong to unrelated surfaces. Clamping keeps lookups at
// the border from wrapping to the opposite edge.
GpuSamplerState clampedPoint()
{
    GpuSamplerState s;
    s.magFilter = s.minFilter = s.mipFilter = GpuFilter::Point;
    s.addressU = s.addressV = GpuAddress::Clamp;
    return s;
}

}  // namespace

// Offsets x and y in proportion to w, so the shift survives the perspective divide as a constant.
// At width 900, tile 0 gets dx = 2/900; in its 300 pixel viewport that is a third of a tile pixel,
// or one screen pixel. The image moves right and down, so the tile samples the upper left pixel of
// each 3 x 3 block. Tile 4, the middle one, is not shifted.
void shiftToTile(const float in[4][4], uint32_t tile, int32_t width, int32_t height, float out[4][4])
{
    const int32_t i = (int32_t)(tile % 3), j = (int32_t)(tile / 3);
    const float dx = -2.0f * (float)(i - 1) / (float)width, dy = 2.0f * (float)(j - 1) / (float)height;
    for (int r = 0; r < 4; ++r) {
        out[r][0] = in[r][0] + dx * in[r][3];
        out[r][1] = in[r][1] + dy * in[r][3];
        out[r][2] = in[r][2];
        out[r][3] = in[r][3];
    }
}

// Both paths give each of the nine tiles n / 9 samples, so the count has to divide by 9. Signed
// 64-bit arithmetic makes 0 - 1 equal -1 instead of a huge unsigned value. A count of 9 stays 9,
// and 10 becomes (9 / 9 + 1) * 9 = 18.
uint32_t skySampleCount(uint32_t detailCount)
{
    // Raised to the next multiple of 9; 9 for 0 (the division truncates toward zero).
    int64_t c = (int64_t)detailCount;
    return (uint32_t)(((c - 1) / 9 + 1) * 9);
}

// Uploads the frame transposed: shadowFrame holds one axis after another, while each register
// takes the same component of all three. A point then maps to p.x * c23 + p.y * c24 + p.z * c25 +
// c26. renderShadowMapPass has to fill shadowFrame first; runPath2 calls this again before it
// samples the map.
void ComboDX::setShadowMat()
{
    const float* f = shadowFrame;  // x, y, z axes, then t
    setConstant(true, false, 23, f[0], f[3], f[6], 0.0f);
    setConstant(true, false, 24, f[1], f[4], f[7], 0.0f);
    setConstant(true, false, 25, f[2], f[5], f[8], 0.0f);
    setConstant(true, false, 26, f[9], f[10], f[11], 1.0f);
}

// Takes viewProjMat as it stands at the call. Inside renderPath3's tile loops that is the shifted
// matrix, so call this after useTile to get the right projection for a tile.
void ComboDX::setViewConstants()
{
    gpuSetVertexMatrix(0, viewProjMat);
    gpuSetVertexMatrix(4, viewMat);
    setConstant(true, false, 12, camera.pos, 0.0f);
}

// Builds the quad from the current camera axes, as six vertices of three floats. The caller
// provides program, render state and view constants, which have to belong to the same camera.
void ComboDX::drawViewQuad()
{
    float quad[18];
    skyQuad(camera, quad);
    gpuDrawTrianglesUP(GpuLayout::Position, quad, 6);
}

// Register 22 carries the share of the back buffer that the view covers, followed by an offset: a
// 640 wide view on a 1280 wide back buffer gives 0.5. Pixel register 19 holds the back buffer size
// and its reciprocals, so neither dimension may be 0.
void ComboDX::setFullScreenConstants(const PathView& v, float offsetX, float offsetY)
{
    setConstant(true, false, 22, (float)v.width / (float)backBufferWidth, (float)v.height / (float)backBufferHeight,
                offsetX, offsetY);
    setConstant(false, true, 19, (float)backBufferWidth, (float)backBufferHeight, 1.0f / (float)backBufferWidth,
                1.0f / (float)backBufferHeight);
}

// Just the final size is multiplied by pixelFactor; geometry, occlusion and blur run at the render
// size. The view holds addresses of members and must not outlive this object.
ComboDX::PathView ComboDX::screenView() const
{
    PathView v;
    v.width = renderWidth;
    v.height = renderHeight;
    v.finalTarget = useSemiFinal ? &semiFinalSurfaceAA.texture : nullptr;
    v.finalDepth = &finalDepthSurface.texture;
    v.finalWidth = renderWidth * pixelFactor;
    v.finalHeight = renderHeight * pixelFactor;
    return v;
}

// Reads the light from the member lightDir, so a caller that wants a sky direction has to store it
// there first and put the sun back later. It also fills shadowFrame and leaves the map's target,
// depth surface and viewport bound, which the caller has to replace.
void ComboDX::renderShadowMapPass(float extent, int32_t sampleIndex)
{
    GpuRenderState state = opaqueState(GpuCull::CounterClockwise);
    state.colorWriteMask = 0;
    gpuSetRenderState(state);
    gpuSetRenderTarget(0, &shadowMapTarget.texture);
    gpuSetRenderTarget(1, nullptr);
    gpuSetDepthStencil(&shadowMapDepth.texture);
    gpuSetViewport(0, 0, (int32_t)shadowMapDepth.width, (int32_t)shadowMapDepth.height);
    gpuClear(kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);

    // The light's frame: z along the light, x horizontal across it; a
    // vertical light has no horizontal normal of its own, so x is the world's.
    vec3 z = unitOrZero(lightDir);
    // Perpendicular to z by construction: z.x * z.z - z.z * z.x = 0.
    vec3 x(z.z, 0.0f, -z.x);
    x = dot(x, x) > 0.0f ? unitOrZero(x) : vec3(1.0f, 0.0f, 0.0f);
    vec3 y = cross(z, x);
    // Scaling by 1 / extent makes one map unit span `extent` world units. Depth is scaled eight
    // times more weakly: at extent 25 a world unit is 0.005 of depth, so with the centre at 0.5
    // the range 0..1 reaches 100 units either way along the light.
    x = x * (1.0f / extent);
    y = y * (1.0f / extent);
    z = z * (0.125f / extent);
    // Centred ahead of the camera, moved in whole 1/512 steps across the light.
    const vec3 c = camera.pos + camera.z * (0.9f * extent);
    // Snapping keeps the map fixed across the light while the camera moves by less than a step, so
    // shadow edges do not crawl. x and y are already scaled, so at extent 25 a step is 25 / 512,
    // about 0.05 world units. A coordinate of 0.3 becomes 153 / 512.
    const float sx = (float)truncToInt32((double)(dot(c, x) * 512.0f)) / 512.0f;
    const float sy = (float)truncToInt32((double)(dot(c, y) * 512.0f)) / 512.0f;
    vec3 t(-sx, -sy, 0.5f - dot(c, z));
    // Odd samples sit 1/1024 deeper, about 0.2 world units at extent 25, and draw the opposite
    // faces of the batches further down. The shift is part of shadowFrame, so drawing the map and
    // sampling it both use it.
    if (sampleIndex & 1) t.z += 1.0f / 1024.0f;
    // The order has to match the indices in setShadowMat: three axes, then the translation at 9 to
    // 11. The last four values are padding.
    const float frame[16] = {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z, t.x, t.y, t.z, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) shadowFrame[i] = frame[i];
    setConstant(true, false, 14, z, kShadowEllipsoidOffset);
    setShadowMat();

    // Drawn before the slope push-back is switched on; the offset in register 14 stands in for it
    // here.
    useProgram(12, 18);
    setObjectTransform(identityTransform);
    gpuDrawArrays(GpuLayout::Box, frameBoxVertices.buffer, 0, frameBoxVertices.count);

    // Alternating the faces from sample to sample means that half of the maps record the near
    // sides of the batches and half the far sides, so the errors of one kind are not repeated in
    // every sample.
    state.cull = (sampleIndex & 1) ? GpuCull::Clockwise : GpuCull::CounterClockwise;
    // The batches' constant push-back (0.0003) is less than a low sky
    // direction's depth change across one map texel on open ground, which
    // then shadows itself in blotches: add a push-back that grows with the slope.
    state.slopeDepthBias = kShadowSlopeBias;
    gpuSetRenderState(state);
    useProgram(13, 19);
    // Relies on batchBuffers having an entry for each element of allobjs, in the same order.
    for (uint32_t i = 0; i < allobjs.size(); ++i) {
        const BatchBuffers& b = batchBuffers[i];
        gpuDrawIndexed(GpuLayout::Mesh, b.vertices.buffer, b.shadowIndices.buffer, 0, b.shadowIndices.count);
    }
    // Colour writes come back on and the push-back goes to 0, so that a later draw does not
    // inherit the depth-only state.
    state.cull = GpuCull::CounterClockwise;
    state.colorWriteMask = 0xF;
    state.slopeDepthBias = 0.0f;
    gpuSetRenderState(state);
    ++shadowMapsDrawn;
}

// The two targets need different clear values, so each is bound alone for its clear before both
// are bound for drawing. The caller binds the depth surface beforehand. Target 1 is still bound on
// return and has to be unset or replaced. With `objects` false only the terrain is drawn, as in
// renderPath3, which draws the objects straight into the tiles.
void ComboDX::fillGeometry(const PathView& v, bool objects)
{
    gpuSetViewport(0, 0, v.width, v.height);
    gpuSetRenderTarget(1, nullptr);
    gpuSetRenderTarget(0, &gbufferColorId.texture);
    gpuClear(kGpuClearTarget, 0xFFFFFFFFu, 1.0f, 0);
    gpuSetRenderTarget(0, &gbufferNormalDepth.texture);
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);
    gpuSetRenderTarget(1, &gbufferColorId.texture);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    if (objects) drawObjects(0, 0);
    drawTerrain(0);
}

// The batch and ellipsoid volumes of one direction, extruded by `extrusion`.
void ComboDX::drawEllipsoidVolumes(const vec3& direction, float extrusion)
{
    // Draws the ring geometry alone; the callers draw the batches themselves after
    // startBatchVolumes. `direction` should have unit length, since the length goes in through
    // `extrusion` and the two cross axes are derived from it. The stencil state comes from the
    // caller.
    useProgram(3, 3);
    gpuSetVertexMatrix(0, viewProjMat);
    setConstant(true, false, 12, camera.pos, 0.0f);
    setConstant(true, false, 14, direction * extrusion, 0.0f);
    const vec3 u = unitPerpendicular(direction);
    setConstant(true, false, 15, u, 0.0f);
    setConstant(true, false, 16, unitOrZero(cross(direction, u)), 0.0f);
    gpuDrawIndexed(GpuLayout::Ring, frameRingVertices.buffer, frameRingIndices.buffer, 0, frameRingIndices.count);
}

// Sets program and constants but draws nothing: the caller's batch draws follow at once.
// drawEllipsoidVolumes switches the program, so it has to come after those draws, and this has to
// run again for each new direction. `extrusion` is the direction times its length.
void ComboDX::startBatchVolumes(const vec3& extrusion)
{
    useProgram(2, 2);
    setObjectTransform(identityTransform);
    setViewConstants();
    setConstant(true, false, 8, 1.0f, 0.0f, 0.0f, 0.0f);
    setConstant(true, false, 9, 0.0f, 1.0f, 0.0f, 0.0f);
    setConstant(true, false, 10, 0.0f, 0.0f, 1.0f, 0.0f);
    setConstant(true, false, 14, extrusion, 0.0f);
}

// The textures are parameters because the paths finish with their results in different surfaces:
// path 2 passes the geometry buffer and the blur target, path 3 the interleaved tiles and the
// geometry buffer reused for the blur. Neither may be the texture behind v.finalTarget.
void ComboDX::finalPasses(const PathView& v, const GpuTexture& geometry, const GpuTexture& lighting)
{
    gpuSetRenderTarget(0, v.finalTarget);
    gpuSetRenderTarget(1, nullptr);
    gpuSetDepthStencil(v.finalDepth);
    gpuSetViewport(0, 0, v.finalWidth, v.finalHeight);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    // Depth is cleared and drawn afresh because the final surface can be pixelFactor times larger
    // than the one the fill pass used, so its depth does not carry over.
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0x00CCE5FFu, 1.0f, 0);
    gpuSetSamplerState(2, clampedPoint());
    gpuSetTexture(1, &geometry);
    gpuSetTexture(2, &lighting);
    // The sun term wants the direction toward the sun.
    setConstant(true, true, 14, -lightDir, 0.0f);
    setConstant(true, true, 28, (float)backBufferWidth, (float)backBufferHeight, 1.0f / (float)backBufferWidth,
                1.0f / (float)backBufferHeight);
    setConstant(true, false, 22, (float)v.width / (float)backBufferWidth, (float)v.height / (float)backBufferHeight,
                0.0f, 0.0f);
    objectLodBias = 0.0f;
    drawObjects(3, 0);
    drawTerrain(3);
    drawSea(0);
    gpuSetTexture(2, nullptr);
    // The sky behind everything, its sun where the light comes from.
    drawSky();
    gpuSetTexture(0, nullptr);
    gpuSetSamplerState(0, GpuSamplerState());
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
}

void ComboDX::renderPath2() { runPath2(screenView(), false); }

// Shared by the screen and the thumbnail; `thumbnail` changes the draw list limits and the pixel
// program of the combine pass. The passes depend on each other through reused surfaces, so their
// order matters: lightingTarget first holds the interleaved geometry and then the combined
// lighting.
void ComboDX::runPath2(const PathView& v, bool thumbnail)
{
    TraceScope scope(__FILE__, __LINE__, "renderPath2");
    setFpuPrecision();
    const uint32_t n = skySampleCount(detail.count);
    if (thumbnail)
        buildDrawLists(1, 1e30f, 1);
    else
        buildDrawLists(1, 50.0f, n);
    updateBuffers();
    gpuSetDepthStencil(&depthSurface.texture);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    gpuBeginPass("reflection");
    renderReflection();
    gpuBeginPass("fill");
    fillGeometry(v, true);
    gpuSetRenderTarget(1, nullptr);

    // Interleave the normal and depth into the tiles.
    const int32_t w3 = v.width / 3, h3 = v.height / 3;
    // Used as scratch space here: the sky samples read the interleaved geometry from it, and the
    // combine pass later overwrites it.
    gpuSetRenderTarget(0, &lightingTarget.texture);
    gpuSetViewport(0, 0, v.width, v.height);
    gpuSetSamplerState(0, clampedPoint());
    gpuSetTexture(0, &gbufferNormalDepth.texture);
    gpuSetRenderState(fullScreenState());
    useProgram(6, 30);
    setFullScreenConstants(v, 0.0f, 0.0f);
    setConstant(false, true, 27, 1.0f / (float)w3, 1.0f / (float)h3, 0.0f, 0.0f);
    // 3 * w3 is the width rounded down to a multiple of 3: a width of 1000 gives tiles of 333 and
    // a covered width of 999.
    setConstant(false, true, 20, (float)w3, (float)h3, 3.0f * (float)w3, 3.0f * (float)h3);
    drawFullScreenQuad();

    // Sky samples: one shadow map per direction, each added into one tile.
    gpuBeginPass("sky samples");
    gpuSetRenderTarget(0, &skyAccumTarget.texture);
    gpuClear(kGpuClearTarget, 0, 1.0f, 0);
    GpuSamplerState shadowSampler;
    shadowSampler.magFilter = shadowSampler.minFilter = GpuFilter::Linear;
    shadowSampler.mipFilter = GpuFilter::Point;
    shadowSampler.addressU = shadowSampler.addressV = GpuAddress::Border;
    shadowSampler.borderColour = 0xFFFFFFFFu;  // lit outside the map
    shadowSampler.compareDepth = true;
    // If the map is absent, shadows are off or a tile would be empty, the accumulation target
    // keeps its cleared value of 0.
    if (shadowMapDepth.texture.id && shadowSwitch && w3 > 0 && h3 > 0) {
        random = Ranmar();  // the same directions every frame
        // The loop lends lightDir to renderShadowMapPass. The sun volumes and finalPasses read the
        // same member as the sun, so it has to be restored before them.
        const vec3 savedLight = lightDir;
        uint32_t k = 0;
        for (uint32_t t = 0; t < 9; ++t) {
            const int32_t tx = (int32_t)(t % 3) * w3, ty = (int32_t)(t / 3) * h3;
            // With n = 36 each tile gets four directions of its own, and k runs from 0 to 35
            // across all tiles. Its lowest bit selects the faces and depth shift in the map pass.
            for (uint32_t s = 0; s < n / 9; ++s, ++k) {
                lightDir = skyDirection(random);
                renderShadowMapPass(25.0f, (int32_t)k);
                // The map pass replaced the depth surface, target and viewport. Binding
                // depthSurface again also releases the shadow map as a depth buffer before it is
                // read as a texture below.
                gpuSetDepthStencil(&depthSurface.texture);
                gpuSetRenderTarget(0, &skyAccumTarget.texture);
                gpuSetViewport(tx, ty, w3, h3);
                gpuSetSamplerState(0, clampedPoint());
                gpuSetSamplerState(1, shadowSampler);
                gpuSetTexture(0, &lightingTarget.texture);
                gpuSetTexture(1, &shadowMapDepth.texture);
                useProgram(18, 29);
                // Scales the quad's lookup to a third of the view and moves it to the tile. With
                // tiles of 300 x 200, tile 5 starts at pixel (600, 200).
                setConstant(true, false, 22, (float)v.width / (float)backBufferWidth / 3.0f,
                            (float)v.height / (float)backBufferHeight / 3.0f, (float)tx / (float)backBufferWidth,
                            (float)ty / (float)backBufferHeight);
                setViewConstants();
                setShadowMat();
                setConstant(false, true, 14, -lightDir, 0.0f);
                gpuSetRenderState(additiveState(GpuCull::None));
                drawViewQuad();
            }
        }
        lightDir = savedLight;
        gpuSetTexture(1, nullptr);
        gpuSetSamplerState(1, GpuSamplerState());
    }

    // Combine: the tiles back in screen order, sky visibility and plane id.
    gpuBeginPass("combine and blur");
    gpuSetDepthStencil(&depthSurface.texture);
    // Overwrites the interleaved geometry, which the sky samples have finished with; normals and
    // depth now come from the full-resolution buffer.
    gpuSetRenderTarget(0, &lightingTarget.texture);
    gpuSetViewport(0, 0, v.width, v.height);
    for (uint32_t stage = 0; stage < 3; ++stage) gpuSetSamplerState(stage, clampedPoint());
    gpuSetTexture(0, &skyAccumTarget.texture);
    gpuSetTexture(1, &gbufferNormalDepth.texture);
    gpuSetTexture(2, &gbufferColorId.texture);
    gpuSetRenderState(fullScreenState());
    useProgram(18, thumbnail ? 41 : 31);
    setViewConstants();
    setFullScreenConstants(v, 0.0f, 0.0f);
    // A pixel's sum holds n / 9 samples, so 18 / n is twice their average: the factor is 2 for n =
    // 9 and 0.5 for n = 36.
    setConstant(false, true, 27, 1.0f / 3.0f, 1.0f / 3.0f, 0.0f, 18.0f / (float)(n > 0 ? n : 1));
    setConstant(false, true, 20, 3.0f, 3.0f, 3.0f * (float)w3, 3.0f * (float)h3);
    drawViewQuad();
    for (uint32_t stage = 0; stage < 3; ++stage) gpuSetTexture(stage, nullptr);

    // Sun shadow volumes, counted where they lie behind the surface.
    gpuBeginPass("volumes");
    const bool lit = detail.lighting != 0;
    // Counting behind the surface does not depend on where the camera is, so it also works with
    // the camera inside a volume. It relies on the depth drawn and the stencil cleared by
    // fillGeometry; the map passes clear the stencil of their own surface.
    gpuSetRenderState(volumeState(GpuCompare::Greater, GpuStencilOp::Incr, GpuStencilOp::Decr));
    if (lit) {
        startBatchVolumes(lightDir * 60.0f);
        for (uint32_t i = 0; i < allobjs.size(); ++i) {
            const BatchBuffers& b = batchBuffers[i];
            gpuDrawIndexed(GpuLayout::Mesh, b.vertices.buffer, b.shadowIndices.buffer, 0, b.shadowIndices.count);
        }
        drawEllipsoidVolumes(lightDir, 60.0f);
        ++volumePasses;
    }
    // Shadow marking: w + 1 where the count is not 0; without lighting, everywhere.
    useProgram(18, 2);
    setViewConstants();
    // The first three components are 0, so the additive blend leaves the combined occlusion as it
    // is.
    setConstant(false, true, 18, 0.0f, 0.0f, 0.0f, 1.0f);
    GpuRenderState mark = markState();
    mark.stencil = lit;
    gpuSetRenderState(mark);
    drawViewQuad();

    // Blur along surfaces.
    gpuBeginPass("combine and blur");
    gpuSetRenderState(fullScreenState());
    // A second target is needed because the blur reads lightingTarget while it writes.
    gpuSetRenderTarget(0, &lightingBlurTarget.texture);
    gpuSetTexture(0, &lightingTarget.texture);
    useProgram(18, 33);
    setFullScreenConstants(v, 0.0f, 0.0f);
    drawViewQuad();
    gpuSetTexture(0, nullptr);

    gpuBeginPass("final");
    finalPasses(v, gbufferNormalDepth.texture, lightingBlurTarget.texture);
    gpuEndPass();
}

// Works in the tiles from the start: terrain is interleaved, objects are drawn once per tile with
// a shifted projection, and each direction is counted in stencil. lightingTarget keeps the
// interleaved geometry until finalPasses, so lighting goes to other surfaces.
void ComboDX::renderPath3()
{
    TraceScope scope(__FILE__, __LINE__, "renderPath3");
    setFpuPrecision();
    const PathView v = screenView();
    uint32_t n = shadowSwitch ? skySampleCount(detail.count) : 0;
    buildDrawLists(2, 90.0f, effectsEnabled ? n : 0);
    // A volume table built without slices has no sample ranges: no sky samples.
    if (!effectsEnabled) n = 0;
    updateBuffers();
    gpuSetDepthStencil(&depthSurface.texture);
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    gpuBeginPass("reflection");
    renderReflection();

    // The terrain's geometry at full resolution, then interleaved into the tiles.
    gpuBeginPass("fill");
    fillGeometry(v, false);
    const int32_t w3 = v.width / 3, h3 = v.height / 3;
    gpuSetRenderTarget(0, &lightingTarget.texture);
    gpuSetRenderTarget(1, &colorIdTiles.texture);
    gpuSetViewport(0, 0, v.width, v.height);
    // The full-resolution depth does not fit the tile layout, so it is discarded here.
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);
    gpuSetSamplerState(0, clampedPoint());
    gpuSetSamplerState(1, clampedPoint());
    gpuSetTexture(0, &gbufferNormalDepth.texture);
    gpuSetTexture(1, &gbufferColorId.texture);
    // Depth test and writes stay on, unlike path 2's interleave, because the objects and volumes
    // drawn into the tiles next are depth tested there.
    gpuSetRenderState(opaqueState(GpuCull::None));
    useProgram(6, 36);
    setFullScreenConstants(v, 0.0f, 0.0f);
    setConstant(false, true, 27, 1.0f / (float)(w3 > 0 ? w3 : 1), 1.0f / (float)(h3 > 0 ? h3 : 1), 0.0f, 0.0f);
    setConstant(false, true, 20, (float)w3, (float)h3, 3.0f * (float)w3, 3.0f * (float)h3);
    drawFullScreenQuad();
    gpuSetTexture(0, nullptr);
    gpuSetTexture(1, nullptr);

    // The objects into the tiles, each tile shifted to its own pixels.
    float unshifted[4][4];
    // viewProjMat is the member the draw helpers read, so useTile overwrites it. Shifting from
    // this copy each time keeps the offsets of successive tiles from adding up.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) unshifted[r][c] = viewProjMat[r][c];
    auto useTile = [&](uint32_t t) {
        gpuSetViewport((int32_t)(t % 3) * w3, (int32_t)(t / 3) * h3, w3, h3);
        shiftToTile(unshifted, t, v.width, v.height, viewProjMat);
    };
    auto restoreProjection = [&]() {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) viewProjMat[r][c] = unshifted[r][c];
    };
    gpuSetRenderState(opaqueState(GpuCull::CounterClockwise));
    for (uint32_t t = 0; t < 9 && w3 > 0 && h3 > 0; ++t) {
        useTile(t);
        drawObjects(0, 0);
    }
    restoreProjection();
    gpuSetRenderTarget(1, nullptr);

    // Sky samples and the sun, each counted with stencil volumes in every tile.
    gpuSetSamplerState(0, clampedPoint());
    gpuSetRenderTarget(0, &skyAccumTarget.texture);
    gpuSetViewport(0, 0, v.width, v.height);
    gpuClear(kGpuClearTarget, 0, 1.0f, 0);
    const bool lit = detail.lighting != 0;
    const uint32_t perTile = n / 9;
    // Each batch owns `stride` entries in sliceCounts: first the index count of its leading
    // prefix, then one end per sky sample. With n = 9 the stride is 10, so batch 2 has its prefix
    // at 20 and the end for sample 3 at 24.
    const uint32_t stride = (effectsEnabled ? n : 0) + 1;
    // The factor n / 18 cancels the 18 / n of the combine pass, so a mark weighs the same at any
    // sample count: n = 36 gives 4.02 here, times 0.5 there, which is 2.01.
    const float g = 2.01f * (float)(n > 0 ? n : 1) / 18.0f;
    // Sky and sun share this sequence. With lighting on, the sun takes three draws at the end of
    // each tile, so switching lighting changes the sky directions from the second tile on.
    random = Ranmar();
    uint32_t k = 0;
    for (uint32_t t = 0; t < 9 && w3 > 0 && h3 > 0; ++t) {
        useTile(t);
        const int32_t tx = (int32_t)(t % 3) * w3, ty = (int32_t)(t / 3) * h3;
        // The extra last round is the sun's: with n = 9 and lighting on, s = 0 is a sky sample and
        // s = 1 the sun.
        for (uint32_t s = 0; s < perTile + (lit ? 1u : 0u); ++s) {
            const bool sun = s == perTile;
            gpuBeginPass(sun ? "volumes" : "sky samples");
            const vec3 direction = sun ? jitteredSun(random, lightDir) : skyDirection(random);
            const float extrusion = sun ? 80.0f : 60.0f;
            // Each direction needs its own count, so the stencil starts from 0 again; the depth in
            // the tiles is kept.
            gpuClear(kGpuClearStencil, 0, 1.0f, 0);
            const GpuRenderState counting = volumeState(sun ? GpuCompare::Greater : GpuCompare::LessEqual,
                                                        GpuStencilOp::Incr, GpuStencilOp::Decr);
            gpuSetRenderState(counting);
            // Repeated for each direction because the ellipsoid volumes and the marking quad of
            // the previous round switched programs.
            startBatchVolumes(direction * extrusion);
            for (uint32_t b = 0; b < allobjs.size(); ++b) {
                const BatchBuffers& buffers = batchBuffers[b];
                // The sun uses the full shadow index list and has no entry in the slice table.
                if (sun) {
                    gpuDrawIndexed(GpuLayout::Mesh, buffers.vertices.buffer, buffers.shadowIndices.buffer, 0,
                                   buffers.shadowIndices.count);
                    continue;
                }
                const uint32_t entry = stride * b + 1 + k;
                // The prefix lies earlier in the same batch's entries, so this one check covers
                // both reads.
                if (!(entry < sliceCounts.size()))
                    assertFail("entry < sliceCounts.size()", "combodx", __LINE__, (int)entry, (int)sliceCounts.size());
                const uint32_t prefix = sliceCounts[stride * b];
                const uint32_t end = sliceCounts[entry];
                if (prefix != 0) {
                    // Volumes that may hold the camera are counted where they lie behind the surface.
                    gpuSetRenderState(volumeState(GpuCompare::Greater, GpuStencilOp::Decr, GpuStencilOp::Incr));
                    gpuDrawIndexed(GpuLayout::Mesh, buffers.vertices.buffer, buffers.drawShadowIndices.buffer, 0,
                                   prefix);
                    // The remaining range and the ellipsoid volumes after the loop need the
                    // regular counting again.
                    gpuSetRenderState(counting);
                }
                if (end > prefix)
                    gpuDrawIndexed(GpuLayout::Mesh, buffers.vertices.buffer, buffers.drawShadowIndices.buffer, prefix,
                                   end - prefix);
            }
            drawEllipsoidVolumes(direction, extrusion);
            // The contribution where this direction's volumes cover the pixel.
            gpuSetTexture(0, &lightingTarget.texture);
            useProgram(18, sun ? 2 : 34);
            setViewConstants();
            setConstant(false, true, 18, g, g, g, 0.0f);
            setConstant(true, false, 22, (float)v.width / (float)backBufferWidth / 3.0f,
                        (float)v.height / (float)backBufferHeight / 3.0f, (float)tx / (float)backBufferWidth,
                        (float)ty / (float)backBufferHeight);
            setConstant(false, true, 14, -direction, 0.0f);
            gpuSetRenderState(markState());
            drawViewQuad();
            gpuSetTexture(0, nullptr);
            ++volumePasses;
            // The sun does not advance k, so the sky samples keep matching the slice table from
            // tile to tile.
            if (!sun) ++k;
        }
    }
    restoreProjection();
    gpuSetViewport(0, 0, v.width, v.height);

    // Combine: screen order, sky visibility and sun shadow.
    gpuBeginPass("combine and blur");
    // lightingTarget is read here and again in finalPasses as geometry, so the combined result
    // goes to the blur target instead.
    gpuSetRenderTarget(0, &lightingBlurTarget.texture);
    for (uint32_t stage = 0; stage < 3; ++stage) gpuSetSamplerState(stage, clampedPoint());
    gpuSetTexture(0, &skyAccumTarget.texture);
    gpuSetTexture(1, &lightingTarget.texture);
    gpuSetTexture(2, &colorIdTiles.texture);
    gpuSetRenderState(fullScreenState());
    useProgram(18, 35);
    setViewConstants();
    setFullScreenConstants(v, 1.0f / (float)backBufferWidth, 1.0f / (float)backBufferHeight);
    setConstant(false, true, 27, 1.0f / 3.0f, 1.0f / 3.0f, 0.0f, 18.0f / (float)(n > 0 ? n : 1));
    setConstant(false, true, 20, 3.0f, 3.0f, 3.0f * (float)w3, 3.0f * (float)h3);
    setConstant(false, true, 14, lit ? lightDir : vec3(), 0.0f);
    drawViewQuad();
    for (uint32_t stage = 0; stage < 3; ++stage) gpuSetTexture(stage, nullptr);

    // Blur into the geometry buffer's surface, which is free now.
    gpuSetRenderTarget(0, &gbufferNormalDepth.texture);
    gpuSetTexture(0, &lightingBlurTarget.texture);
    // Render state, view constants and full-screen constants still stand from the combine pass.
    useProgram(18, 33);
    drawViewQuad();
    gpuSetTexture(0, nullptr);

    gpuBeginPass("final");
    finalPasses(v, lightingTarget.texture, gbufferNormalDepth.texture);
    gpuEndPass();
}

// Draws the scene at thumbnail size and reads it into `image`. If the device is lost, the call at
// most restores it and returns without drawing, so the image stays untouched and the caller has to
// ask again.
void ComboDX::renderFrameAlt(Image& image)
{
    if (!gpuDeviceExists()) return;
    if (deviceLost) {
        // A reset is tried just when the device reports that it is ready for one; any other answer
        // leaves it for a later call.
        if (gpuTestCooperativeLevel() != GpuResult::DeviceNotReset) return;
        GpuResult reset = gpuResetDevice(outputWidth, outputHeight, g_opt_windowed == 0);
        logInt("devicereset", (int32_t)reset);
        if (reset != GpuResult::Ok || init() != 0) endOnDeviceFailure();
        if (g_opt_windowed) resize(windowWidth, windowHeight);
        return;
    }
    lock();
    simTick = 10000;  // the sun fully faded in
    setFrameLight();
    drawInstances(frameMesh, 70.0f);
    bakeWaveMap();
    random = Ranmar();  // every thumbnail of one scene comes out the same
    updateCameraMatrices(camera, viewHalfWidth, 0.0f, 0.0f);
    setConstant(true, true, 29, nearPlane, 0.0f, 0.0f, 0.0f);
    setConstant(false, true, 30, sunColor, 0.0f);
    setConstant(false, true, 31, ambientColor, 0.0f);
    if (thumbTarget.texture.id && thumbTargetF32.texture.id && sceneTargetX8.texture.id && thumbWidth > 0 &&
        thumbHeight > 0) {
        // Final and working size are equal here, and depthSurface serves both stages, which works
        // because finalPasses clears it first.
        PathView v;
        v.width = thumbWidth;
        v.height = thumbHeight;
        v.finalTarget = &thumbTarget.texture;
        v.finalDepth = &depthSurface.texture;
        v.finalWidth = thumbWidth;
        v.finalHeight = thumbHeight;
        const bool saved = useSemiFinal;
        runPath2(v, true);
        useSemiFinal = saved;
        // Two copies through the float target into the one read back.
        gpuSetDepthStencil(nullptr);
        gpuSetRenderState(fullScreenState());
        gpuSetSamplerState(0, clampedPoint());
        useProgram(6, 9);
        setConstant(true, false, 22, 1.0f, 1.0f, 0.0f, 0.0f);
        const TextureRecord* copies[2][2] = {{&thumbTarget, &thumbTargetF32}, {&thumbTargetF32, &sceneTargetX8}};
        for (const auto& copy : copies) {
            fillTarget(*const_cast<TextureRecord*>(copy[1]), 0);
            gpuSetRenderTarget(0, &copy[1]->texture);
            gpuSetRenderTarget(1, nullptr);
            gpuSetViewport(0, 0, thumbWidth, thumbHeight);
            gpuSetTexture(0, &copy[0]->texture);
            drawFullScreenQuad();
        }
        gpuSetTexture(0, nullptr);
        gpuSetDepthStencil(&depthSurface.texture);
        // If the resize fails, the read is skipped. If the read fails, the image already has its
        // new size but the alpha step is left out.
        if (image.resize((uint32_t)thumbWidth, (uint32_t)thumbHeight) &&
            gpuReadTexture(sceneTargetX8.texture, 0, 0, thumbWidth, thumbHeight, image.pixels)) {
            // Forces the top byte to 255 so the thumbnail is opaque: 0x00336699 becomes
            // 0xFF336699.
            for (uint32_t i = 0; i < image.width * image.height; ++i) image.pixels[i] |= 0xFF000000u;
        }
        gpuSetRenderTarget(0, nullptr);
    }
    // Pairs with the lock above; a return added between the two would leave it held.
    unlock();
}
