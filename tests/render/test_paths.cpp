// Render paths 2 and 3 drawn headless and read back: sample counts, the
// shadow-map frame and the tiles' shifts, sun shadows checked against a CPU
// projection, sky occlusion, the empty world, repeatability, the thumbnail
// and multisampling.
#include "render/combodx.h"
#include "headless_renderer_util.h"
#include "render_test_util.h"

#include "core/image.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void provideSlot(int32_t slot)
{
    Image image;
    image.resize(4, 4);
    for (uint32_t i = 0; i < 16; ++i) image.pixels[i] = 0x00A0A0A0u;
    g_renderer->setTexture(slot, image);
}

// A box from its two corners, as a scene object.
void addBox(ComboRender& r, const vec3& lo, const vec3& hi)
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys, 0.5f);
    for (vec3& p : points) p = vec3(p.x < 0 ? lo.x : hi.x, p.y < 0 ? lo.y : hi.y, p.z < 0 ? lo.z : hi.z);
    RenderObj obj;
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), (uint32_t)points.size(), 0, (uint32_t)polys.size(), 3,
                        vec3(), 0, nullptr, 0);
    obj.centre = (lo + hi) * 0.5f;
    vec3 d = hi - lo;
    obj.radius = 0.5f * std::sqrt(dot(d, d));
    r.addObject(nullptr, obj);
}

// Where the ray from p along d enters the box lo..hi (slab test), in units
// of d; -1 when it misses.
float rayEntersBox(const vec3& p, const vec3& d, const vec3& lo, const vec3& hi)
{
    float t0 = 0.0f, t1 = 1e30f;
    const float pv[3] = {p.x, p.y, p.z}, dv[3] = {d.x, d.y, d.z}, lv[3] = {lo.x, lo.y, lo.z}, hv[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(dv[a]) < 1e-12f) {
            if (pv[a] < lv[a] || pv[a] > hv[a]) return -1.0f;
            continue;
        }
        float ta = (lv[a] - pv[a]) / dv[a], tb = (hv[a] - pv[a]) / dv[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t0 <= t1 ? t0 : -1.0f;
}

class Paths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        savedWindowed = g_opt_windowed;
        savedLoader = g_loadTextureSlot;
        savedDetail = r.detail;
        g_loadTextureSlot = provideSlot;
        g_opt_windowed = 1;
        r.resize(288, 216);
        r.clearDrawBins();
        r.clearPolygons();
        r.clearScene();
        r.reindexBatches();
        r.clearInstances();
        r.setTerrain(0, 0, nullptr);
        r.detail.count = 14;
        r.detail.lighting = 1;
        r.detail.shaderVariant = 0;
        r.shadowSwitch = 1;
        r.effectsEnabled = 1;
        r.simTick = 1000;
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
        r.clearScene();
        r.clearInstances();
        r.shadowSwitch = 1;
        r.effectsEnabled = 1;
        r.detail = savedDetail;
        r.camera = Transform();
    }
    void drawFrame()
    {
        while (!r.isIdle()) {
        }
        r.setCamera(r.camera);
        ASSERT_EQ(r.frame(), 0);
    }
    std::vector<uint32_t> readBack()
    {
        std::vector<uint32_t> px((size_t)r.renderWidth * r.renderHeight);
        EXPECT_TRUE(gpuReadTexture(gpuBackBuffer(), 0, 0, r.renderWidth, r.renderHeight, px.data()));
        for (uint32_t& p : px) p &= 0xFFFFFFu;
        return px;
    }
    std::vector<float> readTarget(const TextureRecord& t)
    {
        std::vector<float> f((size_t)r.renderWidth * r.renderHeight * 4);
        EXPECT_TRUE(gpuReadTextureRGBA(t.texture, 0, 0, r.renderWidth, r.renderHeight, f.data()));
        return f;
    }
    void save(const char* name, const std::vector<uint32_t>& px)
    {
        const char* dir = getenv("ORVANTHE_FRAME_DIR");
        if (!dir) return;
        std::string path = std::string(dir) + "/" + name + ".png";
        writePng(path.c_str(), px.data(), (uint32_t)r.renderWidth, (uint32_t)r.renderHeight, (uint32_t)r.renderWidth);
    }
    // The world ray through the centre of pixel (x, y).
    vec3 pixelRay(int32_t x, int32_t y)
    {
        vec3 v = r.pixelToViewDir((float)x + 0.5f, (float)y + 0.5f);
        const Transform& c = r.camera;
        return c.x * v.x + c.y * v.y + c.z * v.z;
    }
    ComboDX& r = theComboDX();
    uint8_t savedWindowed = 0;
    void (*savedLoader)(int32_t) = nullptr;
    DetailPreset savedDetail;
};

