/*
 * Drives the graphics device through OpenGL's direct state access, with its state held in g_dev.
 * gpuCreateDevice has to succeed before resources can be made or anything drawn. Targets and
 * shader constants are just recorded and marked dirty, and beforeDraw sends them on with the next
 * draw, while render state, samplers and the viewport reach OpenGL at once. Drawing goes to an
 * offscreen back buffer unless another target is set, and gpuPresent copies that to the window
 * upside down. Timed passes collect queries in g_timing, which are read some frames later. A few
 * flags imitate device loss, refused formats and a busy device.
 */
#include "render/gpudevice.h"

#include "core/log.h"
#include "platform/window.h"

#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The defaults describe a device that does not exist; gpuReleaseDevice assigns a fresh DeviceState
// to get back to them. A member that owns an OpenGL object must also be deleted there, before the
// context goes.
struct DeviceState {
    SDL_GLContext context = nullptr;
    bool vsync = false;
    GpuTexture backBuffer;
    GLuint drawFbo = 0, readFbo = 0, blitFbo = 0;
    GLuint vaos[(uint32_t)GpuLayout::Count] = {};
    GLuint streamBuffer = 0;
    uint32_t streamBytes = 0;
    GLuint constantBuffers[2] = {};
    float constants[2][kGpuRegisters][4] = {};
    // Index 0 is the vertex stage, 1 the pixel stage. They start dirty because the buffers are
    // created without contents.
    bool constantsDirty[2] = {true, true};
    GLuint samplers[kGpuSamplerCount] = {};
    uint32_t maxAnisotropy = 1;
    bool pipelineStatistics = false;  // pixel-stage invocations can be counted
    GpuSamplerState samplerStates[kGpuSamplerCount];
    // Borrowed pointers to the callers' textures; null in slot 0 means the back buffer.
    // gpuReleaseTexture takes a texture out of here, so a GpuTexture must not be moved or
    // destroyed while it is set.
    const GpuTexture* targets[kGpuRenderTargets] = {};
    const GpuTexture* depth = nullptr;
    bool targetsDirty = true;
    int32_t viewport[4] = {};
    GpuRenderState state;
    std::string adapter, driver;
    int32_t presentWidth = 0, presentHeight = 0;  // the window's size at the last present
};

DeviceState g_dev;

// The incomplete sets of targets met so far.
struct IncompleteTargets {
    uint32_t count = 0;              // times one was put together
    std::string last;                // the last one's report
    std::vector<std::string> said;   // each report once
};
IncompleteTargets g_incompleteTargets;

// Pass timing: timestamp queries of the passes of the frame being drawn and
// of the closed frames not read yet, and the totals read so far.
struct TimedPass {
    // The pointer is kept, not the text, and the totals take it over. The string has to live until
    // the totals are cleared; string literals fit.
    const char* name = nullptr;
    GLuint begin = 0, end = 0;
    GLuint pixels = 0;  // pixel-stage invocations, where the driver counts them
    double submitMs = 0.0;
};
struct PassTiming {
    bool on = false;
    // Holds timestamp queries for reuse. The pixel queries are made and deleted per pass and must
    // not be mixed in, since a query name stays tied to its first kind.
    std::vector<GLuint> freeQueries;  // made on the current context
    std::vector<TimedPass> frame;     // the frame being drawn
    // While true, the last element of frame is the pass being measured and has no end query yet.
    bool passOpen = false;
    std::chrono::steady_clock::time_point passStart;
    std::deque<std::vector<TimedPass>> closed;
    GpuPassTime totals[kGpuPassNames];
    uint32_t names = 0;
    uint32_t frames = 0;
};
PassTiming g_timing;
// Closed frames kept unread at most; past this the oldest is read with a wait.
constexpr size_t kMaxUnreadTimedFrames = 8;

// Test hooks.
bool g_lossPending = false;   // the next present reports a loss
bool g_lost = false;          // lost and not reset yet
// How many polls still answer DeviceLost before gpuTestCooperativeLevel moves on to
// DeviceNotReset.
int32_t g_lostPolls = 0;
bool g_resetFails = false;
bool g_failNextCreate = false;
GpuFormat g_refusedFormat = GpuFormat::Unknown;
int32_t g_busyPolls = 0;
uint32_t g_drawCalls = 0;
int32_t g_lastPresent[8] = {};

struct FormatInfo {
    GLenum internal;
    bool depth;
};

// An internal format of 0 means the format is not supported; both texture creators test for it
// before they touch OpenGL.
FormatInfo formatInfo(GpuFormat f)
{
    switch (f) {
    case GpuFormat::A8R8G8B8: return {GL_RGBA8, false};
    case GpuFormat::X8R8G8B8: return {GL_RGBA8, false};  // alpha reads as 1 (swizzle)
    case GpuFormat::R5G6B5: return {GL_RGB565, false};
    case GpuFormat::A16B16G16R16: return {GL_RGBA16, false};
    case GpuFormat::A16B16G16R16F: return {GL_RGBA16F, false};
    case GpuFormat::A32B32G32R32F: return {GL_RGBA32F, false};
    case GpuFormat::R16F: return {GL_R16F, false};
    case GpuFormat::R32F: return {GL_R32F, false};
    case GpuFormat::G16R16F: return {GL_RG16F, false};
    case GpuFormat::D24S8: return {GL_DEPTH24_STENCIL8, true};
    case GpuFormat::R32U: return {GL_R32UI, false};
    default: return {0, false};
    }
}

