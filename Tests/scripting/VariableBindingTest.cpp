/*
 * Checks how scripts read and write the member variables of engine objects, by running Lua
 * snippets and then looking at the same objects from C++. Objects reach the script through Global,
 * ExecuteString changes them, ExpectValues and Eval compare what the script reads, and
 * ExpectErrors compares the text of refused statements, with Refused building the text of a type
 * mismatch. Ownership matters throughout: an object published as collected is left to Lua's
 * collector, the others are released by the test or by TearDown. Several tests release an object
 * midway to see what a view, link or table still held by the script then gives.
 */
#include "BindingCaseTest.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "brushes/Face.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "platform/Event.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

#include <string>

using namespace Tandrevel;

namespace
{

// The member variables of the engine's objects, read and written by scripts: e and f are pivots
// of the world, each held once by the test.
class VariableBindingTest : public BindingCases<WorldFixture>
{
protected:
    // The base fixture goes first, since the pivots belong to its world. The offset of 10 on f is
    // what the parenting test later finds in e's global position.
    void SetUp() override
    {
        WorldFixture::SetUp();
        e = Pivot::Create();
        f = Pivot::Create();
        f->SetPosition(10, 0, 0);
        Global("e", e);
        Global("f", f);
    }

    void TearDown() override
    {
        // A test that releases e or f itself sets the pointer to null, so the reference is not
        // dropped twice here.
        for (Object* object : {static_cast<Object*>(e), static_cast<Object*>(f)})
            if (object)
                object->Release();
        WorldFixture::TearDown();
    }

    // With collected left false the caller keeps its reference and must release it; with true the
    // object is handed to Lua's collector and the test must not release it.
    static void Global(const std::string& name, Object* object, bool collected = false)
    {
        Interpreter::PushObject(object, collected);
        Interpreter::SetGlobal(name);
    }

    // The text of a failed assignment.
    static std::string Refused(const std::string& given, const std::string& expected)
    {
        // The given type is the name the script value has, such as 'nil' or 'Vec4'. The expected
        // one is the variable's type, except that nil given to a vector or matrix variable is
        // answered with 'value'.
        return "invalid type in variable assignment.\n     value is '" + given + "'; '" + expected +
               "' expected.\n";
    }

