/*
 * Scatters copies of one model over a terrain on an endless grid, working each instance out from
 * its cell instead of storing it. A small repeating tile of random records, kept in variationdata
 * for the CPU and in variationmap for the shaders, gives each cell its turn, shift and size. For a
 * camera, CullInstances captures a near and a far list of instances on the GPU, and DrawInstances
 * later draws them as meshes and as billboards from prerendered atlases. SetModel must come first:
 * it copies the model, renders the atlases and builds the collision mesh, whose callbacks find
 * instances through SearchInstances.
 */
#include "terrain/VegetationLayer.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Bank.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/Context.h"
#include "graphics/FeedbackBuffer.h"
#include "graphics/FeedbackQuery.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "graphics/VertexArray.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

constexpr const char* CullShaderPath = "Shaders/Vegetation/FrustumCull.shader";
constexpr const char* DiffuseShaderPath = "Shaders/Vegetation/diffuse.shader";
constexpr const char* BillboardShaderPath = "Shaders/Vegetation/billboard.shader";
constexpr const char* CopyShaderPath = "Shaders/Vegetation/copybillboard.shader";
// The points in one draw of pointsurface. CullInstances repeats that draw until every cell of the
// window has a point: 62500 cells take 8 draws, which make 65536 points.
constexpr int32_t PointCount = 8192;
// The instance integer's attribute location ("vertex_texcoords1"), and the texture units of the
// variation, height and normal maps and of the two atlases.
constexpr int32_t InstanceAttribute = 3;
constexpr int32_t VariationUnit = 5;
constexpr int32_t HeightUnit = 6;
constexpr int32_t NormalUnit = 7;
constexpr int32_t ExtraUnit = 8;
// Each atlas takes three units in a row, one per colour texture: 0 to 2 for the side views and 9
// to 11 for the top view, on either side of the map units 5 to 8.
constexpr int32_t SideAtlasUnit = 0;
constexpr int32_t TopAtlasUnit = 9;

// Adds to a world counter, stopping at the largest int rather than wrapping.
void Count(World* world, int32_t statistic, int64_t amount)
{
    if (!world)
        return;
    int32_t& counter = world->statistics[statistic];
    // The sum is formed in 64 bits and only then capped; in 32 bits it could overflow before the
    // comparison.
    counter = int32_t(std::min<int64_t>(int64_t(counter) + amount, std::numeric_limits<int32_t>::max()));
}

// a wrapped into [0, r) for any int; a mask when r is a power of two, as the tile's size is.
int32_t Wrap(int32_t a, int32_t r)
{
    // The mask also holds for negative numbers in two's complement: with r = 16, -1 gives 15 and
    // -17 gives 15.
    if ((r & (r - 1)) == 0)
        return a & (r - 1);
    // The remainder takes the sign of a, so a negative one is moved up by r: with r = 10, -3 stays
    // -3 and becomes 7.
    const int32_t m = a % r;
    return m < 0 ? m + r : m;
}

// The variation record of grid point (x, z); the data must be built.
const float* VariationRecord(const VegetationLayer& layer, int32_t x, int32_t z)
{
    const int32_t r = layer.variationmapresolution;
    const int32_t cx = Wrap(x, r);
    // Grid rows are read half a tile away from where BuildVariationData stores them: with r = 16,
    // z = 0 reads stored row 8 and z = 8 reads row 0. Columns are not shifted. CPU code that needs
    // a record should come through here to get the same one.
    const int32_t cz = Wrap(Wrap(z, r) + r / 2, r);
    return &layer.variationdata[(size_t(cz) * size_t(r) + size_t(cx)) * 16];
}

// The matrix of grid point (x, z) as sixteen values in row order, but for its height m[13],
// which is left 0. Inlined into each caller: a call would leave the values in scalar stores that
// the caller's wider loads stall on. The search makes a Mat4 only of what it keeps.
[[gnu::always_inline]] inline void PlaceAcross(const VegetationLayer& layer, int32_t x, int32_t z, float m[16])
{
    const float* e = VariationRecord(layer, x, z);
    const Vec2& scale = layer.scalerange;
    // e[15] is a random fraction from 0 to 1 that picks the size within the scale range: 0.5 in a
    // range of 0.75 to 1.25 gives 1.
    const float s = scale.x + (scale.y - scale.x) * e[15];
    for (int32_t row = 0; row < 3; ++row)
    {
        m[4 * row] = e[4 * row] * s;
        m[4 * row + 1] = e[4 * row + 1] * s;
        m[4 * row + 2] = e[4 * row + 2] * s;
        // The fourth value of a stored row is a random variation, not part of the matrix, so it is
        // replaced by 0 here instead of being copied.
        m[4 * row + 3] = 0.0f;
    }
    // The stored shift is at most half the spacing either way, so an instance stays within half a
    // cell of its grid point along each axis: x = 3 at spacing 4 with a shift of -1.5 lands at
    // 10.5. SearchInstances relies on that bound.
    m[12] = float(x) * layer.spacing + e[12];
    m[14] = float(z) * layer.spacing + e[14];
    m[13] = 0.0f;
    m[15] = 1.0f;
}

// The instance's height on the terrain, into a matrix PlaceAcross made.
[[gnu::always_inline]] inline void PlaceOnGround(const VegetationLayer& layer, float m[16])
{
    // Without a terrain the height stays the 0 that PlaceAcross wrote.
    if (layer.terrain)
        m[13] = layer.terrain->GetElevation(m[12], m[14]);
}

// The order matters: the elevation is looked up at the x and z that the first step has just
// written.
[[gnu::always_inline]] inline void PlaceInstance(const VegetationLayer& layer, int32_t x, int32_t z,
                                                 float m[16])
{
    PlaceAcross(layer, x, z, m);
    PlaceOnGround(layer, m);
}

