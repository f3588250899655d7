/*
 * Stores triangle floats in shared, unchanging blocks, with a running total that lets Floats
 * reserve its whole result at once.
 */
#include "physics/TriangleSoup.h"

namespace Tandrevel
{

bool TriangleSoup::operator==(const TriangleSoup& other) const
{
    // The cheap count test comes first; joined floats are then compared, so how the triangles were
    // split into blocks does not matter.
    return count == other.count && Floats() == other.Floats();
}

void TriangleSoup::clear()
{
    blocks.clear();
    count = 0;
}

std::shared_ptr<const std::vector<float>> TriangleSoup::Append(std::vector<float> triangles)
{
    // 20 floats become 18, two whole triangles.
    triangles.resize(triangles.size() / 9 * 9);
    if (triangles.empty())
        return nullptr;
    count += triangles.size();
    blocks.push_back(std::make_shared<const std::vector<float>>(std::move(triangles)));
    return blocks.back();
}

std::vector<float> TriangleSoup::Floats() const
{
    std::vector<float> floats;
    floats.reserve(count);
    for (const auto& block : blocks)
        floats.insert(floats.end(), block->begin(), block->end());
    return floats;
}

} // namespace Tandrevel
