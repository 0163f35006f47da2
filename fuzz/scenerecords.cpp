// The editor's records arrive in stored command streams: the first byte picks
// a reader (mesh, ellipsoid, object, joint, wheel suspension, vehicle,
// legacy scene) and the rest is its record. Any bytes must read to a status,
// never crash, hang or allocate beyond what the input can describe.
#include "physics/aphys.h"
#include "scenes/records.h"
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
    numberMaterials();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    APHYSSCENE& world = *g_world;
    world.clear();
    g_gamePlay.reset();
    Buffer b;
    b.assign(data + 1, (uint32_t)size - 1);
    int32_t status = SCENE_OK;
    switch (data[0] % 7) {
    case 0: {
        AMESH mesh;
        status = readMeshRecord(mesh, b);
        break;
    }
    case 1: {
        AELLIPSOID e;
        status = readEllipsoidRecord(e, b);
        break;
    }
    case 2: {
        APHYSOBJ* obj = world.addObject();
        status = readObjectRecord(world, *obj, b, 0);
        break;
    }
    case 3: {
        APHYSOBJ* a = world.addObject();
        APHYSOBJ* c = world.addObject();
        APHYSJOINT* j = world.addJoint(a, c, vec3(), vec3(), vec3(), vec3(), vec3(), 1.0f, 2.0f, nullptr);
        status = readJointRecord(*j, b, (data[0] & 8) != 0);
        break;
    }
    case 4: {
        APHYSOBJ* body = world.addObject();
        AWHEELSUSPENSION* s = nullptr;
        require(addWheel(world, *body, -1, &s) == SCENE_OK);
        status = readWheelSuspension(world, *s, b);
        break;
    }
    case 5:
        status = readVehicleRecord(world, g_gamePlay, b, vec3(1, 2, 3));
        break;
    default:
        status = readLegacyScene(world, b);
        break;
    }
    require(status >= SCENE_OK && status <= SCENE_LAST_STATUS);
    require(b.readPos <= b.size());
    return 0;
}
