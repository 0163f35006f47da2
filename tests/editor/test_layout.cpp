// Every screen, panel, dialog and tool of the editor laid out at 1024x768,
// 1280x720, 1366x768 and 1920x1080, in every state the screens can be
// brought to (wheel tables of one to twelve wheels among them): no two
// widgets of one frame overlap, every widget lies on the screen, a number
// field's caption fits its box, a button's caption as drawn fits the button,
// and no drawn text leaves the screen.
#include "editor_ui_harness.h"

#include "editor/editorui.h"
#include "editor/jointdialog.h"
#include "scenes/levelfile.h"
#include "scenes/records.h"
#include "editor/operations.h"
#include "editor/panels.h"
#include "editor/textpanel.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

using namespace edui;

namespace {

struct Box {
    std::string name;
    float x0, y0, x1, y1;
};

std::string describe(const GuiWidget& w)
{
    std::string name = w.kind == kGuiNumberField ? w.label : w.text;
    if (w.kind == kGuiTextField) name = "field '" + w.text + "'";
    return name;
}

// The widgets laid out in the last frame: one more frame is run, and those
// whose age rose (or stayed at the top) were laid out in it.
std::vector<std::pair<int64_t, GuiWidget*>> widgetsOfOneFrame()
{
    // Widgets that moved slide to their places: the frames run until none moves.
    for (int i = 0; i < 200; ++i) {
        std::map<int64_t, vec3> at;
        for (auto& [id, w] : g_gui.widgets) at[id] = w.pos;
        tick();
        bool still = true;
        for (auto& [id, w] : g_gui.widgets) {
            auto it = at.find(id);
            if (it != at.end() && !(it->second == w.pos)) still = false;
        }
        if (still) break;
    }
    std::map<int64_t, int32_t> before;
    for (auto& [id, w] : g_gui.widgets) before[id] = w.age;
    tick();
    std::vector<std::pair<int64_t, GuiWidget*>> out;
    for (auto& [id, w] : g_gui.widgets) {
        auto it = before.find(id);
        const int32_t was = it == before.end() ? 0 : it->second;
        if (w.age > was || (w.age == 60 && was == 60)) out.push_back({id, &w});
    }
    return out;
}

Box boxOf(GuiWidget& w)
{
    const float width = w.kind == kGuiNumberField ? w.minWidth : widgetWidth(w);
    return Box{describe(w), w.pos.x, w.pos.y, w.pos.x + width, w.pos.y + w.height};
}

// Problems of one frame's layout, one line each.
std::vector<std::string> layoutProblems()
{
    std::vector<std::string> problems;
    const float W = (float)g_renderer->renderWidth, H = (float)g_renderer->renderHeight;
    const float px = 0.5f / W, py = 0.5f / H;  // half a pixel of slack
    auto widgets = widgetsOfOneFrame();
    std::vector<Box> boxes;
    for (auto& [id, w] : widgets) {
        Box b = boxOf(*w);
        boxes.push_back(b);
        if (b.x0 < -px || b.y0 < -py || b.x1 > 1.0f + px || b.y1 > 1.0f + py) {
            std::ostringstream s;
            s << "off screen: '" << b.name << "' at (" << b.x0 * W << ", " << b.y0 * H << ")-(" << b.x1 * W << ", "
              << b.y1 * H << ")";
            problems.push_back(s.str());
        }
        if (w->kind == kGuiNumberField) {
            // The caption sits in the box left of the value, half an advance in.
            GuiWidget probe = *w;
            const float field = widgetWidth(probe);
            const int32_t g = std::max(7, (int32_t)(0.6 * (double)w->height * (double)H));
            const float a = g_renderer->textAdvance((float)g);
            const float need = ((float)w->label.size() + 0.5f) * a;
            if (need > w->minWidth - field + px)
                problems.push_back("caption past its box: '" + w->label + "'");
        }
    }
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t k = i + 1; k < boxes.size(); ++k) {
            const Box& a = boxes[i];
            const Box& b = boxes[k];
            const float ox = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
            const float oy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            if (ox > 2.0f * px && oy > 2.0f * py) {
                std::ostringstream m;
                m << "overlap: '" << a.name << "' x " << a.x0 * W << ".." << a.x1 * W << " and '" << b.name << "' x "
                  << b.x0 * W << ".." << b.x1 * W << ", y " << std::max(a.y0, b.y0) * H;
                problems.push_back(m.str());
            }
        }
    // The two tool columns of the main panels keep their buttons one under
    // the other, whatever sub-panel or dialog is open.
    if (ed_editorMode == kEdModeMain) {
        static const char* const kColumns[2][16] = {
            {"game editor", "File", "Quit editor(ESC)", "Undo(BKSP)", "Redo", "Duplicate sel(F)",
             "Delete by click(del)", "Delete selected", "merge selected", "subtract", "Camera jump", "Play!(tab)",
             "Replay", "Publish", nullptr},
            {"sel by click(R)", "clear sel(T)", "move XY(1)", "Rotate Z(4)", "Scale...(7)", "axis-align...",
             "Materials...", "Edit properties", "New road dot (g)", "edit road props", "Edit/delete joint",
             "Set mission", "Add...", "View options", nullptr},
        };
        for (const auto& column : kColumns) {
            const GuiWidget* first = nullptr;
            for (const char* const* c = column; *c; ++c) {
                const GuiWidget* w = nullptr;
                for (auto& [id, x] : widgets)
                    if (x->kind == kGuiButton && x->text == *c) w = x;
                if (!w) {
                    problems.push_back(std::string("missing from its column: '") + *c + "'");
                    continue;
                }
                if (!first) first = w;
                else if (std::fabs(w->pos.x - first->pos.x) > px) {
                    std::ostringstream m;
                    m << "out of its column: '" << *c << "' at x " << w->pos.x * W << ", the column at "
                      << first->pos.x * W;
                    problems.push_back(m.str());
                }
            }
        }
    }
    // Captions as drawn: every glyph that lies on the row of a button or a
    // checkbox and starts inside it ends inside it (the renderer puts text
    // on whole pixels: a pixel of slack).
    for (uint32_t bin = kFontBinFirst; bin < kDrawBinCount; ++bin) {
        const arcvector<DrawVertex>& list = g_renderer->drawBins[bin];
        for (uint32_t v = 0; v + 5 < list.size(); v += 6) {  // a glyph: two triangles
            float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
            for (uint32_t k = 0; k < 6; ++k) {
                x0 = std::min(x0, list[v + k].x);
                x1 = std::max(x1, list[v + k].x);
                y0 = std::min(y0, list[v + k].y);
                y1 = std::max(y1, list[v + k].y);
            }
            for (auto& [id, w] : widgets) {
                if (w->kind != kGuiButton && w->kind != kGuiCheckbox) continue;
                const Box b = boxOf(*w);
                if (x0 < b.x0 - px || x0 >= b.x1 || y0 < b.y0 - py || y1 > b.y1 + py) continue;
                // Only the captions' own letters (a message drawn over the
                // button has black ones).
                if ((list[v].colour & 0xFFFFFFu) != 0xFFE020u) continue;
                if (x1 > b.x1 + 2.0f * px) {
                    std::ostringstream m;
                    m << "caption past its button: '" << b.name << "' ends at x " << x1 * W << ", the button at "
                      << b.x1 * W;
                    problems.push_back(m.str());
                }
            }
        }
    }
    std::sort(problems.begin(), problems.end());
    problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
    // Text of every kind (widgets, labels, free texts, messages, tooltips):
    // every glyph lies on the screen.
    for (uint32_t bin = kFontBinFirst; bin < kDrawBinCount; ++bin) {
        const arcvector<DrawVertex>& list = g_renderer->drawBins[bin];
        for (uint32_t v = 0; v < list.size(); ++v) {
            const DrawVertex& d = list[v];
            if (d.x < -px || d.x > 1.0f + px || d.y < -py || d.y > 1.0f + py) {
                std::ostringstream s;
                s << "text off screen at (" << d.x * W << ", " << d.y * H << ") in bin " << bin;
                problems.push_back(s.str());
                break;
            }
        }
    }
    return problems;
}

