/*
 * Reads the headers of a chunk tree depth first, seeking over each chunk's data, and frees the
 * tree from its root.
 */
#include "assets/Chunk.h"

#include "platform/Stream.h"

namespace Tandrevel
{

Chunk::~Chunk()
{
    for (Chunk* child : children)
        delete child;
}

int64_t Chunk::DataEnd() const
{
    return int64_t(dataposition) + datasize;
}

bool Chunk::Read(Stream* stream, int32_t depth)
{
    if (depth > MaxDepth)
        return false;
    int64_t size = stream->GetSize();
    if (int64_t(stream->GetPos()) + HeaderSize > size)
        return false;
    id = stream->ReadInt();
    childcount = stream->ReadInt();
    datasize = stream->ReadInt();
    dataposition = stream->GetPos();
    // DataEnd is checked before the division, so the bytes left are not negative: with 100 left,
    // at most 8 children of 12 bytes fit.
    if (datasize < 0 || DataEnd() > size || childcount < 0 || childcount > (size - DataEnd()) / HeaderSize)
        return false;
    stream->Seek(int32_t(DataEnd()));
    children.reserve(size_t(childcount));
    for (int32_t i = 0; i < childcount; ++i)
    {
        Chunk* child = new Chunk;
        // Stored before it is read, so that a child that fails is still freed with its parent.
        children.push_back(child);
        if (!child->Read(stream, depth + 1))
            return false;
    }
    return true;
}

} // namespace Tandrevel