    Pivot* e = nullptr;
    Pivot* f = nullptr;
};

TEST_F(VariableBindingTest, EntityValuesAreViewsOfTheStoredFieldsAlone)
{
    e->SetPosition(1, 2, 3);
    // Each chained write goes through a view into the entity's own storage, so nothing has to be
    // assigned back to e.
    Interpreter::ExecuteString("e.position.x = 5 e.rotation.y = 45 e.scale.z = 2");
    EXPECT_EQ(e->GetPosition().x, 5.0f);
    EXPECT_EQ(e->GetRotation().y, 45.0f);
    EXPECT_EQ(e->GetScale().z, 2.0f);
    // A written field changes that field only.
    EXPECT_EQ(e->mat[3].x, 1.0f);
    ExpectValues({
        {"e.mat.t.x", "1"},
        {"e.position == e.position", "true"},
        {"rawequal(e.position, e.position)", "true"},
    });
    // p is taken before the assignment and still reads 7,8,9 after it: assigning copies into the
    // stored field and leaves existing views attached.
    Interpreter::ExecuteString("p = e.position e.position = Vec3(7, 8, 9) m = Mat4() m.t = Vec4(4, 5, 6, 1) "
                               "e.mat = m");
    ExpectValues({{"p.x .. ',' .. p.y .. ',' .. p.z", "7,8,9"}, {"e.mat.t.z", "6"}});
    EXPECT_EQ(e->mat[3].y, 5.0f);
    // The last two cases call the accessors directly with a Vec3 as self, which must be refused
    // before it is treated as an entity.
    ExpectErrors({
        {"e.position = nil", Refused("nil", "value")},
        {"e.position = Vec4(1)", Refused("Vec4", "Vec3")},
        {"e.mat = Vec3(1)", Refused("Vec3", "Mat4")},
        {"Entity['.get'].position(Vec3(1))", "invalid 'self' in accessing variable 'position'"},
        {"Entity['.set'].scale(Vec3(1), Vec3(2))", "invalid 'self' in accessing variable 'scale'"},
    });

    // A view keeps its owner's script value, and is cut when the engine destroys the owner.
    Interpreter::ExecuteString("kept = e.position e = nil collectgarbage() collectgarbage()");
    ExpectValues({{"kept.x", "7"}});
    e->Release();
    e = nullptr;
    ExpectErrors({{"return kept.x", "invalid 'self' in accessing variable 'x'"}});
}

TEST_F(VariableBindingTest, ParentAndWorldKeepTheEntityListsRight)
{
    e->SetPosition(1, 2, 3);
    Interpreter::ExecuteString("e.parent = f");
    EXPECT_EQ(e->GetParent(), f);
    EXPECT_EQ(f->CountChildren(), 1);
    // The local transform stays as a plain store leaves it; the global one follows the parent.
    EXPECT_EQ(e->GetPosition().x, 1.0f);
    // The parent's 10 plus the stored local 1 gives 11; once the parent is cleared below, the same
    // local value gives 1 again.
    EXPECT_EQ(e->GetPosition(true).x, 11.0f);
    ExpectValues({{"e.parent == f", "true"}, {"f.parent", "nil"}, {"e.world == f.world", "true"}});
    ExpectErrors({{"e.parent = Vec3(0)", Refused("Vec3", "Entity")}});
    // A cycle is refused as SetParent refuses it: an engine error inside a script ends the program.
    EXPECT_EXIT(Interpreter::ExecuteString("f.parent = e"), testing::ExitedWithCode(1), "");
    // EXPECT_EXIT runs its statement in a child process, so the entities of this process go on
    // unchanged.
    EXPECT_EQ(f->GetParent(), nullptr);

    Interpreter::ExecuteString("e.parent = nil");
    EXPECT_EQ(e->GetParent(), nullptr);
    EXPECT_EQ(f->CountChildren(), 0);
    EXPECT_EQ(e->GetPosition(true).x, 1.0f);

    World* other = World::Create();
    Global("other", other);
    // Storing the world the entity already has is accepted; another world or nil is refused, and a
    // value of the wrong type gets the type error instead.
    Interpreter::ExecuteString("e.world = e.world");
    EXPECT_EQ(e->world, world);
    ExpectErrors({
        {"e.world = other", "Cannot change the world of an entity."},
        {"e.world = nil", "Cannot change the world of an entity."},
        {"e.world = e", Refused("Pivot", "World")},
    });
    EXPECT_EQ(e->world, world);
    other->Release();
    // Makes the fixture's world current again after the second one was created and released.
    World::SetCurrent(world);
}

TEST_F(VariableBindingTest, TheCameraHoldsTheGeometryBufferItIsGiven)
{
    Camera* camera = Camera::Create();
    const int32_t samples = camera->GetMultisampleMode();
    // Both buffers have the camera's sample count and the size later given to UpdateBuffers, so
    // they differ only in their third and fourth arguments.
    Buffer* buffer = Buffer::Create(64, 32, 3, 1, samples);
    Buffer* bare = Buffer::Create(64, 32, 1, 0, samples);
    Global("camera", camera);
    Global("buffer", buffer);
    Global("bare", bare);
    Interpreter::ExecuteString("camera.gbuffer = buffer");
    EXPECT_EQ(camera->gbuffer, buffer);
    EXPECT_EQ(buffer->GetRefCount(), 2);
    ExpectValues({{"camera.gbuffer == buffer", "true"}});
    // Storing the same buffer again must not add a reference: the count stays at 2, and nil brings
    // it back to the test's own 1.
    Interpreter::ExecuteString("camera.gbuffer = buffer camera.gbuffer = nil");
    EXPECT_EQ(camera->gbuffer, nullptr);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    ExpectErrors({{"camera.gbuffer = camera", Refused("Camera", "Buffer")}});

    // A buffer without the lighting pass's textures is made again by the frame; the camera's
    // release drops the one it holds.
    camera->SetLightingMode(1);
    Interpreter::ExecuteString("camera.gbuffer = bare");
    EXPECT_EQ(bare->GetRefCount(), 2);
    camera->UpdateBuffers(64, 32);
    EXPECT_NE(camera->gbuffer, bare);
    EXPECT_EQ(bare->GetRefCount(), 1);
    Interpreter::ExecuteString("camera.gbuffer = buffer");
    // The same call that replaced bare keeps this buffer, with one reference for the test and one
    // for the camera.
    camera->UpdateBuffers(64, 32);
    EXPECT_EQ(camera->gbuffer, buffer);
    EXPECT_EQ(buffer->GetRefCount(), 2);
    camera->Release();
    EXPECT_EQ(buffer->GetRefCount(), 1);
    buffer->Release();
    bare->Release();
}

TEST_F(VariableBindingTest, EventFieldsAndTheirWatchedSource)
{
    Global("ev", new Event(Event::MouseDown, e, 1), true);
    ExpectValues({
        {"ev.id", "11"},
        {"ev.data", "1"},
        {"ev.source == e", "true"},
        {"Event.WindowClose", "4"},
        {"ev.WindowClose", "4"},
    });
    // Numbers are cut toward zero (2.9 gives 2, -2.9 gives -2), numeric strings are converted, and
    // a value too large stops at the highest 32-bit integer.
    for (const Case& c :
         std::vector<Case>{{"2.9", "2"}, {"-2.9", "-2"}, {"'7'", "7"}, {"1e300", "2147483647"}})
    {
        Interpreter::ExecuteString("ev.id = " + c.expression);
        EXPECT_EQ(Eval("ev.id"), c.expected) << c.expression;
    }
    ExpectErrors({
        {"ev.id = 'seven'", Refused("string", "number")},
        {"ev.data = nil", Refused("nil", "number")},
        {"ev.source = 5", Refused("number", "Object")},
    });
    Interpreter::ExecuteString("ev.source = f kept = ev.source");
    ExpectValues({{"ev.source == f", "true"}});
    // The event only watches its source, so this release destroys f and the link reads nil, even
    // though the script still has its value in kept.
    f->Release();
    f = nullptr;
    ExpectValues({{"ev.source", "nil"}});
    Interpreter::ExecuteString("ev.source = e ev.source = nil");
    ExpectValues({{"ev.source", "nil"}});
}

TEST_F(VariableBindingTest, PickRecordsReadTheirLinksWatched)
{
    auto* pick = new PickInfo;
    Model* model = Model::Create();
    Surface* surface = Surface::Create();
    auto* face = new Face;
    pick->normal = Vec3(0, 1, 0);
    pick->SetSurface(surface);
    pick->SetFace(face);
    Global("pick", pick, true);
    Global("model", model);
    Global("surface", surface);
    // An entity is stored as a link, position.y is written through a view, and 4.7 is cut to 4 for
    // the integer triangle.
    Interpreter::ExecuteString("pick.entity = model pick.position.y = 3 pick.triangle = 4.7 "
                               "normal = pick.normal");
    EXPECT_EQ(pick->GetEntity(), model);
    EXPECT_EQ(pick->position.y, 3.0f);
    EXPECT_EQ(pick->triangle, 4);
    ExpectValues({
        {"pick.entity == model", "true"},
        {"pick.surface == surface", "true"},
        {"tolua.type(pick.face)", "Face"},
        {"normal.y", "1"},
    });
    ExpectErrors({
        {"pick.surface = model", Refused("Model", "Surface")},
        {"pick.normal = nil", Refused("nil", "value")},
    });
    model->Release();
    surface->Release();
    delete face;
    // The record holds no reference to what it links to, so all three links read nil once their
    // objects are gone.
    ExpectValues({{"pick.entity", "nil"}, {"pick.surface", "nil"}, {"pick.face", "nil"}});
    // Links accept nil as "none", unlike the vector normal, which refused it above.
    Interpreter::ExecuteString("pick.entity = e pick.surface = nil");
    EXPECT_EQ(pick->GetEntity(), e);
    EXPECT_EQ(pick->GetSurface(), nullptr);
}

TEST_F(VariableBindingTest, BooleansAndStringsOfModelsAndAssets)
{
    Model* model = Model::Create();
    Global("model", model);
    Interpreter::ExecuteString("model.collapsedfrombrushes = true");
    EXPECT_TRUE(model->collapsedfrombrushes);
    // For a boolean variable nil counts as false, while the number 0 is refused.
    Interpreter::ExecuteString("model.collapsedfrombrushes = nil");
    EXPECT_FALSE(model->collapsedfrombrushes);
    ExpectErrors({{"model.collapsedfrombrushes = 0", Refused("number", "boolean")}});
    ExpectValues({{"model.collapsedfrombrushes", "false"}, {"model.position.x", "0"}});
    model->Release();

    // The path's text changes alone; the cache forgets the asset under the key it was cached with.
    Material* material = Material::Load("Materials/kept.mat", Asset::CreateNew);
    ASSERT_NE(material, nullptr);
    const std::string path = material->GetPath();
    Global("material", material);
    // The number is converted to the text "5"; a table has no such conversion and is refused.
    Interpreter::ExecuteString("material.path = 5");
    EXPECT_EQ(material->GetPath(), "5");
    ExpectErrors({{"material.path = {}", Refused("table", "string")}});
    material->Release();
    Material* again = Material::Load("Materials/kept.mat", Asset::CreateNew);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetPath(), "5");
    EXPECT_EQ(again->GetRefCount(), 1);
    again->Release();
}

