#include "HeapInUse.h"
#include "Mutator.h"
#include "NavigationTest.h"

#include "SceneWriter.h"

#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "graphics/IndiceArray.h"
#include "graphics/VertexArray.h"
#include "navigation/Agent.h"
#include "platform/BankStream.h"
#include "scene/Map.h"

#include <DetourAlloc.h>
#include <DetourNavMeshQuery.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

namespace Tandrevel
{

namespace
{

// A tile record's bytes, written field by field.
struct RecordBytes
{
    std::string bytes;

    RecordBytes& Int(int32_t value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    RecordBytes& Raw(const std::string& raw)
    {
        bytes += raw;
        return *this;
    }
    // One surface entry of whole positions and 16-bit indices.
    RecordBytes& Surface(int32_t type, const std::vector<float>& positions, const std::vector<uint16_t>& indices)
    {
        Int(type).Int(int32_t(positions.size() * 4));
        bytes.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
        Int(int32_t(indices.size() * 2));
        bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 2);
        return *this;
    }
};

using NavigationScene::DetourLayout;

template <class T> void Put(std::string& data, size_t at, T value)
{
    std::memcpy(&data[at], &value, sizeof(T));
}

class NavRecordTest : public NavigationTest
{
protected:
    // A floor over tile [63][63] of the size-1024 world (496 to 512 on X and Z).
    void Floor() { Box(504, -0.1f, 504, 20, 0.2f, 20); }

    static std::string Serialized(NavTile* tile) { return NavigationScene::Serialized(tile); }
    static NavTile::Record Read(NavTile* tile, const std::string& bytes) { return NavigationScene::Read(tile, bytes); }

    // A map whose navigation block holds the records of the tiles given (by index x * 64 + z), with
    // the present values given, and a pivot in navigation mode over tile [63][63].
    static SceneWriter Writer(const std::map<int32_t, std::string>& records, int32_t tiles = 64,
                              const std::map<int32_t, int32_t>& presence = {})
    {
        SceneWriter writer;
        SceneWriter::Record pivot;
        pivot.id = 1;
        pivot.navigationmode = 1;
        pivot.matrix[12] = pivot.matrix[14] = 504;
        writer.records.push_back(pivot);
        writer.navigationtiles = tiles;
        if (tiles == 64)
        {
            writer.tiles.assign(4096, "");
            writer.presence.assign(4096, 0);
            for (int32_t i = 0; i < 4096; ++i)
            {
                if (records.count(i))
                    writer.tiles[size_t(i)] = records.at(i);
                writer.presence[size_t(i)] = presence.count(i) ? presence.at(i) : int32_t(writer.tiles[size_t(i)].size());
            }
        }
        return writer;
    }

    // The bytes of the file after the last tile's record.
    static int32_t Trailing()
    {
        SceneWriter writer = Writer({});
        const std::string bytes = writer.Bytes();
        return int32_t(bytes.size() - (writer.Offsets("navigation.tiles").at(0) + 4 + 4 * 4096));
    }

