// The menu: what the client keeps of the server's levels and lists, the
// settings block of a login, starting a downloaded level or its replay, and
// the application's start-up step.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"

#include <cstdint>
#include <map>
#include <string>

struct Replay;

// One downloaded level.
struct LevelRecord {
    uint32_t header = 0;
    int32_t version = 0;  // scene version; -1 when a block of its message failed to decompress
    uint8_t digest[32] = {};
    Buffer terrain;
    Buffer partA;
    Buffer partB;
    Buffer replay;  // stored form
    uint32_t messageSize = 0;
    Transform pose;  // versions 32 and later carry one; zero for older levels
};

struct LevelListEntry {
    uint32_t levelId;
    uint8_t data[32];
    uint32_t liked;
};
static_assert(sizeof(LevelListEntry) == 40, "list entries are stored as received");

struct MenuListEntry {
    uint8_t bytes[148];
};

struct MenuListSlot {
    uint32_t wordC = 0;
    uint32_t wordB = 0;
    uint32_t wordA = 0;
    int32_t count = 0;
    uint32_t receivedAt = 0;
    arcvector<MenuListEntry> entries;
};

constexpr int32_t kMenuListSlotCount = 12;
constexpr uint32_t kSettingsBlockSize = 512;
constexpr uint32_t kSettingsPresetsAt = 4;
constexpr uint32_t kSettingsControlKeysAt = 268;
constexpr uint32_t kControlKeyBlockSize = 160;

// Bounds on what the server can make the menu hold.
constexpr uint32_t kMaxInflatedBlockBytes = 16u << 20;  // one compressed block of a message, inflated
constexpr uint32_t kMaxLevelRecords = 64;
constexpr uint64_t kMaxLevelBytes = 64ull << 20;        // all kept level records together
constexpr uint32_t kMaxLevelStateText = 1024;
// A detail preset's sky samples: render path 3 draws a shadow pass for each;
// the finest built-in preset asks 200.
constexpr uint32_t kMaxDetailSampleCount = 288;

// Results of applyServerSettings.
constexpr int32_t SETTINGS_APPLIED = 0;
constexpr int32_t SETTINGS_OLD = 1;      // a version below g_sceneVersion: nothing applied
constexpr int32_t SETTINGS_REFUSED = 2;  // past a bound: nothing applied, the status line says why

// Results of handleServerMenuCommand.
constexpr int32_t MENU_HANDLED = 0;
constexpr int32_t MENU_NOT_HANDLED = 1;
constexpr int32_t MENU_REFUSED = 2;  // one of ours, but malformed or past a bound: dropped

// Results of startLevel.
constexpr int32_t LEVEL_STARTED = 0;
constexpr int32_t LEVEL_MISSING = 1;     // no record or no data; nothing touched
constexpr int32_t LEVEL_UNREADABLE = 2;  // damaged download, a scene or command stream that failed: the empty level
constexpr int32_t LEVEL_OLD_FORMAT = 3;  // an editor command stream (version below 11) in a program
                                         // without the editor's replay hook: not started, nothing touched

extern std::map<int32_t, LevelRecord> g_levels;
extern arcvector<LevelListEntry> g_levelList;
extern int32_t g_serverClockOffset;
extern uint32_t g_levelListWord1;
extern uint32_t g_levelListWord2;
extern int32_t g_levelListSelection;
extern MenuListSlot g_menuLists[kMenuListSlotCount];
extern Replay g_menuReplay;
extern int32_t g_requestedLevelId;
extern int32_t g_menuState;
extern uint32_t g_levelStateId;       // level of the last command 14
extern std::string g_levelStateText;  // its text

// The start-up step (mode 2): loads the embedded level.
void initMenu();
// block: kSettingsBlockSize bytes. Applied when its version is at least
// g_sceneVersion: the three presets and the control-key block. A block whose
// presets ask more than kMaxDetailSampleCount sky samples is refused whole,
// with a status message.
int32_t applyServerSettings(const uint8_t* block);
int32_t handleServerMenuCommand(int32_t command, Buffer& payload);
int32_t startLevel(int32_t levelId, bool takeTerrain);
// 0 played, 1 no such level.
int32_t playLevelReplay(int32_t levelId);
std::string formatDuration(int32_t seconds);