// A point through a matrix of sixteen values in row order, as a Mat4 moves it.
void MovePoint(const float m[16], const float p[3], float out[3])
{
    // The point is a row vector and the translation sits in the last row. out must not be the same
    // array as p, since p is read again after out[0] has been written.
    for (int32_t j = 0; j < 3; ++j)
        out[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
}

// Whether a matrix of sixteen values moves every finite point onto itself: the identity, but
// for the signs of its zeros.
bool KeepsFinitePoints(const float m[16])
{
    // In a flat 4 by 4 matrix the indices divisible by 5 (0, 5, 10 and 15) are the diagonal.
    for (int32_t k = 0; k < 16; ++k)
        if (m[k] != (k % 5 == 0 ? 1.0f : 0.0f))
            return false;
    return true;
}

// The search's two tests of an instance's box against the query: the cheap cube, then the
// eight corners, each into world space as Transform::AABB carries them (through the world's
// inverse, whose signed zeros turn an infinite coordinate into NaN). The same operations in the
// same order over plain numbers, so every answer is the same to the bit, with what no instance
// changes worked out once per search.
class InstanceBoxTest
{
public:
    // Unpacks everything that depends only on the model's box and the world matrices, so that
    // testing an instance needs just its sixteen values.
    InstanceBoxTest(const AABB& shape, const AABB& query, float margin) : query(query), margin(margin)
    {
        const Mat4 world;
        const Mat4 inverse = world.Inverse();
        for (int32_t k = 0; k < 16; ++k)
        {
            identity[k] = world.rows[k / 4][k % 4];
            back[k] = inverse.rows[k / 4][k % 4];
        }
        identitykeeps = KeepsFinitePoints(identity);
        backkeeps = KeepsFinitePoints(back);
        for (int32_t j = 0; j < 3; ++j)
        {
            center[j] = shape.center[j];
            size[j] = shape.size[j];
            const float x = back[j], y = back[4 + j], z = back[8 + j];
            // Column j of the matrix tells how far a unit sphere reaches along axis j after the
            // move. The longest of the three therefore bounds the reach along each axis, and
            // MeetsCube scales its radius by it.
            reach = Math::Max(reach, std::sqrt(x * x + y * y + z * z));
        }
        for (int32_t i = 0; i < 8; ++i)
        {
            // Bits 0, 1 and 2 of i choose the maximum along x, y and z: corner 5, binary 101, has
            // the largest x, the smallest y and the largest z.
            corners[i][0] = i & 1 ? shape.max.x : shape.min.x;
            corners[i][1] = i & 2 ? shape.max.y : shape.min.y;
            corners[i][2] = i & 4 ? shape.max.z : shape.min.z;
        }
    }

    // The cube is tried first because it moves only the box's centre; the eight corners are moved
    // just for instances that pass it.
    bool Meets(const float m[16]) const { return MeetsCube(m, true) && MeetsCorners(m, true); }
    // The corners' test along x and z only, false only where Meets is false. Each axis is decided
    // on its own, and an instance's height reaches x and z only when a moved point's y is not
    // finite (through the inverse's zeros), so while every y stays finite this is the answer the
    // corners give along x and z at any height.
    bool MeetsAcross(const float m[16]) const { return MeetsCorners(m, false); }

private:
    float identity[16], back[16];
    bool identitykeeps, backkeeps;
    float center[3], size[3];
    float corners[8][3];
    float reach = 0.0f;
    // Kept by reference, so the box given must outlive the test, as it does inside
    // SearchInstances.
    const AABB& query;
    float margin;

    // A point through one of the world's matrices. When the matrix keeps finite points, a finite
    // point comes out equal (a zero's sign aside, which no test here can tell), so only one
    // with an infinite or NaN coordinate needs the sums.
    static void Through(const float m[16], bool keeps, const float p[3], float out[3])
    {
        if (keeps && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
            std::copy(p, p + 3, out);
        else
            MovePoint(m, p, out);
    }

    void Moved(const float p[3], const float m[16], float out[3]) const
    {
        // A separate array is needed between the two moves, because MovePoint cannot write over
        // the point it reads.
        float q[3];
        MovePoint(m, p, q);
        Through(back, backkeeps, q, out);
    }

    bool Overlaps(const float lo[3], const float hi[3], bool height) const
    {
        // Written as the negation of "separated on some axis", so a NaN bound separates nothing
        // and the boxes count as meeting. Touching counts as well, and the margin widens the
        // instance's box on both sides: with 0.1, a box ending at 9.95 still meets a query that
        // starts at 10.
        return !(query.min.x > hi[0] + margin || (height && query.min.y > hi[1] + margin) ||
                 query.min.z > hi[2] + margin || query.max.x < lo[0] - margin ||
                 (height && query.max.y < lo[1] - margin) || query.max.z < lo[2] - margin);
    }

    // The box's sphere into world space as a cube, and that cube's sphere back out.
    [[gnu::always_inline]] bool MeetsCube(const float m[16], bool height) const
    {
        float c[3], half[3];
        Moved(center, m, c);
        for (int32_t j = 0; j < 3; ++j)
        {
            const float* row = m + 4 * j;
            // The length of a matrix row is the instance's scale along that local axis, whatever
            // its turn.
            const float scale = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            half[j] = static_cast<float>(scale * (size[j] * 0.5));
        }
        // Half the box's diagonal, which holds the box at any rotation: half sizes of 1, 2 and 2
        // give a radius of 3.
        const float r = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
        float cube[3];
        for (int32_t j = 0; j < 3; ++j)
        {
            const float low = c[j] - r, high = c[j] + r;
            // The middle is taken from the two faces rather than from c directly, since rounding
            // in low and high may shift it and the answer has to agree to the bit.
            cube[j] = static_cast<float>(low + (high - low) * 0.5);
        }
        float q[3], d[3];
        Through(identity, identitykeeps, cube, q);
        Through(back, backkeeps, q, d);
        const float h = r * reach;
        const float lo[3] = {d[0] - h, d[1] - h, d[2] - h}, hi[3] = {d[0] + h, d[1] + h, d[2] + h};
        return Overlaps(lo, hi, height);
    }

    [[gnu::always_inline]] bool MeetsCorners(const float m[16], bool height) const
    {
        float lo[3], hi[3];
        Moved(corners[0], m, lo);
        // Both bounds start from corner 0. If one of its coordinates is NaN it stays, as no
        // comparison replaces it, and Overlaps then cannot separate the boxes on that axis.
        std::copy(lo, lo + 3, hi);
        for (int32_t i = 1; i < 8; ++i)
        {
            float p[3];
            Moved(corners[i], m, p);
            // A NaN never replaces a value.
            for (int32_t j = 0; j < 3; ++j)
            {
                if (p[j] < lo[j])
                    lo[j] = p[j];
                if (p[j] > hi[j])
                    hi[j] = p[j];
            }
        }
        return Overlaps(lo, hi, height);
    }
};

} // namespace

// One world and one camera serve the billboard rendering of all layers. The first LoadResources
// makes them, and the destructor that brings livelayers down to 0 releases them, so each
// constructor must count itself.
World* VegetationLayer::billboardworld = nullptr;
Camera* VegetationLayer::billboardcamera = nullptr;
int32_t VegetationLayer::livelayers = 0;

// Only counts the layer. Its settings come from Attach and its shaders, surfaces and atlases from
// LoadResources, neither of which runs here.
VegetationLayer::VegetationLayer()
{
    ++livelayers;
}

VegetationLayer::VegetationLayer(Terrain* terrain)
{
    ++livelayers;
    // With append false the terrain's own list is left as it is; the layer only learns its terrain
    // and takes its seed from the list's length.
    Attach(terrain, false);
    LoadResources();
}

VegetationLayer::~VegetationLayer() noexcept(false)
{
    // The loop has no other step towards an empty list, so deleting a record has to unlink it from
    // records.
    while (!records.Empty())
        delete records.Front();
    if (terrain)
    {
        auto& list = terrain->vegetationlayers;
        // The terrain's list holds a plain pointer, which would dangle after this. A layer that
        // was not in the list changes nothing here.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        terrain = nullptr;
    }
    ReleaseModel();
    // The user mesh carries this layer as its user data and calls back into it, so it goes before
    // the template shape and the arrays its callbacks read.
    DropUserMesh();
    ReleaseField(collisionshape);
    ReleaseField(variationmap);
    ReleaseField(pointsurface);
    ReleaseField(billboardsurface);
    ReleaseField(billboardbuffers[0]);
    ReleaseField(billboardbuffers[1]);
    ReleaseField(cullshader);
    ReleaseField(diffuseshader);
    --livelayers;
    // Comes after ReleaseModel: the model copy was made in the shared world and is let go while
    // that world still exists.
    if (livelayers == 0)
        ReleaseBillboardWorld();
}

void VegetationLayer::ReleaseBillboardWorld()
{
    ReleaseField(billboardcamera);
    if (billboardworld)
    {
        World* world = billboardworld;
        // The static is cleared before the release, so code that runs while the world is torn down
        // finds no billboard world instead of a dying one.
        billboardworld = nullptr;
        World* current = World::GetCurrent();
        world->Release();
        // Releasing a world may change which one is current, so the caller's is set again, unless
        // it was the released world itself, which may no longer exist.
        if (current != world)
            World::SetCurrent(current);
    }
}

void VegetationLayer::Attach(Terrain* terrain, bool append)
{
    this->terrain = terrain;
    // Read before the layer is appended, so an appended layer's seed is its own index in the list:
    // 0 for the first, 1 for the second. Different seeds give layers different random tiles.
    seed = terrain ? int32_t(terrain->vegetationlayers.size()) : 0;
    if (terrain && append)
        terrain->vegetationlayers.push_back(this);
    // What lets the world's render walk reach the layer.
    renderablecount = 1;
    drawable = true;
    classcode = VegetationLayerClass;
    billboardsenabled = true;
    fadelength = 5.0f;
    shadowmode = Light::Dynamic;
    colorrange = Vec2(0.5f, 1.5f);
    scalerange = Vec2(0.75f, 1.25f);
    sloperange = Vec2(0.0f, 25.0f);
    heightrange = Vec2(0.0f, 10000.0f);
    billboarddistance = 30.0f;
    viewrange = 500.0f;
    // Both the capacity of each feedback buffer and the cap DrawInstances puts on the counts it
    // reads back.
    maxinstances = MaxInstances;
    // The random tile repeats after this many cells along each axis, which at the default spacing
    // of 4 is every 64 units.
    variationmapresolution = 16;
    spacing = 4.0f;
}

void VegetationLayer::LoadResources()
{
    cullshader = Shader::Load(CullShaderPath);
    diffuseshader = Shader::Load(DiffuseShaderPath);
    if (!billboardworld)
    {
        World* previous = World::GetCurrent();
        billboardworld = World::Create();
        billboardcamera = Camera::Create();
        // The camera is created between the new world and this line, and restoring the caller's
        // world afterwards keeps later entities from landing in the billboard world.
        World::SetCurrent(previous);
    }
    billboardsurface = Surface::Create();
    if (billboardsurface)
    {
        // Two unit quads centred on the origin: the first four vertices stand upright in the xy
        // plane and the last four lie flat in the xz plane. Each row holds position, normal and
        // texture coordinates, with v running downwards on the upright one.
        static const float Vertices[8][8] = {{-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f},
                                             {0.5f, -0.5f, 0.0f, 0.0f, 0.0f, -1.0f, 1.0f, 1.0f},
                                             {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, -1.0f, 1.0f, 0.0f},
                                             {-0.5f, 0.5f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f},
                                             {-0.5f, 0.0f, -0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 1.0f},
                                             {0.5f, 0.0f, -0.5f, 0.0f, -1.0f, 0.0f, 1.0f, 1.0f},
                                             {0.5f, 0.0f, 0.5f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f},
                                             {-0.5f, 0.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f}};
        for (const float* v : Vertices)
            billboardsurface->AddVertex(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 0, 0, 1, 1, 1, 1);
        billboardsurface->AddTriangle(0, 2, 1);
        billboardsurface->AddTriangle(3, 2, 0);
        billboardsurface->AddTriangle(4, 6, 5);
        billboardsurface->AddTriangle(7, 6, 4);
        billboardsurface->UpdateTangentsAndBinormals();
        if (Material* material = Material::Create())
        {
            if (Shader* shader = Shader::Load(BillboardShaderPath))
            {
                material->SetShader(shader, 0);
                shader->Release();
            }
            billboardsurface->SetMaterial(material);
            material->Release();
        }
    }
    // The side atlas keeps its views next to each other in one row, while the top atlas is a
    // single square picture. Each has three colour textures, matching the three G-buffer textures
    // that RenderBillboards copies.
    billboardbuffers[0] = Buffer::Create(BillboardSize * BillboardViews, BillboardSize, 3, 0, 0);
    billboardbuffers[1] = Buffer::Create(BillboardSize, BillboardSize, 3, 0, 0);
    pointsurface = Surface::Create();
    if (pointsurface)
    {
        pointsurface->AddVertex(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
        // Only the number of points matters: the culling shader numbers them.
        VertexArray* positions = pointsurface->arrays[Surface::Positions];
        // The one vertex added above brings the position array into being. It is then stretched to
        // 8192 entries of three 4-byte floats, 98304 bytes, whose contents do not matter.
        positions->data->Resize(PointCount * 12);
        positions->MarkDirty();
        pointsurface->primitivetype = Surface::Points;
    }
}

std::string VegetationLayer::GetClassName()
{
    return "VegetationLayer";
}

Entity* VegetationLayer::Copy(bool, bool)
{
    return nullptr;
}

Entity* VegetationLayer::Instance(bool, bool)
{
    return nullptr;
}

int32_t VegetationLayer::GetShadowMode()
{
    return shadowmode;
}

void VegetationLayer::SetShadowMode(int32_t mode)
{
    shadowmode = mode;
}

void VegetationLayer::SetScaleRange(float minimum, float maximum)
{
    scalerange = Vec2(minimum, maximum);
    // The collision box is widened by the largest instance scale, so it has to be built again when
    // the range changes. Without a model there is no shape to rebuild.
    if (model)
        BuildShape();
}

void VegetationLayer::SetColorRange(float minimum, float maximum)
{
    colorrange = Vec2(minimum, maximum);
}

void VegetationLayer::SetBillboardDistance(float distance)
{
    billboarddistance = distance;
}

void VegetationLayer::SetViewRange(float range)
{
    viewrange = range;
}

void VegetationLayer::SetSlopeRange(float minimum, float maximum)
{
    sloperange = Vec2(minimum, maximum);
}

void VegetationLayer::SetHeightRange(float minimum, float maximum)
{
    heightrange = Vec2(minimum, maximum);
}

bool VegetationLayer::IntersectsAABB(const AABB& box, float margin)
{
    // With no list to fill, the search stops at its first hit, so the result is 1 or 0 and never a
    // full count.
    return SearchInstances(box, margin, nullptr) > 0;
}

Vec4 VegetationLayer::GetVariation(int32_t x, int32_t z)
{
    // The tile is built on first use. It stays empty when the resolution is below 1, and the
    // answer is then all zeros.
    if (variationdata.empty())
        BuildVariationMap();
    return variationdata.empty() ? Vec4(0.0f) : InstanceVariation(x, z);
}

int32_t VegetationLayer::GetInstancesInAABB(const AABB& box, std::vector<Mat4>& matrices, float margin)
{
    // Matches are appended to the vector, which is not cleared first; the return value counts only
    // the ones added by this call.
    return SearchInstances(box, margin, &matrices);
}

void VegetationLayer::BuildVariationMap()
{
    BuildVariationData();
}

Mat4 VegetationLayer::GetInstanceMatrix(int32_t x, int32_t z)
{
    if (variationdata.empty())
        BuildVariationMap();
    // If the tile still cannot be built the result is a default Mat4, so VariationRecord never
    // indexes an empty array.
    return variationdata.empty() ? Mat4() : InstanceMatrix(x, z);
}

// Returns false when the file cannot be loaded and leaves the current model in place.
bool VegetationLayer::LoadModel(const std::string& path)
{
    Model* loaded = Model::Load(path);
    if (!loaded)
        return false;
    SetModel(loaded);
    // SetModel works on a copy of the geometry, so the reference from loading is given up here.
    loaded->Release();
    return true;
}

void VegetationLayer::SetModel(Model* source)
{
    if (!source)
        return;
    // The order matters: BuildShape sizes its box from the model copy that TakeModel makes, and
    // its callbacks serve the faces that TakeCollisionTemplate gathers. A null source leaves
    // everything as it was.
    TakeModel(source);
    TakeCollisionTemplate(source);
    BuildShape();
}

// Has to run for a camera before Draw does, since Draw reads the lists and counts this leaves in
// the layer's records for that camera.
void VegetationLayer::Cull(Camera* camera)
{
    CullInstances(camera, terrain ? terrain->vegetationtexture : nullptr);
}

void VegetationLayer::Draw(Camera* camera)
{
    DrawInstances(camera, terrain ? terrain->vegetationtexture : nullptr);
}

void VegetationLayer::BuildBillboards()
{
    if (!model)
        return;
    Shader* copyshader = Shader::Load(CopyShaderPath);
    // Called even when the copy shader failed to load: the atlases are then still cleared and
    // measured, so no picture of the previous model remains.
    RenderBillboards(copyshader);
    if (copyshader)
        copyshader->Release();
}

namespace
{

// Widens the range [low, high] to hold [a, b].
void WidenRange(float& low, float& high, float a, float b)
{
    low = std::min(low, a);
    high = std::max(high, b);
}

// The rectangle of a view's texture coordinates outside which every linear sample of one atlas
// level is clear, from the level's RGBA texels (rows from v = 0) holding views views of w by h
// in a row; (1, 1, 0, 0) when the level is clear. A texel reaches samples half a texel beyond
// itself, and a texel on a view's edge reaches into the neighbouring view, the atlas's edges
// wrapping (the atlases repeat), so it counts at the opposite edge too.
Vec4 ClearOutside(const std::vector<uint8_t>& texels, int32_t w, int32_t h, int32_t views)
{
    // The ranges start inside out, low at 1 and high at 0, so the first covered texel sets both
    // ends and a level without any returns (1, 1, 0, 0).
    float u0 = 1.0f, u1 = 0.0f, v0 = 1.0f, v1 = 0.0f;
    const float du = 1.0f / float(w), dv = 1.0f / float(h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * views; ++x)
        {
            // The fourth byte of each texel, its alpha, tells whether the model covers it; any
            // value above 0 counts.
            if (texels[(size_t(y) * size_t(w * views) + size_t(x)) * 4 + 3] == 0)
                continue;
            const int32_t local = x % w;
            // The texel's own span plus half a texel on each side: with w = 4, column 2 covers 0.5
            // to 0.75 and widens the range to 0.375 to 0.875.
            WidenRange(u0, u1, (float(local) - 0.5f) * du, (float(local) + 1.5f) * du);
            WidenRange(v0, v1, (float(y) - 0.5f) * dv, (float(y) + 1.5f) * dv);
            // A texel in an edge column stretches the range right across the view: with w = 4,
            // column 0 starts it below 0 and this adds 0.875 to 1.
            if (local == 0)
                WidenRange(u0, u1, 1.0f - 0.5f * du, 1.0f);
            if (local == w - 1)
                WidenRange(u0, u1, 0.0f, 0.5f * du);
            if (y == 0)
                WidenRange(v0, v1, 1.0f - 0.5f * dv, 1.0f);
            if (y == h - 1)
                WidenRange(v0, v1, 0.0f, 0.5f * dv);
        }
    // Cuts off the half texels that reach beyond the view. An empty range passes through
    // unchanged, low still above high, and the caller recognises it by that.
    return Vec4(std::max(u0, 0.0f), std::max(v0, 0.0f), std::min(u1, 1.0f), std::min(v1, 1.0f));
}

} // namespace

// Reads coverage back from the alpha of colour texture 1 in both atlases and stores a bounding
// rectangle per mip level, which SetDrawUniforms hands to the billboard shader.
void VegetationLayer::MeasureBillboardOutlines()
{
    for (int32_t atlas = 0; atlas < 2; ++atlas)
    {
        Texture* coverage = billboardbuffers[atlas] ? billboardbuffers[atlas]->GetColorTexture(1) : nullptr;
        const bool readable =
            coverage && coverage->GetFormat() == Texture::RGBA && coverage->CountMipmaps() >= BillboardLevels;
        const int32_t views = atlas == 0 ? BillboardViews : 1;
        // Gathers the rectangles over the levels, so each level's outline also contains those of
        // the finer levels before it.
        Vec4 all(1.0f, 1.0f, 0.0f, 0.0f);
        std::vector<uint8_t> texels;
        for (int32_t level = 0; level < BillboardLevels; ++level)
        {
            if (!readable)
            {
                // Without coverage that can be read the outline is the whole view, so no part of a
                // billboard is cut away.
                billboardoutlines[atlas][level] = Vec4(0.0f, 0.0f, 1.0f, 1.0f);
                continue;
            }
            texels.resize(size_t(coverage->GetMipmapSize(level)));
            coverage->GetPixels(texels.data(), level);
            // Views are square, so the level's height serves as the width of one view too. The
            // level's full width would be that times the number of views.
            const Vec4 clear = ClearOutside(texels, coverage->GetMipmapHeight(level),
                                            coverage->GetMipmapHeight(level), views);
            all = Vec4(std::min(all.x, clear.x), std::min(all.y, clear.y), std::max(all.z, clear.z),
                       std::max(all.w, clear.w));
            // Nothing drawn yet: an empty rectangle at the view's middle.
            billboardoutlines[atlas][level] = all.x <= all.z ? all : Vec4(0.5f, 0.5f, 0.5f, 0.5f);
        }
    }
}

void VegetationLayer::DrawCollisionShapes(Camera* camera)
{
    // A shape without polygons (a heightfield, a user mesh) left no template shape.
    Surface* outline = collisionshape && camera ? collisionshape->BuildDebugModel(1) : nullptr;
    Batch* batch = outline ? outline->batches[camera->islight ? 1 : 0] : nullptr;
    if (!batch)
        return;
    const Vec4 colour(0.5f, 0.5f, 1.0f, 1.0f);
    // Shows one tile only, the grid points from 0 to one below the resolution on both axes, which
    // is 256 shapes at the default of 16, wherever the camera is.
    for (int32_t x = 0; x < variationmapresolution; ++x)
        for (int32_t z = 0; z < variationmapresolution; ++z)
            batch->Add(camera, GetInstanceMatrix(x, z), colour, this);
}

bool VegetationLayer::BuildShape(bool, bool)
{
    return MakeCollisionShape(&VegetationLayer::Collide);
}

void VegetationLayer::Collide(UserMeshCollideDesc* desc)
{
    // The descriptor carries back the layer pointer that MakeCollisionShape passed as user data
    // when it created the mesh.
    static_cast<VegetationLayer*>(desc->userData)->CollideInstances(*desc, true);
}

int32_t VegetationLayer::AABBTest(void* layer, const Vec3& p0, const Vec3& p1)
{
    auto* self = static_cast<VegetationLayer*>(layer);
    if (!self->collisionshape)
        return 0;
    // Uses the same margin of 0.1 as CollideInstances, so a box accepted here is searched there
    // under the same terms. The null list ends the search at the first instance.
    return self->SearchInstances(AABB(p0, p1), 0.1f, nullptr) > 0 ? 1 : 0;
}

int32_t VegetationLayer::FacesInAABB(void*, const Vec3&, const Vec3&)
{
    return 0;
}

float VegetationLayer::RayHit(void*, const Vec3&, const Vec3&, Vec3&)
{
    return 0.0f;
}

void VegetationLayer::TakeCollisionTemplate(Model* source)
{
    Shape* given = source->GetShape();
    // The arrays already describe this shape, so they are kept. Without the check the layer's
    // reference would be released below and the same data copied again.
    if (given && given == collisionshape)
        return;
    ReleaseField(collisionshape);
    // A heightfield or a user mesh has no polygons to copy: the layer has no template shape.
    Surface* surface = given ? given->BuildDebugModel(0) : nullptr;
    if (!surface)
    {
        // With no faces left, CollideInstances reports a face count of 0, and the null
        // collisionshape makes AABBTest answer 0.
        collisionfaces.clear();
        collisionnormals.clear();
        return;
    }
    collisionshape = given;
    collisionshape->AddRef();
    // The debug surface supplies the polygons. They are copied into plain arrays here, so the
    // collision callbacks do not need the surface again.
    const int32_t v = surface->CountVertices(), t = surface->CountTriangles();
    collisionvertices.clear();
    collisionnormals.clear();
    collisionfaces.clear();
    for (int32_t i = 0; i < v; ++i)
    {
        const Vec3 p = surface->GetVertexPosition(i);
        collisionvertices.insert(collisionvertices.end(), {p.x, p.y, p.z});
    }
    for (int32_t i = 0; i < t; ++i)
    {
        const Vec3 n = surface->GetTriangleNormal(i);
        collisionnormals.insert(collisionnormals.end(), {n.x, n.y, n.z});
    }
    // Nine integers per triangle: three corner indices, a 0, the normal's index four times, and a
    // 1. Normals follow the vertices in one shared array, hence v + i: with 8 vertices, triangle 2
    // has its normal at index 10.
    for (int32_t i = 0; i < t; ++i)
        collisionfaces.insert(collisionfaces.end(),
                              {surface->GetTriangleVertex(i, 0), surface->GetTriangleVertex(i, 1),
                               surface->GetTriangleVertex(i, 2), 0, v + i, v + i, v + i, v + i, 1});
}

bool VegetationLayer::MakeCollisionShape(UserMeshCollideDesc::Collide collide)
{
    // A layer whose terrain is gone has no box to cover.
    if (!terrain || !model || !terrain->physicsdriver)
        return false;
    // The box covers the whole terrain, centred on the origin, plus the reach of the largest
    // instance at its edge. With resolution 1024, scale 1, a model radius of 2 and a top scale of
    // 1.25, x runs from -514.5 to 514.5.
    const AABB box = model->GetAABB(RecursiveAABB);
    const float r = box.radius * scalerange.y;
    const float wx = float(terrain->resolution) * terrain->scale.x * 0.5f;
    const float wz = float(terrain->resolution) * terrain->scale.z * 0.5f;
    const Vec3 min(-wx - r, 0.0f, -wz - r), max(wx + r, terrain->scale.y + box.size.y, wz + r);
    // An infinite or NaN scale would give the physics engine an unbounded box. The layer keeps its
    // earlier shape in that case.
    for (float value : {min.x, min.z, max.x, max.y, max.z})
        if (!std::isfinite(value))
            return false;
    Shape* made =
        terrain->physicsdriver->CreateUserMesh(min, max, this, collide, &VegetationLayer::RayHit,
                                               &VegetationLayer::AABBTest, &VegetationLayer::FacesInAABB);
    if (!made)
        return false;
    // The old mesh is dropped only once the new one exists, so a failed creation leaves the layer
    // with its previous collision.
    DropUserMesh();
    usermesh = made;
    SetShape(made);
    return true;
}

void VegetationLayer::DropUserMesh()
{
    // The entity was handed this shape through SetShape too, so giving up the layer's reference
    // need not end it. The reset therefore comes first, while the pointer is still held.
    if (usermesh)
        usermesh->Reset();
    ReleaseField(usermesh);
}

void VegetationLayer::CollideInstances(UserMeshCollideDesc& desc, bool checked)
{
    // Set before the early returns, so each of them leaves the physics engine with an empty
    // result.
    desc.faceCount = 0;
    // Three 4-byte floats per point, for positions and normals alike.
    desc.vertexStrideInBytes = 12;
    if (!checked && !collisionshape)
        return;
    const int32_t thread = desc.threadNumber;
    // Each physics thread has its own set of arrays, so callbacks running at the same time do not
    // write over each other. A thread number outside the sets gets no faces.
    if (thread < 0 || thread >= CollisionThreads)
        return;
    std::vector<Mat4>& instances = threadinstances[size_t(thread)];
    instances.clear();
    const size_t n = size_t(SearchInstances(AABB(desc.boxP0, desc.boxP1), 0.1f, &instances));
    if (n == 0)
        return;
    // The counts of the arrays made with the template, whatever the shape holds now.
    const size_t v = collisionvertices.size() / 3, t = collisionfaces.size() / 9;
    // Each instance contributes its moved vertices followed by its turned normals, all in the one
    // point array.
    const size_t points = v + t;
    std::vector<float>& vertices = threadvertices[size_t(thread)];
    std::vector<int32_t>& sizes = threadfacesizes[size_t(thread)];
    std::vector<int32_t>& faces = threadfaceindices[size_t(thread)];
    vertices.resize(points * n * 3);
    faces.resize(t * 9 * n);
    sizes.assign(t * n, 3);
    for (size_t k = 0; k < n; ++k)
    {
        const Mat4& m = instances[k];
        float* out = vertices.data() + points * k * 3;
        for (size_t i = 0; i < v; ++i, out += 3)
        {
            const float* p = &collisionvertices[i * 3];
            for (int32_t j = 0; j < 3; ++j)
                out[j] = p[0] * m.rows[0][j] + p[1] * m.rows[1][j] + p[2] * m.rows[2][j] + m.rows[3][j];
        }
        for (size_t i = 0; i < t; ++i, out += 3)
        {
            // The normals were taken with the faces, so there are t of them.
            const float* q = &collisionnormals[i * 3];
            // Normals skip the translation row. Instances are scaled evenly on all axes, so the
            // matrix that moves the points also turns the normals correctly, and the division by
            // the length below removes the scale.
            Vec3 turned(q[0] * m.rows[0].x + q[1] * m.rows[1].x + q[2] * m.rows[2].x,
                        q[0] * m.rows[0].y + q[1] * m.rows[1].y + q[2] * m.rows[2].y,
                        q[0] * m.rows[0].z + q[1] * m.rows[1].z + q[2] * m.rows[2].z);
            const float length = turned.Length();
            // A triangle with no area may have a zero normal, which is left as it is instead of
            // being divided by 0.
            if (length > 0.0f)
                turned = turned * (1.0f / length);
            out[0] = turned.x;
            out[1] = turned.y;
            out[2] = turned.z;
        }
        // Moves the template's indices to this instance's own points: with 8 vertices and 12
        // normals, the third instance (k = 2) starts at 40.
        const int32_t shift = int32_t(points * k);
        int32_t* record = faces.data() + t * 9 * k;
        std::copy(collisionfaces.begin(), collisionfaces.begin() + ptrdiff_t(t * 9), record);
        for (size_t i = 0; i < t; ++i, record += 9)
            for (int32_t e : {0, 1, 2, 4, 5, 6, 7})
                record[e] += shift;
    }
    if (checked)
        Debug::Assert(sizes.size() == t * n && faces.size() == t * n * 9 &&
                      vertices.size() == points * 3 * n);
    desc.faceCount = int32_t(t * n);
    // The descriptor points straight into this thread's arrays. They live in the layer so that
    // they survive the return, and they stay valid until the next collision call on the same
    // thread refills them.
    desc.vertex = vertices.data();
    desc.faceIndexCount = sizes.data();
    desc.faceVertexIndex = faces.data();
}

void VegetationLayer::SetSpacing(float spacing)
{
    this->spacing = spacing;
    // The random shifts are stored already multiplied by the spacing, so the old tile is useless.
    // With a model it is rebuilt at once, because SearchInstances finds nothing in an empty tile;
    // otherwise it waits for the first use.
    variationdata.clear();
    if (model)
        BuildVariationMap();
}

void VegetationLayer::BuildVariationData()
{
    const int32_t r = variationmapresolution;
    if (r < 1)
        return;
    variationdata.assign(size_t(r) * size_t(r) * 16, 0.0f);
    // The seed makes the tile come out the same each time. The layout depends on the order of the
    // random calls below and on the order of the two loops, so adding, dropping or moving a call
    // changes where everything grows.
    Math::SeedRandom(uint32_t(seed));
    for (int32_t cx = 0; cx < r; ++cx)
    {
        for (int32_t cz = 0; cz < r; ++cz)
        {
            Mat4 m;
            m.MakeRotation(0.0f, Math::Random(0.0f, 360.0f), 0.0f);
            // Half of a value between minus and plus the spacing: at spacing 4, a shift of up to 2
            // units either way.
            m.rows[3].x += Math::Random(-spacing, spacing) * 0.5f;
            m.rows[3].z += Math::Random(-spacing, spacing) * 0.5f;
            const float f = Math::Random(0.0f, 1.0f);
            const float c = Math::Random(1.0f);
            // The last column carries no placement, so it stores the variation: one random value
            // in the first three rows and the size fraction in the fourth. PlaceAcross writes a
            // proper last column back when it makes a matrix.
            m.rows[0].w = m.rows[1].w = m.rows[2].w = c;
            m.rows[3].w = f;
            // Records lie row by row in cz although the outer loop runs over cx, so that the array
            // can be uploaded as the texture without rearranging.
            float* entry = &variationdata[(size_t(cz) * size_t(r) + size_t(cx)) * 16];
            for (int32_t k = 0; k < 16; ++k)
                entry[k] = m.rows[k / 4][k % 4];
        }
    }
    // A texture of another width was made for another resolution and could not take this data.
    if (variationmap && variationmap->GetWidth() != 16 * r)
        ReleaseField(variationmap);
    if (!variationmap)
    {
        // A record is sixteen texels side by side, so a tile of 16 by 16 cells becomes a texture
        // of 256 by 16 single floats.
        variationmap = Texture::Create(16 * r, r, Texture::Intensity32, 0, 1, 0);
        if (variationmap)
            variationmap->SetFilter(Texture::Pixel);
    }
    if (variationmap)
        variationmap->SetPixels(variationdata.data(), 0, 0, 0);
}

const float* VegetationLayer::VariationEntry(int32_t x, int32_t z) const
{
    return VariationRecord(*this, x, z);
}

Mat4 VegetationLayer::InstanceMatrix(int32_t x, int32_t z) const
{
    float m[16];
    PlaceInstance(*this, x, z, m);
    return Mat4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
                m[15]);
}

Vec4 VegetationLayer::InstanceVariation(int32_t x, int32_t z) const
{
    const float* e = VariationEntry(x, z);
    // The random values out of the record's last column: the same number three times, then the
    // fraction that sets the instance's size.
    return Vec4(e[3], e[7], e[11], e[15]);
}

// Works out the square of cells that spans the view range on both sides of the viewer. The outputs
// are written only when it returns true; a range of 0 succeeds with no cells.
bool VegetationLayer::GetWindow(int32_t& cells, int32_t& count) const
{
    // Written as a negation so that a NaN spacing is turned away together with zero and negative
    // ones.
    if (!(spacing > 0.0f) || !std::isfinite(spacing) || !std::isfinite(viewrange))
        return false;
    // A view range of 500 at spacing 4 gives 250 cells across and 62500 in all.
    const double n = std::ceil(double(viewrange) * 2.0 / double(spacing));
    // The product is compared in double, before any conversion, so that the count fits an int; the
    // widest window allowed is 46340 cells across.
    if (!(n >= 0.0) || n * n > double(std::numeric_limits<int32_t>::max()))
        return false;
    cells = int32_t(n);
    count = cells * cells;
    return true;
}

Vec2 VegetationLayer::GetGridOffset(Camera* viewer, int32_t cells) const
{
    // The global position: a camera under a moving parent culls around where it is.
    const Vec3 p = viewer->GetPosition(true);
    // The grid cell of the window's low corner, with the viewer in the middle: at x = 100, spacing
    // 4 and 250 cells it is 25 - 125 = -100. Rounding to whole cells keeps instances on their grid
    // points while the camera moves.
    const double half = double(cells) / 2.0;
    return Vec2(Math::Round(float(double(p.x / spacing) - half)),
                Math::Round(float(double(p.z / spacing) - half)));
}

// Walks the cells around the box, places each instance and tests it, going from the cheapest test
// to the dearest. Returns how many were found, or 1 at the first hit when matrices is null.
int32_t VegetationLayer::SearchInstances(const AABB& box, float margin, std::vector<Mat4>* matrices)
{
    int32_t cells = 0, count = 0;
    // The tile is not built here: if it is still empty, the search finds nothing.
    if (!model || !terrain || variationdata.empty() || !GetWindow(cells, count))
        return 0;
    // These four coordinates bound the walk, so they have to be finite. The box's y takes part
    // only in the overlap tests.
    for (float v : {box.min.x, box.min.z, box.max.x, box.max.z})
        if (!std::isfinite(v))
            return 0;
    const AABB shape = model->GetAABB(RecursiveAABB);
    // The cells to walk reach as far out as the largest instance does. A scale range may hold any
    // float, and one of 1e20 would walk cells without end: the walk reaches no farther than the
    // culling window is wide, the farthest from the camera that the drawing places an instance.
    const float reach =
        Math::Min((std::hypot(shape.size.x, shape.size.z) + std::hypot(shape.center.x, shape.center.z)) * scalerange.y,
                  float(cells) * spacing);
    // The extra half cell covers the random shift. With spacing 4, reach 3 and a box from x = 10
    // to 12, the walk goes from floor(1.75 - 0.5) = 1 to ceil(3.75 + 0.5) = 5. The 64-bit counters
    // can step past the largest int, so the loops end even there.
    const int64_t i0 = Math::ToInt(std::floor(double((box.min.x - reach) / spacing) - 0.5));
    const int64_t k0 = Math::ToInt(std::floor(double((box.min.z - reach) / spacing) - 0.5));
    const int64_t i1 = Math::ToInt(std::ceil(double((box.max.x + reach) / spacing) + 0.5));
    const int64_t k1 = Math::ToInt(std::ceil(double((box.max.z + reach) / spacing) + 0.5));
    const InstanceBoxTest test(shape, box, margin);
    // Most cells the walk visits miss the box sideways, and their elevation is most of a cell's
    // cost. Where no moved point's height can stop being finite (a terrain of finite height, and
    // instances whose corners stay far from the float range), an instance missing the box along
    // x or z misses it at any height, so its elevation is never asked.
    float extent = 0.0f;
    for (float v : {shape.min.x, shape.min.y, shape.min.z, shape.max.x, shape.max.y, shape.max.z})
        extent = Math::Max(extent, std::abs(v));
    // The larger magnitude of the two ends, since a scale range may be given negative or in
    // reverse order.
    const float factor = Math::Max(std::abs(scalerange.x), std::abs(scalerange.y));
    const bool across = std::abs(terrain->scale.y) < 1e30f && extent * factor < 1e30f;
    int32_t found = 0;
    for (int64_t i = i0; i <= i1; ++i)
    {
        for (int64_t k = k0; k <= k1; ++k)
        {
            float m[16];
            PlaceAcross(*this, int32_t(i), int32_t(k), m);
            if (across && !test.MeetsAcross(m))
                continue;
            PlaceOnGround(*this, m);
            if (!test.Meets(m))
                continue;
            // Ground no camera ever draws on holds no instance.
            const float slope = terrain->GetSlope(m[12], m[14]);
            // The comparison is negated as a whole, so a NaN slope or height rejects the instance.
            // Both limits of each range are included.
            if (!(slope >= sloperange.x && slope <= sloperange.y && m[13] >= heightrange.x &&
                  m[13] <= heightrange.y))
                continue;
            ++found;
            if (!matrices)
                return found;
            matrices->emplace_back(m);
        }
    }
    return found;
}

// Does not check the three maps itself: DrawInstances returns early when any of them is missing.
// Only the extra texture may be null.
void VegetationLayer::BindMaps(Texture* extra)
{
    variationmap->Bind(VariationUnit);
    terrain->heightmap->Bind(HeightUnit);
    terrain->normalmap->Bind(NormalUnit);
    if (extra)
        extra->Bind(ExtraUnit);
}

void VegetationLayer::SetCullUniforms(Camera* camera, Camera* viewer, VegetationRecord* record, int32_t cells,
                                      int32_t count)
{
    Shader* shader = cullshader;
    for (size_t i = 0; i < 6 && i < camera->frustum->faces.size(); ++i)
    {
        // The planes come from the camera being culled for, while the camera position set at the
        // end is the viewer's. When GetViewer returns a different camera, distances are still
        // measured from that one.
        const Plane& plane = camera->frustum->faces[i]->plane;
        shader->SetVec4("frustumplane" + std::to_string(i), Vec4(plane.a, plane.b, plane.c, plane.d));
    }
    const AABB local = model->GetAABB(LocalAABB);
    const AABB recursive = model->GetAABB(RecursiveAABB);
    shader->SetVec3("aabbmin", local.min);
    shader->SetVec3("aabbmax", local.max);
    shader->SetVec2("scalerange", scalerange);
    shader->SetVec3("aabboffset", recursive.center);
    shader->SetFloat("TerrainSize", float(terrain->resolution) * terrain->scale.x);
    shader->SetFloat("TerrainHeight", terrain->scale.y);
    shader->SetFloat("TerrainResolution", float(terrain->resolution));
    shader->SetFloat("CellResolution", float(cells));
    shader->SetFloat("Density", spacing);
    shader->SetFloat("BillboardDistance", billboarddistance);
    shader->SetVec2("InstanceOffset", Vec2(0.0f, 0.0f));
    shader->SetInt("VBOSize", pointsurface->CountVertices());
    shader->SetInt("NumInstances", count);
    shader->SetVec2("sloperange", sloperange);
    shader->SetVec2("heightrange", heightrange);
    // Taken from the record rather than worked out here, so that DrawInstances later uses exactly
    // the offset the cull used.
    shader->SetVec2("gridoffset", record->gridoffset);
    // A separate uniform from "Density" above, differing only in the case of its first letter:
    // this one carries the spacing as an integer, the other as a float.
    shader->SetInt("density", Math::ToInt(spacing));
    shader->SetFloat("variationmapresolution", float(variationmapresolution));
    shader->SetVec3("cameraposition", viewer->GetPosition(true));
}

void VegetationLayer::CullInstances(Camera* camera, Texture* extra)
{
    GraphicsDriver* driver = GraphicsDriver::current;
    int32_t cells = 0, count = 0;
    if (!model || !terrain || !cullshader || !driver || !pointsurface || !camera || !GetWindow(cells, count))
        return;
    if (!terrain->heightmap || !terrain->normalmap)
        return;
    Context* context = driver->GetDrawingContext();
    if (variationdata.empty())
        BuildVariationMap();
    if (!variationmap)
        return;
    variationmap->Bind(VariationUnit);
    // The record under the null context holds the camera's capture buffers and grid offset; the
    // one under the drawing context holds the queries, because query objects are not shared
    // between OpenGL contexts.
    VegetationRecord* own = VegetationRecord::Find(this, camera, nullptr);
    VegetationRecord* counts = VegetationRecord::Find(this, camera, context);
    if (!counts)
    {
        // A context new to the camera gets its queries, and the camera new lists.
        FeedbackQuery* queries[2] = {driver->CreateFeedbackQuery(), driver->CreateFeedbackQuery()};
        FeedbackBuffer* buffers[2] = {driver->CreateFeedbackBuffer(maxinstances),
                                      driver->CreateFeedbackBuffer(maxinstances)};
        // All four objects are needed. If one is missing, those that were made are released and
        // the records stay as they were.
        if (!queries[0] || !queries[1] || !buffers[0] || !buffers[1])
        {
            for (int32_t i = 0; i < 2; ++i)
            {
                ReleaseField(queries[i]);
                ReleaseField(buffers[i]);
            }
            return;
        }
        if (!own)
            own = VegetationRecord::Make(this, camera, nullptr);
        // The camera's record may still hold buffers from an earlier context, and these go before
        // the new pair is stored.
        own->ReleaseObjects();
        counts = VegetationRecord::Make(this, camera, context);
        for (int32_t i = 0; i < 2; ++i)
        {
            counts->queries[i] = queries[i];
            own->buffers[i] = buffers[i];
        }
    }
    Camera* viewer = camera->GetViewer();
    // Remembered for SetDrawUniforms, which has to describe the same window to the drawing
    // shaders.
    cellresolution = cells;
    own->gridoffset = GetGridOffset(viewer, cells);

    pointsurface->Enable(0, 0);
    cullshader->Enable();
    SetCullUniforms(camera, viewer, own, cells, count);
    terrain->heightmap->SetFilter(Texture::Smooth);
    terrain->heightmap->Bind(HeightUnit);
    terrain->normalmap->SetFilter(Texture::Smooth);
    terrain->normalmap->Bind(NormalUnit);
    variationmap->Bind(VariationUnit);
    if (extra)
        extra->Bind(ExtraUnit);
    // Rounded up so that the last, partly used draw is included; the shader receives the true
    // number of cells as NumInstances.
    const int32_t passes = int32_t(std::ceil(float(count) / float(pointsurface->CountVertices())));
    Count(terrain->world, World::VegetationCulled, count);
    // Only the captured output is wanted, so no pixels are produced. It has to be switched off
    // again below, or later draws would show nothing.
    driver->SetRasterizerDiscard(true);
    const float modelband =
        billboarddistance + 2.0f * fadelength + model->GetAABB(RecursiveAABB).radius * scalerange.y;
    // The bands overlap, so an instance in the changeover distance is in both lists and can fade
    // from one form to the other. With the default distance 30 and fade 5, a radius of 2 and a top
    // scale of 1.25, meshes reach 42.5 while billboards start at 30.
    const Vec2 bands[2] = {Vec2(0.0f, modelband), Vec2(billboarddistance, viewrange)};
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        cullshader->SetVec3("cameraposition", viewer->GetPosition(true));
        cullshader->SetVec2("viewrange", bands[pass]);
        own->buffers[pass]->BeginCapture();
        // The query runs inside the capture and around the draw alone, so its result is the number
        // of instances written to this list.
        counts->queries[pass]->Begin();
        pointsurface->Draw(passes);
        counts->queries[pass]->End();
        own->buffers[pass]->EndCapture();
        if (!billboardsenabled)
            break;
    }
    pointsurface->Disable();
    driver->SetRasterizerDiscard(false);
    driver->CheckError();
}

