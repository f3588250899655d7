/*
 * Runs Lua expressions against the bindings of materials, shaders, textures, surfaces, buffers and
 * fonts, and compares the results as text. The fixture makes m, s and tex anew for each test, and
 * own lists what a script creates in the Lua table made, which TearDown releases. A reference
 * released once too often therefore fails the test that did it. The rows of one table run in order
 * in one Lua state, so later rows see what earlier ones changed. Engine errors that end the
 * process are checked in child processes.
 */
#include "BindingCaseTest.h"
#include "OutlineFont.h"
#include "WorldFixture.h"

#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The asset classes as scripts reach them on the test driver: m is a material, s a surface with
// the triangle (0, 0, 0), (1, 0, 0), (0, 0, 1) and tex an RGBA texture of 4 by 4, all made by the
// script, which holds one reference to each; what a case makes it passes through own.
class AssetBindingTest : public BindingCases<WorldFixture>
{
protected:
    // The base goes first because the rest runs script code, and own has to be defined before the
    // script that calls it.
    void SetUp() override
    {
        WorldFixture::SetUp();
        DefinePrinters();
        DefineOwn();
        // AddTriangle takes vertex numbers, which count from 0 in the order added, so the three
        // AddVertex calls must come before it.
        Interpreter::ExecuteString("m = own(Material:Create()) s = own(Surface:Create()) "
                                   "s:AddVertex(0, 0, 0) s:AddVertex(1, 0, 0) s:AddVertex(0, 0, 1) "
                                   "s:AddTriangle(0, 1, 2) tex = own(Texture:Create(4, 4))");
    }

    void TearDown() override
    {
        // This runs Lua, so it has to come before the base takes the fixture down. Empty text
        // means that no Release raised an error.
        EXPECT_EQ(ReleaseOwned(), "");
        WorldFixture::TearDown();
    }

    // The engine objects the script made, in order.
    static std::vector<Object*> Made()
    {
        std::vector<Object*> made;
        // Lua lists count from 1. The loop ends at the first entry that gives no engine object,
        // which is the nil after the last one.
        for (int i = 1;; ++i)
        {
            // ScriptObject looks a value up by the name of a global, so each entry is copied to
            // the global one first.
            Interpreter::ExecuteString("one = made[" + std::to_string(i) + "]");
            Object* object = ScriptObject("one");
            if (!object)
                return made;
            made.push_back(object);
        }
    }
};

