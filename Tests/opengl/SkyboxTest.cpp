#include "GLTest.h"
#include "LitScene.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Transform.h"
#include "opengl/OpenGL4Camera.h"
#include "scene/World.h"

#include <cmath>
#include <cstring>

namespace Tandrevel
{

// The sky box of the lit scene through whole frames into a small window, the camera looking level
// above the ground, so the view's centre sees only the sky.
class SkyboxTest : public WindowTest<32, 24>
{
protected:
    // The centre pixel of a new frame of the world (or of the one camera given), and its depth.
    std::vector<uint8_t> Centre(LitScene& scene, float* depth = nullptr, Camera* alone = nullptr)
    {
        if (alone)
            alone->Render(nullptr);
        else
            scene.world->Render();
        std::vector<uint8_t> pixels(size_t(Width * Height * 4));
        size_t at = size_t((Height / 2 * Width + Width / 2) * 4);
        if (depth)
        {
            context->GetPixels(pixels.data(), Buffer::Depth);
            std::memcpy(depth, &pixels[at], sizeof(float));
        }
        context->GetPixels(pixels.data(), Buffer::Color);
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }

    static std::vector<uint8_t> Bytes(const Vec4& c)
    {
        return {uint8_t(std::lround(c.x * 255.0f)), uint8_t(std::lround(c.y * 255.0f)),
                uint8_t(std::lround(c.z * 255.0f))};
    }

    // The cube face the camera looks at, in the face order +X, -X, +Y, -Y, +Z, -Z.
    static int32_t FaceAhead(Camera* camera)
    {
        Vec3 d = Transform::Normal(0.0f, 0.0f, 1.0f, camera, nullptr);
        Vec3 a(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z));
        if (a.x >= a.y && a.x >= a.z)
            return d.x > 0 ? 0 : 1;
        if (a.y >= a.z)
            return d.y > 0 ? 2 : 3;
        return d.z > 0 ? 4 : 5;
    }
};

TEST_F(SkyboxTest, TheFaceAheadShowsBehindEverythingDrawn)
{
    LitScene scene;
    auto* camera = dynamic_cast<OpenGL4Camera*>(scene.camera);
    ASSERT_NE(camera, nullptr);
    camera->SetRotation(0.0f, 0.0f, 0.0f);
    float depth = 0.0f;
    EXPECT_EQ(Centre(scene, &depth), Bytes(LitScene::skycolors[FaceAhead(camera)]));
    EXPECT_EQ(depth, 1.0f);
    // The sky box shader is loaded once, into the sky box material.
    Shader* shader = camera->skyboxmaterial->GetShader(0);
    ASSERT_NE(shader, nullptr);
    int32_t references = shader->GetRefCount();

    camera->SetRotation(0.0f, 90.0f, 0.0f);
    int32_t face = FaceAhead(camera);
    EXPECT_TRUE(face == 0 || face == 1);
    EXPECT_EQ(Centre(scene), Bytes(LitScene::skycolors[face]));
    EXPECT_EQ(camera->skyboxmaterial->GetShader(0), shader);
    EXPECT_EQ(shader->GetRefCount(), references);

    // A box in front covers the sky, also one beyond the sky box's faces.
    for (float distance : {20.0f, 0.6f * camera->range.y})
    {
        Model* box = Model::Box(distance / 4.0f);
        box->SetPosition(camera->GetPosition(true) + Transform::Vector(0.0f, 0.0f, distance, camera, nullptr),
                         true);
        EXPECT_NE(Centre(scene), Bytes(LitScene::skycolors[face])) << distance;
        box->Release();
    }

    // An orthographic camera draws none.
    camera->SetProjectionMode(Camera::Orthographic);
    EXPECT_EQ(Centre(scene), Bytes(camera->clearcolor));
    camera->SetProjectionMode(Camera::Perspective);

    // Nor does a light's camera (which the world never renders). Without lighting the frame draws
    // straight into the window: the sky shows there until the flag is set.
    camera->SetLightingMode(0);
    EXPECT_EQ(Centre(scene, nullptr, camera), Bytes(LitScene::skycolors[face]));
    camera->islight = true;
    EXPECT_EQ(Centre(scene, nullptr, camera), Bytes(camera->clearcolor));
    camera->islight = false;
    camera->SetLightingMode(1);

    // A 2D texture draws nothing, not the cube map unit 0 held last. The cube map it replaces is
    // let go at once, also by the sky box material the last frame drew it with.
    auto* cubemap = dynamic_cast<Texture*>(camera->GetSkybox());
    ASSERT_NE(cubemap, nullptr);
    cubemap->AddRef();
    const int32_t held = cubemap->GetRefCount();
    Texture* flat = Texture::Create(4, 4);
    camera->SetSkybox(flat);
    flat->Release();
    EXPECT_EQ(cubemap->GetRefCount(), held - 2);
    cubemap->Release();
    EXPECT_EQ(Centre(scene), Bytes(camera->clearcolor));

    // A material sky box draws with the material's own shader.
    Material* material = Material::Create();
    ASSERT_TRUE(material->SetShader("Shaders/Editor/solid.shader"));
    material->SetColor(Vec4(0.2f, 0.4f, 0.6f, 1.0f));
    camera->SetSkybox(material);
    EXPECT_EQ(Centre(scene), Bytes(Vec4(0.2f, 0.4f, 0.6f, 1.0f)));
    camera->SetSkybox(nullptr);
    EXPECT_EQ(material->GetRefCount(), 1);
    material->Release();
}

} // namespace Tandrevel