TEST(SkySamples, CountIsTheNextMultipleOfNine)
{
    const uint32_t cases[][2] = {{0, 9}, {1, 9}, {5, 9}, {9, 9}, {10, 18}, {14, 18}, {60, 63}, {120, 126}, {200, 207}};
    for (const auto& c : cases) EXPECT_EQ(skySampleCount(c[0]), c[1]) << c[0];
}

TEST_F(Paths, ShadowMapsAndVolumePassesPerFrame)
{
    addBox(r, vec3(-1, 0, 9), vec3(1, 2, 11));
    r.reindexBatches();
    r.camera = lookAt(vec3(0, 6, 0), vec3(0, 0, 10));
    struct Case {
        uint32_t path, count, lighting, shadowSwitch, effects;
        uint32_t shadowMaps, volumePasses;
    };
    const Case cases[] = {
        {2, 14, 1, 1, 1, 18, 1},  // one map per sky sample; one sun volume pass
        {2, 1, 0, 1, 1, 9, 0},    // lighting off: no sun volumes
        {2, 14, 1, 0, 1, 0, 1},   // shadow switch off: no sky samples
        {3, 14, 1, 1, 1, 0, 27},  // 18 sky samples + a sun sample per tile
        {3, 14, 0, 1, 1, 0, 18},  // lighting off: no sun sample
        {3, 14, 1, 0, 1, 0, 9},   // shadow switch off: the sun alone
        {3, 14, 1, 1, 0, 0, 9},   // a volume table without slices: no sky samples
    };
    for (const Case& c : cases) {
        r.detail.renderPath = c.path;
        r.detail.count = c.count;
        r.detail.lighting = c.lighting;
        r.shadowSwitch = c.shadowSwitch;
        r.effectsEnabled = c.effects;
        const uint32_t maps = r.shadowMapsDrawn, passes = r.volumePasses;
        drawFrame();
        EXPECT_EQ(r.shadowMapsDrawn - maps, c.shadowMaps) << "path " << c.path << " count " << c.count;
        EXPECT_EQ(r.volumePasses - passes, c.volumePasses) << "path " << c.path << " count " << c.count;
    }
}

