// Hand-off to the renderer: every object's render mesh built from its convex
// meshes, the world's own mesh render objects, the per-frame hand-over of
// moved objects and ellipsoid instances, and the light switching of vehicle
// parts.
#include "physics/aphys.h"

#include "core/fatal.h"
#include "core/log.h"
#include "core/runclock.h"

bool (*g_carLightLookup)(uint32_t cari, CarLightState& out) = nullptr;

// ---------------------------------------------------------------- lights

int32_t lightMaterial(int32_t materiali, int32_t materialOverride, uint32_t cari)
{
    int32_t code = materialOverride != -1 ? materialOverride : materiali;
    if (code < 32 || code >= 41 || cari == 0xFFFFFFFFu) return code;
    CarLightState car;
    if (!g_carLightLookup || !g_carLightLookup(cari, car)) return code;
    if ((code == 33 || code == 35) && car.lights != 0) return code + 1;
    if (code == 37 && (double)car.brake > (double)0.1f) return 38;
    if (code == 39 && car.reversing != 0) return 40;
    return code;
}

// ---------------------------------------------------------------- render meshes

namespace {

// The material a mesh's render geometry is built under: every light part
// shares one code, and the display override wins.
int32_t renderMaterial(const AMESH& m)
{
    int32_t code = m.materiali;
    if (code >= 33 && code <= 40) code = 32;  // all light parts share one code in the mesh
    return m.materialOverride != -1 ? m.materialOverride : code;
}

// Corners of the polygon whose count entry is `entry`; a negative count (a cap
// of a cut, a face taken over by appending a mesh) has as many corners.
uint32_t polygonCorners(uint16_t entry)
{
    int32_t count = (int16_t)entry;
    return (uint32_t)(count < 0 ? -count : count);
}

// Whether the n corners of the polygon at `at` lie inside the list and name
// one of `vertexCount` vertices.
bool cornersInside(const AMESH& m, uint32_t at, uint32_t n, uint32_t vertexCount)
{
    if ((size_t)at + 1 + n > m.polys.size()) return false;
    for (uint32_t j = 0; j < n; ++j)
        if (m.polys[at + 1 + j] >= vertexCount) return false;
    return true;
}

// The renderer builds no geometry for a material outside its 64 codes.
bool drawnMaterial(int32_t code) { return code >= 0 && code < (int32_t)kMaterialCount; }

}  // namespace

void APHYSOBJ::updateRenderObject(uint32_t)
{
    renderObj.clear();
    bool worldData = state == Empty || state == Static;
    for (AMESH& m : ameshes) {
        int32_t display = renderMaterial(m);

        arcvector<float> uvs;
        if (display == 5) {
            // Planar texture coordinates from the local x and z of each corner;
            // polygons seen nearly edge-on from above get the texture's centre.
            uint32_t at = 0;
            while (at < m.polys.size()) {
                uint32_t n = polygonCorners(m.polys[at]);
                // A list that runs past its end or past the vertices is refused
                // by the builder; its coordinates are never needed.
                if (!cornersInside(m, at, n, m.verts.size())) break;
                float q = 0.0f;
                if (n >= 3) {
                    const vec3& c1 = m.verts[m.polys[at + 1]];
                    const vec3& c2 = m.verts[m.polys[at + 2]];
                    const vec3& c3 = m.verts[m.polys[at + 3]];
                    q = (c2.z - c1.z) * (c3.x - c1.x) - (c2.x - c1.x) * (c3.z - c1.z);
                }
                bool flat = !(q > 0.5f || q < -0.5f);
                for (uint32_t j = 0; j < n; ++j) {
                    const vec3& c = m.verts[m.polys[at + 1 + j]];
                    uvs.push_back(flat ? 0.5f : c.x);
                    uvs.push_back(flat ? 0.5f : c.z);
                }
                at += n + 1;
            }
        }
        uint32_t faces = m.firstCapOffset != 0 ? m.firstCapOffset : m.polys.size();
        const arcvector<Plane>& planes = worldData ? m.wplanes : m.planes;
        const arcvector<vec3>& points = worldData ? m.wverts : m.verts;
        bool dynamic = state == Sleeping || state == Active;
        // The vertex count is that of the list the mesh is built from: a moving
        // object may be built before it is first posed, with no world vertices.
        renderObj.buildPinnedMesh(planes, points, m.polys, points.size(), faces, m.polys.size(), dynamic,
                                  display, m.offset, uvs.empty() ? nullptr : uvs.first, uvs.size());
    }
    renderObj.centre = trans.pos;
    renderObj.radius = radius;
    renderObj.reindex();
}

