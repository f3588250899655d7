/*
 * Runs small Lua expressions against the engine's script bindings and compares the printed text of
 * their results, or of the error they raise, with the expected text. The scripts make the entities
 * and keep them in Lua globals, so rows of one table share state: a later row uses globals and
 * settings an earlier one left behind, and the order of rows matters. Beside the tables, the tests
 * check how many references the scripts hold on a global, and at the end release what is left from
 * Lua, expecting counts of 0. Buffers, textures and materials made in C++ are released by the test
 * itself.
 */
#include "BindingCaseTest.h"
#include "TestBuffer.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "assets/Texture.h"
#include "graphics/Camera.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Cameras, lights, sprites, lens flares, models, emitters and attractors as scripts make and use
// them, on the test driver's world; the entities are made by the scripts.
class EffectBindingTest : public BindingCases<WorldFixture>
{
protected:
    // The test framework calls just this override, so the base set-up has to be called explicitly.
    // The printers are defined after it and before the test body evaluates its first expression.
    void SetUp() override
    {
        WorldFixture::SetUp();
        DefinePrinters();
    }
};

// The camera's settings, its screen queries and its post effects and sky box.
TEST_F(EffectBindingTest, CamerasSetTheirViewAndAnswerScreenQueries)
{
    // The size decides the picking rows below: half of 320 by 240 is (160, 120), the pixel that
    // looks straight along the camera's axis.
    TestBuffer* buffer = new TestBuffer(320, 240);
    Buffer::SetCurrent(buffer);
    // The target sits 20 units ahead on z with a pick sphere of radius 1, so a pick through the
    // centre of the screen hits it while one through the corner at (0, 0) passes it by. Neither
    // variable is local, which keeps both entities reachable from later expressions.
    Interpreter::ExecuteString("cam = Camera:Create() target = Pivot:Create() target:SetPosition(0, 0, 20) "
                               "target:SetPickMode(Entity.SpherePick) target:SetPickRadius(1)");
    EXPECT_EQ(HeldByScripts("cam"), 1u);
    // Rows run on the one camera. Writing 9 into the range that GetRange returned leaves the
    // camera at 0.5 200, so the getter hands out a copy. The projection row puts perspective and
    // zoom 1 back before it returns, because the Project and Pick rows depend on them. Entries
    // that take a path return it as a second result: a failed post effect prints "-1 effect.txt",
    // and a nil path prints as an empty text, hence the trailing space in "false ". Lua keeps only
    // the first result of a call that is not last in an argument list.
    ExpectValues({
        {"T(tolua.type(cam), cam:GetClass())", "Camera 3"},
        {"(function() cam:SetRange(0.5, 200) local r = cam:GetRange() r.x = 9 return V2(cam:GetRange()) end)()",
         "0.5 200"},
        {"(function() cam:SetClearColor(0.1, 0.2, 0.3) return V4(cam:GetClearColor()) end)()",
         "0.1 0.2 0.3 1"},
        {"(function() cam:SetClearColor(Vec4(1, 0, 0, 0.5)) return V4(cam:GetClearColor()) end)()", "1 0 0 0.5"},
        {"(function() cam:SetFOV(90) local fov = cam:GetFOV() cam:SetZoom(2) cam:SetProjectionMode(Camera.Orthographic) "
         "local r = T(fov, cam:GetZoom(), cam:GetProjectionMode()) cam:SetProjectionMode(Camera.Perspective) "
         "cam:SetZoom(1) return r end)()",
         "90 2 2"},
        {"(function() cam:SetRenderMode(1) cam:SetLightingMode(2) cam:SetMultisampleMode(4) "
         "return T(cam:GetRenderMode(), cam:GetLightingMode(), cam:GetMultisampleMode()) end)()",
         "1 2 4"},
        {"(function() cam:SetDebugEntityBoxesMode(true) cam:SetDebugPhysicsMode(true) cam:SetDebugNavigationMode(true) "
         "return T(cam:GetDebugEntityBoxesMode(), cam:GetDebugPhysicsMode(), cam:GetDebugNavigationMode()) end)()",
         "true true true"},
        {"(function() cam:SetTextureMode(1) cam:SetColorMode(1) cam:SetDrawMode(0) return 'set' end)()", "set"},
        {"T(cam:CullsEntity(nil))", "true"},
        // Project then UnProject comes back to the point.
        {"(function() local s = cam:Project(Vec3(1, 2, 10)) local w = cam:UnProject(s) "
         "return T(math.abs(w.x - 1) < 1e-3, math.abs(w.y - 2) < 1e-3, math.abs(w.z - 10) < 1e-3, "
         "tolua.type(s)) end)()",
         "true true true Vec3"},
        // Screen coordinates are truncated: 160.9, 120.9 picks at the centre.
        {"(function() local hit = cam:Pick(160.9, 120.9, info) "
         "return T(hit, rawequal(info.entity, target), cam:Pick(0, 0, other)) end)()",
         "true true false"},
        {"T(cam:AddPostEffect('effect.txt'))", "-1 effect.txt"},
        {"(function() cam:RemovePostEffect(5) cam:ClearPostEffects() return 'cleared' end)()", "cleared"},
        {"T(cam:SetSkybox(nil))", "false "},
        {"T(cam:SetSkybox('sky.tex'))", "false sky.tex"},
        {"T(cam:GetSkybox())", "nil"},
        {"T(cam:GetRenderTarget(), cam:SetRenderTarget(nil))", "nil true"},
        {"T(tolua.type(cam.gbuffer))", "nil"},
    });
    // Argument positions count self as 1, so the nil that is the third argument written in
    // cam:Pick(1, 2, nil) is reported as 4. A string given to SetClearColor, which takes numbers
    // or a Vec4, is reported against the number form. A nil self gets its own message instead of a
    // type mismatch.
    ExpectErrors({
        {"cam:Pick(1, 2, nil)", Mismatch("Pick", 4, "nil", "value")},
        {"cam:SetClearColor('x')", Mismatch("SetClearColor", 2, "string", "number")},
        {"cam:Project(nil)", Mismatch("Project", 2, "nil", "value")},
        {"Camera.GetFOV(nil)", "invalid 'self' in function 'GetFOV'"},
    });
    // Release returns the references that remain; 0 shows that the scripts held the last one on
    // both entities.
    EXPECT_EQ(Eval("T(cam:Release(), target:Release())"), "0 0");
    // The buffer stops being current before its reference is dropped, so the current buffer is
    // never a released one.
    Buffer::SetCurrent(nullptr);
    buffer->Release();
}