void VegetationLayer::SetDrawUniforms(Shader* shader, Camera* camera, Camera* viewer,
                                      VegetationRecord* record, bool billboard)
{
    shader->SetVec2("colorrange", colorrange);
    shader->SetVec2("scalerange", scalerange);
    // By default billboards get the range 30 to 35 and meshes 35 to 40, so the mesh starts to fade
    // only where the billboard's own range has ended.
    shader->SetVec2("faderange",
                    billboard ? Vec2(billboarddistance, billboarddistance + fadelength)
                              : Vec2(billboarddistance + fadelength, billboarddistance + 2 * fadelength));
    shader->SetFloat("TerrainHeight", terrain->scale.y);
    shader->SetFloat("TerrainResolution", float(terrain->resolution));
    shader->SetFloat("TerrainSize", float(terrain->resolution) * terrain->scale.x);
    // The window of the last cull, not a new one: the captured instance numbers mark a place only
    // together with the resolution and offset they were culled with.
    shader->SetFloat("CellResolution", float(cellresolution));
    shader->SetVec2("gridoffset", record->gridoffset);
    shader->SetFloat("Density", spacing);
    shader->SetVec2("InstanceOffset", Vec2(0.0f, 0.0f));
    shader->SetFloat("variationmapresolution", float(variationmapresolution));
    shader->SetVec3("cameraposition", viewer->GetPosition(true));
    if (!billboard)
    {
        shader->SetInt("density", Math::ToInt(spacing));
        return;
    }
    const AABB box = model->GetAABB(RecursiveAABB);
    shader->SetFloat("viewrange", viewrange);
    shader->SetFloat("billboardviews", float(BillboardViews));
    shader->SetVec3("aabboffset", box.center);
    // Must agree with RenderBillboards: the top view was taken this wide, and the side views two
    // radii wide, which is the scale set on the next line.
    shader->SetFloat("billboardvscale", std::max(box.size.x, box.size.z));
    shader->SetVec3("billboardscale", Vec3(2.0f * box.radius));
    shader->SetVec3("positionoffset", box.center);
    shader->SetFloat("BillboardDistance", billboarddistance);
    shader->SetInt("cameraprojectionmode", camera->projectionmode);
    float outlines[2][BillboardLevels * 4];
    for (int32_t atlas = 0; atlas < 2; ++atlas)
        for (int32_t level = 0; level < BillboardLevels; ++level)
            for (int32_t k = 0; k < 4; ++k)
                outlines[atlas][level * 4 + k] = billboardoutlines[atlas][level][k];
    // Passed as one array of BillboardLevels vectors, which is why the rectangles were flattened:
    // component 1 of level 2 sits at index 9.
    shader->SetVec4("billboardoutline", outlines[0], BillboardLevels);
    shader->SetVec4("billboardtopoutline", outlines[1], BillboardLevels);
}

