// The menu's server commands, the level records and starting a downloaded
// level.
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/playglobals.h"
#include "app/replay.h"
#include "app/simulation.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "net_test_server.h"
#include "physics/aphys.h"
#include "scenes/sceneserializer.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"
#include "scenes/scene_test_util.h"

#include <gtest/gtest.h>

namespace {

// Writes one block as the level messages carry it: the compressed size as a word, then the
// compressed bytes. The compression runs on a copy, so the caller's contents stay as they were.
void appendBlock(Buffer& to, const Buffer& contents)
{
    Buffer packed;
    packed.appendBuffer(contents);
    packed.compressLzo();
    to.writeU32(packed.size());
    to.appendBuffer(packed);
}

// Level parts as text, blocks and messages as strings (see asString).
std::string levelBlock(int32_t version, const std::string& terrain, const std::string& partA, const Transform* pose)
{
    // Field order matters, since the reader finds each part only through the lengths before it:
    // version, header word, 32 digest bytes, terrain length and bytes, part A length and bytes,
    // then the pose if one is given.
    Buffer b;
    b.writeU32((uint32_t)version);
    b.writeU32(0xABCD);
    for (uint8_t i = 0; i < 32; ++i) b.writeU8(i);
    b.writeU32((uint32_t)terrain.size());
    b.appendString(terrain.c_str());
    b.writeU32((uint32_t)partA.size());
    // Appended by length, unlike the terrain text: part A can be a serialized scene with zero
    // bytes inside, which a C string would cut short.
    b.appendBytes(partA.data(), (uint32_t)partA.size());
    if (pose) b.writeTransform(*pose);
    return asString(b);
}

std::string levelMessage(int32_t id, const std::string& first, const std::string& second)
{
    // The two blocks are compressed separately behind the id and a zero word, so a test can damage
    // one and leave the other readable.
    Buffer p, a, b;
    load(a, first);
    load(b, second);
    p.writeU32((uint32_t)id);
    p.writeU32(0);
    appendBlock(p, a);
    appendBlock(p, b);
    return asString(p);
}

bool holds(const Buffer& b, const std::string& text) { return asString(b) == text; }

// The handlers leave their results in globals. They are reset before each test so no level, mode
// or request carries over, and the larger ones again afterwards for other suites in the same
// program.
struct MenuTest : testing::Test {
    void SetUp() override
    {
        resetClient();
        g_levels.clear();
        g_levelList.resize(0);
        g_menuState = 0;
        g_requestedLevelId = -1;
        g_mode = 0;
        g_replayMode = 0;
    }
    void TearDown() override
    {
        g_levels.clear();
        g_mode = 0;
        g_replayMode = 0;
        g_secondsClock = nullptr;
    }
};

}  // namespace

TEST_F(MenuTest, CommandsOutsideTheMenuAreNotHandled)
{
    // The values lie around and between the commands the tests below send (5, 6, 7, 11, 12 and
    // 14), with a negative one and a large one. Not handled is a different answer from refused,
    // which is for a menu command with a bad payload.
    for (int32_t command : {-1, 0, 4, 8, 9, 10, 13, 15, 16, 100}) {
        Buffer p;
        EXPECT_EQ(handleServerMenuCommand(command, p), MENU_NOT_HANDLED) << command;
    }
}

