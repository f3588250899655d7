#pragma once

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Vec3.h"

namespace Tandrevel
{

// A model of one box from min to max in the current world: one surface of 24 vertices (four
// per face, so each face keeps its own normal) and 12 triangles, no material, bounds updated.
inline Model* MakeBoxModel(const Vec3& min, const Vec3& max)
{
    Model* model = Model::Create();
    Surface* surface = model->AddSurface();
    // Corner k has x from bit 0, y from bit 1 and z from bit 2; faces wind outward.
    static const int32_t Faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                        {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& face : Faces)
    {
        const int32_t first = surface->CountVertices();
        for (int32_t k : face)
            surface->AddVertex(Vec3(k & 1 ? max.x : min.x, k & 2 ? max.y : min.y, k & 4 ? max.z : min.z));
        surface->AddTriangle(first, first + 1, first + 2);
        surface->AddTriangle(first, first + 2, first + 3);
    }
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
    return model;
}

} // namespace Tandrevel
