/*
 * Holds one mesh as parallel vertex arrays plus an index list, and edits, measures, streams and
 * draws it. The position array defines the vertex count; other arrays are made when a value
 * differs from the default, and must then match that count. Edits go into the banks and mark
 * arrays dirty, UploadArrays sends them on, and Enable and Disable frame a draw. Changes also set
 * the stale flags that Update clears by recomputing bounds and tangents, and drop the pick shape,
 * which is rebuilt on demand. Rebuilding operations such as Weld read whole vertices, rewrite the
 * indices, delete the arrays and add the vertices again.
 */
#include "assets/Surface.h"

#include "assets/Material.h"
#include "assets/Texture.h"
#include "assets/Vertex.h"
#include "core/Bank.h"
#include "core/CacheLines.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "core/Triangle.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "platform/Stream.h"
#include "scene/Bone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Tandrevel
{

namespace
{

constexpr const char* InvalidIndice = "Invalid vertex indice.";
constexpr const char* InvalidStream = "Invalid surface stream.";

// Location, element type, components and bytes per vertex of each attribute array.
struct Layout
{
    int32_t location, type, components, bytes;
};
// Indexed by Surface::Attribute, so the rows must keep the enum's order. The last number is
// components times element size: three floats make 12 bytes, four unsigned bytes make 4. Counting,
// resizing and copying all rest on it.
constexpr Layout Layouts[Surface::AttributeCount] = {
    {0, VertexArray::Float, 3, 12},       {1, VertexArray::Float, 3, 12},
    {2, VertexArray::Float, 2, 8},        {3, VertexArray::Float, 2, 8},
    {5, VertexArray::UnsignedByte, 4, 4}, {6, VertexArray::Float, 3, 12},
    {7, VertexArray::Float, 3, 12},       {9, VertexArray::UnsignedByte, 4, 4},
    {8, VertexArray::UnsignedByte, 4, 4}};

using A = Surface::Attribute;
// The orders in which the arrays are uploaded, enabled, disabled and written to a stream.
constexpr A UploadOrder[] = {A::Positions, A::Normals,   A::TexCoords0, A::TexCoords1,
                             A::Colors,    A::Binormals, A::Tangents};
// Differs from UploadOrder just in taking tangents before binormals. The bone arrays are in none
// of the three orders; drawing code handles them separately, depending on the driver's feature
// level.
constexpr A EnableOrder[] = {A::Positions, A::Normals,  A::TexCoords0, A::TexCoords1,
                             A::Colors,    A::Tangents, A::Binormals};
constexpr A StreamOrder[] = {A::Positions, A::Normals,    A::Colors,    A::Binormals,
                             A::Tangents,  A::TexCoords0, A::TexCoords1};
// The bone buffer's size: no skin uses more matrices.
constexpr size_t MaxSkinMatrices = 256;

// The bytes of element index of a block, after checking that they lie inside it.
char* At(Bank* bank, int64_t index, int32_t bytes)
{
    // The index is 64 bits wide, so the end of the element can be computed without overflow before
    // it is compared. For 12-byte elements and a 36-byte bank, index 2 ends at 36 and passes,
    // index 3 ends at 48 and raises the error.
    if (index < 0 || (index + 1) * bytes > bank->size)
        Debug::Error(Bank::IllegalOffset);
    return bank->buffer + index * bytes;
}

void ResizeBank(Bank* bank, int64_t size)
{
    // Sizes arrive in 64 bits and are checked before narrowing, because a bank's size is a 32-bit
    // number and a wrapped one would be too small for the data.
    if (size > std::numeric_limits<int32_t>::max())
        Debug::Error(Bank::IllegalSize);
    bank->Resize(static_cast<int32_t>(size));
}

// A byte from 0..255 in float; NaN and values out of range never reach the conversion.
uint8_t Byte(float value)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // up as 0.
    if (!(value > 0.0f))
        return 0;
    return value >= 255.0f ? 255 : static_cast<uint8_t>(value);
}

// Encodes a colour channel as AddVertex does: rounded, then red, green and blue inverted.
uint8_t RoundedChannel(float value, bool inverted)
{
    // NaN is stored as 0 before the inversion is considered. In an inverted channel that 0 reads
    // back as full intensity, in alpha as fully transparent.
    if (std::isnan(value))
        return 0;
    // A red of 0.2 becomes 51 here and is stored inverted as 204; GetVertexColor turns 204 back
    // into 0.2.
    uint8_t c = Byte(Math::Round(value * 255.0f));
    return inverted ? 255 - c : c;
}

// NaN-aware Euclidean distance test: a NaN component matches only NaN.
template <int N> bool Within(const float* a, const float* b, float tolerance, bool inclusive)
{
    double sum = 0.0;
    for (int i = 0; i < N; ++i)
    {
        // One NaN against one number is a mismatch at once. Where both are NaN the component adds
        // nothing to the sum, so such keys can still be grouped together.
        if (std::isnan(a[i]) != std::isnan(b[i]))
            return false;
        if (!std::isnan(a[i]))
            sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    }
    float distance = static_cast<float>(std::sqrt(sum));
    // Positions are compared with a strict limit, whole vertices with an inclusive one; the
    // callers choose through this flag.
    return inclusive ? distance <= tolerance : distance < tolerance;
}

bool SamePosition(const Vec3& a, const Vec3& b, float tolerance)
{
    return Within<3>(&a.x, &b.x, tolerance, false);
}

// Bone indices must be equal, and the four weights are compared one by one. The offsets follow the
// layout GetPlain writes: position 0, normal 3, texture coordinates 6 and 8, colour 10, weights
// 14.
bool SameVertex(const Vertex::Plain& a, const Vertex::Plain& b, float t)
{
    for (int k = 0; k < 4; ++k)
        if (a.boneindices[k] != b.boneindices[k] || !Within<1>(&a.values[14 + k], &b.values[14 + k], t, true))
            return false;
    // Position, normal, each texture coordinate set and the colour, each by its own distance.
    return Within<3>(&a.values[0], &b.values[0], t, true) && Within<3>(&a.values[3], &b.values[3], t, true) &&
           Within<2>(&a.values[6], &b.values[6], t, true) && Within<2>(&a.values[8], &b.values[8], t, true) &&
           Within<4>(&a.values[10], &b.values[10], t, true);
}

// These overloads of PositionOf and Same let Groups work with bare positions and with whole
// vertices through the same code.
Vec3 PositionOf(const Vec3& key)
{
    return key;
}
Vec3 PositionOf(const Vertex::Plain& key)
{
    return Vec3(key.values[0], key.values[1], key.values[2]);
}
bool Same(const Vec3& a, const Vec3& b, float tolerance)
{
    return SamePosition(a, b, tolerance);
}
bool Same(const Vertex::Plain& a, const Vertex::Plain& b, float tolerance)
{
    return SameVertex(a, b, tolerance);
}

// Orders positions by the first component that differs, as the map for exact grouping needs. Whole
// vertices are handed to Vertex::Before.
struct ExactLess
{
    bool operator()(const Vec3& a, const Vec3& b) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (Vertex::Less(a[i], b[i]))
                return true;
            if (Vertex::Less(b[i], a[i]))
                return false;
        }
        return false;
    }
    bool operator()(const Vertex::Plain& a, const Vertex::Plain& b) const { return Vertex::Before(a, b); }
};

