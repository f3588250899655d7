#include "EngineError.h"
#include "PhysicsWorld.h"
#include "PrintCapture.h"
#include "RunTool.h"
#include "VegetationLayerSample.h"

#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/Light.h"
#include "physics/BulletShape.h"
#include "scene/PickInfo.h"
#include "terrain/Terrain.h"
#include "terrain/VegetationLayer.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

void ExpectNear(const Vec3& actual, const Vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-3f);
    EXPECT_NEAR(actual.y, expected.y, 1e-3f);
    EXPECT_NEAR(actual.z, expected.z, 1e-3f);
}

// Both layer classes, with the sample's collide callback in reach.
struct LayerClass
{
    const char* name;
    std::function<VegetationLayer*(Terrain*)> make;
    UserMeshCollideDesc::Collide collide;
};

const LayerClass LayerClasses[] = {
    {"engine", [](Terrain* terrain) { return terrain->AddVegetationLayer(); }, &VegetationLayer::Collide},
    {"sample", [](Terrain* terrain) -> VegetationLayer* { return new VegetationLayerSample(terrain); },
     &VegetationLayerSample::CollideCallback}};

// Vegetation on real Bullet: a 64 terrain of cell 4 and height 40, flat at 10 but for a 45 degree
// ramp for x above 60, and models written by the model tool with ".phy" shapes written by
// Shape::Save beside them.
class VegetationCollisionTest : public PhysicsWorld
{
protected:
    Terrain* terrain = nullptr;

    // The shapes are written beside the models in the working folder.
    VegetationCollisionTest() { sandbox = false; }

    void SetUp() override
    {
        PhysicsWorld::SetUp();
        terrain = Terrain::Create(64);
        ASSERT_NE(terrain, nullptr);
        terrain->SetScale(4, 40, 4);
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
            {
                const double h = x < 48 ? 0.25 : std::min(1.0, 0.25 + (x - 47) * 0.1);
                terrain->heights[size_t(z) * 64 + size_t(x)] = uint16_t(std::lround(h * 65535.0));
            }
        terrain->UpdateCollisionShape();
    }

    // A model file of the tool's node arguments, with the shape written beside it; the model
    // loaded through the asset cache.
    std::string WriteModel(const std::string& name, const std::string& nodes, Shape* shape)
    {
        const std::string path = folder.Path(name + ".mdl");
        std::string output;
        EXPECT_EQ(RunTool(std::string(MKMDL) + " " + path + " " + nodes, output), 0) << output;
        if (shape)
        {
            EXPECT_TRUE(shape->Save(folder.Path(name + ".phy")));
            shape->Release();
        }
        return path;
    }

    // A stump: a 2 x 1 x 2 box standing on its cell, model and shape alike.
    std::string Stump()
    {
        return WriteModel("stump", "--node box --scale 2,1,2 --position 0,0.5,0",
                          Shape::Box(0, 0.5f, 0, 0, 0, 0, 2, 1, 2));
    }

    // A trunk 0.6 wide and 8 high.
    std::string Trunk()
    {
        return WriteModel("trunk", "--node cylinder:12 --scale 0.6,8,0.6 --position 0,4,0",
                          Shape::Cylinder(0, 4, 0, 0, 0, 0, 0.6f, 8, 0.6f));
    }

    VegetationLayer* Plant(const LayerClass& kind, const std::string& path, float spacing = 8)
    {
        VegetationLayer* layer = kind.make(terrain);
        PrintCapture quiet;
        EXPECT_TRUE(layer->LoadModel(path)) << path;
        layer->SetSpacing(spacing);
        layer->SetSlopeRange(0, 35);
        // SetSpacing rebuilt the data; the shape follows the model and the scale range.
        layer->SetScaleRange(0.75f, 1.25f);
        return layer;
    }

    // The query of the layer's collide callback for the box, on thread 0.
    static UserMeshCollideDesc Query(VegetationLayer* layer, const LayerClass& kind, const AABB& box,
                                     int32_t thread = 0)
    {
        UserMeshCollideDesc desc;
        desc.boxP0 = box.min;
        desc.boxP1 = box.max;
        desc.threadNumber = thread;
        desc.userData = layer;
        kind.collide(&desc);
        return desc;
    }