    // Loads the map Writer makes.
    bool LoadMap(const std::map<int32_t, std::string>& records, int32_t tiles = 64,
                 const std::map<int32_t, int32_t>& presence = {})
    {
        SceneWriter writer = Writer(records, tiles, presence);
        const std::string bytes = writer.Bytes();
        Bank* bank = Bank::Create(int32_t(bytes.size()));
        std::memcpy(bank->buffer, bytes.data(), bytes.size());
        BankStream* stream = BankStream::Create(bank, true);
        const bool loaded = Map::Load(stream, 0, nullptr, nullptr, "nav.map");
        stream->Release();
        return loaded;
    }
};

} // namespace

// Begin, Vertex and End make the surfaces of 12.104's table: quads as two triangles each, lines
// as one index per vertex, points and empty batches dropped, the bounds of bounded vertices
// only, and the material loaded once.
TEST_F(NavRecordTest, DebuggerBatches)
{
    NavMeshDebugger debugger;
    debugger.Begin(NavMeshDebugger::DrawTriangles);
    debugger.End();
    EXPECT_TRUE(debugger.surfaces.empty()) << "an empty batch";
    debugger.Begin(NavMeshDebugger::DrawPoints);
    debugger.Vertex(1, 2, 3);
    debugger.End();
    EXPECT_TRUE(debugger.surfaces.empty()) << "points";

    debugger.Begin(NavMeshDebugger::DrawQuads);
    for (int i = 0; i < 8; ++i)
        debugger.Vertex(float(i), float(-i), 1);
    debugger.End();
    ASSERT_EQ(debugger.surfaces.size(), 1u);
    Surface* quads = debugger.surfaces[0];
    EXPECT_EQ(quads->primitivetype, Surface::Triangles);
    const int32_t expected[] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    ASSERT_EQ(quads->CountIndices(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(quads->GetIndiceVertex(i), expected[i]) << i;
    EXPECT_EQ(quads->aabb.min, Vec3(0, -7, 1));
    EXPECT_EQ(quads->aabb.max, Vec3(7, 0, 1));
    EXPECT_EQ(quads->aabb.center, Vec3(3.5f, -3.5f, 1));
    EXPECT_EQ(quads->GetVertexColor(3), Vec4(1, 1, 1, 1));

    debugger.Begin(NavMeshDebugger::DrawLines);
    for (int i = 0; i < 5; ++i)
        debugger.Vertex(float(i), 0, 0, false);
    debugger.End();
    ASSERT_EQ(debugger.surfaces.size(), 2u);
    Surface* lines = debugger.surfaces[1];
    EXPECT_EQ(lines->primitivetype, Surface::Lines);
    EXPECT_EQ(lines->CountIndices(), 5);
    EXPECT_EQ(lines->aabb.min, Vec3()) << "textured vertices leave the bounds";
    EXPECT_EQ(lines->aabb.max, Vec3());

    ASSERT_NE(debugger.material, nullptr);
    EXPECT_EQ(quads->material, debugger.material);
    EXPECT_EQ(lines->material, debugger.material);
    EXPECT_TRUE(debugger.material->GetPath().ends_with("/Materials/Common/NavMesh.mat"));
    EXPECT_LT(debugger.material->colors[Material::Diffuse].w, 1.0f) << "translucent";
}

// A built tile's debugger shows its polygon mesh: a triangle surface and edge lines within the
// tile; a record written and read into a fresh world gives the same data, size, surfaces and
// query answers, for every tile of the mesh.
TEST_F(NavRecordTest, RecordsRoundTrip)
{
    world->SetSize(128);
    Box(0, -0.1f, 0, 10, 0.2f, 10);
    Box(3, 1, 3, 1, 2, 1);
    ASSERT_TRUE(world->BuildNavMesh());
    NavTile* built = Mesh()->tiles[32][32];
    ASSERT_GE(built->debugger->surfaces.size(), 2u);
    EXPECT_EQ(built->debugger->surfaces[0]->primitivetype, Surface::Triangles);
    // The polygons drawn are the polygon mesh's, each a fan of its corners, not the detail mesh.
    const dtMeshTile* polygons = Mesh()->detourmesh->getTileByRef(built->tileref);
    ASSERT_NE(polygons, nullptr);
    int32_t fans = 0;
    for (int32_t p = 0; p < polygons->header->polyCount; ++p)
        fans += polygons->polys[p].vertCount - 2;
    EXPECT_EQ(built->debugger->surfaces[0]->CountTriangles(), fans);
    for (Surface* surface : built->debugger->surfaces)
    {
        EXPECT_GE(surface->aabb.min.x, built->box.min.x - 1e-3f);
        EXPECT_LE(surface->aabb.max.x, built->box.max.x + 1e-3f);
    }
    std::vector<std::string> records;
    for (auto& row : Mesh()->tiles)
        for (NavTile* tile : row)
            records.push_back(Serialized(tile));
    const std::vector<std::string> detour = NavigationScene::AllTileBytes(Mesh());

    World* first = world;
    world = World::Create();
    world->SetSize(128);
    for (int32_t i = 0; i < 4096; ++i)
        ASSERT_EQ(Read(Mesh()->tiles[i / 64][i % 64], records[size_t(i)]), NavTile::RecordRead) << i;
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), detour);
    for (int32_t i = 0; i < 4096; ++i)
    {
        NavTile* a = first->navmesh->tiles[i / 64][i % 64];
        NavTile* b = Mesh()->tiles[i / 64][i % 64];
        ASSERT_EQ(a->GetDataSize(), b->GetDataSize()) << i;
        ASSERT_EQ(a->debugger->surfaces.size(), b->debugger->surfaces.size()) << i;
        for (size_t s = 0; s < a->debugger->surfaces.size(); ++s)
        {
            Surface* sa = a->debugger->surfaces[s];
            Surface* sb = b->debugger->surfaces[s];
            ASSERT_EQ(sa->primitivetype, sb->primitivetype) << i;
            ASSERT_EQ(sa->CountVertices(), sb->CountVertices()) << i;
            ASSERT_EQ(sa->CountIndices(), sb->CountIndices()) << i;
            for (int32_t v = 0; v < sa->CountVertices(); ++v)
                ASSERT_EQ(sa->GetVertexPosition(v), sb->GetVertexPosition(v)) << i;
            for (int32_t n = 0; n < sa->CountIndices(); ++n)
                ASSERT_EQ(sa->GetIndiceVertex(n), sb->GetIndiceVertex(n)) << i;
            EXPECT_EQ(sa->aabb.min, sb->aabb.min) << i;
            EXPECT_EQ(sa->aabb.max, sb->aabb.max) << i;
            EXPECT_EQ(sb->material, b->debugger->material) << i;
        }
    }
    for (float x = -4.5f; x < 5; x += 0.7f)
    {
        const float height = PolygonHeight(x, 0, 0.3f);
        std::swap(world, first);
        EXPECT_EQ(PolygonHeight(x, 0, 0.3f), height) << x;
        std::swap(world, first);
    }
    for (Entity* entity : entities)
        entity->Release();
    entities.clear();
    first->Release();
    World::SetCurrent(world);
}

// Maps carry the tiles: by table of the tile count, the present values and the data size.
TEST_F(NavRecordTest, MapNavigationBlocks)
{
    Floor();
    ASSERT_TRUE(Mesh()->BuildTile(63, 63, 12, 1.3f));
    const std::string record = Serialized(Mesh()->tiles[63][63]);
    const std::string detour = NavigationScene::TileBytes(Mesh(), 63, 63);
    ASSERT_FALSE(detour.empty());
    const int32_t last = 4095;

    // The floor is in the mesh as built.
    world->TakeInNavigation();
    PrintCapture lines;
    Mesh()->Clear();
    ASSERT_TRUE(LoadMap({{last, record}}));
    EXPECT_EQ(NavigationScene::TileBytes(Mesh(), 63, 63), detour) << "64 tiles read";
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
    world->UpdateNavMesh();
    EXPECT_TRUE(Mesh()->rebuildqueue.empty()) << "stored tiles are not rebuilt";

    for (int32_t tiles : {0, -1, 63, 65})
    {
        ASSERT_TRUE(LoadMap({}, tiles)) << tiles;
        EXPECT_EQ(NavigationScene::TileBytes(Mesh(), 63, 63).empty(), tiles > 0) << tiles;
        if (tiles > 0)
        {
            ASSERT_TRUE(LoadMap({{last, record}}));
        }
    }
    for (int32_t present : {-5, 0, 1, 7})
    {
        Mesh()->Clear();
        ASSERT_TRUE(LoadMap({{last, record}}));
        // A present value below 1 leaves the tile as it was; one of 1 or more reads a record.
        ASSERT_TRUE(LoadMap({{last, present >= 1 ? record : ""}}, 64, {{last, present}})) << present;
        EXPECT_EQ(NavigationScene::TileBytes(Mesh(), 63, 63), detour) << present;
    }
    const std::string nodata = RecordBytes().Int(1).Surface(2, {0, 0, 0, 1, 1, 1}, {0, 1}).Int(0).bytes;
    ASSERT_TRUE(LoadMap({{last, nodata}}));
    EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 63, 63).empty());
    EXPECT_TRUE(Mesh()->tiles[63][63]->debugger->surfaces.empty()) << "data size 0 drops the surfaces read";
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
}

