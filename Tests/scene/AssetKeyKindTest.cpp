#include "ChunkWriter.h"
#include "MapTest.h"
#include "OutlineFont.h"
#include "PrintCapture.h"
#include "TexWriter.h"

#include "assets/Font.h"
#include "assets/Material.h"
#include "assets/Model.h"
#include "assets/ModelFactory.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "scene/Prefab.h"
#include "scripting/Component.h"
#include "scripting/ComponentBase.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The loaders that cache in the graphics driver's asset map, each with a file it reads.
struct AssetKeyKind
{
    const char* name;
    std::string (*file)();
    // The load's result (one reference, the caller's), or null.
    Object* (*load)(const std::string& path);
    // Whether a result is of this kind.
    bool (*is)(Object* loaded);
    // The cached asset a result comes from; null where a result does not tell (prefab copies).
    Asset* (*asset)(Object* loaded);
    // The file also compiles as a script.
    bool script;
    // The kind runs its file as a script, and a script that does not compile ends the program:
    // it only follows kinds whose file is a script too.
    bool runsfile;
    // Cached until the driver goes, whatever releases its results.
    bool kept;
    // What the key adds to the path (the key is the path, lower-case, and this).
    std::string keyadds;

    // What a font adds to its key.
    static constexpr int32_t FontSize = 12;
    static inline const std::string FontKey = "|" + std::to_string(FontSize) + "|" +
                                              std::to_string(Font::Smooth) + "|" +
                                              std::to_string(Font::English);

    template <class T> static bool Is(Object* loaded) { return dynamic_cast<T*>(loaded) != nullptr; }
    template <class T> static Asset* Itself(Object* loaded) { return dynamic_cast<T*>(loaded); }

    static const std::vector<AssetKeyKind>& All()
    {
        static const std::vector<AssetKeyKind> kinds = {
            {"texture",
             []
             {
                 std::vector<uint8_t> bytes =
                     TexWriter::FromPixels(Texture::RGBA, Texture::Texture2D, 4, 4,
                                           {std::vector<uint8_t>(4 * 4 * 4, 7)}, false)
                         .Bytes();
                 return std::string(bytes.begin(), bytes.end());
             },
             [](const std::string& path) -> Object* { return Texture::Load(path); }, Is<Texture>,
             Itself<Texture>, false, false, false, ""},
            {"material", [] { return std::string("blendmode=1\n"); },
             [](const std::string& path) -> Object* { return Material::Load(path); }, Is<Material>,
             Itself<Material>, true, false, false, ""},
            {"model",
             []
             {
                 Model* box = Model::Box();
                 std::string bytes = ChunkWriter::Write(box);
                 box->Release();
                 return bytes;
             },
             [](const std::string& path) -> Object* { return Model::Load(path); }, Is<Model>,
             [](Object* loaded) -> Asset* { return static_cast<Model*>(loaded)->factory; }, false, false,
             false, ""},
            {"prefab",
             []
             {
                 SceneWriter writer;
                 writer.records = {Named(1, "root")};
                 return writer.Bytes();
             },
             [](const std::string& path) -> Object* { return Prefab::Load(path, Prefab::NoStartCall); },
             Is<Entity>, [](Object*) -> Asset* { return nullptr; }, false, false, true, ""},
            {"shader", [] { return std::string("-- no stages\n"); },
             [](const std::string& path) -> Object* { return Shader::Load(path); }, Is<Shader>,
             Itself<Shader>, true, false, false, ""},
            {"font", [] { return OutlineFont::File(false); },
             [](const std::string& path) -> Object* { return Font::Load(path, FontSize); }, Is<Font>,
             Itself<Font>, false, false, false, FontKey},
            {"component", [] { return std::string("Script.kind = 1\n"); },
             [](const std::string& path) -> Object* { return Component::Load(path); }, Is<Component>,
             [](Object* loaded) -> Asset* { return static_cast<Component*>(loaded)->base; }, true, true,
             false, ""},
        };
        return kinds;
    }
};

} // namespace

class AssetKeyKindTest : public MapTest
{
protected:
    void SetUp() override
    {
        MapTest::SetUp();
        driver->makeshaders = true;
    }
};

// Every loader keys the same map, by path alone (a font adds its size, style and character set, which
// a file name may hold too). An asset of another kind under the key is a miss: the second load reads
// the file as its own kind (or fails cleanly), caches nothing over the entry, and the entry's owner
// is still found by its own kind's loads and removes it when it goes, whichever is released first.
TEST_F(AssetKeyKindTest, AnotherKindsAssetUnderTheKeyIsAMissThatLeavesTheEntryAlone)
{
    const std::vector<AssetKeyKind>& kinds = AssetKeyKind::All();
    int folders = 0;
    for (const AssetKeyKind& first : kinds)
        for (const AssetKeyKind& second : kinds)
            for (bool secondgoesfirst : {false, true})
            {
                if (&first == &second || (second.runsfile && !first.script))
                    continue;
                SCOPED_TRACE(std::string(first.name) + " then " + second.name +
                             (secondgoesfirst ? ", released in reverse" : ""));
                // A folder per case: a kept prefab stays cached.
                const std::string dir = "case" + std::to_string(++folders) + "/";
                // The one key of every kind: a font's additions are part of the others' file name.
                const std::string keyfile = dir + "shared" + AssetKeyKind::FontKey;
                const auto pathof = [&](const AssetKeyKind& kind)
                { return keyfile.substr(0, keyfile.size() - kind.keyadds.size()); };
                const std::string bytes = first.file();
                for (const AssetKeyKind* kind : {&first, &second})
                    folder.Write(pathof(*kind), bytes);
                const auto entry = [&] { return driver->FindAsset(folder.Path(keyfile), 0); };

                PrintCapture all;
                Object* a = first.load(pathof(first));
                ASSERT_NE(a, nullptr);
                ASSERT_TRUE(first.is(a));
                Asset* cached = entry();
                ASSERT_NE(cached, nullptr);
                if (Asset* asset = first.asset(a))
                {
                    EXPECT_EQ(asset, cached);
                }

                Object* b = second.load(pathof(second));
                if (b)
                {
                    EXPECT_TRUE(second.is(b));
                }
                EXPECT_EQ(entry(), cached);

                Object* again = nullptr;
                {
                    PrintCapture reads;
                    again = first.load(pathof(first));
                    ASSERT_NE(again, nullptr);
                    EXPECT_TRUE(first.is(again));
                    if (Asset* asset = first.asset(again))
                    {
                        EXPECT_EQ(asset, cached);
                    }
                    const std::string reading = std::string("Loading ") + first.name;
                    EXPECT_TRUE(std::none_of(reads.lines.begin(), reads.lines.end(),
                                             [&](const std::string& line)
                                             { return StartsWithOneOf(line, {reading}); }))
                        << "read again";
                }

                std::vector<Object*> results = {a, again, b};
                if (secondgoesfirst)
                    std::rotate(results.begin(), results.begin() + 2, results.end());
                for (Object* result : results)
                    if (result)
                        result->Release();
                EXPECT_EQ(entry(), first.kept ? cached : nullptr);
                for (const std::string& line : all.lines)
                    EXPECT_EQ(line.find("Asset map value"), std::string::npos) << line;
            }
}

} // namespace Tandrevel