    // The box of the instance of a cell grown by a little.
    static AABB InstanceBox(VegetationLayer* layer, int32_t x, int32_t z)
    {
        const Mat4 m = layer->GetInstanceMatrix(x, z);
        const Vec3 p = m.GetTranslation();
        return AABB(p - Vec3(0.05f), p + Vec3(0.05f, 0.5f, 0.05f));
    }

    // A Prop sphere of radius 0.5 and mass 1 at p.
    Pivot* Ball(const Vec3& p) { return Make(Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1), 1, p); }
};

} // namespace

// The template of a box shape and the faces of a query meeting three instances, for both classes;
// each is the terrain's only layer, so both have seed 0 and answer alike.
TEST_F(VegetationCollisionTest, TemplateAndQueryFaces)
{
    const std::string path = Stump();
    std::vector<std::vector<float>> vertices;
    std::vector<std::vector<int32_t>> records;
    for (const LayerClass& kind : LayerClasses)
    {
        SCOPED_TRACE(kind.name);
        VegetationLayer* layer = Plant(kind, path);
        ASSERT_NE(layer->collisionshape, nullptr);
        Surface* debug = layer->collisionshape->BuildDebugModel(0);
        ASSERT_EQ(debug->CountVertices(), 24);
        ASSERT_EQ(debug->CountTriangles(), 12);
        ASSERT_EQ(layer->collisionvertices.size(), 72u);
        ASSERT_EQ(layer->collisionnormals.size(), 36u);
        ASSERT_EQ(layer->collisionfaces.size(), 108u);
        const std::vector<int32_t> five(layer->collisionfaces.begin() + 45,
                                        layer->collisionfaces.begin() + 54);
        EXPECT_EQ(five, (std::vector<int32_t>{debug->GetTriangleVertex(5, 0), debug->GetTriangleVertex(5, 1),
                                              debug->GetTriangleVertex(5, 2), 0, 29, 29, 29, 29, 1}));

        // Three instances in a row along x on the flat ground, and nothing else in their box.
        AABB box = InstanceBox(layer, -4, 0);
        box.Merge(InstanceBox(layer, -3, 0));
        box.Merge(InstanceBox(layer, -2, 0));
        std::vector<Mat4> found;
        ASSERT_EQ(layer->GetInstancesInAABB(box, found, 0.1f), 3);
        const UserMeshCollideDesc desc = Query(layer, kind, box);
        EXPECT_EQ(desc.faceCount, 36);
        EXPECT_EQ(desc.vertexStrideInBytes, 12);
        EXPECT_EQ(layer->threadvertices[0].size(), 108u * 3);
        EXPECT_EQ(layer->threadfaceindices[0].size(), 324u);
        EXPECT_EQ(layer->threadfacesizes[0], std::vector<int32_t>(36, 3));
        EXPECT_EQ(desc.vertex, layer->threadvertices[0].data());
        EXPECT_EQ(desc.faceVertexIndex, layer->threadfaceindices[0].data());
        EXPECT_EQ(desc.faceIndexCount, layer->threadfacesizes[0].data());
        int32_t low = 1 << 30, high = -1;
        for (size_t f = 24; f < 36; ++f)
        {
            const int32_t* record = &layer->threadfaceindices[0][f * 9];
            EXPECT_EQ(record[3], 0);
            EXPECT_EQ(record[8], 1);
            for (int32_t e : {0, 1, 2, 4, 5, 6, 7})
            {
                low = std::min(low, record[e]);
                high = std::max(high, record[e]);
            }
        }
        EXPECT_EQ(low, 72);
        EXPECT_EQ(high, 107);
        // The third instance's corners and normals, moved and turned by its matrix.
        const Mat4& m = layer->threadinstances[0][2];
        for (int32_t v = 0; v < 24; ++v)
        {
            const float* p = &layer->threadvertices[0][size_t(72 + v) * 3];
            const Vec3 expected = m * debug->GetVertexPosition(v);
            EXPECT_NEAR(p[0], expected.x, 1e-4f);
            EXPECT_NEAR(p[1], expected.y, 1e-4f);
            EXPECT_NEAR(p[2], expected.z, 1e-4f);
        }
        for (int32_t t = 0; t < 12; ++t)
        {
            const float* n = &layer->threadvertices[0][size_t(96 + t) * 3];
            const Vec3 q = debug->GetTriangleNormal(t);
            const Vec3 turned(q.x * m.rows[0].x + q.y * m.rows[1].x + q.z * m.rows[2].x,
                              q.x * m.rows[0].y + q.y * m.rows[1].y + q.z * m.rows[2].y,
                              q.x * m.rows[0].z + q.y * m.rows[1].z + q.z * m.rows[2].z);
            const Vec3 unit = turned.Normalize();
            EXPECT_NEAR(Vec3(n[0], n[1], n[2]).Length(), 1.0f, 1e-5f);
            EXPECT_NEAR(n[0], unit.x, 1e-5f);
            EXPECT_NEAR(n[1], unit.y, 1e-5f);
            EXPECT_NEAR(n[2], unit.z, 1e-5f);
        }
        EXPECT_EQ(VegetationLayer::AABBTest(layer, box.min, box.max), 1);
        EXPECT_EQ(VegetationLayer::FacesInAABB(layer, box.min, box.max), 0);
        Vec3 normal;
        EXPECT_EQ(VegetationLayer::RayHit(layer, box.min, box.max, normal), 0.0f);
        // A thread number outside the arrays gets nothing.
        EXPECT_EQ(Query(layer, kind, box, 32).faceCount, 0);
        EXPECT_EQ(Query(layer, kind, box, -1).faceCount, 0);
        vertices.push_back(layer->threadvertices[0]);
        records.push_back(layer->threadfaceindices[0]);
        layer->Release();
    }
    EXPECT_EQ(vertices[0], vertices[1]) << "the engine's and the sample's faces";
    EXPECT_EQ(records[0], records[1]);
}

