/*
 * Exercises a camera's render target, its G-buffer and post-effect images, its chain of effect
 * scripts and its skybox, on a driver without GL. The fixture writes small Lua effects that append
 * what they were called with to the global "log"; Log() returns that text and empties it, so a
 * check sees what happened since the previous call. The order is to add effects, call
 * UpdateBuffers to make the images they need, then call RenderPostEffects. The current buffer is
 * shared state, so tests that make a local buffer current clear it before the buffer goes out of
 * scope.
 */
#include "TestBuffer.h"
#include "TestCamera.h"
#include "TestGraphicsDriver.h"
#include "TexWriter.h"
#include "WorldFixture.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Buffer.h"
#include "graphics/Camera.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

// Owns one reference, not the object itself: a pointer borrowed from elsewhere needs an AddRef
// before it is put in here.
template <class T> using Held = std::unique_ptr<T, Object::Releaser>;

// The camera a script's engine calls reach (scripts see no camera methods yet).
Camera* scriptcamera = nullptr;

// A post-effect script named by its file: "Start" and "Detach" append the name to the global
// "log"; "Render" appends "source>destination" in the names of the globals pe0, pe1 and target
// (and their images img0, img1), and whether it was handed the G-buffer's depth texture.
std::string EffectScript(const std::string& name)
{
    // An object that matches none of the globals is logged as '?'. The last step is a hook: the
    // script for "A" calls the global ARender if there is one, after logging, which lets a test
    // run C++ code in the middle of the chain. Without that global nothing more happens.
    return "local function named(object, a, b, c)\n"
           "  if object == a then return '0' elseif object == b then return '1' elseif object == c then return 't' end\n"
           "  return '?'\n"
           "end\n"
           "function Script:Start(camera) table.insert(log, 'start " + name + "') startcamera = camera end\n"
           "function Script:Detach() table.insert(log, 'detach " + name + "') end\n"
           "function Script:Render(camera, context, destination, depth, image, normals, extra)\n"
           "  table.insert(log, named(image, img0, img1) .. '>' .. named(destination, pe0, pe1, target)"
           " .. (depth == gdepth and '' or ' bad depth') .. (normals == gnormals and '' or ' bad normals'))\n"
           "  if " + name + "Render then " + name + "Render() end\n"
           "end\n";
}

// Cameras with buffers and post effects, on the graphics driver without GL.
class CameraBuffersTest : public WorldFixture
{
protected:
    void SetUp() override
    {
        // The base comes first because the folder, the world and the interpreter used below belong
        // to it.
        WorldFixture::SetUp();
        for (const char* name : {"A", "B", "C"})
            folder.Write(std::string("Scripts/") + name + ".lua", EffectScript(name));
        // The upper-case extension is there to show that PostEffectList can load it.
        folder.Write("Scripts/Upper.LUA", EffectScript("Upper"));
        folder.Write("Scripts/NoStart.lua", "function Script:Render() end\n");
        // The table must exist before an effect is added, since "Start" inserts into it at once.
        Interpreter::ExecuteString("log = {}");
        camera.reset(Camera::Create());
        scriptcamera = camera.get();
    }

    void TearDown() override
    {
        // The camera goes while the interpreter is still up and scriptcamera still points to it,
        // because its release can run "Detach" scripts that call back into it. After a test that
        // reset the camera itself this does nothing.
        camera.reset();
        scriptcamera = nullptr;
        WorldFixture::TearDown();
    }

    static std::string Log()
    {
        // Reading also empties the log, so a bare Log() call serves to discard entries that a test
        // does not care about.
        std::string text = Eval("table.concat(log, ',')");
        Interpreter::ExecuteString("log = {}");
        return text;
    }

    static void SetGlobal(const char* name, Object* object)
    {
        Interpreter::PushObject(object);
        Interpreter::SetGlobal(name);
    }

    // Makes a C function a Lua global.
    static void Register(const char* name, lua_CFunction function)
    {
        lua_pushcfunction(Interpreter::L, function);
        lua_setglobal(Interpreter::L, name);
    }

    Held<Camera> camera;
};

