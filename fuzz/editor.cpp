// Stored editor command streams are levels (container kind 2): any bytes
// must replay to a status, never crash, hang or allocate beyond what the
// world's capacities and the input can describe. Every state a stream
// reaches must also survive the scene writer and reader (the undo ring and
// the level files keep states that way): written, read into a second world
// and written again, the bytes are the same.
#include "editor/commands.h"
#include "physics/aphys.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

void writeScene(APHYSSCENE* world, GamePlay* game, Buffer& out)
{
    SceneSerializer s;
    s.reset();
    s.writeScene(world, game, PART_WORLD | PART_GAME, kNoFilter);
    out.bytes.assign(s.stream.bytes);
    out.readPos = 0;
}

bool sameBytes(const Buffer& a, const Buffer& b)
{
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.bytes.begin(), b.bytes.begin(), a.size()) == 0);
}

// The state the last check read back: a command that changes nothing is not
// read again.
Buffer g_lastChecked;

void checkReadBack(void*)
{
    static APHYSSCENE* scratch = new APHYSSCENE();
    static GamePlay* game = new GamePlay();
    Buffer first;
    writeScene(mainScene, &g_gamePlay, first);
    if (sameBytes(first, g_lastChecked)) return;
    scratch->clear();
    game->reset();
    SceneSerializer reader;
    reader.reset();
    reader.stream.bytes.assign(first.bytes);
    reader.stream.readPos = 0;
    require(reader.readScene(scratch, game) == SCENE_OK);
    Buffer second;
    writeScene(scratch, game, second);
    require(sameBytes(first, second));
    g_lastChecked.bytes.assign(first.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    numberMaterials();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    g_lastChecked.resize(0);
    int32_t status = replayCommandStream(data, (uint32_t)size, checkReadBack, nullptr);
    if (status < EDIT_OK || status > EDIT_NO_VEHICLE) std::abort();
    if (mainScene->objs.size() > OBJPERSCENE) std::abort();
    return 0;
}