GLenum compareOf(GpuCompare c)
{
    switch (c) {
    case GpuCompare::Never: return GL_NEVER;
    case GpuCompare::Less: return GL_LESS;
    case GpuCompare::Equal: return GL_EQUAL;
    case GpuCompare::LessEqual: return GL_LEQUAL;
    case GpuCompare::Greater: return GL_GREATER;
    case GpuCompare::NotEqual: return GL_NOTEQUAL;
    case GpuCompare::GreaterEqual: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

GLenum blendOf(GpuBlend b)
{
    switch (b) {
    case GpuBlend::Zero: return GL_ZERO;
    case GpuBlend::SrcColor: return GL_SRC_COLOR;
    case GpuBlend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case GpuBlend::SrcAlpha: return GL_SRC_ALPHA;
    case GpuBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlend::DestAlpha: return GL_DST_ALPHA;
    case GpuBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    default: return GL_ONE;
    }
}

GLenum stencilOpOf(GpuStencilOp op)
{
    switch (op) {
    case GpuStencilOp::Zero: return GL_ZERO;
    case GpuStencilOp::Replace: return GL_REPLACE;
    // OpenGL's plain GL_INCR and GL_DECR stop at the limits, so they are the saturating pair; the
    // wrapping ones have names of their own.
    case GpuStencilOp::IncrSat: return GL_INCR;
    case GpuStencilOp::DecrSat: return GL_DECR;
    case GpuStencilOp::Invert: return GL_INVERT;
    case GpuStencilOp::Incr: return GL_INCR_WRAP;
    case GpuStencilOp::Decr: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

GLint addressOf(GpuAddress a)
{
    switch (a) {
    case GpuAddress::Mirror: return GL_MIRRORED_REPEAT;
    case GpuAddress::Clamp: return GL_CLAMP_TO_EDGE;
    case GpuAddress::Border: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

// Builds one vertex array per layout, with all attributes fed from buffer binding 0, which the
// draw calls fill in. The offsets must agree with gpuLayoutStride: Ring's last attribute starts at
// 36, takes 16 bytes and ends at its stride of 52. Mesh ends at 36 of 40, leaving one word unread.
void makeLayouts()
{
    glCreateVertexArrays((GLsizei)GpuLayout::Count, g_dev.vaos);
    auto attrib = [](GpuLayout layout, GLuint location, GLint size, GLenum type, GLboolean normalised,
                     GLuint offset) {
        GLuint vao = g_dev.vaos[(uint32_t)layout];
        glEnableVertexArrayAttrib(vao, location);
        glVertexArrayAttribFormat(vao, location, size, type, normalised, offset);
        glVertexArrayAttribBinding(vao, location, 0);
    };
    attrib(GpuLayout::Position, 0, 3, GL_FLOAT, GL_FALSE, 0);
    attrib(GpuLayout::Draw, 0, 3, GL_FLOAT, GL_FALSE, 0);
    attrib(GpuLayout::Draw, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 12);  // 0xAARRGGBB to rgba
    attrib(GpuLayout::Draw, 2, 2, GL_FLOAT, GL_FALSE, 16);
    attrib(GpuLayout::Mesh, 0, 3, GL_FLOAT, GL_FALSE, 0);
    attrib(GpuLayout::Mesh, 3, 3, GL_FLOAT, GL_FALSE, 12);
    attrib(GpuLayout::Mesh, 2, 2, GL_FLOAT, GL_FALSE, 24);
    attrib(GpuLayout::Mesh, 7, 1, GL_FLOAT, GL_FALSE, 32);  // the first reserved word
    attrib(GpuLayout::Box, 0, 3, GL_FLOAT, GL_FALSE, 0);
    attrib(GpuLayout::Box, 4, 3, GL_FLOAT, GL_FALSE, 12);
    attrib(GpuLayout::Box, 5, 3, GL_FLOAT, GL_FALSE, 24);
    attrib(GpuLayout::Box, 6, 2, GL_FLOAT, GL_FALSE, 36);
    attrib(GpuLayout::Ring, 0, 3, GL_FLOAT, GL_FALSE, 0);
    attrib(GpuLayout::Ring, 4, 3, GL_FLOAT, GL_FALSE, 12);
    attrib(GpuLayout::Ring, 5, 3, GL_FLOAT, GL_FALSE, 24);
    attrib(GpuLayout::Ring, 6, 4, GL_FLOAT, GL_FALSE, 36);
}

bool makeBackBuffer(int32_t width, int32_t height)
{
    // The old buffer goes first, so after a failure or with an empty size there is no back buffer
    // at all.
    gpuReleaseTexture(g_dev.backBuffer);
    if (width <= 0 || height <= 0) return false;
    return gpuCreateTexture(g_dev.backBuffer, (uint32_t)width, (uint32_t)height, GpuFormat::X8R8G8B8, 1, true);
}

const char* textureName(const GpuTexture* t)
{
    if (t == &g_dev.backBuffer) return "backBuffer";
    return t->name ? t->name : "(unnamed)";
}

const char* framebufferStatusName(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "an attachment cannot be drawn into";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "nothing attached";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "the parts differ in multisampling";
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS: return "the parts differ in layers";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "formats the driver cannot draw into together";
    default: return "incomplete";
    }
}

// An incomplete set of targets silently drops every draw: it is said once,
// by the names of its parts.
void reportIncompleteTargets(GLenum status)
{
    std::string what;
    for (uint32_t i = 0; i < kGpuRenderTargets; ++i) {
        const GpuTexture* t = g_dev.targets[i];
        // The same fallback as in applyTargets; the two must agree, or the report would name other
        // parts than were attached.
        if (i == 0 && !t) t = &g_dev.backBuffer;
        if (!t || !t->id) continue;
        what += (what.empty() ? "" : ", ") + std::string("colour ") + std::to_string(i) + " " + textureName(t);
        if (t->samples) what += " (" + std::to_string(t->samples) + " samples)";
    }
    if (g_dev.depth && g_dev.depth->id) {
        what += (what.empty() ? "" : ", ") + std::string("depth ") + textureName(g_dev.depth);
        if (g_dev.depth->samples) what += " (" + std::to_string(g_dev.depth->samples) + " samples)";
    }
    char code[16];
    snprintf(code, sizeof code, "0x%04X", (unsigned)status);
    std::string text = "render target incomplete (" + std::string(code) + ", " + framebufferStatusName(status) + "): " + what;
    // The count rises with each incomplete set, while the text is printed the first time alone.
    // Comparing with the last report first saves the search when the same set comes back.
    ++g_incompleteTargets.count;
    if (text == g_incompleteTargets.last) return;
    for (const std::string& said : g_incompleteTargets.said)
        if (said == text) {
            g_incompleteTargets.last = text;
            return;
        }
    g_incompleteTargets.said.push_back(text);
    g_incompleteTargets.last = text;
    fprintf(stderr, "%s\n", text.c_str());
}

// Attaches the current targets to the drawing framebuffer (index 0 defaults
// to the back buffer).
void applyTargets()
{
    // Attaching and checking targets is costly, so it is done once per change. Code that alters
    // targets or depth has to set targetsDirty, or draws would go on into the old ones.
    if (!g_dev.targetsDirty) return;
    g_dev.targetsDirty = false;
    GLenum buffers[kGpuRenderTargets];
    for (uint32_t i = 0; i < kGpuRenderTargets; ++i) {
        const GpuTexture* t = g_dev.targets[i];
        if (i == 0 && !t) t = &g_dev.backBuffer;
        // Texture 0 detaches whatever the slot held before. The slot's draw buffer then becomes
        // GL_NONE, so a shader output written there is dropped.
        glNamedFramebufferTexture(g_dev.drawFbo, GL_COLOR_ATTACHMENT0 + i, t ? t->id : 0, 0);
        buffers[i] = t && t->id ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    glNamedFramebufferDrawBuffers(g_dev.drawFbo, kGpuRenderTargets, buffers);
    // Bound as depth and stencil together, which fits D24S8, the one depth format formatInfo
    // knows.
    glNamedFramebufferTexture(g_dev.drawFbo, GL_DEPTH_STENCIL_ATTACHMENT, g_dev.depth ? g_dev.depth->id : 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_dev.drawFbo);
    const GLenum status = glCheckNamedFramebufferStatus(g_dev.drawFbo, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) reportIncompleteTargets(status);
}

void applyConstants()
{
    for (int i = 0; i < 2; ++i) {
        if (!g_dev.constantsDirty[i]) continue;
        // The whole register block of a stage is sent when one register changed, so many changes
        // between two draws cost one upload.
        glNamedBufferSubData(g_dev.constantBuffers[i], 0, sizeof(g_dev.constants[i]), g_dev.constants[i]);
        g_dev.constantsDirty[i] = false;
    }
}

void applyState(const GpuRenderState& s)
{
    // The cull modes and the two stencil sides name the winding as seen on the
    // screen (y down). With the upper-left origin OpenGL judges facing in the
    // same top-down window rows, so with GL_CCW as front, GL's front faces are
    // the screen's counter-clockwise ones.
    if (s.cull == GpuCull::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        // With GL_CCW as front, culling the counter-clockwise faces means culling GL_FRONT. The
        // stencil sides below follow the same mapping and have to change together with this line.
        glCullFace(s.cull == GpuCull::CounterClockwise ? GL_FRONT : GL_BACK);
    }
    if (s.depthTest) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
    glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
    glDepthFunc(compareOf(s.depthFunc));
    if (s.blend) glEnable(GL_BLEND); else glDisable(GL_BLEND);
    glBlendFunc(blendOf(s.srcBlend), blendOf(s.destBlend));
    if (s.stencil) glEnable(GL_STENCIL_TEST); else glDisable(GL_STENCIL_TEST);
    // front: clockwise on the screen (GL_BACK); back: counter-clockwise (GL_FRONT).
    const GpuStencilSide& ccw = s.twoSidedStencil ? s.back : s.front;
    glStencilFuncSeparate(GL_BACK, compareOf(s.front.func), (GLint)s.stencilRef, s.stencilMask);
    glStencilFuncSeparate(GL_FRONT, compareOf(ccw.func), (GLint)s.stencilRef, s.stencilMask);
    glStencilOpSeparate(GL_BACK, stencilOpOf(s.front.fail), stencilOpOf(s.front.depthFail),
                        stencilOpOf(s.front.pass));
    glStencilOpSeparate(GL_FRONT, stencilOpOf(ccw.fail), stencilOpOf(ccw.depthFail), stencilOpOf(ccw.pass));
    glStencilMask(s.stencilWriteMask);
    if (s.slopeDepthBias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // The bias grows with the polygon's slope alone; the constant part stays 0.
        glPolygonOffset(s.slopeDepthBias, 0.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // Bits 1, 2, 4 and 8 are red, green, blue and alpha, so 7 writes colour and keeps alpha.
    glColorMask((s.colorWriteMask & 1) != 0, (s.colorWriteMask & 2) != 0, (s.colorWriteMask & 4) != 0,
                (s.colorWriteMask & 8) != 0);
}

// The common step of the draw calls. It leaves the layout's vertex array bound, and the caller
// then attaches its buffers to it. Render state and program are not touched, as they are already
// in OpenGL.
void beforeDraw(GpuLayout layout)
{
    applyTargets();
    applyConstants();
    glBindVertexArray(g_dev.vaos[(uint32_t)layout]);
}

// The queries of pass timing live on the context: dropped with it, unread
// frames and all.
void dropTimingQueries()
{
    PassTiming& t = g_timing;
    for (const std::vector<TimedPass>& frame : t.closed)
        for (const TimedPass& p : frame) t.freeQueries.insert(t.freeQueries.end(), {p.begin, p.end});
    for (const TimedPass& p : t.frame) t.freeQueries.insert(t.freeQueries.end(), {p.begin, p.end});
    if (!t.freeQueries.empty()) glDeleteQueries((GLsizei)t.freeQueries.size(), t.freeQueries.data());
    t.freeQueries.clear();
    t.closed.clear();
    t.frame.clear();
    t.passOpen = false;
}

// The timestamp is taken by the device once the commands issued before it are done, so the result
// arrives later and reading it at once would stall.
GLuint timestampQuery()
{
    PassTiming& t = g_timing;
    GLuint q = 0;
    if (!t.freeQueries.empty()) {
        q = t.freeQueries.back();
        t.freeQueries.pop_back();
    } else {
        glGenQueries(1, &q);
    }
    glQueryCounter(q, GL_TIMESTAMP);
    return q;
}

// Asks without waiting. It is meant for closed frames, whose passes have both queries;
// gpuEndPassFrame sees to that by ending the open pass first.
bool timedFrameReady(const std::vector<TimedPass>& frame)
{
    for (const TimedPass& p : frame)
        for (GLuint q : {p.begin, p.end}) {
            GLuint ready = 0;
            glGetQueryObjectuiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
            if (!ready) return false;
        }
    return true;
}

// Adds a closed frame into the totals (waiting for its results) and frees its queries.
void readTimedFrame(const std::vector<TimedPass>& frame)
{
    PassTiming& t = g_timing;
    for (const TimedPass& p : frame) {
        GLuint64 begin = 0, end = 0;
        glGetQueryObjectui64v(p.begin, GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(p.end, GL_QUERY_RESULT, &end);
        GLuint64 pixels = 0;
        if (p.pixels) {
            glGetQueryObjectui64v(p.pixels, GL_QUERY_RESULT, &pixels);
            glDeleteQueries(1, &p.pixels);
        }
        // Given back before the name is looked up, so a pass that finds no room in the totals
        // still returns its queries.
        t.freeQueries.insert(t.freeQueries.end(), {p.begin, p.end});
        uint32_t i = 0;
        while (i < t.names && std::strcmp(t.totals[i].name, p.name) != 0) ++i;
        // Passes are added up by name: two passes of the same name taking 1.5 and 0.5 ms in one
        // frame give 2.0 ms and a count of 2. To get a mean per frame, divide by the frame count
        // instead.
        if (i == t.names) {
            if (t.names == kGpuPassNames) continue;  // more names than the totals hold
            t.totals[t.names++] = GpuPassTime{p.name, 0.0, 0.0, 0, 0};
        }
        // Device timestamps in nanoseconds; an end before its begin counts 0.
        t.totals[i].deviceMs += end > begin ? (double)(end - begin) / 1e6 : 0.0;
        t.totals[i].submitMs += p.submitMs;
        t.totals[i].pixelsShaded += pixels;
        ++t.totals[i].count;
    }
    ++t.frames;
}

// Returns 0 on failure, after printing the log and deleting the shader, so a caller has nothing to
// clean up. The log is cut to the size of the local buffer.
GLuint compileShader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        fprintf(stderr, "shader compile failed: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// The bytes from one vertex to the next, to be kept in step with makeLayouts. Draw is 12 for the
// position, 4 for the colour and 8 for the texture coordinates, 24 in total.
uint32_t gpuLayoutStride(GpuLayout layout)
{
    switch (layout) {
    case GpuLayout::Position: return 12;
    case GpuLayout::Draw: return 24;
    case GpuLayout::Mesh: return 40;
    case GpuLayout::Box: return 44;
    case GpuLayout::Ring: return 52;
    default: return 0;
    }
}

GpuResult gpuCreateDevice(int32_t width, int32_t height, bool vsync)
{
    // On a live device this is a reset: the context and the textures, buffers and programs made on
    // it are kept.
    if (g_dev.context) return gpuResetDevice(width, height, vsync);
    if (g_failNextCreate) {
        // The flag is cleared as it is used, so one request fails one creation and the next
        // attempt goes through.
        g_failNextCreate = false;
        return GpuResult::Failed;
    }
    g_dev.context = createGlContext();
    if (!g_dev.context) return GpuResult::Failed;
    SDL_GL_MakeCurrent(g_window, g_dev.context);
    // Version 4.5 brings in the object functions without binding and glClipControl, on which the
    // rest relies.
    if (epoxy_gl_version() < 45 || !epoxy_is_desktop_gl()) {
        gpuReleaseDevice();
        return GpuResult::Failed;
    }
    const char* vendor = (const char*)glGetString(GL_VENDOR);
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    const char* version = (const char*)glGetString(GL_VERSION);
    g_dev.adapter = renderer ? renderer : "";
    g_dev.driver = std::string(vendor ? vendor : "") + " " + (version ? version : "");
    // Clip depth runs 0 to 1, as the projection matrices produce it, and the origin is at the top,
    // so row 0 of a target is its top row.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glCreateFramebuffers(1, &g_dev.drawFbo);
    glCreateFramebuffers(1, &g_dev.readFbo);
    glCreateFramebuffers(1, &g_dev.blitFbo);
    makeLayouts();
    glCreateBuffers(1, &g_dev.streamBuffer);
    glCreateBuffers(2, g_dev.constantBuffers);
    for (int i = 0; i < 2; ++i) {
        glNamedBufferData(g_dev.constantBuffers[i], sizeof(g_dev.constants[i]), nullptr, GL_DYNAMIC_DRAW);
        // The stage number is also the uniform block binding: 0 for vertex constants, 1 for pixel
        // constants. Shaders have to declare their blocks accordingly.
        glBindBufferBase(GL_UNIFORM_BUFFER, (GLuint)i, g_dev.constantBuffers[i]);
        g_dev.constantsDirty[i] = true;
    }
    g_dev.maxAnisotropy = 1;
    if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
        GLfloat most = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        g_dev.maxAnisotropy = most >= 1.0f ? (uint32_t)most : 1u;
    }
    if (g_dev.maxAnisotropy < 2) logInt("no anisotropic filtering: linear", 0);
    g_dev.pipelineStatistics = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
    glCreateSamplers(kGpuSamplerCount, g_dev.samplers);
    for (uint32_t i = 0; i < kGpuSamplerCount; ++i) {
        glBindSampler(i, g_dev.samplers[i]);
        // Has to come after maxAnisotropy is known, since gpuSetSamplerState limits its setting by
        // it.
        gpuSetSamplerState(i, GpuSamplerState());
    }
    // Rows are then taken as packed without padding, so formats with narrow pixels and odd widths
    // still transfer at the exact row size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDisable(GL_SCISSOR_TEST);
    if (!makeBackBuffer(width, height)) {
        gpuReleaseDevice();
        return GpuResult::Failed;
    }
    g_dev.vsync = vsync;
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    g_dev.targets[0] = g_dev.targets[1] = nullptr;
    g_dev.depth = nullptr;
    g_dev.targetsDirty = true;
    g_dev.state = GpuRenderState();
    // Sent once in full, so that OpenGL and the recorded state agree from the start.
    applyState(g_dev.state);
    gpuSetViewport(0, 0, width, height);
    return GpuResult::Ok;
}

GpuResult gpuResetDevice(int32_t width, int32_t height, bool vsync)
{
    if (!g_dev.context) return GpuResult::Failed;
    // The forced failure counts only while the device is lost; an ordinary resize still succeeds.
    if (g_lost && g_resetFails) return GpuResult::Failed;
    g_lost = false;
    g_lossPending = false;
    // Targets fall back to the back buffer without depth, so callers have to set theirs again
    // after a reset. The render state and the samplers are kept.
    g_dev.targets[0] = g_dev.targets[1] = nullptr;
    g_dev.depth = nullptr;
    g_dev.targetsDirty = true;
    if (!makeBackBuffer(width, height)) return GpuResult::Failed;
    g_dev.vsync = vsync;
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    gpuSetViewport(0, 0, width, height);
    return GpuResult::Ok;
}

void gpuReleaseDevice()
{
    if (!g_dev.context) return;
    // The objects are deleted while their context is still there; after destroyGlContext the calls
    // would have nothing to act on. Textures and buffers held by callers can be released later,
    // which then just clears their handles.
    gpuReleaseTexture(g_dev.backBuffer);
    glDeleteFramebuffers(1, &g_dev.drawFbo);
    glDeleteFramebuffers(1, &g_dev.readFbo);
    glDeleteFramebuffers(1, &g_dev.blitFbo);
    glDeleteVertexArrays((GLsizei)GpuLayout::Count, g_dev.vaos);
    glDeleteBuffers(1, &g_dev.streamBuffer);
    glDeleteBuffers(2, g_dev.constantBuffers);
    glDeleteSamplers(kGpuSamplerCount, g_dev.samplers);
    dropTimingQueries();
    destroyGlContext(g_dev.context);
    g_dev = DeviceState();
    g_lost = false;
    g_lossPending = false;
}

bool gpuDeviceExists() { return g_dev.context != nullptr; }

// With 2 lost polls it answers DeviceLost, DeviceLost and from then on DeviceNotReset, until
// gpuResetDevice succeeds in clearing the loss.
GpuResult gpuTestCooperativeLevel()
{
    if (!g_lost) return GpuResult::Ok;
    if (g_lostPolls > 0) {
        --g_lostPolls;
        return GpuResult::DeviceLost;
    }
    return GpuResult::DeviceNotReset;
}

const char* gpuAdapterDescription() { return g_dev.adapter.c_str(); }
const char* gpuDriverName() { return g_dev.driver.c_str(); }

// Nothing happens until the next gpuPresent, which reports the loss. Only from there are the polls
// counted down.
void gpuForceDeviceLoss(int32_t lostPolls, bool resetFails)
{
    g_lossPending = true;
    g_lostPolls = lostPolls;
    g_resetFails = resetFails;
}

void gpuFailNextCreate() { g_failNextCreate = true; }
void gpuRefuseFormat(GpuFormat format) { g_refusedFormat = format; }

bool gpuCreateTexture(GpuTexture& tex, uint32_t width, uint32_t height, GpuFormat format, uint32_t levels,
                      bool renderTarget)
{
    // The old texture is gone whatever happens next. On failure tex is left empty except for its
    // name, so testing id is enough.
    gpuReleaseTexture(tex);
    FormatInfo info = formatInfo(format);
    if (!g_dev.context || info.internal == 0 || width == 0 || height == 0) return false;
    if (renderTarget && format == g_refusedFormat) return false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width > (uint32_t)maxSize || height > (uint32_t)maxSize) return false;
    uint32_t chain = 1;
    // Counts the halvings of the longer side down to 1: 256 x 64 has 9 levels. A request for 0
    // levels means the full chain, and larger requests are cut to it.
    for (uint32_t s = width > height ? width : height; s > 1; s >>= 1) ++chain;
    if (levels == 0 || levels > chain) levels = chain;
    // Empties errors left by earlier calls, so that the test after the allocation speaks for this
    // texture alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &id);
    // The storage is immutable: a new size or format needs a new texture, which is why creation
    // releases the old one.
    glTextureStorage2D(id, (GLsizei)levels, info.internal, (GLsizei)width, (GLsizei)height);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &id);
        return false;
    }
    if (format == GpuFormat::X8R8G8B8) {
        // The unused byte reads as opaque.
        glTextureParameteri(id, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    tex.id = id;
    tex.width = width;
    tex.height = height;
    tex.levels = levels;
    tex.format = format;
    return true;
}

bool gpuCreateMultisampleTexture(GpuTexture& tex, uint32_t width, uint32_t height, GpuFormat format, uint32_t samples)
{
    gpuReleaseTexture(tex);
    FormatInfo info = formatInfo(format);
    // One sample or none is refused; such a texture comes from gpuCreateTexture. The sample count
    // stored below is what gpuStretchRect tests to recognise a resolve.
    if (!g_dev.context || info.internal == 0 || width == 0 || height == 0 || samples < 2) return false;
    if (format == g_refusedFormat) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &id);
    glTextureStorage2DMultisample(id, (GLsizei)samples, info.internal, (GLsizei)width, (GLsizei)height, GL_TRUE);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &id);
        return false;
    }
    tex.id = id;
    tex.width = width;
    tex.height = height;
    tex.levels = 1;
    tex.format = format;
    tex.samples = samples;
    return true;
}

uint32_t gpuMaxSamples()
{
    if (!g_dev.context) return 0;
    GLint colour = 0, depth = 0;
    // OpenGL lists the supported counts in descending order, so asking for one value returns the
    // highest. The smaller of colour and depth is used because the two are drawn into together and
    // must match.
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, GL_RGBA8, GL_SAMPLES, 1, &colour);
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, GL_DEPTH24_STENCIL8, GL_SAMPLES, 1, &depth);
    GLint most = colour < depth ? colour : depth;
    return most > 0 ? (uint32_t)most : 0;
}

uint32_t gpuIncompleteTargetCount() { return g_incompleteTargets.count; }

const char* gpuLastIncompleteTarget() { return g_incompleteTargets.last.c_str(); }

void gpuReleaseTexture(GpuTexture& tex)
{
    if (tex.id && g_dev.context) {
        // Takes the texture out of the slots before it is deleted, so no draw follows a pointer to
        // a released texture. Slot 0 then falls back to the back buffer.
        for (uint32_t i = 0; i < kGpuRenderTargets; ++i)
            if (g_dev.targets[i] == &tex) g_dev.targets[i] = nullptr;
        if (g_dev.depth == &tex) g_dev.depth = nullptr;
        g_dev.targetsDirty = true;
        GLuint id = tex.id;
        glDeleteTextures(1, &id);
    }
    // The name survives the release, so a texture created again in the same object still shows up
    // by name in reports.
    const char* name = tex.name;
    tex = GpuTexture();
    tex.name = name;
}

void gpuUploadTexture(const GpuTexture& tex, const uint32_t* pixels, uint32_t pitchWords)
{
    if (!tex.id || !pixels) return;
    // pitchWords is the distance between rows in 32-bit pixels, so a source may be wider than the
    // texture. It is set back to 0 below because the setting is global and would skew other
    // uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)pitchWords);
    if (tex.format == GpuFormat::R32U)
        glTextureSubImage2D(tex.id, 0, 0, 0, (GLsizei)tex.width, (GLsizei)tex.height, GL_RED_INTEGER, GL_UNSIGNED_INT, pixels);
    else
        glTextureSubImage2D(tex.id, 0, 0, 0, (GLsizei)tex.width, (GLsizei)tex.height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void gpuGenerateMipmaps(const GpuTexture& tex)
{
    // Uploads write level 0 alone, so this is to be called after them when the texture has more
    // levels.
    if (tex.id && tex.levels > 1) glGenerateTextureMipmap(tex.id);
}

bool gpuReadTexture(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out)
{
    // The rectangle has to lie fully inside level 0; nothing is clipped, and out is left untouched
    // on failure. It needs room for w * h words, packed without row padding.
    if (!tex.id || w <= 0 || h <= 0 || x < 0 || y < 0 || (uint32_t)(x + w) > tex.width ||
        (uint32_t)(y + h) > tex.height || formatInfo(tex.format).depth)
        return false;
    // Mesa's software driver may hand out a texture's pixels while frames
    // that draw into it are still queued (seen after a frame whose fence was
    // still pending): wait for the device before reading.
    glFinish();
    glGetTextureSubImage(tex.id, 0, x, y, 0, w, h, 1, GL_BGRA, GL_UNSIGNED_BYTE, (GLsizei)((size_t)w * h * 4), out);
    return true;
}

bool gpuReadTextureRGBA(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, float* out)
{
    if (!tex.id || w <= 0 || h <= 0 || x < 0 || y < 0 || (uint32_t)(x + w) > tex.width ||
        (uint32_t)(y + h) > tex.height || formatInfo(tex.format).depth)
        return false;
    // Takes four floats, 16 bytes, per pixel, so out needs 4 * w * h floats.
    glGetTextureSubImage(tex.id, 0, x, y, 0, w, h, 1, GL_RGBA, GL_FLOAT, (GLsizei)((size_t)w * h * 16), out);
    return true;
}

bool gpuReadTextureRG(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, float* out)
{
    if (!tex.id || w <= 0 || h <= 0 || x < 0 || y < 0 || (uint32_t)(x + w) > tex.width ||
        (uint32_t)(y + h) > tex.height || formatInfo(tex.format).depth)
        return false;
    glFinish();  // as in gpuReadTexture
    glGetTextureSubImage(tex.id, 0, x, y, 0, w, h, 1, GL_RG, GL_FLOAT, (GLsizei)((size_t)w * h * 8), out);
    return true;
}

void gpuCopyTexture(const GpuTexture& from, const GpuTexture& to)
{
    if (!from.id || !to.id) return;
    // Copies the top left part both textures share, level 0 only. The bits are copied without
    // conversion, so the two formats need the same pixel size.
    uint32_t w = from.width < to.width ? from.width : to.width;
    uint32_t h = from.height < to.height ? from.height : to.height;
    glCopyImageSubData(from.id, GL_TEXTURE_2D, 0, 0, 0, 0, to.id, GL_TEXTURE_2D, 0, 0, 0, 0, (GLsizei)w, (GLsizei)h, 1);
}

void gpuStretchRect(const GpuTexture& from, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, const GpuTexture& to,
                    int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1, bool linear)
{
    if (!from.id || !to.id) return;
    // A resolve takes no scaling and no filter of its own.
    if (from.samples > 1) linear = false;
    // Two framebuffers of its own are used, so the drawing framebuffer, its targets and their
    // dirty flag stay as they are.
    glNamedFramebufferTexture(g_dev.readFbo, GL_COLOR_ATTACHMENT0, from.id, 0);
    glNamedFramebufferTexture(g_dev.blitFbo, GL_COLOR_ATTACHMENT0, to.id, 0);
    glBlitNamedFramebuffer(g_dev.readFbo, g_dev.blitFbo, sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, GL_COLOR_BUFFER_BIT,
                           linear ? GL_LINEAR : GL_NEAREST);
}

bool gpuCreateBuffer(GpuBuffer& buffer, uint32_t bytes)
{
    gpuReleaseBuffer(buffer);
    if (!g_dev.context) return false;
    GLuint id = 0;
    glCreateBuffers(1, &id);
    // An empty buffer still gets one byte of storage and a valid id, while bytes records 0, so an
    // upload to it is cut to nothing.
    glNamedBufferData(id, bytes ? bytes : 1, nullptr, GL_STATIC_DRAW);
    buffer.id = id;
    buffer.bytes = bytes;
    return true;
}

void gpuUploadBuffer(const GpuBuffer& buffer, const void* data, uint32_t bytes)
{
    if (!buffer.id || bytes == 0) return;
    // Data beyond the buffer's size is cut off instead of failing the whole upload; the buffer
    // does not grow.
    if (bytes > buffer.bytes) bytes = buffer.bytes;
    glNamedBufferSubData(buffer.id, 0, bytes, data);
}

void gpuReleaseBuffer(GpuBuffer& buffer)
{
    if (buffer.id && g_dev.context) {
        GLuint id = buffer.id;
        glDeleteBuffers(1, &id);
    }
    buffer = GpuBuffer();
}

const GpuTexture& gpuBackBuffer() { return g_dev.backBuffer; }

void gpuSetRenderTarget(uint32_t index, const GpuTexture* target)
{
    if (index >= kGpuRenderTargets) return;
    // The pointer is taken without a look at the texture; an unsuitable combination shows up when
    // applyTargets checks it at the next draw or clear.
    g_dev.targets[index] = target;
    g_dev.targetsDirty = true;
}

const GpuTexture* gpuCurrentRenderTarget(uint32_t index)
{
    return index < kGpuRenderTargets ? g_dev.targets[index] : nullptr;
}

const GpuTexture* gpuCurrentDepthStencil() { return g_dev.depth; }

void gpuSetDepthStencil(const GpuTexture* depth)
{
    g_dev.depth = depth;
    g_dev.targetsDirty = true;
}

void gpuSetClipBelowZero(bool on)
{
    if (!g_dev.context) return;
    if (on)
        glEnable(GL_CLIP_DISTANCE0);
    else
        glDisable(GL_CLIP_DISTANCE0);
}

void gpuSetViewport(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Kept beside the OpenGL setting because gpuClear limits itself to this rectangle.
    g_dev.viewport[0] = x;
    g_dev.viewport[1] = y;
    g_dev.viewport[2] = w;
    g_dev.viewport[3] = h;
    if (g_dev.context) {
        glViewport(x, y, w, h);
        glDepthRangef(0.0f, 1.0f);
    }
}

void gpuClear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil)
{
    if (!g_dev.context) return;
    applyTargets();
    // glClear ignores the viewport, so the scissor confines it to the viewport's rectangle. The
    // test is off everywhere else, and leaving it on would also cut the copies between
    // framebuffers.
    glEnable(GL_SCISSOR_TEST);
    glScissor(g_dev.viewport[0], g_dev.viewport[1], g_dev.viewport[2], g_dev.viewport[3]);
    // Clears obey the write masks, so a mask left by the last pass would hold back part of the
    // clear. applyState at the end puts the recorded masks back.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    GLbitfield mask = 0;
    if (flags & kGpuClearTarget) {
        // The colour is 0xAARRGGBB: 0xFF804000 gives red 128 / 255, green 64 / 255, blue 0 and
        // alpha 1.
        glClearColor((float)((colour >> 16) & 255) / 255.0f, (float)((colour >> 8) & 255) / 255.0f,
                     (float)(colour & 255) / 255.0f, (float)(colour >> 24) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & kGpuClearDepth) && g_dev.depth) {
        glClearDepthf(depth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & kGpuClearStencil) && g_dev.depth) {
        glClearStencil((GLint)stencil);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask) glClear(mask);
    glDisable(GL_SCISSOR_TEST);
    applyState(g_dev.state);
}

void gpuSetRenderState(const GpuRenderState& state)
{
    g_dev.state = state;
    if (g_dev.context) applyState(state);
}

void gpuSetSamplerState(uint32_t stage, const GpuSamplerState& s)
{
    if (stage >= kGpuSamplerCount || !g_dev.context) return;
    g_dev.samplerStates[stage] = s;
    GLuint sampler = g_dev.samplers[stage];
    bool anisotropic = s.minFilter == GpuFilter::Anisotropic && g_dev.maxAnisotropy > 1;
    // Without anisotropic filtering the minification is linear.
    bool linearMin = s.minFilter == GpuFilter::Linear || s.minFilter == GpuFilter::Anisotropic;
    // Without a mip filter just the base level is read. The two tests below replace this value
    // with one that also says how levels are chosen or mixed.
    GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (s.mipFilter == GpuFilter::Point) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (s.mipFilter == GpuFilter::Linear) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, s.magFilter == GpuFilter::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, addressOf(s.addressU));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, addressOf(s.addressV));
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, s.lodBias);
    const float border[4] = {(float)((s.borderColour >> 16) & 255) / 255.0f, (float)((s.borderColour >> 8) & 255) / 255.0f,
                             (float)(s.borderColour & 255) / 255.0f, (float)(s.borderColour >> 24) / 255.0f};
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    // With comparison on, a lookup returns how far the reference is less than or equal to the
    // stored depth, not the depth itself, so the shader needs a shadow sampler for it.
    glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, s.compareDepth ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
    glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    if (g_dev.maxAnisotropy > 1) {
        // Limited by the device and at least 1: asking for 16 where 8 is the most gives 8, and 0
        // gives 1. It is written for other filters too, so a stage that was anisotropic before
        // goes back to 1.
        uint32_t a = anisotropic ? (s.maxAnisotropy < g_dev.maxAnisotropy ? s.maxAnisotropy : g_dev.maxAnisotropy) : 1;
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, (float)(a > 0 ? a : 1));
    }
}

