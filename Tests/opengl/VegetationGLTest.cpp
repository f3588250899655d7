#include "BoxModel.h"
#include "GLCallCounter.h"
#include "GLTest.h"
#include "Image.h"
#include "VegetationLayerSample.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "brushes/ConvexHull.h"
#include "brushes/Face.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/FeedbackBuffer.h"
#include "graphics/FeedbackQuery.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2Shader.h"
#include "opengl/OpenGL2Texture.h"
#include "opengl/OpenGL4Shader.h"
#include "physics/Shape.h"
#include "platform/FileSystem.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainPatch.h"
#include "terrain/VegetationRecord.h"

#include "TempFolder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// The sample's layer with its records in reach.
class ProbeLayer : public VegetationLayerSample
{
public:
    using VegetationLayer::GetWindow;
    using VegetationLayerSample::VegetationLayerSample;

    VegetationRecord* Own(Camera* camera) { return VegetationRecord::Find(this, camera, nullptr); }
    VegetationRecord* Counts(Camera* camera, Context* context)
    {
        return VegetationRecord::Find(this, camera, context);
    }
};

// The layer on the OpenGL driver, in the build folder with the engine's vegetation shaders, on a
// hilly 64 terrain (cell 4, height 40) with a ramp, whose height and normal maps the test fills
// itself.
class VegetationGLTest : public GLTest
{
protected:
    OpenGL2Context* context = nullptr;
    World* world = nullptr;
    Terrain* terrain = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        context = OpenContext(160, 120);
        ASSERT_NE(context, nullptr);
        world = World::Create();
        // The cameras' clipmaps at the smallest size: the terrain's texture is no part of what
        // these tests look at, and each camera's levels of the default size made and cleared
        // several hundred megabytes.
        world->SetTerrainQuality(0);
        terrain = Terrain::Create(64);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(4, 40, 4);
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
            {
                double h =
                    0.3 + 0.15 * std::sin(x * 0.3) * std::cos(z * 0.25) + (x > 40 ? (x - 40) * 0.03 : 0.0);
                terrain->heights[size_t(z) * 64 + size_t(x)] = uint16_t(std::clamp(h, 0.0, 1.0) * 65535.0);
            }
        FillMaps();
    }

    void TearDown() override
    {
        if (world)
            world->Release();
        World::SetCurrent(nullptr);
        OpenGL::CheckError();
        GLTest::TearDown();
    }

    // The heights into the height map, and each texel's normal as n * 0.5 + 0.5 into the normal map.
    void FillMaps() { FillMaps(terrain); }

    static void FillMaps(Terrain* terrain)
    {
        terrain->heightmap->SetPixels(terrain->heights);
        std::vector<uint8_t> texels(64 * 64 * 4);
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
            {
                const Vec3 n = terrain->GetTexelNormal(x, z);
                uint8_t* t = &texels[(size_t(z) * 64 + size_t(x)) * 4];
                t[0] = uint8_t(std::lround((n.x * 0.5f + 0.5f) * 255.0f));
                t[1] = uint8_t(std::lround((n.y * 0.5f + 0.5f) * 255.0f));
                t[2] = uint8_t(std::lround((n.z * 0.5f + 0.5f) * 255.0f));
                t[3] = 255;
            }
        terrain->normalmap->SetPixels(texels.data());
    }

    // A box model from min to max in the given colour on a white texture.
    static Model* MakeBox(const Vec3& min, const Vec3& max, const Vec4& color = Vec4(1, 0, 0, 1))
    {
        Model* model = MakeBoxModel(min, max);
        Material* material = Material::Create();
        material->SetColor(color);
        material->SetTexture(GraphicsDriver::GetCurrent()->GetWhiteTexture(), 0);
        model->GetSurface(0)->SetMaterial(material);
        material->Release();
        return model;
    }

    // A red post 2 wide and 4 high with a green marker standing out above it towards +x and +z:
    // a picture of it shows mirroring and turning.
    static Model* MakeMarkedPost()
    {
        Model* post = MakeBox(Vec3(-1, 0, -1), Vec3(1, 4, 1));
        Model* marker = MakeBox(Vec3(1.5f, 4.4f, 0.8f), Vec3(2.3f, 5.2f, 1.6f), Vec4(0, 1, 0, 1));
        marker->SetParent(post);
        return post;
    }

    static constexpr float MarkerX = 1.9f, MarkerY = 4.8f, MarkerZ = 1.2f;

    // The marked post every spacing units on any slope, drawn as billboards from 10 units out to 150.
    ProbeLayer* MarkedPostBillboards(float spacing)
    {
        auto* layer = new ProbeLayer(terrain);
        Model* post = MakeMarkedPost();
        layer->SetModel(post);
        post->Release();
        layer->SetSpacing(spacing);
        layer->SetViewRange(150);
        layer->SetBillboardDistance(10);
        layer->SetSlopeRange(0, 90);
        return layer;
    }

    ProbeLayer* MakeLayer(float spacing = 8, float range = 60, float width = 1)
    {
        auto* layer = new ProbeLayer(terrain);
        Model* box = MakeBox(Vec3(-0.5f * width, 0, -0.5f * width), Vec3(0.5f * width, 3, 0.5f * width));
        layer->SetModel(box);
        box->Release();
        layer->SetSpacing(spacing);
        layer->SetViewRange(range);
        layer->SetBillboardDistance(15);
        layer->SetSlopeRange(0, 60);
        return layer;
    }

    // A list as the graphics card wrote it: the count of its query, read in the query's own
    // context (a frame culls in the background context), and its ids.
    std::vector<uint32_t> ReadList(VegetationLayer* layer, Camera* camera, int32_t list)
    {
        VegetationRecord* own = VegetationRecord::Find(layer, camera, nullptr);
        VegetationRecord* counts = nullptr;
        for (VegetationRecord* record : layer->records)
            if (record->camera == camera && record->context)
                counts = record;
        EXPECT_NE(own, nullptr);
        EXPECT_NE(counts, nullptr);
        if (!own || !counts)
            return {};
        GLuint count = 0;
        static_cast<OpenGL2Context*>(counts->context)
            ->RunGLCurrent(
                [&] { glGetQueryObjectuiv(counts->queries[list]->GetName(), GL_QUERY_RESULT, &count); });
        std::vector<uint32_t> ids(std::min<GLuint>(count, 65536));
        glBindBuffer(GL_TEXTURE_BUFFER, own->buffers[list]->GetName());
        glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(ids.size() * 4), ids.data());
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
        return ids;
    }

    // The candidates the processor keeps for the list, and those too close to a limit to call.
    struct Reference
    {
        std::set<uint32_t> kept;
        std::set<uint32_t> unsure;
    };

    static Reference Expected(ProbeLayer* layer, Camera* camera, int32_t list)
    {
        Reference reference;
        int32_t n = 0, count = 0;
        EXPECT_TRUE(layer->GetWindow(n, count));
        const Vec2 offset = layer->Own(camera)->gridoffset;
        const Vec3 eye = camera->GetViewer()->GetPosition(true);
        const AABB box = layer->model->GetAABB(Entity::LocalAABB);
        const float reach = layer->model->GetAABB(Entity::RecursiveAABB).radius * layer->scalerange.y;
        const Vec2 band = list == 0 ? Vec2(0, layer->billboarddistance + 2 * layer->fadelength + reach)
                                    : Vec2(layer->billboarddistance, layer->viewrange);
        for (int32_t c = 0; c < count; ++c)
        {
            const Mat4 m = layer->GetInstanceMatrix(int32_t(offset.x) + c % n, int32_t(offset.y) + c / n);
            const Vec3 p = m.GetTranslation();
            const float slope = layer->terrain->GetSlope(p.x, p.z);
            const float distance = (p - eye).Length();
            bool unsure =
                std::abs(slope - layer->sloperange.x) < 1 || std::abs(slope - layer->sloperange.y) < 1 ||
                std::abs(p.y - layer->heightrange.x) < 0.01f ||
                std::abs(p.y - layer->heightrange.y) < 0.01f || std::abs(distance - band.x) < 0.01f ||
                std::abs(distance - band.y) < 0.01f || std::abs(p.x) > 124 || std::abs(p.z) > 124;
            bool inside = slope >= layer->sloperange.x && slope <= layer->sloperange.y &&
                          p.y >= layer->heightrange.x && p.y <= layer->heightrange.y && distance >= band.x &&
                          distance <= band.y;
            for (Face* face : camera->frustum->faces)
            {
                float nearest = std::numeric_limits<float>::max();
                for (int32_t k = 0; k < 8; ++k)
                {
                    const Vec3 corner(k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                                      k & 4 ? box.max.z : box.min.z);
                    nearest =
                        std::min(nearest, face->plane.DistanceToPoint(Transform::Point(corner, m, Mat4())));
                }
                unsure = unsure || std::abs(nearest) < 0.01f;
                inside = inside && nearest <= 0;
            }
            if (unsure)
                reference.unsure.insert(uint32_t(c));
            else if (inside)
                reference.kept.insert(uint32_t(c));
        }
        return reference;
    }

    // Both lists against the processor's reference: every id below N and once, the same set.
    void ExpectListsMatch(ProbeLayer* layer, Camera* camera, const std::string& what)
    {
        int32_t n = 0, count = 0;
        layer->GetWindow(n, count);
        for (int32_t list = 0; list < 2; ++list)
        {
            const std::vector<uint32_t> ids = ReadList(layer, camera, list);
            std::set<uint32_t> got;
            for (uint32_t id : ids)
            {
                EXPECT_LT(id, uint32_t(count)) << what << " list " << list;
                EXPECT_TRUE(got.insert(id).second) << what << " list " << list << " twice: " << id;
            }
            const Reference reference = Expected(layer, camera, list);
            for (uint32_t id : reference.unsure)
                got.erase(id);
            EXPECT_EQ(got, reference.kept) << what << " list " << list;
            if (list == 0)
            {
                EXPECT_FALSE(reference.kept.empty()) << what;
            }
        }
    }
};

