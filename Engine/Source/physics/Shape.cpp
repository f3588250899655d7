/*
 * Hands the making of primitives, hulls and meshes to the current physics driver, and moves shapes
 * between memory and ".phy" files. Load looks in the driver's cache first, then makes an empty
 * shape and has Reload fill it: Reload checks the header, ReadRecords rebuilds the geometry record
 * by record through the Bullet driver, and Update runs once at the end. The path and the driver
 * must be set on a shape before it is reloaded, as both steps read them.
 */
#include "physics/Shape.h"

#include "assets/Surface.h"
#include "core/String.h"
#include "physics/BulletPhysicsDriver.h"
#include "physics/BulletShape.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"

#include <cmath>

namespace Tandrevel
{

namespace
{

// Bytes a stream still holds: the most its counts may claim.
int64_t Remaining(Stream* stream)
{
    // Widened to 64 bits, so that it compares directly with the 64-bit byte counts worked out from
    // a file's claims.
    return int64_t(stream->GetSize()) - int64_t(stream->GetPos());
}

Vec3 ReadVec3(Stream* stream)
{
    // Named locals fix the order x, y, z; as constructor arguments the three reads could run in
    // any order.
    const float x = stream->ReadFloat();
    const float y = stream->ReadFloat();
    const float z = stream->ReadFloat();
    return Vec3(x, y, z);
}

// Heron's formula in single precision, as the files were written against.
float TriangleArea(const Vec3& a, const Vec3& b, const Vec3& c)
{
    // Sides 3, 4 and 5 give s = 6 and the root of 3 * 6 * 2 * 1 = 36, an area of 6. For a sliver,
    // rounding can make the product negative and the result NaN, which the caller must allow for.
    const float ab = a.DistanceToPoint(b), bc = b.DistanceToPoint(c), ca = c.DistanceToPoint(a);
    const float s = (ab + bc + ca) / 2;
    return std::sqrt((s - ab) * s * (s - bc) * (s - ca));
}

} // namespace

std::string Shape::GetClassName()
{
    return "Shape";
}

void Shape::Reset()
{
    // The debug surfaces show the old geometry, so they go with it; the null pointers keep a
    // second Reset from releasing them again.
    kind = Empty;
    for (Surface*& surface : debugSurfaces)
        if (surface)
        {
            surface->Release();
            surface = nullptr;
        }
}

Shape* Shape::Box(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                  float depth)
{
    return PhysicsDriver::GetCurrent()->CreateBox(x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* Shape::Cylinder(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                       float depth)
{
    return PhysicsDriver::GetCurrent()->CreateCylinder(x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* Shape::Cone(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                   float depth)
{
    return PhysicsDriver::GetCurrent()->CreateCone(x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* Shape::Sphere(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                     float depth)
{
    return PhysicsDriver::GetCurrent()->CreateSphere(x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* Shape::Capsule(float x, float y, float z, float pitch, float yaw, float roll, float width, float height,
                      float depth)
{
    return PhysicsDriver::GetCurrent()->CreateCapsule(x, y, z, pitch, yaw, roll, width, height, depth);
}

Shape* Shape::ConvexHull(Surface* surface)
{
    // No surface, no shape: the drivers read the surface without a test.
    if (!surface)
        return nullptr;
    return PhysicsDriver::GetCurrent()->CreateConvexHull(surface, nullptr);
}

Shape* Shape::PolyMesh(Surface* surface)
{
    if (!surface)
        return nullptr;
    return PhysicsDriver::GetCurrent()->CreatePolyMesh(surface, nullptr);
}

Shape* Shape::ConvexDecomposition(Surface* surface)
{
    return PhysicsDriver::GetCurrent()->CreateConvexDecomposition(surface);
}

Shape* Shape::Load(const std::string& given, int32_t flags, uint64_t fileid)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    // Only a path without a file id is resolved to its real path; with an id it is used as given.
    const std::string path = fileid == 0 ? FileSystem::RealPath(given) : given;
    // The key is in lower case, so spellings that differ only in case share one shape, while path
    // keeps its case for opening the file.
    const std::string key = String::Lower(path);
    if (!(flags & Unmanaged))
        if (Shape* cached = physics->FindCached<Shape>(key, fileid))
        {
            // The caller gets a reference of its own, to release like that of a newly loaded
            // shape.
            cached->AddRef();
            return cached;
        }
    if (!(flags & LoadQuiet))
        System::Print("Loading shape \"" + path + "\"" + (fileid ? " [" + std::to_string(fileid) + "]" : "") +
                      "...");
    Shape* shape = physics->CreateShape();
    if (!shape)
        return nullptr;
    shape->path = path;
    shape->workshopitem = fileid;
    // ReadRecords casts this pointer to reach the Bullet driver, so without it Reload would fail
    // on a good file.
    shape->driver = physics;
    // With CreateNew a shape whose file could not be read is still returned, and unless Unmanaged
    // is set it also enters the asset map, where later loads of the path find it.
    if (shape->Reload(flags) || (flags & CreateNew))
    {
        if (!(flags & Unmanaged))
            physics->AddAsset(shape, key);
        return shape;
    }
    if (!(flags & LoadQuiet))
        System::Print("Error: Failed to load shape \"" + path + "\"");
    shape->path.clear();
    shape->Release();
    return nullptr;
}

bool Shape::Reload(int32_t flags)
{
    auto fail = [&](const std::string& line)
    {
        if (!(flags & LoadQuiet))
            System::Print(line);
        return false;
    };
    // Tested before Reset, so a shape that came from no file keeps its geometry when asked to
    // reload.
    if (path.empty())
        return false;
    Reset();
    Stream* stream = FileSystem::ReadAssetFile(path);
    if (!stream)
        return fail("Error: Failed to read file \"" + path + "\".");
    filetime = FileSystem::GetFileTime(path);
    if (stream->ReadString() != "PHY")
    {
        stream->Release();
        return fail("Error: Shape file header not found.");
    }
    if (stream->ReadInt() != 2)
    {
        stream->Release();
        return fail("Error: Unsupported shape file version.");
    }
    const bool read = ReadRecords(stream);
    stream->Release();
    if (!read)
    {
        // Good records may have been added before the bad one was met; this drops the partial
        // result.
        Reset();
        return fail("Error: Shape file is corrupt \"" + path + "\".");
    }
    Update();
    return true;
}

bool Shape::ReadRecords(Stream* stream)
{
    // Hulls and meshes are appended through the Bullet classes' own methods, so a shape of another
    // driver, or one with no driver set, cannot be filled from a file.
    auto* physics = dynamic_cast<BulletPhysicsDriver*>(driver);
    auto* self = dynamic_cast<BulletShape*>(this);
    if (!physics || !self)
        return false;
    const int32_t count = stream->ReadInt();
    for (int32_t record = 0; record < count; ++record)
    {
        // Every further record of a cut file would read kind 0 and add nothing.
        if (Remaining(stream) < 4)
        {
            kind = Empty;
            break;
        }
        kind = stream->ReadInt();
        if (kind >= BoxKind && kind <= SphereKind)
        {
            const Vec3 p = ReadVec3(stream), r = ReadVec3(stream), s = ReadVec3(stream);
            physics->SetPrimitiveOf(this, kind, p, r, s);
        }
        else if (kind == ConvexHullKind)
        {
            // Counts are claims: they must fit in what the file still holds.
            const int32_t n = stream->ReadInt();
            // A point is three floats, 12 bytes, so 1000 points need 12000 bytes still unread. The
            // product is taken in 64 bits because a large count times 12 overflows 32, and the
            // test comes before the allocation so that a false count cannot demand huge memory.
            if (n < 0 || int64_t(n) * 12 > Remaining(stream))
                return false;
            std::vector<float> points(size_t(n) * 3);
            for (float& v : points)
                v = stream->ReadFloat();
            physics->AppendConvexHull(self, std::move(points));
        }
        else if (kind == PolyMeshKind)
        {
            const int32_t vertices = stream->ReadInt();
            const int32_t triangles = stream->ReadInt();
            // A vertex is three floats and a triangle three indices, 12 bytes either way, so one
            // test covers both arrays.
            if (vertices < 0 || triangles < 0 || (int64_t(vertices) + triangles) * 12 > Remaining(stream))
                return false;
            std::vector<Vec3> points(static_cast<size_t>(vertices));
            for (Vec3& p : points)
                p = ReadVec3(stream);
            std::vector<float> soup;
            for (int32_t t = 0; t < triangles; ++t)
            {
                const int32_t a = stream->ReadInt(), b = stream->ReadInt(), c = stream->ReadInt();
                // A triangle that repeats a corner is skipped before its indices are checked, so a
                // bad index in it does not fail the file.
                if (a == b || b == c || a == c)
                    continue;
                for (int32_t index : {a, b, c})
                    if (index < 0 || index >= vertices)
                        return false;
                // Written as a negated "greater than" so that a NaN area is skipped too; "<=
                // 0.01f" would let it through.
                if (!(TriangleArea(points[a], points[b], points[c]) > 0.01f))
                    continue;
                for (int32_t index : {a, b, c})
                    soup.insert(soup.end(), {points[index].x, points[index].y, points[index].z});
            }
            // A mesh whose triangles were all skipped adds no collision, yet the record still
            // counts as read.
            if (!soup.empty())
                physics->AppendPolyMesh(self, soup);
        }
    }
    return true;
}

bool Shape::Save(const std::string& target)
{
    // Refused before the file is opened, so that an existing file is left alone.
    if (!CanWrite())
    {
        System::Print("Error: Shape cannot be written.");
        return false;
    }
    Stream* stream = FileSystem::WriteFile(target);
    if (!stream)
    {
        System::Print("Error: Failed to write file \"" + target + "\"");
        return false;
    }
    // Write releases the stream, so it must not be released here as well.
    return Write(stream);
}

} // namespace Tandrevel
