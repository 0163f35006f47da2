// The replay record: what the recorder writes per tick, what the decoder
// does with each event, the stored form, and a live run played back.
#include "play_test_util.h"

#include <vector>

namespace {

struct ReplayTest : PlayFixture {};

std::vector<uint8_t> bytesOf(const Buffer& b) { return std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()); }

constexpr uint8_t kUp = 0x48, kTab = 0x0F;

// Scripted keys of the live run: Tab takes the car, then it drives and turns.
void scriptedKeys(int32_t tick)
{
    if (tick == 3) g_keyPressed[kTab] = 1;
    g_keyDown[kUp] = tick > 10 && tick < 250;
    g_keyDown[0x4B] = tick > 80 && tick < 120;
}

}  // namespace

TEST_F(ReplayTest, RecorderWritesChangesAsToggles)
{
    GamePlay& g = g_gamePlay;
    g.reset();
    Buffer b;
    g_keyDown[kUp] = 1;  // channel 2
    for (int t = 0; t < 3; ++t) recordInput(g, b, 0);
    g_keyDown[kUp] = 0;
    recordInput(g, b, 0);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{66, 255, 255, 255, 66, 255}));
    // A key pressed and released between two ticks counts for one tick.
    Buffer c;
    g_keyPressed[kTab] = 1;
    recordInput(g, c, 0);
    recordInput(g, c, 0);
    EXPECT_EQ(bytesOf(c), (std::vector<uint8_t>{64 + 16, 255, 64 + 16, 255}));
    EXPECT_EQ(g_keyPressed[kTab], 0);
    // A change from a value other than 0 or 127 is written as a pair.
    Buffer d;
    g.players[0].recordedChannels[5] = 0;
    g.players[0].recordedChannels[2] = 100;
    g_keyDown[kUp] = 1;
    recordInput(g, d, 0);
    EXPECT_EQ(bytesOf(d), (std::vector<uint8_t>{2, 127, 255}));
}

TEST_F(ReplayTest, LiveTicksCarryChecksumsAtTheStartAndEvery64)
{
    play();
    g_keyDown[kUp] = 1;
    const uint32_t c0 = mainScene->checksum;
    simul();
    std::vector<uint8_t> s = bytesOf(g_replay.stream);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], 128);
    EXPECT_EQ((uint32_t)s[1] | (uint32_t)s[2] << 8 | (uint32_t)s[3] << 16 | (uint32_t)s[4] << 24, c0);
    EXPECT_EQ(s[5], 66);
    EXPECT_EQ(s[6], 255);
    // Ticks 1..9 carry a checksum, 10..63 do not, 64 does.
    std::vector<uint32_t> sizes;
    for (int t = 1; t <= 64; ++t) {
        uint32_t before = g_replay.stream.size();
        simul();
        sizes.push_back(g_replay.stream.size() - before);
    }
    for (int t = 1; t <= 64; ++t) EXPECT_EQ(sizes[(size_t)t - 1], (t < 10 || t == 64) ? 6u : 1u) << t;
}

TEST_F(ReplayTest, DecoderAppliesEventsToTheSelectedCar)
{
    play();
    GamePlay& g = g_gamePlay;
    PlayerSlot& slot = g.players[0];
    slot.carIndex = 0;
    Buffer& s = g_replay.stream;
    s.resize(0);
    const uint8_t events[] = {100, 5, 200, 130, 64 + 7, 255, 64 + 7, 255};
    s.appendBytes(events, sizeof events);
    s.readPos = 0;
    GamePlay::decodeReplayInput(slot, g, g_replay, 0, 0);
    EXPECT_EQ(s.readPos, 6u);
    EXPECT_EQ(slot.channels[5], 200);
    EXPECT_EQ(slot.channels[7], 127);
    EXPECT_EQ(g.cars[0].controls[5], 200.0f * 0.007874016f);
    EXPECT_EQ(g.cars[0].controls[7], 1.0f * 127.0f * 0.007874016f);
    EXPECT_EQ(g.cars[0].started, 1u);
    for (int k = 0; k < 32; ++k) {
        if (k != 5 && k != 7) {
            EXPECT_EQ(slot.channels[k], 0) << "bytes 100 and 130 change nothing";
        }
    }
    GamePlay::decodeReplayInput(slot, g, g_replay, 0, 0);
    EXPECT_EQ(slot.channels[7], 0);
    // A stream read out ends every tick.
    GamePlay::decodeReplayInput(slot, g, g_replay, 0, 0);
    EXPECT_EQ(s.readPos, 8u);
    EXPECT_EQ(g.endRequested, 0);
}

