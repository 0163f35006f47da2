// Publishing a level: the chunks of each part, the description record and
// the digest over everything sent.
#include "app/levelpublish.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "physics/afingerprint.h"
#include "physics/aphys.h"
#include "render/comborender.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One call of the send callback, kept by value so the assertions can run after the sender has
// returned and its buffer is gone.
struct Sent {
    int32_t command;
    std::vector<uint8_t> payload;
};
// Shared by the tests in this file, so each one clears it before sending; otherwise messages from
// an earlier test would be counted too.
std::vector<Sent> g_sent;

// Takes the place of the network send: it copies the payload out of the caller's buffer and
// returns 1 for every message.
int32_t capture(int32_t command, Buffer& payload)
{
    g_sent.push_back({command, std::vector<uint8_t>(payload.bytes.begin(), payload.bytes.end())});
    return 1;
}

// Uses memcpy because the offset need not be aligned for a uint32_t. There is no range check, so
// the payload must hold at least four bytes from that offset.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

TEST(LevelPublish, PartsAreSentInChunksOf16384Bytes)
{
    struct Case {
        // An empty part sends no message at all, and an exact 16384 sends one chunk with no empty
        // one after it. 40000 splits into 2 * 16384 = 32768 plus a rest of 7232.
        uint32_t size;
        std::vector<uint32_t> chunks;
    } cases[] = {{0, {}}, {1, {1}}, {16384, {16384}}, {16385, {16384, 1}}, {40000, {16384, 16384, 7232}}};
    for (const Case& c : cases) {
        g_sent.clear();
        Buffer data;
        data.resize(c.size);
        for (uint32_t i = 0; i < c.size; ++i) data[i] = (uint8_t)(i * 7);
        sendPublishPart(3, data, capture);
        // Has to be an ASSERT: the loop below indexes c.chunks by the number of messages sent.
        ASSERT_EQ(g_sent.size(), c.chunks.size()) << c.size;
        uint32_t offset = 0;
        for (size_t k = 0; k < g_sent.size(); ++k) {
            EXPECT_EQ(g_sent[k].command, 5);
            EXPECT_EQ(u32At(g_sent[k].payload, 0), 3u);
            // The part number takes the first four bytes and is not counted in the chunk limit, so
            // a full chunk makes a payload of 16388 bytes.
            ASSERT_EQ(g_sent[k].payload.size(), 4 + c.chunks[k]);
            EXPECT_EQ(0, memcmp(g_sent[k].payload.data() + 4, data.bytes.begin() + offset, c.chunks[k]));
            offset += c.chunks[k];
        }
    }
}

TEST(LevelPublish, ALevelGoesOutAsFourPartsAndTheirDigest)
{
    g_replay.clear();  // no run played: the empty replay goes out
    numberMaterials();
    resetToEmptyLevel();
    // These globals are what publishLevel takes the level from. They are emptied first because
    // appendString adds to whatever is already there.
    g_levelCopyPart1.resize(0);
    g_levelCopyPart1.appendString("part one of the level");
    g_levelCopyPart2.resize(0);
    g_levelCopyPart2.appendString("part two");
    g_sent.clear();
    // Set by hand to a recognisable value, so the second word of part 0 can be checked without
    // running the start-up.
    g_physicsVersionWord = 0x5EED0000u + (uint32_t)g_sceneVersion;
    publishLevel("a level name that is much longer than the field of forty bytes", capture);

    // Six is the least possible here: the opening command 4, at least one chunk for each of the
    // four parts, and the closing command 6.
    ASSERT_GE(g_sent.size(), 6u);
    EXPECT_EQ(g_sent.front().command, 4);
    EXPECT_TRUE(g_sent.front().payload.empty());
    EXPECT_EQ(g_sent.back().command, 6);
    // Reassemble every part from its chunks (each part here fits one chunk).
    std::vector<uint8_t> parts[4];
    for (size_t k = 1; k + 1 < g_sent.size(); ++k) {
        ASSERT_EQ(g_sent[k].command, 5);
        uint32_t part = u32At(g_sent[k].payload, 0);
        ASSERT_LT(part, 4u);
        parts[part].insert(parts[part].end(), g_sent[k].payload.begin() + 4, g_sent[k].payload.end());
    }
    // The digest is SHA-256 of the four parts in order.
    Buffer all;
    // Part number decides the order here, not arrival. The bytes go in as they were sent, still
    // compressed where a part is compressed, and without the four-byte part numbers.
    for (auto& p : parts) all.appendBytes(p.data(), (uint32_t)p.size());
    Digest expected;
    all.digest(expected);
    ASSERT_EQ(g_sent.back().payload.size(), 32u);
    EXPECT_EQ(0, memcmp(g_sent.back().payload.data(), expected.bytes, 32));

    // Part 0 unpacks to the versions, the terrain digest, the recipe, part 1
    // and an identity preview camera.
    Buffer part0;
    part0.assign(parts[0].data(), (uint32_t)parts[0].size());
    ASSERT_EQ(part0.decompress(), DECOMPRESS_OK);
    EXPECT_EQ(part0.readU32(), (uint32_t)g_sceneVersion);
    EXPECT_EQ(part0.readU32(), 0x5EED0000u + (uint32_t)g_sceneVersion) << "the physics word with the scene version";
    Digest terrain;
    // Read only to move past it; the reads of part 0 are sequential, so skipping a field would
    // misplace everything after it.
    part0.readDigest(terrain);
    EXPECT_EQ(part0.readU32(), 0u);  // the empty level's recipe
    ASSERT_EQ(part0.readU32(), g_levelCopyPart1.size());
    part0.readPos += g_levelCopyPart1.size();
    Transform camera = part0.readTransform();
    EXPECT_EQ(camera.x, vec3(1, 0, 0));
    EXPECT_EQ(camera.z, vec3(0, 0, 1));
    EXPECT_EQ(camera.pos, vec3());
    // Part 1: the empty replay.
    EXPECT_EQ(parts[1].size(), 68u);
    EXPECT_EQ(u32At(parts[1], 0), 1u);
    // Part 2: the description record, its name cut to 39 characters.
    ASSERT_EQ(parts[2].size(), kPublishDescriptionBytes);
    // The expected text ends in "than t". Building a string from the pointer stops at the first
    // zero byte, which is why byte 39, the last of the forty, must be the terminator.
    EXPECT_EQ(std::string((const char*)parts[2].data()), std::string("a level name that is much longer than the field").substr(0, 39));
    EXPECT_EQ(parts[2][39], 0);
    EXPECT_EQ(parts[2][44], 1);
    EXPECT_EQ(parts[2][46], 1);
    // Part 3 unpacks to part 2 of the level.
    Buffer part3;
    part3.assign(parts[3].data(), (uint32_t)parts[3].size());
    ASSERT_EQ(part3.decompress(), DECOMPRESS_OK);
    EXPECT_EQ(std::string((const char*)part3.bytes.begin(), part3.size()), "part two");
}