TEST_F(CameraBuffersTest, SetRenderTarget)
{
    Held<Texture> alpha(Texture::Create(32, 16, Texture::Alpha));
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(camera->SetRenderTarget(alpha.get()));
    EXPECT_EQ(camera->GetRenderTarget(), alpha.get());
    // Drawn into, so made RGBA with mipmaps at its size.
    EXPECT_EQ(alpha->GetFormat(), Texture::RGBA);
    EXPECT_TRUE(alpha->mipmaps);
    EXPECT_EQ(alpha->GetWidth(), 32);
    EXPECT_EQ(alpha->GetHeight(), 16);
    Buffer* target = camera->targetbuffer;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetColorTexture(0), alpha.get());
    EXPECT_EQ(target->GetWidth(), 32);
    // Setting the same texture again succeeds and keeps the existing buffer, not a new one of
    // equal size.
    EXPECT_TRUE(camera->SetRenderTarget(alpha.get()));
    EXPECT_EQ(camera->targetbuffer, target);

    // A copy draws into the same texture through a buffer of its own.
    Held<Entity> copy(camera->Copy());
    auto* copied = static_cast<Camera*>(copy.get());
    EXPECT_EQ(copied->GetRenderTarget(), alpha.get());
    EXPECT_NE(copied->targetbuffer, target);

    // A volume cannot be attached: the camera keeps the target it had.
    TexWriter::FromPixels(Texture::RGBA, Texture::Texture3D, 2, 2, {std::vector<uint8_t>(32)}, false, 2)
        .Save(folder.Path("Volume.tex"));
    // The file's 32 bytes are 2 x 2 x 2 texels of 4 bytes. Its type is asserted before use, so
    // that the refusal below is down to the volume and not to a failed load.
    Held<Texture> volume(Texture::Load(folder.Path("Volume.tex")));
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->GetTarget(), Texture::Texture3D);
    EXPECT_FALSE(camera->SetRenderTarget(volume.get()));
    EXPECT_EQ(camera->GetRenderTarget(), alpha.get());
    EXPECT_EQ(target->GetColorTexture(0), alpha.get());

    // Dropping the target while its buffer is current leaves nothing freed named current.
    Buffer::SetCurrent(target);
    // The camera gives up its buffer here, so target must not be used from this point on.
    EXPECT_TRUE(camera->SetRenderTarget(nullptr));
    EXPECT_EQ(camera->GetRenderTarget(), nullptr);
    EXPECT_EQ(camera->targetbuffer, nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), nullptr);

    // Without a target, a texture that cannot be attached leaves no buffer behind; so does a
    // buffer that cannot be made.
    EXPECT_FALSE(camera->SetRenderTarget(volume.get()));
    EXPECT_EQ(camera->targetbuffer, nullptr);
    EXPECT_EQ(camera->GetRenderTarget(), nullptr);
    // Makes the driver refuse new buffers; it has to be switched back on before the next
    // SetRenderTarget that should succeed.
    driver->makebuffers = false;
    EXPECT_FALSE(camera->SetRenderTarget(alpha.get()));
    EXPECT_EQ(camera->GetRenderTarget(), nullptr);
    driver->makebuffers = true;

    // A camera keeps the buffer that was current around a change of target.
    TestBuffer other(8, 8);
    Buffer::SetCurrent(&other);
    EXPECT_TRUE(camera->SetRenderTarget(alpha.get()));
    EXPECT_EQ(Buffer::GetCurrent(), &other);
    // other lives on the stack, so it must stop being current before the test returns.
    Buffer::SetCurrent(nullptr);
}

