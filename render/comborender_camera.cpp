// Camera and projection: a left-handed perspective with an infinite far plane
// and depth 0..1, matrices stored row by row that multiply row vectors.
#include "render/comborender.h"

void ComboRender::setProjection(float hx, float hy, float nearZ, float farZ, float jitterX, float jitterY)
{
    // A farZ of 0 stands for the infinite far plane. Depth is then 1 - nearZ / z: with nearZ = 0.1
    // it is 0 at z = 0.1 and 0.9 at z = 1. The jitter sits in the z row, so the division by z
    // leaves the same screen shift at any depth.
    float q = farZ != 0.0f ? farZ / (farZ - nearZ) : 1.0f;
    float m[4][4] = {{1.0f / hx, 0.0f, 0.0f, 0.0f},
                     {0.0f, 1.0f / hy, 0.0f, 0.0f},
                     {jitterX, jitterY, q, 1.0f},
                     {0.0f, 0.0f, -q * nearZ, 0.0f}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) projMat[r][c] = m[r][c];
}

void ComboRender::updateCameraMatrices(const Transform& T, float hx, float jitterX, float jitterY)
{
    // Before the device sets a render size the aspect stays the default 16:9.
    float hy = renderWidth > 0 ? (float)renderHeight * hx / (float)renderWidth : hx * 0.5625f;
    setProjection(hx, hy, nearPlane, 0.0f, jitterX, jitterY);
    const vec3* axes[3] = {&T.x, &T.y, &T.z};
    for (int r = 0; r < 3; ++r) {
        // The axes are rows here with the translation in the last column, the transpose of
        // projMat's layout. That is why the product below reads viewMat[k][r].
        viewMat[r][0] = axes[r]->x;
        viewMat[r][1] = axes[r]->y;
        viewMat[r][2] = axes[r]->z;
        viewMat[r][3] = -dot(T.pos, *axes[r]);
    }
    viewMat[3][0] = viewMat[3][1] = viewMat[3][2] = 0.0f;
    viewMat[3][3] = 1.0f;
    // viewProjMat = transpose(viewMat) * projMat.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += viewMat[k][r] * projMat[k][c];
            viewProjMat[r][c] = s;
        }
}

void ComboRender::setCamera(const Transform& T)
{
    camera = T;
    // The half extents are read back from projMat, so the projection has to be set before the
    // camera.
    float hx = 1.0f / projMat[0][0];
    float hy = 1.0f / projMat[1][1];
    const vec3 a[4] = {vec3(1.0f, 0.0f, hx), vec3(-1.0f, 0.0f, hx), vec3(0.0f, 1.0f, hy), vec3(0.0f, -1.0f, hy)};
    for (int i = 0; i < 4; ++i) {
        // The normals point out of the view volume and the planes pass through the camera, so a
        // point p lies outside a plane when dot(normal, p) > d. With hx = 1, the view point x =
        // -2, z = 1 gives 2 - 1 > 0 before scaling. There is no near or far plane among them.
        vec3 n = -((T.x * a[i].x + T.y * a[i].y) + T.z * a[i].z);
        float q = dot(n, n);
        if (q != 0.0f) n = n * fastInvSqrt(q);
        frustumPlanes[i].normal = n;
        frustumPlanes[i].d = dot(n, T.pos);
    }
}

void ComboRender::setObjectMatrices(const Transform& T)
{
    // The axes and the position are columns here. The sum for s reads W[j][r], its transpose, to
    // fit the row vectors of viewProjMat, which must be up to date before this call.
    const float W[4][4] = {{T.x.x, T.y.x, T.z.x, T.pos.x},
                           {T.x.y, T.y.y, T.z.y, T.pos.y},
                           {T.x.z, T.y.z, T.z.z, T.pos.z},
                           {0.0f, 0.0f, 0.0f, 1.0f}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f, t = 0.0f;
            for (int j = 0; j < 4; ++j) {
                s += W[j][r] * viewProjMat[j][c];
                t += W[r][j] * viewMat[c][j];
            }
            objectViewProjMat[r][c] = s;
            objectViewMat[r][c] = t;
        }
}

vec3 ComboRender::pixelToViewDir(float px, float py) const
{
    float x = (px / (float)renderWidth - 0.5f) * 2.0f;
    // Pixel rows run down while view y runs up, hence the -2. The result has z = 1 and is not
    // normalised, so multiplying it by a depth gives the view-space point there.
    float y = (py / (float)renderHeight - 0.5f) * -2.0f;
    return vec3(x / projMat[0][0], y / projMat[1][1], 1.0f);
}

vec3 ComboRender::projectToScreen(const vec3& p) const
{
    // Takes a view-space point and needs p.z other than 0. With projMat[0][0] = 1, x = 1 at z = 2
    // lands at (0.5 + 1) / 2 = 0.75 of the width.
    return vec3(((p.x / p.z) * projMat[0][0] + 1.0f) * 0.5f, 0.5f - (p.y / p.z) * projMat[1][1] * 0.5f, 0.0f);
}

vec3 ComboRender::pixelToScreen(float px, float py) const
{
    return vec3(px / (float)renderWidth - screenOffsetX, py / (float)renderHeight, 1.0f);
}
