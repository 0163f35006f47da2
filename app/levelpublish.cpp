/*
 * Packs the level held in global state into four parts and streams them through a PublishSender,
 * hashing as it goes. publishLevel drives the sequence and reuses one scratch buffer, which has to
 * be emptied before the next message is built. Each part goes through sendPublishPart, which
 * updates the digest shared through g_publishDigest. That one global means two publishes cannot
 * overlap.
 */
#include "app/levelpublish.h"

#include "app/camerafit.h"
#include "app/netcomm.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "core/maths.h"
#include "physics/aphys.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "terrain/heightmap.h"
#include "terrain/terrain.h"

#include <cstring>

#include <openssl/evp.h>

namespace {

// The digest over everything one publish sends.
EVP_MD_CTX* g_publishDigest = nullptr;

PublishSender senderOr(PublishSender send) { return send ? send : sendCommand; }

void emptyBuffer(Buffer& b)
{
    b.resize(0);
    b.readPos = 0;
}

}  // namespace

void sendPublishPart(uint32_t part, Buffer& data, PublishSender send)
{
    send = senderOr(send);
    // Hashed before chunking, so the digest covers the part's bytes as compressed, but neither the
    // part numbers nor the chunk boundaries. Outside publishLevel the context is null and the part
    // is sent unhashed.
    if (g_publishDigest && data.size()) EVP_DigestUpdate(g_publishDigest, data.bytes.begin(), data.size());
    data.readPos = 0;
    uint32_t remaining = data.size();
    while (remaining != 0) {
        // 40000 bytes leave as chunks of 16384, 16384 and 7232.
        const uint32_t n = remaining < kPublishChunkBytes ? remaining : kPublishChunkBytes;
        Buffer message;
        message.writeU32(part);
        message.appendRange(data, data.readPos, (int32_t)n);
        data.readPos += n;
        remaining -= n;
        send(5, message);
    }
}

void writePublishDescription(Buffer& out, const char* name, uint32_t sizeX, uint32_t sizeY)
{
    uint8_t record[kPublishDescriptionBytes] = {};
    // The name with its terminating 0 in 40 bytes: longer names are cut.
    size_t length = name ? strnlen(name, kPublishNameBytes - 1) : 0;
    if (length) memcpy(record, name, length);
    // Low byte first: 600 (0x0258) is stored as 0x58, 0x02. Bits above the sixteenth are dropped.
    auto put16 = [&](uint32_t at, uint32_t v) {
        record[at] = (uint8_t)v;
        record[at + 1] = (uint8_t)(v >> 8);
    };
    put16(40, sizeX);
    put16(42, sizeY);
    put16(44, 1);
    put16(46, 1);
    put16(48, 0);
    put16(50, (uint32_t)g_sceneVersion);
    out.appendBytes(record, sizeof record);
}

Transform publishPreviewCamera(const arcvector<vec3>* points)
{
    Transform camera;
    if (!points || points->empty()) return camera;
    // Looking straight down: rows 1 and 2 of the identity turned by pi/2.
    const float half = 1.5707964f;
    const float c = seriesCos(half), s = seriesSin(half);
    mat3 base;
    // Both rows are copied first, because base.y is overwritten before base.z is computed. With c
    // near 0 and s near 1, base.y becomes about (0, 0, 1) and base.z about (0, -1, 0).
    const vec3 row1 = base.y, row2 = base.z;
    base.y = row1 * c + row2 * s;
    base.z = row2 * c - row1 * s;
    fitCameraToPoints(camera, base, vec3(0.0f, 1.0f, 0.0f), 0.5f, 0.28125f, *points, 5.0f, half);
    return camera;
}

void publishLevel(const char* name, PublishSender send, const arcvector<vec3>* previewPoints)
{
    send = senderOr(send);
    if (g_publishDigest) EVP_MD_CTX_free(g_publishDigest);
    g_publishDigest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(g_publishDigest, EVP_sha256(), nullptr);

    Buffer scratch;
    send(4, scratch);
    emptyBuffer(scratch);  // the client pads what it sends in place

    // Part 0: versions, the terrain's digest, the recipe, part 1 and the
    // preview camera.
    scratch.writeU32((uint32_t)g_sceneVersion);
    scratch.writeU32(g_physicsVersionWord);
    Digest terrain;
    digest(mainScene->terrain, terrain);
    scratch.writeDigest(terrain);
    scratch.writeU32(g_terrainRecipe.size());
    scratch.appendBuffer(g_terrainRecipe);
    scratch.writeU32(g_levelCopyPart1.size());
    scratch.appendBuffer(g_levelCopyPart1);
    scratch.writeTransform(publishPreviewCamera(previewPoints));
    scratch.compressLzham();
    sendPublishPart(0, scratch, send);

    emptyBuffer(scratch);
    g_replay.write(scratch);
    sendPublishPart(1, scratch, send);

    emptyBuffer(scratch);
    writePublishDescription(scratch, name, mainScene->terrain.sizeX, mainScene->terrain.sizeY);
    sendPublishPart(2, scratch, send);

    emptyBuffer(scratch);
    scratch.bytes.assign(g_levelCopyPart2.bytes);
    scratch.readPos = g_levelCopyPart2.readPos;
    scratch.compressLzham();
    sendPublishPart(3, scratch, send);

    Digest all;
    unsigned int length = 0;
    EVP_DigestFinal_ex(g_publishDigest, all.bytes, &length);
    EVP_MD_CTX_free(g_publishDigest);
    // Back to null, so that a later sendPublishPart does not feed a freed context.
    g_publishDigest = nullptr;
    emptyBuffer(scratch);
    scratch.writeDigest(all);
    send(6, scratch);
}
