// Four-lane helpers of the solver's hot loops. Every lane-wise operation is
// the same single-precision operation as on a vec3 component, so a vec3
// formula written with them gives the same bits; the fourth lane is never
// read back.
#pragma once

#include "core/lanes3.h"
#include "core/vecmath.h"
#include "physics/aphys.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace solver::lanes {

using lanes3::f4;
using lanes3::splat;
using lanes3::yzx;
using lanes3::vec3Of;
using lanes3::zxy;

// The vec3 and the four bytes that follow it (a vec3 read this way is never
// the last member of its record).
[[gnu::always_inline]] inline f4 load3(const vec3& v)
{
    f4 r;
    std::memcpy(&r, &v, sizeof r);
    return r;
}

[[gnu::always_inline]] inline f4 load4(const float* p)
{
    f4 r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// A vec3 that the row before may just have stored: read with the stores' own
// widths (8 + 4 bytes), so that the processor forwards them.
[[gnu::always_inline]] inline f4 loadStored(const vec3& v) { return lanes3::load(v); }

// Stores lanes 0..2 (8 + 4 bytes).
[[gnu::always_inline]] inline void store3(vec3& out, f4 v) { lanes3::store(out, v); }

[[gnu::always_inline]] inline f4 cross4(f4 a, f4 b) { return lanes3::cross(a, b); }
[[gnu::always_inline]] inline float dot4(f4 a, f4 b) { return lanes3::dot(a, b); }

// mul(M, v) of a matrix held by its columns: lane i is
// (M[i].x v.x + M[i].y v.y) + M[i].z v.z, as dot(M[i], v).
[[gnu::always_inline]] inline f4 mulColumns(f4 c0, f4 c1, f4 c2, f4 v)
{
    return (c0 * splat(v[0]) + c1 * splat(v[1])) + c2 * splat(v[2]);
}

// The columns of a matrix held by its rows (a matrix of a record, with four
// bytes after its last row): mulColumns of them is mulRows of the matrix.
[[gnu::always_inline]] inline void columnsOf(const mat3& m, f4& c0, f4& c1, f4& c2)
{
    const f4 r0 = load3(m.x), r1 = load3(m.y), r2 = load3(m.z);
    const f4 xy = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);  // (r0.x, r1.x, r0.y, r1.y)
    const f4 z = __builtin_shufflevector(r0, r1, 2, 6, 2, 6);   // (r0.z, r1.z, ...)
    c0 = __builtin_shufflevector(xy, r2, 0, 1, 4, 4);
    c1 = __builtin_shufflevector(xy, r2, 2, 3, 5, 5);
    c2 = __builtin_shufflevector(z, r2, 0, 1, 6, 6);
}

// (x, y, z, 0).
[[gnu::always_inline]] inline f4 lanesOf(const vec3& v) { return f4{v.x, v.y, v.z, 0.0f}; }

// mul(M, v) of a matrix held by its rows (a matrix of a record, with four
// bytes after its last row).
[[gnu::always_inline]] inline f4 mulRows(const mat3& m, f4 v)
{
    return f4{dot4(load3(m.x), v), dot4(load3(m.y), v), dot4(load3(m.z), v), 0.0f};
}

// The rows of body o's pointResponse(p) with the same operations: the
// velocity change at p for a unit impulse along each axis.
[[gnu::always_inline]] inline void pointResponseRows(const APHYSOBJ& o, f4 p, f4 rows[3])
{
    if (o.state == APHYSOBJ::Static) {
        rows[0] = rows[1] = rows[2] = splat(0.0f);
        return;
    }
    const f4 arm = p - load3(o.trans.pos);
    const f4 invMass = splat(o.invMass);
    const float s = o.scalarInvInertia;
    f4 c0 = {}, c1 = {}, c2 = {};
    if (s == 0.0f) columnsOf(o.worldInvInertia, c0, c1, c2);
    const f4 axes[3] = {f4{1.0f, 0.0f, 0.0f, 0.0f}, f4{0.0f, 1.0f, 0.0f, 0.0f}, f4{0.0f, 0.0f, 1.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        const f4 t = cross4(axes[i], arm);
        const f4 w = s != 0.0f ? t * splat(s) : mulColumns(c0, c1, c2, t);
        rows[i] = axes[i] * invMass + cross4(arm, w);
    }
}

}  // namespace solver::lanes

// The layouts the reads above rely on, checked where they are compiled.
// load3 takes a vec3 and the 4 bytes after it; columnsOf and mulRows take
// each row of a matrix so; load4 takes 4 floats from where it is pointed.
static_assert(sizeof(solver::lanes::f4) == 16, "a lane read is 16 bytes");
static_assert(sizeof(mat3) == 36 && offsetof(mat3, y) == 12 && offsetof(mat3, z) == 24,
              "a matrix is three packed rows: a row's lane read ends inside the next row");

// A record member read with load3 (a vec3) or columnsOf and mulRows (a
// matrix, whose last row is read with the 4 bytes after it): those 4 bytes
// must lie inside the record, so that the read never leaves its storage.
#define SOLVER_LANE_READ_FITS(Record, member)                                                             \
    static_assert(std::is_standard_layout_v<Record> &&                                                   \
                      offsetof(Record, member) + sizeof(std::declval<Record&>().member) + 4 <= sizeof(Record), \
                  #Record "::" #member " is read as lanes with the 4 bytes after it")

SOLVER_LANE_READ_FITS(APHYSOBJ, trans.pos);
SOLVER_LANE_READ_FITS(APHYSOBJ, worldInvInertia);
SOLVER_LANE_READ_FITS(ACOLLISION, point);
SOLVER_LANE_READ_FITS(ACOLLISION, normal);
SOLVER_LANE_READ_FITS(ACOLLISION, impulse);
SOLVER_LANE_READ_FITS(ACOLLISION, drift);
SOLVER_LANE_READ_FITS(APHYSJOINT, worldAnchor);
SOLVER_LANE_READ_FITS(APHYSJOINT, worldAxis);
SOLVER_LANE_READ_FITS(APHYSJOINT, linearAccumulator);
SOLVER_LANE_READ_FITS(APHYSJOINT, hingeAccumulator);
SOLVER_LANE_READ_FITS(APHYSJOINT, hingeRowDirs);
SOLVER_LANE_READ_FITS(AWHEELSUSPENSION, wheelPointMass);
SOLVER_LANE_READ_FITS(AWHEELSUSPENSION, wheelInertia);
// The contact mass's third column is read from frame[6] on: 4 floats, one
// past the frame's 9.
static_assert(offsetof(ACOLLISION, frame) + 10 * sizeof(float) <= sizeof(ACOLLISION),
              "ACOLLISION::frame is read as lanes from its seventh float, one float past its end");
// Lane rows kept as float[..][4]: each is read whole with load4.
static_assert(std::extent_v<decltype(ACONTACTROW::armA), 1> == 4 && std::extent_v<decltype(ACONTACTROW::armB), 1> == 4,
              "contact row arms are lanes of 4 floats");
static_assert(std::extent_v<decltype(APHYSJOINT::hingeRowColumns), 1> == 4 &&
                  std::extent_v<decltype(APHYSJOINT::hingeRowAxes), 1> == 4,
              "hinge rows are lanes of 4 floats");
static_assert(std::extent_v<decltype(APINROW::arm), 2> == 4 && std::extent_v<decltype(APINROW::invInertia), 2> == 4 &&
                  std::extent_v<decltype(APINROW::targetSpin)> == 4,
              "pin rows are lanes of 4 floats");
