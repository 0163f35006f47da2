// Hand-off to the renderer: every object's render mesh built from its convex
// meshes, the world's own mesh render objects, the per-frame hand-over of
// moved objects and ellipsoid instances, and the light switching of vehicle
// parts.
#include "physics/aphys.h"

#include "core/fatal.h"

RenderHandoff g_renderHandoff;
bool (*g_carLightLookup)(uint32_t cari, CarLightState& out) = nullptr;

// ---------------------------------------------------------------- render mesh seam

void RenderObj::assign(const RenderObj& o)
{
    if (&o == this) return;
    centre = o.centre;
    radius = o.radius;
    dynamic = o.dynamic;
    meshCount = o.meshCount;
    vertices.assign(o.vertices);
    polygons.assign(o.polygons);
    indices.assign(o.indices);
}

void RenderObj::clear()
{
    vertices.clear();
    polygons.clear();
    indices.clear();
    meshCount = 0;
}

void RenderObj::buildPinnedMesh(const arcvector<Plane>& planes, const arcvector<vec3>& points,
                                const arcvector<uint16_t>& polys, uint32_t vertexCount, uint32_t faceLength,
                                uint32_t polyLength, bool isDynamic, int32_t material, const vec3& offset,
                                const float* uvs, uint32_t uvCount)
{
    (void)offset;
    (void)vertexCount;  // the points array itself bounds the corners
    dynamic = isDynamic ? 1 : 0;
    uint32_t end = faceLength < polyLength ? faceLength : polyLength;
    uint32_t corner = 0;
    uint32_t k = 0;
    for (uint32_t at = 0; at < end; ++k) {
        int32_t count = (int16_t)polys[at];
        uint32_t n = (uint32_t)(count < 0 ? -count : count);
        bool valid = at + n < polys.size();
        for (uint32_t j = 0; valid && j < n; ++j) valid = polys[at + 1 + j] < points.size();
        if (valid) {
            polygons.push_back(vertices.size());
            polygons.push_back(n);
            for (uint32_t j = 0; j < n; ++j) {
                uint32_t vi = polys[at + 1 + j];
                RenderVertex rv;
                rv.position = points[vi];
                rv.normal = k < planes.size() ? planes[k].normal : vec3();
                uint32_t c = corner + j;
                if (uvs && 2 * c + 1 < uvCount) {
                    rv.u = uvs[2 * c];
                    rv.v = uvs[2 * c + 1];
                }
                rv.material = material;
                rv.pin = vi;
                rv.mesh = meshCount;
                vertices.push_back(rv);
            }
        }
        corner += n;
        at += n + 1;
    }
    ++meshCount;
}

void RenderObj::reindex()
{
    indices.clear();
    for (uint32_t p = 0; p + 1 < polygons.size(); p += 2) {
        uint32_t first = polygons[p], n = polygons[p + 1];
        for (uint32_t k = 2; k < n; ++k) {
            indices.push_back(first);
            indices.push_back(first + k - 1);
            indices.push_back(first + k);
        }
    }
}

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

