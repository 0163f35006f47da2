#include "render/comborender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Draw2D : ::testing::Test {
    ComboRender r;
    void SetUp() override
    {
        r.renderWidth = 1000;
        r.renderHeight = 500;
        r.textScale = 1;
    }
    uint32_t binSize(uint32_t bin) { return r.drawBins[bin].size(); }
};

}  // namespace

TEST_F(Draw2D, RectanglesSnapToPixelCentresAndFramesSurroundThem)
{
    r.drawRect(5, 0.1f, 0.2f, 0.2f, 0.1f, 0xFF112233u);
    ASSERT_EQ(binSize(5), 6u);
    const DrawVertex* v = r.drawBins[5].first;
    EXPECT_FLOAT_EQ(v[0].x, 100.5f / 1000.0f);
    EXPECT_FLOAT_EQ(v[1].x, 300.5f / 1000.0f);
    EXPECT_FLOAT_EQ(v[0].y, 100.5f / 500.0f);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[5].x, v[0].x);  // q0, q1, q2, q2, q3, q0
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[0].z, 0.5f);

    r.clearDrawBins();
    r.drawRect(5, 0.1f, 0.2f, 0.2f, 0.1f, 0);
    EXPECT_EQ(binSize(5), 0u);
    r.drawFramedRect(7, 0.1f, 0.1f, 0.5f, 0.5f, 0, 2, 0xFFFFFFFFu);
    EXPECT_EQ(binSize(7), 4u * 6u);  // only the frame
    r.clearDrawBins();
    r.drawFramedRect(7, 0.1f, 0.1f, 0.5f, 0.5f, 0xFF000000u, 0, 0xFFFFFFFFu);
    EXPECT_EQ(binSize(7), 6u);  // no border, no frame
}

TEST_F(Draw2D, ArrowBoxPointTakesAQuarterOfTheHeight)
{
    r.drawArrowBox(3, 0.2f, 0.3f, 0.4f, 0.04f, 0, 0, 0);
    ASSERT_EQ(binSize(3), 9u);  // a zero colour is drawn too
    const DrawVertex* v = r.drawBins[3].first;
    EXPECT_FLOAT_EQ(v[1].x, 0.6f - 0.01f);  // shoulder
    EXPECT_FLOAT_EQ(v[7].x, 0.6f);          // the point
    EXPECT_FLOAT_EQ(v[7].y, 0.32f);
    r.drawArrowBox(3, 0.2f, 0.3f, 0.4f, 0.04f, 0xFF0000FFu, 1, 0xFF00FF00u);
    EXPECT_EQ(binSize(3), 9u + 9u + 24u);
}

TEST_F(Draw2D, TextMakesOneQuadPerVisibleCharacterAndCountsLines)
{
    struct Case {
        const char* text;
        int32_t lines;
        uint32_t quads;
    };
    const Case cases[] = {{"", 1, 0}, {"ab", 1, 2}, {"a\nb", 2, 2}, {"a\r\nb", 3, 2}, {"a\tb", 1, 2}, {"\xE9\xFF", 1, 2}};
    for (const Case& c : cases) {
        r.clearDrawBins();
        EXPECT_EQ(r.drawText(20.0f, 0.1f, 0.1f, c.text, 0xFFFFFFFFu, 0), c.lines) << c.text;
        EXPECT_EQ(binSize(64 + 20), c.quads * 6) << c.text;
        EXPECT_EQ(binSize(0), 0u);
    }
    // Glyph geometry: "ab" at size 20 with a tab that neither draws nor advances.
    r.clearDrawBins();
    r.drawText(20.0f, 0.1f, 0.1f, "a\tb", 0xFF00FF00u, 0xFF000000u);
    const DrawVertex* v = r.drawBins[84].first;
    float advance = (float)((2 * 21 + 2) / 3) / 1000.0f;  // 14 pixels
    EXPECT_FLOAT_EQ(v[0].x, 100.5f / 1000.0f);
    EXPECT_FLOAT_EQ(v[6].x - v[0].x, advance);
    EXPECT_FLOAT_EQ(v[2].y - v[0].y, 21.0f / 500.0f);
    // 'a' = 97: column 1, row 6 of the atlas; texel = 1 / 320.
    EXPECT_FLOAT_EQ(v[0].u, 1.0f / 16.0f + 0.5f / 320.0f);
    EXPECT_FLOAT_EQ(v[1].u, 1.0f / 16.0f + 14.5f / 320.0f);
    EXPECT_FLOAT_EQ(v[0].v, 6.0f / 16.0f + 0.5f / 320.0f);
    EXPECT_FLOAT_EQ(v[2].v, 6.0f / 16.0f + 20.5f / 320.0f);
    EXPECT_EQ(v[0].colour, 0xFF00FF00u);
    EXPECT_EQ(binSize(0), 12u);  // background quads first, in bin 0
}

