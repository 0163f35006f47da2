/*
 * Keeps whole-level snapshots for undo and checks whether one would load again. Taking a state
 * serialises the live level into a local buffer and copies that into the ring, where the index
 * moves on and the slots ahead are emptied. The check goes the other way, reading a snapshot into
 * a scratch world and game object.
 */
#include "scenes/undo.h"

#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <memory>

Buffer ed_undoRing[kUndoSlots];
int32_t ed_undoIndex = 0;

namespace {

void emptySlot(Buffer& slot)
{
    slot.resize(0);
    slot.readPos = 0;
}

}  // namespace

void pushUndoSnapshot(const Buffer& snapshot)
{
    if (snapshot.size() == 0) return;
    Buffer& slot = ed_undoRing[ed_undoIndex];
    slot.bytes.assign(snapshot.bytes);
    slot.readPos = snapshot.readPos;
    // A push at index 31 fills slot 31, wraps the index to 0 and empties slots 0 and 1, dropping
    // the oldest states.
    ed_undoIndex = (ed_undoIndex + 1) % kUndoSlots;
    emptySlot(ed_undoRing[ed_undoIndex]);
    emptySlot(ed_undoRing[(ed_undoIndex + 1) % kUndoSlots]);
}

void saveSceneSnapshot(Buffer& out)
{
    SceneSerializer s;
    s.reset();
    s.writeScene(mainScene, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    out.bytes.assign(s.stream.bytes);
    out.readPos = s.stream.readPos;
}

void takeUndoSnapshot()
{
    Buffer snapshot;
    saveSceneSnapshot(snapshot);
    pushUndoSnapshot(snapshot);
}

int32_t levelStateReadsBack(const Buffer& snapshot)
{
    // The container adds its header words and the recipe to the scene.
    const uint64_t containerBytes = 24ull + g_terrainRecipe.size() + snapshot.size();
    if (containerBytes > kMaxLevelContainerSize) return SCENE_TOO_LARGE;
    // One world kept for the checks: a world is large to make.
    static std::unique_ptr<APHYSSCENE> scratchWorld;
    static std::unique_ptr<GamePlay> scratchGame;
    if (!scratchWorld) {
        scratchWorld = std::make_unique<APHYSSCENE>();
        scratchGame = std::make_unique<GamePlay>();
    }
    SceneSerializer s;
    s.reset();
    s.stream.bytes.assign(snapshot.bytes);
    scratchWorld->clear();
    scratchGame->reset();
    const int32_t status = s.readScene(scratchWorld.get(), scratchGame.get());
    // Cleared on failure too, so a half-read level doesn't linger until the next check.
    scratchWorld->clear();
    scratchGame->reset();
    return status;
}
