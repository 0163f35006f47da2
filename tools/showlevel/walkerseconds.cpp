/*
 * Tallies how one walking figure spends its time: each sample measures the waist against the
 * position kept from the sample before, and the remaining methods turn the running counts into
 * percentages and ticks. Samples must come one show second apart, because the distance between two
 * of them is compared directly with a speed in metres per second.
 */
#include "tools/showlevel/walkerseconds.h"

#include "physics/aphys.h"
#include "tools/showlevel/showlevel.h"
#include "vehicles/figurefeet.h"

void WalkerSeconds::sample(const Brain& b, APHYSSCENE& world, int32_t tick)
{
    const vec3 waist = b.objects[2] ? b.objects[2]->trans.pos : b.objects[0]->trans.pos;
    const float dx = waist.x - last.x, dz = waist.z - last.z;
    // The first sample has no earlier position to measure from.
    const float moved = seconds > 0 ? fastSqrt(dx * dx + dz * dz) : 0.0f;
    const bool onFeet = onItsFeet(b, world);
    metres += moved;
    last = waist;
    seconds += 1;
    onFeetSeconds += onFeet ? 1 : 0;
    if (seconds == 1) return;  // nothing to measure a movement by yet
    if (tick <= showTick(kLaunchAt)) {
        secondsToLaunch += 1;
        const bool striding = b.state == 3 || b.state == 4;
        strideSeconds += striding && moved >= kStrideMetresPerSecond ? 1 : 0;
    }
    stillRun = onFeet && moved < kStrideMetresPerSecond ? stillRun + 1 : 0;
    if (stillRun > longestStill) longestStill = stillRun;
}

float WalkerSeconds::onFeetShare() const { return seconds > 0 ? 100.0f * (float)onFeetSeconds / (float)seconds : 0.0f; }

float WalkerSeconds::strideShare() const
{
    return secondsToLaunch > 0 ? 100.0f * (float)strideSeconds / (float)secondsToLaunch : 0.0f;
}

int32_t WalkerSeconds::longestStillTicks() const { return longestStill * kShowTicksPerSecond; }
