// The world drawn headless and read back: the forward path's objects and
// terrain, the sea, the sky and the reflection, on small frames.
#include "render/combodx.h"
#include "headless_renderer_util.h"
#include "render/terrainmesh.h"
#include "render_test_util.h"

#include "core/image.h"
#include "core/log.h"
#include "physics/solver_test_util.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Solid material colours (0xAARRGGBB); slot 63 is the eight-band atlas.
const uint32_t kMaterialColours[8] = {0x1A664D33u, 0x1A33994Du, 0x00B03020u, 0x19668099u,
                                      0x002050C0u, 0x00C0C020u, 0x00808080u, 0x00F0A050u};
const uint32_t kAtlasColours[8] = {0xFFC82828u, 0xFF28C828u, 0xFF2828C8u, 0xFFC8C828u,
                                   0xFFC828C8u, 0xFF28C8C8u, 0xFF787878u, 0xFFF0A050u};

// Slots 8..15: saturated colours told apart by hue.
const uint32_t kVividColours[8] = {0x00E02020u, 0x0020E020u, 0x002020E0u, 0x00E0E020u,
                                   0x00E020E0u, 0x0020E0E0u, 0x00F08020u, 0x008020F0u};

// The atlas: eight bands of rows, band k centred on the row the terrain
// shaders read material k at, v = (k/4 + 0.5) x 0.5 wrapped.
void makeAtlas(Image& atlas)
{
    const uint32_t size = 1024;
    atlas.resize(size, size);
    for (uint32_t y = 0; y < size; ++y) {
        float v = ((float)y + 0.5f) / (float)size;
        int32_t band = 0;
        float nearest = 10.0f;
        for (int32_t k = 0; k < 8; ++k) {
            float centre = std::fmod(((float)k / 4.0f + 0.5f) * 0.5f, 1.0f);
            float d = std::fabs(v - centre);
            d = d > 0.5f ? 1.0f - d : d;
            if (d < nearest) {
                nearest = d;
                band = k;
            }
        }
        for (uint32_t x = 0; x < size; ++x) atlas.pixels[y * size + x] = kAtlasColours[band];
    }
}

void provideWorldSlot(int32_t slot)
{
    Image image;
    if (slot == 63) {
        makeAtlas(image);
    } else {
        image.resize(4, 4);
        uint32_t colour = slot >= 8 && slot < 16 ? kVividColours[slot - 8] : kMaterialColours[slot % 8];
        for (uint32_t i = 0; i < 16; ++i) image.pixels[i] = colour;
    }
    g_renderer->setTexture(slot, image);
}

float byteOf(uint32_t c, int shift) { return (float)((c >> shift) & 255u) / 255.0f; }

// A terrain of size x size samples from a rule per sample.
template <class Rule>
std::vector<uint32_t> makeTerrain(int32_t size, Rule rule)
{
    std::vector<uint32_t> samples((size_t)size * size);
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x) samples[(size_t)z * size + x] = rule(x, z);
    return samples;
}

// An ellipsoid frame: axes along the world's, of the given radii.
Transform ellipsoidFrame(const vec3& radii, const vec3& at)
{
    Transform e;
    e.x = vec3(radii.x, 0, 0);
    e.y = vec3(0, radii.y, 0);
    e.z = vec3(0, 0, radii.z);
    e.pos = at;
    return e;
}

uint32_t sample(int32_t height, uint32_t material, bool marked)
{
    return (uint32_t)(32768 + height) | (material << 16) | (marked ? 0x1000000u : 0u);
}

class World : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        savedWindowed = g_opt_windowed;
        savedLoader = g_loadTextureSlot;
        g_loadTextureSlot = provideWorldSlot;
        for (int32_t slot = 0; slot < 64; ++slot) r.setTexture(slot, Image());
        // Small frames: a window of 384 x 288 render pixels.
        g_opt_windowed = 1;
        r.resize(384, 288);
        r.clearDrawBins();
        r.clearPolygons();
        r.clearScene();
        r.reindexBatches();
        r.clearInstances();
        r.setTerrain(0, 0, nullptr);
        r.detail.renderPath = 0;
        r.detail.lighting = 1;
        r.detail.shaderVariant = 0;
        r.simTick = 600;
        r.camera = Transform();
    }
    void TearDown() override
    {
        while (!r.isIdle()) {
        }
        r.renderWidth = r.backBufferWidth;
        r.renderHeight = r.backBufferHeight;
        g_opt_windowed = savedWindowed;
        g_loadTextureSlot = savedLoader;
        for (int32_t slot = 0; slot < 64; ++slot) r.setTexture(slot, Image());
        r.clearScene();
        r.clearInstances();
        r.setTerrain(0, 0, nullptr);
        r.camera = Transform();
    }
    ComboDX& r = theComboDX();
    uint8_t savedWindowed = 0;
    void (*savedLoader)(int32_t) = nullptr;

    void drawFrame()
    {
        while (!r.isIdle()) {
        }
        ASSERT_EQ(r.frame(), 0);
    }
    std::vector<uint32_t> readBack()
    {
        std::vector<uint32_t> px((size_t)r.renderWidth * r.renderHeight);
        EXPECT_TRUE(gpuReadTexture(gpuBackBuffer(), 0, 0, r.renderWidth, r.renderHeight, px.data()));
        for (uint32_t& p : px) p &= 0xFFFFFFu;
        return px;
    }
    uint32_t at(const std::vector<uint32_t>& px, int32_t x, int32_t y) { return px[(size_t)y * r.renderWidth + x]; }
    void save(const char* name, const std::vector<uint32_t>& px)
    {
        const char* dir = getenv("ORVANTHE_FRAME_DIR");
        if (!dir) return;
        std::string path = std::string(dir) + "/" + name + ".png";
        writePng(path.c_str(), px.data(), (uint32_t)r.renderWidth, (uint32_t)r.renderHeight, (uint32_t)r.renderWidth);
    }
    // Pixel position (continuous) of a world point with the frame's camera.
    vec3 toPixel(const vec3& p)
    {
        const Transform& c = r.camera;
        vec3 d = p - c.pos;
        vec3 view(dot(d, c.x), dot(d, c.y), dot(d, c.z));
        vec3 s = r.projectToScreen(view);
        return vec3(s.x * (float)r.renderWidth, s.y * (float)r.renderHeight, view.z);
    }
    void addBox(const vec3& at, float half, int32_t material)
    {
        RenderObj box;
        buildCube(box, material, half, at);
        box.centre = at;
        box.radius = half * 1.7320508f;
        r.addObject(nullptr, box);
        r.reindexBatches();
    }
};

struct Face {
    const char* name;
    vec3 normal;
};

}  // namespace

