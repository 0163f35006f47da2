// Publishing the current level to the game server: command 4 starts the
// upload, command 5 carries chunks of four parts (the world part with the
// recipe and part 1, the recorded replay, a description record, part 2), and
// command 6 the SHA-256 digest of all four parts as they stood.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"

#include <cstdint>

constexpr uint32_t kPublishChunkBytes = 16384;
constexpr uint32_t kPublishNameBytes = 40;  // the name field, its terminating 0 included
constexpr uint32_t kPublishDescriptionBytes = 88;

// How a publish message leaves: the client's sendCommand in the program.
typedef int32_t (*PublishSender)(int32_t command, Buffer& payload);

// Sends one level; a name longer than 39 characters is cut to 39. The
// preview camera frames the given points from above (the editor's thumbnail
// points); without points it is the identity.
void publishLevel(const char* name, PublishSender send = nullptr, const arcvector<vec3>* previewPoints = nullptr);
// The preview camera publishing sends for these points.
Transform publishPreviewCamera(const arcvector<vec3>* points);
// Feeds all of the part's data to the running digest, then sends it in
// chunks of at most 16384 bytes (none for empty data).
void sendPublishPart(uint32_t part, Buffer& data, PublishSender send = nullptr);
// The 88-byte description record of a level.
void writePublishDescription(Buffer& out, const char* name, uint32_t sizeX, uint32_t sizeY);
