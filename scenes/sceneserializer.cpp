/*
 * Saves a physics world and its game data to one byte stream and reads it back. The stream holds a
 * version, a pool of numbered byte blobs and a root blob, whose slots refer into the pool; blobs
 * may themselves hold references, so the data forms a tree. Writing goes bottom up: a part is
 * built in a Buffer, pooled, and its number put into its parent, until finishStream lays
 * everything out. Reading loads the pool first and then walks the root slots in a fixed order,
 * because later slots need the object and joint maps that earlier ones fill. Older versions are
 * read through version tests beside the fields they affect, so a change of layout has to be made
 * in the writer and the reader alike.
 */
#include "scenes/sceneserializer.h"

#include "core/maths.h"
#include "core/profiler.h"
#include "physics/aphys.h"
#include "scenes/mirror.h"
#include "scenes/records.h"
#include "vehicles/gameplay.h"

#include <cmath>
#include <vector>

int32_t g_sceneVersion = 44;

namespace {

// Stands in the 16-bit length field of a pool entry and says that the real length follows as 32
// bits. Like kPoolEnd it is negative, so it can't be mistaken for a length of 0 to 32767.
constexpr int32_t kLongBlob = -16;
constexpr int32_t kPoolEnd = -1;
// The largest length that stays positive when the reader takes the 16-bit field as signed. A blob
// of 32768 bytes already needs the long form.
constexpr int32_t kShortBlobMax = 32767;

// The key is the whole content, zero bytes included since the size is passed along, so two blobs
// share a key exactly when their bytes are equal.
std::string blobKey(const Buffer& b)
{
    return b.size() ? std::string(reinterpret_cast<const char*>(b.bytes.begin()), b.size()) : std::string();
}

// Writes 36 bytes, three floats per row; the position is not among them, as positions have a slot
// of their own.
void writeRows(Buffer& b, const Transform& t)
{
    b.writeVec3(t.x);
    b.writeVec3(t.y);
    b.writeVec3(t.z);
}

// The form chosen here must agree with the rotationRows flag stored ahead of the positions, since
// the reader picks 36 or 12 bytes by that flag and the blob itself doesn't tell.
void writeRotation(Buffer& b, const Transform& t, uint32_t rotationRows)
{
    if (rotationRows)
        writeRows(b, t);
    else
        b.writeVec3(rotationVectorFromRows(t));
}

// Rows of a frame turned by a rotation vector.
void rotateRows(Transform& t, const vec3& r)
{
    rotateByRotationVector(t.x, r);
    rotateByRotationVector(t.y, r);
    rotateByRotationVector(t.z, r);
}

}  // namespace

// Builds a unit quaternion (x, y, z, w) from the rows, then scales its vector part to the full
// angle, 2 * atan2(|v|, w). For the rows (0,1,0), (-1,0,0), (0,0,1) the trace is 1, w and -z are
// both about 0.7071, and the result is about (0, 0, -1.5708), a quarter turn.
vec3 rotationVectorFromRows(const Transform& t)
{
    // Unit quaternion by the trace method; m[i][j] is row i, element j.
    const float m00 = t.x.x, m01 = t.x.y, m02 = t.x.z;
    const float m10 = t.y.x, m11 = t.y.y, m12 = t.y.z;
    const float m20 = t.z.x, m21 = t.z.y, m22 = t.z.z;
    float x, y, z, w;
    float tr = (m00 + m11) + m22;
    // With a positive trace w is at least 0.5, so the division by it is well conditioned.
    // Otherwise w may be zero and the component with the largest diagonal element becomes the
    // divisor instead.
    if (tr > 0.0f) {
        w = 0.5f * fastSqrt(tr + 1.0f);
        float k = 0.25f / w;
        x = (m21 - m12) * k;
        y = (m02 - m20) * k;
        z = (m10 - m01) * k;
    } else if (m00 > m11 && m00 > m22) {
        // For a half turn about x, with the diagonal 1, -1, -1, s is the root of 4, so x is 1 and
        // w is 0. The angle then comes out as 2 * atan2(1, 0), which is pi.
        float s = fastSqrt(((m00 + 1.0f) - m11) - m22);
        x = 0.5f * s;
        float k = 0.5f / s;
        w = (m21 - m12) * k;
        y = (m01 + m10) * k;
        z = (m20 + m02) * k;
    } else if (m11 > m22) {
        float s = fastSqrt(((m11 + 1.0f) - m00) - m22);
        y = 0.5f * s;
        float k = 0.5f / s;
        w = (m02 - m20) * k;
        x = (m01 + m10) * k;
        z = (m12 + m21) * k;
    } else {
        float s = fastSqrt(((m22 + 1.0f) - m00) - m11);
        z = 0.5f * s;
        float k = 0.5f / s;
        w = (m10 - m01) * k;
        x = (m20 + m02) * k;
        y = (m12 + m21) * k;
    }
    vec3 v(x, y, z);
    float len = v.len();
    // An unturned frame has no axis: the vector part is zero and has no direction to scale, so it
    // is returned as the zero vector.
    if (len != 0.0f) setLength(v, 2.0f * seriesAtan2(len, w));
    return v;
}

// ---------------------------------------------------------------- pool

SceneSerializer::SceneSerializer() { reset(); }

SceneSerializer::~SceneSerializer()
{
    clearPool();
    jointMap.clear();
    objectMap.clear();
}

// Brings back the defaults: rotations as rows, the current stream version, no world, and an empty
// stream and pool. Set rotationRows after this call, not before it, if rotation vectors are
// wanted.
void SceneSerializer::reset()
{
    rotationRows = 1;
    world = nullptr;
    stream.resize(0);
    stream.readPos = 0;
    version = kSceneStreamVersion;
    clearPool();
    objectMap.clear();
}

// Both containers have to be emptied together, because poolIndex holds positions in strs2; an
// index that outlived its entries would make writeBlobRef hand out numbers of other blobs.
void SceneSerializer::clearPool()
{
    strs2.clear();
    poolIndex.clear();
}

