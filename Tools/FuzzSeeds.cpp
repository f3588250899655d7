// Writes the seed corpus of every fuzz target: FuzzSeeds FOLDER makes FOLDER/TARGET/ with a few
// well-formed inputs each, from which the fuzzer mutates its way into the readers.
#include "BitmapFont.h"
#include "ChunkWriter.h"
#include "NavigationScene.h"
#include "OutlineFont.h"
#include "SceneWriter.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"
#include "TexWriter.h"
#include "WavWriter.h"
#include "WireSocket.h"
#include "ZipBuilder.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Bank.h"
#include "graphics/Camera.h"
#include "graphics/Emitter.h"
#include "graphics/GraphicsDriver.h"
#include "navigation/NavTile.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "scene/LoadBudget.h"
#include "scene/Pivot.h"
#include "scripting/RemoteDebugger.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

std::filesystem::path root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    std::filesystem::create_directories(root / target);
    std::ofstream(root / target / name, std::ios::binary) << bytes;
}

std::string Int(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    return bytes;
}

std::string Float(float value)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// A navigation tile record with its debug surfaces replaced by count empty ones.
std::string WithSurfaces(const std::string& record, int32_t count)
{
    const auto at = [&record](size_t offset)
    {
        int32_t value = 0;
        std::memcpy(&value, record.data() + offset, 4);
        return value;
    };
    size_t offset = 4;
    for (int32_t s = at(0); s > 0; --s)
    {
        offset += 8 + size_t(at(offset + 4));
        offset += 4 + size_t(at(offset));
    }
    std::string bytes = Int(count);
    for (int32_t s = 0; s < count; ++s)
        bytes += Int(1) + Int(0) + Int(0);
    return bytes + record.substr(offset);
}

// A shape file of the records given.
std::string ShapeFile(int32_t count, const std::string& records)
{
    return std::string("PHY\0", 4) + Int(2) + Int(count) + records;
}

std::string Primitive(int32_t kind)
{
    std::string record = Int(kind);
    for (float v : {0.5f, 1.0f, 0.0f, 0.0f, 45.0f, 0.0f, 1.0f, 2.0f, 1.0f})
        record += Float(v);
    return record;
}

std::string Points(const std::vector<float>& values)
{
    std::string bytes;
    for (float v : values)
        bytes += Float(v);
    return bytes;
}

// A hull record of count points whose coordinates lie between low and high.
std::string SpreadHull(int32_t count, float low, float high)
{
    std::string record = Int(5) + Int(count);
    uint64_t state = 81;
    for (int32_t i = 0; i < count * 3; ++i)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        record += Float(low + float(state >> 40) / float(1 << 24) * (high - low));
    }
    return record;
}

// Hull records whose work once grew with the square of their points, or faster than their
// corners: 40,000 points between 1e16 and 1e17 (480 KB), and the 16,384 corners a hull may have,
// on a paraboloid over a grid of 128 by 128 (16,090 of them corners for the library).
std::string FarHull()
{
    return SpreadHull(40000, 1e16f, 1e17f);
}

std::string GridHull()
{
    std::string record = Int(5) + Int(128 * 128);
    for (int32_t i = -64; i < 64; ++i)
        for (int32_t j = -64; j < 64; ++j)
            record += Points({float(i), float(i * i + j * j), float(j)});
    return record;
}

