/*
 * Turns the current level into level-file bytes and back. Saving serializes the terrain recipe and
 * the scene into one container, then compresses, pads and enciphers it; loading undoes those steps
 * in reverse and parses the result into the globals g_terrainRecipe, mainScene and g_gamePlay.
 * Both load entry points end in finishLevelLoad, which swaps a half-read level for the empty one
 * and takes the undo snapshot, so a caller gets a usable world whatever the status.
 */
#include "scenes/levelfile.h"

#include "physics/aphys.h"
#include "render/comborender.h"
#include "roads/roads.h"
#include "scenes/levelhooks.h"
#include "scenes/levelload.h"
#include "scenes/levelops.h"
#include "scenes/sceneserializer.h"
#include "scenes/undo.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <sys/stat.h>

namespace {

// Added by packLevelFileImage and cut off by loadLevelFromBuffer; both sides must agree on the
// count or saved levels stop loading.
constexpr uint32_t kPaddingBytes = 16;

// Bytes left after the read position.
uint32_t remaining(const Buffer& b) { return b.readPos < b.size() ? b.size() - b.readPos : 0; }

}  // namespace

std::string levelStatusText(int32_t status)
{
    // The ranges are tested from the highest base down, because a command status also exceeds
    // LEVEL_BAD_SCENE. For example 203 is a refused command stream, while 104 is scene status 4.
    if (status >= LEVEL_BAD_COMMANDS) {
        std::string where = g_levelHooks.commandStreamError ? g_levelHooks.commandStreamError() : "refused";
        return "editor command stream: " + where;
    }
    if (status >= LEVEL_BAD_SCENE) return "level scene: " + sceneStatusMessage(status - LEVEL_BAD_SCENE);
    switch (status) {
    case LEVEL_OK: return "ok";
    case LEVEL_TOO_SHORT: return "level file too short";
    case LEVEL_BAD_COMPRESSION: return "level file damaged: it does not decompress";
    case LEVEL_BAD_MAGIC: return "not a level file";
    case LEVEL_TRUNCATED: return "level file truncated";
    case LEVEL_BAD_KIND: return "level file of an unknown kind";
    case LEVEL_COMMAND_STREAM: return "editor command streams are not supported yet";
    case LEVEL_FILE_TOO_LARGE: return "level file too large";
    case LEVEL_CANNOT_READ: return "level file cannot be read";
    case LEVEL_CANNOT_WRITE: return "level file cannot be written";
    case LEVEL_TOO_LARGE: return "level too large to save";
    case LEVEL_NOT_A_FILE: return "level file is not a regular file";
    default: return "level file not loaded";
    }
}

void writeLevelContainer(Buffer& out)
{
    out.writeU32(kLevelMagic);
    out.writeU32(kLevelContainerVersion);
    out.writeU32(g_terrainRecipe.size());
    out.appendBuffer(g_terrainRecipe);
    out.writeU32(kLevelKindScene);
    SceneSerializer s;
    s.reset();
    s.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    // The scene goes to a stream of its own first, since its length has to stand before its bytes.
    // With an empty recipe the container is 12 + 0 + 8 bytes plus the scene.
    out.writeU32(s.stream.size());
    out.appendBuffer(s.stream);
}

int32_t parseLevelContainer(Buffer& b)
{
    b.readPos = 0;
    // Twelve bytes are the magic, the version and the recipe length. Anything shorter counts as
    // not being a level, rather than as a truncated one.
    if (remaining(b) < 12) return LEVEL_BAD_MAGIC;
    uint32_t magic = b.readU32();
    uint32_t version = b.readU32();
    if (magic != kLevelMagic || version != kLevelContainerVersion) return LEVEL_BAD_MAGIC;

    uint32_t n = b.readU32();
    // The length is compared with the bytes left instead of being added to readPos, so a huge
    // value cannot wrap around and pass.
    if (n > remaining(b)) return LEVEL_TRUNCATED;
    // From here on the old recipe is gone even if a later check fails, which is why a failed parse
    // must be followed by a reset to the empty level.
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    g_terrainRecipe.appendRange(b, b.readPos, (int32_t)n);
    b.readPos += n;

    if (remaining(b) < 8) return LEVEL_TRUNCATED;
    uint32_t kind = b.readU32();
    uint32_t m = b.readU32();
    // Bytes beyond the payload are accepted and ignored; only a payload longer than what is left
    // is refused.
    if (m > remaining(b)) return LEVEL_TRUNCATED;
    if (kind == kLevelKindCommands) {
        if (!g_levelHooks.replayCommandStream) return LEVEL_COMMAND_STREAM;
        int32_t status = g_levelHooks.replayCommandStream(b.bytes.begin() + b.readPos, m);
        b.readPos += m;
        if (status != 0) return LEVEL_BAD_COMMANDS + status;
        propagateCarIndexes();
        return LEVEL_OK;
    }
    if (kind != kLevelKindScene) return LEVEL_BAD_KIND;

    SceneSerializer s;
    s.reset();
    // The serializer gets a copy of just the m payload bytes, so reading the scene cannot run on
    // into whatever follows it in the container.
    s.stream.appendRange(b, b.readPos, (int32_t)m);
    b.readPos += m;
    mainScene->clear();
    g_gamePlay.reset();
    int32_t status = s.readScene(mainScene, &g_gamePlay);
    if (status != SCENE_OK) return LEVEL_BAD_SCENE + status;
    propagateCarIndexes();
    return LEVEL_OK;
}