// Takes the content over: the pool gets a copy with the read position, and the caller's buffer is
// left empty. The entry isn't put into poolIndex, so a later writeBlobRef with the same bytes adds
// an entry of its own.
void SceneSerializer::addPoolBlob(Buffer& blob)
{
    Buffer* entry = strs2.pushDefault();
    entry->assign(blob.bytes.begin(), blob.size());
    entry->readPos = blob.readPos;
    blob.resize(0);
    blob.readPos = 0;
}

// Appends the pool number of a blob and adds the blob to the pool if its bytes are new. Numbers
// start at 1 because a fresh map value is 0, which here means not yet pooled. If the pool starts
// empty, blobs A, B, A give the numbers 1, 2, 1. A parent must be complete before it is passed in,
// since later changes to it don't reach the pool.
void SceneSerializer::writeBlobRef(Buffer& out, const Buffer& blob)
{
    int32_t& index = poolIndex[blobKey(blob)];
    if (index == 0) {
        Buffer* entry = strs2.pushDefault();
        entry->assign(blob.bytes.begin(), blob.size());
        index = (int32_t)strs2.size();
    }
    out.writeU32((uint32_t)index);
}

// The counterpart of writeBlobRef: takes the next number from one buffer and copies that pool
// entry into the other, ready to be read from its start. Number 1 is strs2[0]; zero, negative and
// too large numbers are refused. The copy lets the same entry be read many times, each time from
// the beginning.
int32_t SceneSerializer::readBlob(Buffer& from, Buffer& out) const
{
    if (bytesLeft(from) < 4) return SCENE_TRUNCATED;
    int32_t ref = (int32_t)from.readU32();
    if (ref < 1 || (uint32_t)ref > strs2.size()) return SCENE_BAD_REFERENCE;
    const Buffer& entry = strs2[(uint32_t)ref - 1];
    out.assign(entry.bytes.begin(), entry.size());
    out.readPos = 0;
    return SCENE_OK;
}

// Layout: 32-bit version, the pool entries in number order, the end mark, the 32-bit root size and
// the root. Entry numbers are not stored, so the order of strs2 must stay as it was when the
// references were handed out.
void SceneSerializer::finishStream(const Buffer& root)
{
    stream.resize(0);
    stream.readPos = 0;
    stream.writeU32((uint32_t)version);
    for (const Buffer& entry : strs2) {
        // An entry of 300 bytes gets the 16-bit length 300. One of 40000 bytes gets the mark -16,
        // stored as 0xFFF0, and then 40000 in 32 bits.
        if (entry.size() > (uint32_t)kShortBlobMax) {
            stream.writeU16((uint16_t)kLongBlob);
            stream.writeU32(entry.size());
        } else {
            stream.writeU16((uint16_t)entry.size());
        }
        stream.appendBuffer(entry);
    }
    stream.writeU16((uint16_t)kPoolEnd);
    stream.writeU32(root.size());
    stream.appendBuffer(root);
}

// ---------------------------------------------------------------- writer

namespace {

// Holds the state of one writing pass. The list of written objects and the serializer's objectMap
// are inverses of each other: the list leads from file number to world index, the map from world
// index to file number. Sections after the objects depend on both being complete.
struct SceneWriter {
    SceneSerializer& s;
    APHYSSCENE& world;
    GamePlay& game;
    uint32_t mask;
    bool filtered;
    std::vector<uint32_t> written;  // world indices in file order

    // The joint test: not removed and, under a filter, its first object the car's.
    bool jointWritten(const APHYSJOINT& j) const
    {
        // The joint pass and the motor pass both ask this test, and motors are matched to joints
        // by position alone. Its answer therefore must not change between the two passes.
        if (j.flags & APHYSJOINT::Removed) return false;
        // The editor's previews are not the level's, nor what holds on to them.
        for (const APHYSOBJ* o : j.objs)
            if (o && o->editorPreview) return false;
        // Under a filter a joint without a first object is left out, as there is no car to
        // compare. Without a filter it is written, with kNoFileObject for the missing end.
        return !filtered || (j.objs[0] && j.objs[0]->cari == (int32_t)s.objectFilter);
    }

    // Turns an object pointer into its number in the stream. Null, an object not found within the
    // map and one the object pass left out all give kNoFileObject, so a joint to such an object is
    // still written and the reader decides about it.
    uint16_t fileIndex(const APHYSOBJ* obj) const
    {
        if (!obj) return kNoFileObject;
        uint32_t i = world.indexOf(obj);
        if (i >= s.objectMap.size() || s.objectMap[i] == kNotWritten) return kNoFileObject;
        return (uint16_t)s.objectMap[i];
    }

    // Adds three references per object to the entries: the mesh list, the ellipsoids and the
    // scalar block. The reader takes them in threes, so an object without meshes or ellipsoids
    // still gets references, to empty blobs.
    void writeObject(const APHYSOBJ& obj, Buffer& entries)
    {
        Buffer meshRefs, blob;
        // A mesh takes two references, its polygon words and its vertices. The vertex blob ends in
        // 4 bytes of material data, which is why the reader subtracts 4 before it counts vertices.
        for (const AMESH& m : obj.ameshes) {
            blob.resize(0);
            if (!m.polys.empty()) blob.appendBytes(m.polys.begin(), m.polys.size() * 2);
            s.writeBlobRef(meshRefs, blob);
            blob.resize(0);
            for (const vec3& v : m.verts) blob.writeVec3(v);
            blob.writeU16((uint16_t)m.materiali);
            blob.writeU16((uint16_t)m.materialOverride);
            s.writeBlobRef(meshRefs, blob);
        }
        s.writeBlobRef(entries, meshRefs);

        // All ellipsoids lie in one blob with no count; the reader derives the count from the blob
        // size and kEllipsoidRecordSize, so that constant has to follow a change of these fields.
        blob.resize(0);
        for (const AELLIPSOID& e : obj.ellipsoids) {
            blob.writeTransform(e.local);
            blob.writeU16((uint16_t)e.materiali);
            blob.writeU16((uint16_t)e.materialOverride);
            blob.writeU32(e.color);
            blob.writeF32(e.breakTerm);
        }
        s.writeBlobRef(entries, blob);

        // The fixed part takes 26 bytes, 4 + 4 + 2 + 2 + 1 + 1 + 12, and readScalars reads it in
        // the same order. The wheel list comes after it.
        blob.resize(0);
        // The preview bit says that the editor's view holds a mirrored
        // copy; it is no part of the level.
        blob.writeU32((uint32_t)(int32_t)(int8_t)(obj.renderFlags & ~kObjectMirrorPreview));
        blob.writeF32(obj.localX);
        blob.writeU16(obj.state);
        blob.writeU16(filtered ? (uint16_t)0xFFFF : obj.reservedWord);
        blob.writeU8(obj.terrainMode);
        blob.writeU8((uint8_t)obj.markerByte);
        blob.writeVec3(obj.localOrigin);
        // Wheels travel with the body they belong to: a 1 goes before each one kept, and a 0
        // closes the list. Removed wheels leave no trace in the stream.
        for (const AWHEELSUSPENSION* w = obj.suspensionList; w; w = w->nextOfBody) {
            if (w->removed & 1u) continue;
            blob.writeU32(1);
            writeWheelSuspension(*w, blob);
        }
        blob.writeU32(0);
        s.writeBlobRef(entries, blob);
    }