TEST_F(AssetBindingTest, MaterialsKeepNamedValuesSlotsAndColours)
{
    folder.Write("plain.shader", "");
    driver->makeshaders = true;
    // Setters give back the name, getters the value and then the name. Values are kept by type:
    // 'v' set as a Vec3 reads as zeros through GetVec4. SetColor with three numbers keeps the
    // alpha, so 0.5 from the call before it stays. The failed load of 'missing.tex' leaves slot 2
    // empty, which the row after it reads.
    ExpectValues({
        {"T(m:SetFloat('f', 0.5))", "f"},
        {"T(m:GetFloat('f'))", "0.5 f"},
        {"T(m:SetVec3('v', 1, 2, 3))", "v"},
        {"V(m:GetVec3('v'))", "1 2 3"},
        {"rawequal(m:GetVec3('v'), m:GetVec3('v'))", "false"},
        {"V4(m:GetVec4('v'))", "0 0 0 0"},
        {"select(2, m:GetVec4('v'))", "v"},
        {"T(m:SetVec2('w', Vec2(4, 5)))", "w"},
        {"V2(m:GetVec2('w'))", "4 5"},
        {"T(m:SetVec4('x', Vec4(1, 2, 3, 4)))", "x"},
        {"V4(m:GetVec4('x'))", "1 2 3 4"},
        {"m:GetMat4('none'):GetTranslation():Length()", "0"},
        {"m:GetMat4('none').i.x", "1"},
        {"tolua.type((m:GetMat3('none')))", "Mat3"},
        {"(function() m:SetColor(1, 1, 1, 0.5) m:SetColor(0.2, 0.4, 0.6) return V4(m:GetColor()) end)()",
         "0.2 0.4 0.6 0.5"},
        {"(function() m:SetColor(Vec4(0.1, 0.2, 0.3, 0.4), 1) return V4(m:GetColor(1)) end)()", "0.1 0.2 0.3 0.4"},
        {"(function() m:SetColor(1, 0, 0, 1, 2) return V4(m:GetColor(2)) end)()", "1 0 0 1"},
        {"(function() m:SetDepthTestMode(true) return m:GetDepthTestMode() end)()", "1"},
        {"(function() m:SetDepthTestMode(false) return m:GetDepthTestMode() end)()", "0"},
        {"(function() m:SetBackFaceCullMode(false) return m:GetBackFaceCullMode() end)()", "false"},
        {"(function() m:SetBlendMode(Blend.Alpha) return m:GetBlendMode() end)()", "1"},
        {"(function() m:SetLightingMode(2) m:SetDecalMode(3) return T(m:GetLightingMode(), m:GetDecalMode()) end)()",
         "2 3"},
        {"(function() m:SetSortMode(true) m:SetShadowMode(false) m:SetDepthMaskMode(false) "
         "return T(m:GetSortMode(), m:GetShadowMode(), m:GetDepthMaskMode()) end)()",
         "true false false"},
        // Slots by object give nothing back; by path, the result and the path.
        {"select('#', m:SetTexture(tex, 3))", "0"},
        {"m:GetTexture(3) == tex", "true"},
        {"select('#', m:SetTexture(nil))", "0"},
        {"T(m:SetTexture('missing.tex', 2))", "false missing.tex"},
        {"m:GetTexture(2)", "nil"},
        {"T(m:SetShader(nil))", "false "},
        {"T(m:SetShader('plain.shader', 1))", "true plain.shader"},
        {"tolua.type(m:GetShader(1))", "Shader"},
        {"T(m:SetShader(nil, 1))", "false "},
        {"m:GetShader(1)", "nil"},
        // The sandbox refuses a file outside as missing.
        {"T(m:SetTexture('/etc/hostname', 1))", "false /etc/hostname"},
        {"T(Material:Load('/etc/hostname'))", "nil /etc/hostname"},
        {"T(Material:Load(''))", "nil "},
    });
    // Arguments are counted with self as number 1, so the first one in the parentheses is number
    // 2. Where a method has several forms, the message speaks for one of them: a path without a
    // slot is reported as not being a Texture, though a path with a slot is accepted above.
    ExpectErrors({
        {"m:SetTexture('a.tex')", Mismatch("SetTexture", 2, "string", "Texture")},
        {"m:SetColor(1, 2)", Mismatch("SetColor", 2, "number", "const Vec4")},
        {"Material.SetFloat(nil, 'f', 1)", "invalid 'self' in function 'SetFloat'"},
        {"m:SetVec3('v', Vec2(1, 2))", Mismatch("SetVec3", 3, "Vec2", "number")},
    });
}

TEST_F(AssetBindingTest, ShadersGiveBackTheirNamesAndArrayValues)
{
    folder.Write("plain.shader", "");
    driver->makeshaders = true;
    Interpreter::ExecuteString("sh = own(Shader:Create())");
    // A shader just created knows no uniform, so setters give false and getters a zero or identity
    // value, followed by the name. The forms with a count also give back the first number. Load
    // gives the shader and its path, and the defines as a third value when they are passed.
    // Loading one path twice gives the same shader, unless it is unmanaged or has defines. It then
    // stands in made twice and is released twice, as each Load hands out a reference.
    ExpectValues({
        {"tolua.type(sh)", "Shader"},
        {"T(sh:SetFloat('f', 2))", "false f"},
        {"T(sh:SetFloat('f', 2, 1))", "false f 2"},
        {"T(sh:SetVec4('f', 0.1, 4))", "false f 0.1"},
        {"T(sh:SetVec2('f', Vec2(1, 2)))", "false f"},
        {"T(sh:SetMat4('f', Mat4()))", "false f"},
        {"T(sh:SetInt('i', 3))", "false i"},
        {"T(sh:GetInt('i'))", "0 i"},
        {"T(sh:GetFloat('f'))", "0 f"},
        {"sh:GetMat4('f').j.y", "1"},
        {"select(2, sh:GetVec3('v'))", "v"},
        {"T(sh:Compile(0), sh:Link())", "true true"},
        {"sh:GetLog()", ""},
        {"select('#', own(Shader:Load('plain.shader')))", "2"},
        {"select('#', own(Shader:Load('plain.shader', 0)))", "2"},
        {"select('#', own(Shader:Load('plain.shader', 0, '#define A')))", "3"},
        {"own(Shader:Load('plain.shader')) == own(Shader:Load('plain.shader'))", "true"},
        {"own(Shader:Load('plain.shader', Asset.Unmanaged)) == own(Shader:Load('plain.shader', Asset.Unmanaged))", "false"},
        {"own(Shader:Load('plain.shader', 0, 'x')) == own(Shader:Load('plain.shader'))", "false"},
        {"T(Shader:Load('/etc/hostname', 0, 'x'))", "nil /etc/hostname x"},
    });
    ExpectErrors({
        {"sh:SetVec3('v', 1)", Mismatch("SetVec3", 3, "number", "const Vec3")},
        {"Shader.GetLog(nil)", "invalid 'self' in function 'GetLog'"},
    });
}

