// The persistent region query record of the broad phase. Every mesh and
// ellipsoid carries one (its hits are the static-geometry polygons near the
// shape), so the record lives in core; the broad phase (physics/sapdist) fills it.
#pragma once

#include "core/arcvector.h"

#include <cstdint>

struct SapRegionHit {
    uint32_t boxId = 0;
    float countdown = 0.0f;  // clearance left from the last test against this polygon
    uint32_t owner = 0;
    uint32_t part = 0;
    float direction[3] = {0.0f, 0.0f, 0.0f};  // separating direction of the last test
};

struct SapRegion {
    uint32_t stamp = 0xFFFFFFFFu;  // stamp of the SapDist last queried; -1 = never
    arcvector<SapRegionHit> hits;
    // For face = axis * 2 + side: index of the last endpoint at or below the
    // query's bound on that face, -1 when none.
    int32_t cursor[6] = {-1, -1, -1, -1, -1, -1};

    SapRegion() = default;
    SapRegion(const SapRegion& other) { assign(other); }
    SapRegion& operator=(const SapRegion& other)
    {
        assign(other);
        return *this;
    }
    void assign(const SapRegion& other)
    {
        if (&other == this) return;
        stamp = other.stamp;
        hits.assign(other.hits);
        for (int i = 0; i < 6; ++i) cursor[i] = other.cursor[i];
    }
};
