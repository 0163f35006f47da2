/*
 * Converts meshes, ellipsoids, wheels, joints, motors and whole vehicles to binary records and
 * back, and refuses data the world cannot hold or simulate. Writers and readers are paired by
 * field order alone, so a change in one needs the same change in the other. Readers compare array
 * counts with the bytes left before sizing anything, and hand a status up through their callers at
 * the first failure. Shape totals go through a tally, and bodies are weighed once their shapes are
 * in. Some refusals also store a detailed text in file-wide state, which takes precedence over the
 * generic text when a message is asked for.
 */
#include "scenes/records.h"

#include "core/fatal.h"
#include "core/log.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

const char* sceneStatusText(int32_t status)
{
    switch (status) {
    case SCENE_OK: return "ok";
    case SCENE_BAD_VERSION: return "unknown scene version";
    case SCENE_BAD_POOL_LENGTH: return "bad pool length";
    case SCENE_TRUNCATED: return "scene data cut short";
    case SCENE_BAD_REFERENCE: return "blob reference outside the pool";
    case SCENE_TOO_MANY_OBJECTS: return "too many objects";
    case SCENE_TOO_MANY_JOINTS: return "too many joints";
    case SCENE_TOO_MANY_WHEELS: return "too many wheel suspensions";
    case SCENE_BAD_MESH: return "malformed mesh";
    case SCENE_BAD_MATERIAL: return "unknown material";
    case SCENE_NOT_FINITE: return "value not finite or out of range";
    case SCENE_BAD_INDEX: return "object index out of range";
    case SCENE_WORLD_LOCKED: return "world refuses new objects";
    case SCENE_TOO_LARGE: return "scene too large";
    case SCENE_BAD_MASS: return "body too light, heavy, small or large to simulate";
    case SCENE_TOO_MANY_CARS: return "too many vehicles";
    case SCENE_TOO_MANY_SHAPES: return "too many shapes";
    case SCENE_TOO_MANY_TRIANGLES: return "too many mesh triangles or vertices";
    case SCENE_REPEATED_CORNER: return "a polygon names one vertex twice";
    }
    return "unknown status";
}

namespace {

// What the last refusal named, and its status: loads run on the main thread.
std::string g_refusal;
int32_t g_refusalStatus = SCENE_OK;

}  // namespace

// Returns the status it was given, so a check can record its text and leave the function in one
// return statement.
int32_t refuseScene(int32_t status, const std::string& text)
{
    g_refusal = text;
    g_refusalStatus = status;
    return status;
}

std::string sceneStatusMessage(int32_t status)
{
    // The stored text is used only when its status matches the one asked about; otherwise the
    // generic wording for the status is returned.
    if (status == g_refusalStatus && !g_refusal.empty()) return g_refusal;
    return sceneStatusText(status);
}

// Both comparisons are false for NaN, so this one range test turns away NaN and infinities as well
// as coordinates that are too large.
bool isPlausible(float x) { return x >= -kMaxCoordinate && x <= kMaxCoordinate; }

bool isPlausible(const vec3& v) { return isPlausible(v.x) && isPlausible(v.y) && isPlausible(v.z); }

// Tests each component alone, with a little room for rounding. A row such as (1,1,1) passes;
// length and right angles are the business of isRotationFrame.
bool isRotationRow(const vec3& v)
{
    auto unitComponent = [](float c) { return c >= -1.001f && c <= 1.001f; };
    return unitComponent(v.x) && unitComponent(v.y) && unitComponent(v.z);
}

bool isRotationFrame(const vec3& x, const vec3& y, const vec3& z)
{
    auto unit = [](const vec3& v) {
        const float l2 = dot(v, v);
        // The bounds apply to the squared length, so the length itself may be about one percent
        // off 1.
        return l2 >= 0.98f && l2 <= 1.02f;
    };
    auto square = [](const vec3& a, const vec3& b) {
        const float d = dot(a, b);
        // For unit axes, 0.02 is the cosine of an angle roughly 1.1 degrees away from a right
        // angle. Handedness is not tested, so a reflected frame passes too.
        return d >= -0.02f && d <= 0.02f;
    };
    return unit(x) && unit(y) && unit(z) && square(x, y) && square(y, z) && square(x, z);
}

bool isPlausible(const Transform& t) { return isPlausible(t.x) && isPlausible(t.y) && isPlausible(t.z) && isPlausible(t.pos); }

bool materialRowValid(int32_t materiali)
{
    // A row counts only if it also names its own index, so a number within the table's range can
    // still be refused.
    return materiali >= 0 && materiali < g_materialCount && g_materials[materiali].materiali == materiali;
}

// The list is a run of polygons, each a signed corner count followed by that many vertex indexes;
// only the magnitude of the count matters here. {3, 0,1,2, -4, 0,2,3,4} is a triangle and a quad:
// i goes from 0 to 4 to 9, the end of the list.
int32_t checkPolygons(const arcvector<uint16_t>& polys, uint32_t vertexCount)
{
    // seen[v] is the number of the last polygon that named v, plus one.
    std::vector<uint32_t> seen(vertexCount, 0);
    uint32_t i = 0, n = polys.size(), polygon = 0;
    while (i < n) {
        int32_t count = (int16_t)polys[i];
        uint32_t corners = (uint32_t)(count < 0 ? -count : count);
        // Since i < n, n - i - 1 cannot wrap; it is the number of words left after the count.
        if (corners < 3 || corners > n - i - 1) return SCENE_BAD_MESH;
        ++polygon;
        for (uint32_t k = 1; k <= corners; ++k) {
            const uint16_t v = polys[i + k];
            if (v >= vertexCount) return SCENE_BAD_MESH;
            // Polygon numbers start at 1, so the initial zeros match none of them, and moving to
            // the next polygon needs no clearing of the array.
            if (seen[v] == polygon) return SCENE_REPEATED_CORNER;
            seen[v] = polygon;
        }
        i += corners + 1;
    }
    return SCENE_OK;
}

