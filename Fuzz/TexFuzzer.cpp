// The TEX reader and the texture's streaming: every header field and level record is a claim of
// the input. A file loads or fails with a printed line; no error escapes, nothing stays counted.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Texture.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    std::string path = FuzzInput::File("f.tex", data, size);
    for (int32_t mode : {Texture::Instant, Texture::Deferred, Texture::Managed})
    {
        Texture::SetLoadingMode(mode);
        try
        {
            if (Texture* texture = Texture::Load(path, Asset::Unmanaged))
            {
                for (int32_t frame = 0; frame < 3; ++frame)
                {
                    Texture::streamgate = -1;
                    texture->Bind(0);
                }
                texture->Release();
            }
        }
        catch (const std::runtime_error&)
        {
            std::abort();
        }
        if (driver->texturememoryusage != 0 || driver->CountTextures() != 0)
            std::abort();
    }
    return 0;
}
