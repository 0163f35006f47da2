// Scene streams arrive with level files, backups and published levels: any
// bytes must read to a status, never crash, hang or allocate beyond what the
// input can describe. A stream that reads whole is written again, and the
// written stream must read back whole.
#include "physics/aphys.h"
#include "scenes/sceneserializer.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<APHYSSCENE> g_world;

void require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_world = std::make_unique<APHYSSCENE>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    APHYSSCENE& world = *g_world;
    world.clear();
    g_gamePlay.reset();
    SceneSerializer s;
    s.stream.assign(data, (uint32_t)size);
    int32_t status = s.readScene(&world, &g_gamePlay);
    require(status >= SCENE_OK && status <= SCENE_LAST_STATUS);
    require(world.objs.size() <= OBJPERSCENE);
    if (status != SCENE_OK) return 0;

    SceneSerializer out;
    out.writeScene(&world, &g_gamePlay, PART_WORLD | PART_GAME, kNoFilter);
    world.clear();
    g_gamePlay.reset();
    SceneSerializer back;
    back.stream.assign(out.stream.bytes.begin(), out.stream.size());
    require(back.readScene(&world, &g_gamePlay) == SCENE_OK);
    return 0;
}
