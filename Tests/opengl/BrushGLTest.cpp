#include "BrushRecord.h"
#include "DrawTest.h"
#include "Image.h"
#include "ImageReference.h"
#include "TexWriter.h"

#include "brushes/Brush.h"
#include "graphics/DirectionalLight.h"
#include "opengl/OpenGL4Camera.h"
#include "scene/Map.h"

#include <filesystem>
#include <utility>

namespace Tandrevel
{

namespace
{

// Brushes drawn by the OpenGL 4 frame in the suite's 64 by 64 window, in a world of their own lit
// by a white ambient light.
class BrushGLTest : public DrawTest
{
protected:
    World* scene = nullptr;
    OpenGL4Camera* camera = nullptr;
    DirectionalLight* sun = nullptr;

    void SetUp() override
    {
        DrawTest::SetUp();
        scene = World::Create();
        World::SetCurrent(scene);
        scene->SetAmbientLight(1.0f, 1.0f, 1.0f, 1.0f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        ASSERT_NE(camera, nullptr);
        camera->SetClearColor(0, 0, 0, 1);
        context->Enable();
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        if (scene)
            scene->Release();
        World::SetCurrent(world);
        context->Enable();
        DrawTest::TearDown();
    }

    // The window's pixels after a frame of the scene.
    std::vector<uint8_t> Frame()
    {
        scene->Render();
        context->Enable();
        return Pixels();
    }

    // Two 8 by 8 checkers of 4-texel cells as "a.mat" (orange and grey) and "b.mat" (blue and
    // white) in the test's folder.
    void WriteMaterials()
    {
        const uint8_t colors[2][2][4] = {{{230, 120, 30, 255}, {90, 90, 90, 255}},
                                         {{40, 70, 220, 255}, {240, 240, 240, 255}}};
        for (int32_t m = 0; m < 2; ++m)
        {
            std::vector<uint8_t> texels;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    texels.insert(texels.end(), colors[m][(x / 4 + y / 4) % 2], colors[m][(x / 4 + y / 4) % 2] + 4);
            const std::vector<uint8_t> tex =
                TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 8, 8, {texels}, true).Bytes();
            const std::string name(1, char('a' + m));
            folder.Write(name + ".tex", std::string(tex.begin(), tex.end()));
            folder.Write(name + ".mat", "texture0=" + folder.Path(name + ".tex") + "\n");
        }
    }

    // A record of the hull at (x, y, z) in the folder's material, its texture scaled so that a
    // checker cell spans one unit: the maps are written at version 25, whose faces keep no mapping
    // planes and whose scales are in units of 1024 texels.
    SceneWriter::Record BrushAt(int32_t id, ConvexHull* hull, const Vec3& at, char material)
    {
        SceneWriter::Record record =
            BrushRecord(id, hull, at.x, at.y, at.z, folder.Path(std::string(1, material) + ".mat"));
        for (SceneWriter::Face& face : record.faces)
            face.scale = {2, 2};
        return record;
    }

    // The records loaded into a new world, seen at a slant under a sun and a dim ambient light:
    // the window's image of a frame.
    Image Load(const std::vector<SceneWriter::Record>& records)
    {
        for (Object* object : std::initializer_list<Object*>{sun, camera, scene})
            if (object)
                object->Release();
        sun = nullptr;
        scene = World::Create();
        World::SetCurrent(scene);
        scene->SetAmbientLight(0.3f, 0.3f, 0.3f, 1.0f);
        camera = dynamic_cast<OpenGL4Camera*>(Camera::Create());
        camera->SetClearColor(0, 0, 0, 1);
        camera->SetPosition(0, 3, -3.5f);
        camera->SetRotation(40, 0, 0);
        sun = DirectionalLight::Create();
        sun->SetRotation(50, 30, 0);
        SceneWriter writer;
        writer.version = 25;
        writer.records = records;
        folder.Write("m.map", writer.Bytes());
        EXPECT_TRUE(Map::Load(folder.Path("m.map"), Map::LoadScripts));
        scene->Render();
        context->Enable();
        return Image::Read(context);
    }

