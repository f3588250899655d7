#include "assets/Material.h"

namespace Tandrevel
{

Material::Material()
{
    classcode = MaterialClass;
}

std::string Material::GetClassName()
{
    return "Material";
}

} // namespace Tandrevel
