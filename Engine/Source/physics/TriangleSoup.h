#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Tandrevel
{

// Triangles as nine floats each (three corners), kept as the blocks they were appended in, each
// shared with the mesh collision built on it: Bullet reads a mesh's vertices in place, and a large
// mesh's soup is megabytes, so a shape and its collisions keep one copy of every triangle. A block
// never changes, so appending copies nothing already held.
class TriangleSoup
{
public:
    // The floats held.
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool operator==(const TriangleSoup& other) const;

    void clear();
    // Appends the whole triangles among the floats (a trailing part of a triangle is dropped) as a
    // new block, taking the vector over. The block, for a mesh built on it; null when no whole
    // triangle was given.
    std::shared_ptr<const std::vector<float>> Append(std::vector<float> triangles);
    // Calls visit with each triangle's nine floats, in order.
    template <class Visit> void ForEachTriangle(Visit&& visit) const
    {
        for (const auto& block : blocks)
            for (size_t t = 0; t + 9 <= block->size(); t += 9)
                visit(block->data() + t);
    }
    // Every float, in one vector of their own.
    std::vector<float> Floats() const;

private:
    std::vector<std::shared_ptr<const std::vector<float>>> blocks;
    size_t count = 0;
};

} // namespace Tandrevel