// A sky box object is kept and given back as an asset; a light answers the camera's entries.
TEST_F(EffectBindingTest, SkyboxesAndLights)
{
    Texture* texture = Texture::Create(4, 4);
    // PushObject leaves the value on the Lua stack and SetGlobal takes it from there as the
    // global's value, so the two calls belong together.
    Interpreter::PushObject(texture);
    Interpreter::SetGlobal("texture");
    // Given an object, SetSkybox returns nothing, so r is empty and the row prints "Texture true"
    // alone; the path form in the camera test returns a result and the path. One argument to the
    // light's SetRange changes the far end and keeps the near one: 0.5 40 becomes 0.5 25. Shadow
    // offsets are kept per index, and an index that was not set, such as 1 or 7, reads as 0 0. The
    // globals light, spot and sun made here are used by the checks after the table.
    ExpectValues({
        {"(function() cam = Camera:Create() local r = T(cam:SetSkybox(texture)) "
         "return r .. T(tolua.type(cam:GetSkybox()), rawequal(cam:GetSkybox(), texture)) end)()",
         "Texture true"},
        {"(function() light = PointLight:Create() light:SetRange(0.5, 40) light:SetRange(25) "
         "return V2(light:GetRange()) end)()",
         "0.5 25"},
        {"(function() light:SetShadowOffset(0.25, 0.5, 2) return V2(light:GetShadowOffset(2)) .. ' / ' .. "
         "V2(light:GetShadowOffset(1)) .. ' / ' .. V2(light:GetShadowOffset(7)) end)()",
         "0.25 0.5 / 0 0 / 0 0"},
        {"(function() light:SetShadowMode(Light.Dynamic) return T(light:GetShadowMode(), light:GetFOV()) end)()",
         "2 90"},
        {"(function() spot = SpotLight:Create(light) return T(V2(spot:GetConeAngles()), spot:GetParent() == light) "
         "end)()",
         "45 35 true"},
        {"(function() spot:SetConeAngles(30, 20) return V2(spot:GetConeAngles()) end)()", "30 20"},
        {"(function() sun = DirectionalLight:Create() return T(tolua.type(sun), sun.shadowstagerange[0] > 0) end)()",
         "DirectionalLight true"},
    });
    // A sky box the scripts never saw reaches them as an asset.
    Texture* unseen = Texture::Create(4, 4);
    // The cast relies on the global cam having been made by Camera:Create in the table above.
    // Setting the sky box from C++ goes round the bindings, so no script value for this texture
    // exists yet; the next check then sees the general type Asset while GetClassName still answers
    // Texture.
    static_cast<Camera*>(ScriptObject("cam"))->SetSkybox(unseen);
    EXPECT_EQ(Eval("T(tolua.type(cam:GetSkybox()), cam:GetSkybox():GetClassName())"), "Asset Texture");
    unseen->Release();
    // Passing light as the parent of spot and comparing it with GetParent's result must not add
    // script references.
    EXPECT_EQ(HeldByScripts("light"), 1u);
    // The PointLight.Create(light) row uses a dot where a colon belongs, so an instance lands in
    // the place of the class. Both names in the message are then PointLight: the first is the type
    // of the instance, the second the class that was wanted.
    ExpectErrors({
        {"SpotLight.SetConeAngles(nil, 1, 2)", "invalid 'self' in function 'SetConeAngles'"},
        {"Light.GetShadowOffset(nil, 1)", "invalid 'self' in function 'GetShadowOffset'"},
        {"DirectionalLight:Create(1)", Mismatch("Create", 2, "number", "Entity")},
        {"PointLight.Create(light)", Mismatch("Create", 1, "PointLight", "PointLight")},
        {"light:SetRange('x')", Mismatch("SetRange", 2, "string", "number")},
    });
    // The spot light is a child of light and is released before its parent, while both values can
    // still be used.
    EXPECT_EQ(Eval("T(spot:Release(), sun:Release(), light:Release(), cam:Release())"), "0 0 0 0");
    texture->Release();
}

