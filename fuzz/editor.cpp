// Stored editor command streams are levels (container kind 2): any bytes
// must replay to a status, never crash, hang or allocate beyond what the
// world's capacities and the input can describe.
#include "editor/commands.h"
#include "physics/aphys.h"
#include "scenes/levelload.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    numberMaterials();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    int32_t status = replayCommandStream(data, (uint32_t)size);
    if (status < EDIT_OK || status > EDIT_NO_VEHICLE) std::abort();
    if (mainScene->objs.size() > OBJPERSCENE) std::abort();
    return 0;
}
