/*
 * Checks vegetation layers against a terrain built in the test: their settings, lifetimes, models,
 * the repeating tile of variation data, the culling window and the search for instances near a
 * box. Most tests make a terrain, put a layer on it, give it a box model where placement or
 * drawing data matters, and then read the layer's fields directly. Expected results come from
 * stored values, from sums worked out by hand, or from two slower searches written here that call
 * the layer's own GetInstanceMatrix. A layer's seed is its index in the terrain's list, so the
 * order in which layers are made decides the numbers. The layers also share one static billboard
 * world, which lives from the first layer to the last.
 */
#include "BoxModel.h"
#include "ModelMutations.h"
#include "RunTool.h"
#include "TerrainTest.h"
#include "ValueExpect.h"

#include "VegetationLayerSample.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/Light.h"
#include "scene/Pivot.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace Tandrevel
{

namespace
{

// Compares exactly, which suits settings that are stored unchanged and grid offsets that are whole
// numbers. A NaN in either vector makes the result false.
bool Same(const Vec2& a, const Vec2& b)
{
    return a.x == b.x && a.y == b.y;
}

// The sample's layer with the shared helpers in reach.
class ProbeLayer : public VegetationLayerSample
{
public:
    using VegetationLayer::GetGridOffset;
    using VegetationLayer::GetWindow;
    using VegetationLayerSample::VegetationLayerSample;
};

// The engine layer through its terrain constructor, which makes a layer that is not listed,
// and through the constructor for derived classes.
class BaseLayer : public VegetationLayer
{
public:
    // Leaves the layer without terrain, surfaces, shaders or buffers, as
    // ConstructorsGiveTheDefaults checks; a derived class has to set these up itself.
    BaseLayer() = default;
    explicit BaseLayer(Terrain* terrain) : VegetationLayer(terrain) {}
};

// Adds a terrain with varied slopes and a plain count of instances near a box, to hold the layer's
// search against.
class VegetationLayerTest : public TerrainTest
{
protected:
    // A 64 terrain of cell 4 and height 40 with hills and a steep ramp.
    Terrain* MakeHills()
    {
        Terrain* terrain = Make(64, Vec3(4, 40, 4));
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
            {
                // The ramp adds up to 23 * 0.03 = 0.69 at x = 63, which with the hills can pass 1.
                // The clamp below is therefore needed: a value above 65535 does not fit the 16-bit
                // sample, and converting it would be undefined.
                double h =
                    0.3 + 0.15 * std::sin(x * 0.3) * std::cos(z * 0.25) + (x > 40 ? (x - 40) * 0.03 : 0.0);
                SampleAt(terrain, x, z) = uint16_t(std::clamp(h, 0.0, 1.0) * 65535.0);
            }
        return terrain;
    }

    // The slope and height rule and the boxes, over every grid point near the box.
    static int32_t BruteForce(VegetationLayer* layer, const AABB& box, float margin, int32_t reachcells)
    {
        // The model's box before placement; each grid point's matrix moves this same box.
        const AABB shape = layer->model->GetAABB(Entity::RecursiveAABB);
        int32_t found = 0;
        // Instances stand off their grid points and have a width, so a point outside the box can
        // still own an instance that touches it. The extra cells cover that: a minimum of -10 at
        // spacing 8 with 2 extra cells starts at floor(-1.25) - 2 = -4.
        const int32_t x0 = int32_t(std::floor(box.min.x / layer->spacing)) - reachcells;
        const int32_t x1 = int32_t(std::ceil(box.max.x / layer->spacing)) + reachcells;
        const int32_t z0 = int32_t(std::floor(box.min.z / layer->spacing)) - reachcells;
        const int32_t z1 = int32_t(std::ceil(box.max.z / layer->spacing)) + reachcells;
        for (int32_t x = x0; x <= x1; ++x)
            for (int32_t z = z0; z <= z1; ++z)
            {
                const Mat4 m = layer->GetInstanceMatrix(x, z);
                const Vec3 p = m.GetTranslation();
                // Slope and height are taken where the instance really stands, after its offset,
                // and not at the grid point. Both ends of each range are allowed.
                const float slope = layer->terrain->GetSlope(p.x, p.z);
                if (slope < layer->sloperange.x || slope > layer->sloperange.y ||
                    p.y < layer->heightrange.x || p.y > layer->heightrange.y)
                    continue;
                if (Transform::AABB(shape, m, Mat4(), true).IntersectsAABB(box, margin))
                    ++found;
            }
        return found;
    }
};

// Setters store what they are given, and the layer's shadow mode is separate from the one an
// entity has.
TEST_F(VegetationLayerTest, ClassSettingsAndHiding)
{
    Terrain* terrain = Make(64);
    auto* layer = new ProbeLayer(terrain);
    EXPECT_EQ(layer->GetClass(), Object::VegetationLayerClass);
    EXPECT_EQ(Object::VegetationLayerClass, 30);
    EXPECT_EQ(layer->GetClassName(), "VegetationLayer");
    EXPECT_EQ(layer->Copy(), nullptr);
    EXPECT_EQ(layer->Instance(), nullptr);

    EXPECT_EQ(layer->GetShadowMode(), Light::Dynamic);
    // The cast selects the setter by the static type Entity, so this call must not reach the value
    // that the layer's own getter returns.
    static_cast<Entity*>(layer)->SetShadowMode(0, true);
    EXPECT_EQ(layer->GetShadowMode(), Light::Dynamic) << "the entity's setter leaves the layer's bits";
    layer->SetShadowMode(0);
    EXPECT_EQ(layer->GetShadowMode(), 0);

    layer->SetViewRange(300);
    EXPECT_FLOAT_EQ(layer->viewrange, 300.0f);
    layer->SetSlopeRange(3, 1);
    EXPECT_TRUE(Same(layer->sloperange, Vec2(3, 1))) << "reversed ranges are kept";
    layer->SetHeightRange(-1, 2);
    layer->SetScaleRange(0.5f, 2);
    layer->SetColorRange(1, 1);
    layer->SetBillboardDistance(12);
    EXPECT_TRUE(Same(layer->heightrange, Vec2(-1, 2)));
    EXPECT_TRUE(Same(layer->scalerange, Vec2(0.5f, 2)));
    EXPECT_TRUE(Same(layer->colorrange, Vec2(1, 1)));
    EXPECT_FLOAT_EQ(layer->billboarddistance, 12.0f);
}

// Sets the two ways of making a layer side by side: with a terrain it gets its surfaces and
// default settings, without one its pointers stay null.
TEST_F(VegetationLayerTest, ConstructorsGiveTheDefaults)
{
    Terrain* terrain = Make(64);
    auto* listed = new ProbeLayer(terrain);
    auto* base = new BaseLayer(terrain);
    EXPECT_EQ(terrain->vegetationlayers, std::vector<VegetationLayer*>{listed})
        << "only the sample lists itself";
    EXPECT_EQ(base->seed, 1);
    EXPECT_EQ(base->terrain, terrain);
    EXPECT_EQ(base->variationmapresolution, 16);
    EXPECT_FLOAT_EQ(base->spacing, 4.0f);
    EXPECT_FLOAT_EQ(base->billboarddistance, 30.0f);
    EXPECT_FLOAT_EQ(base->viewrange, 500.0f);
    EXPECT_FLOAT_EQ(base->fadelength, 5.0f);
    EXPECT_EQ(base->maxinstances, 65536);
    EXPECT_TRUE(Same(base->sloperange, Vec2(0, 25)));
    EXPECT_TRUE(Same(base->heightrange, Vec2(0, 10000)));
    EXPECT_TRUE(Same(base->scalerange, Vec2(0.75f, 1.25f)));
    EXPECT_TRUE(Same(base->colorrange, Vec2(0.5f, 1.5f)));
    EXPECT_EQ(base->shadowmode, Light::Dynamic);
    EXPECT_TRUE(base->billboardsenabled);
    EXPECT_EQ(base->renderablecount, 1);
    EXPECT_EQ(base->model, nullptr);
    EXPECT_TRUE(base->variationdata.empty());
    ASSERT_NE(base->pointsurface, nullptr);
    EXPECT_EQ(base->pointsurface->CountVertices(), 8192);
    EXPECT_EQ(base->pointsurface->primitivetype, Surface::Points);
    ASSERT_NE(base->billboardsurface, nullptr);
    EXPECT_EQ(base->billboardsurface->CountVertices(), 8);
    EXPECT_EQ(base->billboardsurface->CountTriangles(), 4);
    // This layer is not in the terrain's list, so the test gives back its creation reference here.
    base->Release();

    auto* empty = new BaseLayer;
    EXPECT_EQ(empty->terrain, nullptr);
    EXPECT_EQ(empty->pointsurface, nullptr);
    EXPECT_EQ(empty->billboardsurface, nullptr);
    EXPECT_EQ(empty->cullshader, nullptr);
    EXPECT_EQ(empty->diffuseshader, nullptr);
    EXPECT_EQ(empty->billboardbuffers[0], nullptr);
    empty->Release();
}

// The first layer makes the static world and the later ones reuse it. The test needs a start with
// no layer alive, since it expects the pointer to be null at first.
TEST_F(VegetationLayerTest, ThreeLayersShareOneBillboardWorld)
{
    Terrain* terrain = Make(64);
    World* before = VegetationLayer::billboardworld;
    EXPECT_EQ(before, nullptr);
    std::vector<ProbeLayer*> layers;
    for (int32_t i = 0; i < 3; ++i)
    {
        layers.push_back(new ProbeLayer(terrain));
        EXPECT_EQ(layers.back()->seed, i);
        ASSERT_NE(VegetationLayer::billboardworld, nullptr);
        if (i == 0)
            before = VegetationLayer::billboardworld;
        EXPECT_EQ(VegetationLayer::billboardworld, before) << i;
        // Making the shared world must leave the test's world current, or entities created
        // afterwards would land in the wrong world.
        EXPECT_EQ(World::GetCurrent(), world) << i;
    }
    EXPECT_EQ(terrain->vegetationlayers.size(), 3u);
    EXPECT_NE(VegetationLayer::billboardcamera, nullptr);
}

// A layer released before its terrain leaves the list; a terrain released before its layers
// leaves them standing on nothing; a new world after World::Clear starts without the world. The
// sample's layers and the engine's, which the terrain makes, alike.
TEST_F(VegetationLayerTest, LayerAndTerrainLifetimes)
{
    using Maker = VegetationLayer* (*)(Terrain*);
    // A lambda converts to a function pointer only if the return types match, so the first one
    // names its return type; otherwise it would return ProbeLayer* and not fit Maker.
    const Maker makers[] = {[](Terrain* terrain) -> VegetationLayer* { return new ProbeLayer(terrain); },
                            [](Terrain* terrain) { return terrain->AddVegetationLayer(); }};
    for (Maker make : makers)
    {
        Terrain* terrain = Make(64);
        VegetationLayer* first = make(terrain);
        VegetationLayer* second = make(terrain);
        first->Release();
        EXPECT_EQ(terrain->vegetationlayers, std::vector<VegetationLayer*>{second});

        Model* box = MakeBoxModel(Vec3(-1), Vec3(1));
        second->SetModel(box);
        box->Release();
        // With this reference the layer has two, its creation reference and this one, matched by
        // the two releases at the end of the loop. It therefore outlives the terrain and can be
        // queried without one.
        second->AddRef();
        terrain->Release();
        EXPECT_EQ(second->terrain, nullptr);
        std::vector<Mat4> found;
        // The layer still has a model and a valid spacing here, so the missing terrain alone must
        // make the search return nothing.
        EXPECT_EQ(second->GetInstancesInAABB(AABB(Vec3(-100), Vec3(100)), found, 0), 0);
        EXPECT_FALSE(second->IntersectsAABB(AABB(Vec3(-100), Vec3(100)), 0));
        EXPECT_FLOAT_EQ(second->GetInstanceMatrix(3, 4).rows[3].y, 0.0f) << "no terrain: height 0";
        second->Release();
        second->Release();
        EXPECT_EQ(VegetationLayer::billboardworld, nullptr) << "the last layer releases the shared world";
    }
}

// The terrain makes the engine's layers, lists them in call order with their seeds, and makes
// one integer texture of its resolution with the first.
TEST_F(VegetationLayerTest, TerrainAddsEngineLayers)
{
    // The resolution differs from the 64 used by most tests, so the texture size checked below is
    // shown to follow the terrain.
    Terrain* terrain = Make(128);
    EXPECT_EQ(terrain->vegetationtexture, nullptr);
    VegetationLayer* first = terrain->AddVegetationLayer();
    Texture* texture = terrain->vegetationtexture;
    ASSERT_NE(texture, nullptr);
    VegetationLayer* second = terrain->AddVegetationLayer();
    EXPECT_EQ(terrain->vegetationtexture, texture) << "made once";
    EXPECT_EQ(texture->GetFormat(), Texture::R32UI);
    EXPECT_EQ(texture->GetWidth(), 128);
    EXPECT_EQ(texture->GetHeight(), 128);
    // The second layer uses the texture without adding a reference to it.
    EXPECT_EQ(texture->GetRefCount(), 1);
    EXPECT_EQ(terrain->vegetationlayers, (std::vector<VegetationLayer*>{first, second}));
    for (int32_t i = 0; i < 2; ++i)
    {
        VegetationLayer* layer = terrain->vegetationlayers[size_t(i)];
        EXPECT_EQ(layer->seed, i);
        // The count is one although the layer is in the terrain's list, so the list holds no
        // reference. That is why the two releases below destroy the layers and leave the list
        // empty.
        EXPECT_EQ(layer->GetRefCount(), 1) << "the caller's one reference";
        EXPECT_EQ(layer->GetClassName(), "VegetationLayer");
        EXPECT_EQ(dynamic_cast<VegetationLayerSample*>(layer), nullptr);
        EXPECT_EQ(layer->terrain, terrain);
        EXPECT_NE(layer->pointsurface, nullptr);
    }
    first->Release();
    second->Release();
    EXPECT_TRUE(terrain->vegetationlayers.empty());
}

// The engine's layer places its instances by the shared rule: the data tile, its map, the
// records cells read, the scale and the variation values.
TEST_F(VegetationLayerTest, EngineLayerPlacement)
{
    Terrain* terrain = MakeHills();
    VegetationLayer* layer = terrain->AddVegetationLayer();
    Model* box = MakeBoxModel(Vec3(-1, 0, -1), Vec3(1, 2, 1));
    layer->SetModel(box);
    box->Release();
    // The tile has 16 by 16 cells with 16 floats each, 4096 in all. The map stores the same floats
    // in the same order: 16 cells * 16 floats make a row of 256 texels, and there are 16 rows.
    ASSERT_EQ(layer->variationdata.size(), 4096u);
    Texture* map = layer->variationmap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetFormat(), Texture::Intensity32);
    EXPECT_EQ(map->GetWidth(), 256);
    EXPECT_EQ(map->GetHeight(), 16);
    std::vector<float> texels(4096);
    map->GetPixels(texels.data());
    EXPECT_EQ(texels, layer->variationdata);

    const float* data = layer->variationdata.data();
    struct Cell
    {
        int32_t x, z;
        size_t record;
    };
    // The record is the index of a cell's first float: ((z + 8) mod 16 * 16 + x mod 16) * 16, with
    // both remainders taken as non-negative. Cell (0, 0) is in row 8, so 8 * 16 * 16 = 2048; cell
    // (-1, -1) is in row 7 and column 15, so 127 * 16 = 2032; cell (16, -16) wraps back to 2048.
    for (const Cell& cell : {Cell{0, 0, 2048}, Cell{-1, -1, 2032}, Cell{16, -16, 2048}})
    {
        const float* e = data + cell.record;
        // A record is laid out like a 4 by 4 matrix. Its last column carries extra values: e[15]
        // is the fraction within the scale range and e[3] the colour value. The offsets from the
        // grid point are in e[12] and e[14].
        const float a = e[15], b = e[3];
        EXPECT_EQ(layer->GetVariation(cell.x, cell.z), Vec4(b, b, b, a)) << cell.x << " " << cell.z;
        for (const auto& [range, scale] :
             {std::pair{Vec2(1, 1), 1.0f}, {Vec2(0.75f, 1.25f), 0.75f + 0.5f * a}})
        {
            // The scale range is applied when the matrix is built and not stored in the records.
            // The pointer into the variation data is kept across this call, so the setter must not
            // rebuild that data.
            layer->SetScaleRange(range.x, range.y);
            const Mat4 m = layer->GetInstanceMatrix(cell.x, cell.z);
            // The rows of a pure rotation have length 1, so the length of each row is the
            // instance's scale.
            for (int32_t row = 0; row < 3; ++row)
                EXPECT_NEAR(Vec3(m.rows[row].x, m.rows[row].y, m.rows[row].z).Length(), scale, 1e-5f)
                    << cell.x << " " << cell.z << " row " << row;
            // The 4 is the default spacing, which this test does not change.
            EXPECT_FLOAT_EQ(m.rows[3].x, float(cell.x) * 4 + e[12]);
            EXPECT_FLOAT_EQ(m.rows[3].z, float(cell.z) * 4 + e[14]);
        }
    }
    layer->Release();
}

// A model that does not load leaves the layer's model, with the reader's lines printed; a
// model the test holds keeps its count, and a second model frees the first one's materials.
TEST_F(VegetationLayerTest, EngineLayerModels)
{
    Terrain* terrain = Make(64);
    VegetationLayer* layer = terrain->AddVegetationLayer();
    const std::string good = folder.Path("post.mdl");
    std::string output;
    // The model file is written by the command line tool, so the layer reads real file contents; a
    // non-zero exit code ends the test with the tool's output.
    ASSERT_EQ(RunTool(std::string(MKMDL) + " " + good + " --node box", output), 0) << output;
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 40u);
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before LoadModel opens the file.
    std::ofstream(folder.Path("truncated.mdl"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(folder.Path("garbage.mdl"), std::ios::binary) << std::string(bytes.size(), '\x5a');

    Model* held = nullptr;
    {
        PrintCapture quiet;
        held = Model::Load(good);
        ASSERT_NE(held, nullptr);
        // Counted before the layer loads the same path, so that a reference kept by the layer
        // would show as a difference.
        const int32_t count = held->GetRefCount();
        EXPECT_TRUE(layer->LoadModel(good));
        EXPECT_EQ(held->GetRefCount(), count) << "the layer keeps its own copy";
    }
    Model* copy = layer->model;
    ASSERT_NE(copy, nullptr);
    // Each of the three files fails in its own way: absent, cut in half, or full length with wrong
    // contents. In each case the old model must stay in place and at least one line must be
    // printed.
    for (const char* name : {"missing.mdl", "truncated.mdl", "garbage.mdl"})
    {
        PrintCapture lines;
        EXPECT_FALSE(layer->LoadModel(folder.Path(name))) << name;
        EXPECT_EQ(layer->model, copy) << name;
        EXPECT_FALSE(lines.lines.empty()) << name;
        for (const std::string& line : lines.lines)
            EXPECT_TRUE(IsModelLine(line)) << name << ": " << line;
    }

    // The test holds the first copy and its material, so neither address can come back for the
    // second model's.
    Material* first = layer->drawmaterials.at(0);
    first->AddRef();
    copy->AddRef();
    Model* box = MakeBoxModel(Vec3(-1, 0, -1), Vec3(1, 2, 1));
    layer->SetModel(box);
    // A count of one means that SetModel dropped the layer's references to both the old material
    // and the old model, leaving those added above.
    EXPECT_EQ(first->GetRefCount(), 1) << "only the test holds the first model's material";
    EXPECT_EQ(copy->GetRefCount(), 1) << "only the test holds the first model";
    ASSERT_NE(layer->model, nullptr);
    EXPECT_NE(layer->model, copy);
    const AABB bounds = layer->model->GetAABB(Entity::RecursiveAABB);
    EXPECT_TRUE(Near(bounds.min, Vec3(-1, 0, -1), 1e-5f));
    EXPECT_TRUE(Near(bounds.max, Vec3(1, 2, 1), 1e-5f));
    copy->Release();
    first->Release();
    box->Release();
    held->Release();
    layer->Release();
}

// Golden values of the engine generator at seed 0 and 1, spacing 8, and the cell pattern.
TEST_F(VegetationLayerTest, VariationGrid)
{
    Terrain* terrain = MakeHills();
    auto* layer = new ProbeLayer(terrain);
    layer->SetSpacing(8);
    // SetSpacing alone builds nothing as long as there is no model. The first GetVariation call in
    // the loop below fills the data, which is why it can be read directly further down.
    EXPECT_TRUE(layer->variationdata.empty()) << "without a model the data waits";
    struct Golden
    {
        int32_t seed, x, z;
        float yaw, ox, oz, f, c;
    };
    // At x = 0, z = -8 and z = -7 are the first cells of the tile's rows 0 and 1, because z is
    // shifted by 8. The yaw is in degrees, ox and oz are offsets in world units, f is the scale
    // fraction and c the colour.
    const Golden cases[] = {{0, 0, -8, 0.417493f, -2.115421f, 1.185217f, 0.074374f, 0.270241f},
                            {0, 0, -7, 129.609665f, -1.957701f, 3.882320f, 0.318918f, 0.934233f}};
    for (const Golden& g : cases)
    {
        const Vec4 v = layer->GetVariation(g.x, g.z);
        EXPECT_NEAR(v.x, g.c, 1e-5f) << g.z;
        EXPECT_EQ(v.x, v.y);
        EXPECT_EQ(v.x, v.z);
        EXPECT_NEAR(v.w, g.f, 1e-5f) << g.z;
        const Mat4 m = layer->GetInstanceMatrix(g.x, g.z);
        // The default scale range runs from 0.75 to 1.25, so f = 0.074374 gives 0.75 + 0.037187 =
        // 0.787187, the row length checked again after the loop.
        const float s = 0.75f + 0.5f * g.f;
        Mat4 turn;
        turn.MakeRotation(0.0f, g.yaw, 0.0f);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(m.rows[r][c], turn.rows[r][c] * s, 1e-5f) << g.z << " " << r << c;
        EXPECT_NEAR(m.rows[3].x, float(g.x) * 8 + g.ox, 1e-5f);
        EXPECT_NEAR(m.rows[3].z, float(g.z) * 8 + g.oz, 1e-5f);
        // The height is sampled at the shifted position, and exact equality holds because the same
        // x and z go into the same call.
        EXPECT_EQ(m.rows[3].y, terrain->GetElevation(m.rows[3].x, m.rows[3].z));
    }
    const Mat4 m = layer->GetInstanceMatrix(0, -8);
    // The grid point lies at -8 * 8 = -64, and the offset of 1.185217 brings it to about -62.8148.
    EXPECT_NEAR(m.rows[3].z, -62.814781f, 1e-5f);
    EXPECT_NEAR(Vec3(m.rows[0].x, m.rows[0].y, m.rows[0].z).Length(), 0.787187f, 1e-5f);

    // x and x + 16 share a record, x = -1 uses column 15, and z is shifted by half a tile.
    for (auto [x, z] : {std::pair{0, 0}, {-1, 3}, {5, -9}, {15, 15}})
    {
        EXPECT_EQ(layer->GetVariation(x, z), layer->GetVariation(x + 16, z)) << x << " " << z;
        EXPECT_EQ(layer->GetVariation(x, z), layer->GetVariation(x, z - 16)) << x << " " << z;
    }
    const float* data = layer->variationdata.data();
    // Row 0 and column 15 make this the float at 15 * 16 + 15 = 255, the last one of the tile's
    // sixteenth record.
    EXPECT_EQ(layer->GetVariation(-1, -8).w, data[(0 * 16 + 15) * 16 + 15]);

    // Seed 1 is the terrain's second layer.
    auto* second = new ProbeLayer(terrain);
    second->SetSpacing(8);
    Mat4 turn;
    turn.MakeRotation(0.0f, 0.450453f, 0.0f);
    // The result is not used; the call makes the layer build its data, without which taking the
    // address of element 0 below would be invalid.
    second->GetVariation(0, 0);
    const float* e = &second->variationdata[0];
    EXPECT_NEAR(e[0], turn.rows[0].x, 1e-5f);
    EXPECT_NEAR(e[12], 0.508683f, 1e-5f);
    EXPECT_NEAR(e[14], -2.453566f, 1e-5f);

    // Two index-0 layers on two terrains agree.
    World* other = World::Create();
    // The new world is current now, so this terrain belongs to it. Its scale and heights differ
    // from the first terrain's, so equal data shows that the records do not depend on the ground.
    Terrain* elsewhere = Make(64);
    auto* twin = new ProbeLayer(elsewhere);
    twin->SetSpacing(8);
    twin->GetVariation(0, 0);
    EXPECT_EQ(twin->variationdata, layer->variationdata);
    other->Release();
    // Makes the fixture's world current again after the second one is gone.
    World::SetCurrent(world);
}

// Once a layer has a model, changing the spacing refreshes its data immediately, and a model that
// is null or cannot be loaded leaves the current one in use.
TEST_F(VegetationLayerTest, SpacingRebuildsWithAModel)
{
    Terrain* terrain = MakeHills();
    auto* layer = new ProbeLayer(terrain);
    Model* box = MakeBoxModel(Vec3(-1, 0, -1), Vec3(1, 2, 1));
    layer->SetModel(box);
    box->Release();
    ASSERT_FALSE(layer->variationdata.empty()) << "SetModel builds the data";
    const std::vector<float> four = layer->variationdata;
    layer->SetSpacing(8);
    ASSERT_FALSE(layer->variationdata.empty()) << "rebuilt at once";
    EXPECT_NE(layer->variationdata, four);
    layer->SetSpacing(4);
    // Returning to the first spacing gives the very same floats, so each build starts the
    // generator afresh and does not carry on from the previous one.
    EXPECT_EQ(layer->variationdata, four);

    const size_t surfaces = size_t(layer->model->CountSurfaces());
    // There is one drawing material and one billboard material for each surface of the model.
    EXPECT_EQ(layer->drawmaterials.size(), surfaces);
    EXPECT_EQ(layer->billboardmaterials.size(), surfaces);
    // The layer's copy of the model is hidden and lives in the shared billboard world, so it does
    // not appear as an object in the test's own world.
    EXPECT_TRUE(layer->model->hidden);
    EXPECT_EQ(layer->model->world, VegetationLayer::billboardworld);
    EXPECT_EQ(World::GetCurrent(), world);

    Model* before = layer->model;
    layer->SetModel(nullptr);
    EXPECT_EQ(layer->model, before) << "a null model changes nothing";
    EXPECT_FALSE(layer->LoadModel("Models/missing.mdl"));
    EXPECT_EQ(layer->model, before);
}

// Cells per side and the window's first grid point, and the settings no count can hold.
TEST_F(VegetationLayerTest, Windows)
{
    Terrain* terrain = Make(64);
    auto* layer = new ProbeLayer(terrain);
    struct Case
    {
        float range, spacing;
        int32_t cells;
    };
    // The window is twice the view range wide: 2 * 300 / 8 = 75 cells per side. A part of a cell
    // counts as a whole one, so 2 * 50 / 8 = 12.5 gives 13.
    for (const Case& c :
         {Case{500, 4, 250}, Case{300, 8, 75}, Case{100, 8, 25}, Case{50, 2, 50}, Case{50, 8, 13}})
    {
        layer->SetViewRange(c.range);
        layer->spacing = c.spacing;
        int32_t cells = 0, count = 0;
        ASSERT_TRUE(layer->GetWindow(cells, count)) << c.range << " " << c.spacing;
        EXPECT_EQ(cells, c.cells) << c.range << " " << c.spacing;
        EXPECT_EQ(count, c.cells * c.cells);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Spacings that are zero, negative or NaN give no usable count, nor do ranges that are
    // infinite or NaN. A range of 1e9 at spacing 8 would need 2.5e8 cells per side, whose square
    // is far beyond 32 bits.
    for (auto [range, spacing] : {std::pair{300.0f, 0.0f},
                                  {300.0f, -1.0f},
                                  {300.0f, nan},
                                  {1e9f, 8.0f},
                                  {std::numeric_limits<float>::infinity(), 8.0f},
                                  {nan, 8.0f}})
    {
        layer->viewrange = range;
        layer->spacing = spacing;
        int32_t cells = 0, count = 0;
        EXPECT_FALSE(layer->GetWindow(cells, count)) << range << " " << spacing;
    }

    Camera* camera = Camera::Create();
    layer->spacing = 8;
    camera->SetPosition(224, 56, -500);
    // Half the window is taken from the camera's position in cells, and a fraction goes up: 224 /
    // 8 - 37.5 = -9.5 gives -9, and -500 / 8 - 37.5 gives exactly -100. The camera's height plays
    // no part.
    EXPECT_TRUE(Same(layer->GetGridOffset(camera, 75), Vec2(-9, -100)));
    camera->SetPosition(10, 0, -10);
    layer->spacing = 4;
    // Here 10 / 4 - 125 = -122.5 gives -122, and -10 / 4 - 125 = -127.5 gives -127.
    EXPECT_TRUE(Same(layer->GetGridOffset(camera, 250), Vec2(-122, -127)));
    Pivot* pivot = Pivot::Create();
    pivot->SetPosition(224, 0, -500);
    Camera* child = Camera::Create(pivot);
    // The child's local x and z are 0, so the expected offset, the same as for the first camera,
    // comes out only from its global position.
    child->SetPosition(0, 2, 0);
    layer->spacing = 8;
    EXPECT_TRUE(Same(layer->GetGridOffset(child, 75), Vec2(-9, -100)))
        << "a parented camera culls where it is";
}

// The box search against a brute-force scan, with the slope and height rule, and hostile boxes.
TEST_F(VegetationLayerTest, InstanceSearch)
{
    Terrain* terrain = MakeHills();
    auto* layer = new ProbeLayer(terrain);
    Model* box = MakeBoxModel(Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f));
    layer->SetModel(box);
    box->Release();
    layer->SetSpacing(8);
    layer->SetSlopeRange(0, 20);
    layer->SetHeightRange(0, 14);

    // A fixed seed repeats the same boxes on each run. The positions span 280 units against a
    // terrain 256 wide, so boxes beyond its edge occur as well.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-140.0f, 140.0f), height(0.0f, 20.0f), size(0.1f, 24.0f);
    int32_t hits = 0;
    for (int32_t i = 0; i < 1000; ++i)
    {
        const Vec3 min(place(random), height(random), place(random));
        const AABB query(min, min + Vec3(size(random), size(random), size(random)));
        std::vector<Mat4> found;
        const int32_t n = layer->GetInstancesInAABB(query, found, 0.1f);
        ASSERT_EQ(n, int32_t(found.size()));
        ASSERT_EQ(layer->IntersectsAABB(query, 0.1f), n > 0) << i;
        // Two extra cells are 16 units at this spacing. A turned instance reaches at most about
        // 0.71 * 1.25 = 0.88 sideways from its own position, so the brute-force count has ample
        // room.
        ASSERT_EQ(n, BruteForce(layer, query, 0.1f, 2)) << i;
        hits += n;
    }
    // Without enough hits the comparisons above would pass by agreeing on zero.
    EXPECT_GT(hits, 100);

    // Appended in walk order: x outer, z inner.
    std::vector<Mat4> found = {Mat4()};
    const AABB wide(Vec3(-60, -10, -60), Vec3(60, 100, 60));
    const int32_t n = layer->GetInstancesInAABB(wide, found, 0);
    ASSERT_GT(n, 4);
    ASSERT_EQ(found.size(), size_t(n) + 1) << "appended, not replaced";
    // Entry 0 is the matrix put in beforehand, so the first pair of instances is 1 and 2. Rounding
    // the position over the spacing recovers the grid index as long as the offset is under half a
    // cell: 3.88 / 8 = 0.485 still rounds to 0.
    for (size_t i = 2; i < found.size(); ++i)
    {
        const Vec3 a = found[i - 1].GetTranslation(), b = found[i].GetTranslation();
        EXPECT_TRUE(std::round(a.x / 8) < std::round(b.x / 8) ||
                    (std::round(a.x / 8) == std::round(b.x / 8) && std::round(a.z / 8) < std::round(b.z / 8)))
            << i;
    }
    EXPECT_FALSE(layer->IntersectsAABB(AABB(Vec3(-50, 100, -50), Vec3(50, 120, 50)), 0))
        << "above the terrain";

    // Hostile boxes end at once and find nothing.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const AABB& hostile :
         {AABB(Vec3(1e30f, 0, 0), Vec3(1e30f, 10, 8)), AABB(Vec3(-1e30f, 0, 0), Vec3(-1e30f, 10, 8)),
          AABB(Vec3(-inf, 0, 0), Vec3(0, 10, 8)), AABB(Vec3(0, 0, 0), Vec3(inf, 10, 8)),
          AABB(Vec3(nan, 0, 0), Vec3(0, 10, 8)), AABB(Vec3(0, 0, nan), Vec3(0, 10, 8))})
    {
        std::vector<Mat4> none;
        EXPECT_EQ(layer->GetInstancesInAABB(hostile, none, 0), 0) << hostile.min.x << " " << hostile.max.x;
    }
    layer->spacing = 0;
    EXPECT_FALSE(layer->IntersectsAABB(wide, 0));
    layer->spacing = 8;
    // At these indices the half-tile shift of z can leave the 32-bit range, and positions lie
    // about 1.7e10 units out. The height must still be a finite number.
    for (int32_t x : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
        for (int32_t z : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
            EXPECT_TRUE(std::isfinite(layer->GetInstanceMatrix(x, z).rows[3].y));
}

// The search as written with the engine's box transforms: the cheap cube, then the corners.
int32_t SearchByTransforms(VegetationLayer* layer, const AABB& box, float margin, std::vector<Mat4>& found)
{
    const AABB shape = layer->model->GetAABB(Entity::RecursiveAABB);
    // The farthest an instance is taken to reach sideways from its position: the full diagonal of
    // the box plus the distance of its centre from the origin, at the upper scale. A box 1 by 1
    // around the origin at scale 1.25 gives 1.41 * 1.25 = 1.77.
    const float reach =
        (std::hypot(shape.size.x, shape.size.z) + std::hypot(shape.center.x, shape.center.z)) *
        layer->scalerange.y;
    const float spacing = layer->spacing;
    // The extra half cell allows for the instance's offset from its grid point. For a box from x =
    // 10 to 12 with spacing 8 and reach 1.77, the walk runs from floor(1.03 - 0.5) = 0 to
    // ceil(1.72 + 0.5) = 3.
    const int64_t i0 = Math::ToInt(std::floor(double((box.min.x - reach) / spacing) - 0.5));
    const int64_t k0 = Math::ToInt(std::floor(double((box.min.z - reach) / spacing) - 0.5));
    const int64_t i1 = Math::ToInt(std::ceil(double((box.max.x + reach) / spacing) + 0.5));
    const int64_t k1 = Math::ToInt(std::ceil(double((box.max.z + reach) / spacing) + 0.5));
    int32_t n = 0;
    for (int64_t i = i0; i <= i1; ++i)
        for (int64_t k = k0; k <= k1; ++k)
        {
            const Mat4 m = layer->GetInstanceMatrix(int32_t(i), int32_t(k));
            if (!Transform::AABB(shape, m, Mat4(), false).IntersectsAABB(box, margin) ||
                !Transform::AABB(shape, m, Mat4(), true).IntersectsAABB(box, margin))
                continue;
            const Vec3 p = m.GetTranslation();
            const float slope = layer->terrain->GetSlope(p.x, p.z);
            // Written as a negated condition so that a NaN slope or height is rejected; testing
            // for values outside the range would let NaN through, since each comparison with it is
            // false.
            if (!(slope >= layer->sloperange.x && slope <= layer->sloperange.y &&
                  p.y >= layer->heightrange.x && p.y <= layer->heightrange.y))
                continue;
            found.push_back(m);
            ++n;
        }
    return n;
}

// Compares bit patterns, so a NaN equals a NaN with the same bits, while 0 and -0 differ. The ==
// operator would do the opposite in both cases, and the matrices compared here can hold NaN.
bool SameBits(const Mat4& a, const Mat4& b)
{
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            if (std::bit_cast<uint32_t>(a.rows[r][c]) != std::bit_cast<uint32_t>(b.rows[r][c]))
                return false;
    return true;
}

// The search finds, bit for bit, what moving the model's box with the engine's transforms finds,
// on ordinary settings and on ones that put infinities and NaN into the boxes: mirrored and flat
// scales, an off-centre model, cells so wide that the last ones lie at infinity, a terrain of
// infinite height, and tall instances on a tall terrain whose tops lie beyond the float range,
// with boxes reaching up to infinity.
TEST_F(VegetationLayerTest, SearchMatchesTheBoxTransforms)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float spacing;
        Vec2 scales;
        float height;
        Vec3 modelmin, modelmax;
        float across, margin;
        // A query reaching this high, for all or (0) none of the boxes.
        float top = 0;
    };
    // A non-zero across switches to far-out slabs, and a non-zero top replaces the upper end of
    // each box. With spacing 1e38, grid point 3 is still finite at 3e38 but point 4 is past the
    // float limit of about 3.4e38. In the last case a top of 3e38 at scale 1.25 is already 3.75e38
    // before the ground height is added.
    const Case cases[] = {
        {"ordinary", 8, Vec2(0.75f, 1.25f), 40, Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f), 0, 0.1f},
        {"off-centre model", 4, Vec2(0.5f, 2), 40, Vec3(2, 1, -3), Vec3(3.5f, 6, -1), 0, 2},
        {"mirrored scale", 6, Vec2(-1.5f, 1), 40, Vec3(-1, 0, -2), Vec3(1, 4, 2), 0, 0},
        {"flat scale", 8, Vec2(0, 0), 40, Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f), 0, 0.5f},
        {"cells at infinity", 1e38f, Vec2(0.75f, 1.25f), 40, Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f),
         2.4e38f, 0},
        {"infinite height", 8, Vec2(0.75f, 1.25f), inf, Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f), 0, 0.1f},
        {"infinite height, boxes to infinity", 8, Vec2(0.75f, 1.25f), inf, Vec3(-0.5f, 0, -0.5f),
         Vec3(0.5f, 3, 0.5f), 0, 0.1f, inf},
        {"tops beyond the float range", 8, Vec2(0.75f, 1.25f), 3e38f, Vec3(-0.5f, 2e38f, -0.5f),
         Vec3(0.5f, 3e38f, 0.5f), 0, 0.1f, inf},
    };
    std::mt19937 random(11);
    for (const Case& c : cases)
    {
        Terrain* terrain = MakeHills();
        // Replaces the height of 40 given by MakeHills; the samples stay the same, so the cases
        // differ in scale and not in the shape of the ground.
        terrain->SetScale(4, c.height, 4);
        auto* layer = new ProbeLayer(terrain);
        Model* model = MakeBoxModel(c.modelmin, c.modelmax);
        layer->SetModel(model);
        model->Release();
        layer->SetSpacing(c.spacing);
        layer->SetScaleRange(c.scales.x, c.scales.y);
        // Slope and height are opened wide so that the box tests decide the result.
        layer->SetSlopeRange(0, 90);
        layer->SetHeightRange(-inf, inf);
        std::uniform_real_distribution<float> place(-140.0f, 140.0f), height(-10.0f, 60.0f),
            size(0.1f, 24.0f);
        int32_t hits = 0;
        for (int32_t i = 0; i < 300; ++i)
        {
            // Far out, slabs across every row of cells, some reaching the cells at infinity.
            const float x = c.across + place(random) * 6e35f;
            // With across at 2.4e38 the slabs start between about 1.56e38 and 3.24e38, and the
            // 1e37 added to their width still leaves the upper end finite. In z they run from
            // -2e38 to 2e38, across the rows of cells on both sides of zero.
            const Vec3 min =
                c.across != 0 ? Vec3(x, -5, -2e38f) : Vec3(place(random), height(random), place(random));
            Vec3 max = c.across != 0 ? Vec3(x + 1e37f, 5, 2e38f)
                                     : min + Vec3(size(random), size(random), size(random));
            if (c.top != 0)
                max.y = c.top;
            const AABB query(min, max);
            std::vector<Mat4> found, expected;
            const int32_t n = layer->GetInstancesInAABB(query, found, c.margin);
            ASSERT_EQ(n, SearchByTransforms(layer, query, c.margin, expected)) << c.name << " " << i;
            ASSERT_EQ(found.size(), expected.size());
            for (size_t k = 0; k < found.size(); ++k)
                ASSERT_TRUE(SameBits(found[k], expected[k])) << c.name << " " << i << " " << k;
            ASSERT_EQ(layer->IntersectsAABB(query, c.margin), n > 0) << c.name << " " << i;
            hits += n;
        }
        // Each case must find something, or equal empty results would prove nothing about its
        // unusual values.
        EXPECT_GT(hits, 0) << c.name;
        // Released in each round so that the next case starts with a new terrain whose first layer
        // again has seed 0.
        layer->Release();
        terrain->Release();
    }
}

