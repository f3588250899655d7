#include "ChunkWriter.h"
#include "MapTest.h"
#include "PrintCapture.h"
#include "TestContext.h"
#include "TexWriter.h"

#include "assets/Font.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "graphics/Context.h"
#include "platform/System.h"
#include "scripting/RemoteDebugger.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace Tandrevel
{

namespace
{

// The names of the files in a folder (not below it) that were opened while the watch lived, by
// any reader, as the kernel reports them.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string& folder) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, folder.c_str(), IN_OPEN);
    }
    ~OpenWatch() { close(fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    std::string Opened() const
    {
        std::string names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = read(fd, buffer, sizeof(buffer))) > 0;)
            for (char* at = buffer; at < buffer + length;)
            {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
                // The folder's own openings (listings) carry no name.
                if (event->len > 0)
                    names += std::string(names.empty() ? "" : " ") + event->name;
                at += sizeof(inotify_event) + event->len;
            }
        return names;
    }

private:
    int fd;
};

// A 2 x 2 texture whose pixels spell "secr" four times.
std::string SecretTexture()
{
    const std::string pixels = "secrsecrsecrsecr";
    std::vector<uint8_t> bytes = TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 2, 2,
                                                       {{pixels.begin(), pixels.end()}}, false)
                                     .Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// A box model whose surface names the material.
std::string BoxNaming(const std::string& material)
{
    Model* box = Model::Box();
    Material* named = Material::Create();
    named->path = material;
    box->GetSurface(0)->SetMaterial(named);
    named->Release();
    std::string bytes = ChunkWriter::Write(box);
    box->Release();
    return bytes;
}

std::string SceneOf(std::vector<SceneWriter::Record> records)
{
    SceneWriter writer;
    writer.records = std::move(records);
    return writer.Bytes();
}

} // namespace

// A sandboxed script loads assets from the game's folder (the working folder) that name files in
// a folder outside it, one of the user's: the outside files are never opened, and what names them
// loads without them, as when they cannot be read.
class SandboxAssetTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        driver->makeshaders = true;
        // A handed-out asset goes back once read from.
        Interpreter::ExecuteString(
            "function Pixels(t) return t and t:GetPixels(nil) or 'none' end "
            "function Through(a, read) local value if a then value = read(a) a:Release() end "
            "return value end");
    }

    TempFolder outside;
};

