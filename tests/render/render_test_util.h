// Small meshes worked by hand for the renderer tests.
#pragma once

#include "core/vecmath.h"
#include "render/renderobj.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

// A unit cube: corners 0..7 by bits (x, y, z), six outward quads.
inline void cubeMesh(std::vector<vec3>& points, std::vector<uint16_t>& polys, float half = 0.5f, vec3 at = vec3())
{
    points.clear();
    for (int c = 0; c < 8; ++c)
        points.push_back(at + vec3((c & 1) ? half : -half, (c & 2) ? half : -half, (c & 4) ? half : -half));
    // Each face is ordered so that the cross product of successive edges points outward: 0, 2, 3
    // steps +y then +x, and y cross x is -z, the side that face lies on.
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    polys.clear();
    for (const auto& f : faces) {
        // Every face is its corner count followed by its indices, so the cube gives 6 * 5 = 30
        // entries.
        polys.push_back(4);
        for (uint16_t v : f) polys.push_back(v);
    }
}

inline void buildCube(RenderObj& obj, int32_t material = 3, float half = 0.5f, vec3 at = vec3())
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys, half, at);
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), (uint32_t)points.size(), 0, (uint32_t)polys.size(),
                        material, vec3(), 0, nullptr, 0);
}

// A camera at `from` looking at `to`, the world's up kept up.
inline Transform lookAt(const vec3& from, const vec3& to)
{
    Transform t;
    t.pos = from;
    vec3 z = to - from;
    // `from` and `to` must differ, or this divides by a zero length.
    z = z * (1.0f / std::sqrt(dot(z, z)));
    // Looking almost straight up or down, the y axis is nearly parallel to z and their cross
    // product nearly vanishes, so z serves as up instead.
    vec3 up = std::fabs(z.y) > 0.999f ? vec3(0, 0, 1) : vec3(0, 1, 0);
    vec3 x = cross(up, z);
    x = x * (1.0f / std::sqrt(dot(x, x)));
    t.x = x;
    // z and x are already unit length and perpendicular, so y needs no normalising.
    t.y = cross(z, x);
    t.z = z;
    return t;
}

// Writes 0x00RRGGBB pixels (top row first) as an uncompressed PNG, for
// looking at the frames a test draws.
inline bool writePng(const char* path, const uint32_t* pixels, uint32_t width, uint32_t height, uint32_t pitch)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte; 0 means the bytes are stored unfiltered.
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            // The pitch counts pixels, not bytes, and may exceed the width.
            uint32_t c = pixels[(size_t)y * pitch + x];
            raw.push_back((uint8_t)(c >> 16));
            raw.push_back((uint8_t)(c >> 8));
            raw.push_back((uint8_t)c);
        }
    }
    // Returns the running CRC without its final inversion, which the caller applies.
    auto crc = [](const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            // The subtraction makes a mask of all ones when the low bit is set, else zero, so the
            // polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c;
    };
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    // Stored deflate blocks hold at most 65535 bytes: a 200 x 200 image has 200 * 601 = 120200 raw
    // bytes, split into 65535 and 54665. Testing for 0 lets empty input still emit one final
    // block.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        // The length is followed by its complement, both low byte first, unlike the big-endian
        // checksum below.
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        for (size_t i = 0; i < n; ++i) {
            z.push_back(raw[at + i]);
            a = (a + raw[at + i]) % 65521u;
            b = (b + a) % 65521u;
        }
        at += n;
        if (n == 0) break;
    }
    uint32_t adler = (b << 16) | a;
    for (int s = 24; s >= 0; s -= 8) z.push_back((uint8_t)(adler >> s));
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    auto be = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c;
        be(c, (uint32_t)data.size());
        c.insert(c.end(), type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        std::vector<uint8_t> tail;
        // The CRC covers the type and data but not the four length bytes.
        be(tail, crc(c.data() + 4, c.size() - 4) ^ 0xFFFFFFFFu);
        fwrite(c.data(), 1, c.size(), f);
        fwrite(tail.data(), 1, tail.size(), f);
    };
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    fwrite(signature, 1, 8, f);
    std::vector<uint8_t> header;
    be(header, width);
    be(header, height);
    // Eight bits per channel, colour type 2 (RGB without alpha), then default compression,
    // filtering and no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", z);
    chunk("IEND", {});
    fclose(f);
    return true;
}
