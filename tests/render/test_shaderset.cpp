// The pixel stages that no pass draws with, each drawn over a small target
// and read back against what it computes, worked out here on the CPU.
#include "render/combodx.h"
#include "render/combodx_passes.h"
#include "headless_renderer_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSize = 8;

struct V4 {
    double x = 0, y = 0, z = 0, w = 0;
};

// The texels of the two input pictures (0xAARRGGBB), made to vary in every
// channel; stage 0's green runs through 0 so that some samples are holes, and
// its alpha steps between columns 3 and 4 and on row 5 (plane edges).
uint32_t input0(int32_t x, int32_t y)
{
    // Sums past 255 wrap through the mask: green at (7, 0) is 259 and becomes 3. Texel (0, 0) is
    // 0x64110028.
    const uint32_t r = (uint32_t)(17 + 29 * x + 7 * y) & 255u, g = (uint32_t)(x * 37 + y * 11) & 255u;
    const uint32_t b = (uint32_t)(40 + 23 * x + 31 * y) & 255u, a = x < 4 && y != 5 ? 100u : 101u;
    return a << 24 | r << 16 | g << 8 | b;
}
uint32_t input1(int32_t x, int32_t y)
{
    // Nothing wraps in this picture over 8 x 8 texels: red falls from 250 to 82 and alpha from 255
    // to 115, so the channels are plain ramps.
    const uint32_t r = (uint32_t)(250 - 19 * x - 5 * y) & 255u, g = (uint32_t)(60 + 9 * x) & 255u;
    const uint32_t b = (uint32_t)(3 + 30 * y) & 255u, a = (uint32_t)(255 - 20 * y) & 255u;
    return a << 24 | r << 16 | g << 8 | b;
}
V4 texel(uint32_t (*input)(int32_t, int32_t), int32_t x, int32_t y)
{
    // Matches the clamping samplers set in the test, so that stages reading neighbours see the
    // border texel repeated outside the picture.
    x = std::clamp(x, 0, kSize - 1);
    y = std::clamp(y, 0, kSize - 1);
    const uint32_t p = input(x, y);
    // Unpacks ARGB into x = red, y = green, z = blue, w = alpha, each scaled to 0..1 as a shader
    // reads it.
    return {((p >> 16) & 255u) / 255.0, ((p >> 8) & 255u) / 255.0, (p & 255u) / 255.0, (p >> 24) / 255.0};
}
V4 t0(int32_t x, int32_t y) { return texel(input0, x, y); }
V4 t1(int32_t x, int32_t y) { return texel(input1, x, y); }

// The registers as the cases set them.
struct Registers {
    // Kept in double for the expected values and narrowed to float only on upload. Registers that
    // nothing sets stay zero.
    double c[32][4] = {};
    V4 at(int i) const { return {c[i][0], c[i][1], c[i][2], c[i][3]}; }
};

