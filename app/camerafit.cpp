/*
 * Sweeps a base orientation about an axis and solves the camera place for each turn directly,
 * without iteration. The largest reach of the points against each of four side planes tells where
 * opposite planes must meet, which gives the sideways, vertical and backward offsets along the
 * turned axes. The best candidate goes into the caller's camera, which is also returned.
 */
#include "app/camerafit.h"

#include <cmath>

Transform& fitCameraToPoints(Transform& camera, const mat3& base, const vec3& sweepAxis, float tanX, float tanY,
                             const arcvector<vec3>& points, float margin, float maxAngle)
{
    camera = Transform();
    float best = 1e35f;
    if (maxAngle < 0.0f) return camera;

    const float a = 1.0f / tanX;
    const float c = 1.0f / tanY;
    const float invLenA = fastInvSqrt(a * a + 1.0f);
    const float invLenC = fastInvSqrt(c * c + 1.0f);
    const float lenA = (a * a + 1.0f) * invLenA;
    const float lenC = (c * c + 1.0f) * invLenC;
    const float step = 0.049087387f;  // pi / 64

    for (float theta = -maxAngle; theta <= maxAngle; theta = theta + step) {
        vec3 turn = sweepAxis * theta;
        vec3 X = base.x, Y = base.y, Z = base.z;
        rotateByRotationVector(X, turn);
        rotateByRotationVector(Y, turn);
        rotateByRotationVector(Z, turn);

        // Inward side planes of the pyramid through the camera: a point p is
        // inside with room m when N . p + m <= 0 for every side.
        const vec3 n1 = (a * X - Z) * invLenA;
        const vec3 n2 = (-a * X - Z) * invLenA;
        const vec3 n3 = (c * Y - Z) * invLenC;
        const vec3 n4 = (-c * Y - Z) * invLenC;
        float e1 = -1e35f, e2 = -1e35f, e3 = -1e35f, e4 = -1e35f;
        for (uint32_t i = 0; i < points.size(); ++i) {
            const vec3& p = points[i];
            // An infinity or NaN in one coordinate survives the sum, and opposite infinities give
            // NaN, so a single test covers all three.
            if (!std::isfinite((p.x + p.y) + p.z)) continue;
            e1 = std::max(e1, dot(n1, p) + margin);
            e2 = std::max(e2, dot(n2, p) + margin);
            e3 = std::max(e3, dot(n3, p) + margin);
            e4 = std::max(e4, dot(n4, p) + margin);
        }
        const float across = (e1 - e2) * lenA / 2.0f * tanX;
        const float up = (e3 - e4) * lenC / 2.0f * tanY;
        // Each pair of planes asks for its own distance. The larger one satisfies both, and the
        // other pair is left with slack.
        const float depth = std::max((e1 + e2) * lenA / 2.0f, (e3 + e4) * lenC / 2.0f);
        const vec3 position = (across * X + up * Y) - depth * Z;

        const float score = dot(position, sweepAxis);
        // The strict comparison keeps the earlier angle when two score the same.
        if (score < best) {
            camera.x = X;
            camera.y = Y;
            camera.z = Z;
            camera.pos = position;
            best = score;
        }
    }
    return camera;
}