// Sorts keys into groups, numbered in the order they are made. With a tolerance of 0 or less a
// group holds the keys that are exactly equal. With a positive one the tolerant comparison is no
// ordering (it is not transitive), so a key joins the earliest-made group whose first key it
// matches; the candidates come from a hash of position cells of the tolerance's size, since a
// match lies at most one cell away on each axis.
template <class Key> class Groups
{
public:
    // The negated test also sends a NaN tolerance to the exact mode, so Cell never divides by zero
    // or NaN as the tolerance.
    explicit Groups(float tolerance) : tolerance(tolerance), exact(!(tolerance > 0.0f)) {}

    // The group of the key, or -1.
    int32_t Find(const Key& key)
    {
        if (exact)
        {
            auto found = exactgroups.find(key);
            return found == exactgroups.end() ? -1 : found->second;
        }
        // The key's own cell and its 26 neighbours are searched. With a tolerance of 0.1, x values
        // 0.25 and 0.31 fall into cells 2 and 3, so looking in one cell alone would miss the pair.
        int64_t cell[3];
        Cell(PositionOf(key), cell);
        int32_t best = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                {
                    auto found = cells.find(Hash(cell[0] + dx, cell[1] + dy, cell[2] + dz));
                    if (found == cells.end())
                        continue;
                    for (int32_t group : found->second)
                    {
                        // The smallest group number wins whatever order the cells are visited in,
                        // which keeps the result independent of the hash. Same decides on the real
                        // distance, so two cells that share a hash cause no false match.
                        if ((best < 0 || group < best) && Same(key, firsts[group], tolerance))
                            best = group;
                    }
                }
        return best;
    }

    // The group of the key, made when there is none; made tells which.
    int32_t FindOrAdd(const Key& key, bool& made)
    {
        int32_t group = Find(key);
        made = group < 0;
        if (!made)
            return group;
        group = static_cast<int32_t>(firsts.size());
        // Group numbers are positions in firsts, starting at 0 without gaps. Callers rely on this
        // and append one element to their own vector whenever made is true.
        firsts.push_back(key);
        if (exact)
            exactgroups.emplace(key, group);
        else
        {
            int64_t cell[3];
            Cell(PositionOf(key), cell);
            // A group is filed under the cell of its first key alone, since later members are
            // compared with that key and not with each other.
            cells[Hash(cell[0], cell[1], cell[2])].push_back(group);
        }
        return group;
    }

private:
    float tolerance;
    bool exact;
    std::vector<Key> firsts;
    std::map<Key, int32_t, ExactLess> exactgroups;
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;

    // Cell coordinates are clamped before the conversion (tolerances such as 1e-30 make
    // enormous quotients); NaN has a cell of its own, beyond the clamped range.
    void Cell(const Vec3& p, int64_t* cell) const
    {
        constexpr double Limit = 1099511627776.0; // 2^40
        for (int i = 0; i < 3; ++i)
        {
            // NaN goes to cell 2^42, far outside the clamped range of plus or minus 2^40, so the
            // neighbour search never mixes NaN with ordinary positions.
            double q = std::floor(double(p[i]) / double(tolerance));
            cell[i] = std::isnan(q) ? int64_t(Limit) * 4 : int64_t(std::clamp(q, -Limit, Limit));
        }
    }

    static uint64_t Hash(int64_t x, int64_t y, int64_t z)
    {
        // Unsigned arithmetic, so overflow wraps in a defined way, also for negative cell numbers.
        uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return h;
    }
};

} // namespace

Surface* Surface::Create()
{
    return GraphicsDriver::GetCurrent()->CreateSurface();
}

