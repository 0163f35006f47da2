// The on-its-feet measure of a walking figure: its state and the height of
// its pelvis over the ground under it, and how high its soles are.
#include "figure_deviations_kept.h"
#include "figure_test_util.h"
#include "vehicles/figure.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kStand = 2;

void lift(Brain& b, float height)
{
    Transform t;
    t.pos = vec3(0.0f, height, 0.0f);
    b.transformParts(t);
}

// Lays the figure on its back: turned a quarter about the x axis through its
// pelvis, which then lies `height` over the plane y = base.
void layDown(Brain& b, float base, float height)
{
    const vec3 c = b.objects[3]->trans.pos;
    Transform t;
    const vec3 r(-1.5707963f, 0.0f, 0.0f);
    rotateByRotationVector(t.x, r);
    rotateByRotationVector(t.y, r);
    rotateByRotationVector(t.z, r);
    t.pos = c - t.rotate(c) + vec3(0.0f, base + height - c.y, 0.0f);
    b.transformParts(t);
}

// A static platform whose top is the plane y = top over |x|, |z| <= half.
void addPlatform(APHYSSCENE& w, float top, float half)
{
    APHYSOBJ* o = w.addObject();
    o->trans.pos = vec3(0.0f, top - 0.5f, 0.0f);
    AMESH m;
    m.makeBox(vec3(half, 0.5f, half), Transform());
    o->ameshes.push_back(m);
    o->makeStatic(w);
}

}  // namespace

// Only the states that hold a figure up count, and only while its pelvis is
// high: standing it is about 0.93 m over the ground.
TEST(FigureFeet, AStandingFigureIsOnItsFeetOnlyInTheStatesThatHoldItUp)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    ASSERT_NE(b, nullptr);
    fw.run(60);
    ASSERT_EQ(b->state, kStand);
    EXPECT_GT(pelvisClearance(*b, *fw.world), 0.85f);
    for (int32_t state = 0; state <= 13; ++state) {
        b->state = state;
        const bool expected = state == 2 || state == 3 || state == 4 || state == 13;
        EXPECT_EQ(onItsFeet(*b, *fw.world), expected) << "state " << state;
    }
}

// Kneeling, crouching or lying, a figure's pelvis is low, whatever its
// state: lowered into the ground until the pelvis is 5 cm under the mark it
// is not on its feet, 5 cm over it it is; laid on its back it is not.
TEST(FigureFeet, ThePelvisMustBeHighOverTheGround)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    ASSERT_NE(b, nullptr);
    fw.run(60);
    ASSERT_EQ(b->state, kStand);
    const float standing = pelvisClearance(*b, *fw.world);
    lift(*b, kOnItsFeetPelvisHeight + 0.05f - standing);
    EXPECT_NEAR(pelvisClearance(*b, *fw.world), kOnItsFeetPelvisHeight + 0.05f, 1e-3f);
    EXPECT_TRUE(onItsFeet(*b, *fw.world));
    lift(*b, -0.1f);
    EXPECT_FALSE(onItsFeet(*b, *fw.world));
    lift(*b, standing - kOnItsFeetPelvisHeight + 0.05f);
    EXPECT_TRUE(onItsFeet(*b, *fw.world));
    layDown(*b, 0.0f, 0.15f);
    EXPECT_NEAR(pelvisClearance(*b, *fw.world), 0.15f, 1e-3f);
    EXPECT_FALSE(onItsFeet(*b, *fw.world));
}

// The ground is what lies under the figure, not the plane y = 0: standing on
// a platform 3 m up it is on its feet, and lying there it is not, though its
// pelvis is more than 3 m up. Its own legs under the pelvis are not the
// ground.
TEST(FigureFeet, TheGroundIsWhatLiesUnderIt)
{
    FigureWorld fw;
    addPlatform(*fw.world, 3.0f, 8.0f);
    Brain* b = generateHumanoid(*fw.world, vec3(0.0f, 3.0f, 0.0f), 0.0f, 0xE89833u, 0xFFFFFFu, 0xFF3000u);
    ASSERT_NE(b, nullptr);
    b->controlSource = 128;
    fw.run(60);
    ASSERT_EQ(b->state, kStand);
    EXPECT_NEAR(pelvisClearance(*b, *fw.world), 0.93f, 0.08f);
    EXPECT_TRUE(onItsFeet(*b, *fw.world));
    EXPECT_LT(footClearance(*b, *fw.world, 0), kFootOffGroundHeight);
    layDown(*b, 3.0f, 0.15f);
    EXPECT_NEAR(pelvisClearance(*b, *fw.world), 0.15f, 1e-3f);
    EXPECT_FALSE(onItsFeet(*b, *fw.world));
}

