#pragma once

#include "scene/Asset.h"

namespace Tandrevel
{

// An image the graphics driver draws with; shared by reference.
class Texture : public Asset
{
public:
    Texture();
    std::string GetClassName() override;
};

} // namespace Tandrevel