TEST_F(MenuTest, ListSlotFillsEmptiesAndRefuses)
{
    // The count claimed and the entries really sent are separate arguments, so a message can claim
    // more than it carries. Unlike a level message, the payload is compressed as a whole.
    auto slotMessage = [](uint32_t slot, uint32_t count, uint32_t entriesSent) {
        Buffer p;
        p.writeU32(5);  // A
        p.writeU32(0);
        p.writeU32(slot);
        p.writeU32(6);  // B
        p.writeU32(0);
        p.writeU32(7);  // C
        p.writeU32(count);
        // Each entry is 148 bytes filled with its own number, starting from 1. Byte 295 is the
        // last of the second entry: 295 / 148 + 1 = 2, which is the value checked below.
        for (uint32_t i = 0; i < entriesSent * 148; ++i) p.writeU8((uint8_t)(i / 148 + 1));
        p.compressLzo();
        return asString(p);
    };
    Buffer full, empty, overCount, raw;
    load(full, slotMessage(3, 2, 2));
    ASSERT_EQ(handleServerMenuCommand(5, full), MENU_HANDLED);
    // A reference into the table, so the checks after the second message see what that message did
    // to the same slot.
    MenuListSlot& slot = g_menuLists[3];
    EXPECT_EQ(slot.wordA, 5u);
    EXPECT_EQ(slot.wordB, 6u);
    EXPECT_EQ(slot.wordC, 7u);
    ASSERT_EQ(slot.count, 2);
    ASSERT_EQ(slot.entries.size(), 2u);
    EXPECT_EQ(slot.entries[1].bytes[147], 2);

    // The clock is moved so the time stamp can be traced to the empty message. An empty list must
    // replace the two entries already in the slot, not leave them standing.
    g_testSeconds = 2000;
    load(empty, slotMessage(3, 0, 0));
    ASSERT_EQ(handleServerMenuCommand(5, empty), MENU_HANDLED);
    EXPECT_EQ(slot.count, 0);
    EXPECT_EQ(slot.entries.size(), 0u);
    EXPECT_EQ(slot.receivedAt, 2000u);

    // A count beyond what came is bounded by the bytes left.
    load(overCount, slotMessage(4, 0x7FFFFFFF, 3));
    ASSERT_EQ(handleServerMenuCommand(5, overCount), MENU_HANDLED);
    // Three entries leave 3 * 148 = 444 bytes after the count, room for exactly three, so the
    // claim of 0x7FFFFFFF is cut to 3 and the message is still accepted.
    EXPECT_EQ(g_menuLists[4].count, 3);
    EXPECT_EQ(g_menuLists[4].entries.size(), 3u);

    // Slots past the table and payloads that do not inflate are refused.
    for (uint32_t k : {12u, 13u, 0xFFFFFFFFu}) {
        Buffer p;
        load(p, slotMessage(k, 1, 1));
        EXPECT_EQ(handleServerMenuCommand(5, p), MENU_REFUSED) << k;
    }
    load(raw, "not compressed at all");
    EXPECT_EQ(handleServerMenuCommand(5, raw), MENU_REFUSED);
}

TEST_F(MenuTest, LevelRecordsByVersion)
{
    std::string terrain = "terrain", partA = "part a", partB = "part b";
    Transform pose;
    pose.pos = vec3(1, 2, 3);
    Buffer old, current;
    // Version 31 is sent without a pose and version 32 with one, so the two messages sit on either
    // side of the change in layout.
    load(old, levelMessage(8, levelBlock(31, terrain, partA, nullptr), partB));
    ASSERT_EQ(handleServerMenuCommand(6, old), MENU_HANDLED);
    LevelRecord& r31 = g_levels[8];
    EXPECT_EQ(r31.version, 31);
    EXPECT_EQ(r31.header, 0xABCDu);
    EXPECT_EQ(r31.digest[31], 31);
    EXPECT_TRUE(holds(r31.terrain, terrain));
    EXPECT_TRUE(holds(r31.partA, partA));
    EXPECT_TRUE(holds(r31.partB, partB));
    // The size recorded is that of the payload as received, with its blocks still compressed.
    EXPECT_EQ(r31.messageSize, old.size());
    // A record without a pose holds zeros, not the identity, whose x.x would be 1.
    EXPECT_EQ(r31.pose.x.x, 0.0f);
    EXPECT_EQ(r31.pose.pos.z, 0.0f);

    load(current, levelMessage(9, levelBlock(32, terrain, partA, &pose), partB));
    ASSERT_EQ(handleServerMenuCommand(6, current), MENU_HANDLED);
    EXPECT_EQ(g_levels[9].version, 32);
    EXPECT_EQ(g_levels[9].pose.x.x, 1.0f);
    EXPECT_EQ(g_levels[9].pose.pos.z, 3.0f);
}

TEST_F(MenuTest, LevelBlocksThatFailAreMarked)
{
    // Block 2 is not a compressed block.
    Buffer p, first;
    // The first block is sound, so the failure can only come from the second.
    load(first, levelBlock(40, "", "a", nullptr));
    p.writeU32(4);
    p.writeU32(0);
    appendBlock(p, first);
    // The length word agrees with the five bytes that follow; it is the content that does not
    // decompress.
    p.writeU32(5);
    p.appendString("plain");
    // The message still counts as handled. The failure shows in the record instead: version -1,
    // which startLevel then reports as unreadable.
    ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
    EXPECT_EQ(g_levels[4].version, -1);
    EXPECT_EQ(startLevel(4, false), LEVEL_UNREADABLE);

    // A block claiming more than the per-block bound is never inflated.
    Buffer q;
    // A run of equal bytes compresses to very little, so the message stays small while the block's
    // inflated size is one byte over the bound. Part B must stay empty rather than hold a cut-off
    // piece.
    load(q, levelMessage(5, levelBlock(40, "", "a", nullptr), std::string(kMaxInflatedBlockBytes + 1, '\0')));
    ASSERT_EQ(handleServerMenuCommand(6, q), MENU_HANDLED);
    EXPECT_EQ(g_levels[5].version, -1);
    EXPECT_EQ(g_levels[5].partB.size(), 0u);
}