// Terrain counts as ground too: on a plane of terrain samples the height
// under a point is the plane's, in either triangle of a cell; off the grid
// only objects count.
TEST(FigureFeet, TerrainUnderAPointIsGround)
{
    std::unique_ptr<APHYSSCENE> w = std::make_unique<APHYSSCENE>();
    w->terrain.resizeGrid(16, 16);
    const float factor = w->terrain.spacing / w->terrain.verticalScale;
    // Height 2 + 0.25 x + 0.125 z metres, in whole raw units.
    for (uint32_t row = 0; row < 16; ++row)
        for (uint32_t col = 0; col < 16; ++col) {
            const float h = 2.0f + 0.25f * (float)col * 2.0f + 0.125f * (float)row * 2.0f;
            w->terrain.samples[row * 16 + col] = (uint32_t)(32768.0f + h / factor + 0.5f);
        }
    for (const vec3& p : {vec3(1.0f, 20.0f, 1.0f), vec3(3.9f, 20.0f, 2.1f), vec3(2.1f, 20.0f, 3.9f),
                          vec3(13.3f, 20.0f, 27.7f), vec3(25.0f, 20.0f, 0.5f)}) {
        const float expected = 2.0f + 0.25f * p.x + 0.125f * p.z;
        EXPECT_NEAR(groundHeightUnder(*w, p, 50.0f, nullptr), expected, 1e-3f) << p.x << ", " << p.z;
    }
    // Off the grid, with nothing under it, the ground is out of reach.
    EXPECT_FLOAT_EQ(groundHeightUnder(*w, vec3(-5.0f, 20.0f, 3.0f), 50.0f, nullptr), -30.0f);
    EXPECT_FLOAT_EQ(groundHeightUnder(*w, vec3(40.0f, 20.0f, 3.0f), 50.0f, nullptr), -30.0f);
}

// A standing figure's soles rest on the ground; lifted, both are off it;
// with one foot lifted the other still stands.
TEST(FigureFeet, SolesOffTheGround)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    fw.run(60);
    for (int side : {0, 1}) {
        EXPECT_LT(footClearance(*b, *fw.world, side), kFootOffGroundHeight) << "side " << side;
        EXPECT_GT(footClearance(*b, *fw.world, side), -0.02f) << "side " << side;
    }
    EXPECT_FALSE(bothFeetOffGround(*b, *fw.world));
    lift(*b, 0.3f);
    EXPECT_NEAR(footClearance(*b, *fw.world, 0), 0.3f, 0.02f);
    EXPECT_NEAR(footClearance(*b, *fw.world, 1), 0.3f, 0.02f);
    EXPECT_TRUE(bothFeetOffGround(*b, *fw.world));
    lift(*b, -0.3f);
    for (int side : {0, 1}) {
        Transform up;
        up.pos = vec3(0.0f, 0.1f, 0.0f);
        b->objects[side == 0 ? 6 : 12]->transformBy(up);
        EXPECT_GT(footClearance(*b, *fw.world, side), kFootOffGroundHeight) << "side " << side;
        EXPECT_LT(footClearance(*b, *fw.world, 1 - side), kFootOffGroundHeight) << "side " << side;
        EXPECT_FALSE(bothFeetOffGround(*b, *fw.world)) << "side " << side;
        up.pos = vec3(0.0f, -0.1f, 0.0f);
        b->objects[side == 0 ? 6 : 12]->transformBy(up);
    }
}

// With walkFootDownOffOwnBody a walker's foot that touched only the figure's
// own parts (a lifted foot on the other leg's shin) is not down: its contact
// weight falls. Touched from outside, or with the switch off, it rises.
TEST(FigureFeet, AWalkersFootOnItsOwnShinIsNotDown)
{
    struct Case {
        bool switchOn;
        bool outside;
        bool weightRises;
    };
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    DeviationsKept keep;
    for (const Case& c : cases) {
        g_figureDeviations.walkFootDownOffOwnBody = c.switchOn;
        FigureWorld fw;
        Brain* b = fw.add(0, 0);
        ASSERT_NE(b, nullptr);
        fw.run(60);
        fw.hold(0, 3, 127);
        fw.run(120);
        ASSERT_EQ(b->state, 3) << "walking";
        APHYSOBJ& foot = *b->objects[6];
        foot.touchedBefore = 1;
        foot.touchedOutside = c.outside ? 1 : 0;
        b->contactWeights[6] = 0.5f;
        figureStep(*b, *fw.world);
        EXPECT_EQ(b->contactWeights[6] > 0.5f, c.weightRises)
            << "switch " << c.switchOn << ", touched from outside " << c.outside;
    }
}
