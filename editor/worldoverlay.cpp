/*
 * Turns world-space polygons and lines into flat-coloured screen triangles. A polygon or line is
 * tested for infinite or NaN coordinates, moved into camera space, cut at the near plane and only
 * then projected. Polygons go straight into draw bin 0 as a triangle fan, while outlines and lines
 * pass through screenSegment as thin quads. Both read the shared renderer and the published editor
 * camera, and draw nothing while there is no renderer.
 */
#include "editor/worldoverlay.h"

#include "core/maths.h"
#include "editor/editorstate.h"
#include "render/comborender.h"
#include "vehicles/carcamera.h"

namespace {

// Corners nearer to the camera than this are cut off: a face that reaches
// behind the camera keeps the part in front of it.
constexpr float kNearCut = 0.05f;
// clipNear writes at most two corners per input edge, so overlayPolygon accepts half this number:
// 36 corners in, 72 out at the most.
constexpr uint32_t kMaxCorners = 72;
constexpr float kOutlinePixels = 1.5f;

// The dot products undo the camera's rotation only while its axes are unit length and
// perpendicular; z is then the depth that the near cut tests.
vec3 toView(const Transform& c, const vec3& p)
{
    const vec3 rel = p - c.pos;
    return vec3(dot(rel, c.x), dot(rel, c.y), dot(rel, c.z));
}

DrawVertex screenVertex(float x, float y, uint32_t colour)
{
    DrawVertex d = {x, y, 0.5f, colour, 0.0f, 0.0f};
    return d;
}

// A quad of `pixels` width along the screen segment a-b (screen fractions).
void screenSegment(ComboRender& r, const vec3& a, const vec3& b, uint32_t colour, float pixels)
{
    const float W = (float)r.renderWidth, H = (float)r.renderHeight;
    const float dx = (b.x - a.x) * W, dy = (b.y - a.y) * H;
    const float q = dx * dx + dy * dy;
    // A segment without length has no direction to widen across; the negated test refuses NaN as
    // well.
    if (!(q > 0.0f)) return;
    // The offset is worked out in pixels and divided back into screen fractions, so the width is
    // the same in every direction. A level 100 pixel segment 1.5 wide gives k = 0.0075 and ny =
    // 0.75 / height.
    const float k = 0.5f * pixels * fastInvSqrt(q);
    const float nx = -dy * k / W, ny = dx * k / H;
    r.addQuad(0, screenVertex(a.x + nx, a.y + ny, colour), screenVertex(b.x + nx, b.y + ny, colour),
              screenVertex(b.x - nx, b.y - ny, colour), screenVertex(a.x - nx, a.y - ny, colour));
}

// Cuts a view-space polygon by the near plane; returns the corner count left.
uint32_t clipNear(const vec3* in, uint32_t n, vec3* out)
{
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const vec3& p = in[i];
        const vec3& q = in[(i + 1) % n];
        const bool pIn = p.z >= kNearCut, qIn = q.z >= kNearCut;
        if (pIn) out[m++] = p;
        if (pIn != qIn) {
            // The ends lie on different sides of the plane, so the divisor cannot be zero.
            const float t = (kNearCut - p.z) / (q.z - p.z);
            out[m++] = p + (q - p) * t;
        }
    }
    return m;
}

bool validPoint(const vec3& p) { return !isInfOrNan(p.x) && !isInfOrNan(p.y) && !isInfOrNan(p.z); }

}  // namespace

uint32_t overlayFillColour(uint32_t colour)
{
    return (colour >> 24) == 0 ? (colour | 0x60000000u) : colour;
}

uint32_t overlayOutlineColour(uint32_t colour)
{
    // Alpha 0x20 gives 0x80, raised to 0xA0; alpha 0x60 gives 0x180, capped at 0xFF.
    uint32_t a = (colour >> 24) * 4;
    if (a < 0xA0u) a = 0xA0u;
    if (a > 0xFFu) a = 0xFFu;
    return (a << 24) | (colour & 0xFFFFFFu);
}

void overlayPolygon(const vec3* points, uint32_t count, uint32_t colour, uint32_t outlined)
{
    if (!g_renderer || count < 3 || count > kMaxCorners / 2) return;
    ComboRender& r = *g_renderer;
    const Transform& c = ed_camera.published;
    vec3 view[kMaxCorners], clipped[kMaxCorners];
    // Newell's normal: only the faces that look at the camera are drawn, so
    // that a body's far side does not double its shade.
    vec3 normal;
    for (uint32_t i = 0; i < count; ++i) {
        if (!validPoint(points[i])) return;
        const vec3& p = points[i];
        const vec3& q = points[(i + 1) % count];
        normal.x += (p.y - q.y) * (p.z + q.z);
        normal.y += (p.z - q.z) * (p.x + q.x);
        normal.z += (p.x - q.x) * (p.y + q.y);
        view[i] = toView(c, p);
    }
    // Faces seen edge-on are dropped too. The corner order decides which side shows.
    if (!(dot(normal, points[0] - c.pos) < 0.0f)) return;
    const uint32_t n = clipNear(view, count, clipped);
    if (n < 3) return;
    vec3 s[kMaxCorners];
    for (uint32_t i = 0; i < n; ++i) s[i] = r.projectToScreen(clipped[i]);
    const uint32_t fill = overlayFillColour(colour);
    arcvector<DrawVertex>& bin = r.drawBins[0];
    // The fan from corner 0 covers the face correctly only if it is convex.
    for (uint32_t k = 2; k < n; ++k) {
        bin.push_back(screenVertex(s[0].x, s[0].y, fill));
        bin.push_back(screenVertex(s[k - 1].x, s[k - 1].y, fill));
        bin.push_back(screenVertex(s[k].x, s[k].y, fill));
    }
    if (!outlined) return;
    const uint32_t edge = overlayOutlineColour(colour);
    for (uint32_t i = 0; i < n; ++i) screenSegment(r, s[i], s[(i + 1) % n], edge, kOutlinePixels);
}

void overlayLine(const vec3& a, const vec3& b, uint32_t colour, float pixels)
{
    if (!g_renderer || !validPoint(a) || !validPoint(b)) return;
    ComboRender& r = *g_renderer;
    const Transform& c = ed_camera.published;
    vec3 p = toView(c, a), q = toView(c, b);
    if (p.z < kNearCut && q.z < kNearCut) return;
    // One end is at or beyond the plane here, so the divisor is not zero.
    if (p.z < kNearCut) p = q + (p - q) * ((kNearCut - q.z) / (p.z - q.z));
    if (q.z < kNearCut) q = p + (q - p) * ((kNearCut - p.z) / (q.z - p.z));
    screenSegment(r, r.projectToScreen(p), r.projectToScreen(q), overlayOutlineColour(colour), pixels);
}

WorldOverlayScope::WorldOverlayScope() : DebugDrawScope(g_renderer ? overlayPolygon : nullptr) {}