TEST_F(AssetBindingTest, TexturePixelsTravelAsNewStrings)
{
    // Sizes follow from 4 bytes a pixel: 4 * 4 * 4 = 64 for tex, and 2 * 2 * 4 = 16 for a face of
    // the small cube map. A side of 256 halves down to 1 in 9 levels, and a level past the last
    // still has width 1. SetPixels takes a string longer than the level, so the 80 bytes of 'a'
    // are accepted, and the next row and the check after the errors read them back.
    ExpectValues({
        {"T(tex:GetFormat(), tex:CountMipmaps(), tex:GetMultisampleMode(), tex:GetWidth(), tex:GetMipmapSize(0))",
         "1 1 0 4 64"},
        {"Texture:Create(0, 4)", "nil"},
        {"Texture:Create(4, 4, 1, 0, 0)", "nil"},
        {"Texture:Create(4, 4, 1, 2, 1, 4)", "nil"},
        {"own(Texture:Create(256, 256, 1, 2)):CountMipmaps()", "9"},
        {"T(own(Texture:Create(256, 64)):GetWidth(1), own(Texture:Create(256, 64)):GetHeight(1), "
         "own(Texture:Create(256, 64)):GetWidth(10))",
         "128 32 1"},
        {"own(Texture:CubeMap(8, 1)):GetWidth()", "8"},
        {"Texture:CubeMap(8, 0)", "nil"},
        {"(function() tex:SetClampMode(true) return T(tex:GetClampMode(0), tex:GetClampMode(1), "
         "tex:GetClampMode(2), tex:GetClampMode(3)) end)()",
         "true false false false"},
        {"(function() tex:SetFilter(Texture.Pixel) return tex:GetFilter() end)()", "0"},
        {"T(Texture:GetAnisotropy(), Texture:GetTrilinearFilterMode())", "2 true"},
        {"(function() Texture:SetLoadingMode(5) return Texture.Instant end)()", "0"},
        {"T(Texture:Load(''))", "nil "},
        {"T(Texture:Load('/etc/hostname'))", "nil /etc/hostname"},
        // A level written from a string and read back: a new string of the level's size, while the
        // string given to GetPixels stays as it was.
        {"(function() local bytes = string.rep('\\1\\2\\0\\255', 16) tex:SetPixels(bytes) "
         "local buffer = string.rep('x', 64) local read = tex:GetPixels(buffer) "
         "return T(read == bytes, #read, buffer == string.rep('x', 64)) end)()",
         "true 64 true"},
        {"#tex:GetPixels(nil)", "64"},
        {"select('#', tex:SetPixels(string.rep('a', 80)))", "0"},
        {"tex:GetPixels(nil):sub(1, 2)", "aa"},
        {"(function() local cube = own(Texture:CubeMap(2, 2)) cube:SetPixels(string.rep('f', 16), 0, 0, 3) "
         "return T(cube:GetPixels(nil, 0, 0, 3) == string.rep('f', 16), cube:GetPixels(nil, 0, 0, 2) == "
         "string.rep('f', 16)) end)()",
         "true false"},
    });
    // 63 bytes are one short of the level's 64. The number 12 passes as the string '12', so it
    // fails for its length of two bytes and not for its type. Called with a dot, Create finds the
    // first 4 where the class table belongs.
    ExpectErrors({
        {"tex:SetPixels(string.rep('a', 63))", "Pixel data is shorter than the mipmap level."},
        {"tex:SetPixels(12)", "Pixel data is shorter than the mipmap level."},
        {"tex:GetPixels({})", Mismatch("GetPixels", 2, "table", "string")},
        {"tex:GetMipmapSize()", Mismatch("GetMipmapSize", 2, "[no object]", "number")},
        {"Texture.Create(4, 4)", Mismatch("Create", 1, "number", "Texture")},
    });
    // The short string uploaded nothing.
    EXPECT_EQ(Eval("tex:GetPixels(nil):sub(1, 2)"), "aa");
    // Nil allocates the level without data.
    EXPECT_EQ(Eval("(function() tex:SetPixels(nil) return #tex:GetPixels(nil) end)()"), "64");
}

