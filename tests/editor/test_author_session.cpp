// An author's session from start to end, at 1280x720, by clicks, keys and
// drags on the editor's screen: a car built from cubes of wood, four wheels
// added and one taken off, a joint, a road of three points, a script pose,
// the trailer moved and scaled, every step undone and redone, saved, "Quit
// editor", opened again as `--editor file` opens it, then in a process of
// its own (opened, played and come back to through the backup that
// "Play!(tab)" keeps) and in the program itself. The world overlay shows at
// every step what the author acts on; with ORVANTHE_EDITOR_SHOTS set to a
// folder, every step leaves a JPEG there.
#include "editor_ui_harness.h"

#include "app/program_run_util.h"

#include "app/filedialog.h"
#include "app/playcamera.h"
#include "app/winmain.h"
#include "core/image.h"
#include "editor/editorui.h"
#include "editor/operations.h"
#include "editor/textpanel.h"
#include "editor/worldoverlay.h"
#include "physics/aphys.h"
#include "roads/textures.h"
#include "scenes/levelfile.h"
#include "vehicles/gameplay.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace edui;

namespace {

// The program's texture provider reading the show's folder, for the length
// of a test; the renderer's slots are loaded again afterwards.
struct ShowTextures {
    void (*savedLoader)(int32_t) = g_loadTextureSlot;
    char savedFolder[4096] = {};
    ShowTextures()
    {
        if (!getcwd(savedFolder, sizeof savedFolder)) savedFolder[0] = 0;
        EXPECT_EQ(chdir(SHOW_DIR), 0) << SHOW_DIR;
        installTextureProvider();
        for (int32_t slot = 0; slot < (int32_t)kTextureSlotCount; ++slot) g_renderer->setTexture(slot, Image());
    }
    ~ShowTextures()
    {
        if (savedFolder[0]) {
            EXPECT_EQ(chdir(savedFolder), 0);
        }
        g_loadTextureSlot = savedLoader;
        for (int32_t slot = 0; slot < (int32_t)kTextureSlotCount; ++slot) g_renderer->setTexture(slot, Image());
    }
};

Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frame as drawn, written as step N's JPEG when the folder is given.
void shot(const char* name)
{
    // Widgets of the step before fade out first.
    tick(61);
    g_renderer->frame();
    const std::vector<uint32_t> pixels = readFrame();
    const char* folder = std::getenv("ORVANTHE_EDITOR_SHOTS");
    if (!folder || !folder[0]) return;
    const int32_t w = g_renderer->renderWidth, h = g_renderer->renderHeight;
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3 + 0] = (uint8_t)(pixels[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(pixels[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)pixels[i];
    }
    const std::string path = std::string(folder) + "/" + name + ".jpg";
    EXPECT_TRUE(writeJpegRgb(path.c_str(), 90, (uint32_t)w, (uint32_t)h, rgb.data())) << path;
}

// Overlay triangles of this colour in the first bin that cover the screen
// point of a world position (within `slack` pixels of a triangle's box).
int32_t overlayCoverage(uint32_t colour, const vec3& at, float slack = 2.0f)
{
    int32_t x, y;
    if (!screenPoint(at, x, y)) return 0;
    const float W = (float)g_renderer->renderWidth, H = (float)g_renderer->renderHeight;
    const arcvector<DrawVertex>& bin = g_renderer->drawBins[0];
    int32_t n = 0;
    for (uint32_t v = 0; v + 2 < bin.size(); v += 3) {
        if (bin[v].colour != colour) continue;
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        for (uint32_t k = 0; k < 3; ++k) {
            x0 = std::min(x0, bin[v + k].x * W);
            x1 = std::max(x1, bin[v + k].x * W);
            y0 = std::min(y0, bin[v + k].y * H);
            y1 = std::max(y1, bin[v + k].y * H);
        }
        if ((float)x >= x0 - slack && (float)x <= x1 + slack && (float)y >= y0 - slack && (float)y <= y1 + slack) ++n;
    }
    return n;
}

// The author flies the camera so that "Add..." puts the next shape at `at`,
// and back to the view.
Transform g_view;
void flyToAddAt(const vec3& at)
{
    ed_camera.basis.pos = at - ed_camera.basis.z * 4.0f;
    ed_camera.published = ed_camera.basis;
    tick();
}
void flyBack()
{
    ed_camera.basis = g_view;
    ed_camera.published = g_view;
    tick();
}

// A camera frame at `from` looking at `to`, level (x right, y up, z ahead).
Transform lookingAt(const vec3& from, const vec3& to)
{
    Transform t;
    t.z = normalized(to - from);
    t.x = normalized(cross(vec3(0.0f, 1.0f, 0.0f), t.z));
    t.y = cross(t.z, t.x);
    t.pos = from;
    return t;
}

int32_t newestObject()
{
    for (int32_t i = (int32_t)mainScene->objs.size() - 1; i >= 0; --i)
        if (mainScene->objs[(uint32_t)i].state != APHYSOBJ::Empty) return i;
    return -1;
}

// A text field of the wheel table: the field on the row of `rowLabel`, in
// column `column` (fields of that row, left to right).
GuiWidget* wheelCell(const char* rowLabel, int32_t column)
{
    GuiWidget* label = widget(rowLabel);
    if (!label) return nullptr;
    std::vector<GuiWidget*> row;
    for (auto& [id, w] : g_gui.widgets)
        if (w.laidOutFrame == g_gui.frameCounter && w.kind == kGuiTextField && std::fabs(w.pos.y - label->pos.y) < 0.002f) row.push_back(&w);
    std::sort(row.begin(), row.end(), [](GuiWidget* a, GuiWidget* b) { return a->pos.x < b->pos.x; });
    return column < (int32_t)row.size() ? row[(size_t)column] : nullptr;
}

// Clicks a field, clears it one key a frame, types the value and Enter.
void typeIntoField(GuiWidget* field, const std::string& value)
{
    ASSERT_NE(field, nullptr);
    pointAtWidget(*field);
    clickHere();
    for (int k = 0; k < 12; ++k) {
        pushTypedChar(8);
        tick();
    }
    for (char c : value) {
        pushTypedChar((uint8_t)c);
        tick();
    }
    pushTypedChar(13);
    tick();
    EXPECT_EQ(field->text, value);
}

std::string makeFolder()
{
    char dir[] = "/tmp/orv_authorXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

// The author's view: above and behind the building spot, looking down.
void authorView()
{
    ed_camera = FlyCamera(vec3(1.5f, 4.5f, -6.0f));
    Transform& b = ed_camera.basis;
    for (vec3* axis : {&b.x, &b.y, &b.z}) rotateByRotationVector(*axis, vec3(-0.5f, 0.0f, 0.0f));
    ed_camera.published = b;
    ed_camera.moveSpeed = 0.0f;
    g_view = b;
}

// The editor's files (levels, backup, replay) in the session's folder.
void useFolder(const std::string& folder)
{
    std::snprintf(g_sceneFolder, sizeof g_sceneFolder, "%s", folder.c_str());
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s/editorbackup.dat", folder.c_str());
    std::snprintf(g_dataFolder, sizeof g_dataFolder, "%s", folder.c_str());
}

constexpr const char* kReopenVariable = "ORVANTHE_AUTHOR_LEVEL";

// This test program started again on the saved level, for the part of the
// session that a new process of the program sees; its exit status.
int runInAFreshProcess(const std::string& level)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(std::string(kReopenVariable) + "=" + level);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=AuthorSession.ReopenedInAFreshProcessPlayedAndBack";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Clicks "Undo(BKSP)" while it is enabled, the states after frames, the
// newest first.
std::vector<Bytes> undoAll()
{
    std::vector<Bytes> states{currentSceneStream()};
    for (int k = 0; k < 40 && widget("Undo(BKSP)") && widget("Undo(BKSP)")->enabled; ++k) {
        if (!click("Undo(BKSP)")) break;
        tick(2);
        states.push_back(currentSceneStream());
    }
    return states;
}

int32_t materialNamed(const char* name)
{
    for (int32_t m = 0; m < g_materialCount; ++m)
        if (g_materials[m].name && std::string(g_materials[m].name) == name) return m;
    return -1;
}

uint32_t liveJoints()
{
    uint32_t n = 0;
    for (const APHYSJOINT& j : mainScene->joints) n += (j.flags & APHYSJOINT::Removed) == 0;
    return n;
}

}  // namespace

TEST(AuthorSession, CarRoadScriptSavedQuitAndOpenedAgain)
{
    enterEditor();
    // The show's textures, as the program has them.
    ShowTextures textures;
    DesktopSize screen(1280, 720);
    authorView();
    const std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    char dataFolder[sizeof g_dataFolder];
    std::memcpy(dataFolder, g_dataFolder, sizeof dataFolder);
    useFolder(folder);
    tick(3);
    const Bytes emptyLevel = currentSceneStream();
    shot("01_empty_level");

    // Wood, a movable material, from the material panel.
    const int32_t wood = materialNamed("wood");
    ASSERT_GE(wood, 0);
    ASSERT_TRUE(g_materials[wood].movable);
    ASSERT_TRUE(click("Materials..."));
    ASSERT_TRUE(click(std::to_string(wood)));
    EXPECT_EQ(ed_material, wood);
    shot("02_material_wood");

    // Two cubes side by side for the body, one behind for a trailer.
    const vec3 left(-0.45f, 1.0f, 0.0f), right(0.45f, 1.0f, 0.0f), trailerAt(0.0f, 1.0f, 1.9f);
    ASSERT_TRUE(click("Add..."));
    for (const vec3& at : {left, right, trailerAt}) {
        flyToAddAt(at);
        ASSERT_TRUE(click("Add cube 1m"));
        flyBack();
    }
    const int32_t trailer = newestObject();
    const int32_t bodyA = trailer - 2, bodyB = trailer - 1;
    for (int32_t i : {bodyA, bodyB, trailer}) {
        const APHYSOBJ& o = mainScene->objs[(uint32_t)i];
        ASSERT_GE(o.state, APHYSOBJ::Sleeping) << "movable";
        ASSERT_EQ(o.ameshes[0].materiali, wood);
    }

    // Both body cubes selected: each shows the selection's green.
    press(19);
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)bodyA].trans.pos + vec3(-0.2f, 0.0f, 0.0f)));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)bodyB].trans.pos + vec3(0.2f, 0.0f, 0.0f)));
    ASSERT_EQ(mainScene->objs[(uint32_t)bodyA].selected, 1);
    ASSERT_EQ(mainScene->objs[(uint32_t)bodyB].selected, 1);
    tick();
    EXPECT_GT(overlayCoverage(0x2000D000u, mainScene->objs[(uint32_t)bodyA].trans.pos), 0);
    EXPECT_GT(overlayCoverage(0x2000D000u, mainScene->objs[(uint32_t)bodyB].trans.pos), 0);
    EXPECT_EQ(overlayCoverage(0x2000D000u, mainScene->objs[(uint32_t)trailer].trans.pos), 0) << "not selected";
    shot("03_two_cubes_selected");

    // "merge selected": one body of two cubes.
    ASSERT_TRUE(click("merge selected"));
    int32_t body = -1;
    for (int32_t i : {bodyA, bodyB})
        if (mainScene->objs[(uint32_t)i].state != APHYSOBJ::Empty) body = i;
    ASSERT_GE(body, 0);
    ASSERT_EQ(mainScene->objs[(uint32_t)body].ameshes.size(), 2u);
    const vec3 bodyAt = mainScene->objs[(uint32_t)body].trans.pos;

    // The body becomes a vehicle: its objects are highlighted in the panel.
    ASSERT_TRUE(click("Edit properties"));
    ASSERT_TRUE(clickWorld(bodyAt));
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_EQ(ed_selection[0], body);
    ASSERT_TRUE(click("vehicle..."));
    ASSERT_TRUE(click("make vehicle"));
    tick();
    EXPECT_GT(overlayCoverage(0x3000A0FFu, bodyAt), 0);
    shot("04_vehicle_panel");
    ASSERT_TRUE(click("Apply & close"));
    ASSERT_GE(mainScene->objs[(uint32_t)body].cari, 0);

    // Four wheels added, placed at the corners, one taken off again.
    ASSERT_TRUE(click("edit wheels"));
    EXPECT_EQ(ed_editorMode, kEdModeWheels);
    GuiWidget* addWheel = widget("Add new wheel");
    ASSERT_NE(addWheel, nullptr);
    const vec3 addAt = addWheel->pos;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(click("Add new wheel"));
        EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)body]), k + 1);
        EXPECT_EQ(widget("Add new wheel")->pos, addAt) << "the button stays where it was";
    }
    const float xs[4] = {-0.9f, 0.9f, -0.9f, 0.9f}, zs[4] = {0.6f, 0.6f, -0.6f, -0.6f};
    for (int32_t w = 0; w < 4; ++w) {
        char text[16];
        std::snprintf(text, sizeof text, "%g", (double)xs[w]);
        typeIntoField(wheelCell("Pos X", w), text);
        std::snprintf(text, sizeof text, "%g", (double)zs[w]);
        typeIntoField(wheelCell("Pos Z", w), text);
    }
    ASSERT_TRUE(click("Apply"));
    EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)body]), 4);
    shot("05_four_wheels");
    ASSERT_TRUE(click(std::string("Remove") + (char)4));
    EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)body]), 3);
    shot("06_one_wheel_removed");
    ASSERT_TRUE(click("Apply & close"));
    EXPECT_EQ(ed_editorMode, kEdModeMain);

    // A joint from the body to the trailer: both selected, "Add joint".
    ASSERT_TRUE(click("clear sel(T)"));
    press(19);
    ASSERT_TRUE(clickWorld(bodyAt));
    ASSERT_TRUE(clickWorld(mainScene->objs[(uint32_t)trailer].trans.pos + vec3(0.0f, 0.3f, 0.0f)));
    ASSERT_EQ(ed_selection.size(), 2u);
    const uint32_t jointsBefore = liveJoints();
    ASSERT_TRUE(click("Add..."));
    ASSERT_TRUE(click("Add joint"));
    ASSERT_EQ(liveJoints(), jointsBefore + 1);
    const APHYSJOINT& joint = mainScene->joints[(uint32_t)ed_createdJoint];
    tick();
    {
        // The joint's lines run from its anchor to both objects.
        int32_t ax, ay;
        ASSERT_TRUE(screenPoint(joint.worldAnchor, ax, ay));
        const uint32_t lineColour = overlayOutlineColour(0x8080u);
        int32_t lines = 0;
        for (uint32_t v = 0; v < g_renderer->drawBins[0].size(); ++v) lines += g_renderer->drawBins[0][v].colour == lineColour;
        EXPECT_GE(lines, 12) << "two lines of two triangles";
    }
    shot("07_joint_to_trailer");

    // A road: "Add new road" (two points) away from the car, a third point
    // by "New road dot (g)" on its continuation.
    ASSERT_TRUE(click("clear sel(T)"));
    ed_camera.basis.pos = g_view.pos + vec3(9.0f, 0.0f, 0.0f);
    ed_camera.published = ed_camera.basis;
    const uint32_t posesBefore = g_gamePlay.helperPoses.size();
    ASSERT_TRUE(click("Add..."));
    ASSERT_TRUE(click("Add new road"));
    ASSERT_EQ(g_gamePlay.helperPoses.size(), posesBefore + 2);
    // The dot goes on past the road's last point (the one that links on to none).
    const bool firstIsLast = g_gamePlay.helperPoses[posesBefore].next == kNoPose;
    const vec3 roadEnd = g_gamePlay.helperPoses[posesBefore + (firstIsLast ? 0 : 1)].position;
    const vec3 roadStart = g_gamePlay.helperPoses[posesBefore + (firstIsLast ? 1 : 0)].position;
    press(34);
    EXPECT_EQ(ed_tool, kToolNewRoadDot);
    const vec3 beyond = roadEnd + normalized(roadEnd - roadStart) * 4.0f;
    ASSERT_TRUE(pointAtWorld(beyond));
    clickHere();
    uint32_t roadPoints = 0;
    for (uint32_t i = posesBefore; i < g_gamePlay.helperPoses.size(); ++i)
        roadPoints += g_gamePlay.helperPoses[i].type == HelperPose::RoadPoint;
    EXPECT_EQ(roadPoints, 3u);
    const vec3 added = g_gamePlay.helperPoses[g_gamePlay.helperPoses.size() - 1].position;
    EXPECT_LT((added - beyond).len(), 1.0f) << "the new point where it was clicked";

    // Seen from the side, above.
    const vec3 roadMiddle = (roadStart + beyond) * 0.5f;
    const vec3 side = normalized(cross(beyond - roadStart, vec3(0.0f, 1.0f, 0.0f)));
    ed_camera.basis = lookingAt(roadMiddle + side * 12.0f + vec3(0.0f, 6.0f, 0.0f), roadMiddle);
    ed_camera.published = ed_camera.basis;
    tick();
    for (const vec3& point : {roadStart, roadEnd, added})
        EXPECT_GT(overlayCoverage(0x20D020FFu, point, 3.0f), 0) << "a road point's marker";
    shot("08_road_three_points");
    flyBack();

    // A script pose by its command (no panel makes one), picked by its
    // marker with "Edit properties", its script typed and applied.
    const vec3 poseAt(-2.2f, 1.2f, 0.5f);
    ASSERT_EQ(run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(poseAt).f(0.0f)), EDIT_OK);
    const uint32_t pose = g_gamePlay.helperPoses.size() - 1;
    ASSERT_TRUE(click("Edit properties"));
    ASSERT_TRUE(clickWorld(poseAt));
    ASSERT_EQ(ed_selection.size(), 1u);
    ASSERT_EQ(ed_selection[0], -2 - (int32_t)pose);
    tick();
    EXPECT_GT(overlayCoverage(0x4000FF00u, poseAt, 3.0f), 0) << "the selected pose's marker";
    shot("09_script_pose_selected");
    ASSERT_TRUE(click("edit script"));
    ASSERT_EQ(ed_editorMode, kEdModeScript);
    // The script builds a box: shown beside the level, never saved in it.
    const std::string script = "addbox(vec3(0.5, 0.5, 0.5), vec3(0, 0.25, 0));";
    setEditText(script.c_str());
    for (int k = 0; k < 200 && !(widget("Apply") && widget("Apply")->enabled); ++k) tick();
    ASSERT_TRUE(click("Apply"));
    const Buffer& source = g_gamePlay.helperPoses[pose].script.source;
    EXPECT_EQ(std::string((const char*)source.bytes.begin(), strnlen((const char*)source.bytes.begin(), source.size())),
              script);
    shot("10_script_applied");
    ASSERT_TRUE(click("Quit script editor"));
    EXPECT_EQ(ed_editorMode, kEdModeMain);

    // The trailer, and the car jointed to it, moved back by "move XY(1)".
    ASSERT_TRUE(click("clear sel(T)"));
    press(19);
    const vec3 grip = mainScene->objs[(uint32_t)trailer].trans.pos + vec3(0.0f, 0.3f, 0.0f);
    ASSERT_TRUE(clickWorld(grip));
    ASSERT_EQ(mainScene->objs[(uint32_t)trailer].selected, 1);
    press(2);
    ASSERT_EQ(ed_tool, kToolMoveXY);
    const vec3 trailerWas = mainScene->objs[(uint32_t)trailer].trans.pos;
    const vec3 bodyWas = mainScene->objs[(uint32_t)body].trans.pos;
    int32_t undoIndex = ed_undoIndex;
    ASSERT_TRUE(dragWorld(grip, grip + vec3(0.0f, 0.0f, 1.2f)));
    const vec3 trailerNow = mainScene->objs[(uint32_t)trailer].trans.pos;
    EXPECT_GT(trailerNow.z - trailerWas.z, 0.5f);
    EXPECT_EQ(trailerNow.y, trailerWas.y) << "moved in the horizontal plane";
    EXPECT_LT((mainScene->objs[(uint32_t)body].trans.pos - bodyWas - (trailerNow - trailerWas)).len(), 1e-5f)
        << "the car goes with it";
    EXPECT_NE(ed_undoIndex, undoIndex) << "one state on release";
    shot("11_trailer_moved");

    // Made larger by "Scale...(7)", "scale XYZ", dragged to the right.
    press(8);
    ASSERT_EQ(ed_tool, kToolScale);
    ed_scaleChoice = 0;
    const float trailerRadius = mainScene->objs[(uint32_t)trailer].radius;
    undoIndex = ed_undoIndex;
    ASSERT_TRUE(dragWorld(trailerNow, trailerNow + vec3(0.6f, 0.0f, 0.0f)));
    EXPECT_GT(mainScene->objs[(uint32_t)trailer].radius, trailerRadius * 1.05f);
    EXPECT_NE(ed_undoIndex, undoIndex) << "one state on release";
    ed_tool = kToolNone;
    shot("12_trailer_scaled");

    // Every step undone, back to the empty level, then redone one by one
    // and all at once: each state the same bytes after frames, the wheel
    // removal and the merge among them.
    const Bytes newest = currentSceneStream();
    const std::vector<Bytes> walkedBack = undoAll();
    ASSERT_GE(walkedBack.size(), 16u) << "every command of the session left a state";
    EXPECT_EQ(walkedBack.back(), emptyLevel) << "undone " << walkedBack.size() - 1 << " times";
    EXPECT_EQ(objectCount(), 1) << "the ground alone";
    shot("13_all_undone");
    for (size_t k = walkedBack.size() - 1; k-- > 0;) {
        ASSERT_TRUE(click("Redo-one"));
        tick(2);
        EXPECT_EQ(currentSceneStream(), walkedBack[k]) << "redo-one to the state " << k << " undos back";
    }
    EXPECT_FALSE(widget("Redo") && widget("Redo")->enabled) << "nothing left to redo";
    EXPECT_EQ(undoAll(), walkedBack) << "the same states a second time";
    ASSERT_TRUE(click("Redo"));
    tick(2);
    EXPECT_EQ(currentSceneStream(), newest) << "Redo: the newest state in one click";
    EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)body]), 3);
    EXPECT_EQ(liveJoints(), jointsBefore + 1);
    shot("14_all_redone");

    // Saved through the file dialog.
    const Bytes edited = currentSceneStream();
    ASSERT_TRUE(click("File"));
    queueDialogName("authored");
    ASSERT_TRUE(click("Save As"));
    const std::string path = folder + "/authored.zql";
    EXPECT_EQ(std::string(ed_levelPath), path);
    const Bytes savedFile = fileBytes(path);
    ASSERT_FALSE(savedFile.empty());
    shot("15_saved");

    // "Quit editor(ESC)" leaves the editor.
    press(1);
    EXPECT_NE(g_mode, 1);

    // Opened again as `orvanthe --editor authored.zql` opens it, and looked
    // at for a few frames (each rebuilds the script's box and the mirrored
    // copies): the same level, with nothing the editor shows added to it.
    ASSERT_EQ(startEditorWith(path.c_str()), LEVEL_OK);
    EXPECT_EQ(g_mode, 1);
    tick(3);
    EXPECT_EQ(currentSceneStream(), edited) << "the same level";
    EXPECT_FALSE(editorHasUnsavedWork());
    int32_t scriptBoxes = 0;
    for (const APHYSOBJ& o : mainScene->objs) scriptBoxes += o.editorPreview && o.state != APHYSOBJ::Empty;
    EXPECT_EQ(scriptBoxes, 1) << "the script's box is shown";
    // A cube, undone and redone through the buttons, then undone again.
    ASSERT_EQ(run(cube(vec3(3.0f, 0.5f, 3.0f))), EDIT_OK);
    tick(2);
    const Bytes withCube = currentSceneStream();
    ASSERT_TRUE(click("Undo(BKSP)"));
    tick(2);
    EXPECT_EQ(currentSceneStream(), edited);
    ASSERT_TRUE(click("Redo"));
    tick(2);
    EXPECT_EQ(currentSceneStream(), withCube);
    ASSERT_TRUE(click("Undo(BKSP)"));
    tick(2);
    EXPECT_EQ(wheelCount(mainScene->objs[(uint32_t)body]), 3);
    EXPECT_EQ(liveJoints(), jointsBefore + 1);
    ASSERT_EQ(editorSaveLevel((folder + "/again.zql").c_str()), LEVEL_OK);
    EXPECT_EQ(fileBytes(folder + "/again.zql"), savedFile) << "byte for byte";
    ed_camera.basis = g_view;
    ed_camera.published = g_view;
    ed_tool = kToolNone;
    tick(2);
    shot("16_opened_again");

    // A new process of the program opens the file, plays it and comes back:
    // the levels it saved are the file, byte for byte.
    EXPECT_EQ(runInAFreshProcess(path), 0);
    for (const char* name : {"/reopened.zql", "/back.zql"}) {
        const Bytes written = fileBytes(folder + name);
        EXPECT_FALSE(written.empty()) << name;
        EXPECT_TRUE(written == savedFile) << name << ": " << written.size() << " bytes for " << savedFile.size();
    }

    // The program itself, `orvanthe --editor authored.zql`, run for frames
    // and ended as a desktop ends it: its backup holds the same level.
    const std::string backup = folder + "/editorbackup.dat";
    std::error_code ignored;
    std::filesystem::remove(backup, ignored);
    const RunResult program = runHeadless(folder, 2.0, "dummy", nullptr, {"--editor", path});
    EXPECT_TRUE(program.stillRunningBeforeTerm);
    EXPECT_TRUE(program.exited);
    EXPECT_EQ(program.code, 0);
    ASSERT_EQ(editorLoadLevel(backup.c_str()), LEVEL_OK) << "the program's backup";
    tick(2);
    EXPECT_EQ(currentSceneStream(), edited) << "the program's backup";
    ASSERT_EQ(editorSaveLevel((folder + "/program.zql").c_str()), LEVEL_OK);
    EXPECT_TRUE(fileBytes(folder + "/program.zql") == savedFile) << "the program's backup saved again";

    std::filesystem::remove_all(folder, ignored);
    std::memcpy(g_dataFolder, dataFolder, sizeof dataFolder);
    g_sceneFolder[0] = 0;
    g_editorBackupPath[0] = 0;
    g_mode = 1;
}