    // With rotation rows the blob has 112 bytes: two object numbers, two local anchors, 72 bytes
    // of parameters and the last vector. With rotation vectors a single world anchor replaces the
    // two local ones, which saves 12 bytes.
    void writeJoint(APHYSJOINT& j, Buffer& refs)
    {
        Buffer blob;
        blob.writeU16(fileIndex(j.objs[0]));
        blob.writeU16(fileIndex(j.objs[1]));
        if (s.rotationRows) {
            blob.writeVec3(j.localAnchor[0]);
            blob.writeVec3(j.localAnchor[1]);
        } else {
            // Brings worldAnchor up to date with the objects before it is written; this is why the
            // joint is taken by non-const reference.
            j.updateAnchor();
            blob.writeVec3(j.worldAnchor);
        }
        writeJointParams(j, blob);
        blob.writeVec3(j.restRotation[1]);
        s.writeBlobRef(refs, blob);
    }

    // Writes the head, then the programs, each as a step count, 16 bytes per step and a fixed tail
    // of 28 bytes. The reader's bounds tests use the numbers 16 and 28 directly.
    void writeMotor(const JointMotor& m, Buffer& refs)
    {
        Buffer blob;
        writeMotorHead(m, blob);
        blob.writeU32(m.programs.size());
        for (const JointProgram& p : m.programs) {
            blob.writeU32(p.steps.size());
            for (const JointProgramStep& st : p.steps) {
                blob.writeF32(st.time);
                blob.writeF32(st.targetA);
                blob.writeF32(st.targetB);
                blob.writeF32(st.unused);
            }
            // The program's 28 settings bytes.
            blob.writeU32(p.triggerNumber);
            blob.writeU32(p.startChannel);
            blob.writeU32(p.kind);
            blob.writeU32(p.unused);
            blob.writeU8(p.loop);
            blob.writeU8(p.linear);
            blob.writeU8(p.flags);
            // These 9 zero bytes fill the settings up to 28, after 16 bytes of words and 3 single
            // bytes. The reader steps over the same 9.
            blob.writeU8(0);
            blob.writeU32(0);
            blob.writeU32(0);
        }
        s.writeBlobRef(refs, blob);
    }

