// A digest as the lower-case hex text the golden values are written in.
#pragma once

#include "core/buffer.h"

#include <cstdio>
#include <string>

inline std::string hexOf(const Digest& d)
{
    std::string out;
    char hex[3];
    for (uint8_t b : d.bytes) {
        std::snprintf(hex, sizeof(hex), "%02x", b);
        out += hex;
    }
    return out;
}
