// The numbered shader stages of the world passes (VS n, PS n). Every stage
// declares the two register blocks of the device layer, so a constant set
// once is read by every stage that uses its register. Matrices take four
// registers, one row each, and multiply row vectors. Stages that pass values
// on name their locations, so any vertex stage of a pass fits its pixel stages.
#include "render/combodx_shaderset.h"

namespace {

#define HEADER                                                                      \
    "#version 450 core\n"                                                           \
    "layout(std140, binding = 0) uniform VertexConstants { vec4 c[32]; } vs;\n"     \
    "layout(std140, binding = 1) uniform PixelConstants { vec4 c[32]; } ps;\n"

// Helpers of the vertex stages: a point through the matrix at c[r]..c[r+3].
#define VERTEX_COMMON                                                                        \
    "vec4 transformPoint(vec3 p, int r) { return p.x * vs.c[r] + p.y * vs.c[r + 1] + p.z * vs.c[r + 2] + vs.c[r + 3]; }\n" \
    "vec4 transformDirection(vec3 p, int r) { return p.x * vs.c[r] + p.y * vs.c[r + 1] + p.z * vs.c[r + 2]; }\n"

// The shared look: sky gradient with the sun, fog, and the plane id.
#define PIXEL_COMMON                                                                               \
    "const vec3 kFogColour = vec3(0.9, 0.95, 1.0);\n"                                              \
    "vec3 skyColour(vec3 d, vec3 s) {\n"                                                           \
    "    if (d.y < 0.0) return (0.5 * d.y + 1.0) * kFogColour;\n"                                  \
    "    float t = 1.0 - d.y;\n"                                                                   \
    "    float across = length(cross(d, s));\n"                                                    \
    "    if (across < 0.005) return vec3(20.0);\n"                                                 \
    "    return kFogColour - t * t * t * vec3(0.6, 0.4, 0.0) + vec3(0.025 / across);\n"            \
    "}\n"                                                                                          \
    "vec3 fogged(vec3 colour, float depth) { return mix(kFogColour, colour, exp(-0.000259685097 * depth)); }\n"

// VS0: batch vertex of the geometry fill and the final draw.
const char* kVS0 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(location = 0) out vec3 vNormal;
layout(location = 1) out float vDepth;
layout(location = 2) out float vPlaneId;
layout(location = 3) out vec2 vUv;
layout(location = 4) out vec4 vScreen;
void main()
{
    gl_Position = transformPoint(position, 0);
    vNormal = normal;
    vDepth = gl_Position.w;
    vPlaneId = fract(0.213 * dot(normal, position - vs.c[12].xyz)) * 0.99;
    vUv = texcoord * vs.c[19].xy + vs.c[19].zw;
    vScreen = gl_Position;
}
)";

// VS1: the ellipsoid impostor box. Corner code bits pick the corner; the
// pixel stage casts the view ray against the unit sphere in ellipsoid space.
const char* kVS1 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 centre;
layout(location = 4) in vec3 axisA;
layout(location = 5) in vec3 axisB;
layout(location = 6) in vec2 ratioCorner;
layout(location = 0) flat out vec3 vOrigin;     // the camera in ellipsoid space
layout(location = 1) out vec3 vPoint;           // this corner in ellipsoid space
layout(location = 2) flat out vec3 vA;
layout(location = 3) flat out vec3 vB;
layout(location = 4) flat out vec3 vC;
layout(location = 5) out float vBoxDepth;       // view depth of the box point
layout(location = 6) flat out vec3 vCamX;       // world to camera rotation rows
layout(location = 7) flat out vec3 vCamY;
layout(location = 8) flat out vec3 vCamZ;
layout(location = 9) out vec4 vScreen;
void main()
{
    int code = int(ratioCorner.y + 0.5);
    vec3 corner = vec3((code & 1) != 0 ? 1.0 : -1.0, (code & 2) != 0 ? 1.0 : -1.0, (code & 4) != 0 ? 1.0 : -1.0);
    vec3 axisC = cross(axisA, axisB) * ratioCorner.x;
    vec3 p = centre + axisA * corner.x + axisB * corner.y + axisC * corner.z;
    gl_Position = transformPoint(p, 0);
    vec3 rel = vs.c[12].xyz - centre;
    vOrigin = vec3(dot(rel, axisA) / dot(axisA, axisA), dot(rel, axisB) / dot(axisB, axisB),
                   dot(rel, axisC) / max(dot(axisC, axisC), 1e-20));
    vPoint = corner;
    vA = axisA;
    vB = axisB;
    vC = axisC;
    vBoxDepth = dot(p - vs.c[12].xyz, vs.c[13].xyz);
    vCamX = vec3(vs.c[8].x, vs.c[9].x, vs.c[10].x);
    vCamY = vec3(vs.c[8].y, vs.c[9].y, vs.c[10].y);
    vCamZ = vec3(vs.c[8].z, vs.c[9].z, vs.c[10].z);
    vScreen = gl_Position;
}
)";

// The ray cast of the impostor pixel stages: the hit on the unit sphere in
// ellipsoid space (discarding misses), its world normal, view depth and the
// written depth; uv are spherical coordinates of the hit.
#define ELLIPSOID_PIXEL                                                                   \
    "layout(location = 0) flat in vec3 vOrigin;\n"                                        \
    "layout(location = 1) in vec3 vPoint;\n"                                              \
    "layout(location = 2) flat in vec3 vA;\n"                                             \
    "layout(location = 3) flat in vec3 vB;\n"                                             \
    "layout(location = 4) flat in vec3 vC;\n"                                             \
    "layout(location = 5) in float vBoxDepth;\n"                                          \
    "layout(location = 6) flat in vec3 vCamX;\n"                                          \
    "layout(location = 7) flat in vec3 vCamY;\n"                                          \
    "layout(location = 8) flat in vec3 vCamZ;\n"                                          \
    "layout(location = 9) in vec4 vScreen;\n"                                             \
    "struct Hit { vec3 local; vec3 normal; float depth; vec2 uv; };\n"                    \
    "Hit castRay(float depthBias) {\n"                                                    \
    "    vec3 d = vPoint - vOrigin;\n"                                                    \
    "    float a = dot(d, d), b = dot(vOrigin, d), c = dot(vOrigin, vOrigin) - 1.0;\n"   \
    "    float disc = b * b - a * c;\n"                                                   \
    "    if (disc < 0.0) discard;\n"                                                      \
    "    float t = (-b - sqrt(disc)) / a;\n"                                              \
    "    if (t <= 0.0) discard;\n"                                                        \
    "    Hit h;\n"                                                                        \
    "    h.local = vOrigin + t * d;\n"                                                    \
    "    h.normal = normalize(vA * (h.local.x / dot(vA, vA)) + vB * (h.local.y / dot(vB, vB)) +\n" \
    "                         vC * (h.local.z / max(dot(vC, vC), 1e-20)));\n"             \
    "    h.depth = t * vBoxDepth;\n"                                                      \
    "    gl_FragDepth = clamp(1.0 - ps.c[29].x / h.depth + depthBias, 0.0, 1.0);\n"       \
    "    vec3 u = normalize(h.local);\n"                                                  \
    "    h.uv = vec2(atan(u.z, u.x) * 0.15915494 + 0.5, acos(clamp(u.y, -1.0, 1.0)) * 0.31830989);\n" \
    "    return h;\n"                                                                     \
    "}\n"                                                                                 \
    "vec3 toCamera(vec3 n) { return vec3(dot(n, vCamX), dot(n, vCamY), dot(n, vCamZ)); }\n"

