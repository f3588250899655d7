#pragma once

#include "EngineError.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"
#include "TestOcclusionQuery.h"
#include "WorldFixture.h"

#include "core/Debug.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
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

// An entity that counts its transform updates.
class CountingPivot : public Pivot
{
public:
    int updates = 0;
    void UpdateTransform() override
    {
        ++updates;
        Pivot::UpdateTransform();
    }
};

// Scene tests share the world fixture of every test of what lives in a world.
class SceneTest : public WorldFixture
{
};

inline void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace Tandrevel
