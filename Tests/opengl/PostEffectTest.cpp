#include "DrawTest.h"

#include "assets/Texture.h"
#include "graphics/Buffer.h"

namespace Tandrevel
{

// Post effects on a test camera whose source buffer the test fills.
class PostEffectTest : public DrawTest
{
protected:
    // A shader post effect that inverts colour, read at the destination's own pixel (the
    // mirrored row on the window's back buffer); its path.
    std::string InvertEffect()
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
        return folder.Path("invert.shader");
    }

    // Fills the buffer's colour with a pattern in which every pixel tells its place; the pixels
    // as the buffer reads them back.
    static std::vector<uint8_t> FillPattern(Buffer* buffer)
    {
        std::vector<uint8_t> image(size_t(Size) * Size * 4);
        for (size_t i = 0; i < image.size(); i += 4)
        {
            image[i] = uint8_t(i / 4 % Size * 4);
            image[i + 1] = uint8_t(i / 4 / Size * 4);
            image[i + 2] = uint8_t(i * 7);
            image[i + 3] = 255;
        }
        buffer->GetColorTexture(0)->SetPixels(image.data());
        std::vector<uint8_t> read(image.size());
        buffer->GetPixels(read.data(), Buffer::Color);
        return read;
    }

    static std::vector<uint8_t> Inverted(std::vector<uint8_t> pixels)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            if (i % 4 != 3)
                pixels[i] = uint8_t(255 - pixels[i]);
        return pixels;
    }

    static std::vector<uint8_t> Read(Buffer* buffer)
    {
        std::vector<uint8_t> pixels(size_t(Size) * Size * 4);
        buffer->GetPixels(pixels.data(), Buffer::Color);
        return pixels;
    }
};

// A shader post effect reads the source image at its own pixel (the mirrored row on the
// window's back buffer) and writes the destination: inverting colour, the target holds the
// inverted source pixel for pixel, in a buffer and in the window alike.
TEST_F(PostEffectTest, AShaderEffectInvertsTheImagePixelForPixel)
{
    TestCamera* camera = TestCamera::Create();
    ASSERT_EQ(camera->AddPostEffect(InvertEffect()), 0);
    camera->SetMultisampleMode(0);
    camera->UpdateBuffers(Size, Size);
    Buffer* source = camera->posteffectbuffers[0];
    ASSERT_NE(source, nullptr);
    ASSERT_NE(camera->gbuffer, nullptr);
    const std::vector<uint8_t> expected = Inverted(FillPattern(source));

    Buffer* target = Buffer::Create(Size, Size, 1, 0, 0);
    ASSERT_NE(target, nullptr);
    for (Buffer* destination : {target, static_cast<Buffer*>(context)})
    {
        SCOPED_TRACE(destination == target ? "buffer" : "window");
        camera->RenderPostEffects(destination, 0);
        EXPECT_EQ(Buffer::GetCurrent(), destination);
        EXPECT_EQ(Read(destination), expected);
    }
    Buffer::SetCurrent(nullptr);
    target->Release();
    camera->Release();
}

// A second effect added after the camera made its buffers (by a hook during a frame) has no
// buffer between it and the first: the first writes the target, never its own source, and the
// second runs from the next frame's buffers on.
TEST_F(PostEffectTest, AnEffectWithoutItsBufferWaitsForTheNextFrame)
{
    TestCamera* camera = TestCamera::Create();
    ASSERT_EQ(camera->AddPostEffect(InvertEffect()), 0);
    camera->SetMultisampleMode(0);
    camera->UpdateBuffers(Size, Size);
    ASSERT_EQ(camera->AddPostEffect(InvertEffect()), 1);
    ASSERT_EQ(camera->posteffectbuffers[1], nullptr);
    Buffer* source = camera->posteffectbuffers[0];
    ASSERT_NE(source, nullptr);
    const std::vector<uint8_t> image = FillPattern(source);
    Buffer* target = Buffer::Create(Size, Size, 1, 0, 0);
    ASSERT_NE(target, nullptr);
    // The frame leaves its lit image's buffer current before the effects.
    source->Enable();
    camera->RenderPostEffects(target, 0);
    EXPECT_EQ(Read(source), image);
    EXPECT_EQ(Read(target), Inverted(image));

    camera->UpdateBuffers(Size, Size);
    ASSERT_NE(camera->posteffectbuffers[1], nullptr);
    source->Enable();
    camera->RenderPostEffects(target, 0);
    EXPECT_EQ(Read(source), image);
    EXPECT_EQ(Read(target), image);
    Buffer::SetCurrent(nullptr);
    target->Release();
    camera->Release();
}

} // namespace Tandrevel
