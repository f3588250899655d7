// The material file: lines of keys and values from the input. Any text loads; a line that cannot
// be used changes nothing, and no error escapes.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "TexWriter.h"
#include "assets/Material.h"
#include "assets/Texture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = []
    {
        // The files the seed names, beside the material ("./") and in the working folder: its
        // textures and its shader load through it, the shader read as the OpenGL 4 driver reads it.
        const std::vector<std::vector<uint8_t>> white(1, std::vector<uint8_t>(2 * 2 * 4, 255));
        const TexWriter texture = TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 2, 2, white, true);
        texture.Save(FuzzInput::Folder().Path("white.tex"));
        texture.Save("white.tex");
        const std::string shader =
            "@OpenGL4.Vertex\n#version 400\nvoid main() {}\n@OpenGL4.Fragment\n#version 400\n";
        FuzzInput::Folder().Write("a.shader", shader);
        std::ofstream("b.shader", std::ios::binary) << shader;
        TestGraphicsDriver* made = new TestGraphicsDriver;
        made->makeshaders = true;
        return made;
    }();
    std::string path = FuzzInput::File("m.mat", data, size);
    try
    {
        Material* material = Material::Load(path, Asset::Unmanaged);
        if (!material)
            std::abort();
        material->Release();
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    if (driver->CountTextures() != 0)
        std::abort();
    return 0;
}
