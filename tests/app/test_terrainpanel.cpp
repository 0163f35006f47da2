// The "New terrain..." panel under scripted clicks, on a renderer of
// 1000 x 800 pixels that records the terrain it is handed.
#include "gui_test_util.h"

#include "app/terrainpanel.h"
#include "core/jobpool.h"
#include "core/maths.h"
#include "physics/aphys.h"

#include <cstring>
#include <functional>

namespace {

struct TerrainRecorder : ComboRender {
    int32_t calls = 0, width = 0, height = 0;
    const uint32_t* samples = nullptr;
    void setTerrain(int32_t w, int32_t h, const uint32_t* s) override
    {
        ++calls;
        width = w, height = h, samples = s;
    }
};

uint32_t wordAt(const Buffer& b, uint32_t offset)
{
    uint32_t w;
    memcpy(&w, &b.bytes[offset], 4);
    return w;
}

float floatAt(const Buffer& b, uint32_t offset)
{
    float f;
    memcpy(&f, &b.bytes[offset], 4);
    return f;
}

class TerrainPanel : public ::testing::Test {
protected:
    TerrainRecorder r;
    GuiTestRenderer own;
    static void SetUpTestSuite() { startWorkers(); }
    void SetUp() override
    {
        own.begin(r);
        g_terrainPanelSeed = 0;
        g_terrainPanelIsland = 0;
        g_terrainPanelSizeX = g_terrainPanelSizeY = 2;
        g_terrainPanelType = 5;
        g_terrainPanelOpen = 1;
        memset(g_terrainParams, 0, sizeof g_terrainParams);
        g_terrainParams[0][0] = 5.0f;
        g_terrainParams[1][0] = 20.0f;
        g_terrainParamsReady = 0;
        g_fractalView = FractalView();
        g_terrainPanelZoom = 0.5f;
        g_previewedView = FractalView{0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    void TearDown() override { own.end(); }
    void frame()
    {
        beginGuiFrame();
        newTerrainPanel();
        endGuiFrame();
    }
    void frames(int32_t n)
    {
        for (int32_t k = 0; k < n; ++k) frame();
    }
    GuiWidget* find(const std::string& text)
    {
        for (auto& [id, w] : g_gui.widgets)
            if (w.text == text) return &w;
        return nullptr;
    }
    // Widgets slide to new places after a layout change: the click waits
    // until they stand still.
    void click(const std::string& text)
    {
        frames(40);
        GuiWidget* w = find(text);
        ASSERT_NE(w, nullptr) << text;
        mouseOnto(*w, 0.05f);
        frame();
        g_mouseClicked[0] = 1;
        g_mouseDown[0] = 1;
        frame();
        g_mouseDown[0] = 0;
        g_mouseX = g_mouseY = 0;
    }
    int32_t laidOutThisFrame()
    {
        int32_t n = 0;
        for (auto& [id, w] : g_gui.widgets) n += w.age == 60;
        return n;
    }
};

}  // namespace

TEST_F(TerrainPanel, ApplyWithTheDefaultsWritesOneRecordAndRebuildsTheWorldTerrain)
{
    g_terrainRecipe.resize(0);
    g_terrainRecipe.appendString("an older recipe that Apply must replace");
    g_terrainRecipe.readPos = 7;
    frames(30);
    ASSERT_NE(g_terrainPanelSeed, 0u);
    EXPECT_EQ(r.calls, 0);
    click("Apply");

    const Buffer& b = g_terrainRecipe;
    ASSERT_EQ(b.size(), 52u);
    const uint8_t tag[4] = {0x01, 0xC7, 0xA0, 0x06};
    EXPECT_EQ(memcmp(&b.bytes[0], tag, 4), 0);
    const uint32_t words[6] = {0, 2, 2, 0, g_terrainPanelSeed, 5};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(wordAt(b, 4 + 4 * i), words[i]) << i;
    const float params[6] = {-200.0f, 1.5f, 1.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(floatAt(b, 28 + 4 * i), params[i]) << i;

    const TerrainGrid& world = mainScene->terrain;
    EXPECT_EQ(world.sizeX, 1024u);
    EXPECT_EQ(world.sizeY, 1024u);
    for (uint32_t i = 0; i < world.samples.size(); i += 4099)
        ASSERT_EQ(world.samples.first[i] & 0xFFFFu, g_terrainCache.samples.first[i] & 0xFFFFu) << i;
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.width, 1024);
    EXPECT_EQ(r.height, 1024);
    EXPECT_EQ(r.samples, world.samples.first);
    frames(3);
    EXPECT_EQ(r.calls, 1);  // once per click
}

TEST_F(TerrainPanel, ParameterRowsSizesSeedAndTheOpenFlag)
{
    frame();
    const float rows[9][4] = {
        {5.0f, 0, 0, 0},
        {20.0f, seriesLog(20.0f), seriesLog(2000.0f), 0},
        {1.0f, 1.0f, 0, 0},
        {10.0f, 0.6f, 2.0f, 200.0f},
        {0, 0, 0, 0},
        {-200.0f, 1.5f, 1.0f, 0},
        {20.0f, 0.6f, 2.0f, 200.0f},
        {20.0f, 0.6f, 2.0f, 200.0f},
        {0, 0, 0, 0},
    };
    for (int32_t row = 0; row < 9; ++row) {
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(g_terrainParams[row][i], rows[row][i]) << row << " " << i;
        EXPECT_EQ(g_terrainParams[row][4], 0.0f);
        EXPECT_EQ(g_terrainParams[row][5], 0.0f);
    }
    g_terrainParams[3][0] = 33.0f;  // the rows are set once
    g_terrainPanelSizeX = 3;        // the panel never keeps size 3
    frame();
    EXPECT_EQ(g_terrainParams[3][0], 33.0f);
    EXPECT_EQ(g_terrainPanelSizeX, 4);
    frame();
    EXPECT_NE(find("size X (1=512m) = 4"), nullptr);

    frames(60);
    const uint32_t seed = g_terrainPanelSeed;
    click("Randomize");
    EXPECT_NE(g_terrainPanelSeed, seed);
    EXPECT_NE(g_terrainPanelSeed, 0u);

    // Closed: only the label and its button are laid out, no panel.
    frames(60);
    click("New terrain...");
    EXPECT_EQ(g_terrainPanelOpen, 0);
    EXPECT_EQ(laidOutThisFrame(), 2);
    EXPECT_TRUE(g_gui.drawPanels.empty());
    frame();
    EXPECT_EQ(laidOutThisFrame(), 2);
    click("New terrain...");
    EXPECT_EQ(g_terrainPanelOpen, 1);
    EXPECT_EQ(g_gui.drawPanels.size(), 1u);
}

TEST_F(TerrainPanel, FractalTypesWriteTheirViewAndPreviewIt)
{
    g_terrainPanelSizeX = g_terrainPanelSizeY = 1;
    frames(30);
    click("Mandelbrot fractal");
    ASSERT_EQ(g_terrainPanelType, 3);
    EXPECT_EQ(g_fractalView.kind, 0u);
    EXPECT_FLOAT_EQ(g_fractalView.span, seriesExp(-5.0f) * 4.0f);
    EXPECT_EQ(g_terrainPreview.sizeX, kTerrainPreviewSize);
    EXPECT_EQ(g_terrainPreview.sizeY, kTerrainPreviewSize);
    // The frame, then one rectangle per preview sample.
    const uint32_t quads = 1 + kTerrainPreviewSize * kTerrainPreviewSize;
    EXPECT_GE(r.drawBins[0].size(), quads * 6u);
    EXPECT_GT(verticesOfColour(0, 0xFF00FF00u), 0u);

    // The preview is recomputed only when the view changes.
    g_terrainPreview.samples.first[0] = 1;
    frame();
    EXPECT_EQ(g_terrainPreview.samples.first[0], 1u);
    g_fractalView.paramX = 0.25f;
    frame();
    EXPECT_NE(g_terrainPreview.samples.first[0], 1u);

    // The held button inside the preview moves the centre by a quarter span
    // right and a quarter span up: the preview spans 0.32 x 0.4 from (0.7, 0.6).
    const float span = g_fractalView.span, cx = g_fractalView.centreX, cy = g_fractalView.centreY;
    g_mouseX = 940, g_mouseY = 560;
    g_mouseDown[0] = 1;
    frame();
    g_mouseDown[0] = 0;
    EXPECT_NEAR(g_fractalView.centreX - cx, span * 0.25f, span * 1e-3f);
    EXPECT_NEAR(g_fractalView.centreY - cy, -span * 0.25f, span * 1e-3f);
    g_mouseX = 100;  // outside: nothing moves
    g_mouseDown[0] = 1;
    const float cx2 = g_fractalView.centreX;
    frame();
    g_mouseDown[0] = 0;
    EXPECT_EQ(g_fractalView.centreX, cx2);

    click("Apply");
    const Buffer& b = g_terrainRecipe;
    ASSERT_EQ(b.size(), 92u);
    EXPECT_EQ(wordAt(b, 24), 3u);
    EXPECT_EQ(memcmp(&b.bytes[52], &g_fractalView, sizeof(FractalView)), 0);
    EXPECT_EQ(wordAt(b, 52), 0u);
    EXPECT_EQ(mainScene->terrain.sizeX, 512u);

    const struct {
        const char* name;
        int32_t type;
        uint32_t kind;
    } cases[] = {{"absolute div fractal", 6, 1}, {"z^3+C fractal", 7, 2}, {"Mandelbrot fractal", 3, 0}};
    for (const auto& c : cases) {
        click(c.name);
        EXPECT_EQ(g_terrainPanelType, c.type);
        EXPECT_EQ(g_fractalView.kind, c.kind) << c.name;
    }
}

// A size chosen after the iterations: the panel writes no more iterations
// than a record of that size and kind may cost, so the replay takes it.
TEST_F(TerrainPanel, FractalIterationsStayWithinTheCostOfTheSize)
{
    frames(30);
    click("Mandelbrot fractal");
    ASSERT_EQ(g_terrainPanelType, 3);
    g_fractalView.maxIterations = kMaxFractalIterations;
    g_fractalView.centreX = 50.0f;  // every point escapes at once: a cheap replay
    g_terrainPanelSizeX = g_terrainPanelSizeY = 4;
    click("Apply");
    const Buffer& b = g_terrainRecipe;
    ASSERT_EQ(b.size(), 92u);
    EXPECT_EQ(wordAt(b, 56), fractalIterationCap(0, 4, 4));
    EXPECT_EQ(fractalIterationCap(0, 4, 4), 256u);
    EXPECT_EQ(mainScene->terrain.sizeX, 2048u) << "the record was replayed";
    // The slider offers no more either.
    frames(3);
    EXPECT_LE(g_fractalView.maxIterations, 256u);
}

// The panel offers sizes up to 4 x 4 for every type; a DLA map that large
// costs more than the recipe reader takes, so Apply halves its longer side
// until it fits, and the record it writes replays into a terrain of that
// size (a refused record would have left the world with no terrain).
TEST_F(TerrainPanel, ADlaMapPastItsCostIsMadeSmallerOnApply)
{
    struct Row {
        int32_t sizeX, sizeY, wroteX, wroteY;
    };
    const Row rows[] = {{4, 4, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}, {1, 1, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sizeX) + " x " + std::to_string(row.sizeY));
        g_terrainPanelType = 4;
        g_terrainPanelSizeX = row.sizeX;
        g_terrainPanelSizeY = row.sizeY;
        click("Apply");
        const Buffer& b = g_terrainRecipe;
        ASSERT_GE(b.size(), 28u);
        EXPECT_EQ(wordAt(b, 24), 4u);  // the type
        EXPECT_EQ(wordAt(b, 8), (uint32_t)row.wroteX);
        EXPECT_EQ(wordAt(b, 12), (uint32_t)row.wroteY);
        const TerrainGrid& world = mainScene->terrain;
        EXPECT_EQ(world.sizeX, 512u * (uint32_t)row.wroteX);
        EXPECT_EQ(world.sizeY, 512u * (uint32_t)row.wroteY);
    }
}