TEST(LevelPublish, TheEmptyReplayIsStoredIn68Bytes)
{
    Buffer replay;
    g_replay.clear();
    g_replay.write(replay);
    EXPECT_EQ(replay.size(), 68u);
}

TEST(LevelPublish, TheStartupSetUpMakesThePhysicsWordWithTheSceneVersion)
{
    ComboRender* saved = g_renderer;
    // The set-up runs without a renderer here; the pointer is put back afterwards for the tests
    // that follow.
    g_renderer = nullptr;
    // Zeroed so that a word left by another test cannot satisfy the check below.
    g_physicsVersionWord = 0;
    initGame();
    g_renderer = saved;
    uint8_t digest[32];
    physicsFingerprint(digest, 0);
    uint32_t first;
    memcpy(&first, digest, 4);
    EXPECT_EQ(g_physicsVersionWord, first + (uint32_t)g_sceneVersion);
}

// With the editor's thumbnail points the preview camera frames them from
// above: it looks down, every point lies inside its view, and part 0 carries
// it; without points it is the identity.
TEST(LevelPublish, ThePreviewCameraFramesTheThumbnailPoints)
{
    arcvector<vec3> points;
    points.push_back(vec3(-40, 0, 10));
    points.push_back(vec3(30, 5, -20));
    points.push_back(vec3(10, 2, 60));
    const Transform camera = publishPreviewCamera(&points);
    EXPECT_LT(camera.z.y, -0.7f) << "it looks down";
    EXPECT_GT(camera.pos.y, 10.0f);
    for (const vec3& p : points) {
        const vec3 rel = p - camera.pos;
        const float depth = dot(rel, camera.z);
        // Checked before the divisions below: a point behind the camera has a negative depth,
        // which would make the quotients negative and let them pass.
        ASSERT_GT(depth, 0.0f);
        // Sideways offset over depth is the slope from the view axis. At depth 100 a point may lie
        // 50 to the side but only 28.125 up or down, a 16:9 view; the 1e-3 allows for float
        // rounding.
        EXPECT_LE(std::fabs(dot(rel, camera.x)) / depth, 0.5f + 1e-3f);
        EXPECT_LE(std::fabs(dot(rel, camera.y)) / depth, 0.28125f + 1e-3f);
    }
    arcvector<vec3> none;
    const Transform identity = publishPreviewCamera(&none);
    EXPECT_EQ(identity.x, vec3(1, 0, 0));
    EXPECT_EQ(identity.pos, vec3());

    g_replay.clear();
    numberMaterials();
    resetToEmptyLevel();
    g_sent.clear();
    publishLevel("framed", capture, &points);
    std::vector<uint8_t> part0;
    for (const Sent& s : g_sent)
        if (s.command == 5 && u32At(s.payload, 0) == 0) part0.insert(part0.end(), s.payload.begin() + 4, s.payload.end());
    Buffer b;
    b.assign(part0.data(), (uint32_t)part0.size());
    ASSERT_EQ(b.decompress(), DECOMPRESS_OK);
    // The camera is the last field of part 0: twelve floats, 48 bytes. Reading from the end avoids
    // walking through the fields of varying length before it.
    b.readPos = b.size() - 48;
    const Transform sent = b.readTransform();
    EXPECT_EQ(sent.pos, camera.pos);
    EXPECT_EQ(sent.z, camera.z);
}