TEST_F(Draw2D, TextSizesClampToTheLargestAtlasAndTinySizesAddNoBrokenGlyphs)
{
    r.drawText(200.0f, 0.0f, 0.0f, "x", 0xFFFFFFFFu, 0);
    EXPECT_EQ(binSize(192), 6u);
    r.textScale = 2;
    r.clearDrawBins();
    r.drawText(10.0f, 0.0f, 0.0f, "x", 0xFFFFFFFFu, 0);
    EXPECT_EQ(binSize(84), 6u);  // size x text scale
    // Scaled size below 1: no glyph cells to read, so no glyph quads (their
    // texture coordinates would divide by zero); the background and the
    // line count stay.
    r.textScale = 1;
    r.clearDrawBins();
    EXPECT_EQ(r.drawText(0.5f, 0.1f, 0.1f, "ab\ncd", 0xFFFFFFFFu, 0xFF000000u), 2);
    EXPECT_EQ(binSize(64), 0u);
    ASSERT_EQ(binSize(0), 4u * 6u);
    for (const DrawVertex& v : r.drawBins[0]) {
        EXPECT_TRUE(std::isfinite(v.u) && std::isfinite(v.v) && std::isfinite(v.x) && std::isfinite(v.y));
    }
}

TEST_F(Draw2D, DirectionMarkerChainsTrianglesOfTheStepLength)
{
    r.drawDirectionMarker(vec3(0, 0, 0), vec3(1, 0, 0), 0.4f, 0x80FFFFFFu);
    ASSERT_EQ(r.polygons.size(), 3u);
    ASSERT_EQ(r.polygonPoints.size(), 9u);
    const float lengths[3] = {0.4f, 0.4f, 0.2f};
    for (int i = 0; i < 3; ++i) {
        const vec3* p = r.polygonPoints.first + 3 * i;
        EXPECT_NEAR((p[2] - (p[0] + p[1]) * 0.5f).len(), lengths[i], 1e-5f);
        EXPECT_NEAR((p[1] - p[0]).len(), lengths[i], 1e-5f);  // side halved, both ways
        EXPECT_EQ(r.polygons[i].edgeFlags, 0u);
    }
    // A zero step or zero length adds nothing instead of looping for ever.
    r.clearPolygons();
    r.drawDirectionMarker(vec3(0, 0, 0), vec3(1, 0, 0), 0.0f, 0xFFFFFFFFu);
    r.drawDirectionMarker(vec3(1, 1, 1), vec3(1, 1, 1), 0.4f, 0xFFFFFFFFu);
    EXPECT_EQ(r.polygons.size(), 0u);
}

TEST_F(Draw2D, PolygonOutlinesAreOnePixelWideAndFlaggedCornersStayFinite)
{
    r.updateCameraMatrices(Transform(), 0.8f, 0.0f, 0.0f);
    // A square 10 ahead of the camera, facing it.
    const vec3 square[4] = {vec3(-1, -1, 10), vec3(1, -1, 10), vec3(1, 1, 10), vec3(-1, 1, 10)};
    r.addPolygon(square, 4, 0xFFFF0000u, 0);
    r.buildPolygonVertices();
    ASSERT_EQ(r.polygonVertices.size(), 4u * 6u + 2u * 3u);
    // The outline of edge 1 (corner 0 to corner 1, along y = -1) is one render pixel wide at depth 10.
    float pixel = (2.0f / 1000.0f) / r.projMat[0][0] * 10.0f;
    const PolygonVertex* e = r.polygonVertices.first + 6;
    // (The edge normals lean toward the eye, so the width is one pixel to within a few per cent.)
    EXPECT_NEAR(std::fabs(e[1].y - e[0].y), 2.0f * pixel, 0.05f * pixel);
    EXPECT_EQ(e[0].u, 0.5f - 0.0625f);
    EXPECT_EQ(e[1].u, 0.5f + 0.0625f);
    const PolygonVertex* fill = r.polygonVertices.first + 24;
    EXPECT_EQ(fill[0].u, 0.5f);
    EXPECT_NEAR(std::fabs(fill[0].x + 1.0f), pixel, 0.05f * pixel);  // moved one pixel off the corner
    EXPECT_EQ(fill[0].colour, 0xFFFF0000u);

    // Every edge flagged: no outline, a finite fill at the corners themselves.
    r.clearPolygons();
    r.addPolygon(square, 4, 0xFF00FF00u, 0xF);
    r.buildPolygonVertices();
    ASSERT_EQ(r.polygonVertices.size(), 6u);
    for (const PolygonVertex& v : r.polygonVertices) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    EXPECT_EQ(r.polygonVertices[0].x, -1.0f);
}
