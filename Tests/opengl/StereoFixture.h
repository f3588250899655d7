#pragma once

#include "GLTest.h"
#include "Image.h"
#include "TestHeadset.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/VR.h"
#include "opengl/NativeContext.h"
#include "scene/World.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tandrevel
{

// The head-mounted display on a running OpenGL driver, with the test headset's 256 by 256 eyes
// and a display window of 320 by 240. The world's ambient light is white, so the forward-lit
// models of the OpenGL 2 frame show their albedo as the unlit OpenGL 4 frame does.
template <class Driver> class StereoFixture : public DriverTest<Driver>
{
protected:
    static constexpr int32_t EyeSize = 256;
    // Held apart: its poses' destructors may raise, which a test's may not.
    std::unique_ptr<TestHeadset> headset = std::make_unique<TestHeadset>();
    TestHeadset& kit = *headset;
    World* world = nullptr;
    Camera* camera = nullptr;
    OpenGL2Context* context = nullptr;
    static inline int32_t prerenders = 0;
    static inline int32_t entitydraws = 0;

    void SetUp() override
    {
        DriverTest<Driver>::SetUp();
        if (!this->driver)
            return;
        kit.eyesize = iVec2(EyeSize, EyeSize);
        kit.display.verticalangle = 0.6f;
        kit.frames[0].status = 0;
        VR::SetKit(headset.get());
        context = this->OpenContext(320, 240, Window::Titlebar | Window::VRDisplay);
        ASSERT_NE(context, nullptr);
        world = World::Create();
        world->ambientlight = Vec4(1.0f);
        camera = Camera::Create();
        ASSERT_NE(camera, nullptr);
        camera->SetLightingMode(0);
        camera->SetClearColor(0, 0, 0, 1);
    }

    void TearDown() override
    {
        if (camera)
            camera->Release();
        if (world)
            world->Release();
        VR::SetKit(nullptr);
        VR::framecount = 0;
        DriverTest<Driver>::TearDown();
    }

    static void CountPreRender(Object*) { ++prerenders; }
    static void CountEntityDraw(Entity*, Camera*) { ++entitydraws; }

    static Model* Box(float size, const Vec3& position, const Vec4& color)
    {
        Model* box = Model::Box(size);
        box->SetPosition(position);
        box->SetColor(color.x, color.y, color.z, color.w);
        box->intensity[0] = 1.0f;
        return box;
    }

    // The mean column of the pixels brighter than the background in an eye image, or -1.
    static double BrightColumn(const std::vector<uint8_t>& pixels, int32_t width)
    {
        double sum = 0.0;
        int64_t count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (pixels[i] > 40)
            {
                sum += double((i / 4) % size_t(width));
                ++count;
            }
        return count ? sum / double(count) : -1.0;
    }

    void SetRenderOrder(int32_t first)
    {
        VR::description.eyeorder[0] = first;
        VR::description.eyeorder[1] = 1 - first;
    }

    // One display frame: the world rendered once per eye, then handed to the display by Sync.
    const TestHeadset::Submission& StereoFrame()
    {
        context->Enable();
        world->Render();
        context->Sync(true);
        EXPECT_FALSE(kit.submissions.empty());
        return kit.submissions.back();
    }

    // A box 0.5 units ahead lands in each eye where Project puts it for that eye's place: further
    // right in the left eye, by the disparity of the two eye positions. Both render orders.
    void ExpectTheEyesSeeTheBoxApart()
    {
        Model* box = Box(0.05f, Vec3(0.0f, 0.0f, 0.5f), Vec4(1.0f));
        for (int32_t first : {0, 1})
        {
            SCOPED_TRACE(first);
            SetRenderOrder(first);
            const TestHeadset::Submission& submitted = StereoFrame();
            double measured[2], expected[2];
            for (int32_t eye = 0; eye < 2; ++eye)
            {
                measured[eye] = BrightColumn(submitted.pixels[eye], EyeSize);
                ASSERT_GE(measured[eye], 0.0) << eye;
                camera->SetPosition(Vec3(eye == 0 ? -VR::EyeOffset : VR::EyeOffset, 0.0f, 0.0f));
                VR::eyebuffers[eye]->Enable();
                expected[eye] = camera->Project(Vec3(0.0f, 0.0f, 0.5f)).x;
            }
            camera->SetPosition(Vec3(0.0f));
            context->Enable();
            EXPECT_GT(measured[0], measured[1]);
            EXPECT_NEAR(measured[0] - measured[1], expected[0] - expected[1], 1.0);
            EXPECT_EQ(camera->eyeindex, 0);
            EXPECT_EQ(Context::GetCurrent(), context);
            EXPECT_TRUE(camera->batches.empty());
            EXPECT_TRUE(camera->sortedlist.empty());
        }
        EXPECT_EQ(kit.Count("EndFrame"), 2);
        box->Release();
    }

    // One collection serves both eyes: hook 102 runs once per eye, each entity is drawn for the
    // camera once, the second eye draws each instance once and blends a blended box once, so
    // each eye shows what a plain frame from its place shows. Sync hands the images over and
    // swaps nothing, and the camera's lists are empty afterwards. Both render orders.
    void ExpectOneCollectionForBothEyes()
    {
        std::vector<Model*> opaque;
        for (int32_t i = 0; i < 3; ++i)
        {
            opaque.push_back(
                Box(0.4f, Vec3(float(i) * 0.5f - 0.5f, 0.0f, 3.0f), Vec4(0.0f, 1.0f, 0.0f, 1.0f)));
            opaque.back()->AddHook(Entity::DrawEachHook, reinterpret_cast<void*>(&CountEntityDraw));
        }
        Model* blended = Box(0.3f, Vec3(0.0f, 0.0f, 1.5f), Vec4(1.0f, 0.0f, 0.0f, 0.5f));
        Material* material = Material::Create();
        material->SetBlendMode(Blend::Alpha);
        material->SetSortMode(true);
        blended->SetMaterial(material);
        material->Release();
        camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&CountPreRender));
        Buffer* plain = Buffer::Create(EyeSize, EyeSize, 1, 1, 0);
        ASSERT_NE(plain, nullptr);
        for (int32_t first : {0, 1})
        {
            SCOPED_TRACE(first);
            SetRenderOrder(first);
            prerenders = 0;
            entitydraws = 0;
            const int32_t swaps = NativeContext::swapcount;
            const TestHeadset::Submission& submitted = StereoFrame();
            EXPECT_EQ(NativeContext::swapcount, swaps);
            EXPECT_EQ(prerenders, 2);
            EXPECT_EQ(entitydraws, 3);
            EXPECT_EQ(camera->instancesdrawn, 3);
            EXPECT_TRUE(camera->batches.empty());
            EXPECT_TRUE(camera->sortedlist.empty());

            camera->RemoveHook(Camera::PreRenderHook, reinterpret_cast<void*>(&CountPreRender));
            for (int32_t eye = 0; eye < 2; ++eye)
            {
                camera->SetPosition(Vec3(eye == 0 ? -VR::EyeOffset : VR::EyeOffset, 0.0f, 0.0f));
                plain->Enable();
                camera->Render(nullptr);
                Image seen(EyeSize, EyeSize);
                seen.pixels = submitted.pixels[eye];
                const Image expected = Image::Read(plain);
                // The box in front shows red blended once over green and over black.
                const std::array<uint8_t, 3> centre = seen.At(EyeSize / 2, EyeSize / 2);
                EXPECT_NEAR(centre[0], 128, 3) << eye;
                EXPECT_LT(seen.Differing(expected, 2), 0.005) << eye;
            }
            camera->SetPosition(Vec3(0.0f));
            camera->AddHook(Camera::PreRenderHook, reinterpret_cast<void*>(&CountPreRender));
        }
        camera->RemoveHook(Camera::PreRenderHook, reinterpret_cast<void*>(&CountPreRender));
        context->Enable();
        plain->Release();
        for (Model* box : opaque)
            box->Release();
        blended->Release();
    }
};

} // namespace Tandrevel
