// One number for a whole run of the show: the world's per-tick checksums,
// then every body's final pose and velocities bit for bit. The show test pins
// it and the show benchmark prints it, so a change to how the show plays is
// seen at once.
#pragma once

#include "physics/aphys.h"

#include <cstddef>
#include <cstdint>

inline uint32_t showRunDigest(const APHYSSCENE& w)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](const void* p, size_t n) {
        const unsigned char* b = (const unsigned char*)p;
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
    };
    for (uint32_t c : w.checksums) mix(&c, sizeof c);
    for (const APHYSOBJ& o : w.objs) {
        mix(&o.trans, sizeof o.trans);
        mix(&o.velocity, sizeof o.velocity);
        mix(&o.angularVelocity, sizeof o.angularVelocity);
    }
    return h;
}
