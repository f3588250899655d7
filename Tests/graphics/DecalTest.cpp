/*
 * Pins down what a decal promises its callers: which entity classes it shows on, when it holds its
 * material, what a copy takes over, how its box is placed and which cameras collect it. Reference
 * counts are read before and after an action and compared by difference, so the tests don't depend
 * on the count an object starts with. The driver test swaps a global pointer and has to put it
 * back before anything else uses the graphics code.
 */
#include "EngineError.h"
#include "TempFolder.h"
#include "TestCamera.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "core/Transform.h"
#include "graphics/Decal.h"
#include "scene/Pivot.h"

#include <array>

namespace Tandrevel
{

namespace
{

class DecalTest : public WorldFixture
{
};

// Shared by the test of a new decal and the test of copies, so both are held to the same defaults.
void ExpectDefaultModes(Decal* decal)
{
    for (int32_t code : {Object::ModelClass, Object::BrushClass, Object::TerrainClass})
        EXPECT_TRUE(decal->GetRenderMode(code)) << code;
    // All three bits together: 1 + 2 + 4 = 7.
    EXPECT_EQ(decal->ReceiverBits(), 7);
}

} // namespace

TEST_F(DecalTest, ANewDecalShowsOnModelsBrushesAndTerrain)
{
    Decal* decal = Decal::Create(nullptr);
    // The bare number pins the class code itself, which a comparison with Object::DecalClass could
    // not do.
    EXPECT_EQ(decal->GetClass(), 29);
    EXPECT_EQ(decal->GetClassName(), "Decal");
    EXPECT_EQ(decal->GetCollisionType(), 0);
    EXPECT_EQ(decal->renderablecount, 1);
    EXPECT_TRUE(decal->shadowflag);
    EXPECT_EQ(decal->GetMaterial(), nullptr);
    ExpectDefaultModes(decal);
    // A class never set reads false, and from then on is stored so.
    EXPECT_FALSE(decal->GetRenderMode(Object::SpotLightClass));
    // Spot lights have a stored mode but no receiver bit, so the mask stays 7.
    decal->SetRenderMode(Object::SpotLightClass, true);
    EXPECT_TRUE(decal->GetRenderMode(Object::SpotLightClass));
    EXPECT_EQ(decal->ReceiverBits(), 7);
    // The receiver bits by table: brushes 1, models 2, terrain 4.
    const struct
    {
        bool brush, model, terrain;
        int32_t bits;
    } cases[] = {{false, false, false, 0}, {true, false, false, 1}, {false, true, false, 2},
                 {false, false, true, 4},  {true, true, false, 3},  {false, true, true, 6}};
    for (const auto& c : cases)
    {
        // One decal serves all rows, so each row sets all three modes and nothing is left over
        // from the row before.
        decal->SetRenderMode(Object::BrushClass, c.brush);
        decal->SetRenderMode(Object::ModelClass, c.model);
        decal->SetRenderMode(Object::TerrainClass, c.terrain);
        EXPECT_EQ(decal->ReceiverBits(), c.bits) << c.brush << c.model << c.terrain;
    }
    decal->Release();
}

TEST_F(DecalTest, CreateCountsItsMaterialKeepsTheGlobalPlaceAndNeedsADriver)
{
    Material* material = Material::Create();
    Pivot* parent = Pivot::Create();
    parent->SetPosition(5, 0, 0);
    const int32_t references = material->GetRefCount();
    Decal* decal = Decal::Create(material, parent);
    EXPECT_EQ(material->GetRefCount(), references + 1);
    EXPECT_EQ(decal->GetMaterial(), material);
    EXPECT_EQ(decal->GetParent(), parent);
    // The parent stands at x = 5, yet the decal reports the global origin: attaching it at
    // creation does not shift it.
    EXPECT_EQ(decal->GetPosition(true), Vec3(0, 0, 0));
    decal->Release();
    EXPECT_EQ(material->GetRefCount(), references);

    // The pointer is global, so it is restored before the check and before the releases below.
    GraphicsDriver* running = GraphicsDriver::current;
    GraphicsDriver::current = nullptr;
    const std::string error = EngineError([] { Decal::Create(nullptr); });
    GraphicsDriver::current = running;
    EXPECT_EQ(error, "Error: Assert failed.");
    parent->Release();
    material->Release();
}

TEST_F(DecalTest, CopiesAndInstancesTakeTheEntityButNotTheModes)
{
    folder.Write("start.lua", "function Script:Start() started = (started or 0) + 1 end\n");
    Material* material = Material::Create();
    Decal* decal = Decal::Create(material);
    // From here on the decal's own reference keeps the material alive.
    material->Release();
    // One mode is moved off its default, otherwise a copy that wrongly took the modes over would
    // still pass ExpectDefaultModes.
    decal->SetRenderMode(Object::TerrainClass, false);
    decal->SetKeyValue("kind", "scorch");
    decal->SetPosition(1, 2, 3);
    Pivot::Create(decal)->SetKeyValue("kind", "child");
    ASSERT_TRUE(decal->SetScript(folder.Path("start.lua")));
    // Set to zero after the script is attached, so that only starts caused by the copies below are
    // counted.
    Interpreter::ExecuteString("started = 0");
    for (bool instance : {false, true})
    {
        SCOPED_TRACE(instance ? "instance" : "copy");
        auto* copy = static_cast<Decal*>(instance ? decal->Instance() : decal->Copy());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetClass(), Object::DecalClass);
        EXPECT_EQ(copy->GetMaterial(), decal->GetMaterial());
        EXPECT_EQ(copy->GetKeyValue("kind"), "scorch");
        EXPECT_EQ(copy->GetPosition(true), Vec3(1, 2, 3));
        ASSERT_EQ(copy->CountChildren(), 1);
        EXPECT_EQ(copy->GetChild(0)->GetKeyValue("kind"), "child");
        ExpectDefaultModes(copy);
        copy->Release();
        // Without recursion or the start call: no kids, no "Start".
        copy = static_cast<Decal*>(instance ? decal->Instance(false, false) : decal->Copy(false, false));
        EXPECT_EQ(copy->CountChildren(), 0);
        copy->Release();
    }
    // Two passes with one full copy each give 2; the copies made with (false, false) add nothing.
    EXPECT_EQ(Eval("started"), "2");
    decal->Release();
}