TEST_F(VegetationGLTest, GraphicsCardPlacesAsTheProcessor)
{
    ProbeLayer* layer = MakeLayer();
    Camera* perspective = Camera::Create();
    perspective->SetPosition(10, 30, -40);
    perspective->SetRotation(30, 20, 0);
    Camera* orthographic = Camera::Create();
    orthographic->SetProjectionMode(Camera::Orthographic);
    orthographic->SetZoom(1);
    orthographic->SetPosition(0, 30, 0);
    orthographic->SetRotation(90, 0, 0);
    Pivot* pivot = Pivot::Create();
    pivot->SetPosition(-60, 0, 30);
    Camera* parented = Camera::Create(pivot);
    parented->SetPosition(0, 25, 0);
    parented->SetRotation(20, 135, 0);
    DirectionalLight* light = DirectionalLight::Create();
    light->SetRotation(60, 30, 0);
    Camera* shadowcamera = Camera::Create();
    shadowcamera->SetPosition(40, 20, 40);
    light->shadowcamera = shadowcamera;
    const std::pair<Camera*, const char*> viewers[] = {{perspective, "perspective"},
                                                       {orthographic, "orthographic"},
                                                       {parented, "parented"},
                                                       {light, "light"}};
    for (auto [camera, name] : viewers)
    {
        layer->Cull(camera);
        ExpectListsMatch(layer, camera, name);
    }
    // Slope and height limits remove exactly the reference's points.
    layer->SetSlopeRange(0, 20);
    layer->SetHeightRange(0, 14);
    layer->Cull(perspective);
    ExpectListsMatch(layer, perspective, "ranges");
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VegetationGLTest, CullPassesAndCounters)
{
    ProbeLayer* layer = MakeLayer(8, 60);
    int32_t n = 0, count = 0;
    ASSERT_TRUE(layer->GetWindow(n, count));
    EXPECT_EQ(count, 15 * 15);
    Camera* first = Camera::Create();
    first->SetPosition(0, 30, -40);
    first->SetRotation(30, 0, 0);
    Camera* second = Camera::Create();
    second->SetPosition(60, 30, 60);
    second->SetRotation(30, 180, 0);

    world->statistics[World::VegetationCulled] = 0;
    layer->Cull(first);
    EXPECT_EQ(world->statistics[World::VegetationCulled], count);
    EXPECT_FALSE(glIsEnabled(GL_RASTERIZER_DISCARD)) << "discard is off afterwards";
    const std::vector<uint32_t> nearfirst = ReadList(layer, first, 0);
    const std::vector<uint32_t> farfirst = ReadList(layer, first, 1);
    layer->Cull(second);
    EXPECT_EQ(world->statistics[World::VegetationCulled], 2 * count);
    EXPECT_NE(layer->Own(first)->buffers[0], layer->Own(second)->buffers[0]);
    EXPECT_EQ(ReadList(layer, first, 0), nearfirst) << "a second camera leaves the first's lists";
    EXPECT_EQ(ReadList(layer, first, 1), farfirst);

    // With billboards off only the near pass runs, and Draw reads no far count.
    layer->billboardsenabled = false;
    layer->SetViewRange(20);
    layer->Cull(first);
    EXPECT_EQ(ReadList(layer, first, 1), farfirst) << "the far list keeps its last contents";
    world->statistics[World::VegetationDrawn] = 0;
    layer->Draw(first);
    OpenGL::CheckError();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A never-culled camera draws nothing.
    Camera* fresh = Camera::Create();
    world->statistics[World::VegetationDrawn] = 0;
    GLCallCounter::calls = 0;
    layer->Draw(fresh);
    EXPECT_EQ(GLCallCounter::calls, 0);
    EXPECT_EQ(world->statistics[World::VegetationDrawn], 0);
}

// Settings no cell count can hold: neither Cull nor Draw touches GL or a counter.
TEST_F(VegetationGLTest, NumbersNoCountHolds)
{
    ProbeLayer* layer = MakeLayer();
    Camera* camera = Camera::Create();
    camera->SetPosition(0, 30, -40);
    layer->Cull(camera);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto [spacing, range] : {std::pair{0.0f, 60.0f}, {-1.0f, 60.0f}, {nan, 60.0f}, {8.0f, 1e9f}})
    {
        layer->spacing = spacing;
        layer->viewrange = range;
        const int32_t culled = world->statistics[World::VegetationCulled];
        const int32_t drawn = world->statistics[World::VegetationDrawn];
        GLCallCounter::calls = 0;
        GLCallCounter::teximages = 0;
        layer->Cull(camera);
        layer->Draw(camera);
        EXPECT_EQ(GLCallCounter::calls, 0) << spacing << " " << range;
        EXPECT_EQ(world->statistics[World::VegetationCulled], culled);
        EXPECT_EQ(world->statistics[World::VegetationDrawn], drawn);
    }
}

// A record goes with the first of its layer, camera and context, with its GL objects.
TEST_F(VegetationGLTest, RecordsLiveAsLongAsTheirOwners)
{
    ProbeLayer* layer = MakeLayer();
    Camera* camera = Camera::Create();
    camera->SetPosition(0, 30, -40);
    layer->Cull(camera);
    VegetationRecord* own = layer->Own(camera);
    ASSERT_NE(own, nullptr);
    const GLuint buffers[2] = {own->buffers[0]->GetName(), own->buffers[1]->GetName()};
    const GLuint query = layer->Counts(camera, context)->queries[0]->GetName();
    EXPECT_TRUE(glIsBuffer(buffers[0]));
    EXPECT_TRUE(glIsQuery(query));

    // A second context gets its own queries and the camera new lists; the old ones go.
    OpenGL2Context* other = OpenContext(32, 32);
    ASSERT_NE(other, nullptr);
    layer->Cull(camera);
    ASSERT_NE(layer->Counts(camera, other), nullptr);
    EXPECT_NE(layer->Own(camera)->buffers[0]->GetName(), buffers[0]);
    EXPECT_FALSE(glIsBuffer(buffers[0]));
    EXPECT_FALSE(glIsBuffer(buffers[1]));
    const GLuint second = layer->Own(camera)->buffers[0]->GetName();
    windows.back()->Release();
    windows.pop_back();
    Context::SetCurrent(context);
    EXPECT_EQ(layer->Counts(camera, other), nullptr) << "the context took its records";
    ASSERT_NE(layer->Counts(camera, context), nullptr);

    // The camera takes the rest; a camera made at its address starts with nothing.
    camera->Release();
    EXPECT_EQ(layer->records.begin(), layer->records.end());
    EXPECT_FALSE(glIsBuffer(second));
    EXPECT_FALSE(glIsQuery(query));
    Camera* later = Camera::Create();
    EXPECT_EQ(layer->Own(later), nullptr);
    layer->Draw(later);

    // The layer takes its own.
    layer->Cull(later);
    const GLuint last = layer->Own(later)->buffers[0]->GetName();
    layer->Release();
    EXPECT_FALSE(glIsBuffer(last));
    EXPECT_EQ(later->vegetationrecords.begin(), later->vegetationrecords.end());
}