void APHYSSCENE::updateRenderObjects()
{
    for (APHYSOBJ& obj : objs) obj.updateRenderObject(0xFFFFFFFFu);
}

void APHYSSCENE::rebuildMeshRenderObjects()
{
    meshRenderObjs.clear();
    for (uint32_t i = 0; i < staticMeshes.size(); ++i) {
        meshRenderObjs.pushDefault();
        buildMeshRenderObject(i);
    }
}

void APHYSSCENE::buildMeshRenderObject(uint32_t index)
{
    AMESH& m = staticMeshes[index];
    RenderObj& r = meshRenderObjs[index];
    m.updateWorldBox();
    // The mesh's auxiliary words carry its texture coordinates.
    const float* uvs = m.auxWords.empty() ? nullptr : reinterpret_cast<const float*>(m.auxWords.first);
    r.buildPinnedMesh(m.wplanes, m.wverts, m.polys, m.wverts.size(), m.polys.size(), m.polys.size(), false,
                      m.materiali, m.offset, uvs, m.auxWords.size());
    m.updateWorldBox();
    r.centre = (m.wboxMin + m.wboxMax) * 0.5f;
    r.radius = (m.wboxMax - m.wboxMin).len() * 0.5f;
}

// ---------------------------------------------------------------- per-frame hand-off

namespace {

bool sameTransform(const Transform& a, const Transform& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.pos == b.pos;
}

// Corners the renderer rewrites for one mesh (one vertex per polygon corner,
// caps included), or -1 when the lists cannot be walked safely: the renderer
// reads them through raw pointers.
int64_t rewrittenCorners(const AMESH& m)
{
    int64_t corners = 0;
    uint32_t face = 0;
    for (uint32_t at = 0; at < m.polys.size(); ++face) {
        uint32_t n = polygonCorners(m.polys[at]);
        if (!cornersInside(m, at, n, m.wverts.size()) || face >= m.wplanes.size()) return -1;
        corners += n;
        at += n + 1;
    }
    return corners;
}

// The stored entry keeps the renderer's "never handed over" pose, so the next
// hand-off writes a moving object's world vertices: its render mesh is built
// from its local vertices and would otherwise stand at the origin until the
// object first moves.
void addStoredEntry(ComboRender& renderer, APHYSOBJ& obj)
{
    if (obj.renderObj.radius == 0.0f) obj.updateRenderObject(0xFFFFFFFFu);
    renderer.addObject(&obj.renderEntry, obj.renderObj);
}

}  // namespace