struct State {
    const char* name;
    std::function<void(const Fixture&)> enter;
};

void main(int32_t tool)
{
    ed_editorMode = kEdModeMain;
    ed_tool = tool;
}

void selectOnly(int32_t item)
{
    clearSelection();
    setItemSelected(item, true);
}

int32_t poseItem(int32_t pose) { return -2 - pose; }

// A body with n wheels: the car's four, less the ones removed or with
// copies of its first wheel added.
void carWithWheels(const Fixture& fx, int32_t n)
{
    APHYSOBJ& body = mainScene->objs[(uint32_t)fx.carBody];
    while (wheelCount(body) > n) ASSERT_EQ(run(Cmd(CMD_REMOVE_WHEEL).i(fx.carBody).u(0)), EDIT_OK);
    while (wheelCount(body) < n) {
        Cmd copy(CMD_SET_WHEELS);
        copy.u(0).i(fx.carBody).i(-1);
        writeWheelSuspension(*nthWheel(body, 0), copy.b);
        copy.i(-2);
        ASSERT_EQ(run(copy), EDIT_OK);
    }
    selectOnly(fx.carBody);
    ed_editorMode = kEdModeWheels;
}

const std::string kLongText =
    "Error: cannot load /a/rather/long/folder/name/that/an/author/keeps/levels/in/"
    "and/a/level/named/with/many/words/so/that/the/line/is/long.zql: level scene: value not finite or out of range";

