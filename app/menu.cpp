#include "app/menu.h"

#include "app/gui.h"
#include "app/netcomm.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "scenes/levelload.h"
#include "scenes/levelhooks.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "core/log.h"
#include "core/profiler.h"
#include "physics/aphys.h"
#include "render/comborender.h"
#include "scenes/sceneserializer.h"
#include "terrain/detailpreset.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

std::map<int32_t, LevelRecord> g_levels;
arcvector<LevelListEntry> g_levelList;
int32_t g_serverClockOffset = 0;
uint32_t g_levelListWord1 = 0;
uint32_t g_levelListWord2 = 0;
int32_t g_levelListSelection = -1;
MenuListSlot g_menuLists[kMenuListSlotCount];
Replay g_menuReplay;
int32_t g_requestedLevelId = -1;
int32_t g_menuState = 0;
uint32_t g_levelStateId = 0;
std::string g_levelStateText;

namespace {

constexpr int32_t kStatusTicks = 600;

uint32_t bytesLeft(const Buffer& b) { return b.readPos < b.size() ? b.size() - b.readPos : 0; }

void emptyBuffer(Buffer& b)
{
    b.resize(0);
    b.readPos = 0;
}

// Inflates in place. The size a header claims comes from the peer: past the
// per-block bound it is refused before anything is allocated.
bool inflateBounded(Buffer& b) { return b.decompress(kMaxInflatedBlockBytes) == DECOMPRESS_OK; }

// A compressed block: u32 n, then n bytes. out gets the inflated contents,
// or stays empty when the block is cut short or does not inflate.
bool readCompressedBlock(Buffer& p, Buffer& out)
{
    emptyBuffer(out);
    uint32_t n = p.readU32();
    if (n == 0xFFFFFFFFu || n > bytesLeft(p)) return false;
    out.appendRange(p, p.readPos, (int32_t)n);
    p.readPos += n;
    if (inflateBounded(out)) return true;
    emptyBuffer(out);
    return false;
}

// n bytes (bounded by what is there) from p into out. A length word cut by
// the end gives an empty part and leaves its bytes unread.
void readPart(Buffer& p, Buffer& out)
{
    emptyBuffer(out);
    if (bytesLeft(p) < 4) return;
    uint32_t n = std::min(p.readU32(), bytesLeft(p));
    if (n) out.appendRange(p, p.readPos, (int32_t)n);
    p.readPos += n;
}

uint64_t recordBytes(const LevelRecord& r)
{
    return (uint64_t)r.terrain.size() + r.partA.size() + r.partB.size() + r.replay.size();
}

uint64_t keptLevelBytes()
{
    uint64_t total = 0;
    for (const auto& [id, record] : g_levels) total += recordBytes(record);
    return total;
}

// The record of a level, created empty when missing; null when the kept
// records are at their bound.
LevelRecord* levelRecordFor(int32_t id)
{
    auto it = g_levels.find(id);
    if (it != g_levels.end()) return &it->second;
    if (g_levels.size() >= kMaxLevelRecords) return nullptr;
    return &g_levels[id];
}

int32_t listSlot(Buffer& p)
{
    if (!inflateBounded(p)) return MENU_REFUSED;
    uint32_t a = p.readU32();
    p.readU32();
    uint32_t k = p.readU32();
    if (k >= (uint32_t)kMenuListSlotCount) return MENU_REFUSED;
    MenuListSlot& slot = g_menuLists[k];
    slot.wordA = a;
    slot.wordB = p.readU32();
    p.readU32();
    slot.wordC = p.readU32();
    uint32_t count = p.readU32();
    if (count == 0xFFFFFFFFu) count = 0;
    count = std::min(count, bytesLeft(p) / (uint32_t)sizeof(MenuListEntry));
    slot.count = (int32_t)count;
    slot.receivedAt = (uint32_t)getSeconds();
    slot.entries.resize(0);
    slot.entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) p.readBytes(slot.entries[i].bytes, sizeof(MenuListEntry));
    return MENU_HANDLED;
}

