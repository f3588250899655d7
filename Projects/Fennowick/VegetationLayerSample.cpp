/*
 * Sets up three vegetation layers and forwards the engine's passes to the base class with this
 * class's own arguments. Construction attaches the layer before loading its resources; collision
 * queries return through a static callback that recovers the layer from the descriptor.
 */
#include "VegetationLayerSample.h"

#include "assets/Shader.h"

namespace Tandrevel
{

VegetationLayerSample::VegetationLayerSample(Terrain* terrain)
{
    Attach(terrain, true);
    copyShader = Shader::Load("Shaders/Vegetation/copybillboard.shader");
    LoadResources();
}

VegetationLayerSample::~VegetationLayerSample() noexcept(false)
{
    // A load that gave null leaves no reference to give back.
    if (copyShader)
        copyShader->Release();
    copyShader = nullptr;
}

void VegetationLayerSample::PlantLayers(Terrain* terrain)
{
    auto* pines = new VegetationLayerSample(terrain);
    pines->LoadModel("Models/Pine-9m-Fresh/vegetation_pines_fresh_pine9m.mdl");
    pines->SetSpacing(8);
    pines->SetSlopeRange(0, 35);
    pines->SetBillboardDistance(30);
    // The range reaches both ways, so 2 * 300 / 8 gives a window of 75 by 75 candidate cells.
    pines->SetViewRange(300);

    auto* bushes = new VegetationLayerSample(terrain);
    bushes->LoadModel("Models/bush-needles-c/bush-needles-c.mdl");
    bushes->SetSpacing(8);
    bushes->SetBillboardDistance(20);
    bushes->SetSlopeRange(0, 35);
    bushes->SetViewRange(100);

    auto* grass = new VegetationLayerSample(terrain);
    grass->LoadModel("Models/grass-and-grass-dry/grass.mdl");
    grass->SetSpacing(2);
    // Equal ends leave no spread; the other two layers keep the default 0.5 to 1.5.
    grass->SetColorRange(1, 1);
    grass->SetShadowMode(0);
    grass->SetSlopeRange(0, 20);
    grass->SetBillboardDistance(10);
    grass->SetViewRange(50);
}

bool VegetationLayerSample::BuildShape(bool, bool)
{
    return MakeCollisionShape(&VegetationLayerSample::CollideCallback);
}

void VegetationLayerSample::CollideCallback(UserMeshCollideDesc* desc)
{
    // The void pointer goes back to the base type first, and only then down to this class.
    static_cast<VegetationLayerSample*>(static_cast<VegetationLayer*>(desc->userData))
        ->CollideInstances(*desc, false);
}

void VegetationLayerSample::Cull(Camera* camera)
{
    CullInstances(camera, nullptr);
}

void VegetationLayerSample::Draw(Camera* camera)
{
    DrawInstances(camera, nullptr);
}

void VegetationLayerSample::BuildBillboards()
{
    RenderBillboards(copyShader);
}

} // namespace Tandrevel
