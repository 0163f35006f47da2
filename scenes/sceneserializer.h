// The scene stream: one byte format for a whole scene (objects with their
// meshes, ellipsoids and wheel suspensions, joints, joint motors, vehicles,
// helper poses with their scripts, the camera track), used by level files,
// the start-up copies, undo snapshots and published levels.
//
// Layout: i32 version, a pool of unique blobs (i16 length, or -16 and an i32
// length past 32767, then the bytes), i16 -1, i32 root length, the root: one
// 1-based blob reference per section. Equal blobs are stored once.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"
#include "scenes/scenestatus.h"

#include <cstdint>
#include <map>
#include <string>

struct APHYSSCENE;
struct GamePlay;

// The version the writer puts into the stream: 45 carries each object's
// figure-marker byte and local reference point. Streams of versions 1 to 45
// are read.
constexpr int32_t kSceneStreamVersion = 45;
// The scene format version in its other roles (level rules, physics
// fingerprint, server settings, publishing).
extern int32_t g_sceneVersion;

constexpr uint32_t PART_WORLD = 1;  // objects, positions, rotations, joints, helper poses
constexpr uint32_t PART_GAME = 2;   // joint motors, vehicles
constexpr uint32_t kNoFilter = 0xFFFFFFFFu;
constexpr uint32_t kNotWritten = 0xFFFFFFFFu;
constexpr uint16_t kNoFileObject = 65535;

// Orders the writer's dedup map: by length first, then by bytes.
struct BlobOrder {
    bool operator()(const std::string& a, const std::string& b) const
    {
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    }
};

struct SceneSerializer {
    uint32_t objectFilter = kNoFilter;  // write only what belongs to this car index
    int32_t version = kSceneStreamVersion;
    // 1: rotations as three rows and joints with two local anchors; 0: one
    // rotation vector and one world anchor. Read from the positions section.
    uint32_t rotationRows = 1;
    Buffer stream;
    APHYSSCENE* world = nullptr;
    Transform heaviestTransform;  // after a read: the frame of the heaviest object read
    arcvector<uint32_t> jointMap;   // world index of each joint read (kNotWritten: skipped)
    arcvector<uint32_t> objectMap;  // writer: file index per world object; reader: world index per file object
    arcvector<Buffer> strs2;        // the pool, entry 1 first
    std::map<std::string, int32_t, BlobOrder> poolIndex;

    SceneSerializer();
    ~SceneSerializer();
    SceneSerializer(const SceneSerializer&) = delete;
    SceneSerializer& operator=(const SceneSerializer&) = delete;

    void reset();
    void clearPool();
    // Appends a copy of the blob to the pool and empties the source.
    void addPoolBlob(Buffer& blob);
    // Appends the pool reference of the blob's contents to out (pooling it
    // when new).
    void writeBlobRef(Buffer& out, const Buffer& blob);
    // Reads a reference at from's read position into out (a copy of the
    // entry, read position 0).
    int32_t readBlob(Buffer& from, Buffer& out) const;
    void finishStream(const Buffer& root);

    // The caller resets before each write.
    void writeScene(APHYSSCENE* world, GamePlay* game, uint32_t partMask, uint32_t filter);
    // Adds the stream's content to the world and the game (neither is
    // cleared). Returns SCENE_OK or the check that failed; what was added
    // before a failure stays linked consistently for the caller's reset.
    int32_t readScene(APHYSSCENE* world, GamePlay* game);
};

// The rotation vector (axis times angle) of a frame's rows, and back.
vec3 rotationVectorFromRows(const Transform& t);
