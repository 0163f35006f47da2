// The GLSL 450 programs of the passes this renderer draws. Constants live in
// the two register blocks of the device layer; matrices take four registers,
// one row each, and multiply row vectors.
#include "render/combodx.h"

#include "core/log.h"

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

// VS6: the full-screen quad, texture coordinates scaled by c22.
const char* kFullScreenVertex = ORV_GLSL_HEADER R"(
layout(location = 0) in vec3 position;
out vec2 vUv;
void main()
{
    gl_Position = vec4(position.xy, position.z, 1.0);
    vUv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5) * vs.c[22].xy;
}
)";

// PS51: the terrain detail map. Each texel is one height-map cell; red holds
// the occlusion of the cell's first triangle (corners 00, 10, 01), green of
// the second (10, 11, 01): how far the ground around rises above the
// triangle's centre, from twelve samples two cells out.
const char* kTerrainBakeFragment = ORV_GLSL_HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
in vec2 vUv;
out vec4 outColour;
float heightAt(ivec2 p)
{
    ivec2 size = textureSize(tex0, 0);
    vec4 t = texelFetch(tex0, clamp(p, ivec2(0), size - 1), 0);
    return (t.b * 255.0 + t.g * 65280.0 - 32768.0) / 64.0;
}
float occlusion(vec2 centre, float h)
{
    const vec2 ring[12] = vec2[12](vec2(2, 0), vec2(-2, 0), vec2(0, 2), vec2(0, -2), vec2(2, 2), vec2(-2, 2),
                                   vec2(2, -2), vec2(-2, -2), vec2(3, 1), vec2(-3, -1), vec2(1, -3), vec2(-1, 3));
    float sum = 0.0;
    for (int i = 0; i < 12; ++i) {
        vec2 p = centre + ring[i];
        float rise = heightAt(ivec2(floor(p))) - h;
        sum += max(rise, 0.0) / length(ring[i]);
    }
    return clamp(sum / 12.0, 0.0, 1.0);
}
void main()
{
    ivec2 cell = ivec2(gl_FragCoord.xy);
    float h00 = heightAt(cell), h10 = heightAt(cell + ivec2(1, 0));
    float h01 = heightAt(cell + ivec2(0, 1)), h11 = heightAt(cell + ivec2(1, 1));
    vec2 base = vec2(cell);
    float a = occlusion(base + vec2(1.0 / 3.0), (h00 + h10 + h01) / 3.0);
    float b = occlusion(base + vec2(2.0 / 3.0), (h10 + h11 + h01) / 3.0);
    outColour = vec4(a, b, 0.0, 1.0);
}
)";

}  // namespace

bool ComboDX::createShaders()
{
    releaseShaders();
    bool ok = true;
    binProgram = gpuCreateProgram(kFlatVertex, kFlatFragment);
    if (!binProgram) {
        logInt("ps3loading failed\n", 0);
        ok = false;
    }
    polygonProgram = gpuCreateProgram(kFlatVertex, kFlatFragment);
    if (!polygonProgram) {
        logInt("ps3loading failed\n", 1);
        ok = false;
    }
    terrainBakeProgram = gpuCreateProgram(kFullScreenVertex, kTerrainBakeFragment);
    if (!terrainBakeProgram) {
        logInt("ps3loading failed\n", 51);
        ok = false;
    }
    return ok;
}

void ComboDX::releaseShaders()
{
    gpuReleaseProgram(binProgram);
    gpuReleaseProgram(polygonProgram);
    gpuReleaseProgram(terrainBakeProgram);
}