// VS4: flat lit batch vertex (the untextured variant; PS2 colours it).
const char* kVS4 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 0) out vec3 vLight;
void main()
{
    gl_Position = transformPoint(position, 0);
    vLight = vs.c[18].rgb * max(-dot(normal, vs.c[14].xyz), 0.0);
}
)";

// VS6: the full-screen quad, texture coordinates scaled by c22.
const char* kVS6 = HEADER R"(
layout(location = 0) in vec3 position;
out vec2 vUv;
void main()
{
    gl_Position = vec4(position.xy, position.z, 1.0);
    vUv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5) * vs.c[22].xy;
}
)";

// VS11: forward batch vertex: sun and ambient per vertex.
const char* kVS11 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(location = 7) in float firstReserved;
layout(location = 3) out vec2 vUv;
layout(location = 5) out vec3 vLight;
layout(location = 6) out float vKeep;
void main()
{
    gl_Position = transformPoint(position, 0);
    vUv = texcoord * vs.c[19].xy + vs.c[19].zw;
    vLight = max(-dot(normal, vs.c[14].xyz), 0.0) * vs.c[18].rgb + (0.5 + 0.5 * normal.y) * vs.c[21].rgb;
    vKeep = firstReserved;
    // Batches are in world space: the reflection (vertex c31.x set) clips
    // what lies under the water; every other pass keeps it all.
    gl_ClipDistance[0] = vs.c[31].x != 0.0 ? position.y : 1.0;
}
)";

// VS17: terrain vertex. The grid point plus the camera's offset (c20) is a
// sample position; the height comes from the sample's word (the vertex
// stage's texture), h/64 in sample units. A height of 64 or less, and any
// point outside the map (whose border reads as 0), is a hole: the vertex
// collapses to one clip-space point, (0, 0, -1, 0), in no direction and
// behind the near plane. Clipping a triangle's edge toward it yields points
// t x A that project onto A itself, so a triangle with a hole corner covers
// no area (no sliver), and one whose corners are all holes is dropped whole.
// With vertex c31.x set the height is also the clip distance: the lit and
// final terrain passes clip at the water line what their pixel stages would
// otherwise drop pixel by pixel (under water every triangle goes whole).
const char* kVS17 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(binding = 4) uniform usampler2D vtex0;
layout(location = 0) out vec2 vSample;
layout(location = 1) out float vDepth;
layout(location = 2) out float vLevel;
layout(location = 3) out vec3 vWorld;
layout(location = 4) out vec4 vScreen;
void main()
{
    vec2 s = position.xz + vs.c[20].xz;
    ivec2 at = ivec2(floor(s));
    ivec2 size = textureSize(vtex0, 0);
    bool inside = at.x >= 0 && at.y >= 0 && at.x < size.x && at.y < size.y;
    uint word = inside ? texelFetch(vtex0, at, 0).r : 0u;
    float h = float(word & 0xFFFFu) - 32768.0;
    vec3 p = vec3(s.x, h / 64.0, s.y);
    vSample = s;
    vWorld = p * 2.0;
    gl_Position = h <= -32704.0 ? vec4(0.0, 0.0, -1.0, 0.0) : transformPoint(p, 0);
    gl_ClipDistance[0] = vs.c[31].x != 0.0 ? p.y : 1.0;
    vDepth = gl_Position.w;
    vLevel = min(log2(max(vDepth, 1e-6) / 18.0), 4.0);
    vScreen = gl_Position;
}
)";

// VS18: the view-ray quad at the far plane: a direction in, the world ray out.
const char* kVS18 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 0) out vec3 vRay;
layout(location = 1) out vec3 vCamera;
layout(location = 2) out vec3 vShadowRay;
layout(location = 3) out float vRayDepth;  // the ray's view depth per unit of vRay
void main()
{
    gl_Position = transformDirection(position, 0);
    vRayDepth = gl_Position.w;
    vRay = position;
    vCamera = vs.c[12].xyz;
    vShadowRay = position.x * vs.c[23].xyz + position.y * vs.c[24].xyz + position.z * vs.c[25].xyz;
}
)";

// VS19: sea vertex: world position, the vector from the camera, view depth.
const char* kVS19 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 0) out vec3 vWorld;
layout(location = 1) out vec3 vFromCamera;
layout(location = 2) out float vDepth;
void main()
{
    gl_Position = transformPoint(position, 0);
    vWorld = position;
    vFromCamera = position - vs.c[12].xyz;
    vDepth = gl_Position.w;
}
)";

// The objects' texture read: anisotropic minification of at most six
// probes, as a graphics card filters it, done here with trilinear reads so
// that the software driver does not weigh a whole ellipse of texels for
// every pixel. The probes lie evenly along the footprint's long axis, each
// read at the level of the long axis divided by their number, so the
// filtered area is that of the footprint, no smaller and no larger.
#define OBJECT_TEXEL                                                                            \
    "vec4 objectTexel(sampler2D s, vec2 uv) {\n"                                                \
    "    vec2 size = vec2(textureSize(s, 0));\n"                                                \
    "    vec2 ddx = dFdx(uv), ddy = dFdy(uv);\n"                                                \
    "    float lx = dot(ddx * size, ddx * size), ly = dot(ddy * size, ddy * size);\n"           \
    "    float major = max(lx, ly), minor = min(lx, ly);\n"                                     \
    "    float n = clamp(ceil(sqrt(major / max(minor, 1e-30)) - 0.01), 1.0, 6.0);\n"            \
    "    vec2 axis = lx > ly ? ddx : ddy;\n"                                                    \
    "    float lod = 0.5 * log2(major) - log2(n);\n"                                            \
    "    vec4 sum = vec4(0.0);\n"                                                               \
    "    for (float i = 0.5; i < n; i += 1.0) sum += textureLod(s, uv + axis * (i / n - 0.5), lod);\n" \
    "    return sum / n;\n"                                                                     \
    "}\n"

// PS0: geometry fill of a batch.
const char* kPS0 = HEADER R"(
layout(location = 0) in vec3 vNormal;
layout(location = 1) in float vDepth;
layout(location = 2) in float vPlaneId;
layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
void main()
{
    target0 = vec4(normalize(vNormal), vDepth);
    target1 = vec4(1.0, 1.0, 1.0, vPlaneId);
}
)";

// PS1: geometry fill of an ellipsoid.
const char* kPS1 = HEADER ELLIPSOID_PIXEL R"(
layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
void main()
{
    Hit h = castRay(0.0);
    target0 = vec4(h.normal, h.depth);
    target1 = vec4(1.0, 0.9, 0.7, fract(0.213 * dot(h.normal, h.local)) * 0.99);
}
)";

// PS2: the constant colour c18.
const char* kPS2 = HEADER R"(
out vec4 colour;
void main() { colour = ps.c[18]; }
)";

// PS4: flat lit ellipsoid (camera axes), depth pulled forward a little.
const char* kPS4 = HEADER ELLIPSOID_PIXEL R"(
out vec4 colour;
void main()
{
    Hit h = castRay(-0.00005);
    vec3 n = toCamera(h.normal);
    colour = vec4(ps.c[18].rgb * max(-dot(n, ps.c[17].xyz), 0.0), 1.0);
}
)";