// A zlib bank as Bank::Compress writes it.
std::string Compressed(const std::string& bytes)
{
    Bank* bank = Bank::Create(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(bank->buffer, bytes.data(), bytes.size());
    Bank* compressed = bank->Compress();
    std::string result(compressed->buffer, static_cast<size_t>(compressed->size));
    compressed->Release();
    bank->Release();
    return result;
}

// A valid TEX file of patterned pixels.
std::string Tex(int32_t format, int32_t target, int32_t width, int32_t height, bool chain, int32_t depth = 1)
{
    int32_t faces = target == Texture::Cubemap ? 6 : 1;
    size_t bytes =
        size_t(Texture::GetDataSize(width, height, depth, format)) * (Texture::IsCompressed(format) ? 2 : 1);
    std::vector<std::vector<uint8_t>> pixels(static_cast<size_t>(faces), std::vector<uint8_t>(bytes));
    for (auto& face : pixels)
        for (size_t i = 0; i < face.size(); ++i)
            face[i] = uint8_t(i * 7);
    std::vector<uint8_t> file =
        TexWriter::FromPixels(format, target, width, height, pixels, chain, depth).Bytes();
    return std::string(file.begin(), file.end());
}

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

std::string Zip(const ZipBuilder& builder)
{
    TempFolder folder;
    builder.Write(folder.Path("seed.zip"));
    return folder.Read("seed.zip");
}

// One message of the debugger fuzzer's conversation: id, 16-bit length, payload.
std::string DebuggerMessage(int32_t id, const std::string& payload = "")
{
    return Int(id) +
           std::string{static_cast<char>(payload.size() & 0xff), static_cast<char>(payload.size() >> 8)} +
           payload;
}

struct BreakpointEntry
{
    int32_t kind;
    std::string file;
    int32_t line;
};

std::string BreakpointList(const std::vector<BreakpointEntry>& entries)
{
    std::string list = Int(static_cast<int32_t>(entries.size()));
    for (const BreakpointEntry& entry : entries)
        list += Int(entry.kind) + entry.file + '\0' + Int(entry.line);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: FuzzSeeds FOLDER\n";
        return 2;
    }
    root = argv[1];
    System::SetPrintMode(false);

    Seed("BankFuzzer", "text", Compressed("a bank of text, a bank of text, a bank of text"));
    Seed("BankFuzzer", "zeros", Compressed(std::string(4000, '\0')));
    Seed("BankFuzzer", "empty", Compressed(""));
    Seed("BankFuzzer", "claims-more", Int(1 << 20) + Compressed("short").substr(4));

    Seed("PackageFuzzer", "plain",
         Zip(ZipBuilder()
                 .Add("readme.txt", "stored text", false)
                 .Add("Scripts/Main.lua", "print('deflated') print('deflated')")
                 .Add("Empty/", "")));
    Seed("PackageFuzzer", "encrypted", Zip(ZipBuilder().Add("secret.txt", "hidden words", true, "fuzz")));
    Seed("PackageFuzzer", "leaves",
         Zip(ZipBuilder().Add("../outside.txt", "refused").Add("c:/drive.txt", "refused")));

    Seed("WorkshopInstallFuzzer", "plain",
         Zip(ZipBuilder()
                 .Add("a.meta", "meta")
                 .Add("Models/b.mdl", "model")
                 .Add("README", "read me", false)
                 .Add("X.META", "meta")));
    Seed("WorkshopInstallFuzzer", "hostile",
         Zip(ZipBuilder()
                 .Add("../x.mdl", "refused")
                 .Add("/etc/x.mdl", "refused")
                 .Add("\\x.mdl", "refused")
                 .AddLink("l.lnk", "../sentinel")
                 .Add("l.lnk/x.mdl", "inside")
                 .Add("out/x.mdl", "refused")));
    Seed("AddOnListFuzzer", "list", "junk\ninstalledfiles {\n\n\t\"a.mdl\"\n  Models\\b.mdl \r\n  }\n}\nx\n");
    Seed("AddOnListFuzzer", "outside", "installedfiles {\n../x\n..\\x\nout/x\n/x\nC:/x\na/../../x\n}\n");

    Seed("CloudFileFuzzer", "own-size", Int(-1) + "saved game");
    Seed("CloudFileFuzzer", "short", Int(4) + "saved game");
    Seed("CloudFileFuzzer", "long", Int(40) + "saved game");
    Seed("CloudFileFuzzer", "negative", Int(-5) + "x");

    const char* primitives[] = {"box", "cylinder", "cone", "sphere"};
    for (int32_t kind = 1; kind <= 4; ++kind)
        Seed("ShapeFileFuzzer", primitives[kind - 1], ShapeFile(1, Primitive(kind)));
    Seed("ShapeFileFuzzer", "hull",
         ShapeFile(1, Int(5) + Int(5) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1})));
    Seed("ShapeFileFuzzer", "far-hull", ShapeFile(1, FarHull()));
    Seed("ShapeFileFuzzer", "grid-hull", ShapeFile(1, GridHull()));
    // Hulls of 1,000 points just within the bound on their coordinates, 1e12, and past it (refused).
    Seed("ShapeFileFuzzer", "edge-hull", ShapeFile(1, SpreadHull(1000, 1e11f, 1e12f)));
    Seed("ShapeFileFuzzer", "beyond-hull", ShapeFile(1, SpreadHull(1000, 1e12f, 1e13f)));
    // The small hull above with a coordinate not a number, and with one infinite (both refused).
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Seed("ShapeFileFuzzer", "nan-hull",
         ShapeFile(1, Int(5) + Int(5) + Points({0, 0, 0, 1, 0, 0, 0, nan, 0, 0, 0, 1, 1, 1, 1})));
    Seed("ShapeFileFuzzer", "infinite-hull",
         ShapeFile(1, Int(5) + Int(5) + Points({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, -inf, 1})));
    Seed("ShapeFileFuzzer", "polymesh",
         ShapeFile(1, Int(6) + Int(4) + Int(2) + Points({0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1}) + Int(0) +
                          Int(1) + Int(2) + Int(1) + Int(3) + Int(2)));

    // A slope and a flat field of 16-bit heights.
    std::string slope;
    for (int32_t i = 0; i < 64; ++i)
        slope += std::string(1, char(i * 4)) + char(i);
    Seed("TerrainTextureHeightsFuzzer", "slope", slope);
    Seed("TerrainTextureHeightsFuzzer", "flat", std::string(2, '\x80'));
    Seed("CommandLineFuzzer", "line",
         std::string("fennowick\0+game\0data.zip\0-sandbox\0+debuggerport\08172\0-\0+\0lone\0+last", 67));
    Seed("LocalSteamStateFuzzer", "tables",
         "user\t76000001\tMe\town.rgba\t64\t64\n"
         "user\t5\tFive\\tTabbed\tsmall.rgba\t32\t32\n"
         "user\t6\tSix\t\t0\t0\n"
         "board\tHiscore\t2\t1\n"
         "score\tHiscore\t5\t300\n"
         "score\tHiscore\t6\t-20\n"
         "board\tFastest\t1\t3\n"
         "score\tFastest\t76000001\t95\n"
         "item\t300000077\t5\t10\t20\t1\t2\ttrees.zip\tTrees\tTall\\nones\thttp://x\tGame,Models\n"
         "subscription\t300000077\n"
         "item\t300000079\t76000001\t1\t2\t0\t0\t\tOwn\t\t\t\n"
         "subscription\t300000078\n"
         "subscription\t300000079\n"
         "itemstate\t300000077\t6\n"
         "itemstate\t300000078\t12\n"
         "listing\t300000077\t1\tWorkshop/trees.jpg\t1000\t0\n"
         "achievement\tWon\t0\n"
         "achievement\tDone\t1\n"
         "stat\tKills\t5\n"
         "stat\tFull\t2147483647\n"
         "screenshot\tscreenshot1\t64\t64\n");
    Seed("LocalSteamStateFuzzer", "bad-lines",
         "user\t18446744073709551616\tTooBig\t\t0\t0\n"
         "user\t7\tOutside\t../own.rgba\t64\t64\n"
         "score\tNoBoard\t5\t1\n"
         "board\tShort\t2\n"
         "item\tx\t5\n"
         "achievement\tX\t2\n"
         "stat\tY\t2147483648\n"
         "itemstate\t300000077\t-1\n"
         "listing\tx\t1\t\t1000\t0\n"
         "screenshot\t../x\t1\t1\n");
    Seed("WorkshopFolderFuzzer", "folders",
         "pAsset_77_5_Trees.zip\npAsset_770_5_Trees.zip\npAsset_0_5_None.zip\nwa_77_..\\..\\..\\notes.txt\n"
         "wAsset_77_6_More.zip\ndDLC_1000_x_Forest.zip\ndDLC_0_x_Zero.zip\ndDLC_1001_Lake.zip\n");
    // Packets: a fresh bank, the reused one and none; an announced size above the bytes, below
    // them, and beyond what a bank can hold.
    auto packet = [](char bank, const std::string& bytes, int64_t announced)
    {
        std::string record{bank, char(bytes.size() & 255), char(bytes.size() >> 8), char(announced >= 0)};
        return (announced >= 0 ? record + Int(int32_t(uint32_t(announced))) : record) + bytes;
    };
    Seed("PeerPacketFuzzer", "packets",
         packet(0, "hello", -1) + packet(1, "hi", 8) + packet(2, "x", -1) + packet(1, "abc", 1) +
             packet(3, "z", int64_t(1) << 31) + packet(1, "", -1));
    Seed("PeerPacketFuzzer", "empty and refused among kept",
         packet(1, "", -1) + packet(1, "kept", -1) + packet(0, "", 0) +
             packet(2, "refused", int64_t(1) << 31) + packet(1, "", -1) + packet(0, "kept", 2));
    // The shapes of the network's hostile peers: a size announced far beyond the bytes that come,
    // many one-byte packets, and packets of an id alone.
    std::string shapes = packet(0, "x", 0xffff) + packet(1, std::string(1024, 'b'), 0xffff);
    for (int i = 0; i < 64; ++i)
        shapes += packet(char(i % 3), "\1", -1);
    for (int i = 0; i < 16; ++i)
        shapes += packet(1, Int(9), -1);
    Seed("PeerPacketFuzzer", "hostile shapes", shapes);
    // Web view records: a choice of browser and kind (paint 0, link 3, cursor 6, resize 9,
    // restart 12, plus the browser); a paint's signed width and height and its bytes.
    auto paint = [](char browser, int16_t width, int16_t height, size_t length)
    {
        std::string bytes(length, '\x5a');
        for (size_t i = 0; i < length; ++i)
            bytes[i] = char(i * 7);
        return std::string{browser,           char(width & 255),  char(width >> 8), char(height & 255),
                           char(height >> 8), char(length & 255), char(length >> 8)} +
               bytes;
    };
    Seed("WebViewPaintFuzzer", "paints",
         paint(0, 4, 2, 32) + paint(1, 2, 2, 16) + paint(0, 4, 4, 63) + paint(1, 0, 3, 0) +
             paint(0, -2, 2, 16) + paint(2, 1, 1, 4) + paint(0, 2, 2, 16));
    Seed("WebViewPaintFuzzer", "links-cursors-restarts",
         std::string{3, 18} + "file:///x/page.htm" + std::string{4, 2} + "ab" + std::string{6, 11, 7, 3} +
             std::string{9, 12, 10, 10, 16, 9} + std::string{12} + paint(0, 2, 2, 16) + std::string{13} +
             paint(1, 1, 1, 4));
    Seed("SettingsFuzzer", "settings", "width=800\r\nheight = 600\nname=a=b\n\n=x\nnovalue=\nnoequals\n");

    // Each entry of the Interpreter table in turn, its integers walking the edges; then one integer
    // given in full (edge choice 15 and four bytes).
    std::string calls;
    for (int entry = 0; entry < 27; ++entry)
        calls += {char(entry), char(entry % 15), char((entry + 5) % 15), char((entry + 10) % 15)};
    Seed("InterpreterStackFuzzer", "entries", calls);
    Seed("InterpreterStackFuzzer", "full-integer",
         std::string("\x01\x0f", 2) + Int(-7) + std::string("\x05\x09\x00\x0c", 4));

    // The script API: every entry once with a few pool values (a call step, the entry in two
    // bytes, the count and the values), in seeds of 128 calls; every variable read and written;
    // the arrays and the operators; then each entity destroyed and entries called again, with a
    // world update and a collection between. Short seeds keep the inputs grown from them short:
    // every step costs the same whatever the input, and a run tries many more sequences.
    std::string api;
    for (int entry = 0; entry < 1536; ++entry)
        api += {char(0),
                char(entry >> 8),
                char(entry & 255),
                char(entry % 4),
                char(entry % 200 + 1),
                char(entry * 7 % 200 + 1),
                char(entry * 13 % 200 + 1)};
    constexpr size_t SeedCalls = 128 * 7;
    for (size_t first = 0; first < api.size(); first += SeedCalls)
        Seed("ScriptAPIFuzzer", "entries-" + std::to_string(first / SeedCalls), api.substr(first, SeedCalls));
    std::string variables;
    for (int name = 0; name < 120; ++name)
        variables += {char(5), char(0),    char(name),           char(name % 60 + 26), char(6),
                      char(0), char(name), char(name % 60 + 26), char(name % 26 + 1)};
    for (int k = 0; k < 40; ++k)
        variables += {char(7), char(k + 26), char(k % 26 + 1), char(k % 11 + 1), char(k & 1),
                      char(8), char(k % 13), char(k + 26),     char(k % 26 + 1)};
    Seed("ScriptAPIFuzzer", "variables", variables);
    // Member views kept in the fields of values, their own owners' among them: each of the
    // terrain and the first entities of the pool given each view the pool read from them, under a
    // name no class has (its two bytes pick "Extra" of the script API as it stands).
    std::string views;
    for (int owner : {28, 44, 45, 46, 47, 48, 49})
        for (int view = 169; view <= 200; ++view)
            views += {char(6), char(owner), char(1), char(29), char(view)};
    Seed("ScriptAPIFuzzer", "views in fields", views);
    std::string destroyed;
    for (int k = 0; k < 7; ++k)
        destroyed += {char(9), char(k), char(10), char(11)};
    Seed("ScriptAPIFuzzer", "destroyed", destroyed + api.substr(0, 7 * 100));
    // What the sandbox keeps of the libraries, on the pool's engine objects (places 27 to 63): a
    // library step (13) names the function by its place in the harness's list, the count and the
    // arguments, each a small integer, a name or value of the harness's list, one of the newest
    // values the input got, or a pool value.
    constexpr char Library = 13, Probe = 14, InCoroutine = 15;
    enum : char
    {
        GetFenv,
        GetLocal,
        GetInfo,
        GetUpvalue,
        DebugGetMetatable,
        Traceback,
        SetPeer,
        GetPeer,
        Inherit,
        Cast,
        TakeOwnership,
        ReleaseOwnership,
        Type,
        Create,
        Resume,
        Wrap,
        Status,
        Running,
        Yield,
        GetMetatable,
        SetMetatable,
        RawGet,
        RawSet,
        RawEqual,
        Next,
        BaseGetFenv,
        SetFenv
    };
    auto integer = [](int n) { return std::string(1, char(n + 2)); };
    auto listed = [](int place) { return std::string(1, char(16 + place)); };
    auto newest = [](int k) { return std::string(1, char(31 + k)); };
    auto pool = [](int place) { return std::string{48, char(place)}; };
    auto call = [](char function, std::initializer_list<std::string> arguments)
    {
        std::string step{Library, function, char(arguments.size())};
        for (const std::string& argument : arguments)
            step += argument;
        return step;
    };
    // An index step (the operator step, 8, with its twelfth operator) of two pool values.
    auto read = [](char object, char key) { return std::string{8, 12, object, key}; };
    const std::string DotGet = listed(4), Ubox = listed(6), IndexName = listed(8), Vec3Table = listed(13),
                      Error = listed(14);
    constexpr char Camera = 47, EmptyTable = 24, Table = 25, X = 20, Lua = 21;
    std::string library;
    for (char function = GetFenv; function <= SetFenv; ++function)
        for (char object : {27, 28, 44, 47, 51, 58, 63})
            library += call(function, {pool(object), integer(function % 4), listed(function % 16)});
    // tolua.inherit with what is not a table, and with nothing.
    library += call(Inherit, {integer(1), integer(2)}) + call(Inherit, {}) +
               call(Inherit, {pool(X), pool(Camera)}) + call(Inherit, {pool(EmptyTable), pool(Camera)});
    Seed("ScriptAPIFuzzer", "library", library);
    // The environment, peer and metatable of each engine object of the pool.
    std::string environments;
    for (char object = 27; object <= 63; ++object)
        environments += call(GetFenv, {pool(object)}) + call(GetPeer, {pool(object)}) +
                        call(DebugGetMetatable, {pool(object)});
    Seed("ScriptAPIFuzzer", "environments", environments);
    // Probes in the index event of a peer table's metatable, which tolua++'s index event runs: the
    // camera's peer is the pool's second table, whose metatable, the first, indexes through the
    // newest probe. Each probe reads a local and the function of frames 2 to 7, then raises or
    // returns; read once directly and once in a coroutine, whose frames a library step reads.
    std::string frames =
        call(SetMetatable, {pool(Table), pool(EmptyTable)}) + call(SetPeer, {pool(Camera), pool(Table)});
    for (int level = 2; level <= 7; ++level)
    {
        // Its ending, then the kind, level - 1 and number + 2 of each of its two reads.
        frames += {Probe, char(level % 2), 0, char(level - 1), char(level % 6 + 3), 1, char(level - 1), 0};
        frames += call(RawSet, {pool(EmptyTable), IndexName, newest(1)}) + read(Camera, Lua) + InCoroutine +
                  read(Camera, Lua) + call(GetLocal, {newest(1), integer(1), integer(level - 1)});
    }
    Seed("ScriptAPIFuzzer", "frames", frames);
    // A coroutine left inside the engine's index event: Vec3's getter of x is error, and a read of
    // Vec3.x in a coroutine raises there; a library step then reads the coroutine's frames. Past
    // the full pool (200 values) value steps name the values the input got, 201 the newest, and
    // rawset(Vec3, "Lua", nil) gives Vec3.
    std::string raised = call(RawGet, {Vec3Table, DotGet}) + call(RawSet, {newest(1), pool(X), Error});
    for (int level = 0; level <= 3; ++level)
        for (int slot = 1; slot <= 5; ++slot)
            raised += call(RawSet, {Vec3Table, pool(Lua), pool(0)}) + InCoroutine + read(char(201), X) +
                      call(GetLocal, {newest(1), integer(level), integer(slot)});
    Seed("ScriptAPIFuzzer", "raised", raised);
    // The table of script values: its first entry given another value (a member view of the pool,
    // a number), then the entry's object cast to its own class; the camera's class table written
    // and inherited from; Vec3's class table given another metatable (which the harness puts back).
    std::string values;
    for (const std::string& other : {pool(180), integer(1)})
        values += call(GetMetatable, {pool(Camera)}) + call(RawGet, {newest(1), Ubox}) +
                  call(Next, {newest(1)}) + call(Type, {newest(1)}) +
                  call(RawSet, {newest(4), newest(3), other}) + call(Cast, {newest(3), newest(2)});
    values += call(GetMetatable, {pool(Camera)}) + call(RawSet, {newest(1), pool(X), Error}) +
              call(SetMetatable, {pool(Table), newest(1)}) + read(Table, X) +
              call(SetMetatable, {Vec3Table, pool(EmptyTable)});
    Seed("ScriptAPIFuzzer", "values", values);
    // Entries called in coroutines.
    std::string coroutines;
    for (size_t at = 0; at < 128 * 7; at += 7)
        coroutines += InCoroutine + api.substr(at, 7);
    Seed("ScriptAPIFuzzer", "coroutines", coroutines);
    // Scripted entities, suspensions and peer events. Step 16 suspends the engine's deletions (0),
    // resumes the script's own suspension (1) or releases a value (2, then the value); step 17
    // gives an entity a script whose functions each run the input's next steps (a count, then the
    // steps): the byte's low three bits below 4 take a value of the pool, else a new box (with a
    // body from 8 up in the low four bits, at a height of a quarter of the byte's high four bits;
    // with 6 or 7 the box keeps no script and a ball joint on it, or a pivot under it, gets it),
    // and the byte modulo 3 picks the script whose removal function is Delete, Release or Detach;
    // step 18 gives a value a peer whose index events run the input's next steps too (the byte's
    // low two bits: __index, __newindex, both; with 4, the newest function the input got instead);
    // step 19 walks the world's entities in a box of the half size a byte gives, calling back with a
    // value. Inside a function the engine calls, the value the input got last (201) is the last
    // argument looked at: Start's own entity, Collision's other entity, a walk's extra value.
    constexpr char Suspensions = 16, Scripted = 17, Peer = 18, Walk = 19, Update = 10, Collect = 12;
    const std::string suspend{Suspensions, 0}, resume{Suspensions, 1}, newest1{Suspensions, 2, char(201)};
    // A box with a Delete (12), Release (4) or Detach (20) script whose Start releases its entity
    // and resumes as often as it suspended, in the engine's walk.
    std::string started;
    for (char how : {4, 12, 20})
        started += suspend + suspend + std::string{Scripted, how, 3} + newest1 + resume + resume +
                   std::string{Update, Collect};
    // Boxes with bodies that overlap (Delete, then Release at a quarter up), whose Collision
    // releases the other entity once the world's updates step their physics.
    for (int k = 0; k < 4; ++k)
        started += std::string{Scripted, 12, 0, Scripted, 28, 0, Update, 2} + newest1 + resume +
                   std::string{Update, 2} + suspend + newest1 +
                   std::string{Update, 1, Suspensions, 1, Update, Collect};
    Seed("ScriptAPIFuzzer", "entities released in their scripts", started);
    // Removal functions that release their entity, run when the script is replaced or the entity
    // destroyed, also with deletions suspended and inside coroutines (InCoroutine before the
    // step).
    std::string removed;
    for (char script : {0, 1, 2})
        removed += std::string{Scripted, char(12 + script * 16), 0} + suspend +
                   std::string{Scripted, char(script + 1), char(201), 3} + newest1 + resume + suspend +
                   std::string{InCoroutine, Scripted, char(4 + script * 8), 2} + std::string{InCoroutine} +
                   newest1 + resume + std::string{InCoroutine, Suspensions, 2, char(201), 2} + newest1 +
                   resume + std::string{Collect};
    Seed("ScriptAPIFuzzer", "entities released in their removal", removed);
    // The world's walk, whose callback releases its extra value (the pool's pivots and camera, a
    // scripted box) and resumes twice, and a box made inside the walk.
    std::string walks = std::string{Scripted, 4, 0};
    for (char extra : {char(44), char(45), char(47), char(201)})
        walks += suspend + suspend + std::string{Walk, extra, 8, 3} + newest1 + resume + resume +
                 std::string{Scripted, 12, 0} + std::string{Walk, char(201), 2, 1} + newest1;
    Seed("ScriptAPIFuzzer", "walks", walks);
    // Peers with index events on the camera, on a scripted box and on a box about to get its
    // script (the engine writes its entity and script fields through the peer): reads and writes
    // run the input's steps, which release the box; a probe as both events.
    std::string peers = std::string{Scripted, 4, 0, Peer, char(201), 2, 16, 2, char(201)} +
                        std::string{Peer, Camera, 2} + read(Camera, Lua) + std::string{2} + newest1 + resume +
                        std::string{Scripted, 5, Camera, 1, 16, 2, char(201)};
    for (char mode : {0, 1, 2})
        peers += std::string{Scripted, 12, 0, Peer, char(201), mode, Scripted, 1, char(201), 2} + newest1 +
                 std::string{InCoroutine, Scripted, 0, char(201), 1} + newest1 + std::string{Collect};
    peers += std::string{Probe, 1, 0, 2, 3, 1, 2, 0, Peer, Camera, 6} + read(Camera, Lua) +
             std::string{Scripted, 4, 0, Peer, char(201), 6, Suspensions, 2, char(201)};
    Seed("ScriptAPIFuzzer", "peers", peers);
    // Two boxes with bodies that overlap and one without, each with a script, left for the world's
    // update and render that the harness runs outside any script call: the input's last byte
    // picks the name the engine reads there whose index event raises (the error handler's global,
    // the script table on the peers, UpdateWorld, UpdatePhysics, Collision, PostRender on the
    // script tables).
    for (char name = 0; name < 6; ++name)
        Seed("ScriptAPIFuzzer", "raised outside a script call " + std::to_string(int(name)),
             std::string{Scripted, 12, 0, Scripted, 28, 0, Scripted, 4, 0, name});
    // A script class whose last release is put off past its input: a box with the Detach script
    // released inside a coroutine. The seed that repeats it (longer, so run after it: libFuzzer
    // runs the seeds shortest first) then gives a box that script from inside another box's Start,
    // where the engine ends the program for a class it still caches whose global is gone.
    const std::string putoff = std::string{Scripted, 20, 0, InCoroutine} + newest1 + std::string{0};
    Seed("ScriptAPIFuzzer", "script class released later", putoff);
    Seed("ScriptAPIFuzzer", "script class released later, then given again",
         putoff + std::string{Scripted, 12, 1, Scripted, 20, 0});
    // Collections inside the calls' conversions: step 16 with 3 sets the collector to run a whole
    // cycle on every allocation (2; 0 puts it back), and with 4 leaves a pivot that Lua owns, whose
    // child has the script the next byte picks (Delete for 0; its Start runs no steps), to the
    // collector as the next entry step calls its entry. The child's Delete releases the pool's
    // camera inside the call's conversion of a number given for a string: first that of
    // World.ForEachVisibleEntityDo (entry 856 of the script API as it stands) given the world (27),
    // the camera and 1; then of entries called with values of the pool, each with a pivot of its own.
    const std::string forced{Suspensions, 3, 2}, owned{Suspensions, 4, 0, 0};
    const std::string dropcamera = std::string{1, Suspensions, 2, Camera};
    std::string collected = forced + owned + std::string{0, 3, 88, 4, 27, Camera, 2, 0} + dropcamera;
    for (int k = 0; k < 12; ++k)
        collected += owned + api.substr(size_t(k) * 7 * 97 % 1536 * 7, 7) + dropcamera;
    Seed("ScriptAPIFuzzer", "collected in conversions", collected + std::string{Suspensions, 3, 0});
    // Script code that a call runs in its middle (step 20, as its byte's low three bits say: an
    // effect added, a new camera's with 8; effects cleared; a value copied or instanced; the
    // prefab loaded; the globals given an index event that runs the input's next steps; a new world
    // made current), releasing what the call still uses. Inside the functions the engine calls, the
    // newest value (201) is the entity of the script's table; an effect's Start gets its camera
    // last. A script class's file runs steps as it loads (the first time in an input), and its
    // Cleanup as its last instance goes: each reads its count of steps first.
    constexpr char InCall = 20;
    const auto release = [](char value) { return std::string{Suspensions, 2, value}; };
    // World.GetEntity (entry 858 of the script API as it stands) given the world (27) and 1 (2).
    const std::string secondnewest{0, 858 >> 8, 858 & 255, 2, 27, 2};
    // A copy (3) and an instance (4) of each kind of entity of the pool (the pivot, the camera, the
    // point light, the box and the sprite) given the Delete script, whose Start releases the copy;
    // the pool's pivot whose child's Start (the Release script) releases the new root, the world's
    // second newest entity as the child's Start runs; the prefab, whose root's Start releases it.
    std::string copies = std::string{Scripted, 0, 44, 0, 0};
    for (char entity : {44, 47, 49, 51, 52})
    {
        if (entity != 44)
            copies += std::string{Scripted, 0, entity, 0};
        for (char how : {3, 4})
            copies += std::string{InCall, how, entity, 1} + release(char(201));
    }
    Seed("ScriptAPIFuzzer", "copies released in their Start", copies);
    for (char how : {3, 4})
        Seed("ScriptAPIFuzzer",
             std::string(how == 3 ? "copy" : "instance") + "'s root released by its child's Start",
             std::string{Scripted, 1, 45, 0, 0, InCall, how, 44, 2} + secondnewest + release(char(201)) +
                 std::string{0});
    Seed("ScriptAPIFuzzer", "prefab released in its Start",
         std::string{InCall, 5, 0, 0, 1} + release(char(201)));
    // The pool pivot's script table (202 in its Start) given an index event (step 18) that runs the
    // input's next steps (none as the engine then looks for Draw and DrawEach): a copy reads the
    // declared properties the table lacks through it, and the steps release the copy, the world's
    // newest entity (World.GetEntity of 0).
    const std::string newestentity{0, 858 >> 8, 858 & 255, 2, 27, 1};
    Seed("ScriptAPIFuzzer", "copy released by its source's script table",
         std::string{Scripted, 0, 44, 0, 1, Peer, char(202), 0, 0, 0, InCall, 3, 44, 2} + newestentity +
             release(char(201)) + std::string{0, 0});
    // Effects, each reading its class's count first as its file loads: the pool camera's effect's
    // Start releases the camera; a new camera's effect's file does (the camera is the newest value);
    // a new camera's effects cleared, whose Detach, or whose class's Cleanup, releases the camera.
    const std::string effect{InCall, 8, 0, 0};
    Seed("ScriptAPIFuzzer", "effect's Start releases its camera",
         std::string{InCall, 0, Camera, 0, 1} + release(char(201)));
    Seed("ScriptAPIFuzzer", "effect's file releases its camera",
         std::string{InCall, 8, 1} + release(char(201)) + std::string{0});
    Seed("ScriptAPIFuzzer", "effect's Detach releases its camera",
         effect + std::string{InCall, 1, char(201), 1} + release(char(202)) + std::string{0});
    Seed("ScriptAPIFuzzer", "effect's Cleanup releases its camera",
         effect + std::string{InCall, 1, char(201), 0, 1} + release(char(203)));
    // The globals' index event, which runs as the engine reads the missing error handler before each
    // call into scripts, releases a new camera before its effect's Start is given it.
    Seed("ScriptAPIFuzzer", "globals' index event releases a camera before its effect's Start",
         std::string{InCall, 6, InCall, 8, 0, 1} + release(char(201)) + std::string{0, 0, 0, 0});
    // A new world made current: a box in it whose Delete releases the world; a new camera in it
    // whose effect's Detach releases the world.
    Seed("ScriptAPIFuzzer", "entity's Delete releases its world",
         std::string{InCall, 7, Scripted, 12, 0, 0} + release(char(201)) + std::string{1} +
             release(char(206)) + std::string{0});
    Seed("ScriptAPIFuzzer", "effect's Detach releases its camera's world",
         std::string{InCall, 7} + effect + release(char(201)) + std::string{1} + release(char(205)) +
             std::string{0});
    // Destructions inside destructions: in a new world made current, a new box without a script
    // whose child pivot (step 17 with 15: the box with a body, the Delete script) or ball joint
    // (with 6) has one. The box ends (released by the script, or inside a suspension of its own,
    // which the resume ends), and so does the child or joint, whose Delete releases the world.
    const std::string child = std::string{InCall, 7, Scripted, 15, 0, 0};
    Seed("ScriptAPIFuzzer", "box's child releases the box's world",
         child + release(char(202)) + std::string{1} + release(char(208)) + std::string{0});
    Seed("ScriptAPIFuzzer", "box's joint releases the box's world",
         std::string{InCall, 7, Scripted, 6, 0, 0} + release(char(204)) + std::string{1} + release(char(207)) +
             std::string{0});
    Seed("ScriptAPIFuzzer", "box's child releases the box's world as a resume ends the box",
         child + suspend + release(char(202)) + resume + std::string{1} + release(char(208)) + std::string{0});
    // Worlds of the input's own (step 16 with 5), released with their entities while deletions are
    // suspended: a scripted box (Delete), a scripted pivot (Release) and a box, as 110 gives them,
    // the world released first, between them or last as the order byte says (each Start and
    // removal function runs no steps); then one with a plain pivot whose removal function makes a
    // world of its own while the first goes, and one left waiting for the input's own suspension.
    const std::string world{Suspensions, 5};
    std::string worlds;
    for (char order = 0; order < 4; ++order)
        worlds += world + std::string{110, order, 0, 0, 0, 0, Update, Collect};
    worlds += world + std::string{6, 0, 0, 1} + world + std::string{0, 0};
    worlds += suspend + world + std::string{110, 0, 0, 0} + resume + std::string{0, 0, Update};
    Seed("ScriptAPIFuzzer", "worlds released with their entities", worlds);
    // Resets (step 16 with 6, below 8 the script of a pivot Lua owns, left for the reset): with a
    // scripted box waiting for a suspension the input left, after a world released with its
    // entities under it, and with a pivot Lua owns left to the collector.
    const std::string reset{Suspensions, 6};
    Seed("ScriptAPIFuzzer", "reset with entities waiting",
         suspend + std::string{Scripted, 12, 0} + newest1 + reset + std::string{0});
    Seed("ScriptAPIFuzzer", "reset after a world under a suspension",
         suspend + world + std::string{110, 3, 0, 0} + reset + std::string{1});
    Seed("ScriptAPIFuzzer", "reset with a pivot left to the collector", owned + reset + std::string{2});

    Seed("BreakpointsFuzzer", "breakpoints",
         "scripts/main.lua\n1,2,30\nC:\\Game\\Other.LUA\n-4, x,7\nlast.lua\n");

    Seed("ComponentPropertiesFuzzer", "declarations",
         "Script.speed = 5 -- float \"Speed\"\n"
         "Script.name = \"door\" -- string\n"
         "Script.open=false--bool\n"
         "-- a comment\n"
         "function Script:Start() end\n");
    Seed("ComponentPropertiesFuzzer", "every type",
         "Script.target = nil -- entity\n"
         "Script.offset = Vec3(1, 2, 3) -- vec3\n"
         "Script.tint = Vec4(1) -- color\n"
         "Script.size = Vec2(1, 2) -- vec2\n"
         "Script.mode = 1 -- choice \"Mode\" \"a, b\"\n"
         "Script.count = 3 -- int\n"
         "Script.file = \"\" -- path\n");

    // A packet: a choice byte 0, then the id and the payload.
    const std::string onepacket(1, '\0');
    Seed("NetworkMessageFuzzer", "id", onepacket + Int(7));
    Seed("NetworkMessageFuzzer", "text", onepacket + Int(-101) + std::string("stack\0", 6));
    Seed("NetworkMessageFuzzer", "binary", onepacket + Int(1000) + Int(3) + Int(-1));
    Seed("NetworkMessageFuzzer", "event", onepacket + Int(-2) + std::string("bye\0", 4));
    // Datagrams to a server: a choice byte 1, then each datagram's length and its commands.
    auto text = [](const WireSocket::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    auto bytes = [](const std::string& text) { return WireSocket::Bytes(text.begin(), text.end()); };
    auto datagram = [](const std::string& commands) {
        return std::string{char(commands.size() & 255), char(commands.size() >> 8)} + commands;
    };
    Seed(
        "NetworkMessageFuzzer", "empty and dropped among kept",
        "\1" +
            datagram(
                text(WireSocket::Reliable(0, 1, {})) + text(WireSocket::Reliable(0, 2, bytes(Int(7) + "a"))) +
                text(WireSocket::Reliable(0, 3, bytes(Int(-1)))) + text(WireSocket::Reliable(0, 4, {1, 2}))) +
            datagram(text(WireSocket::Reliable(0, 5, bytes(Int(9)))) + text(WireSocket::Reliable(0, 6, {}))));
    // A message of three pieces whose pieces come last first, after the message that follows it.
    const std::string whole = Int(11) + std::string(20, 'p');
    auto piece = [&](uint32_t number) {
        return text(
            WireSocket::Fragment(0, 1, number, 3, 24, number * 8, bytes(whole.substr(number * 8, 8))));
    };
    Seed("NetworkMessageFuzzer", "pieces out of order",
         "\1" + datagram(text(WireSocket::Reliable(0, 4, bytes(Int(12))))) + datagram(piece(2)) +
             datagram(piece(0) + piece(1)));
    // Command numbers past ENet's last, after a kept message.
    Seed("NetworkMessageFuzzer", "commands past the last",
         "\1" + datagram(text(WireSocket::Reliable(0, 1, bytes(Int(5)))) + std::string{13, 0, 0, 2, 0, 0}) +
             datagram(std::string{15, 1, 0, 3} + text(WireSocket::Reliable(0, 2, bytes(Int(6))))));

    // Messages begun and never finished: the largest on both channels, each the one its channel
    // waits for, then smaller ones down to 128 bytes, each a datagram of its own.
    const uint32_t lengths[] = {1u << 20,  1u << 20,  512u << 10, 256u << 10, 128u << 10,
                                64u << 10, 32u << 10, 16u << 10,  8u << 10,   4u << 10,
                                2u << 10,  1u << 10,  512,        256,        128};
    std::string unfinished = "\1";
    uint16_t starts[2] = {1, 1};
    for (size_t k = 0; k < std::size(lengths); ++k)
    {
        unfinished += datagram(text(WireSocket::FirstFragment(uint8_t(k % 2), starts[k % 2], lengths[k], 2,
                                                              WireSocket::Bytes(32, 7))));
        starts[k % 2] += 2;
    }
    Seed("NetworkMessageFuzzer", "unfinished", unfinished);
    // One-byte messages after one that never comes, a hundred to a datagram, then a datagram as
    // full as ENet reads of more: the connection holds what it may, and the rest is refused.
    auto onebyte = [&](uint16_t first, int count)
    {
        std::string commands;
        for (int i = 0; i < count; ++i)
            commands += text(WireSocket::Reliable(0, uint16_t(first + i), {1}));
        return datagram(commands);
    };
    Seed("NetworkMessageFuzzer", "refused after a gap",
         "\1" + onebyte(2, 100) + onebyte(102, 100) + onebyte(202, 100) + onebyte(302, 584));
    // Messages of an id alone, in order, a hundred to a datagram.
    std::string idalone = "\1";
    for (uint16_t first = 1; first < 500; first += 100)
    {
        std::string commands;
        for (uint16_t i = 0; i < 100; ++i)
            commands += text(WireSocket::Reliable(0, uint16_t(first + i), bytes(Int(9))));
        idalone += datagram(commands);
    }
    Seed("NetworkMessageFuzzer", "id alone", idalone);
    // Whole datagrams from the connected client's socket (a choice byte 3): requests, with
    // channels and connection ids ENet takes and ones it refuses, and datagrams naming connections
    // and sessions the server never answered (acknowledgements of no answer, a message, a header
    // alone).
    const std::string fromnone = "\x8f\xff\x00\x01";
    auto named = [](uint16_t peerid, uint8_t session) {
        return std::string{char(0x80 | session << 4 | peerid >> 8), char(peerid & 255), 0, 1};
    };
    Seed("NetworkMessageFuzzer", "requests",
         "\3" + datagram(fromnone + text(WireSocket::Request(0, 2, 7))) +
             datagram(fromnone + text(WireSocket::Request(3, 255, 8))) +
             datagram(fromnone + text(WireSocket::Request(0, 0, 9))) +
             datagram(fromnone + text(WireSocket::Request(0xfff, 2, 10))) +
             datagram(fromnone + text(WireSocket::Request(0, 2, 7)).substr(0, 30)));
    Seed("NetworkMessageFuzzer", "datagrams of no connection",
         "\3" + datagram(named(0, 1) + text(WireSocket::Acknowledgement(0x1234, 0x5601))) +
             datagram(named(0, 2) + text(WireSocket::Acknowledgement(1, 0xffff))) +
             datagram(named(9, 3) + text(WireSocket::Reliable(0, 1, bytes(Int(4))))) +
             datagram(named(0xffe, 0)) +
             datagram(std::string{0, 0} + text(WireSocket::Acknowledgement(2, 3))));

    const std::string stops = BreakpointList({{1, "", 2}, {1, "", 6}, {0, "", 6}, {1, "", 6}});
    Seed("DebuggerMessageFuzzer", "breakpoints",
         DebuggerMessage(RemoteDebugger::BreakpointsMessage, stops) +
             DebuggerMessage(RemoteDebugger::ContinueMessage) + DebuggerMessage(RemoteDebugger::StepMessage) +
             DebuggerMessage(RemoteDebugger::StepInMessage) +
             DebuggerMessage(RemoteDebugger::StepOutMessage) +
             DebuggerMessage(RemoteDebugger::ContinueMessage));
    // More breakpoints than the engine keeps, in one list past the entries it reads of a list, then
    // set and removed in turn at the bound; and file names of the longest length kept and one longer.
    std::vector<BreakpointEntry> many, turns;
    for (int32_t line = 0; line < 6000; ++line)
        many.push_back({1, "", line});
    for (int32_t line = 0; line < 1500; ++line)
        turns.push_back({line % 2, "", 5000 + line / 2});
    Seed("DebuggerMessageFuzzer", "many breakpoints",
         DebuggerMessage(RemoteDebugger::BreakpointsMessage, BreakpointList(many)) +
             DebuggerMessage(RemoteDebugger::BreakpointsMessage, BreakpointList(turns)) +
             DebuggerMessage(RemoteDebugger::ContinueMessage));
    const std::string longest(RemoteDebugger::MaxBreakpointFile, 'a');
    Seed("DebuggerMessageFuzzer", "long file names",
         DebuggerMessage(
             RemoteDebugger::BreakpointsMessage,
             BreakpointList({{1, longest, 2}, {1, longest + "b", 6}, {0, longest + "b", 6}, {1, "", 6}})) +
             DebuggerMessage(RemoteDebugger::ContinueMessage));
    Seed("DebuggerMessageFuzzer", "pauses",
         DebuggerMessage(RemoteDebugger::PauseMessage) + DebuggerMessage(RemoteDebugger::PauseMessage) +
             DebuggerMessage(RemoteDebugger::ContinueMessage) +
             DebuggerMessage(RemoteDebugger::ContinueMessage) + DebuggerMessage(RemoteDebugger::StepMessage) +
             DebuggerMessage(-2));
    // A breakpoint in the deepest of more calls than the call stack shows. Each poll while the
    // script runs reads messages until one lets it go on, so a continue for each poll on the way
    // keeps the debugger there; then a step and a pause from the deepest call.
    std::string polls;
    for (int i = 0; i < 300; ++i)
        polls += DebuggerMessage(RemoteDebugger::ContinueMessage);
    Seed("DebuggerMessageFuzzer", "deep",
         DebuggerMessage(RemoteDebugger::BreakpointsMessage, BreakpointList({{1, "", 13}})) + polls +
             DebuggerMessage(RemoteDebugger::StepMessage) + DebuggerMessage(RemoteDebugger::PauseMessage) +
             polls);

    Seed("TexFuzzer", "chain", Tex(Texture::RGBA, Texture::Texture2D, 8, 4, true));
    Seed("WavFileFuzzer", "stereo16", WavWriter::Pcm(2, 44100, 16, WavWriter::Samples(32, 2, 16)).Bytes());
    Seed("WavFileFuzzer", "mono8", WavWriter::Pcm(1, 8000, 8, WavWriter::Samples(33, 1, 8)).Bytes());
    {
        WavWriter extended = WavWriter::Pcm(1, 11025, 16, WavWriter::Samples(16, 1, 16));
        extended.chunks[0] = WavWriter::Format(1, 11025, 16, 24);
        extended.chunks.insert(extended.chunks.begin(), WavWriter::Chunk{"LIST", "INFOabc"});
        Seed("WavFileFuzzer", "list", extended.Bytes());
    }
    // The format tag decides too: PCM in the extensible format loads, an 8-bit mu-law file does not.
    {
        WavWriter extensible = WavWriter::Pcm(2, 22050, 16, WavWriter::Samples(16, 2, 16));
        extensible.chunks[0] = WavWriter::Extensible(2, 22050, 16);
        Seed("WavFileFuzzer", "extensible", extensible.Bytes());
        WavWriter mulaw = WavWriter::Pcm(1, 8000, 8, WavWriter::Samples(33, 1, 8));
        mulaw.chunks[0] = WavWriter::Format(1, 8000, 8, 2, 7);
        Seed("WavFileFuzzer", "mulaw", mulaw.Bytes());
    }
    Seed("TexFuzzer", "dxt5", Tex(Texture::DXT5, Texture::Texture2D, 8, 8, true));
    Seed("TexFuzzer", "cube", Tex(Texture::RGBA, Texture::Cubemap, 2, 2, true));
    Seed("TexFuzzer", "volume", Tex(Texture::Intensity16, Texture::Texture3D, 4, 2, false, 2));

    // Generated fonts only: a bitmap font, and outline fonts with and without vertical metrics.
    // A large font would make every input as slow as its whole table walk. Fonts of a small em
    // have glyphs far larger than it, some (an em of 100 units) or all (of 16 units).
    Seed("FontFuzzer", "bitmap.bdf", BitmapFont::Text());
    Seed("FontFuzzer", "outline.ttf", OutlineFont::File(false));
    Seed("FontFuzzer", "vertical.ttf", OutlineFont::File(true));
    Seed("FontFuzzer", "largeglyphs.ttf", OutlineFont::File(false, 100));
    Seed("FontFuzzer", "hugeglyphs.ttf", OutlineFont::File(true, 16));

    Seed(
        "MaterialFuzzer", "material",
        "blendmode=1\ntexture0=white.tex\ntexture1=\"./white.tex\",5\nuser:tint=1,0.5\ndiffuse=1,0.5,0.25,1\n"
        "mappingscale=2,2,2\ncastshadows=0x0\nzsort=1\nshader=\"./a.shader\",12\n");
    // Shaders beside the material and in the working folder, read as the driver reads them.
    Seed("MaterialFuzzer", "shaders", "shader=\"./a.shader\"\nshader1=b.shader\nblendmode=2\n");

    // Positions and colours of three vertices, then 16-bit indices.
    Seed("SurfaceStreamFuzzer", "triangle",
         Int(2) + Int(0) + Int(3) + Int(8) + Int(36) + Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Int(5) + Int(4) +
             Int(2) + Int(12) + std::string(12, '\x40') + Int(2) + Int(2) + Int(6) +
             std::string("\0\0\1\0\2\0", 6));
    Seed("SurfaceStreamFuzzer", "empty-indices",
         Int(1) + Int(0) + Int(3) + Int(8) + Int(12) + Floats({1, 2, 3}) + Int(1));

    Seed("ShaderFileFuzzer", "stages",
         "// both drivers\n@OpenGL2.Vertex\nvoid main() { gl_Position = vec4(0.0); "
         "}\n@OpenGL4.Vertex\n#version 400\n"
         "in vec3 vertex_position;\nvoid main() { gl_Position = vec4(vertex_position, 1.0); }\n  "
         "@OpenGL4.Fragment  \r\n"
         "#version 400\r\nout vec4 fragData0; // out\r\nvoid main() { fragData0 = vec4(1.0); "
         "}\r\n@OpenGL4.Control\n"
         "#version 400\nlayout(vertices = 3) out;\n@OpenGL4.Evaluation\n#version "
         "400\n@OpenGL4.Geometry\n#version 400\n");
    // Model files written from the engine's own primitives: a nested hierarchy with keys and
    // colours, a sphere with a "collision" child, and a skinned, animated rig in versions 2 and 1.
    {
        TestGraphicsDriver* driver = new TestGraphicsDriver;
        const std::vector<std::string> files = ChunkWriter::SampleFiles();
        Seed("ModelFileFuzzer", "hierarchy", files[0]);
        Seed("ModelFileFuzzer", "collision", files[1]);
        Seed("ModelFileFuzzer", "rig", files[2]);
        Seed("ModelFileFuzzer", "rig1", files[3]);
        // The sphere model with a box shape file beside it.
        Seed("ModelShapeFuzzer", "box",
             Int(int32_t(files[1].size())) + files[1] + ShapeFile(1, Primitive(1)));
        Seed("ModelShapeFuzzer", "far-hull",
             Int(int32_t(files[1].size())) + files[1] + ShapeFile(1, FarHull()));
        driver->Release();
    }

    // Entity streams written by the engine's own Serialize: a model with a box and a 32-bit
    // triangle, a nested sphere with a pivot, and a camera; and a model with two pivots.
    {
        TestGraphicsDriver* driver = new TestGraphicsDriver;
        Model* model = Model::Box();
        Surface* triangle = model->AddSurface();
        triangle->bytesperindice = 4;
        triangle->AddVertex(Vec3(0, 0, 0));
        triangle->AddVertex(Vec3(1, 0, 0));
        triangle->AddVertex(Vec3(0, 1, 0));
        triangle->AddTriangle(0, 1, 2);
        Model* sphere = Model::Sphere(3, model);
        sphere->SetPosition(1, 2, 3);
        Pivot::Create(sphere)->SetRotation(0, 90, 0);
        Camera::Create(model)->SetPosition(0, 0, -4);
        Seed("EntityStreamFuzzer", "hierarchy", ChunkWriter::WriteEntityStream(model));
        model->Release();
        Model* pivots = Model::Create();
        Pivot::Create(pivots)->SetPosition(1, 0, 0);
        Pivot::Create(pivots)->SetScale(2);
        Seed("EntityStreamFuzzer", "pivots", ChunkWriter::WriteEntityStream(pivots));
        pivots->Release();
        driver->Release();
    }

    // Raw height maps of a 64 by 64 terrain in each texel form: 1, 2, 3, 4 and 12 bytes a texel.
    for (int32_t bytes : {1, 2, 3, 4, 12})
    {
        std::string map(size_t(64 * 64 * bytes), '\0');
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = char((i * 37) >> 3);
        if (bytes >= 4)
            for (size_t i = 0; i + 4 <= map.size(); i += size_t(bytes))
                map.replace(i, 4, Floats({float(i % 1000) / 800.0f - 0.1f}));
        Seed("HeightmapFuzzer", "texel" + std::to_string(bytes), map);
    }

    // Scene files of every kind and every layout group, and a small world with a terrain.
    {
        const std::vector<std::string> maps = SceneWriter::SampleFiles();
        for (size_t i = 0; i < maps.size(); ++i)
            Seed("MapFileFuzzer", "map" + std::to_string(i), maps[i]);
        // A world with its water on, which switching loads the water's maps and materials for.
        SceneWriter water;
        water.settings.watermode = 1;
        water.settings.waterheight = 2.5f;
        Seed("MapFileFuzzer", "water", water.Bytes());
        // Brush records at each layout: item ids from 24, mapping planes from 26.
        for (int32_t version : {9, 23, 25, 26, 39})
            Seed("MapFileFuzzer", "brushes" + std::to_string(version), SceneWriter::Brushes(version).Bytes());
        // Emitters of the largest count, one more than a load's budget of particles holds.
        SceneWriter emitters;
        for (int32_t id = 1; id <= 3; ++id)
        {
            SceneWriter::Record emitter;
            emitter.classcode = Object::EmitterClass;
            emitter.id = id;
            emitters.records.push_back(emitter);
        }
        std::string sprays = emitters.Bytes();
        for (size_t offset : emitters.Offsets("emitter.count"))
            SceneWriter::Patch(sprays, offset, Emitter::MaxParticles);
        Seed("MapFileFuzzer", "emitters", sprays);
        // Copies of the fuzz target's prefab of a chain of pivots, one of them under another.
        SceneWriter chains;
        for (int32_t id = 1; id <= 3; ++id)
        {
            SceneWriter::Record reference;
            reference.id = id;
            reference.prefab = true;
            reference.prefabpath = SceneWriter::ChainPath;
            chains.records.push_back(reference);
        }
        chains.records[2].children = {chains.records[1]};
        chains.records[2].children[0].id = 4;
        Seed("MapFileFuzzer", "chains", chains.Bytes());
        // Copies of the fuzz target's prefab of 64 pivots of a long name, a few more than a load's
        // budget holds beside the template.
        SceneWriter wide;
        for (int32_t id = 1; id <= int32_t(LoadBudget::MaxBytes / (64 << 18)) + 2; ++id)
        {
            SceneWriter::Record reference;
            reference.id = id;
            reference.prefab = true;
            reference.prefabpath = SceneWriter::WidePath;
            wide.records.push_back(reference);
        }
        Seed("MapFileFuzzer", "wide", wide.Bytes());
    }

    // Navigation tile records the engine builds (a floor, stairs, holes and pillars), alone and in
    // maps' navigation blocks.
    {
        TestGraphicsDriver* driver = new TestGraphicsDriver;
        PhysicsDriver::GetCurrent();
        const std::vector<std::string> records = NavigationScene::SeedRecords();
        // The floor with counts that agree with its size but not with what Detour needs: no links
        // (addTile would thread its free list from before the array), one link short, a quantisation
        // of zero, a box upside down.
        const int32_t links = NavigationScene::DetourLayout(NavigationScene::SplitRecord(records[0]).second)
                                  .header.maxLinkCount;
        const std::vector<std::pair<std::string, std::string>> named = {
            {"floor", records[0]},
            {"stairs", records[1]},
            {"holes", records[2]},
            {"pillars", records[3]},
            {"floor-no-links", NavigationScene::Relinked(records[0], 0)},
            {"floor-one-link-short", NavigationScene::Relinked(records[0], links - 1)},
            {"floor-quantised-by-0",
             NavigationScene::Relinked(records[0], links, [](dtMeshHeader& h) { h.bvQuantFactor = 0; })},
            {"floor-upside-down",
             NavigationScene::Relinked(records[0], links,
                                       [](dtMeshHeader& h) { std::swap(h.bmin[1], h.bmax[1]); })},
        };
        for (const auto& [name, record] : named)
        {
            Seed("NavTileFuzzer", name, record);
            SceneWriter writer;
            writer.navigationtiles = 64;
            writer.tiles.assign(4096, "");
            writer.tiles[32 * 64 + 32] = record;
            Seed("MapFileFuzzer", "navigation-" + name, writer.Bytes());
        }
        // The floor's record with one more debug surface than a build makes, empty.
        SceneWriter surfaces;
        surfaces.navigationtiles = 64;
        surfaces.tiles.assign(4096, "");
        surfaces.tiles[32 * 64 + 32] = WithSurfaces(records[0], NavTile::MaxDebugSurfaces + 1);
        Seed("MapFileFuzzer", "navigation-surfaces", surfaces.Bytes());
        driver->Release();
    }

    Seed("ShaderFileFuzzer", "repeats",
         std::string("@OpenGL2.Vertex\0a;b;\0@OpenGL2.Vertex\rVertexPosition = p;\r@other\n", 63));
    return 0;
}