    // Fills the nine root slots in the order in which SceneReader::run takes them. A part that the
    // mask leaves out still gets its slot, with a reference to an empty blob, because slots are
    // told apart by position alone.
    void run()
    {
        const bool worldPart = (mask & PART_WORLD) != 0;
        const bool gamePart = (mask & PART_GAME) != 0;
        s.objectMap.resize(world.objs.size());
        for (uint32_t& m : s.objectMap) m = kNotWritten;

        Buffer root, entries, section;
        // This loop runs whatever the mask, since the vehicle section needs the file numbers even
        // if no object data is written. Wheel objects are passed over here because they go out
        // with their body's suspension list.
        for (uint32_t i = 0; i < world.objs.size(); ++i) {
            APHYSOBJ& obj = world.objs[i];
            if (obj.state == APHYSOBJ::Empty || obj.wheelLink || obj.editorPreview) continue;
            if (filtered && obj.cari != (int32_t)s.objectFilter) continue;
            // An object without shapes is kept just when it is static; a moving one would have
            // nothing to take its mass from.
            if (obj.ameshes.empty() && obj.ellipsoids.empty() && obj.state != APHYSOBJ::Static) continue;
            // File numbers run without gaps. If world object 1 of 0, 1, 2 is left out, object 0
            // gets the number 0 and object 2 the number 1, and the written list is 0, 2.
            s.objectMap[i] = (uint32_t)written.size();
            written.push_back(i);
            if (worldPart) {
                // Fresh mass terms; a static object stays static and a
                // sleeping one keeps sleeping.
                uint8_t state = obj.state;
                obj.updateMass(world, state == APHYSOBJ::Static ? 0 : massCentreKept(obj), state == APHYSOBJ::Static,
                               true);
                if (state != APHYSOBJ::Static) obj.state = state;
                writeObject(obj, entries);
            }
        }
        s.writeBlobRef(root, entries);

        // Positions, with the rotation form.
        section.resize(0);
        if (worldPart) {
            // The flag has to come in this slot, ahead of the rotations and joints, because the
            // reader needs it to interpret both.
            section.writeU32(s.rotationRows);
            for (uint32_t i : written) section.writeVec3(world.objs[i].trans.pos);
        }
        s.writeBlobRef(root, section);

        // Rotations.
        section.resize(0);
        if (worldPart) {
            // Each rotation is a blob of its own, so objects with bitwise equal rotations share
            // one pool entry and cost 4 bytes each in this section.
            for (uint32_t i : written) {
                Buffer blob;
                writeRotation(blob, world.objs[i].trans, s.rotationRows);
                s.writeBlobRef(section, blob);
            }
        }
        s.writeBlobRef(root, section);

        // Joints.
        section.resize(0);
        if (worldPart)
            for (APHYSJOINT& j : world.joints)
                if (jointWritten(j)) writeJoint(j, section);
        s.writeBlobRef(root, section);

        // Joint motors: one per written joint, so that motor k of the stream
        // belongs to joint k of the stream.
        section.resize(0);
        if (gamePart) {
            // Stands in for joints beyond the end of jointMotors, so that the count of motors
            // still equals the count of written joints.
            JointMotor fresh;
            for (uint32_t k = 0; k < world.joints.size(); ++k)
                if (jointWritten(world.joints[k]))
                    writeMotor(k < game.jointMotors.size() ? game.jointMotors[k] : fresh, section);
        }
        s.writeBlobRef(root, section);

        // Vehicles.
        section.resize(0);
        if (gamePart) {
            // A car takes three references: settings, object numbers and recorded input. Its own
            // index isn't stored, as the reader numbers cars by where they land in its list.
            for (uint32_t c = 0; c < game.cars.size(); ++c) {
                const Car& car = game.cars[c];
                if (car.headWord != 2 || (filtered && c != s.objectFilter)) continue;
                Buffer blob;
                blob.appendBytes(&car.settings, sizeof(CarSettings));
                s.writeBlobRef(section, blob);
                blob.resize(0);
                // What is stored is the position in the written list, the file number, and not the
                // world index; the reader passes it through its own object map.
                for (uint32_t n = 0; n < written.size(); ++n)
                    if (world.objs[written[n]].cari == (int32_t)c) blob.writeU16((uint16_t)n);
                s.writeBlobRef(section, blob);
                blob.resize(0);
                // Input that isn't in use is left out, but the reference to an empty blob stays,
                // so the section keeps its three references per car.
                if (car.settings.prerecordInput != 0 && !car.inputFrames.empty())
                    blob.appendBytes(car.inputFrames.begin(), car.inputFrames.size() * sizeof(InputFrame));
                s.writeBlobRef(section, blob);
            }
        }
        s.writeBlobRef(root, section);

        // Helper-pose links and poses.
        const bool poses = worldPart && !filtered;
        section.resize(0);
        if (poses) {
            // A fixed 16 bytes per pose, 12 for the position and 2 for each link. The reader takes
            // the number of poses from the size of this section, not from the one that follows.
            for (const HelperPose& p : game.helperPoses) {
                section.writeVec3(p.position);
                section.writeU16(p.linkedFrom);
                section.writeU16(p.next);
            }
        }
        s.writeBlobRef(root, section);
        section.resize(0);
        if (poses) {
            for (const HelperPose& p : game.helperPoses) {
                Buffer blob;
                Transform frame;
                frame.x = p.rotation[0];
                frame.y = p.rotation[1];
                frame.z = p.rotation[2];
                writeRotation(blob, frame, s.rotationRows);
                blob.writeU16(p.type);
                blob.writeU16(p.pairFlag);
                blob.writeU16(p.parameter);
                // Road points carry 24 more bytes. The reader decides by the type, so the type has
                // to be written before them.
                if (p.type == HelperPose::RoadPoint) {
                    blob.writeVec3(p.roadShape);
                    blob.writeVec3(p.roadRoughness);
                }
                s.writeBlobRef(section, blob);
                // The script's text, without the terminator its compilation
                // appends: a level is the same before and after its scripts ran.
                Buffer text;
                const Buffer& source = p.script.source;
                uint32_t length = 0;
                while (length < source.size() && source.bytes.begin()[length] != 0) ++length;
                if (length) text.assign(source.bytes.begin(), length);
                s.writeBlobRef(section, text);
            }
        }
        s.writeBlobRef(root, section);

        // The camera track, whatever the mask.
        section.resize(0);
        if (!game.cameraTrack.empty())
            section.appendBytes(game.cameraTrack.begin(), game.cameraTrack.size() * sizeof(CameraTrackPoint));
        s.writeBlobRef(root, section);

        s.finishStream(root);
    }
};

}  // namespace

// Writes the chosen parts of the world into the stream, for one car if a filter is given. The pool
// is not cleared here: blobs already in it keep their numbers and go into the stream ahead of the
// new ones. The rotation form is whatever rotationRows holds at the call. The world isn't left
// untouched, as mass terms are updated on the way.
void SceneSerializer::writeScene(APHYSSCENE* w, GamePlay* game, uint32_t partMask, uint32_t filter)
{
    ORV_TRACE_SCOPE("writeScene");
    objectFilter = filter;
    version = kSceneStreamVersion;
    world = w;
    SceneWriter writer{*this, *w, *game, partMask, filter != kNoFilter, {}};
    writer.run();
}

// ---------------------------------------------------------------- reader

namespace {

// Marks a joint of the stream that wasn't made, so that the motor at the same position can be
// passed over.
constexpr uint32_t kSkipped = 0xFFFFFFFFu;

// Evaluates the call once and leaves the enclosing function with its code if it failed. The
// do-while form makes it a single statement, so it can stand behind an if without braces.
#define SCENE_CHECK(expr)                       \
    do {                                        \
        int32_t st_ = (expr);                   \
        if (st_ != SCENE_OK) return st_;        \
    } while (0)

// An object with no shapes and no wheels at a finite position out of range.
bool parkedShapeless(const APHYSOBJ& obj, const vec3& p)
{
    // The range itself isn't tested here: the caller asks after isPlausible has refused the
    // position. The finite tests keep NaN and infinity an error even for an object without shapes.
    return obj.ameshes.empty() && obj.ellipsoids.empty() && !obj.suspensionList && std::isfinite(p.x) &&
           std::isfinite(p.y) && std::isfinite(p.z);
}

// Holds the state of one reading pass, which adds to a world that may already have content. Here
// the serializer's objectMap leads from file number to world index, the reverse of its use in the
// writer. Reading stops at the first failing record, and what was added before it stays in the
// world.
struct SceneReader {
    SceneSerializer& s;
    APHYSSCENE& world;
    GamePlay& game;
    int32_t version;
    std::vector<uint32_t> readObjects;  // world indices of the objects this stream added
    uint64_t shapeBytes = 0;            // bytes of shapes made, capped
    ShapeTally tally = ShapeTally::of(world);

    // The world object that file object i names, or null.
    APHYSOBJ* mapped(uint32_t i) const
    {
        // Two tests: the number must lie in the map, and the world index found there must still
        // exist. Callers take null as an end of the list or as an object to leave out.
        if (i >= s.objectMap.size()) return nullptr;
        uint32_t w = s.objectMap[i];
        return w < world.objs.size() ? &world.objs[w] : nullptr;
    }