// PS20: forward lit ellipsoid: texel x (ambient + sun + texel alpha); the
// light (c17) and the world's up (c14) come in camera axes.
const char* kPS20 = HEADER ELLIPSOID_PIXEL OBJECT_TEXEL R"(
layout(binding = 0) uniform sampler2D tex0;
out vec4 colour;
void main()
{
    Hit h = castRay(0.0);
    vec3 n = toCamera(h.normal);
    vec4 texel = objectTexel(tex0, h.uv);
    vec3 light = (0.5 + 0.5 * dot(n, ps.c[14].xyz)) * ps.c[21].rgb + max(-dot(n, ps.c[17].xyz), 0.0) * ps.c[18].rgb;
    colour = vec4(texel.rgb * (light + texel.a), 1.0);
}
)";

// PS21: forward lit batch.
const char* kPS21 = HEADER OBJECT_TEXEL R"(
layout(binding = 0) uniform sampler2D tex0;
layout(location = 3) in vec2 vUv;
layout(location = 5) in vec3 vLight;
layout(location = 6) in float vKeep;
out vec4 colour;
void main()
{
    if (vKeep < 0.0) discard;
    vec4 texel = objectTexel(tex0, vUv);
    colour = vec4(texel.rgb * (vLight + texel.a), 1.0);
}
)";

// The terrain's pixel helpers. One gather of the sample words gives the
// four corners of the cell under the pixel: their heights give the normal of
// the height-map triangle there, their materials the atlas tile. The
// material is the nearest corner's; above the water only dry corners count
// (when the cell has one), so the sea bed's material does not show as teeth
// along the shore. Corners outside the map read as 0: a hole, height -512.
#define TERRAIN_PIXEL                                                                           \
    "layout(location = 0) in vec2 vSample;\n"                                                   \
    "layout(location = 1) in float vDepth;\n"                                                   \
    "layout(location = 2) in float vLevel;\n"                                                   \
    "layout(location = 3) in vec3 vWorld;\n"                                                    \
    "layout(location = 4) in vec4 vScreen;\n"                                                   \
    "layout(binding = 0) uniform sampler2D tex0;\n"                                             \
    "layout(binding = 4) uniform usampler2D vtex0;\n"                                           \
    "struct Cell { ivec2 at; vec2 f; vec4 h; uvec4 w; int tri; };\n"                            \
    "Cell cellUnder() {\n"                                                                      \
    "    Cell c;\n"                                                                             \
    "    c.at = ivec2(floor(vSample));\n"                                                       \
    "    c.f = vSample - vec2(c.at);\n"                                                         \
    "    uvec4 g = textureGather(vtex0, (vec2(c.at) + 1.0) / vec2(textureSize(vtex0, 0)));\n"  \
    "    c.w = g.wzxy;\n" /* corners 00, 10, 01, 11 */                                          \
    "    c.h = (vec4(c.w & 0xFFFFu) - 32768.0) / 64.0;\n"                                       \
    "    bool flip = ((c.at.x + c.at.y) & 1) != 0;\n"                                           \
    "    c.tri = flip ? (c.f.x > c.f.y ? 1 : 0) : (c.f.x + c.f.y < 1.0 ? 0 : 1);\n"             \
    "    return c;\n"                                                                           \
    "}\n"                                                                                       \
    "vec3 terrainNormal(Cell c) {\n"                                                            \
    "    float dx = c.tri == 0 ? c.h.y - c.h.x : c.h.w - c.h.z;\n"                              \
    "    float dz = c.tri == 0 ? c.h.z - c.h.x : c.h.w - c.h.y;\n"                              \
    "    return normalize(vec3(-dx, 1.0, -dz));\n"                                              \
    "}\n"                                                                                       \
    "vec3 atlasColour(Cell c, sampler2D atlas, vec3 viewDir) {\n"                               \
    "    vec2 g = c.f - 0.5;\n"                                                                 \
    "    vec4 d2 = vec4(dot(c.f, c.f), dot(g + vec2(-0.5, 0.5), g + vec2(-0.5, 0.5)),\n"        \
    "                   dot(g + vec2(0.5, -0.5), g + vec2(0.5, -0.5)), dot(c.f - 1.0, c.f - 1.0));\n" \
    "    if (vWorld.y >= 0.0) d2 += vec4(lessThan(c.h, vec4(0.0))) * 4.0;\n"                    \
    "    vec4 k4 = vec4((c.w >> 16u) & 0xFFu);\n"                                               \
    "    vec2 a = d2.y < d2.x ? vec2(d2.y, k4.y) : vec2(d2.x, k4.x);\n"                         \
    "    vec2 b = d2.w < d2.z ? vec2(d2.w, k4.w) : vec2(d2.z, k4.z);\n"                         \
    "    float k = b.x < a.x ? b.y : a.y;\n"                                                    \
    "    vec2 wobble = fract(vWorld.xz * 0.0625) - 0.5;\n"                                      \
    "    vec2 uv = vec2(fract(k / 4.0) + 0.125 + wobble.x * 0.16, (k / 4.0 + 0.5) * 0.5 + wobble.y * 0.06);\n" \
    "    vec3 face = normalize(cross(dFdx(vWorld), dFdy(vWorld)));\n"                           \
    "    float level = vLevel - 2.0 * abs(dot(face, -viewDir)) + 4.0;\n"                        \
    "    return textureLod(atlas, uv, max(level, 0.0)).rgb;\n"                                  \
    "}\n"

// PS27: terrain geometry fill.
const char* kPS27 = HEADER TERRAIN_PIXEL R"(
layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
void main()
{
    target0 = vec4(terrainNormal(cellUnder()), vDepth);
    target1 = vec4(0.2, 0.8, 0.3, 0.0);
}
)";

// PS40: forward lit terrain; nothing below height 0 (the sea's): the pass
// clips there.
const char* kPS40 = HEADER TERRAIN_PIXEL R"(
layout(binding = 1) uniform sampler2D tex1;
layout(binding = 3) uniform sampler2D tex3;
out vec4 colour;
void main()
{
    Cell c = cellUnder();
    vec3 n = terrainNormal(c);
    vec3 viewDir = normalize(vWorld - ps.c[12].xyz * 2.0);
    vec3 base = atlasColour(c, tex1, viewDir);
    vec2 occlusion = texelFetch(tex3, clamp(c.at, ivec2(0), textureSize(tex3, 0) - 1), 0).rg;
    float o = c.tri == 0 ? occlusion.r : occlusion.g;
    vec3 light = (0.5 + 0.5 * n.y) * ps.c[21].rgb * (1.0 - o) + max(-dot(n, ps.c[14].xyz), 0.0) * ps.c[18].rgb;
    colour = vec4(base * light, 1.0);
}
)";

