// Undo a user can trust: random runs of valid commands undone byte for
// byte, redo of one step and of all, a command after an undo cuts redo, and
// the ring's depth of 29 undos.
#include "editor_test_util.h"

#include "core/random.h"
#include "scenes/records.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the level holds now, for the draw to choose from.
struct LevelView {
    std::vector<int32_t> objects;  // in use, not the ground, not a wheel
    std::vector<int32_t> bodies;   // of those, the ones with wheels
    std::vector<int32_t> cars;     // of those, the ones in a vehicle
    std::vector<uint32_t> joints;  // live
    std::vector<int32_t> poses;    // items (-2 - index) of helper poses in use
    std::vector<uint32_t> roads;   // road-point pose indices

    // Rebuilt from scratch on each call, because a command can delete, merge or add objects and so
    // change what an index stands for. Every list may come out empty, and a draw from one must
    // check for that first.
    LevelView()
    {
        // Index 0 is the ground, so the walk starts at 1 and no drawn command deletes or merges it
        // by index.
        for (uint32_t i = 1; i < mainScene->objs.size(); ++i) {
            const APHYSOBJ& o = mainScene->objs[i];
            if (o.state == APHYSOBJ::Empty || isWheelObject(o)) continue;
            // Leaves out objects with no shape of either kind. The part draws in randomCommand
            // count on this: an object without meshes is taken to have at least one ellipsoid to
            // name.
            if (o.ameshes.empty() && o.ellipsoids.empty()) continue;
            objects.push_back((int32_t)i);
            if (o.suspensionList) bodies.push_back((int32_t)i);
            // The range test comes before the lookup, so a car number outside the list is passed
            // over instead of indexing past its end.
            if (o.cari >= 0 && (uint32_t)o.cari < g_gamePlay.cars.size() && g_gamePlay.cars[(uint32_t)o.cari].headWord == 2)
                cars.push_back((int32_t)i);
        }
        for (uint32_t j = 0; j < mainScene->joints.size(); ++j) {
            const APHYSJOINT& joint = mainScene->joints[j];
            if (!(joint.flags & APHYSJOINT::Removed) && joint.objs[0] && joint.objs[1]) joints.push_back(j);
        }
        for (uint32_t k = 0; k < g_gamePlay.helperPoses.size(); ++k) {
            const HelperPose& p = g_gamePlay.helperPoses[k];
            if (p.type == HelperPose::Inactive) continue;
            // Poses share one signed number line with objects: pose 0 becomes -2 and pose 3
            // becomes -5. The same formula turns them back, -2 - (-5) = 3, and -1 is never a pose.
            poses.push_back(-2 - (int32_t)k);
            // Kept as a plain index, not as an item number, since CMD_INSERT_ROAD_POINT is given
            // it unsigned.
            if (p.type == HelperPose::RoadPoint) roads.push_back(k);
        }
    }
};

// Ordinary draws stay near the fixture; wide ones take operands from the
// whole range the executor accepts (coordinates to a million metres, scale
// factors 0.001 to 1000, any axes), where most levels made would not load.
struct Draw {
    Ranmar r;
    bool wide = false;
    // Gives 0 to n - 1. For n = 0 it gives 0 without taking a number from the generator, which
    // avoids a division by zero.
    uint32_t operator()(uint32_t n) { return n ? (uint32_t)(r.next() % n) : 0; }
    // The list must not be empty: the draw would be 0 and index past the end. Callers test the
    // list, or the flag made from it, beforehand.
    template <class T> T from(const std::vector<T>& v) { return v[(*this)((uint32_t)v.size())]; }
    // Steps through 1001 evenly spaced values with both ends included. For 0.8 to 1.25 a draw of
    // 500 gives 0.8 + 0.45 * 0.5 = 1.025.
    float between(float lo, float hi) { return lo + (hi - lo) * (float)(*this)(1001) / 1000.0f; }
    // lo..hi spread evenly over the powers of ten between them.
    float logBetween(float lo, float hi) { return lo * std::pow(hi / lo, between(0, 1)); }
    // One draw in eight lands exactly on the limit, where a range check is most likely to be off
    // by one comparison. The rest have a size from 0.001 up to hi, spread by powers of ten:
    // halfway to 1e6 is about 31.6. Zero never comes out.
    float signedWide(float hi) { return (d2() ? -1.0f : 1.0f) * (d(8) == 0 ? hi : logBetween(1e-3f, hi)); }
    vec3 wideVec(float hi) { return vec3(signedWide(hi), signedWide(hi), signedWide(hi)); }
    vec3 offset() { return wide ? wideVec(1e6f) : vec3(between(-1, 1), between(0, 0.5f), between(-1, 1)); }
    vec3 place() { return wide ? wideVec(1e6f) : vec3(between(-20, 20), between(0.5f, 3), between(-20, 20)); }
    // Ordinary turns are about the vertical axis alone, within 1.5 either way; wide ones fill all
    // three components.
    vec3 turn() { return wide ? wideVec(1e6f) : vec3(0, between(-1.5f, 1.5f), 0); }
    // One wide draw in eight is exactly 0.001 or 1000, the two ends of the range, and the others
    // lie between them by powers of ten. Factors are positive in both modes.
    float factor() { return wide ? (d(8) == 0 ? (d2() ? 1e-3f : 1e3f) : logBetween(1e-3f, 1e3f)) : between(0.8f, 1.25f); }
    float distance() { return wide ? signedWide(1e6f) : between(0.3f, 0.8f); }
    // Half of the wide draws stay within 1000 either way and half run up to 1e30, so both moderate
    // and extreme slopes reach the wheel commands.
    float tangent() { return wide ? signedWide(d2() ? 1000.0f : 1e30f) : between(-0.2f, 0.2f); }
    // Three axes: a turned frame, or (wide) two equal, long or random ones.
    void axes(vec3 out[3])
    {
        // Unit length, at right angles and right-handed (the first cross the second gives the
        // third): a quarter turn about the vertical, so a valid rotation that is not the identity.
        out[0] = vec3(0, 0, -1);
        out[1] = vec3(0, 1, 0);
        out[2] = vec3(1, 0, 0);
        if (!wide) return;
        // Each wide draw takes one of four forms with equal chance. The fourth falls to the
        // default and keeps the valid frame, so wide runs also send axes that are well formed.
        switch (d(4)) {
        case 0: out[1] = out[0]; break;
        case 1: for (int k = 0; k < 3; ++k) out[k] = out[k] * 1000.0f; break;
        case 2: for (int k = 0; k < 3; ++k) out[k] = wideVec(1.5f); break;
        default: break;
        }
    }
    bool d2() { return (*this)(2) != 0; }
    uint32_t d(uint32_t n) { return (*this)(n); }
};