    // Makes one mesh from its two blobs. Sizes are charged against the limits before anything is
    // allocated, and the material and polygon tests come before the lookups and the update that
    // rely on them.
    int32_t readMesh(APHYSOBJ& obj, Buffer& polysBlob, Buffer& vertsBlob)
    {
        if (vertsBlob.size() < 4) return SCENE_BAD_MESH;
        // The last 4 bytes are material data in either version form. A blob of 100 bytes has (100
        // - 4) / 12 = 8 vertices.
        uint32_t vertexCount = (vertsBlob.size() - 4) / 12;
        // The sum is kept in 64 bits and runs over all shapes of the stream, so many small meshes
        // meet the same cap as one large one.
        shapeBytes += (uint64_t)polysBlob.size() + vertsBlob.size() + sizeof(AMESH);
        if (shapeBytes > kMaxSceneShapeBytes) return SCENE_TOO_LARGE;
        SCENE_CHECK(tally.admitShapes(world, obj, 1));
        AMESH* mesh = obj.ameshes.pushDefault();
        mesh->reset();
        mesh->polys.resize(polysBlob.size() / 2);
        if (!mesh->polys.empty()) polysBlob.readBytes(mesh->polys.begin(), mesh->polys.size() * 2);
        mesh->verts.resize(vertexCount);
        for (uint32_t i = 0; i < vertexCount; ++i) {
            mesh->verts[i] = vertsBlob.readVec3();
            if (!isPlausible(mesh->verts[i])) return SCENE_NOT_FINITE;
        }
        int32_t material, override = -1;
        // Both forms take 4 bytes: two 16-bit values from version 40 on, before that one 32-bit
        // row with no override, for which -1 stands.
        if (version >= 40) {
            material = (int32_t)vertsBlob.readU16();
            override = (int16_t)vertsBlob.readU16();
        } else {
            material = (int32_t)vertsBlob.readU32();
        }
        if (!materialRowValid(material) || !shapeMaterialAcceptable(material, override)) return SCENE_BAD_MATERIAL;
        SCENE_CHECK(checkPolygons(mesh->polys, vertexCount));
        SCENE_CHECK(tally.admitGeometry(*mesh));
        mesh->materiali = material;
        mesh->materialOverride = override;
        // Density isn't in the stream; it comes from the material table as it is now, so a change
        // in the table changes the mass of levels already saved. The row test above has to come
        // first.
        mesh->density = g_materials[material].density;
        mesh->breakTerm = 0.0f;
        mesh->update();
        return SCENE_OK;
    }

    int32_t readEllipsoids(APHYSOBJ& obj, Buffer& blob)
    {
        // There is no count field, so a size that isn't a whole number of records means a cut or
        // foreign blob.
        if (blob.size() % kEllipsoidRecordSize) return SCENE_TRUNCATED;
        shapeBytes += (uint64_t)(blob.size() / kEllipsoidRecordSize) * sizeof(AELLIPSOID);
        if (shapeBytes > kMaxSceneShapeBytes) return SCENE_TOO_LARGE;
        SCENE_CHECK(tally.admitShapes(world, obj, blob.size() / kEllipsoidRecordSize));
        while (bytesLeft(blob) >= kEllipsoidRecordSize) {
            Transform frame = blob.readTransform();
            int32_t material = (int32_t)blob.readU16();
            int32_t override = (int16_t)blob.readU16();
            uint32_t colour = blob.readU32();
            float breakTerm = blob.readF32();
            if (!isPlausible(frame) || !std::isfinite(breakTerm)) return SCENE_NOT_FINITE;
            // For ellipsoids a stored 0 also means no override. A stored 0xFFFF is already -1
            // through the signed 16-bit cast.
            if (override == 0) override = -1;
            if (!materialRowValid(material) || !shapeMaterialAcceptable(material, override)) return SCENE_BAD_MATERIAL;
            AELLIPSOID* e = obj.ellipsoids.pushDefault();
            e->local = frame;
            e->materiali = material;
            e->materialOverride = override;
            e->color = colour;
            e->breakTerm = breakTerm;
            e->density = g_materials[material].density;
            e->updateRadius();
        }
        return SCENE_OK;
    }

    int32_t readScalars(APHYSOBJ& obj, Buffer& blob)
    {
        // The 12 bytes are those present in all versions, 4 + 4 + 2 + 2. Version 38 added the
        // terrain byte and version 45 the marker byte with a vector, 1 + 12.
        uint32_t need = 12 + (version >= 38 ? 1 : 0) + (version >= 45 ? 13 : 0);
        if (blob.size() < need) return SCENE_TRUNCATED;
        // The writer sign-extends this byte to 32 bits, so just the low 8 bits carry information.
        obj.renderFlags = (uint8_t)blob.readU32();
        obj.localX = blob.readF32();
        obj.state = (uint8_t)blob.readU16();
        obj.reservedWord = (uint16_t)blob.readU16();
        if (version >= 38) obj.terrainMode = blob.readU8();
        if (version >= 45) {
            obj.markerByte = (int8_t)blob.readU8();
            obj.localOrigin = blob.readVec3();
            if (!isPlausible(obj.localOrigin)) return SCENE_NOT_FINITE;
        }
        if (!isPlausible(obj.localX)) return SCENE_NOT_FINITE;
        // The list has no count: a 1 announces another wheel and any other value ends it. A blob
        // that stops before the closing word is an error.
        while (true) {
            if (bytesLeft(blob) < 4) return SCENE_TRUNCATED;
            if (blob.readU32() != 1) break;
            AWHEELSUSPENSION* w = nullptr;
            // The car isn't known yet at this point, as vehicles come later in the stream;
            // readVehicles puts the car's index on the wheels afterwards.
            SCENE_CHECK(addWheel(world, obj, obj.cari, &w));
            SCENE_CHECK(readWheelSuspension(world, *w, blob));
        }
        return SCENE_OK;
    }