std::vector<State> states()
{
    std::vector<State> s;
    s.push_back({"main, nothing chosen", [](const Fixture&) { main(kToolNone); }});
    s.push_back({"main, one object selected", [](const Fixture& fx) {
                     main(kToolSelectByClick);
                     selectOnly(fx.cubes[0]);
                 }});
    const std::pair<const char*, int32_t> tools[] = {
        {"File", kToolFile},           {"Camera jump", kToolCameraJump},   {"move one axis", kToolMoveAxis},
        {"Scale", kToolScale},         {"axis-align", kToolAxisAlign},     {"Materials", kToolMaterials},
        {"Fake texture", kToolFakeTexture}, {"New road dot", kToolNewRoadDot}, {"select road", kToolSelectRoad},
        {"Add...", kToolAdd},          {"Add vehicle...", kToolAddVehicle}, {"Add trigger", kToolAddTrigger},
        {"View options", kToolViewOptions}, {"Edit camera", kToolEditCamera}, {"Unmerge", kToolUnmerge},
        {"select rect", kToolSelectRect}, {"Delete by click", kToolDeleteByClick},
        {"Edit/delete joint, none chosen", kToolEditJoint}, {"Edit properties, nothing selected", kToolEditProperties},
    };
    for (const auto& [name, tool] : tools) {
        const int32_t t = tool;
        s.push_back({name, [t](const Fixture&) { main(t); }});
    }
    s.push_back({"Edit properties of an object", [](const Fixture& fx) {
                     main(kToolEditProperties);
                     selectOnly(fx.cubes[1]);
                 }});
    s.push_back({"Edit properties of a script pose", [](const Fixture& fx) {
                     main(kToolEditProperties);
                     selectOnly(poseItem(fx.pose1));
                 }});
    s.push_back({"Edit properties of a trigger", [](const Fixture& fx) {
                     main(kToolEditProperties);
                     g_gamePlay.helperPoses[(uint32_t)fx.linkedPair].pairFlag = 1;
                     selectOnly(poseItem(fx.linkedPair));
                 }});
    s.push_back({"edit road props", [](const Fixture& fx) {
                     main(kToolRoadProps);
                     selectOnly(poseItem(fx.road));
                 }});
    s.push_back({"Set mission", [](const Fixture& fx) {
                     main(kToolSetMission);
                     selectOnly(fx.cubes[2]);
                 }});
    s.push_back({"joint dialog", [](const Fixture& fx) {
                     main(kToolEditJoint);
                     ed_selectedJoint = (int32_t)fx.armJoint;
                 }});
    // More programs than fit beside the motor: the columns are paged.
    for (int32_t programs : {1, 4, 9}) {
        for (int32_t first : {0, 99}) {
            if (programs == 1 && first != 0) continue;
            static std::string names[6];
            std::string& name = names[(programs == 1 ? 0 : programs == 4 ? 1 : 3) + (first ? 1 : 0)];
            name = "joint dialog with " + std::to_string(programs) + " programs" + (first ? ", the last shown" : "");
            s.push_back({name.c_str(), [programs, first](const Fixture& fx) {
                             main(kToolEditJoint);
                             ed_selectedJoint = (int32_t)fx.armJoint;
                             arcvector<JointProgram>& list = g_gamePlay.jointMotors[fx.armJoint].programs;
                             while ((int32_t)list.size() < programs) list.pushDefault();
                             while ((int32_t)list.size() > programs) list.erase(list.size() - 1);
                             ed_firstProgramColumn = first;
                         }});
        }
    }
    s.push_back({"Camera jump with a long status message", [](const Fixture&) {
                     main(kToolCameraJump);
                     showEditorMessage(kLongText.c_str());
                 }});
    s.push_back({"a long tooltip over the tool column", [](const Fixture&) {
                     main(kToolNone);
                     tick(2);
                     GuiWidget* w = widget("edit road props");
                     ASSERT_NE(w, nullptr);
                     pointAtWidget(*w);
                     tick(200);
                     ASSERT_FALSE(g_gui.shownTooltip.empty());
                 }});
    s.push_back({"terrain editor", [](const Fixture&) { ed_editorMode = kEdModeTerrain; }});
    s.push_back({"script editor", [](const Fixture& fx) {
                     selectOnly(poseItem(fx.pose1));
                     ed_editorMode = kEdModeScript;
                 }});
    s.push_back({"script editor with a long message", [](const Fixture& fx) {
                     selectOnly(poseItem(fx.pose1));
                     ed_editorMode = kEdModeScript;
                     setEditText("");
                     tick(2);
                     ed_scriptMessage[0] = kLongText + " " + kLongText;
                 }});
    for (int32_t n : {12, 8, 4, 3, 2, 1})
        s.push_back({n == 12  ? "wheels, twelve"
                     : n == 8 ? "wheels, eight"
                     : n == 4 ? "wheels, four"
                     : n == 3 ? "wheels, three"
                     : n == 2 ? "wheels, two"
                              : "wheels, one",
                     [n](const Fixture& fx) { carWithWheels(fx, n); }});
    s.push_back({"wheels, twelve, last page", [](const Fixture& fx) {
                     carWithWheels(fx, 12);
                     tick(2);
                     // Paged by "wheels >>" as far as it goes (all twelve
                     // may fit on a wide screen, and then it is not shown).
                     for (int k = 0; k < 12 && widget("wheels >>") && widget("wheels >>")->enabled; ++k)
                         ASSERT_TRUE(click("wheels >>"));
                 }});
    s.push_back({"wheels with a help row", [](const Fixture& fx) {
                     carWithWheels(fx, 4);
                     tick(2);
                     // The longest help text: the row of "wheel mass".
                     GuiWidget* row = widget("wheel mass");
                     ASSERT_NE(row, nullptr);
                     pointAtWidget(*row);
                 }});
    s.push_back({"vehicle settings of a car", [](const Fixture& fx) {
                     selectOnly(fx.carBody);
                     ed_editorMode = kEdModeVehicle;
                 }});
    s.push_back({"vehicle settings with a long tooltip", [](const Fixture& fx) {
                     selectOnly(fx.carBody);
                     ed_editorMode = kEdModeVehicle;
                     tick(2);
                     GuiWidget* w = widget("Stop behind other vehicle");
                     ASSERT_NE(w, nullptr);
                     pointAtWidget(*w);
                     tick(200);
                     ASSERT_FALSE(g_gui.shownTooltip.empty());
                 }});
    s.push_back({"vehicle settings of a plain cube", [](const Fixture& fx) {
                     selectOnly(fx.cubes[0]);
                     ed_editorMode = kEdModeVehicle;
                 }});
    s.push_back({"publish", [](const Fixture&) { ed_editorMode = kEdModePublish; }});
    s.push_back({"return from play", [](const Fixture&) {
                     ed_playChanges = 3;
                     ed_editorMode = kEdModeReturnFromPlay;
                 }});
    s.push_back({"driver camera", [](const Fixture&) { ed_editorMode = kEdModeDriverCamera; }});
    return s;
}