TEST_F(Paths, ShadowMapFrameAndTileShifts)
{
    r.camera = Transform();  // at the origin, looking +z
    r.updateBuffers();
    r.lightDir = vec3(0.0f, -0.6f, 0.8f);
    r.renderShadowMapPass(25.0f, 0);
    const float* f = r.shadowFrame;  // x, y, z axes (scaled), then t
    // z = the light scaled by 0.125/25, x = (z.z, 0, -z.x) normalised / 25.
    EXPECT_FLOAT_EQ(f[6], 0.0f);
    EXPECT_NEAR(f[7], -0.6f * 0.005f, 1e-7f);
    EXPECT_NEAR(f[8], 0.8f * 0.005f, 1e-7f);
    EXPECT_NEAR(f[0], 0.04f, 1e-7f);
    EXPECT_FLOAT_EQ(f[1], 0.0f);
    // Centre (0, 0, 22.5): across the light, c . y = 22.5 x 0.8 x 0.6 / 25 ...
    const vec3 c(0.0f, 0.0f, 22.5f);
    const vec3 x(f[0], f[1], f[2]), y(f[3], f[4], f[5]), z(f[6], f[7], f[8]);
    const float sx = std::trunc(dot(c, x) * 512.0f) / 512.0f, sy = std::trunc(dot(c, y) * 512.0f) / 512.0f;
    EXPECT_FLOAT_EQ(f[9], -sx);
    EXPECT_FLOAT_EQ(f[10], -sy);
    EXPECT_NE(sy, dot(c, y));  // really snapped
    EXPECT_FLOAT_EQ(f[11], 0.5f - dot(c, z));
    // Odd samples lie 1/1024 deeper.
    r.renderShadowMapPass(25.0f, 1);
    EXPECT_FLOAT_EQ(r.shadowFrame[11], 0.5f - dot(c, z) + 1.0f / 1024.0f);
    // A vertical light still has a frame: x is the world's x.
    r.lightDir = vec3(0.0f, -1.0f, 0.0f);
    r.renderShadowMapPass(25.0f, 0);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(r.shadowFrame[i])) << i;
    EXPECT_FLOAT_EQ(r.shadowFrame[0], 0.04f);
    EXPECT_FLOAT_EQ(r.shadowFrame[2], 0.0f);

    // Tile (0, 0): x += (2/W) w, y += (-2/H) w; the centre tile is unshifted.
    float m[4][4], out[4][4];
    for (int i = 0; i < 16; ++i) (&m[0][0])[i] = 0.25f * (float)(i + 1);
    shiftToTile(m, 0, 300, 150, out);
    for (int row = 0; row < 4; ++row) {
        EXPECT_FLOAT_EQ(out[row][0], m[row][0] + (2.0f / 300.0f) * m[row][3]);
        EXPECT_FLOAT_EQ(out[row][1], m[row][1] + (-2.0f / 150.0f) * m[row][3]);
        EXPECT_EQ(out[row][2], m[row][2]);
    }
    shiftToTile(m, 4, 300, 150, out);
    EXPECT_EQ(std::memcmp(out, m, sizeof m), 0);
    // A path-3 frame leaves the view-projection bit for bit as it was.
    addBox(r, vec3(-1, 0, 9), vec3(1, 2, 11));
    r.reindexBatches();
    r.detail.renderPath = 3;
    r.setCamera(r.camera);
    r.frame();
    float before[4][4];
    std::memcpy(before, r.viewProjMat, sizeof before);
    r.updateCameraMatrices(r.camera, r.viewHalfWidth, 0.0f, 0.0f);
    EXPECT_EQ(std::memcmp(before, r.viewProjMat, sizeof before), 0);
}

TEST_F(Paths, EmptyWorldIsSkyWithNothingNonFinite)
{
    r.camera = lookAt(vec3(0, 5, 0), vec3(0, 5.5f, 10));
    std::vector<uint32_t> frames[2];
    for (uint32_t path : {2u, 3u}) {
        r.detail.renderPath = path;
        drawFrame();
        frames[path - 2] = readBack();
        for (const TextureRecord* t : {&r.lightingTarget, &r.lightingBlurTarget, &r.gbufferNormalDepth}) {
            std::vector<float> f = readTarget(*t);
            for (float v : f) ASSERT_TRUE(std::isfinite(v)) << "path " << path;
        }
    }
    save("empty_path2", frames[0]);
    EXPECT_EQ(frames[0], frames[1]);
    // The top row looks up: the sky's gradient, bluer than red, not white.
    const uint32_t top = frames[0][(size_t)r.renderWidth / 2];
    EXPECT_GT(top & 255u, (top >> 16) & 255u);
    EXPECT_LT((top >> 16) & 255u, 250u);
}

TEST_F(Paths, SkyWithoutSeaShowsTheSunWhereTheLightComesFrom)
{
    // No sea: the sky takes the sun from the light direction, not from what
    // the reflection's object pass left behind.
    r.setFrameLight();
    const vec3 towardSun = -r.lightDir;
    for (uint32_t path : {2u, 3u}) {
        r.detail.renderPath = path;
        r.camera = lookAt(vec3(0, 5, 0), vec3(0, 5, 0) + towardSun);
        drawFrame();
        std::vector<uint32_t> px = readBack();
        const uint32_t centre = px[(size_t)(r.renderHeight / 2) * r.renderWidth + r.renderWidth / 2];
        EXPECT_EQ(centre, 0xFFFFFFu) << "path " << path;
        // Looking away from the sun there is no disc.
        r.camera = lookAt(vec3(0, 5, 0), vec3(0, 5, 0) + vec3(-towardSun.x, towardSun.y, -towardSun.z));
        drawFrame();
        px = readBack();
        EXPECT_NE(px[(size_t)(r.renderHeight / 2) * r.renderWidth + r.renderWidth / 2], 0xFFFFFFu);
    }
}