const GpuRenderState& gpuCurrentRenderState() { return g_dev.state; }

const GpuSamplerState& gpuCurrentSamplerState(uint32_t stage)
{
    // A stage out of range answers with stage 0, so the reference is valid for any argument.
    return g_dev.samplerStates[stage < kGpuSamplerCount ? stage : 0];
}

uint32_t gpuMaxAnisotropy() { return g_dev.maxAnisotropy; }

bool gpuCountsPixels() { return g_dev.context && g_dev.pipelineStatistics; }

void gpuSetTexture(uint32_t stage, const GpuTexture* tex)
{
    if (stage >= kGpuSamplerCount || !g_dev.context) return;
    glBindTextureUnit(stage, tex ? tex->id : 0);
}

uint32_t gpuCompileStage(bool vertex, const char* source)
{
    if (!g_dev.context || !source) return 0;
    return compileShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, source);
}

void gpuReleaseStage(uint32_t& stage)
{
    if (stage && g_dev.context) glDeleteShader(stage);
    stage = 0;
}

uint32_t gpuCreateProgram(const char* vertexSource, const char* fragmentSource)
{
    if (!g_dev.context) return 0;
    // Both stages are compiled even if the first fails, so one run reports the errors of both.
    // They can be released after linking because the program keeps its own code.
    uint32_t vs = gpuCompileStage(true, vertexSource);
    uint32_t fs = gpuCompileStage(false, fragmentSource);
    uint32_t program = vs && fs ? gpuLinkProgram(vs, fs) : 0;
    gpuReleaseStage(vs);
    gpuReleaseStage(fs);
    return program;
}