// A polygon with k corners is cut into k - 2 triangles, so a triangle and a quad give 1 + 2 = 3.
// Indexes are not looked at, and as i grows by at least one each round the loop ends even on a
// list that checkPolygons has not seen.
uint32_t fanTriangles(const arcvector<uint16_t>& polys)
{
    uint32_t triangles = 0, i = 0;
    while (i < polys.size()) {
        int32_t count = (int16_t)polys[i];
        uint32_t corners = (uint32_t)(count < 0 ? -count : count);
        if (corners > 2) triangles += corners - 2;
        i += corners + 1;
    }
    return triangles;
}

uint32_t polygonCount(const arcvector<uint16_t>& polys)
{
    uint32_t polygons = 0, i = 0;
    while (i < polys.size()) {
        int32_t count = (int16_t)polys[i];
        i += (uint32_t)(count < 0 ? -count : count) + 1;
        ++polygons;
    }
    return polygons;
}

ShapeTally ShapeTally::ofObject(const APHYSOBJ& obj)
{
    ShapeTally t;
    // An empty slot counts as nothing, even if shapes are still stored in it.
    if (obj.state == APHYSOBJ::Empty) return t;
    t.shapes = obj.ameshes.size() + obj.ellipsoids.size();
    for (const AMESH& m : obj.ameshes) {
        t.triangles += fanTriangles(m.polys);
        t.vertices += m.verts.size();
    }
    return t;
}

ShapeTally ShapeTally::of(const APHYSSCENE& world)
{
    ShapeTally t;
    for (const APHYSOBJ& obj : world.objs) t.add(ofObject(obj));
    return t;
}

void ShapeTally::add(const ShapeTally& other)
{
    shapes += other.shapes;
    triangles += other.triangles;
    vertices += other.vertices;
}

void ShapeTally::subtract(const ShapeTally& other)
{
    // The counters are unsigned: taking off no more than is there stops them at zero instead of
    // wrapping to a huge total.
    shapes -= std::min(shapes, other.shapes);
    triangles -= std::min(triangles, other.triangles);
    vertices -= std::min(vertices, other.vertices);
}

// Takes the total the body would have, not the number being added; exactly kMaxBodyShapes is still
// accepted.
int32_t refuseBodyShapes(const APHYSSCENE& world, const APHYSOBJ& obj, uint64_t shapes)
{
    if (shapes <= kMaxBodyShapes) return SCENE_OK;
    return refuseScene(SCENE_TOO_MANY_SHAPES, "object " + std::to_string(world.indexOf(&obj)) + " has more than " +
                                                  std::to_string(kMaxBodyShapes) + " shapes (kMaxBodyShapes)");
}

int32_t ShapeTally::withinBounds() const
{
    if (shapes > kMaxWorldShapes)
        return refuseScene(SCENE_TOO_MANY_SHAPES, "the level has more than " + std::to_string(kMaxWorldShapes) +
                                                      " shapes (kMaxWorldShapes)");
    if (triangles > kMaxWorldTriangles)
        return refuseScene(SCENE_TOO_MANY_TRIANGLES, "the level's meshes have more than " +
                                                         std::to_string(kMaxWorldTriangles) + " triangles (kMaxWorldTriangles)");
    // Vertices share the triangles' status, so only the stored text tells which of the two limits
    // was passed.
    if (vertices > kMaxWorldVertices)
        return refuseScene(SCENE_TOO_MANY_TRIANGLES, "the level's meshes have more than " +
                                                         std::to_string(kMaxWorldVertices) + " vertices (kMaxWorldVertices)");
    return SCENE_OK;
}

int32_t ShapeTally::admitShapes(const APHYSSCENE& world, const APHYSOBJ& obj, uint32_t count)
{
    // Widened to 64 bits before adding, so a huge count from a record cannot wrap round to a small
    // sum.
    if (const int32_t st = refuseBodyShapes(world, obj, (uint64_t)obj.ameshes.size() + obj.ellipsoids.size() + count))
        return st;
    // Tried on a copy, so a refusal leaves this tally as it was.
    ShapeTally more = *this;
    more.shapes += count;
    if (const int32_t st = more.withinBounds()) return st;
    shapes = more.shapes;
    return SCENE_OK;
}

int32_t ShapeTally::admitGeometry(const AMESH& mesh)
{
    // Unlike admitShapes, this adds first and tests afterwards: after a refusal the tally still
    // holds the refused mesh, so it should not be used further.
    triangles += fanTriangles(mesh.polys);
    vertices += mesh.verts.size();
    return withinBounds();
}

namespace {

// False when the shapes give no mass (APHYSOBJ::computeMass).
bool centreOfMass(APHYSOBJ& obj, vec3& centre) { return !std::isnan(obj.computeMass(centre)); }

}  // namespace

// A centre of mass this close to the body's origin is where it belongs:
// shifting the shapes by the rounding left of an earlier recentring would
// move every vertex a little at every write and read.
constexpr float kCentredTolerance = 1e-4f;

// Gives the keep argument of updateMass: 1 when the centre is within the tolerance on all three
// axes, 0 when the body is to be recentred or cannot be weighed.
uint32_t massCentreKept(APHYSOBJ& obj)
{
    vec3 c;
    if (!centreOfMass(obj, c)) return 0;
    return (std::fabs(c.x) < kCentredTolerance && std::fabs(c.y) < kCentredTolerance &&
            std::fabs(c.z) < kCentredTolerance)
               ? 1u
               : 0u;
}

// Weighs a body and refuses one that could not be simulated. Static bodies skip the centre test
// and are weighed with keep at 0. The refusal is judged on the updated body, so the new mass is
// already in place when SCENE_BAD_MASS comes back.
int32_t updateMassChecked(APHYSSCENE& world, APHYSOBJ& obj, bool asStatic)
{
    uint32_t keep = 0;
    if (!asStatic) {
        vec3 c;
        if (!centreOfMass(obj, c)) return SCENE_BAD_MESH;
        keep = massCentreKept(obj);
    }
    obj.updateMass(world, keep, asStatic, true);
    // A level that loads must play: a movable body the integrator cannot
    // carry would end the program at its first step.
    if (const char* why = bodyMassRefusal(obj)) {
        return refuseScene(SCENE_BAD_MASS, "object " + std::to_string(world.indexOf(&obj)) + " " + why);
    }
    return SCENE_OK;
}