TEST_F(Paths, ShadowsFallWhereTheLightSays)
{
    // A ground slab with its top at y = 0 and a box standing on it.
    const vec3 groundLo(-60, -1, -20), groundHi(60, 0, 100);
    const vec3 boxLo(-1.5f, 0, 10), boxHi(1.5f, 3, 13);
    addBox(r, groundLo, groundHi);
    addBox(r, boxLo, boxHi);
    r.reindexBatches();
    r.camera = lookAt(vec3(3, 9, 1), vec3(-1, 0, 13));
    for (uint32_t path : {2u, 3u}) {
        r.detail.renderPath = path;
        drawFrame();
        save(path == 2 ? "box_shadow_path2" : "box_shadow_path3", readBack());
        // Path 2 keeps its marked lighting in lightingTarget, path 3 its combine in lightingBlurTarget.
        std::vector<float> light = readTarget(path == 2 ? r.lightingTarget : r.lightingBlurTarget);
        const int32_t w = r.renderWidth, h = r.renderHeight;
        std::vector<int8_t> expected((size_t)w * h, -1);  // -1 not ground, 0 lit, 1 shadowed
        const vec3 toSun = -r.lightDir;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                vec3 d = pixelRay(x, y);
                if (d.y >= -1e-4f) continue;
                float t = -r.camera.pos.y / d.y;
                vec3 p = r.camera.pos + d * t;
                const float box = rayEntersBox(r.camera.pos, d, boxLo, boxHi);
                if (box >= 0.0f && box < t) continue;  // the box hides the ground here
                if (p.x < groundLo.x + 1 || p.x > groundHi.x - 1 || p.z < groundLo.z + 1 || p.z > groundHi.z - 1)
                    continue;
                expected[(size_t)y * w + x] = rayEntersBox(p + toSun * 0.01f, toSun, boxLo, boxHi) >= 0.0f ? 1 : 0;
            }
        uint32_t shadowed = 0, compared = 0, wrong = 0;
        for (int32_t y = 1; y < h - 1; ++y)
            for (int32_t x = 1; x < w - 1; ++x) {
                int8_t e = expected[(size_t)y * w + x];
                if (e < 0) continue;
                bool got = light[((size_t)y * w + x) * 4 + 3] > 0.5f;
                ++compared;
                shadowed += e;
                if (got == (e == 1)) continue;
                // A difference is allowed only within 2 pixels of the expected outline.
                bool nearOutline = false;
                for (int32_t j = -2; j <= 2 && !nearOutline; ++j)
                    for (int32_t i = -2; i <= 2 && !nearOutline; ++i) {
                        int32_t xx = x + i, yy = y + j;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        int8_t o = expected[(size_t)yy * w + xx];
                        nearOutline = o >= 0 && o != e;
                    }
                if (!nearOutline) ++wrong;
            }
        EXPECT_GT(compared, 10000u) << "path " << path;
        EXPECT_GT(shadowed, 100u) << "path " << path;
        EXPECT_EQ(wrong, 0u) << "path " << path;

        // Ground beside the box sees less sky than open ground.
        auto skyAt = [&](const vec3& p) {
            // Project onto the screen and average x over a small patch.
            vec3 v = p - r.camera.pos;
            vec3 view(dot(v, r.camera.x), dot(v, r.camera.y), dot(v, r.camera.z));
            vec3 s = r.projectToScreen(view);
            int32_t cx = (int32_t)(s.x * (float)w), cy = (int32_t)(s.y * (float)h);
            float sum = 0.0f;
            int n = 0;
            for (int32_t j = -2; j <= 2; ++j)
                for (int32_t i = -2; i <= 2; ++i) {
                    sum += light[((size_t)(cy + j) * w + cx + i) * 4];
                    ++n;
                }
            return sum / (float)n;
        };
        const float beside = skyAt(vec3(boxHi.x + 0.3f, 0, 11.5f));
        const float open = skyAt(vec3(12.0f, 0, 11.5f));
        EXPECT_LT(beside, open - 0.05f) << "path " << path;
    }
}