TEST_F(CameraBuffersTest, UpdateBuffersWantsWhatTheFrameNeeds)
{
    struct Case
    {
        int32_t lighting;
        int32_t effects;
        bool water;
        int32_t quality;
        bool mirror;
        // Expected buffers. With lighting mode 1 there is a G-buffer, and the images wanted are
        // the number of effects, plus one for water when the shader quality is above 0 and the
        // camera is no mirror. One wanted image makes the first, two or more make both: 1 effect
        // with water needs 1 + 1 = 2, and 3 effects still get 2. With lighting mode 0 nothing is
        // made, even for 2 effects and water.
        bool gbuffer, first, second;
    };
    // A reflection camera (one with an owner) draws no water, whatever the world's mode.
    const Case cases[] = {
        {1, 0, false, 1, false, true, false, false}, {1, 1, false, 1, false, true, true, false},
        {1, 2, false, 1, false, true, true, true},   {1, 3, false, 1, false, true, true, true},
        {1, 0, true, 1, false, true, true, false},   {1, 1, true, 1, false, true, true, true},
        {1, 0, true, 0, false, true, false, false},  {1, 1, true, 0, false, true, true, false},
        {0, 2, true, 1, false, false, false, false}, {0, 0, false, 1, false, false, false, false},
        {1, 0, true, 1, true, true, false, false},   {1, 1, true, 1, true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "lighting " << c.lighting << ", " << c.effects << " effects, water "
                                        << c.water << ", shader quality " << c.quality << ", mirror " << c.mirror);
        // Emptying the list makes indices start at 0 again, which the assertion on AddPostEffect
        // relies on.
        camera->ClearPostEffects();
        for (int32_t i = 0; i < c.effects; ++i)
            ASSERT_EQ(camera->AddPostEffect("Scripts/A.lua"), i);
        camera->SetLightingMode(c.lighting);
        world->watermode = c.water;
        world->shaderquality = c.quality;
        // Being its own owner is enough to make the camera count as a reflection camera.
        camera->ownercamera = c.mirror ? camera.get() : nullptr;
        camera->UpdateBuffers(64, 48);
        // Cleared before the assertions, because a failing ASSERT returns at once and would leave
        // the camera owned by itself.
        camera->ownercamera = nullptr;
        EXPECT_EQ(camera->deferred, c.lighting == 1);
        // These are ASSERTs because the checks below dereference the buffers that are expected to
        // exist.
        ASSERT_EQ(camera->gbuffer != nullptr, c.gbuffer);
        ASSERT_EQ(camera->posteffectbuffers[0] != nullptr, c.first);
        ASSERT_EQ(camera->posteffectbuffers[1] != nullptr, c.second);
        if (c.gbuffer)
        {
            EXPECT_EQ(camera->gbuffer->CountColorTextures(), 3);
            EXPECT_NE(camera->gbuffer->GetDepthTexture(), nullptr);
            EXPECT_EQ(camera->gbuffer->GetWidth(), 64);
            // The G-buffer follows the camera's multisample mode, here 1, while the post-effect
            // images below have mode 0.
            EXPECT_EQ(camera->gbuffer->GetColorTexture(0)->GetMultisampleMode(), 1);
        }
        for (Buffer* buffer : camera->posteffectbuffers)
            if (buffer)
            {
                EXPECT_EQ(buffer->CountColorTextures(), 1);
                EXPECT_NE(buffer->GetDepthTexture(), nullptr);
                EXPECT_EQ(buffer->GetColorTexture(0)->GetMultisampleMode(), 0);
                EXPECT_EQ(buffer->GetHeight(), 48);
            }
    }
}

TEST_F(CameraBuffersTest, UpdateBuffersRebuildsOnAChange)
{
    ASSERT_EQ(camera->AddPostEffect("Scripts/A.lua"), 0);
    camera->UpdateBuffers(64, 48);
    // Each step holds the buffers it had, so a new one cannot reuse the address.
    std::vector<Held<Buffer>> kept;
    auto keep = [&](Buffer* buffer)
    {
        // The added reference is the one that Held later gives back; the camera's own stays
        // untouched.
        buffer->AddRef();
        kept.emplace_back(buffer);
        return buffer;
    };
    Buffer* g = keep(camera->gbuffer);
    Buffer* p = keep(camera->posteffectbuffers[0]);
    // With the same size and mode, nothing is rebuilt and both pointers stay the same.
    camera->UpdateBuffers(64, 48);
    EXPECT_EQ(camera->gbuffer, g);
    EXPECT_EQ(camera->posteffectbuffers[0], p);

    // A new multisample mode replaces the effect image's buffer as well as the G-buffer.
    camera->SetMultisampleMode(4);
    camera->UpdateBuffers(64, 48);
    EXPECT_NE(camera->gbuffer, g);
    EXPECT_EQ(camera->gbuffer->GetColorTexture(0)->GetMultisampleMode(), 4);
    EXPECT_NE(camera->posteffectbuffers[0], p);
    // The new G-buffer is held too, so the comparison after the resize cannot be fooled by a
    // reused address.
    g = keep(camera->gbuffer);
    // One changed dimension is enough: the height goes from 48 to 40 with the width unchanged.
    camera->UpdateBuffers(64, 40);
    EXPECT_NE(camera->gbuffer, g);
    EXPECT_EQ(camera->gbuffer->GetHeight(), 40);
    EXPECT_EQ(camera->posteffectbuffers[0]->GetHeight(), 40);

    // The camera takes over the reference from Create, and ReleaseBuffers gives it up together
    // with the others.
    camera->auxbuffer = Buffer::Create(8, 8);
    camera->ReleaseBuffers();
    EXPECT_EQ(camera->auxbuffer, nullptr);
    EXPECT_EQ(camera->gbuffer, nullptr);
    EXPECT_EQ(camera->posteffectbuffers[0], nullptr);
}