// Builds the operand order shared by the rotate-selection, offset-selection and move-items
// commands: the vector, the number of items, then each item. The count is taken from the list, so
// the two cannot disagree.
Cmd items(uint32_t n, const vec3& v, const std::vector<int32_t>& list)
{
    Cmd c(n);
    c.v(v).u((uint32_t)list.size());
    for (int32_t i : list) c.i(i);
    return c;
}

// A command of the draw's kind on what the level holds now; the number 0
// when the level holds nothing the kind needs (the draw is taken again).
Cmd randomCommand(Draw& d)
{
    // Taken anew for every draw, since the previous command and the read-back after it may have
    // renumbered or replaced what the level holds.
    const LevelView v;
    const bool any = !v.objects.empty();
    auto obj = [&]() { return d.from(v.objects); };
    // Picks two different objects. The size test must come first: with a single object the loop
    // below could never find a second one and would not end. Each index is in the list once, so
    // two entries are two objects.
    auto twoObjects = [&](int32_t& a, int32_t& b) {
        if (v.objects.size() < 2) return false;
        a = obj();
        do b = obj(); while (b == a);
        return true;
    };
    // Gives a helper pose one time in three when there are any, otherwise an object. It can fall
    // through to obj(), so callers check that objects exist even when a pose would do.
    auto item = [&]() { return !v.poses.empty() && d(3) == 0 ? d.from(v.poses) : obj(); };
    // Numbers 0 to 56 have their own case and 57 goes to the default, so each kind is equally
    // likely. A new kind needs a larger bound here as well as its case.
    switch (d(58)) {
    case 0: if (any) return std::move(Cmd(CMD_TRANSLATE_OBJECT).i(obj()).v(d.offset())); break;
    case 1: if (any) return std::move(Cmd(CMD_DELETE_OBJECT).i(item())); break;
    case 2: if (any) return std::move(Cmd(CMD_ROTATE_OBJECT).i(obj()).v(d.turn())); break;
    case 3: if (any) return std::move(Cmd(CMD_SCALE_OBJECT).i(obj()).v(vec3(d.factor(), d.wide ? d.factor() : 1.0f, d.factor()))); break;
    // The two entries are drawn separately and can be the same object, so lists with a duplicate
    // are part of what gets tested here and in the other two-item cases.
    case 4: if (any) return items(CMD_ROTATE_SELECTION, d.turn(), {obj(), item()}); break;
    case 5: if (any) return items(CMD_OFFSET_SELECTION, d.offset(), {item()}); break;
    // Duplication is drawn only below 150 objects; without a bound a run could keep enlarging the
    // level and every stream compared after it.
    case 6: if (any && v.objects.size() < 150) { Cmd c(CMD_DUPLICATE_OBJECTS); c.u(1).i(obj()); return c; } break;
    case 7: if (any) { Cmd c(CMD_DELETE_OBJECTS); c.u(2).i(obj()).i(item()); return c; } break;
    case 8: { int32_t a, b; if (twoObjects(a, b)) { Cmd c(CMD_SUBTRACT_OBJECT); c.i(a).u(1).i(b); return c; } break; }
    // Ordinary draws keep the identity axes, so the items are just moved by the offset. Wide draws
    // replace the axes with any form Draw::axes makes, including frames that are not rotations.
    case 9: if (any) {
            vec3 a[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
            if (d.wide) d.axes(a);
            Cmd c(CMD_TRANSFORM_ITEMS);
            c.v(a[0]).v(a[1]).v(a[2]).v(d.offset()).u(2).i(obj()).i(item());
            return c;
        } break;
    // The list of two starts with -1, which is neither an object index nor a pose, as poses begin
    // at -2. Ordinary draws scale evenly by 1.1.
    case 10: if (any) { const float s = d.wide ? d.factor() : 1.1f; Cmd c(CMD_SCALE_OBJECTS); c.v(vec3(s, s, s)).u(2).i(-1).i(obj()); return c; } break;
    case 11: if (any) return items(CMD_MOVE_ITEMS, d.offset(), {item()}); break;
    case 12: return Cmd(CMD_MIRROR_LEVEL_X);
    case 13: { int32_t a, b; if (twoObjects(a, b)) return std::move(Cmd(CMD_MERGE_TWO).i(a).i(b)); break; }
    case 14: if (any) return std::move(Cmd(CMD_SET_FACE_DISTANCE).i(obj()).u(0).u(d(6)).f(d.distance())); break;
    case 15: if (any) { Cmd c(CMD_SET_MATERIAL); c.u(d(2) ? 20 : 1).u(1).i(obj()); return c; } break;
    case 16: return std::move(Cmd(CMD_ADD_TARGET).u(d(4)).v(d.place()));
    case 17: return std::move(Cmd(CMD_ADD_HELPER_POSE).u(0).v(d.place()).f(d.between(-3, 3)));
    // The drawn item number is turned back into a pose index, and the 5 is the length of the
    // script text that follows it.
    case 18: if (!v.poses.empty()) return std::move(Cmd(CMD_SET_POSE_SCRIPT).u((uint32_t)(-2 - d.from(v.poses))).u(5).raw("1 + 2", 5)); break;
    case 19: if (any) return std::move(Cmd(CMD_TOGGLE_MIRROR).i(obj())); break;
    case 20: { int32_t a, b; if (twoObjects(a, b)) return std::move(Cmd(CMD_ADD_JOINT).i(a).i(b).v(vec3(0.5f, 0, 0)).v(vec3(-0.5f, 0, 0))); break; }
    // Edits a copy of the joint and sends its record, so the level itself changes only when the
    // command runs and a refusal has nothing to take back from here.
    case 21: if (!v.joints.empty()) {
            const uint32_t j = d.from(v.joints);
            APHYSJOINT copy = mainScene->joints[j];
            copy.springDamping = d.between(0.1f, 0.9f);
            Buffer rec;
            writeJointRecord(copy, rec);
            return std::move(Cmd(CMD_SET_JOINT).u(j).raw(rec));
        } break;
    // The wheel index is drawn from those the body has now, so this replaces an existing wheel. It
    // relies on bodies holding objects that have a suspension list.
    case 22: if (!v.bodies.empty()) {
            const int32_t body = d.from(v.bodies);
            Cmd c(CMD_SET_WHEELS);
            c.u(0).i(body).i((int32_t)d((uint32_t)wheelCount(mainScene->objs[(uint32_t)body])));
            Buffer rec;
            wheelRecord(rec, vec3(d.between(-1.2f, 1.2f), -0.3f, d.between(-1.5f, 1.5f)), 0.1f);
            const float camber = d.tangent(), toe = d.tangent();
            // Overwrites two floats inside the finished record, toe at byte 28 and camber at byte
            // 32. The offsets depend on the layout wheelRecord writes and must follow it if that
            // changes. Copying bytes avoids any need for the position to be aligned for a float.
            std::memcpy(&rec[12 + 4 * 4], &toe, 4);
            std::memcpy(&rec[12 + 4 * 5], &camber, 4);
            c.raw(rec).i(-2);
            return c;
        } break;
    case 23: if (!v.bodies.empty()) {
            const int32_t body = d.from(v.bodies);
            return std::move(Cmd(CMD_REMOVE_WHEEL).i(body).u(d((uint32_t)wheelCount(mainScene->objs[(uint32_t)body]))));
        } break;
    case 24: if (any) return std::move(Cmd(CMD_SET_MIRROR_OFFSET).i(obj()).f(d.wide ? d.signedWide(1e6f) : d.between(-0.3f, 0.3f))); break;
    case 25: if (any) {
            Cmd c(CMD_SET_VEHICLE_SETTINGS);
            c.i(obj()).u(0).u(2);
            for (int k = 0; k < 15; ++k) c.f(d.between(1, 5));
            return c;
        } break;
    case 26: if (!v.cars.empty()) return std::move(Cmd(CMD_DETACH_FROM_VEHICLE).i(d.from(v.cars))); break;
    // The two ends are separate draws, so they are not simply 30 apart: in ordinary runs the
    // difference in x lies between -10 and 70, and y and z differ too.
    case 27: return std::move(Cmd(CMD_ADD_ROAD).v(d.place()).v(d.place() + vec3(30, 0, 0)));
    case 28: if (!v.roads.empty()) return std::move(Cmd(CMD_INSERT_ROAD_POINT).u(d.from(v.roads)).i(d(2) ? 0 : -1).v(d.place())); break;
    case 29: { int32_t a, b; if (twoObjects(a, b)) { Cmd c(d(2) ? CMD_MERGE_LIST : CMD_MERGE_LIST_2); c.u(2).i(a).i(b); return c; } break; }
    case 30: if (any) return std::move(Cmd(CMD_ROTATE_ITEM_ABOUT_POINT).i(item()).v(d.turn()).v(d.place())); break;
    case 31: return std::move(Cmd(CMD_ADD_CUBE).v(d.place()).u(d(2) ? 20 : 21));
    case 32: return std::move(Cmd(CMD_ADD_SPHERE).v(d.place()).u(20));
    case 33: if (!v.joints.empty()) return std::move(Cmd(CMD_SWAP_JOINT_OBJECTS).u(d.from(v.joints))); break;
    case 34: if (!v.joints.empty()) return std::move(Cmd(CMD_REMOVE_JOINT).u(d.from(v.joints))); break;
    case 35: if (!v.joints.empty()) return std::move(Cmd(CMD_MOVE_JOINT_END).u(d.from(v.joints)).u(d(2)).v(d.wide ? d.wideVec(1e6f) : vec3(d.between(-1, 1), 0, 0))); break;
    case 36: if (any) {
            const int32_t i = obj();
            const APHYSOBJ& o = mainScene->objs[(uint32_t)i];
            // Meshes are numbered from 0 up and ellipsoids from -1 down, so ellipsoid 2 is -3. An
            // ellipsoid is named only on an object without meshes.
            const int32_t part = !o.ameshes.empty() ? (int32_t)d(o.ameshes.size()) : -1 - (int32_t)d(o.ellipsoids.size());
            return std::move(Cmd(CMD_SET_PART_MATERIAL).u(1).i(i).i(part));
        } break;
    case 37: if (!v.joints.empty()) {
            Buffer motor;
            JointMotor m;
            m.channelA = (int32_t)d(8);
            m.axisA = vec3(0, 0, 1);
            writeMotorHead(m, motor);
            return std::move(Cmd(CMD_SET_JOINT_MOTOR).u(d.from(v.joints)).raw(motor));
        } break;
    case 38: if (!g_gamePlay.cars.empty()) return std::move(Cmd(CMD_MAKE_CAR_FIRST).u(d(g_gamePlay.cars.size()))); break;
    case 39: if (any) { Cmd c(CMD_SET_TARGET); c.u(d(2) ? 0xFFFFFFFEu : 3u).u(1).i(obj()); return c; } break;
    case 40: return std::move(Cmd(CMD_ADD_TARGET_PLATFORM).v(d.place()).u(1));
    case 41: if (!v.joints.empty()) return std::move(Cmd(CMD_SET_JOINT_POINTS).u(d.from(v.joints)).v(vec3(0.5f, 0, 0)).v(d.wide ? d.wideVec(1e6f) : vec3(-0.5f, d.between(0, 0.3f), 0))); break;
    case 42: if (any) { Cmd c(CMD_ADD_WHEELS); c.u(0).i(obj()).i(-1).i(-2); return c; } break;
    case 43: if (!v.bodies.empty()) {
            // The command names the suspension by its index in the scene's array, found here as
            // the distance from the array's start. The 0xFFFFFFFE after the wheel record has the
            // same bits as -2, the number that closes the other wheel commands.
            const APHYSOBJ& body = mainScene->objs[(uint32_t)d.from(v.bodies)];
            Cmd c(CMD_SET_SUSPENSIONS_AND_JOINTS);
            c.u((uint32_t)(body.suspensionList - mainScene->wheelSuspensions.begin()));
            wheelRecord(c.b, vec3(d.between(0.6f, 1.2f), -0.3f, 1.4f), 0.0f);
            c.u(0xFFFFFFFEu).u(0);
            return c;
        } break;
    case 44: if (any) {
            const int32_t i = item();
            Cmd c(d(2) ? CMD_SET_ITEM_POSES : CMD_SET_ITEM_POSES_PLACED);
            c.u(1).i(i).v(d.place()).v(d.turn());
            return c;
        } break;
    // Writes one position and turn for every entry, inactive poses included, so that the pairs
    // match the count sent ahead of them. LevelView's list leaves inactive poses out and would not
    // do here. With no poses the command carries a count of 0.
    case 45: {
        Cmd c(CMD_SET_ALL_HELPER_POSES);
        c.u(g_gamePlay.helperPoses.size());
        for (const HelperPose& p : g_gamePlay.helperPoses) c.v(p.position + vec3(0, 0.5f, 0)).v(d.turn());
        return c;
    }
    // Makes a second vehicle from the record of one already in the level, so the record is well
    // formed whatever earlier commands did to that car. The byte count goes ahead of the record.
    case 46: if (!v.cars.empty() && v.objects.size() < 150) {
            const APHYSOBJ& o = mainScene->objs[(uint32_t)d.from(v.cars)];
            Buffer rec;
            writeVehicleRecord(*mainScene, g_gamePlay, o.cari, o.trans, rec);
            return std::move(Cmd(CMD_ADD_VEHICLE).v(d.place()).u(rec.size()).raw(rec));
        } break;
    case 47: if (any) {
            const int32_t i = obj();
            const APHYSOBJ& o = mainScene->objs[(uint32_t)i];
            // Splitting needs a shape to take away and one to leave behind. This break leaves the
            // switch, so the draw is taken again.
            if (o.ameshes.size() + o.ellipsoids.size() < 2) break;
            const int32_t part = !o.ameshes.empty() ? (int32_t)d(o.ameshes.size()) : -1 - (int32_t)d(o.ellipsoids.size());
            return std::move(Cmd(CMD_SPLIT_PART).i(i).i(part));
        } break;
    case 48: if (any) {
            vec3 a[3];
            d.axes(a);
            Cmd c(CMD_SET_ITEM_FRAMES);
            c.u(1).i(obj()).v(d.place()).v(a[0]).v(a[1]).v(a[2]);
            return c;
        } break;
    // Gives one object the record of another, so the new contents come from a real object while
    // the target keeps its own index.
    case 49: { int32_t a, b; if (twoObjects(a, b)) {
            Buffer rec;
            writeObjectRecord(mainScene->objs[(uint32_t)b], rec, true);
            return std::move(Cmd(CMD_SET_OBJECT_RECORD).i(a).raw(rec));
        } break; }
    // Serializes part of the current level, with the drawn car's number, and inserts it at another
    // place. One insert can add several objects, and the bound is lower than the 150 used for
    // duplicates.
    case 50: if (!v.cars.empty() && v.objects.size() < 100) {
            const int32_t cari = mainScene->objs[(uint32_t)d.from(v.cars)].cari;
            SceneSerializer w;
            w.reset();
            w.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, (uint32_t)cari);
            Cmd c(CMD_INSERT_SCENE);
            c.v(d.place()).u(w.stream.size()).raw(w.stream);
            return c;
        } break;
    // From here down no case needs anything in the level; with no objects left this one names
    // object 0. Even an emptied level therefore yields commands, and the redraw in the run loop
    // comes to an end.
    case 51: return std::move(Cmd(CMD_CLEAR_OBJECT_BYTE).i(any ? obj() : 0));
    case 52: return std::move(Cmd(CMD_IGNORED_22).u(7).f(1.0f));
    case 53: return std::move(Cmd(CMD_LEVEL_VERSION).u(37).u(d(9)));
    case 54: return std::move(Cmd(CMD_SET_TERRAIN_RECIPE).u(2).raw("xy", 2));
    case 55: return Cmd(CMD_NOOP_5);
    case 56: return Cmd(CMD_NOOP_7);
    default: return Cmd(CMD_NOOP_17);
    }
    // Reached by each case that lacked what it needs. The run loop recognizes the code 0 and draws
    // again without counting a step.
    return Cmd(0);
}

