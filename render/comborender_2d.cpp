// Two-dimensional drawing into the 449 draw bins (one per texture slot, text
// of size s in bin 64 + s) and the flat world-space polygons with their
// one-pixel outline.
#include "render/comborender.h"

#include "core/maths.h"

namespace {

DrawVertex vertex(float x, float y, float z, uint32_t colour, float u, float v)
{
    DrawVertex d = {x, y, z, colour, u, v};
    return d;
}

// The centre of the render pixel nearest to t (a fraction of S pixels).
float snapToPixel(float t, float S) { return ((float)truncToInt32((double)(t * S + 0.5f)) + 0.5f) / S; }

// Returns a zero vector as it came, so a degenerate edge yields zero instead of the inverse root
// of zero. buildPolygonVertices relies on this: a zero normal or direction gives a zero dot
// product there, which it tests for.
vec3 unitOrZero(const vec3& v)
{
    float q = dot(v, v);
    return q == 0.0f ? v : v * fastInvSqrt(q);
}

}  // namespace

void ComboRender::clearDrawBins()
{
    for (uint32_t i = 0; i < kDrawBinCount; ++i) drawBins[i].resize(0);
}

// Takes the corners in order round the quad and writes the triangles q0 q1 q2 and q2 q3 q0, which
// share the diagonal q0 to q2. A bin is therefore a plain triangle list with six vertices per quad
// and no indices.
void ComboRender::addQuad(uint32_t bin, const DrawVertex& q0, const DrawVertex& q1, const DrawVertex& q2,
                          const DrawVertex& q3)
{
    arcvector<DrawVertex>& list = drawBins[bin];
    list.push_back(q0);
    list.push_back(q1);
    list.push_back(q2);
    list.push_back(q2);
    list.push_back(q3);
    list.push_back(q0);
}

// a and b are opposite corners. The corner beside a takes a's y, depth, colour and v, the one
// beside b takes b's, so two different colours give a gradient along y. Positions are used as
// given, without the pixel snapping of drawRect.
void ComboRender::drawQuad(uint32_t bin, const DrawVertex& a, const DrawVertex& b)
{
    DrawVertex c1 = vertex(b.x, a.y, a.z, a.colour, b.u, a.v);
    DrawVertex c3 = vertex(a.x, b.y, b.z, b.colour, a.u, b.v);
    addQuad(bin, a, c1, b, c3);
}

void ComboRender::drawRect(uint32_t bin, float x, float y, float w, float h, uint32_t colour)
{
    // The whole word has to be 0 to skip the rectangle; a colour with zero alpha but other bits
    // set is still added.
    if (colour == 0) return;
    float W = (float)renderWidth, H = (float)renderHeight;
    // Both ends are snapped on their own rather than snapping x and adding w, so two rectangles
    // that meet at the same fraction also meet at the same pixel centre. With W = 1280 and x =
    // 0.25, 320 + 0.5 truncates to 320 and gives 320.5 / 1280.
    float x0 = snapToPixel(x, W), x1 = snapToPixel(x + w, W);
    float y0 = snapToPixel(y, H), y1 = snapToPixel(y + h, H);
    addQuad(bin, vertex(x0, y0, 0.5f, colour, 0.0f, 0.0f), vertex(x1, y0, 0.5f, colour, 1.0f, 0.0f),
            vertex(x1, y1, 0.5f, colour, 1.0f, 1.0f), vertex(x0, y1, 0.5f, colour, 0.0f, 1.0f));
}

void ComboRender::drawFramedRect(uint32_t bin, float x, float y, float w, float h, uint32_t colour, uint32_t border,
                                 uint32_t borderColour)
{
    // The border is given in render pixels and becomes a fraction per axis, so it looks equally
    // thick both ways: 2 pixels at 1280 x 720 are 0.0015625 across and about 0.00278 down. A
    // border of 0 leaves the fill at full size.
    float bx = (float)border / (float)renderWidth, by = (float)border / (float)renderHeight;
    drawRect(bin, x + bx, y + by, w - 2.0f * bx, h - 2.0f * by, colour);
    if (border == 0) return;
    // The top and bottom strips take the full width and the side strips just the height between
    // them, so the corners are not covered twice, which would show with a translucent border
    // colour.
    drawRect(bin, x, y, w, by, borderColour);
    drawRect(bin, x, y + h - by, w, by, borderColour);
    drawRect(bin, x, y + by, bx, h - 2.0f * by, borderColour);
    drawRect(bin, x + w - bx, y + by, bx, h - 2.0f * by, borderColour);
}

