/*
 * Closes a cap's outline into polygons and fans them. orderRoadLines runs linkRoadLines,
 * splitConcaveLoops and collectLoops in that order on one RoadCapLines: linking fills the next
 * indices that splitting rewires, and collecting overwrites from, so the earlier steps cannot be
 * repeated on the same lines. fanTriangles is a separate call that reads the finished loops. One
 * convention runs through the tests: a corner turning counterclockwise about the normal is reflex,
 * so a convex loop runs clockwise.
 */
#include "roads/roadcaps.h"
#include "core/log.h"

#include "core/fatal.h"
#include "core/maths.h"

namespace {

const vec3& P(const RoadCapLines& cap, uint32_t vertex) { return cap.vertices[vertex]; }

vec3 lineVector(const RoadCapLines& cap, const RoadLine& line) { return P(cap, line.to) - P(cap, line.from); }

}  // namespace

int32_t linkRoadLines(RoadCapLines& cap)
{
    const uint32_t count = cap.lines.size();
    for (uint32_t i = 0; i < count; ++i) {
        RoadLine& line = cap.lines[i];
        if (line.from == line.to) {
            logInt("szarline", (int32_t)i);
            return 1;
        }
        uint32_t candidates = 0;
        for (uint32_t j = 0; j < count; ++j) {
            if (cap.lines[j].from != line.to) continue;
            // With a single match this is the answer; with several it holds the last one until the
            // angle search replaces it.
            line.next = j;
            ++candidates;
        }
        if (candidates > 1) {
            // Several lines leave the same vertex: take the one that turns most.
            const vec3 D = P(cap, line.from) - P(cap, line.to);
            // For a unit normal at right angles to the line, c points straight ahead and a to the
            // left: normal (0,0,1) and a line along +x give a = (0,1,0) and c = (1,0,0). A left
            // turn of 90 degrees thus beats going straight or turning right.
            const vec3 a = cross(D, cap.normal);
            const vec3 c = cross(a, cap.normal);
            float best = -1e7f;
            for (uint32_t j = 0; j < count; ++j) {
                const RoadLine& other = cap.lines[j];
                if (other.from != line.to) continue;
                const vec3 E = lineVector(cap, other);
                const float angle = seriesAtan2(dot(E, a), dot(E, c));
                logInt("angle", truncToInt32((double)(angle * 180.0f / 3.14159265f)));
                logInt("pp", (int32_t)line.from);
                logInt("p0", (int32_t)line.to);
                logInt("p.", (int32_t)other.to);
                if (angle > best) {
                    best = angle;
                    line.next = j;
                }
            }
        }
        if (candidates == 0) {
            logInt("Putinorder Bug", 0);
            line.next = kRoadLineNone;
            return 1;
        }
    }
    // Each line has a next by now, but two may share one. Demanding exactly one predecessor makes
    // the links a set of closed loops.
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t predecessors = 0;
        for (uint32_t i = 0; i < count; ++i) predecessors += cap.lines[i].next == k ? 1u : 0u;
        if (predecessors != 1) {
            logInt("Lines not continued", (int32_t)k);
            return 1;
        }
    }
    return 0;
}