uint32_t gpuLinkProgram(uint32_t vs, uint32_t fs)
{
    if (!g_dev.context || !vs || !fs) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Detaching lets the stages be deleted at once or linked into further programs; an attached
    // shader would live as long as the program.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        fprintf(stderr, "program link failed: %s\n", log);
        glDeleteProgram(program);
        return 0;
    }
    // Ties the samplers tex0, tex1 and so on to the texture units of the same number once, at link
    // time. A name the shader does not use has location -1 and is passed over. The single digit
    // limits this scheme to ten units.
    for (int i = 0; i < (int)kGpuStages; ++i) {
        char name[8] = {'t', 'e', 'x', (char)('0' + i), 0};
        GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glProgramUniform1i(program, location, i);
    }
    GLint vertexTexture = glGetUniformLocation(program, "vtex0");
    if (vertexTexture >= 0) glProgramUniform1i(program, vertexTexture, (GLint)kGpuVertexStage);
    return program;
}

void gpuReleaseProgram(uint32_t& program)
{
    if (program && g_dev.context) glDeleteProgram(program);
    program = 0;
}

void gpuSetProgram(uint32_t program)
{
    if (g_dev.context) glUseProgram(program);
}

void gpuSetVertexConstant(uint32_t reg, const float value[4])
{
    if (reg >= kGpuRegisters) return;
    // Writes to the copy in memory; the device sees it with the next draw. Several changes to one
    // register between draws leave just the last.
    std::memcpy(g_dev.constants[0][reg], value, 16);
    g_dev.constantsDirty[0] = true;
}