void ComboRender::drawArrowBox(uint32_t bin, float x, float y, float w, float h, uint32_t colour, uint32_t border,
                               uint32_t borderColour)
{
    // The body ends a quarter of h before the right edge and the tip fills the rest. With x = 0.1,
    // w = 0.4 and h = 0.08 the body stops at 0.48 and the tip reaches 0.5 at half height.
    float xs = x + w - h * 0.25f;
    DrawVertex k1 = vertex(x, y, 0.5f, colour, 0.0f, 0.0f);
    DrawVertex k2 = vertex(xs, y, 0.5f, colour, 1.0f, 0.0f);
    DrawVertex k3 = vertex(xs, y + h, 0.5f, colour, 1.0f, 1.0f);
    DrawVertex k4 = vertex(x, y + h, 0.5f, colour, 0.0f, 1.0f);
    DrawVertex k5 = vertex(x + w, y + h * 0.5f, 0.5f, colour, 1.0f, 0.5f);
    // Two triangles for the body, then k2 k5 k3 for the tip, which shares the body's right side so
    // that no gap opens between them.
    const DrawVertex order[9] = {k1, k2, k3, k3, k4, k1, k2, k5, k3};
    arcvector<DrawVertex>& list = drawBins[bin];
    for (const DrawVertex& d : order) list.push_back(d);
    if (border == 0) return;
    float bx = (float)border / (float)renderWidth, by = (float)border / (float)renderHeight;
    drawRect(bin, x, y, w, by, borderColour);
    drawRect(bin, x, y + h - by, w, by, borderColour);
    drawRect(bin, x, y + by, bx, h - 2.0f * by, borderColour);
    drawRect(bin, x + w - bx, y + by, bx, h - 2.0f * by, borderColour);
}

float ComboRender::textAdvance(float size) const
{
    const double F = (double)textScale;
    // The cell is one more than the scaled size, and a glyph is two thirds of it rounded up by the
    // + 2. For size 16 and scale 1 the cell is 17, the advance (34 + 2) / 3 = 12, and at a render
    // width of 1280 the result is 12 / 1280 = 0.009375.
    const int32_t cell = truncToInt32((double)size * F + 1.0);
    return (float)((double)((2 * cell + 2) / 3) / ((double)renderWidth * F));
}