TEST_F(ReplayTest, StoredForm)
{
    Replay r;
    Buffer out;
    r.write(out);
    ASSERT_EQ(out.size(), 68u);
    EXPECT_EQ(out.readU32(), 1u);
    out.readPos = 12;
    EXPECT_EQ((int32_t)out.readU32(), -1) << "header word 8 after clear";

    // A round trip keeps the header and the stream.
    r.setHeaderWord(kReplayLevelIdOffset, 0x1234);
    r.setHeaderWord(kReplayStateTickOffset, 77);
    const uint8_t ev[] = {66, 255, 128, 1, 2, 3, 4, 255};
    r.stream.appendBytes(ev, sizeof ev);
    Buffer stored;
    r.write(stored);
    Replay back;
    back.read(stored);
    EXPECT_EQ(bytesOf(back.stream), bytesOf(r.stream));
    EXPECT_EQ(back.headerWord(kReplayLevelIdOffset), 0x1234);
    EXPECT_TRUE(back.isFinished());

    // Fewer than 4 bytes leave the replay as it was.
    Buffer shortInput;
    shortInput.writeU8(1);
    back.read(shortInput);
    EXPECT_EQ(bytesOf(back.stream), bytesOf(r.stream));

    // A stored length far beyond the input takes only the bytes that follow.
    Buffer lying;
    lying.writeU32(1);
    for (uint32_t i = 0; i < kReplayHeaderBytes; ++i) lying.writeU8(0);
    lying.writeU32(0xFFFFFFF0u);
    lying.writeU8(66);
    lying.writeU8(255);
    Replay bounded;
    bounded.read(lying);
    EXPECT_EQ(bytesOf(bounded.stream), (std::vector<uint8_t>{66, 255}));
}

// A replay cut inside a length or checksum word: the 1 to 3 bytes left are
// part of the cut word, never events of their own.
TEST_F(ReplayTest, AWordCutByTheEndIsNotReadAsEvents)
{
    for (uint32_t kept = 1; kept <= 3; ++kept) {
        Buffer cut;
        cut.writeU32(1);
        for (uint32_t i = 0; i < kReplayHeaderBytes; ++i) cut.writeU8(0);
        const uint8_t lengthWord[4] = {2, 0, 0, 0};
        cut.appendBytes(lengthWord, kept);
        Replay r;
        r.read(cut);
        EXPECT_EQ(r.stream.size(), 0u) << kept << " bytes of the length word";
    }

    play();
    GamePlay& g = g_gamePlay;
    PlayerSlot& slot = g.players[0];
    slot.carIndex = 0;
    for (uint32_t kept = 1; kept <= 3; ++kept) {
        for (uint8_t& c : slot.channels) c = 0;
        Buffer& s = g_replay.stream;
        s.resize(0);
        // A checksum event whose word holds "channel 7 := 9" and "toggle 3".
        const uint8_t events[] = {kEventChecksum, 7, 9, 64 + 3};
        s.appendBytes(events, 1 + kept);
        s.readPos = 0;
        GamePlay::decodeReplayInput(slot, g, g_replay, 0, 0);
        EXPECT_EQ(s.readPos, 1u + kept);
        for (int k = 0; k < 32; ++k) EXPECT_EQ(slot.channels[k], 0) << kept << " bytes, channel " << k;
    }
}

TEST_F(ReplayTest, LiveRunPlaysBackWithTheSameChecksums)
{
    play();
    std::vector<uint32_t> live;
    while (mainScene->tick < 300) {
        scriptedKeys(mainScene->tick);
        simul();
        live.push_back(mainScene->checksum);
    }
    ASSERT_EQ(g_gamePlay.players[0].carIndex, 0) << "Tab took the car";
    EXPECT_EQ(g_replay.poseFrames.size(), 3u) << "a pose frame every 90 live ticks";
    Buffer stored;
    g_replay.write(stored);
    std::memset(g_keyDown, 0, sizeof g_keyDown);

    // Played back: the same checksum every tick, and the end at the stream's end.
    play();
    g_replay.read(stored);
    g_replayMode = 1;
    std::vector<uint32_t> played;
    while (!g_quit && played.size() < 400) {
        simul();
        if (!g_quit) played.push_back(mainScene->checksum);
    }
    EXPECT_EQ(played, live);
    EXPECT_EQ(g_gamePlay.endRequested, 0) << "no Replay mismatch";
    EXPECT_TRUE(g_replay.poseFrames.empty()) << "no pose frames in playback";

    // One checksum byte or one channel event changed: a mismatch ends the play.
    for (int which = 0; which < 2; ++which) {
        play();
        g_replay.read(stored);
        if (which == 0) {
            g_replay.stream[1] ^= 1;  // tick 0's checksum
        } else {
            // The first toggle of channel 2 (forwards) becomes channel 3's.
            for (uint32_t i = 0; i < g_replay.stream.size(); ++i)
                if (g_replay.stream[i] == 66) {
                    g_replay.stream[i] = 67;
                    break;
                }
        }
        g_replayMode = 1;
        int n = 0;
        while (!g_gamePlay.endRequested && n < 300) {
            simul();
            ++n;
        }
        EXPECT_EQ(g_gamePlay.endRequested, 1) << which;
        simul();
        EXPECT_EQ(g_quit, 1) << "the end request ends the run";
    }
}

TEST_F(ReplayTest, PoseFramesAreCutBackByARewind)
{
    play();
    ticks(400);
    ASSERT_EQ(g_replay.poseFrames.size(), 4u);
    uint32_t moving = 0;
    for (uint32_t i = 0; i < g_gamePlay.poseObjectCount; ++i) moving += mainScene->objs[i].state != APHYSOBJ::Static;
    EXPECT_GT(moving, 5u);
    EXPECT_EQ(g_replay.poseFrames[0].poses.size(), 1u + moving) << "the camera, then the moving objects";
    g_keyDown[0x0E] = 1;
    for (int i = 0; i < 30; ++i) simul();
    g_keyDown[0x0E] = 0;
    EXPECT_LT(mainScene->tick, 180);
    EXPECT_EQ(g_replay.poseFrames.size(), (uint32_t)(mainScene->tick / 90));
}