TEST_F(World, BoxFacesAreLitByAmbientSunAndTexelAlpha)
{
    const vec3 centre(0, 0, 10);
    addBox(centre, 1.0f, 3);
    r.camera = lookAt(centre + vec3(-5, 6, -7), centre);
    const Face faces[3] = {{"-x", vec3(-1, 0, 0)}, {"+y", vec3(0, 1, 0)}, {"-z", vec3(0, 0, -1)}};
    for (uint32_t lighting : {1u, 0u}) {
        r.detail.lighting = lighting;
        drawFrame();
        std::vector<uint32_t> px = readBack();
        save(lighting ? "box_lit" : "box_unlit", px);
        const uint32_t texel = kMaterialColours[3];
        vec3 L = r.lightDir * (1.0f / std::sqrt(dot(r.lightDir, r.lightDir)));
        vec3 sun = lighting ? r.sunColor : vec3();
        for (const Face& f : faces) {
            vec3 p = toPixel(centre + f.normal);
            float light[3] = {0, 0, 0};
            const float amb[3] = {r.ambientColor.x, r.ambientColor.y, r.ambientColor.z};
            const float s[3] = {sun.x, sun.y, sun.z};
            float direct = std::max(-dot(f.normal, L), 0.0f);
            uint32_t got = at(px, (int32_t)p.x, (int32_t)p.y);
            const int shifts[3] = {16, 8, 0};
            for (int k = 0; k < 3; ++k) {
                light[k] = (0.5f + 0.5f * f.normal.y) * amb[k] + direct * s[k] + byteOf(texel, 24);
                float want = std::min(byteOf(texel, shifts[k]) * light[k], 1.0f) * 255.0f;
                EXPECT_NEAR((float)((got >> shifts[k]) & 255u), want, 2.0f)
                    << f.name << " channel " << k << " lighting " << lighting;
            }
        }
    }
}

TEST_F(World, GrazingTexturesKeepTheirDetailAcrossTheView)
{
    // Rows of texels alternate white and black; on a ground's top face the
    // texture repeats every world unit with v running along -x, so the
    // stripes run away from a camera looking down +z. Seen at a grazing
    // angle a pixel's footprint is long along the view (u) and narrow across
    // it (v): the anisotropic read filters along the long axis at the narrow
    // axis's level and keeps the stripes, where one trilinear read at the
    // long axis's level would average them to grey.
    Image stripes;
    stripes.resize(4, 4);
    for (uint32_t i = 0; i < 16; ++i) stripes.pixels[i] = (i / 4) % 2 == 0 ? 0x00FFFFFFu : 0x00000000u;
    r.setTexture(5, stripes);
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys, 0.5f);
    const vec3 lo(-30, -1, 0), hi(30, 0, 200);
    for (vec3& p : points) p = vec3(p.x < 0 ? lo.x : hi.x, p.y < 0 ? lo.y : hi.y, p.z < 0 ? lo.z : hi.z);
    RenderObj ground;
    ground.buildPinnedMesh(nullptr, points.data(), polys.data(), (uint32_t)points.size(), 0, (uint32_t)polys.size(), 5,
                           vec3(), 0, nullptr, 0);
    ground.centre = (lo + hi) * 0.5f;
    ground.radius = 120.0f;
    r.addObject(nullptr, ground);
    r.reindexBatches();
    r.camera = lookAt(vec3(0, 1.5f, 0), vec3(0, 0, 30));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("grazing_stripes", px);
    // The rows whose footprint is under 0.7 texels across (no minification
    // there) and 2.5 to 6 texels along (a trilinear read would take level 1
    // or more; six reads along it stay at level 0): four texels a world unit.
    std::vector<float> depthOfRow(r.renderHeight, -1.0f);
    for (float z = 1.0f; z < 190.0f; z += 0.005f) {
        const vec3 p = toPixel(vec3(0, 0, z));
        const int32_t y = (int32_t)std::floor(p.y);
        if (y >= 0 && y < r.renderHeight && depthOfRow[y] < 0.0f) depthOfRow[y] = z;
    }
    uint32_t rows = 0;
    for (int32_t y = 1; y + 1 < r.renderHeight; ++y) {
        const float z = depthOfRow[y], zNext = depthOfRow[y - 1];
        if (z < 0.0f || zNext < 0.0f) continue;
        const float along = 4.0f * (zNext - z);
        const float across = 4.0f / (toPixel(vec3(1, 0, z)).x - toPixel(vec3(0, 0, z)).x);
        if (across > 0.7f || along < 2.5f || along > 6.0f) continue;
        ++rows;
        float lowest = 255.0f, highest = 0.0f;
        for (int32_t x = r.renderWidth / 2 - 20; x < r.renderWidth / 2 + 20; ++x) {
            const float g = (float)((at(px, x, y) >> 8) & 255u);
            lowest = std::min(lowest, g);
            highest = std::max(highest, g);
        }
        EXPECT_GT(highest, 60.0f) << "row " << y;
        EXPECT_GT((highest - lowest) / std::max(highest + lowest, 1.0f), 0.6f)
            << "row " << y << " at depth " << z << ": " << along << " texels along, " << across << " across";
    }
    EXPECT_GE(rows, 5u);
}

TEST_F(World, EllipsoidOutlineIsTheProjectedEllipse)
{
    r.instances[5].push_back(ellipsoidFrame(vec3(2, 1, 1.5f), vec3()));
    r.camera = lookAt(vec3(0, 0, -10), vec3(0, 0, 0));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("ellipsoid", px);
    const uint32_t background = 0xCCE5FFu;
    int32_t W = r.renderWidth, H = r.renderHeight;
    int32_t across = 0, down = 0;
    for (int32_t x = 0; x < W; ++x) across += at(px, x, H / 2) != background;
    for (int32_t y = 0; y < H; ++y) down += at(px, W / 2, y) != background;
    // The silhouette from distance D: half-extents a / sqrt(D^2 - c^2) in view x/z.
    float tangent = 1.0f / std::sqrt(100.0f - 1.5f * 1.5f);
    float wantAcross = 2.0f * tangent * r.projMat[0][0] * (float)W;
    float wantDown = 1.0f * tangent * r.projMat[1][1] * (float)H;
    EXPECT_NEAR((float)across, wantAcross, 1.5f);
    EXPECT_NEAR((float)down, wantDown, 1.5f);
    // Its centre is lit ellipsoid, not box: the corners of the box stay background.
    EXPECT_NE(at(px, W / 2, H / 2), background);
    vec3 corner = toPixel(vec3(1.9f, 0.95f, -1.5f));
    EXPECT_EQ(at(px, (int32_t)corner.x, (int32_t)corner.y), background);
}

TEST_F(World, EllipsoidIsDrawnFromInsideItsBox)
{
    // The camera inside the box of a large ellipsoid but outside the
    // ellipsoid: the box's near faces are behind it, its far faces carry the
    // ray casts. The ellipsoid fills the middle of the view.
    r.instances[5].push_back(ellipsoidFrame(vec3(20, 10, 15), vec3()));
    r.camera = lookAt(vec3(18, 8, -12), vec3(0, 0, 0));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("ellipsoid_inside", px);
    int32_t W = r.renderWidth, H = r.renderHeight;
    uint32_t drawn = 0;
    for (int32_t y = H / 4; y < 3 * H / 4; ++y)
        for (int32_t x = W / 4; x < 3 * W / 4; ++x) drawn += at(px, x, y) != 0xCCE5FFu;
    EXPECT_EQ(drawn, (uint32_t)(W / 2 * (H / 2)));
}