// A scale range far beyond any drawable size is kept as set, and the search for instances near a
// box still ends: it walks no farther out than the culling window is wide.
TEST_F(VegetationLayerTest, AHugeScaleRangeEndsTheSearch)
{
    Terrain* terrain = MakeHills();
    auto* layer = new ProbeLayer(terrain);
    Model* model = MakeBoxModel(Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 3, 0.5f));
    layer->SetModel(model);
    model->Release();
    // At the default spacing of 4 this makes the window 2 * 40 / 4 = 20 cells wide, a small bound
    // for the walk.
    layer->SetViewRange(40);
    layer->SetSlopeRange(0, 90);
    // Taken at face value, this scale gives a reach of about 1.4e20 units or 3.5e19 cells, more
    // than a 64-bit counter can hold, so a walk without a bound would not end.
    layer->SetScaleRange(1, 1e20f);
    EXPECT_EQ(layer->scalerange.y, 1e20f);
    std::vector<Mat4> found;
    EXPECT_GT(layer->GetInstancesInAABB(AABB(Vec3(-2, -100, -2), Vec3(2, 100, 2)), found, 0), 0);
    // The search must still find instances under the bound, also for a box away from the origin.
    EXPECT_TRUE(layer->IntersectsAABB(AABB(Vec3(10, -100, 10), Vec3(12, 100, 12)), 0));
    layer->Release();
    terrain->Release();
}

} // namespace

} // namespace Tandrevel