// Sprites and lens flares: defaults, settings and copies that keep their class.
TEST_F(EffectBindingTest, SpritesAndLensFlares)
{
    // Copy and Instance give values typed Entity although the object's class name is still
    // LensFlare. The CopyTo rows tell its second argument apart by the surface: with 1 the target
    // gets a quad of its own, so the comparison is false, and with 0 it shares the flare's. Both
    // times the target ends with one surface, not two. CopyTo(nil, 1) is accepted and does nothing
    // to the following results. In the last row a plain sprite passes its size 2 3 to a flare,
    // whose range stays at the default 100.
    ExpectValues({
        {"(function() sprite = Sprite:Create() sprite:SetSize(2, 3) sprite:SetAngle(45) sprite:SetViewMode(2) "
         "return T(V2(sprite:GetSize()), sprite:GetAngle(), sprite:GetViewMode(), tolua.type(sprite)) end)()",
         "2 3 45 2 Sprite"},
        {"(function() flare = LensFlare:Create() return T(flare:GetRange(), flare:GetRotationSpeed(), "
         "V2(flare:GetRadius())) end)()",
         "100 1 0.1 10"},
        {"(function() flare:SetRange(50) flare:SetRadius(1, 2) flare:SetRotationSpeed(3) "
         "return T(flare:GetRange(), V2(flare:GetRadius()), flare:GetRotationSpeed()) end)()",
         "50 1 2 3"},
        {"(function() copy = flare:Copy() return T(tolua.type(copy), copy:GetClassName(), copy:GetPosition().x) end)()",
         "Entity LensFlare 0"},
        {"(function() instance = flare:Instance(false, false) return T(tolua.type(instance), "
         "instance:GetClassName()) end)()",
         "Entity LensFlare"},
        // A flare target takes the flare's own settings, the sprite's and the entity's, and keeps one quad.
        {"(function() local other = LensFlare:Create() flare:SetKeyValue('kind', 'sun') flare:SetSize(4, 5) "
         "flare:CopyTo(other, 1) flare:CopyTo(nil, 1) local r = T(other:GetKeyValue('kind'), other:GetRange(), "
         "V2(other:GetRadius()), other:GetRotationSpeed(), V2(other:GetSize()), other:CountSurfaces(), "
         "other:GetSurface(0) == flare:GetSurface(0)) other:Release() return r end)()",
         "sun 50 1 2 3 4 5 1 false"},
        {"(function() local other = LensFlare:Create() flare:CopyTo(other, 0) "
         "local r = T(other:CountSurfaces(), other:GetSurface(0) == flare:GetSurface(0)) other:Release() "
         "return r end)()",
         "1 true"},
        // A sprite target takes no flare settings; any other entity the entity's alone.
        {"(function() local other = Sprite:Create() flare:CopyTo(other, 1) "
         "local r = T(V2(other:GetSize()), other:GetKeyValue('kind'), other.GetRange) other:Release() return r end)()",
         "4 5 sun nil"},
        {"(function() local other = Pivot:Create() flare:CopyTo(other, 1) "
         "local r = T(other:GetKeyValue('kind'), other:GetClassName()) other:Release() return r end)()",
         "sun Pivot"},
        {"(function() local other = LensFlare:Create() sprite:CopyTo(other, 1) "
         "local r = T(V2(other:GetSize()), other:GetRange()) other:Release() return r end)()",
         "2 3 100"},
    });
    // The copy and the instance count like created entities: the script holds one reference on
    // each, even after several calls have passed them around.
    for (const char* global : {"sprite", "flare", "copy", "instance"})
        EXPECT_EQ(HeldByScripts(global), 1u) << global;
    // A missing argument is reported as "[no object]" at the place where it should stand; in
    // sprite:SetSize(1) that is position 3, after self and the width.
    ExpectErrors({
        {"LensFlare.GetRange(nil)", "invalid 'self' in function 'GetRange'"},
        {"Sprite.GetSize(nil)", "invalid 'self' in function 'GetSize'"},
        {"sprite:SetSize(1)", Mismatch("SetSize", 3, "[no object]", "number")},
    });
    EXPECT_EQ(Eval("T(copy:Release(), instance:Release(), flare:Release(), sprite:Release())"), "0 0 0 0");
}