void VegetationLayer::DrawInstances(Camera* camera, Texture* extra)
{
    GraphicsDriver* driver = GraphicsDriver::current;
    int32_t cells = 0, count = 0;
    if (!model || !terrain || !driver || !camera || !variationmap || !GetWindow(cells, count))
        return;
    if (!terrain->heightmap || !terrain->normalmap)
        return;
    VegetationRecord* own = VegetationRecord::Find(this, camera, nullptr);
    VegetationRecord* counts = VegetationRecord::Find(this, camera, driver->GetDrawingContext());
    // Without a cull for this camera in this context there are no lists or counts yet, and nothing
    // is drawn.
    if (!own || !counts || !own->buffers[0])
        return;
    // The buffer holds maxinstances entries at most, so a larger count must not make the draw read
    // beyond them.
    const int64_t near =
        std::min<int64_t>(counts->queries[VegetationRecord::Near]->GetResult(), maxinstances);
    // Only a cull with billboards on has counted the far list.
    const int64_t far =
        billboardsenabled
            ? std::min<int64_t>(counts->queries[VegetationRecord::Far]->GetResult(), maxinstances)
            : 0;
    if (near == 0 && far == 0)
        return;
    World* world = terrain->world;
    const int32_t polygons = camera->islight ? World::ShadowPolygons : World::Polygons;
    Camera* viewer = camera->GetViewer();
    terrain->heightmap->SetFilter(Texture::Smooth);
    BindMaps(extra);
    if (near > 0 && diffuseshader)
    {
        // Instances count once, however many surfaces each draws.
        Count(world, World::VegetationDrawn, near);
        const int32_t surfaces = model->CountSurfaces();
        // Materials were stored in the order of the surfaces, so one index serves both; the size
        // check guards against a model with more surfaces than stored materials.
        for (int32_t i = 0; i < surfaces && size_t(i) < drawmaterials.size(); ++i)
        {
            Surface* surface = model->GetSurface(i);
            Material* material = drawmaterials[size_t(i)];
            Shader* shader = material ? material->GetShader(0) : nullptr;
            if (!surface || !shader)
                continue;
            Count(world, polygons, int64_t(surface->CountTriangles()) * near);
            surface->Enable(0, 0);
            material->Enable(0, 0);
            // After the material, whose enable may bind its own textures to any unit.
            BindMaps(extra);
            // Attached after the surface has enabled its own arrays and detached after the draw,
            // so the next surface does not inherit it.
            own->buffers[VegetationRecord::Near]->BindAttribute(InstanceAttribute);
            SetDrawUniforms(shader, camera, viewer, own, false);
            surface->Draw(int32_t(near));
            surface->Disable();
            material->Disable();
            own->buffers[VegetationRecord::Near]->UnbindAttribute(InstanceAttribute);
        }
    }
    Material* material = billboardsurface ? billboardsurface->material : nullptr;
    Shader* shader = material ? material->GetShader(0) : nullptr;
    if (far > 0 && shader && billboardbuffers[0] && billboardbuffers[1])
    {
        Count(world, polygons, 2 * far);
        Count(world, World::VegetationDrawn, far);
        billboardsurface->Enable(0, 0);
        BindMaps(extra);
        for (int32_t t = 0; t < 3; ++t)
        {
            billboardbuffers[0]->GetColorTexture(t)->Bind(SideAtlasUnit + t);
            billboardbuffers[1]->GetColorTexture(t)->Bind(TopAtlasUnit + t);
        }
        // The same attribute as for the meshes, now fed from the far list.
        own->buffers[VegetationRecord::Far]->BindAttribute(InstanceAttribute);
        SetDrawUniforms(shader, camera, viewer, own, true);
        billboardsurface->Draw(int32_t(far));
        billboardsurface->Disable();
        own->buffers[VegetationRecord::Far]->UnbindAttribute(InstanceAttribute);
    }
    driver->CheckError();
}