// The box is the unit box scaled and placed; a turned decal's box holds every turned corner.
TEST_F(DecalTest, BoundsHoldTheTurnedBox)
{
    Decal* decal = Decal::Create(nullptr);
    decal->SetScale(2, 1, 4);
    decal->SetPosition(10, 0, 0);
    AABB box = decal->GetAABB(Entity::GlobalAABB);
    // Half sizes 0.5 times the scale (2, 1, 4) are (1, 0.5, 2); around x = 10 that spans 9 to 11.
    EXPECT_EQ(box.min, Vec3(9, -0.5f, -2));
    EXPECT_EQ(box.max, Vec3(11, 0.5f, 2));
    AABB local = decal->GetAABB(Entity::LocalAABB);
    EXPECT_EQ(local.min, Vec3(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ(local.max, Vec3(0.5f, 0.5f, 0.5f));
    for (const Vec3& turn : {Vec3(0, 45, 0), Vec3(30, 45, 10)})
    {
        decal->SetRotation(turn.x, turn.y, turn.z);
        box = decal->GetAABB(Entity::GlobalAABB);
        for (int32_t i = 0; i < 8; ++i)
        {
            // The three low bits of i pick the signs, so i = 5 is the corner (0.5, -0.5, 0.5).
            const Vec3 corner((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
            const Vec3 p = Transform::Point(corner, decal, nullptr);
            const std::array<float, 3> at = {p.x, p.y, p.z}, low = {box.min.x, box.min.y, box.min.z},
                                       high = {box.max.x, box.max.y, box.max.z};
            for (size_t axis = 0; axis < 3; ++axis)
            {
                // Only containment is checked, with a little room for rounding; a box larger than
                // needed would pass too.
                EXPECT_GE(at[axis], low[axis] - 1e-4f) << i << " " << axis;
                EXPECT_LE(at[axis], high[axis] + 1e-4f) << i << " " << axis;
            }
        }
    }
    decal->Release();
}

// Plain cameras collect a decal with a reference until the list is emptied; lights and water
// reflections never do.
TEST_F(DecalTest, OnlyPlainCamerasCollectDecals)
{
    TestCamera* camera = TestCamera::Create();
    Decal* decal = Decal::Create(nullptr);
    const int32_t references = decal->GetRefCount();
    const struct
    {
        bool light, reflection;
        size_t collected;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const auto& c : cases)
    {
        camera->islight = c.light;
        camera->reflection = c.reflection;
        decal->Draw(camera, false, false);
        ASSERT_EQ(camera->visibledecals.size(), c.collected) << c.light << c.reflection;
        EXPECT_EQ(decal->GetRefCount(), references + int32_t(c.collected));
        // The rows share one camera, so the list is emptied before the next row, which must also
        // give the reference back.
        camera->ClearVisibleDecals();
        EXPECT_EQ(decal->GetRefCount(), references);
    }
    // The last row left the reflection flag set, and with it the camera would collect nothing.
    camera->islight = camera->reflection = false;
    // A collected decal the script lets go of lives until the camera's list lets go of it.
    decal->Draw(camera, false, false);
    decal->Release();
    ASSERT_EQ(camera->visibledecals.size(), 1u);
    // Read through the camera's list, since the test has given up its own reference.
    EXPECT_EQ(camera->visibledecals[0]->GetClass(), Object::DecalClass);
    camera->Release();
}

} // namespace Tandrevel