TEST_F(CameraBuffersTest, PostEffectList)
{
    EXPECT_EQ(camera->AddPostEffect("Scripts/A.lua"), 0);
    EXPECT_EQ(Eval("startcamera ~= nil"), "true");
    EXPECT_EQ(camera->AddPostEffect("Scripts/B.lua"), 1);
    EXPECT_EQ(camera->AddPostEffect("Scripts/C.lua"), 2);
    EXPECT_EQ(camera->AddPostEffect("Scripts/Upper.LUA"), 3);
    EXPECT_EQ(Log(), "start A,start B,start C,start Upper");
    // Failures return -1 and add nothing: one script without "Start" and two paths at which the
    // fixture wrote no file. The list stays at four.
    EXPECT_EQ(camera->AddPostEffect("Scripts/NoStart.lua"), -1);
    EXPECT_EQ(camera->AddPostEffect("Scripts/Missing.lua"), -1);
    EXPECT_EQ(camera->AddPostEffect("Scripts/A.txt"), -1);
    EXPECT_EQ(camera->posteffects.size(), 4u);

    // Removing 3 drops Upper and removing 1 drops B, which leaves A and C. Indices -1 and 2 are
    // then out of range and ignored. The empty log shows that removal does not run "Detach",
    // whereas ClearPostEffects below does.
    camera->RemovePostEffect(3);
    camera->RemovePostEffect(1);
    camera->RemovePostEffect(-1);
    camera->RemovePostEffect(2);
    EXPECT_EQ(Log(), "");
    ASSERT_EQ(camera->posteffects.size(), 2u);

    // Sets deferred, so that the clearing below can be seen to reset it.
    camera->UpdateBuffers(16, 16);
    EXPECT_TRUE(camera->deferred);
    camera->ClearPostEffects();
    EXPECT_EQ(Log(), "detach A,detach C");
    EXPECT_TRUE(camera->posteffects.empty());
    EXPECT_FALSE(camera->deferred);
}

TEST_F(CameraBuffersTest, PostEffectsPingPong)
{
    struct Case
    {
        int32_t effects;
        int32_t source;
        // The expected passes as source>destination. The two images swap roles after each pass and
        // the last pass goes to the target: 3 effects from image 1 give 1>0, then 0>1, then 1>t.
        const char* walk;
    };
    const Case cases[] = {
        {1, 0, "0>t"},         {1, 1, "1>t"},         {2, 0, "0>1,1>t"},
        {2, 1, "1>0,0>t"},     {3, 0, "0>1,1>0,0>t"}, {3, 1, "1>0,0>1,1>t"},
    };
    TestBuffer target(64, 48);
    SetGlobal("target", &target);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.effects << " effects from " << c.source);
        camera->ClearPostEffects();
        for (int32_t i = 0; i < c.effects; ++i)
            camera->AddPostEffect("Scripts/A.lua");
        // Both images, as water reflection would want them.
        world->watermode = true;
        // The globals are set after this call, because it may replace the buffers and their
        // textures.
        camera->UpdateBuffers(64, 48);
        Buffer* ping[2] = {camera->posteffectbuffers[0], camera->posteffectbuffers[1]};
        ASSERT_TRUE(ping[0] && ping[1]);
        SetGlobal("pe0", ping[0]);
        SetGlobal("pe1", ping[1]);
        SetGlobal("img0", ping[0]->GetColorTexture(0));
        SetGlobal("img1", ping[1]->GetColorTexture(0));
        SetGlobal("gdepth", camera->gbuffer->GetDepthTexture());
        SetGlobal("gnormals", camera->gbuffer->GetColorTexture(1));
        // Discards the "start" and "detach" entries from rebuilding the chain, so that the log
        // holds nothing but the passes.
        Log();
        camera->RenderPostEffects(&target, c.source);
        EXPECT_EQ(Log(), c.walk);
        EXPECT_EQ(Buffer::GetCurrent(), &target);
        // The depth, the last source image and the normals stay in units 0, 1 and 2.
        Texture* last = ping[c.walk[std::string(c.walk).size() - 3] - '0']->GetColorTexture(0);
        // last is the image named third from the end of the walk: "0>1,1>t" has 7 characters,
        // index 4 is '1', so it is the texture of ping[1].
        EXPECT_EQ(Texture::boundtextures[0], camera->gbuffer->GetDepthTexture());
        EXPECT_EQ(Texture::boundtextures[1], last);
        EXPECT_EQ(Texture::boundtextures[2], camera->gbuffer->GetColorTexture(1));
        EXPECT_EQ(last->GetFilter(), Texture::Smooth);
    }
    // target is about to go out of scope and is still the current buffer.
    Buffer::SetCurrent(nullptr);
}