// The session's end in a process of its own (started by the test above):
// the saved level opened as `orvanthe --editor file` opens it and looked at
// for frames, saved as "reopened.zql"; "Play!(tab)" keeps it in the backup
// and plays; Esc ends the play (and the program's run), and the author
// comes back by opening the backup; after frames it is saved as "back.zql".
TEST(AuthorSession, ReopenedInAFreshProcessPlayedAndBack)
{
    const char* level = std::getenv(kReopenVariable);
    if (!level || !level[0]) GTEST_SKIP() << "run by AuthorSession.CarRoadScriptSavedQuitAndOpenedAgain in a process of its own";
    const std::string path = level, folder = path.substr(0, path.rfind('/'));
    enterEditor();
    ShowTextures textures;
    DesktopSize screen(1280, 720);
    useFolder(folder);
    ASSERT_EQ(startEditorWith(path.c_str()), LEVEL_OK);
    authorView();
    tick(3);
    // The program draws between its ticks: the overlay projects with the
    // frame drawn last, and this process has drawn none yet.
    g_renderer->frame();
    EXPECT_FALSE(editorHasUnsavedWork());
    const Bytes opened = currentSceneStream();
    ASSERT_EQ(editorSaveLevel((folder + "/reopened.zql").c_str()), LEVEL_OK);
    shot("17_reopened_in_a_new_process");

    // The backup that the author comes back to is the one Play writes (the
    // "Quit editor" of the session before left one of its own).
    std::error_code ignored;
    std::filesystem::remove(g_editorBackupPath, ignored);
    press(15);  // "Play!(tab)"
    ASSERT_EQ(g_mode, 0) << "play";
    ASSERT_EQ(ed_playFromEditor, 1);
    const int32_t started = mainScene->tick;
    shot("18_playing");
    tick(120);
    EXPECT_EQ(g_quit, 0);
    EXPECT_GT(mainScene->tick, started + 150) << "the world played";
    press(1);  // Esc
    EXPECT_EQ(g_quit, 1) << "the play and the program's run end";

    g_quit = 0;
    ASSERT_EQ(startEditorWith(g_editorBackupPath), LEVEL_OK);
    authorView();
    tick(3);
    EXPECT_EQ(currentSceneStream(), opened) << "nothing of the play in the level";
    ASSERT_EQ(editorSaveLevel((folder + "/back.zql").c_str()), LEVEL_OK);
    shot("19_back_from_play");
}
