// The command executor: reads each command's operands, checks them all, and
// only then acts. A refused command stops the stream with a status.
#include "editor/commands.h"

#include "app/editor_seam.h"
#include "app/replay.h"
#include "core/jobpool.h"
#include "core/profiler.h"
#include "editor/editorui.h"
#include "editor/operations.h"
#include "editor/picking.h"
#include "editor/undoredo.h"
#include "physics/afingerprint.h"
#include "physics/aphys.h"
#include "scenes/levelhooks.h"
#include "scenes/levelload.h"
#include "scenes/levelops.h"
#include "scenes/mirror.h"
#include "scenes/records.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Reset when a run of the executor starts and filled at the refusal that stops it. It outlives the
// call so that editorErrorText can word it later; doEditorCommand adds the outcome of the
// rollback.
EditorError ed_lastError;

// Both are set back to -1 before a replay. doEditorCommand resets the created joint alone, so a
// selected joint stays selected across single commands until a joint is removed.
int32_t ed_createdJoint = -1;
int32_t ed_selectedJoint = -1;
uint8_t ed_pickState[8] = {};
uint32_t ed_levelWord = 0;

namespace {

// The same bits as the signed -2 that ends the wheel lists. Suspension indexes are read unsigned
// here, so the end mark is compared unsigned too.
constexpr uint32_t kSuspensionListEnd = 0xFFFFFFFEu;  // u32 -2
constexpr int32_t kCommandTraceKey = 1863;  // the executor scope's counter of the running command

// The refusal of the command being run (the executor adds where it stands).
struct Refusal {
    int32_t status = EDIT_OK;
    const char* check = "";
    int32_t detail = 0;
};
// Cleared before each command, and overwritten by each later refuse call, so the executor copies
// the last refusal of the command into ed_lastError.
Refusal g_refusal;

// Returns the status it was given, so a check can note the refusal and leave in one statement. The
// text is kept as a pointer, not copied: it must outlive the stream, which holds for string
// literals and for the executor's static strings.
int32_t refuse(int32_t status, const char* check, int32_t detail = 0)
{
    g_refusal.status = status;
    g_refusal.check = check;
    g_refusal.detail = detail;
    return status;
}

// The scene reader's own status goes into detail, from which editorErrorText words the inner
// reason.
int32_t recordRefused(int32_t sceneStatus, const char* check) { return refuse(EDIT_BAD_RECORD, check, sceneStatus); }

// Operand reads that note a cut-short command or an operand that is not a
// plausible number, instead of reading -1 and 0.0.
struct Operands {
    // Both flags stick once set. A command can therefore read its operands in a row and ask
    // status() once at the end, as long as it uses none of the values before that.
    Buffer& b;
    bool cut = false;
    bool bad = false;

    uint32_t u32()
    {
        // The position does not move when fewer than four bytes remain, so the reads that follow
        // come up short as well and return zero.
        if (bytesLeft(b) < 4) {
            cut = true;
            return 0;
        }
        return b.readU32();
    }
    int32_t i32() { return (int32_t)u32(); }
    float f32()
    {
        if (bytesLeft(b) < 4) {
            cut = true;
            return 0.0f;
        }
        float f = b.readF32();
        // The implausible value is still returned and the position still advances. Later operands
        // keep their places, and the refusal waits for status().
        if (!isPlausible(f)) bad = true;
        return f;
    }
    vec3 v3()
    {
        // Three declarations in sequence fix the order of the reads. As arguments of the
        // constructor call they could be evaluated in another order and swap the components.
        float x = f32(), y = f32(), z = f32();
        return vec3(x, y, z);
    }
    // A count of elements of at least `size` bytes each, bounded by the
    // bytes left.
    uint32_t count(uint32_t size)
    {
        uint32_t n = u32();
        // Dividing the bytes left avoids the product n * size, which could overflow. With 60 bytes
        // left and a size of 28 the limit is 2, so a count of 3 marks the command as cut and comes
        // back as 0.
        if (!cut && n > bytesLeft(b) / size) cut = true;
        return cut ? 0 : n;
    }
    void items(arcvector<int32_t>& out, uint32_t n)
    {
        out.clear();
        for (uint32_t i = 0; i < n && !cut; ++i) out.push_back(i32());
    }
    // The status of the reads so far (EDIT_OK when all were whole and finite).
    int32_t status() const
    {
        // A cut is reported ahead of a bad number, since it says that the operands after it are
        // not real values.
        if (cut) return refuse(EDIT_TRUNCATED, "operands cut short");
        if (bad) return refuse(EDIT_NOT_FINITE, "operand not finite");
        return EDIT_OK;
    }
};

APHYSSCENE& world() { return *mainScene; }

// In range says nothing about use: an empty slot passes here. Commands that need a present object
// ask objectInUse instead.
bool objectIndexValid(int32_t i) { return i >= 0 && (uint32_t)i < world().objs.size(); }
bool objectInUse(int32_t i) { return objectIndexValid(i) && world().objs[(uint32_t)i].state != APHYSOBJ::Empty; }
// Helper poses share the number space of objects from -2 downwards: item -2 is pose 0 and item -5
// is pose 3. Item -1 belongs to neither, yet itemValid lets it through, so code acting on items
// has to allow for it.
bool poseItemValid(int32_t item) { return item <= -2 && (uint32_t)(-2 - item) < g_gamePlay.helperPoses.size(); }
bool itemValid(int32_t item) { return item == -1 || objectIndexValid(item) || poseItemValid(item); }
// The range test comes first because the rest reads the joint. Removed joints keep their place in
// the array, so an index below the size is not enough to act on.
bool jointLive(uint32_t j)
{
    return j < world().joints.size() && !(world().joints[j].flags & APHYSJOINT::Removed) &&
           world().joints[j].objs[0] && world().joints[j].objs[1];
}
bool materialValid(uint32_t m) { return m < (uint32_t)g_materialCount && materialRowValid((int32_t)m); }
// Mirrors the conditions of allocObjectSlot: a reusable empty slot, or room to append to an
// unlocked world. Commands ask this first and then use the allocated index without testing for -1,
// so the two must change together.
bool slotAvailable()
{
    for (const APHYSOBJ& o : world().objs)
        if (o.state == APHYSOBJ::Empty && !o.wheelLink && !o.suspensionList) return true;
    return world().objs.size() < OBJPERSCENE && !world().locked;
}
uint32_t freeObjectCount()
{
    // The part of the array not yet used plus the empty slots that can be reused: an array 10
    // short of OBJPERSCENE with 3 such slots gives 13. An empty slot still holding a wheel link or
    // suspensions is not counted.
    uint32_t n = OBJPERSCENE - world().objs.size();
    for (const APHYSOBJ& o : world().objs)
        if (o.state == APHYSOBJ::Empty && !o.wheelLink && !o.suspensionList) ++n;
    return n;
}

int32_t checkItems(const arcvector<int32_t>& items)
{
    for (int32_t item : items)
        if (!itemValid(item)) return refuse(EDIT_BAD_INDEX, "item index in range");
    return EDIT_OK;
}

// With allowNegative, negative entries pass unchecked and the caller has to skip them, as the
// scale and material commands do. Without it one negative entry refuses the whole list.
int32_t checkObjects(const arcvector<int32_t>& objects, bool allowNegative)
{
    for (int32_t i : objects) {
        if (i < 0 && allowNegative) continue;
        if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "object index in range");
    }
    return EDIT_OK;
}

bool factorsValid(const vec3& s)
{
    // Written as two comparisons that must hold, so zero, negative factors and NaN all fail.
    auto ok = [](float f) { return f >= 1e-3f && f <= 1e3f; };
    return ok(s.x) && ok(s.y) && ok(s.z);
}

// Wheel items of SET_WHEELS and ADD_WHEELS: scanned whole before any acts.
int32_t scanWheelItems(Buffer& b, const APHYSOBJ& body, bool withRecords)
{
    const uint32_t start = b.readPos;
    // The count grows with each -1 in the list, so a later item may name a wheel that the same
    // command adds. For a body with 2 wheels the list -1, 2, -2 is accepted: the count is 3 when
    // index 2 is tested.
    int32_t count = wheelCount(body);
    uint32_t added = 0;
    for (;;) {
        if (bytesLeft(b) < 4) {
            b.readPos = start;
            return refuse(EDIT_TRUNCATED, "wheel list ends with -2");
        }
        int32_t w = (int32_t)b.readU32();
        if (w == -2) break;
        if (w < -2 || w >= count) {
            b.readPos = start;
            return refuse(EDIT_BAD_INDEX, "wheel index below the body's wheel count");
        }
        if (w == -1) {
            ++count;
            ++added;
        }
        if (withRecords) {
            if (bytesLeft(b) < kWheelRecordSize) {
                b.readPos = start;
                return refuse(EDIT_TRUNCATED, "wheel suspension record whole");
            }
            b.readPos += kWheelRecordSize;
        }
    }
    b.readPos = start;
    // Two limits apply, because a new wheel needs both a suspension entry and an object slot. The
    // test comes after the walk, when the number of -1 items is known.
    if (world().wheelSuspensions.size() + added > MaxWheelSuspensions || freeObjectCount() < added)
        return refuse(EDIT_CAPACITY, "room for the new wheels");
    return EDIT_OK;
}