namespace {

// Takes a mesh's density and breaking term from its material row.
void applyMeshMaterial(AMESH& mesh, int32_t materiali)
{
    mesh.materiali = materiali;
    mesh.density = g_materials[materiali].density;
    mesh.breakTerm = 0.0f;
}

// Sizes the array from `count` at once, so the caller must first have compared it with the bytes
// left. It stops at the first implausible vertex, leaving the rest of the buffer unread.
bool readVerts(arcvector<vec3>& verts, Buffer& b, uint32_t count)
{
    verts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        verts[i] = b.readVec3();
        if (!isPlausible(verts[i])) return false;
    }
    return true;
}

// `count` is in 16-bit words, hence twice as many bytes. The words are copied raw; callers run
// checkPolygons before building anything from them.
void readPolys(arcvector<uint16_t>& polys, Buffer& b, uint32_t count)
{
    polys.resize(count);
    if (count) b.readBytes(polys.begin(), count * 2);
}

}  // namespace

// ---------------------------------------------------------------- meshes

void writeMeshRecord(const AMESH& mesh, Buffer& b)
{
    b.writeU32(mesh.polys.size());
    if (!mesh.polys.empty()) b.appendBytes(mesh.polys.begin(), mesh.polys.size() * 2);
    b.writeU32(mesh.verts.size());
    for (const vec3& v : mesh.verts) b.writeVec3(v);
    b.writeU32((uint32_t)mesh.materiali);
    // The density is not part of the record: reading takes it from the material row, so a
    // differing value would be lost and is logged.
    if (materialRowValid(mesh.materiali) && mesh.density != g_materials[mesh.materiali].density)
        logInt("density mismatch", mesh.materiali);
}

int32_t readMeshRecord(AMESH& mesh, Buffer& b)
{
    mesh.reset();
    uint32_t p = b.readU32();
    // Four bytes are held back for the vertex count that follows. Dividing the bytes left, instead
    // of multiplying p, avoids overflow: with 14 bytes left, at most (14 - 4) / 2 = 5 words are
    // accepted.
    if (bytesLeft(b) < 4 || p > (bytesLeft(b) - 4) / 2) return SCENE_TRUNCATED;
    readPolys(mesh.polys, b, p);
    uint32_t v = b.readU32();
    // The same test at 12 bytes a vertex, holding back four for the material.
    if (bytesLeft(b) < 4 || v > (bytesLeft(b) - 4) / 12) return SCENE_TRUNCATED;
    if (!readVerts(mesh.verts, b, v)) return SCENE_NOT_FINITE;
    int32_t m = (int32_t)b.readU32();
    if (!materialRowValid(m)) return SCENE_BAD_MATERIAL;
    // Must come before update(), which then works only on polygons whose indexes lie inside the
    // vertex array.
    if (const int32_t st = checkPolygons(mesh.polys, v)) return st;
    applyMeshMaterial(mesh, m);
    mesh.update();
    return SCENE_OK;
}

// ---------------------------------------------------------------- ellipsoids

void writeEllipsoidRecord(const AELLIPSOID& e, Buffer& b)
{
    b.writeTransform(e.local);
    b.writeU32((uint32_t)e.materiali);
    b.writeU32(e.color);
    b.writeF32(e.breakTerm);
}

int32_t readEllipsoidRecord(AELLIPSOID& e, Buffer& b)
{
    if (bytesLeft(b) < kEllipsoidRecordSize) return SCENE_TRUNCATED;
    Transform frame = b.readTransform();
    int32_t m = (int32_t)b.readU32();
    uint32_t colour = b.readU32();
    // Read all the same, to move past the field to the next record.
    b.readF32();  // the tyre value belongs to wheels; readWheelSuspension sets it
    if (!isPlausible(frame)) return SCENE_NOT_FINITE;
    if (!materialRowValid(m)) return SCENE_BAD_MATERIAL;
    // Nothing is stored until the frame and the material have passed, so a refused record leaves
    // the ellipsoid unchanged.
    e.local = frame;
    e.materiali = m;
    e.color = colour;
    e.density = g_materials[m].density;
    e.breakTerm = 0.0f;
    e.updateRadius();
    return SCENE_OK;
}

// ---------------------------------------------------------------- wheel suspensions

void writeWheelSuspension(const AWHEELSUSPENSION& s, Buffer& b)
{
    // A suspension without a wheel, or whose wheel has no ellipsoid, is written with zero sizes so
    // that the record keeps its fixed length.
    float r = 0.0f, w = 0.0f, d = 0.0f, t = 0.0f;
    if (s.wheel && !s.wheel->ellipsoids.empty()) {
        const AELLIPSOID& e = s.wheel->ellipsoids[0];
        r = e.local.y.y;
        w = e.local.x.x;
        // Two ellipsoids sit at +d and -d, and the first holds +d. A single one is written as 0,
        // which tells the reader to make just one.
        if (s.wheel->ellipsoids.size() == 2) d = e.local.pos.x;
        // The file holds the reciprocal: a breakTerm of 0.5 is written as 2 and read back as 1 /
        // 2. Zero stands for itself in both directions.
        t = e.breakTerm != 0.0f ? 1.0f / e.breakTerm : 0.0f;
    }
    b.writeVec3(s.mount);
    b.writeF32(r);
    b.writeF32(w);
    b.writeF32(d);
    b.writeF32(0.0f);
    // The link direction is (1, y, z); the suspension keeps it normalised.
    float ax = s.axle.x;
    // Dividing by x undoes the normalising, since all three components were scaled alike. An axle
    // made from (1, 0.1, 0.2) gives 0.2 here and 0.1 in the next field.
    b.writeF32(ax != 0.0f ? s.axle.z / ax : 0.0f);
    b.writeF32(ax != 0.0f ? s.axle.y / ax : 0.0f);
    b.writeF32(s.wheelMass);
    b.writeF32(s.springConstant);
    b.writeF32(s.dampeningUp);
    b.writeF32(s.dampeningDown);
    b.writeF32(t);
    b.writeF32(s.stabilizerSpringConstant);
    b.writeF32(s.travelLimitUp);
    b.writeF32(s.travelLimitDown);
    b.writeF32(s.wheel ? s.wheel->gripFactor : 1.0f);
    b.writeF32(s.brakeForce);
    b.writeF32(s.handBrakeForce);
    b.writeF32(s.actuationAmount);
    b.writeF32(s.steeringAxleDist);
    b.writeF32(s.heightOffset);
    b.writeF32(s.bottomLinkX);
    b.writeF32(s.bottomLinkY);
    b.writeF32(s.upperLinkBodyX);
    b.writeF32(s.upperLinkBodyY);
    b.writeF32(s.upperLinkWheelX);
    b.writeF32(s.upperLinkWheelY);
}

