// Helpers shared by the tests of the show's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Builds paths under SHOW_DIR, reads a whole file into memory and picks little-endian integers out
// of its bytes.
inline std::string showPath(const std::string& name) { return std::string(SHOW_DIR) + "/" + name; }

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty vector as an empty one.
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// Bytes 01 02 00 00 read as 513; at + 3 must lie inside b.
inline uint32_t readU32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
inline uint16_t readU16(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