double dot3(const V4& a, const V4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The length must not be zero, or the division yields NaN. The fourth component is dropped.
V4 unit3(V4 v)
{
    const double l = std::sqrt(dot3(v, v));
    return {v.x / l, v.y / l, v.z / l, 0};
}
// Maps 0..1 to -1..1 and normalises. Zero would need a byte of 127.5, so no channel decodes to
// exactly 0 and unit3 always gets a usable vector.
V4 fromColour(const V4& t) { return unit3({t.x * 2 - 1, t.y * 2 - 1, t.z * 2 - 1, 0}); }
// Length of the cross product, which for unit vectors is the sine of the angle between them. It is
// small for opposite directions as well as for equal ones.
double across(const V4& d, const V4& s)
{
    const double cx = d.y * s.z - d.z * s.y, cy = d.z * s.x - d.x * s.z, cz = d.x * s.y - d.y * s.x;
    return std::sqrt(cx * cx + cy * cy + cz * cz);
}
const V4 kFog = {0.9, 0.95, 1.0, 0};
V4 sky(const V4& d, const V4& s)
{
    // Below the horizon the fog colour fades linearly to half at straight down, (0.45, 0.475,
    // 0.5). Returning here also keeps the sun's disc and glow out of the lower half.
    if (d.y < 0) return {(0.5 * d.y + 1) * kFog.x, (0.5 * d.y + 1) * kFog.y, (0.5 * d.y + 1) * kFog.z, 1};
    // t is 0 straight up, leaving the plain fog colour, and 1 at the horizon, where red has
    // dropped by 0.6 and green by 0.4 before the glow is added.
    const double t = 1 - d.y, a = across(d, s);
    if (a < 0.005) return {20, 20, 20, 1};
    // The glow is largest at the rim of the disc, 0.025 / 0.005 = 5, and falls off with the
    // distance from it. The test above also prevents a division by zero.
    const double g = 0.025 / a;
    return {kFog.x - t * t * t * 0.6 + g, kFog.y - t * t * t * 0.4 + g, kFog.z + g, 1};
}
V4 grey(double v) { return {v, v, v, 1}; }

// One stage to check: ps indexes the renderer's pixel shaders, set may be null when the base
// registers are enough, and expected receives the registers after set has run.
struct Case {
    uint32_t ps;
    std::function<void(Registers&)> set;  // the registers this stage reads
    std::function<V4(const Registers&, int32_t, int32_t)> expected;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    list.push_back({5, nullptr, [](const Registers& k, int32_t, int32_t) { V4 c = k.at(21); c.w = 1; return c; }});
    list.push_back({6, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // Only the colour is scaled; alpha passes through, unlike in the stages
                        // that return 1.
                        V4 t = t0(x, y), s = k.at(18);
                        return V4{t.x * s.x, t.y * s.y, t.z * s.z, t.w};
                    }});
    list.push_back({7, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        V4 t = t0(x, y), a = k.at(21);
                        // The texel's alpha is added to each ambient channel before the
                        // multiplication: 0.2 + 100 / 255 gives a red factor of about 0.59.
                        return V4{t.x * (a.x + t.w), t.y * (a.y + t.w), t.z * (a.z + t.w), 1};
                    }});
    list.push_back({8, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // Alpha times register 19 is the depth: 100 / 255 * 7000 is about 2745, so
                        // f is about 0.49 and the result lies midway between fog and register 18.
                        const double f = std::exp(-0.000259685097 * t0(x, y).w * k.c[19][0]);
                        V4 s = k.at(18);
                        return V4{kFog.x + (s.x - kFog.x) * f, kFog.y + (s.y - kFog.y) * f, kFog.z + (s.z - kFog.z) * f, 1};
                    }});
    list.push_back({10,
                    [](Registers& k) {
                        // Six figures spread over the target, each with its own velocity.
                        const double pos[6][2] = {{0.5, 0.5}, {7.5, 0.5}, {3.5, 3.5}, {0.5, 7.5}, {7.5, 7.5}, {5.5, 2.0}};
                        // Even registers hold positions and odd ones velocities, so figure 3 sits
                        // in 6 and 7. The six pairs use registers 0 to 11, below those the base
                        // set fills.
                        for (int i = 0; i < 6; ++i) {
                            k.c[2 * i][0] = pos[i][0];
                            k.c[2 * i][1] = pos[i][1];
                            k.c[2 * i + 1][0] = 1.5 * i;
                            k.c[2 * i + 1][1] = -0.5 * i;
                            k.c[2 * i + 1][2] = 0.25 + i;
                        }
                    },
                    [](const Registers& k, int32_t x, int32_t y) {
                        int nearest = 0;
                        double best = 1e30;
                        for (int i = 0; i < 6; ++i) {
                            const double dx = k.c[2 * i][0] - (x + 0.5), dy = k.c[2 * i][1] - (y + 0.5);
                            // Distances are taken from the pixel's centre, and the strict
                            // comparison keeps the lower figure on a tie.
                            if (dx * dx + dy * dy < best) {
                                best = dx * dx + dy * dy;
                                nearest = i;
                            }
                        }
                        V4 v = k.at(2 * nearest + 1);
                        // The fourth channel reports which figure won, so a wrong choice shows
                        // directly.
                        v.w = nearest;
                        return v;
                    }});
    list.push_back({11, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // The texel is used as it comes, without the -1..1 decoding of fromColour.
                        // The sign is flipped because the light direction points away from the
                        // light, and surfaces turned away get 0.
                        const double s = std::max(-dot3(t0(x, y), k.at(14)), 0.0);
                        V4 c = k.at(18);
                        return V4{s * c.x, s * c.y, s * c.z, 1};
                    }});
    list.push_back({12, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // Green acts as the upward part of a normal: 0 gives half the ambient
                        // colour and 1 all of it.
                        const double a = 0.5 + 0.5 * t0(x, y).y;
                        V4 c = k.at(21);
                        return V4{a * c.x, a * c.y, a * c.z, 1};
                    }});
    list.push_back({13, nullptr, [](const Registers&, int32_t x, int32_t y) {
                        const double id = t0(x, y).w;
                        const int32_t sides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                        bool edge = false;
                        // One step of alpha is 1 / 255, about 0.0039, and passes the 0.002
                        // threshold. Texels on both sides of a step are marked; diagonals are not
                        // looked at, and clamping adds no edge at the border.
                        for (const auto& s : sides) edge = edge || std::abs(t0(x + s[0], y + s[1]).w - id) >= 0.002;
                        return grey(edge ? 1 : 0);
                    }});
    list.push_back({14,
                    [](Registers& k) {
                        k.c[0][0] = kSize;
                        k.c[0][1] = kSize;
                        k.c[0][2] = 1.0 / kSize;
                        k.c[0][3] = 1.0 / kSize;
                    },
                    [](const Registers&, int32_t x, int32_t y) {
                        // The coordinate of the pixel's centre, from 0.5 / 8 = 0.0625 to 0.9375.
                        return V4{(x + 0.5) / kSize, (y + 0.5) / kSize, 1, 1};
                    }});
    list.push_back({15, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // A row vector times a matrix whose rows are registers 23 to 26. The last
                        // row is added unscaled as the translation, so the texel counts as a point
                        // with w = 1.
                        V4 p = t0(x, y), out;
                        double* o[4] = {&out.x, &out.y, &out.z, &out.w};
                        for (int i = 0; i < 4; ++i)
                            *o[i] = p.x * k.c[23][i] + p.y * k.c[24][i] + p.z * k.c[25][i] + k.c[26][i];
                        return out;
                    }});
    // Alpha 100 lands in front of the near plane, 101 behind it.
    list.push_back({16, [](Registers& k) { k.c[19][0] = 0.636; },
                    [](const Registers& k, int32_t x, int32_t y) {
                        // 100 / 255 * 0.636 is about 0.2494, just short of the near plane at 0.25,
                        // and gives 0. Alpha 101 reaches about 0.2519 and gives about 0.0076,
                        // still outside the test's tolerance of 0.
                        const double depth = t0(x, y).w * k.c[19][0], near = k.c[29][0];
                        return grey(depth > near ? 1 - near / depth : 0);
                    }});
    list.push_back({17, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        return sky(fromColour(t0(x, y)), k.at(17));
                    }});
    list.push_back({22, nullptr, [](const Registers&, int32_t x, int32_t y) {
                        V4 t = t0(x, y);
                        // The weights add up to 1, so white stays 1.
                        return grey(t.x * 0.299 + t.y * 0.587 + t.z * 0.114);
                    }});
    list.push_back({23, [](Registers& k) { k.c[19][0] = 0.7; },
                    [](const Registers& k, int32_t x, int32_t y) {
                        V4 a = t0(x, y), b = t1(x, y);
                        // Replaces the depth scale in register 19 with a blend weight. Red at (0,
                        // 0) goes from 17 toward 250 and reaches 17 + 0.7 * 233 = 180.1, over 255.
                        const double m = k.c[19][0];
                        return V4{a.x + (b.x - a.x) * m, a.y + (b.y - a.y) * m, a.z + (b.z - a.z) * m, a.w + (b.w - a.w) * m};
                    }});
    list.push_back({24, nullptr, [](const Registers&, int32_t x, int32_t y) {
                        V4 sum;
                        for (int j = -1; j <= 1; ++j)
                            for (int i = -1; i <= 1; ++i) {
                                // Reads outside the picture repeat the border, so at a corner
                                // pixel its own texel counts four times among the nine.
                                V4 t = t0(x + i, y + j);
                                sum = {sum.x + t.x, sum.y + t.y, sum.z + t.z, sum.w + t.w};
                            }
                        return V4{sum.x / 9, sum.y / 9, sum.z / 9, sum.w / 9};
                    }});
    list.push_back({25, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // Schlick's approximation: 0.05 where the decoded normal faces the camera,
                        // rising to 1 at a right angle. The clamp keeps normals that face away at
                        // 1.
                        const double c = std::clamp(-dot3(k.at(13), fromColour(t0(x, y))), 0.0, 1.0);
                        return grey(0.05 + 0.95 * std::pow(1 - c, 5.0));
                    }});
    list.push_back({26, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // The same disc and glow as in sky, but on its own: no sky colour is added
                        // and there is no cut at the horizon.
                        const double a = across(fromColour(t0(x, y)), k.at(17));
                        return grey(a < 0.005 ? 20 : 0.025 / a);
                    }});
    list.push_back({28, nullptr, [](const Registers&, int32_t x, int32_t y) {
                        // Works on the packed bytes to keep the height an exact integer. Texel (0,
                        // 0) has green 0 and blue 40, so h is -32728, the first channel is
                        // -511.375 and the hole flag is 1, as for any 16-bit value up to 64.
                        const uint32_t p = input0(x, y);
                        const double h = (double)(p & 255u) + (double)((p >> 8) & 255u) * 256 - 32768;
                        return V4{h / 64, (double)((p >> 16) & 255u), h <= -32704 ? 1.0 : 0.0, 1};
                    }});
    list.push_back({38, nullptr, [](const Registers& k, int32_t x, int32_t y) {
                        // The sky sample scale is the fourth component of register 27; the result
                        // is not clamped.
                        return grey(0.5 + 0.5 * t0(x, y).y - k.c[27][3] * t1(x, y).x);
                    }});
    return list;
}

