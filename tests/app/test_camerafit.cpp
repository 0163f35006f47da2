#include "app/camerafit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

void fill(arcvector<vec3>& points, std::initializer_list<vec3> list)
{
    for (const vec3& p : list) points.push_back(p);
}

void expectVec(const vec3& v, float x, float y, float z, float eps = 1e-4f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

}  // namespace

// Cases worked by hand: identity base (looking along +z), no sweep.
TEST(CameraFit, FramesPointsAgainstTheNearerPairOfSides)
{
    struct Case {
        std::initializer_list<vec3> points;
        float tanX, tanY, margin;
        vec3 expected;
    };
    const float r2 = std::sqrt(2.0f);
    const Case cases[] = {
        // Points on the first axis at +-10, 45 degree sides: the camera stands 10 back.
        {{vec3(-10, 0, 0), vec3(10, 0, 0)}, 1.0f, 1.0f, 0.0f, vec3(0, 0, -10)},
        // A margin of 1 keeps the outer points 1 inside each side: sqrt(2) further back.
        {{vec3(-10, 0, 0), vec3(10, 0, 0)}, 1.0f, 1.0f, 1.0f, vec3(0, 0, -10 - r2)},
        // Off-centre points: the camera moves across to their middle.
        {{vec3(0, 0, 0), vec3(4, 0, 0)}, 1.0f, 0.5f, 0.0f, vec3(2, 0, -2)},
        // A tall column with a narrow vertical view: the second pair of sides decides
        // the depth; across, the camera centres on x from 0 to 1.
        {{vec3(0, -3, 0), vec3(0, 3, 0), vec3(1, 0, 0)}, 1.0f, 0.5f, 0.0f, vec3(0.5f, 0, -6)},
        // A point further forward does not pull the camera in.
        {{vec3(-10, 0, 0), vec3(10, 0, 0), vec3(0, 0, 50)}, 1.0f, 1.0f, 0.0f, vec3(0, 0, -10)},
    };
    for (const Case& c : cases) {
        arcvector<vec3> points;
    fill(points, c.points);
        Transform camera;
        camera.pos = vec3(99, 99, 99);
        fitCameraToPoints(camera, mat3(), vec3(0, 1, 0), c.tanX, c.tanY, points, c.margin, 0.0f);
        expectVec(camera.x, 1, 0, 0);
        expectVec(camera.y, 0, 1, 0);
        expectVec(camera.z, 0, 0, 1);
        expectVec(camera.pos, c.expected.x, c.expected.y, c.expected.z);
    }
}

TEST(CameraFit, NegativeMaxAngleGivesTheIdentityAtTheOrigin)
{
    arcvector<vec3> points;
    fill(points, {vec3(5, 5, 5)});
    Transform camera;
    camera.pos = vec3(1, 2, 3);
    mat3 base(vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, -1));
    fitCameraToPoints(camera, base, vec3(0, 1, 0), 1.0f, 1.0f, points, 0.0f, -0.1f);
    expectVec(camera.x, 1, 0, 0, 0);
    expectVec(camera.z, 0, 0, 1, 0);
    expectVec(camera.pos, 0, 0, 0, 0);
}

TEST(CameraFit, InfiniteAndNanPointsAreIgnored)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    arcvector<vec3> points;
    fill(points, {vec3(-10, 0, 0), vec3(inf, 0, 0), vec3(10, 0, 0), vec3(0, nan, 0),
                                       vec3(0, 0, -inf)});
    Transform camera;
    fitCameraToPoints(camera, mat3(), vec3(0, 1, 0), 1.0f, 1.0f, points, 0.0f, 0.0f);
    expectVec(camera.pos, 0, 0, -10);
}

TEST(CameraFit, RotatedBaseLooksAlongItsThirdAxis)
{
    // Looking down -y (from above), points spread on the ground along x.
    mat3 base(vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, -1, 0));
    arcvector<vec3> points;
    fill(points, {vec3(-6, 0, 0), vec3(6, 0, 0)});
    Transform camera;
    fitCameraToPoints(camera, base, vec3(0, 1, 0), 1.0f, 1.0f, points, 0.0f, 0.0f);
    expectVec(camera.z, 0, -1, 0);
    expectVec(camera.pos, 0, 6, 0);
}

// The sweep keeps, among the orientations it tries, the camera lowest along
// the sweep axis: the same as fitting each orientation on its own.
TEST(CameraFit, SweepKeepsTheLowestCandidate)
{
    // Looking forward and 30 degrees down; the sweep turns the view about
    // world up, and candidates compare by height.
    const float c30 = std::sqrt(3.0f) / 2.0f, s30 = 0.5f;
    mat3 base(vec3(1, 0, 0), vec3(0, c30, s30), vec3(0, -s30, c30));
    const vec3 axis(0, 1, 0);
    // A line on the ground at 0.3 rad from the base view plus one point off it:
    // the lowest camera is found inside the swept range.
    const float sa = std::sin(0.3f), ca = std::cos(0.3f);
    arcvector<vec3> points;
    fill(points, {vec3(-10 * sa, 0, -10 * ca), vec3(10 * sa, 0, 10 * ca), vec3(3 * ca, 0, -3 * sa)});
    const float maxAngle = 1.0f;

    Transform swept;
    fitCameraToPoints(swept, base, axis, 1.0f, 0.3f, points, 0.5f, maxAngle);
    float sweptScore = dot(swept.pos, axis);

    float best = 1e35f;
    Transform bestCamera;
    int bestIndex = -1, index = 0;
    for (float theta = -maxAngle; theta <= maxAngle; theta = theta + 0.049087387f, ++index) {
        mat3 turned = base;
        rotateByRotationVector(turned.x, axis * theta);
        rotateByRotationVector(turned.y, axis * theta);
        rotateByRotationVector(turned.z, axis * theta);
        Transform one;
        fitCameraToPoints(one, turned, axis, 1.0f, 0.3f, points, 0.5f, 0.0f);
        if (dot(one.pos, axis) < best) {
            best = dot(one.pos, axis);
            bestCamera = one;
            bestIndex = index;
        }
    }
    EXPECT_EQ(sweptScore, best);
    EXPECT_EQ(swept.pos, bestCamera.pos);
    EXPECT_EQ(swept.z, bestCamera.z);
    // The lowest camera is not simply the first or the last one tried.
    EXPECT_GT(bestIndex, 0);
    EXPECT_LT(bestIndex, index - 1);
}