TEST_F(AssetBindingTest, SurfacesBuildReadAndPick)
{
    // Counts run on from row to row: s starts with 3 vertices, so the added ones are 3, 4 and 5.
    // Fractions are cut toward zero, 2.9 to 2 and -0.5 to 0. With corner 2 moved to (0, 0, 2), the
    // normal is (1, 0, 0) x (0, 0, 2) = (0, -2, 0), scaled to length 1. Adding a plane of 4
    // vertices twice shifts the second copy's indices by 4, so 3 becomes 7. The second pick stops
    // 0.5 above the triangle and hits only through its size of 0.6.
    ExpectValues({
        {"T(s:CountVertices(), s:CountIndices(), s:CountTriangles())", "3 3 1"},
        {"s:AddVertex(Vec3(1, 2, 3))", "3"},
        {"(function() local v = s:AddVertex(1, 2, 3) return T(V(s:GetVertexNormal(v)), V2(s:GetVertexTexCoords(v, 1)), "
         "V4(s:GetVertexColor(v))) end)()",
         "0 0 0 0 0 1 1 1 1"},
        {"s:AddVertex(Vec3(), Vec3(0, 1, 0), Vec2(0.5, 0.5), Vec2(), Vec4(0, 0, 0, 1))", "5"},
        {"s:AddIndice(2)", "3"},
        {"s:AddTriangle(0, 1, 2)", "1"},
        {"(function() s:SetVertexColor(0, 0.5, 0.5, 0.5, 0.5) return T(s:GetVertexColor(0).x * 255 - 128 < 1e-5, s:GetVertexColor(5).x) end)()", "true 0"},
        {"(function() s:SetVertexTexCoords(1, Vec2(0.25, 0.75), 1) return V2(s:GetVertexTexCoords(1, 1)) end)()",
         "0.25 0.75"},
        {"(function() s:SetVertexTexCoords(1, 3, 4, 7) return V2(s:GetVertexTexCoords(1, 7)) end)()", "0 0"},
        {"(function() s:SetVertexPosition(2, Vec3(0, 0, 2)) return V(s:GetVertexPosition(2.9)) end)()", "0 0 2"},
        {"(function() s:SetVertexNormal(0, 0, 1, 0) return V(s:GetVertexNormal(-0.5)) end)()", "0 1 0"},
        {"T(s:GetTriangleVertex(0, 2), s:GetIndiceVertex(2))", "2 2"},
        {"V(s:GetTriangleNormal(0))", "0 -1 0"},
        {"s:UpdateTangentsAndBinormals()", "true"},
        {"(function() local p = own(Surface:Plane(2, 3)) return T(p:CountVertices(), p:CountTriangles(), "
         "V(p:GetVertexNormal(5))) end)()",
         "12 12 0 1 0"},
        {"T(own(Surface:Plane()):CountVertices(), own(Surface:Plane()):CountTriangles())", "4 2"},
        {"(function() local a, t = own(Surface:Plane()), own(Surface:Create()) a:Add(t, Mat4()) a:Add(t, Mat4()) return "
         "T(t:CountVertices(), t:CountIndices(), a:GetIndiceVertex(0), t:GetIndiceVertex(6), a:CountVertices()) end)()",
         "8 12 3 7 4"},
        {"(function() local a = own(Surface:Plane()) a:Add(a, Mat4()) return T(a:CountVertices(), a:CountIndices()) end)()",
         "8 12"},
        {"select('#', s:Add(nil, Mat4()))", "0"},
        {"(function() s:SetMaterial(m) local a = s:GetMaterial() == m s:SetMaterial(nil) return T(a, s:GetMaterial()) "
         "end)()",
         "true nil"},
        {"s:Pick(Vec3(0.2, 1, 0.2), Vec3(0.2, -1, 0.2), info)", "true"},
        {"V(info.position)", "0.2 0 0.2"},
        {"s:Pick(Vec3(0.2, 1, 0.2), Vec3(0.2, 0.5, 0.2), info, Vec3(0.6, 0.6, 0.6))", "true"},
        {"s:Pick(Vec3(5, 1, 5), Vec3(5, -1, 5), info, Vec3(), true)", "false"},
        {"own(s:Extract(AABB(Vec3(-1, -1, -1), Vec3(2, 1, 2)))):CountTriangles() > 0", "true"},
        {"s:Extract(AABB(Vec3(10, 10, 10), Vec3(11, 11, 11)))", "nil"},
        {"own(Surface:Create()):Pick(Vec3(), Vec3(1, 1, 1), info)", "false"},
    });
    // Pick needs an object to fill, so nil is refused as an argument before the engine is reached.
    ExpectErrors({
        {"s:AddVertex(Vec3(), 1, 2)", Mismatch("AddVertex", 2, "Vec3", "number")},
        {"s:Pick(Vec3(), Vec3(), nil)", Mismatch("Pick", 4, "nil", "value")},
        {"Surface.GetAABB(nil)", "invalid 'self' in function 'GetAABB'"},
    });
}

