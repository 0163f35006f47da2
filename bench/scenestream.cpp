// Writing and reading the scene stream of a large level: 1,500 objects over
// 20 shared meshes, 300 joints, 40 wheels on 10 cars, 200 helper poses.
#include "tests/scenes/scene_test_util.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The constructor builds the same scene on each run, with no random input. Objects come first
// because the joints and cars pick them by index.
struct LargeScene {
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;

    LargeScene()
    {
        AMESH shapes[20];
        for (int k = 0; k < 20; ++k) {
            shapes[k].makeBox(vec3(0.2f + 0.05f * (float)k, 0.3f, 0.4f), Transform());
            shapes[k].materiali = 15;
            shapes[k].materialOverride = -1;
            shapes[k].density = 1.0f;
        }
        // A wall of rows of 40, 3 apart and 1.5 up per row: object 85 is column 5 of row 2, so it
        // sits at x 15, y 4 and uses shape 5.
        for (int i = 0; i < 1500; ++i) {
            APHYSOBJ* o = w->addObject();
            o->trans.pos = vec3((float)(i % 40) * 3.0f, 1.0f + (float)(i / 40) * 1.5f, 0.0f);
            o->ameshes.push_back(shapes[i % 20]);
            o->updateMass(*w, 0, false, true);
        }
        // Joint i ties objects 2i and 2i + 1, neighbours in one row, at the point halfway between
        // them. The last joint takes 598 and 599, so the car bodies from 1000 up stay unjointed.
        for (int i = 0; i < 300; ++i) {
            APHYSOBJ* a = &w->objs[(uint32_t)(2 * i)];
            APHYSOBJ* b = &w->objs[(uint32_t)(2 * i + 1)];
            w->addJoint(a, b, (a->trans.pos + b->trans.pos) * 0.5f, vec3(), vec3(), vec3(1, 0, 0), vec3(1, 0, 0),
                        1.0f, -3.0f, nullptr);
        }
        // Sized from the joint count, so this has to follow the joint loop.
        game.jointMotors.resize(w->joints.size());
        for (int c = 0; c < 10; ++c) {
            Car* car = game.cars.pushDefault();
            car->headWord = 2;
            APHYSOBJ& body = w->objs[(uint32_t)(1000 + c)];
            body.cari = c;
            // Bit 0 of k picks the side and bit 1 the end: k = 2 gives x 1, z -1.4.
            for (int k = 0; k < 4; ++k)
                addRecordWheel(*w, body, vec3((k & 1) ? -1.0f : 1.0f, -0.3f, (k & 2) ? -1.4f : 1.4f));
        }
        for (int i = 0; i < 200; ++i) {
            HelperPose* p = game.helperPoses.pushDefault();
            p->type = i % 2 ? HelperPose::RoadPoint : 1;
            p->position = vec3((float)i, 0, 0);
            // The poses form one chain ending at pose 199. Each but the first is the next of
            // exactly one other, which linkedFrom mirrors.
            p->next = i + 1 < 200 ? (uint16_t)(i + 1) : kNoPose;
            p->linkedFrom = i ? 1 : 0;
            std::string text = "box(" + std::to_string(i) + ",1,1);";
            p->script.source.appendString(text.c_str());
        }
    }
};

void BM_WriteScene(benchmark::State& state)
{
    LargeScene scene;
    size_t bytes = 0;
    for (auto _ : state) {
        // A new serializer each pass, so building and destroying it is part of the measured time.
        SceneSerializer s;
        s.writeScene(scene.w.get(), &scene.game, PART_WORLD | PART_GAME, kNoFilter);
        bytes += s.stream.size();
        benchmark::DoNotOptimize(s.stream.bytes.begin());
    }
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_WriteScene)->Unit(benchmark::kMillisecond);

void BM_ReadScene(benchmark::State& state)
{
    LargeScene scene;
    SceneSerializer s;
    // Written once before the loop; every pass reads these same bytes.
    s.writeScene(scene.w.get(), &scene.game, PART_WORLD | PART_GAME, kNoFilter);
    std::unique_ptr<APHYSSCENE> w = newSceneWorld();
    GamePlay game;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied with the clock stopped, so each read starts from a cleared world and game.
        w->clear();
        game.reset();
        SceneSerializer r;
        r.stream.assign(s.stream.bytes.begin(), s.stream.size());
        state.ResumeTiming();
        if (r.readScene(w.get(), &game) != SCENE_OK) state.SkipWithError("read failed");
        bytes += s.stream.size();
    }
    state.SetBytesProcessed((int64_t)bytes);
    // Clearing happens at the start of a pass, so the world still holds what the last read built.
    state.counters["objects"] = (double)w->objs.size();
    state.counters["stream_bytes"] = (double)s.stream.size();
}
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

}  // namespace
