/*
 * Implements the mesh entity: a list of counted surfaces that is drawn, picked, bounded, merged,
 * copied and streamed, plus builders for simple solids. The list is the central state. Instance
 * shares its surfaces while Copy duplicates them, so a change made to an instance's geometry or
 * material reaches the models sharing it. Drawing has two passes: DrawSurfaces adds plain surfaces
 * to batches and queues the model for its sorted ones, which a call with the sorted flag then
 * draws. A builder checks its cost, then hands BuildPrimitive a callback that fills one surface
 * before the upload and the bounds.
 */
#include "assets/Model.h"

#include "assets/Material.h"
#include "assets/ModelFactory.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Blend.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <cmath>
#include <string>

namespace Tandrevel
{

namespace
{

// The shadow mode a model is made with (Light::Static).
constexpr int32_t StaticShadows = 1;
// PhysicsDriver::GetCollisionResponse's answer for a pair that collides.
constexpr int32_t Collide = 1;

// A vertex of the builders: position, normal and first texture coordinates; the second set is
// (0, 0) and the colour white.
int32_t AddPlainVertex(Surface* surface, double x, double y, double z, double nx, double ny, double nz, double u = 0,
                       double v = 0)
{
    // The builders calculate in double and narrow to float here, so rounding does not build up
    // along their loops. The returned index is what they pass to AddTriangle.
    return surface->AddVertex(float(x), float(y), float(z), float(nx), float(ny), float(nz), float(u), float(v), 0.0f,
                              0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Entity streams make models through Object::CreateFromStream.
[[maybe_unused]] const bool modelstreamable =
    (Object::RegisterStreamCreator(Object::ModelClass, []() -> Object* { return Model::Create(); }), true);

} // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

Model* Model::Create(Entity* parent)
{
    // Runs before the allocation, so an error raised by the check leaves no half-made model
    // behind.
    Entity::CheckNesting(parent, 1);
    Model* model = new Model;
    if (parent)
        model->SetParent(parent, false);
    return model;
}

// Sets the defaults of a mesh entity and enters it in the world's model list when there is a
// world. The list position is kept in modelentry so that the destructor can erase the model
// without a search; inmodellist tells it whether there is anything to erase.
Model::Model()
{
    classcode = ModelClass;
    pickmode = PolygonPick;
    SetCollisionType(1);
    SetShadowMode(StaticShadows, false);
    AddRenderableCount(1);
    shadowflag = true;
    if (world)
    {
        modelentry = world->models.PushFront(this);
        inmodellist = true;
    }
}

Model::~Model() noexcept(false)
{
    // The list is emptied before the first release, so whatever runs during a release finds a
    // model without surfaces instead of pointers to freed ones.
    std::vector<Surface*> list;
    list.swap(surfaces);
    for (Surface* surface : list)
        surface->Release();
    if (inmodellist)
    {
        world->models.Erase(modelentry);
        inmodellist = false;
    }
    // The factory goes after the surfaces, and the member is cleared before the release for the
    // same reason as the surface list.
    if (ModelFactory* held = factory)
    {
        factory = nullptr;
        held->Release();
    }
}

std::string Model::GetClassName()
{
    return "Model";
}

// ---------------------------------------------------------------------------------------------
// Surfaces

Surface* Model::AddSurface()
{
    if (!GraphicsDriver::current)
    {
        System::Print("Graphics driver does not exist.");
        return nullptr;
    }
    Surface* surface = Surface::Create();
    if (!surface)
        return nullptr;
    surface->ownerclass = ModelClass;
    // The reference from Create passes to the list, and the destructor gives it back. The caller
    // gets a borrowed pointer and must not release it.
    surfaces.push_back(surface);
    return surface;
}

// ---------------------------------------------------------------------------------------------
// Stream form

void Model::Serialize(ByteStream* stream)
{
    // Deserialize reads in exactly this order: entity record, count, surfaces, children. A field
    // added on one side has to be added at the same place on the other.
    Entity::Serialize(stream);
    stream->WriteInt(int32_t(surfaces.size()));
    for (Surface* surface : surfaces)
        surface->Serialize(stream);
    SerializeChildren(stream);
}

void Model::Deserialize(ByteStream* stream)
{
    Entity::Deserialize(stream);
    const int32_t count = stream->ReadInt();
    // Checked before the loop, so a count that the remaining bytes cannot hold makes no surfaces
    // at all.
    if (!StreamCountFits(stream, count, Surface::MinimumStreamBytes))
        Debug::Error("Invalid entity stream.");
    for (int32_t i = 0; i < count; ++i)
    {
        Surface* surface = AddSurface();
        if (!surface)
            Debug::Error("Graphics driver does not exist.");
        surface->Deserialize(stream);
    }
    DeserializeChildren(stream);
}

int32_t Model::CountSurfaces()
{
    return int32_t(surfaces.size());
}

Surface* Model::GetSurface(int32_t index)
{
    // An empty list gives a last index of -1, so any index fails. The access below relies on
    // Debug::Error not returning.
    if (index < 0 || index > CountSurfaces() - 1)
        Debug::Error("Surface index out of range.");
    return surfaces[size_t(index)];
}

Surface* Model::FindSurface(Material* m, Texture* texture)
{
    for (Surface* surface : surfaces)
        if (surface->material == m && surface->textures[0] == texture)
            return surface;
    return nullptr;
}

void Model::FlipNormals()
{
    for (Surface* surface : surfaces)
        surface->FlipNormals();
}

// Puts the material on the surfaces themselves, so models that share them through Instance change
// too; a model made by Copy has its own surfaces and keeps its material.
void Model::SetMaterial(Material* m, bool recursive)
{
    for (Surface* surface : surfaces)
        surface->SetMaterial(m);
    Entity::SetMaterial(m, recursive);
}

// Appends to the target's list without clearing it first, so a target that already has surfaces
// keeps them in front of the new ones.
void Model::CopySurfaces(Model* target, bool copy)
{
    if (!target)
        return;
    // Only an instance takes over the factory. A copy stays without one, and SetGeometryShape with
    // kind 1 or 2 then leaves its shape alone.
    if (!copy && factory)
    {
        // The new reference is taken before the target's old one is dropped. When both models
        // already hold the same factory, the reverse order could free it in between.
        factory->AddRef();
        if (target->factory)
            target->factory->Release();
        target->factory = factory;
    }
    for (Surface* surface : surfaces)
    {
        if (copy)
            target->surfaces.push_back(surface->Copy());
        else
        {
            // The target's list needs a reference of its own, because each model's destructor
            // releases the surfaces it lists.
            surface->AddRef();
            target->surfaces.push_back(surface);
        }
    }
    // The base's own properties only: a subclass's CopyTo may itself copy surfaces through here.
    Entity::CopyTo(target, copy ? 1 : 0);
}

Entity* Model::Copy(bool recursive, bool callstart)
{
    Model* copy = Create();
    CopySurfaces(copy, true);
    if (recursive)
        CopyKids(copy, 1, callstart);
    // Start is called after the surfaces and the children are in place, so the script finds the
    // complete model.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

Entity* Model::Instance(bool recursive, bool callstart)
{
    Model* copy = Create();
    CopySurfaces(copy, false);
    if (recursive)
        CopyKids(copy, 0, callstart);
    // As in Copy, the script starts once the instance has its surfaces and children.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

int64_t Model::BudgetBytes()
{
    return Entity::BudgetBytes() + int64_t(surfaces.size() * sizeof(Surface*));
}

// ---------------------------------------------------------------------------------------------
// Bounds and baked transforms

void Model::UpdateAABB(int32_t flags)
{
    if ((flags & LocalAABB) && !(flags & GlobalAABB))
        SyncMove();
    if ((flags & LocalAABB) && !surfaces.empty())
    {
        bool first = true;
        for (Surface* surface : surfaces)
        {
            // A surface recomputes its box only when its geometry changed, so models sharing an
            // unchanged surface do not pay for it again.
            if (surface->boundsmodified)
                surface->UpdateAABB();
            // The first surface replaces the old box instead of widening it. The box can therefore
            // shrink, and the origin is not drawn in: one surface from x = 4 to 6 gives 4 to 6,
            // not 0 to 6.
            if (first)
            {
                localaabb.min = surface->aabb.min;
                localaabb.max = surface->aabb.max;
                first = false;
            }
            else
            {
                localaabb.min = Math::Min(localaabb.min, surface->aabb.min);
                localaabb.max = Math::Max(localaabb.max, surface->aabb.max);
            }
        }
        localaabb.Update();
        // Clearing the bit keeps the base from replacing the box just built. A request for local
        // and global arrives there as global alone.
        flags &= ~LocalAABB;
    }
    if (flags)
        Entity::UpdateAABB(flags);
}

void Model::SurfacesMoved()
{
    // The global box is derived again together with the local one, and the octree node is updated
    // last because it has to see the new boxes.
    UpdateAABB(LocalAABB | GlobalAABB);
    UpdateOctreeNode(false);
}

// Moves the vertices, not the entity. The surfaces may be shared, so other instances of the same
// model show the shift as well.
void Model::TranslateSurfaces(float x, float y, float z)
{
    for (Surface* surface : surfaces)
        surface->Translate(x, y, z);
    SurfacesMoved();
}

void Model::RotateSurfaces(float pitch, float yaw, float roll)
{
    for (Surface* surface : surfaces)
        surface->Rotate(pitch, yaw, roll);
    SurfacesMoved();
}

void Model::ScaleSurfaces(float x, float y, float z)
{
    for (Surface* surface : surfaces)
        surface->Scale(x, y, z);
    SurfacesMoved();
}

void Model::PropagateScale()
{
    // The local scale, without the parents' share, is multiplied into each vertex: at scale (2, 1,
    // 1) a vertex at (0.5, 1, 0) moves to (1, 1, 0). This happens before the base call, while the
    // entity's scale still has the value to bake.
    Vec3 s = GetScale(false);
    for (Surface* surface : surfaces)
        for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
            surface->SetVertexPosition(v, surface->GetVertexPosition(v) * s);
    Entity::PropagateScale();
}

// ---------------------------------------------------------------------------------------------
// Merging and shapes

void Model::CollectGeometry(Model* target)
{
    // A null target means that this model is the collector: its own surfaces stay as they are and
    // it becomes the target passed to the base. Otherwise its surfaces are added to the target's.
    if (target)
    {
        // From this model's space through the world into the target's space.
        const Mat4 source = GetMatrix(true), destination = target->GetMatrix(true);
        for (Surface* surface : surfaces)
        {
            // Surfaces are grouped by material, so materials A, B, A going into an empty target
            // end up as two surfaces. The null texture limits the match to target surfaces without
            // a first extra texture.
            Surface* merged = target->FindSurface(surface->material, nullptr);
            if (!merged)
            {
                merged = target->AddSurface();
                if (!merged)
                    return;
                // Must be set before the next search, or a later surface with the same material
                // would not find this one.
                merged->SetMaterial(surface->material);
            }
            surface->Add(merged, source, destination, false);
        }
    }
    else
        target = this;
    Entity::CollectGeometry(target);
    // Refreshed after the base call, when the geometry gathered through it is in the target too.
    target->UpdateAABB(LocalAABB | GlobalAABB);
}

// Kind 0 removes the shape; 1 and 2 ask the factory for one of its two shapes. Any other kind, or
// a model without a factory, leaves the current shape in place.
void Model::SetGeometryShape(int32_t kind)
{
    if (kind == 0)
    {
        SetShape(nullptr);
        return;
    }
    if ((kind != 1 && kind != 2) || !factory)
        return;
    Shape* held = factory->GetShape(kind == 2);
    SetShape(held);
    // Gives back the reference that came with GetShape. A null shape has none, though SetShape has
    // already received the null.
    if (held)
        held->Release();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void Model::Draw(Camera* camera, bool recursive, bool passflag)
{
    if (!camera)
        return;
    if (collapsedfrombrushes && world)
        ++world->statistics[World::BSPNodes];
    DrawSurfaces(camera, recursive, passflag);
    // In the sorted pass only the children are visited and the base's own Draw is skipped; in the
    // first pass the base carries on.
    if (passflag)
    {
        if (recursive)
            DrawChildren(camera, passflag);
    }
    else
        Entity::Draw(camera, recursive, passflag);
}

void Model::DrawSurfaces(Camera* camera, bool, bool sortedpass)
{
    if (!camera)
        return;
    RecordDraw(camera);
    // Lights draw into their shadow maps through the second batch.
    int32_t pass = camera->islight ? 1 : 0;
    bool queued = false;
    for (Surface* surface : surfaces)
    {
        Material* m = surface->material;
        // Colour mode 2 takes the colour and intensity from slot 2, except for a material with
        // alwaysuseshader, which stays on slot 0. A surface without a material follows the
        // camera's mode.
        int32_t slot = camera->colormode == 2 && !(m && m->alwaysuseshader) ? 2 : 0;
        // A working copy: intensity scales red, green and blue but not w, and the entity's stored
        // colour stays unchanged.
        Vec4 colour = color[slot];
        colour.x *= intensity[slot];
        colour.y *= intensity[slot];
        colour.z *= intensity[slot];
        // Tested before the sorting step, so an invisible surface cannot put the model in the
        // sorted list.
        if (m && m->blendmode == Blend::Invisible)
            continue;
        // Light cameras do not queue; their sorted surfaces go straight on to the shadow batch
        // below.
        if (!sortedpass && m && m->GetSortMode() && !camera->islight)
        {
            // One entry per draw, whatever the number of sorted surfaces: the sorted pass draws
            // them all.
            if (!queued)
            {
                // The list entry holds a raw pointer, and this reference keeps the model alive
                // until the entry is used.
                AddRef();
                // Brings the global box up to date first, because the distance stored below is
                // measured from the camera to its centre.
                SyncMove();
                camera->sortedlist.push_back(
                    {this, surface, (camera->GetPosition(true) - globalaabb.center).Length()});
                queued = true;
            }
            continue;
        }
        bool highlighted = highlight && camera->editorview;
        if (highlighted)
            colour.w -= 10.0f;
        Batch* batch = surface->batches[pass];
        if (!batch)
            continue;
        if (sortedpass)
        {
            // Unsorted surfaces were already added in the first pass and would otherwise be drawn
            // twice.
            if (!m || !m->GetSortMode())
                continue;
            // Tints a highlighted surface red by averaging it with (1, 0, 0): (0.2, 0.4, 0.6)
            // becomes (0.6, 0.2, 0.3).
            if (highlighted)
                colour = Vec4((colour.x + 1.0f) / 2.0f, colour.y / 2.0f, colour.z / 2.0f, colour.w);
            // Sorted surfaces are drawn one model at a time, since adding them to a shared batch
            // would lose the order of the list.
            batch->DrawInstance(camera, mat, colour, this);
        }
        else
            batch->Add(camera, mat, colour, this);
    }
}

// Draws the surfaces in black with w at 1, directly and without looking at blend mode, sorting or
// highlight, then lets the base go on to the children.
void Model::RenderChildren(Camera* camera, bool recursive)
{
    if (!camera)
        return;
    if (world && collapsedfrombrushes)
        ++world->statistics[World::BSPNodes];
    int32_t pass = camera->islight ? 1 : 0;
    for (Surface* surface : surfaces)
        if (Batch* batch = surface->batches[pass])
            batch->DrawInstance(camera, mat, Vec4(0.0f, 0.0f, 0.0f, 1.0f), this);
    Entity::RenderChildren(camera, recursive);
}

// ---------------------------------------------------------------------------------------------
// Picking

bool Model::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest, bool recursive,
                 int32_t collisiontype)
{
    if (!PickArgumentsValid(p0, p1, radius))
        return false;
    // The segment is moved into model space once, so that the surfaces can be tested with their
    // vertices and boxes as stored.
    Vec3 a = Transform::Point(p0, nullptr, this);
    Vec3 b = Transform::Point(p1, nullptr, this);
    // A collision type of 0 applies no filter. Type -1 accepts models with shadow mode 1; a
    // positive type needs a colliding response from the physics driver and accepts nothing without
    // one.
    bool pickable = true;
    if (collisiontype == -1)
        pickable = shadowmode == 1;
    else if (collisiontype > 0)
        pickable = physicsdriver && physicsdriver->GetCollisionResponse(this->collisiontype, collisiontype) == Collide;
    // A model that is filtered out, or not picked by polygon, still goes to the base, with the
    // original world-space points.
    if (pickmode != PolygonPick || !pickable)
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, collisiontype);
    Vec3 rv;
    if (radius != 0.0f)
    {
        // A world-space radius becomes an ellipsoid in model space: radius 1 at scale (2, 1, 0.5)
        // gives (0.5, 1, 2).
        Vec3 s = mat.GetScale();
        rv = Vec3(radius / s.x, radius / s.y, radius / s.z);
    }
    // The box test takes a single radius, so it gets the largest axis, 2 in that example. It may
    // let a near miss through to the exact test but does not reject a real hit.
    float r = Math::Max(rv.x, Math::Max(rv.y, rv.z));
    bool hit = false;
    for (Surface* surface : surfaces)
    {
        if (collisiontype == -1 && surface->material && !surface->material->shadowmode)
            continue;
        // The box test comes first and spares the triangle search for surfaces the segment does
        // not come near.
        if (!surface->aabb.IntersectsLine(a, b, r) || !surface->Pick(a, b, pick, rv, closest))
            continue;
        pick.SetEntity(this);
        pick.SetSurface(surface);
        pick.SetFace(nullptr);
        // Only a ray knows the triangle it hit.
        if (radius != 0.0f)
            pick.triangle = -1;
        if (!closest)
            return true;
        hit = true;
        // The segment now ends at this hit, so a later surface counts only if it is hit nearer to
        // the start.
        b = pick.position;
    }
    if (!hit)
        return Entity::Pick(p0, p1, pick, radius, closest, recursive, collisiontype);
    // World space is needed here for the caller and for the children's pick below, which ends at
    // this point so that only a nearer child can replace the hit.
    pick.position = Transform::Point(pick.position, this, nullptr);
    // A normal carried as a direction leans with a non-uniform scale: each axis takes the
    // inverse of its scale instead.
    Vec3 normal;
    for (int i = 0; i < 3; ++i)
    {
        const Vec3 axis = mat.rows[i].xyz();
        // Dividing by the squared length turns the scaled axis into one of inverse scale. At scale
        // (2, 1, 1) the normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0), about (0.35, 0.94, 0) once
        // normalized. An axis scaled to 0 is left out, which avoids a division by zero.
        const float square = axis.Dot(axis);
        if (square > 0)
            normal = normal + axis * (pick.normal[i] / square);
    }
    pick.normal = normal.Normalize();
    // The children keep the pick's filter, as they do when the model itself is missed.
    Entity::Pick(p0, pick.position, pick, radius, closest, recursive, collisiontype);
    // The model itself was hit, so the result is true whether or not a child was nearer.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Primitive builders

Model* Model::BuildPrimitive(Entity* parent, bool tangents, bool update,
                             const std::function<void(Surface*)>& fill)
{
    // Checked before the model exists, so that a failed builder leaves nothing under the parent.
    if (!GraphicsDriver::current)
    {
        System::Print("Graphics driver does not exist.");
        return nullptr;
    }
    Model* model = Create(parent);
    Surface* surface = model->AddSurface();
    if (!surface)
    {
        // The model may already hang under the parent, so it is released and not just dropped.
        model->Release();
        return nullptr;
    }
    // The steps from here on depend on their order: tangents need the finished vertices, and the
    // upload has to carry all of it.
    fill(surface);
    if (tangents)
        surface->UpdateTangentsAndBinormals();
    if (update)
        surface->Update(false);
    surface->UploadArrays();
    // Copied straight from the surface, so a builder that passes false for update must have set
    // the surface's bounds in its fill.
    model->localaabb = surface->aabb;
    // The global box follows the model's matrix: under a parent elsewhere it is not the local one.
    model->UpdateAABB(GlobalAABB);
    model->UpdateOctreeNode(false);
    return model;
}

bool Model::PrimitiveFits(const char* kind, int32_t sides, double vertices)
{
    // Worked out in double, so that a huge side count gives a large number instead of wrapping
    // round to one that seems to fit.
    const double bytes = vertices * double(BytesPerBuiltVertex);
    if (bytes <= double(LargestPrimitiveBytes))
        return true;
    // Rounded up, so the line does not report a refused size as equal to the limit: a cylinder of
    // 1,000,000 sides has 4,000,000 vertices, 860,000,000 bytes, and is reported as 821 MB.
    System::Print("Error: A " + std::string(kind) + " of " + std::to_string(sides) + " sides would take " +
                  std::to_string(int64_t(std::ceil(bytes / double(1 << 20)))) + " MB, more than the " +
                  std::to_string(LargestPrimitiveBytes >> 20) + " MB a primitive may take.");
    return false;
}

Model* Model::Box(Entity* parent)
{
    return Box(1.0f, 1.0f, 1.0f, parent);
}

Model* Model::Box(float size, Entity* parent)
{
    return Box(size, size, size, parent);
}

Model* Model::Box(float width, float height, float depth, Entity* parent)
{
    const auto fill = [&](Surface* surface)
    {
        // Half extents, since the corner signs of -1 and 1 reach out from the centre: a width of 3
        // spans -1.5 to 1.5.
        double x = double(width) / 2.0;
        double y = double(height) / 2.0;
        double z = double(depth) / 2.0;
        // Per face: the normal, the four corners as signs of the half extents, and whether the
        // triangles run V0 V1 V2 / V0 V2 V3 or the reverse.
        struct Face
        {
            double nx, ny, nz;
            double corners[4][3];
            bool forward;
        };
        // The corner orders of opposite faces mirror each other, so one of each pair has to run in
        // reverse. With the flags as set, the cross product of a triangle's first two edges points
        // along its face's normal.
        static const Face faces[6] = {
            {0, 0, -1, {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}, true},
            {0, 0, 1, {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}}, false},
            {-1, 0, 0, {{-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}}, false},
            {1, 0, 0, {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}, true},
            {0, -1, 0, {{-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, -1, -1}}, false},
            {0, 1, 0, {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}, true},
        };
        static const double texcoords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (const Face& face : faces)
        {
            int32_t v[4];
            // Corners are not shared between faces, because each face needs its own normal and
            // texture coordinates there.
            for (int i = 0; i < 4; ++i)
                v[i] = AddPlainVertex(surface, face.corners[i][0] * x, face.corners[i][1] * y,
                                      face.corners[i][2] * z, face.nx, face.ny, face.nz, texcoords[i][0],
                                      texcoords[i][1]);
            // The first face adds vertices 0 to 3 and triangles 0 1 2 and 0 2 3; the second adds 4
            // to 7 and, reversed, 6 5 4 and 7 6 4.
            if (face.forward)
            {
                surface->AddTriangle(v[0], v[1], v[2]);
                surface->AddTriangle(v[0], v[2], v[3]);
            }
            else
            {
                surface->AddTriangle(v[2], v[1], v[0]);
                surface->AddTriangle(v[3], v[2], v[0]);
            }
        }
    };
    return BuildPrimitive(parent, true, true, fill);
}

Model* Model::Cone(int32_t sides, Entity* parent)
{
    // Three vertices for each of sides + 1 steps, 51 for 16 sides. Fewer than 3 sides returns null
    // without an error line, as the cost is then not looked at.
    if (sides < 3 || !PrimitiveFits("cone", sides, 3 * (double(sides) + 1)))
        return nullptr;
    const auto fill = [&](Surface* surface)
    {
        // Runs to sides inclusive: the last step lies on the first one again and closes the cone.
        for (int32_t i = 0; i <= sides; ++i)
        {
            double theta = double(float(i) / float(sides)) * 360.0;
            double x = Math::Cos(theta) * 0.5;
            double z = Math::Sin(theta) * 0.5;
            Vec3 n = Vec3(float(2 * x), 1.0f, float(2 * z)).Normalize();
            // Step i adds the tip at 3i, the rim for the slope at 3i + 1 and the rim for the base
            // at 3i + 2. The rim is doubled because the slope and the base need different normals.
            AddPlainVertex(surface, 0, 0.5, 0, n.x, n.y, n.z);
            AddPlainVertex(surface, x, -0.5, z, n.x, n.y, n.z);
            AddPlainVertex(surface, x, -0.5, z, 0, -1, 0);
            // Joins this step to the one before. At i = 2 the slope triangle is 6 7 4, and the
            // base triangle 8 2 5 fans out from base vertex 2.
            if (i > 0)
            {
                surface->AddTriangle(3 * i, 3 * i + 1, 3 * i - 2);
                surface->AddTriangle(3 * i + 2, 2, 3 * i - 1);
            }
        }
    };
    return BuildPrimitive(parent, false, true, fill);
}

Model* Model::Cylinder(int32_t sides, Entity* parent)
{
    // Each side has a vertex in the bottom cap and one in the top cap, plus two in the wall: 64
    // for 16 sides.
    if (sides < 3 || !PrimitiveFits("cylinder", sides, 4 * double(sides)))
        return nullptr;
    const auto fill = [&](Surface* surface)
    {
        auto corner = [sides](int32_t i, double& x, double& z)
        {
            double theta = double(i) / double(sides) * 360.0;
            x = Math::Cos(theta) * 0.5;
            z = Math::Sin(theta) * 0.5;
        };
        double x, z;
        // The bottom cap takes indices 0 to sides - 1 and is a fan around vertex 0, with no centre
        // vertex.
        for (int32_t i = 0; i < sides; ++i)
        {
            corner(i, x, z);
            int32_t h = AddPlainVertex(surface, x, -0.5, z, 0, -1, 0);
            if (i > 0)
                surface->AddTriangle(h, 0, h - 1);
        }
        // The top cap follows at sides to 2 * sides - 1, a fan around its first vertex. Its
        // winding is the reverse of the bottom's, so that it faces up.
        for (int32_t i = 0; i < sides; ++i)
        {
            corner(i, x, z);
            int32_t h = AddPlainVertex(surface, x, 0.5, z, 0, 1, 0);
            if (i > 0)
                surface->AddTriangle(h, h - 1, sides);
        }
        // The wall starts after both caps, at 32 for 16 sides, with a top and bottom pair per
        // corner: top at b + 2i, bottom at b + 2i + 1.
        int32_t b = surface->CountVertices();
        int32_t h = b;
        for (int32_t i = 0; i <= sides; ++i)
        {
            if (i < sides)
            {
                corner(i, x, z);
                AddPlainVertex(surface, x, 0.5, z, x, 0, z);
                h = AddPlainVertex(surface, x, -0.5, z, x, 0, z);
                if (i > 0)
                {
                    // Here h is the newest bottom vertex. For 16 sides and i = 1 it is 35, and the
                    // quad is made of 35 33 34 and 32 34 33.
                    surface->AddTriangle(h, h - 2, h - 1);
                    surface->AddTriangle(h - 3, h - 1, h - 2);
                }
            }
            else
            {
                // The last step adds no vertices but joins the final pair to the first: 32 33 63
                // and 32 63 62 for 16 sides.
                surface->AddTriangle(b, b + 1, h);
                surface->AddTriangle(b, h, h - 1);
            }
        }
    };
    return BuildPrimitive(parent, false, true, fill);
}

Model* Model::Sphere(int32_t sides, Entity* parent)
{
    // Each of the 2 * sides segments has its two cap triangles on 6 vertices (on 4 for 2 sides) and
    // sides - 2 quads of 4 vertices.
    const double segments = 2 * double(sides), bands = double(sides) - 2;
    // For 16 sides this is 32 segments of 6 + 4 * 14 vertices, 1,984 in all.
    if (sides < 2 || !PrimitiveFits("sphere", sides, segments * (sides == 2 ? 4 : 6 + 4 * bands)))
        return nullptr;
    const auto fill = [&](Surface* surface)
    {
        AddSphere(surface, sides);
        // AddSphere leaves the normals at 0. On a sphere around the origin the normal is the
        // direction of the position, so (0, 0.5, 0) gives (0, 1, 0). It has to be done before
        // BuildPrimitive makes the tangents.
        for (int32_t v = 0, n = surface->CountVertices(); v < n; ++v)
            surface->SetVertexNormal(v, surface->GetVertexPosition(v).Normalize());
        // The sphere's bounds are set, not computed from its vertices.
        surface->aabb.min = Vec3(-0.5f, -0.5f, -0.5f);
        surface->aabb.max = Vec3(0.5f, 0.5f, 0.5f);
        surface->aabb.Update();
    };
    return BuildPrimitive(parent, true, false, fill);
}

// Adds the caps at both poles first, then the quads between them. Segments do not share vertices,
// which lets the texture seam lie between the last and the first.
void Model::AddSphere(Surface* surface, int32_t sides)
{
    if (sides < 2)
        return;
    const int32_t segments = 2 * sides;
    // One angle serves both directions: a full turn over 2 * sides segments equals a half turn
    // over sides bands, 11.25 degrees for 16 sides.
    const double step = 360.0 / double(segments);
    const double du = 1.0 / double(segments);
    const double dv = 1.0 / double(sides);
    // The point at longitude phi and polar angle psi; narrow takes psi's sine and cosine in
    // single precision.
    auto add = [surface](double phi, double psi, bool narrow, double u, double v)
    {
        double s = narrow ? double(Math::Sin(float(psi))) : Math::Sin(psi);
        double c = narrow ? double(Math::Cos(float(psi))) : Math::Cos(psi);
        return AddPlainVertex(surface, -Math::Cos(phi) * s * 0.5, c * 0.5, Math::Sin(phi) * s * 0.5, 0, 0, 0, u, v);
    };
    double u = 1.0;
    double phi = 90.0;
    for (int32_t segment = 0; segment < segments; ++segment)
    {
        // Each segment has pole vertices of its own, with u halfway between its edges: for 4 sides
        // the first runs from 1 to 0.875 and its poles take 0.9375.
        int32_t t = AddPlainVertex(surface, 0, 0.5, 0, 0, 0, 0, u - du / 2, 0);
        int32_t bottom = AddPlainVertex(surface, 0, -0.5, 0, 0, 0, 0, u - du / 2, 1);
        // With 2 sides both caps meet at the equator, so they share the two edge vertices and no
        // quads are needed.
        if (sides == 2)
        {
            int32_t e1 = add(phi, 90.0, false, u, 0.5);
            phi += step;
            if (phi >= 360.0)
                phi -= 360.0;
            u -= du;
            int32_t e2 = add(phi, 90.0, false, u, 0.5);
            surface->AddTriangle(t, e1, e2);
            surface->AddTriangle(e2, e1, bottom);
            continue;
        }
        // The caps end one step from each pole, at 45 and 135 degrees for 4 sides.
        int32_t v1 = add(phi, step, false, u, dv);
        int32_t v2 = add(phi, 180.0 - step, false, u, 1.0 - dv);
        phi += step;
        u -= du;
        int32_t v3 = add(phi, step, false, u, dv);
        int32_t v4 = add(phi, 180.0 - step, false, u, 1.0 - dv);
        // The six vertices of the first segment are top 0, bottom 1, then 2 to 5, giving the
        // triangles 0 2 4 and 5 3 1.
        surface->AddTriangle(t, v1, v3);
        surface->AddTriangle(v4, v2, bottom);
    }
    if (sides > 2)
    {
        // The walk starts over at the same u and longitude as the caps, so that the quads line up
        // with them.
        u = 1.0;
        phi = 90.0;
        for (int32_t segment = 0; segment < segments; ++segment)
        {
            double v = dv;
            // The caps cover the first and the last band, which leaves sides - 2: for 4 sides, k =
            // 1 spans 45 to 90 degrees and k = 2 spans 90 to 135.
            for (int32_t k = 1; k <= sides - 2; ++k)
            {
                int32_t p1 = add(phi, k * step, true, u, v);
                int32_t p2 = add(phi, (k + 1) * step, false, u, v + dv);
                int32_t p3 = add(phi + step, k * step, true, u - du, v);
                int32_t p4 = add(phi + step, (k + 1) * step, false, u - du, v + dv);
                // Both triangles share the diagonal from p3 to p2, and their order keeps the
                // winding of the caps.
                surface->AddTriangle(p3, p1, p2);
                surface->AddTriangle(p4, p3, p2);
                v += dv;
            }
            u -= du;
            phi += step;
        }
    }
}

} // namespace Tandrevel
