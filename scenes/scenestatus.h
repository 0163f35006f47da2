// Results of the scene stream and editor record readers. Every reader of
// outside data returns one of these instead of ending the process.
#pragma once

#include <cstdint>
#include <string>

enum SceneStatus : int32_t {
    SCENE_OK = 0,
    SCENE_BAD_VERSION = 1,        // version word above the newest format or below 1
    SCENE_BAD_POOL_LENGTH = 2,    // a pool length other than -1, -16 and 0..32767
    SCENE_TRUNCATED = 3,          // a length, count or record runs past the bytes left
    SCENE_BAD_REFERENCE = 4,      // a blob reference outside 1..pool size
    SCENE_TOO_MANY_OBJECTS = 5,   // the world's 2048 objects would be exceeded
    SCENE_TOO_MANY_JOINTS = 6,    // the world's 1792 joints would be exceeded
    SCENE_TOO_MANY_WHEELS = 7,    // the world's 1600 wheel suspensions would be exceeded
    SCENE_BAD_MESH = 8,           // a mesh blob under 4 bytes, a polygon past the list, a vertex index out of range
    SCENE_BAD_MATERIAL = 9,       // a material outside the table's rows
    SCENE_NOT_FINITE = 10,        // a position, rotation, vertex, frame, anchor or axis that is not finite
    SCENE_BAD_INDEX = 11,         // an object index outside the record's objects
    SCENE_WORLD_LOCKED = 12,      // the world refuses new objects
    SCENE_TOO_LARGE = 13,         // shared shapes would be copied past kMaxSceneShapeBytes
    SCENE_BAD_MASS = 14,          // a movable body too light, heavy, small or large to simulate
    SCENE_TOO_MANY_CARS = 15,     // the game's kMaxCars cars would be exceeded
    SCENE_TOO_MANY_SHAPES = 16,   // kMaxBodyShapes in a body or kMaxWorldShapes in the world would be exceeded
    SCENE_TOO_MANY_TRIANGLES = 17,  // kMaxWorldTriangles or kMaxWorldVertices would be exceeded
    SCENE_REPEATED_CORNER = 18,   // a polygon names one vertex twice
    SCENE_LAST_STATUS = SCENE_REPEATED_CORNER,
};

// Shapes shared by reference are copied onto every object that names them:
// the copies one read may make are capped, so that a small stream cannot ask
// for unbounded memory. A full world of large meshes stays well below it.
constexpr uint64_t kMaxSceneShapeBytes = 128ull * 1024 * 1024;

// Shapes a world may hold from outside data. The broad phase keeps an overlap
// for every pair of shapes of different bodies whose boxes meet, and an
// overlap that ends costs a pass over its box's list: two bodies of 2,000
// ellipsoids resting on each other took 16-22 s a tick, and 120,000 meshes a
// minute to load. Where bodies part, every pair of their shapes ends with a
// pass over a list as long as the shapes they meet: a stack of 31 bodies of
// 128 coincident ellipsoids took a second a tick, and the cost grows with the
// square of the shapes a body. A level's own bodies have a few shapes each
// (the show's at most 6, 551 in all).
constexpr uint32_t kMaxBodyShapes = 32;
constexpr uint32_t kMaxWorldShapes = 4096;
// Mesh geometry a world may hold from outside data: the fan triangles of all
// polygons and the vertices. Every triangle costs the inertia sum 300 samples
// at each weighing and every vertex the shape tests; a level of 1.6 million
// triangles took 31 s to load. The show has about 2,200.
constexpr uint32_t kMaxWorldTriangles = 200000;
constexpr uint32_t kMaxWorldVertices = 200000;

// A short text for each status, for messages and logs.
const char* sceneStatusText(int32_t status);
// The text with what the last refusal of that kind named, where one does
// (SCENE_BAD_MASS: "object 12 too light to simulate").
std::string sceneStatusMessage(int32_t status);
// Returns status, keeping text as what sceneStatusMessage gives for it until
// the next refusal.
int32_t refuseScene(int32_t status, const std::string& text);
