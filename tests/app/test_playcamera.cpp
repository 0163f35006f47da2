// The play camera: the track's interpolation and smoothing, the end of the
// track, the swing toward a broken PCB and the overview.
#include "play_test_util.h"

#include "core/maths.h"

#include <cmath>

namespace {

struct CameraTest : PlayFixture {};

// A frame turned about the vertical by `angle`, at `pos`.
Transform yawFrame(float angle, const vec3& pos)
{
    Transform t;
    rotateByRotationVector(t.x, vec3(0.0f, angle, 0.0f));
    rotateByRotationVector(t.y, vec3(0.0f, angle, 0.0f));
    rotateByRotationVector(t.z, vec3(0.0f, angle, 0.0f));
    t.pos = pos;
    return t;
}

void addPoint(GamePlay& g, const Transform& t, int32_t tick)
{
    CameraTrackPoint* p = g.cameraTrack.pushDefault();
    p->camera = t;
    p->tick = tick;
}

float angleBetween(const vec3& a, const vec3& b)
{
    float c = dot(a, b);
    return seriesAcos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

void buildTrackEndingAt500()
{
    addGround(*mainScene, 50.0f);
    addPoint(g_gamePlay, Transform(), 0);
    addPoint(g_gamePlay, yawFrame(0.5f, vec3(0, 2, 0)), 500);
}

void buildNothing() { addGround(*mainScene, 50.0f); }

}  // namespace

TEST(TrackCamera, InterpolatesRotationAndPosition)
{
    GamePlay g;
    const float quarter = 1.5707964f;
    addPoint(g, yawFrame(0.0f, vec3(0, 0, 0)), 100);
    addPoint(g, yawFrame(quarter, vec3(10, 0, 0)), 200);
    Transform t;
    rawTrackCameraAt(g, t, 150);
    // Within the series functions' precision.
    EXPECT_NEAR(angleBetween(t.z, vec3(0, 0, 1)), quarter / 2.0f, 3e-3f) << "the mid tick is turned an eighth";
    EXPECT_NEAR(angleBetween(t.z, yawFrame(quarter, vec3()).z), quarter / 2.0f, 3e-3f);
    EXPECT_NEAR(t.pos.x, 5.0f, 1e-5f);
    EXPECT_NEAR(dot(t.x, t.z), 0.0f, 1e-5f);
    rawTrackCameraAt(g, t, 40);
    EXPECT_EQ(t.pos.x, 0.0f) << "before the first point: its frame";
    rawTrackCameraAt(g, t, 999);
    EXPECT_EQ(t.pos.x, 10.0f) << "after the last: its frame";

    // A level's track may span more ticks than an int holds between two points.
    GamePlay wide;
    addPoint(wide, yawFrame(0.0f, vec3(0, 0, 0)), -2000000000);
    addPoint(wide, yawFrame(0.0f, vec3(10, 0, 0)), 2000000000);
    rawTrackCameraAt(wide, t, 0);
    EXPECT_NEAR(t.pos.x, 5.0f, 1e-3f) << "the mid tick lies midway";

    // One point: its frame at every tick, raw and smoothed.
    GamePlay one;
    const Transform only = yawFrame(0.3f, vec3(1, 2, 3));
    addPoint(one, only, 50);
    for (int32_t tick : {0, 50, 51, 5000}) {
        rawTrackCameraAt(one, t, tick);
        EXPECT_EQ(t.pos, only.pos);
        EXPECT_EQ(t.z, only.z);
        trackCameraAt(one, t, tick);
        EXPECT_NEAR((t.pos - only.pos).len(), 0.0f, 1e-4f) << tick;
        EXPECT_NEAR((t.z - only.z).len(), 0.0f, 1e-4f) << tick;
    }
}

TEST(TrackCamera, SmoothedCameraIsTheOrthonormalisedWindowAverage)
{
    GamePlay g;
    for (int i = 0; i < 12; ++i) addPoint(g, yawFrame(0.4f * (float)(i % 3), vec3(3.0f * (float)i, 0.5f * (float)(i % 2), 0)), i * 150);
    for (int32_t tick : {0, 89, 700, 1500, 1700}) {
        double sum[12] = {};
        for (int32_t k = tick - 90; k < tick + 90; ++k) {
            Transform r;
            rawTrackCameraAt(g, r, k);
            const vec3* v[4] = {&r.x, &r.y, &r.z, &r.pos};
            for (int a = 0; a < 4; ++a)
                for (int c = 0; c < 3; ++c) sum[a * 3 + c] += (*v[a])[c];
        }
        vec3 ax((float)(sum[0] / 180), (float)(sum[1] / 180), (float)(sum[2] / 180));
        vec3 ay((float)(sum[3] / 180), (float)(sum[4] / 180), (float)(sum[5] / 180));
        vec3 pos((float)(sum[9] / 180), (float)(sum[10] / 180), (float)(sum[11] / 180));
        vec3 x = normalized(ax);
        vec3 z = normalized(cross(x, ay));
        vec3 y = cross(z, x);
        Transform s;
        trackCameraAt(g, s, tick);
        EXPECT_NEAR((s.x - x).len(), 0.0f, 2e-3f) << tick;
        EXPECT_NEAR((s.y - y).len(), 0.0f, 2e-3f) << tick;
        EXPECT_NEAR((s.pos - pos).len(), 0.0f, 2e-2f) << tick;
        EXPECT_NEAR(s.x.len(), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(s.x, s.z), 0.0f, 1e-5f);
    }
}

TEST_F(CameraTest, NoTrackAndNoCarEndsOnTheFirstPlayTick)
{
    play(buildNothing);
    EXPECT_EQ(g_quit, 0);
    simul();
    EXPECT_EQ(g_quit, 1);
}

TEST_F(CameraTest, TrackEndingAt500EndsAtWorldTick500)
{
    play(buildTrackEndingAt500);
    while (!g_quit && mainScene->tick < 600) simul();
    // The tick that ends it finds the world at 500 before its step.
    EXPECT_EQ(g_quit, 1);
    EXPECT_EQ(mainScene->tick, 501);
    // "7" holds the view where the track left it.
    play(buildTrackEndingAt500);
    ticks(100);
    Transform at100 = g_gamePlay.camera;
    g_freeCamera = 1;
    ticks(50);
    EXPECT_NEAR((g_gamePlay.camera.pos - at100.pos).len(), 0.0f, 1e-5f);
    EXPECT_NEAR((g_gamePlay.camera.z - at100.z).len(), 0.0f, 1e-5f);
}

TEST_F(CameraTest, BrokenPcbOutOfViewSwingsTheCamera)
{
    for (float ahead : {29.0f, 31.0f}) {
        play(buildTrackEndingAt500);
        simul();
        const Transform base = g_gamePlay.camera;
        g_gamePlay.state = kStatePcbBroken;
        g_gamePlay.stateTick = mainScene->tick;
        g_gamePlay.brokenPoint = base.pos + base.z * ahead;
        g_gamePlay.brokenPoint.x += 0.001f;  // x 0 means none
        ticks(10);
        if (ahead < 30.0f) {
            EXPECT_EQ(g_gamePlay.players[0].pcbLookBlend, 0.0f);
        } else {
            EXPECT_NEAR(g_gamePlay.players[0].pcbLookBlend, 10.0f / 180.0f, 1e-5f);
        }
    }
    ticks(200);
    EXPECT_EQ(g_gamePlay.players[0].pcbLookBlend, 1.0f);
    // Fully swung: the camera sits 8 units from the point, looking at it.
    const Transform& c = g_gamePlay.camera;
    vec3 d = g_gamePlay.brokenPoint - c.pos;
    EXPECT_NEAR(d.len(), 8.0f, 1e-3f);
    EXPECT_NEAR(dot(normalized(d), c.z), 1.0f, 1e-4f);
}

TEST_F(CameraTest, OverviewBlendsIn45TicksAndOut45)
{
    play(buildTrackEndingAt500);
    g_keyDown[0x3B] = 1;  // F1
    ticks(45);
    EXPECT_NEAR(g_gamePlay.players[0].overviewBlend, 1.0f, 1e-5f);
    ticks(1);
    EXPECT_EQ(g_gamePlay.players[0].overviewBlend, 1.0f);
    EXPECT_LT(g_gamePlay.camera.z.y, -0.99f) << "looking straight down";
    g_keyDown[0x3B] = 0;
    ticks(44);
    EXPECT_GT(g_gamePlay.players[0].overviewBlend, 0.0f);
    ticks(1);
    EXPECT_LE(g_gamePlay.players[0].overviewBlend, 1e-5f);
}

TEST_F(CameraTest, SpaceInAnEditorPlayRecordsATrackPoint)
{
    play(buildTrackEndingAt500);
    ticks(100);
    g_keyPressed[0x39] = 1;
    simul();
    EXPECT_EQ(g_gamePlay.cameraTrack.size(), 2u) << "only in a play from the editor";
    EXPECT_EQ(g_gamePlay.trackEdited, 0);
    ed_playFromEditor = 1;
    g_keyPressed[0x39] = 1;
    simul();
    ed_playFromEditor = 0;
    // The point at 500 is cut; the camera of tick 101 ends the track now.
    ASSERT_EQ(g_gamePlay.cameraTrack.size(), 2u);
    EXPECT_EQ(g_gamePlay.cameraTrack[1].tick, 101);
    EXPECT_EQ(g_gamePlay.cameraTrack[1].camera.pos, g_gamePlay.camera.pos);
    EXPECT_EQ(g_gamePlay.trackEdited, 1);
}

// The smoothed track is made room for once, up to the track's last point (or
// its bound): asking for every tick of a show does not grow it as it goes.
TEST(TrackCamera, TheSmoothedTrackIsMadeRoomForOnce)
{
    struct Case {
        const char* what;
        int32_t lastTick;   // of the track
        int32_t askedFrom;  // the first tick asked
        int32_t askedTo;    // the last tick asked
        uint32_t room;      // made at the first ask
    };
    constexpr uint32_t kBound = 216 * 900;
    const Case cases[] = {
        {"a short track, every tick", 500, 0, 499, 501},
        {"the show's length, every tick", 86000, 0, 85999, 86001},
        {"first asked late", 86000, 40000, 85999, 86001},
        {"a track past the bound: the bound, then growth", (int32_t)kBound + 5000, 0, (int32_t)kBound + 4000, kBound},
    };
    for (const Case& c : cases) {
        GamePlay g;
        addPoint(g, yawFrame(0.0f, vec3(0, 1, 0)), 0);
        addPoint(g, yawFrame(0.3f, vec3(50, 1, 0)), c.lastTick);
        Transform t;
        trackCameraAt(g, t, c.askedFrom);
        EXPECT_EQ(g.smoothedTrack.capacity(), c.room) << c.what;
        int growths = 0;
        uint32_t capacity = g.smoothedTrack.capacity();
        for (int32_t tick = c.askedFrom + 1; tick <= c.askedTo; ++tick) {
            trackCameraAt(g, t, tick);
            growths += g.smoothedTrack.capacity() != capacity ? 1 : 0;
            capacity = g.smoothedTrack.capacity();
        }
        EXPECT_EQ(growths == 0, (uint32_t)c.askedTo < c.room) << c.what << ": " << growths << " growths";
        EXPECT_EQ(g.smoothedTrack.size(), (uint32_t)c.askedTo + 1) << c.what;
    }
}
