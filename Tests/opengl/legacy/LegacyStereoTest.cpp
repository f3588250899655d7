#include "StereoFixture.h"

#include "opengl/OpenGL2GraphicsDriver.h"

namespace Tandrevel
{

namespace
{

// The head-mounted display on the OpenGL 2 driver, whose frame skips the collection for the
// second eye and draws the first eye's lists again.
class LegacyStereoTest : public StereoFixture<OpenGL2GraphicsDriver>
{
};

TEST_F(LegacyStereoTest, TheEyesSeeTheBoxApartByItsDisparity)
{
    ExpectTheEyesSeeTheBoxApart();
}

TEST_F(LegacyStereoTest, OneCollectionServesBothEyes)
{
    ExpectOneCollectionForBothEyes();
}

} // namespace

} // namespace Tandrevel