// The final passes' lighting: the blurred lighting (stage 2) around the
// pixel, from the neighbour on the same plane with the best score, else the
// average of all nine; sky and sun terms; fog by view depth.
#define FINAL_PIXEL                                                                                \
    "layout(binding = 2) uniform sampler2D tex2;\n"                                                \
    "vec3 finalLight(vec4 screen, float planeId, vec3 n) {\n"                                      \
    "    vec2 uv = vec2((screen.x / screen.w + 1.0) * 0.5, (1.0 - screen.y / screen.w) * 0.5) * vs.c[22].xy;\n" \
    "    vec4 best = vec4(0.0); float bestScore = -1e30; vec4 sum = vec4(0.0);\n"                   \
    "    for (int j = -1; j <= 1; ++j) for (int i = -1; i <= 1; ++i) {\n"                          \
    "        vec4 s = texture(tex2, uv + vec2(i, j) * ps.c[28].zw);\n"                              \
    "        sum += s;\n"                                                                           \
    "        if (abs(s.z - planeId) < 0.002) {\n"                                                   \
    "            float score = s.y - 0.1 * float(i * i + j * j);\n"                                 \
    "            if (score > bestScore) { bestScore = score; best = s; }\n"                         \
    "        }\n"                                                                                   \
    "    }\n"                                                                                       \
    "    vec4 l = bestScore >= 4.0 ? best : sum / 9.0;\n"                                           \
    "    return vec3(0.5, 0.6, 0.8) * l.x + vec3(0.54, 0.37, 0.2) * max(dot(n, ps.c[14].xyz), 0.0) * (1.0 - clamp(l.w, 0.0, 1.0));\n" \
    "}\n"

// PS46: final batch shading.
const char* kPS46 = HEADER PIXEL_COMMON FINAL_PIXEL OBJECT_TEXEL R"(
layout(binding = 0) uniform sampler2D tex0;
layout(location = 0) in vec3 vNormal;
layout(location = 1) in float vDepth;
layout(location = 2) in float vPlaneId;
layout(location = 3) in vec2 vUv;
layout(location = 4) in vec4 vScreen;
out vec4 colour;
void main()
{
    vec3 n = normalize(vNormal);
    vec4 texel = objectTexel(tex0, vUv);
    colour = vec4(fogged(texel.rgb * (finalLight(vScreen, vPlaneId, n) + texel.a), vDepth), 1.0);
}
)";

// PS47: final ellipsoid shading.
const char* kPS47 = HEADER PIXEL_COMMON FINAL_PIXEL ELLIPSOID_PIXEL OBJECT_TEXEL R"(
layout(binding = 0) uniform sampler2D tex0;
out vec4 colour;
void main()
{
    Hit h = castRay(0.0);
    vec4 texel = objectTexel(tex0, h.uv);
    float planeId = fract(0.213 * dot(h.normal, h.local)) * 0.99;
    colour = vec4(fogged(texel.rgb * (finalLight(vScreen, planeId, h.normal) + texel.a), h.depth), 1.0);
}
)";

// PS48 and PS50: final terrain shading with the atlas colour as material.
const char* kPS48 = HEADER PIXEL_COMMON FINAL_PIXEL TERRAIN_PIXEL R"(
layout(binding = 1) uniform sampler2D tex1;
out vec4 colour;
void main()
{
    Cell c = cellUnder();
    vec3 n = terrainNormal(c);
    vec3 base = atlasColour(c, tex1, normalize(vWorld - ps.c[12].xyz * 2.0));
    colour = vec4(fogged(base * finalLight(vScreen, 0.0, n), vDepth), 1.0);
}
)";

// PS39: the wave map: nine octaves of value noise from the noise texture,
// each shaped by a sine of its value, summed as a slope.
const char* kPS39 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
in vec2 vUv;
out vec4 colour;
float cornerValue(vec2 cell) { return texture(tex0, (cell + 0.5) / 1024.0).r; }
void main()
{
    vec2 slope = vec2(0.0);
    float frequency = 3.0, amplitude = 0.009;
    for (int octave = 0; octave < 9; ++octave) {
        vec2 p = vUv * frequency * 64.0 + vec2(octave * 37, octave * 71);
        vec2 cell = floor(p), t = p - cell;
        float a = cornerValue(cell), b = cornerValue(cell + vec2(1, 0));
        float c = cornerValue(cell + vec2(0, 1)), d = cornerValue(cell + vec2(1, 1));
        vec2 w = t * t * (3.0 - 2.0 * t), dw = 6.0 * t * (1.0 - t);
        float value = mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
        vec2 gradient = vec2((b - a) + (a - b - c + d) * w.y, (c - a) + (a - b - c + d) * w.x) * dw;
        // The shaping sine sharpens crests: its derivative scales the slope.
        slope += gradient * cos(value * 3.14159265) * amplitude * frequency;
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    colour = vec4(slope + 0.5, 0.0, 1.0);
}
)";

// The sea's pixel stages: wave normal from four turned and shifted wave-map
// fetches, the sky reflected, Fresnel, a refraction colour, fog.
#define SEA_PIXEL                                                                                  \
    "layout(location = 0) in vec3 vWorld;\n"                                                       \
    "layout(location = 1) in vec3 vFromCamera;\n"                                                  \
    "layout(location = 2) in float vDepth;\n"                                                      \
    "layout(binding = 0) uniform sampler2D tex0;\n"                                                \
    "const vec3 kDeepWater = vec3(0.05, 0.22, 0.28);\n"                                            \
    "vec3 waveNormal(vec2 at) {\n"                                                                 \
    "    vec2 p = at * 0.00625;\n"                                                                 \
    "    float time = ps.c[19].x;\n"                                                               \
    "    mat2 turn = mat2(0.8, 0.6, -0.6, 0.8);\n"                                                 \
    "    vec2 slope = vec2(0.0);\n"                                                                \
    "    const vec2 shifts[4] = vec2[4](vec2(0.0), vec2(0.37, 0.11), vec2(0.71, 0.53), vec2(0.19, 0.83));\n" \
    "    for (int i = 0; i < 4; ++i) {\n"                                                          \
    "        vec2 q = p + shifts[i] + vec2(time * 0.01 * float(i + 1), time * 0.007);\n"           \
    "        slope += (texture(tex0, q).rg - 0.5) * 4.0;\n"                                        \
    "        p = turn * p;\n"                                                                      \
    "    }\n"                                                                                      \
    "    return normalize(vec3(-slope.x, 1.0, -slope.y));\n"                                       \
    "}\n"                                                                                          \
    "vec3 reflectedColour(vec3 n);\n"                                                            \
    "vec3 seaShade(vec3 n, vec3 reflected) {\n"                                                    \
    "    vec3 view = normalize(vFromCamera);\n"                                                    \
    "    float cosine = clamp(-dot(view, n), 0.0, 1.0);\n"                                         \
    "    float fresnel = 0.05 + 0.95 * pow(1.0 - cosine, 5.0);\n"                                  \
    "    vec3 refracted = refract(view, n, 0.75);\n"                                               \
    "    vec3 under = kDeepWater * (0.6 + 0.4 * clamp(-refracted.y, 0.0, 1.0));\n"                 \
    "    return fogged(mix(under, reflected, fresnel), length(vFromCamera));\n"                    \
    "}\n"                                                                                          \
    "vec3 skyReflection(vec3 n) {\n"                                                              \
    "    vec3 r = reflect(normalize(vFromCamera), n);\n"                                          \
    "    r.y = abs(r.y);\n"                                                                       \
    "    return skyColour(r, ps.c[17].xyz);\n"                                                    \
    "}\n"                                                                                          \
    "vec3 seaFourSamples() {\n"                                                                   \
    "    vec3 sum = vec3(0.0);\n"                                                                 \
    "    vec2 dx = dFdx(vWorld.xz) * 0.25, dy = dFdy(vWorld.xz) * 0.25;\n"                        \
    "    for (int i = 0; i < 4; ++i) {\n"                                                         \
    "        vec2 at = vWorld.xz + dx * ((i & 1) != 0 ? 1.0 : -1.0) + dy * ((i & 2) != 0 ? 1.0 : -1.0);\n" \
    "        vec3 n = waveNormal(at);\n"                                                          \
    "        sum += seaShade(n, reflectedColour(n));\n"                                           \
    "    }\n"                                                                                     \
    "    return sum * 0.25;\n"                                                                    \
    "}\n"