// Boxes that meet no instance the ranges keep, and layers without a template shape, give no faces
// and a box test of 0.
TEST_F(VegetationCollisionTest, QueriesWithoutFaces)
{
    const std::string stump = Stump();
    // Models without a shape file, and beside a garbled one and one whose single record, a hull,
    // claims more points than the file holds.
    std::string shapebytes;
    {
        std::ifstream in(folder.Path("stump.phy"), std::ios::binary);
        shapebytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The stump's file ends with the record count and one box record: kind and nine floats.
    ASSERT_GT(shapebytes.size(), 44u);
    std::string hull = shapebytes.substr(0, shapebytes.size() - 44);
    for (int32_t value : {1, int32_t(Shape::ConvexHullKind), 9, 0, 0, 0})
        hull.append(reinterpret_cast<const char*>(&value), 4);
    std::vector<std::string> unshaped;
    for (const char* name : {"bare", "cut", "garbled"})
        unshaped.push_back(WriteModel(name, "--node box --scale 2,1,2 --position 0,0.5,0", nullptr));
    std::ofstream(folder.Path("cut.phy"), std::ios::binary) << hull;
    std::ofstream(folder.Path("garbled.phy"), std::ios::binary) << std::string(shapebytes.size(), '\x5a');
    for (const LayerClass& kind : LayerClasses)
    {
        SCOPED_TRACE(kind.name);
        VegetationLayer* layer = Plant(kind, stump);
        struct Case
        {
            const char* what;
            AABB box;
        };
        const Case cases[] = {{"above the trees", AABB(Vec3(-40, 30, -40), Vec3(40, 40, 40))},
                              {"on the ramp", AABB(Vec3(66, 0, -20), Vec3(80, 60, 20))}};
        for (const Case& c : cases)
        {
            EXPECT_EQ(Query(layer, kind, c.box).faceCount, 0) << c.what;
            EXPECT_EQ(VegetationLayer::AABBTest(layer, c.box.min, c.box.max), 0) << c.what;
        }
        // The ramp is planted as anywhere else: only its slope keeps the instances off.
        layer->SetSlopeRange(0, 90);
        EXPECT_EQ(VegetationLayer::AABBTest(layer, cases[1].box.min, cases[1].box.max), 1);
        EXPECT_GT(Query(layer, kind, cases[1].box).faceCount, 0);

        // A model without a shape, or beside a shape file that does not load, loads without a
        // shape: it empties the faces and normals, keeps the vertices, and collides with nothing.
        // The shape files are the engine's layer's concern; both classes share the template.
        const std::vector<float> vertices = layer->collisionvertices;
        const AABB ground(Vec3(-40, 0, -40), Vec3(40, 20, 40));
        for (const std::string& path : unshaped)
        {
            if (&kind != &LayerClasses[0] && path != unshaped[0])
                continue;
            SCOPED_TRACE(path);
            {
                PrintCapture quiet;
                ASSERT_TRUE(layer->LoadModel(stump));
                ASSERT_NE(layer->collisionshape, nullptr);
                ASSERT_TRUE(layer->LoadModel(path));
                Model* loaded = Model::Load(path);
                ASSERT_NE(loaded, nullptr);
                EXPECT_EQ(loaded->GetShape(), nullptr);
                loaded->Release();
            }
            EXPECT_EQ(layer->collisionshape, nullptr);
            EXPECT_TRUE(layer->collisionfaces.empty());
            EXPECT_TRUE(layer->collisionnormals.empty());
            EXPECT_EQ(layer->collisionvertices, vertices);
            EXPECT_EQ(layer->GetShape()->kind, Shape::UserMeshKind) << "the layer still has its user mesh";
            EXPECT_EQ(VegetationLayer::AABBTest(layer, ground.min, ground.max), 0);
            EXPECT_EQ(Query(layer, kind, ground).faceCount, 0);
        }

        // A heightfield has no polygons to copy: no template shape, and nothing drawn.
        Model* model = Model::Create();
        Shape* field = PhysicsDriver::GetCurrent()->CreateHeightfield(4, nullptr, 1, 1, 0);
        model->SetShape(field);
        field->Release();
        layer->SetModel(model);
        model->Release();
        EXPECT_EQ(layer->collisionshape, nullptr);
        EXPECT_TRUE(layer->collisionfaces.empty());
        EXPECT_EQ(Query(layer, kind, ground).faceCount, 0);
        Camera* camera = Camera::Create();
        layer->DrawCollisionShapes(camera);
        camera->Release();
        layer->Release();
    }
}

// The user mesh covers the terrain grown by an instance's reach and the model's height, and is
// rebuilt by every model and scale range; the template only by a new shape.
TEST_F(VegetationCollisionTest, BuildShape)
{
    const std::string stump = Stump();
    for (const LayerClass& kind : LayerClasses)
    {
        SCOPED_TRACE(kind.name);
        VegetationLayer* layer = kind.make(terrain);
        layer->SetScaleRange(1, 2);
        EXPECT_EQ(layer->GetShape(), nullptr) << "no model, no shape";
        Model* model = nullptr;
        {
            PrintCapture quiet;
            model = Model::Load(stump);
        }
        ASSERT_NE(model, nullptr);
        layer->SetModel(model);
        Shape* first = layer->GetShape();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kind, Shape::UserMeshKind);
        const AABB box = layer->model->GetAABB(Entity::RecursiveAABB);
        const float r = box.radius * 2;
        ExpectNear(first->aabb.min, Vec3(-128 - r, 0, -128 - r));
        ExpectNear(first->aabb.max, Vec3(128 + r, 40 + box.size.y, 128 + r));
        EXPECT_EQ(first->driver, terrain->physicsdriver);

        first->AddRef();
        Shape* shape = layer->collisionshape;
        const int32_t* faces = layer->collisionfaces.data();
        layer->SetModel(model);
        EXPECT_NE(layer->GetShape(), first) << "the same model rebuilds the shape";
        EXPECT_EQ(layer->collisionshape, shape) << "and keeps the template";
        EXPECT_EQ(layer->collisionfaces.data(), faces);
        EXPECT_EQ(first->kind, Shape::Empty) << "the replaced mesh is detached";
        first->Release();

        Shape* second = layer->GetShape();
        second->AddRef();
        layer->SetScaleRange(1, 1);
        EXPECT_NE(layer->GetShape(), second);
        ExpectNear(layer->GetShape()->aabb.min, Vec3(-128 - box.radius, 0, -128 - box.radius));
        second->Release();

        // A layer whose terrain is gone gets no shape.
        World* other = World::Create();
        Terrain* gone = Terrain::Create(64);
        VegetationLayer* orphan = kind.make(gone);
        orphan->SetModel(model);
        Shape* kept = orphan->GetShape();
        ASSERT_NE(kept, nullptr);
        gone->Release();
        EXPECT_EQ(orphan->terrain, nullptr);
        EXPECT_FALSE(orphan->BuildShape());
        EXPECT_EQ(orphan->GetShape(), kept);
        orphan->Release();
        other->Release();
        World::SetCurrent(world);
        model->Release();
        layer->Release();
    }
}