TEST_F(MenuTest, LevelPartSizesAreBoundedByTheBlock)
{
    Buffer first;
    first.writeU32(40);
    first.writeU32(1);
    for (int i = 0; i < 32; ++i) first.writeU8(0);
    // Only two bytes follow this size, so the terrain gets those two and nothing is left for part
    // A. The record is kept with the shortened part.
    first.writeU32(0xFFFFFF00u);  // terrain size far past the block
    first.appendString("tt");
    Buffer p;
    load(p, levelMessage(6, asString(first), "b"));
    ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
    EXPECT_EQ(g_levels[6].terrain.size(), 2u);
    EXPECT_EQ(g_levels[6].partA.size(), 0u);
}

// A level block cut inside the second part's length word: the bytes left
// belong to that word and make no part.
TEST_F(MenuTest, APartLengthWordCutByTheEndGivesAnEmptyPart)
{
    // One to three bytes are every way a four-byte length word can be cut short. The terrain
    // before it is complete and must come through whole in each case.
    for (uint32_t kept = 1; kept <= 3; ++kept) {
        Buffer first;
        first.writeU32(40);
        first.writeU32(1);
        for (int i = 0; i < 32; ++i) first.writeU8(0);
        first.writeU32(2);
        first.appendString("tt");
        // Nonzero letters, which would show up as a part A of one to three bytes if the remainder
        // were taken for content.
        const uint8_t cutWord[4] = {'a', 'b', 'c', 0};
        first.appendBytes(cutWord, kept);
        Buffer p;
        load(p, levelMessage(7, asString(first), "b"));
        ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
        EXPECT_EQ(g_levels[7].terrain.size(), 2u) << kept;
        EXPECT_EQ(g_levels[7].partA.size(), 0u) << kept << " bytes of the length word";
    }
}

TEST_F(MenuTest, KeptLevelsAreBounded)
{
    // Runs five ids past the limit: ids 0 to kMaxLevelRecords - 1 are stored, and the five after
    // them are refused with the table full.
    for (uint32_t id = 0; id < kMaxLevelRecords + 5; ++id) {
        Buffer p;
        load(p, levelMessage((int32_t)id, levelBlock(40, "", "a", nullptr), ""));
        EXPECT_EQ(handleServerMenuCommand(6, p), id < kMaxLevelRecords ? MENU_HANDLED : MENU_REFUSED) << id;
    }
    EXPECT_EQ(g_levels.size(), kMaxLevelRecords);
    // A known level may still be replaced.
    Buffer again;
    // Id 1 is already stored, so replacing it does not raise the count and is allowed even when
    // the table is full. Version 41 instead of 40 shows the new record took its place.
    load(again, levelMessage(1, levelBlock(41, "", "a", nullptr), ""));
    EXPECT_EQ(handleServerMenuCommand(6, again), MENU_HANDLED);
    EXPECT_EQ(g_levels[1].version, 41);

    // So are the bytes they hold together: levels of 15 MiB fit four times.
    g_levels.clear();
    // Four such levels hold about 60 MiB and a fifth would make 75, so the limit on bytes lies
    // between them and is reached long before the limit on records.
    std::string bigPart = levelMessage(0, levelBlock(40, "", "a", nullptr), std::string(15u << 20, 'b'));
    for (int32_t id = 0; id < 5; ++id) {
        Buffer p;
        load(p, bigPart);
        // The id is the first word of the message, so changing its low byte makes a new level
        // without compressing 15 MiB again for each one.
        p[0] = (uint8_t)id;
        EXPECT_EQ(handleServerMenuCommand(6, p), id < 4 ? MENU_HANDLED : MENU_REFUSED) << id;
    }
    EXPECT_EQ(g_levels.size(), 4u);
}