TEST_F(Paths, AStillSceneDrawsTheSameFrameTwice)
{
    addBox(r, vec3(-30, -1, -10), vec3(30, 0, 60));
    addBox(r, vec3(-1, 0, 9), vec3(1, 2, 11));
    r.reindexBatches();
    Transform e;
    e.x = vec3(1.0f, 0, 0);
    e.y = vec3(0, 0.7f, 0);
    e.z = vec3(0, 0, 0.8f);
    e.pos = vec3(3, 1, 12);
    r.instances[5].push_back(e);
    r.camera = lookAt(vec3(2, 7, 0), vec3(0, 0, 11));
    for (uint32_t path : {2u, 3u}) {
        r.detail.renderPath = path;
        drawFrame();
        std::vector<uint32_t> first = readBack();
        drawFrame();
        EXPECT_EQ(first, readBack()) << "path " << path;
        save(path == 2 ? "still_path2" : "still_path3", first);
    }
    // The thumbnail, twice the same, and drawn everywhere: no pixel is left
    // at the cleared black (its alpha byte is 255 whatever was drawn).
    Image a, b;
    r.detail.renderPath = 2;
    r.renderFrameAlt(a);
    r.renderFrameAlt(b);
    ASSERT_EQ(a.width, (uint32_t)r.thumbWidth);
    ASSERT_EQ(std::memcmp(a.pixels, b.pixels, (size_t)a.width * a.height * 4), 0);
    uint32_t notSky = 0;
    for (uint32_t i = 0; i < a.width * a.height; ++i) {
        ASSERT_NE(a.pixels[i] & 0xFFFFFFu, 0u) << i;
        notSky += (a.pixels[i] & 0xFFFFFFu) != (a.pixels[0] & 0xFFFFFFu);
    }
    EXPECT_GT(notSky, a.width * a.height / 4);  // the scene is in it, not one colour
    r.simTick = 1000;
}

TEST_F(Paths, OpenGroundSeesTheWholeSky)
{
    // Flat ground alone: no direction is blocked, so every ground pixel sees
    // the whole sky on both paths (path 2's shadow maps must not let the
    // ground shadow itself at low sky directions).
    addBox(r, vec3(-60, -1, -20), vec3(60, 0, 100));
    r.reindexBatches();
    r.camera = lookAt(vec3(3, 9, 1), vec3(-1, 0, 13));
    r.detail.count = 63;
    for (uint32_t path : {2u, 3u}) {
        r.detail.renderPath = path;
        drawFrame();
        std::vector<float> light = readTarget(path == 2 ? r.lightingTarget : r.lightingBlurTarget);
        float lowest = 2.0f;
        for (int32_t y = r.renderHeight / 2; y < r.renderHeight; ++y)
            for (int32_t x = 0; x < r.renderWidth; ++x)
                lowest = std::min(lowest, light[((size_t)y * r.renderWidth + x) * 4]);
        EXPECT_GT(lowest, 0.97f) << "path " << path;
    }
}