// PS42: the sea at the lowest level.
const char* kPS42 = HEADER PIXEL_COMMON SEA_PIXEL R"(
out vec4 colour;
vec3 reflectedColour(vec3 n) { return skyReflection(n); }
void main()
{
    vec3 n = waveNormal(vWorld.xz);
    colour = vec4(seaShade(n, reflectedColour(n)), 1.0);
}
)";

// PS43: four sub-pixel positions averaged.
const char* kPS43 = HEADER PIXEL_COMMON SEA_PIXEL R"(
out vec4 colour;
vec3 reflectedColour(vec3 n) { return skyReflection(n); }
void main() { colour = vec4(seaFourSamples(), 1.0); }
)";

// PS44 and PS45: as PS43, the reflection taken from the reflection target
// where the reflected ray's point projects (matrix in c0..c3), the sky where
// the reflection is empty (its depth at 1).
const char* kPS44 = HEADER PIXEL_COMMON SEA_PIXEL R"(
layout(binding = 1) uniform sampler2D tex1;
layout(binding = 2) uniform sampler2D tex2;
out vec4 colour;
vec3 reflectedColour(vec3 n)
{
    vec3 r = reflect(normalize(vFromCamera), n);
    r.y = abs(r.y);
    vec3 sky = skyColour(r, ps.c[17].xyz);
    vec3 p = vWorld + r * 20.0;
    vec4 q = p.x * ps.c[0] + p.y * ps.c[1] + p.z * ps.c[2] + ps.c[3];
    if (q.w <= 0.0) return sky;
    vec2 uv = q.xy / q.w;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return sky;
    float depth = texture(tex2, uv).r;
    return depth >= 1.0 ? sky : texture(tex1, uv).rgb;
}
void main() { colour = vec4(seaFourSamples(), 1.0); }
)";

// PS49: the sky gradient and the sun disc (sun direction in c17).
const char* kPS49 = HEADER PIXEL_COMMON R"(
layout(location = 0) in vec3 vRay;
out vec4 colour;
void main() { colour = vec4(skyColour(normalize(vRay), ps.c[17].xyz), 1.0); }
)";

// PS51: the terrain detail map. Each texel is one height-map cell; red holds
// the occlusion of the cell's first triangle (corners 00, 10, 01), green of
// the second (10, 11, 01): how far the ground around rises above the
// triangle's centre, from twelve samples two cells out.
const char* kPS51 = HEADER R"(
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

// ---- render paths 2 and 3

// VS2: batch shadow volume. A vertex whose face looks toward the light
// (normal . c14 < 0) is pushed along c14, the extrusion vector; the pins
// along shared edges become the volume's sides.
const char* kVS2 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
void main()
{
    vec3 p = position + (dot(normal, vs.c[14].xyz) < 0.0 ? vs.c[14].xyz : vec3(0.0));
    gl_Position = transformPoint(p, 0);
}
)";

// VS3: ellipsoid shadow volume. The ring direction u c15 + v c16 (across the
// light) taken into the ellipsoid's frame gives the outline point; side 1 is
// pushed along c14.
const char* kVS3 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 centre;
layout(location = 4) in vec3 axisA;
layout(location = 5) in vec3 axisB;
layout(location = 6) in vec4 ring;  // third-axis factor, u, v, extrusion weight
layout(location = 0) out vec4 vColour;
void main()
{
    vec3 axisC = cross(axisA, axisB) * ring.x;
    vec3 dir = ring.y * vs.c[15].xyz + ring.z * vs.c[16].xyz;
    vec3 s = vec3(dot(dir, axisA), dot(dir, axisB), dot(dir, axisC));
    float q = dot(s, s);
    s = q > 0.0 ? s * inversesqrt(q) : vec3(0.0);
    vec3 p = centre + axisA * s.x + axisB * s.y + axisC * s.z + vs.c[14].xyz * ring.w;
    gl_Position = transformPoint(p, 0);
    vColour = vec4(1.0);
}
)";

// VS12: ellipsoid impostor in light space (c23..c26). The pixel stage casts
// the light's ray (c14, the scaled depth axis) through the unit sphere; c14.w
// is the depth offset.
const char* kVS12 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 centre;
layout(location = 4) in vec3 axisA;
layout(location = 5) in vec3 axisB;
layout(location = 6) in vec2 ratioCorner;
layout(location = 0) out vec3 vLocal;
layout(location = 1) flat out vec3 vLocalRay;
layout(location = 2) out float vDepth;
layout(location = 3) flat out float vDepthPerStep;
void main()
{
    int code = int(ratioCorner.y + 0.5);
    vec3 corner = vec3((code & 1) != 0 ? 1.0 : -1.0, (code & 2) != 0 ? 1.0 : -1.0, (code & 4) != 0 ? 1.0 : -1.0);
    vec3 axisC = cross(axisA, axisB) * ratioCorner.x;
    vec3 p = centre + axisA * corner.x + axisB * corner.y + axisC * corner.z;
    vec4 light = transformPoint(p, 23);
    gl_Position = vec4(light.xy, light.z, 1.0);
    mat3 frame = mat3(axisA, axisB, axisC);
    vLocal = corner;
    vLocalRay = abs(determinant(frame)) > 1e-20 ? inverse(frame) * vs.c[14].xyz : vec3(0.0, 0.0, 1.0);
    vDepth = light.z;
    vDepthPerStep = dot(vs.c[14].xyz, vs.c[14].xyz);
}
)";

// VS13: batch vertex in light space, pushed back by 0.0003, depth as colour.
const char* kVS13 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 0) out vec4 vColour;
void main()
{
    vec4 light = transformPoint(position, 23);
    gl_Position = vec4(light.xy, light.z + 0.0003, 1.0);
    vColour = vec4(light.z);
}
)";

// PS3 and PS19: the vertex colour.
const char* kPS3 = HEADER R"(
layout(location = 0) in vec4 vColour;
out vec4 colour;
void main() { colour = vColour; }
)";

// PS18: the light's ray through the unit sphere; misses are dropped, the
// surface depth is written.
const char* kPS18 = HEADER R"(
layout(location = 0) in vec3 vLocal;
layout(location = 1) flat in vec3 vLocalRay;
layout(location = 2) in float vDepth;
layout(location = 3) flat in float vDepthPerStep;
void main()
{
    vec3 d = vLocalRay;
    float a = dot(d, d), b = dot(vLocal, d), c = dot(vLocal, vLocal) - 1.0;
    float disc = b * b - a * c;
    if (disc < 0.0 || a <= 0.0) discard;
    float t = (-b - sqrt(disc)) / a;
    gl_FragDepth = clamp(vDepth + t * vDepthPerStep + vs.c[14].w, 0.0, 1.0);
}
)";