// Hostile records: a count or size past the record fails the map; refused content leaves the
// tile empty and the load goes on, with one line for the block.
TEST_F(NavRecordTest, HostileRecords)
{
    Floor();
    ASSERT_TRUE(Mesh()->BuildTile(63, 63, 12, 1.3f));
    const std::string detour = NavigationScene::TileBytes(Mesh(), 63, 63);
    const DetourLayout layout(detour);
    ASSERT_EQ(layout.end, detour.size());
    ASSERT_GT(layout.header.bvNodeCount, 0);
    const auto withData = [](const std::string& data) { return RecordBytes().Int(0).Int(int32_t(data.size())).Raw(data).bytes; };
    const auto mutatedData = [&](size_t at, auto value)
    {
        std::string data = detour;
        Put(data, at, value);
        return data;
    };
    const auto mutated = [&](size_t at, auto value) { return withData(mutatedData(at, value)); };
    // A tile of 1,025 empty polygons whose size fits its counts.
    std::string many(sizeof(dtMeshHeader), '\0');
    {
        dtMeshHeader header = layout.header;
        header.polyCount = header.detailMeshCount = header.offMeshBase = 1025;
        header.vertCount = header.maxLinkCount = header.detailVertCount = header.detailTriCount = header.bvNodeCount = 0;
        std::memcpy(&many[0], &header, sizeof(header));
        many.resize((sizeof(dtMeshHeader) + 3) / 4 * 4 + 1025 * (sizeof(dtPoly) + sizeof(dtPolyDetail)), '\0');
    }
    // Every detail triangle with no edge on its polygon's outline, as Detour's search for the closest
    // point on a polygon's outline finds none.
    std::string unflagged = detour;
    for (int32_t t = 0; t < layout.header.detailTriCount; ++t)
        unflagged[layout.detailtris + 4 * size_t(t) + 3] = '\0';
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No links at all, the size cut to fit.
    std::string linkless = mutatedData(offsetof(dtMeshHeader, maxLinkCount), int32_t(0));
    linkless.erase(layout.links, layout.details - layout.links);
    // A count or size one past what the file holds after it.
    const int32_t trailing = Trailing();
    struct HostileCase
    {
        const char* name;
        std::string record;
        bool corrupt;
    } cases[] = {
        {"surface count -1", RecordBytes().Int(-1).bytes, true},
        {"surface count 2^31 - 1", RecordBytes().Int(INT32_MAX).Int(0).bytes, true},
        {"surface count one past", RecordBytes().Int((12 + trailing) / 12 + 1).Surface(1, {}, {}).bytes, true},
        {"position bytes -1", RecordBytes().Int(1).Int(1).Int(-1).bytes, true},
        {"position bytes one past",
         RecordBytes().Int(1).Int(1).Int(12 + trailing + 1).Raw(std::string(12, '\0')).bytes, true},
        {"index bytes 2^31 - 1", RecordBytes().Int(1).Int(1).Int(0).Int(INT32_MAX).bytes, true},
        {"data size -1", RecordBytes().Int(0).Int(-1).bytes, true},
        {"data size one past", RecordBytes().Int(0).Int(4 + trailing + 1).Raw("abcd").bytes, true},
        {"primitive 0", RecordBytes().Int(1).Surface(0, {0, 0, 0}, {0}).Int(0).bytes, false},
        {"primitive 4", RecordBytes().Int(1).Surface(4, {0, 0, 0}, {0}).Int(0).bytes, false},
        {"13 position bytes", RecordBytes().Int(1).Int(1).Int(13).Raw(std::string(13, '\0')).Int(0).Int(0).bytes,
         false},
        {"3 index bytes", RecordBytes().Int(1).Int(1).Int(12).Raw(std::string(12, '\0')).Int(3).Raw("\0\0\0").Int(0).bytes,
         false},
        {"index past the vertices", RecordBytes().Int(1).Surface(1, {0, 0, 0}, {0, 0, 1}).Int(0).bytes, false},
        {"magic", mutated(0, int32_t(0)), false},
        {"version 6", mutated(4, int32_t(6)), false},
        {"another slot", mutated(8, int32_t(62)), false},
        {"layer 1", mutated(16, int32_t(1)), false},
        {"1025 polygons", withData(many), false},
        {"counts past the size", mutated(28, layout.header.vertCount + 100), false},
        {"polygon vertex past the vertices", mutated(layout.polys + 4, uint16_t(layout.header.vertCount)), false},
        {"neighbour past the polygons", mutated(layout.polys + 16, uint16_t(layout.header.polyCount + 1)), false},
        {"polygon its own neighbour", mutated(layout.polys + 16, uint16_t(1)), false},
        {"detail vertices past their array", mutated(layout.details, uint32_t(layout.header.detailVertCount + 1)), false},
        {"detail corner past the polygon's", mutated(layout.detailtris, uint8_t(255)), false},
        {"detail triangles of one corner", withData(detour.substr(0, layout.detailtris) +
                                                    std::string(4 * size_t(layout.header.detailTriCount), '\0') +
                                                    detour.substr(layout.bvtree)),
         false},
        {"detail triangles without an outline edge", withData(unflagged), false},
        {"tree index past the polygons", mutated(layout.bvtree + 12, int32_t(layout.header.polyCount)), false},
        {"tree escape past the nodes", mutated(layout.bvtree + 12, -layout.header.bvNodeCount - 1), false},
        {"vertex bytes past 2^32", mutated(28, layout.header.vertCount + (1 << 30)), false},
        {"NaN vertex", mutated(layout.verts + 4, nan), false},
        {"vertex far outside the tile", mutated(layout.verts, 1e30f), false},
        {"tile box far outside the tile", mutated(offsetof(dtMeshHeader, bmax), 1e30f), false},
        {"truncated tile", withData(detour.substr(0, detour.size() - 4)), false},
    };
    for (const HostileCase& c : cases)
    {
        Mesh()->BuildTile(63, 63, 12, 1.3f);
        PrintCapture lines;
        const bool loaded = LoadMap({{4095, c.record}});
        EXPECT_EQ(loaded, !c.corrupt) << c.name;
        const std::string expected = c.corrupt ? "Error: Map file is corrupt \"nav.map\"."
                                               : "Warning: Refused navigation tiles in map \"nav.map\" (1).";
        EXPECT_EQ(lines.lines, std::vector<std::string>({expected})) << c.name;
        if (!c.corrupt)
        {
            EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 63, 63).empty()) << c.name;
            EXPECT_TRUE(Mesh()->tiles[63][63]->debugger->surfaces.empty()) << c.name;
            EXPECT_LT(PolygonHeight(504, 0, 504), -1e30f) << c.name;
        }
    }
    // Tile data a build hands over is checked as a record's is: data of more polygons than a tile's
    // references address, as a build can make them, and data of any other fault is left out with a
    // warning that names what was found, and the tile's earlier data goes too.
    const struct
    {
        std::string data;
        const char* cause;
    } refusals[] = {
        {many, "has over 1024 polygons"},
        {mutatedData(8, int32_t(62)), "is not this slot's tile"},
        {mutatedData(28, layout.header.vertCount + 100), "has counts that do not fit its size"},
        {mutatedData(layout.verts, 1e30f), "has points out of range"},
        {mutatedData(layout.polys + 4, uint16_t(layout.header.vertCount)), "has bad polygons"},
        {mutatedData(layout.polys + 16, uint16_t(layout.header.polyCount + 1)), "has bad links"},
        {mutatedData(layout.polys + 16, uint16_t(1)), "has bad links"},
        {linkless, "has fewer links than its polygons need"},
        {mutatedData(layout.detailtris, uint8_t(255)), "has bad detail triangles"},
        {unflagged, "has bad detail triangles"},
        {mutatedData(layout.bvtree + 12, int32_t(layout.header.polyCount)), "has a bad bounding-volume tree"},
    };
    for (const auto& refusal : refusals)
    {
        ASSERT_TRUE(Mesh()->BuildTile(63, 63, 12, 1.3f));
        NavTile* tile = Mesh()->tiles[63][63];
        ASSERT_FALSE(NavigationScene::TileBytes(Mesh(), 63, 63).empty());
        tile->tiledata = static_cast<unsigned char*>(dtAlloc(refusal.data.size(), DT_ALLOC_PERM));
        std::memcpy(tile->tiledata, refusal.data.data(), refusal.data.size());
        tile->tiledatasize = int32_t(refusal.data.size());
        {
            PrintCapture warned;
            EXPECT_FALSE(tile->AddToMesh());
            EXPECT_EQ(warned.lines, std::vector<std::string>({std::string("Warning: Navigation tile (63, 63) ") +
                                                              refusal.cause + " and is left out."}));
        }
        EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 63, 63).empty()) << refusal.cause;
        EXPECT_TRUE(tile->debugger->surfaces.empty()) << refusal.cause;
    }

    // Every tile a minimal record.
    std::map<int32_t, std::string> minimal;
    for (int32_t i = 0; i < 4096; ++i)
        minimal[i] = RecordBytes().Int(0).Int(0).bytes;
    PrintCapture lines;
    EXPECT_TRUE(LoadMap(minimal));
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 63, 63).empty());
}

