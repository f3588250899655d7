#include "DrawTest.h"

#include "assets/Model.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/DirectionalLight.h"
#include "graphics/PointLight.h"
#include "graphics/SpotLight.h"
#include "opengl/OpenGL2Camera.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "opengl/OpenGL2Shader.h"

#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// The forward lights of the OpenGL 2 batches, read back from the default model shader after a
// frame that draws one box at (0, 0, 5) in front of a camera turned 30 degrees, so that camera space
// differs from world space.
class LegacyLightingTest : public DriverDrawTest<OpenGL2GraphicsDriver>
{
protected:
    Camera* camera = nullptr;
    Model* box = nullptr;
    std::vector<Entity*> lights;

    void SetUp() override
    {
        DriverDrawTest::SetUp();
        camera = Camera::Create();
        camera->SetRotation(Vec3(0.0f, 30.0f, 0.0f));
        box = Box(Vec3(0.0f, 0.0f, 5.0f), 1.0f, Vec3(1.0f, 1.0f, 1.0f));
        context->Enable();
    }

    void TearDown() override
    {
        for (Entity* light : lights)
            light->Release();
        box->Release();
        camera->Release();
        DriverDrawTest::TearDown();
    }

    template <typename T> T* Add(T* light)
    {
        lights.push_back(light);
        return light;
    }

    PointLight* Point(const Vec3& at, float range)
    {
        PointLight* light = Add(PointLight::Create());
        light->SetPosition(at);
        light->SetRange(range);
        return light;
    }

    // Entry i of one of the default shader's light arrays, as many floats as it holds.
    std::vector<float> Entry(const char* name, int32_t i, int32_t floats)
    {
        auto* shader = static_cast<OpenGL2Shader*>(driver->GetDefaultShader());
        const std::string element = std::string(name) + "[" + std::to_string(i) + "]";
        GLint location = glGetUniformLocation(shader->program, element.c_str());
        EXPECT_GE(location, 0) << element;
        std::vector<float> values(4);
        if (location >= 0)
            glGetUniformfv(shader->program, location, values.data());
        values.resize(size_t(floats));
        return values;
    }

    std::vector<float> Position(int32_t i) { return Entry("lightposition", i, 4); }

    // The camera-space place of a light, with w 1, as the batch computes it.
    std::vector<float> Seen(Entity* light)
    {
        const Vec3 p = Transform::Point(light->GetPosition(true), nullptr, camera);
        return {p.x, p.y, p.z, 1.0f};
    }

    void ExpectEmptyFrom(int32_t first)
    {
        for (int32_t i = first; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(Entry("lightrange", i, 1), std::vector<float>{0.0f});
            EXPECT_EQ(Entry("lightingconeanglescos", i, 2), (std::vector<float>{1.0f, 0.0f}));
            EXPECT_EQ(Entry("lightdirection", i, 3), std::vector<float>(3, 0.0f));
            for (const char* name : {"lightposition", "lightcolor", "lightspecular"})
                EXPECT_EQ(Entry(name, i, 4), std::vector<float>(4, 0.0f)) << name;
        }
    }
};

// Two directional lights and three point lights that touch the box: the directional lights,
// newest first, then the two nearest point lights.
TEST_F(LegacyLightingTest, TwoSunsAndTheTwoNearestLamps)
{
    DirectionalLight* older = Add(DirectionalLight::Create());
    DirectionalLight* newer = Add(DirectionalLight::Create());
    newer->SetRotation(Vec3(45.0f, 0.0f, 0.0f));
    PointLight* far = Point(Vec3(0.0f, 3.0f, 5.0f), 10.0f);
    PointLight* nearest = Point(Vec3(1.0f, 0.0f, 5.0f), 10.0f);
    PointLight* second = Point(Vec3(0.0f, 0.0f, 3.0f), 10.0f);
    world->Render();
    EXPECT_EQ(Position(0), std::vector<float>(4, 0.0f));
    EXPECT_EQ(Position(1), std::vector<float>(4, 0.0f));
    const Vec3 newaxis = Transform::Vector(newer->mat.rows[2].xyz(), nullptr, camera);
    const std::vector<float> direction = Entry("lightdirection", 0, 3);
    EXPECT_NEAR(direction[1], newaxis.y, 1e-5f);
    EXPECT_NEAR(direction[2], newaxis.z, 1e-5f);
    const Vec3 oldaxis = Transform::Vector(older->mat.rows[2].xyz(), nullptr, camera);
    EXPECT_NEAR(Entry("lightdirection", 1, 3)[2], oldaxis.z, 1e-5f);
    EXPECT_EQ(Position(2), Seen(nearest));
    EXPECT_EQ(Position(3), Seen(second));
    EXPECT_NE(Position(3), Seen(far));
}

