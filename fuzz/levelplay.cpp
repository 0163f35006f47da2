// A level file started as the program starts its level (the start-up load,
// its copies, the scripts, gates and figures) and played through the
// per-tick driver as the program plays it: snapshots every 8th tick, a
// rewind held for a few ticks, the recorded input stored as a replay, then
// the level started again and the replay played back. Whatever the level
// holds, play ends without a crash or a hang, the world ticks after a rewind
// give the checksums they gave the first time, and the playback gives every
// checksum of the live play.
//
// First input byte: bit 0 set, the rest is a level container, padded and
// enciphered here (so that the fuzzer reaches the container's fields);
// clear, the rest is a level file as it stands. Bits 1-2: how many ticks the
// rewind holds Backspace (2 to 5).
#include "app/playglobals.h"
#include "app/replay.h"
#include "editor/commands.h"
#include "platform/input.h"
#include "platform/window.h"
#include "level_fuzz_util.h"
#include "render/comborender.h"
#include "roads/roads.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kScanBackspace = 0x0E;
// Live play in world ticks, and the tick the rewind starts at: six
// snapshots lie behind it.
constexpr int32_t kLiveTicks = 96;
constexpr int32_t kRewindAt = 52;

// The start-up tick of the program on the given level file: the level loads,
// play starts.
void startLevel(const Buffer& image)
{
    resetRunState();
    clearRoadCache(g_roadCache);
    g_startupLevelBlock = image.bytes.begin();
    g_startupLevelBlockSize = image.size();
    g_mode = 2;
    simul();
    g_startupLevelBlock = nullptr;
    g_startupLevelBlockSize = 0;
    require(g_mode == 0);
    require(mainScene->tick == 0);
}

// The checksum of each world tick seen (index = tick); 0 until seen. A tick
// seen again must give the same checksum.
void noteTick(std::vector<uint32_t>& sums)
{
    const int32_t tick = mainScene->tick;
    require(tick >= 0 && tick <= kLiveTicks);
    uint32_t& slot = sums[(size_t)tick];
    if (slot != 0) require(slot == mainScene->checksum);
    slot = mainScene->checksum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 18)) return 0;
    // Command-stream levels replay the editor's commands on load.
    static const bool hooks = (installEditorHooks(), true);
    (void)hooks;
    Buffer image;
    image.assign(data + 1, (uint32_t)(size - 1));
    if (data[0] & 1) {
        image.appendString("                ");
        image.encipher(kLevelPassPhrase);
    }
    const int rewindTicks = 2 + ((data[0] >> 1) & 3);

    ComboRender renderer;
    renderer.renderWidth = 640;
    renderer.renderHeight = 480;
    g_renderer = &renderer;
    g_renderedFrame = 0;

    // Live play with a rewind.
    startLevel(image);
    std::vector<uint32_t> live((size_t)kLiveTicks + 1, 0);
    bool rewound = false;
    while (!g_quit && mainScene->tick < kLiveTicks) {
        if (!rewound && mainScene->tick == kRewindAt) {
            rewound = true;
            const int32_t before = mainScene->tick;
            g_keyDown[kScanBackspace] = 1;
            for (int i = 0; i < rewindTicks && !g_quit; ++i) simul();
            g_keyDown[kScanBackspace] = 0;
            g_rewindFreeze = 0;
            // Each rewind tick after the first goes one snapshot further back.
            require(mainScene->tick <= before);
            noteTick(live);
            continue;
        }
        simul();
        if (g_wasRewinding == 0) g_rewindFreeze = 0;
        noteTick(live);
    }
    const int32_t liveEnd = mainScene->tick;
    const bool liveQuit = g_quit != 0;
    Buffer stored;
    g_replay.write(stored);

    // The same level again, played back from the stored replay.
    startLevel(image);
    g_replay.read(stored);
    g_replayMode = 1;
    std::vector<uint32_t> played((size_t)kLiveTicks + 1, 0);
    while (!g_quit && mainScene->tick < liveEnd) {
        simul();
        noteTick(played);
    }
    // The rules end the playback where they ended the live play, and no
    // stored checksum disagreed (a mismatch ends the playback early).
    if (!liveQuit) require(mainScene->tick == liveEnd);
    for (int32_t t = 1; t <= mainScene->tick; ++t) require(played[(size_t)t] == live[(size_t)t]);

    g_replayMode = 0;
    g_quit = 0;
    g_renderer = nullptr;
    std::memset(g_keyDown, 0, sizeof g_keyDown);
    resetToEmptyLevel();
    return 0;
}