// Builds a flat grid from -0.5 to 0.5 in x and z, facing up, with segment counts below 1 raised to
// 1. Null is returned when the arrays could not hold the grid or when the driver gives no surface.
Surface* Surface::Plane(int32_t xsegs, int32_t zsegs)
{
    xsegs = std::max(xsegs, 1);
    zsegs = std::max(zsegs, 1);
    // The products are formed in double, because two large int32_t counts multiplied as integers
    // would overflow before the check.
    if (!Holds((double(xsegs) + 1) * (double(zsegs) + 1), double(xsegs) * double(zsegs) * 6))
        return nullptr;
    Surface* surface = Create();
    if (!surface)
        return nullptr;
    for (int32_t i = 0; i <= zsegs; ++i)
    {
        for (int32_t j = 0; j <= xsegs; ++j)
        {
            float x = float(j) / float(xsegs), z = float(i) / float(zsegs);
            int32_t a = surface->AddVertex(x - 0.5f, 0.0f, z - 0.5f, 0.0f, 1.0f, 0.0f, x, 1.0f - z, 0.0f,
                                           0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
            // The triangles of a cell are made when its last corner exists, since AddTriangle
            // refuses vertices that are not there yet. With one segment each way, a is 3 and the
            // cell gives (3, 2, 1) and (2, 0, 1).
            if (i > 0 && j > 0)
            {
                surface->AddTriangle(a, a - 1, a - xsegs - 1);
                surface->AddTriangle(a - 1, a - xsegs - 2, a - xsegs - 1);
            }
        }
    }
    surface->UpdateTangentsAndBinormals();
    return surface;
}

bool Surface::Holds(double vertices, double indices)
{
    // The limits AddVertex and AddIndice enforce: the largest array is 12 bytes a vertex.
    constexpr double Limit = std::numeric_limits<int32_t>::max();
    // The limits come to 178956970 vertices and 536870911 indices. Indices are counted at 4 bytes
    // even while they are stored in 2, so that a later widening still fits.
    return vertices * 12 <= Limit && indices * 4 <= Limit;
}

Surface::Surface() : driver(GraphicsDriver::current)
{
    classcode = SurfaceClass;
}

// Clear empties the position array but keeps the object, so it is deleted here separately. The
// batches go first, while the surface they point to is still whole.
Surface::~Surface() noexcept(false)
{
    SetBatches(nullptr, nullptr);
    Clear();
    SetMaterial(nullptr);
    delete arrays[Positions];
    arrays[Positions] = nullptr;
}

// The surface takes ownership of both batches and deletes the ones it held. A batch passed in must
// therefore not be one it already holds, as that would be deleted before it is stored.
void Surface::SetBatches(Batch* ordinary, Batch* shadow)
{
    Batch* made[2] = {ordinary, shadow};
    for (int i = 0; i < 2; ++i)
    {
        if (batches[i])
        {
            batches[i]->Clear();
            delete batches[i];
        }
        batches[i] = made[i];
        if (made[i])
            made[i]->surface = this;
    }
}

int32_t Surface::GetClass()
{
    return SurfaceClass;
}

std::string Surface::GetClassName()
{
    return "Surface";
}

// ---- Vertex data ----

void Surface::CheckVertex(int32_t vertex)
{
    if (vertex < 0 || vertex >= CountVertices())
        Debug::Error(Bank::IllegalOffset);
}

// Returns the attribute's array, creating it on first need. A new array is filled for the existing
// vertices with the same defaults the getters report for a missing one, so making it does not
// change what a reader sees.
VertexArray* Surface::Make(Attribute attribute, GraphicsDriver* maker)
{
    VertexArray*& array = arrays[attribute];
    if (array)
        return array;
    const Layout& layout = Layouts[attribute];
    array = maker->CreateVertexArray(layout.location, layout.type, layout.components);
    // Positions start empty because the vertex count is derived from that very array; AddVertex
    // resizes it afterwards.
    int64_t count = attribute == Positions ? 0 : CountVertices();
    ResizeBank(array->data, count * layout.bytes);
    if (count > 0)
    {
        if (attribute == Colors)
        {
            // Opaque white.
            for (int64_t v = 0; v < count; ++v)
                std::memcpy(array->data->buffer + v * 4, "\0\0\0\xff", 4);
        }
        else
            std::memset(array->data->buffer, 0, size_t(count * layout.bytes));
    }
    return array;
}

// Shared by the setters of float attributes. The caller says whether the values are the default:
// if they are and the array is missing, nothing is allocated, since reading a missing array gives
// that default anyway.
void Surface::WriteFloats(Attribute attribute, int32_t vertex, const float* values, bool isdefault)
{
    CheckVertex(vertex);
    if (!arrays[attribute] && isdefault)
        return;
    VertexArray* array = Make(attribute, driver);
    std::memcpy(At(array->data, vertex, Layouts[attribute].bytes), values, size_t(Layouts[attribute].bytes));
    array->MarkDirty();
}

// Copies 12 bytes, so it suits three-float attributes alone. A missing array reads as the zero
// vector, but a bad vertex number still raises the error.
Vec3 Surface::ReadVec3(Attribute attribute, int32_t vertex)
{
    CheckVertex(vertex);
    if (!arrays[attribute])
        return Vec3();
    Vec3 v;
    std::memcpy(&v.x, At(arrays[attribute]->data, vertex, 12), 12);
    return v;
}

int32_t Surface::CountVertices()
{
    return arrays[Positions] ? arrays[Positions]->data->size / 12 : 0;
}

int32_t Surface::AddVertex(const Vec3& p, const Vec3& n, const Vec2& t0, const Vec2& t1, const Vec4& c)
{
    return AddVertex(p.x, p.y, p.z, n.x, n.y, n.z, t0.x, t0.y, t1.x, t1.y, c.x, c.y, c.z, c.w);
}

// Appends one vertex to each existing array and returns its index. The size check comes first, so
// a full surface is refused unchanged. Attributes at their default value create no array, which
// keeps simple meshes small.
int32_t Surface::AddVertex(float x, float y, float z, float nx, float ny, float nz, float s0, float t0,
                           float s1, float t1, float r, float g, float b, float a)
{
    int32_t n = CountVertices();
    int64_t count = int64_t(n) + 1;
    // Every array must hold the new vertex before anything changes.
    if (count * 12 > std::numeric_limits<int32_t>::max())
        Debug::Error(Bank::IllegalSize);
    // Existing arrays are about to grow, so they are marked for upload together up front.
    MarkArraysModified();
    boundsmodified = true;
    ReleasePickShape();

    // After this resize CountVertices already includes the new vertex. The Make calls below depend
    // on that: an array created there gets its defaults for the new vertex as well.
    VertexArray* positions = Make(Positions, driver);
    ResizeBank(positions->data, count * 12);
    const float position[] = {x, y, z};
    std::memcpy(positions->data->buffer + int64_t(n) * 12, position, 12);
    // A vertex inside the current box cannot change it, so the recomputation is skipped. The first
    // vertex always counts as outside, because the box holds nothing meaningful until then.
    if (n == 0 || x < aabb.min.x || x > aabb.max.x || y < aabb.min.y || y > aabb.max.y || z < aabb.min.z ||
        z > aabb.max.z)
        boundsstale = true;
    tangentsstale = true;

    // These have no parameters here, but if present they must keep pace with the vertex count. The
    // new entry is zero until a setter or UpdateTangentsAndBinormals fills it.
    for (Attribute attribute : {Binormals, Tangents, BoneIndices, BoneWeights})
    {
        if (!arrays[attribute])
            continue;
        int32_t bytes = Layouts[attribute].bytes;
        ResizeBank(arrays[attribute]->data, count * bytes);
        std::memset(arrays[attribute]->data->buffer + int64_t(n) * bytes, 0, size_t(bytes));
    }

    const float normal[] = {nx, ny, nz}, texcoords0[] = {s0, t0}, texcoords1[] = {s1, t1};
    const struct
    {
        Attribute attribute;
        const float* values;
        bool isdefault;
    } floats[] = {{Normals, normal, nx == 0.0f && ny == 0.0f && nz == 0.0f},
                  {TexCoords0, texcoords0, s0 == 0.0f && t0 == 0.0f},
                  {TexCoords1, texcoords1, s1 == 0.0f && t1 == 0.0f}};
    for (const auto& value : floats)
    {
        if (!arrays[value.attribute] && value.isdefault)
            continue;
        VertexArray* array = Make(value.attribute, driver); // sized for the new vertex already
        int32_t bytes = Layouts[value.attribute].bytes;
        ResizeBank(array->data, count * bytes);
        std::memcpy(array->data->buffer + int64_t(n) * bytes, value.values, size_t(bytes));
    }

    // White and opaque needs no colour array. Once one vertex differs, the array is made with
    // white for the earlier ones, and from then on each new vertex writes its own entry.
    if (arrays[Colors] || r != 1.0f || g != 1.0f || b != 1.0f || a != 1.0f)
    {
        VertexArray* colors = Make(Colors, driver);
        ResizeBank(colors->data, count * 4);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(colors->data->buffer) + int64_t(n) * 4;
        bytes[0] = RoundedChannel(r, true);
        bytes[1] = RoundedChannel(g, true);
        bytes[2] = RoundedChannel(b, true);
        bytes[3] = RoundedChannel(a, false);
    }
    return n;
}

void Surface::SetVertexPosition(int32_t vertex, const Vec3& p)
{
    SetVertexPosition(vertex, p.x, p.y, p.z);
}

void Surface::SetVertexPosition(int32_t vertex, float x, float y, float z)
{
    // Must come before the array is touched: a surface without vertices may have no position
    // array, and the check raises the error in that case.
    CheckVertex(vertex);
    const float values[] = {x, y, z};
    std::memcpy(At(arrays[Positions]->data, vertex, 12), values, 12);
    arrays[Positions]->MarkDirty();
    boundsmodified = boundsstale = tangentsstale = true;
    ReleasePickShape();
}

void Surface::SetVertexNormal(int32_t vertex, const Vec3& n)
{
    SetVertexNormal(vertex, n.x, n.y, n.z);
}

void Surface::SetVertexNormal(int32_t vertex, float x, float y, float z)
{
    const float values[] = {x, y, z};
    WriteFloats(Normals, vertex, values, x == 0.0f && y == 0.0f && z == 0.0f);
}

void Surface::SetVertexTexCoords(int32_t vertex, float u, float v, int32_t set)
{
    // The vertex is checked before the set, so a bad vertex raises the error even for a set that
    // would be ignored.
    CheckVertex(vertex);
    if (set != 0 && set != 1)
        return;
    const float values[] = {u, v};
    WriteFloats(set == 0 ? TexCoords0 : TexCoords1, vertex, values, u == 0.0f && v == 0.0f);
    // Tangents are derived from the texture coordinates, so they are out of date as soon as these
    // change.
    tangentsstale = true;
}

void Surface::SetVertexTexCoords(int32_t vertex, const Vec2& t, int32_t set)
{
    SetVertexTexCoords(vertex, t.x, t.y, set);
}

// Stores red, green and blue inverted, like AddVertex, but cuts fractions off. An alpha of 0.25 is
// 63.75 and becomes 63 here, where AddVertex rounds it to 64.
void Surface::SetVertexColor(int32_t vertex, float r, float g, float b, float a)
{
    CheckVertex(vertex);
    if (!arrays[Colors] && r == 1.0f && g == 1.0f && b == 1.0f && a == 1.0f)
        return;
    VertexArray* colors = Make(Colors, driver);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(At(colors->data, vertex, 4));
    // Truncated, unlike AddVertex's rounding; clamped first, so 1.2 stays dark-free.
    bytes[0] = Byte(255.0f - r * 255.0f);
    bytes[1] = Byte(255.0f - g * 255.0f);
    bytes[2] = Byte(255.0f - b * 255.0f);
    bytes[3] = Byte(a * 255.0f);
    colors->MarkDirty();
}

void Surface::SetVertexColor(int32_t vertex, const Vec4& c)
{
    SetVertexColor(vertex, c.x, c.y, c.z, c.w);
}

// Does not touch tangentsstale. A tangent set by hand lasts until UpdateTangentsAndBinormals next
// reaches the vertex, which any later change of position or texture coordinates leads to through
// Update.
void Surface::SetVertexTangent(int32_t vertex, float x, float y, float z)
{
    const float values[] = {x, y, z};
    WriteFloats(Tangents, vertex, values, x == 0.0f && y == 0.0f && z == 0.0f);
}

void Surface::SetVertexBinormal(int32_t vertex, float x, float y, float z)
{
    const float values[] = {x, y, z};
    WriteFloats(Binormals, vertex, values, x == 0.0f && y == 0.0f && z == 0.0f);
}

Vec3 Surface::GetVertexPosition(int32_t vertex)
{
    return ReadVec3(Positions, vertex);
}

Vec3 Surface::GetVertexNormal(int32_t vertex)
{
    return ReadVec3(Normals, vertex);
}

Vec3 Surface::GetVertexBinormal(int32_t vertex)
{
    return ReadVec3(Binormals, vertex);
}

Vec3 Surface::GetVertexTangent(int32_t vertex)
{
    return ReadVec3(Tangents, vertex);
}

Vec3 Surface::GetVertexSkinnedPosition(int32_t vertex)
{
    return GetVertexPosition(vertex);
}

Vec2 Surface::GetVertexTexCoords(int32_t vertex, int32_t set)
{
    CheckVertex(vertex);
    if (set != 0 && set != 1)
        return Vec2();
    VertexArray* array = arrays[set == 0 ? TexCoords0 : TexCoords1];
    if (!array)
        return Vec2();
    Vec2 t;
    std::memcpy(&t.x, At(array->data, vertex, 8), 8);
    return t;
}

Vec4 Surface::GetVertexColor(int32_t vertex)
{
    CheckVertex(vertex);
    if (!arrays[Colors])
        return Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    // Read as unsigned bytes: through plain char, values above 127 could come out negative.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(At(arrays[Colors]->data, vertex, 4));
    return Vec4(1.0f - bytes[0] / 255.0f, 1.0f - bytes[1] / 255.0f, 1.0f - bytes[2] / 255.0f,
                bytes[3] / 255.0f);
}

int32_t Surface::GetVertexBoneIndice(int32_t vertex, int32_t slot)
{
    CheckVertex(vertex);
    if (slot < 0 || slot > 3 || !arrays[BoneIndices])
        return 0;
    return reinterpret_cast<const uint8_t*>(At(arrays[BoneIndices]->data, vertex, 4))[slot];
}

float Surface::GetVertexBoneWeight(int32_t vertex, int32_t slot)
{
    CheckVertex(vertex);
    if (slot < 0 || slot > 3 || !arrays[BoneWeights])
        return 0.0f;
    return reinterpret_cast<const uint8_t*>(At(arrays[BoneWeights]->data, vertex, 4))[slot] / 255.0f;
}

// Weights are kept in one byte, so they come back in steps of 1/255: 0.25 is stored as 64 and read
// as about 0.251. A zero weight does not create the array, since a missing one reads as zero.
void Surface::SetVertexBoneWeight(int32_t vertex, int32_t slot, float weight)
{
    Debug::Assert(vertex >= 0 && vertex < CountVertices(), "Assert failed.");
    if (slot < 0 || slot > 3 || (!arrays[BoneWeights] && weight == 0.0f))
        return;
    // Bone arrays come from the current driver.
    VertexArray* array = Make(BoneWeights, GraphicsDriver::GetCurrent());
    reinterpret_cast<uint8_t*>(At(array->data, vertex, 4))[slot] = RoundedChannel(weight, false);
    array->MarkDirty();
}

// Bone numbers are clamped to what a byte holds: 300 becomes 255 and -1 becomes 0. Bone 0 does not
// create the array, since a missing one already reads as 0.
void Surface::SetVertexBoneIndice(int32_t vertex, int32_t slot, int32_t bone)
{
    Debug::Assert(vertex >= 0 && vertex < CountVertices(), "Assert failed.");
    if (slot < 0 || slot > 3 || (!arrays[BoneIndices] && bone == 0))
        return;
    VertexArray* array = Make(BoneIndices, GraphicsDriver::GetCurrent());
    reinterpret_cast<uint8_t*>(At(array->data, vertex, 4))[slot] =
        static_cast<uint8_t>(std::clamp(bone, 0, 255));
    array->MarkDirty();
}

// ---- Indices ----

int32_t Surface::CountIndices()
{
    return indices ? indices->data->size / bytesperindice : 0;
}

// Surfaces of lines, points or quads report 0, so the operations that loop over triangles leave
// them alone. An incomplete tail is not counted: seven indices make two triangles.
int32_t Surface::CountTriangles()
{
    return primitivetype == Triangles ? CountIndices() / 3 : 0;
}

int32_t Surface::CountIndicesPerPrimitive()
{
    switch (primitivetype)
    {
    case Triangles:
        return 3;
    case Lines:
        return 2;
    case Points:
        return 1;
    case Quads:
        return 4;
    default:
        return 0;
    }
}

// An unknown primitive type has 0 indices per primitive and must not reach the division.
int32_t Surface::CountPrimitives()
{
    int32_t per = CountIndicesPerPrimitive();
    return per == 0 ? 0 : CountIndices() / per;
}

// Turns 2-byte indices into 4-byte ones, in place of the old array. It expects an existing 2-byte
// list, as its callers make sure of.
void Surface::Widen()
{
    // Counted while bytesperindice is still 2. Six indices fill 12 bytes; counted after the switch
    // to 4 they would look like three.
    int32_t count = CountIndices();
    Bank* wide = Bank::Create(0);
    ResizeBank(wide, int64_t(count) * 4);
    const uint16_t* narrow = reinterpret_cast<const uint16_t*>(indices->data->buffer);
    for (int32_t i = 0; i < count; ++i)
    {
        uint32_t value = narrow[i];
        std::memcpy(wide->buffer + int64_t(i) * 4, &value, 4);
    }
    bytesperindice = 4;
    // The old array can go now that its values have been copied. The new one comes with a bank of
    // its own, which is released so that the filled one can take its place.
    delete indices;
    indices = driver->CreateIndiceArray(4, 5125);
    indices->data->Release();
    indices->data = wide;
}

// Appends a reference to an existing vertex and returns its position in the list. Vertices
// therefore have to be added before the indices that use them.
int32_t Surface::AddIndice(int32_t vertex)
{
    if (vertex < 0 || vertex > CountVertices() - 1)
        Debug::Error(InvalidIndice);
    int32_t n = CountIndices();
    // Checked against 4 bytes per index whatever the present width, so that Widen can later
    // convert the list without exceeding the limit.
    if (int64_t(n + 1) * 4 > std::numeric_limits<int32_t>::max())
        Debug::Error(Bank::IllegalSize);
    if (!indices)
        indices = driver->CreateIndiceArray(1, 4);
    indices->MarkDirty();
    // Widening comes before the resize, so the new slot is sized for the final width. Vertex 65535
    // still fits in 2 bytes; 65536 would be stored as 0.
    if (vertex > 65535 && bytesperindice == 2)
        Widen();
    ResizeBank(indices->data, int64_t(n + 1) * bytesperindice);
    WriteIndice(n, vertex);
    return n;
}

int32_t Surface::AddTriangle(int32_t a, int32_t b, int32_t c)
{
    // All three corners are checked before any is appended: a caller that catches the error keeps
    // a list of whole triangles.
    for (int32_t vertex : {a, b, c})
        if (vertex < 0 || vertex > CountVertices() - 1)
            Debug::Error(InvalidIndice);
    AddIndice(a);
    AddIndice(b);
    AddIndice(c);
    // The number of the new triangle. On a surface of another primitive type CountTriangles gives
    // 0, so the result is -1.
    return CountTriangles() - 1;
}

// Without an index list the answer is 0 for any position; with one, a position outside it raises
// the error.
int32_t Surface::GetIndiceVertex(int32_t position)
{
    if (!indices)
        return 0;
    char* bytes = At(indices->data, position, bytesperindice);
    if (bytesperindice == 2)
    {
        uint16_t value;
        std::memcpy(&value, bytes, 2);
        return value;
    }
    int32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Checks the position but not the vertex number. Facet, Unweld and Weld need that freedom: they
// write the numbers of vertices they are still to create. Calls from outside go through
// SetIndiceVertex, which checks both.
void Surface::WriteIndice(int32_t position, int64_t vertex)
{
    At(indices->data, position, bytesperindice); // nothing changes for a bad position
    if (vertex > 65535 && bytesperindice == 2)
        Widen();
    // The address is taken only now because Widen replaces the bank, and with it both the buffer
    // and the element width.
    char* bytes = At(indices->data, position, bytesperindice);
    if (bytesperindice == 2)
    {
        uint16_t value = static_cast<uint16_t>(vertex);
        std::memcpy(bytes, &value, 2);
    }
    else
    {
        uint32_t value = static_cast<uint32_t>(vertex);
        std::memcpy(bytes, &value, 4);
    }
    indices->MarkDirty();
    ReleasePickShape();
}

void Surface::SetIndiceVertex(int32_t position, int32_t vertex)
{
    if (!indices)
        Debug::Error("Indice array does not exist.");
    // The position is checked before the vertex, so a call with both wrong reports the position.
    At(indices->data, position, bytesperindice);
    if (vertex < 0 || vertex >= CountVertices())
        Debug::Error(InvalidIndice);
    WriteIndice(position, vertex);
}

int32_t Surface::GetTriangleVertex(int32_t triangle, int32_t corner)
{
    return GetIndiceVertex(int32_t(int64_t(triangle) * 3 + corner));
}

void Surface::SetTriangleVertex(int32_t triangle, int32_t corner, int32_t vertex)
{
    // Computed in 64 bits and checked before narrowing, so that a huge triangle number cannot wrap
    // round to a valid position and overwrite it.
    int64_t position = int64_t(triangle) * 3 + corner;
    if (position < 0 || position > std::numeric_limits<int32_t>::max())
        Debug::Error(Bank::IllegalOffset);
    SetIndiceVertex(int32_t(position), vertex);
}

Vec3 Surface::GetTriangleNormal(int32_t triangle)
{
    return Triangle(GetVertexPosition(GetTriangleVertex(triangle, 0)),
                    GetVertexPosition(GetTriangleVertex(triangle, 1)),
                    GetVertexPosition(GetTriangleVertex(triangle, 2)))
        .GetNormal();
}

// ---- Arrays, bounds, state ----

void Surface::UploadArrays()
{
    for (Attribute attribute : UploadOrder)
        if (arrays[attribute])
            arrays[attribute]->Upload();
    if (indices)
        indices->Upload();
    // Drivers below this level get no bone arrays; for them UpdateSkinMatrices leaves the matrices
    // in the bones instead. The same test guards marking, enabling and disabling, and the four
    // must agree.
    if (driver->featurelevel >= GraphicsDriver::BoneFeatureLevel)
        for (Attribute attribute : {BoneWeights, BoneIndices})
            if (arrays[attribute])
                arrays[attribute]->Upload();
}

void Surface::MarkArraysModified()
{
    for (Attribute attribute : UploadOrder)
        if (arrays[attribute])
            arrays[attribute]->MarkDirty();
    if (indices)
        indices->MarkDirty();
    if (driver->featurelevel >= GraphicsDriver::BoneFeatureLevel)
        for (Attribute attribute : {BoneWeights, BoneIndices})
            if (arrays[attribute])
                arrays[attribute]->MarkDirty();
}

// Prepares material, textures and arrays for a draw; Disable is its counterpart. Bit 1 of mode is
// passed to the material, so modes 2 and 3 give 1 while 0 and 1 give 0.
void Surface::Enable(int32_t mode, int32_t shaderindex)
{
    if (material)
        material->Enable((mode >> 1) & 1, shaderindex);
    if (textures[0])
        textures[0]->Bind(3);
    if (textures[1])
        textures[1]->Bind(4);
    // Each array's Enable ends with an error check: only the first looks for one pending before it.
    bool checked = false;
    for (Attribute attribute : EnableOrder)
        if (arrays[attribute])
        {
            arrays[attribute]->Enable(checked);
            checked = true;
        }
    if (indices)
    {
        indices->Enable(checked);
        checked = true;
    }
    if (driver->featurelevel >= GraphicsDriver::BoneFeatureLevel)
        for (Attribute attribute : {BoneIndices, BoneWeights})
            if (arrays[attribute])
            {
                arrays[attribute]->Enable(checked);
                checked = true;
            }
}

void Surface::Disable()
{
    if (material)
        material->Disable();
    for (Attribute attribute : EnableOrder)
        if (arrays[attribute])
            arrays[attribute]->Disable();
    if (driver->featurelevel >= GraphicsDriver::BoneFeatureLevel)
        for (Attribute attribute : {BoneIndices, BoneWeights})
            if (arrays[attribute])
                arrays[attribute]->Disable();
    if (indices)
        indices->Disable();
}

// Computes the box from scratch. Vertex 0 sets both ends without comparing, so nothing of the old
// box survives. Without vertices the old ends stay and the flags are cleared all the same.
void Surface::UpdateAABB()
{
    int32_t count = CountVertices();
    for (int32_t v = 0; v < count; ++v)
    {
        Vec3 p = GetVertexPosition(v);
        for (int i = 0; i < 3; ++i)
        {
            if (v == 0 || p[i] < aabb.min[i])
                aabb.min[i] = p[i];
            if (v == 0 || p[i] > aabb.max[i])
                aabb.max[i] = p[i];
        }
    }
    aabb.Update();
    boundsmodified = boundsstale = false;
}

// Brings the derived data up to date after edits: bounds and tangents when stale or forced, the
// pick shape every time.
void Surface::Update(bool force)
{
    if (force || boundsstale)
        UpdateAABB();
    if (force || tangentsstale)
        UpdateTangentsAndBinormals();
    CreatePickShape();
}

// Replaces the pick shape with one built from the present triangles. The surface keeps the
// reference, and the next change to positions or indices releases it, so a caller should not hold
// on to the returned pointer.
Shape* Surface::CreatePickShape()
{
    ReleasePickShape();
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    // Stays null without a physics driver, for other primitive types and for an empty triangle
    // list. Pick then reports no hit and Extract gives null.
    if (physics && primitivetype == Triangles && CountTriangles() > 0)
        pickshape = physics->CreatePolyMesh(this, nullptr);
    return pickshape;
}

bool Surface::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest)
{
    if (!pickshape)
        CreatePickShape();
    return pickshape && pickshape->Pick(p0, p1, pick, radius, closest);
}

Surface* Surface::Extract(const AABB& box)
{
    if (!pickshape)
        CreatePickShape();
    return pickshape ? pickshape->GetTrianglesInAABB(box) : nullptr;
}

void Surface::Refresh() {}

// Gives the stored box as it is, without looking at boundsstale. After edits Update or UpdateAABB
// has to run first.
AABB Surface::GetAABB()
{
    return aabb;
}

Material* Surface::GetMaterial()
{
    return material;
}

void Surface::SetMaterial(Material* newmaterial)
{
    // The new reference is taken before the old one is released. Setting the same material again
    // would otherwise drop what may be its last reference and keep a dead pointer.
    if (newmaterial)
        newmaterial->AddRef();
    if (material)
        material->Release();
    material = newmaterial;
}

void Surface::SetTexture(Texture* texture, int32_t index)
{
    if (index < 0 || index > 1)
        return;
    // Same order as in SetMaterial, for the case that the texture is already the one in this slot.
    if (texture)
        texture->AddRef();
    if (textures[index])
        textures[index]->Release();
    textures[index] = texture;
}

// Removes the positions too, so the vertex count falls to 0. The index list is deliberately
// untouched: the rebuilding methods write it first and then add the matching vertices.
void Surface::DeleteVertexArrays()
{
    for (VertexArray*& array : arrays)
    {
        delete array;
        array = nullptr;
    }
    ReleasePickShape();
}

void Surface::ReleasePickShape()
{
    if (pickshape)
        pickshape->Release();
    pickshape = nullptr;
}

// Empties the mesh and drops its textures, but keeps the material and the batches. The position
// array object also stays, with no data in it.
void Surface::Clear()
{
    SetTexture(nullptr, 0);
    SetTexture(nullptr, 1);
    for (int attribute = Normals; attribute < AttributeCount; ++attribute)
    {
        delete arrays[attribute];
        arrays[attribute] = nullptr;
    }
    if (arrays[Positions])
    {
        arrays[Positions]->data->Resize(0);
        arrays[Positions]->MarkDirty();
    }
    delete indices;
    indices = nullptr;
    ReleasePickShape();
}

// Makes target a copy of the geometry with arrays of its own. Textures and bone arrays are not
// copied, and a target keeps its material if this surface has none. Copying to itself is refused,
// because the target's arrays are deleted before the copy.
void Surface::CopyTo(Surface* target)
{
    if (!target || target == this)
        return;
    target->driver = driver;
    if (material)
        target->SetMaterial(material);
    target->aabb = aabb;
    target->primitivetype = primitivetype;
    target->boundsstale = boundsstale;
    target->tangentsstale = tangentsstale;
    target->bytesperindice = bytesperindice;
    // The target's old arrays go, bone data included, so that every array it keeps agrees with
    // the new vertex count.
    target->DeleteVertexArrays();
    for (Attribute attribute : UploadOrder)
        if (arrays[attribute])
            target->arrays[attribute] = arrays[attribute]->Copy();
    delete target->indices;
    target->indices = indices ? indices->Copy() : nullptr;
}

// ---- Stream form ----

void Surface::Serialize(ByteStream* stream)
{
    // The count goes first so that a reader knows how many array records follow, at most seven.
    // Bone arrays are not in StreamOrder and so are not saved.
    int32_t count = 0;
    for (Attribute attribute : StreamOrder)
        count += arrays[attribute] ? 1 : 0;
    stream->WriteInt(count);
    for (Attribute attribute : StreamOrder)
        if (arrays[attribute])
            arrays[attribute]->Write(stream);
    // Indices: flag 2, the bytes per index, then the block in the Bank stream form.
    stream->WriteInt(indices ? 2 : 0);
    if (indices)
    {
        stream->WriteInt(bytesperindice);
        indices->data->Serialize(stream);
    }
}

namespace
{

using HeldBank = std::unique_ptr<Bank, Object::Releaser>;

// One record of the stream form, read whole.
struct StreamRecord
{
    // Held by owners that call Release, so the blocks of a refused record are given back on
    // whichever return is taken.
    HeldBank blocks[Surface::AttributeCount];
    int32_t hasindices = 0;
    int32_t width = 2;
    HeldBank indexblock;
};

// Reads a record and decides whether a surface can hold it: null, or the refusal's message. The
// stream is outside data, so every size is checked against the bytes that follow it; a value the
// stream does not hold reads as 0.
const char* ReadStreamRecord(ByteStream* stream, StreamRecord& record)
{
    auto block = [stream](HeldBank& target) -> const char*
    {
        const int32_t size = stream->ReadInt();
        // Comparing with the bytes left in the stream comes before the allocation, so a false size
        // cannot ask for a huge bank.
        if (size < 0 || size > stream->GetSize() - stream->GetPos())
            return Bank::IllegalSize;
        target.reset(Bank::Create(size));
        if (size > 0)
            stream->Read(target->buffer, size);
        return nullptr;
    };
    int32_t count = stream->ReadInt();
    if (count < 0 || count > 7)
        return InvalidStream;
    for (int32_t r = 0; r < count; ++r)
    {
        int32_t location = stream->ReadInt();
        int32_t components = stream->ReadInt();
        int32_t type = stream->ReadInt();
        int attribute = -1;
        for (Surface::Attribute candidate : StreamOrder)
            if (Layouts[candidate].location == location)
                attribute = candidate;
        // Refuses a location that is not one of the seven, an array that appears twice, and a type
        // or component count other than the one Layouts gives. A bone array's location is refused
        // as well.
        if (attribute < 0 || record.blocks[attribute] || Layouts[attribute].type != type ||
            Layouts[attribute].components != components)
            return InvalidStream;
        if (const char* error = block(record.blocks[attribute]))
            return error;
    }
    // The division and the comparison below also catch a broken position block: 25 bytes count as
    // 2 vertices, which need 24, so the sizes differ. Without positions the count is 0, and other
    // blocks have to be empty.
    int64_t vertices = record.blocks[A::Positions] ? record.blocks[A::Positions]->size / 12 : 0;
    for (Surface::Attribute attribute : StreamOrder)
        if (record.blocks[attribute] && record.blocks[attribute]->size != vertices * Layouts[attribute].bytes)
            return InvalidStream;

    record.hasindices = stream->ReadInt();
    // Of the three accepted flags, 2 alone is followed by a width and a block. Flag 1 leads
    // Deserialize to make an index array without data from the stream.
    if (record.hasindices < 0 || record.hasindices > 2)
        return InvalidStream;
    if (record.hasindices == 2)
    {
        record.width = stream->ReadInt();
        if (record.width != 2 && record.width != 4)
            return InvalidStream;
        if (const char* error = block(record.indexblock))
            return error;
        const int32_t width = record.width;
        if (record.indexblock->size % width != 0)
            return InvalidStream;
        for (int64_t i = 0; i < record.indexblock->size / width; ++i)
        {
            // Starts at 0 so that a 2-byte index leaves the upper half clear. An index equal to
            // the vertex count is already out of range: with 4 vertices the largest allowed is 3.
            uint32_t value = 0;
            std::memcpy(&value, record.indexblock->buffer + i * width, size_t(width));
            if (value >= vertices)
                return InvalidStream;
        }
    }
    return nullptr;
}

} // namespace

// Runs the same checks as Deserialize but discards the result, giving an empty string for a good
// record. Reading moves the stream's position, so the caller has to go back before calling
// Deserialize.
std::string Surface::CheckStream(ByteStream* stream)
{
    StreamRecord record;
    const char* error = ReadStreamRecord(stream, record);
    return error ? std::string("Error: ") + error : std::string();
}

void Surface::Deserialize(ByteStream* stream)
{
    // Everything is read and checked first: a record that does not fit must leave the surface as
    // it was.
    StreamRecord record;
    if (const char* error = ReadStreamRecord(stream, record))
        Debug::Error(error);

    DeleteVertexArrays();
    delete indices;
    indices = nullptr;
    for (Attribute attribute : StreamOrder)
    {
        if (!record.blocks[attribute])
            continue;
        const Layout& layout = Layouts[attribute];
        arrays[attribute] = driver->CreateVertexArray(layout.location, layout.type, layout.components);
        // The new array brings its own bank; it is released and replaced by the one already read.
        // Calling release on the holder hands over ownership, so the block is not freed when the
        // record goes out of scope.
        arrays[attribute]->data->Release();
        arrays[attribute]->data = record.blocks[attribute].release();
    }
    if (record.hasindices != 0)
    {
        indices = driver->CreateIndiceArray(0, 0);
        bytesperindice = record.width;
        if (record.indexblock)
        {
            indices->data->Release();
            indices->data = record.indexblock.release();
        }
    }
    // The bounds are not part of the record: they come from the vertices when next asked.
    boundsmodified = boundsstale = true;
}

// ---- Normals, tangents, welding ----

Vertex::Plain Surface::GetPlain(int32_t vertex, bool bones)
{
    // The positions are then read without a further check, because a valid vertex number implies
    // that the array exists and is long enough.
    CheckVertex(vertex);
    // Zeroed at the start, so attributes without an array keep their default. Colour goes through
    // GetVertexColor because its default is white and its bytes are inverted.
    Vertex::Plain plain{};
    float* v = plain.values;
    std::memcpy(v, arrays[Positions]->data->buffer + int64_t(vertex) * 12, 12);
    const struct
    {
        Attribute attribute;
        int offset;
    } floats[] = {{Normals, 3}, {TexCoords0, 6}, {TexCoords1, 8}};
    for (const auto& f : floats)
        if (arrays[f.attribute])
            std::memcpy(v + f.offset, At(arrays[f.attribute]->data, vertex, Layouts[f.attribute].bytes),
                        size_t(Layouts[f.attribute].bytes));
    Vec4 color = GetVertexColor(vertex);
    v[10] = color.x, v[11] = color.y, v[12] = color.z, v[13] = color.w;
    if (bones && arrays[BoneWeights])
        for (int k = 0; k < 4; ++k)
            v[14 + k] = uint8_t(At(arrays[BoneWeights]->data, vertex, 4)[k]) / 255.0f;
    if (bones && arrays[BoneIndices])
        for (int k = 0; k < 4; ++k)
            plain.boneindices[k] = uint8_t(At(arrays[BoneIndices]->data, vertex, 4)[k]);
    return plain;
}

Vertex Surface::GetVertex(int32_t vertex, bool bones)
{
    return Vertex::FromPlain(GetPlain(vertex, bones));
}

// Appends a whole vertex, with tangents and bones as the caller asks. The rebuilding methods call
// it after DeleteVertexArrays, so the arrays grow again from nothing.
void Surface::AddRecord(const Vertex& record, bool tangents, bool bones)
{
    int32_t v =
        AddVertex(record.position, record.normal, record.texcoords[0], record.texcoords[1], record.color);
    if (tangents)
    {
        SetVertexTangent(v, record.tangent.x, record.tangent.y, record.tangent.z);
        SetVertexBinormal(v, record.binormal.x, record.binormal.y, record.binormal.z);
    }
    if (bones)
    {
        for (int k = 0; k < 4; ++k)
        {
            // Slots without weight are skipped, which drops their bone index: weights of 1, 0, 0,
            // 0 write slot 0 alone, and the other slots read as bone 0 with weight 0.
            if (record.boneweights[k] > 0.0f)
            {
                SetVertexBoneWeight(v, k, record.boneweights[k]);
                SetVertexBoneIndice(v, k, record.boneindices[k]);
            }
        }
    }
}

// Turns the surface inside out: swapping the first and last corner, (a, b, c) to (c, b, a),
// reverses the winding, and the stored normals are negated to match. The result is uploaded at
// once.
void Surface::FlipNormals()
{
    int32_t triangles = CountTriangles();
    for (int32_t t = 0; t < triangles; ++t)
    {
        int32_t a = GetTriangleVertex(t, 0), c = GetTriangleVertex(t, 2);
        WriteIndice(t * 3, c);
        WriteIndice(t * 3 + 2, a);
    }
    if (arrays[Normals])
    {
        int32_t count = CountVertices();
        for (int32_t v = 0; v < count; ++v)
            SetVertexNormal(v, -GetVertexNormal(v));
    }
    UploadArrays();
}

// Recomputes normals in one of four ways. Without byposition, triangles blend where they share a
// vertex index. With it, an angle of 180 or more blends everything at one position, an angle
// between blends faces of similar direction, and 0 or less gives flat faces. The last two rebuild
// the vertices, so vertex numbers change.
void Surface::UpdateNormals(bool byposition, float distancetolerance, float angletolerance)
{
    MarkArraysModified();
    // Turns the angle limit into one for dot products: 60 gives 0.5, and normals whose dot product
    // is above 0.5 count as close enough.
    float cosine = Math::Cos(Math::Clamp(angletolerance, 0.0f, 180.0f));
    int32_t triangles = CountTriangles();
    if (!byposition)
    {
        std::vector<Vec3> sums(static_cast<size_t>(CountVertices()));
        for (int32_t t = 0; t < triangles; ++t)
        {
            Vec3 normal = GetTriangleNormal(t);
            for (int corner = 0; corner < 3; ++corner)
                sums[size_t(GetTriangleVertex(t, corner))] += normal;
        }
        for (size_t v = 0; v < sums.size(); ++v)
            SetVertexNormal(int32_t(v), sums[v].Normalize());
    }
    else if (angletolerance >= 180.0f)
    {
        // Grouping by position smooths across seams, where vertices share a place but differ in
        // texture coordinates. Such vertices stay separate and receive the same normal.
        Groups<Vec3> groups(distancetolerance);
        std::vector<Vec3> sums;
        for (int32_t t = 0; t < triangles; ++t)
        {
            Vec3 normal = GetTriangleNormal(t);
            for (int corner = 0; corner < 3; ++corner)
            {
                bool made;
                int32_t group = groups.FindOrAdd(GetVertexPosition(GetTriangleVertex(t, corner)), made);
                if (made)
                    sums.emplace_back();
                sums[size_t(group)] += normal;
            }
        }
        int32_t count = CountVertices();
        for (int32_t v = 0; v < count; ++v)
        {
            int32_t group = groups.Find(GetVertexPosition(v));
            // A vertex that no triangle uses may have no group, and then gets a zero normal.
            SetVertexNormal(v, group < 0 ? Vec3() : sums[size_t(group)].Normalize());
        }
    }
    else if (angletolerance > 0.0f)
    {
        // Gives each corner a vertex of its own carrying its face's normal, so that the corners at
        // one position can end up with different normals.
        Facet();
        Groups<Vec3> groups(distancetolerance);
        std::vector<std::vector<Vec3>> normals;
        int32_t count = CountVertices();
        for (int32_t v = 0; v < count; ++v)
        {
            bool made;
            int32_t group = groups.FindOrAdd(GetVertexPosition(v), made);
            if (made)
                normals.emplace_back();
            // Copies the face normals before the next loop overwrites them. Reading them from the
            // vertices there would mix in results already smoothed and make the outcome depend on
            // vertex order.
            normals[size_t(group)].push_back(GetVertexNormal(v));
        }
        for (int32_t v = 0; v < count; ++v)
        {
            Vec3 n = GetVertexNormal(v), sum;
            for (const Vec3& m : normals[size_t(groups.Find(GetVertexPosition(v)))])
                if (n.Dot(m) > cosine)
                    sum += m;
            SetVertexNormal(v, sum.Normalize());
        }
        // Corners that ended up identical are merged again, which undoes the splitting by Facet
        // wherever no hard edge remains.
        Weld(0.0f);
    }
    else if (angletolerance <= 0.0f)
        Facet();
    UpdateTangentsAndBinormals();
}

// Gives each vertex the tangent and binormal of the first usable triangle that contains it; later
// triangles do not add to it. Vertices without such a triangle keep what they had.
bool Surface::UpdateTangentsAndBinormals()
{
    tangentsstale = false;
    std::vector<bool> done(static_cast<size_t>(CountVertices()));
    int32_t triangles = CountTriangles();
    for (int32_t t = 0; t < triangles; ++t)
    {
        int32_t a = GetTriangleVertex(t, 0), b = GetTriangleVertex(t, 1), c = GetTriangleVertex(t, 2);
        // A triangle that repeats a vertex has no area, and one whose corners are all done has
        // nothing left to give.
        if (a == b || b == c || a == c || (done[size_t(a)] && done[size_t(b)] && done[size_t(c)]))
            continue;
        Vec3 pa = GetVertexPosition(a), pb = GetVertexPosition(b), pc = GetVertexPosition(c);
        Vec2 ta = GetVertexTexCoords(a, 0), tb = GetVertexTexCoords(b, 0), tc = GetVertexTexCoords(c, 0);
        Vec3 x1 = pb - pa, x2 = pc - pa;
        float s1 = tb.x - ta.x, s2 = tc.x - ta.x, t1 = tb.y - ta.y, t2 = tc.y - ta.y;
        float r = 1.0f / (s1 * t2 - s2 * t1);
        if (r == 0.0f)
            continue;
        // Both vectors are normalized below, so just the sign of the determinant matters; it turns
        // them round for mirrored texture coordinates. For coordinates (0,0), (1,0), (0,1) the
        // tangent comes out as b - a and the binormal as c - a.
        float sign = r < 0.0f ? -1.0f : 1.0f;
        Vec3 tangent = (x1 * t2 - x2 * t1) * sign;
        Vec3 binormal = (x2 * s1 - x1 * s2) * sign;
        if (tangent == Vec3() || binormal == Vec3())
            continue;
        tangent = tangent.Normalize();
        binormal = binormal.Normalize();
        for (int32_t v : {a, b, c})
        {
            if (done[size_t(v)])
                continue;
            done[size_t(v)] = true;
            SetVertexTangent(v, tangent.x, tangent.y, tangent.z);
            SetVertexBinormal(v, binormal.x, binormal.y, binormal.z);
        }
    }
    return true;
}

// Splits the mesh so that each triangle has three vertices of its own with the face's normal.
// Bones are carried over; tangents are not, and UpdateNormals computes them afterwards.
void Surface::Facet()
{
    // A surface without triangles has nothing to rebuild its vertices from.
    int32_t triangles = CountTriangles();
    if (triangles == 0)
        return;
    MarkArraysModified();
    std::vector<Vertex> records;
    records.reserve(size_t(triangles) * 3);
    for (int32_t t = 0; t < triangles; ++t)
    {
        // Read before the triangle's indices are rewritten below, since the normal depends on all
        // three of the old ones.
        Vec3 normal = GetTriangleNormal(t);
        for (int corner = 0; corner < 3; ++corner)
        {
            Vertex record = GetVertex(GetTriangleVertex(t, corner), true);
            record.normal = normal;
            // New vertex numbers run 0, 1, 2 and so on in corner order, matching the order in
            // which the records are added at the end. The old arrays stay until every record has
            // been read.
            WriteIndice(t * 3 + corner, int64_t(records.size()));
            records.push_back(record);
        }
    }
    DeleteVertexArrays();
    for (const Vertex& record : records)
        AddRecord(record, false, true);
}

// Gives each index a vertex of its own, for any primitive type, so index i refers to vertex i.
// Tangents are kept, bone weights and indices are not. Vertices that no index uses disappear.
void Surface::Unweld()
{
    int32_t count = CountIndices();
    if (count == 0)
        return;
    std::vector<Vertex> records;
    records.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t v = GetIndiceVertex(i);
        Vertex record = GetVertex(v, false);
        record.tangent = GetVertexTangent(v);
        record.binormal = GetVertexBinormal(v);
        records.push_back(record);
        WriteIndice(i, i);
    }
    DeleteVertexArrays();
    for (const Vertex& record : records)
        AddRecord(record, true, false);
}

