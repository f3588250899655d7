/*
 * Checks the front of a TEX file without a driver. Read takes the header, then walks the level
 * records in file order, recomputing each level's sizes with Texture's static helpers and stopping
 * at the first disagreement. The pixel data is stepped over, not read; levels records where it
 * starts.
 */
#include "assets/TextureFile.h"

#include "assets/Texture.h"
#include "platform/Stream.h"

namespace Tandrevel
{

namespace
{

std::string Mismatch(const std::string& what, int64_t stored, int64_t computed)
{
    return "Error: Texture mipmap " + what + " contained in file (" + std::to_string(stored) +
           ") does not match calculated mipmap " + what + " (" + std::to_string(computed) + ").";
}

} // namespace

std::string TextureFile::CountError(int32_t count, int32_t expected)
{
    return "Error: Texture mipmap count (" + std::to_string(count) + ") does not match calculated mipmap count (" +
           std::to_string(expected) + ").";
}

int32_t TextureFile::GetTarget() const
{
    return target >= Texture::Texture1D && target <= Texture::Cubemap ? target : Texture::Texture2D;
}

// Goes through GetTarget, so a stored target of 9 counts as 2D and gives one face.
int32_t TextureFile::CountFaces() const
{
    return GetTarget() == Texture::Cubemap ? 6 : 1;
}

// error must come in empty, since leftover text would refuse the first level. After a failure the
// fields and levels keep whatever was read before it.
bool TextureFile::Read(Stream* stream, std::string& error)
{
    stream->Seek(0);
    levels.clear();
    // The header's values are read only where the file holds them: a memory stream refuses a
    // read past its end.
    const int64_t filesize = stream->GetSize();
    if (filesize < 4 || stream->ReadString(4) != "TEX")
    {
        error = "Error: Texture file header not found.";
        return false;
    }
    if (filesize < HeaderSize)
    {
        error = "Error: Texture file is truncated.";
        return false;
    }
    // Returns to byte 4, so the version read does not depend on how far ReadString moved.
    stream->Seek(4);
    version = stream->ReadInt();
    if (version != 1)
    {
        error = "Error: Unsupported texture file version.";
        return false;
    }
    format = stream->ReadInt();
    target = stream->ReadInt();
    width = stream->ReadInt();
    height = stream->ReadInt();
    depth = stream->ReadInt();
    filter = stream->ReadInt();
    for (int32_t& flag : clamp)
        flag = stream->ReadInt();
    reserved = stream->ReadInt();
    count = stream->ReadInt();
    // A single level is no chain; anything less is no texture.
    if (count < 1)
    {
        error = CountError(count, 1);
        return false;
    }

    int64_t position = HeaderSize;
    // A huge count needs no limit here: each accepted record moves position on by at least 12
    // bytes, so the loop runs into the file's length.
    for (int32_t i = 0; i < count; ++i)
    {
        // Every record is a claim: checked against the header's sizes and the file's length.
        if (position + LevelHeaderSize > filesize)
        {
            error = "Error: Texture file is truncated.";
            return false;
        }
        stream->Seek(int32_t(position));
        Level level;
        level.width = stream->ReadInt();
        level.height = stream->ReadInt();
        level.size = stream->ReadInt();
        int32_t w = Texture::GetMipmapDimension(width, i), h = Texture::GetMipmapDimension(height, i);
        int64_t size = Texture::GetDataSize(w, h, Texture::GetMipmapDimension(depth, i), format);
        if (level.width != w)
            error = Mismatch("width", level.width, w);
        else if (level.height != h)
            error = Mismatch("height", level.height, h);
        else if (level.size != size)
            error = Mismatch("data size", level.size, size);
        if (!error.empty())
            return false;
        // With 64 bytes in the first level, offset is 52 + 12 = 64 and the next record starts at
        // 128, or at 448 for a cube map's six faces.
        level.offset = position + LevelHeaderSize;
        position = level.offset + int64_t(CountFaces()) * level.size;
        if (position > filesize)
        {
            error = "Error: Texture file is truncated.";
            return false;
        }
        levels.push_back(level);
    }
    return true;
}

} // namespace Tandrevel