// The outline of the template at every cell of one tile, and nothing in the physics debug view.
TEST_F(VegetationCollisionTest, DebugViews)
{
    VegetationLayer* layer = Plant(LayerClasses[0], Stump());
    Surface* outline = layer->collisionshape->BuildDebugModel(1);
    ASSERT_NE(outline, nullptr);
    Camera* camera = Camera::Create();
    DirectionalLight* light = DirectionalLight::Create();
    for (auto [viewer, entry] : {std::pair<Camera*, int32_t>{camera, 0}, {light, 1}})
    {
        Batch* batch = outline->batches[entry];
        ASSERT_NE(batch, nullptr);
        batch->Clear();
        layer->DrawCollisionShapes(viewer);
        ASSERT_EQ(batch->count, 256) << entry;
        EXPECT_EQ(outline->batches[1 - entry]->count, 0) << entry;
        for (int32_t i = 0; i < 256; i += 17)
        {
            const Mat4 record = batch->GetRecord(i);
            const Mat4 m = layer->GetInstanceMatrix(i / 16, i % 16);
            for (int32_t row = 0; row < 4; ++row)
                for (int32_t column = 0; column < 3; ++column)
                    EXPECT_EQ(record.rows[row][column], m.rows[row][column]) << i;
            EXPECT_EQ(Vec4(record.rows[0].w, record.rows[1].w, record.rows[2].w, record.rows[3].w),
                      Vec4(0.5f, 0.5f, 1, 1));
        }
        batch->Clear();
    }

    // The physics debug view draws a pivot's box and leaves the layer's out.
    Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 1, 1, 1);
    Pivot* pivot = Make(box, 0, Vec3(0, 0, 0), Collision::Scene);
    layer->SetShape(box);
    Batch* boxes = box->BuildDebugModel(1)->batches[0];
    camera->debugphysics = true;
    static_cast<Entity*>(layer)->Draw(camera, false, false);
    EXPECT_EQ(boxes->count, 0);
    pivot->Draw(camera, false, false);
    EXPECT_EQ(boxes->count, 1);
    boxes->Clear();
    light->Release();
    camera->Release();
    layer->Release();
}

