// Collision shapes and merged geometry built from the entity's subtree.
#include "scene/Entity.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/Brush.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/String.h"
#include "core/Transform.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"

namespace Tandrevel
{

namespace
{

// Only the first nine characters of the "name" value count, in any case: "Collision_01" becomes
// "collision" and matches, while "MyCollision" does not.
bool NamedCollision(Entity* entity)
{
    return String::Lower(entity->GetKeyValue("name").substr(0, 9)) == "collision";
}

// A positions-only copy of the surface's vertices and triangles, moved from one entity's space
// into another's.
Surface* MovedCopy(Surface* surface, Entity* source, Entity* destination)
{
    // The copy belongs to the caller, who has to release it.
    Surface* copy = Surface::Create();
    for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
        copy->AddVertex(Transform::Point(surface->GetVertexPosition(v), source, destination));
    // The vertices were added in their old order, so the triangle indices carry over unchanged.
    for (int32_t t = 0, n = surface->CountTriangles(); t < n; ++t)
        copy->AddTriangle(surface->GetTriangleVertex(t, 0), surface->GetTriangleVertex(t, 1),
                          surface->GetTriangleVertex(t, 2));
    return copy;
}

} // namespace

// Dynamic shapes get one convex hull per collected surface, all chained into one shape; static
// ones get a single triangle mesh. When nothing usable is collected, the entity keeps the shape it
// had.
bool Entity::BuildShape(bool dynamic, bool recursive)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    if (!physics)
        return false;
    std::vector<Surface*> surfaces;
    // The static path appends everything to the last surface in the list, so one has to exist
    // before collecting starts.
    if (!dynamic)
        surfaces.push_back(Surface::Create());
    CollectShapeGeometry(surfaces, this, dynamic, recursive);
    Shape* made = nullptr;
    if (dynamic)
    {
        // A hull with volume needs at least four points, so smaller surfaces are passed over. Each
        // call is handed the shape the previous one returned, null at first.
        for (Surface* surface : surfaces)
            if (surface->CountVertices() > 3)
                made = physics->CreateConvexHull(surface, made);
        if (made)
            made->Update();
    }
    else if (surfaces[0]->CountTriangles() > 0)
        made = Shape::PolyMesh(surfaces[0]);
    // Released before the failure return below, so neither outcome leaks the temporary surfaces.
    for (Surface* surface : surfaces)
        surface->Release();
    if (!made)
        return false;
    SetShape(made);
    made->Release();
    return true;
}

// Recursion passes the same root down, so geometry from any depth lands in the space of the entity
// that started the collection.
void Entity::CollectShapeGeometry(std::vector<Surface*>& surfaces, Entity* root, bool separate,
                                  bool recursive)
{
    if (GetClass() == ModelClass)
        for (Surface* surface : static_cast<Model*>(this)->surfaces)
        {
            // With separate set, each source surface gets its own entry and so becomes its own
            // hull.
            if (separate)
                surfaces.push_back(Surface::Create());
            if (!surfaces.empty())
                surface->Add(surfaces.back(), mat, root->mat, true);
        }
    else if (GetClass() == BrushClass)
    {
        ConvexHull* hull = static_cast<Brush*>(this)->hull;
        if (separate)
        {
            // A point cloud for a hull.
            Surface* points = Surface::Create();
            for (const Vec3& vertex : hull->vertices)
                points->AddVertex(Transform::Point(vertex, this, root));
            surfaces.push_back(points);
        }
        else if (!surfaces.empty())
            for (Face* face : hull->faces)
                if (face->surface)
                    face->surface->Add(surfaces.back(), mat, root->mat, true);
    }
    if (recursive)
        ForEachChild([&](Entity* child) { child->CollectShapeGeometry(surfaces, root, separate, true); });
}