void APHYSOBJ::submitMeshes(const RenderEntry& entry)
{
    ComboRender* renderer = g_renderer;
    if (!renderer || sameTransform(entry.transform, trans)) return;
    // The rewrite goes in place over the vertices the entry points at. An
    // entry that names no copy of the current scene, or meshes whose corners
    // no longer match that copy (changed since the scene was built), would
    // write over the neighbours in the batch: such an object waits for the
    // next rebuild.
    if (entry.batchIndex < 0 || entry.entryIndex >= renderer->sceneObjects.size()) return;
    RenderObj& copy = renderer->sceneObjects[entry.entryIndex];
    int64_t corners = 0;
    for (const AMESH& m : ameshes) {
        if (!drawnMaterial(renderMaterial(m))) continue;
        int64_t n = rewrittenCorners(m);
        if (n < 0) return;
        corners += n;
    }
    if (corners != (int64_t)copy.meshVertices.size()) return;

    RenderEntry running = entry;  // advances past each mesh
    running.transform = trans;
    for (AMESH& m : ameshes) {
        if (!drawnMaterial(renderMaterial(m))) continue;  // built no vertices
        int32_t code = lightMaterial(m.materiali, m.materialOverride, (uint32_t)cari);
        float u = 0.0f, v = 0.0f;
        if (code >= 33 && code <= 40) {
            u = (float)(code - 32) * 0.03125f + 0.015625f;
            v = 0.5f;
        }
        renderer->updateObjectVertices(running, m.wplanes.first, m.wverts.first, m.polys.first, m.wverts.size(),
                                       m.polys.size(), u, v);
    }
    copy.centre = trans.pos;
}

void APHYSSCENE::submitToRenderer()
{
    ComboRender* renderer = g_renderer;
    if (!renderer) return;
    ComboRender& r = *renderer;
    r.lock();  // held for the whole hand-off; the frame takes it too
    r.lightFactors[0] = 0.5f;
    r.lightFactors[1] = 0.75f;
    r.lightFactors[2] = 1.0f;
    int32_t mode = physicsAppMode();

    if (renderSceneDirty) {
        timerStart();
        if (mode == 0) extraObjsVisible = 0;
        renderSceneDirty = 0;
        r.clearScene();
        for (APHYSOBJ& obj : objs)
            if (obj.state == APHYSOBJ::Static) addStoredEntry(r, obj);
        for (RenderObj& mesh : meshRenderObjs) {
            mesh.radius = -1e35f;  // never in the distance-sorted lists
            r.addObject(nullptr, mesh);
        }
        r.openBatch();  // moving objects start a batch of their own
        for (APHYSOBJ& obj : objs) {
            bool shown = obj.state > APHYSOBJ::Static && (obj.renderFlags & 8) == 0;
            if (shown || (extraObjsVisible == 0 && mode == 1)) addStoredEntry(r, obj);
        }
        if (extraObjsVisible) {
            for (APHYSOBJ& obj : extraObjs) {
                if (!(obj.renderObj.radius != 0.0f))
                    assertFail("obj.renderObj.radius != 0.0", "aphysextra", 191, 0, 0);
                r.addObject(&obj.renderEntry, obj.renderObj);
            }
        }
        r.reindexBatches();
        logInt("getTimeEllapsed()", (int32_t)timerStop());
    }

    r.clearInstances();
    for (APHYSOBJ& obj : objs) {
        bool hidden = (obj.renderFlags & 8) != 0;
        bool send = mode == 1 ? ((obj.state >= APHYSOBJ::Static && !hidden) || extraObjsVisible == 0)
                              : (obj.state > APHYSOBJ::Static && !hidden);
        if (send) obj.submitMeshes(obj.renderEntry);
        if (obj.state == APHYSOBJ::Empty) continue;
        for (AELLIPSOID& e : obj.ellipsoids) {
            Transform frame = e.world;
            if (obj.wheelLink) frame.pos += obj.velocity;  // drawn one step ahead, as the wheel will stand
            uint32_t list = (uint32_t)lightMaterial(e.materiali, e.materialOverride, (uint32_t)obj.cari);
            r.instances[list].push_back(frame);
        }
    }
    if (extraObjsVisible) {
        for (APHYSOBJ& obj : extraObjs) {
            obj.submitMeshes(obj.renderEntry);
            for (AELLIPSOID& e : obj.ellipsoids) r.instances[(uint32_t)e.materiali].push_back(e.world);
        }
    }
    r.effectsEnabled = (mode != 1 || physicsEditorSubmode() == 1) ? 1u : 0u;
    r.unlock();
}