void gpuSetPixelConstant(uint32_t reg, const float value[4])
{
    if (reg >= kGpuRegisters) return;
    std::memcpy(g_dev.constants[1][reg], value, 16);
    g_dev.constantsDirty[1] = true;
}

void gpuSetVertexMatrix(uint32_t reg, const float m[4][4])
{
    // The rows go to four registers from reg on, so the shader reads them in the row order used by
    // the camera code. Rows past the last register are dropped one by one.
    for (uint32_t r = 0; r < 4; ++r) gpuSetVertexConstant(reg + r, m[r]);
}

void gpuDrawTrianglesUP(GpuLayout layout, const void* vertices, uint32_t vertexCount)
{
    if (!g_dev.context || vertexCount < 3) return;
    uint32_t stride = gpuLayoutStride(layout);
    uint32_t bytes = vertexCount * stride;
    // Orphan the stream buffer every draw: the device never waits on the last one.
    glNamedBufferData(g_dev.streamBuffer, bytes, vertices, GL_STREAM_DRAW);
    beforeDraw(layout);
    GLuint vao = g_dev.vaos[(uint32_t)layout];
    // The vertex array is shared by the draws of this layout, and another draw may have left a
    // different buffer in it, so the buffer is attached anew each time.
    glVertexArrayVertexBuffer(vao, 0, g_dev.streamBuffer, 0, (GLsizei)stride);
    // Left-over vertices that make no full triangle are dropped: 8 become 6.
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(vertexCount / 3 * 3));
    ++g_drawCalls;
}