// The registers every case starts from.
Registers baseRegisters()
{
    Registers k;
    auto set = [&](int i, double x, double y, double z, double w) {
        k.c[i][0] = x;
        k.c[i][1] = y;
        k.c[i][2] = z;
        k.c[i][3] = w;
    };
    set(13, 0.0, -0.6, 0.8, 0);                        // camera z axis
    set(14, 0.3 / 0.989949, -0.8 / 0.989949, 0.5 / 0.989949, 0);  // light direction
    set(17, 0.2 / 0.989949, 0.5 / 0.989949, 0.84 / 0.989949, 0);  // sun direction
    set(18, 0.8, 0.6, 0.3, 1);                         // sun colour
    set(19, 7000.0, 0, 0, 0);                          // pass parameter: a depth scale
    set(21, 0.2, 0.3, 0.45, 1);                        // ambient colour
    set(23, 0.5, 0.1, -0.2, 0);
    set(24, -0.3, 0.9, 0.4, 0);
    set(25, 0.25, 0.2, 1.1, 0);
    set(26, 0.05, -0.1, 0.3, 1);
    set(27, 0, 0, 0, 0.3);                              // sky-sample scale
    set(29, 0.25, 0, 0, 0);                             // near plane
    return k;
}

class PixelStages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    // The renderer is shared, so bindings made by a test outlive it unless they are undone.
    ComboDX& r = theComboDX();
};

}  // namespace