    int32_t readObjects_(Buffer& blob)
    {
        // An empty section leaves objectMap as it is. A stream without the world part can thus
        // refer to objects that an earlier read through the same serializer added.
        if (blob.size() == 0) return SCENE_OK;
        s.objectMap.clear();
        Buffer meshRefs, polys, verts, part;
        while (bytesLeft(blob) > 0) {
            if (world.objs.size() >= OBJPERSCENE) return SCENE_TOO_MANY_OBJECTS;
            APHYSOBJ* obj = world.addObject();
            if (!obj) return SCENE_WORLD_LOCKED;
            // Taken directly after the add, while the new object is still the last one in the
            // world.
            uint32_t index = world.objs.size() - 1;
            s.objectMap.push_back(index);
            readObjects.push_back(index);
            SCENE_CHECK(s.readBlob(blob, meshRefs));
            while (bytesLeft(meshRefs) > 0) {
                SCENE_CHECK(s.readBlob(meshRefs, polys));
                SCENE_CHECK(s.readBlob(meshRefs, verts));
                SCENE_CHECK(readMesh(*obj, polys, verts));
            }
            SCENE_CHECK(s.readBlob(blob, part));
            SCENE_CHECK(readEllipsoids(*obj, part));
            SCENE_CHECK(s.readBlob(blob, part));
            SCENE_CHECK(readScalars(*obj, part));
            // The limit is the highest breakSpeed among the mesh materials, stored negated: speeds
            // of 5 and 8 give -8. Ellipsoids don't count towards it.
            float limit = 0.0f;
            for (const AMESH& m : obj->ameshes)
                if (g_materials[m.materiali].breakSpeed > limit) limit = g_materials[m.materiali].breakSpeed;
            obj->massLimit = -limit;
        }
        return SCENE_OK;
    }

    int32_t readPositions(Buffer& blob)
    {
        // Streams before version 15 carry no flag, and their rotations are vectors. With an empty
        // section the flag keeps its present value.
        if (version >= 15) {
            if (bytesLeft(blob) >= 4) s.rotationRows = blob.readU32() != 0 ? 1 : 0;
        } else {
            s.rotationRows = 0;
        }
        for (uint32_t i = 0; bytesLeft(blob) >= 12; ++i) {
            APHYSOBJ* obj = mapped(i);
            if (!obj) break;
            vec3 p = blob.readVec3();
            if (!isPlausible(p)) {
                // Earlier editors parked a removed wheel, an object without
                // shapes, far out of range; such a level still reads, with
                // the shapeless object at the origin.
                if (!parkedShapeless(*obj, p)) return SCENE_NOT_FINITE;
                p = vec3();
            }
            obj->trans.pos = p;
        }
        return SCENE_OK;
    }

    // Sets the rotations and then completes the new objects. The second half needs final positions
    // and rotations, so this slot has to come after the objects and positions.
    int32_t readRotations(Buffer& list)
    {
        Buffer blob;
        for (uint32_t i = 0; bytesLeft(list) > 0; ++i) {
            SCENE_CHECK(s.readBlob(list, blob));
            APHYSOBJ* obj = mapped(i);
            if (!obj) break;
            if (s.rotationRows) {
                if (blob.size() < 36) return SCENE_TRUNCATED;
                Transform t;
                t.x = blob.readVec3();
                t.y = blob.readVec3();
                t.z = blob.readVec3();
                // First each row by itself, then the three together, since single rows can pass
                // and still not form a rotation. The object's frame is changed once both tests
                // have passed.
                if (!isRotationRow(t.x) || !isRotationRow(t.y) || !isRotationRow(t.z)) return SCENE_NOT_FINITE;
                if (!isRotationFrame(t.x, t.y, t.z)) return SCENE_NOT_FINITE;
                obj->trans.x = t.x;
                obj->trans.y = t.y;
                obj->trans.z = t.z;
            } else {
                if (blob.size() < 12) return SCENE_TRUNCATED;
                vec3 r = blob.readVec3();
                if (!isPlausible(r)) return SCENE_NOT_FINITE;
                // The vector turns the frame the object already has instead of replacing it, and
                // the result is tested as a whole.
                rotateRows(obj->trans, r);
                if (!isRotationFrame(obj->trans.x, obj->trans.y, obj->trans.z)) return SCENE_NOT_FINITE;
            }
        }
        // Complete every object this stream added.
        float heaviest = 0.0f;
        // Runs over the objects of this stream alone, so those already in the world keep their
        // state. It is reached even when the rotation list is empty or shorter than the object
        // list.
        for (uint32_t index : readObjects) {
            APHYSOBJ& obj = world.objs[index];
            SCENE_CHECK(updateMassChecked(world, obj, obj.state == APHYSOBJ::Static));
            obj.updateShapeTransforms();
            obj.placeWheels();
            // The strict comparison lets the first of equally heavy objects win. If no object has
            // a mass above zero, heaviestTransform stays at the default set by readScene.
            if (obj.mass > heaviest) {
                heaviest = obj.mass;
                s.heaviestTransform = obj.trans;
            }
        }
        return SCENE_OK;
    }

    // Makes the joints and records in jointMap which world joint each stream position became. It
    // follows the rotations because a single anchor is given in world terms and is set against the
    // placed objects.
    int32_t readJoints(Buffer& list)
    {
        if (list.size() == 0) return SCENE_OK;
        s.jointMap.clear();
        const bool twoAnchors = version >= 17 && s.rotationRows;
        // From version 17 with rows this is 4 + 24 + 72 + 12 = 112 bytes. Versions 14 to 16 need
        // 100, and those before 14 need 88, without the last vector.
        const uint32_t need = 4 + (twoAnchors ? 24 : 12) + 72 + (version >= 14 ? 12 : 0);
        Buffer blob;
        while (bytesLeft(list) > 0) {
            SCENE_CHECK(s.readBlob(list, blob));
            if (blob.size() < need) return SCENE_TRUNCATED;
            uint32_t a = blob.readU16(), b = blob.readU16();
            vec3 anchor0 = blob.readVec3();
            vec3 anchor1 = twoAnchors ? blob.readVec3() : vec3();
            JointParams p;
            bool finite = readJointParams(p, blob);
            vec3 fourth = version >= 14 ? blob.readVec3() : vec3();
            if (!finite || !isPlausible(anchor0) || !isPlausible(anchor1) || !isPlausible(fourth)) return SCENE_NOT_FINITE;
            APHYSOBJ* oa = mapped(a);
            APHYSOBJ* ob = mapped(b);
            if (!oa || !ob || oa == ob) {
                // An end that was not written: the joint is skipped, and its
                // place kept so that motors still map by position.
                s.jointMap.push_back(kSkipped);
                continue;
            }
            if (!jointCapacityLeft(world)) return SCENE_TOO_MANY_JOINTS;
            // The vectors and numbers given here are provisional: the anchors and the parameters
            // from the stream are applied straight after.
            APHYSJOINT* j = world.addJoint(oa, ob, vec3(), vec3(), vec3(), vec3(), vec3(), 1.5707964f, 2.0f, nullptr);
            if (twoAnchors) {
                j->localAnchor[0] = anchor0;
                j->localAnchor[1] = anchor1;
            } else {
                j->setAnchors(anchor0);
            }
            applyJointParams(*j, p);
            j->restRotation[1] = fourth;
            // Comes last, once the local anchors are set, so that the world anchor agrees with
            // them.
            j->updateAnchor();
            s.jointMap.push_back((uint32_t)(j - world.joints.begin()));
        }
        return SCENE_OK;
    }

