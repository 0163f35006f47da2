// A scene stream read into the world, made playable as a level is at start-up
// (figures at markers, mirrored halves and assemblies, roads and terrain, the
// scene scripts and the gates) and then played for a few seconds. Whatever
// the stream holds, preparing and playing end without a crash or a hang and
// keep the world within its capacities.
#include "level_fuzz_util.h"
#include "physics/aphys.h"
#include "roads/roads.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    resetToEmptyLevel();
    clearRoadCache(g_roadCache);
    mainScene->clear();
    g_gamePlay.reset();
    SceneSerializer s;
    s.stream.assign(data, (uint32_t)size);
    if (s.readScene(mainScene, &g_gamePlay) != SCENE_OK) return 0;
    prepareLevelForPlay(0);
    require(mainScene->objs.size() <= OBJPERSCENE);
    require(mainScene->brains.size() <= MaxBrains);
    for (const APHYSOBJ& o : mainScene->objs) require(std::isfinite(o.trans.pos.x) && std::isfinite(o.mass));
    playPreparedLevel(kFuzzPlayTicks);
    return 0;
}