// A decal hands its reference to the script that made it and keeps its render modes per class.
TEST_F(EffectBindingTest, DecalsChooseTheirReceivers)
{
    Material* material = Material::Create();
    Interpreter::PushObject(material);
    Interpreter::SetGlobal("mat");
    // The decal gets a material and a parent, while bare gets neither, which gives the table a
    // second decal to show that settings are not shared.
    Interpreter::ExecuteString("holder = Pivot:Create() decal = Decal:Create(mat, holder) bare = Decal:Create(nil)");
    // rawequal shows that the parent and material come back as the very values the script passed
    // in. A new decal renders on models, brushes and terrain but not on spot lights. Turning
    // terrain off on decal leaves it on for bare, and a class number without a named constant
    // here, 77, is stored and read back like the others.
    ExpectValues({
        {"T(tolua.type(decal), decal:GetClass(), decal:GetClassName(), tolua.type(bare))", "Decal 29 Decal Decal"},
        {"T(rawequal(decal:GetParent(), holder), rawequal(decal:GetMaterial(), mat), bare:GetParent(), "
         "bare:GetMaterial())",
         "true true nil nil"},
        {"T(decal:GetRenderMode(Object.ModelClass), decal:GetRenderMode(Object.BrushClass), "
         "decal:GetRenderMode(Object.TerrainClass), decal:GetRenderMode(Object.SpotLightClass))",
         "true true true false"},
        {"(function() decal:SetRenderMode(Object.TerrainClass, false) decal:SetRenderMode(77, true) "
         "return T(decal:GetRenderMode(Object.TerrainClass), decal:GetRenderMode(77), "
         "bare:GetRenderMode(Object.TerrainClass)) end)()",
         "false true true"},
    });
    for (const char* global : {"decal", "bare"})
        EXPECT_EQ(HeldByScripts(global), 1u) << global;
    ExpectErrors({
        {"Decal.GetRenderMode(nil, 2)", "invalid 'self' in function 'GetRenderMode'"},
        {"decal:SetRenderMode('x', true)", Mismatch("SetRenderMode", 2, "string", "number")},
        {"Decal:Create(holder)", Mismatch("Create", 2, "Pivot", "Material")},
    });
    // The decal is a child of holder, so it goes first. The material is released from C++ after
    // both decals.
    EXPECT_EQ(Eval("T(bare:Release(), decal:Release(), holder:Release())"), "0 0 0");
    material->Release();
}