    // Motor k belongs to joint k of the stream. If joint 1 of three was skipped and the others
    // became world joints 0 and 1, jointMap is 0, kSkipped, 1, and motor 2 goes to world joint 1.
    int32_t readMotors(Buffer& list)
    {
        if (list.size() == 0) return SCENE_OK;
        // Grows the list to match the joints and never shrinks it, so motors already there keep
        // their places.
        if (game.jointMotors.size() < world.joints.size()) game.jointMotors.resize(world.joints.size());
        Buffer blob;
        for (uint32_t k = 0; bytesLeft(list) > 0; ++k) {
            SCENE_CHECK(s.readBlob(list, blob));
            if (k >= s.jointMap.size()) break;
            uint32_t target = s.jointMap[k];
            if (target == kSkipped || target >= game.jointMotors.size()) continue;
            if (blob.size() < kMotorHeadSize) return SCENE_TRUNCATED;
            JointMotor& m = game.jointMotors[target];
            readMotorHead(m, blob);
            if (version < 18) continue;
            uint32_t n = blob.readU32();
            // A program takes at least 4 + 28 = 32 bytes. With 100 bytes left a count above 3 is
            // refused before resize can allocate for it.
            if (n > bytesLeft(blob) / 32) return SCENE_TRUNCATED;  // a step count and 28 settings bytes each
            m.programs.resize(n);
            for (JointProgram& p : m.programs) {
                uint32_t steps = blob.readU32();
                // The test for 28 must stand first, or the unsigned subtraction would wrap. With
                // 60 bytes left, (60 - 28) / 16 allows 2 steps.
                if (bytesLeft(blob) < 28 || steps > (bytesLeft(blob) - 28) / 16) return SCENE_TRUNCATED;
                p.steps.resize(steps);
                for (JointProgramStep& st : p.steps) {
                    st.time = blob.readF32();
                    st.targetA = blob.readF32();
                    st.targetB = blob.readF32();
                    st.unused = blob.readF32();
                }
                p.triggerNumber = blob.readU32();
                p.startChannel = blob.readU32();
                p.kind = blob.readU32();
                p.unused = blob.readU32();
                p.loop = blob.readU8();
                p.linear = blob.readU8();
                p.flags = blob.readU8();
                blob.readPos += 9;
            }
        }
        return SCENE_OK;
    }

    // Appends cars behind those already in the game, so a car's index may differ from the one it
    // had when written. Before version 38 a car has two references instead of three.
    int32_t readVehicles(Buffer& list)
    {
        Buffer settings, objects, input;
        while (bytesLeft(list) > 0) {
            SCENE_CHECK(s.readBlob(list, settings));
            SCENE_CHECK(s.readBlob(list, objects));
            if (version >= 38) SCENE_CHECK(s.readBlob(list, input));
            if (game.cars.size() >= kMaxCars) return SCENE_TOO_MANY_CARS;
            // Taken before the push, so it is the index the new car will get.
            int32_t carIndex = (int32_t)game.cars.size();
            Car* car = game.cars.pushDefault();
            car->headWord = 2;
            car->settings = CarSettings();
            // An old or short block sets what it holds; the rest keeps its defaults.
            uint32_t n = settings.size() < sizeof(CarSettings) ? settings.size() : (uint32_t)sizeof(CarSettings);
            if (n) std::memcpy(&car->settings, settings.bytes.begin(), n);
            while (bytesLeft(objects) >= 2) {
                APHYSOBJ* obj = mapped(objects.readU16());
                if (!obj) continue;
                obj->cari = carIndex;
                // Wheel objects are not in the stream's object lists, so they get the car's index
                // through the body that carries them.
                for (AWHEELSUSPENSION* w = obj->suspensionList; w; w = w->nextOfBody)
                    if (!(w->removed & 1u)) w->wheel->cari = carIndex;
            }
            if (version >= 38) {
                // A tail shorter than one frame is dropped by the division.
                car->inputFrames.resize(input.size() / sizeof(InputFrame));
                if (!car->inputFrames.empty())
                    std::memcpy(car->inputFrames.begin(), input.bytes.begin(), car->inputFrames.size() * sizeof(InputFrame));
            }
        }
        return SCENE_OK;
    }

