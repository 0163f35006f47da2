// Helper poses: placed, oriented markers of a level that are not physics
// objects (road points, the ends of linked pairs, carriers of scene scripts),
// each with the holder of its scene script.
#pragma once

#include "core/arcvector.h"
#include "core/buffer.h"
#include "core/vecmath.h"

#include <cstdint>
#include <string>

struct APHYSSCENE;
struct QlangContext;

// A pose's scene script: its source, its compiled context and the objects it
// created (indices into the world's object list, in creation order).
struct ScriptHolder {
    arcvector<uint32_t> createdObjects;
    uint8_t compiled = 0;
    Buffer source;
    QlangContext* context = nullptr;  // owned
    APHYSSCENE* world = nullptr;
    int32_t groupStart = 0;
    int32_t currentMaterial = 1;

    ScriptHolder() = default;
    ScriptHolder(const ScriptHolder&) = delete;
    ScriptHolder& operator=(const ScriptHolder&) = delete;
    ~ScriptHolder();

    // Drops the compiled context; the source and the object list stay.
    void release();
    // Copies the source, the object list and the settings; the copy compiles
    // its own context when it is next run.
    void assign(const ScriptHolder& other);

    // Compiling and reading the script (with the scene scripts,
    // scenes/script.cpp). compile needs the context.
    void compile(Buffer& text);
    // The compile error, or "?" before the script was first prepared.
    const char* errorMessage() const;
    // One prototype line per function a script may call.
    std::string listFunctions();
    // The prototype and help text of the built-in the compiler's help word
    // names; empty when there is none.
    std::string describeFunction() const;
};

constexpr uint16_t kNoPose = 65535;

struct HelperPose {
    // WalkPoint: a point of a walking figures' route (vehicles/walkroutes.h).
    enum : uint16_t { Inactive = 0, RoadPoint = 2, LinkedEnd = 3, WalkPoint = 4 };

    vec3 rotation[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
    vec3 position;
    Buffer data;
    uint16_t linkedFrom = 0;  // 1 when another pose's next link points here
    uint16_t next = kNoPose;
    uint16_t type = Inactive;
    uint8_t selected = 0;
    uint8_t pairFlag = 0;
    uint16_t parameter = 0;
    vec3 roadShape{1.0f, 0.0f, 0.0f};        // width factor, unused, bank angle
    vec3 roadRoughness{0.2f, 0.14f, 0.02f};  // jitter, smooth noise, rough noise
    ScriptHolder script;

    HelperPose() = default;
    HelperPose(const HelperPose&) = delete;
    HelperPose& operator=(const HelperPose& other)
    {
        assign(other);
        return *this;
    }
    void assign(const HelperPose& other);
    // The editor's reset of a new pose.
    void reset();
};
