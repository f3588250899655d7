#pragma once

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Vec3.h"

namespace Tandrevel
{

// A model of one box from min to max in the current world: one surface of 24 vertices (four
// per face, so each face keeps its own outward normal) and 12 triangles, no material, bounds
// updated. Each face winds clockwise seen from outside, as the engine's own primitives do, so
// back-face culling drops the far faces and not the near ones.
inline Model* MakeBoxModel(const Vec3& min, const Vec3& max)
{
    Model* model = Model::Create();
    Surface* surface = model->AddSurface();
    // Corner k has x from bit 0, y from bit 1 and z from bit 2.
    static const int32_t Faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    static const Vec3 Normals[6] = {Vec3(0, 0, -1), Vec3(0, 0, 1),  Vec3(0, -1, 0),
                                    Vec3(0, 1, 0),  Vec3(-1, 0, 0), Vec3(1, 0, 0)};
    for (int32_t f = 0; f < 6; ++f)
    {
        const int32_t first = surface->CountVertices();
        for (int32_t k : Faces[f])
            surface->AddVertex(Vec3(k & 1 ? max.x : min.x, k & 2 ? max.y : min.y, k & 4 ? max.z : min.z),
                               Normals[f]);
        surface->AddTriangle(first, first + 1, first + 2);
        surface->AddTriangle(first, first + 2, first + 3);
    }
    model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
    return model;
}

} // namespace Tandrevel