TEST_F(PixelStages, EachUnusedStageComputesItsRole)
{
    GpuTexture in0, in1, out;
    in0.name = "stage input 0";
    in1.name = "stage input 1";
    out.name = "stage output";
    ASSERT_TRUE(gpuCreateTexture(in0, kSize, kSize, GpuFormat::A8R8G8B8, 1, false));
    ASSERT_TRUE(gpuCreateTexture(in1, kSize, kSize, GpuFormat::A8R8G8B8, 1, false));
    // A float target, because results leave 0..1: the sun's disc is 20 and decoded heights go
    // below -500.
    ASSERT_TRUE(gpuCreateTexture(out, kSize, kSize, GpuFormat::A32B32G32R32F, 1, true));
    std::vector<uint32_t> pixels(kSize * kSize);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) pixels[(size_t)(y * kSize + x)] = input0(x, y);
    // The first picture has to be uploaded before the same buffer is refilled with the second.
    gpuUploadTexture(in0, pixels.data(), kSize);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) pixels[(size_t)(y * kSize + x)] = input1(x, y);
    gpuUploadTexture(in1, pixels.data(), kSize);

    const std::vector<Case> list = cases();
    // Keeps a stage from dropping out of the list unnoticed; adding a case means raising this
    // number.
    ASSERT_EQ(list.size(), 19u);
    for (const Case& c : list) {
        SCOPED_TRACE("PS" + std::to_string(c.ps));
        ASSERT_NE(r.pixelShaders[c.ps], 0u);
        // Starts afresh for each stage, so registers replaced by one case, such as 19, do not
        // reach the next.
        Registers k = baseRegisters();
        if (c.set) c.set(k);
        // All 32 registers are sent, zeros included, so nothing a previous stage or test uploaded
        // can influence the result.
        for (uint32_t i = 0; i < 32; ++i) {
            const float v[4] = {(float)k.c[i][0], (float)k.c[i][1], (float)k.c[i][2], (float)k.c[i][3]};
            gpuSetPixelConstant(i, v);
        }
        setConstant(true, false, 22, 1.0f, 1.0f, 0.0f, 0.0f);
        gpuSetRenderTarget(0, &out);
        gpuSetRenderTarget(1, nullptr);
        gpuSetDepthStencil(nullptr);
        gpuSetViewport(0, 0, kSize, kSize);
        gpuClear(kGpuClearTarget, 0, 1.0f, 0);
        // With culling and depth off, neither the quad's winding nor its depth can keep a pixel
        // from being written.
        GpuRenderState plain;
        plain.cull = GpuCull::None;
        plain.depthTest = false;
        plain.depthWrite = false;
        gpuSetRenderState(plain);
        // Point sampling at equal sizes gives each pixel exactly its own texel, which is what the
        // expected values assume.
        gpuSetSamplerState(0, pointSampler(GpuAddress::Clamp));
        gpuSetSamplerState(1, pointSampler(GpuAddress::Clamp));
        gpuSetTexture(0, &in0);
        gpuSetTexture(1, &in1);
        r.useProgram(6, c.ps);
        r.drawFullScreenQuad();
        std::vector<float> got(kSize * kSize * 4);
        ASSERT_TRUE(gpuReadTextureRGBA(out, 0, 0, kSize, kSize, got.data()));
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x) {
                const V4 want = c.expected(k, x, y);
                const double w[4] = {want.x, want.y, want.z, want.w};
                for (int i = 0; i < 4; ++i) {
                    const double g = got[(size_t)((y * kSize + x) * 4 + i)];
                    // The tolerance grows with the value: 0.002 near 0, 0.022 for the sun's 20 and
                    // about 0.51 for a height of -511.
                    ASSERT_NEAR(g, w[i], 2e-3 + 1e-3 * std::abs(w[i])) << "pixel " << x << ", " << y << " channel " << i;
                }
            }
    }
    // The textures are unbound before they are released, so the shared device is not left pointing
    // at them.
    gpuSetTexture(0, nullptr);
    gpuSetTexture(1, nullptr);
    gpuSetRenderTarget(0, nullptr);
    gpuReleaseTexture(in0);
    gpuReleaseTexture(in1);
    gpuReleaseTexture(out);
}