namespace {

// A wheel whose record does not set its mass is weighed from its shapes when
// the world prepares for play: judged now on a copy of them, as a body is.
int32_t judgePreparedWheel(APHYSSCENE& world, const APHYSOBJ& wheel)
{
    // Weighing changes a body, so it is done on a throwaway object and the real wheel keeps its
    // mass; the wheel itself serves only to name its slot in the message.
    APHYSOBJ probe;
    for (const AELLIPSOID& e : wheel.ellipsoids) probe.ellipsoids.push_back(e);
    vec3 centre;
    if (!centreOfMass(probe, centre)) return SCENE_BAD_MESH;
    // Written as a negated comparison so that a NaN mass would also take this exit.
    if (!(probe.computeMass(centre) > 0.0f)) return SCENE_OK;  // no volume: prepared as static
    probe.updateMass(world, 0, false, true);
    if (const char* why = bodyMassRefusal(probe)) {
        return refuseScene(SCENE_BAD_MASS, "object " + std::to_string(world.indexOf(&wheel)) + " " + why);
    }
    return SCENE_OK;
}

}  // namespace

// Fills a suspension whose wheel object already exists, as addWheel leaves it. The fixed-size
// record is read in full and its values checked before the first assignment; a refusal further
// down, over density or mass, leaves the suspension and wheel partly changed.
int32_t readWheelSuspension(APHYSSCENE& world, AWHEELSUSPENSION& s, Buffer& b)
{
    if (bytesLeft(b) < kWheelRecordSize) return SCENE_TRUNCATED;
    float f[26];
    vec3 mount = b.readVec3();
    // After the three mount floats come 26 more, in the order writeWheelSuspension emits them, so
    // f[0] is its fourth float and f[25] its last.
    for (float& x : f) x = b.readF32();
    // The mount and the sizes must lie within the coordinate range; the other values only have to
    // be finite.
    if (!isPlausible(mount) || !isPlausible(f[0]) || !isPlausible(f[1]) || !isPlausible(f[2]))
        return SCENE_NOT_FINITE;
    for (float x : f)
        if (!std::isfinite(x)) return SCENE_NOT_FINITE;
    float r = f[0], w = f[1], d = f[2];  // f[3]: reserved
    float toe = f[4], camber = f[5], mass = f[6];
    if (std::fabs(toe) > kMaxWheelTangent || std::fabs(camber) > kMaxWheelTangent) return SCENE_NOT_FINITE;
    // Zero is let through as "no value"; any other magnitude has to lie within the limits, because
    // its reciprocal becomes breakTerm below.
    const float elasticity = std::fabs(f[10]);
    if (elasticity != 0.0f && !(elasticity >= kMinTyreElasticity && elasticity <= kMaxTyreElasticity))
        return SCENE_NOT_FINITE;
    APHYSOBJ& wheel = *s.wheel;

    s.mount = mount;
    // The x component is fixed at 1 before normalising, so it never becomes zero and the writer
    // can recover both ratios by division.
    s.axle = normalized(vec3(1.0f, camber, toe));
    s.wheelMass = mass;
    s.springConstant = f[7];
    s.dampeningUp = f[8];
    s.dampeningDown = f[9];
    float t = f[10];
    s.stabilizerSpringConstant = f[11];
    s.travelLimitUp = f[12];
    s.travelLimitDown = f[13];
    wheel.gripFactor = f[14];
    s.tyreRadius = r;

    // Only a positive mass below 1e10 is the wheel's own. Any other leaves the
    // wheel object's mass as it is, and its ellipsoids take the density of
    // the wheel material, as the editor's new wheels do: the world weighs
    // every movable body from its shapes when it prepares for play, and a
    // density made from such a mass (1e-12 for 0, or 1e20) would give a wheel
    // the integrator cannot turn.
    const bool ownMass = mass > 0.0f && mass < 1e10f;
    float share = mass;
    // With two ellipsoids and a mass of 30, each carries 15; at a volume of 0.05 each gets density
    // 300, and together they weigh 30 again.
    if (d != 0.0f) share *= 0.5f;  // two ellipsoids carry it
    // The old shapes are dropped first, so reading into a wheel that already has ellipsoids
    // replaces them instead of adding to them.
    wheel.ellipsoids.clear();
    int count = d != 0.0f ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        AELLIPSOID e;
        e.local = Transform();
        e.local.x = vec3(w, 0.0f, 0.0f);
        e.local.y = vec3(0.0f, r, 0.0f);
        e.local.z = vec3(0.0f, 0.0f, r);
        e.local.pos = vec3(i == 0 ? d : -d, 0.0f, 0.0f);
        e.materiali = 15;
        e.color = 0xFFFFFFFFu;
        float volume = e.volume();
        // A flat wheel has no volume: no density rather than an infinite one.
        if (!ownMass)
            e.density = g_materials[15].density;
        else
            e.density = volume != 0.0f ? share / volume : 0.0f;
        // A tiny but non-zero volume can still push the quotient to infinity, which the zero test
        // above does not catch.
        if (!std::isfinite(e.density)) return SCENE_NOT_FINITE;
        e.breakTerm = t != 0.0f ? 1.0f / t : 0.0f;
        e.updateRadius();
        wheel.ellipsoids.push_back(e);
    }
    wheel.impactDecay = 0.0f;
    s.brakeForce = f[15];
    s.handBrakeForce = f[16];
    s.actuationAmount = f[17];
    s.steeringAxleDist = f[18];
    s.heightOffset = f[19];
    s.bottomLinkX = f[20];
    s.bottomLinkY = f[21];
    s.upperLinkBodyX = f[22];
    s.upperLinkBodyY = f[23];
    s.upperLinkWheelX = f[24];
    s.upperLinkWheelY = f[25];
    // A wheel with its own mass is weighed for real now. Any other is only judged on a copy, so a
    // wheel that would fail when play is prepared is refused while loading.
    if (ownMass) {
        int32_t st = updateMassChecked(world, wheel, false);
        if (st != SCENE_OK) return st;
        wheel.setIsotropicInertia(0.75f);
    } else if (int32_t st = judgePreparedWheel(world, wheel)) {
        return st;
    }
    s.placeWheel();
    return SCENE_OK;
}

