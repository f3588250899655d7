#include "assets/Texture.h"

namespace Tandrevel
{

Texture::Texture()
{
    classcode = TextureClass;
}

std::string Texture::GetClassName()
{
    return "Texture";
}

} // namespace Tandrevel