// Merges the vertices that match within the tolerance and replaces each group by its average; 0 or
// less merges exact equals alone. It walks the index list, so unused vertices disappear and vertex
// numbers change.
void Surface::Weld(float tolerance)
{
    int32_t count = CountIndices();
    if (count == 0)
        return;
    // Records are plain values here: a weld groups hundreds of thousands of them.
    struct Merged
    {
        Vertex::Plain sum; // the attributes summed; the bones are those of the last record
        int32_t records = 0;
    };
    Groups<Vertex::Plain> groups(tolerance);
    std::vector<Merged> merged;
    for (int32_t i = 0; i < count; ++i)
    {
        Vertex::Plain record = GetPlain(GetIndiceVertex(i), true);
        bool made;
        int32_t group = groups.FindOrAdd(record, made);
        if (made)
            merged.push_back(Merged{});
        Merged& m = merged[size_t(group)];
        // Summed once per index, so a vertex used by several triangles weighs more. Two uses at x
        // = 0 and one at x = 0.3 average to 0.1.
        for (int v = 0; v < 14; ++v)
            m.sum.values[v] += record.values[v];
        std::copy(record.values + 14, record.values + 18, m.sum.values + 14);
        std::copy(record.boneindices, record.boneindices + 4, m.sum.boneindices);
        ++m.records;
        // The group number becomes the vertex number, since merged is added below in the same
        // order. Writing it here is harmless to later reads, which look at positions not yet
        // rewritten.
        WriteIndice(i, group);
    }
    DeleteVertexArrays();
    for (Merged& m : merged)
    {
        for (int v = 0; v < 14; ++v)
            m.sum.values[v] /= float(m.records);
        AddRecord(Vertex::FromPlain(m.sum), false, true);
    }
    // Merging discarded the old tangents, so they are computed anew from the averaged vertices.
    UpdateTangentsAndBinormals();
}