// A "Render" that clears the chain and a "Detach" that adds an effect leave the camera whole.
int ClearEffects(lua_State*)
{
    // Called through ARender while RenderPostEffects is walking the list, so the list is emptied
    // under the walk.
    scriptcamera->ClearPostEffects();
    // The count of values handed back to Lua.
    return 0;
}

int AddEffect(lua_State*)
{
    // Called from "Detach", so the list grows while it is being cleared or while the camera is
    // being destroyed.
    scriptcamera->AddPostEffect("Scripts/C.lua");
    return 0;
}

TEST_F(CameraBuffersTest, ScriptsChangeTheChainWhileItRuns)
{
    Register("ARender", ClearEffects);
    Register("BDetach", AddEffect);
    // The second definition of "Detach" replaces the first, so B logs nothing when detached and
    // adds C instead. The file has to be rewritten before B is added.
    folder.Write("Scripts/B.lua", EffectScript("B") + "function Script:Detach() BDetach() end\n");
    camera->AddPostEffect("Scripts/A.lua");
    camera->AddPostEffect("Scripts/B.lua");
    camera->AddPostEffect("Scripts/C.lua");
    world->watermode = true;
    camera->UpdateBuffers(32, 32);
    TestBuffer target(32, 32);
    Log();
    // A's "Render" clears the chain: B's "Detach" adds C again, and nothing more runs.
    camera->RenderPostEffects(&target, 0);
    // The names are '?' and the depth and normals "bad" because this test never sets the globals
    // they are compared with. Then A is detached, B's "Detach" starts a new C, and the old C is
    // detached. The new C is the one effect left.
    EXPECT_EQ(Log(), "?>? bad depth bad normals,detach A,start C,detach C");
    ASSERT_EQ(camera->posteffects.size(), 1u);
    // The camera dies with an effect that a "Detach" added: nothing leaks.
    camera->AddPostEffect("Scripts/B.lua");
    // scriptcamera still points to the camera here, because B's "Detach" reaches it while it is
    // being released.
    camera.reset();
    Buffer::SetCurrent(nullptr);
}

TEST_F(CameraBuffersTest, SetSkybox)
{
    // Six faces of 2 x 2 texels with 4 bytes each, 16 bytes per face.
    TexWriter::FromPixels(Texture::RGBA, Texture::Cubemap, 2, 2, std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>(16)),
                          false)
        .Save(folder.Path("Sky.tex"));
    folder.Write("Sky.mat", "");
    Held<Texture> texture(Texture::Create(4, 4));
    Held<Material> material(Material::Create());
    Held<Surface> surface(driver->CreateSurface());

    camera->SetSkybox(texture.get());
    EXPECT_EQ(camera->GetSkybox(), texture.get());
    // Taken while the camera holds the texture. Setting it again must not change the count, and
    // replacing it must lower the count by one.
    const uint32_t references = texture->refcount;
    camera->SetSkybox(texture.get());
    EXPECT_EQ(texture->refcount, references);
    camera->SetSkybox(material.get());
    EXPECT_EQ(camera->GetSkybox(), material.get());
    EXPECT_EQ(texture->refcount, references - 1);
    // A surface is neither a texture nor a material, so the call is ignored and the material
    // stays.
    camera->SetSkybox(surface.get());
    EXPECT_EQ(camera->GetSkybox(), material.get());
    camera->SetSkybox(nullptr);
    EXPECT_EQ(camera->GetSkybox(), nullptr);

    struct Case
    {
        const char* path;
        bool loaded;
        int32_t classcode;
    };
    const Case cases[] = {{"Sky.tex", true, Object::TextureClass},
                          {"Sky.mat", true, Object::MaterialClass},
                          {"Sky.png", false, 0},
                          {"Missing.tex", false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Each case starts from a known skybox, so a failed load is seen to clear it: the class
        // code expected is then 0, for no object. That differs from passing an unsuitable object,
        // which keeps the old skybox.
        camera->SetSkybox(texture.get());
        EXPECT_EQ(camera->SetSkybox(folder.Path(c.path)), c.loaded);
        Object* skybox = camera->GetSkybox();
        EXPECT_EQ(skybox ? skybox->classcode : 0, c.classcode);
    }
    // The camera keeps the last one: its own reference dies with it.
    camera->SetSkybox(folder.Path("Sky.tex"));
}

} // namespace
} // namespace Tandrevel
