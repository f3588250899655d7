#pragma once

#include "graphics/Camera.h"

#include <set>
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

} // namespace Tandrevel
