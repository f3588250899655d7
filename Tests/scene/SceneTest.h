#pragma once

#include "EngineError.h"
#include "ScriptTest.h"
#include "TestGraphicsDriver.h"
#include "TestOcclusionQuery.h"

#include "core/Debug.h"
#include "graphics/Camera.h"
#include "physics/PhysicsDriver.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tandrevel
{

// A camera that draws nothing: it records its renders and boxes, sees what its view test lets
// through (everything by default, or a 90-degree view along its Z axis) and culls what the test
// names.
class TestCamera : public Camera
{
public:
    std::vector<TestCamera*>* renders = nullptr;
    std::vector<AABB> boxes;
    std::set<Entity*> culled;
    // Test a view of 90 degrees along the camera's Z axis up to its far range.
    bool frustum = false;

    static TestCamera* Create() { return new TestCamera; }

    void Render() override
    {
        ++framecounter;
        if (renders)
            renders->push_back(this);
    }
    void DrawBox(const AABB& box) override { boxes.push_back(box); }
    bool CullsEntity(Entity* entity) override
    {
        return culled.count(entity) > 0 || (frustum && !ViewIntersects(entity->GetAABB(RecursiveAABB)));
    }
    bool ViewIntersects(const AABB& box) override
    {
        if (!frustum)
            return true;
        Vec3 p = mat.rows[3].xyz();
        Vec3 f = mat.rows[2].xyz().Normalize();
        Vec3 r = mat.rows[0].xyz().Normalize();
        Vec3 u = mat.rows[1].xyz().Normalize();
        Vec3 normals[6] = {f - r, f + r, f - u, f + u, f, -f};
        float offsets[6] = {0, 0, 0, 0, -range.x, range.y};
        for (int i = 0; i < 6; ++i)
        {
            const Vec3& n = normals[i];
            Vec3 corner(n.x > 0 ? box.max.x : box.min.x, n.y > 0 ? box.max.y : box.min.y,
                        n.z > 0 ? box.max.z : box.min.z);
            if ((corner - p).Dot(n) + offsets[i] < 0)
                return false;
        }
        return true;
    }
    Entity* Copy(bool, bool) override { return nullptr; }
    Entity* Instance(bool, bool) override { return nullptr; }
};

// A light as far as the scene is concerned: a camera with the light flag that keeps its own entry
// in its octree node's light list (class codes 4 directional, 5 spot, 6 point).
class TestLight : public TestCamera
{
public:
    static TestLight* Create(int32_t code) { return new TestLight(code); }

    explicit TestLight(int32_t code)
    {
        classcode = code;
        islight = true;
        if (code == SpotLightClass || code == PointLightClass)
        {
            lightcount = 1;
            renderablecount = 1;
            drawable = true;
        }
    }
    ~TestLight() noexcept(false) override { TestLight::RemoveFromOctree(); }
    void RemoveFromOctree() override
    {
        if (inlightlist)
            lightnode->RemoveLight(this, lightentry);
        Entity::RemoveFromOctree();
    }
    void UpdateOctreeNode(bool immediate) override
    {
        Entity::UpdateOctreeNode(immediate);
        if (inlightlist && lightnode != octreenode)
            lightnode->RemoveLight(this, lightentry);
    }
};

// A pivot that answers picks as a sphere of its pick radius around its position.
class TestPickEntity : public Pivot
{
public:
    static TestPickEntity* Create() { return new TestPickEntity; }

    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool, bool, int32_t) override
    {
        Vec3 d = p1 - p0;
        Vec3 c = GetPosition(true);
        float length = d.Dot(d);
        float t = length > 0 ? (c - p0).Dot(d) / length : 0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        Vec3 nearest = p0 + d * t;
        if (nearest.DistanceToPoint(c) > pickradius + radius)
            return false;
        info.SetEntity(this);
        info.position = nearest;
        return true;
    }
};

// Scene tests run without OpenGL: a test graphics driver is current before the first entity, and
// each test gets a fresh current world and Lua state.
class SceneTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        driver = new TestGraphicsDriver;
        world = World::Create();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        world = nullptr;
        World::SetCurrent(nullptr);
        driver->Release();
        ScriptTest::TearDown();
    }

    TestGraphicsDriver* driver = nullptr;
    World* world = nullptr;
};

inline void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace Tandrevel