TEST_F(World, EllipsoidSunkIntoABoxMeetsItWhereTheSurfacesCross)
{
    // A sphere of radius 1 centred on the top face of a box: from the side
    // the seam is the box's top edge, the sphere's upper half above it.
    addBox(vec3(0, -1, 0), 1.0f, 2);
    r.instances[4].push_back(ellipsoidFrame(vec3(1, 1, 1), vec3()));
    r.camera = lookAt(vec3(0, 0, -12), vec3(0, 0, 0));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("sunk_ellipsoid", px);
    int32_t W = r.renderWidth;
    // Down the centre column: sphere colour above the box's front-top edge, box colour below it.
    vec3 edge = toPixel(vec3(0, 0, -1));
    vec3 top = toPixel(vec3(0, 0.9f, 0));
    uint32_t sphere = at(px, W / 2, (int32_t)top.y);
    uint32_t box = at(px, W / 2, (int32_t)edge.y + 3);
    EXPECT_NE(sphere, box);
    // The sphere reaches down to the seam at the box's top edge and no
    // further; its shading varies, so look for where the box's colour starts.
    int32_t seam = -1;
    for (int32_t y = (int32_t)top.y; y < r.renderHeight; ++y) {
        if (at(px, W / 2, y) == box) {
            seam = y;
            break;
        }
    }
    EXPECT_NEAR((float)seam, edge.y, 1.5f);
}

TEST_F(World, TerrainDepthFollowsTheHeightsAndLowSamplesLeaveHoles)
{
    // 10 m of ground with a hole of height 64 (16-bit) in samples 40..59.
    std::vector<uint32_t> samples = makeTerrain(128, [](int32_t x, int32_t z) {
        bool hole = x >= 40 && x < 60 && z >= 40 && z < 60;
        bool deep = x >= 45 && x < 56 && z >= 61 && z < 72;  // 65: the lowest height drawn
        return hole ? 64u : deep ? 65u : sample(320, 0, false);
    });
    r.setTerrain(128, 128, samples.data());
    r.camera = lookAt(vec3(100, 200, 128), vec3(100, 0, 128.01f));
    r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
    gpuSetRenderTarget(0, &r.gbufferNormalDepth.texture);
    gpuSetRenderTarget(1, &r.gbufferColorId.texture);
    gpuSetDepthStencil(&r.depthSurface.texture);
    gpuSetViewport(0, 0, r.renderWidth, r.renderHeight);
    gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);
    GpuRenderState state;
    state.cull = GpuCull::None;
    gpuSetRenderState(state);
    r.drawTerrain(0);
    gpuSetRenderTarget(1, nullptr);
    gpuSetRenderTarget(0, nullptr);
    std::vector<float> gbuffer((size_t)r.renderWidth * r.renderHeight * 4);
    ASSERT_TRUE(gpuReadTextureRGBA(r.gbufferNormalDepth.texture, 0, 0, r.renderWidth, r.renderHeight, gbuffer.data()));
    auto depthAt = [&](const vec3& world) {
        vec3 p = toPixel(world);
        return gbuffer[((size_t)(int32_t)p.y * r.renderWidth + (size_t)(int32_t)p.x) * 4 + 3];
    };
    auto normalYAt = [&](const vec3& world) {
        vec3 p = toPixel(world);
        return gbuffer[((size_t)(int32_t)p.y * r.renderWidth + (size_t)(int32_t)p.x) * 4 + 1];
    };
    // Ground: camera height minus h/32; the hole's middle: nothing drawn.
    EXPECT_NEAR(depthAt(vec3(160, 10, 128)), 200.0f - 320.0f / 32.0f, 0.05f);
    EXPECT_NEAR(normalYAt(vec3(160, 10, 128)), 1.0f, 1e-3f);
    EXPECT_NEAR(depthAt(vec3(40, 10, 180)), 190.0f, 0.05f);
    EXPECT_EQ(depthAt(vec3(100, 0, 100)), 0.0f);
    const float deepY = (65.0f - 32768.0f) / 32.0f;
    EXPECT_NEAR(depthAt(vec3(100, deepY, 132)), 200.0f - deepY, 0.1f);
    // Outside the map (border 0, a hole) nothing either.
    EXPECT_EQ(depthAt(vec3(270, 0, 128)), 0.0f);
}

// A square hole in flat ground, seen at a slant so its edges cross the
// screen diagonally: the hole's triangles collapse and cover nothing, with no
// sliver anywhere (a collapse point the hole's edges are stretched to would
// draw across the hole or off the ground). Every ground point of a fine
// lattice is projected: pixels only the hole's inside reaches stay empty,
// pixels only the ground (away from the hole and the map's edge) reaches are
// drawn, and a drawn pixel is one the ground reaches at its depth. The
// geometry fill (depth) and the lit variant (which clips at the water line)
// alike.
TEST_F(World, TerrainHolesAreEmptyWithCleanEdges)
{
    // Ground at height 320 (world y 10); the hole is samples 40..59 on both axes.
    std::vector<uint32_t> samples = makeTerrain(128, [](int32_t x, int32_t z) {
        bool hole = x >= 40 && x < 60 && z >= 40 && z < 60;
        return hole ? 32768u - 32704u : sample(320, 0, false);
    });
    r.setTerrain(128, 128, samples.data());
    r.camera = lookAt(vec3(60, 70, 20), vec3(110, 10, 110));
    r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
    const int32_t W = r.renderWidth, H = r.renderHeight;
    // Per pixel: what ground reaches it (bit 0 the hole's inside, bit 1 ground
    // that must be drawn, bit 2 anything else of the ground) and its depths.
    std::vector<uint8_t> reach((size_t)W * H, 0);
    std::vector<float> nearest((size_t)W * H, 1e30f), farthest((size_t)W * H, -1e30f);
    for (float sz = -4.0f; sz <= 132.0f; sz += 0.0625f)
        for (float sx = -4.0f; sx <= 132.0f; sx += 0.0625f) {
            vec3 p = toPixel(vec3(sx * 2.0f, 10.0f, sz * 2.0f));
            if (!(p.z > 0.0f && p.x >= 0.0f && p.y >= 0.0f && p.x < (float)W && p.y < (float)H)) continue;
            const size_t i = (size_t)(int32_t)p.y * W + (size_t)(int32_t)p.x;
            const bool inHole = sx > 40.0f && sx < 59.0f && sz > 40.0f && sz < 59.0f;
            const bool nearHole = sx > 38.5f && sx < 60.5f && sz > 38.5f && sz < 60.5f;
            const bool ground = sx > 3.0f && sx < 124.0f && sz > 3.0f && sz < 124.0f && !nearHole;
            reach[i] |= inHole ? 1 : ground ? 2 : 4;
            nearest[i] = std::min(nearest[i], p.z);
            farthest[i] = std::max(farthest[i], p.z);
        }
    for (int32_t variant : {0, 2}) {
        gpuSetRenderTarget(0, &r.gbufferNormalDepth.texture);
        gpuSetRenderTarget(1, variant == 0 ? &r.gbufferColorId.texture : nullptr);
        gpuSetDepthStencil(&r.depthSurface.texture);
        gpuSetViewport(0, 0, W, H);
        gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);
        GpuRenderState state;
        state.cull = GpuCull::None;
        gpuSetRenderState(state);
        r.setLightConstants();
        r.drawTerrain(variant);
        gpuSetRenderTarget(1, nullptr);
        gpuSetRenderTarget(0, nullptr);
        std::vector<float> target((size_t)W * H * 4);
        ASSERT_TRUE(gpuReadTextureRGBA(r.gbufferNormalDepth.texture, 0, 0, W, H, target.data()));
        uint32_t holePixels = 0, groundPixels = 0, strays = 0, missing = 0, wrongDepth = 0;
        for (size_t i = 0; i < reach.size(); ++i) {
            const float a = target[i * 4 + 3];
            const bool drawn = a != 0.0f;
            holePixels += reach[i] == 1;
            groundPixels += reach[i] == 2;
            if (drawn && (reach[i] == 0 || reach[i] == 1)) ++strays;
            if (!drawn && reach[i] == 2) ++missing;
            if (variant == 0 && drawn && reach[i] != 0 && !(a > nearest[i] - 0.05f && a < farthest[i] + 0.05f)) ++wrongDepth;
        }
        EXPECT_GT(holePixels, 2000u);
        EXPECT_GT(groundPixels, 30000u);
        EXPECT_EQ(strays, 0u) << "variant " << variant;
        EXPECT_EQ(missing, 0u) << "variant " << variant;
        EXPECT_EQ(wrongDepth, 0u) << "variant " << variant;
    }
}

