// Sources of the numbered shader stages (VS n, PS n); null for a number this
// renderer does not make yet.
#pragma once

#include <cstdint>

constexpr uint32_t kVertexShaderCount = 20;
constexpr uint32_t kPixelShaderCount = 52;

const char* pixelShaderSource(uint32_t index);
const char* vertexShaderSource(uint32_t index);