TEST_F(SandboxAssetTest, AnAssetInsideNamesNoFileOutside)
{
    const std::string out = std::filesystem::canonical(outside.Path()).string();
    // The outside folder named from the working folder by climbing out of it.
    const std::string up = std::filesystem::relative(out, std::filesystem::canonical(folder.Path())).string();
    namespace fs = std::filesystem;
    for (const char* name : {"abs.tex", "climb.tex", "dot.tex", "link.tex", "dir.tex"})
        outside.Write(name, SecretTexture());
    outside.Write("secret.shader", "-- no stages\n");
    outside.Write("model.mat", "blendmode=1\n");
    outside.Write("map.lua", "ran = 'map script'\n");
    SceneWriter::Record top = Named(1, "top");
    top.children = {Named(2, "secret")};
    outside.Write("map.pfb", SceneOf({top}));
    outside.Write("map.mdl", BoxNaming(""));
    outside.Write("map.mat", "blendmode=1\n");
    outside.Write("prefab.lua", "ran = 'prefab script'\n");
    fs::create_symlink(out + "/link.tex", folder.Path("link.tex"));
    fs::create_directory_symlink(out, folder.Path("out"));

    SceneWriter::Record scripted = Named(1, "scripted");
    scripted.scripts = {{out + "/map.lua", {}}};
    SceneWriter::Record prefab = Named(1, "p");
    prefab.prefab = true;
    prefab.prefabpath = out + "/map.pfb";
    SceneWriter::Record model = Named(1, "m");
    model.classcode = Object::ModelClass;
    model.path = out + "/map.mdl";
    SceneWriter::Record painted = Named(1, "painted");
    painted.material = out + "/map.mat";
    SceneWriter::Record root = Named(1, "root");
    root.scripts = {{out + "/prefab.lua", {}}};

    struct Route
    {
        const char* name;
        std::string file; // written inside
        std::string bytes;
        std::string script; // loads the asset; its value as tostring gives it
        std::string value;  // with the outside file unread
    };
    auto through = [](const std::string& load, const std::string& value)
    { return "Through(" + load + ", function(a) return " + value + " end)"; };
    auto found = [](const std::string& map, const std::string& value)
    {
        return "(function() Map:Load('" + map + "') local world = World:GetCurrent() return " + value +
               " end)()";
    };
    const std::string pixels = "Pixels(a:GetTexture(0))";
    const Route routes[] = {
        {"a material's texture by its absolute path", "abs.mat", "texture0=" + out + "/abs.tex\n",
         through("Material:Load('abs.mat')", pixels), "none"},
        {"a material's texture climbing out with ..", "climb.mat", "texture0=" + up + "/climb.tex\n",
         through("Material:Load('climb.mat')", pixels), "none"},
        {"a material's texture beside it, climbing out", "dot.mat", "texture0=./" + up + "/dot.tex\n",
         through("Material:Load('dot.mat')", pixels), "none"},
        {"a material's texture through a link inside", "link.mat", "texture0=link.tex\n",
         through("Material:Load('link.mat')", pixels), "none"},
        {"a material's texture in a linked folder", "dir.mat", "texture0=out/dir.tex\n",
         through("Material:Load('dir.mat')", pixels), "none"},
        {"a material's shader", "shader.mat", "shader=" + out + "/secret.shader\n",
         through("Material:Load('shader.mat')", "a:GetShader(0) ~= nil"), "false"},
        {"a model's material", "box.mdl", BoxNaming(out + "/model.mat"),
         through("Model:Load('box.mdl')", "a:GetSurface(0):GetMaterial() ~= nil"), "false"},
        {"a map's entity script", "script.map", SceneOf({scripted}), found("script.map", "ran"), "nil"},
        {"a map's prefab", "prefab.map", SceneOf({prefab}),
         found("prefab.map", "world:FindEntity('secret') ~= nil"), "false"},
        {"a map's model", "model.map", SceneOf({model}), found("model.map", "world:FindEntity('m') ~= nil"),
         "false"},
        {"a map's material", "material.map", SceneOf({painted}),
         found("material.map", "world:FindEntity('painted'):GetMaterial() ~= nil"), "false"},
        {"a prefab's entity script", "evil.pfb", SceneOf({root}), through("Prefab:Load('evil.pfb')", "ran"),
         "nil"},
    };
    for (const Route& route : routes)
    {
        folder.Write(route.file, route.bytes);
        OpenWatch watch(out);
        PrintCapture capture;
        std::string value = Eval(route.script);
        EXPECT_EQ(watch.Opened(), "") << route.name;
        EXPECT_EQ(value, route.value) << route.name;
        // The loader reports the file that failed ("Failed to ..." or "Error: Failed to ..."), as it
        // reports one it cannot read.
        EXPECT_TRUE(std::any_of(capture.lines.begin(), capture.lines.end(),
                                [&](const std::string& line)
                                { return line.find("ailed to ") != std::string::npos; }))
            << route.name;
    }
}

// What the engine reads outside the game's folders of its own accord still reads in the sandbox:
// the system font that the context draws text with, a breakpoints file and the settings named at
// start, and the user's folder settings; a script naming the same files reads nothing.
TEST_F(SandboxAssetTest, TheEnginesOwnReadsOutsideTheFoldersStillRead)
{
    TestContext* context = new TestContext;
    Font* font = context->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetPath(), Context::systemfontpath);
    EXPECT_EQ(Eval("Font:Load([[" + Context::systemfontpath + "]], 10)"), "nil");
    System::Shutdown();
    context->Release();

    const std::string out = std::filesystem::canonical(outside.Path()).string();
    outside.Write("breakpoints", "Scripts/Main.lua\n7\n");
    EXPECT_TRUE(RemoteDebugger::LoadBreakpoints(out + "/breakpoints"));
    EXPECT_TRUE(RemoteDebugger::HasBreakpoint("Scripts/Main.lua", 8));
    RemoteDebugger::RemoveBreakpoint("Scripts/Main.lua", 7);

    outside.Write("settings.cfg", "sandboxassettest=read\n");
    EXPECT_TRUE(System::LoadSettings(out + "/settings.cfg"));
    EXPECT_EQ(System::GetProperty("sandboxassettest"), "read");
    System::SetProperty("sandboxassettest", "");

    const std::string home = std::getenv("HOME");
    outside.Write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    setenv("HOME", out.c_str(), 1);
    const std::string documents = FileSystem::GetDocumentsPath();
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(documents, out + "/Papers");
}

} // namespace Tandrevel