namespace {

void drawIndexed(GpuLayout layout, const GpuBuffer& vertices, const GpuBuffer& indices, uint32_t firstIndex,
                 uint32_t indexCount, uint32_t indexBytes)
{
    if (!g_dev.context || !vertices.id || !indices.id || indexCount < 3) return;
    beforeDraw(layout);
    GLuint vao = g_dev.vaos[(uint32_t)layout];
    glVertexArrayVertexBuffer(vao, 0, vertices.id, 0, (GLsizei)gpuLayoutStride(layout));
    glVertexArrayElementBuffer(vao, indices.id);
    // The last argument is a byte offset into the index buffer, not a pointer: index 300 is byte
    // 600 with 2-byte indices and byte 1200 with 4-byte ones.
    glDrawElements(GL_TRIANGLES, (GLsizei)(indexCount / 3 * 3), indexBytes == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   (const void*)((size_t)firstIndex * indexBytes));
    ++g_drawCalls;
}

}  // namespace

void gpuDrawIndexed(GpuLayout layout, const GpuBuffer& vertices, const GpuBuffer& indices, uint32_t firstIndex,
                    uint32_t indexCount)
{
    drawIndexed(layout, vertices, indices, firstIndex, indexCount, 2);
}

void gpuDrawIndexed32(GpuLayout layout, const GpuBuffer& vertices, const GpuBuffer& indices, uint32_t firstIndex,
                      uint32_t indexCount)
{
    drawIndexed(layout, vertices, indices, firstIndex, indexCount, 4);
}