// Creates the wheel object and its suspension and links them to each other, the body and the car.
// Both capacities are tested first, so those refusals leave the world unchanged. The geometry is
// still missing; callers follow up with readWheelSuspension.
int32_t addWheel(APHYSSCENE& world, APHYSOBJ& body, int32_t carIndex, AWHEELSUSPENSION** out)
{
    if (world.wheelSuspensions.size() >= MaxWheelSuspensions) return SCENE_TOO_MANY_WHEELS;
    if (world.objs.size() >= OBJPERSCENE) return SCENE_TOO_MANY_OBJECTS;
    APHYSOBJ* wheel = world.addObject();
    if (!wheel) return SCENE_WORLD_LOCKED;
    AWHEELSUSPENSION* s = world.wheelSuspensions.pushDefault();
    s->body = &body;
    s->wheel = wheel;
    wheel->wheelLink = s;
    wheel->cari = carIndex;
    // Walks the link pointers to the tail, so an empty list needs no special case. Appending keeps
    // the wheels in record order, and copyWheels depends on it when source and destination are one
    // body: new wheels land behind the last one it will visit.
    AWHEELSUSPENSION** link = &body.suspensionList;
    while (*link) link = &(*link)->nextOfBody;
    *link = s;
    *out = s;
    return SCENE_OK;
}

// ---------------------------------------------------------------- objects

void writeObjectRecord(const APHYSOBJ& obj, Buffer& b, bool includeWheels)
{
    b.writeU32(obj.ameshes.size());
    for (const AMESH& m : obj.ameshes) writeMeshRecord(m, b);
    b.writeU32(obj.ellipsoids.size());
    for (const AELLIPSOID& e : obj.ellipsoids) writeEllipsoidRecord(e, b);
    // Sign-extended from the byte: 0x84 is written as 0xFFFFFF84, and the reader keeps the low
    // byte, 0x84.
    b.writeU32((uint32_t)(int32_t)(int8_t)obj.renderFlags);
    b.writeF32(obj.localX);
    if (includeWheels) {
        // Each wheel is preceded by a 1 and the list is closed by a 0, so no wheel count is
        // stored. Without wheels only the closing 0 is written and the record stays readable.
        for (const AWHEELSUSPENSION* s = obj.suspensionList; s; s = s->nextOfBody) {
            if (s->removed & 1u) continue;
            b.writeU32(1);
            writeWheelSuspension(*s, b);
        }
    }
    b.writeU32(0);
}

int32_t readObjectRecord(APHYSSCENE& world, APHYSOBJ& obj, Buffer& b, int32_t vehicleIndex)
{
    uint32_t m = b.readU32();
    if (m > bytesLeft(b) / 12) return SCENE_TRUNCATED;  // a mesh record is at least 12 bytes
    // Emptied before the tally is asked, because admitShapes adds the shapes the object already
    // has to the number announced.
    obj.ameshes.resize(0);
    obj.ellipsoids.resize(0);
    ShapeTally body;
    if (const int32_t st = body.admitShapes(world, obj, m)) return st;
    obj.ameshes.resize(m);
    for (uint32_t i = 0; i < m; ++i) {
        int32_t st = readMeshRecord(obj.ameshes[i], b);
        // A body's own geometry at least stays within the world's bounds.
        if (st == SCENE_OK) st = body.admitGeometry(obj.ameshes[i]);
        if (st != SCENE_OK) {
            // Drops the failed mesh and the default ones behind it, leaving only meshes that were
            // read completely.
            obj.ameshes.resize(i);
            return st;
        }
    }
    uint32_t e = b.readU32();
    if (e > bytesLeft(b) / kEllipsoidRecordSize) return SCENE_TRUNCATED;
    // The meshes are in the object by now, so the body limit is tested against meshes and
    // ellipsoids together.
    if (const int32_t st = body.admitShapes(world, obj, e)) return st;
    obj.ellipsoids.resize(e);
    for (uint32_t i = 0; i < e; ++i) {
        int32_t st = readEllipsoidRecord(obj.ellipsoids[i], b);
        if (st != SCENE_OK) {
            obj.ellipsoids.resize(i);
            return st;
        }
    }
    if (bytesLeft(b) < 8) return SCENE_TRUNCATED;
    obj.renderFlags = (uint8_t)b.readU32();
    obj.localX = b.readF32();
    if (!isPlausible(obj.localX)) return SCENE_NOT_FINITE;
    obj.cari = vehicleIndex;
    // Anything other than 1 ends the list. The wheels become world objects of their own, so one
    // record can use up several object slots.
    while (b.readU32() == 1) {
        AWHEELSUSPENSION* s = nullptr;
        int32_t st = addWheel(world, obj, vehicleIndex, &s);
        if (st != SCENE_OK) return st;
        st = readWheelSuspension(world, *s, b);
        if (st != SCENE_OK) return st;
    }
    return SCENE_OK;
}

// ---------------------------------------------------------------- joints