int32_t runWheels(Buffer& b, APHYSOBJ& body, bool withRecords)
{
    // Reads with no length tests of its own, because scanWheelItems has already walked this list
    // to its end mark. Calling it without that scan would lose the bounds.
    for (;;) {
        int32_t w = (int32_t)b.readU32();
        if (w == -2) break;
        AWHEELSUSPENSION* s = w == -1 ? addDefaultWheel(body) : nthWheel(body, w);
        if (!s) return refuse(EDIT_CAPACITY, "room for the new wheels");
        if (withRecords) {
            // The scan checked only that the record is whole. Its contents are judged here, so a
            // refusal at this point can leave earlier wheels of the list added or changed.
            int32_t st = readWheelSuspension(world(), *s, b);
            if (st != SCENE_OK) return recordRefused(st, "wheel suspension record");
        }
    }
    world().renderSceneDirty = 1;
    return EDIT_OK;
}

// Joint records of SET_SUSPENSIONS_AND_JOINTS: one per live joint below c,
// 96 bytes or 108 for a piston.
int32_t scanJointRecords(Buffer& b, uint32_t c)
{
    // Like the wheel scan, this only measures and then rewinds. Joints that are not live have no
    // record in the stream, and the loop that applies the records must skip the same ones or it
    // would read from the wrong place.
    const uint32_t start = b.readPos;
    for (uint32_t j = 0; j < c; ++j) {
        if (!jointLive(j)) continue;
        if (bytesLeft(b) < kJointRecordSize) {
            b.readPos = start;
            return refuse(EDIT_TRUNCATED, "joint record whole");
        }
        uint32_t flags = 0;
        // Peeks at the flags inside the record without moving the position, since they decide its
        // length. The copy avoids reading a word from an address that may not be aligned.
        std::memcpy(&flags, b.bytes.begin() + b.readPos + 24, 4);
        uint32_t size = (flags & APHYSJOINT::Slider) ? kJointRecordSize + 12 : kJointRecordSize;
        if (bytesLeft(b) < size) {
            b.readPos = start;
            return refuse(EDIT_TRUNCATED, "joint record whole");
        }
        b.readPos += size;
    }
    b.readPos = start;
    return EDIT_OK;
}

// What the running command changed: the objects and helper poses it moved,
// reshaped or made. After the command these alone get the level reader's
// checks of each value, so that a command costs what it touches, not the
// whole world.
struct Changes {
    arcvector<int32_t> objects;
    arcvector<int32_t> poses;
    arcvector<int32_t> reshaped;  // objects whose shapes changed, besides those above (counted, not checked)
    uint64_t work = 0;  // objects, vertices and ellipsoids checked
    void clear()
    {
        objects.clear();
        poses.clear();
        reshaped.clear();
        work = 0;
    }
};
Changes g_changes;

// noteObject asks for the recount of shapes and also for the checks of position, axes and
// vertices. noteShapes asks for the recount alone, which is enough when an object lost shapes or
// is emptied.
void noteObject(int32_t i) { g_changes.objects.push_back(i); }
void noteShapes(int32_t i) { g_changes.reshaped.push_back(i); }

// Every wheel object hanging on the body.
void noteWheelShapes(const APHYSOBJ& body)
{
    // Follows the list as it is now. A command that removes wheels must call this before it does
    // so, or their shapes would stay in the total.
    for (const AWHEELSUSPENSION* s = body.suspensionList; s; s = s->nextOfBody)
        if (s->wheel) noteShapes(world().indexOf(s->wheel));
}

// The level's shapes, triangles and vertices, and each object's, kept over
// the commands of a stream: after a command only what it changed or added
// is counted again, and a body or a level past a bound stops the stream
// there, as the level reader would refuse it.
struct StreamShapes {
    std::vector<ShapeTally> perObject;
    ShapeTally total;
};
StreamShapes g_shapes;

// Runs once at the start of a stream, since anything may have changed the world in between. From
// then on total stays the sum of perObject, which recountShapes keeps true by differences.
void countAllShapes()
{
    const APHYSSCENE& w = world();
    g_shapes.perObject.assign(w.objs.size(), ShapeTally());
    g_shapes.total = ShapeTally();
    for (uint32_t i = 0; i < w.objs.size(); ++i) {
        g_shapes.perObject[i] = ShapeTally::ofObject(w.objs[i]);
        g_shapes.total.add(g_shapes.perObject[i]);
    }
}

const ShapeTally& shapesOf(int32_t i)
{
    // An index with no tally yet, or a negative one, reads as no shapes instead of running past
    // the array.
    static const ShapeTally none;
    return i >= 0 && (uint32_t)i < g_shapes.perObject.size() ? g_shapes.perObject[(uint32_t)i] : none;
}

// Counts object i again; the scene status of a body past kMaxBodyShapes.
int32_t recountShapes(int32_t i)
{
    const APHYSSCENE& w = world();
    if (i < 0 || (uint32_t)i >= w.objs.size()) return SCENE_OK;
    // Objects appended during the stream have no tally so far. The new entries start at zero, so
    // the subtraction that follows takes nothing away for them.
    if ((uint32_t)i >= g_shapes.perObject.size()) g_shapes.perObject.resize(w.objs.size());
    ShapeTally& kept = g_shapes.perObject[(uint32_t)i];
    // The old tally leaves the total before the new one enters: a total of 20 with an object going
    // from 4 shapes to 6 runs 20, 16, 22. An object noted twice does no harm, as the second pass
    // removes what the first one added.
    g_shapes.total.subtract(kept);
    kept = ShapeTally::ofObject(w.objs[(uint32_t)i]);
    g_shapes.total.add(kept);
    return refuseBodyShapes(w, w.objs[(uint32_t)i], kept.shapes);
}

// After a command: the objects it changed and those added from
// `objectsBefore` on counted again; the first bound passed, as a scene status.
int32_t shapesAfterCommand(uint32_t objectsBefore)
{
    int32_t status = SCENE_OK;
    // Keeps counting after a bound is passed, so the tallies stay complete, but remembers the
    // first failure.
    auto recount = [&](int32_t i) {
        const int32_t st = recountShapes(i);
        if (status == SCENE_OK) status = st;
    };
    for (int32_t i : g_changes.objects) recount(i);
    for (int32_t i : g_changes.reshaped) recount(i);
    // Appended objects are found by index, so a command need not note them for the count. One
    // placed in a reused slot lies below objectsBefore and has to be noted by the command itself.
    for (uint32_t i = objectsBefore; i < world().objs.size(); ++i) recount((int32_t)i);
    // The bound of a single body is reported ahead of the bounds of the whole level.
    return status != SCENE_OK ? status : g_shapes.total.withinBounds();
}

// The scene status in detail is nonzero here, and that is how editorErrorText tells this capacity
// refusal from the plain ones, which pass 0.
int32_t refuseShapes(int32_t sceneStatus) { return refuse(EDIT_CAPACITY, "room for the shapes", sceneStatus); }

// An object with everything joined to it: what a move with attachments moves.
void noteGroup(int32_t i)
{
    // The group is collected from the joints as they stand at the call, and each member is noted
    // as an object of its own.
    if (!objectIndexValid(i)) return;
    arcvector<APHYSOBJ*> group;
    collectConnectedGroup(group, &world().objs[(uint32_t)i]);
    for (APHYSOBJ* o : group) noteObject(world().indexOf(o));
}

void noteItem(int32_t item)
{
    if (item >= 0)
        noteGroup(item);
    else if (item <= -2)
        g_changes.poses.push_back(-2 - item);
}

void noteItems(const arcvector<int32_t>& items)
{
    for (int32_t item : items) noteItem(item);
}

// The objects from index `first` to the end of the array: what a read added.
void noteFrom(uint32_t first)
{
    for (uint32_t i = first; i < world().objs.size(); ++i) noteObject((int32_t)i);
}

// The reader's checks of one object: position and every vertex within
// range, axes a rotation, ellipsoid frames within range.
bool objectReadable(const APHYSOBJ& o)
{
    // Work is added before the early returns, so empty slots and wheels still cost 1 each. The
    // counts of vertices and ellipsoids are added before their loops, whether or not a bad value
    // ends them early.
    g_changes.work += 1;
    // An empty slot passes, which lets commands note objects they may have emptied.
    if (o.state == APHYSOBJ::Empty || o.wheelLink) return true;
    const Transform& t = o.trans;
    if (!isPlausible(t.pos) || !isRotationFrame(t.x, t.y, t.z)) return false;
    for (const AMESH& m : o.ameshes) {
        g_changes.work += m.verts.size();
        for (const vec3& v : m.verts)
            if (!isPlausible(v)) return false;
    }
    g_changes.work += o.ellipsoids.size();
    for (const AELLIPSOID& e : o.ellipsoids)
        if (!isPlausible(e.local)) return false;
    return true;
}

bool poseReadable(const HelperPose& p)
{
    // Each row is tested by itself before the three are tested together as a frame, and a pose
    // whose position is out of range is turned down first.
    return isPlausible(p.position) && isRotationRow(p.rotation[0]) && isRotationRow(p.rotation[1]) &&
           isRotationRow(p.rotation[2]) && isRotationFrame(p.rotation[0], p.rotation[1], p.rotation[2]);
}

// Null when what the command changed reads back, else the check that fails.
const char* changesReadable()
{
    // Indexes are tested again because they were noted while the command ran and the arrays may
    // have changed since. One that no longer exists is passed over.
    for (int32_t i : g_changes.objects)
        if (objectIndexValid(i) && !objectReadable(world().objs[(uint32_t)i]))
            return "positions, vertices and axes in range";
    for (int32_t k : g_changes.poses)
        if ((uint32_t)k < g_gamePlay.helperPoses.size() && !poseReadable(g_gamePlay.helperPoses[(uint32_t)k]))
            return "helper pose position and axes in range";
    return nullptr;
}

