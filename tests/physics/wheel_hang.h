// Hanging a wheel on a body, shared by the solver tests and the physics
// benches.
#pragma once

#include "physics/aphys.h"

// A suspension of `wheel` on `body` at `mount` (in the body's frame), linked
// into the body's suspension list, with soft springs and dampers.
inline AWHEELSUSPENSION* hangWheel(APHYSSCENE& w, APHYSOBJ* body, APHYSOBJ* wheel, const vec3& mount)
{
    AWHEELSUSPENSION* s = w.wheelSuspensions.pushDefault();
    s->body = body;
    s->wheel = wheel;
    s->mount = mount;
    s->bottomLinkX = mount.x < 0.0f ? 0.5f : -0.5f;
    s->springConstant = 0.01f;
    s->dampeningUp = s->dampeningDown = 0.05f;
    s->travelLimitUp = 0.2f;
    s->travelLimitDown = -0.2f;
    s->nextOfBody = body->suspensionList;
    body->suspensionList = s;
    wheel->wheelLink = s;
    return s;
}