// A template whose shape was reloaded with other counts keeps answering from its own arrays.
TEST_F(VegetationCollisionTest, ReloadedShapeKeepsTheTemplate)
{
    const std::string path = Stump();
    for (const LayerClass& kind : LayerClasses)
    {
        SCOPED_TRACE(kind.name);
        VegetationLayer* layer = Plant(kind, path);
        Shape* shape = layer->collisionshape;
        ASSERT_NE(shape, nullptr);
        Shape* cylinder = Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 1, 1);
        ASSERT_TRUE(cylinder->Save(folder.Path("stump.phy")));
        cylinder->Release();
        {
            PrintCapture quiet;
            ASSERT_TRUE(shape->Reload(0));
        }
        ASSERT_GT(shape->BuildDebugModel(0)->CountTriangles(), 12);
        const AABB box(Vec3(-20, 0, -20), Vec3(20, 20, 20));
        UserMeshCollideDesc desc;
        EXPECT_EQ(EngineError([&] { desc = Query(layer, kind, box); }), "");
        EXPECT_GT(desc.faceCount, 0);
        EXPECT_EQ(desc.faceCount % 12, 0);
        EXPECT_EQ(layer->threadvertices[0].size(), size_t(desc.faceCount / 12) * 36 * 3);
        Stump();
        layer->Release();
    }
}