// Primitive models, surfaces and the model's own material and bounds entries.
TEST_F(EffectBindingTest, ModelsBuildTheirSurfaces)
{
    Material* material = Material::Create();
    Interpreter::PushObject(material);
    Interpreter::SetGlobal("material");
    // A box is centred on its origin, so sizes 1, 2, 3 give a maximum of half of each: 0.5 1 1.5.
    // Shapes with too few sides return nil. The row with the cylinder under an unnamed cone
    // releases the parent it reads back, which also takes the cylinder with it. The global m
    // starts without surfaces and gets two; FindSurface finds nothing for the material until
    // SetMaterial has put it there, and then returns the first surface. That m is left for the
    // checks below, while the other rows release their own models.
    ExpectValues({
        {"(function() local m = Model:Box() local b = m:GetAABB(1) "
         "local r = T(m:CountSurfaces(), tolua.type(m:GetSurface(0)), V(b.min), V(b.max)) m:Release() "
         "return r end)()",
         "1 Surface -0.5 -0.5 -0.5 0.5 0.5 0.5"},
        {"(function() local m = Model:Box(2) local r = V(m:GetAABB(1).max) m:Release() return r end)()", "1 1 1"},
        {"(function() local m = Model:Box(1, 2, 3) local r = V(m:GetAABB(1).max) m:Release() return r end)()",
         "0.5 1 1.5"},
        {"T(Model:Sphere(1), Model:Cone(2), Model:Cylinder(2))", "nil nil nil"},
        // Counts no surface can hold, however large or not finite, are refused at once.
        {"T(Model:Sphere(1e300), Model:Cone(1/0), Model:Cylinder(2^31), Model:Sphere(0/0), Model:Cone(-1/0))",
         "nil nil nil nil nil"},
        {"T(Surface:Plane(2147483647, 2147483647), Surface:Plane(1e300, 1e300), Surface:Plane(1/0, 2))",
         "nil nil nil"},
        // Counts a surface could hold but whose models would cost tens of gigabytes.
        {"T(Model:Cylinder(40000000), Model:Cone(50000000), Model:Sphere(4000))", "nil nil nil"},
        {"(function() local m = Model:Sphere() local r = T(tolua.type(m), m:CountSurfaces()) m:Release() return r "
         "end)()",
         "Model 1"},
        {"(function() local m = Model:Cylinder(8, Model:Cone()) local p = m:GetParent() local r = "
         "T(p:GetClassName()) p:Release() return r end)()",
         "Model"},
        {"(function() m = Model:Create() local r = T(m:CountSurfaces()) m:AddSurface() m:AddSurface() "
         "return r .. ' ' .. T(m:CountSurfaces()) end)()",
         "0 2"},
        {"(function() local r = T(m:FindSurface(material)) m:SetMaterial(material) return r .. ' ' .. "
         "T(rawequal(m:FindSurface(material), m:GetSurface(0)), m:FindSurface(nil), rawequal(m:GetMaterial(), material)) end)()",
         "nil true nil true"},
        {"(function() m:UpdateAABB(Entity.LocalAABB + Entity.GlobalAABB) return 'updated' end)()", "updated"},
        {"T(Model:Load('missing.mdl'))", "nil missing.mdl"},
    });
    EXPECT_EQ(HeldByScripts("m"), 1u);
    // Model.Box() without a colon lacks the class itself, so position 1 is reported as missing. A
    // lone string is compared with the form that takes a parent, which is why Entity is the
    // expected type.
    ExpectErrors({
        {"Model.Box()", Mismatch("Box", 1, "[no object]", "Model")},
        {"Model:Box('x')", Mismatch("Box", 2, "string", "Entity")},
        {"Model.CountSurfaces(nil)", "invalid 'self' in function 'CountSurfaces'"},
    });
    EXPECT_EQ(Eval("m:Release()"), "0");
    material->Release();
}