TEST_F(World, TerrainAtlasShowsTileKOverMaterialK)
{
    std::vector<uint32_t> samples =
        makeTerrain(128, [](int32_t x, int32_t) { return sample(320, (uint32_t)(x / 16), false); });
    r.setTerrain(128, 128, samples.data());
    r.detail.lighting = 0;  // colour = atlas x ambient on flat ground
    r.camera = lookAt(vec3(128, 150, 128), vec3(128, 0, 128.01f));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("terrain_atlas", px);
    const float amb[3] = {r.ambientColor.x, r.ambientColor.y, r.ambientColor.z};
    const int shifts[3] = {16, 8, 0};
    for (int32_t k = 0; k < 8; ++k) {
        vec3 p = toPixel(vec3((float)(k * 32 + 16), 10.0f, 128.0f));
        if (p.x < 0 || p.x >= r.renderWidth) continue;
        uint32_t got = at(px, (int32_t)p.x, (int32_t)p.y);
        for (int c = 0; c < 3; ++c) {
            float want = byteOf(kAtlasColours[k], shifts[c]) * amb[c] * 255.0f;
            EXPECT_NEAR((float)((got >> shifts[c]) & 255u), want, 3.0f) << "material " << k << " channel " << c;
        }
    }
}

TEST_F(World, TheDryShoreKeepsItsOwnMaterialUpToTheWater)
{
    // Dry ground of material 1 (green) at height 2 falls to a sea bed of
    // material 2 (blue) at -0.1875 within one cell: the water line is nine
    // tenths of the way out, and the dry strip between the half-way point and
    // it is nearer a sea-bed sample. It still shows the dry material.
    std::vector<uint32_t> samples = makeTerrain(128, [](int32_t x, int32_t) {
        return x < 64 ? sample(64, 1, false) : sample(-6, 2, true);
    });
    r.setTerrain(128, 128, samples.data());
    r.detail.lighting = 0;
    r.camera = lookAt(vec3(127.4f, 40, 128), vec3(127.4f, 0, 128.01f));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("dry_shore", px);
    for (float x : {127.2f, 127.4f, 127.6f}) {
        const float height = 2.0f - 2.1875f * (x / 2.0f - 63.0f);
        vec3 p = toPixel(vec3(x, height, 128.0f));
        ASSERT_TRUE(p.x >= 0 && p.x < r.renderWidth && p.y >= 0 && p.y < r.renderHeight);
        const uint32_t got = at(px, (int32_t)p.x, (int32_t)p.y);
        EXPECT_GT((got >> 8) & 255u, (got & 255u) + 20u) << "x " << x << std::hex << " colour " << got;
    }
}