void gpuDrawArrays(GpuLayout layout, const GpuBuffer& vertices, uint32_t firstVertex, uint32_t vertexCount)
{
    if (!g_dev.context || !vertices.id || vertexCount < 3) return;
    beforeDraw(layout);
    GLuint vao = g_dev.vaos[(uint32_t)layout];
    glVertexArrayVertexBuffer(vao, 0, vertices.id, 0, (GLsizei)gpuLayoutStride(layout));
    // firstVertex counts vertices, not bytes, and need not be a multiple of 3; triangles are
    // formed from there on.
    glDrawArrays(GL_TRIANGLES, (GLint)firstVertex, (GLsizei)(vertexCount / 3 * 3));
    ++g_drawCalls;
}

GpuResult gpuPresent(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0, int32_t dy0, int32_t dx1,
                     int32_t dy1)
{
    if (!g_dev.context) return GpuResult::Failed;
    if (g_lossPending) {
        // The pending flag turns into a lasting loss. This and later presents show nothing until a
        // reset clears g_lost.
        g_lossPending = false;
        g_lost = true;
        return GpuResult::DeviceLost;
    }
    if (g_lost) return GpuResult::DeviceLost;
    const int32_t rects[8] = {sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1};
    std::memcpy(g_lastPresent, rects, sizeof(rects));
    // The rectangles are in the rows of the surface that is really there,
    // which need not be the size SDL reports for the window.
    int32_t winW = 0, winH = 0;
    windowDrawableSize(winW, winH);
    // Some drivers (Mesa's software path on X11) measure the window only at
    // a swap, so the first frame after a size change would still go into
    // buffers of the old size: then copy and swap twice.
    bool resized = winW != g_dev.presentWidth || winH != g_dev.presentHeight;
    // The size starts at 0 x 0, so the first present on a new device also counts as a resize and
    // swaps twice.
    g_dev.presentWidth = winW;
    g_dev.presentHeight = winH;
    glNamedFramebufferTexture(g_dev.readFbo, GL_COLOR_ATTACHMENT0, g_dev.backBuffer.id, 0);
    // The part of the window outside the destination is black, whatever
    // colour mask the last pass left.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A plain clear while bound: Mesa ignores glClearBuffer and the named
    // clear on the window's framebuffer of the offscreen surface.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The flip subtracts the rows from the window's height: with a height of 720, the destination
    // rows 0 to 720 become 720 to 0. The clear is inside the loop because each swap may bring up a
    // different buffer.
    for (int pass = resized ? 2 : 1; pass > 0; --pass) {
        glClear(GL_COLOR_BUFFER_BIT);
        // The window's rows run bottom-up: flip while copying.
        glBlitNamedFramebuffer(g_dev.readFbo, 0, sx0, sy0, sx1, sy1, dx0, winH - dy0, dx1, winH - dy1,
                               GL_COLOR_BUFFER_BIT, GL_NEAREST);
        presentFrame();
    }
    // applyTargets binds the drawing framebuffer only after a change of targets, so without this
    // line the next draws would go to the window. applyState then restores the colour mask opened
    // above.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_dev.drawFbo);
    applyState(g_dev.state);
    return GpuResult::Ok;
}