void checkEveryState(int32_t width, int32_t height)
{
    enterEditor();
    DesktopSize screen(width, height);
    ASSERT_EQ(g_renderer->renderWidth, width / 3 * 3);  // the renderer keeps whole thirds
    ASSERT_EQ(g_renderer->renderHeight, height);
    std::vector<std::string> all;
    for (const State& st : states()) {
        const Fixture fx = buildFixture();
        clearSelection();
        ed_selectedJoint = -1;
        ed_playChanges = 0;
        g_statusMessages.clear();
        std::memset(g_statusCounters, 0, sizeof g_statusCounters);
        resetGuiState(g_gui);
        g_mouseX = width / 2;
        g_mouseY = height / 2;
        st.enter(fx);
        if (::testing::Test::HasFatalFailure()) return;
        tick(3);
        // The state was reached: its panel shows a widget of its own.
        static const std::map<std::string, std::string> kShows = {
            {"File", "Save As"}, {"Camera jump", "top view"}, {"Add...", "Add new road"},
            {"Add vehicle...", "vehicle index"}, {"View options", "Ambient occlusion"}, {"Materials", "click on mesh"},
            {"Edit properties of an object", "edit wheels"}, {"Edit properties of a script pose", "edit script"},
            {"Edit properties of a trigger", "Channel"}, {"edit road props", "hf bump"}, {"Set mission", "Any target"},
            {"joint dialog", "move point A"}, {"terrain editor", "New terrain..."}, {"script editor", "Apply"},
            {"wheels, four", "Remove\x04"}, {"wheels, three", "Remove\x03"}, {"wheels, two", "Remove\x02"},
            {"wheels, one", "Remove\x01"}, {"wheels, twelve", "Remove\x01"}, {"wheels, eight", "Remove\x01"},
            {"wheels, twelve, last page", "Remove\x0c"}, {"wheels with a help row", "Help:"},
            {"vehicle settings of a car", "Stop behind other vehicle"}, {"vehicle settings of a plain cube", "make vehicle"},
            {"publish", "Cancel"}, {"return from play", "Save camera works"}, {"driver camera", "Save"},
            {"New road dot", "on terrain"}};
        auto expect = kShows.find(st.name);
        if (expect != kShows.end()) {
            EXPECT_TRUE(shown(expect->second)) << st.name << ": no '" << expect->second << "'";
        }
        for (const std::string& p : layoutProblems()) all.push_back(std::string(st.name) + ": " + p);
        resetInput();
        g_mouseX = width / 2;
        g_mouseY = height / 2;
    }
    std::ostringstream s;
    for (const std::string& p : all) s << "  " << p << "\n";
    EXPECT_TRUE(all.empty()) << width << "x" << height << ", " << all.size() << " problems:\n" << s.str();
    ed_editorMode = kEdModeMain;
    ed_tool = kToolNone;
}

}  // namespace