TEST_F(AssetBindingTest, ATriangleWithABadCornerAppendsNothing)
{
    // The surface is called from C++ because an engine error raised outside a script call is an
    // exception, while inside one it would end the process.
    Surface* surface = static_cast<Surface*>(ScriptObject("s"));
    ASSERT_NE(surface, nullptr);
    // The bad corner comes last, in the middle and first. With vertices 0 to 2, the number 3 is
    // the first one past the end.
    for (auto [a, b, c] : {std::tuple{0, 1, 3}, {0, -1, 2}, {5, 1, 2}})
    {
        EXPECT_THROW(surface->AddTriangle(a, b, c), std::runtime_error);
        // The count must stay at the 3 indices from SetUp. Corners appended one by one before the
        // check would leave 5 after (0, 1, 3).
        EXPECT_EQ(surface->CountIndices(), 3);
    }
}

TEST_F(AssetBindingTest, BuffersFontsAndAssetCopies)
{
    // The font goes into the fixture's folder, where the scripts below load it by its bare name.
    folder.Write("outline.ttf", OutlineFont::File(true));
    // A buffer has a depth texture unless the fourth argument is 0, and a colour index it lacks
    // gives nil or false. Font:Load gives the font and its path, so the extra parentheses around
    // own cut its results to the first. A copied material reaches the script as an Asset, whose
    // class table has no SetFloat.
    ExpectValues({
        {"(function() local b = own(Buffer:Create(16, 8, 2)) return T(b:GetWidth(), b:GetHeight(), "
         "b:CountColorTextures(), tolua.type(b:GetColorTexture(1)), tolua.type(b:GetDepthTexture())) end)()",
         "16 8 2 Texture Texture"},
        {"own(Buffer:Create(16, 8, 1, 0)):GetDepthTexture()", "nil"},
        {"own(Buffer:Create(16, 8)):GetColorTexture(8)", "nil"},
        {"(function() local b = own(Buffer:Create(4, 4)) return T(b:SetColorTexture(tex, 9), b:SetColorTexture(tex)) end)()",
         "false true"},
        {"(function() local b = own(Buffer:Create(4, 4)) Buffer:SetCurrent(b) return tolua.type(Buffer:GetCurrent()) "
         "end)()",
         "Buffer"},
        {"select('#', own(Buffer:Create(4, 4)):Blit(nil, 3))", "0"},
        {"T(tolua.type((own(Font:Load('outline.ttf', 20)))), select(2, own(Font:Load('outline.ttf', 20))))", "Font outline.ttf"},
        {"own(Font:Load('outline.ttf', 20)) == own(Font:Load('outline.ttf', 20))", "true"},
        {"T(Font:Load('outline.ttf', 20, 1, 3))", "nil outline.ttf"},
        {"Font:Load(nil, 20)", "nil"},
        {"T(own(Font:Load('outline.ttf', 20)):GetTextWidth(''))", "0 "},
        {"select('#', own(Font:Load('outline.ttf', 20)):DrawText('Hole', 1, 2))", "1"},
        {"own(Font:Load('outline.ttf', 20)):GetTextWidth('Hole') > 0", "true"},
        {"own(Font:Load('outline.ttf', 20)):GetHeight()", "0"},
        {"T(Font:Load('/etc/hostname', 20))", "nil /etc/hostname"},
        {"tolua.type(own(m:Copy()))", "Asset"},
        {"own(m:Copy()).SetFloat", "nil"},
        {"m:GetPath()", ""},
    });
    ExpectErrors({
        {"Font:Load('outline.ttf')", Mismatch("Load", 3, "[no object]", "number")},
        {"Buffer.GetWidth(nil)", "invalid 'self' in function 'GetWidth'"},
    });
}