// The camera's frame culls every layer before its batches and draws them after; a frame after
// each order of release runs clean.
TEST_F(VegetationGLTest, FramesAndLifetimes)
{
    ProbeLayer* pines = MakeLayer(8, 60);
    ProbeLayer* grass = MakeLayer(2, 20);
    Camera* camera = Camera::Create();
    camera->SetPosition(0, 30, -40);
    camera->SetRotation(30, 0, 0);
    world->Render();
    int32_t n = 0, a = 0, b = 0;
    pines->GetWindow(n, a);
    grass->GetWindow(n, b);
    EXPECT_EQ(world->statistics[World::VegetationCulled], a + b);
    EXPECT_GT(world->statistics[World::VegetationDrawn], 0);

    grass->Release();
    world->Render();
    EXPECT_EQ(world->statistics[World::VegetationCulled], a);
    pines->AddRef();
    terrain->Release();
    terrain = nullptr;
    EXPECT_EQ(pines->terrain, nullptr);
    world->Render();
    EXPECT_EQ(world->statistics[World::VegetationCulled], 0) << "a world without a terrain culls nothing";
    pines->Cull(camera);
    pines->Draw(camera);
    pines->Release();
    world->Clear();
    world->Render();
    EXPECT_EQ(VegetationLayer::billboardworld, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A hidden terrain draws nothing: no patch reaches the frame and its vegetation is neither culled
// nor drawn. Shown again, it draws as before.
TEST_F(VegetationGLTest, HiddenTerrainDrawsNothing)
{
    ProbeLayer* layer = MakeLayer(8, 40, 3);
    layer->SetBillboardDistance(100);
    layer->billboardsenabled = false;
    Camera* camera = Camera::Create();
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(2);
    camera->SetRange(1, 200);
    camera->SetPosition(0, 60, 0);
    camera->SetRotation(90, 0, 0);
    world->Render();
    const int32_t culled = world->statistics[World::VegetationCulled];
    const int32_t drawn = world->statistics[World::VegetationDrawn];
    const int32_t polygons = world->statistics[World::Polygons];
    EXPECT_GT(culled, 0);
    EXPECT_GT(drawn, 0);
    EXPECT_GT(polygons, drawn * layer->model->GetSurface(0)->CountTriangles());
    terrain->Hide();
    world->Render();
    EXPECT_EQ(world->statistics[World::VegetationCulled], 0);
    EXPECT_EQ(world->statistics[World::VegetationDrawn], 0);
    EXPECT_EQ(world->statistics[World::Polygons], 0);
    terrain->Show();
    world->Render();
    EXPECT_EQ(world->statistics[World::VegetationCulled], culled);
    EXPECT_EQ(world->statistics[World::VegetationDrawn], drawn);
    EXPECT_EQ(world->statistics[World::Polygons], polygons);
}

// Straight down on red boxes with billboards off: red albedo where every kept instance stands,
// none half-way between instances, the counters by the model's triangles, and attribute 3 and
// the array buffer put back.
TEST_F(VegetationGLTest, DrawsTheModelsWhereTheyStand)
{
    ProbeLayer* layer = MakeLayer(8, 40, 3);
    layer->SetBillboardDistance(100);
    layer->billboardsenabled = false;
    // Only the boxes draw. The terrain's patches are entities of their own, hidden here while the
    // terrain and its vegetation show: at this zoom they take the coarsest mesh, whose ground lies
    // up to several units above the true elevation and would cover boxes.
    for (TerrainPatch* patch : terrain->patches)
        patch->Hide();
    Camera* camera = Camera::Create();
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(2);
    camera->SetRange(1, 200);
    camera->SetPosition(0, 60, 0);
    camera->SetRotation(90, 0, 0);
    camera->SetClearColor(0, 0, 0, 1);
    world->Render();
    const std::vector<uint32_t> ids = ReadList(layer, camera, 0);
    ASSERT_GT(ids.size(), 10u);
    const int32_t triangles = layer->model->GetSurface(0)->CountTriangles();
    EXPECT_EQ(world->statistics[World::VegetationDrawn], int32_t(ids.size()));
    EXPECT_GE(world->statistics[World::Polygons], triangles * int32_t(ids.size()));

    std::vector<uint8_t> pixels(160 * 120 * 4);
    context->GetPixels(pixels.data(), Buffer::Color);
    auto at = [&](const Vec3& screen)
    {
        const size_t x = size_t(std::clamp(int32_t(screen.x), 0, 159)),
                     y = size_t(std::clamp(int32_t(screen.y), 0, 119));
        const size_t i = (y * 160 + x) * 4;
        return std::vector<uint8_t>{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    const Vec2 offset = layer->Own(camera)->gridoffset;
    std::vector<Vec3> origins;
    for (uint32_t id : ids)
        origins.push_back(layer
                              ->GetInstanceMatrix(int32_t(offset.x) + int32_t(id % 10),
                                                  int32_t(offset.y) + int32_t(id / 10))
                              .GetTranslation());
    int32_t checked = 0;
    for (const Vec3& origin : origins)
    {
        const Vec3 screen = camera->Project(origin + Vec3(0, 3, 0));
        if (screen.x < 2 || screen.y < 2 || screen.x > 157 || screen.y > 117)
            continue;
        const std::vector<uint8_t> pixel = at(screen);
        EXPECT_GT(pixel[0], 20) << origin.x << " " << origin.z;
        EXPECT_LT(pixel[1], 8) << origin.x << " " << origin.z;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    for (size_t i = 0; i < origins.size(); ++i)
        for (size_t k = i + 1; k < origins.size(); ++k)
        {
            const Vec3 middle = (origins[i] + origins[k]) * 0.5f;
            bool clear = true;
            for (const Vec3& origin : origins)
                clear = clear && std::hypot(origin.x - middle.x, origin.z - middle.z) > 3.5f;
            const Vec3 screen = camera->Project(middle);
            if (clear && screen.x > 0 && screen.y > 0 && screen.x < 159 && screen.y < 119)
            {
                EXPECT_EQ(at(screen)[0], 0) << middle.x << " " << middle.z;
            }
        }

    // Outside a frame, in the window's context: the draw puts the instance attribute back.
    layer->Cull(camera);
    layer->Draw(camera);
    GLint enabled = 1, divisor = 1, buffer = 1;
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(divisor, 0);
    EXPECT_EQ(buffer, 0);
}

// Each side view of level 0 shows an off-centre marker where a camera at the view's yaw
// projects it, so a view taken at the wrong angle, or stored mirrored or upside down, shows.
TEST_F(VegetationGLTest, BillboardViewsAreTakenAtTheirYaws)
{
    Model* post = MakeMarkedPost();
    auto* layer = new ProbeLayer(terrain);
    layer->SetModel(post);
    post->Release();
    const int32_t size = VegetationLayer::BillboardSize;
    Texture* side = layer->billboardbuffers[0]->GetColorTexture(0);
    std::vector<uint8_t> level0(size_t(side->GetMipmapSize(0)));
    side->GetPixels(level0.data(), 0);
    const size_t width = size_t(size) * VegetationLayer::BillboardViews;
    auto green = [&](int32_t view, const Vec3& at)
    {
        const size_t x = size_t(view * size + std::clamp(int32_t(at.x), 0, size - 1));
        const uint8_t* texel = &level0[(size_t(std::clamp(int32_t(at.y), 0, size - 1)) * width + x) * 4];
        return texel[1] > 150 && texel[0] < 60;
    };

    // The billboard camera's framing: the box's centre from r + 1 away, r across the view.
    const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
    Buffer* frame = Buffer::Create(size, size, 1, 1, 0);
    ASSERT_NE(frame, nullptr);
    frame->Enable();
    Camera* shot = Camera::Create();
    shot->SetProjectionMode(Camera::Orthographic);
    shot->SetZoom(float(size) / (2.0f * box.radius));
    for (int32_t view = 0; view < VegetationLayer::BillboardViews; ++view)
    {
        shot->SetRotation(0, -22.5f * float(view), 0);
        shot->SetPosition(box.center);
        shot->Move(0, 0, -box.radius - 1.0f);
        const Vec3 at = shot->Project(Vec3(MarkerX, MarkerY, MarkerZ));
        EXPECT_TRUE(green(view, at)) << view << " at " << at.x << " " << at.y;
        // Upside down, or mirrored across the view's middle where it stands clear of it, the
        // marker is not there.
        EXPECT_FALSE(green(view, Vec3(at.x, float(size) - at.y, 0))) << view;
        if (std::abs(at.x - 0.5f * float(size)) > shot->GetZoom())
        {
            EXPECT_FALSE(green(view, Vec3(float(size) - at.x, at.y, 0))) << view;
        }
    }
    frame->Release();
    context->Enable();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A billboard seen along a view direction, from above at 30 degrees: the model's colour at its
// middle, and the normal of the box face the view shows head-on, in the drawing camera's space.
TEST_F(VegetationGLTest, BillboardsShowTheModelsColourAndNormal)
{
    ProbeLayer* layer = MarkedPostBillboards(40);
    for (TerrainPatch* patch : terrain->patches)
        patch->Hide();
    const Mat4 m = layer->GetInstanceMatrix(0, 0);
    const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
    const Vec3 centre = Transform::Point(box.center, m, Mat4());
    Camera* camera = Camera::Create();
    camera->SetRange(0.5f, 300);
    camera->SetZoom(4);
    camera->SetClearColor(0, 0, 0, 0);
    Camera* probe = Camera::Create();
    for (int32_t view : {0, 4, 8, 12})
    {
        // The direction billboard view l was taken along, turned with the instance, then tilted.
        probe->SetRotation(0, -22.5f * float(view), 0);
        const Vec3 taken = Transform::Vector(Vec3(0, 0, 1), probe, nullptr);
        Vec3 level = Transform::Vector(taken, m, Mat4());
        level.y = 0;
        level = level.Normalize();
        const Vec3 along =
            level * std::cos(Math::Radians(30.0f)) - Vec3(0, std::sin(Math::Radians(30.0f)), 0);
        camera->SetPosition(centre - along * 40.0f);
        camera->AlignToVector(along, 2);
        world->Render();

        std::vector<uint8_t> albedo(160 * 120 * 4), normals(160 * 120 * 4);
        camera->gbuffer->GetPixels(albedo.data(), Buffer::Color0);
        camera->gbuffer->GetPixels(normals.data(), Buffer::Color1);
        const size_t middle = (60 * 160 + 80) * 4;
        EXPECT_GT(albedo[middle], 60) << view;
        EXPECT_LT(albedo[middle + 1], 8) << view;
        EXPECT_LT(albedo[middle + 2], 8) << view;
        // The face seen head-on faces back along the level view direction.
        const Vec3 expected = Transform::Vector(-level, nullptr, camera).Normalize();
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(normals[middle + size_t(k)] / 255.0f * 2.0f - 1.0f, expected[k], 0.05f)
                << view << " component " << k;

        // The marker shows upright above the middle; seen across, where it stands.
        const Vec3 marker = camera->Project(Transform::Point(Vec3(MarkerX, MarkerY, MarkerZ), m, Mat4()));
        float sumx = 0, sumy = 0;
        int32_t count = 0;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160; ++x)
                if (const uint8_t* texel = &albedo[(size_t(y) * 160 + size_t(x)) * 4];
                    texel[1] > 60 && texel[0] < 30)
                {
                    sumx += float(x);
                    sumy += float(y);
                    ++count;
                }
        ASSERT_GT(count, 0) << view;
        EXPECT_LT(sumy / float(count), 60.0f) << view;
        if (view % 8 == 0)
        {
            EXPECT_NEAR(sumx / float(count), marker.x, 4.0f) << view;
            EXPECT_NEAR(sumy / float(count), marker.y, 4.0f) << view;
        }
    }

    // Straight from above the top view shows, with the marker where it stands.
    camera->SetPosition(centre + Vec3(0, 40, 0));
    camera->SetRotation(90, 0, 0);
    world->Render();
    std::vector<uint8_t> albedo(160 * 120 * 4);
    camera->gbuffer->GetPixels(albedo.data(), Buffer::Color0);
    const Vec3 middle = camera->Project(centre);
    const uint8_t* red = &albedo[(size_t(middle.y) * 160 + size_t(middle.x)) * 4];
    EXPECT_GT(red[0], 60);
    EXPECT_LT(red[1], 8);
    const Vec3 marker = camera->Project(Transform::Point(Vec3(MarkerX, MarkerY, MarkerZ), m, Mat4()));
    const uint8_t* green = &albedo[(size_t(marker.y) * 160 + size_t(marker.x)) * 4];
    EXPECT_GT(green[1], 60) << marker.x << " " << marker.y;
    EXPECT_LT(green[0], 30);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The billboard quads cover only the rectangle outside which their views are clear, at every
// level up to the coarsest their pixels can sample, and draw the same G-buffer as the whole
// quads, seen across and from above: the rectangles of the thin post leave most of the width
// out at level 0 and grow to the whole view by level 8, each holding the finer one.
TEST_F(VegetationGLTest, BillboardQuadsCoverOnlyTheirTree)
{
    ProbeLayer* layer = MarkedPostBillboards(12);
    for (TerrainPatch* patch : terrain->patches)
        patch->Hide();
    for (int32_t atlas = 0; atlas < 2; ++atlas)
        for (int32_t level = 1; level < VegetationLayer::BillboardLevels; ++level)
        {
            const Vec4 fine = layer->billboardoutlines[atlas][level - 1];
            const Vec4 coarse = layer->billboardoutlines[atlas][level];
            EXPECT_TRUE(coarse.x <= fine.x && coarse.y <= fine.y && coarse.z >= fine.z && coarse.w >= fine.w)
                << atlas << " " << level;
        }
    const Vec4 side = layer->billboardoutlines[0][0];
    EXPECT_GT(side.x, 0.1f);
    EXPECT_LT(side.z, 0.9f);
    EXPECT_GT(side.y, 0.05f);
    EXPECT_LT(side.w, 0.95f);
    for (int32_t atlas = 0; atlas < 2; ++atlas)
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_EQ(layer->billboardoutlines[atlas][8][k], k < 2 ? 0.0f : 1.0f) << atlas << " " << k;

    Camera* camera = Camera::Create();
    camera->SetRange(0.5f, 300);
    camera->SetZoom(2);
    camera->SetClearColor(0, 0, 0, 0);
    const Vec3 centre = Transform::Point(layer->model->GetAABB(Entity::RecursiveAABB).center,
                                         layer->GetInstanceMatrix(0, 0), Mat4());
    auto gbuffer = [&]
    {
        world->Render();
        std::vector<uint8_t> pixels(160 * 120 * 4 * 2);
        camera->gbuffer->GetPixels(pixels.data(), Buffer::Color0);
        camera->gbuffer->GetPixels(pixels.data() + 160 * 120 * 4, Buffer::Color1);
        return pixels;
    };
    for (const Vec3& angles : {Vec3(20, 30, 0), Vec3(89, 0, 0)})
    {
        camera->SetRotation(angles);
        camera->SetPosition(centre);
        camera->Move(0, 0, -30);
        const std::vector<uint8_t> fitted = gbuffer();
        Vec4 kept[2][VegetationLayer::BillboardLevels];
        for (int32_t atlas = 0; atlas < 2; ++atlas)
            for (int32_t level = 0; level < VegetationLayer::BillboardLevels; ++level)
            {
                kept[atlas][level] = layer->billboardoutlines[atlas][level];
                layer->billboardoutlines[atlas][level] = Vec4(0, 0, 1, 1);
            }
        const std::vector<uint8_t> whole = gbuffer();
        for (int32_t atlas = 0; atlas < 2; ++atlas)
            for (int32_t level = 0; level < VegetationLayer::BillboardLevels; ++level)
                layer->billboardoutlines[atlas][level] = kept[atlas][level];
        // The same pixels drawn; a value may move by the rounding of the texture coordinates,
        // interpolated over the smaller quad, at most as far as a reference image allows.
        int32_t drawn = 0, covered = 0, differing = 0;
        for (size_t i = 0; i < whole.size(); ++i)
        {
            if (i % 4 == 3 && i < whole.size() / 2)
            {
                drawn += whole[i] > 0 ? 1 : 0;
                covered += (whole[i] > 0) != (fitted[i] > 0) ? 1 : 0;
            }
            differing += std::abs(int32_t(whole[i]) - int32_t(fitted[i])) > 2 ? 1 : 0;
        }
        EXPECT_GT(drawn, 50) << angles.x;
        EXPECT_EQ(covered, 0) << angles.x;
        EXPECT_EQ(differing, 0) << angles.x;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A tuft of blades one to three atlas texels wide and a solid post whose texture's alpha is 123
// where it covers whole (as the pines' bark), each seen from the same camera and sun once as
// models and once as billboards: every pixel a billboard draws shows a colour the lit model
// shows, none near black, and the billboards cover at least half of what the models cover. A
// billboard that kept a sample's share of the clear showed its edges dark and lit from below, and
// a blade, being all edge, as a dark outline; one cut on the model's alpha lost the post.
TEST_F(VegetationGLTest, BillboardsShowTheModelsColoursToTheirEdges)
{
    for (TerrainPatch* patch : terrain->patches)
        patch->Hide();
    world->SetAmbientLight(0.3f, 0.3f, 0.3f);
    auto material = [](const Vec3& colour, uint8_t alpha)
    {
        Texture* texture = Texture::Create(4, 4, Texture::RGBA);
        std::vector<uint8_t> texels;
        for (int32_t i = 0; i < 16; ++i)
            texels.insert(texels.end(),
                          {uint8_t(std::lround(colour.x * 255)), uint8_t(std::lround(colour.y * 255)),
                           uint8_t(std::lround(colour.z * 255)), alpha});
        texture->SetPixels(texels.data());
        texture->BuildMipmaps();
        Material* made = Material::Create();
        made->SetTexture(texture, 0);
        texture->Release();
        return made;
    };
    auto tuft = [&]
    {
        Material* green = material(Vec3(0.3f, 0.75f, 0.2f), 255);
        const Vec2 places[7] = {{-0.7f, -0.2f}, {-0.4f, 0.5f},   {-0.1f, -0.6f}, {0.1f, 0.1f},
                                {0.35f, 0.65f}, {0.55f, -0.35f}, {0.7f, 0.3f}};
        Model* root = nullptr;
        for (const Vec2& p : places)
        {
            Model* blade =
                MakeBoxModel(Vec3(p.x - 0.05f, 0, p.y - 0.05f), Vec3(p.x + 0.05f, 2.4f, p.y + 0.05f));
            blade->GetSurface(0)->SetMaterial(green);
            if (root)
                blade->SetParent(root);
            else
                root = blade;
        }
        green->Release();
        return root;
    };
    auto post = [&]
    {
        Material* bark = material(Vec3(0.6f, 0.4f, 0.25f), 123);
        Model* model = MakeBoxModel(Vec3(-0.8f, 0, -0.8f), Vec3(0.8f, 2.4f, 0.8f));
        model->GetSurface(0)->SetMaterial(bark);
        bark->Release();
        return model;
    };

    for (const bool blades : {true, false})
    {
        const std::string what = blades ? "blades" : "post";
        auto* layer = new ProbeLayer(terrain);
        Model* model = blades ? tuft() : post();
        layer->SetModel(model);
        model->Release();
        layer->SetSpacing(40);
        layer->SetViewRange(150);
        layer->SetSlopeRange(0, 90);
        layer->SetColorRange(1, 1);
        layer->SetShadowMode(0);
        const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
        const Vec3 centre = Transform::Point(box.center, layer->GetInstanceMatrix(0, 0), Mat4());

        // About 45 pixels across the view's width, so the blades sample levels 2 and 3 of the
        // atlas, where they are 1 to 2 texels wide; the sun shines along the view, lighting every
        // face the camera sees. Each direction is drawn as models, then as billboards.
        Camera* camera = Camera::Create();
        camera->SetRange(0.5f, 300);
        camera->SetZoom(4);
        camera->SetClearColor(1, 0, 1, 1);
        DirectionalLight* sun = DirectionalLight::Create();
        const float yaws[3] = {20, 120, 250};
        std::vector<Image> frames[2];
        for (const float yaw : yaws)
        {
            const Vec3 along = Vec3(std::sin(Math::Radians(yaw)), 0, std::cos(Math::Radians(yaw))) *
                                   std::cos(Math::Radians(30.0f)) -
                               Vec3(0, std::sin(Math::Radians(30.0f)), 0);
            camera->SetPosition(centre - along * (2.0f * box.radius * 4.0f * 60.0f / 45.0f));
            camera->AlignToVector(along, 2);
            sun->AlignToVector(along, 2);
            for (int32_t billboards = 0; billboards < 2; ++billboards)
            {
                layer->SetBillboardDistance(billboards ? 1.0f : 1000.0f);
                context->Enable();
                world->Render();
                frames[billboards].push_back(Image::Read(context));
            }
        }
        auto drawn = [](const Image& image, size_t i)
        {
            const uint8_t* p = &image.pixels[i * 4];
            return !(p[0] > 250 && p[1] < 5 && p[2] > 250);
        };
        auto dark = [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 40; };
        // The model's colours as the sun lights its faces: the range of each channel over every
        // pixel the models draw from all three directions.
        int32_t low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
        std::vector<int32_t> counts[2];
        for (const Image& image : frames[0])
        {
            counts[0].push_back(0);
            for (size_t i = 0; i < image.pixels.size() / 4; ++i)
                if (drawn(image, i))
                {
                    const uint8_t* p = &image.pixels[i * 4];
                    ++counts[0].back();
                    EXPECT_FALSE(dark(p)) << what << " model at " << i % 160 << ", " << i / 160;
                    for (int32_t k = 0; k < 3; ++k)
                    {
                        low[k] = std::min<int32_t>(low[k], p[k]);
                        high[k] = std::max<int32_t>(high[k], p[k]);
                    }
                }
            ASSERT_GT(counts[0].back(), 150) << what;
        }
        for (size_t f = 0; f < 3; ++f)
        {
            const Image& image = frames[1][f];
            int32_t count = 0, darkened = 0, outside = 0;
            for (size_t i = 0; i < image.pixels.size() / 4; ++i)
                if (drawn(image, i))
                {
                    const uint8_t* p = &image.pixels[i * 4];
                    ++count;
                    darkened += dark(p) ? 1 : 0;
                    bool inside = true;
                    for (int32_t k = 0; k < 3; ++k)
                        inside = inside && p[k] >= low[k] - 12 && p[k] <= high[k] + 12;
                    outside += inside ? 0 : 1;
                }
            const std::string where = what + " at yaw " + std::to_string(int32_t(yaws[f]));
            EXPECT_EQ(darkened, 0) << where << " of " << count << " pixels";
            EXPECT_EQ(outside, 0) << where << " of " << count << " pixels";
            // A side view shows no top face, and blades overlap differently in the view nearest
            // the camera's direction; but half at least of what the models cover.
            EXPECT_GT(count, counts[0][f] / 2) << where;
        }
        sun->Release();
        camera->Release();
        layer->Release();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Counts above the list's capacity draw the capacity; a light's draw counts shadow polygons.
TEST_F(VegetationGLTest, CountsAndCapacity)
{
    ProbeLayer* layer = MakeLayer(0.5f, 100);
    layer->SetBillboardDistance(1000);
    layer->SetSlopeRange(0, 90);
    Camera* camera = Camera::Create();
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(0.5f);
    camera->SetRange(1, 500);
    camera->SetPosition(0, 100, 0);
    camera->SetRotation(90, 0, 0);
    layer->Cull(camera);
    world->statistics[World::VegetationDrawn] = 0;
    world->statistics[World::Polygons] = 0;
    layer->Draw(camera);
    EXPECT_EQ(world->statistics[World::VegetationDrawn], 65536);
    EXPECT_EQ(world->statistics[World::Polygons], 65536 * 12);

    layer->SetViewRange(20);
    layer->SetSpacing(4);
    DirectionalLight* light = DirectionalLight::Create();
    light->shadowcamera = camera;
    layer->Cull(light);
    world->statistics[World::Polygons] = 0;
    world->statistics[World::ShadowPolygons] = 0;
    world->statistics[World::VegetationDrawn] = 0;
    layer->Draw(light);
    EXPECT_EQ(world->statistics[World::Polygons], 0);
    EXPECT_EQ(world->statistics[World::ShadowPolygons], 12 * world->statistics[World::VegetationDrawn]);
    EXPECT_GT(world->statistics[World::VegetationDrawn], 0);
}

// The atlases after SetModel: each side view and the top view show the box where the view's
// middle is and nothing at its corner; level 8 holds one lit pixel per view.
TEST_F(VegetationGLTest, BillboardAtlases)
{
    ProbeLayer* layer = MakeLayer();
    EXPECT_EQ(World::GetCurrent(), world);
    EXPECT_EQ(Buffer::GetCurrent(), context);
    EXPECT_TRUE(layer->model->hidden);
    for (int32_t i = 0; i < layer->model->CountSurfaces(); ++i)
        EXPECT_EQ(layer->model->GetSurface(i)->material, nullptr) << i;
    Texture* side = layer->billboardbuffers[0]->GetColorTexture(0);
    Texture* top = layer->billboardbuffers[1]->GetColorTexture(0);
    std::vector<uint8_t> level0(size_t(side->GetMipmapSize(0)));
    side->GetPixels(level0.data(), 0);
    for (int32_t view = 0; view < 16; ++view)
    {
        const uint8_t* middle = &level0[(128 * 4096 + size_t(view) * 256 + 128) * 4];
        const uint8_t* corner = &level0[(2 * 4096 + size_t(view) * 256 + 2) * 4];
        EXPECT_GT(middle[0], 200) << view;
        EXPECT_EQ(middle[3], 255) << view;
        EXPECT_EQ(corner[3], 0) << view;
    }
    std::vector<uint8_t> level8(size_t(side->GetMipmapSize(8)));
    side->GetPixels(level8.data(), 8);
    int32_t lit = 0;
    for (size_t i = 3; i < level8.size(); i += 4)
        lit += level8[i] > 0 ? 1 : 0;
    EXPECT_EQ(lit, 16);
    std::vector<uint8_t> above(size_t(top->GetMipmapSize(0)));
    top->GetPixels(above.data(), 0);
    // The top view is framed by the larger horizontal size: the square footprint fills it.
    EXPECT_GT(above[(128 * 256 + 128) * 4], 200);
    EXPECT_EQ(above[(2 * 256 + 2) * 4 + 3], 255);

    // A model without size renders no view and leaves every level clear.
    Model* point = Model::Create();
    layer->SetModel(point);
    point->Release();
    side->GetPixels(level0.data(), 0);
    EXPECT_TRUE(std::all_of(level0.begin(), level0.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The texture bound to unit 8 of the context, with the active unit left as it was.
GLuint BoundAtUnitEight()
{
    GLint active = 0, name = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE8);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GLenum(active));
    return GLuint(name);
}

// While it lives, every instanced draw the engine makes records the texture on unit 8 just before
// it draws.
struct UnitEightAtDraws
{
    static inline std::vector<GLuint> bound;
    static inline PFNGLDRAWARRAYSINSTANCEDPROC arrays = nullptr;
    static inline PFNGLDRAWELEMENTSINSTANCEDPROC elements = nullptr;

    UnitEightAtDraws()
    {
        bound.clear();
        arrays = __glewDrawArraysInstanced;
        elements = __glewDrawElementsInstanced;
        __glewDrawArraysInstanced = &Arrays;
        __glewDrawElementsInstanced = &Elements;
    }
    ~UnitEightAtDraws()
    {
        __glewDrawArraysInstanced = arrays;
        __glewDrawElementsInstanced = elements;
    }
    UnitEightAtDraws(const UnitEightAtDraws&) = delete;
    UnitEightAtDraws& operator=(const UnitEightAtDraws&) = delete;

    static void GLAPIENTRY Arrays(GLenum mode, GLint first, GLsizei count, GLsizei instances)
    {
        bound.push_back(BoundAtUnitEight());
        arrays(mode, first, count, instances);
    }
    static void GLAPIENTRY Elements(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                    GLsizei instances)
    {
        bound.push_back(BoundAtUnitEight());
        elements(mode, count, type, indices, instances);
    }
};

// The engine's layer, made by its terrain, against the sample's on a twin terrain in another
// world with the same seed, settings, model and camera: every result is the same, the collide
// callbacks' faces included, but for the terrain's vegetation texture, which only the engine's
// layer binds to unit 8, at every draw of both passes. The engine's layer loads its copy shader
// only while it builds.
TEST_F(VegetationGLTest, EngineLayerMatchesTheSample)
{
    World* twinworld = World::Create();
    Terrain* twin = Terrain::Create(64);
    ASSERT_NE(twin, nullptr);
    twin->SetScale(4, 40, 4);
    std::copy(terrain->heights, terrain->heights + 64 * 64, twin->heights);
    FillMaps(twin);
    auto* sample = new ProbeLayer(twin);
    Camera* twincamera = Camera::Create();
    World::SetCurrent(world);
    VegetationLayer* engine = terrain->AddVegetationLayer();
    ASSERT_NE(terrain->vegetationtexture, nullptr);
    Camera* camera = Camera::Create();
    for (Camera* c : {camera, twincamera})
    {
        c->SetPosition(10, 30, -40);
        c->SetRotation(30, 20, 0);
    }

    Shader* copy = Shader::Load("Shaders/Vegetation/copybillboard.shader");
    ASSERT_NE(copy, nullptr);
    const int32_t copies = copy->GetRefCount();
    for (VegetationLayer* layer : {engine, static_cast<VegetationLayer*>(sample)})
    {
        Model* post = MakeMarkedPost();
        Shape* trunk = Shape::Box(0, 2, 0, 0, 0, 0, 2, 4, 2);
        post->SetShape(trunk);
        trunk->Release();
        layer->SetModel(post);
        post->Release();
        layer->SetSpacing(8);
        layer->SetViewRange(60);
        layer->SetBillboardDistance(15);
        layer->SetSlopeRange(0, 60);
    }
    EXPECT_EQ(copy->GetRefCount(), copies) << "the engine's layer holds no copy shader";
    copy->Release();

    EXPECT_EQ(engine->seed, sample->seed);
    EXPECT_EQ(engine->variationdata, sample->variationdata);
    std::vector<float> mine(4096), theirs(4096);
    engine->variationmap->GetPixels(mine.data());
    sample->variationmap->GetPixels(theirs.data());
    EXPECT_EQ(mine, theirs);
    for (int32_t x = -20; x <= 20; x += 3)
        for (int32_t z = -20; z <= 20; z += 5)
            EXPECT_EQ(engine->GetInstanceMatrix(x, z), sample->GetInstanceMatrix(x, z)) << x << " " << z;
    for (const AABB& box : {AABB(Vec3(-30, 0, -30), Vec3(30, 40, 30)), AABB(Vec3(5, 0, -3), Vec3(9, 40, 40))})
    {
        std::vector<Mat4> a, b;
        EXPECT_EQ(engine->GetInstancesInAABB(box, a, 0.1f), sample->GetInstancesInAABB(box, b, 0.1f));
        EXPECT_EQ(a, b);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(engine->IntersectsAABB(box, 0.1f), sample->IntersectsAABB(box, 0.1f));

        // Each class's collide callback answers the same faces.
        UserMeshCollideDesc mine, theirs;
        for (auto [desc, layer] :
             {std::pair{&mine, engine}, {&theirs, static_cast<VegetationLayer*>(sample)}})
        {
            desc->boxP0 = box.min;
            desc->boxP1 = box.max;
            desc->userData = layer;
        }
        VegetationLayer::Collide(&mine);
        VegetationLayerSample::CollideCallback(&theirs);
        EXPECT_EQ(mine.faceCount, int32_t(a.size()) * 12);
        EXPECT_EQ(mine.faceCount, theirs.faceCount);
        EXPECT_EQ(mine.vertexStrideInBytes, theirs.vertexStrideInBytes);
        EXPECT_EQ(engine->threadvertices[0], sample->threadvertices[0]);
        EXPECT_EQ(engine->threadfacesizes[0], sample->threadfacesizes[0]);
        EXPECT_EQ(engine->threadfaceindices[0], sample->threadfaceindices[0]);
    }

    Texture* other = terrain->heightmap;
    const GLuint vegetation = static_cast<OpenGL2Texture*>(terrain->vegetationtexture)->name;
    const GLuint placeholder = static_cast<OpenGL2Texture*>(other)->name;
    // At every draw of each pass: the culling pass's near and far captures, the drawing pass's
    // two model surfaces and its billboards.
    struct Pass
    {
        const char* what;
        std::function<void()> run;
        GLuint expected;
        size_t draws;
    };
    const Pass passes[] = {{"the sample's cull", [&] { sample->Cull(twincamera); }, placeholder, 2},
                           {"the sample's draw", [&] { sample->Draw(twincamera); }, placeholder, 3},
                           {"the engine's cull", [&] { engine->Cull(camera); }, vegetation, 2},
                           {"the engine's draw", [&] { engine->Draw(camera); }, vegetation, 3}};
    for (const Pass& pass : passes)
    {
        other->Bind(8);
        UnitEightAtDraws draws;
        pass.run();
        EXPECT_EQ(UnitEightAtDraws::bound, std::vector<GLuint>(pass.draws, pass.expected)) << pass.what;
        EXPECT_EQ(BoundAtUnitEight(), pass.expected) << pass.what;
    }
    for (int32_t list = 0; list < 2; ++list)
    {
        const std::vector<uint32_t> ids = ReadList(engine, camera, list);
        EXPECT_EQ(ids, ReadList(sample, twincamera, list)) << list;
        EXPECT_FALSE(ids.empty()) << list;
    }

    for (int32_t atlas = 0; atlas < 2; ++atlas)
        for (int32_t t = 0; t < 3; ++t)
            for (int32_t level = 0; level < 9; ++level)
            {
                Texture* a = engine->billboardbuffers[atlas]->GetColorTexture(t);
                Texture* b = sample->billboardbuffers[atlas]->GetColorTexture(t);
                std::vector<uint8_t> pa(size_t(a->GetMipmapSize(level))), pb(size_t(b->GetMipmapSize(level)));
                a->GetPixels(pa.data(), level);
                b->GetPixels(pb.data(), level);
                EXPECT_TRUE(pa == pb) << "atlas " << atlas << " texture " << t << " level " << level;
            }
    engine->Release();
    twinworld->Release();
    World::SetCurrent(world);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The generated models load, the pine with its collision cylinder, and the culling program
// captures "transformfeedback0".
TEST_F(VegetationGLTest, GeneratedModelsAndShaders)
{
    for (const char* path : {"Fennowick/Models/Pine-9m-Fresh/vegetation_pines_fresh_pine9m.mdl",
                             "Fennowick/Models/bush-needles-c/bush-needles-c.mdl",
                             "Fennowick/Models/grass-and-grass-dry/grass.mdl"})
    {
        Model* model = Model::Load(path);
        ASSERT_NE(model, nullptr) << path;
        const AABB box = model->GetAABB(Entity::RecursiveAABB);
        EXPECT_NEAR(box.min.y, 0.0f, 0.3f) << path;
        model->Release();
    }
    Model* pine = Model::Load("Fennowick/Models/Pine-9m-Fresh/vegetation_pines_fresh_pine9m.mdl");
    ASSERT_NE(pine, nullptr);
    EXPECT_NEAR(pine->GetAABB(Entity::RecursiveAABB).max.y, 9.0f, 0.5f);
    Shape* shape = pine->GetShape();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->kind, Shape::CylinderKind);
    EXPECT_NEAR(shape->aabb.min.y, 0.0f, 0.05f);
    EXPECT_NEAR(shape->aabb.max.y, 9.0f, 0.05f);
    EXPECT_LT(shape->aabb.size.x, 1.0f);
    EXPECT_LT(shape->aabb.size.z, 1.0f) << "a trunk, not a disc";
    pine->Release();

    auto* layer = new ProbeLayer(terrain);
    auto* cull = dynamic_cast<OpenGL4Shader*>(layer->cullshader);
    ASSERT_NE(cull, nullptr);
    GLint varyings = 0;
    glGetProgramiv(cull->program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    ASSERT_EQ(varyings, 1);
    char name[64] = {};
    GLsizei length = 0, size = 0;
    GLenum type = 0;
    glGetTransformFeedbackVarying(cull->program, 0, sizeof name, &length, &size, &type, name);
    EXPECT_EQ(std::string(name), "transformfeedback0");
    EXPECT_EQ(type, GLenum(GL_UNSIGNED_INT));
    for (Shader* shader :
         {layer->diffuseshader, layer->copyShader, layer->billboardsurface->material->GetShader(0)})
        EXPECT_NE(shader, nullptr);
}

// Test shaders in place of the culling and drawing shaders, each using every uniform of its pass so
// that all of them can be read back: the culling one keeps every candidate, the drawing ones draw
// whatever they are given.
struct UniformProbe
{
    std::string declarations;
    std::string uses;

    explicit UniformProbe(const std::vector<std::pair<std::string, std::string>>& uniforms)
    {
        for (const auto& [type, name] : uniforms)
        {
            declarations += "uniform " + type + " " + name + ";\n";
            uses += type == "float" || type == "int" ? "    f += float(" + name + ");\n"
                                                     : "    f += dot(" + name + ", " + type + "(1.0));\n";
        }
    }
};

const std::vector<std::pair<std::string, std::string>> CullUniforms = {{"vec4", "frustumplane0"},
                                                                       {"vec4", "frustumplane1"},
                                                                       {"vec4", "frustumplane2"},
                                                                       {"vec4", "frustumplane3"},
                                                                       {"vec4", "frustumplane4"},
                                                                       {"vec4", "frustumplane5"},
                                                                       {"vec3", "aabbmin"},
                                                                       {"vec3", "aabbmax"},
                                                                       {"vec2", "scalerange"},
                                                                       {"vec3", "aabboffset"},
                                                                       {"float", "TerrainSize"},
                                                                       {"float", "TerrainHeight"},
                                                                       {"float", "TerrainResolution"},
                                                                       {"float", "CellResolution"},
                                                                       {"float", "Density"},
                                                                       {"float", "BillboardDistance"},
                                                                       {"vec2", "InstanceOffset"},
                                                                       {"int", "VBOSize"},
                                                                       {"int", "NumInstances"},
                                                                       {"vec2", "sloperange"},
                                                                       {"vec2", "heightrange"},
                                                                       {"vec2", "gridoffset"},
                                                                       {"int", "density"},
                                                                       {"float", "variationmapresolution"},
                                                                       {"vec3", "cameraposition"},
                                                                       {"vec2", "viewrange"}};

// The uniforms both drawing passes take.
const std::vector<std::pair<std::string, std::string>> DrawUniforms = {{"vec2", "colorrange"},
                                                                       {"vec2", "scalerange"},
                                                                       {"vec2", "faderange"},
                                                                       {"float", "TerrainHeight"},
                                                                       {"float", "TerrainResolution"},
                                                                       {"float", "TerrainSize"},
                                                                       {"float", "CellResolution"},
                                                                       {"vec2", "gridoffset"},
                                                                       {"float", "Density"},
                                                                       {"vec2", "InstanceOffset"},
                                                                       {"float", "variationmapresolution"},
                                                                       {"vec3", "cameraposition"}};

const std::vector<std::pair<std::string, std::string>> ModelUniforms = {{"int", "density"}};

const std::vector<std::pair<std::string, std::string>> BillboardUniforms = {
    {"float", "viewrange"},         {"float", "billboardviews"},    {"vec3", "aabboffset"},
    {"float", "billboardvscale"},   {"vec3", "billboardscale"},     {"vec3", "positionoffset"},
    {"float", "BillboardDistance"}, {"int", "cameraprojectionmode"}};

std::string DrawingProbe(std::vector<std::pair<std::string, std::string>> uniforms)
{
    uniforms.insert(uniforms.begin(), DrawUniforms.begin(), DrawUniforms.end());
    const UniformProbe probe(uniforms);
    return "@OpenGL4.Vertex\n#version 400\nin vec3 vertex_position;\nin uint vertex_texcoords1;\n" +
           probe.declarations + "void main()\n{\n    float f = float(vertex_texcoords1);\n" + probe.uses +
           "    gl_Position = vec4(vertex_position * (1.0 + f * 1e-30), 1.0);\n}\n"
           "@OpenGL4.Fragment\n#version 400\nout vec4 fragData0;\nout vec4 fragData1;\nout vec4 fragData2;\n"
           "void main()\n{\n    fragData0 = vec4(1.0);\n    fragData1 = vec4(0.5);\n    fragData2 = "
           "vec4(0.0);\n}\n";
}

// Every uniform of the culling pass and of both drawing passes, read back from the programs, is
// what the tables give, and the culling pass has the three maps on units 5 to 7.
TEST_F(VegetationGLTest, UniformsReadBackAsWritten)
{
    const std::filesystem::path shaders = std::filesystem::current_path() / "Shaders";
    const std::filesystem::path previous = std::filesystem::current_path();
    TempFolder folder;
    const std::filesystem::path root = folder.Path();
    std::filesystem::create_directories(root / "Shaders/Vegetation");
    std::filesystem::create_directory_symlink(shaders / "Model", root / "Shaders/Model");
    std::filesystem::create_directory_symlink(shaders / "Lighting", root / "Shaders/Lighting");
    std::filesystem::create_directory_symlink(previous / "Materials", root / "Materials");
    std::filesystem::copy_file(shaders / "Vegetation/copybillboard.shader",
                               root / "Shaders/Vegetation/copybillboard.shader");
    const UniformProbe cull(CullUniforms);
    folder.Write(
        "Shaders/Vegetation/FrustumCull.shader",
        "@OpenGL4.Vertex\n#version 400\nvoid main()\n{\n    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n}\n"
        "@OpenGL4.Geometry\n#version 400\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n" +
            cull.declarations +
            "uniform sampler2D texture5;\nuniform sampler2D texture6;\nuniform sampler2D texture7;\n"
            "flat out uint transformfeedback0;\nvoid main()\n{\n    float f = 0.0;\n" +
            cull.uses +
            "    f += texelFetch(texture5, ivec2(0), 0).r + texelFetch(texture6, ivec2(0), 0).r +\n"
            "         texelFetch(texture7, ivec2(0), 0).r;\n"
            "    transformfeedback0 = uint(gl_PrimitiveIDIn);\n"
            "    gl_Position = vec4(f, 0.0, 0.0, 1.0);\n    EmitVertex();\n    EndPrimitive();\n}\n");
    folder.Write("Shaders/Vegetation/diffuse.shader", DrawingProbe(ModelUniforms));
    folder.Write("Shaders/Vegetation/billboard.shader", DrawingProbe(BillboardUniforms));
    std::filesystem::current_path(root);

    ProbeLayer* layer = MakeLayer(8, 60, 2);
    layer->SetColorRange(0.25f, 1.75f);
    layer->SetScaleRange(0.5f, 2.0f);
    layer->SetHeightRange(-5, 300);
    Camera* camera = Camera::Create();
    camera->SetPosition(10, 30, -40);
    camera->SetRotation(30, 20, 0);
    camera->SetProjectionMode(Camera::Orthographic);

    int32_t n = 0, count = 0;
    ASSERT_TRUE(layer->GetWindow(n, count));
    const AABB local = layer->model->GetAABB(Entity::LocalAABB);
    const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
    const float bd = layer->billboarddistance, fd = layer->fadelength;
    auto expect = [&](Shader* shader, const char* name, std::vector<float> expected, const std::string& pass)
    {
        const GLuint program = static_cast<OpenGL2Shader*>(shader)->program;
        const GLint location = glGetUniformLocation(program, name);
        ASSERT_GE(location, 0) << pass << " " << name;
        GLenum type = 0;
        GLint size = 0;
        GLuint index = 0;
        glGetUniformIndices(program, 1, &name, &index);
        glGetActiveUniform(program, index, 0, nullptr, &size, &type, nullptr);
        std::vector<float> got(expected.size());
        if (type == GL_INT)
        {
            GLint value = 0;
            glGetUniformiv(program, location, &value);
            got[0] = float(value);
        }
        else
        {
            float values[4] = {};
            glGetUniformfv(program, location, values);
            std::copy(values, values + expected.size(), got.begin());
        }
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(got[k], expected[k], 1e-4f * std::max(1.0f, std::abs(expected[k])))
                << pass << " " << name << "[" << k << "]";
    };
    auto v2 = [](const Vec2& v) { return std::vector<float>{v.x, v.y}; };
    auto v3 = [](const Vec3& v) { return std::vector<float>{v.x, v.y, v.z}; };

    // Culling, with billboards off (its last pass is the near one) and on (the far one).
    for (bool billboards : {false, true})
    {
        layer->billboardsenabled = billboards;
        layer->Cull(camera);
        const std::string pass = billboards ? "far cull" : "near cull";
        Shader* shader = layer->cullshader;
        for (int32_t i = 0; i < 6; ++i)
        {
            const Plane& plane = camera->frustum->faces[size_t(i)]->plane;
            expect(shader, ("frustumplane" + std::to_string(i)).c_str(), {plane.a, plane.b, plane.c, plane.d},
                   pass);
        }
        expect(shader, "aabbmin", v3(local.min), pass);
        expect(shader, "aabbmax", v3(local.max), pass);
        expect(shader, "scalerange", {0.5f, 2.0f}, pass);
        expect(shader, "aabboffset", v3(box.center), pass);
        expect(shader, "TerrainSize", {256}, pass);
        expect(shader, "TerrainHeight", {40}, pass);
        expect(shader, "TerrainResolution", {64}, pass);
        expect(shader, "CellResolution", {float(n)}, pass);
        expect(shader, "Density", {8}, pass);
        expect(shader, "BillboardDistance", {bd}, pass);
        expect(shader, "InstanceOffset", {0, 0}, pass);
        expect(shader, "VBOSize", {8192}, pass);
        expect(shader, "NumInstances", {float(count)}, pass);
        expect(shader, "sloperange", {0, 60}, pass);
        expect(shader, "heightrange", {-5, 300}, pass);
        expect(shader, "gridoffset", v2(layer->Own(camera)->gridoffset), pass);
        expect(shader, "density", {8}, pass);
        expect(shader, "variationmapresolution", {16}, pass);
        expect(shader, "cameraposition", {10, 30, -40}, pass);
        expect(shader, "viewrange",
               billboards ? std::vector<float>{bd, 60}
                          : std::vector<float>{0, bd + 2 * fd + box.radius * 2.0f},
               pass);
        const GLuint maps[3] = {layer->variationmap ? static_cast<OpenGL2Texture*>(layer->variationmap)->name
                                                    : 0,
                                static_cast<OpenGL2Texture*>(terrain->heightmap)->name,
                                static_cast<OpenGL2Texture*>(terrain->normalmap)->name};
        for (int32_t unit = 0; unit < 3; ++unit)
        {
            glActiveTexture(GLenum(GL_TEXTURE5 + unit));
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(GLuint(bound), maps[unit]) << pass << " unit " << 5 + unit;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    // Both drawing passes.
    layer->Draw(camera);
    for (bool billboard : {false, true})
    {
        const std::string pass = billboard ? "billboards" : "models";
        Shader* shader = billboard ? layer->billboardsurface->material->GetShader(0) : layer->diffuseshader;
        expect(shader, "colorrange", {0.25f, 1.75f}, pass);
        expect(shader, "scalerange", {0.5f, 2.0f}, pass);
        expect(shader, "faderange",
               billboard ? std::vector<float>{bd, bd + fd} : std::vector<float>{bd + fd, bd + 2 * fd}, pass);
        expect(shader, "TerrainHeight", {40}, pass);
        expect(shader, "TerrainResolution", {64}, pass);
        expect(shader, "TerrainSize", {256}, pass);
        expect(shader, "CellResolution", {float(n)}, pass);
        expect(shader, "gridoffset", v2(layer->Own(camera)->gridoffset), pass);
        expect(shader, "Density", {8}, pass);
        expect(shader, "InstanceOffset", {0, 0}, pass);
        expect(shader, "variationmapresolution", {16}, pass);
        expect(shader, "cameraposition", {10, 30, -40}, pass);
        if (!billboard)
        {
            expect(shader, "density", {8}, pass);
            continue;
        }
        expect(shader, "viewrange", {60}, pass);
        expect(shader, "billboardviews", {16}, pass);
        expect(shader, "aabboffset", v3(box.center), pass);
        expect(shader, "billboardvscale", {std::max(box.size.x, box.size.z)}, pass);
        expect(shader, "billboardscale", v3(Vec3(2 * box.radius)), pass);
        expect(shader, "positionoffset", v3(box.center), pass);
        expect(shader, "BillboardDistance", {bd}, pass);
        expect(shader, "cameraprojectionmode", {float(Camera::Orthographic)}, pass);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    layer->Release();
    camera->Release();
    std::filesystem::current_path(previous);
}

// Each vegetation shader missing in turn, a model without size after a boxed one, and a
// directional light without a shadow camera: every pass still runs clean.
TEST_F(VegetationGLTest, MissingPiecesRunClean)
{
    const std::filesystem::path shaders = std::filesystem::current_path() / "Shaders";
    const std::filesystem::path previous = std::filesystem::current_path();
    for (const char* missing : {"copybillboard", "FrustumCull", "diffuse", "billboard"})
    {
        TempFolder folder;
        const std::filesystem::path root = folder.Path();
        std::filesystem::create_directories(root / "Shaders/Vegetation");
        std::filesystem::create_directory_symlink(shaders / "Model", root / "Shaders/Model");
        std::filesystem::create_directory_symlink(shaders / "Lighting", root / "Shaders/Lighting");
        for (const char* name : {"copybillboard", "FrustumCull", "diffuse", "billboard"})
            if (std::string(name) != missing)
                std::filesystem::copy_file(shaders / "Vegetation" / (std::string(name) + ".shader"),
                                           root / "Shaders/Vegetation" / (std::string(name) + ".shader"));
        std::filesystem::current_path(root);
        ProbeLayer* layer = MakeLayer(8, 40);
        Camera* camera = Camera::Create();
        camera->SetPosition(0, 30, -40);
        camera->SetRotation(30, 0, 0);
        world->Render();
        DirectionalLight* light = DirectionalLight::Create();
        layer->Cull(light);
        layer->Draw(light);
        Model* point = Model::Create();
        layer->SetModel(point);
        point->Release();
        world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << missing;
        light->Release();
        camera->Release();
        layer->Release();
        std::filesystem::current_path(previous);
    }
}

} // namespace

} // namespace Tandrevel