// Emitter settings with their defaults and curves, attractors with their variables.
TEST_F(EffectBindingTest, EmittersAndAttractors)
{
    // Setters called without arguments go back to the default, as the duration does from 100 to
    // 3000. A particle count of 2.9 is cut to 2, and it still reads 2 after -2.9. Velocities and
    // colours are kept per slot; writing colour slot 4 has no effect and reading it gives zeros.
    // With alpha points (0, 0) and (1, 1), time 0.5 gives 0.5; with scale points (0, 1) and (1, 3)
    // it gives 1 + 0.5 * 2 = 2. The attractor's fields and its getters show the same values,
    // whichever way they were written.
    ExpectValues({
        {"(function() em = Emitter:Create() return T(em:GetParticleCount(), em:GetParent(), em:GetDuration(), "
         "em:CountAlphaControlPoints(), em:GetLoopMode(), em:GetPaused()) end)()",
         "10 nil 3000 4 true false"},
        {"(function() em:SetDuration(100) em:SetDuration() em:SetViewMode(1) em:SetViewMode() em:SetRotationSpeed(2) "
         "em:SetRotationSpeed() em:SetEmissionShape(1) em:SetEmissionShape() return T(em:GetDuration(), "
         "em:GetViewMode(), em:GetRotationSpeed(), em:GetEmissionShape()) end)()",
         "3000 0 0 0"},
        {"(function() em:SetParticleCount(2.9) local r = em:GetParticleCount() em:SetParticleCount(-2.9) "
         "return T(r, em:GetParticleCount()) end)()",
         "2 2"},
        {"(function() em:SetMaxScale(2) local r = V2(em:GetMaxScale()) em:SetMaxScale(1, 3) return r .. ' / ' .. "
         "V2(em:GetMaxScale()) end)()",
         "2 2 / 1 3"},
        {"(function() em:SetEmissionVolume(Vec3(1, 2, 3)) local r = V(em:GetEmissionVolume()) "
         "em:SetEmissionVolume(4, 5, 6) return r .. ' / ' .. V(em:GetEmissionVolume()) end)()",
         "1 2 3 / 4 5 6"},
        {"(function() em:SetVelocity(1, 2, 3) em:SetVelocity(0.5, 0.5, 0.5, 1) return V(em:GetVelocity()) .. ' / ' "
         ".. V(em:GetVelocity(1)) .. ' / ' .. V(em:GetVelocity(5)) end)()",
         "1 2 3 / 0.5 0.5 0.5 / 0 0 0"},
        {"(function() em:SetParticleColor(1, 0, 0, 1, 0) em:SetParticleColor(0, 0, 1, 0, 1) em:SetParticleColor(9, 9, "
         "9, 9, 4) return V4(em:GetParticleColor(0)) .. ' / ' .. V4(em:GetParticleColor(1)) .. ' / ' .. "
         "V4(em:GetParticleColor(4)) end)()",
         "1 0 0 1 / 0 0 1 0 / 0 0 0 0"},
        {"(function() em:SetAcceleration(0, -1, 0) em:SetFacingDirection(0, 0, 1) local a, b = em:GetAcceleration(), "
         "em:GetAcceleration() return T(V(a), V(em:GetFacingDirection()), rawequal(a, b)) end)()",
         "0 -1 0 0 0 1 false"},
        {"(function() em:ClearAlphaControlPoints() em:AddAlphaControlPoint(0, 0) em:AddAlphaControlPoint(1, 1) "
         "em:ClearScaleControlPoints() em:AddScaleControlPoint(0, 1) em:AddScaleControlPoint(1, 3) "
         "return T(em:CountAlphaControlPoints(), em:GetAlphaAtTime(0.5), em:GetScaleAtTime(0.5), "
         "em:CountScaleControlPoints()) end)()",
         "2 0.5 2 2"},
        {"(function() em:SetReleaseQuantity(3) em:SetInterval(50) em:SetRotationByVelocityMode(true) "
         "em:SetAnimationRows(2) em:SetAnimationColumns(3) em:SetAnimationCycles(4) em:Pause() "
         "return T(em:GetReleaseQuantity(), em:GetInterval(), em:GetRotationByVelocityMode(), em:GetAnimationRows(), "
         "em:GetAnimationColumns(), em:GetAnimationCycles(), em:GetPaused()) end)()",
         "3 50 true 2 3 4 true"},
        {"(function() em:Play() em:Reset() em:Update() em:SetLoopMode(false) return T(em:GetPaused(), "
         "em:GetLoopMode()) end)()",
         "false false"},
        {"(function() at = Attractor:Create() return T(at.range, at.force, at.fadeOut, at:GetRange(), at:GetForce()) "
         "end)()",
         "10 1 true 10 1"},
        {"(function() at.range = 4 at.force = 2 at.fadeOut = false return T(at:GetRange(), at:GetForce(), "
         "at:GetAlphaMode()) end)()",
         "4 2 false"},
        {"(function() at:SetRange() at:SetForce() at:SetAlphaMode(true) at:SetAlphaMode() return T(at.range, at.force, "
         "at.fadeOut) end)()",
         "10 1 false"},
        {"(function() local x = Attractor:Create(3, 4, em) local r = T(x:GetRange(), x:GetForce(), x:GetParent() == em) "
         "x:Release() return r end)()",
         "3 4 true"},
    });
    EXPECT_EQ(HeldByScripts("em"), 1u);
    EXPECT_EQ(HeldByScripts("at"), 1u);
    // The slot index of SetParticleColor has no default: after self and four colour values it is
    // argument 6, and leaving it out is an error. GetParticleColor needs its index in the same
    // way.
    ExpectErrors({
        {"em:SetEmissionVolume(nil)", Mismatch("SetEmissionVolume", 2, "nil", "number")},
        {"em:SetParticleColor(1, 1, 1, 1)", Mismatch("SetParticleColor", 6, "[no object]", "number")},
        {"em:GetParticleColor()", Mismatch("GetParticleColor", 2, "[no object]", "number")},
        {"Emitter:Create(1, Vec3())", Mismatch("Create", 3, "Vec3", "Entity")},
        {"Attractor.GetForce(nil)", "invalid 'self' in function 'GetForce'"},
        {"Emitter.GetDuration(nil)", "invalid 'self' in function 'GetDuration'"},
    });
    // An emitter that releases itself once nothing lives is refused afterwards.
    Interpreter::ExecuteString("em:SetParticleCount(0) em:SetLoopMode(false, true)");
    // The emitter's release happens inside this update, so the checks on em have to come after it.
    world->Update();
    EXPECT_EQ(ErrorText("em:GetParticleCount()"), "invalid 'self' in function 'GetParticleCount'");
    // The script's reference went together with the emitter, so em gets no Release of its own
    // below and the attractor alone is left to release.
    EXPECT_EQ(HeldByScripts("em"), 0u);
    EXPECT_EQ(Eval("at:Release()"), "0");
}

} // namespace