// ---- Transforms, merging, texture mapping ----

void Surface::Add(Surface* target, const Mat4& source, const Mat4& destination, bool positionsonly)
{
    if (!target)
        return;
    // Both counts are taken first, so that the surface itself as target doubles once.
    int32_t vertices = CountVertices(), count = CountIndices();
    int32_t base = target->CountVertices();
    for (int32_t v = 0; v < vertices; ++v)
    {
        Vec3 p = Transform::Point(GetVertexPosition(v), source, destination);
        if (positionsonly)
        {
            // The other attributes take AddVertex's defaults; the indices below are appended in
            // this case too.
            target->AddVertex(p);
            continue;
        }
        Vec3 normal = Transform::Normal(GetVertexNormal(v), source, destination);
        Vec3 binormal = Transform::Normal(GetVertexBinormal(v), source, destination);
        Vec3 tangent = Transform::Normal(GetVertexTangent(v), source, destination);
        int32_t k = target->AddVertex(p, normal, GetVertexTexCoords(v, 0), GetVertexTexCoords(v, 1),
                                      GetVertexColor(v));
        target->SetVertexBinormal(k, binormal.x, binormal.y, binormal.z);
        target->SetVertexTangent(k, tangent.x, tangent.y, tangent.z);
    }
    for (int32_t i = 0; i < count; ++i)
        target->AddIndice(GetIndiceVertex(i) + base);
}