// Kind 11 on Bullet: a static user mesh that rays never meet and everything else does.
TEST_F(VegetationCollisionTest, UserMeshKind)
{
    VegetationLayer* layer = Plant(LayerClasses[0], Stump());
    auto* shape = static_cast<BulletShape*>(layer->GetShape());
    ASSERT_EQ(shape->kind, Shape::UserMeshKind);
    ASSERT_EQ(shape->collisions.size(), 1u);
    EXPECT_EQ(shape->position, Vec3(0, 0, 0));
    EXPECT_EQ(shape->rotation, Vec3(0, 0, 0));
    EXPECT_EQ(shape->size, Vec3(1, 1, 1));
    EXPECT_EQ(shape->Build(Vec3(3, 3, 3), 0).GetShape(), shape->collisions[0].GetShape()) << "unscaled";
    EXPECT_EQ(shape->BuildDebugModel(0), nullptr);
    EXPECT_EQ(shape->BuildDebugModel(1), nullptr);
    EXPECT_EQ(shape->GetTrianglesInAABB(AABB(Vec3(-100), Vec3(100))), nullptr);
    EXPECT_EQ(shape->GetHeightData(0), nullptr);
    {
        PrintCapture lines;
        EXPECT_FALSE(shape->Save(folder.Path("mesh.phy")));
        ASSERT_FALSE(lines.lines.empty());
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line, "Error: Shape cannot be written.");
    }
    auto* copy = static_cast<BulletShape*>(shape->Copy());
    EXPECT_EQ(copy->kind, Shape::UserMeshKind);
    EXPECT_TRUE(copy->collisions.empty());
    copy->Release();

    // A ray through a stump passes; a sphere cast along it hits; the mesh cannot move.
    const Mat4 m = layer->GetInstanceMatrix(0, 0);
    const Vec3 centre = m.GetTranslation() + Vec3(0, 0.5f * m.rows[1].y, 0);
    const Vec3 a = centre - Vec3(6, 0, 0), b = centre + Vec3(6, 0, 0);
    PickInfo pick;
    EXPECT_FALSE(shape->Pick(a, b, pick, Vec3(0, 0, 0), true));
    EXPECT_TRUE(shape->Pick(a, b, pick, Vec3(0.2f, 0.2f, 0.2f), true));
    EXPECT_LT(pick.position.x, centre.x);
    Shape* ball = Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
    EXPECT_TRUE(shape->Sweep(ball, a, b, pick, true)) << "a ball swept through the stump";
    EXPECT_FALSE(ball->Sweep(shape, a, b, pick, true)) << "a moving user mesh";
    ball->Release();

    // Bullet's own ray test reports nothing, and its convex cast along the same segment hits.
    btCollisionObject object;
    object.setCollisionShape(shape->collisions[0].GetShape());
    const btVector3 from(a.x, a.y, a.z), to(b.x, b.y, b.z);
    btCollisionWorld::ClosestRayResultCallback ray(from, to);
    btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from),
                                    btTransform(btMatrix3x3::getIdentity(), to), &object,
                                    object.getCollisionShape(), object.getWorldTransform(), ray);
    EXPECT_FALSE(ray.hasHit());
    btSphereShape sphere(0.2f);
    btCollisionWorld::ClosestConvexResultCallback cast(from, to);
    btCollisionWorld::objectQuerySingle(&sphere, btTransform(btMatrix3x3::getIdentity(), from),
                                        btTransform(btMatrix3x3::getIdentity(), to), &object,
                                        object.getCollisionShape(), object.getWorldTransform(), cast, 0.0f);
    EXPECT_TRUE(cast.hasHit());

    // A body of mass 5 with the mesh stays where it is.
    shape->AddRef();
    Pivot* holder = Make(shape, 5, Vec3(0, 0, 0));
    Step(30);
    EXPECT_EQ(holder->GetPosition(true), Vec3(0, 0, 0));
    EXPECT_FALSE(BodyOf(holder)->IsDynamic());
    layer->Release();
}