// One light of each kind: w, cone, range, colour and specular by intensity, the camera-space axis
// and place, and the entries after it empty. A hidden light, one out of reach and one in render
// mode 0 leave every entry empty.
TEST_F(LegacyLightingTest, EachKindOfLightFillsOneEntry)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        bool hidden;
    };
    const Case cases[] = {
        {"directional", 0, false}, {"point", 1, false}, {"spot", 2, false}, {"hidden", 1, true}};
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        Light* light = nullptr;
        if (each.kind == 0)
            light = Add(DirectionalLight::Create());
        else if (each.kind == 1)
            light = Point(Vec3(1.0f, 1.0f, 4.0f), 6.0f);
        else
        {
            SpotLight* spot = Add(SpotLight::Create());
            spot->SetPosition(Vec3(1.0f, 1.0f, 4.0f));
            spot->SetRange(6.0f);
            spot->SetConeAngles(50.0f, 20.0f);
            light = spot;
        }
        light->SetRotation(Vec3(10.0f, 20.0f, 0.0f));
        light->SetColor(0.5f, 0.25f, 1.0f, 0.5f, 0);
        light->SetIntensity(2.0f, 0);
        light->SetColor(1.0f, 0.5f, 0.25f, 0.75f, 1);
        light->SetIntensity(0.5f, 1);
        if (each.hidden)
            light->Hide();
        world->Render();
        if (each.hidden)
            ExpectEmptyFrom(0);
        else
        {
            EXPECT_EQ(Entry("lightrange", 0, 1), std::vector<float>{light->range.y});
            EXPECT_EQ(Entry("lightcolor", 0, 4), (std::vector<float>{1.0f, 0.5f, 2.0f, 1.0f}));
            EXPECT_EQ(Entry("lightspecular", 0, 4), (std::vector<float>{0.5f, 0.25f, 0.125f, 0.75f}));
            const Vec3 axis = Transform::Vector(light->mat.rows[2].xyz(), nullptr, camera);
            const std::vector<float> direction = Entry("lightdirection", 0, 3);
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(direction[size_t(c)], axis[c], 1e-5f) << c;
            if (each.kind == 0)
            {
                EXPECT_EQ(Position(0), std::vector<float>(4, 0.0f));
                EXPECT_EQ(Entry("lightingconeanglescos", 0, 2), (std::vector<float>{1.0f, 0.0f}));
            }
            else
            {
                EXPECT_EQ(Position(0), Seen(light));
                const Vec2 angles = each.kind == 2 ? Vec2(50.0f, 20.0f) : Vec2(0.0f, 90.0f);
                EXPECT_EQ(Entry("lightingconeanglescos", 0, 2),
                          (std::vector<float>{Math::Cos(angles.x), Math::Cos(angles.y)}));
            }
            ExpectEmptyFrom(1);
        }
        light->Release();
        lights.clear();
    }

    // Out of reach, or a camera that does not light: nothing.
    Point(Vec3(0.0f, 0.0f, 20.0f), 2.0f);
    world->Render();
    ExpectEmptyFrom(0);
    Point(Vec3(0.0f, 0.0f, 4.0f), 6.0f);
    camera->SetRenderMode(0);
    world->Render();
    ExpectEmptyFrom(0);
}

// More than four lights: the four nearest.
TEST_F(LegacyLightingTest, MoreThanFourLightsKeepTheNearest)
{
    std::vector<PointLight*> lamps;
    for (int32_t i = 0; i < 6; ++i)
        lamps.push_back(Point(Vec3(0.0f, float(5 - i) * 0.5f + 0.7f, 5.0f), 20.0f));
    world->Render();
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Position(i), Seen(lamps[size_t(5 - i)])) << i;
}

} // namespace

} // namespace Tandrevel
