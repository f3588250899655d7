/*
 * Keeps texture levels in memory, indexed by face and then level, beside a matching table of flags
 * for levels uploaded without data. Slot makes a level's place and leaves a set flag alone, while
 * Level goes through Slot and writes the zeros out first. Reading and texel writes use Level;
 * uploads use Slot because they replace the whole content.
 */
#include "TestTexture.h"

#include <algorithm>
#include <cstring>

namespace Tandrevel
{

TestTexture::~TestTexture() noexcept(false)
{
    // Called here because a virtual call from the base destructor would no longer reach this
    // class's override.
    ReleaseStorage();
}

std::vector<char>& TestTexture::Slot(int32_t level, int32_t face)
{
    // Both tables grow together, so an index that fits one fits the other. Growing can move the
    // vectors, so a returned reference holds only until the next growth.
    if (levels.size() <= size_t(face))
    {
        levels.resize(size_t(face) + 1);
        zeroed.resize(size_t(face) + 1);
    }
    if (levels[size_t(face)].size() <= size_t(level))
    {
        levels[size_t(face)].resize(size_t(level) + 1);
        zeroed[size_t(face)].resize(size_t(level) + 1, false);
    }
    return levels[size_t(face)][size_t(level)];
}

std::vector<char>& TestTexture::Level(int32_t level, int32_t face)
{
    std::vector<char>& bytes = Slot(level, face);
    if (zeroed[size_t(face)][size_t(level)])
    {
        zeroed[size_t(face)][size_t(level)] = false;
        bytes.assign(size_t(GetMipmapSize(level)), 0);
    }
    return bytes;
}

bool TestTexture::HasStorage()
{
    return storage;
}

void TestTexture::CreateStorage()
{
    storage = true;
}

void TestTexture::ReleaseStorage()
{
    storage = false;
    levels.clear();
    zeroed.clear();
}

void TestTexture::UploadLevel(const void* data, int32_t level, int32_t face)
{
    ++uploads;
    // The level's old bytes are replaced whole: a level held empty is not zeroed first.
    std::vector<char>& bytes = Slot(level, face);
    size_t size = size_t(GetMipmapSize(level));
    zeroed[size_t(face)][size_t(level)] = !data;
    if (!data)
    {
        // Assigning a new vector gives the old memory back, which clear would keep.
        bytes = std::vector<char>();
        return;
    }
    // The data covers the level (a shorter transfer leaves zeros after it): no clearing first.
    const char* source = static_cast<const char*>(data);
    bytes.assign(source, source + std::min<int64_t>(GetTransferSize(level), int64_t(size)));
    bytes.resize(size, 0);
}

void TestTexture::ReadLevel(void* data, int32_t level, int32_t face)
{
    std::vector<char>& bytes = Level(level, face);
    std::memcpy(data, bytes.data(), size_t(std::min<int64_t>(GetTransferSize(level), int64_t(bytes.size()))));
}

void TestTexture::WriteTexel(int32_t x, int32_t y, const void* data, bool rgba, int32_t level)
{
    std::vector<char>& bytes = Level(level, 0);
    int64_t texel = GetDataSize(1, 1, 1, format);
    // Rows are packed: with 4-byte texels and a level 8 wide, texel (3, 2) starts at (2 * 8 + 3) *
    // 4 = 76.
    int64_t offset = (int64_t(y) * GetMipmapWidth(level) + x) * texel;
    int64_t count = std::min<int64_t>(rgba ? 4 : 2, texel);
    // Compressed texels have no bytes of their own to address, and a write ending past the level
    // is dropped.
    if (IsCompressed(format) || offset + count > int64_t(bytes.size()))
        return;
    std::memcpy(bytes.data() + offset, data, size_t(count));
}

void TestTexture::ReleaseLevel(int32_t level)
{
    for (size_t face = 0; face < levels.size(); ++face)
        if (size_t(level) < levels[face].size())
        {
            levels[face][size_t(level)].clear();
            // The flag goes too, or the next read would fill the released level with zeros again.
            zeroed[face][size_t(level)] = false;
        }
}

void TestTexture::BindUnit(int32_t)
{
}

void TestTexture::GenerateMipmaps()
{
}

} // namespace Tandrevel