// The interleaved layout: full-screen pixel (x, y) lives in tile
// (x mod 3, y mod 3) at (x div 3, y div 3); a tile is w3 x h3.
#define TILE_COMMON                                                                       \
    "ivec2 screenToTile(ivec2 pix, ivec2 tileSize) { return (pix % 3) * tileSize + pix / 3; }\n" \
    "ivec2 tileToScreen(ivec2 pix, ivec2 tileSize, out bool inside) {\n"                  \
    "    ivec2 tile = pix / max(tileSize, ivec2(1));\n"                                    \
    "    inside = tile.x < 3 && tile.y < 3;\n"                                             \
    "    return (pix - tile * tileSize) * 3 + tile;\n"                                     \
    "}\n"

// The combine passes' inputs: the accumulated samples, two screen or tile
// targets, and where a screen pixel lives in the tiles (c20 = (3, 3, 3 w3, 3 h3)).
#define COMBINE_INPUTS                                                                    \
    "layout(binding = 0) uniform sampler2D tex0;\n"                                       \
    "layout(binding = 1) uniform sampler2D tex1;\n"                                       \
    "layout(binding = 2) uniform sampler2D tex2;\n"                                       \
    "out vec4 colour;\n"                                                                  \
    "ivec2 tileSizeOfFrame() { return ivec2(ps.c[20].zw / ps.c[20].xy + 0.5); }\n"

// PS30: copies the geometry buffer's normal and depth into the tile layout
// (c20 = (w3, h3, 3 w3, 3 h3)).
const char* kPS30 = HEADER TILE_COMMON R"(
layout(binding = 0) uniform sampler2D tex0;
out vec4 colour;
void main()
{
    bool inside;
    ivec2 from = tileToScreen(ivec2(gl_FragCoord.xy), ivec2(ps.c[20].xy), inside);
    colour = inside ? texelFetch(tex0, from, 0) : vec4(0.0);
}
)";

// PS36: both geometry targets into the tile layout, and the depth from the
// stored view depth, so that objects drawn into the tiles next are depth
// tested against the terrain.
const char* kPS36 = HEADER TILE_COMMON R"(
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;
layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
void main()
{
    bool inside;
    ivec2 from = tileToScreen(ivec2(gl_FragCoord.xy), ivec2(ps.c[20].xy), inside);
    vec4 nd = inside ? texelFetch(tex0, from, 0) : vec4(0.0);
    target0 = nd;
    target1 = inside ? texelFetch(tex1, from, 0) : vec4(0.0);
    gl_FragDepth = nd.w > ps.c[29].x ? clamp(1.0 - ps.c[29].x / nd.w, 0.0, 1.0) : 1.0;
}
)";

// PS29: one sky direction (c14, toward the sky) through the shadow map
// (stage 1, compared): the pixel's point is rebuilt from its view depth in
// the tile layout (stage 0); occlusion = max(n . c14, 0) x (1 - lit).
const char* kPS29 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2DShadow tex1;
layout(location = 0) in vec3 vRay;
layout(location = 1) in vec3 vCamera;
layout(location = 3) in float vRayDepth;
out vec4 colour;
void main()
{
    vec4 nd = texelFetch(tex0, ivec2(gl_FragCoord.xy), 0);
    if (nd.w <= 0.0) { colour = vec4(0.0); return; }
    vec3 p = vCamera + vRay * (nd.w / vRayDepth);
    vec3 l = p.x * vs.c[23].xyz + p.y * vs.c[24].xyz + p.z * vs.c[25].xyz + vs.c[26].xyz;
    float lit = texture(tex1, vec3(0.5 + 0.5 * l.x, 0.5 - 0.5 * l.y, l.z));
    colour = vec4(max(dot(nd.xyz, ps.c[14].xyz), 0.0) * (1.0 - lit), 0.0, 0.0, 1.0);
}
)";

// PS31 (and PS41, the thumbnail's): the tiles back in screen order: sky
// visibility (0.5 + 0.5 n.y) - c27.w x occlusion sum, plane id.
const char* kPS31 = HEADER TILE_COMMON COMBINE_INPUTS R"(
void main()
{
    ivec2 pix = ivec2(gl_FragCoord.xy);
    ivec2 tileSize = tileSizeOfFrame();
    float occlusion = texelFetch(tex0, screenToTile(pix, tileSize), 0).r;
    vec4 nd = texelFetch(tex1, pix, 0);
    float planeId = texelFetch(tex2, pix, 0).w;
    colour = vec4(0.5 + 0.5 * nd.y - ps.c[27].w * occlusion, planeId, 0.0, 0.0);
}
)";

// PS35: path 3's combine: s = sum x c27.w; 2 or more marks sun shadow (the
// sun sample adds 2.01), the rest is occlusion.
const char* kPS35 = HEADER TILE_COMMON COMBINE_INPUTS R"(
void main()
{
    ivec2 pix = ivec2(gl_FragCoord.xy);
    ivec2 tileSize = tileSizeOfFrame();
    ivec2 at = screenToTile(pix, tileSize);
    float s = texelFetch(tex0, at, 0).r * ps.c[27].w;
    float shadow = s >= 2.0 ? 1.0 : 0.0;
    float occlusion = s >= 2.0 ? s - 2.0 : s;
    vec4 nd = texelFetch(tex1, at, 0);
    float planeId = texelFetch(tex2, at, 0).w;
    colour = vec4(0.5 + 0.5 * nd.y - occlusion, planeId, 0.0, shadow);
}
)";

// PS33: the lighting averaged over the 3 x 3 neighbours on the same plane
// (ids closer than 0.002): x mean sky visibility, y how many, z the centre's
// plane id, w mean sun shadow.
const char* kPS33 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
out vec4 colour;
void main()
{
    ivec2 pix = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(tex0, 0) - 1;
    vec4 centre = texelFetch(tex0, pix, 0);
    vec2 sum = vec2(0.0);
    float count = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            vec4 s = texelFetch(tex0, clamp(pix + ivec2(i, j), ivec2(0), last), 0);
            if (abs(s.y - centre.y) < 0.002) {
                sum += s.xw;
                count += 1.0;
            }
        }
    colour = vec4(sum.x / count, count, centre.y, sum.y / count);
}
)";

// PS34: path 3's sky sample where the stencil marks the volume: max(n . c14, 0).
const char* kPS34 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
out vec4 colour;
void main()
{
    vec4 nd = texelFetch(tex0, ivec2(gl_FragCoord.xy), 0);
    colour = vec4(nd.w > 0.0 ? max(dot(nd.xyz, ps.c[14].xyz), 0.0) : 0.0, 0.0, 0.0, 1.0);
}
)";

// PS9: the thumbnail's copy from one target into the next.
const char* kPS9 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
in vec2 vUv;
out vec4 colour;
void main() { colour = texture(tex0, vUv); }
)";

// ---- stages that are made but drawn with by no pass. What they compute is
// ours; the vertex stages read the constants and samplers listed for them, so
// that a pass that binds one some day finds the registers where it expects them.

// VS5: a batch vertex with its view position and screen position.
const char* kVS5 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 0) out vec3 vView;
layout(location = 1) out vec4 vScreen;
void main()
{
    gl_Position = transformPoint(position, 0);
    vView = transformPoint(position - vs.c[12].xyz, 4).xyz;
    vScreen = vec4(gl_Position.xy * vs.c[22].xy + vs.c[22].zw, gl_Position.zw);
}
)";

