#include "brushes/Face.h"

#include "brushes/ConvexHull.h"
#include "core/Debug.h"
#include "core/Triangle.h"

#include <algorithm>

namespace Tandrevel
{

std::string Face::GetClassName()
{
    return "Face";
}

Material* Face::GetMaterial()
{
    return material;
}

int32_t Face::AddVertex(int32_t vertex)
{
    if (vertex < 0 || vertex >= hull->CountVertices())
        Debug::Error("Vertex index out of range.");
    corners.push_back(vertex);
    cornermap[vertex] = static_cast<int32_t>(corners.size()) - 1;
    return static_cast<int32_t>(corners.size());
}

int32_t Face::CountVertices()
{
    return static_cast<int32_t>(corners.size());
}

int32_t Face::GetVertex(int32_t corner)
{
    if (corner < 0 || corner >= CountVertices())
        Debug::Error("Vertex index out of range.");
    return corners[corner];
}

int32_t Face::FindVertex(int32_t vertex)
{
    if (vertex < 0 || vertex >= static_cast<int32_t>(cornermap.size()))
        return -1;
    return cornermap[vertex];
}

void Face::UpdatePlane()
{
    if (corners.size() < 3)
    {
        plane = Plane();
        return;
    }
    plane =
        Plane(Triangle(hull->vertices[corners[0]], hull->vertices[corners[1]], hull->vertices[corners[2]]));
}

void Face::Orient()
{
    const int32_t count = hull->CountVertices();
    for (int32_t i = 0; i < count; ++i)
    {
        if (cornermap[i] != -1)
            continue;
        if (plane.DistanceToPoint(hull->vertices[i]) > 0.001f)
        {
            Invert();
            return;
        }
    }
}

void Face::Invert()
{
    const int32_t last = CountVertices() - 1;
    for (int32_t vertex : corners)
        cornermap[vertex] = last - cornermap[vertex];
    plane.Invert();
    std::reverse(corners.begin(), corners.end());
}

int32_t Face::GetIndex()
{
    if (!hull)
        return -1;
    auto it = std::find(hull->faces.begin(), hull->faces.end(), this);
    return it == hull->faces.end() ? -1 : static_cast<int32_t>(it - hull->faces.begin());
}

} // namespace Tandrevel
