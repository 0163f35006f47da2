// The editor's command stream and its executor. Every change the editor
// makes to a level is one command: a u32 code (kCommandBase + n) and its
// operands, little-endian. A stored stream is also a level (container kind 2):
// replaying it from the empty level rebuilds the level.
//
// Streams come from files and downloads: every command is checked before it
// acts (operands present, finite, indices in range, capacities left), and a
// refused command changes nothing; the executor stops there with a status
// naming the command, its byte offset and the check that failed.
#pragma once

#include "core/buffer.h"
#include "scenes/records.h"

#include <cstdint>
#include <string>

constexpr uint32_t kCommandBase = 111100000u;
constexpr uint32_t kCommandCount = 73;

enum EditorCommandNumber : uint32_t {
    CMD_TRANSLATE_OBJECT = 1,
    CMD_DELETE_OBJECT = 3,
    CMD_ROTATE_OBJECT = 4,
    CMD_NOOP_5 = 5,
    CMD_SCALE_OBJECT = 6,
    CMD_NOOP_7 = 7,
    CMD_ROTATE_SELECTION = 8,
    CMD_OFFSET_SELECTION = 9,
    CMD_DUPLICATE_OBJECTS = 10,
    CMD_DELETE_OBJECTS = 11,
    CMD_SUBTRACT_OBJECT = 12,
    CMD_TRANSFORM_ITEMS = 13,
    CMD_SCALE_OBJECTS = 15,
    CMD_MOVE_ITEMS = 16,
    CMD_NOOP_17 = 17,
    CMD_MIRROR_LEVEL_X = 18,
    CMD_CLEAR_OBJECT_BYTE = 19,
    CMD_MERGE_TWO = 20,
    CMD_SET_FACE_DISTANCE = 21,
    CMD_IGNORED_22 = 22,
    CMD_LEVEL_VERSION = 23,
    CMD_LEGACY_SCENE = 30,
    CMD_SET_MATERIAL = 32,
    CMD_ADD_TARGET = 33,
    CMD_ADD_HELPER_POSE = 37,
    CMD_SET_POSE_SCRIPT = 38,
    CMD_TOGGLE_MIRROR = 39,
    CMD_ADD_JOINT = 40,
    CMD_SET_JOINT = 41,
    CMD_SET_WHEELS = 42,
    CMD_REMOVE_WHEEL = 43,
    CMD_SET_MIRROR_OFFSET = 44,
    CMD_SET_VEHICLE_SETTINGS = 45,
    CMD_DETACH_FROM_VEHICLE = 46,
    CMD_ADD_ROAD = 47,
    CMD_INSERT_ROAD_POINT = 48,
    CMD_MERGE_LIST = 49,
    CMD_ROTATE_ITEM_ABOUT_POINT = 50,
    CMD_ADD_CUBE = 51,
    CMD_ADD_SPHERE = 52,
    CMD_SWAP_JOINT_OBJECTS = 53,
    CMD_REMOVE_JOINT = 54,
    CMD_MOVE_JOINT_END = 55,
    CMD_SET_PART_MATERIAL = 56,
    CMD_SET_JOINT_MOTOR = 57,
    CMD_MAKE_CAR_FIRST = 58,
    CMD_SET_TARGET = 59,
    CMD_ADD_TARGET_PLATFORM = 60,
    CMD_SET_TERRAIN_RECIPE = 61,
    CMD_SET_JOINT_POINTS = 62,
    CMD_ADD_WHEELS = 63,
    CMD_SET_SUSPENSIONS_AND_JOINTS = 64,
    CMD_MERGE_LIST_2 = 65,
    CMD_SET_ITEM_POSES = 66,
    CMD_SET_ITEM_POSES_PLACED = 67,
    CMD_SET_ALL_HELPER_POSES = 68,
    CMD_ADD_VEHICLE = 69,
    CMD_SPLIT_PART = 70,
    CMD_SET_ITEM_FRAMES = 71,
    CMD_SET_OBJECT_RECORD = 72,
    CMD_INSERT_SCENE = 73,
};

// True for the twelve codes no writer produces any more (2, 14, 24-29, 31,
// 34-36): a stream that holds one is refused.
bool isRetiredCommand(uint32_t n);