// Reads the command number back from the first four bytes, lowest first: 2C 01 00 00 is 300. The
// top byte is widened to unsigned before its shift, because as an int a value of 0x80 or more
// would run into the sign bit.
uint32_t codeOf(const Cmd& c) { return c.b.bytes[0] | c.b.bytes[1] << 8 | c.b.bytes[2] << 16 | (uint32_t)c.b.bytes[3] << 24; }

}  // namespace

// The world as the editor shows it after a restore: its frame rebuilds the
// mirrored halves from the level's objects, and drops objects left without
// shapes.
Bytes restoredAsShown()
{
    // Must come before the stream is taken. It also changes the live level, so callers go on from
    // the rebuilt state.
    buildMirroredCopies(0);
    return currentSceneStream();
}

// Random runs over every command kind the executor accepts: each state reads
// back whole (written, read, written), each undo gives back the bytes before
// its command, Redo-one steps forward and Redo returns to the newest. A
// command the level refuses leaves the bytes and the ring as they were. Every
// second run draws its operands from the whole range the executor accepts.
TEST(EditorUndo, RandomRunsOfEveryKindUndoByteForByte)
{
    std::set<uint32_t> accepted, acceptedWide;
    int refused = 0, done = 0, refusedWide = 0;
    // Odd seeds draw ordinary operands and even ones wide, 32 runs of each. The generator is
    // seeded from this number alone, so the seed in a failure's trace is enough to repeat its run.
    for (uint32_t seed = 1; seed <= 64; ++seed) {
        SCOPED_TRACE(seed);
        Fixture f = buildFixture();
        (void)f;
        Draw d;
        d.r.seed(seed * 7919u, 1234 + seed);
        d.wide = seed % 2 == 0;
        // Gives 10 to 29 commands. 29 is the most the ring can undo, and the loop below goes all
        // the way back to the first state, so a larger count would fail there.
        const int count = 10 + (int)d(20);
        std::vector<Bytes> states{currentSceneStream()};
        // Only an accepted command advances k. Redraws and refusals do not count, so states ends
        // with exactly count + 1 entries and states[k] is the level after k commands.
        for (int k = 0; k < count;) {
            Cmd c = randomCommand(d);
            const uint32_t n = codeOf(c);
            if (n == 0) continue;
            // Kept so that a refusal can be shown to have added no undo state, in addition to
            // leaving the level's bytes alone.
            const int32_t index = ed_undoIndex;
            if (run(c) != EDIT_OK) {
                ++(d.wide ? refusedWide : refused);
                ASSERT_EQ(currentSceneStream(), states.back()) << "a refused command " << n << " changed the level: "
                                                               << editorErrorText(ed_lastError);
                ASSERT_EQ(ed_undoIndex, index);
                continue;
            }
            (d.wide ? acceptedWide : accepted).insert(n);
            if (!d.wide) ++done;
            ++k;
            const Bytes after = currentSceneStream();
            Buffer stored;
            fill(stored, after);
            // Replaces the live level with the one just written, so the next command works on a
            // level that was read back. Anything lost in writing would show in the bytes below or
            // disturb the commands that follow.
            ASSERT_EQ(restoreSceneState(stored), SCENE_OK) << "command " << n;
            ASSERT_EQ(currentSceneStream(), after) << "command " << n << " reads back otherwise";
            states.push_back(after);
        }
        for (int k = count; k > 0; --k) {
            ASSERT_TRUE(undoEdit()) << sceneStatusText(ed_restoreStatus);
            // The states were recorded straight after each command, without a rebuild. Matching
            // them against a rebuilt level also requires that the executor leaves the level in the
            // form the editor shows.
            ASSERT_EQ(restoredAsShown(), states[(size_t)k - 1]) << "undo to state " << k - 1;
        }
        // Steps forward at least once and at most to the newest state. When it stops short,
        // redoAllEdits has to cover the rest; when it does not, nothing is left to redo and that
        // call is skipped.
        const int forward = 1 + (int)d((uint32_t)count);
        for (int k = 1; k <= forward; ++k) {
            ASSERT_TRUE(redoOneEdit());
            ASSERT_EQ(restoredAsShown(), states[(size_t)k]) << "redo-one to state " << k;
        }
        if (forward < count) {
            ASSERT_TRUE(redoAllEdits());
            EXPECT_EQ(restoredAsShown(), states.back());
        }
        EXPECT_FALSE(canRedo());
    }
    // Every kind named was drawn and accepted somewhere.
    for (uint32_t n : {CMD_TRANSLATE_OBJECT, CMD_DELETE_OBJECT, CMD_ROTATE_OBJECT, CMD_SCALE_OBJECT, CMD_ROTATE_SELECTION,
                       CMD_OFFSET_SELECTION, CMD_DUPLICATE_OBJECTS, CMD_DELETE_OBJECTS, CMD_SUBTRACT_OBJECT,
                       CMD_TRANSFORM_ITEMS, CMD_SCALE_OBJECTS, CMD_MOVE_ITEMS, CMD_MIRROR_LEVEL_X, CMD_MERGE_TWO,
                       CMD_SET_FACE_DISTANCE, CMD_SET_MATERIAL, CMD_ADD_TARGET, CMD_ADD_HELPER_POSE, CMD_SET_POSE_SCRIPT,
                       CMD_TOGGLE_MIRROR, CMD_ADD_JOINT, CMD_SET_JOINT, CMD_SET_WHEELS, CMD_REMOVE_WHEEL,
                       CMD_SET_MIRROR_OFFSET, CMD_SET_VEHICLE_SETTINGS, CMD_DETACH_FROM_VEHICLE, CMD_ADD_ROAD,
                       CMD_INSERT_ROAD_POINT, CMD_MERGE_LIST, CMD_ROTATE_ITEM_ABOUT_POINT, CMD_ADD_CUBE, CMD_ADD_SPHERE,
                       CMD_SWAP_JOINT_OBJECTS, CMD_REMOVE_JOINT, CMD_MOVE_JOINT_END, CMD_SET_PART_MATERIAL,
                       CMD_SET_JOINT_MOTOR, CMD_MAKE_CAR_FIRST, CMD_SET_TARGET, CMD_ADD_TARGET_PLATFORM,
                       CMD_SET_JOINT_POINTS, CMD_ADD_WHEELS, CMD_SET_SUSPENSIONS_AND_JOINTS, CMD_MERGE_LIST_2,
                       CMD_SET_ITEM_POSES, CMD_SET_ITEM_POSES_PLACED, CMD_SET_ALL_HELPER_POSES, CMD_ADD_VEHICLE,
                       CMD_SPLIT_PART, CMD_SET_ITEM_FRAMES, CMD_SET_OBJECT_RECORD, CMD_INSERT_SCENE})
        EXPECT_TRUE(accepted.count(n)) << "command " << n << " never accepted";
    // Counts ordinary runs alone: with 100 refusals at least 401 commands must have been accepted.
    // It keeps the draws from drifting into mostly refused commands that would test little.
    EXPECT_GT(done, 4 * refused) << "most ordinary draws make commands the level takes";
    // The wide draws reach both sides of the checks.
    EXPECT_GT(refusedWide, 0);
    // A shorter list than the one above, as extreme operands are often refused. For these kinds at
    // least one command from a wide run must get through.
    for (uint32_t n : {CMD_SCALE_OBJECT, CMD_MOVE_ITEMS, CMD_OFFSET_SELECTION, CMD_SET_FACE_DISTANCE, CMD_SET_ITEM_FRAMES,
                       CMD_ROTATE_ITEM_ABOUT_POINT, CMD_SET_WHEELS, CMD_REMOVE_WHEEL, CMD_MERGE_LIST})
        EXPECT_TRUE(acceptedWide.count(n)) << "command " << n << " never accepted with wide operands";
}