namespace {

// The fourth scalar: the travel limit of a piston, else the cone limit.
float maxAngleOf(const APHYSJOINT& j) { return (j.flags & APHYSJOINT::Slider) ? j.sliderMax : j.coneLimit; }

// Chooses the field by the joint's flags, so the flags must be set before this is called.
void setMaxAngle(APHYSJOINT& j, float value)
{
    if (j.flags & APHYSJOINT::Slider)
        j.sliderMax = value;
    else
        j.coneLimit = value;
}

}  // namespace

void writeJointParams(const APHYSJOINT& joint, Buffer& b)
{
    // Flags and drive kind are 16-bit values widened with their sign; the reader's casts cut them
    // back to the same bits.
    b.writeU32((uint32_t)(int32_t)(int16_t)joint.flags);
    b.writeU32((uint32_t)(int32_t)joint.driveKind);
    b.writeVec3(joint.driveVelocityGains);
    b.writeVec3(joint.driveAngleGains);
    b.writeF32(joint.maxMotorImpulse);
    b.writeF32(joint.springDamping);
    b.writeF32(joint.springStiffness);
    b.writeF32(maxAngleOf(joint));
    b.writeVec3(joint.restRotation[0]);
    b.writeVec3(joint.localAxis[0]);
}

// Reads every field before judging them, so the buffer stands behind the parameters whatever the
// result. On false, p is filled but should not be applied.
bool readJointParams(JointParams& p, Buffer& b)
{
    p.flags = (uint16_t)b.readU32();
    p.driveKind = (int16_t)b.readU32();
    p.rotationDamping = b.readVec3();
    p.rotationSpring = b.readVec3();
    p.rotationFriction = b.readF32();
    p.positionDamping = b.readF32();
    p.positionSpring = b.readF32();
    p.maxAngle = b.readF32();
    p.restRotation = b.readVec3();
    p.axle = b.readVec3();
    return isPlausible(p.rotationDamping) && isPlausible(p.rotationSpring) && isPlausible(p.rotationFriction) &&
           isPlausible(p.positionDamping) && isPlausible(p.positionSpring) && isPlausible(p.maxAngle) &&
           isPlausible(p.restRotation) && isPlausible(p.axle);
}

void applyJointParams(APHYSJOINT& joint, const JointParams& p)
{
    // Prepared describes a joint already set up in a running world, so it is not taken over from a
    // record.
    joint.flags = p.flags & (uint16_t)~APHYSJOINT::Prepared;
    joint.driveKind = p.driveKind;
    joint.driveVelocityGains = p.rotationDamping;
    joint.driveAngleGains = p.rotationSpring;
    joint.maxMotorImpulse = p.rotationFriction;
    joint.springDamping = p.positionDamping;
    joint.springStiffness = p.positionSpring;
    // Relies on the flags assigned above to tell a slider's travel from a cone limit.
    setMaxAngle(joint, p.maxAngle);
    joint.restRotation[0] = p.restRotation;
    joint.localAxis[0] = p.axle;
    // The same axis in the second object's frame.
    joint.localAxis[1] = joint.objs[1]->trans.rotateInverse(joint.objs[0]->trans.rotate(p.axle));
}

void writeJointRecord(const APHYSJOINT& joint, Buffer& b)
{
    b.writeVec3(joint.localAnchor[0]);
    b.writeVec3(joint.localAnchor[1]);
    writeJointParams(joint, b);
    // The record is 12 bytes longer for a slider. The reader learns this from the flags, which
    // come earlier in the record.
    if (joint.flags & APHYSJOINT::Slider) b.writeVec3(joint.restRotation[1]);
}

int32_t readJointRecord(APHYSJOINT& joint, Buffer& b, bool applyAnchors)
{
    if (bytesLeft(b) < kJointRecordSize) return SCENE_TRUNCATED;
    vec3 a = b.readVec3();
    vec3 c = b.readVec3();
    JointParams p;
    bool finite = readJointParams(p, b);
    // A joint that is not a slider has no such field, so its present value is carried through the
    // assignment below.
    vec3 direction = joint.restRotation[1];
    if (p.flags & APHYSJOINT::Slider) {
        if (bytesLeft(b) < 12) return SCENE_TRUNCATED;
        direction = b.readVec3();
    }
    if (!finite || !isPlausible(a) || !isPlausible(c) || !isPlausible(direction)) return SCENE_NOT_FINITE;
    // Without applyAnchors the stored anchors are still read and checked, but the joint keeps its
    // own.
    if (applyAnchors) {
        joint.localAnchor[0] = a;
        joint.localAnchor[1] = c;
    }
    applyJointParams(joint, p);
    joint.restRotation[1] = direction;
    if (joint.objs[0]->mass != 0.0f || joint.objs[1]->mass != 0.0f) joint.updateAnchor();
    return SCENE_OK;
}

// A joint needs a slot, either a freed one or room to grow, and two list nodes, one for the joint
// list of each of its objects. Call it before addJoint.
bool jointCapacityLeft(const APHYSSCENE& world)
{
    bool slot = !world.freeJoints.empty() || world.joints.size() < MaxJoints;
    uint32_t nodes = world.freeJointNodes.size() + (MaxJointNodes - world.jointNodes.size());
    return slot && nodes >= 2;
}

// ---------------------------------------------------------------- joint motors

void writeMotorHead(const JointMotor& m, Buffer& b)
{
    b.writeU32(m.motionControl);
    b.writeU32((uint32_t)m.channelA);
    b.writeU32((uint32_t)m.channelB);
    b.writeF32(m.travelTimeA);
    b.writeF32(m.travelTimeB);
    b.writeVec3(m.axisA);
    b.writeVec3(m.axisB);
    b.writeF32(m.minAngleA);
    b.writeF32(m.minAngleB);
    b.writeF32(m.maxAngleA);
    b.writeF32(m.maxAngleB);
    b.writeF32(m.rampTimeA);
    b.writeF32(m.rampTimeB);
}

