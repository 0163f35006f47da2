// Level files arrive from disk, backups and downloads: any bytes must load
// to a level or to the empty level with a status, never crash, hang or take
// memory beyond what the bytes describe, and a level that loads must prepare
// and play as the program plays it. The first byte chooses whether the
// rest is a level-file image as it stands, or a container that is padded
// and enciphered first (so that the fuzzer reaches the container's fields).
#include "level_fuzz_util.h"
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/scenestatus.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    Buffer image;
    image.assign(data + 1, (uint32_t)(size - 1));
    if (data[0] & 1) {
        image.appendString("                ");
        image.encipher(kLevelPassPhrase);
    }
    int32_t status = loadLevelFromBuffer(image);
    require(status == LEVEL_OK || (status > LEVEL_OK && status <= LEVEL_CANNOT_WRITE) ||
            (status > LEVEL_BAD_SCENE && status <= (int32_t)LEVEL_BAD_SCENE + (int32_t)SCENE_LAST_STATUS));
    require(mainScene->objs.size() <= OBJPERSCENE);
    if (status != LEVEL_OK) {
        require(mainScene->objs.size() == 1 && g_gamePlay.helperPoses.size() == 0);
        return 0;
    }
    prepareLevelForPlay(0);
    playPreparedLevel(kFuzzPlayTicks);
    return 0;
}
