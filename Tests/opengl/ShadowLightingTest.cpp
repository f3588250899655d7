#include "GLTest.h"
#include "Image.h"
#include "LitScene.h"
#include "MilestoneProbes.h"

#include "assets/Model.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/OpenGL4DirectionalLight.h"
#include "scene/World.h"

#include <array>
#include <cmath>

namespace Tandrevel
{

namespace
{

// Which of the scene's three lights (sun, lamp, spot) a box cuts off from a ground point.
std::array<bool, 3> ShadowsAt(LitScene& scene, const Vec3& point)
{
    const Vec3 from = point + Vec3(0.0f, 1e-3f, 0.0f);
    const Vec3 sunward = Transform::Vector(0.0f, 0.0f, -1.0f, scene.sun, nullptr).Normalize() * 100.0f;
    return {MilestoneProbes::Shadowed(scene, scene.sun, from, from + sunward),
            MilestoneProbes::Shadowed(scene, scene.lamp, from, scene.lamp->GetPosition(true)),
            MilestoneProbes::Shadowed(scene, scene.spot, from, scene.spot->GetPosition(true))};
}

} // namespace

// The lit scene with its lights moved so that each casts a box's shadow in view, at 320 by 240.
class ShadowLightingTest : public WindowTest<320, 240>
{
protected:
    // Ground probes on a grid of pixels: each shows the ground (no box in front of it), lies within
    // the sun's last stage, and has the same shadows `margin` around it (a fifth of a unit), so it
    // lies well away from every shadow's edge. Each must read the lighting equations with the lights its
    // segments reach: lit fully outside a shadow (no acne) and ambient plus the other lights'
    // terms inside one. Returns how many probes each light shadows.
    std::array<int32_t, 3> ExpectGroundProbes(LitScene& scene, const Image& image, float margin = 0.2f)
    {
        Camera* camera = scene.camera;
        const int32_t stages = OpenGL4DirectionalLight::StageCount(scene.world->GetLightQuality());
        const float reach = scene.sun->stageranges[stages - 1] - 0.5f;
        const Vec3 up(0.0f, 1.0f, 0.0f);
        std::array<int32_t, 3> shadowed = {};
        for (int32_t y = 2; y < Height; y += 4)
            for (int32_t x = 2; x < Width; x += 4)
            {
                const Vec3 pixel(float(x), float(y), 0.0f);
                const Vec3 point = ProbeLighting::PixelPoint(camera, pixel, Vec3(), up);
                const Vec3 seen = Transform::Point(point, nullptr, camera);
                if (std::fabs(point.x) > 11.5f || std::fabs(point.z) > 11.5f || seen.z <= 0.5f || seen.z > reach)
                    continue;
                // An orthographic camera sees the point along its view axis, from its own plane.
                const Vec3 eye = camera->GetProjectionMode() == Camera::Orthographic
                                     ? point - Transform::Vector(0.0f, 0.0f, seen.z, camera, nullptr)
                                     : camera->GetPosition(true);
                bool hidden = false;
                for (Model* box : scene.boxes)
                    hidden = hidden ||
                             MilestoneProbes::SegmentMeetsBox(eye, point, box->GetAABB(Entity::GlobalAABB));
                if (hidden)
                    continue;
                const std::array<bool, 3> here = ShadowsAt(scene, point);
                bool edge = false;
                for (int32_t k = 0; k < 8 && !edge; ++k)
                {
                    const float a = float(k) * 3.14159265f / 4.0f;
                    edge = ShadowsAt(scene, point + Vec3(std::cos(a), 0.0f, std::sin(a)) * margin) != here;
                }
                if (edge)
                    continue;
                for (int32_t light = 0; light < 3; ++light)
                    shadowed[size_t(light)] += here[size_t(light)] ? 1 : 0;
                const MilestoneProbes::Surface ground = {Vec3(), up, Vec3(0.6f, 0.6f, 0.6f)};
                const Vec3 expected = MilestoneProbes::Expected(scene, pixel, ground).color;
                const std::array<uint8_t, 3> got = image.At(x, y);
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[size_t(c)], std::clamp(expected[c], 0.0f, 1.0f) * 255.0f, 3.0f)
                        << "pixel " << x << ", " << y << " channel " << c << " shadows " << here[0] << here[1]
                        << here[2];
            }
        return shadowed;
    }

    // Turns the sun to shine towards the camera and moves the lamp and the spot beside the red and
    // the blue box, where their shadows show.
    static void PlaceLightsForShadows(LitScene& scene)
    {
        scene.sun->SetRotation(45.0f, 200.0f, 0.0f);
        scene.lamp->SetPosition(-6.5f, 2.5f, -2.0f);
        scene.spot->SetPosition(6.5f, 6.0f, -3.5f);
        scene.spot->SetConeAngles(45.0f, 35.0f);
    }
};

