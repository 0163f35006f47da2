// A level downloaded from the server and started from the menu: the level
// message is taken apart into its record, the two scene streams are read into
// one world, and the level is prepared and played as the menu plays it. Any
// bytes must start the level or leave the empty level with a status, never
// crash, hang or hold more than the world's capacities.
//
// First input byte: bit 0 set, the rest is the level message as the server
// sends it; clear, the rest is u32 n, n bytes of the first block's contents
// (version, header word, digest, terrain recipe, part A, pose) and then part B,
// and the harness packs both blocks as the server does, so that the fuzzer
// works on the scene streams themselves. Bit 1: the level's terrain is taken.
#include "app/menu.h"
#include "level_fuzz_util.h"
#include "roads/roads.h"
#include "scenes/levelload.h"

#include <cstdint>

namespace {

constexpr int32_t kLevelId = 7;

void appendPackedBlock(Buffer& message, const uint8_t* data, uint32_t size)
{
    Buffer packed;
    packed.appendBytes(data, size);
    packed.compressLzo();
    message.writeU32(packed.size());
    message.appendBuffer(packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    const bool raw = data[0] & 1;
    const bool takeTerrain = data[0] & 2;
    Buffer message;
    if (raw) {
        message.appendBytes(data + 1, (uint32_t)(size - 1));
    } else {
        uint32_t at = 1, firstSize = 0;
        for (int i = 0; i < 4 && at < size; ++i, ++at) firstSize |= (uint32_t)data[at] << (8 * i);
        const uint32_t left = (uint32_t)size - at;
        if (firstSize > left) firstSize = left;
        message.writeU32((uint32_t)kLevelId);
        message.writeU32(0);
        appendPackedBlock(message, data + at, firstSize);
        appendPackedBlock(message, data + at + firstSize, left - firstSize);
    }

    g_levels.clear();
    clearRoadCache(g_roadCache);
    resetToEmptyLevel();
    const int32_t handled = handleServerMenuCommand(6, message);
    require(handled == MENU_HANDLED || handled == MENU_REFUSED);
    if (g_levels.empty()) return 0;
    const int32_t started = startLevel(g_levels.begin()->first, takeTerrain);
    require(started >= LEVEL_STARTED && started <= LEVEL_OLD_FORMAT);
    require(mainScene->objs.size() <= OBJPERSCENE);
    if (started == LEVEL_UNREADABLE) require(mainScene->objs.size() == 1 && g_gamePlay.helperPoses.size() == 0);
    if (started != LEVEL_STARTED) return 0;
    prepareLevelForPlay(0);
    playPreparedLevel(kFuzzPlayTicks);
    return 0;
}
