/*
 * Copies a material through CopyInto and, on Disable, hands its own blend mode to the graphics
 * driver if there is one.
 */
#include "TestMaterial.h"

#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

Asset* TestMaterial::Copy()
{
    auto* copy = new TestMaterial;
    CopyInto(copy);
    return copy;
}

void TestMaterial::Disable()
{
    if (GraphicsDriver* graphics = GetGraphicsDriver())
        graphics->SetBlendMode(blendmode);
}

} // namespace Tandrevel
