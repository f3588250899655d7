#include "physics/TriangleSoup.h"

#include <algorithm>

namespace Tandrevel
{

bool TriangleSoup::operator==(const TriangleSoup& other) const
{
    return std::equal(begin(), end(), other.begin(), other.end());
}

void TriangleSoup::Append(std::vector<float> triangles)
{
    triangles.resize(triangles.size() / 9 * 9);
    if (triangles.empty())
        return;
    if (block)
        triangles.insert(triangles.begin(), block->begin(), block->end());
    block = std::make_shared<const std::vector<float>>(std::move(triangles));
}

} // namespace Tandrevel