// VS7: a batch vertex with a second projection and the light's height map (vertex stage sampler).
const char* kVS7 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(binding = 4) uniform sampler2D vtex0;
layout(location = 0) out vec4 vSecond;
layout(location = 1) out float vLight;
void main()
{
    float lift = textureLod(vtex0, position.xz * vs.c[20].xy + vs.c[20].zw, 0.0).r;
    gl_Position = transformPoint(position + vec3(0.0, lift, 0.0), 0);
    vSecond = transformPoint(position, 4);
    vLight = max(-dot(normal, vs.c[14].xyz), 0.0);
}
)";

// VS8 and VS9: view space, then the projection (c0..c3), lit flat.
const char* kVS8 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(location = 0) out vec3 vLight;
layout(location = 1) out vec2 vUv;
void main()
{
    vec4 view = transformPoint(position, 4);
    gl_Position = view.x * vs.c[0] + view.y * vs.c[1] + view.z * vs.c[2] + vs.c[3];
    vLight = vs.c[18].rgb * max(-dot(normal, vs.c[14].xyz), 0.0);
    vUv = texcoord * vs.c[19].xy + vs.c[19].zw;
}
)";

const char* kVS9 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 3) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(location = 0) out vec3 vLight;
layout(location = 1) out vec2 vUv;
void main()
{
    vec4 view = transformPoint(position, 4);
    gl_Position = view.x * vs.c[0] + view.y * vs.c[1] + view.z * vs.c[2] + vs.c[3];
    vLight = vec3(max(-dot(normal, vs.c[14].xyz), 0.0));
    vUv = texcoord * vs.c[19].xy + vs.c[19].zw;
}
)";

// VS10: a position passed through unchanged.
const char* kVS10 = HEADER R"(
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
)";

// VS14, VS15: a batch vertex with its light-space position.
const char* kVS14 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 0) out vec4 vShadow;
void main()
{
    gl_Position = transformPoint(position, 0);
    vShadow = transformPoint(position, 23) + vec4(vs.c[20].xyz, 0.0);
}
)";

const char* kVS15 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
layout(location = 2) in vec2 texcoord;
layout(location = 0) out vec4 vShadow;
layout(location = 1) out vec2 vUv;
void main()
{
    gl_Position = transformPoint(position, 0);
    vShadow = transformPoint(position, 23);
    vUv = texcoord * vs.c[19].xy + vs.c[19].zw;
}
)";

// VS16: a position through the view-projection.
const char* kVS16 = HEADER VERTEX_COMMON R"(
layout(location = 0) in vec3 position;
void main() { gl_Position = transformPoint(position, 0); }
)";

// The pixel stages below are made with the rest but no pass draws with them,
// and nothing fixes what they compute beyond two register assignments: PS10
// reads the six figure positions and velocities at c0..c11 and PS14 the
// screen resolution at c0. The rest are small full-screen helpers of our own
// over the shared registers, reading the pixel's texels by position (stage
// 0, and stage 1 where named).
#define SCREEN_PIXEL                                                                            \
    "layout(binding = 0) uniform sampler2D tex0;\n"                                            \
    "layout(binding = 1) uniform sampler2D tex1;\n"                                            \
    "out vec4 colour;\n"                                                                        \
    "ivec2 pixel() { return ivec2(gl_FragCoord.xy); }\n"                                        \
    "vec4 texel0(ivec2 p) { return texelFetch(tex0, clamp(p, ivec2(0), textureSize(tex0, 0) - 1), 0); }\n" \
    "vec4 texel1(ivec2 p) { return texelFetch(tex1, clamp(p, ivec2(0), textureSize(tex1, 0) - 1), 0); }\n"

// PS5: the ambient colour (c21).
const char* kPS5 = HEADER SCREEN_PIXEL R"(
void main() { colour = vec4(ps.c[21].rgb, 1.0); }
)";

// PS6: the texel tinted by the sun colour (c18), its alpha kept.
const char* kPS6 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec4 t = texel0(pixel());
    colour = vec4(t.rgb * ps.c[18].rgb, t.a);
}
)";

// PS7: the texel lit by the ambient colour, its alpha as self-illumination.
const char* kPS7 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec4 t = texel0(pixel());
    colour = vec4(t.rgb * (ps.c[21].rgb + t.a), 1.0);
}
)";

// PS8: c18 fogged by the view depth stored in the texel's alpha (scaled by c19.x).
const char* kPS8 = HEADER PIXEL_COMMON SCREEN_PIXEL R"(
void main() { colour = vec4(fogged(ps.c[18].rgb, texel0(pixel()).a * ps.c[19].x), 1.0); }
)";

// PS10: the nearest of the six figures (positions manpos00..05 at c0, c2, ..
// c10 in pixels, velocities manvel00..05 at c1, c3, .. c11): its velocity and
// its number.
const char* kPS10 = HEADER R"(
out vec4 colour;
void main()
{
    vec2 p = gl_FragCoord.xy;
    int nearest = 0;
    float best = 1e30;
    for (int i = 0; i < 6; ++i) {
        vec2 d = ps.c[2 * i].xy - p;
        float q = dot(d, d);
        if (q < best) { best = q; nearest = i; }
    }
    colour = vec4(ps.c[2 * nearest + 1].xyz, float(nearest));
}
)";

// PS11: the sun term of the geometry's normal (stage 0): max(-n.c14, 0) c18.
const char* kPS11 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec3 n = texel0(pixel()).xyz;
    colour = vec4(max(-dot(n, ps.c[14].xyz), 0.0) * ps.c[18].rgb, 1.0);
}
)";

// PS12: the ambient term of the geometry's normal: (0.5 + 0.5 n.y) c21.
const char* kPS12 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec3 n = texel0(pixel()).xyz;
    colour = vec4((0.5 + 0.5 * n.y) * ps.c[21].rgb, 1.0);
}
)";

// PS13: plane edges: 1 where a side neighbour's plane id (stage 0, w) differs
// from the pixel's own by 0.002 or more, as the blur tells planes apart.
const char* kPS13 = HEADER SCREEN_PIXEL R"(
void main()
{
    ivec2 p = pixel();
    float id = texel0(p).w;
    float edge = 0.0;
    const ivec2 sides[4] = ivec2[4](ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    for (int i = 0; i < 4; ++i)
        if (abs(texel0(p + sides[i]).w - id) >= 0.002) edge = 1.0;
    colour = vec4(edge, edge, edge, 1.0);
}
)";

// PS14: the pixel's screen position from rScreenRes (c0: width, height and
// their reciprocals).
const char* kPS14 = HEADER R"(
out vec4 colour;
void main() { colour = vec4(gl_FragCoord.xy * ps.c[0].zw, ps.c[0].xy * ps.c[0].zw); }
)";

// PS15: the geometry's world position (stage 0, xyz) in light space (c23..c26).
const char* kPS15 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec3 p = texel0(pixel()).xyz;
    colour = p.x * ps.c[23] + p.y * ps.c[24] + p.z * ps.c[25] + ps.c[26];
}
)";

// PS16: the depth written for a stored view depth (alpha x c19.x):
// 1 - near/depth, 0 in front of the near plane (c29).
const char* kPS16 = HEADER SCREEN_PIXEL R"(
void main()
{
    float depth = texel0(pixel()).a * ps.c[19].x;
    float z = depth > ps.c[29].x ? 1.0 - ps.c[29].x / depth : 0.0;
    colour = vec4(z, z, z, 1.0);
}
)";