// The objects a level holds once read back.
uint32_t objectsReadBack(const Bytes& level)
{
    // Loads the given level over the live one and leaves it there, so call this after every check
    // on the current level. The count includes the ground, which cancels out when two counts are
    // subtracted.
    Buffer stored;
    fill(stored, level);
    EXPECT_EQ(restoreSceneState(stored), SCENE_OK);
    uint32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty ? 1 : 0;
    return n;
}

// Removing each wheel of the car, an object left without shapes, merges by
// list: undo, redo-one and redo give back the bytes as the editor shows them
// after its rebuild, and a freed wheel is no part of the level.
TEST(EditorUndo, WheelRemovalShapelessObjectsAndMergesUndoByteForByte)
{
    struct Row {
        const char* what;
        // A function of the fixture, since each row builds its own level and the object indices
        // are known only then.
        std::function<Cmd(const Fixture&)> command;
        int32_t objectsGone;  // from the level read back
    };
    // A merge leaves one object, so a list of three loses 2 and a list of two loses 1. The emptied
    // object is expected to change the count by nothing.
    const Row rows[] = {
        {"first wheel removed", [](const Fixture& f) { return std::move(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).i(0)); }, 1},
        {"last wheel removed", [](const Fixture& f) { return std::move(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).i(3)); }, 1},
        {"middle wheel removed", [](const Fixture& f) { return std::move(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).i(2)); }, 1},
        {"empty object record", [](const Fixture& f) {
             Cmd c(CMD_SET_OBJECT_RECORD);
             c.i(f.cubes[1]).u(0).u(0).u(0).f(0.0f).u(0);
             return c;
         }, 0},
        {"merge list of three", [](const Fixture& f) {
             Cmd c(CMD_MERGE_LIST);
             c.u(3).i(f.cubes[0]).i(f.cubes[1]).i(f.cubes[2]);
             return c;
         }, 2},
        {"merge list onto a jointed object", [](const Fixture& f) {
             Cmd c(CMD_MERGE_LIST_2);
             c.u(2).i(f.cubes[0]).i(f.armB);
             return c;
         }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Fixture f = buildFixture();
        const Bytes before = restoredAsShown();
        ASSERT_EQ(run(row.command(f)), EDIT_OK) << editorErrorText(ed_lastError);
        // Taken without a rebuild, then compared with rebuilt levels below, so the command itself
        // must leave nothing for the rebuild to change.
        const Bytes after = currentSceneStream();
        ASSERT_TRUE(undoEdit());
        EXPECT_EQ(restoredAsShown(), before);
        ASSERT_TRUE(redoOneEdit());
        EXPECT_EQ(restoredAsShown(), after);
        // Goes back once more so that redo-all starts from the same state as redo-one did and has
        // a step to take.
        ASSERT_TRUE(undoEdit());
        ASSERT_TRUE(redoAllEdits());
        EXPECT_EQ(restoredAsShown(), after);
        // A second rebuild changes nothing either.
        EXPECT_EQ(restoredAsShown(), after);
        // The subtraction is unsigned: if the level gained objects the result wraps to a huge
        // number and the row fails. Each call loads its own level, so their order does not matter.
        EXPECT_EQ(objectsReadBack(before) - objectsReadBack(after), (uint32_t)row.objectsGone);
    }
}