// Poses read by SET_ITEM_POSES, SET_ITEM_POSES_PLACED and SET_ITEM_FRAMES.
struct ItemPose {
    int32_t item;
    vec3 position;
    vec3 rotation;
    Transform frame;
    // Tells which of the two orientations was read: the frame when true, the rotation vector
    // otherwise.
    bool hasFrame = false;
};

void resetPoseFrame(HelperPose& p, const vec3& position, const vec3& rotation)
{
    // Starts from the identity axes, so the rotation vector gives the final orientation and is not
    // added to the one the pose had.
    p.rotation[0] = vec3(1, 0, 0);
    p.rotation[1] = vec3(0, 1, 0);
    p.rotation[2] = vec3(0, 0, 1);
    for (int i = 0; i < 3; ++i) rotateByRotationVector(p.rotation[i], rotation);
    p.position = position;
}

// The stream holds a count, then all the item numbers, then one pose per item in the same order.
// Everything is read into a local list before the first object is touched, so a refused command
// has moved nothing.
int32_t runItemPoses(Buffer& b, bool frames, bool placed)
{
    Operands in{b};
    // The smallest entry is 4 bytes of item number, 12 of position and 12 of rotation. An object
    // with a full frame takes 52 bytes, so this count is only a first bound and the cut flag
    // catches the rest.
    uint32_t count = in.count(28);
    if (in.cut) return in.status();
    arcvector<int32_t> items;
    in.items(items, count);
    arcvector<ItemPose> poses;
    bool axesBad = false;
    for (int32_t item : items) {
        ItemPose p;
        p.item = item;
        p.position = in.v3();
        // Only objects carry three axes in the frame form. Helper poses and item -1 keep the
        // rotation vector, so the length of an entry depends on its item number.
        if (frames && item >= 0) {
            p.frame.x = in.v3();
            p.frame.y = in.v3();
            p.frame.z = in.v3();
            p.hasFrame = true;
            if (!isRotationRow(p.frame.x) || !isRotationRow(p.frame.y) || !isRotationRow(p.frame.z) ||
                !isRotationFrame(p.frame.x, p.frame.y, p.frame.z))
                axesBad = true;
        } else {
            p.rotation = in.v3();
        }
        poses.push_back(p);
    }
    // Asked before the axes are judged, because axes cut short read as zeros and would be reported
    // as a bad rotation instead of a truncated command.
    if (int32_t st = in.status()) return st;
    if (axesBad) return refuse(EDIT_NOT_FINITE, "frame axes a rotation");
    if (int32_t st = checkItems(items)) return st;
    noteItems(items);
    APHYSSCENE& w = world();
    for (const ItemPose& p : poses) {
        // Valid in the list but nothing to place. Its pose was still read above, which keeps the
        // entries after it in step.
        if (p.item == -1) continue;
        if (p.item <= -2) {
            resetPoseFrame(g_gamePlay.helperPoses[(uint32_t)(-2 - p.item)], p.position, p.rotation);
            continue;
        }
        if (p.item == 0) continue;  // the ground stays where it is
        APHYSOBJ& o = w.objs[(uint32_t)p.item];
        // Clears the old orientation, so the turn below starts from the identity and the result
        // does not depend on where the object stood.
        o.trans = Transform();
        o.trans.pos = p.position;
        if (p.hasFrame) {
            o.trans.x = p.frame.x;
            o.trans.y = p.frame.y;
            o.trans.z = p.frame.z;
        } else {
            rotateByRotationVector(o.trans.x, p.rotation);
            rotateByRotationVector(o.trans.y, p.rotation);
            rotateByRotationVector(o.trans.z, p.rotation);
        }
        if (o.terrainMode) w.renderSceneDirty = 1;
        axisAlignObject(o);
        // The placed form also brings the shape transforms, the wheels and the anchors of joints
        // that are not removed up to date with the new pose. A wheel object is left out.
        if (placed && !isWheelObject(o)) {
            o.updateShapeTransforms();
            o.placeWheels();
            for (JointNode* j = o.jointList; j; j = j->next)
                if (!(j->joint->flags & APHYSJOINT::Removed)) j->joint->updateAnchor();
        }
    }
    return EDIT_OK;
}

// ---------------------------------------------------------------- the commands
// One function per command: it reads its operands, checks them all, and
// only then acts. The table below is indexed by the command number.

int32_t translateObject(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    vec3 d = in.v3();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "obji>=0");
    // The ground is accepted and left alone, so the stream goes on. The index was checked first,
    // so an empty world still refuses 0.
    if (i == 0) return EDIT_OK;
    APHYSOBJ& o = world().objs[(uint32_t)i];
    // Two plausible numbers can add up to an implausible one, so the sum is tested before it is
    // stored.
    if (!isPlausible(o.trans.pos + d)) return refuse(EDIT_NOT_FINITE, "position in range");
    o.trans.pos += d;
    noteObject(i);
    return EDIT_OK;
}

// An object item about to be deleted, with its wheels.
void noteDeletedShapes(int32_t item)
{
    if (item < 0 || (uint32_t)item >= world().objs.size()) return;
    // Has to run before the deletion, while the object still has its list of wheels to walk.
    // Helper poses and -1 have no shapes and return above.
    noteShapes(item);
    noteWheelShapes(world().objs[(uint32_t)item]);
}

int32_t deleteObject(Buffer& b)
{
    Operands in{b};
    int32_t item = in.i32();
    if (int32_t st = in.status()) return st;
    if (!itemValid(item)) return refuse(EDIT_BAD_INDEX, "item index in range");
    noteDeletedShapes(item);
    ed_selectedObjIndex = item;
    deleteItem(item);
    ed_selectedObjIndex = -1;
    return EDIT_OK;
}

int32_t rotateObject(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    vec3 r = in.v3();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "obji>=0");
    APHYSOBJ* o = &world().objs[(uint32_t)i];
    // The object's own position is the pivot. The whole connected group is noted afterwards, since
    // objects joined to it may have turned with it.
    rotateObjectAbout(world(), o, nullptr, r, o->trans.pos);
    noteGroup(i);
    return EDIT_OK;
}

int32_t noop(Buffer&) { return EDIT_OK; }

// Expects an index in range and factors already checked, as both scale commands ensure. The render
// object is refreshed after the scaling so that it sees the new shape.
void scaleOne(int32_t i, const vec3& s)
{
    APHYSOBJ& o = world().objs[(uint32_t)i];
    o.scale(world(), s);
    o.updateRenderObject(0xFFFFFFFFu);
    noteObject(i);
}

int32_t scaleObject(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    vec3 s = in.v3();
    if (int32_t st = in.status()) return st;
    // A negative index is not an error: the command is accepted and does nothing, provided its
    // factors are valid.
    if (i >= 0 && !objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "object index in range");
    if (!factorsValid(s)) return refuse(EDIT_NOT_FINITE, "scale factors between 0.001 and 1000");
    if (i >= 0) scaleOne(i, s);
    return EDIT_OK;
}

int32_t rotateSelectionCommand(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    vec3 r = in.v3();
    // The count is read first, as the argument, and then the items. A count that cannot fit comes
    // back as 0, so no items are read and status() reports the cut.
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (int32_t st = checkItems(items)) return st;
    rotateSelection(r, items);
    noteItems(items);
    return EDIT_OK;
}

int32_t offsetSelection(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    vec3 d = in.v3();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (int32_t st = checkItems(items)) return st;
    offsetItems(d, items);
    noteItems(items);
    return EDIT_OK;
}

int32_t duplicateObjectsCommand(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    for (int32_t i : items)
        if (!objectInUse(i)) return refuse(EDIT_BAD_INDEX, "ed_selectedObjIndex>=0");
    // The copies must fit the level's bounds before any is made (a vehicle
    // goes through the scene reader, which admits its shapes).
    ShapeTally copies = g_shapes.total;
    for (int32_t i : items) {
        // Adds the tally of each plain object once per mention, so an object listed twice needs
        // room for two copies. Members of a vehicle or a jointed group are left out of this sum.
        const APHYSOBJ& o = world().objs[(uint32_t)i];
        if (o.cari < 0 && !o.jointList) copies.add(shapesOf(i));
    }
    if (const int32_t st = copies.withinBounds()) return refuseShapes(st);
    // Copies take free slots as well as new ones.
    arcvector<int32_t> freeSlots;
    // Listed before copying because the recount after a command looks only at noted objects and at
    // those appended. Without this a copy in a reused slot would be missing from the total; a
    // listed slot that stays empty just counts as before.
    for (uint32_t k = 0; k < world().objs.size(); ++k)
        if (world().objs[k].state == APHYSOBJ::Empty) freeSlots.push_back((int32_t)k);
    duplicateObjects(items);
    for (int32_t k : freeSlots) noteShapes(k);
    return EDIT_OK;
}

int32_t deleteObjects(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (int32_t st = checkItems(items)) return st;
    for (int32_t item : items) {
        // Noted one at a time, right before its own deletion. Every item was range checked before
        // the first was deleted, so a bad entry refuses the command with nothing gone.
        noteDeletedShapes(item);
        ed_selectedObjIndex = item;
        deleteItem(item);
    }
    ed_selectedObjIndex = -1;
    world().renderSceneDirty = 1;
    return EDIT_OK;
}