// Stored tiles whose counts and size agree but lie about what Detour takes on trust, each a real
// record of a floor over four tiles with its Detour data changed and cut to fit: too few links
// for its polygons' edges (none, as addTile would thread before its array), a quantisation of
// zero or below, a box inside out. Each is refused with the block's one line; its neighbours
// stay, and paths and agents go on over them.
TEST_F(NavRecordTest, LiesDetourTakesOnTrust)
{
    // A floor over tiles [62..63][62..63] (480 to 512 on X and Z).
    Box(496, -0.1f, 496, 32, 0.2f, 32);
    std::map<int32_t, std::string> records;
    for (int32_t x : {62, 63})
        for (int32_t z : {62, 63})
        {
            ASSERT_TRUE(Mesh()->BuildTile(x, z, 12, 1.3f));
            records[x * 64 + z] = Serialized(Mesh()->tiles[x][z]);
        }
    const std::string& record = records[4095];
    const std::string detour = NavigationScene::SplitRecord(record).second;
    const DetourLayout layout(detour);
    ASSERT_EQ(layout.end, detour.size());
    int32_t edges = 0, outer = 0;
    for (int32_t i = 0; i < layout.header.polyCount; ++i)
    {
        dtPoly poly;
        std::memcpy(&poly, &detour[layout.polys + size_t(i) * sizeof(dtPoly)], sizeof(poly));
        edges += poly.vertCount;
        for (int32_t j = 0; j < poly.vertCount; ++j)
            outer += (poly.neis[j] & DT_EXT_LINK) != 0;
    }
    ASSERT_GT(outer, 0) << "the tile leads to its neighbours";
    const int32_t needed = edges + 2 * outer;
    ASSERT_EQ(layout.header.maxLinkCount, needed) << "as Detour's builder counts them";

    const auto lie = [&](int32_t links, const std::function<void(dtMeshHeader&)>& change = nullptr)
    { return NavigationScene::Relinked(record, links, change); };
    const struct
    {
        const char* name;
        std::string record;
    } lies[] = {
        {"no links", lie(0)},
        {"one link", lie(1)},
        {"one link short", lie(needed - 1)},
        {"a link an edge, none more for the outer ones", lie(edges)},
        {"quantised by 0", lie(needed, [](dtMeshHeader& h) { h.bvQuantFactor = 0; })},
        {"quantised by -8", lie(needed, [](dtMeshHeader& h) { h.bvQuantFactor = -8; })},
        {"box upside down", lie(needed, [](dtMeshHeader& h) { std::swap(h.bmin[1], h.bmax[1]); })},
        {"box back to front", lie(needed, [](dtMeshHeader& h) { std::swap(h.bmin[2], h.bmax[2]); })},
    };
    const Vec3 start(484, 0, 484), beside(484, 0, 508), across(508, 0, 508);
    std::vector<Vec3> path;
    ASSERT_TRUE(LoadMap(records));
    ASSERT_EQ(lie(needed), record) << "the record itself";
    ASSERT_TRUE(Mesh()->FindPath(start, across, path)) << "the whole floor";
    for (const auto& l : lies)
    {
        std::map<int32_t, std::string> lying = records;
        lying[4095] = l.record;
        PrintCapture lines;
        ASSERT_TRUE(LoadMap(lying)) << l.name;
        ASSERT_EQ(lines.lines,
                  std::vector<std::string>({"Warning: Refused navigation tiles in map \"nav.map\" (1)."}))
            << l.name;
        EXPECT_TRUE(NavigationScene::TileBytes(Mesh(), 63, 63).empty()) << l.name;
        EXPECT_FALSE(NavigationScene::TileBytes(Mesh(), 62, 63).empty()) << l.name;
        path.clear();
        EXPECT_FALSE(Mesh()->FindPath(start, across, path)) << l.name;
        EXPECT_TRUE(Mesh()->FindPath(start, beside, path)) << l.name;
        Agent agent(Mesh(), start);
        EXPECT_FALSE(agent.GoToPoint(across.x, across.y, across.z)) << l.name;
        ASSERT_TRUE(agent.GoToPoint(beside.x, beside.y, beside.z)) << l.name;
        for (int32_t i = 0; i < 600; ++i)
            Mesh()->Update(1.0f / 60);
        EXPECT_NEAR(agent.position.x, beside.x, 0.5f) << l.name;
        EXPECT_NEAR(agent.position.z, beside.z, 0.5f) << l.name;
    }
}