// Bodies stop at stumps and trunks, land on the ground between them and on ground the ranges
// leave bare, and each step asks for a handful of cells; rays pass.
TEST_F(VegetationCollisionTest, BodiesAndRays)
{
    for (const LayerClass& kind : LayerClasses)
    {
        SCOPED_TRACE(kind.name);
        VegetationLayer* stumps = Plant(kind, Stump());
        const Mat4 m = stumps->GetInstanceMatrix(1, 2);
        const float top = m.GetTranslation().y + m.rows[1].y;
        Pivot* onstump = Ball(m.GetTranslation() + Vec3(0, 4, 0));
        // A point no instance box reaches, and a point on the ramp.
        Vec3 gap;
        for (float x = -20; x < 20 && gap.y == 0; x += 0.5f)
            for (float z = -20; z < 20 && gap.y == 0; z += 0.5f)
                if (!stumps->IntersectsAABB(AABB(Vec3(x - 1, 0, z - 1), Vec3(x + 1, 30, z + 1)), 0.5f))
                    gap = Vec3(x, 14, z);
        ASSERT_NE(gap.y, 0.0f);
        Pivot* between = Ball(gap);
        Pivot* ramp = Ball(Vec3(73, terrain->GetElevation(73, 0) + 3, 0));
        std::vector<size_t> found;
        // The lowest each ball came to the ground under it: a ball on an instance keeps above it.
        float lowest[2] = {1000, 1000};
        for (int32_t i = 0; i < 150; ++i)
        {
            Step();
            found.push_back(stumps->threadinstances[0].size());
            for (int32_t k = 0; k < 2; ++k)
            {
                const Vec3 p = (k == 0 ? between : ramp)->GetPosition(true);
                lowest[k] = std::min(lowest[k], p.y - 0.5f - terrain->GetElevation(p.x, p.z));
            }
        }
        EXPECT_NEAR(onstump->GetPosition(true).y - 0.5f, top, 0.02f);
        EXPECT_LT(lowest[0], 0.05f) << "between the stumps, on the ground";
        // A ball on a 45 degree slope stands 0.21 above the ground under its centre.
        EXPECT_LT(lowest[1], 0.3f) << "on the ramp's ground";
        EXPECT_LE(*std::max_element(found.begin(), found.end()), 4u) << "a handful of cells per query";
        for (Pivot* ball : {onstump, between, ramp})
            ball->SetPosition(0, -100, 0, true);
        stumps->Release();

        VegetationLayer* trunks = Plant(kind, Trunk());
        const Mat4 t = trunks->GetInstanceMatrix(-2, 1);
        const Vec3 axis = t.GetTranslation();
        const float ground = terrain->GetElevation(axis.x - 3, axis.z);
        Pivot* rolling = Ball(Vec3(axis.x - 3, ground + 0.6f, axis.z));
        rolling->SetVelocity(Vec3(3, 0, 0), true);
        float furthest = -1000;
        for (int32_t i = 0; i < 120; ++i)
        {
            Step();
            furthest = std::max(furthest, rolling->GetPosition(true).x);
        }
        EXPECT_LT(furthest, axis.x) << "the ball never passes the trunk's axis";

        PickInfo pick;
        const Vec3 a(axis.x - 5, axis.y + 2, axis.z), b(axis.x + 5, axis.y + 2, axis.z);
        EXPECT_FALSE(trunks->GetShape()->Pick(a, b, pick, Vec3(0, 0, 0), true)) << "a ray passes";
        EXPECT_TRUE(trunks->GetShape()->Pick(a, b, pick, Vec3(0.2f, 0.2f, 0.2f), true)) << "a sphere meets";
        EXPECT_LT(pick.position.x, axis.x);
        // Through the trunk and down into the ground behind it.
        const Vec3 c(axis.x - 5, axis.y + 2, axis.z), d(axis.x + 5, axis.y - 1, axis.z);
        ASSERT_TRUE(world->Pick(c, d, pick, 0, true));
        EXPECT_EQ(pick.GetEntity(), terrain);
        EXPECT_GT(pick.position.x, axis.x);
        rolling->SetPosition(0, -100, 0, true);
        trunks->Release();
    }
}

