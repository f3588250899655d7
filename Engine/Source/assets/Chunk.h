#pragma once

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class Stream;

// One chunk of a model file as its header describes it (kind, where its data lies, its
// children), read before any data is interpreted. The tree owns its children.
class Chunk
{
public:
    // Deeper files are refused; every walk over the tree and the hierarchy built from it recurses.
    static constexpr int32_t MaxDepth = 1024;
    static constexpr int32_t HeaderSize = 12;

    int32_t id = 0;
    int32_t dataposition = 0;
    int32_t datasize = 0;
    int32_t childcount = 0;
    std::vector<Chunk*> children;

    Chunk() = default;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    virtual ~Chunk();

    // Reads the header at the stream's position and then the children. False when the header
    // does not describe bytes of the stream: a header past the end, a negative size or count,
    // data beyond the end, more children than headers fit in the bytes left, or a chunk deeper
    // than MaxDepth (depth counts the root as 1). Nothing is read past the end.
    bool Read(Stream* stream, int32_t depth = 1);
    // The first byte after the chunk's data.
    int64_t DataEnd() const;
};

} // namespace Tandrevel