TEST_F(MenuTest, LevelListMarksLikedEntries)
{
    Buffer entries, likers;
    for (uint32_t id : {100u, 200u, 300u}) {
        entries.writeU32(id);
        for (int i = 0; i < 32; ++i) entries.writeU8(7);
        entries.writeU32(0);
    }
    // The likers come in a different order from the entries and include 999, which is not in the
    // list. Marks are therefore matched by id, not by position, and an unknown id is passed over.
    likers.writeU32(300);
    likers.writeU32(100);
    likers.writeU32(999);
    g_testSeconds = 50;
    Buffer p;
    // The server's time is 80 and the local clock reads 50, so the offset kept is 80 - 50 = 30.
    p.writeU32(80);
    p.writeU32(1);
    p.writeU32(2);
    appendBlock(p, entries);
    appendBlock(p, likers);
    // Given a value other than -1 so the reset can be seen: a selection made in the old list means
    // nothing in the new one.
    g_levelListSelection = 4;
    ASSERT_EQ(handleServerMenuCommand(11, p), MENU_HANDLED);
    EXPECT_EQ(g_serverClockOffset, 30);
    EXPECT_EQ(g_levelListWord1, 1u);
    EXPECT_EQ(g_levelListWord2, 2u);
    ASSERT_EQ(g_levelList.size(), 3u);
    EXPECT_EQ(g_levelList[0].liked, 1u);
    EXPECT_EQ(g_levelList[1].liked, 0u);
    EXPECT_EQ(g_levelList[2].liked, 1u);
    EXPECT_EQ(g_levelList[2].data[31], 7);
    EXPECT_EQ(g_levelListSelection, -1);
}

TEST_F(MenuTest, ReplayMessageFillsTheMenuReplay)
{
    Buffer p;
    // Each of the 60 header bytes holds its own index, so finding 59 in the last shows that the
    // header was copied to its full length.
    for (uint32_t i = 0; i < 60; ++i) p.writeU8((uint8_t)i);
    p.writeU32(0);
    Buffer events;
    load(events, "events");
    appendBlock(p, events);
    g_levelListSelection = 2;
    ASSERT_EQ(handleServerMenuCommand(12, p), MENU_HANDLED);
    EXPECT_EQ(g_menuReplay.header[59], 59);
    EXPECT_TRUE(holds(g_menuReplay.stream, "events"));
    // The read position must be at the start, or playing the stream would begin past its first
    // events.
    EXPECT_EQ(g_menuReplay.stream.readPos, 0u);
    EXPECT_EQ(g_levelListSelection, -1);
}

TEST_F(MenuTest, LevelStateKeepsABoundedText)
{
    Buffer p;
    p.writeU32(42);
    p.writeU32(0);
    p.writeU32(0);
    // The text has no terminating zero, so the end of the payload must end it.
    p.appendString("no terminator here");
    ASSERT_EQ(handleServerMenuCommand(14, p), MENU_HANDLED);
    EXPECT_EQ(g_levelStates[42], 2u);
    EXPECT_EQ(g_levelStateText, "no terminator here");
    Buffer q;
    q.writeU32(43);
    q.writeU32(0);
    q.writeU32(0);
    // Three times the bound: an overlong text is cut to kMaxLevelStateText, and the message is not
    // refused for it.
    for (uint32_t i = 0; i < kMaxLevelStateText * 3; ++i) q.writeU8('t');
    ASSERT_EQ(handleServerMenuCommand(14, q), MENU_HANDLED);
    EXPECT_EQ(g_levelStateText.size(), kMaxLevelStateText);
}

TEST_F(MenuTest, LevelReplayPlaysOnlyWhenRequestedInTheMenu)
{
    struct Case {
        int32_t mode;
        int32_t requested;
        int32_t menuState;
        bool plays;
    };
    // Only the first case plays. Each of the others changes one condition from it: the mode, the
    // requested level, then the menu state. So each condition is shown to be needed by itself.
    for (Case c : {Case{2, 7, 4, true}, Case{0, 7, 4, false}, Case{2, 8, 4, false}, Case{2, 7, 3, false}}) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.requested << " " << c.menuState);
        g_levels.clear();
        g_mode = c.mode;
        g_requestedLevelId = c.requested;
        g_menuState = c.menuState;
        g_replayMode = 0;
        g_replay.clear();
        Replay stored;
        stored.clear();
        stored.header[12] = 7;
        stored.stream.appendString("ev");
        Buffer p;
        p.writeU32(7);
        p.writeU32(0);
        p.writeU32(0);
        stored.write(p);
        ASSERT_EQ(handleServerMenuCommand(7, p), MENU_HANDLED);
        // The replay is stored with its level whether or not it plays: everything after the three
        // leading words, which take 12 bytes.
        EXPECT_EQ(g_levels[7].replay.size(), p.size() - 12);
        // Playing leaves the menu by setting all three values together; when the replay does not
        // play, mode and menu state must stay as they were.
        EXPECT_EQ(g_replayMode, c.plays ? 1 : 0);
        EXPECT_EQ(g_mode, c.plays ? 0 : c.mode);
        EXPECT_EQ(g_menuState, c.plays ? 0 : c.menuState);
        EXPECT_EQ(holds(g_replay.stream, "ev"), c.plays);
    }
}