TEST_F(Paths, PassTimingNamesEachPassOnlyWhileSwitchedOn)
{
    addBox(r, vec3(-30, -1, -10), vec3(30, 0, 60));
    addBox(r, vec3(-1, 0, 9), vec3(1, 2, 11));
    r.reindexBatches();
    r.camera = lookAt(vec3(2, 7, 0), vec3(0, 0, 11));
    r.detail.count = 14;  // 18 sky samples
    gpuClearPassTimes();
    GpuPassTime passes[kGpuPassNames];

    // Off: frames make no queries and add nothing.
    r.detail.renderPath = 3;
    drawFrame();
    EXPECT_EQ(gpuCollectPassTimes(true), 0u);
    EXPECT_EQ(gpuPassTimes(passes), 0u);

    struct Case {
        uint32_t path;
        uint32_t skySamples, volumes;  // passes of those names a frame
    };
    const Case cases[] = {{2, 1, 1}, {3, 18, 9}};
    gpuSetPassTiming(true);
    for (const Case& c : cases) {
        r.detail.renderPath = c.path;
        gpuClearPassTimes();
        drawFrame();
        drawFrame();
        EXPECT_EQ(gpuCollectPassTimes(true), 2u) << "path " << c.path;
        EXPECT_EQ(gpuPassTimeFrames(), 2u);
        const uint32_t names = gpuPassTimes(passes);
        auto find = [&](const char* name) -> const GpuPassTime* {
            for (uint32_t i = 0; i < names; ++i)
                if (std::strcmp(passes[i].name, name) == 0) return &passes[i];
            return nullptr;
        };
        const struct {
            const char* name;
            uint32_t perFrame;
        } expected[] = {{"instances and wave map", 1}, {"reflection", 1}, {"fill", 1},
                        {"sky samples", c.skySamples}, {"volumes", c.volumes}, {"combine and blur", c.path == 2 ? 2u : 1u},
                        {"final", 1},            {"bins and copy", 1}};
        double device = 0.0;
        for (const auto& e : expected) {
            const GpuPassTime* p = find(e.name);
            ASSERT_NE(p, nullptr) << e.name << " path " << c.path;
            EXPECT_EQ(p->count, 2 * e.perFrame) << e.name << " path " << c.path;
            EXPECT_GE(p->deviceMs, 0.0);
            EXPECT_GT(p->submitMs, 0.0) << e.name;
            device += p->deviceMs;
        }
        EXPECT_EQ(names, (uint32_t)(sizeof expected / sizeof expected[0])) << "path " << c.path;
        // Pixels shaded, where the driver counts them: none where nothing is
        // drawn (no sea, so no wave map to bake), and in the final pass at
        // least every pixel of the view once a frame (its sky fills the view).
        if (gpuCountsPixels()) {
            EXPECT_EQ(find("instances and wave map")->pixelsShaded, 0u) << "path " << c.path;
            EXPECT_GE(find("final")->pixelsShaded, 2ull * (uint64_t)r.renderWidth * (uint64_t)r.renderHeight)
                << "path " << c.path;
        }
        // The frame's passes take the device real time, and not seconds of it.
        EXPECT_GT(device, 0.0) << "path " << c.path;
        EXPECT_LT(device, 2 * 5000.0) << "path " << c.path;
    }
    // Frames closed but never read are read with a wait past eight, so the
    // queries never pile up; switched off, nothing more is timed.
    gpuClearPassTimes();
    for (int i = 0; i < 10; ++i) drawFrame();
    EXPECT_GE(gpuPassTimeFrames(), 2u);
    gpuSetPassTiming(false);
    gpuCollectPassTimes(true);
    EXPECT_EQ(gpuPassTimeFrames(), 10u);
    drawFrame();
    EXPECT_EQ(gpuCollectPassTimes(true), 0u);
    EXPECT_EQ(gpuPassTimeFrames(), 10u);
    gpuClearPassTimes();
}

TEST_F(Paths, MultisamplingGivesEdgesIntermediateValues)
{
    ASSERT_GE(gpuMaxSamples(), 4u) << "the driver offers no 4-sample targets";
    auto slantedEdge = [&]() {
        r.detail.renderPath = 1;
        r.clearDrawBins();
        DrawVertex q[4] = {{0.2f, 0.1f, 0, 0xFFFF0000u, 0, 0},
                           {0.7f, 0.15f, 0, 0xFFFF0000u, 0, 0},
                           {0.8f, 0.9f, 0, 0xFFFF0000u, 0, 0},
                           {0.25f, 0.85f, 0, 0xFFFF0000u, 0, 0}};
        r.addQuad(0, q[0], q[1], q[2], q[3]);
        drawFrame();
        uint32_t between = 0;
        for (uint32_t p : readBack()) {
            uint32_t red = (p >> 16) & 255u;
            between += red > 20 && red < 235;
        }
        r.clearDrawBins();
        return between;
    };
    EXPECT_EQ(r.antiAliasing, 1);
    EXPECT_GT(slantedEdge(), 50u);
    g_opt_multisampling = 0;
    r.release();
    ASSERT_EQ(r.init(), 0);
    r.resize(288, 216);
    EXPECT_EQ(r.antiAliasing, 0);
    EXPECT_EQ(slantedEdge(), 0u);
    g_opt_multisampling = 1;
    r.release();
    ASSERT_EQ(r.init(), 0);
    EXPECT_EQ(r.antiAliasing, 1);
}

}  // namespace
