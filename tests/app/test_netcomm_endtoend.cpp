// The embedded level published through the client, checked and sent back by
// our test server, started from the download and played: the same checksum
// at every tick as the level loaded at start-up.
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/play_seam.h"
#include "app/simulation.h"
#include "net_test_server.h"
#include "scenes/level_test_util.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr int32_t kServerLevelId = 77;

// What our server keeps of one publication.
struct Publication {
    std::map<uint32_t, std::string> parts;
    bool digestMatches = false;
};

// Takes the client's publishing messages (4, 5..., 6) and checks the digest
// over the parts, each cut to the size part 0 announces.
bool receivePublication(TestServer& server, Publication& out)
{
    Buffer p;
    if (!server.expect(4, p)) return false;
    uint32_t command;
    for (int i = 0; i < 2000; ++i) {
        pollClient();
        while (server.next(command, p)) {
            if (command == 5) {
                uint32_t part = p.readU32();
                out.parts[part] += std::string((const char*)p.bytes.first + 4, p.size() - 4);
                continue;
            }
            if (command != 6) return false;
            Buffer head;
            load(head, out.parts[0]);
            head.resize(kPublishNameBytes + 4 + 4 * (kPublishPartCount - 1));
            head.readPos = kPublishNameBytes + 4;
            Buffer all;
            all.appendBuffer(head);
            for (uint32_t part = 1; part < kPublishPartCount; ++part) {
                std::string& bytes = out.parts[part];
                bytes.resize(head.readU32());
                all.appendBytes(bytes.data(), (uint32_t)bytes.size());
            }
            out.parts[0] = asString(head);
            Digest d;
            all.digest(d);
            out.digestMatches = p.size() >= 32 && memcmp(p.bytes.first, d.bytes, 32) == 0;
            return true;
        }
    }
    return false;
}

void appendBlock(Buffer& to, const std::string& contents)
{
    Buffer packed;
    load(packed, contents);
    packed.compressLzo();
    to.writeU32(packed.size());
    to.appendBuffer(packed);
}

// The level as the server hands it out: command 6, then its replay with 7.
void sendLevelBack(TestServer& server, Publication& pub)
{
    Buffer first;
    first.writeU32((uint32_t)g_sceneVersion);
    first.writeU32(0);
    Digest d;
    Buffer partA;
    load(partA, pub.parts[2]);
    partA.digest(d);
    first.appendBytes(d.bytes, 32);
    first.writeU32((uint32_t)pub.parts[1].size());
    first.appendBytes(pub.parts[1].data(), (uint32_t)pub.parts[1].size());
    first.writeU32(partA.size());
    first.appendBuffer(partA);
    first.writeTransform(Transform());
    Buffer level;
    level.writeU32(kServerLevelId);
    level.writeU32(0);
    appendBlock(level, asString(first));
    appendBlock(level, pub.parts[3]);
    server.send(6, level);

    Buffer replay;
    replay.writeU32(kServerLevelId);
    replay.writeU32(0);
    replay.writeU32(0);
    replay.appendBytes(pub.parts[4].data(), (uint32_t)pub.parts[4].size());
    server.send(7, replay);
}

}  // namespace

TEST(NetEndToEnd, PublishedLevelComesBackAndPlaysTheSame)
{
    constexpr int kTicks = 2000;
    freshLevelState();
    loadStartupLevel();
    ASSERT_EQ(g_startupLevelStatus, LEVEL_OK);
    Buffer terrain, replay;
    terrain.appendBuffer(g_terrainRecipe);
    g_replay.write(replay);
    startPlay();
    std::vector<uint32_t> live = playTicks(kTicks);

    TestServer server;
    ASSERT_TRUE(server.handshake());
    ASSERT_EQ(publishLevel("the test level", terrain, g_levelCopyPart1, g_levelCopyPart2, replay), 1);
    Publication pub;
    ASSERT_TRUE(receivePublication(server, pub));
    EXPECT_TRUE(pub.digestMatches);
    EXPECT_EQ(pub.parts[0].substr(0, 14), "the test level");

    g_levels.clear();
    g_mode = 0;
    sendLevelBack(server, pub);
    pollClient(8);
    ASSERT_EQ(g_levels.count(kServerLevelId), 1u);
    EXPECT_EQ(g_levels[kServerLevelId].version, g_sceneVersion);
    EXPECT_EQ(g_levels[kServerLevelId].replay.size(), replay.size());

    freshLevelState();
    ASSERT_EQ(startLevel(kServerLevelId, true), LEVEL_STARTED);
    prepareLevelForPlay(0);
    restartSimulation(0);
    ASSERT_EQ(playLevelReplay(kServerLevelId), 0);
    EXPECT_EQ(g_replayMode, 1);
    startPlay();
    std::vector<uint32_t> downloaded = playTicks(kTicks);
    EXPECT_EQ(downloaded, live);
    g_replayMode = 0;
    g_levels.clear();
    resetClient();
}