TEST(EditorUndo, ACommandAfterAnUndoCutsRedo)
{
    Fixture f = buildFixture();
    ASSERT_EQ(run(cube(vec3(0, 3, 3))), EDIT_OK);
    ASSERT_EQ(run(cube(vec3(0, 3, 6))), EDIT_OK);
    // Leaves one undone step in the ring, which the move command below has to discard. Without it
    // the redo checks would pass for lack of anything to redo.
    ASSERT_TRUE(undoEdit());
    EXPECT_TRUE(canRedo());
    ASSERT_EQ(run(Cmd(CMD_MOVE_ITEMS).v(vec3(1, 0, 0)).u(1).i(f.cubes[0])), EDIT_OK);
    EXPECT_FALSE(canRedo());
    EXPECT_FALSE(redoOneEdit());
    EXPECT_FALSE(redoAllEdits());
}

TEST(EditorUndo, FortyCommandsAfterALoadReach29UndosBack)
{
    freshEditorLevel();  // the load's state
    std::vector<Bytes> states{currentSceneStream()};
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(run(cube(vec3((float)k, 1, 0))), EDIT_OK);
        states.push_back(currentSceneStream());
    }
    // The load and 40 commands make 41 states, of which the ring keeps the newest 30.
    EXPECT_EQ(undoStates(), 30);
    for (int k = 0; k < 29; ++k) ASSERT_TRUE(undoEdit()) << k;
    // The newest state is states[40], and 29 steps back is states[11]. The eleven before it have
    // been overwritten.
    EXPECT_EQ(currentSceneStream(), states[11]);
    EXPECT_FALSE(canUndo());
    EXPECT_FALSE(undoEdit());
    EXPECT_EQ(currentSceneStream(), states[11]);
}

