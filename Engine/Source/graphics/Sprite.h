#pragma once

#include "assets/Model.h"
#include "core/Vec2.h"

namespace Tandrevel
{

class Camera;

// A model of one flat quad (surface 0) that each draw turns to the camera, or about one of its
// own axes, and stretches to its size. Only the draw sees the turned matrix: the entity's own
// matrix is put back on every way out of it, so picks and children see the sprite as placed.
class Sprite : public Model
{
public:
    // A new sprite (one reference) under the parent, keeping its local values; null, making
    // nothing, without a graphics driver.
    static Sprite* Create(Entity* parent = nullptr);

    Sprite();

    std::string GetClassName() override;
    void UpdateAABB(int32_t flags) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    void Draw(Camera* camera, bool recursive, bool sortedpass) override;

    virtual void SetSize(float x, float y);
    virtual Vec2 GetSize();
    virtual float GetAngle();
    virtual void SetAngle(float degrees);
    virtual void SetViewMode(int32_t mode);
    virtual int32_t GetViewMode();
    // A sprite target takes the settings and the quad (shared for an instance, its material for a
    // copy), then the surfaces after the quad and the entity properties; any other entity only the
    // entity properties.
    void CopyTo(Entity* target, int32_t mode = 0) override;

    // The global matrix the quad is drawn with for this camera.
    Mat4 Oriented(Camera* camera);

protected:
    Vec2 size = Vec2(1.0f, 1.0f);
    float angle = 0.0f;
    int32_t viewmode = 0;

    // Half the side of the cube that holds the quad in every orientation.
    virtual float Extent();
    // The quad drawn with the turned matrix, the entity's matrix restored afterwards.
    void DrawQuad(Camera* camera, bool recursive, bool sortedpass);
    // A new sprite of this kind given the settings (mode 0 instance, 1 copy), the children when
    // recursive and its "Start" call when asked.
    Entity* Replicate(Sprite* copy, int32_t mode, bool recursive, bool callstart);
    // The sprite part of CopyTo, for a sprite target that has its quad.
    void CopyQuadTo(Sprite* target, int32_t mode);
};

} // namespace Tandrevel