// Must follow the field order of writeMotorHead exactly; the head has no tag or length that would
// show a mismatch.
void readMotorHead(JointMotor& m, Buffer& b)
{
    m.motionControl = b.readU32();
    m.channelA = (int32_t)b.readU32();
    m.channelB = (int32_t)b.readU32();
    m.travelTimeA = b.readF32();
    m.travelTimeB = b.readF32();
    m.axisA = b.readVec3();
    m.axisB = b.readVec3();
    m.minAngleA = b.readF32();
    m.minAngleB = b.readF32();
    m.maxAngleA = b.readF32();
    m.maxAngleB = b.readF32();
    m.rampTimeA = b.readF32();
    m.rampTimeB = b.readF32();
}

// ---------------------------------------------------------------- vehicles

void writeVehicleRecord(const APHYSSCENE& world, const GamePlay& game, int32_t carIndex, const Transform& reference,
                        Buffer& b)
{
    std::vector<uint32_t> objects;  // world indices of the car's objects that are not wheels
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        const APHYSOBJ& o = world.objs[i];
        // Wheels are left out because each goes into the record of the body that carries it.
        if (o.state != APHYSOBJ::Empty && o.cari == carIndex && !o.wheelLink) objects.push_back(i);
    }
    // Translates an object to its position in this record, or -1 if it is not part of it. World
    // slots 5, 9 and 12 become 0, 1 and 2, so a joint between 9 and 12 is stored as 1 and 2.
    auto recordIndex = [&](const APHYSOBJ* o) -> int64_t {
        for (size_t k = 0; k < objects.size(); ++k)
            if (&world.objs[objects[k]] == o) return (int64_t)k;
        return -1;
    };
    b.writeU32(0);
    b.writeU32(0);
    b.appendBytes(&game.cars[(uint32_t)carIndex].settings, sizeof(CarSettings));
    b.writeTransform(reference);
    b.writeU32((uint32_t)objects.size());
    for (uint32_t i : objects) writeObjectRecord(world.objs[i], b, true);
    std::vector<uint32_t> joints;
    for (uint32_t j = 0; j < world.joints.size(); ++j) {
        const APHYSJOINT& J = world.joints[j];
        if (J.flags & APHYSJOINT::Removed) continue;
        // A joint is kept only when both ends are in the record; one that leads to another object
        // could not be named in it.
        if (recordIndex(J.objs[0]) >= 0 && recordIndex(J.objs[1]) >= 0) joints.push_back(j);
    }
    b.writeU32((uint32_t)joints.size());
    for (uint32_t j : joints) {
        const APHYSJOINT& J = world.joints[j];
        b.writeU32((uint32_t)recordIndex(J.objs[0]));
        b.writeU32((uint32_t)recordIndex(J.objs[1]));
        writeJointRecord(J, b);
        JointMotor fresh;
        // The motor list runs parallel to the joints but may be shorter; a joint past its end gets
        // a default motor.
        writeMotorHead(j < game.jointMotors.size() ? game.jointMotors[j] : fresh, b);
        // Four zero words close each joint entry, and the reader steps over them.
        for (int k = 0; k < 4; ++k) b.writeU32(0);
    }
    for (uint32_t i : objects) b.writeTransform(world.objs[i].trans);
}

// Adds the recorded car to the world at `position`: a new car entry, then bodies with their
// wheels, joints and finally frames. A refusal returns at once without taking back the car or
// objects made so far, so the caller must expect a partly built vehicle.
int32_t readVehicleRecord(APHYSSCENE& world, GamePlay& game, Buffer& b, const vec3& position)
{
    // Covers the two leading words, the settings, the reference frame and the object count, all
    // read before the next length test.
    if (bytesLeft(b) < 8 + sizeof(CarSettings) + 48 + 4) return SCENE_TRUNCATED;
    b.readU32();
    b.readU32();
    if (game.cars.size() >= kMaxCars) return SCENE_TOO_MANY_CARS;
    int32_t carIndex = (int32_t)game.cars.size();
    Car* car = game.cars.pushDefault();
    b.readBytes(&car->settings, sizeof(CarSettings));
    car->headWord = 2;
    Transform reference = b.readTransform();
    if (!isPlausible(reference)) return SCENE_NOT_FINITE;

    uint32_t n = b.readU32();
    if (n > bytesLeft(b) / 20) return SCENE_TRUNCATED;  // an object record is at least 20 bytes
    // n counts bodies only. Their wheels take slots as well, and addWheel tests for those one by
    // one.
    if (n > OBJPERSCENE - world.objs.size()) return SCENE_TOO_MANY_OBJECTS;
    std::vector<APHYSOBJ*> objects;
    for (uint32_t i = 0; i < n; ++i) {
        APHYSOBJ* obj = world.addObject();
        if (!obj) return SCENE_WORLD_LOCKED;
        // Wheels are added between the bodies, so a body's slot need not be the first slot plus i.
        // The joints and frames below find bodies through this list instead.
        objects.push_back(obj);
        int32_t st = readObjectRecord(world, *obj, b, carIndex);
        if (st != SCENE_OK) return st;
    }

    std::vector<APHYSJOINT*> joints;
    uint32_t j = b.readU32();
    constexpr uint32_t kJointEntryMin = 8 + kJointRecordSize + kMotorHeadSize + 16;
    if (j > bytesLeft(b) / kJointEntryMin) return SCENE_TRUNCATED;
    for (uint32_t k = 0; k < j; ++k) {
        uint32_t ia = b.readU32(), ib = b.readU32();
        // Indexes refer to this record's bodies, not to world slots, and a joint must connect two
        // different ones.
        if (ia >= n || ib >= n || ia == ib) return SCENE_BAD_INDEX;
        if (!jointCapacityLeft(world)) return SCENE_TOO_MANY_JOINTS;
        // The anchors given here are placeholders; readJointRecord fills in the stored ones.
        APHYSJOINT* joint = world.addJoint(objects[ia], objects[ib], vec3(), vec3(), vec3(), vec3(), vec3(),
                                           1.5707964f, 2.0f, nullptr);
        int32_t st = readJointRecord(*joint, b, true);
        if (st != SCENE_OK) {
            // The joint is already linked into both objects' lists; the flag makes walks that test
            // for it pass over the joint.
            joint->flags |= APHYSJOINT::Removed;
            return st;
        }
        uint32_t index = (uint32_t)(joint - world.joints.begin());
        if (game.jointMotors.size() < index + 1) game.jointMotors.resize(index + 1);
        // addJoint may hand out a freed slot, whose motor entry would still hold the earlier
        // joint's values.
        game.jointMotors[index] = JointMotor();
        if (bytesLeft(b) < kMotorHeadSize + 16) return SCENE_TRUNCATED;
        readMotorHead(game.jointMotors[index], b);
        b.readPos += 16;
        joint->updateAnchor();
        joints.push_back(joint);
    }

    if (n > bytesLeft(b) / 48) return SCENE_TRUNCATED;
    for (APHYSOBJ* obj : objects) {
        Transform frame = b.readTransform();
        if (!isPlausible(frame)) return SCENE_NOT_FINITE;
        obj->trans = frame;
        // Only the offset is applied, and the car is not turned. With the reference at (10,0,0), a
        // body at (12,1,0) and position (100,0,5), the body lands at (102,1,5).
        obj->trans.pos += position - reference.pos;
        obj->updateShapeTransforms();
        int32_t st = updateMassChecked(world, *obj, false);
        if (st != SCENE_OK) return st;
        // Placed after weighing, because a mass update can move the body's centre and with it the
        // frame the wheels hang on.
        obj->placeWheels();
    }
    // The joints were made before their objects had frames: the second
    // object's axle and the world anchors follow the frames now.
    for (APHYSJOINT* joint : joints) {
        joint->localAxis[1] = joint->objs[1]->trans.rotateInverse(joint->objs[0]->trans.rotate(joint->localAxis[0]));
        joint->updateAnchor();
    }
    return SCENE_OK;
}

