#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Tandrevel
{

// Triangles as nine floats each (three corners), in one block that the mesh collisions built
// from it share: Bullet reads a mesh's vertices in place, and a large mesh's soup is megabytes,
// so a shape and its collisions keep one copy of it. A shared block never changes; appending to
// a soup that has one makes a new block, and collisions keep the block they were built on.
class TriangleSoup
{
public:
    size_t size() const { return block ? block->size() : 0; }
    bool empty() const { return size() == 0; }
    const float* data() const { return block ? block->data() : nullptr; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size(); }
    float operator[](size_t index) const { return (*block)[index]; }
    bool operator==(const TriangleSoup& other) const;

    void clear() { block.reset(); }
    // Appends the whole triangles among the floats; a trailing part of a triangle is dropped.
    // An empty soup takes the vector over without copying it.
    void Append(std::vector<float> triangles);
    // The block, for a mesh built on it.
    std::shared_ptr<const std::vector<float>> Share() const { return block; }

private:
    std::shared_ptr<const std::vector<float>> block;
};

} // namespace Tandrevel
