// Walk routes: a level leads its walking figures round by chains of helper
// poses of the type HelperPose::WalkPoint. A walk point's parameter holds one
// bit per owner slot (bit n: the figure whose ownerSlot is n walks it), its
// next link names the point after it, and a chain whose last point links
// back to its first is walked round and round. The figures walk through
// their own driver: each is given its route point as its drive target with
// control source 1.
#pragma once

#include <cstdint>

struct APHYSSCENE;
struct Brain;
struct GamePlay;

// Within this horizontal distance of its route point (measured from the
// waist, as the own driver measures) a walker is given the next point, so
// that it strides on past the point instead of stopping at it (the driver
// stops within 0.4 m) or circling it, and its target stays some metres
// ahead, where a sway of its waist turns the bearing less.
constexpr float kWalkPointReach = 3.0f;

// The pose index of the route point `b` walks to next, or -1 when it has no
// route or its route has ended. A figure walking to one of its route points
// keeps it; one that stopped at a route point (control source 0) takes the
// point after it; any other figure without a drive target of its own takes
// its nearest route point. A point it is already within kWalkPointReach of
// is passed on to the one after it (a figure made standing on a point sets
// off for the next at once).
int32_t nextWalkPoint(const GamePlay& game, const Brain& b);

// Gives every figure of `world` that has a route and is driven by its own
// driver (control source 0, 1 or 2, not scripted) its next route point as
// drive target, with control source 1. Figures without a route are left as
// they are. Run once a tick before the world steps.
void leadWalkers(const GamePlay& game, APHYSSCENE& world);