TEST_F(MenuTest, FormatDuration)
{
    struct Case {
        int32_t seconds;
        const char* text;
    };
    // A larger unit appears only once it is reached, but the smaller ones after it are written
    // even at zero, as 3600 shows. 7322 is 2 * 3600 + 2 * 60 + 2, and the hour keeps its singular
    // form.
    for (Case c : {Case{0, "0 s"}, Case{59, "59 s"}, Case{61, "1 mins 1 s"}, Case{3600, "1 hour 0 mins 0 s"},
                   Case{3661, "1 hour 1 mins 1 s"}, Case{7322, "2 hour 2 mins 2 s"}}) {
        EXPECT_EQ(formatDuration(c.seconds), c.text);
    }
}

namespace {

// A level message from a world built in code: part A the world, part B the game.
std::string sceneLevelMessage(int32_t id, int32_t version, bool breakPartB)
{
    auto world = newSceneWorld();
    GamePlay game;
    buildRichScene(*world, game);
    SceneSerializer a, b;
    a.writeScene(world.get(), &game, PART_WORLD, kNoFilter);
    b.writeScene(world.get(), &game, PART_GAME, kNoFilter);
    // The stream is cut before it is compressed, so the block still inflates correctly and the
    // failure appears only when the scene is read from it.
    if (breakPartB) b.stream.resize(b.stream.size() - 5);
    game.reset();
    return levelMessage(id, levelBlock(version, "recipe", asString(a.stream), nullptr), asString(b.stream));
}

}  // namespace

TEST_F(MenuTest, StartLevelReadsBothPartsIntoTheWorld)
{
    Buffer p;
    load(p, sceneLevelMessage(20, 44, false));
    ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
    // An id with no record is reported as missing, apart from a record that exists but cannot be
    // read.
    EXPECT_EQ(startLevel(999, true), LEVEL_MISSING);
    ASSERT_EQ(startLevel(20, true), LEVEL_STARTED);
    EXPECT_GT(mainScene->objs.size(), 2u);
    EXPECT_EQ(g_gamePlay.cars.size(), 1u);
    EXPECT_TRUE(holds(g_terrainRecipe, "recipe"));
    // The world and the game are globals that outlive the test, so both are emptied for the next
    // one.
    g_gamePlay.reset();
    mainScene->clear();
}

TEST_F(MenuTest, StartLevelLeavesTheEmptyLevelWhenAPartFails)
{
    Buffer p;
    load(p, sceneLevelMessage(21, 44, true));
    ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
    // Part A is intact and only part B is short, yet nothing of either may stay: no cars and no
    // helper poses, and none of the objects from part A.
    EXPECT_EQ(startLevel(21, false), LEVEL_UNREADABLE);
    EXPECT_EQ(mainScene->objs.size(), 1u);  // the empty level's ground slot
    EXPECT_EQ(g_gamePlay.cars.size(), 0u);
    EXPECT_EQ(g_gamePlay.helperPoses.size(), 0u);
}

TEST_F(MenuTest, StartLevelRefusesAnEditorCommandStreamForNow)
{
    auto world = newSceneWorld();
    addBox(*mainScene, vec3(0, 1, 0), vec3(1, 1, 1));
    // Taken after the box is added. A refused old format must leave the running world untouched,
    // whereas a failed read replaces it with the empty level.
    uint32_t before = mainScene->objs.size();
    Buffer p;
    load(p, levelMessage(22, levelBlock(10, "", "commands", nullptr), ""));
    ASSERT_EQ(handleServerMenuCommand(6, p), MENU_HANDLED);
    EXPECT_EQ(startLevel(22, false), LEVEL_OLD_FORMAT);
    EXPECT_EQ(mainScene->objs.size(), before);
    mainScene->clear();
}