namespace {

// The end of every load: a failure leaves the empty level and shows its
// status; either way the level is the first undo state and is drawn anew.
int32_t finishLevelLoad(int32_t status)
{
    if (status != LEVEL_OK) {
        resetToEmptyLevel();
        if (g_levelHooks.showStatus) g_levelHooks.showStatus(levelStatusText(status).c_str(), 600);
    }
    Buffer snapshot;
    saveSceneSnapshot(snapshot);
    pushUndoSnapshot(snapshot);
    mainScene->updateRenderObjects();
    return status;
}

// The old terrain is no longer drawn while a level loads.
void dropDrawnTerrain()
{
    if (mainScene) mainScene->terrain.slopeState = 2;
    if (g_renderer) g_renderer->setTerrain(0, 0, nullptr);
}

}  // namespace

int32_t loadLevelFromBuffer(Buffer& image)
{
    // The cached roads belong to the level before: with them the roads'
    // guard would keep that level's terrain instead of making this one's.
    clearRoadCache(g_roadCache);
    int32_t status = LEVEL_OK;
    image.decipher(kLevelPassPhrase);
    // The status is set before the cut, while the original size is still known: 16 bytes are too
    // short, 17 leave one byte to unpack. Later steps change the status only while it is LEVEL_OK,
    // so the first failure is the one reported.
    if (image.size() <= kPaddingBytes) status = LEVEL_TOO_SHORT;
    image.resize(image.size() > kPaddingBytes ? image.size() - kPaddingBytes : 0);
    image.readPos = 0;
    // No compression header leaves the bytes as they are: a raw container.
    int32_t unpacked = image.decompress(kMaxLevelContainerSize);
    if (status == LEVEL_OK && unpacked < 0 && unpacked != DECOMPRESS_NO_METHOD) status = LEVEL_BAD_COMPRESSION;
    dropDrawnTerrain();
    if (status == LEVEL_OK) status = parseLevelContainer(image);
    return finishLevelLoad(status);
}

int32_t loadLevelFile(const char* path)
{
    // Cleared here as well as in loadLevelFromBuffer, because the early failures below go straight
    // to finishLevelLoad and never reach that call.
    clearRoadCache(g_roadCache);
    struct stat info;
    if (stat(path, &info) != 0) {
        dropDrawnTerrain();
        return finishLevelLoad(LEVEL_CANNOT_READ);
    }
    // Checked before opening, since opening a FIFO for reading can block until a writer appears.
    if (!S_ISREG(info.st_mode)) {
        dropDrawnTerrain();
        return finishLevelLoad(LEVEL_NOT_A_FILE);
    }
    if (info.st_size > (off_t)kMaxLevelFileSize) {
        dropDrawnTerrain();
        return finishLevelLoad(LEVEL_FILE_TOO_LARGE);
    }
    Buffer image;
    // A result of 0 is an error only if the file has a size. An empty file goes on and is reported
    // as LEVEL_TOO_SHORT.
    if (image.loadFile(path) == 0 && info.st_size != 0) {
        dropDrawnTerrain();
        return finishLevelLoad(LEVEL_CANNOT_READ);
    }
    return loadLevelFromBuffer(image);
}

namespace {

// The image of a container already written into out.
void packLevelFileImage(Buffer& out)
{
    // The order mirrors loadLevelFromBuffer: it deciphers, drops the padding, then decompresses.
    // The padding is therefore added after compression and before enciphering.
    out.compressLzo();
    char spaces[kPaddingBytes + 1];
    for (uint32_t i = 0; i < kPaddingBytes; ++i) spaces[i] = ' ';
    spaces[kPaddingBytes] = 0;
    out.appendString(spaces);
    out.encipher(kLevelPassPhrase);
}

}  // namespace

void writeLevelFileImage(Buffer& out)
{
    // Emptied first because writeLevelContainer appends; leftover bytes would otherwise come
    // before the magic.
    out.resize(0);
    out.readPos = 0;
    writeLevelContainer(out);
    packLevelFileImage(out);
}

int32_t saveLevelFile(const char* path)
{
    Buffer image;
    writeLevelContainer(image);
    // The limit applies to the unpacked container, the same bound that loading gives to
    // decompress, so the size is checked before packing shrinks it.
    if (image.size() > kMaxLevelContainerSize) return LEVEL_TOO_LARGE;
    packLevelFileImage(image);
    return image.saveFile(path) ? LEVEL_OK : LEVEL_CANNOT_WRITE;
}
