// Vehicle code per tick with 20 cars on autopilot, with and without the world
// step, and the route of a 1 km road.
#include "tests/vehicles/vehicle_test_util.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Four parallel 300 m roads with five cars each, driven for two seconds so
// that every car has its route and is under way.
struct TwentyCars {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;

    TwentyCars()
    {
        addGround(*w, 200.0f, 30.0f, 150.0f);
        for (int road = 0; road < 4; ++road) {
            float x = 20.0f * (float)road;
            addStraightRoad(game, x, 0.0f, 300.0f);
            for (int k = 0; k < 5; ++k) {
                CarSpec spec;
                spec.at = vec3(x, 0, 10.0f + 30.0f * (float)k);
                spec.engineType = (float)((road + k) % 3);
                Car& car = addCar(*w, game, spec);
                car.settings.autopilot = 1;
                car.settings.speedLimit = 50.0f;
                car.settings.maxSpeed = 90.0f;
            }
        }
        setupCars(*w, game);
        for (int t = 0; t < 360; ++t) tickGame(*w, game);
    }
};

void BM_AutopilotTickVehicleCode(benchmark::State& state)
{
    TwentyCars s;
    for (auto _ : state) {
        for (uint32_t i = 0; i < s.game.cars.size(); ++i) {
            Car& car = s.game.cars[i];
            std::memset(car.controls, 0, sizeof car.controls);
            car.step(*s.w, (int32_t)i, s.game, false);
        }
        s.w->tick += 1;  // the traffic check runs on every ninth tick, as in play
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_AutopilotTickVehicleCode);

void BM_AutopilotTickWithWorldStep(benchmark::State& state)
{
    TwentyCars s;
    for (auto _ : state) tickGame(*s.w, s.game);
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_AutopilotTickWithWorldStep)->Unit(benchmark::kMicrosecond);

void BM_RouteOfAKilometreRoad(benchmark::State& state)
{
    auto w = newWorld();
    GamePlay game;
    addGround(*w, 50.0f);
    std::vector<vec3> points;
    for (int i = 0; i <= 50; ++i) {
        float z = 20.0f * (float)i;
        points.push_back(vec3(15.0f * std::sin(z / 80.0f), 0, z));
    }
    addRoad(game, points);
    Car& car = addCar(*w, game, CarSpec{});
    car.settings.autopilot = 1;
    setupCars(*w, game);
    for (auto _ : state) {
        car.roadId = -2;
        car.routedRoad = -1;
        car.routeDirection = 0;
        car.findRoute(*w, game, -1);
        benchmark::DoNotOptimize(car.route.first);
    }
    state.counters["points"] = (double)car.route.size();
}
BENCHMARK(BM_RouteOfAKilometreRoad)->Unit(benchmark::kMillisecond);

}  // namespace