TEST_F(ShadowLightingTest, ShadowsFallWhereTheSegmentsMeetTheBoxesAtEveryQuality)
{
    LitScene scene;
    PlaceLightsForShadows(scene);
    for (int32_t quality : {0, 1, 2})
    {
        SCOPED_TRACE(quality);
        scene.world->SetLightQuality(quality);
        context->Enable();
        scene.world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        const std::array<int32_t, 3> shadowed = ExpectGroundProbes(scene, Image::Read(context));
        EXPECT_GT(shadowed[0], 0) << "sun";
        EXPECT_GT(shadowed[1], 0) << "lamp";
        EXPECT_GT(shadowed[2], 0) << "spot";
    }
}

// A quarter of a unit from a box's foot on its shadow side the ground is in shadow: the offsets
// detach no shadow from its caster.
TEST_F(ShadowLightingTest, ShadowsStartAtTheCastersFoot)
{
    LitScene scene;
    context->Enable();
    scene.world->Render();
    const Image image = Image::Read(context);
    // The sun shines towards +z and +x: the red box's shadow leaves its +x face. The point's segment
    // meets that face half a unit up, far from its edges.
    const Vec3 point(-3.0f + 0.25f, 0.0f, 0.5f);
    ASSERT_TRUE(ShadowsAt(scene, point)[0]);
    const Vec3 pixel = scene.camera->Project(point);
    const MilestoneProbes::Surface ground = {Vec3(), Vec3(0.0f, 1.0f, 0.0f), Vec3(0.6f, 0.6f, 0.6f)};
    const Vec3 expected = MilestoneProbes::Expected(scene, pixel, ground).color;
    const std::array<uint8_t, 3> got = image.At(int32_t(pixel.x), int32_t(pixel.y));
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[size_t(c)], std::clamp(expected[c], 0.0f, 1.0f) * 255.0f, 3.0f) << c;
}

// An orthographic camera straight down lights its whole view as a perspective one does: the
// lighting passes rebuild its points with depth running evenly from near to far, and the
// highlights are seen along its axis. Its view takes in ground far from the lamp and the spot,
// where their maps' texels fall long across the ground: probes keep two thirds of a unit from
// every edge.
TEST_F(ShadowLightingTest, AnOrthographicCameraStraightDownSeesTheShadowsWhereTheSegmentsPutThem)
{
    LitScene scene;
    PlaceLightsForShadows(scene);
    Camera* camera = scene.camera;
    camera->SetProjectionMode(Camera::Orthographic);
    camera->SetZoom(13.0f);
    // The ground 12 units ahead, within the sun's last stage at quality 0.
    camera->SetPosition(0.0f, 12.0f, 0.0f);
    camera->SetRotation(90.0f, 0.0f, 0.0f);
    context->Enable();
    scene.world->Render();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::array<int32_t, 3> shadowed = ExpectGroundProbes(scene, Image::Read(context), 0.67f);
    EXPECT_GT(shadowed[0], 0) << "sun";
    EXPECT_GT(shadowed[1], 0) << "lamp";
    EXPECT_GT(shadowed[2], 0) << "spot";
}

// The green box held up under the spot, which looks straight down on it from three units above:
// the box's shadow falls on the ground below, inside the cone, and every camera of the table sees
// it, from ahead, from the sides and straight down, over cones and ranges of several sizes.
TEST_F(ShadowLightingTest, ASpotShadowFallsUnderItsCasterFromEveryCamera)
{
    struct Case
    {
        const char* name;
        float outer, inner, range;
        Vec3 eye, aim;
        bool orthographic;
    };
    const Case cases[] = {
        {"ahead, pitched 60 degrees", 45.0f, 35.0f, 20.0f, Vec3(0.0f, 10.0f, -6.0f), Vec3(0.0f, 0.0f, -0.23f),
         false},
        {"from the left", 30.0f, 20.0f, 10.0f, Vec3(-9.0f, 8.0f, 2.0f), Vec3(), false},
        {"from behind on the right", 60.0f, 50.0f, 15.0f, Vec3(7.0f, 9.0f, 8.0f), Vec3(), false},
        {"straight down, orthographic", 45.0f, 35.0f, 20.0f, Vec3(0.0f, 12.0f, 0.0f), Vec3(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LitScene scene;
        scene.boxes[1]->SetPosition(0.0f, 4.0f, 0.0f);
        scene.spot->SetPosition(0.0f, 7.0f, 0.0f);
        scene.spot->SetConeAngles(c.outer, c.inner);
        scene.spot->SetRange(c.range);
        Camera* camera = scene.camera;
        camera->SetPosition(c.eye);
        camera->AlignToVector(c.aim - c.eye);
        if (c.orthographic)
        {
            camera->SetProjectionMode(Camera::Orthographic);
            camera->SetZoom(13.0f);
        }
        context->Enable();
        scene.world->Render();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_GT(ExpectGroundProbes(scene, Image::Read(context))[2], 0) << "spot";
    }
}

} // namespace Tandrevel
