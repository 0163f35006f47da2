// The GLSL 450 programs of the passes this renderer draws. Constants live in
// the two register blocks of the device layer; matrices take four registers,
// one row each, and multiply row vectors.
#include "render/combodx.h"

#include "core/fatal.h"
#include "core/log.h"
#include "render/combodx_shaderset.h"

namespace {

#define ORV_GLSL_HEADER                                                  \
    "#version 450 core\n"                                                \
    "layout(std140, binding = 0) uniform VertexConstants { vec4 c[32]; } vs;\n" \
    "layout(std140, binding = 1) uniform PixelConstants { vec4 c[32]; } ps;\n"

// Flat geometry: position times the matrix in c0..c3, colour and one uv pair.
const char* kFlatVertex = ORV_GLSL_HEADER R"(
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
out vec4 vColour;
out vec2 vUv;
void main()
{
    gl_Position = position.x * vs.c[0] + position.y * vs.c[1] + position.z * vs.c[2] + vs.c[3];
    vColour = colour;
    vUv = uv;
}
)";

// The texture stage of the flat passes; pixel c0.x picks the combination:
// 0 the vertex colour; 1 texture x vertex colour with the vertex alpha;
// 2 texture x vertex colour and alpha; 3 the vertex colour with texture alpha
// x vertex alpha. c0.y is 0 when no texture is bound (it then reads as white).
const char* kFlatFragment = ORV_GLSL_HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
in vec4 vColour;
in vec2 vUv;
out vec4 outColour;
void main()
{
    int mode = int(ps.c[0].x);
    vec4 t = (mode == 0 || ps.c[0].y == 0.0) ? vec4(1.0) : texture(tex0, vUv);
    if (mode == 0) outColour = vColour;
    else if (mode == 1) outColour = vec4(t.rgb * vColour.rgb, vColour.a);
    else if (mode == 2) outColour = t * vColour;
    else outColour = vec4(vColour.rgb, t.a * vColour.a);
}
)";

}  // namespace

bool ComboDX::createShaders()
{
    releaseShaders();
    // The numbered stages in table order, pixel stages first. Every failure
    // is logged and the rest are still made, so one run names them all.
    bool failed = false;
    for (uint32_t i = 0; i < kPixelShaderCount; ++i) {
        const char* source = (int32_t)i == brokenPixelShader ? "#version 450 core\nbroken" : pixelShaderSource(i);
        if (!source) continue;
        pixelShaders[i] = gpuCompileStage(false, source);
        if (!pixelShaders[i]) {
            logInt("ps3loading failed\n", (int32_t)i);
            failed = true;
        }
    }
    for (uint32_t i = 0; i < kVertexShaderCount; ++i) {
        const char* source = (int32_t)i == brokenVertexShader ? "#version 450 core\nbroken" : vertexShaderSource(i);
        if (!source) continue;
        vertexShaders[i] = gpuCompileStage(true, source);
        if (!vertexShaders[i]) {
            logInt("vs3loading failed\n", (int32_t)i);
            failed = true;
        }
    }
    if (failed) return false;
    binProgram = gpuCreateProgram(kFlatVertex, kFlatFragment);
    polygonProgram = gpuCreateProgram(kFlatVertex, kFlatFragment);
    if (!binProgram || !polygonProgram) {
        logInt("ps3loading failed\n", 0);
        return false;
    }
    terrainBakeProgram = program(6, 51);
    return terrainBakeProgram != 0;
}

uint32_t ComboDX::program(uint32_t vs, uint32_t ps)
{
    if (!(vs < kVertexShaderCount && ps < kPixelShaderCount)) assertFail("i2 < Size", "combodx", __LINE__, (int)vs, (int)ps);
    uint32_t& linked = programs[vs][ps];
    if (!linked) {
        linked = gpuLinkProgram(vertexShaders[vs], pixelShaders[ps]);
        if (!linked) assertFail("program link", "combodx", __LINE__, (int)vs, (int)ps);
    }
    return linked;
}

void ComboDX::useProgram(uint32_t vs, uint32_t ps)
{
    if (flatPixelStage && vs < kVertexShaderCount && (flatPixelMask == 0 || (ps < 64 && (flatPixelMask >> ps & 1)))) {
        if (!flatPrograms[vs]) flatPrograms[vs] = gpuLinkProgram(vertexShaders[vs], flatPixelStage);
        gpuSetProgram(flatPrograms[vs]);
        return;
    }
    gpuSetProgram(program(vs, ps));
}

void ComboDX::releaseShaders()
{
    gpuReleaseProgram(binProgram);
    gpuReleaseProgram(polygonProgram);
    terrainBakeProgram = 0;
    for (auto& row : programs)
        for (uint32_t& p : row) gpuReleaseProgram(p);
    for (uint32_t& p : flatPrograms) gpuReleaseProgram(p);
    for (uint32_t& s : pixelShaders) gpuReleaseStage(s);
    for (uint32_t& s : vertexShaders) gpuReleaseStage(s);
}