int32_t level(Buffer& p)
{
    int32_t id = (int32_t)p.readU32();
    p.readU32();
    LevelRecord* record = levelRecordFor(id);
    if (!record) return MENU_REFUSED;
    Buffer first;
    bool ok = readCompressedBlock(p, first);
    ok = readCompressedBlock(p, record->partB) && ok;
    record->messageSize = p.size();
    record->version = (int32_t)first.readU32();
    record->header = first.readU32();
    std::memset(record->digest, 0, sizeof record->digest);
    first.readBytes(record->digest, sizeof record->digest);
    readPart(first, record->terrain);
    readPart(first, record->partA);
    if (record->version >= 32) {
        record->pose = first.readTransform();
    } else {
        std::memset((void*)&record->pose, 0, sizeof record->pose);
    }
    if (!ok) {
        logInt("errorb", id);
        record->version = -1;
    }
    if (keptLevelBytes() > kMaxLevelBytes) {
        g_levels.erase(id);
        return MENU_REFUSED;
    }
    return MENU_HANDLED;
}

int32_t levelReplay(Buffer& p)
{
    int32_t id = (int32_t)p.readU32();
    p.readU32();
    p.readU32();
    LevelRecord* record = levelRecordFor(id);
    if (!record) return MENU_REFUSED;
    emptyBuffer(record->replay);
    if (p.size() > 12) record->replay.appendRange(p, 12);
    if (keptLevelBytes() > kMaxLevelBytes) {
        g_levels.erase(id);
        return MENU_REFUSED;
    }
    if (g_mode == 2) {
        if (id == g_requestedLevelId && g_menuState == 4) playLevelReplay(id);
        if (g_renderer) guiReset(g_gui);  // the GUI measures text by the renderer
    }
    return MENU_HANDLED;
}

void levelList(Buffer& p)
{
    g_levelList.resize(0);
    uint32_t s = p.readU32();
    g_serverClockOffset = (int32_t)(s - (uint32_t)getSeconds());
    g_levelListWord1 = p.readU32();
    g_levelListWord2 = p.readU32();
    Buffer entries, likers;
    readCompressedBlock(p, entries);
    logInt("datasize", (int32_t)entries.size());
    uint32_t n = entries.size() / (uint32_t)sizeof(LevelListEntry);
    g_levelList.resize(n);
    if (n) std::memcpy((void*)g_levelList.first, entries.bytes.first, n * sizeof(LevelListEntry));
    readCompressedBlock(p, likers);
    logInt("likersize", (int32_t)likers.size());
    std::vector<uint32_t> liked(likers.size() / 4);
    for (uint32_t& id : liked) id = likers.readU32();
    logInt("likerusers.size()", (int32_t)liked.size());
    std::sort(liked.begin(), liked.end());
    for (uint32_t i = 0; i < n; ++i) {
        if (std::binary_search(liked.begin(), liked.end(), g_levelList[i].levelId)) {
            g_levelList[i].liked = 1;
            logInt("like", (int32_t)i);
        }
    }
    g_levelListSelection = -1;
}

void menuReplay(Buffer& p)
{
    g_menuReplay.clear();
    p.readBytes(g_menuReplay.header, sizeof g_menuReplay.header);
    p.readU32();
    readCompressedBlock(p, g_menuReplay.stream);
    g_menuReplay.stream.readPos = 0;
    g_levelListSelection = -1;
}

void levelState(Buffer& p)
{
    g_levelStateId = p.readU32();
    p.readU32();
    p.readU32();
    uint32_t n = std::min(bytesLeft(p), kMaxLevelStateText);
    g_levelStateText.clear();
    if (n) {
        const char* text = (const char*)p.readPointer();
        g_levelStateText.assign(text, strnlen(text, n));
    }
    g_levelStates[g_levelStateId] = 2;
}

}  // namespace

void initMenu()
{
    TraceScope scope("menu", 927, "initMenu");
    // The start-up level plays live with a recording of its own: a recording
    // left from before (a run the editor interrupted) would be read back as
    // this run's input, its checksums would not match, and the run would end.
    g_replay.clear();
    g_replayMode = 0;
    loadStartupLevel();
    // The free camera of the editor starts over the start-up level; the
    // player slots' own fly cameras come with the game object.
    g_editorCamera = FlyCamera(vec3(600.0f, 20.0f, 500.0f));
}