// ---------------------------------------------------------------- legacy scenes

int32_t readLegacyScene(APHYSSCENE& world, Buffer& b)
{
    uint32_t c = b.readU32();
    if (c > OBJPERSCENE) return SCENE_TOO_MANY_OBJECTS;
    // Dropping objects would leave joints and suspensions pointing at freed
    // slots: the command only grows the array.
    if (c < world.objs.size()) return SCENE_BAD_INDEX;
    while (world.objs.size() < c)
        if (!world.addObject()) return SCENE_WORLD_LOCKED;
    std::vector<AMESH> local;  // meshes of this command, named by later entries
    uint64_t copied = 0;       // bytes of mesh copies made, capped
    // Entries add meshes to the objects' own: the level's shapes, triangles
    // and vertices, and a body's shapes, are admitted before each copy.
    ShapeTally tally = ShapeTally::of(world);
    for (uint32_t i = 0; i < c; ++i) {
        APHYSOBJ& obj = world.objs[i];
        // Jointed objects are left alone and no bytes are consumed for them: the data holds
        // entries only for objects without joints.
        if (obj.jointList) continue;
        if (bytesLeft(b) < kLegacyObjectHeaderSize) return SCENE_TRUNCATED;
        vec3 pos = b.readVec3();
        vec3 rot = b.readVec3();
        float scalar = b.readF32();
        uint8_t byteField = b.readU8();
        uint8_t dynamic = b.readU8();
        int8_t material = (int8_t)b.readU8();
        uint8_t k = b.readU8();
        // A material byte of 255 becomes -1 and asks for the object's removal; the next entry is
        // read directly after this header.
        if (material == -1) {
            obj.remove(world);
            continue;
        }
        if (!isPlausible(pos) || !isPlausible(rot) || !isPlausible(scalar)) return SCENE_NOT_FINITE;
        if (!materialRowValid(material)) return SCENE_BAD_MATERIAL;
        for (uint32_t m = 0; m < k; ++m) {
            uint32_t w = b.readU32();
            // All bits set means the mesh follows in place and joins `local`; any other value is
            // the number of a mesh given earlier. After one mesh in place, a 0 in a later entry
            // copies that mesh again.
            if (w == 0xFFFFFFFFu) {
                AMESH mesh;
                uint32_t v = b.readU32();
                if (bytesLeft(b) < 4 || v > (bytesLeft(b) - 4) / 12) return SCENE_TRUNCATED;
                if (!readVerts(mesh.verts, b, v)) return SCENE_NOT_FINITE;
                uint32_t p = b.readU32();
                if (p > bytesLeft(b) / 2) return SCENE_TRUNCATED;
                readPolys(mesh.polys, b, p);
                if (const int32_t st = checkPolygons(mesh.polys, v)) return st;
                mesh.update();
                local.push_back(mesh);
            } else if (w >= local.size()) {
                return SCENE_BAD_INDEX;
            }
            AMESH& source = w == 0xFFFFFFFFu ? local.back() : local[w];
            // A four-byte reference can copy a large mesh, so the amount copied is limited
            // separately from the length of the data.
            copied += (uint64_t)source.polys.size() * 2 + (uint64_t)source.verts.size() * 12 + sizeof(AMESH);
            if (copied > kMaxSceneShapeBytes) return SCENE_TOO_LARGE;
            if (const int32_t st = tally.admitShapes(world, obj, 1)) return st;
            if (const int32_t st = tally.admitGeometry(source)) return st;
            // Sets the material on the shared mesh just before the copy, so each object's copy
            // gets that object's material, whichever one used the mesh before.
            applyMeshMaterial(source, material);
            obj.ameshes.push_back(source);
        }
        Transform frame;
        rotateByRotationVector(frame.x, rot);
        rotateByRotationVector(frame.y, rot);
        rotateByRotationVector(frame.z, rot);
        frame.pos = pos;
        obj.trans = frame;
        obj.massLimit = scalar;
        obj.renderFlags = byteField;
        // Zero makes the object static and any other value makes it movable, but only 1 also sets
        // savedWord below.
        int32_t st = updateMassChecked(world, obj, dynamic == 0);
        if (st != SCENE_OK) return st;
        if (dynamic == 1) obj.savedWord = 120;
    }
    return SCENE_OK;
}