TEST(EditorLayout, EveryPanelFitsAt1024x768) { checkEveryState(1024, 768); }

TEST(EditorLayout, EveryPanelFitsAt1280x720) { checkEveryState(1280, 720); }

TEST(EditorLayout, EveryPanelFitsAt1366x768) { checkEveryState(1366, 768); }

TEST(EditorLayout, EveryPanelFitsAt1920x1080) { checkEveryState(1920, 1080); }

// A level that cannot be loaded is reported once, with its name.
TEST(EditorMessages, AFailedLoadIsReportedOnce)
{
    enterEditor();
    EXPECT_NE(editorLoadLevel("/nonexistent/level.zql"), LEVEL_OK);
    std::vector<std::string> shown;
    for (const auto& [text, slot] : g_statusMessages)
        if (slot != 0) shown.push_back(text);
    ASSERT_EQ(shown.size(), 1u) << shown.front() << " / " << shown.back();
    EXPECT_EQ(shown[0], "Error: cannot load /nonexistent/level.zql: " + levelStatusText(LEVEL_CANNOT_READ));
}

// A message too long for its line starts further left, then takes smaller
// letters, and at the smallest gives up the middle of its text; a short one
// keeps its place.
TEST(EditorMessages, LongMessagesStayOnTheScreen)
{
    const StatusLine shortLine = statusLineFor("Error: too many objects.", 1278, 1);
    EXPECT_EQ(shortLine.x, 0.3f);
    EXPECT_EQ(shortLine.size, 15.0f);
    EXPECT_EQ(shortLine.text, "Error: too many objects.");
    for (size_t n : {90u, 140u, 400u}) {
        const std::string text(n, 'x');
        for (int32_t width : {1278, 1920, 1024}) {
            const StatusLine line = statusLineFor(text, width, 1);
            const int32_t cell = (int32_t)(line.size + 1.0f);
            const float right = line.x + (float)line.text.size() * (float)((2 * cell + 2) / 3) / (float)width;
            EXPECT_LE(right, 1.0f) << n << " characters at " << width;
            EXPECT_GE(line.size, 9.0f);
            if (line.text.size() < n) {
                EXPECT_NE(line.text.find("..."), std::string::npos);
            }
        }
    }
    EXPECT_LT(statusLineFor(std::string(90, 'x'), 1278, 1).x, 0.3f);
    EXPECT_EQ(statusLineFor(std::string(90, 'x'), 1278, 1).text.size(), 90u) << "moved left, nothing left out";
}

