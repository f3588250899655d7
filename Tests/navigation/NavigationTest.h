#pragma once

#include "NavigationScene.h"
#include "PrintCapture.h"
#include "WorldFixture.h"

#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavTile.h"
#include "physics/PhysicsDriver.h"
#include "scene/Pivot.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace Tandrevel
{

// A fresh world (size 1024 unless a test resizes it) with the test graphics driver and the
// physics driver current, run in the build folder, where the engine's navigation material
// lies; the entities a test adds are released after it.
class NavigationTest : public WorldFixture
{
public:
    // The build folder's data are links to the engine's source folder, outside the folders a
    // sandbox holds; the navigation has nothing of its own to do with the sandbox.
    NavigationTest() { sandbox = false; }

    std::vector<Entity*> entities;

protected:
    void SetUp() override
    {
        PhysicsDriver::GetCurrent();
        WorldFixture::SetUp();
        std::filesystem::current_path(previous);
    }

    void TearDown() override
    {
        for (Entity* entity : entities)
            entity->Release();
        entities.clear();
        WorldFixture::TearDown();
    }

public:
    NavMesh* Mesh() const { return world->navmesh; }

    Pivot* Box(float x, float y, float z, float width, float height, float depth)
    {
        Pivot* box = NavigationScene::AddBox(x, y, z, width, height, depth);
        entities.push_back(box);
        return box;
    }

    // The height of the walkable polygon nearest to the point within (half, 2, half), or a
    // value below -1e30 when there is none.
    float PolygonHeight(float x, float y, float z, float half = 0.5f) const
    {
        dtQueryFilter filter;
        filter.setIncludeFlags(1);
        filter.setExcludeFlags(0);
        const float point[3] = {x, y, z};
        const float extents[3] = {half, 2.0f, half};
        dtPolyRef polygon = 0;
        float nearest[3] = {};
        if (dtStatusFailed(Mesh()->query->findNearestPoly(point, extents, &filter, &polygon, nearest)) || !polygon)
            return -1e31f;
        return nearest[1];
    }
};

} // namespace Tandrevel