int32_t ComboRender::drawText(float size, float x, float y, const char* text, uint32_t colour, uint32_t background)
{
    double F = (double)textScale;
    double W = (double)renderWidth * F, H = (double)renderHeight * F;
    double p = (double)size * F;
    double x0 = ((double)truncToInt32(W * (double)x + 0.5) + 0.5) / W;
    double yd = ((double)truncToInt32(H * (double)y + 0.5) + 0.5) / H;
    int32_t s = truncToInt32(p);
    // s picks the atlas and its texture coordinates and is clamped, while cell and the advance
    // keep the size asked for. Text above the largest font is thus stretched from the largest
    // atlas, and s stays a valid offset from kFontBinFirst.
    if (s > (int32_t)kFontSizeMax) s = (int32_t)kFontSizeMax;
    if (s < 0) s = 0;
    int32_t cell = truncToInt32(p + 1.0);
    float lineHeight = (float)((double)cell / H);
    float advance = textAdvance(size);
    // Below one texel per cell there is no glyph to show (the size-0 atlas is
    // empty): the text still advances and counts its lines, but adds no glyph
    // quads, whose texture coordinates would divide by the cell size.
    bool glyphs = s > 0;
    // The atlas is 16 by 16 cells of s texels each, so with s = 16 one texel is 1 / 256 of the
    // texture.
    float texel = glyphs ? 1.0f / (16.0f * (float)s) : 0.0f;
    int32_t glyphWidth = (2 * s + 2) / 3;
    uint32_t bin = kFontBinFirst + (uint32_t)s;

    int32_t lines = 1;
    float cx = (float)x0, cy = (float)yd;
    // Reading unsigned bytes keeps codes 128 to 255 positive, so they select the lower half of the
    // atlas. A null text ends the loop at once and counts as one line.
    for (const unsigned char* c = (const unsigned char*)text; c && *c; ++c) {
        // Either code alone starts a new line, so the two in a row move down twice.
        if (*c == 13 || *c == 10) {
            cx = (float)x0;
            cy += lineHeight;
            ++lines;
            continue;
        }
        if (*c <= 31) continue;
        // The low four bits choose the column and the high four the row: code 65 is column 1, row
        // 4, at 0.0625 and 0.25. The half texel added below puts the quad's edges on texel
        // centres.
        float col = (float)(*c % 16) / 16.0f, row = (float)(*c / 16) / 16.0f;
        float uL = col + 0.5f * texel, uR = col + ((float)glyphWidth + 0.5f) * texel;
        float vT = row + 0.5f * texel, vB = row + ((float)s + 0.5f) * texel;
        // The background goes to bin 0 and not to the font's bin, and it is added even when the
        // size is too small for glyphs.
        if (background != 0)
            addQuad(0, vertex(cx, cy, 0.5f, background, uL, vT), vertex(cx + advance, cy, 0.5f, background, uR, vT),
                    vertex(cx + advance, cy + lineHeight, 0.5f, background, uR, vB),
                    vertex(cx, cy + lineHeight, 0.5f, background, uL, vB));
        if (glyphs)
            addQuad(bin, vertex(cx, cy, 0.5f, colour, uL, vT), vertex(cx + advance, cy, 0.5f, colour, uR, vT),
                    vertex(cx + advance, cy + lineHeight, 0.5f, colour, uR, vB),
                    vertex(cx, cy + lineHeight, 0.5f, colour, uL, vB));
        cx += advance;
    }
    return lines;
}

void ComboRender::clearPolygons()
{
    // Both lists have to be emptied together: a record holds no start index, so the points are
    // found by adding up the counts of the records before it.
    polygonPoints.resize(0);
    polygons.resize(0);
}

// Bit i of edgeFlags leaves out the outline of the edge from point i - 1 to point i; bit 0 stands
// for the closing edge from the last point to the first.
void ComboRender::addPolygon(const vec3* points, uint32_t count, uint32_t colour, uint32_t edgeFlags)
{
    for (uint32_t i = 0; i < count; ++i) polygonPoints.push_back(points[i]);
    PolygonRecord record = {count, colour, edgeFlags};
    polygons.push_back(record);
}