TEST(EditorUndo, OnlyTheCurrentStateOffersNoUndo)
{
    freshEditorLevel();
    EXPECT_FALSE(canUndo());
    EXPECT_FALSE(canRedo());
    const Bytes before = currentSceneStream();
    ASSERT_EQ(run(Cmd(CMD_NOOP_5)), EDIT_OK);
    EXPECT_EQ(undoStates(), 2);  // a command that changes nothing still adds a state
    ASSERT_EQ(run(cube(vec3(0, 1, 0))), EDIT_OK);
    EXPECT_TRUE(canUndo());
    // Two undos are needed, one for the cube and one for the command that changed nothing.
    ASSERT_TRUE(undoEdit());
    ASSERT_TRUE(undoEdit());
    EXPECT_EQ(currentSceneStream(), before);
}

TEST(EditorUndo, WriteReadWriteKeepsTheBytes)
{
    buildFixture();
    const Bytes first = currentSceneStream();
    Buffer stored;
    fill(stored, first);
    restoreSceneState(stored);
    EXPECT_EQ(currentSceneStream(), first);
}

// A stored state that does not read back is refused whole: Undo, Redo-one
// and Redo say so, and the level and the ring's index stay as they were.
TEST(EditorUndo, AStateThatDoesNotReadBackIsRefusedWhole)
{
    Fixture f = buildFixture();
    ASSERT_EQ(run(cube(vec3(0, 3, 3))), EDIT_OK);
    ASSERT_EQ(run(cube(vec3(0, 3, 6))), EDIT_OK);
    // A state the reader refuses halfway (its objects read, then a position
    // out of range).
    Buffer bad;
    // Set directly on the object, since a command with such a position would be refused. The
    // snapshot is saved to a separate buffer, and the newest undo state is then restored so the
    // cases start from a good level.
    mainScene->objs[(uint32_t)f.cubes[2]].trans.pos.y = 5e6f;
    saveSceneSnapshot(bad);
    ASSERT_EQ(restoreNewestUndoState(), SCENE_OK);

    struct Case {
        const char* name;
        int undosFirst;  // good undos before the damaged step
        // Distance from ed_undoIndex to the slot the step will read, taken after the good undos.
        int32_t slotFromIndex;
        bool (*step)();
    };
    // ed_undoIndex is one past the slot of the current state. Undo reads two slots back, written
    // as +30, which holds for a ring of 32 slots and must change with kUndoSlots. After one undo
    // the next state is at +0; after two undos the newest is at +1.
    const Case cases[] = {{"Undo", 0, 30, undoEdit}, {"Redo-one", 1, 0, redoOneEdit}, {"Redo", 2, 1, redoAllEdits}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < c.undosFirst; ++k) ASSERT_TRUE(undoEdit());
        const Bytes now = currentSceneStream();
        const int32_t index = ed_undoIndex;
        Buffer& slot = ed_undoRing[(index + c.slotFromIndex) % kUndoSlots];
        Buffer good;
        // Copies the good bytes out before the slot is damaged. They are put back after the step,
        // or the later cases would meet a damaged ring.
        good.bytes.assign(slot.bytes);
        slot.bytes.assign(bad.bytes);
        EXPECT_FALSE(c.step());
        EXPECT_EQ(ed_restoreStatus, SCENE_NOT_FINITE);
        EXPECT_EQ(currentSceneStream(), now);
        EXPECT_EQ(ed_undoIndex, index);
        slot.bytes.assign(good.bytes);
        // Returns to the newest state so the next case starts from the same place. In the Undo
        // case nothing was undone and the call gives false, which the second condition allows. The
        // call stays first so that it runs in every case: the status check below needs it to clear
        // the failure left by the step.
        ASSERT_TRUE(redoAllEdits() || c.undosFirst == 0);
        EXPECT_EQ(ed_restoreStatus, SCENE_OK);
    }

    // The executor's rollback of a refused edit says when the level before
    // it does not read back.
    ed_undoRing[(ed_undoIndex + kUndoSlots - 1) % kUndoSlots].bytes.assign(bad.bytes);
    // The slot just damaged holds the current level, the one a rollback restores. The NaN position
    // makes the executor refuse the command, and its rollback then meets the bad state. This comes
    // last in the test because the slot is not repaired.
    Cmd refused(CMD_SET_WHEELS);
    refused.u(0).i(f.cubes[0]).i(-1);
    wheelRecord(refused.b, vec3(std::nanf(""), 0, 0), 0.0f);
    refused.i(-2);
    EXPECT_EQ(run(refused), EDIT_BAD_RECORD);
    // The two failures are reported apart: run returns why the edit was refused, and
    // rollbackStatus why the earlier level could not be restored. The error text must mention the
    // second as well.
    EXPECT_EQ(ed_lastError.rollbackStatus, SCENE_NOT_FINITE);
    EXPECT_NE(editorErrorText(ed_lastError).find("the level before it did not read back"), std::string::npos)
        << editorErrorText(ed_lastError);
}
