/*
 * Runs the scripts attached to a level's helper poses, which build physics objects in the world.
 * runSceneScripts walks the poses in order, prepares a context for a pose with a script, compiles
 * the source if that is still to be done and runs it; the registered natives then reach the world
 * through the ScriptHolder that owns the context. Scripts name objects by their position in the
 * holder's createdObjects, which gives the world index. Natives that work on shapes charge their
 * cost in steps beforehand, and those that make or cut shapes keep a shared tally of the world's
 * shapes in step. A refused call stops the running script, while a used-up budget ends the whole
 * pass.
 */
#include "scenes/script.h"

#include "core/maths.h"
#include "physics/aphys.h"
#include "qlang/qlang.h"
#include "scenes/levelops.h"
#include "scenes/records.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Also the stop text when the world is locked, not just when it is full.
const char* const kScriptTooManyObjects = "too many objects in scene";
const char* const kScriptNoSuchObject = "no such object";
const char* const kScriptNoSuchMaterial = "no such material";
// Covers more than bad arguments: a cylinder whose ends coincide and an object whose pose has left
// the plausible range stop with this text too.
const char* const kScriptBadNumber = "number not finite or beyond a million";

namespace {

// Operand k of a native lies k words after its count word; operand 1 is the
// result of a function that returns one.
uint32_t* word(const uint64_t* ops, int k) { return (uint32_t*)(uintptr_t)ops[k]; }
// The operand is a raw 32-bit word, so its bits are copied with memcpy; reading it through a float
// pointer would break the aliasing rules.
float argFloat(const uint64_t* ops, int k)
{
    float f;
    std::memcpy(&f, word(ops, k), 4);
    return f;
}
int32_t argInt(const uint64_t* ops, int k)
{
    int32_t i;
    std::memcpy(&i, word(ops, k), 4);
    return i;
}
// A vec3 is one operand whose address leads to three consecutive words, so the argument after it
// is operand k + 1, not k + 3.
vec3 argVec3(const uint64_t* ops, int k)
{
    float v[3];
    std::memcpy(v, word(ops, k), 12);
    return vec3(v[0], v[1], v[2]);
}
void setResult(const uint64_t* ops, int32_t value) { std::memcpy(word(ops, 1), &value, 4); }

// The owner pointer is set when prepareScriptContext creates the context, so a native can run only
// in a context prepared there, and the holder must stay at that address during the run.
ScriptHolder& holderOf(QlangContext* ctx) { return *(ScriptHolder*)ctx->owner; }

// What the natives cost, in the steps of the run's budget (an instruction is
// one step, a few nanoseconds): a call on an object, each vertex and polygon
// word its shapes are placed, moved or cut by, and each polygon word weighed
// (the inertia integrates 300 points per fan triangle).
constexpr uint64_t kObjectCallSteps = 100;
constexpr uint64_t kShapeWordSteps = 4;
constexpr uint64_t kWeighedWordSteps = 500;

// The vertices and polygon words of an object's shapes (an ellipsoid as one).
struct ShapeSize {
    uint64_t verts = 0, words = 0;
};

// An ellipsoid is counted among the words, so it is charged for weighing as well as placing: one
// alone costs 104 steps to place and 604 to place and weigh.
ShapeSize shapeSize(const APHYSOBJ& obj)
{
    ShapeSize size;
    for (const AMESH& m : obj.ameshes) {
        size.verts += m.verts.size();
        size.words += m.polys.size();
    }
    size.words += obj.ellipsoids.size();
    return size;
}

// A box costs 100 + 4 * (8 + 30) = 252 steps.
uint64_t placingSteps(const ShapeSize& s) { return kObjectCallSteps + kShapeWordSteps * (s.verts + s.words); }
// Includes the placing cost, so callers do not add that for the same pass: a box costs 252 + 500 *
// 30 = 15252 steps.
uint64_t weighingSteps(const ShapeSize& s) { return placingSteps(s) + kWeighedWordSteps * s.words; }

// The shapes the add functions make: a box of 8 corners and 6 quadrilaterals,
// a cylinder of 32 segments (64 corners, 32 sides, two 32-gon ends), one
// ellipsoid.
constexpr ShapeSize kBoxSize = {8, 6 * 5};
// A polygon takes one word more than it has corners: the 32 sides take 160 words and the two ends
// 66, 226 in all.
constexpr ShapeSize kCylinderSize = {64, 32 * 5 + 2 * 33};
constexpr ShapeSize kEllipsoidSize = {0, 1};

// The world's shapes, triangles and vertices while the scripts run: the
// level's bounds hold for what scripts build as for what a level reads.
// runSceneScripts counts the world once; each native adds what it makes.
ShapeTally g_scriptShapes;
bool g_scriptShapesCounted = false;
bool g_scriptShapesRefused = false;  // a native of the running script met a bound

// Counts the world when no count is held, otherwise returns the running one. The reference is to
// the shared tally itself, so a native that adds, cuts or removes shapes must update it or later
// bounds tests work from a stale count.
ShapeTally& scriptShapes(const APHYSSCENE& world)
{
    if (!g_scriptShapesCounted) {
        g_scriptShapes = ShapeTally::of(world);
        g_scriptShapesCounted = true;
    }
    return g_scriptShapes;
}

// Stops the run with the refusal's text (which names the bound); false then.
bool withinShapeBounds(QlangContext* ctx, int32_t status)
{
    if (status == SCENE_OK) return true;
    g_scriptShapesRefused = true;
    // Static, so that the pointer handed to stopProgram still points at the text after this
    // function returns.
    static std::string text;
    text = sceneStatusMessage(status);
    ctx->stopProgram(text.c_str());
    return false;
}

// Stops the run on a number that would put NaN, infinities or sizes that no
// mass can be computed from into the world.
bool plausibleArgs(QlangContext* ctx, std::initializer_list<vec3> values)
{
    // The first implausible vector stops the run, so callers test their arguments before they
    // create or change an object.
    for (const vec3& v : values)
        if (!isPlausible(v)) {
            ctx->stopProgram(kScriptBadNumber);
            return false;
        }
    return true;
}

// The world object of a script's object ID, or null (run stopped).
APHYSOBJ* objectOf(QlangContext* ctx, int32_t id)
{
    // The ID comes from the script and may be anything, including the -1 of a failed creation. The
    // sign is tested first because the casts to unsigned rely on it, and the stored world index is
    // tested as well, since the world's list may have become shorter than that index.
    ScriptHolder& h = holderOf(ctx);
    if (id < 0 || (uint32_t)id >= h.createdObjects.size() || h.createdObjects[(uint32_t)id] >= h.world->objs.size()) {
        ctx->stopProgram(kScriptNoSuchObject);
        return nullptr;
    }
    return &h.world->objs[h.createdObjects[(uint32_t)id]];
}

// The material must already be a valid row, as it indexes the table unchecked. A row with movable
// 0 makes the body static when its mass is computed, so the mass has to be updated after the
// material is set.
void applyMaterial(APHYSSCENE& world, APHYSOBJ& obj, int32_t material)
{
    const AMATERIAL& row = g_materials[material];
    obj.setMaterial(world, row);
    obj.updateMass(world, 0, row.movable == 0, true);
}

// A new object with the current material; the shape is made by `shape` in
// the object's own (identity) frame. Returns the object ID, or -1.
template <typename Shape>
int32_t createObject(QlangContext* ctx, const ShapeSize& size, Shape shape)
{
    // Charged before anything is made, so a script that runs out of steps here leaves the world as
    // it was.
    if (!ctx->chargeSteps(weighingSteps(size))) return -1;
    ScriptHolder& h = holderOf(ctx);
    APHYSSCENE& world = *h.world;
    if (world.objs.size() >= OBJPERSCENE || world.locked) {
        ctx->stopProgram(kScriptTooManyObjects);
        return -1;
    }
    APHYSOBJ* obj = world.addObject();
    obj->reset();
    shape(*obj);
    // A shape past the level's bounds is not kept.
    ShapeTally& tally = scriptShapes(world);
    // The sum is tried on a copy and written back only once it is within bounds; a refused object
    // is removed again and leaves the shared tally untouched.
    ShapeTally more = tally;
    more.add(ShapeTally::ofObject(*obj));
    if (!withinShapeBounds(ctx, more.withinBounds())) {
        obj->remove(world);
        return -1;
    }
    tally = more;
    // The script's ID is the position in this list, not the world index: in a world that already
    // holds 40 objects, the first object a script makes still has ID 0.
    h.createdObjects.push_back(world.indexOf(obj));
    // An out-of-range current material falls back to row 1 instead of stopping the run, unlike
    // selectmaterial and setmaterial, which refuse a bad number.
    int32_t material = h.currentMaterial >= 0 && h.currentMaterial < g_materialCount ? h.currentMaterial : 1;
    applyMaterial(world, *obj, material);
    return (int32_t)h.createdObjects.size() - 1;
}

vec3 absolute(const vec3& v) { return vec3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

void addBoxNative(QlangContext* ctx, const uint64_t* ops)
{
    // Operand 1 is the result word, so the arguments start at operand 2. The result is written on
    // failure too, as -1.
    vec3 size = argVec3(ops, 2), centre = argVec3(ops, 3);
    if (!plausibleArgs(ctx, {size, centre})) return setResult(ops, -1);
    setResult(ops, createObject(ctx, kBoxSize, [&](APHYSOBJ& obj) {
                  obj.ameshes.pushDefault();
                  Transform frame;
                  frame.pos = centre;
                  // makeBox is given absolute half sizes, so a total size of (2, -4, 6) is passed
                  // as (1, 2, 3).
                  obj.ameshes.getLast()->makeBox(absolute(size) * 0.5f, frame);
              }));
}

void addCylinderNative(QlangContext* ctx, const uint64_t* ops)
{
    vec3 a = argVec3(ops, 2), b = argVec3(ops, 4);
    float ra = argFloat(ops, 3), rb = argFloat(ops, 5);
    // The two radii travel as a vec3 with a zero third component so that one check covers all the
    // numbers.
    if (!plausibleArgs(ctx, {a, b, vec3(ra, rb, 0.0f)})) return setResult(ops, -1);
    // A cylinder needs a centre line: two equal ends have no direction.
    if ((b - a).len() < 1e-4f) {
        ctx->stopProgram(kScriptBadNumber);
        return setResult(ops, -1);
    }
    setResult(ops, createObject(ctx, kCylinderSize, [&](APHYSOBJ& obj) {
                  obj.ameshes.pushDefault();
                  // The radius arguments are passed on as absolute halves, so 3 becomes 1.5. The
                  // segment count must agree with kCylinderSize, from which the steps are charged
                  // before the mesh exists.
                  obj.ameshes.getLast()->makeCylinder(a, std::fabs(ra) * 0.5f, b, std::fabs(rb) * 0.5f, 32);
              }));
}

void addEllipsoidNative(QlangContext* ctx, const uint64_t* ops)
{
    vec3 size = argVec3(ops, 2), centre = argVec3(ops, 3);
    if (!plausibleArgs(ctx, {size, centre})) return setResult(ops, -1);
    setResult(ops, createObject(ctx, kEllipsoidSize, [&](APHYSOBJ& obj) {
                  obj.ellipsoids.pushDefault();
                  AELLIPSOID* e = obj.ellipsoids.getLast();
                  vec3 half = absolute(size) * 0.5f;
                  // The default axes are scaled by the half sizes rather than replaced, and the
                  // radius is refreshed afterwards because it depends on the finished local frame.
                  e->local.x = e->local.x * half.x;
                  e->local.y = e->local.y * half.y;
                  e->local.z = e->local.z * half.z;
                  e->local.pos = centre;
                  e->updateRadius();
              }));
}

// The unit axes turned by a rotation vector.
void rotatedAxes(const vec3& r, vec3 out[3])
{
    // The results are the images of the unit axes, so a vector v is turned by out[0] * v.x +
    // out[1] * v.y + out[2] * v.z. The callers use this sum instead of calling the rotation again
    // for each vector.
    out[0] = vec3(1, 0, 0);
    out[1] = vec3(0, 1, 0);
    out[2] = vec3(0, 0, 1);
    for (int i = 0; i < 3; ++i) rotateByRotationVector(out[i], r);
}

// A pose that left the plausible range stops the run before a merge or a
// mass computation meets it.
bool plausiblePose(QlangContext* ctx, const APHYSOBJ& obj)
{
    if (isPlausible(obj.trans)) return true;
    ctx->stopProgram(kScriptBadNumber);
    return false;
}

// Must follow a change to the object's frame: the shape transforms and the wheels are placed from
// it and would otherwise stay at the old pose.
void refreshPose(APHYSOBJ& obj)
{
    obj.updateShapeTransforms();
    obj.placeWheels();
}

void transformAllNative(QlangContext* ctx, const uint64_t* ops)
{
    vec3 offset = argVec3(ops, 1), r = argVec3(ops, 2);
    if (!plausibleArgs(ctx, {offset, r})) return;
    vec3 R[3];
    rotatedAxes(r, R);
    ScriptHolder& h = holderOf(ctx);
    // Objects are charged and moved one at a time, so a run that stops in the middle leaves the
    // earlier ones in their new pose and the rest in the old one.
    for (uint32_t id = 0; id < h.createdObjects.size(); ++id) {
        APHYSOBJ* obj = objectOf(ctx, (int32_t)id);
        if (!obj || !ctx->chargeSteps(placingSteps(shapeSize(*obj)))) return;
        Transform& t = obj->trans;
        vec3* axes[3] = {&t.x, &t.y, &t.z};
        for (vec3* a : axes) *a = R[0] * a->x + R[1] * a->y + R[2] * a->z;
        // The turn is about the world origin and the offset is added after it: with a half turn
        // about z and an offset of (5, 0, 0), an object at (1, 0, 0) goes to (-1, 0, 0) and then
        // to (4, 0, 0).
        t.pos = R[0] * t.pos.x + R[1] * t.pos.y + R[2] * t.pos.z + offset;
        refreshPose(*obj);
        if (!plausiblePose(ctx, *obj)) return;
    }
}

void rotateObjNative(QlangContext* ctx, const uint64_t* ops)
{
    APHYSOBJ* obj = objectOf(ctx, argInt(ops, 1));
    if (!obj || !ctx->chargeSteps(placingSteps(shapeSize(*obj)))) return;
    vec3 pivot = argVec3(ops, 2), r = argVec3(ops, 3);
    if (!plausibleArgs(ctx, {pivot, r})) return;
    Transform& t = obj->trans;
    // The shift that keeps the pivot in place is the pivot's offset minus its turned offset. For
    // an object at the origin with identity axes, a pivot at (1, 0, 0) and a half turn about z, d
    // is (1, 0, 0), turned is (-1, 0, 0), and the object moves by (2, 0, 0).
    vec3 d = pivot - t.pos;
    vec3 turned = d;
    rotateByRotationVector(turned, r);
    vec3 e = d - turned;
    t.pos = t.pos + t.x * e.x + t.y * e.y + t.z * e.z;
    vec3 R[3];
    rotatedAxes(r, R);
    // The turned unit axes are combined along the object's present axes, so the rotation vector is
    // taken in the object's own frame, whereas transformall turns in world axes.
    vec3 x1 = t.x * R[0].x + t.y * R[0].y + t.z * R[0].z;
    vec3 y1 = t.x * R[1].x + t.y * R[1].y + t.z * R[1].z;
    vec3 z1 = t.x * R[2].x + t.y * R[2].y + t.z * R[2].z;
    // The frame is made orthonormal again so that rounding does not build up over repeated calls.
    // x keeps its direction, z is taken perpendicular to x and y1, and y follows from those two,
    // which gives a right-handed frame; the determinant only decides which side z points to.
    float det = dot(cross(x1, y1), z1);
    vec3 x2 = x1;
    normalize(x2);
    vec3 z2 = cross(x2, y1);
    normalize(z2);
    if (det < 0.0f) z2 = -z2;
    t.x = x2;
    t.y = cross(z2, x2);
    t.z = z2;
    refreshPose(*obj);
    plausiblePose(ctx, *obj);
}

void beginObjectNative(QlangContext* ctx, const uint64_t*)
{
    ScriptHolder& h = holderOf(ctx);
    // Remembers the ID the next object will get. The run starts with 0 here, so an endobject
    // without a beginobject merges everything the script has made so far.
    h.groupStart = (int32_t)h.createdObjects.size();
}

void endObjectNative(QlangContext* ctx, const uint64_t* ops)
{
    ScriptHolder& h = holderOf(ctx);
    const int32_t count = (int32_t)h.createdObjects.size();
    // An empty group gives -1 but lets the script go on. This also answers a second endobject with
    // no new objects since the first.
    if (h.groupStart < 0 || h.groupStart >= count) return setResult(ops, -1);
    const int32_t first = h.groupStart;
    APHYSOBJ* a = objectOf(ctx, first);
    if (!a) return setResult(ops, -1);
    // Each object's shapes are moved once and the body is weighed once.
    std::vector<APHYSOBJ*> others;
    // The first object of the group takes in the others and keeps its ID. Their sizes are summed
    // beforehand because the merged body is weighed as a whole.
    ShapeSize body = shapeSize(*a);
    uint64_t moving = 0;
    for (int32_t id = first + 1; id < count; ++id) {
        APHYSOBJ* b = objectOf(ctx, id);
        if (!b) return setResult(ops, -1);
        const ShapeSize size = shapeSize(*b);
        moving += placingSteps(size);
        body.verts += size.verts;
        body.words += size.words;
        others.push_back(b);
    }
    // Steps and the shape bound are both settled before the merge, so a refusal leaves the objects
    // separate.
    if (!ctx->chargeSteps(moving) || !ctx->chargeSteps(weighingSteps(body))) return setResult(ops, -1);
    uint64_t shapes = a->ameshes.size() + a->ellipsoids.size();
    for (const APHYSOBJ* b : others) shapes += b->ameshes.size() + b->ellipsoids.size();
    if (!withinShapeBounds(ctx, refuseBodyShapes(*h.world, *a, shapes))) return setResult(ops, -1);
    // The merged body becomes movable even if the first object's material had made it static, and
    // this is set before the merge.
    a->state = APHYSOBJ::Active;
    mergeGroup(*h.world, a, others.data(), (uint32_t)others.size());
    // Closes the group: objects made later form a new one even without another beginobject.
    h.groupStart = count;
    setResult(ops, first);
}

bool materialValid(QlangContext* ctx, int32_t material)
{
    if (material >= 0 && material < g_materialCount) return true;
    ctx->stopProgram(kScriptNoSuchMaterial);
    return false;
}

void selectMaterialNative(QlangContext* ctx, const uint64_t* ops)
{
    int32_t material = argInt(ops, 1);
    // Affects objects created from now on; existing ones keep their material, which setmaterial
    // changes.
    if (materialValid(ctx, material)) holderOf(ctx).currentMaterial = material;
}

void setMaterialNative(QlangContext* ctx, const uint64_t* ops)
{
    APHYSOBJ* obj = objectOf(ctx, argInt(ops, 1));
    if (!obj) return;
    int32_t material = argInt(ops, 2);
    // The object is weighed again with its new material, so the call costs as much as placing and
    // weighing its shapes.
    if (materialValid(ctx, material) && ctx->chargeSteps(weighingSteps(shapeSize(*obj))))
        applyMaterial(*holderOf(ctx).world, *obj, material);
}

void cutNative(QlangContext* ctx, const uint64_t* ops)
{
    APHYSOBJ* obj = objectOf(ctx, argInt(ops, 1));
    if (!obj) return;
    vec3 normal = argVec3(ops, 2), point = argVec3(ops, 3);
    if (!plausibleArgs(ctx, {normal, point})) return;
    // Cutting passes over the shapes once, then the object is weighed.
    const ShapeSize size = shapeSize(*obj);
    // For an uncut box this is 252 + 15252 = 15504 steps.
    if (!ctx->chargeSteps(placingSteps(size) + weighingSteps(size))) return;
    // A cut adds at most a cap polygon and a corner to each polygon it
    // crosses (two new vertices each): admitted when that much fits.
    APHYSSCENE& world = *holderOf(ctx).world;
    ShapeTally& tally = scriptShapes(world);
    // Has to be taken before the cut: it is what is later subtracted from the tally, when the old
    // shapes no longer exist.
    const ShapeTally before = ShapeTally::ofObject(*obj);
    ShapeTally most = tally;
    uint64_t polygons = 0;
    for (const AMESH& m : obj->ameshes) polygons += polygonCount(m.polys);
    // A box has 6 polygons, so the test allows for 12 more triangles and 12 more vertices. This is
    // only an upper estimate on a copy; the shared tally later gets the real counts.
    most.triangles += 2 * polygons;
    most.vertices += 2 * polygons;
    if (!withinShapeBounds(ctx, most.withinBounds())) return;
    const Transform& t = obj->trans;
    vec3 n = normalized(normal);
    // The meshes are cut in the object's own frame. Dot products with the axes undo the rotation,
    // as the axes are orthonormal. For an object at (0, 0, 5) with identity axes, normal (0, 0, 2)
    // and point (0, 0, 6) give the local normal (0, 0, 1), the local point (0, 0, 1) and d = 1.
    vec3 local(dot(n, t.x), dot(n, t.y), dot(n, t.z));
    vec3 p = point - t.pos;
    vec3 localPoint(dot(p, t.x), dot(p, t.y), dot(p, t.z));
    Plane plane;
    plane.normal = local;
    plane.d = dot(local, localPoint);
    // The plane is applied to the meshes only; the object's ellipsoids stay whole. Each mesh is
    // updated after its cut so that what it derives from its polygons matches them.
    for (AMESH& m : obj->ameshes) {
        m.cutByPlane(plane, false);
        m.update();
    }
    tally.subtract(before);
    tally.add(ShapeTally::ofObject(*obj));
    // The static state is passed on as it was, so cutting changes the mass but does not turn a
    // static object into a movable one.
    obj->updateMass(world, 0, obj->state == APHYSOBJ::Static, true);
}

// The rotation vector of a frame given by its rows, by way of a quaternion.
vec3 rotationVectorOfRows(const vec3& X, const vec3& Y, const vec3& Z)
{
    float w, x, y, z;
    // The branches compute the quaternion component that is sure to be large enough first and
    // divide by it, which avoids dividing by nearly zero. For a half turn about z the rows are
    // (-1, 0, 0), (0, -1, 0), (0, 0, 1): the trace is -1, the last branch gives r = 2, z = 1 and w
    // = 0, and the result is about (0, 0, pi).
    float t = X.x + Y.y + Z.z;
    if (t > 0.0f) {
        float r = fastSqrt(t + 1.0f), k = 1.0f / (2.0f * r);
        w = r / 2.0f;
        x = (Z.y - Y.z) * k;
        y = (X.z - Z.x) * k;
        z = (Y.x - X.y) * k;
    } else if (X.x > Y.y && X.x > Z.z) {
        float r = fastSqrt(1.0f + X.x - Y.y - Z.z), k = 1.0f / (2.0f * r);
        x = r / 2.0f;
        w = (Z.y - Y.z) * k;
        y = (X.y + Y.x) * k;
        z = (Z.x + X.z) * k;
    } else if (Y.y > Z.z) {
        float r = fastSqrt(1.0f + Y.y - X.x - Z.z), k = 1.0f / (2.0f * r);
        y = r / 2.0f;
        w = (X.z - Z.x) * k;
        x = (X.y + Y.x) * k;
        z = (Y.z + Z.y) * k;
    } else {
        float r = fastSqrt(1.0f + Z.z - X.x - Y.y), k = 1.0f / (2.0f * r);
        z = r / 2.0f;
        w = (Y.x - X.y) * k;
        x = (Z.x + X.z) * k;
        y = (Y.z + Z.y) * k;
    }
    vec3 v(x, y, z);
    float s = dot(v, v);
    float length = s * fastInvSqrt(s);
    // The vector part has the sine of half the angle as its length and w is the cosine, so the
    // angle is twice their arctangent.
    float angle = 2.0f * seriesAtan2f(length, w);
    setLength(v, angle);
    return v;
}

std::string typeName(const QlangContext& ctx, int32_t type)
{
    if (type == 0) return "void";
    if (type < 0 || (size_t)type >= ctx.types.size()) return "";
    return ctx.types[(size_t)type].name;
}

void compileInto(ScriptHolder& h, Buffer& text)
{
    // The context takes the source as a C string, so the buffer is terminated first. The context
    // must already exist. The compiled mark is set whatever the outcome, so a source with errors
    // is not compiled again on the next run.
    text.readPos = 0;
    text.nullTerminate();
    h.context->setSource((const char*)text.bytes.begin());
    h.context->compileProgram();
    h.compiled = 1;
}

}  // namespace

// ---------------------------------------------------------------- the holder

void ScriptHolder::compile(Buffer& text) { compileInto(*this, text); }

const char* ScriptHolder::errorMessage() const { return context ? context->errorMessage.c_str() : "?"; }

std::string ScriptHolder::listFunctions()
{
    if (!context) return std::string();
    // The text is built on the first call and kept in the context. Return types are padded to
    // seven characters so that the names line up; functions with return type -1 are left out.
    if (context->listing.empty()) {
        for (const auto& [name, fn] : context->functions) {
            if (fn.returnType == -1) continue;
            std::string type = typeName(*context, fn.returnType);
            while (type.size() < 7) type += ' ';
            context->listing += type + name + "(" + fn.params + ");\n";
        }
    }
    return context->listing;
}

std::string ScriptHolder::describeFunction() const
{
    // Gives an empty text when there is no context, no help word, or no listed function of that
    // name. A void function is shown without its type, so its line starts with the space.
    if (!context || context->helpWord.empty()) return std::string();
    auto found = context->functions.find(context->helpWord);
    if (found == context->functions.end() || found->second.returnType < 0) return std::string();
    const QlangFunction& fn = found->second;
    std::string type = fn.returnType == 0 ? std::string() : typeName(*context, fn.returnType);
    std::string text = type + " " + found->first + "(" + fn.params + ");\n";
    if (!fn.help.empty()) text += " // " + fn.help;
    return text;
}

// ---------------------------------------------------------------- registration and runs

void registerSceneScriptApi(QlangContext* ctx)
{
    // The signature must match the operands the native reads: addbox returns an int, so totalSize
    // is operand 2, while transformall is void and its positionOffset is operand 1.
    ctx->registerFunction(addBoxNative, "int", "addbox", "vec3 totalSize,vec3 centerPosition", 0, "");
    ctx->registerFunction(addCylinderNative, "int", "addcylinder", "vec3 posA,float radiusA,vec3 posB,float radiusB",
                          0, "creates a cylinder, who's center line matches the line between posA, and posB");
    ctx->registerFunction(addEllipsoidNative, "int", "addellipsoid", "vec3 totalSize,vec3 centerPosition", 0,
                          "totalSize represents the double of the radiuses in each main coordinate system axis");
    ctx->registerFunction(transformAllNative, "void", "transformall", "vec3 positionOffset,vec3 rotationAxis", 0,
                          "transforms all objects that have been created by this script");
    ctx->registerFunction(rotateObjNative, "void", "rotateobj", "int objID,vec3 pivotPosition,vec3 rotationAxis", 0,
                          "rotates one obj");
    ctx->registerFunction(beginObjectNative, "void", "beginobject", "", 0,
                          "call endObject to create a dynamic object made of multiple merged meshes.");
    ctx->registerFunction(endObjectNative, "int", "endobject", "", 0,
                          "merges the previously added meshes and ellipsoids, since beginobject(), into a single "
                          "dynamic object.");
    ctx->registerFunction(selectMaterialNative, "void", "selectmaterial", "int material", 0,
                          "Following objects created will have this material.");
    ctx->registerFunction(setMaterialNative, "void", "setmaterial", "int objID,int material", 0,
                          "Changes the material of an already added object.");
    ctx->registerFunction(cutNative, "void", "cut", "int objID,vec3 planeNormal,vec3 planePoint", 0,
                          "cuts the specified object by a plane defined by it's normal and one point of the plane");
}

bool prepareScriptContext(GamePlay& game, uint32_t poseIndex)
{
    // The one failure is a pose index out of range.
    if (poseIndex >= game.helperPoses.size()) return false;
    HelperPose& pose = game.helperPoses[poseIndex];
    ScriptHolder& h = pose.script;
    h.world = game.world;
    // The context is created once and kept with the pose, so the natives are registered a single
    // time and a compiled program can be run again.
    if (!h.context) {
        h.context = new QlangContext;
        h.context->reset();
        h.context->compileOut = nullptr;
        h.context->owner = &h;
        registerSceneScriptApi(h.context);
    }
    // Bound on each call, also for a kept context, so that the script starts from the pose's
    // present rotation and position.
    vec3 rotation = rotationVectorOfRows(pose.rotation[0], pose.rotation[1], pose.rotation[2]);
    h.context->bindHostVariable("vec3", "inputrot", &rotation);
    h.context->bindHostVariable("vec3", "inputpos", &pose.position);
    return true;
}

namespace {

// Movable objects of the latest run that the integrator cannot carry leave
// the world; the first names the object in the run's stop message.
bool refuseUnplayableObjects(ScriptHolder& h, std::string& why)
{
    bool refused = false;
    for (uint32_t id = 0; id < h.createdObjects.size(); ++id) {
        uint32_t index = h.createdObjects[id];
        // An entry whose index is past the end of the world's list is skipped, as there is no
        // object to test.
        if (index >= h.world->objs.size()) continue;
        APHYSOBJ& obj = h.world->objs[index];
        const char* reason = bodyMassRefusal(obj);
        if (!reason) continue;
        // The number is the script's object ID, not the world index, so it matches what the script
        // itself was given.
        if (!refused) why = "object " + std::to_string(id) + " " + reason;
        refused = true;
        // The shapes are counted out of the tally before the removal, while the object can still
        // be read.
        scriptShapes(*h.world).subtract(ShapeTally::ofObject(obj));
        obj.remove(*h.world);
    }
    return refused;
}

std::string poseText(uint32_t pose) { return "the script of helper point " + std::to_string(pose); }

}  // namespace

SceneScriptsReport runSceneScripts(GamePlay& game, const SceneScriptBudget& budget)
{
    SceneScriptsReport report;
    if (!game.world) return report;
    g_scriptShapes = ShapeTally::of(*game.world);
    g_scriptShapesCounted = true;
    // These remainders are carried from script to script, so a costly early script leaves less for
    // the later ones.
    uint64_t stepsLeft = budget.steps;
    uint64_t wordsLeft = budget.arrayWords;
    uint64_t sourceLeft = budget.sourceBytes;
    uint32_t scriptsLeft = budget.scripts;
    // Overwrites a status noted by an earlier script, since ending the pass outweighs it. The
    // other reports below are made only while the status is still SCRIPTS_OK, so the first of them
    // is kept.
    auto stopAll = [&](int32_t status, uint32_t pose, const std::string& text) {
        report.status = status;
        report.message = "Scene scripts stopped at " + poseText(pose) + ": " + text;
    };
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i) {
        ScriptHolder& held = game.helperPoses[i].script;
        // A pose without a script runs an empty program: it needs no context.
        if (held.source.size() == 0 || (held.source.size() == 1 && held.source[0] == 0)) {
            // Objects listed by an earlier run are forgotten, as if the empty program had run.
            // Such a pose does not count against the number of scripts.
            held.createdObjects.clear();
            held.currentMaterial = 1;
            continue;
        }
        if (scriptsLeft == 0) {
            stopAll(SCRIPTS_TOO_MANY, i,
                    "a level runs at most " + std::to_string(budget.scripts) + " scripts");
            break;
        }
        // Source bytes are charged only when the script is about to be compiled; one kept compiled
        // from an earlier run costs none.
        if (!held.compiled) {
            if (held.source.size() > sourceLeft) {
                stopAll(SCRIPTS_TOO_LONG, i,
                        "a level's scripts hold at most " + std::to_string(budget.sourceBytes) + " bytes");
                break;
            }
            sourceLeft -= held.source.size();
        }
        --scriptsLeft;
        // Before the compilation, which needs the context made here.
        if (!prepareScriptContext(game, i)) break;
        ScriptHolder& h = game.helperPoses[i].script;
        QlangContext& ctx = *h.context;
        h.createdObjects.clear();
        h.groupStart = 0;
        if (!h.compiled) compileInto(h, h.source);
        // The whole load shares one budget of steps and of array words.
        const uint64_t heldBefore = ctx.arrayWords;
        ctx.stepLimit = stepsLeft;
        // A kept context may already hold array words, which are not charged again. With 100 held
        // and 1000 left, the limit is 1100; if the run ends at 400, it used 300 and 700 remain.
        ctx.arrayWordLimit = std::min<uint64_t>(kQlangMaxArrayWords, heldBefore + wordsLeft);
        g_scriptShapesRefused = false;
        // Cleared before the run so that the test after it sees only bodies from this script.
        game.world->unweighedBodies = 0;
        ctx.runProgram();
        h.currentMaterial = 1;
        ++report.ran;
        // The minimum keeps the unsigned remainder from wrapping if the run counted more steps
        // than were left. The next line guards in the same way against a context that ends with
        // fewer words than it held before.
        stepsLeft -= std::min(stepsLeft, ctx.steps);
        wordsLeft -= std::min(wordsLeft, ctx.arrayWords - std::min(ctx.arrayWords, heldBefore));
        // The recursion frames of a finished run are never read again.
        std::vector<uint32_t>().swap(ctx.saveWords);
        // The scripts after it run: the bound left them room or stops them too.
        if (g_scriptShapesRefused && report.status == SCRIPTS_OK) {
            report.status = SCRIPTS_SHAPES_BOUNDED;
            report.message = "Scene script stopped: " + poseText(i) + ": " + ctx.stopMessage;
        }
        if (game.world->unweighedBodies != 0 && report.status == SCRIPTS_OK) {
            report.status = SCRIPTS_BODY_REFUSED;
            report.message = "Scene objects left static: " + poseText(i) +
                             " made shapes that give no finite mass";
        }
        // Checked after the run rather than in the natives, because a body may be merged, cut or
        // given another material before the script ends.
        std::string why;
        if (refuseUnplayableObjects(h, why)) {
            ctx.stopMessage = why;
            if (report.status == SCRIPTS_OK) {
                report.status = SCRIPTS_BODY_REFUSED;
                report.message = "Scene objects left out: " + poseText(i) + " made " + why;
            }
        }
        if (stepsLeft == 0) {
            stopAll(SCRIPTS_OUT_OF_STEPS, i,
                    "a level's scripts run at most " + std::to_string(budget.steps) + " steps");
            break;
        }
        // A script can meet the array limit in two ways. If its limit was the fixed maximum, only
        // that script has failed and the pass goes on; if the limit was lower, the shared budget
        // is used up and the remaining scripts are not run.
        if (ctx.stopMessage == kQlangArraySizeMessage && ctx.arrayWordLimit < kQlangMaxArrayWords) {
            stopAll(SCRIPTS_OUT_OF_MEMORY, i,
                    "a level's scripts hold at most " + std::to_string(budget.arrayWords) + " array words");
            break;
        }
    }
    // The count is dropped because the world may change outside the scripts; the next use counts
    // it anew.
    g_scriptShapesCounted = false;
    return report;
}