// The outermost call passes no target: it creates the shape, and its descendants add their parts
// to it in root's space. The result tells whether any part was added.
bool Entity::BuildShapeFromCollisionMeshes(Shape* target, Entity* root, bool convex)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    if (!physics)
        return false;
    // Stays null in nested calls, so only the call that created the shape updates, assigns and
    // releases it.
    Shape* made = target ? nullptr : physics->CreateShape();
    if (made)
        target = made;
    if (!root)
        root = this;
    bool built = false;
    if (GetClass() == ModelClass && NamedCollision(this))
    {
        for (Surface* surface : static_cast<Model*>(this)->surfaces)
        {
            if (surface->CountVertices() <= 3)
                continue;
            if (convex)
            {
                std::vector<float> points;
                for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
                {
                    Vec3 p = Transform::Point(surface->GetVertexPosition(v), this, root);
                    points.insert(points.end(), {p.x, p.y, p.z});
                }
                // The call stands left of the ||, so it still runs once an earlier surface has
                // succeeded.
                built = physics->CreateConvexHullFromPoints(points, target) || built;
            }
            else
            {
                Surface* mesh = MovedCopy(surface, this, root);
                built = physics->CreatePolyMesh(mesh, target) || built;
                mesh->Release();
            }
        }
        // Collision meshes are never drawn.
        Hide();
    }
    // Children are searched whatever this entity is called, so a collision mesh below an ordinary
    // node is found too.
    ForEachChild([&](Entity* child)
                 { built = child->BuildShapeFromCollisionMeshes(target, root, convex) || built; });
    if (made)
    {
        // If no part was added, the entity's current shape stays and the empty one is just
        // released.
        if (built)
        {
            made->Update();
            SetShape(made);
        }
        made->Release();
    }
    return built;
}

// Uses only direct children marked collapse. The old shape is dropped first, so a failed build
// leaves the entity with none.
bool Entity::BuildShapeFromCollapsedChildren()
{
    SetShape(nullptr);
    // Brushes alone make hulls of their points; with a model among them everything is one mesh.
    bool convex = true;
    // One collapsed model among three collapsed brushes makes this false, and the brushes' faces
    // then join the model's triangles in one mesh.
    ForEachChild([&](Entity* child) { convex = convex && !(child->collapse && child->GetClass() == ModelClass); });
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    Surface* mesh = convex ? nullptr : Surface::Create();
    Shape* made = nullptr;
    bool built = false;
    ForEachChild(
        [&](Entity* child)
        {
            if (!child->collapse)
                return;
            const Mat4 local = child->GetMatrix(false);
            if (child->GetClass() == ModelClass)
            {
                for (Surface* surface : static_cast<Model*>(child)->surfaces)
                    if (surface->primitivetype == Surface::Triangles)
                        surface->Add(mesh, local);
                return;
            }
            if (child->GetClass() != BrushClass)
                return;
            ConvexHull* hull = static_cast<Brush*>(child)->hull;
            if (!convex)
            {
                for (Face* face : hull->faces)
                    if (face->surface)
                        face->surface->Add(mesh, local);
                return;
            }
            if (!physics)
                return;
            std::vector<float> points;
            for (const Vec3& vertex : hull->vertices)
            {
                const Vec3 p = Transform::Point(vertex, child, this);
                points.insert(points.end(), {p.x, p.y, p.z});
            }
            // Created at the first brush, so no shape is made when there are none.
            if (!made)
                made = physics->CreateShape();
            built = physics->CreateConvexHullFromPoints(points, made) || built;
        });
    if (mesh)
    {
        if (mesh->CountTriangles() > 0)
        {
            made = Shape::PolyMesh(mesh);
            built = made != nullptr;
        }
        mesh->Release();
    }
    // A shape can exist here without a single hull having succeeded, so it is released before
    // giving up.
    if (!built)
    {
        if (made)
            made->Release();
        return false;
    }
    if (convex)
        made->Update();
    SetShape(made);
    made->Release();
    return true;
}

// Adds nothing of its own and only passes target on. Skipping a collision child also skips
// everything below it.
void Entity::CollectGeometry(Model* target)
{
    for (int32_t i = 0; i < CountChildren(); ++i)
    {
        Entity* child = GetChild(i);
        if (!NamedCollision(child))
            child->CollectGeometry(target);
    }
}

// Kind 0 removes the shape; any other value leaves the current one in place.
void Entity::SetGeometryShape(int32_t kind)
{
    if (kind == 0)
        SetShape(nullptr);
}

} // namespace Tandrevel
