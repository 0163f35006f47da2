// The mesh results feed the physics checksum, so they must be the same bits in
// every build type. The golden value below was fixed by this project; a build
// that evaluates a sum in another order or fuses a multiply-add changes it.
#include "amesh_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace meshtest;

namespace {

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) {
            h ^= (bits >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    void add(const vec3& v)
    {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const AMESH& m)
    {
        for (uint32_t i = 0; i < m.wverts.size(); ++i) add(m.wverts[i]);
        for (uint32_t i = 0; i < m.polys.size(); ++i) add((float)m.polys[i]);
        for (uint32_t i = 0; i < m.wplanes.size(); ++i) {
            add(m.wplanes[i].normal);
            add(m.wplanes[i].d);
        }
    }
};

uint64_t meshDigest()
{
    Digest d;
    AMESH sphere;
    sphere.makeSphere(3);
    Transform pose;
    pose.x = normalized(vec3(0.8f, 0.6f, 0.1f));
    pose.z = normalized(cross(pose.x, vec3(0, 1, 0)));
    pose.y = cross(pose.z, pose.x);
    pose.pos = vec3(1.5f, -2.25f, 0.75f);
    sphere.setPose(pose);
    d.add(sphere);

    AMESH frustum;
    frustum.makeCylinder(vec3(0.1f, -1, 0.2f), 1.3f, vec3(-0.2f, 1.1f, 0), 0.6f, 32);
    frustum.setPose(pose);
    d.add(frustum);

    vec3 c;
    d.add(sphere.computeVolume(c, sphere.wverts));
    d.add(c);
    d.add(sphere.areaSum);
    float t[9] = {};
    frustum.addInertia(t);
    for (float v : t) d.add(v);
    frustum.fitSphere();
    d.add(frustum.centre);
    d.add(frustum.radius);

    AMESH cut;
    float r = clipMeshByPlane(cut, frustum, plane(0.36f, 0.48f, 0.8f, 1.1f), -1.0f, false);
    d.add(r);
    d.add(cut);
    d.add(cut.computeVolume(c, cut.wverts));
    d.add(c);

    AMESH ball;
    ball.makeSphere(2);
    ball.setPose(pose);
    AMESH block;
    block.makeBox(vec3(0.9f, 0.7f, 0.8f), Transform());
    block.setPose(pose);
    AMESH meet;
    meet.clipByMesh(ball, block, 0.0f, true);
    if (meet.wverts.empty()) return 0;  // the meshes must overlap for the digest to mean anything
    d.add(meet);
    meet.simplify(0.3f);
    d.add(meet);

    RayHit hit;
    hit.from = vec3(-5, 0.3f, 0.1f);
    hit.to = vec3(5, -0.2f, 0.4f);
    hit.t = 1.0f;
    frustum.raycast(hit, 0, 0, 1.0f);
    d.add(hit.t);
    d.add(frustum.distanceTo(vec3(3, 2, 1), nullptr));
    return d.h;
}

}  // namespace

TEST(AmeshDeterminism, SameBitsOnEveryRunAndBuild)
{
    uint64_t first = meshDigest();
    EXPECT_EQ(meshDigest(), first);
    EXPECT_EQ(first, 0x9c73e55dc7236bbfull) << std::hex << first;
}