TEST(SeaWave, TimeStartsAgainEvery54000Ticks)
{
    struct Case {
        int32_t tick;
        float time;
    } cases[] = {{0, 2.0f}, {54000, 2.0f}, {108000, 2.0f}, {45, 3.0f}, {53999, 2.0f + 53999 * 0.022222223f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(seaWaveTime(c.tick), c.time) << c.tick;
}

TEST_F(World, SeaCoversTheFlatSurfaceSquaresToAPixelAtTheCoast)
{
    // Land (10 m, unmarked) west of sample column 512, marked sea (-100 m) east of it.
    std::vector<uint32_t> samples = makeTerrain(1024, [](int32_t x, int32_t) {
        return x < 512 ? sample(320, 1, false) : sample(-3200, 2, true);
    });
    r.setTerrain(1024, 1024, samples.data());
    ASSERT_FALSE(r.seaTriangles.empty());
    r.detail.renderPath = 2;
    r.camera = lookAt(vec3(1024, 120, 1024), vec3(1024, 0, 1024.01f));
    // The wave map lives as long as the device: another test may have baked
    // it already. Without one, the first frame bakes it once.
    gpuReleaseTexture(r.waveMap.texture);
    const uint32_t bakes = r.waveMapBakes;
    drawFrame();
    EXPECT_EQ(r.waveMapBakes, bakes + 1);
    std::vector<uint32_t> withSea = readBack();
    save("sea_coast", withSea);
    arcvector<vec3> kept;
    kept.assign(r.seaTriangles);
    r.seaTriangles.clear();
    drawFrame();
    std::vector<uint32_t> withoutSea = readBack();
    r.seaTriangles.assign(kept);
    int32_t W = r.renderWidth, H = r.renderHeight;
    // Along the middle row the sea pass changes exactly the pixels east of the
    // squares' west edge (world x 1024), to a pixel.
    vec3 coast = toPixel(vec3(2.0f * (576.0f - 64.0f * 1.0001f), 0, 1024));
    int32_t firstChanged = -1;
    for (int32_t x = 0; x < W; ++x) {
        if (at(withSea, x, H / 2) != at(withoutSea, x, H / 2)) {
            firstChanged = x;
            break;
        }
    }
    EXPECT_NEAR((float)firstChanged, coast.x, 1.0f);
    int32_t unchangedEast = 0;
    for (int32_t x = (int32_t)coast.x + 2; x < W; ++x) unchangedEast += at(withSea, x, H / 2) == at(withoutSea, x, H / 2);
    EXPECT_EQ(unchangedEast, 0);
    // A second frame bakes nothing more.
    drawFrame();
    EXPECT_EQ(r.waveMapBakes, bakes + 1);
}

TEST_F(World, NoTerrainMeansNoSeaAndNoWaveMap)
{
    uint32_t bakes = r.waveMapBakes;
    r.detail.renderPath = 2;
    drawFrame();
    EXPECT_TRUE(r.seaTriangles.empty());
    EXPECT_EQ(r.waveMapBakes, bakes);
}

TEST_F(World, SkyGradientAndSunDisc)
{
    r.detail.renderPath = 2;
    const int32_t W = r.renderWidth, H = r.renderHeight;
    struct Case {
        const char* name;
        vec3 look;
        float rgb[3];
    } cases[] = {
        {"up", vec3(0, 1, 0), {0.9f, 0.95f, 1.0f}},
        {"down", vec3(0, -1, 0), {0.45f, 0.475f, 0.5f}},
    };
    for (Case& c : cases) {
        r.camera = lookAt(vec3(0, 50, 0), vec3(0, 50, 0) + c.look);
        drawFrame();
        std::vector<uint32_t> px = readBack();
        save(c.name[0] == 'u' ? "sky_up" : "sky_down", px);
        if (c.look.y > 0) {
            // The glow 0.025 / |d x s| above the plain gradient.
            vec3 s = r.lightDir * (1.0f / std::sqrt(dot(r.lightDir, r.lightDir)));
            float glow = 0.025f / std::sqrt(s.x * s.x + s.z * s.z);
            for (float& v : c.rgb) v = std::min(v + glow, 1.0f);
        }
        uint32_t got = at(px, W / 2, H / 2);
        EXPECT_NEAR((float)((got >> 16) & 255), c.rgb[0] * 255.0f, 1.0f) << c.name;
        EXPECT_NEAR((float)((got >> 8) & 255), c.rgb[1] * 255.0f, 1.0f) << c.name;
        EXPECT_NEAR((float)(got & 255), c.rgb[2] * 255.0f, 1.0f) << c.name;
    }
    // Toward the sun (against the light direction): white.
    vec3 s = r.lightDir * (1.0f / std::sqrt(dot(r.lightDir, r.lightDir)));
    r.camera = lookAt(vec3(0, 50, 0), vec3(0, 50, 0) - s);
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("sky_sun", px);
    EXPECT_EQ(at(px, W / 2, H / 2), 0xFFFFFFu);

    // The disc itself, 20 within 0.005 of the sun and a glow outside, in a
    // float target with a narrow view: 0.0002 radians per pixel.
    float hx = 0.0002f * (float)W * 0.5f;
    r.updateCameraMatrices(r.camera, hx, 0.0f, 0.0f);
    gpuSetRenderTarget(0, &r.gbufferNormalDepth.texture);
    gpuSetDepthStencil(&r.depthSurface.texture);
    gpuSetViewport(0, 0, W, H);
    gpuClear(kGpuClearTarget | kGpuClearDepth, 0, 1.0f, 0);
    r.drawSky();
    gpuSetRenderTarget(0, nullptr);
    std::vector<float> sky((size_t)W * H * 4);
    ASSERT_TRUE(gpuReadTextureRGBA(r.gbufferNormalDepth.texture, 0, 0, W, H, sky.data()));
    float widest = 0.0f, nearestOutside = 1.0f;
    for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 0; x < W; x += 2) {
            vec3 d = r.pixelToViewDir((float)x + 0.5f, (float)y + 0.5f);
            vec3 world = r.camera.x * d.x + r.camera.y * d.y + r.camera.z * d.z;
            world = world * (1.0f / std::sqrt(dot(world, world)));
            vec3 up = -s;
            float across = std::sqrt(dot(cross(world, up), cross(world, up)));
            bool disc = sky[((size_t)y * W + x) * 4] > 19.0f;
            if (disc) widest = std::max(widest, across);
            if (!disc) nearestOutside = std::min(nearestOutside, across);
        }
    EXPECT_LE(widest, 0.005f);
    EXPECT_GE(widest, 0.0045f);
    EXPECT_GE(nearestOutside, 0.0049f);
}

TEST_F(World, ABoxAboveTheSeaIsMirroredInTheReflection)
{
    std::vector<uint32_t> samples = makeTerrain(64, [](int32_t, int32_t) { return sample(-3200, 0, true); });
    r.setTerrain(64, 64, samples.data());
    const vec3 centre(0, 4, 30), sunk(9, -2.5f, 30);
    addBox(centre, 2.0f, 2);  // a red-brown material
    addBox(sunk, 1.0f, 2);    // wholly under the water
    r.detail.renderPath = 2;
    r.detail.shaderVariant = 2;  // the sea level that reads the reflection
    r.camera = lookAt(vec3(0, 6, 0), vec3(0, 0, 40));
    drawFrame();
    save("reflection_frame", readBack());
    const int32_t w = r.renderWidth / 2, h = r.renderHeight / 2;
    std::vector<float> mirror((size_t)w * h * 4);
    ASSERT_TRUE(gpuReadTextureRGBA(r.reflectionTarget.texture, 0, 0, w, h, mirror.data()));
    std::vector<uint32_t> asBytes((size_t)w * h);
    for (size_t i = 0; i < asBytes.size(); ++i) {
        uint32_t c = 0;
        for (int k = 0; k < 3; ++k) c = (c << 8) | (uint32_t)(std::min(std::max(mirror[i * 4 + k], 0.0f), 1.0f) * 255.0f);
        asBytes[i] = c;
    }
    const char* dir = getenv("ORVANTHE_FRAME_DIR");
    if (dir) writePng((std::string(dir) + "/reflection_target.png").c_str(), asBytes.data(), w, h, w);
    // The box's centre through the mirrored camera's matrix.
    float clip[4];
    for (int k = 0; k < 4; ++k)
        clip[k] = centre.x * r.reflectionViewProj[0][k] + centre.y * r.reflectionViewProj[1][k] +
                  centre.z * r.reflectionViewProj[2][k] + r.reflectionViewProj[3][k];
    ASSERT_GT(clip[3], 0.0f);
    int32_t x = (int32_t)((clip[0] / clip[3] + 1.0f) * 0.5f * (float)w);
    int32_t y = (int32_t)((1.0f - clip[1] / clip[3]) * 0.5f * (float)h);
    ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
    const float* c = &mirror[((size_t)y * w + x) * 4];
    EXPECT_GT(c[0], c[2] + 0.2f) << "the box's red, not the sky's blue";
    // Away from the box the reflection holds its clear colour.
    const float* corner = &mirror[((size_t)2 * w + 2) * 4];
    EXPECT_NEAR(corner[0], 0.8f, 0.01f);
    EXPECT_NEAR(corner[2], 1.0f, 0.01f);
    // A mirror shows nothing that lies under it: where the sunk box is seen
    // from the mirrored camera, the clear colour.
    for (int k = 0; k < 4; ++k)
        clip[k] = sunk.x * r.reflectionViewProj[0][k] + sunk.y * r.reflectionViewProj[1][k] +
                  sunk.z * r.reflectionViewProj[2][k] + r.reflectionViewProj[3][k];
    ASSERT_GT(clip[3], 0.0f);
    x = (int32_t)((clip[0] / clip[3] + 1.0f) * 0.5f * (float)w);
    y = (int32_t)((1.0f - clip[1] / clip[3]) * 0.5f * (float)h);
    ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
    const float* under = &mirror[((size_t)y * w + x) * 4];
    EXPECT_NEAR(under[0], 0.8f, 0.01f) << "the sunk box shows in the mirror";
    EXPECT_NEAR(under[2], 1.0f, 0.01f);
}

TEST_F(World, PassStatesDrawCountsAndWhatTheyLeaveBehind)
{
    // Three batches with two materials each, and two instance lists.
    for (int b = 0; b < 3; ++b) {
        RenderObj two;
        buildCube(two, 1, 0.5f, vec3((float)b * 3, 0, 10));
        buildCube(two, 2, 0.5f, vec3((float)b * 3, 2, 10));
        two.centre = vec3((float)b * 3, 1, 10);
        two.radius = 2.0f;
        r.addObject(nullptr, two);
        r.openBatch();
    }
    r.reindexBatches();
    Transform e;
    e.pos = vec3(0, 0, 5);
    r.instances[1].push_back(e);
    r.instances[3].push_back(e);
    r.drawInstances(r.frameMesh, 70.0f);
    r.updateBuffers();
    r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
    ASSERT_EQ(r.allobjs.size(), 4u);  // the last one empty
    struct Case {
        int32_t variant, flags;
        uint32_t draws, binds;
    } cases[] = {
        {1, 1, 4, 0},          // untextured: one draw per batch, no texture
        {2, 1, 6, 6},          // one draw and one bind per material run
        {2, 0, 8, 8},          // and the two instance lists
        {0, 1, 6, 6},
    };
    for (const Case& c : cases) {
        uint32_t draws = gpuDrawCallCount(), binds = r.slotBinds;
        r.drawObjects(c.variant, c.flags);
        // Empty batches issue no draw call (fewer than three indices).
        EXPECT_EQ(gpuDrawCallCount() - draws, c.draws - (c.variant == 1 ? 1u : 0u)) << c.variant << "/" << c.flags;
        EXPECT_EQ(r.slotBinds - binds, c.binds) << c.variant << "/" << c.flags;
    }
    // Every path leaves culling counter-clockwise, sampler 0 wrapping, bias 0.
    std::vector<uint32_t> samples = makeTerrain(64, [](int32_t x, int32_t) { return sample(x < 32 ? 320 : -3200, 0, x >= 32); });
    r.setTerrain(64, 64, samples.data());
    for (uint32_t path : {0u, 2u, 3u}) {
        r.detail.renderPath = path;
        r.detail.shaderVariant = 0;
        drawFrame();
        // The bins pass draws after the path; look at what the path itself left.
        r.renderPath(path);
        EXPECT_EQ(gpuCurrentRenderState().cull, GpuCull::CounterClockwise) << path;
        const GpuSamplerState& s0 = gpuCurrentSamplerState(0);
        EXPECT_EQ(s0.addressU, GpuAddress::Wrap) << path;
        EXPECT_EQ(s0.addressV, GpuAddress::Wrap) << path;
        EXPECT_EQ(s0.lodBias, 0.0f) << path;
    }
    // A camera far out or not a number still places the grid (the shared
    // float-to-int conversion): the pass draws its one call and nothing breaks.
    for (float x : {1e30f, -1e30f, std::nanf("")}) {
        r.camera.pos.x = x;
        uint32_t draws = gpuDrawCallCount();
        r.drawTerrain(2);
        EXPECT_EQ(gpuDrawCallCount(), draws + 1) << x;
    }
    r.camera = Transform();
    // Paths 1 and 4 draw no scene: no draw call before the flat passes.
    for (uint32_t path : {1u, 4u}) {
        uint32_t draws = gpuDrawCallCount();
        r.renderPath(path);
        EXPECT_EQ(gpuDrawCallCount(), draws) << path;
    }
}

TEST_F(World, FillingATargetPutsThePreviousTargetsBack)
{
    gpuSetRenderTarget(0, &r.lightingTarget.texture);
    gpuSetDepthStencil(&r.depthSurface.texture);
    r.fillTarget(r.skyAccumTarget, 0);
    EXPECT_EQ(gpuCurrentRenderTarget(0), &r.lightingTarget.texture);
    EXPECT_EQ(gpuCurrentDepthStencil(), &r.depthSurface.texture);
    gpuSetRenderTarget(0, nullptr);
    r.fillTarget(r.skyAccumTarget, 0);
    EXPECT_EQ(gpuCurrentRenderTarget(0), nullptr);
}

TEST_F(World, AShaderThatFailsToLoadEndsTheStartWithItsError)
{
    // Every stage is tried: a broken pixel stage and a broken vertex stage
    // are both named in the log, and the start fails.
    r.brokenPixelShader = 21;
    r.brokenVertexShader = 17;
    r.release();
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    FILE* savedLog = g_logFile;
    g_logFile = log;
    EXPECT_EQ(r.init(), 1);
    g_logFile = savedLog;
    std::rewind(log);
    std::string logged;
    char line[256];
    while (std::fgets(line, sizeof line, log)) logged += line;
    std::fclose(log);
    EXPECT_NE(logged.find("ps3loading failed\n = 21"), std::string::npos) << logged;
    EXPECT_NE(logged.find("vs3loading failed\n = 17"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("ps3loading failed\n = 22"), std::string::npos) << logged;
    EXPECT_FALSE(gpuDeviceExists());
    r.brokenPixelShader = -1;
    r.brokenVertexShader = -1;
    ASSERT_EQ(r.init(), 0);
    EXPECT_NE(r.pixelShaders[21], 0u);
    EXPECT_NE(r.vertexShaders[17], 0u);
    g_opt_windowed = 1;
    r.resize(384, 288);
}

namespace {

// The index of the vivid colour nearest in direction (hue and saturation) to a pixel.
int32_t nearestVivid(uint32_t pixel)
{
    float p[3] = {byteOf(pixel, 16), byteOf(pixel, 8), byteOf(pixel, 0)};
    int32_t best = -1;
    float bestCos = -2.0f;
    for (int32_t k = 0; k < 8; ++k) {
        float q[3] = {byteOf(kVividColours[k], 16), byteOf(kVividColours[k], 8), byteOf(kVividColours[k], 0)};
        float d = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
        float n = std::sqrt((p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
        float c = n > 0 ? d / n : -1.0f;
        if (c > bestCos) {
            bestCos = c;
            best = k;
        }
    }
    return best;
}

}  // namespace

TEST_F(World, AHandedOffPhysicsWorldShowsEachObjectInItsColour)
{
    auto w = newWorld();
    addGround(*w, 0.0f, 14, 30.0f);  // a grey-ish ground of its own colour
    std::vector<APHYSOBJ*> bodies;
    std::vector<int32_t> colours;
    for (int32_t i = 0; i < 6; ++i) {
        vec3 at((float)(i % 3) * 5.0f - 5.0f, 1.5f, (float)(i / 3) * 6.0f - 3.0f);  // in the air: the first step moves it
        APHYSOBJ* o = w->addObject();
        o->trans.pos = at;
        if (i % 2 == 0) {
            addBoxMesh(*o, vec3(1, 1, 1)).materiali = 8 + i;
        } else {
            addEllipsoid(*o, vec3(1.2f, 1.0f, 1.2f)).materiali = 8 + i;
        }
        o->updateMass(*w, 0, false, true);
        bodies.push_back(o);
        colours.push_back(i);
    }
    w->prepare(0);
    for (APHYSOBJ* o : bodies) o->updateShapeTransforms();
    ComboRender* before = g_renderer;
    g_renderer = &r;
    // The rebuild stores the moving objects' local meshes with their current
    // pose, so the first hand-off after it places nothing; a few steps later
    // every pose has changed and the next writes them all.
    w->submitToRenderer();
    for (int i = 0; i < 3; ++i) w->step();
    w->submitToRenderer();
    r.camera = lookAt(vec3(0, 30, 0.01f), vec3(0, 0, 0));
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("physics_handoff", px);
    for (size_t i = 0; i < bodies.size(); ++i) {
        vec3 p = toPixel(bodies[i]->trans.pos + vec3(0, 1, 0));
        EXPECT_EQ(nearestVivid(at(px, (int32_t)p.x, (int32_t)p.y)), colours[i]) << "object " << i;
    }
    // Move one box and one ellipsoid: their colours go with them.
    const vec3 oldBox = bodies[0]->trans.pos, oldBall = bodies[1]->trans.pos;
    bodies[0]->trans.pos = vec3(-4, 1, 8);
    bodies[1]->trans.pos = vec3(4, 1, 8);
    bodies[0]->updateShapeTransforms();
    bodies[1]->updateShapeTransforms();
    w->submitToRenderer();
    drawFrame();
    px = readBack();
    save("physics_moved", px);
    for (int k = 0; k < 2; ++k) {
        vec3 p = toPixel(bodies[k]->trans.pos + vec3(0, 1, 0));
        EXPECT_EQ(nearestVivid(at(px, (int32_t)p.x, (int32_t)p.y)), colours[k]) << "moved object " << k;
    }
    for (const vec3& old : {oldBox, oldBall}) {
        vec3 p = toPixel(old + vec3(0, 1, 0));
        uint32_t c = at(px, (int32_t)p.x, (int32_t)p.y);
        EXPECT_EQ(nearestVivid(c), 6) << "the ground shows where it was";
    }
    g_renderer = before;
}

TEST_F(World, EveryBatchIsDrawnPastThirtyTwo)
{
    std::vector<vec3> places;
    for (int32_t b = 0; b < 40; ++b) {
        vec3 at((float)(b % 8) * 3.0f - 10.5f, (float)(b / 8) * 3.0f - 6.0f, 30.0f);
        places.push_back(at);
        RenderObj cube;
        buildCube(cube, 8 + b % 8, 1.0f, at);
        cube.centre = at;
        cube.radius = 1.8f;
        r.addObject(nullptr, cube);
        r.openBatch();
    }
    r.reindexBatches();
    ASSERT_GT(r.allobjs.size(), 32u);
    drawFrame();
    std::vector<uint32_t> px = readBack();
    save("forty_batches", px);
    for (int32_t b = 0; b < 40; ++b) {
        vec3 p = toPixel(places[(size_t)b] + vec3(0, 0, -1));
        EXPECT_EQ(nearestVivid(at(px, (int32_t)p.x, (int32_t)p.y)), b % 8) << "batch " << b;
    }
}

TEST_F(World, DrawingLeavesTheSimulationAlone)
{
    // The same scene twice, 2,000 ticks; the second hands off and draws a
    // frame every 4th tick. The checksums of every tick are the same.
    auto run = [&](bool draw) {
        auto w = newWorld();
        addGround(*w, 0.0f, 0, 40.0f);
        addShapeMix(*w);
        w->prepare(0);
        std::vector<uint32_t> sums;
        ComboRender* before = g_renderer;
        g_renderer = &r;
        r.camera = lookAt(vec3(0, 8, 8), vec3(0, 1, -8));
        for (int32_t tick = 0; tick < 2000; ++tick) {
            w->step();
            sums.push_back(w->checksum);
            if (draw && tick % 4 == 0) {
                w->submitToRenderer();
                drawFrame();
            }
        }
        g_renderer = before;
        return sums;
    };
    std::vector<uint32_t> plain = run(false);
    std::vector<uint32_t> drawn = run(true);
    ASSERT_EQ(plain.size(), drawn.size());
    EXPECT_EQ(plain, drawn);
    save("physics_drawn", readBack());
}

TEST_F(World, FinalVariantFogsTowardTheSkyByViewDepth)
{
    // A lighting result the test fills: sky visibility 1, no sun shadow; the
    // sun term off (c14 zero), so a batch pixel is texel x (sky colour +
    // texel alpha), then blended toward the fog colour by exp(-k depth).
    const float depths[3] = {500.0f, 3000.0f, 8000.0f};
    for (float d : depths) {
        r.clearScene();
        float half = d * 0.05f;
        addBox(vec3(0, 0, d + half), half, 3);
        r.camera = Transform();
        r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
        r.updateBuffers();
        r.fillTarget(r.lightingBlurTarget, 0x00FFFF00u);
        gpuSetRenderTarget(0, nullptr);
        gpuSetRenderTarget(1, nullptr);
        // The back buffer has one sample: the render-size depth surface matches it.
        gpuSetDepthStencil(&r.depthSurface.texture);
        gpuSetViewport(0, 0, r.renderWidth, r.renderHeight);
        GpuRenderState state;
        gpuSetRenderState(state);
        gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0, 1.0f, 0);
        const float zero[4] = {0, 0, 0, 0};
        const float near[4] = {r.nearPlane, 0, 0, 0};
        const float clamp[4] = {(float)r.renderWidth / (float)r.backBufferWidth,
                                (float)r.renderHeight / (float)r.backBufferHeight, 0, 0};
        const float res[4] = {(float)r.backBufferWidth, (float)r.backBufferHeight, 1.0f / (float)r.backBufferWidth,
                              1.0f / (float)r.backBufferHeight};
        gpuSetPixelConstant(14, zero);
        gpuSetPixelConstant(29, near);
        gpuSetVertexConstant(29, near);
        gpuSetVertexConstant(22, clamp);
        gpuSetPixelConstant(28, res);
        GpuSamplerState point;
        point.magFilter = point.minFilter = point.mipFilter = GpuFilter::Point;
        gpuSetSamplerState(2, point);
        gpuSetTexture(2, &r.lightingBlurTarget.texture);
        r.drawObjects(3, 1);
        gpuSetTexture(2, nullptr);
        std::vector<uint32_t> px = readBack();
        uint32_t got = at(px, r.renderWidth / 2, r.renderHeight / 2);
        const uint32_t texel = kMaterialColours[3];
        const float sky[3] = {0.5f, 0.6f, 0.8f}, fog[3] = {0.9f, 0.95f, 1.0f};
        const int shifts[3] = {16, 8, 0};
        float f = std::exp(-0.000259685097f * d);
        for (int c = 0; c < 3; ++c) {
            float lit = std::min(byteOf(texel, shifts[c]) * (sky[c] + byteOf(texel, 24)), 1.0f);
            float want = (fog[c] + (lit - fog[c]) * f) * 255.0f;
            EXPECT_NEAR((float)((got >> shifts[c]) & 255u), want, 2.0f) << "depth " << d << " channel " << c;
        }
    }
}

TEST_F(World, GeneratedIslandWithObjectsOnBothRoutes)
{
    // Rolling hills falling into a marked sea, boxes and ellipsoids on the shore.
    std::vector<uint32_t> samples = makeTerrain(256, [](int32_t x, int32_t z) {
        float dx = (float)x - 128.0f, dz = (float)z - 128.0f;
        float h = 900.0f - std::sqrt(dx * dx + dz * dz) * 12.0f + 150.0f * std::sin((float)x * 0.15f) *
                                                                       std::cos((float)z * 0.11f);
        bool sea = h < 0.0f;
        return sample((int32_t)h, (uint32_t)(x / 32) % 8, sea);
    });
    r.setTerrain(256, 256, samples.data());
    for (int32_t i = 0; i < 6; ++i) {
        vec3 at(200.0f + (float)i * 6.0f, 40.0f, 170.0f);
        addBox(at, 1.5f, 8 + i);
        r.instances[(uint32_t)(9 + i)].push_back(ellipsoidFrame(vec3(2.0f, 1.2f, 1.5f), at + vec3(0, 4.0f, 0)));
    }
    r.camera = lookAt(vec3(215, 60, 120), vec3(215, 30, 190));
    r.detail.shaderVariant = 2;
    std::vector<uint32_t> frames[2];
    const uint32_t paths[2] = {0, 2};
    for (int k = 0; k < 2; ++k) {
        r.detail.renderPath = paths[k];
        drawFrame();
        frames[k] = readBack();
        save(k == 0 ? "island_path0" : "island_path2", frames[k]);
    }
    // The objects are in both; path 2 adds sea and sky, so the pictures
    // differ where path 0 leaves its clear colour.
    vec3 box = toPixel(vec3(215, 40, 170));
    EXPECT_EQ(nearestVivid(at(frames[0], (int32_t)box.x, (int32_t)box.y)),
              nearestVivid(at(frames[1], (int32_t)box.x, (int32_t)box.y)));
    uint32_t clearOnly = 0, changed = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) {
        if (frames[0][i] == 0xCCE5FFu) {
            ++clearOnly;
            changed += frames[1][i] != 0xCCE5FFu;
        }
    }
    EXPECT_GT(clearOnly, 1000u);
    EXPECT_GT(changed, clearOnly * 9 / 10);

    // The look the renderer chooses itself (atlas levels, the sea's waves and
    // colours, the sky occlusion and sun shadows) against a golden grid of 16 x 12 pixels of path 2,
    // per channel within 8. Renew after a deliberate change of the look with
    //   ORVANTHE_RENEW_GOLDEN=1 build/tests/test_render --gtest_filter=World.GeneratedIsland*
    // and paste the printed table here.
    static const uint32_t kGolden[12][16] = {
        {0x76AAFFu, 0x77ABFFu, 0x78ACFFu, 0x79ACFFu, 0x7AADFFu, 0x7BADFFu, 0x7BADFFu, 0x7BAEFFu, 0x7BAEFFu, 0x7BADFFu, 0x7AADFFu, 0x79ACFFu, 0x78ACFFu, 0x77ABFFu, 0x76AAFFu, 0x75A9FFu},
        {0x5A98FFu, 0x5A98FFu, 0x5A98FFu, 0x5B98FFu, 0x5B98FFu, 0x5B98FFu, 0x5B98FFu, 0x5B98FFu, 0x5B98FFu, 0x5A98FFu, 0x5A98FFu, 0x5A97FFu, 0x5A97FFu, 0x5997FFu, 0x5997FFu, 0x5997FFu},
        {0x77A2E2u, 0x75A0E1u, 0x739FE1u, 0x729EE0u, 0x709DDFu, 0x6F9CDFu, 0x6E9BE0u, 0x6D9BE0u, 0x6D9BE1u, 0x6D9BE2u, 0x6D9BE4u, 0x6D9CE6u, 0x6E9DE7u, 0x6E9EEAu, 0x6F9FECu, 0x70A0EEu},
        {0x5E85B1u, 0x5C83AFu, 0x5A81ADu, 0x5980ABu, 0x587FA8u, 0x577EA9u, 0x567DA6u, 0x567DA6u, 0x567DA8u, 0x567DA8u, 0x577EAAu, 0x5780ADu, 0x5881B1u, 0x5A82B2u, 0x5B84B6u, 0x5C86BAu},
        {0x4B6F8Du, 0x496D88u, 0x486C88u, 0x4A6D6Eu, 0x446780u, 0x4B677Bu, 0x415D8Eu, 0x81616Du, 0xAEA439u, 0xB6B02Eu, 0xB0AC2Cu, 0xB430BBu, 0xB054A6u, 0xA354B3u, 0xB9649Cu, 0x4C7293u},
        {0x3D6077u, 0x3A5D72u, 0x4C6078u, 0x2F36B2u, 0x3B4699u, 0x6A1111u, 0x20C521u, 0x1C1CC0u, 0xAAAB1Eu, 0x8C18B6u, 0x0B4257u, 0xABA82Au, 0xBA29BEu, 0xC32AC1u, 0xBF3ABDu, 0xC23CBAu},
        {0x2DBA2Eu, 0x2D2CC4u, 0x2C2CC1u, 0x2A369Bu, 0x2727B6u, 0x2A29BEu, 0xBFB52Bu, 0xC2B92Cu, 0xBEB62Cu, 0xB6B12Bu, 0xB4AF2Bu, 0xB7B02Au, 0xBE29BEu, 0xC129BFu, 0xC42AC0u, 0xC82AC3u},
        {0x2B2AC2u, 0x292BB8u, 0x2726B7u, 0x2827B6u, 0x2827B3u, 0xB7AF2Au, 0xB8B12Au, 0xAEA829u, 0xB0AD2Au, 0xB4B02Au, 0xBCB52Bu, 0xC4BA2Bu, 0xC5B82Bu, 0xC329BDu, 0xC129BCu, 0xC129BFu},
        {0x2827BFu, 0x2A29C2u, 0x2B29C4u, 0x2A28B9u, 0x2A28BEu, 0xB5AE2Au, 0x707E24u, 0x909526u, 0xA7A428u, 0xB3AE29u, 0xC0B72Au, 0xC3B82Au, 0xC9BC2Bu, 0xCA2AC3u, 0xC829C2u, 0xC129C0u},
        {0x2B29C4u, 0x2B29C4u, 0x2B29C4u, 0x2B29C2u, 0x2928BFu, 0xAFAA29u, 0xA3A228u, 0xA3A227u, 0xAAA728u, 0xB6B029u, 0xC0B72Au, 0xC6BB2Au, 0xC9BC2Au, 0xCABC2Au, 0xC929C3u, 0xC629C3u},
        {0x2B29C4u, 0x2B29C4u, 0x2B29C4u, 0x2A28C3u, 0x2827BEu, 0xAAA728u, 0xA4A227u, 0xA6A427u, 0xAEAA28u, 0xB2AB28u, 0xBCB429u, 0xC4B92Au, 0xC8BC2Au, 0xCABD2Au, 0xC929C3u, 0xC829C4u},
        {0x2B29C4u, 0x2A28C4u, 0x2A28C4u, 0x2827C0u, 0xB1AD29u, 0xA9A728u, 0xA8A527u, 0xABA828u, 0xAEA928u, 0xB7AF28u, 0xBDB429u, 0xC2B729u, 0xC6BA29u, 0xC8BC2Au, 0xC9BC2Au, 0xC828C3u},
    };
    auto gridPixel = [&](int32_t gx, int32_t gy) {
        return at(frames[1], (gx * 2 + 1) * r.renderWidth / 32, (gy * 2 + 1) * r.renderHeight / 24);
    };
    if (getenv("ORVANTHE_RENEW_GOLDEN")) {
        for (int32_t gy = 0; gy < 12; ++gy) {
            printf("        {");
            for (int32_t gx = 0; gx < 16; ++gx) printf("0x%06Xu%s", gridPixel(gx, gy), gx < 15 ? ", " : "},\n");
        }
        return;
    }
    for (int32_t gy = 0; gy < 12; ++gy)
        for (int32_t gx = 0; gx < 16; ++gx)
            for (int shift : {16, 8, 0}) {
                int32_t a = (int32_t)((gridPixel(gx, gy) >> shift) & 255u);
                int32_t b = (int32_t)((kGolden[gy][gx] >> shift) & 255u);
                EXPECT_LE(std::abs(a - b), 8) << "grid " << gx << "," << gy;
            }
}
