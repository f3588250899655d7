// texinfo: prints the header fields and level records of a TEX file and whether the engine loads
// it. Exit code 0 for a file the engine loads (the graphics driver's size limits aside), 1 with
// the engine's error line otherwise, 2 when the file cannot be read.
//
//   texinfo FILE.tex
#include "assets/Texture.h"
#include "assets/TextureFile.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

#include <cstdio>
#include <string>

using namespace Tandrevel;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: texinfo FILE.tex\n");
        return 2;
    }
    Stream* stream = FileSystem::ReadFile(argv[1]);
    if (!stream)
    {
        std::fprintf(stderr, "texinfo: cannot read %s\n", argv[1]);
        return 2;
    }
    TextureFile file;
    std::string error;
    bool read = file.Read(stream, error);
    stream->Release();
    if (file.version != 0)
    {
        std::printf("version: %d\nformat: %d\ntarget: %d\nwidth: %d\nheight: %d\ndepth: %d\nfilter: %d\n"
                    "clamp: %d %d %d\nreserved: %d\nlevels: %d\n",
                    file.version, file.format, file.target, file.width, file.height, file.depth, file.filter,
                    file.clamp[0], file.clamp[1], file.clamp[2], file.reserved, file.count);
        for (size_t i = 0; i < file.levels.size(); ++i)
        {
            const TextureFile::Level& level = file.levels[i];
            std::printf("level %zu: %d x %d, %d bytes x %d faces at %lld\n", i, level.width, level.height, level.size,
                        file.CountFaces(), static_cast<long long>(level.offset));
        }
    }
    if (read)
    {
        // The checks that follow in the loader: the texture's storage, then the chain's length.
        int32_t flags = file.count > 1 ? Texture::Mipmaps : 0;
        int32_t expected = file.count > 1 ? Texture::CountMipmaps(file.width, file.height) : 1;
        if (!Texture::CanStore(file.width, file.height, file.depth, file.format, file.GetTarget(), flags, 1, 0,
                               nullptr))
            error = "Error: Failed to intialize texture.";
        else if (file.count != expected)
            error = TextureFile::CountError(file.count, expected);
    }
    if (!error.empty())
    {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    std::printf("verdict: loads\n");
    return 0;
}