int32_t subtractObjectCommand(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    int32_t cutter = in.i32();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    // The cutter has to be present, while the objects to cut need only be in range.
    if (!objectInUse(cutter)) return refuse(EDIT_BAD_INDEX, "cutter object in use");
    if (int32_t st = checkObjects(items, false)) return st;
    subtractObject(cutter, items);
    for (int32_t i : items) noteObject(i);
    return EDIT_OK;
}

int32_t transformFrame(Buffer& b, bool withAxes)
{
    Operands in{b};
    arcvector<int32_t> items;
    // Starts as the identity frame. Without axes in the stream it stays so, passes the rotation
    // test below and makes the command a pure move by pos.
    Transform f;
    if (withAxes) {
        f.x = in.v3();
        f.y = in.v3();
        f.z = in.v3();
    }
    f.pos = in.v3();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (!isRotationRow(f.x) || !isRotationRow(f.y) || !isRotationRow(f.z) || !isRotationFrame(f.x, f.y, f.z))
        return refuse(EDIT_NOT_FINITE, "frame axes a rotation");
    if (int32_t st = checkItems(items)) return st;
    transformItems(f, items);
    noteItems(items);
    return EDIT_OK;
}

int32_t transformItemsCommand(Buffer& b) { return transformFrame(b, true); }
int32_t moveItems(Buffer& b) { return transformFrame(b, false); }

int32_t scaleObjects(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    vec3 s = in.v3();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (!factorsValid(s)) return refuse(EDIT_NOT_FINITE, "scale factors between 0.001 and 1000");
    // Negative entries pass and are skipped below. An object listed twice is scaled twice, so a
    // factor of 2 ends up as 4.
    if (int32_t st = checkObjects(items, true)) return st;
    for (int32_t i : items)
        if (i >= 0) scaleOne(i, s);
    return EDIT_OK;
}

int32_t mirrorLevel(Buffer&)
{
    mirrorLevelX();
    for (uint32_t i = 0; i < world().objs.size(); ++i)
        if (world().objs[i].state != APHYSOBJ::Empty && !world().objs[i].jointList) noteObject((int32_t)i);
    return EDIT_OK;
}

int32_t clearObjectByte(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "object index in range");
    world().objs[(uint32_t)i].removalByte = 0;
    return EDIT_OK;
}

int32_t mergeTwo(Buffer& b)
{
    Operands in{b};
    int32_t a = in.i32(), bi = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(a) || !objectIndexValid(bi)) return refuse(EDIT_BAD_INDEX, "object index in range");
    // The second object is merged into the first, so the ground may be the first but not the
    // second, and the two must differ.
    if (a == bi || bi == 0) return refuse(EDIT_BAD_INDEX, "two objects, the second not the ground");
    APHYSSCENE& w = world();
    if (isWheelObject(w.objs[(uint32_t)a]) || isWheelObject(w.objs[(uint32_t)bi]))
        return refuse(EDIT_BAD_INDEX, "no wheel merged");
    // Tested with the sum of both tallies before the merge, so that an oversized body is refused
    // while both are still whole. The cast makes the addition 64 bits wide.
    if (const int32_t st = refuseBodyShapes(w, w.objs[(uint32_t)a], (uint64_t)shapesOf(a).shapes + shapesOf(bi).shapes))
        return refuseShapes(st);
    mergeObjects(w, &w.objs[(uint32_t)a], &w.objs[(uint32_t)bi]);
    w.renderSceneDirty = 1;
    // The first object gets the full checks because it gained shapes. The second is only counted
    // again, which takes what it gave away out of its old tally.
    noteObject(a);
    noteShapes(bi);
    return EDIT_OK;
}

int32_t setFaceDistanceCommand(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    uint32_t mesh = in.u32(), polygon = in.u32();
    float d = in.f32();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "object index in range");
    setFaceDistance(i, mesh, polygon, d);
    noteObject(i);
    return EDIT_OK;
}

int32_t ignored22(Buffer& b)
{
    Operands in{b};
    // The operands are dropped, but they must be consumed for the next command code to be found. A
    // cut or implausible operand still refuses the command.
    in.u32();
    in.f32();
    return in.status();
}

int32_t levelVersion(Buffer& b)
{
    Operands in{b};
    // Passed over here because replayCommandStream has already taken this word as the level
    // version from the head of the stream. Only the second word is kept.
    in.u32();
    uint32_t word = in.u32();
    if (int32_t st = in.status()) return st;
    ed_levelWord = word;
    return EDIT_OK;
}

int32_t legacyScene(Buffer& b)
{
    // The entries add meshes to any of the objects the command names.
    uint32_t named = 0;
    // Copies the count without consuming it, as readLegacyScene reads from the same position. The
    // objects are noted before the read, so a read that fails halfway is still counted again.
    if (bytesLeft(b) >= 4) std::memcpy(&named, b.bytes.begin() + b.readPos, 4);
    // Keeps a huge count in the stream from driving the loop; the loop also ends at the objects
    // that exist.
    named = std::min<uint32_t>(named, OBJPERSCENE);
    for (uint32_t i = 0; i < named && i < world().objs.size(); ++i) noteShapes((int32_t)i);
    int32_t st = readLegacyScene(world(), b);
    if (st != SCENE_OK) return recordRefused(st, "legacy scene");
    return EDIT_OK;
}

int32_t setMaterial(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    uint32_t m = in.u32();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    // The material row and every object are checked before the first object is changed.
    if (!materialValid(m)) return refuse(EDIT_BAD_INDEX, "material row");
    if (int32_t st = checkObjects(items, true)) return st;
    APHYSSCENE& w = world();
    for (int32_t i : items) {
        if (i < 0) continue;
        w.objs[(uint32_t)i].setMaterial(w, g_materials[m]);
        w.objs[(uint32_t)i].updateRenderObject(0xFFFFFFFFu);
    }
    w.renderSceneDirty = 1;
    return EDIT_OK;
}

int32_t addTargetCommand(Buffer& b)
{
    Operands in{b};
    uint32_t kind = in.u32();
    vec3 p = in.v3();
    if (int32_t st = in.status()) return st;
    if (kind > 126) return refuse(EDIT_BAD_INDEX, "target kind below 127");
    if (!slotAvailable()) return refuse(EDIT_CAPACITY, "room for an object");
    // Cannot be -1 here: slotAvailable has just tested the same conditions, and nothing ran in
    // between.
    const int32_t slot = allocObjectSlot();
    addTarget(slot, kind, p);
    noteObject(slot);
    return EDIT_OK;
}

int32_t addHelperPoseCommand(Buffer& b)
{
    Operands in{b};
    // The first word is read to keep the position right and is not used.
    in.u32();
    vec3 p = in.v3();
    float yaw = in.f32();
    if (int32_t st = in.status()) return st;
    if (g_gamePlay.helperPoses.size() >= kMaxHelperPoses) return refuse(EDIT_CAPACITY, "room for a helper pose");
    addHelperPose(p, yaw);
    return EDIT_OK;
}

int32_t setPoseScript(Buffer& b)
{
    Operands in{b};
    uint32_t pose = in.u32();
    // With one byte per element the count is bounded by the bytes left, which is what keeps the
    // copy below inside the stream.
    uint32_t k = in.count(1);
    if (int32_t st = in.status()) return st;
    if (pose >= g_gamePlay.helperPoses.size()) return refuse(EDIT_BAD_INDEX, "helper pose index in range");
    HelperPose& h = g_gamePlay.helperPoses[pose];
    // The old script is released before its source is emptied and replaced, so nothing built from
    // the old text is kept beside the new one.
    h.script.release();
    h.script.source.resize(0);
    h.script.source.readPos = 0;
    h.script.source.appendRange(b, b.readPos, (int32_t)k);
    // The bytes were copied by explicit position, so the stream is moved past them by hand;
    // otherwise the script would be read as the next commands.
    b.readPos += k;
    return EDIT_OK;
}

int32_t toggleMirrorCommand(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectInUse(i)) return refuse(EDIT_BAD_INDEX, "object in use");
    toggleMirror(world().objs[(uint32_t)i]);
    noteGroup(i);
    return EDIT_OK;
}

int32_t addJoint(Buffer& b)
{
    Operands in{b};
    int32_t a = in.i32(), bi = in.i32();
    vec3 pa = in.v3(), pb = in.v3();
    if (int32_t st = in.status()) return st;
    // Both objects must be present and must differ, since a joint from an object to itself would
    // have nothing to hold together.
    if (!objectInUse(a) || !objectInUse(bi) || a == bi) return refuse(EDIT_BAD_INDEX, "two different objects in use");
    APHYSSCENE& w = world();
    // A wheel hangs on its suspension and is stored with its body, not as an
    // object of its own: a joint to it would not be kept.
    if (isWheelObject(w.objs[(uint32_t)a]) || isWheelObject(w.objs[(uint32_t)bi]))
        return refuse(EDIT_BAD_INDEX, "no joint to a wheel");
    if (!jointCapacityLeft(w)) return refuse(EDIT_CAPACITY, "room for a joint");
    addEditorJoint(a, bi, pa, pb);
    return EDIT_OK;
}