// PS17: the sky for a direction stored as a colour (2 t - 1), sun in c17.
const char* kPS17 = HEADER PIXEL_COMMON SCREEN_PIXEL R"(
void main() { colour = vec4(skyColour(normalize(texel0(pixel()).xyz * 2.0 - 1.0), ps.c[17].xyz), 1.0); }
)";

// PS22: the texel's luminance as grey.
const char* kPS22 = HEADER SCREEN_PIXEL R"(
void main()
{
    float y = dot(texel0(pixel()).rgb, vec3(0.299, 0.587, 0.114));
    colour = vec4(y, y, y, 1.0);
}
)";

// PS23: stage 0 blended toward stage 1 by c19.x.
const char* kPS23 = HEADER SCREEN_PIXEL R"(
void main() { colour = mix(texel0(pixel()), texel1(pixel()), ps.c[19].x); }
)";

// PS24: the 3 x 3 average of stage 0, the edges repeated.
const char* kPS24 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec4 sum = vec4(0.0);
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += texel0(pixel() + ivec2(i, j));
    colour = sum / 9.0;
}
)";

// PS25: the sea's Fresnel factor for a normal stored as a colour (2 t - 1)
// seen along the camera's z axis (c13).
const char* kPS25 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec3 n = normalize(texel0(pixel()).xyz * 2.0 - 1.0);
    float cosine = clamp(-dot(ps.c[13].xyz, n), 0.0, 1.0);
    float f = 0.05 + 0.95 * pow(1.0 - cosine, 5.0);
    colour = vec4(f, f, f, 1.0);
}
)";

// PS26: the sun's glow for a direction stored as a colour (2 t - 1): 20 in
// the disc (within 0.005 of c17), else 0.025 / |d x s|.
const char* kPS26 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec3 d = normalize(texel0(pixel()).xyz * 2.0 - 1.0);
    float across = length(cross(d, ps.c[17].xyz));
    float glow = across < 0.005 ? 20.0 : 0.025 / across;
    colour = vec4(glow, glow, glow, 1.0);
}
)";

// PS28: a terrain sample decoded: height / 64, material, hole flag.
const char* kPS28 = HEADER SCREEN_PIXEL R"(
void main()
{
    vec4 t = texel0(pixel());
    float h = floor(t.b * 255.0 + 0.5) + floor(t.g * 255.0 + 0.5) * 256.0 - 32768.0;
    colour = vec4(h / 64.0, floor(t.r * 255.0 + 0.5), h <= -32704.0 ? 1.0 : 0.0, 1.0);
}
)";

// PS38: sky visibility from the geometry's normal (stage 0) and the summed
// occlusion (stage 1, red): (0.5 + 0.5 n.y) - c27.w x occlusion.
const char* kPS38 = HEADER SCREEN_PIXEL R"(
void main()
{
    float v = 0.5 + 0.5 * texel0(pixel()).y - ps.c[27].w * texel1(pixel()).r;
    colour = vec4(v, v, v, 1.0);
}
)";

// PS32: a deferred composite: the material (stage 0) lit by sky and sun from
// the geometry (stage 1) and the lighting (stage 2).
const char* kPS32 = HEADER R"(
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;
layout(binding = 2) uniform sampler2D tex2;
out vec4 colour;
void main()
{
    ivec2 pix = ivec2(gl_FragCoord.xy);
    vec4 nd = texelFetch(tex1, pix, 0);
    vec4 l = texelFetch(tex2, pix, 0);
    vec3 material = texelFetch(tex0, pix, 0).rgb;
    float sun = max(-dot(nd.xyz, ps.c[14].xyz), 0.0) * (1.0 - clamp(l.w, 0.0, 1.0));
    float facing = dot(ps.c[17].xyz, ps.c[17].xyz) > 0.0 ? 1.0 : 0.0;
    colour = vec4(material * (ps.c[31].rgb * l.x + ps.c[30].rgb * sun * facing), 1.0);
}
)";

// PS37: path 3's deferred composite from the tiles.
const char* kPS37 = HEADER TILE_COMMON COMBINE_INPUTS R"(
void main()
{
    ivec2 pix = ivec2(gl_FragCoord.xy);
    ivec2 tileSize = tileSizeOfFrame();
    ivec2 at = screenToTile(pix, tileSize);
    float s = texelFetch(tex0, at, 0).r * ps.c[27].w;
    vec4 nd = texelFetch(tex1, at, 0);
    vec3 material = texelFetch(tex2, at, 0).rgb;
    float sun = max(dot(nd.xyz, ps.c[17].xyz), 0.0) * (s >= 2.0 ? 0.0 : 1.0);
    colour = vec4(material * (vec3(0.5, 0.6, 0.8) * (0.5 + 0.5 * nd.y) + vec3(0.54, 0.37, 0.2) * sun) * ps.c[19].x, 1.0);
}
)";

}  // namespace

const char* pixelShaderSource(uint32_t index)
{
    switch (index) {
    case 0: return kPS0;
    case 1: return kPS1;
    case 2: return kPS2;
    case 4: return kPS4;
    case 20: return kPS20;
    case 21: return kPS21;
    case 27: return kPS27;
    case 39: return kPS39;
    case 40: return kPS40;
    case 42: return kPS42;
    case 43: return kPS43;
    case 44:
    case 45: return kPS44;
    case 46: return kPS46;
    case 47: return kPS47;
    case 48:
    case 50: return kPS48;
    case 49: return kPS49;
    case 51: return kPS51;
    case 3:
    case 19: return kPS3;
    case 9: return kPS9;
    case 18: return kPS18;
    case 29: return kPS29;
    case 30: return kPS30;
    case 31:
    case 41: return kPS31;
    case 32: return kPS32;
    case 33: return kPS33;
    case 34: return kPS34;
    case 35: return kPS35;
    case 36: return kPS36;
    case 37: return kPS37;
    case 5: return kPS5;
    case 6: return kPS6;
    case 7: return kPS7;
    case 8: return kPS8;
    case 10: return kPS10;
    case 11: return kPS11;
    case 12: return kPS12;
    case 13: return kPS13;
    case 14: return kPS14;
    case 15: return kPS15;
    case 16: return kPS16;
    case 17: return kPS17;
    case 22: return kPS22;
    case 23: return kPS23;
    case 24: return kPS24;
    case 25: return kPS25;
    case 26: return kPS26;
    case 28: return kPS28;
    case 38: return kPS38;
    default: return nullptr;
    }
}

const char* vertexShaderSource(uint32_t index)
{
    switch (index) {
    case 0: return kVS0;
    case 1: return kVS1;
    case 4: return kVS4;
    case 6: return kVS6;
    case 11: return kVS11;
    case 17: return kVS17;
    case 18: return kVS18;
    case 19: return kVS19;
    case 2: return kVS2;
    case 3: return kVS3;
    case 5: return kVS5;
    case 7: return kVS7;
    case 8: return kVS8;
    case 9: return kVS9;
    case 10: return kVS10;
    case 12: return kVS12;
    case 13: return kVS13;
    case 14: return kVS14;
    case 15: return kVS15;
    case 16: return kVS16;
    default: return nullptr;
    }
}