void Surface::Add(Surface* target, const Mat4& matrix)
{
    Add(target, matrix, Mat4(), false);
}

// Moves the vertices for good. Normals, binormals and tangents are handled just where their arrays
// exist, so a plain mesh gains no new ones.
void Surface::Transform(const Mat4& matrix)
{
    const Mat4 identity;
    int32_t count = CountVertices();
    for (int32_t v = 0; v < count; ++v)
    {
        Vec3 p = Transform::Point(GetVertexPosition(v), matrix, identity);
        SetVertexPosition(v, p);
        if (arrays[Normals])
            SetVertexNormal(v, Transform::Vector(GetVertexNormal(v), matrix, identity));
        if (arrays[Binormals])
        {
            Vec3 b = Transform::Vector(GetVertexBinormal(v), matrix, identity);
            SetVertexBinormal(v, b.x, b.y, b.z);
        }
        if (arrays[Tangents])
        {
            Vec3 t = Transform::Vector(GetVertexTangent(v), matrix, identity);
            SetVertexTangent(v, t.x, t.y, t.z);
        }
        // The box is rebuilt along the way from the moved points. SetVertexPosition has still
        // marked it stale, so Update will compute it once more.
        if (v == 0)
            aabb.min = aabb.max = p;
        else
        {
            aabb.min = Math::Min(aabb.min, p);
            aabb.max = Math::Max(aabb.max, p);
        }
    }
    aabb.Update();
}