int32_t setJoint(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32();
    if (int32_t st = in.status()) return st;
    if (!jointLive(j)) return refuse(EDIT_BAD_INDEX, "joint live");
    // The record follows the index directly in the stream. The reader consumes it and checks its
    // values, and its status is passed on as the detail of the refusal.
    int32_t st = readJointRecord(world().joints[j], b, true);
    if (st != SCENE_OK) return recordRefused(st, "joint record");
    return EDIT_OK;
}

int32_t wheels(Buffer& b, bool withRecords)
{
    Operands in{b};
    // An unused leading word, consumed so that the body index is read from the right place.
    in.u32();
    int32_t body = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectInUse(body) || body == 0) return refuse(EDIT_BAD_INDEX, "body object in use");
    APHYSOBJ& o = world().objs[(uint32_t)body];
    if (isWheelObject(o)) return refuse(EDIT_BAD_INDEX, "body is not a wheel");
    if (int32_t st = scanWheelItems(b, o, withRecords)) return st;
    // The shapes are noted even when this fails, because wheels added before the failing item are
    // already in the world and belong in the total.
    const int32_t st = runWheels(b, o, withRecords);
    noteWheelShapes(o);
    return st;
}

int32_t setWheels(Buffer& b) { return wheels(b, true); }
int32_t addWheels(Buffer& b) { return wheels(b, false); }

int32_t removeWheelCommand(Buffer& b)
{
    Operands in{b};
    int32_t body = in.i32(), k = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(body)) return refuse(EDIT_BAD_INDEX, "body object in range");
    APHYSOBJ& o = world().objs[(uint32_t)body];
    if (k < 0 || k >= wheelCount(o)) return refuse(EDIT_BAD_INDEX, "wheel index below the body's wheel count");
    // Before the removal, since the wheel is found through the body's list. Noting all of the
    // body's wheels costs a few extra recounts and changes no totals.
    noteWheelShapes(o);
    removeWheel(o, k);
    return EDIT_OK;
}

int32_t setMirrorOffsetCommand(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    float offset = in.f32();
    if (int32_t st = in.status()) return st;
    if (!objectInUse(i)) return refuse(EDIT_BAD_INDEX, "object in use");
    setMirrorOffset(world().objs[(uint32_t)i], offset);
    noteGroup(i);
    return EDIT_OK;
}

int32_t setVehicleSettings(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    uint32_t layout = in.u32();
    uint32_t first = in.u32();
    if (int32_t st = in.status()) return st;
    // The layout word selects how much of the settings the stream holds: 60 bytes for 0, 72 for 1
    // and the whole structure for any other value.
    uint32_t size = layout == 0 ? 60 : (layout == 1 ? 72 : (uint32_t)sizeof(CarSettings));
    if (bytesLeft(b) < size) return refuse(EDIT_TRUNCATED, "vehicle settings whole");
    if (!objectInUse(i) || i == 0) return refuse(EDIT_BAD_INDEX, "object in use");
    GamePlay& game = g_gamePlay;
    APHYSOBJ& o = world().objs[(uint32_t)i];
    if (o.cari >= 0 && (uint32_t)o.cari >= game.cars.size()) return refuse(EDIT_NO_VEHICLE, "obj.cari != -1");
    // An object without a vehicle gets a new one at the end of the list, and the index is given to
    // its group. Adding to 3 vehicles makes the new index 3.
    if (o.cari < 0) {
        if (game.cars.size() >= kMaxCars) return refuse(EDIT_CAPACITY, "room for a vehicle");
        game.cars.pushDefault();
        setGroupCarIndex(o, (int32_t)game.cars.size() - 1);
    }
    // Looked up after the branch above, because an object that had no vehicle gets its index
    // there.
    Car& car = game.cars[(uint32_t)o.cari];
    car.headWord = first;
    // Defaults first, then the bytes over them. A short layout fills the front of the structure
    // and the fields behind it keep their default values.
    car.settings = CarSettings();
    b.readBytes(&car.settings, size);
    return EDIT_OK;
}

int32_t detachFromVehicleCommand(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectIndexValid(i)) return refuse(EDIT_BAD_INDEX, "object index in range");
    detachFromVehicle(world().objs[(uint32_t)i]);
    return EDIT_OK;
}

int32_t addRoadCommand(Buffer& b)
{
    Operands in{b};
    vec3 p1 = in.v3(), p2 = in.v3();
    if (int32_t st = in.status()) return st;
    // A road brings two poses at once, so a list one short of the maximum is already refused.
    if (g_gamePlay.helperPoses.size() + 2 > kMaxHelperPoses) return refuse(EDIT_CAPACITY, "room for two helper poses");
    addRoad(p1, p2);
    return EDIT_OK;
}

int32_t insertRoadPointCommand(Buffer& b)
{
    Operands in{b};
    uint32_t road = in.u32();
    int32_t k = in.i32();
    vec3 p = in.v3();
    if (int32_t st = in.status()) return st;
    const arcvector<HelperPose>& poses = g_gamePlay.helperPoses;
    if (road >= poses.size() || poses[road].type != HelperPose::RoadPoint)
        return refuse(EDIT_BAD_INDEX, "road point index in range");
    // The lowest allowed number is -1. The upper end depends on the length of the road, which
    // insertRoadPoint knows, so its false return becomes the refusal for a number too high.
    if (k < -1) return refuse(EDIT_BAD_INDEX, "point number -1 or above");
    if (poses.size() >= kMaxHelperPoses) return refuse(EDIT_CAPACITY, "room for a helper pose");
    if (!insertRoadPoint((int32_t)road, k, p)) return refuse(EDIT_BAD_INDEX, "point number on the road");
    return EDIT_OK;
}

int32_t mergeListCommand(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    uint32_t count = in.count(4);
    // An empty list would leave no object to merge into. The cut flag is tested too because a
    // count that does not fit also comes back as 0 and should be reported as cut short.
    if (!in.cut && count == 0) return refuse(EDIT_BAD_COUNT, "at least one object");
    in.items(items, count);
    if (int32_t st = in.status()) return st;
    for (uint32_t k = 0; k < items.size(); ++k) {
        if (!objectIndexValid(items[k]) || items[k] == 0) return refuse(EDIT_BAD_INDEX, "object index in range");
        if (isWheelObject(world().objs[(uint32_t)items[k]])) return refuse(EDIT_BAD_INDEX, "no wheel merged");
        // Compares with the entries before it. A repeated object would have its shapes counted
        // twice and would be merged with itself.
        for (uint32_t m = 0; m < k; ++m)
            if (items[m] == items[k]) return refuse(EDIT_BAD_INDEX, "each object once");
    }
    // The bound is tested on the sum over the list, in 64 bits, against the first object. Nothing
    // has been merged yet if it is refused.
    uint64_t shapes = 0;
    for (int32_t i : items) shapes += shapesOf(i).shapes;
    if (const int32_t st = refuseBodyShapes(world(), world().objs[(uint32_t)items[0]], shapes)) return refuseShapes(st);
    mergeList(items);
    for (int32_t i : items) noteObject(i);
    return EDIT_OK;
}

int32_t rotateItemAboutPointCommand(Buffer& b)
{
    Operands in{b};
    int32_t item = in.i32();
    vec3 r = in.v3(), pivot = in.v3();
    if (int32_t st = in.status()) return st;
    if (!itemValid(item)) return refuse(EDIT_BAD_INDEX, "item index in range");
    rotateItemAboutPoint(item, r, pivot);
    noteItem(item);
    return EDIT_OK;
}

// ADD_CUBE, ADD_SPHERE and ADD_TARGET_PLATFORM: a position and a material.
int32_t addShape(Buffer& b, uint32_t n)
{
    Operands in{b};
    vec3 p = in.v3();
    uint32_t m = in.u32();
    if (int32_t st = in.status()) return st;
    if (!materialValid(m)) return refuse(EDIT_BAD_INDEX, "material row");
    if (!slotAvailable()) return refuse(EDIT_CAPACITY, "room for an object");
    int32_t slot = allocObjectSlot();
    // Any command number other than the sphere and the cube builds the platform, so a new shape
    // command needs its own branch here.
    if (n == CMD_ADD_SPHERE) {
        addSphere(slot, p, (int32_t)m);
    } else if (n == CMD_ADD_CUBE) {
        addCube(slot, p, (int32_t)m, vec3(0.5f, 0.5f, 0.5f));
    } else {
        addCube(slot, p, (int32_t)m, vec3(2.0f, 0.5f, 10.0f));
        world().objs[(uint32_t)slot].terrainMode = 1;
    }
    noteObject(slot);
    return EDIT_OK;
}

int32_t addCubeCommand(Buffer& b) { return addShape(b, CMD_ADD_CUBE); }
int32_t addSphereCommand(Buffer& b) { return addShape(b, CMD_ADD_SPHERE); }
int32_t addTargetPlatform(Buffer& b) { return addShape(b, CMD_ADD_TARGET_PLATFORM); }

int32_t swapJointObjectsCommand(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32();
    if (int32_t st = in.status()) return st;
    if (!jointLive(j)) return refuse(EDIT_BAD_INDEX, "joint live");
    swapJointObjects(world().joints[j]);
    return EDIT_OK;
}

int32_t removeJointCommand(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32();
    if (int32_t st = in.status()) return st;
    APHYSSCENE& w = world();
    // Liveness is tested first. The second test asks that the joint is found in the lists of both
    // its objects, so that a removal does not start on half a link.
    if (!jointLive(j) || !jointInBothLists(w.joints[j])) return refuse(EDIT_BAD_INDEX, "pinsRemoved == 2");
    removeJoint(w, w.joints[j]);
    // Cleared whichever joint was removed, so no selection can point at a joint that is gone.
    ed_selectedJoint = -1;
    return EDIT_OK;
}

