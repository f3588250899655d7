#pragma once

#include "terrain/VegetationLayer.h"

namespace Tandrevel
{

class Shader;

// The sample's own vegetation layer: made on a terrain, which lists it, it runs the engine
// layer's placement, culling, drawing and billboard passes on its own copy shader, so that the
// sample carries its complete vegetation. Its culling and drawing bind nothing to unit 8.
class VegetationLayerSample : public VegetationLayer
{
public:
    // Copies the rendered billboard views from the billboard camera's G-buffer into the atlases.
    Shader* copyShader = nullptr;

    // A layer on the terrain in the current world, appended to the terrain's list.
    explicit VegetationLayerSample(Terrain* terrain);
    ~VegetationLayerSample() noexcept(false) override;

    // The program's three layers on the terrain, in this order: pines, bushes and grass.
    static void PlantLayers(Terrain* terrain);

    // The layer's user mesh, answered by its own collide callback.
    bool BuildShape(bool dynamic = false, bool recursive = true) override;
    // Without a template shape, no faces at once; the sizes are not checked.
    static void CollideCallback(UserMeshCollideDesc* desc);

    void Cull(Camera* camera) override;
    void Draw(Camera* camera) override;
    // Through its own copy shader.
    void BuildBillboards() override;
};

} // namespace Tandrevel
