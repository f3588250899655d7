#include "DrawTest.h"
#include "ValueExpect.h"

#include "opengl/OpenGL4Camera.h"
#include "scene/Pivot.h"

namespace Tandrevel
{

// The OpenGL 4 camera and its frame.
class CameraFrameTest : public DrawTest
{
};

TEST_F(CameraFrameTest, DriverMakesTheOpenGL4CameraWithItsDefaultsKeepingTheGlobalPoseUnderAParent)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(Vec3(1, 2, 3));
    parent->SetRotation(Vec3(0, 90, 0));
    for (Entity* under : {static_cast<Entity*>(nullptr), static_cast<Entity*>(parent)})
    {
        Camera* camera = Camera::Create(under);
        auto* gl = dynamic_cast<OpenGL4Camera*>(camera);
        ASSERT_NE(gl, nullptr);
        EXPECT_EQ(gl->GetParent(), under);
        EXPECT_FLOAT_EQ(gl->GetRange().x, 0.1f);
        EXPECT_FLOAT_EQ(gl->GetRange().y, 1000.0f);
        EXPECT_EQ(gl->clearmode, 3);
        Vec4 clear = gl->GetClearColor();
        EXPECT_TRUE(clear.x == 0.0f && clear.y == 0.0f && clear.z == 0.0f && clear.w == 0.0f);
        EXPECT_TRUE(Near(gl->GetPosition(true), Vec3(0.0f), 1e-5f));
        EXPECT_TRUE(Near(gl->GetQuaternion(true), Quat(), 1e-5f));
        EXPECT_NE(gl->spheresurface, nullptr);
        EXPECT_NE(gl->conesurface, nullptr);
        EXPECT_NE(gl->skyboxsurface, nullptr);
        EXPECT_NE(gl->skyboxmaterial, nullptr);
        EXPECT_FALSE(gl->skyboxmaterial->GetDepthMaskMode());
        camera->Release();
    }
    parent->Release();
}

} // namespace Tandrevel
