#pragma once

#include "scene/Asset.h"

namespace Tandrevel
{

// How a surface is drawn; shared by reference.
class Material : public Asset
{
public:
    Material();
    std::string GetClassName() override;
};

} // namespace Tandrevel