int32_t moveJointEndCommand(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32(), end = in.u32();
    vec3 p = in.v3();
    if (int32_t st = in.status()) return st;
    if (!jointLive(j)) return refuse(EDIT_BAD_INDEX, "joint live");
    if (end > 1) return refuse(EDIT_BAD_INDEX, "joint end 0 or 1");
    moveJointEnd(world().joints[j], (int32_t)end, p);
    return EDIT_OK;
}

bool partValid(const APHYSOBJ& o, int32_t part)
{
    // Parts of one object share a number space: meshes count up from 0 and ellipsoids down from
    // -1, so part -1 is ellipsoid 0 and part -3 is ellipsoid 2.
    return part >= 0 ? (uint32_t)part < o.ameshes.size() : (uint32_t)(-1 - part) < o.ellipsoids.size();
}

int32_t setPartMaterialCommand(Buffer& b)
{
    Operands in{b};
    uint32_t m = in.u32();
    int32_t i = in.i32(), part = in.i32();
    if (int32_t st = in.status()) return st;
    if (!materialValid(m)) return refuse(EDIT_BAD_INDEX, "material row");
    if (!objectInUse(i)) return refuse(EDIT_BAD_INDEX, "object in use");
    if (!partValid(world().objs[(uint32_t)i], part)) return refuse(EDIT_BAD_INDEX, "part index in range");
    setPartMaterial((int32_t)m, i, part);
    return EDIT_OK;
}

int32_t setJointMotor(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32();
    if (int32_t st = in.status()) return st;
    if (bytesLeft(b) < kMotorHeadSize) return refuse(EDIT_TRUNCATED, "joint motor whole");
    if (!jointLive(j)) return refuse(EDIT_BAD_INDEX, "joint live");
    // Looks at the values in place, without consuming them, and starts at word 3, which is byte
    // 12. The three words before it are not tested as floats.
    for (uint32_t k = 3; k < kMotorHeadSize / 4; ++k) {
        float f;
        std::memcpy(&f, b.bytes.begin() + b.readPos + 4 * k, 4);
        if (!isPlausible(f)) return refuse(EDIT_NOT_FINITE, "joint motor values finite");
    }
    GamePlay& game = g_gamePlay;
    // Motors are stored under the joint's number, so the list may have to grow past joints without
    // one: joint 5 with 2 motors stored makes it 6 long. A longer list is not shortened.
    if (game.jointMotors.size() < j + 1) game.jointMotors.resize(j + 1);
    readMotorHead(game.jointMotors[j], b);
    return EDIT_OK;
}

int32_t makeCarFirstCommand(Buffer& b)
{
    Operands in{b};
    uint32_t k = in.u32();
    if (int32_t st = in.status()) return st;
    if (k >= g_gamePlay.cars.size()) return refuse(EDIT_BAD_INDEX, "vehicle index in range");
    makeCarFirst((int32_t)k);
    return EDIT_OK;
}

int32_t setTargetCommand(Buffer& b)
{
    Operands in{b};
    arcvector<int32_t> items;
    uint32_t target = in.u32();
    in.items(items, in.count(4));
    if (int32_t st = in.status()) return st;
    if (int32_t st = checkObjects(items, false)) return st;
    setTarget(target, items);
    return EDIT_OK;
}

int32_t setTerrainRecipe(Buffer& b)
{
    Operands in{b};
    uint32_t k = in.count(1);
    if (int32_t st = in.status()) return st;
    // The old recipe is emptied and its read position rewound before the new bytes go in, so a
    // later read starts at the new first byte.
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    g_terrainRecipe.appendRange(b, b.readPos, (int32_t)k);
    b.readPos += k;
    return EDIT_OK;
}

int32_t setJointPointsCommand(Buffer& b)
{
    Operands in{b};
    uint32_t j = in.u32();
    vec3 a = in.v3(), c = in.v3();
    if (int32_t st = in.status()) return st;
    if (!jointLive(j)) return refuse(EDIT_BAD_INDEX, "joint live");
    setJointPoints(world().joints[j], a, c);
    return EDIT_OK;
}

int32_t setSuspensionsAndJoints(Buffer& b)
{
    APHYSSCENE& w = world();
    // The operands are walked twice from here: once to check lengths and indexes, then from the
    // same position to apply them. A list cut short therefore changes nothing.
    const uint32_t start = b.readPos;
    for (;;) {
        if (bytesLeft(b) < 4) return refuse(EDIT_TRUNCATED, "suspension list ends with -2");
        uint32_t s = b.readU32();
        if (s == kSuspensionListEnd) break;
        // An entry counts as used only when it has both a body and a wheel; freed entries can
        // remain in the array.
        if (s >= w.wheelSuspensions.size() || !w.wheelSuspensions[s].body || !w.wheelSuspensions[s].wheel)
            return refuse(EDIT_BAD_INDEX, "suspension index in use");
        if (bytesLeft(b) < kWheelRecordSize) return refuse(EDIT_TRUNCATED, "wheel suspension record whole");
        b.readPos += kWheelRecordSize;
    }
    if (bytesLeft(b) < 4) return refuse(EDIT_TRUNCATED, "joint count");
    uint32_t c = b.readU32();
    // Zero means that no joint records follow. Any other value must match the size of the joint
    // array, removed joints included, because records are matched to joints by order.
    if (c != 0 && c != w.joints.size()) return refuse(EDIT_BAD_COUNT, "jc == mainScene->joints.size() || jc==0");
    if (int32_t st = scanJointRecords(b, c)) return st;
    b.readPos = start;
    for (;;) {
        uint32_t s = b.readU32();
        if (s == kSuspensionListEnd) break;
        int32_t st = readWheelSuspension(w, w.wheelSuspensions[s], b);
        if (st != SCENE_OK) return recordRefused(st, "wheel suspension record");
    }
    // The joint count again, already held in c; it is read to step over it.
    b.readU32();
    for (uint32_t j = 0; j < c; ++j) {
        // The same test as in scanJointRecords, so that each record goes to the joint it was
        // measured for.
        if (!jointLive(j)) continue;
        int32_t st = readJointRecord(w.joints[j], b, false);
        if (st != SCENE_OK) return recordRefused(st, "joint record");
    }
    return EDIT_OK;
}

int32_t setItemPoses(Buffer& b) { return runItemPoses(b, false, false); }
int32_t setItemPosesPlaced(Buffer& b) { return runItemPoses(b, false, true); }
int32_t setItemFrames(Buffer& b) { return runItemPoses(b, true, false); }

int32_t setAllHelperPoses(Buffer& b)
{
    Operands in{b};
    GamePlay& game = g_gamePlay;
    // Each pose takes six floats, 24 bytes. The bound also keeps the doubled count in the loop
    // below from overflowing.
    uint32_t count = in.count(24);
    if (int32_t st = in.status()) return st;
    if (count != game.helperPoses.size()) return refuse(EDIT_BAD_COUNT, "hc == g_gamePlay.helperPoses.size()");
    arcvector<vec3> values;
    // Position and rotation alternate, so pose k uses values 2k and 2k + 1. All of them are read
    // before the first pose changes, and one bad value leaves every pose as it was.
    for (uint32_t k = 0; k < 2 * count; ++k) values.push_back(in.v3());
    if (int32_t st = in.status()) return st;
    for (uint32_t k = 0; k < count; ++k) resetPoseFrame(game.helperPoses[k], values[2 * k], values[2 * k + 1]);
    return EDIT_OK;
}

int32_t addVehicle(Buffer& b)
{
    Operands in{b};
    vec3 p = in.v3();
    uint32_t k = in.count(1);
    if (int32_t st = in.status()) return st;
    // The record gets a buffer of its own, so its reader stops at the record's end and cannot run
    // on into the next command. The stream is moved past the record before the read begins.
    Buffer record;
    record.appendRange(b, b.readPos, (int32_t)k);
    record.readPos = 0;
    b.readPos += k;
    const uint32_t before = world().objs.size();
    int32_t st = readVehicleRecord(world(), g_gamePlay, record, p);
    if (st != SCENE_OK) return recordRefused(st, "vehicle record");
    noteFrom(before);
    return EDIT_OK;
}

int32_t splitPartCommand(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32(), part = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectInUse(i) || i == 0) return refuse(EDIT_BAD_INDEX, "object in use");
    APHYSSCENE& w = world();
    if (!partValid(w.objs[(uint32_t)i], part)) return refuse(EDIT_BAD_INDEX, "part index in range");
    // Stricter than slotAvailable: an empty slot does not help here, the array itself must have
    // room and be unlocked.
    if (w.objs.size() >= OBJPERSCENE || w.locked) return refuse(EDIT_CAPACITY, "room for an object");
    splitPart(i, part);
    noteShapes(i);
    return EDIT_OK;
}