// A record keeps at most the three debug surfaces a build makes: one with more is refused with
// the block's line, and its entries are read through without making any. A record of 100,000
// empty entries held a surface of about a kilobyte for every 12 bytes of the map.
TEST_F(NavRecordTest, RecordsKeepAtMostTheSurfacesOfABuild)
{
    Floor();
    ASSERT_TRUE(Mesh()->BuildTile(63, 63, 12, 1.3f));
    EXPECT_LE(Mesh()->tiles[63][63]->debugger->surfaces.size(), size_t(NavTile::MaxDebugSurfaces));
    const std::string detour = NavigationScene::TileBytes(Mesh(), 63, 63);
    ASSERT_FALSE(detour.empty());
    const auto record = [&](int32_t surfaces)
    {
        RecordBytes bytes;
        bytes.Int(surfaces);
        for (int32_t i = 0; i < surfaces; ++i)
            bytes.Surface(1, {}, {});
        return bytes.Int(int32_t(detour.size())).Raw(detour).bytes;
    };
    const std::vector<std::string> refused = {"Warning: Refused navigation tiles in map \"nav.map\" (1)."};
    for (int32_t surfaces : {3, 4, 100000})
    {
        const bool kept = surfaces <= NavTile::MaxDebugSurfaces;
        const std::string bytes = record(surfaces);
        Mesh()->Clear();
        PrintCapture lines;
        const size_t before = HeapInUse();
        ASSERT_TRUE(LoadMap({{4095, bytes}})) << surfaces;
        EXPECT_EQ(lines.lines, kept ? std::vector<std::string>() : refused) << surfaces;
        EXPECT_EQ(NavigationScene::TileBytes(Mesh(), 63, 63).empty(), !kept) << surfaces;
        EXPECT_EQ(Mesh()->tiles[63][63]->debugger->surfaces.size(), kept ? size_t(surfaces) : 0u) << surfaces;
        // A few kilobytes stay, whatever the record's size; 100,000 surfaces held 60 bytes a byte.
        EXPECT_LE(HeapInUse() - before, 16 * (bytes.size() + 4 * 4096)) << surfaces;
    }
}

