#include "GLTest.h"
#include "Image.h"
#include "ImageReference.h"
#include "NavigationScene.h"

#include "assets/Material.h"
#include "graphics/Camera.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"
#include "physics/PhysicsDriver.h"
#include "scene/World.h"

#include <array>
#include <cmath>
#include <filesystem>

namespace Tandrevel
{

namespace
{

// A camera in navigation debug mode over a built room: a floor of 6 by 6 in a world of size 128
// with a box of 2 by 2 and 1.5 high in its middle, seen from 4 units above. Recast erodes the
// agent's radius (0.5 with the voxels) from every edge, which leaves a square ring of walkable
// polygons from 1.5 to 2.5 units off the centre and a square of 1 by 1 on the box's top. (Inside
// the box, which Recast sees as six faces, an agent does not fit.)
class NavigationDrawTest : public WindowTest<160, 120>
{
protected:
    World* world = nullptr;
    Camera* camera = nullptr;
    std::vector<Pivot*> boxes;

    void SetUp() override
    {
        WindowTest::SetUp();
        PhysicsDriver::GetCurrent();
        world = World::Create();
        world->SetSize(128);
        boxes = {NavigationScene::AddBox(0, -0.1f, 0, 6, 0.2f, 6), NavigationScene::AddBox(0, 0.75f, 0, 2, 1.5f, 2)};
        ASSERT_TRUE(world->BuildNavMesh());
        camera = Camera::Create();
        camera->SetPosition(0, 4, 0);
        camera->SetRotation(90, 0, 0);
        camera->SetLightingMode(0);
        camera->SetClearColor(0, 0.5f, 0, 1);
        camera->SetDebugNavigationMode(true);
        context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        for (Pivot* box : boxes)
            box->Release();
        if (world)
            world->Release();
        WindowTest::TearDown();
    }

    std::array<uint8_t, 3> At(const Image& image, float x, float z) const
    {
        const Vec3 pixel = camera->Project(Vec3(x, 0, z));
        return image.At(int32_t(pixel.x), int32_t(pixel.y));
    }
};

bool Near(const std::array<uint8_t, 3>& pixel, const Vec3& colour)
{
    return std::abs(pixel[0] - colour.x * 255) <= 3 && std::abs(pixel[1] - colour.y * 255) <= 3 &&
           std::abs(pixel[2] - colour.z * 255) <= 3;
}

// Edges are black at the material's alpha: they darken what lies beneath to half or less, where
// the clear colour and the polygons are above 0.5 in green.
bool Dark(const std::array<uint8_t, 3>& pixel)
{
    return pixel[1] < 100;
}

} // namespace

// The polygons show in the material's translucent colour over the clear colour, with black edges
// around them; the gap beside the box and the ground beyond the floor keep the clear colour; a
// camera turned away draws none of the tiles' surfaces. The frame matches its reference.
TEST_F(NavigationDrawTest, ABuiltRoomFromAbove)
{
    world->Render();
    const Image image = Image::Read(context);
    const Vec3 clear(0, 0.5f, 0);
    // A batch's colour multiplies its material's, and the camera hands the material's own.
    const Vec4 diffuse = world->navmesh->tiles[32][32]->debugger->material->colors[Material::Diffuse];
    const float alpha = diffuse.w * diffuse.w;
    ASSERT_LT(alpha, 1.0f);
    const Vec3 polygon = Vec3(diffuse.x * diffuse.x, diffuse.y * diffuse.y, diffuse.z * diffuse.z) * alpha + clear * (1 - alpha);

    // Probes around the ring's middle, 2 units off the centre; some meet the polygons' edges.
    int32_t polygons = 0, probes = 0;
    for (float t = -2; t < 2; t += 0.25f)
        for (const auto& [x, z] : {std::pair(t, 2.0f), std::pair(-t, -2.0f), std::pair(2.0f, -t), std::pair(-2.0f, t)})
        {
            const std::array<uint8_t, 3> pixel = At(image, x, z);
            EXPECT_TRUE(Near(pixel, polygon) || Dark(pixel)) << x << ", " << z;
            polygons += Near(pixel, polygon);
            ++probes;
        }
    EXPECT_GT(polygons, probes * 3 / 4);
    for (const auto& [x, z] : {std::pair(1.25f, 0.3f), std::pair(-0.3f, -1.25f), std::pair(3.8f, 0.0f), std::pair(-3.5f, 3.5f)})
        EXPECT_TRUE(Near(At(image, x, z), clear)) << x << ", " << z;
    // Every row across the room meets the ring's outer and inner borders on both sides (rows
    // clear of the tiles' border at z = 0, which is an edge all along).
    for (float z : {-0.9f, -0.6f, -0.3f, 0.3f, 0.6f, 0.9f})
    {
        int32_t runs = 0;
        bool indark = false;
        for (float x = -3.0f; x <= 3.0f; x += 0.01f)
        {
            const bool dark = Dark(At(image, x, z));
            runs += dark && !indark;
            indark = dark;
        }
        EXPECT_GE(runs, 4) << "at z " << z;
    }
    ExpectReferenceImage(image, std::filesystem::path("navigation-room.tga"),
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "navigation-room.tga");

    // Turned away, every surface lies outside the frustum: none is drawn.
    camera->SetRotation(-90, 0, 0);
    world->Render();
    EXPECT_EQ(camera->batchesdrawn, 0);
    const Image away = Image::Read(context);
    for (int32_t y = 0; y < Height; y += 4)
        for (int32_t x = 0; x < Width; x += 4)
            ASSERT_TRUE(Near(away.At(x, y), clear)) << x << ", " << y;
}

} // namespace Tandrevel