enum EditorStatus : int32_t {
    EDIT_OK = 0,
    EDIT_UNKNOWN_CODE = 1,     // a code outside 1..73
    EDIT_RETIRED_CODE = 2,     // one of the twelve retired codes
    EDIT_TRUNCATED = 3,        // operands, a count or a byte run past the bytes left
    EDIT_NOT_FINITE = 4,       // an operand not finite or out of range
    EDIT_BAD_INDEX = 5,        // an object, joint, pose, wheel, mesh, material or vehicle that is not there
    EDIT_BAD_COUNT = 6,        // a count that must match the level's and does not
    EDIT_CAPACITY = 7,         // the world's objects, joints, suspensions, the vehicles or the poses are full,
                               // or a body's or the level's shapes (detail: the SceneStatus naming the bound)
    EDIT_BAD_RECORD = 8,       // a record the reader refused (detail: its SceneStatus)
    EDIT_NOT_FINITE_RESULT = 9,  // a vertex not finite, or a body's mass, after the command
    EDIT_NO_VEHICLE = 10,      // no vehicle could be given to the object
    EDIT_TOO_MUCH_WORK = 11,   // a stream past kMaxStreamCommands commands or kMaxStreamWork
    EDIT_UNREADABLE = 12,      // the level left would not load as a file (detail: the reader's SceneStatus)
};

// A stream's bounds, so that a small level file cannot keep a load busy: its
// commands, and the work of checking what they changed (one unit per
// object, vertex and ellipsoid checked). Loads of streams at both bounds
// stay well within five seconds of one core.
constexpr uint32_t kMaxStreamCommands = 100000;
constexpr uint64_t kMaxStreamWork = 20000000;

// The executor's count of the level's shapes, triangles and vertices after
// the last command it ran: it counts again only what a command changed.
ShapeTally streamShapeTally();

// Where and why the executor stopped.
struct EditorError {
    int32_t status = EDIT_OK;
    uint32_t command = 0;      // the command number n (code - kCommandBase, modulo 2^32)
    uint32_t code = 0;         // the code as read, for codes that name no command
    uint32_t offset = 0;       // byte offset of the command's code in the stream
    const char* check = "";    // the check that failed
    int32_t detail = 0;        // the SceneStatus for EDIT_BAD_RECORD, EDIT_UNREADABLE and a shape bound (EDIT_CAPACITY)
    int32_t rollbackStatus = 0;  // a refused edit whose level before it did not read back: the reader's status
};
extern EditorError ed_lastError;
// "command 40 at byte 12: jointed objects in use (bad index)"; a code that
// names no command is printed as read: "code 7 at byte 0: not a command code
// (unknown command)".
std::string editorErrorText(const EditorError& e);

// Editor state the executor touches.
extern int32_t ed_selectedObjIndex;  // kept with the figures, which read it
extern int32_t ed_createdJoint;
extern int32_t ed_selectedJoint;
extern uint8_t ed_pickState[8];
// The level word a LEVEL_VERSION command stores (cleared with the level).
extern uint32_t ed_levelWord;


// Runs one command built by the screens: its first u32 is the plain command
// number n, rewritten to the full code. A command is accepted when the level
// it leaves reads back as a level file would (EDIT_UNREADABLE otherwise);
// then it marks the world for rendering and adds one undo state. A refused
// one leaves the world as it was (what it changed is rolled back to the
// newest undo state) and adds none. Returns the status.
int32_t doEditorCommand(Buffer& command);
// Called after every accepted command of a stream, with the context given:
// the checks of tests and the fuzz target see each state a stream reaches.
typedef void (*CommandObserver)(void* context);
// Executes the stream from its read position to its end; stops at the first
// refused command (ed_lastError holds it). Sets the world's rebuild flag.
int32_t executeEditorCommands(Buffer& stream, CommandObserver observe = nullptr, void* context = nullptr);
// Rebuilds a level from a stored stream, starting from the empty level; the
// level it ends with must read back as a level file would (EDIT_UNREADABLE).
// On a refusal the caller (the level load) leaves the empty level.
int32_t replayCommandStream(const uint8_t* bytes, uint32_t length, CommandObserver observe = nullptr,
                            void* context = nullptr);
// The first free object slot (reset), else a new object; -1 when the world
// is full.
int32_t allocObjectSlot();

// The level load reaches the replay through the level hooks, and the
// physics world's ray test the helper poses through its hooks.
void installEditorHooks();