int32_t setObjectRecord(Buffer& b)
{
    Operands in{b};
    int32_t i = in.i32();
    if (int32_t st = in.status()) return st;
    if (!objectInUse(i) || i == 0) return refuse(EDIT_BAD_INDEX, "object in use");
    APHYSSCENE& w = world();
    APHYSOBJ& o = w.objs[(uint32_t)i];
    if (isWheelObject(o)) return refuse(EDIT_BAD_INDEX, "object is not a wheel");
    // Noted twice, here for the wheels about to go and after the read for those the record brings.
    // Without the first call the old wheels' shapes would stay in the total.
    noteWheelShapes(o);
    while (o.suspensionList) removeWheel(o, 0);
    int32_t st = readObjectRecord(w, o, b, o.cari);
    // Runs before the status is looked at, so wheels made by a read that then failed are counted
    // as well.
    noteWheelShapes(o);
    // The mass depends on the shapes just read, so it is worked out only after a whole read. A
    // failure of either step is reported as a bad record.
    if (st == SCENE_OK) st = updateMassChecked(w, o, o.state == APHYSOBJ::Static);
    if (st != SCENE_OK) return recordRefused(st, "object record");
    o.updateShapeTransforms();
    o.placeWheels();
    o.updateRenderObject(0xFFFFFFFFu);
    noteObject(i);
    return EDIT_OK;
}

int32_t insertScene(Buffer& b)
{
    Operands in{b};
    vec3 p = in.v3();
    uint32_t k = in.count(1);
    if (int32_t st = in.status()) return st;
    SceneSerializer s;
    s.reset();
    s.stream.appendRange(b, b.readPos, (int32_t)k);
    s.stream.readPos = 0;
    b.readPos += k;
    APHYSSCENE& w = world();
    // Marks the end of the array before the read. The objects from here on are moved and noted as
    // the inserted ones, while those already in the world stay put.
    const uint32_t before = w.objs.size();
    int32_t st = s.readScene(&w, &g_gamePlay);
    if (st != SCENE_OK) return recordRefused(st, "scene data");
    // Places the scene by its heaviest object: with p at (10, 0, 0) and that object at (4, 1, 0),
    // every inserted object moves by (6, -1, 0), which keeps their distances.
    vec3 d = p - s.heaviestTransform.pos;
    for (uint32_t i = before; i < w.objs.size(); ++i) {
        APHYSOBJ& o = w.objs[i];
        if (o.state == APHYSOBJ::Empty) continue;
        o.trans.pos += d;
        // Shape transforms and wheels follow the object's position, so they are brought up to date
        // after the shift.
        o.updateShapeTransforms();
        o.placeWheels();
    }
    noteFrom(before);
    return EDIT_OK;
}

typedef int32_t (*CommandFunction)(Buffer& b);

// Indexed by the command number; null for the retired numbers and 0.
const CommandFunction kCommandTable[kCommandCount + 1] = {
    nullptr,                      // 0
    translateObject,              // 1 TRANSLATE_OBJECT
    nullptr,                      // 2 retired
    deleteObject,                 // 3 DELETE_OBJECT
    rotateObject,                 // 4 ROTATE_OBJECT
    noop,                         // 5 NOOP_5
    scaleObject,                  // 6 SCALE_OBJECT
    noop,                         // 7 NOOP_7
    rotateSelectionCommand,       // 8 ROTATE_SELECTION
    offsetSelection,              // 9 OFFSET_SELECTION
    duplicateObjectsCommand,      // 10 DUPLICATE_OBJECTS
    deleteObjects,                // 11 DELETE_OBJECTS
    subtractObjectCommand,        // 12 SUBTRACT_OBJECT
    transformItemsCommand,        // 13 TRANSFORM_ITEMS
    nullptr,                      // 14 retired
    scaleObjects,                 // 15 SCALE_OBJECTS
    moveItems,                    // 16 MOVE_ITEMS
    noop,                         // 17 NOOP_17
    mirrorLevel,                  // 18 MIRROR_LEVEL_X
    clearObjectByte,              // 19 CLEAR_OBJECT_BYTE
    mergeTwo,                     // 20 MERGE_TWO
    setFaceDistanceCommand,       // 21 SET_FACE_DISTANCE
    ignored22,                    // 22 IGNORED_22
    levelVersion,                 // 23 LEVEL_VERSION
    nullptr,                      // 24 retired
    nullptr,                      // 25 retired
    nullptr,                      // 26 retired
    nullptr,                      // 27 retired
    nullptr,                      // 28 retired
    nullptr,                      // 29 retired
    legacyScene,                  // 30 LEGACY_SCENE
    nullptr,                      // 31 retired
    setMaterial,                  // 32 SET_MATERIAL
    addTargetCommand,             // 33 ADD_TARGET
    nullptr,                      // 34 retired
    nullptr,                      // 35 retired
    nullptr,                      // 36 retired
    addHelperPoseCommand,         // 37 ADD_HELPER_POSE
    setPoseScript,                // 38 SET_POSE_SCRIPT
    toggleMirrorCommand,          // 39 TOGGLE_MIRROR
    addJoint,                     // 40 ADD_JOINT
    setJoint,                     // 41 SET_JOINT
    setWheels,                    // 42 SET_WHEELS
    removeWheelCommand,           // 43 REMOVE_WHEEL
    setMirrorOffsetCommand,       // 44 SET_MIRROR_OFFSET
    setVehicleSettings,           // 45 SET_VEHICLE_SETTINGS
    detachFromVehicleCommand,     // 46 DETACH_FROM_VEHICLE
    addRoadCommand,               // 47 ADD_ROAD
    insertRoadPointCommand,       // 48 INSERT_ROAD_POINT
    mergeListCommand,             // 49 MERGE_LIST
    rotateItemAboutPointCommand,  // 50 ROTATE_ITEM_ABOUT_POINT
    addCubeCommand,               // 51 ADD_CUBE
    addSphereCommand,             // 52 ADD_SPHERE
    swapJointObjectsCommand,      // 53 SWAP_JOINT_OBJECTS
    removeJointCommand,           // 54 REMOVE_JOINT
    moveJointEndCommand,          // 55 MOVE_JOINT_END
    setPartMaterialCommand,       // 56 SET_PART_MATERIAL
    setJointMotor,                // 57 SET_JOINT_MOTOR
    makeCarFirstCommand,          // 58 MAKE_CAR_FIRST
    setTargetCommand,             // 59 SET_TARGET
    addTargetPlatform,            // 60 ADD_TARGET_PLATFORM
    setTerrainRecipe,             // 61 SET_TERRAIN_RECIPE
    setJointPointsCommand,        // 62 SET_JOINT_POINTS
    addWheels,                    // 63 ADD_WHEELS
    setSuspensionsAndJoints,      // 64 SET_SUSPENSIONS_AND_JOINTS
    mergeListCommand,             // 65 MERGE_LIST (second code)
    setItemPoses,                 // 66 SET_ITEM_POSES
    setItemPosesPlaced,           // 67 SET_ITEM_POSES_PLACED
    setAllHelperPoses,            // 68 SET_ALL_HELPER_POSES
    addVehicle,                   // 69 ADD_VEHICLE
    splitPartCommand,             // 70 SPLIT_PART
    setItemFrames,                // 71 SET_ITEM_FRAMES
    setObjectRecord,              // 72 SET_OBJECT_RECORD
    insertScene,                  // 73 INSERT_SCENE
};

int32_t runCommand(uint32_t n, Buffer& b)
{
    // A code below kCommandBase wraps to a huge number when the base is subtracted, and the upper
    // bound catches it. The table has one entry more than there are commands, so n indexes it
    // directly.
    if (n < 1 || n > kCommandCount) return refuse(EDIT_UNKNOWN_CODE, "0");
    // With 0 already refused, a null entry here is a retired number and gets a status of its own.
    if (!kCommandTable[n]) return refuse(EDIT_RETIRED_CODE, "0");
    return kCommandTable[n](b);
}

}  // namespace

bool isRetiredCommand(uint32_t n)
{
    // Must list the same numbers as the null entries of kCommandTable, apart from 0, which is not
    // a command at all.
    return n == 2 || n == 14 || (n >= 24 && n <= 29) || n == 31 || (n >= 34 && n <= 36);
}

std::string editorErrorText(const EditorError& e)
{
    if (e.status == EDIT_OK) return "ok";
    // Indexed by the status, so the order must follow the numeric values of the EDIT_ codes up to
    // EDIT_UNREADABLE. A status outside that range is worded as refused.
    static const char* const kNames[] = {"ok",         "unknown command", "retired command", "cut short",
                                         "not finite", "bad index",       "bad count",       "world full",
                                         "bad record", "result out of range", "no vehicle", "too much work",
                                         "level would not load"};
    const char* name = (e.status >= 0 && e.status <= EDIT_UNREADABLE) ? kNames[e.status] : "refused";
    char text[256];
    // The order of the tests matters. A number out of range is the wrapped difference and would
    // mean nothing to a reader, so the raw code is printed instead.
    if (e.status == EDIT_UNKNOWN_CODE && (e.command < 1 || e.command > kCommandCount))
        snprintf(text, sizeof text, "code %u at byte %u: not a command code (%s)", e.code, e.offset, name);
    else if (e.status == EDIT_UNREADABLE && e.command == 0)
        snprintf(text, sizeof text, "the level the stream leaves would not load (%s)", sceneStatusMessage(e.detail).c_str());
    else if (e.status == EDIT_BAD_RECORD || e.status == EDIT_UNREADABLE || (e.status == EDIT_CAPACITY && e.detail != 0))
        snprintf(text, sizeof text, "command %u at byte %u: %s (%s: %s)", e.command, e.offset, e.check, name,
                 sceneStatusMessage(e.detail).c_str());
    else
        snprintf(text, sizeof text, "command %u at byte %u: %s (%s)", e.command, e.offset, e.check, name);
    std::string out = text;
    // Added to any of the texts above when the world could not be put back after the refusal.
    if (e.rollbackStatus != SCENE_OK)
        out += std::string("; the level before it did not read back (") + sceneStatusText(e.rollbackStatus) + ")";
    return out;
}