    static bool Shows(const std::vector<uint8_t>& pixel, const Vec4& color)
    {
        return Close(pixel, int(color.x * 255), int(color.y * 255), int(color.z * 255));
    }
};

} // namespace

// An orthographic view of 8 pixels a unit with marker collection on: a box brush of side 2 at the
// origin gets its cross at the window's centre and a point at each corner, in the axis colour, or
// red once selected. The selected records of a frame last until the next frame, watching their
// brush.
TEST_F(BrushGLTest, MarkersMarkTheBrushAndSelectedRecordsLastOneFrame)
{
    const Vec4 plain(0, 1, 1, 1), red(1, 0, 0, 1);
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(8.0f);
    camera->SetPosition(0, 0, -10);
    camera->gridcolors[0] = plain;
    camera->markermode = true;
    Brush* brush = Brush::Box(2, 2, 2);
    brush->SetColor(0, 0, 1);
    struct Case
    {
        bool cross, selected;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}})
    {
        SCOPED_TRACE(std::to_string(c.cross) + " " + std::to_string(c.selected));
        brush->renderflags[1] = c.cross;
        brush->renderflags[0] = c.selected;
        brush->highlight = c.selected;
        // Two frames: neither the markers nor the records pile up.
        Frame();
        const std::vector<uint8_t> pixels = Frame();
        const Vec4& color = c.selected ? red : plain;
        for (int32_t d = -2; d <= 2; ++d)
        {
            EXPECT_EQ(Shows(Pixel(pixels, 32 + d, 32 + d), color), c.cross) << d;
            EXPECT_EQ(Shows(Pixel(pixels, 32 + d, 32 - d), color), c.cross) << d;
        }
        for (int32_t x : {24, 40})
            for (int32_t y : {24, 40})
                for (const auto& off : {std::pair(0, 0), std::pair(1, 0), std::pair(-1, 0), std::pair(0, 1),
                                        std::pair(0, -1)})
                    EXPECT_TRUE(Shows(Pixel(pixels, x + off.first, y + off.second), color)) << x << " " << y;
        for (int32_t k = 0; k < 2; ++k)
        {
            EXPECT_TRUE(camera->markercrosses[k].empty());
            EXPECT_TRUE(camera->markerpoints[k].empty());
        }
        EXPECT_EQ(camera->selectedentities.size(), c.selected ? 1u : 0u);
    }
    ASSERT_EQ(camera->selectedentities.size(), 1u);
    EXPECT_EQ(camera->selectedentities[0].entity.Get(), brush);
    EXPECT_NEAR(camera->selectedentities[0].distance, 10.0f, 1e-4f);
    brush->Release();
    EXPECT_EQ(camera->selectedentities[0].entity.Get(), nullptr);
    Frame();
    EXPECT_TRUE(camera->selectedentities.empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Textured brushes on a floor of two brushes meeting at x = 0, lit by a sun: a smoothed cylinder
// and a wedge in a second material. Loaded from a map, the static brushes merge; given a script
// each, they stay entities and draw the same image. The world-aligned texture runs on across the
// seam as over one floor brush.
TEST_F(BrushGLTest, MergedOrKeptBrushesDrawTheSameLitScene)
{
    WriteMaterials();
    folder.Write("Keep.lua", "function Script:Start() end\n");
    auto floor = [&](bool split)
    {
        if (!split)
            return std::vector<SceneWriter::Record>{BrushAt(1, ConvexHull::CreateBox(6, 0.5f, 6), Vec3(0, -0.25f, 0), 'a')};
        return std::vector<SceneWriter::Record>{BrushAt(1, ConvexHull::CreateBox(3, 0.5f, 6), Vec3(-1.5f, -0.25f, 0), 'a'),
                                                BrushAt(2, ConvexHull::CreateBox(3, 0.5f, 6), Vec3(1.5f, -0.25f, 0), 'a')};
    };
    std::vector<SceneWriter::Record> records = floor(true);
    records.push_back(BrushAt(3, ConvexHull::CreateCylinder(1.5f, 2, 1.5f, 16), Vec3(-1.8f, 1, 1), 'b'));
    records.push_back(BrushAt(4, ConvexHull::CreateWedge(1.5f, 1.5f, 1.5f), Vec3(1.8f, 0.75f, 0.5f), 'b'));
    const Image merged = Load(records);
    EXPECT_TRUE(scene->brushes.Size() == 0);
    ExpectReferenceImage(merged, std::filesystem::path("brushes") / "brushes.tga",
                         std::filesystem::path(TEST_DATA_DIR) / "opengl" / "brushes.tga");

    for (SceneWriter::Record& record : records)
        record.scripts = {{folder.Path("Keep.lua"), {}}};
    const Image kept = Load(records);
    EXPECT_EQ(scene->brushes.Size(), records.size());
    EXPECT_LE(kept.Differing(merged), 0.005);

    // The seam's columns, over every row, as one floor brush shows them.
    records.erase(records.begin(), records.begin() + 2);
    const std::vector<SceneWriter::Record> whole = floor(false);
    records.insert(records.begin(), whole.begin(), whole.end());
    const Image single = Load(records);
    int32_t differing = 0;
    for (int32_t y = 0; y < Size; ++y)
        for (int32_t x = Size / 2 - 6; x < Size / 2 + 6; ++x)
            for (int32_t c = 0; c < 3; ++c)
                differing += std::abs(int32_t(single.At(x, y)[c]) - int32_t(kept.At(x, y)[c])) > 2 ? 1 : 0;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace Tandrevel
