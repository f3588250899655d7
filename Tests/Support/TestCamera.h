#pragma once

#include "graphics/Camera.h"

#include <vector>

namespace Tandrevel
{

// A camera that draws nothing: it records its renders and the boxes it is asked to draw. The
// view, culling and picking are the engine's own.
class TestCamera : public Camera
{
public:
    std::vector<TestCamera*>* renders = nullptr;
    std::vector<AABB> boxes;

    // Under the parent, as the driver's CreateCamera makes it.
    static TestCamera* Create(Entity* parent = nullptr);

    void Render(Entity* entity) override;
    void DrawBox(const AABB& box, int32_t style) override;
    void DrawBackground() override {}
    void SetGrid(float, int32_t) override {}
};

// The entities drawn, in order, where a test hooks RecordDraw to them as Entity::DrawEachHook.
inline std::vector<Entity*> drawn;

inline void RecordDraw(Entity* entity, Camera*)
{
    drawn.push_back(entity);
}

} // namespace Tandrevel