// Mutations of the records the engine builds (a floor, stairs, holes and pillars), each read into
// tile [32][32] of a size-128 world among floored neighbours and then used: whatever a record puts
// into the mesh stands nearest-polygon, path and raycast queries, the engine's paths and walking
// agents, and writes back as the bytes it reads as.
TEST_F(NavRecordTest, MutatedRecords)
{
    const std::vector<std::string> seeds = NavigationScene::SeedRecords();
    World::SetCurrent(world);
    world->SetSize(128);
    NavigationScene::FloorAround(Mesh());
    for (const std::string& seed : seeds)
        ASSERT_TRUE(NavigationScene::ExerciseTile(Mesh(), seed));
    ASSERT_FALSE(Mesh()->tiles[32][32]->debugger->surfaces.empty()) << "the seeds hold surfaces";
    Mutator mutator(3232);
    for (int32_t i = 0; i < 5000; ++i)
    {
        const std::string record = mutator.Mutate(seeds[size_t(i) % seeds.size()]);
        ASSERT_TRUE(NavigationScene::ExerciseTile(Mesh(), record)) << "mutation " << i;
    }
}

// World:BuildNavMesh is bound with the defaults 12 and 1.3 and gives the bool.
TEST_F(NavRecordTest, ScriptBuildNavMesh)
{
    world->SetSize(128);
    Box(0, -0.1f, 0, 10, 0.2f, 10);
    Interpreter::PushObject(world);
    Interpreter::SetGlobal("world");
    EXPECT_EQ(Eval("world:BuildNavMesh()"), "true");
    const std::vector<std::string> defaults = NavigationScene::AllTileBytes(Mesh());
    ASSERT_TRUE(world->BuildNavMesh(12, 1.3f));
    EXPECT_EQ(NavigationScene::AllTileBytes(Mesh()), defaults);
    EXPECT_EQ(Eval("world:BuildNavMesh(96, 2)"), "true");
    EXPECT_NE(NavigationScene::AllTileBytes(Mesh()), defaults);
}

} // namespace Tandrevel
