// The per-tick work of the main loop: the start-up load, the play step (input
// recording, the game step, the camera, the physics step, the rules, the
// snapshots every 8th tick and the rewind through them) and the editor tick,
// then the detail, screenshot and video keys and the overlay. Beside it the
// start-up game set-up, the restart of a loaded level and the free camera tick.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/jobpool.h"  // setFpuPrecision
#include "roads/roadpick.h"   // mouseViewDir
#include "vehicles/carcamera.h"

#include <cstdint>
#include <string>

extern int32_t g_mode;  // 2 start-up, 0 play, 1 editor

constexpr uint8_t kScanF9 = 0x43;
constexpr int32_t kRewindFreezeTicks = 120;
constexpr uint32_t kSnapshotsKept = 900;  // the play snapshots kept for rewinding, the newest
// The bytes the kept snapshots may hold together. Each snapshot keeps whole
// copies of the pieces that breaking made: 1,000 wood boxes dropped 20 m
// filled 9 MiB a snapshot, gigabytes in all. Past the bound the oldest go
// (the newest four always stay) and the rewind reaches less far.
constexpr uint64_t kSnapshotBytesKept = 384ull << 20;
constexpr const char* kSnapshotBoundText = "Rewind shortened: the snapshots kept are bounded to 384 MB";
constexpr const char* kDuePairBoundText = "Collisions delayed: the pairs tested a step are bounded to 32768";
constexpr const char* kDeepPairBoundText =
    "Collisions delayed: the pairs of bodies deep in each other tested a step are bounded to 4096";
constexpr const char* kPairCacheBoundText = "Contacts restarted: the shape pairs remembered are bounded to 65536";

extern uint8_t g_controlKeys[160];  // scan code bound to each control channel (first 32)
extern Buffer g_debugText;  // the tick's timing and diagnostic lines, written while collected
extern uint8_t g_debugTextShown;  // 1 while something collects the debug text (showDebugText)
extern int32_t g_rewindFreeze;
extern int32_t g_wasRewinding;
extern std::string g_serverMessage;
extern int32_t g_serverMessageTimer;
extern arcvector<uint32_t> g_checksumList;  // replay mode -1: the world checksum every 30 ticks
extern FlyCamera g_editorCamera;
extern uint32_t hw_phys_performance;
extern uint32_t g_physicsVersionWord;   // the fingerprint's first word + the scene version; published with a level
extern float g_saveframeTime, g_comborenderTime;
extern uint8_t g_snapshotBoundShown;  // the snapshot bound's notice was shown in this play
extern uint8_t g_pairBoundsShown;     // the pair and contact-cache bounds whose notice was shown in this play
extern uint64_t g_snapshotBytesKept;  // kSnapshotBytesKept; lowered by tests

// Game set-up, once before the main loop: the physics benchmark, the empty level.
void initGame();
// The input tables, the replay, the rewind, pause and camera switches, the
// messages and the quit flag as at program start, so that a later start-up
// in the same process (a test's, a benchmark's) plays as the first did. The
// program itself does not call it: a quit asked for while it starts up
// (SIGTERM) must stand.
void resetRunState();
// One tick of the application.
void simul();
// Restarts the loaded level for play (keepMode: the editor keeps its mode and terrain).
void restartSimulation(uint8_t keepMode);
// The camera-only tick of paused play and the editor.
void updateFreeCamera();
int32_t appendDebugText(const char* text);
void clearDebugText();
// Shows or hides the debug text; its lines are formatted only while shown.
void showDebugText(bool on);
// Ends the play: the main loop ends the program when it next looks.
void endPlaySession();
