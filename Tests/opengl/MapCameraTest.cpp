#include "DrawTest.h"
#include "SceneWriter.h"
#include "StreamText.h"
#include "TexWriter.h"

#include "assets/Texture.h"
#include "platform/BankStream.h"
#include "scene/Map.h"

namespace Tandrevel
{

namespace
{

// Camera records loaded on the OpenGL driver, whose new camera takes the world's post effects.
class MapCameraTest : public DrawTest
{
};

} // namespace

// A camera record with its post-effects flag 0 empties the camera's list and leaves the world's;
// 1, and a version-22 record without the flag, keep what the camera took from the world. A reader
// in prefab mode leaves the world's list as it was, which the old record shows. The render target
// is the loaded texture, held by the camera alone.
TEST_F(MapCameraTest, CameraRecordsTakeTheWorldsEffectsAndTheirTarget)
{
    folder.Write("effect.shader", "@OpenGL4.Vertex\n"
                                  "#version 400\n"
                                  "in vec3 vertex_position;\n"
                                  "void main() { gl_Position = vec4(vertex_position, 1.0); }\n"
                                  "@OpenGL4.Fragment\n"
                                  "#version 400\n"
                                  "out vec4 fragData0;\n"
                                  "void main() { fragData0 = vec4(1.0); }\n");
    const std::string effect = folder.Path("effect.shader");
    std::vector<uint8_t> target = TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 8, 8,
                                                        {std::vector<uint8_t>(8 * 8 * 4, 9)}, false)
                                      .Bytes();
    folder.Write("target.tex", std::string(target.begin(), target.end()));

    const struct
    {
        int32_t version;
        int32_t flag;
        bool prefab;
        size_t effects;
    } cases[] = {{39, 0, false, 0}, {39, 1, false, 1}, {23, 0, false, 0}, {23, 1, false, 1},
                 {39, 0, true, 0},  {39, 1, true, 1},  {22, 0, true, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.flag << " " << c.prefab);
        World* scene = World::Create();
        scene->posteffects = {effect};
        scene->posteffectitems = {0};
        SceneWriter writer;
        writer.version = c.version;
        writer.settings.posteffects = {effect};
        SceneWriter::Record camera;
        camera.classcode = Object::CameraClass;
        camera.name = "eye";
        camera.fov = 60;
        camera.posteffects = c.flag;
        camera.rendertarget = folder.Path("target.tex");
        writer.records = {camera};
        BankStream* stream = MemoryStream(writer.Bytes());
        Map reader;
        reader.stream = stream;
        reader.prefabmode = c.prefab;
        EXPECT_TRUE(reader.Read(0));
        stream->Release();

        Camera* loaded = static_cast<Camera*>(reader.FindEntity("eye"));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetFOV(), 60.0f);
        EXPECT_EQ(loaded->posteffects.size(), c.effects);
        EXPECT_EQ(scene->posteffects, std::vector<std::string>{effect});
        // The target path came with version 38.
        Texture* texture = loaded->GetRenderTarget();
        EXPECT_EQ(texture != nullptr, c.version > 37);
        if (texture)
        {
            EXPECT_EQ(texture->GetWidth(), 8);
            texture->AddRef();
        }
        scene->Release();
        if (texture)
        {
            EXPECT_EQ(texture->GetRefCount(), 1);
            texture->Release();
        }
        World::SetCurrent(world);
    }
}

} // namespace Tandrevel
