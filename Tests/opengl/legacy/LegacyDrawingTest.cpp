#include "DrawingFixture.h"

#include "opengl/OpenGL2GraphicsDriver.h"

namespace Tandrevel
{

namespace
{

// 2D drawing on the OpenGL 2 driver, through the drawing shaders' OpenGL 2 sections.
class LegacyDrawingTest : public DrawingFixture<OpenGL2GraphicsDriver>
{
};

TEST_F(LegacyDrawingTest, ShapesLightExactlyTheirPixels)
{
    ExpectShapesLightExactlyTheirPixels();
}

} // namespace

} // namespace Tandrevel