void VegetationLayer::ReleaseModel()
{
    for (Material*& material : drawmaterials)
        ReleaseField(material);
    for (Material*& material : billboardmaterials)
        ReleaseField(material);
    drawmaterials.clear();
    billboardmaterials.clear();
    ReleaseField(model);
}

void VegetationLayer::TakeModel(Model* given)
{
    if (!given)
        return;
    // The old model goes first, so if the new one cannot be created the layer is left without a
    // model, and culling, drawing and searching all return early.
    ReleaseModel();
    World* previous = World::GetCurrent();
    // The copy is created in the billboard world, so it does not appear in the world the caller is
    // working in.
    World::SetCurrent(billboardworld);
    model = Model::Create();
    if (model)
    {
        given->CollectGeometry(model);
        for (int32_t i = 0; i < model->CountSurfaces(); ++i)
        {
            Material* source = model->GetSurface(i)->material;
            // Each surface gets two materials: one that keeps its own shader for rendering the
            // atlases, and one with the vegetation shader for drawing instances. An entry is added
            // even if the copy is null, which keeps the indices in step with the surfaces.
            for (bool draw : {false, true})
            {
                Material* copy = source ? static_cast<Material*>(source->Copy()) : Material::Create();
                if (copy && draw && diffuseshader)
                    copy->SetShader(diffuseshader, 0);
                (draw ? drawmaterials : billboardmaterials).push_back(copy);
            }
        }
        // The bounds must be current before BuildBillboards, which frames its pictures by the
        // recursive box.
        model->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        model->UpdateOctreeNode(false);
        BuildBillboards();
    }
    World::SetCurrent(previous);
    // The tile does not depend on the model, so an existing one is kept and the instances stay
    // where they were when the model changes.
    if (variationdata.empty())
        BuildVariationMap();
}