void ComboRender::buildPolygonVertices()
{
    polygonVertices.resize(0);
    const vec3 E = camera.pos, Z = camera.z;
    // The width of one render pixel at depth 1. Clip space is 2 wide and projMat[0][0] is the
    // inverse half width, so 1280 pixels with a half width of 1 give 0.0015625. The projection
    // must be set before this runs.
    float pixel = (2.0f / (float)renderWidth) / projMat[0][0];
    uint32_t first = 0;
    for (const PolygonRecord& poly : polygons) {
        uint32_t n = poly.pointCount;
        // Longer polygons than the edge-flag word can describe are not drawn.
        if (n > kMaxPolygonPoints || (size_t)first + n > polygonPoints.size()) {
            // The skipped polygon's points still have to be stepped over, or the polygons after it
            // would read the wrong ones.
            first += n;
            continue;
        }
        const vec3* P = polygonPoints.first + first;
        first += n;
        if (n == 0) continue;
        auto flagged = [&](uint32_t i) { return (poly.edgeFlags >> i) & 1u; };
        vec3 N[kMaxPolygonPoints], O[kMaxPolygonPoints];
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t prev = i == 0 ? n - 1 : i - 1;
            // The normal of the plane through the eye and the edge that ends at point i. Moving a
            // point along it shifts the edge sideways as seen from the camera. Edges without
            // outline get zero.
            N[i] = flagged(i) ? vec3() : unitOrZero(cross(P[i] - E, P[i] - P[prev]));
        }
        for (uint32_t c = 0; c < n; ++c) {
            uint32_t next = c + 1 == n ? 0 : c + 1, prev = c == 0 ? n - 1 : c - 1;
            // The sum of the two edge normals is the mitre direction. Where one edge has no
            // outline, the corner instead slides along that edge, less its part along the view
            // axis, so the outline ends flush with it.
            vec3 M = N[next] + N[c];
            if (flagged(next)) {
                vec3 D = P[next] - P[c];
                M = unitOrZero(D - Z * dot(D, Z));
            }
            if (flagged(c)) {
                vec3 D = P[c] - P[prev];
                M = unitOrZero(D - Z * dot(D, Z));
            }
            // Dividing by k makes the offset's part along the edge normal exactly one pixel at
            // this depth. For normals (1,0) and (0,1) M is (1,1) and k is 1, so the corner moves
            // one pixel from both edges. If the next edge has no outline its normal is zero, and
            // the edge ending here is used.
            float k = dot(N[next], M);
            if (k == 0.0f) k = dot(M, N[c]);
            float depth = dot(P[c] - E, Z);
            // With both edges at a corner unoutlined there is no edge normal to
            // hold one pixel against: the corner keeps its place.
            O[c] = k == 0.0f ? vec3() : M * (depth / k * pixel);
        }
        auto put = [&](const vec3& q, float u) {
            PolygonVertex pv = {q.x, q.y, q.z, poly.colour, u, 0.0f};
            polygonVertices.push_back(pv);
        };
        for (uint32_t i = 0; i < n; ++i) {
            if (flagged(i)) continue;
            uint32_t prev = i == 0 ? n - 1 : i - 1;
            // The outline band runs from one pixel on one side of the edge to one pixel on the
            // other, and u crosses from 0.4375 to 0.5625 over it. The fill below uses u = 0.5
            // throughout.
            put(P[prev] - O[prev], 0.5f - 0.0625f);
            put(P[prev] + O[prev], 0.5f + 0.0625f);
            put(P[i] + O[i], 0.5f + 0.0625f);
            put(P[i] + O[i], 0.5f + 0.0625f);
            put(P[i] - O[i], 0.5f - 0.0625f);
            put(P[prev] - O[prev], 0.5f - 0.0625f);
        }
        // A fan from point 0, so the polygon is expected to be convex. It uses the same corners
        // moved by -O as the band, so fill and outline share their border. Fewer than three points
        // give no fill.
        for (uint32_t k = 2; k < n; ++k) {
            put(P[0] - O[0], 0.5f);
            put(P[k - 1] - O[k - 1], 0.5f);
            put(P[k] - O[k], 0.5f);
        }
    }
}

void ComboRender::drawDirectionMarker(const vec3& from, const vec3& to, float step, uint32_t colour)
{
    vec3 d = to - from;
    float q = dot(d, d);
    if (q == 0.0f || !(step > 0.0f)) return;  // no direction, or a step that never ends the chain
    float L = fastSqrt(q);
    vec3 dir = d * fastInvSqrt(q);
    // A horizontal direction at right angles to the line, half a unit long, so a triangle's base
    // is as wide as the triangle is long. A vertical line has no such direction and gives
    // triangles without width.
    vec3 side = unitOrZero(vec3(-dir.z, 0.0f, dir.x)) * 0.5f;
    vec3 at = from;
    for (float remaining = L; remaining > 0.0f;) {
        // The last triangle shrinks to what is left: a length of 2.5 with step 1 gives triangles
        // of 1, 1 and 0.5.
        float s = remaining < step ? remaining : step;
        const vec3 tri[3] = {at - side * s, at + side * s, at + dir * s};
        addPolygon(tri, 3, colour, 0);
        at += dir * s;
        remaining -= s;
    }
}
