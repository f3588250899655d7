#pragma once

#include "assets/Material.h"

namespace Tandrevel
{

// The OpenGL drivers' material: its Disable puts back the GL state that every draw starts from.
class OpenGL2Material : public Material
{
public:
    Asset* Copy() override;
    void Disable() override;
};

} // namespace Tandrevel