void Surface::Translate(float x, float y, float z)
{
    Mat4 matrix;
    // The translation sits in row 3, with 1 in the last place; the other rows keep the identity.
    matrix.rows[3] = Vec4(x, y, z, 1.0f);
    Transform(matrix);
}

void Surface::Rotate(float pitch, float yaw, float roll)
{
    Mat4 matrix;
    matrix.MakeRotation(pitch, yaw, roll);
    Transform(matrix);
}

void Surface::Scale(float x, float y, float z)
{
    Mat4 matrix;
    matrix.rows[0].x = x;
    matrix.rows[1].y = y;
    matrix.rows[2].z = z;
    Transform(matrix);
}

namespace
{

void StoreRows(const Mat4& m, float* out)
{
    // Row by row: element 6 is rows[1][2].
    for (int i = 0; i < 16; ++i)
        out[i] = m.rows[i / 4][i % 4];
}

// Asks for the lines of a bone's header, matrix and inverse bind, which lie far apart in a large
// record (inlined, as CacheLines::Fetch says why).
[[gnu::always_inline]] inline void FetchSkinLines(const Bone* bone)
{
    __builtin_prefetch(bone);
    CacheLines::Fetch(bone->mat);
    CacheLines::Fetch(bone->inversebindmatrix);
}

// How many bones ahead skinning asks for a bone's lines: a bone's work is shorter than a read
// from memory.
constexpr size_t SkinFetchAhead = 2;

} // namespace

