#include "DrawTest.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"

namespace Tandrevel
{

using PostEffectTest = DrawTest;

// A shader post effect reads the source image at its own pixel (the mirrored row on the
// window's back buffer) and writes the destination: inverting colour, the target holds the
// inverted source pixel for pixel, in a buffer and in the window alike.
TEST_F(PostEffectTest, AShaderEffectInvertsTheImagePixelForPixel)
{
    folder.Write("invert.shader", "@OpenGL4.Vertex\n"
                                  "#version 400\n"
                                  "in vec3 vertex_position;\n"
                                  "uniform mat4 projectionmatrix;\n"
                                  "uniform mat4 drawmatrix;\n"
                                  "uniform vec2 offset;\n"
                                  "uniform vec2 position[4];\n"
                                  "void main()\n"
                                  "{\n"
                                  "    vec4 placed = drawmatrix * vec4(position[int(vertex_position.x + 0.5)], 0.0, 1.0);\n"
                                  "    placed.xy += offset;\n"
                                  "    gl_Position = projectionmatrix * placed;\n"
                                  "}\n"
                                  "@OpenGL4.Fragment\n"
                                  "#version 400\n"
                                  "uniform sampler2D texture1;\n"
                                  "uniform vec2 buffersize;\n"
                                  "uniform int isbackbuffer;\n"
                                  "out vec4 fragData0;\n"
                                  "void main()\n"
                                  "{\n"
                                  "    vec2 pixel = gl_FragCoord.xy;\n"
                                  "    if (isbackbuffer == 1)\n"
                                  "        pixel.y = buffersize.y - pixel.y;\n"
                                  "    vec4 color = texture(texture1, pixel / buffersize);\n"
                                  "    fragData0 = vec4(1.0 - color.rgb, color.a);\n"
                                  "}\n");
    TestCamera* camera = TestCamera::Create();
    ASSERT_EQ(camera->AddPostEffect(folder.Path("invert.shader")), 0);
    camera->SetMultisampleMode(0);
    camera->UpdateBuffers(Size, Size);
    Buffer* source = camera->posteffectbuffers[0];
    ASSERT_NE(source, nullptr);
    ASSERT_NE(camera->gbuffer, nullptr);
    // Every pixel tells its place.
    std::vector<uint8_t> image(size_t(Size) * Size * 4);
    for (size_t i = 0; i < image.size(); i += 4)
    {
        image[i] = uint8_t(i / 4 % Size * 4);
        image[i + 1] = uint8_t(i / 4 / Size * 4);
        image[i + 2] = uint8_t(i * 7);
        image[i + 3] = 255;
    }
    source->GetColorTexture(0)->SetPixels(image.data());
    std::vector<uint8_t> expected(image.size());
    source->GetPixels(expected.data(), Buffer::Color);
    for (size_t i = 0; i < expected.size(); ++i)
        if (i % 4 != 3)
            expected[i] = uint8_t(255 - expected[i]);

    Buffer* target = Buffer::Create(Size, Size, 1, 0, 0);
    ASSERT_NE(target, nullptr);
    for (Buffer* destination : {target, static_cast<Buffer*>(context)})
    {
        SCOPED_TRACE(destination == target ? "buffer" : "window");
        camera->RenderPostEffects(destination, 0);
        EXPECT_EQ(Buffer::GetCurrent(), destination);
        std::vector<uint8_t> written(image.size());
        destination->GetPixels(written.data(), Buffer::Color);
        EXPECT_EQ(written, expected);
    }
    Buffer::SetCurrent(nullptr);
    target->Release();
    camera->Release();
}

} // namespace Tandrevel