void splitConcaveLoops(RoadCapLines& cap)
{
    if (cap.lines.empty()) return;
    const vec3& n = cap.normal;
    // A loop that cannot be made convex would be split again and again: at
    // most as many splits as there were lines, then the cap stays as it is.
    const uint32_t maxSplits = cap.lines.size();
    uint32_t splits = 0;
    bool reflex = false;
    for (uint32_t i = 0; i < cap.lines.size(); ++i) {
        // li and lm are copies, so the pushes below cannot disturb them if the array moves.
        const RoadLine li = cap.lines[i];
        if (li.next >= cap.lines.size()) continue;
        const RoadLine lm = cap.lines[li.next];
        const vec3 Ei = lineVector(cap, li);
        if (!(dot(cross(Ei, lineVector(cap, lm)), n) > 0.0f)) continue;
        reflex = true;
        const vec3 corner = P(cap, li.to);
        // The part of Ei lying in the cap's plane; the score uses it to prefer the diagonal that
        // bends least from the incoming line.
        const vec3 inPlane = cross(cross(n, Ei), n);
        float bestScore = -1e36f;
        uint32_t best = kRoadLineNone, bestPredecessor = kRoadLineNone;
        for (uint32_t j = 0; j < cap.lines.size(); ++j) {
            const RoadLine& lj = cap.lines[j];
            if (j == i || j == li.next || lj.from == li.to || lj.from == li.from) continue;
            const vec3 G = P(cap, lj.from) - corner;
            const vec3 Q = cross(G, n);
            if (!(dot(cross(Ei, G), n) <= 0.0f)) continue;
            // Q points to the right of the diagonal. The line leaving the target must end on that
            // side, and the predecessor test below wants the arriving line to start on the other
            // side or on the diagonal, so neither new corner at the target is reflex.
            if (!(dot(Q, P(cap, lj.to) - corner) > 0.0f)) continue;
            bool blocked = false;
            for (uint32_t k = 0; k < cap.lines.size() && !blocked; ++k) {
                const RoadLine& lk = cap.lines[k];
                if (lk.from == li.to || lk.to == li.to || lk.from == lj.from || lk.to == lj.from) continue;
                const float sFrom = dot(Q, P(cap, lk.from) - corner);
                const float sTo = dot(Q, P(cap, lk.to) - corner);
                if (!((sFrom > 0.0f) != (sTo > 0.0f))) continue;
                const vec3 R = cross(lineVector(cap, lk), n);
                const float tCorner = dot(R, corner - P(cap, lk.from));
                const float tTarget = dot(R, P(cap, lj.from) - P(cap, lk.from));
                // The line's ends lie on different sides of the diagonal and the diagonal's ends
                // on different sides of the line, so the two cross.
                if ((tCorner > 0.0f) != (tTarget > 0.0f)) blocked = true;
            }
            if (blocked) continue;
            uint32_t predecessor = kRoadLineNone;
            for (uint32_t k = 0; k < cap.lines.size(); ++k)
                if (cap.lines[k].next == j) predecessor = k;
            if (predecessor == kRoadLineNone) {
                logInt("continuationbug", (int32_t)cap.lines.size());
                continue;
            }
            if (!(dot(Q, P(cap, cap.lines[predecessor].from) - corner) <= 0.0f)) continue;
            const float score = dot(normalized(G), inPlane);
            if (score > bestScore) {
                bestScore = score;
                best = j;
                bestPredecessor = predecessor;
            }
        }
        if (best == kRoadLineNone) continue;
        if (splits == maxSplits) break;
        ++splits;
        const uint32_t target = cap.lines[best].from;
        const uint32_t a = cap.lines.size();
        // The diagonal goes in once in each direction: i -> a -> best, and bestPredecessor -> a +
        // 1 -> the old next of i. Within one loop this makes two; a target on another loop joins
        // both into one.
        cap.lines.push_back({li.to, target, best});
        cap.lines.push_back({target, li.to, li.next});
        cap.lines[i].next = a;
        cap.lines[bestPredecessor].next = a + 1;
        reflex = false;
        // Wraps to 0 at the loop's ++i. The links have changed, so corners already passed need
        // another look, and the flag cleared above ends up describing the last scan alone.
        i = (uint32_t)-1;  // scan again from line 0
    }
    if (reflex) logInt("backangle left there", (int32_t)cap.lines.size());
}

void collectLoops(RoadCapLines& cap)
{
    cap.loops.clear();
    const uint32_t count = cap.lines.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (cap.lines[i].from == kRoadLineNone) continue;
        // Every line is marked as it is taken, so the walk ends within count steps.
        for (uint32_t k = i; k < count && cap.lines[k].from != kRoadLineNone;) {
            RoadLine& line = cap.lines[k];
            cap.loops.push_back(line.from);
            line.from = kRoadLineNone;
            k = line.next;
        }
        // Loops 0-1-2 and 3-4-5 come out as 0 1 2 none 3 4 5 none.
        cap.loops.push_back(kRoadLineNone);
    }
}

int32_t orderRoadLines(RoadCapLines& cap)
{
    // A failed link can leave next partly filled, so the later steps must not run on it.
    if (linkRoadLines(cap) != 0) return -1;
    splitConcaveLoops(cap);
    collectLoops(cap);
    return 0;
}

void fanTriangles(RoadCapLines& cap)
{
    cap.triangles.clear();
    uint32_t start = 0;
    for (uint32_t i = 0; i < cap.loops.size(); ++i) {
        if (cap.loops[i] != kRoadLineNone) continue;
        const uint32_t m = i - start;  // vertices in this loop
        // The first vertex is shared by all m - 2 triangles: m = 4 gives (0, 1, 2) and (0, 2, 3).
        // The fan relies on the loop being convex, hence the splitting beforehand.
        for (uint32_t k = 2; k < m; ++k) {
            cap.triangles.push_back(cap.loops[start]);
            cap.triangles.push_back(cap.loops[start + k - 1]);
            cap.triangles.push_back(cap.loops[start + k]);
        }
        start = i + 1;
    }
}
