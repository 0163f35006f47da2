/*
 * Keeps each compiled script context with a single owner: copying a pose duplicates the script's
 * source and settings but not its context, and resetting a pose drops the context along with the
 * source.
 */
#include "vehicles/helperpose.h"

#include "qlang/qlang.h"

ScriptHolder::~ScriptHolder()
{
    release();
    source.bytes.release();
    createdObjects.release();
}

void ScriptHolder::release()
{
    delete context;
    // Nulling the pointer lets release run again, as when the destructor follows an explicit
    // release.
    context = nullptr;
    compiled = 0;
}

void ScriptHolder::assign(const ScriptHolder& other)
{
    // Copying onto itself would otherwise lose the compiled context in release.
    if (&other == this) return;
    release();
    createdObjects.assign(other.createdObjects);
    source.bytes.assign(other.source.bytes);
    source.readPos = other.source.readPos;
    world = other.world;
    groupStart = other.groupStart;
    currentMaterial = other.currentMaterial;
}

void HelperPose::assign(const HelperPose& other)
{
    if (&other == this) return;
    for (int i = 0; i < 3; ++i) rotation[i] = other.rotation[i];
    position = other.position;
    data.bytes.assign(other.data.bytes);
    data.readPos = other.data.readPos;
    linkedFrom = other.linkedFrom;
    next = other.next;
    type = other.type;
    selected = other.selected;
    pairFlag = other.pairFlag;
    parameter = other.parameter;
    roadShape = other.roadShape;
    roadRoughness = other.roadRoughness;
    script.assign(other.script);
}

// Rotation, position, pairFlag and parameter keep their values, as do the script's world,
// groupStart and currentMaterial.
void HelperPose::reset()
{
    roadShape = vec3(1.0f, 0.0f, 0.0f);
    roadRoughness = vec3(0.2f, 0.14f, 0.02f);
    linkedFrom = 0;
    next = kNoPose;
    type = Inactive;
    selected = 0;
    data.bytes.clear();
    data.readPos = 0;
    script.release();
    script.source.bytes.clear();
    script.source.readPos = 0;
    script.createdObjects.clear();
}