// Computes, for up to 256 bones, the matrix that takes a vertex from its bound place to its
// animated one in the entity's space. Newer drivers get them packed in entity->bonematrices, 16
// floats a bone; older ones find them in each bone. Surfaces without bone indices are skipped.
void Surface::UpdateSkinMatrices(Entity* entity, bool alsobones)
{
    if (!arrays[BoneIndices])
        return;
    // A skeleton's last index may be 255: its 256 entries are all written (the bone buffer holds
    // 256), where the length modulo 256 would write none.
    const size_t n = std::min<size_t>(entity->bones.size(), MaxSkinMatrices);
    const bool ownmatrices = driver->featurelevel < GraphicsDriver::BoneFeatureLevel;
    const Mat4 inverse = entity->GetMatrix(true).Inverse();
    // Sized before the loop, so the entry pointers taken from it stay valid. Bone i starts at
    // float i * 16.
    entity->bonematrices.resize(n * 16);
    // A bone's lines are asked for a few bones before the bone is worked on.
    for (size_t i = 0; i < SkinFetchAhead && i < n; ++i)
        if (const Bone* ahead = entity->bones[i])
            FetchSkinLines(ahead);
    for (size_t i = 0; i < n; ++i)
    {
        float* entry = entity->bonematrices.data() + i * 16;
        Bone* bone = entity->bones[i];
        if (i + SkinFetchAhead < n)
            if (const Bone* ahead = entity->bones[i + SkinFetchAhead])
                FetchSkinLines(ahead);
        if (!bone)
        {
            // No bone moves these vertices: they stay as bound, and the skinned draw matrix is
            // its source, exactly.
            if (!ownmatrices)
                StoreRows(Mat4(), entry);
            entity->animationmatrices[0] = entity->animationmatrices[1];
            continue;
        }
        // The bone in the entity's space after its inverse bind: a whole affine matrix, whose
        // fourth column (0, 0, 0, 1) the product leaves as it finds it.
        Mat4 skin;
        Mat4::Multiply(inverse * bone->GetMatrix(true), bone->inversebindmatrix, skin);
        if (!ownmatrices)
            StoreRows(skin, entry);
        // alsobones asks for the copy in the bones even where the driver uses the packed matrices.
        if (ownmatrices || alsobones)
            StoreRows(skin, bone->skinningmatrix);
    }
}

// Computes one set of texture coordinates in the space of matrix, then scales them. Mode 0
// transforms the existing coordinates, 1 projects along y, 2 picks an axis for each triangle, 3
// and 4 use the direction from the origin, and other modes just scale.
void Surface::MapTexCoords(int32_t mode, const Mat4& matrix, float scaleu, float scalev, int32_t set)
{
    const Mat4 identity;
    if (mode == 2)
    {
        // Neighbouring triangles may choose different axes and then need different coordinates at
        // a shared corner, so the corners are split first. The Weld at the end joins those that
        // came out equal.
        Unweld();
        int32_t triangles = CountTriangles();
        for (int32_t t = 0; t < triangles; ++t)
        {
            Vec3 n = Transform::Normal(GetTriangleNormal(t), identity, matrix);
            float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
            // Picks the largest component of the normal. (0.2, 0.9, 0.1) gives axis 1, and so
            // coordinates from x and z. Of x and y being equal, y is preferred, and z must exceed
            // y to win.
            int axis = ax > ay ? (ax > az ? 0 : 2) : (az > ay ? 2 : 1);
            for (int corner = 0; corner < 3; ++corner)
            {
                int32_t v = GetTriangleVertex(t, corner);
                Vec3 p = Transform::Point(GetVertexPosition(v), identity, matrix);
                Vec2 uv = axis == 0 ? Vec2(p.z, p.y) : axis == 1 ? Vec2(p.x, p.z) : Vec2(p.x, p.y);
                SetVertexTexCoords(v, uv.x * scaleu, uv.y * scalev, set);
            }
        }
        Weld(0.0f);
        UpdateTangentsAndBinormals();
        return;
    }
    int32_t count = CountVertices();
    for (int32_t v = 0; v < count; ++v)
    {
        Vec3 p = Transform::Point(GetVertexPosition(v), identity, matrix);
        Vec2 uv = GetVertexTexCoords(v, set);
        switch (mode)
        {
        case 0:
        {
            Vec3 q = Transform::Point(Vec3(uv.x, uv.y, 0.0f), identity, matrix);
            uv = Vec2(q.x, q.y);
            break;
        }
        case 1:
            uv = Vec2(p.x, p.z);
            break;
        case 3:
        {
            Vec3 n = p.Normalize();
            uv = Vec2(n.x / 2.0f + 0.5f, 1.0f - n.y / 2.0f + 0.5f);
            break;
        }
        case 4:
        {
            Vec3 n = p.Normalize();
            // The direction's x from -1 to 1 is mapped to 0 to 1, so 0 lands at 0.5; the height is
            // used unchanged as the second coordinate.
            uv = Vec2(n.x / 2.0f + 0.5f, p.y);
            break;
        }
        default:
            break;
        }
        SetVertexTexCoords(v, uv.x * scaleu, uv.y * scalev, set);
    }
    // Tangents follow the texture coordinates, so they are renewed here at once and not left to
    // the next Update.
    UpdateTangentsAndBinormals();
}

} // namespace Tandrevel
