#include "VegetationLayerSample.h"

#include "assets/Model.h"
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
    grass->SetColorRange(1, 1);
    grass->SetShadowMode(0);
    grass->SetSlopeRange(0, 20);
    grass->SetBillboardDistance(10);
    grass->SetViewRange(50);
}

bool VegetationLayerSample::IntersectsAABB(const AABB& box, float margin)
{
    return SearchInstances(box, margin, nullptr) > 0;
}

Vec4 VegetationLayerSample::GetVariation(int32_t x, int32_t z)
{
    if (variationdata.empty())
        BuildVariationMap();
    return variationdata.empty() ? Vec4(0.0f) : InstanceVariation(x, z);
}

int32_t VegetationLayerSample::GetInstancesInAABB(const AABB& box, std::vector<Mat4>& matrices, float margin)
{
    return SearchInstances(box, margin, &matrices);
}

void VegetationLayerSample::BuildVariationMap()
{
    BuildVariationData();
}

Mat4 VegetationLayerSample::GetInstanceMatrix(int32_t x, int32_t z)
{
    if (variationdata.empty())
        BuildVariationMap();
    return variationdata.empty() ? Mat4() : InstanceMatrix(x, z);
}

bool VegetationLayerSample::LoadModel(const std::string& path)
{
    Model* loaded = Model::Load(path);
    if (!loaded)
        return false;
    SetModel(loaded);
    loaded->Release();
    return true;
}

void VegetationLayerSample::SetModel(Model* model)
{
    TakeModel(model);
}

void VegetationLayerSample::Cull(Camera* camera)
{
    CullInstances(camera);
}

void VegetationLayerSample::Draw(Camera* camera)
{
    DrawInstances(camera);
}

void VegetationLayerSample::BuildBillboards()
{
    RenderBillboards(copyShader);
}

void VegetationLayerSample::DrawCollisionShapes(Camera*)
{
}

} // namespace Tandrevel
