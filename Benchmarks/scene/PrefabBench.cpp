// Loading a cached prefab beside copying its template directly: what the load adds (the path, the
// cache look-up, the base's reference) to Entity::Instance of the same 50-entity tree.
#include "SceneWriter.h"
#include "TempFolder.h"
#include "TestGraphicsDriver.h"

#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/Prefab.h"
#include "scene/PrefabBase.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

using namespace Tandrevel;

namespace
{

// A prefab file of 50 pivots (a root, seven children, six grandchildren under each), loaded once
// so that its base is cached.
struct CachedPrefab
{
    TempFolder folder;
    std::string path;
    PrefabBase* base = nullptr;

    CachedPrefab()
    {
        System::SetPrintMode(false);
        static TestGraphicsDriver* driver = new TestGraphicsDriver;
        World::Create();
        SceneWriter::Record root;
        root.id = 1;
        root.name = "root";
        for (int32_t i = 0; i < 7; ++i)
        {
            SceneWriter::Record kid;
            kid.id = 2 + i * 7;
            kid.matrix[12] = float(i);
            for (int32_t j = 0; j < 6; ++j)
            {
                SceneWriter::Record grandkid;
                grandkid.id = kid.id + 1 + j;
                grandkid.matrix[13] = float(j);
                kid.children.push_back(grandkid);
            }
            root.children.push_back(kid);
        }
        SceneWriter writer;
        writer.records = {root};
        folder.Write("p.pfb", writer.Bytes());
        path = folder.Path("p.pfb");
        Prefab::Load(path, Prefab::NoStartCall, 0)->Release();
        base = static_cast<PrefabBase*>(driver->FindAsset(path, 0));
    }
};

CachedPrefab& Cached()
{
    static CachedPrefab prefab;
    return prefab;
}

// The instance holds the root's seven children, as the template's copy does, or the benchmark is
// refused: a load that fails makes nothing.
bool WholeInstance(benchmark::State& state, Entity* entity)
{
    if (entity && entity->CountChildren() == 7)
        return true;
    state.SkipWithError("the instance lacks the prefab's children");
    return false;
}

void BM_PrefabLoadCached(benchmark::State& state)
{
    CachedPrefab& prefab = Cached();
    for (auto _ : state)
    {
        Entity* entity = Prefab::Load(prefab.path, Prefab::NoStartCall, 0);
        benchmark::DoNotOptimize(entity);
        const bool whole = WholeInstance(state, entity);
        if (entity)
            entity->Release();
        if (!whole)
            break;
    }
}
BENCHMARK(BM_PrefabLoadCached)->Unit(benchmark::kMicrosecond);

void BM_PrefabTemplateInstance(benchmark::State& state)
{
    CachedPrefab& prefab = Cached();
    for (auto _ : state)
    {
        Entity* entity = prefab.base->templateentity->Instance(true, false);
        benchmark::DoNotOptimize(entity);
        const bool whole = WholeInstance(state, entity);
        if (entity)
            entity->Release();
        if (!whole)
            break;
    }
}
BENCHMARK(BM_PrefabTemplateInstance)->Unit(benchmark::kMicrosecond);

} // namespace