// Characters meet the instances through the layer's mesh: one dropped on a stump stands on its
// top, and a trunk stops one walking into it.
TEST_F(VegetationCollisionTest, CharactersStandOnStumpsAndStopAtTrunks)
{
    const LayerClass& kind = LayerClasses[0];
    VegetationLayer* stumps = Plant(kind, Stump());
    const Mat4 m = stumps->GetInstanceMatrix(1, 2);
    const float top = m.GetTranslation().y + m.rows[1].y;
    Pivot* standing = Character(m.GetTranslation() + Vec3(0, 2, 0));
    Step(60);
    EXPECT_NEAR(ControllerOf(standing)->GetPosition().y, top, 0.02f);
    EXPECT_FALSE(standing->GetAirborne());
    standing->Hide();
    stumps->Release();

    VegetationLayer* trunks = Plant(kind, Trunk());
    const Vec3 axis = trunks->GetInstanceMatrix(-2, 1).GetTranslation();
    Pivot* walker = Character(Vec3(axis.x - 3, terrain->GetElevation(axis.x - 3, axis.z), axis.z));
    walker->SetInput(90, 2);
    float furthest = -1000;
    for (int32_t i = 0; i < 120; ++i)
    {
        Step();
        furthest = std::max(furthest, ControllerOf(walker)->GetPosition().x);
    }
    // The trunk's radius is 0.3 scaled by 0.75 to 1.25, the character's 0.4.
    EXPECT_LT(furthest, axis.x - 0.6f);
    EXPECT_GT(furthest, axis.x - 0.8f);
    trunks->Release();
}

// Queries build nothing: the step leaves the textures and the program's generator alone. A body
// that still holds a released layer's mesh gets no faces.
TEST_F(VegetationCollisionTest, StepsBuildNothingAndOutliveTheLayer)
{
    VegetationLayer* layer = Plant(LayerClasses[0], Stump());
    Texture* map = layer->variationmap;
    const std::vector<float> data = layer->variationdata;
    Math::SeedRandom(7);
    const float next = Math::Random(0.0f, 1.0f);
    Math::SeedRandom(7);
    const Mat4 m = layer->GetInstanceMatrix(0, 0);
    Pivot* ball = Ball(m.GetTranslation() + Vec3(0, 3, 0));
    Step(90);
    EXPECT_EQ(Math::Random(0.0f, 1.0f), next);
    EXPECT_EQ(layer->variationmap, map);
    EXPECT_EQ(layer->variationdata, data);
    EXPECT_GT(ball->GetPosition(true).y, m.GetTranslation().y + 0.9f) << "on the stump";

    // Another body given the layer's shape keeps it after the layer goes.
    Shape* mesh = layer->GetShape();
    mesh->AddRef();
    Pivot* holder = Make(mesh, 0, Vec3(0, 0, 0), Collision::Scene);
    layer->Release();
    // Wakes the ball, which rests.
    ball->SetVelocity(Vec3(0, -0.1f, 0), true);
    Step(60);
    EXPECT_LT(ball->GetPosition(true).y, m.GetTranslation().y + 0.6f) << "the stump is gone";
    EXPECT_EQ(holder->GetShape()->kind, Shape::Empty);
}

} // namespace Tandrevel