namespace {

int32_t refuseUnreadable(int32_t sceneStatus, uint32_t command)
{
    // Replaces the whole error record, so anything that adds to it, such as the rollback status,
    // has to be stored after this call.
    ed_lastError = EditorError();
    ed_lastError.status = EDIT_UNREADABLE;
    ed_lastError.command = command;
    ed_lastError.code = kCommandBase + command;
    ed_lastError.check = "the level it leaves loads";
    ed_lastError.detail = sceneStatus;
    return EDIT_UNREADABLE;
}

}  // namespace

ShapeTally streamShapeTally() { return g_shapes.total; }

int32_t allocObjectSlot()
{
    APHYSSCENE& w = world();
    for (uint32_t i = 0; i < w.objs.size(); ++i) {
        APHYSOBJ& o = w.objs[i];
        // The lowest reusable slot wins, even in a locked world, since no growth is needed. It is
        // reset so that nothing of its former object shows in the new one.
        if (o.state == APHYSOBJ::Empty && !o.wheelLink && !o.suspensionList) {
            o.reset();
            return (int32_t)i;
        }
    }
    // Returns -1 when there is neither a slot to reuse nor room to append. Callers ask
    // slotAvailable first.
    if (w.objs.size() >= OBJPERSCENE || w.locked) return -1;
    w.addObject();
    return (int32_t)w.objs.size() - 1;
}

int32_t executeEditorCommands(Buffer& stream, CommandObserver observe, void* context)
{
    TraceScope scope("dizuzeduviv", 1839, "executeEditorCommands");
    ed_lastError = EditorError();
    int32_t status = EDIT_OK;
    // Static because the refusal and ed_lastError keep a pointer to the text after this function
    // has returned.
    static const std::string commandBound = "at most " + std::to_string(kMaxStreamCommands) + " commands a stream";
    static const std::string workBound =
        "at most " + std::to_string(kMaxStreamWork) + " values checked a stream (objects, vertices, ellipsoids)";
    uint32_t commands = 0;
    uint64_t work = 0;
    countAllShapes();
    // Fewer than four bytes at the end cannot hold a code; they end the stream without an error.
    while (bytesLeft(stream) >= 4) {
        const uint32_t offset = stream.readPos;
        const uint32_t code = stream.readU32();
        // Unsigned on purpose: a code below the base wraps to a large number, which runCommand
        // refuses.
        const uint32_t n = code - kCommandBase;
        // A failure's report names the command that was running.
        setTraceCounter(&scope.index, kCommandTraceKey, n);
        g_refusal = Refusal();
        g_changes.clear();
        // Counted before running, so the command numbered kMaxStreamCommands still runs and the
        // one after it is refused without touching the world.
        if (++commands > kMaxStreamCommands) {
            status = refuse(EDIT_TOO_MUCH_WORK, commandBound.c_str());
        } else {
            const uint32_t objectsBefore = world().objs.size();
            // Zeroed here and tested below, so a body without a finite mass is charged to the
            // command that made it.
            world().unweighedBodies = 0;
            status = runCommand(n, stream);
            // A refused command may have added or changed shapes too.
            const int32_t shapes = shapesAfterCommand(objectsBefore);
            // The checks after a command run only while it still stands accepted, so its own
            // refusal, which names the first cause, is not replaced by a later one.
            if (status == EDIT_OK && shapes != SCENE_OK) status = refuseShapes(shapes);
            if (status == EDIT_OK)
                if (const char* check = changesReadable()) status = refuse(EDIT_NOT_FINITE_RESULT, check);
            if (status == EDIT_OK && world().unweighedBodies != 0)
                status = refuse(EDIT_NOT_FINITE_RESULT, "every body's shapes give a finite mass");
            // The 1 makes a command that changed nothing cost something too. The sum is compared
            // after the checks, so the command that passes the bound has already run when it is
            // refused.
            work += 1 + g_changes.work;
            if (status == EDIT_OK && work > kMaxStreamWork) status = refuse(EDIT_TOO_MUCH_WORK, workBound.c_str());
        }
        if (status != EDIT_OK) {
            ed_lastError.status = status;
            ed_lastError.command = n;
            ed_lastError.code = code;
            // The position of the command's code, not of the operand at fault.
            ed_lastError.offset = offset;
            ed_lastError.check = g_refusal.check;
            ed_lastError.detail = g_refusal.detail;
            break;
        }
        // Called after each accepted command, so an observer never sees the world behind a refused
        // one.
        if (observe) observe(context);
    }
    // Set after a refusal as well, because earlier commands of the stream, or part of the refused
    // one, may have changed the world.
    world().renderSceneDirty = 1;
    world().objectsAdded = 1;
    return status;
}

int32_t doEditorCommand(Buffer& command)
{
    g_replay.clear();
    ed_createdJoint = -1;
    command.readPos = 0;
    if (command.size() < 4) {
        ed_lastError = EditorError();
        ed_lastError.status = EDIT_TRUNCATED;
        ed_lastError.check = "command code";
        return EDIT_TRUNCATED;
    }
    uint32_t n = command.readU32();
    command.readPos = 0;
    // The buffer arrives with the bare command number and is rewritten in place as a stream code,
    // so 51 becomes kCommandBase + 51. Passing the same buffer again without restoring its number
    // would add the base twice.
    command.writeU32At(0, kCommandBase + n);
    command.readPos = 0;
    // The ring's newest state is the world as it stands (a load stores it);
    // before any load the state is written here.
    Buffer before;
    // The newest entry lies one behind the index. Adding kUndoSlots before the modulo turns index
    // 0 into the last slot instead of going below zero.
    const bool ringHoldsWorld = ed_undoRing[(ed_undoIndex + kUndoSlots - 1) % kUndoSlots].size() != 0;
    if (!ringHoldsWorld) saveSceneSnapshot(before);
    int32_t status = executeEditorCommands(command);
    Buffer after;
    if (status == EDIT_OK) {
        // One snapshot serves two purposes: it is read back as a test, and the same bytes become
        // the undo entry, so what is stored there has been shown to load.
        saveSceneSnapshot(after);
        if (int32_t read = levelStateReadsBack(after)) status = refuseUnreadable(read, n);
    }
    if (status != EDIT_OK) {
        // What a refusal checked before acting left alone; what a record
        // reader, a result out of range or a level that would not load left
        // behind goes back.
        const int32_t restored = ringHoldsWorld ? restoreNewestUndoState() : restoreSceneState(before);
        // Stored last, since refuseUnreadable replaces the whole record. The command's own status
        // is returned even when the rollback fails.
        ed_lastError.rollbackStatus = restored;
        return status;
    }
    world().renderSceneDirty = 1;
    pushUndoSnapshot(after);
    return EDIT_OK;
}

// Starts from an empty level and runs the whole stream. Unlike doEditorCommand it stores no undo
// state and puts nothing back, so after a refusal the world holds what the stream built up to that
// point.
int32_t replayCommandStream(const uint8_t* bytes, uint32_t length, CommandObserver observe, void* context)
{
    ed_createdJoint = -1;
    ed_selectedJoint = -1;
    std::memset(ed_pickState, 0, sizeof ed_pickState);
    setFpuPrecision();
    g_levelVersion = 1;
    // The version is taken from the head of the stream before the empty level is made. The command
    // itself runs later and stores only its second word, so a version command further on does not
    // change g_levelVersion.
    if (length >= 8) {
        uint32_t first, operand;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&operand, bytes + 4, 4);
        if (first == kCommandBase + CMD_LEVEL_VERSION) g_levelVersion = operand;
    }
    newEmptyLevel();
    ed_levelWord = 0;
    Buffer stream;
    stream.assign(bytes, length);
    stream.readPos = 0;
    g_gamePlay.reset();
    int32_t status = executeEditorCommands(stream, observe, context);
    if (status == EDIT_OK) {
        // Once for the whole stream: each command checked only what it changed.
        Buffer level;
        saveSceneSnapshot(level);
        // Passes 0 because the fault belongs to the level as a whole, and editorErrorText words
        // that case without a command number.
        if (int32_t read = levelStateReadsBack(level)) status = refuseUnreadable(read, 0);
    }
    // Done whether or not the stream was accepted, so no pick mark survives into the level.
    for (APHYSOBJ& o : world().objs) o.pickFirst = 0;
    world().renderSceneDirty = 1;
    return status;
}

namespace {

// Adapters for the hooks: they drop the observer arguments and supply ed_lastError, so the level
// code can replay a stream and word its error without knowing the editor's types.
int32_t replayFromLevel(const uint8_t* bytes, uint32_t length) { return replayCommandStream(bytes, length); }
std::string commandErrorText() { return editorErrorText(ed_lastError); }

}  // namespace

// Hands the editor's functions to the level, physics and stepping code as pointers. It has to run
// before any of them goes through these hooks.
void installEditorHooks()
{
    g_levelHooks.replayCommandStream = replayFromLevel;
    g_levelHooks.commandStreamError = commandErrorText;
    g_physicsHooks.pickHelperPoses = pickHelperPoses;
    g_editorStepHook = editorstep;
}