TEST_F(VariableBindingTest, StageRangesAreReachedOnlyThroughALiveLightsTable)
{
    DirectionalLight* light = DirectionalLight::Create();
    ASSERT_NE(light, nullptr);
    Global("light", light);
    Interpreter::ExecuteString("t = light.shadowstagerange mt = getmetatable(t)");
    // Indexes are converted as numbers are: -0.5 is cut to 0 and gives 6, and '1' gives the second
    // entry, 15.
    ExpectValues({
        {"t[0] .. ',' .. t[1] .. ',' .. t[2] .. ',' .. t[3]", "6,15,30,80"},
        {"t[-0.5]", "6"},
        {"t['1']", "15"},
        {"rawequal(t, light.shadowstagerange)", "true"},
    });
    // A stored string that is no number becomes 0 rather than an error, unlike a string that is no
    // number used as an index.
    Interpreter::ExecuteString("t[2] = 42.5 t[0] = 'abc'");
    EXPECT_EQ(light->stageranges[2], 42.5f);
    EXPECT_EQ(light->stageranges[0], 0.0f);
    const std::string invalid = "invalid 'self' in accessing variable 'shadowstagerange'";
    // Valid indexes are 0 to 3, and 1e300 must be refused rather than wrapped into that range.
    // Calling the metamethods directly shows that a copied '.self' does not make another table
    // pass for the light's own.
    ExpectErrors({
        {"return t[4]", "array indexing out of range."},
        {"return t[1e300]", "array indexing out of range."},
        {"return t.x", "invalid type in array indexing.\n     value is 'string'; 'number' expected.\n"},
        // A table of the script's own, though it names the light, and values that are no table.
        {"return mt.__index({['.self'] = rawget(t, '.self')}, 0)", invalid},
        {"mt.__newindex(setmetatable({['.self'] = rawget(t, '.self')}, mt), 0, 1)", invalid},
        {"return mt.__index(5, 0)", invalid},
        {"return mt.__index(light, 0)", invalid},
    });
    // The script still holds t, so reads and writes through it must now fail instead of reaching
    // the destroyed light.
    light->Release();
    ExpectErrors({{"return t[0]", invalid}, {"t[0] = 1", invalid}});
}

} // namespace
