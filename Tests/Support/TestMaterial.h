#pragma once

#include "assets/Material.h"

namespace Tandrevel
{

// The test driver's material: copies as every material does and restores no render state.
class TestMaterial : public Material
{
public:
    Asset* Copy() override;
    void Disable() override;
};

} // namespace Tandrevel
