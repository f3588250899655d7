#pragma once

#include "scene/Entity.h"

#include <map>

namespace Tandrevel
{

class Camera;
class Material;

// An entity that projects its material onto the scene inside its box: the unit box around its
// origin, scaled and turned with it. Each camera that sees the box collects the decal in its
// frame; the deferred renderer then draws the box over the G-buffer, marking only the receivers
// whose kind the decal's render modes allow (brushes, models and terrain by default).
class Decal : public Entity
{
public:
    // A new decal (one reference) with the material (counted; null for none), keeping its
    // global place under the parent. Raises "Assert failed." without a graphics driver.
    static Decal* Create(Material* material, Entity* parent = nullptr);

    Decal();

    std::string GetClassName() override;
    // The local box is the unit box; the global one holds its eight corners as placed, so a
    // turned decal is never culled while part of it is in view.
    void UpdateAABB(int32_t flags) override;
    // A copy or an instance takes the material and the entity's properties; its render modes
    // are the defaults.
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // Plain cameras collect the decal for their decal pass (holding a reference until the list
    // is emptied); light and reflection cameras never do.
    void Draw(Camera* camera, bool recursive, bool sortedpass) override;

    // Whether the decal shows on entities of the class code.
    virtual void SetRenderMode(int32_t classcode, bool mode);
    // False for a class code never set, which from then on is stored as false.
    virtual bool GetRenderMode(int32_t classcode);

    // The receiver bits a decal shader tests against the G-buffer's: brushes 1, models 2,
    // terrain 4.
    int32_t ReceiverBits();

private:
    std::map<int32_t, bool> rendermodes;

    Entity* Replicate(int32_t mode, bool recursive, bool callstart);
};

} // namespace Tandrevel