void APHYSOBJ::updateRenderObject(uint32_t)
{
    renderObj.clear();
    bool worldData = state == Empty || state == Static;
    for (AMESH& m : ameshes) {
        int32_t code = m.materiali;
        if (code >= 33 && code <= 40) code = 32;  // all light parts share one code in the mesh
        int32_t display = m.materialOverride != -1 ? m.materialOverride : code;

        arcvector<float> uvs;
        if (display == 5) {
            // Planar texture coordinates from the local x and z of each corner;
            // polygons seen nearly edge-on from above get the texture's centre.
            uint32_t at = 0;
            while (at < m.polys.size()) {
                int32_t count = (int16_t)m.polys[at];
                uint32_t n = (uint32_t)(count < 0 ? -count : count);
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
        renderObj.buildPinnedMesh(planes, points, m.polys, m.wverts.size(), faces, m.polys.size(), dynamic,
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

RenderEntry addToRenderer(const RenderObj& obj)
{
    if (g_renderHandoff.addObject) return g_renderHandoff.addObject(g_renderHandoff.renderer, obj);
    return RenderEntry();
}

void appendInstance(uint32_t list, const Transform& frame)
{
    // Codes past the renderer's instance lists are skipped: the readers
    // refuse them, but one built by hand must not end the show.
    if (list >= kInstanceLists) return;
    if (g_renderHandoff.appendInstance) g_renderHandoff.appendInstance(g_renderHandoff.renderer, list, frame);
}

void addStoredEntry(APHYSOBJ& obj)
{
    if (obj.renderObj.radius == 0.0f) obj.updateRenderObject(0xFFFFFFFFu);
    RenderEntry entry = addToRenderer(obj.renderObj);
    entry.transform = obj.trans;
    obj.renderEntry = entry;
}

}  // namespace

void APHYSOBJ::submitMeshes(const RenderEntry& entry)
{
    if (sameTransform(entry.transform, trans)) return;
    RenderEntry moved = entry;
    moved.transform = trans;
    for (AMESH& m : ameshes) {
        int32_t code = lightMaterial(m.materiali, m.materialOverride, (uint32_t)cari);
        float u = 0.0f, v = 0.0f;
        if (code >= 33 && code <= 40) {
            u = (float)(code - 32) * 0.03125f + 0.015625f;
            v = 0.5f;
        }
        if (g_renderHandoff.updateObjectVertices)
            g_renderHandoff.updateObjectVertices(g_renderHandoff.renderer, moved, m.wplanes, m.wverts, m.polys,
                                                 m.wverts.size(), m.polys.size(), u, v);
    }
    if (g_renderHandoff.setObjectCentre) g_renderHandoff.setObjectCentre(g_renderHandoff.renderer, entry.index, trans.pos);
}

void APHYSSCENE::submitToRenderer()
{
    RenderHandoff& r = g_renderHandoff;
    void* target = r.renderer;
    lockSection(3);  // the renderer lock, held for the whole hand-off
    if (r.setLightFactors) r.setLightFactors(target, 0.5f, 0.75f, 1.0f);
    int32_t mode = physicsAppMode();

    if (renderSceneDirty) {
        timerStart();
        if (mode == 0) extraObjsVisible = 0;
        renderSceneDirty = 0;
        if (r.clearScene) r.clearScene(target);
        for (APHYSOBJ& obj : objs)
            if (obj.state == APHYSOBJ::Static) addStoredEntry(obj);
        for (RenderObj& mesh : meshRenderObjs) {
            mesh.radius = -1e35f;
            addToRenderer(mesh);
        }
        if (r.openBatch) r.openBatch(target);
        for (APHYSOBJ& obj : objs) {
            bool shown = obj.state > APHYSOBJ::Static && (obj.renderFlags & 8) == 0;
            if (shown || (extraObjsVisible == 0 && mode == 1)) addStoredEntry(obj);
        }
        if (extraObjsVisible) {
            for (APHYSOBJ& obj : extraObjs) {
                if (!(obj.renderObj.radius != 0.0f))
                    assertFail("obj.renderObj.radius != 0.0", "aphysextra", 191, 0, 0);
                RenderEntry entry = addToRenderer(obj.renderObj);
                entry.transform = obj.trans;
                obj.renderEntry = entry;
            }
        }
        if (r.reindexBatches) r.reindexBatches(target);
        logInt("getTimeEllapsed()", (int32_t)timerStop());
    }

    if (r.clearInstances) r.clearInstances(target);
    for (APHYSOBJ& obj : objs) {
        bool hidden = (obj.renderFlags & 8) != 0;
        bool send = mode == 1 ? ((obj.state >= APHYSOBJ::Static && !hidden) || extraObjsVisible == 0)
                              : (obj.state > APHYSOBJ::Static && !hidden);
        if (send) obj.submitMeshes(obj.renderEntry);
        if (obj.state == APHYSOBJ::Empty) continue;
        for (AELLIPSOID& e : obj.ellipsoids) {
            Transform frame = e.world;
            if (obj.wheelLink) frame.pos += obj.velocity;  // drawn one step ahead, as the wheel will stand
            appendInstance((uint32_t)lightMaterial(e.materiali, e.materialOverride, (uint32_t)obj.cari), frame);
        }
    }
    if (extraObjsVisible) {
        for (APHYSOBJ& obj : extraObjs) {
            obj.submitMeshes(obj.renderEntry);
            for (AELLIPSOID& e : obj.ellipsoids) appendInstance((uint32_t)e.materiali, e.world);
        }
    }
    if (r.setSceneMode) r.setSceneMode(target, (mode != 1 || physicsEditorSubmode() == 1) ? 1u : 0u);
    unlockSection(3);
}