    // Appends the poses in two passes: positions and links first, then rotations, types and
    // scripts. With 10 poses already there and 4 in the stream, a next of 3 becomes 13 and a next
    // of 4 becomes kNoPose.
    int32_t readPoses(Buffer& links, Buffer& list)
    {
        const uint32_t first = game.helperPoses.size();
        const uint32_t count = links.size() / 16;
        // Keeps the total at 65535 or below, so that a shifted link still fits its 16 bits.
        if (count > 65535 - first) return SCENE_TRUNCATED;
        for (uint32_t k = 0; k < count; ++k) {
            vec3 position = links.readVec3();
            uint16_t linkedFrom = (uint16_t)links.readU16();
            uint16_t next = (uint16_t)links.readU16();
            if (!isPlausible(position)) return SCENE_NOT_FINITE;
            HelperPose* p = game.helperPoses.pushDefault();
            p->position = position;
            p->linkedFrom = linkedFrom;
            // Links are indices into this stream's poses: outside them none,
            // inside them shifted past the poses already there.
            p->next = next < count ? (uint16_t)(next + first) : kNoPose;
        }
        const bool rows = version >= 17 && s.rotationRows;
        Buffer record, script;
        // If the second list ends early, the remaining poses keep their position and links and
        // otherwise stay at their defaults.
        for (uint32_t k = 0; k < count && bytesLeft(list) > 0; ++k) {
            SCENE_CHECK(s.readBlob(list, record));
            SCENE_CHECK(s.readBlob(list, script));
            HelperPose& p = game.helperPoses[first + k];
            // The 6 bytes are type, pair flag and parameter, which follow either form of the
            // rotation: 42 bytes with rows, 18 with a vector.
            if (record.size() < (rows ? 36u : 12u) + 6u) return SCENE_TRUNCATED;
            if (rows) {
                for (vec3& r : p.rotation) r = record.readVec3();
            } else {
                vec3 r = record.readVec3();
                for (vec3& row : p.rotation) rotateByRotationVector(row, r);
            }
            for (const vec3& r : p.rotation)
                if (!isRotationRow(r)) return SCENE_NOT_FINITE;
            if (!isRotationFrame(p.rotation[0], p.rotation[1], p.rotation[2])) return SCENE_NOT_FINITE;
            p.type = (uint16_t)record.readU16();
            p.pairFlag = (uint8_t)record.readU16();
            p.parameter = (uint16_t)record.readU16();
            // Road data exists from version 37 on; an older road point ends after its parameter
            // and keeps the default shape.
            if (version >= 37 && p.type == HelperPose::RoadPoint) {
                if (bytesLeft(record) < 24) return SCENE_TRUNCATED;
                p.roadShape = record.readVec3();
                p.roadRoughness = record.readVec3();
                if (!isPlausible(p.roadShape) || !isPlausible(p.roadRoughness)) return SCENE_NOT_FINITE;
            }
            p.script.source.assign(script.bytes.begin(), script.size());
        }
        return SCENE_OK;
    }

    // Replaces the track, unlike cars and poses, which are appended. An empty blob therefore
    // clears the track the game had.
    int32_t readCameraTrack(Buffer& blob)
    {
        game.cameraTrack.resize(blob.size() / sizeof(CameraTrackPoint));
        if (!game.cameraTrack.empty())
            std::memcpy(game.cameraTrack.begin(), blob.bytes.begin(), game.cameraTrack.size() * sizeof(CameraTrackPoint));
        return SCENE_OK;
    }

    // Takes the root slots in the order the writer filled them. Positions need the object map,
    // rotations and joints the flag read with the positions, motors the joint map, and vehicles
    // the objects with their wheels.
    int32_t run(Buffer& root)
    {
        // Version 12 added the two pose slots and version 39 the camera track, which makes 6, 8 or
        // 9 references of 4 bytes each. Data of an absent slot stays as the game has it.
        const uint32_t slots = version < 12 ? 6 : version < 39 ? 8 : 9;
        if (root.size() < slots * 4) return SCENE_TRUNCATED;
        Buffer blob, second;
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readObjects_(blob));
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readPositions(blob));
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readRotations(blob));
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readJoints(blob));
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readMotors(blob));
        SCENE_CHECK(s.readBlob(root, blob));
        SCENE_CHECK(readVehicles(blob));
        if (slots >= 8) {
            SCENE_CHECK(s.readBlob(root, blob));
            SCENE_CHECK(s.readBlob(root, second));
            SCENE_CHECK(readPoses(blob, second));
        }
        if (slots >= 9) {
            SCENE_CHECK(s.readBlob(root, blob));
            SCENE_CHECK(readCameraTrack(blob));
        }
        return SCENE_OK;
    }
};

}  // namespace

// Reads the stream member into the given world and game and returns SCENE_OK or the first error.
// The whole pool and the root are loaded before the world gets its first object, so damage in the
// outer layout is reported with no objects added.
int32_t SceneSerializer::readScene(APHYSSCENE* w, GamePlay* game)
{
    heaviestTransform = Transform();
    w->renderSceneDirty = 1;
    numberMaterials();  // the material checks compare each row's own index
    clearPool();
    stream.readPos = 0;
    if (stream.size() < 4) return SCENE_TRUNCATED;
    version = (int32_t)stream.readU32();
    if (version < 1 || version > kSceneStreamVersion) return SCENE_BAD_VERSION;

    Buffer root;
    while (true) {
        if (bytesLeft(stream) < 2) return SCENE_TRUNCATED;
        // Read as signed so that the marks show up as negative: 0xFFFF is -1, the end of the pool,
        // and 0xFFF0 is -16, the long form. Other negative values are refused below.
        int32_t length = (int16_t)stream.readU16();
        if (length == kPoolEnd) {
            if (bytesLeft(stream) < 4) return SCENE_TRUNCATED;
            uint32_t r = stream.readU32();
            if (r > bytesLeft(stream)) return SCENE_TRUNCATED;
            root.assign(stream.bytes.begin() + stream.readPos, r);
            stream.readPos += r;
            break;
        }
        if (length == kLongBlob) {
            if (bytesLeft(stream) < 4) return SCENE_TRUNCATED;
            uint32_t n = stream.readU32();
            // Compared while still unsigned, before the cast to the signed length, so a huge value
            // can't slip through as a negative one.
            if (n > bytesLeft(stream)) return SCENE_TRUNCATED;
            length = (int32_t)n;
        } else if (length < 0) {
            return SCENE_BAD_POOL_LENGTH;
        } else if ((uint32_t)length > bytesLeft(stream)) {
            return SCENE_TRUNCATED;
        }
        // Entries are added in stream order, which gives them back the numbers they had when
        // written. They don't go into poolIndex, which serves writing alone.
        Buffer* entry = strs2.pushDefault();
        entry->assign(stream.bytes.begin() + stream.readPos, (uint32_t)length);
        stream.readPos += (uint32_t)length;
    }

    world = w;
    SceneReader reader{*this, *w, *game, version, {}};
    return reader.run(root);
}