// What a script makes it holds once, and releases once; what it borrows it cannot release.
TEST_F(AssetBindingTest, HandedOutReferencesAreReleasedOnceAndBorrowedOnesNever)
{
    for (const char* global : {"m", "s", "tex"})
        EXPECT_EQ(HeldByScripts(global), 1u) << global;
    // GetColorTexture and GetMaterial lend their results, so they are not gathered in made. The
    // last assignment puts the material in place of the Lua function own, so nothing after it in
    // this test can call own; ReleaseOwned needs only made.
    Interpreter::ExecuteString("b = own(Buffer:Create(4, 4)) attached = b:GetColorTexture() "
                               "s:SetMaterial(m) own = s:GetMaterial()");
    EXPECT_EQ(HeldByScripts("b"), 1u);
    EXPECT_EQ(HeldByScripts("attached"), 0u);
    EXPECT_EQ(ErrorText("attached:Release()"), "Object is not held by the script.");
    // The objects are released by hand here, so made is emptied as well, or TearDown would release
    // each of them a second time. The surface goes too, since it uses the material.
    EXPECT_EQ(ErrorText("b:Release() s:Release() m:Release() tex:Release() made = {}"), "");
    // The material is gone with the last reference: its value is cut.
    EXPECT_EQ(ErrorText("m:Release()"), "invalid 'self' in function 'Release'");
}

// The engine's own errors end the program from a script call, with the printed line.
TEST_F(AssetBindingTest, EngineErrorsEndTheProgram)
{
    // The surface has vertices 0 to 2, so 3 is out of range both as a new index and as a vertex to
    // read.
    const std::vector<Case> cases = {
        {"m:GetTexture(32)", "Error: Texture index out of range."},
        {"s:AddIndice(3)", "Error: Invalid vertex indice."},
        {"s:GetVertexPosition(3)", "Error: Illegal bank offset."},
        {"rg:GetPixels(nil)", "Error: Unknown pixel format."},
        {"tex:GetPixels(nil, -1)", "Error: Invalid mipmap level."},
    };
    // Each case needs a child process, since the error ends the one it runs in. Lua owns info and
    // other, which made does not list, so they are dropped and collected first. The pattern is
    // anchored at both ends: the error line has to be all that is printed, and the exit code 1.
    for (const Case& k : cases)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString("info, other = nil, nil collectgarbage() rg = own(Texture:Create(4, 4, Texture.RG))");
                // Neither Lua's memory nor what the program's end destroys is searched for
                // pointers: what the script holds is kept on this stack.
                std::vector<Object*> kept = Made();
                PrintToStandardError();
                Interpreter::ExecuteString(k.expression);
            },
            ::testing::ExitedWithCode(1), "^" + k.expected + "\n$")
            << k.expression;
}

} // namespace