uint32_t gpuDrawCallCount() { return g_drawCalls; }

void gpuLastPresent(int32_t rects[8]) { std::memcpy(rects, g_lastPresent, sizeof(g_lastPresent)); }

void gpuWindowSize(int32_t& width, int32_t& height) { windowDrawableSize(width, height); }

void gpuIssueQuery(GpuQuery& query)
{
    if (!g_dev.context) return;
    // A query holds one fence, so asking again drops the older one and the answer is about the
    // work issued up to now.
    gpuReleaseQuery(query);
    query.fence = (void*)glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

GpuResult gpuPollQuery(GpuQuery& query)
{
    // Forced busy answers come first and use up one poll each, even when there is no fence.
    if (g_busyPolls > 0) {
        --g_busyPolls;
        return GpuResult::Busy;
    }
    if (!query.fence || !g_dev.context) return GpuResult::Ok;
    // A timeout of 0 asks without waiting. The flush bit makes sure the fence is really sent to
    // the device, or polling could go on for ever. A failed wait counts as finished, so callers do
    // not hang on it.
    GLenum r = glClientWaitSync((GLsync)query.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    return r == GL_TIMEOUT_EXPIRED ? GpuResult::Busy : GpuResult::Ok;
}

void gpuReleaseQuery(GpuQuery& query)
{
    if (query.fence && g_dev.context) glDeleteSync((GLsync)query.fence);
    query.fence = nullptr;
}

void gpuForceBusy(int32_t polls) { g_busyPolls = polls; }

void gpuWaitQuery(GpuQuery& query)
{
    while (g_busyPolls > 0) --g_busyPolls;
    if (!query.fence || !g_dev.context) return;
    // Waits in steps of one second, repeating while the time merely ran out; a signal or an error
    // ends the loop.
    while (glClientWaitSync((GLsync)query.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
    }
}

void gpuSetPassTiming(bool on)
{
    // Closes the running pass while it can still be completed, so that its frame is not left with
    // a missing end query.
    if (!on) gpuEndPass();
    g_timing.on = on;
}

bool gpuPassTiming() { return g_timing.on; }

void gpuBeginPass(const char* name)
{
    if (!g_timing.on || !g_dev.context) return;
    // Passes do not nest: starting one ends the one before. OpenGL also allows just one active
    // query of the pixel kind at a time.
    gpuEndPass();
    TimedPass p;
    p.name = name;
    p.begin = timestampQuery();
    if (g_dev.pipelineStatistics) {
        glGenQueries(1, &p.pixels);
        glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, p.pixels);
    }
    g_timing.frame.push_back(p);
    g_timing.passOpen = true;
    g_timing.passStart = std::chrono::steady_clock::now();
}

void gpuEndPass()
{
    PassTiming& t = g_timing;
    if (!t.passOpen || !g_dev.context) return;
    // Cleared first, so a second call does nothing. While the flag was set, frame had at least one
    // element, which makes back() valid.
    t.passOpen = false;
    TimedPass& p = t.frame.back();
    if (p.pixels) glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    p.end = timestampQuery();
    // The time this thread spent between begin and end, as opposed to the device time that the two
    // timestamps give.
    p.submitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t.passStart).count();
}

void gpuEndPassFrame()
{
    PassTiming& t = g_timing;
    if (!g_dev.context) return;
    gpuEndPass();
    if (t.frame.empty()) return;
    t.closed.push_back(std::move(t.frame));
    // A moved-from vector is valid but its contents are unspecified; clearing makes sure the next
    // frame starts empty.
    t.frame.clear();
    // Frames pile up here if nobody collects them. With the ninth the oldest is read, waiting if
    // need be, which keeps the number of queries bounded.
    while (t.closed.size() > kMaxUnreadTimedFrames) {
        readTimedFrame(t.closed.front());
        t.closed.pop_front();
    }
}

uint32_t gpuCollectPassTimes(bool wait)
{
    PassTiming& t = g_timing;
    if (!g_dev.context) return 0;
    uint32_t added = 0;
    // Goes from the oldest frame on and stops at the first that is not ready, since later frames
    // finish after it. With wait set it reads them all and may block.
    while (!t.closed.empty() && (wait || timedFrameReady(t.closed.front()))) {
        readTimedFrame(t.closed.front());
        t.closed.pop_front();
        ++added;
    }
    return added;
}

uint32_t gpuPassTimes(GpuPassTime out[kGpuPassNames])
{
    // out has to hold kGpuPassNames entries, though only the returned number is written. Frames
    // closed but not collected are not in the totals yet.
    for (uint32_t i = 0; i < g_timing.names; ++i) out[i] = g_timing.totals[i];
    return g_timing.names;
}

uint32_t gpuPassTimeFrames() { return g_timing.frames; }

void gpuClearPassTimes()
{
    PassTiming& t = g_timing;
    while (!t.closed.empty()) {
        // Closed frames are thrown away unread, so their times do not leak into the next
        // measurement; their timestamp queries are used again. The frame being drawn is kept and
        // counts towards the new totals.
        for (const TimedPass& p : t.closed.front()) {
            t.freeQueries.insert(t.freeQueries.end(), {p.begin, p.end});
            if (p.pixels) glDeleteQueries(1, &p.pixels);
        }
        t.closed.pop_front();
    }
    t.names = 0;
    t.frames = 0;
}