// The widgets' text is as tall as the GUI makes it for the window: a glyph
// of 0.6 of a box that is 0.02 of the screen height, so that the letters of
// a 1080-line screen are half as tall again as those of a 720-line one.
// Measured on the drawn frame: the rows of a button that hold text colour.
TEST(EditorLayout, TextGrowsWithTheWindow)
{
    int32_t rows[2] = {};
    const int32_t sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (int k = 0; k < 2; ++k) {
        enterEditor();
        DesktopSize screen(sizes[k][0], sizes[k][1]);
        resetGuiState(g_gui);
        g_mouseX = g_mouseY = 0;
        tick(40);  // fully faded in
        g_renderer->frame();
        const std::vector<uint32_t> pixels = readFrame();
        const GuiWidget* w = widget("Publish");
        ASSERT_NE(w, nullptr);
        const int32_t W = g_renderer->renderWidth, H = g_renderer->renderHeight;
        GuiWidget copy = *w;
        const int32_t x0 = (int32_t)(w->pos.x * (float)W), x1 = (int32_t)((w->pos.x + widgetWidth(copy)) * (float)W);
        const int32_t y0 = (int32_t)(w->pos.y * (float)H), y1 = (int32_t)((w->pos.y + w->height) * (float)H);
        for (int32_t y = y0; y <= y1 && y < H; ++y) {
            bool text = false;
            for (int32_t x = x0; x <= x1 && x < W; ++x) {
                const uint32_t p = pixels[(size_t)y * W + x];
                const uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                text = text || (r > 170 && g > 150 && b < 110);  // the text's yellow on the grey box
            }
            rows[k] += text;
        }
    }
    EXPECT_GE(rows[0], 5) << "720 lines";
    EXPECT_LE(rows[0], 9);
    EXPECT_GE(rows[1] * 10, rows[0] * 14) << "1080 lines: " << rows[1] << " rows against " << rows[0];
}
