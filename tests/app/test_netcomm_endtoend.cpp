// The embedded level played live through the driver with scripted keys,
// published through the client, checked and sent back by our test server,
// started from the download and played back from its replay: the same
// checksum at every tick, and no replay mismatch.
#include "app/levelpublish.h"
#include "app/menu.h"
#include "app/netcomm.h"
#include "net_test_server.h"
#include "play_test_util.h"
#include "roads/roads.h"
#include "scenes/levelfile.h"
#include "terrain/terrain.h"
#include "scenes/sceneserializer.h"

#include <array>
#include <map>

namespace {

constexpr int32_t kServerLevelId = 77;
constexpr int32_t kTicks = 2000;

// Checksums by world tick after the step; the keys are scripted only live.
std::vector<uint32_t> playThroughDriver(bool live)
{
    std::vector<uint32_t> sums((size_t)kTicks + 1, 0);
    while (mainScene->tick < kTicks && !g_quit) {
        if (live) scriptedDrivingKeys(mainScene->tick);
        simul();
        sums[(size_t)mainScene->tick] = mainScene->checksum;
    }
    std::memset(g_keyDown, 0, sizeof g_keyDown);
    return sums;
}

// What our server keeps of one publication: the four parts as they came.
struct Publication {
    std::array<std::string, 4> parts;
    bool digestMatches = false;
    std::vector<std::string> reports;  // command 3 texts seen meanwhile
};

// Takes the client's publishing messages (4, 5..., 6) and checks the digest
// over the parts in the order sent.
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
                if (part >= out.parts.size()) return false;
                out.parts[part] += std::string((const char*)p.bytes.first + 4, p.size() - 4);
                continue;
            }
            if (command != 6) return false;
            Buffer all;
            for (const std::string& bytes : out.parts) all.appendBytes(bytes.data(), (uint32_t)bytes.size());
            Digest d;
            all.digest(d);
            out.digestMatches = p.size() >= 32 && memcmp(p.bytes.first, d.bytes, 32) == 0;
            return true;
        }
    }
    return false;
}

void appendBlock(Buffer& to, const std::string& packed)
{
    to.writeU32((uint32_t)packed.size());
    to.appendBytes(packed.data(), (uint32_t)packed.size());
}

// The level as the server hands it out: command 6 with the published level
// block (part 0) and part 2 of the level (part 3), then 7 with the replay.
void sendLevelBack(TestServer& server, const Publication& pub)
{
    Buffer level;
    level.writeU32(kServerLevelId);
    level.writeU32(0);
    appendBlock(level, pub.parts[0]);
    appendBlock(level, pub.parts[3]);
    server.sendLarge(6, level);

    Buffer replay;
    replay.writeU32(kServerLevelId);
    replay.writeU32(0);
    replay.writeU32(0);
    replay.appendBytes(pub.parts[1].data(), (uint32_t)pub.parts[1].size());
    server.sendLarge(7, replay);
}

// Every report the client sent (command 3), drained from the server side.
std::vector<std::string> drainReports(TestServer& server)
{
    std::vector<std::string> reports;
    Buffer p;
    uint32_t command;
    for (int i = 0; i < 5; ++i) {
        pollClient();
        while (server.next(command, p))
            if (command == 3) reports.push_back(std::string((const char*)p.bytes.first, strnlen((const char*)p.bytes.first, p.size())));
    }
    return reports;
}

struct NetEndToEnd : PlayFixture {};

}  // namespace

TEST_F(NetEndToEnd, PublishedLevelComesBackAndPlaysBackTheSame)
{
    play(buildStartupLevel);
    ASSERT_EQ(g_startupLevelStatus, LEVEL_OK);
    std::vector<uint32_t> live = playThroughDriver(true);
    ASSERT_EQ(mainScene->tick, kTicks);
    ASSERT_EQ(g_quit, 0);
    ASSERT_GT(g_replay.stream.size(), (uint32_t)kTicks) << "the driver recorded every tick";

    TestServer server;
    ASSERT_TRUE(server.handshake());
    publishLevel("the test level");
    Publication pub;
    ASSERT_TRUE(receivePublication(server, pub));
    EXPECT_TRUE(pub.digestMatches);
    EXPECT_EQ(pub.parts[2].substr(0, 15), std::string("the test level", 15));

    g_levels.clear();
    g_mode = 2;
    sendLevelBack(server, pub);
    pollClient(40);
    ASSERT_EQ(g_levels.count(kServerLevelId), 1u);
    EXPECT_EQ(g_levels[kServerLevelId].version, g_sceneVersion);
    EXPECT_EQ(g_levels[kServerLevelId].header, g_physicsVersionWord) << "the physics word as published";
    Buffer stored;
    g_replay.write(stored);
    EXPECT_TRUE(g_levels[kServerLevelId].replay == stored) << "the replay came back whole";

    // Started from the download as the menu starts it, with nothing kept of
    // the first play: no terrain, no road or terrain caches.
    resetPlayGlobals();
    clearRoadCache(g_roadCache);
    g_roadsDigest = Digest{};
    g_terrainCacheDigest = Digest{};
    g_terrainModifierHash = 0;
    resetToEmptyLevel();
    ASSERT_EQ(startLevel(kServerLevelId, true), LEVEL_STARTED);
    prepareLevelForPlay(0);
    restartSimulation(0);
    ASSERT_EQ(playLevelReplay(kServerLevelId), 0);
    EXPECT_EQ(g_replayMode, 1);
    std::vector<uint32_t> downloaded = playThroughDriver(false);
    EXPECT_EQ(downloaded, live);
    EXPECT_EQ(g_gamePlay.endRequested, 0);
    for (const std::string& report : drainReports(server)) EXPECT_EQ(report.find("Replay mismatch"), std::string::npos) << report;

    g_replayMode = 0;
    g_levels.clear();
    resetClient();
}
