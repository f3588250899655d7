#pragma once

#include "terrain/VegetationLayer.h"

namespace Tandrevel
{

class Shader;

// The sample's own vegetation layer: made on a terrain, which lists it, it runs the engine
// layer's placement, culling, drawing and billboard passes on its own copy shader, so that the
// sample carries its complete vegetation.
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

    bool IntersectsAABB(const AABB& box, float margin) override;
    Vec4 GetVariation(int32_t x, int32_t z) override;
    int32_t GetInstancesInAABB(const AABB& box, std::vector<Mat4>& matrices, float margin) override;
    void BuildVariationMap() override;
    Mat4 GetInstanceMatrix(int32_t x, int32_t z) override;
    // False, with the layer unchanged, when the model does not load.
    bool LoadModel(const std::string& path) override;
    // A null model changes nothing.
    void SetModel(Model* model) override;
    void Cull(Camera* camera) override;
    void Draw(Camera* camera) override;
    void BuildBillboards() override;
    // Without a collision shape of the model, nothing.
    void DrawCollisionShapes(Camera* camera) override;
};

} // namespace Tandrevel