void VegetationLayer::RenderBillboards(Shader* copyshader)
{
    GraphicsDriver* driver = GraphicsDriver::current;
    if (!model || !driver)
        return;
    Context* context = Context::GetCurrent();
    Buffer* previousbuffer = Buffer::GetCurrent();
    World* previousworld = World::GetCurrent();
    World::SetCurrent(billboardworld);
    // Whatever is not rendered stays clear, so no picture of an earlier model shows.
    for (Buffer* atlas : billboardbuffers)
    {
        if (!atlas)
            continue;
        for (int32_t t = 0; t < 3; ++t)
            if (Texture* texture = atlas->GetColorTexture(t))
                texture->BuildMipmaps();
        for (int32_t level = 0; level < BillboardLevels; ++level)
        {
            // Attaches the same three textures again at another mip level, so the clear reaches
            // that level.
            for (int32_t t = 0; t < 3; ++t)
                atlas->SetColorTexture(atlas->GetColorTexture(t), t, 0, level);
            atlas->Enable();
            atlas->SetColor(0, 0, 0, 0);
            atlas->Clear(Buffer::Depth | Buffer::Color);
            atlas->SetColor(1, 1, 1, 1);
        }
    }
    const AABB box = model->GetAABB(RecursiveAABB);
    const float r = box.radius;
    const float top = std::max(box.size.x, box.size.z);
    Camera* camera = billboardcamera;
    // A zero or infinite radius would spoil the zoom and the depth range set below. The atlases
    // then simply stay clear.
    const bool renderable = copyshader && camera && context && billboardbuffers[0] && billboardbuffers[1] &&
                            r > 0.0f && std::isfinite(r) && std::isfinite(top);
    if (renderable)
    {
        camera->SetMultisampleMode(0);
        camera->SetOcclusionCullingMode(false, false);
        camera->SetProjectionMode(Camera::Orthographic);
        camera->Move(0, 0, -2);
        // The camera stands r + 1 from the box's centre, so the model's sphere lies between depths
        // 1 and 2r + 1: for r = 3 that is 1 to 7, within a range ending at 8.
        camera->SetRange(1.0f, (r + 1.0f) * 2.0f);
        model->Show();
        billboardworld->Update();
        for (int32_t i = 0; i < model->CountSurfaces() && size_t(i) < billboardmaterials.size(); ++i)
            model->GetSurface(i)->SetMaterial(billboardmaterials[size_t(i)]);
        // One view: the camera turned to the angles looks at the box's centre from r + 1 away,
        // and its G-buffer is copied into the rectangle of the atlas.
        auto shoot =
            [&](Buffer* atlas, Buffer* target, const Vec3& angles, float width, float x, int32_t size)
        {
            // The target is made current before the render. The atlas is enabled again afterwards
            // because rendering may have changed the buffer, and the copy has to land in the
            // atlas.
            target->Enable();
            camera->SetRotation(angles);
            camera->SetClearColor(0, 0, 0, 0);
            // Pixels per world unit, so that the given width fills the picture exactly: 64 texels
            // for a width of 4 give a zoom of 16.
            camera->SetZoom(float(size) / width);
            camera->SetPosition(box.center);
            camera->Move(0, 0, -r - 1.0f);
            billboardworld->Render();
            atlas->Enable();
            copyshader->Enable();
            // The depth tells the copy which texels the model covers.
            if (camera->gbuffer)
            {
                for (int32_t t = 0; t < 3; ++t)
                    camera->gbuffer->GetColorTexture(t)->Bind(t);
                if (Texture* depth = camera->gbuffer->GetDepthTexture())
                    depth->Bind(3);
            }
            context->DrawRect(x, 0, float(size), float(size), 0);
        };
        int32_t size = BillboardSize;
        // Each level is rendered anew at its own size instead of being shrunk from the one above,
        // with size halved in step with the mip level.
        for (int32_t level = 0; level < BillboardLevels; ++level, size /= 2)
        {
            Buffer* atlas = billboardbuffers[0];
            for (int32_t t = 0; t < 3; ++t)
                atlas->SetColorTexture(atlas->GetColorTexture(t), t, 0, level);
            // The atlas is many views wide, so a view is rendered into a buffer of its own size
            // first. The top atlas below holds one picture and is its own target. If the buffer
            // cannot be made, this level stays clear.
            Buffer* temporary = Buffer::Create(size, size, 3, 1, 0);
            if (!temporary)
                continue;
            for (int32_t view = 0; view < BillboardViews; ++view)
                shoot(atlas, temporary, Vec3(0.0f, float(view) * -22.5f, 0.0f), 2.0f * r, float(view * size),
                      size);
            temporary->Release();
        }
        size = BillboardSize;
        // A model with no width along x or z would make the zoom divide by 0, so it gets no top
        // view.
        for (int32_t level = 0; level < BillboardLevels && top > 0.0f; ++level, size /= 2)
        {
            Buffer* atlas = billboardbuffers[1];
            for (int32_t t = 0; t < 3; ++t)
                atlas->SetColorTexture(atlas->GetColorTexture(t), t, 0, level);
            shoot(atlas, atlas, Vec3(90.0f, 0.0f, 0.0f), top, 0.0f, size);
        }
        driver->SetShader(nullptr);
    }
    // The atlas materials are needed only for these pictures; DrawInstances takes its materials
    // from drawmaterials instead.
    for (int32_t i = 0; i < model->CountSurfaces(); ++i)
        model->GetSurface(i)->SetMaterial(nullptr);
    // The layers' models share one world, so this one is hidden again to keep it out of the
    // pictures of the next layer.
    model->Hide();
    World::SetCurrent(previousworld);
    Buffer::SetCurrent(previousbuffer);
    // Runs whether or not anything was rendered, so the outlines always describe what the atlases
    // hold now.
    MeasureBillboardOutlines();
}

} // namespace Tandrevel
