#include "render/comborender.h"

#include <gtest/gtest.h>

namespace {

// Row vector times a row-major matrix.
void transformRow(const float m[4][4], const float v[4], float out[4])
{
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + v[3] * m[3][c];
}

}  // namespace

TEST(Camera, ProjectionFromTheRenderSizeWithInfiniteFarPlane)
{
    ComboRender r;
    r.renderWidth = 1920;
    r.renderHeight = 1080;
    r.updateCameraMatrices(Transform(), 0.8f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(r.projMat[0][0], 1.25f);
    EXPECT_FLOAT_EQ(r.projMat[1][1], 2.2222223f);
    EXPECT_EQ(r.projMat[2][2], 1.0f);
    EXPECT_EQ(r.projMat[2][3], 1.0f);
    EXPECT_EQ(r.projMat[3][2], -1.0f);  // -near with q = 1
    // Depth runs 0 at the near plane toward 1 at infinity.
    const float nearPoint[4] = {0, 0, 1, 1}, farPoint[4] = {0, 0, 1e6f, 1};
    float clip[4];
    transformRow(r.projMat, nearPoint, clip);
    EXPECT_FLOAT_EQ(clip[2] / clip[3], 0.0f);
    transformRow(r.projMat, farPoint, clip);
    EXPECT_NEAR(clip[2] / clip[3], 1.0f, 1e-5f);

    r.setProjection(1.0f, 1.0f, 1.0f, 101.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(r.projMat[2][2], 1.01f);
    EXPECT_FLOAT_EQ(r.projMat[3][2], -1.01f);
}

TEST(Camera, ViewMatrixAndProductMapWorldPointsToClipSpace)
{
    ComboRender r;
    r.renderWidth = 1000;
    r.renderHeight = 500;
    // Camera at (1, 2, 3) looking along +x: right = -z, up = y, forward = x.
    Transform T;
    T.x = vec3(0, 0, -1);
    T.y = vec3(0, 1, 0);
    T.z = vec3(1, 0, 0);
    T.pos = vec3(1, 2, 3);
    r.nearPlane = 0.5f;
    r.updateCameraMatrices(T, 0.8f, 0.0f, 0.0f);
    EXPECT_EQ(r.viewMat[0][3], 3.0f);   // -P . X
    EXPECT_EQ(r.viewMat[2][3], -1.0f);  // -P . Z
    // A point 4 ahead and 1 up: view (0, 1, 4); clip x 0, y 1 / hy, w 4.
    const float p[4] = {5, 3, 3, 1};
    float clip[4];
    transformRow(r.viewProjMat, p, clip);
    EXPECT_NEAR(clip[0], 0.0f, 1e-6f);
    EXPECT_NEAR(clip[1], 1.0f / 0.4f, 1e-5f);
    EXPECT_NEAR(clip[3], 4.0f, 1e-6f);
    EXPECT_NEAR(clip[2], 4.0f - 0.5f, 1e-6f);  // q z - q near

    // Object matrices: an object frame W then the camera.
    Transform obj;
    obj.pos = vec3(4, 0, 0);
    r.setObjectMatrices(obj);
    const float local[4] = {1, 3, 3, 1};  // world (5, 3, 3)
    transformRow(r.objectViewProjMat, local, clip);
    EXPECT_NEAR(clip[1], 2.5f, 1e-5f);
    EXPECT_NEAR(clip[3], 4.0f, 1e-6f);
    // objectViewMat = W times the transpose of viewMat.
    EXPECT_NEAR(r.objectViewMat[3][0], 3.0f, 1e-6f);   // (0,0,0,1) . view row 0 (0,0,-1,3)
    EXPECT_NEAR(r.objectViewMat[0][2], -3.0f, 1e-6f);  // W row 0 (1,0,0,4) . view row 2 (1,0,0,-1)
}

TEST(Camera, PixelAndScreenMappings)
{
    ComboRender r;
    r.renderWidth = 1920;
    r.renderHeight = 1080;
    r.updateCameraMatrices(Transform(), 0.8f, 0.0f, 0.0f);
    vec3 centre = r.pixelToViewDir(960.0f, 540.0f);
    EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-6f);
    EXPECT_EQ(centre.z, 1.0f);
    vec3 corner = r.pixelToViewDir(0.0f, 0.0f);
    EXPECT_NEAR(corner.x, -0.8f, 1e-6f);
    EXPECT_NEAR(corner.y, 0.45f, 1e-6f);
    for (float z : {0.5f, 3.0f, 1000.0f}) {
        vec3 s = r.projectToScreen(vec3(0, 0, z));
        EXPECT_NEAR(s.x, 0.5f, 1e-6f);
        EXPECT_NEAR(s.y, 0.5f, 1e-6f);
        vec3 edge = r.projectToScreen(vec3(0.8f * z, 0.45f * z, z));
        EXPECT_NEAR(edge.x, 1.0f, 1e-5f);
        EXPECT_NEAR(edge.y, 0.0f, 1e-5f);
    }
    r.screenOffsetX = 0.1f;
    vec3 s = r.pixelToScreen(960.0f, 270.0f);
    EXPECT_NEAR(s.x, 0.4f, 1e-6f);
    EXPECT_NEAR(s.y, 0.25f, 1e-6f);
    EXPECT_EQ(s.z, 1.0f);
}

TEST(Camera, FrustumPlanesPointOutOfTheView)
{
    ComboRender r;
    r.renderWidth = 1000;
    r.renderHeight = 500;
    r.updateCameraMatrices(Transform(), 0.8f, 0.0f, 0.0f);  // the projection in force for setCamera
    r.setCamera(Transform());
    const Plane& left = r.frustumPlanes[0];
    vec3 expected(-1.0f, 0.0f, -0.8f);
    expected = expected * (1.0f / expected.len());
    EXPECT_NEAR(left.normal.x, expected.x, 1e-5f);
    EXPECT_NEAR(left.normal.z, expected.z, 1e-5f);
    EXPECT_EQ(left.d, 0.0f);
    EXPECT_GT(left.distance(vec3(-10, 0, 1)), 0.0f);
    EXPECT_LT(left.distance(vec3(0, 0, 1)), 0.0f);
    EXPECT_GT(r.frustumPlanes[1].distance(vec3(10, 0, 1)), 0.0f);
    EXPECT_GT(r.frustumPlanes[2].distance(vec3(0, -10, 1)), 0.0f);  // bottom
    EXPECT_GT(r.frustumPlanes[3].distance(vec3(0, 10, 1)), 0.0f);   // top
    // A moved camera carries its planes: d = n . P.
    Transform moved;
    moved.pos = vec3(5, 0, 0);
    r.setCamera(moved);
    EXPECT_NEAR(r.frustumPlanes[0].d, expected.x * 5.0f, 1e-5f);
}

TEST(Camera, JitterShiftsEveryDepthByTheSameAmount)
{
    ComboRender r;
    r.renderWidth = 800;
    r.renderHeight = 600;
    r.updateCameraMatrices(Transform(), 0.8f, 0.0f, 0.0f);
    float plain[3][2];
    const float depths[3] = {1.0f, 10.0f, 500.0f};
    for (int i = 0; i < 3; ++i) {
        const float p[4] = {0.3f, -0.2f, depths[i], 1};
        float clip[4];
        transformRow(r.viewProjMat, p, clip);
        plain[i][0] = clip[0] / clip[3];
        plain[i][1] = clip[1] / clip[3];
    }
    r.updateCameraMatrices(Transform(), 0.8f, 0.01f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        const float p[4] = {0.3f, -0.2f, depths[i], 1};
        float clip[4];
        transformRow(r.viewProjMat, p, clip);
        EXPECT_NEAR(clip[0] / clip[3] - plain[i][0], 0.01f, 1e-6f);
        EXPECT_NEAR(clip[1] / clip[3] - plain[i][1], 0.0f, 1e-6f);
    }
    // frame() with the jitter switch moves the image by under one render pixel.
    r.cameraJitter = 1;
    r.simTick = 157;  // 1.57 rad: sin near 1, cos near 0
    r.frame();
    EXPECT_NEAR(r.projMat[2][0], 2.0f / 800.0f, 1e-5f);
    EXPECT_NEAR(r.projMat[2][1], 0.0f, 1e-5f);
    r.cameraJitter = 0;
    r.frame();
    EXPECT_EQ(r.projMat[2][0], 0.0f);
}