int32_t applyServerSettings(const uint8_t* block)
{
    int32_t version;
    std::memcpy(&version, block, 4);
    if (version < g_sceneVersion) return SETTINGS_OLD;
    DetailPreset presets[3];
    std::memcpy(presets, block + kSettingsPresetsAt, sizeof presets);
    // Render path 3 draws a shadow pass per sky sample: a count from the
    // server past the bound would stall or end the program.
    for (uint32_t i = 0; i < 3; ++i) {
        if (presets[i].count <= kMaxDetailSampleCount) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "The server's settings were refused: preset %u asks %u sky samples, more than %u "
                      "(kMaxDetailSampleCount)",
                      i + 1, presets[i].count, kMaxDetailSampleCount);
        logInt(text, (int32_t)i);
        showStatusMessage(text, kStatusTicks);
        return SETTINGS_REFUSED;
    }
    std::memcpy(g_detailPresets, presets, sizeof g_detailPresets);
    std::memcpy(g_controlKeys, block + kSettingsControlKeysAt, kControlKeyBlockSize);
    return SETTINGS_APPLIED;
}

int32_t handleServerMenuCommand(int32_t command, Buffer& payload)
{
    if (command < 5 || command > 14 || command == 8 || command == 9 || command == 10 || command == 13)
        return MENU_NOT_HANDLED;
    uint32_t scope;
    pushTraceScope(&scope, "menu", 1951, "handleServerMenuCommand");
    int32_t result = MENU_HANDLED;
    switch (command) {
    case 5: result = listSlot(payload); break;
    case 6: result = level(payload); break;
    case 7: result = levelReplay(payload); break;
    case 11: levelList(payload); break;
    case 12: menuReplay(payload); break;
    case 14: levelState(payload); break;
    default: break;
    }
    popTraceScope(&scope);
    return result;
}

int32_t startLevel(int32_t levelId, bool takeTerrain)
{
    auto it = g_levels.find(levelId);
    if (it == g_levels.end() || it->second.partA.size() == 0) return LEVEL_MISSING;
    LevelRecord& record = it->second;
    if (record.version < 0) {
        showStatusMessage("The level's download is damaged", kStatusTicks);
        return LEVEL_UNREADABLE;
    }
    // Below version 11 a level is an editor command stream, replayed by the
    // editor (reached through its hook); a program without the editor
    // refuses it and leaves the world as it is.
    const bool commands = record.version < 11;
    if (commands && !g_levelHooks.replayCommandStream) {
        showStatusMessage("Levels of this old kind cannot be started here", kStatusTicks);
        return LEVEL_OLD_FORMAT;
    }
    if (takeTerrain) {
        emptyBuffer(g_terrainRecipe);
        g_terrainRecipe.appendBuffer(record.terrain);
        g_terrainRecipe.readPos = record.terrain.readPos;
    }
    g_gamePlay.reset();
    if (commands) {
        // Part A from its read position, then the whole of part B.
        Buffer stream;
        stream.appendRange(record.partA, record.partA.readPos);
        stream.appendBuffer(record.partB);
        if (g_levelHooks.replayCommandStream(stream.bytes.begin(), stream.size()) == 0) return LEVEL_STARTED;
        // The commands before the refused one made part of a level: none.
        resetToEmptyLevel();
        std::string text = "The level could not be read: ";
        text += g_levelHooks.commandStreamError ? g_levelHooks.commandStreamError() : std::string("editor commands");
        showStatusMessage(text.c_str(), kStatusTicks);
        return LEVEL_UNREADABLE;
    }
    mainScene->clear();
    SceneSerializer reader;
    reader.stream.appendRange(record.partA, record.partA.readPos);
    int32_t status = reader.readScene(mainScene, &g_gamePlay);
    if (status == SCENE_OK) {
        emptyBuffer(reader.stream);
        reader.stream.appendBuffer(record.partB);
        status = reader.readScene(mainScene, &g_gamePlay);
    }
    if (status != SCENE_OK) {
        // Half a level is no level: the empty one, and say so.
        resetToEmptyLevel();
        std::string text = std::string("The level could not be read: ") + sceneStatusMessage(status);
        showStatusMessage(text.c_str(), kStatusTicks);
        return LEVEL_UNREADABLE;
    }
    return LEVEL_STARTED;
}

int32_t playLevelReplay(int32_t levelId)
{
    auto it = g_levels.find(levelId);
    if (it == g_levels.end()) return 1;
    g_replay.read(it->second.replay);
    g_replayMode = 1;
    g_mode = 0;
    g_menuState = 0;
    return 0;
}

std::string formatDuration(int32_t seconds)
{
    std::string text;
    if (seconds >= 3600) text += intToString(seconds / 3600) + " hour ";
    if (seconds >= 60) text += intToString((seconds / 60) % 60) + " mins ";
    text += intToString(seconds % 60) + " s";
    return text;
}
