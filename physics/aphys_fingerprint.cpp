// The physics fingerprint: a box of heavy metal dropped, spinning, onto a
// concrete slab, stepped 60 times; the 60 checksums are digested.
#include "physics/afingerprint.h"

#include "core/jobpool.h"
#include "physics/aphys.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

// Runs a small fixed simulation and reduces it to a SHA-256 digest, so two runs can be compared by
// 32 bytes. The seed sets only the box's starting spin. A private world is built, prepared once
// and stepped, and its checksum after each step feeds the digest. The global level version is held
// at zero meanwhile and put back afterwards.
uint32_t g_levelVersion = 0;

uint8_t* physicsFingerprint(uint8_t out[32], int32_t seed)
{
    uint32_t v = (uint32_t)seed + 0x3242513Fu;
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    if (!sha || EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) != 1) assertFail("sha256 context", "aphys", __LINE__, 0, 0);
    setFpuPrecision();
    uint32_t levelVersion = g_levelVersion;
    g_levelVersion = 0;

    // A world of its own: mainScene is not touched.
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    world->clear();
    // With threading off, balance() solves the islands on the calling thread.
    world->settings.threading = 0;

    APHYSOBJ* ground = world->addObject();
    AMESH slab;
    Transform below;
    below.pos = vec3(0.0f, -32.0f, 0.0f);
    slab.makeBox(vec3(128.0f, 32.0f, 128.0f), below);
    slab.materiali = 1;  // concrete
    ground->ameshes.push_back(slab);
    ground->updateMass(*world, 0, true, true);

    APHYSOBJ* box = world->addObject();
    box->trans.pos = vec3(0.0f, 0.3f, 0.0f);
    AMESH plate;
    plate.makeBox(vec3(0.3f, 0.1f, 0.3f), Transform());
    plate.materiali = 22;  // metal_heavy
    plate.density = 2.0f;
    box->ameshes.push_back(plate);
    box->massLimit = 1.3e-05f;
    box->impactTerm = 99999.0f;
    box->headWords[2] = 0xFFFFFFFFu;  // no fracture sound
    box->updateMass(*world, 0, false, true);

    // Velocities are distances per tick: the first step moves the box from y 0.3 to 0.26.
    box->velocity = vec3(0.0f, -0.04f, 0.0f);
    // Seed 0 gives v = 0x3242513F, so x is 0x3F = 63, times 7.8125e-05, about 0.0049; the top byte
    // is not used.
    box->angularVelocity = vec3((float)(v & 0xFFu), (float)((v >> 8) & 0xFFu), (float)((v >> 16) & 0xFFu)) *
                           7.8125e-05f;

    world->prepare(0);
    for (int i = 0; i < 60; ++i) {
        world->step();
        uint32_t c = world->checksum;
        // Split by shifts, low byte first, so the digest does not depend on the machine's byte
        // order.
        uint8_t bytes[4] = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), (uint8_t)(c >> 24)};
        EVP_DigestUpdate(sha, bytes, 4);
    }

    // Destroyed before the restore, so the world's teardown also sees level version zero.
    world.reset();
    g_levelVersion = levelVersion;

    std::memset(out, 0, 32);
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha, out, &length);
    EVP_MD_CTX_free(sha);
    return out;
}
