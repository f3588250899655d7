// Reading package entries through the engine, side by side with the same reads done with libzip
// directly (by index, the fastest way libzip offers): one entry of a few MB, and a few thousand
// small entries; and the listing of every entry's name by index.

#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "platform/PackageFile.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int SmallEntries = 3000;

// Text-like bytes that deflate about as well as assets do.
std::string Words(size_t size, unsigned seed)
{
    static const char* const words[] = {"vertex ", "normal ", "texture ", "material ", "0.25 ", "1.0 ",
                                        "-3.5 ",   "shader ", "\r\n",     "terrain ",  "light "};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size)
        text += words[generator() % std::size(words)];
    text.resize(size);
    return text;
}

std::string SmallName(int i)
{
    return "Scripts/Objects/item" + std::to_string(i) + ".lua";
}

// The package, written once into a temporary folder and mounted at the current directory.
class Archive
{
public:
    Archive()
    {
        folder = (std::filesystem::temp_directory_path() / "tandrevel-bench-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            throw std::runtime_error("cannot make a temporary folder");
        std::string path = folder + "/bench.zip";
        std::vector<std::string> contents;
        contents.push_back(Words(4 << 20, 1));
        for (int i = 0; i < SmallEntries; ++i)
            contents.push_back(Words(1000 + size_t(i % 7) * 100, unsigned(i + 2)));
        int error = 0;
        zip_t* writer = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (size_t i = 0; i < contents.size(); ++i)
        {
            std::string name = i == 0 ? "Maps/big.map" : SmallName(int(i) - 1);
            zip_source_t* source = zip_source_buffer(writer, contents[i].data(), contents[i].size(), 0);
            zip_file_add(writer, name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        if (zip_close(writer) != 0)
            throw std::runtime_error("cannot write " + path);
        package = Package::Load(path);
        raw = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!package || !raw)
            throw std::runtime_error("cannot open " + path);
        std::string base = FileSystem::GetDir() + "/";
        big = base + "maps/big.map";
        for (int i = 0; i < SmallEntries; ++i)
            small.push_back(base + SmallName(i));
    }
    ~Archive()
    {
        package->Release();
        zip_discard(raw);
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    Package* package = nullptr;
    zip_t* raw = nullptr;
    std::string big;
    std::vector<std::string> small;
};

Archive& Shared()
{
    static Archive archive;
    return archive;
}

// Every read gave the bytes its entries hold, or the benchmark is refused: a read that fails fast
// reads nothing. Each iteration reads entries of expected bytes in all.
void CheckBytes(benchmark::State& state, size_t bytes, size_t expected)
{
    if (bytes != size_t(state.iterations()) * expected)
        state.SkipWithError("a read gave fewer bytes than its entries hold");
}

// The bytes of the small entries, all of them.
size_t SmallBytes()
{
    size_t bytes = 0;
    for (int i = 0; i < SmallEntries; ++i)
        bytes += 1000 + size_t(i % 7) * 100;
    return bytes;
}

// Lists every entry, or the benchmark is refused: a package that did not open lists none. The
// engine's listing begins with the archive's root folder, an empty name, besides the entries.
constexpr int64_t EngineRoot = 1;

void CheckListed(benchmark::State& state, int64_t count, int64_t expected)
{
    if (count != expected)
        state.SkipWithError(
            ("listed " + std::to_string(count) + " of " + std::to_string(expected) + " entries").c_str());
}

// An entry read whole with libzip as the engine reads it: size from the central directory, a new
// block for the caller, and the read that meets the end (and checks the CRC).
size_t ReadWithLibzip(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t info;
    zip_stat_index(archive, index, 0, &info);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    char* block = static_cast<char*>(std::malloc(info.size));
    zip_int64_t count = zip_fread(file, block, info.size);
    char beyond;
    if (count != zip_int64_t(info.size) || zip_fread(file, &beyond, 1) != 0)
        throw std::runtime_error("libzip read failed");
    zip_fclose(file);
    benchmark::DoNotOptimize(block);
    std::free(block);
    return size_t(count);
}

size_t ReadWithEngine(const std::string& path)
{
    BankStream* stream = PackageFile::Find(path)->Read();
    size_t size = size_t(stream->GetSize());
    stream->Release();
    return size;
}

void LargeEntryLibzip(benchmark::State& state)
{
    Archive& archive = Shared();
    zip_int64_t index = zip_name_locate(archive.raw, "Maps/big.map", 0);
    size_t bytes = 0;
    for (auto _ : state)
        bytes += ReadWithLibzip(archive.raw, zip_uint64_t(index));
    CheckBytes(state, bytes, 4 << 20);
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(LargeEntryLibzip)->Unit(benchmark::kMillisecond);

void LargeEntryEngine(benchmark::State& state)
{
    Archive& archive = Shared();
    size_t bytes = 0;
    for (auto _ : state)
        bytes += ReadWithEngine(archive.big);
    CheckBytes(state, bytes, 4 << 20);
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(LargeEntryEngine)->Unit(benchmark::kMillisecond);

void LargeEntryEngineAssetFile(benchmark::State& state)
{
    Archive& archive = Shared();
    size_t bytes = 0;
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadAssetFile(archive.big);
        bytes += size_t(stream->GetSize());
        stream->Release();
    }
    CheckBytes(state, bytes, 4 << 20);
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(LargeEntryEngineAssetFile)->Unit(benchmark::kMillisecond);

void SmallEntriesLibzip(benchmark::State& state)
{
    Archive& archive = Shared();
    std::vector<zip_uint64_t> indices;
    for (int i = 0; i < SmallEntries; ++i)
        indices.push_back(zip_uint64_t(zip_name_locate(archive.raw, SmallName(i).c_str(), 0)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (zip_uint64_t index : indices)
            bytes += ReadWithLibzip(archive.raw, index);
    }
    CheckBytes(state, bytes, SmallBytes());
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * SmallEntries);
}
BENCHMARK(SmallEntriesLibzip)->Unit(benchmark::kMillisecond);

// By path, as loaders ask: the lookup in the registered paths is part of the work.
void SmallEntriesEngine(benchmark::State& state)
{
    Archive& archive = Shared();
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : archive.small)
            bytes += ReadWithEngine(path);
    }
    CheckBytes(state, bytes, SmallBytes());
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * SmallEntries);
}
BENCHMARK(SmallEntriesEngine)->Unit(benchmark::kMillisecond);

void SmallEntriesEngineAssetFile(benchmark::State& state)
{
    Archive& archive = Shared();
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::string& path : archive.small)
        {
            Stream* stream = FileSystem::ReadAssetFile(path);
            bytes += size_t(stream->GetSize());
            stream->Release();
        }
    }
    CheckBytes(state, bytes, SmallBytes());
    state.SetBytesProcessed(int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * SmallEntries);
}
BENCHMARK(SmallEntriesEngineAssetFile)->Unit(benchmark::kMillisecond);

// Every entry's name, by index, as a tool that lists a package asks for them.
void ListByIndexLibzip(benchmark::State& state)
{
    Archive& archive = Shared();
    zip_int64_t count = zip_get_num_entries(archive.raw, 0);
    CheckListed(state, count, SmallEntries + 1);
    for (auto _ : state)
    {
        for (zip_int64_t index = 0; index < count; ++index)
        {
            std::string name = zip_get_name(archive.raw, zip_uint64_t(index), ZIP_FL_ENC_RAW);
            benchmark::DoNotOptimize(name);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(ListByIndexLibzip)->Unit(benchmark::kMicrosecond);

void ListByIndexEngine(benchmark::State& state)
{
    Package* package = Shared().package;
    int32_t count = package->CountFiles();
    CheckListed(state, count - EngineRoot, SmallEntries + 1);
    for (auto _ : state)
    {
        for (int32_t index = 0; index < count; ++index)
        {
            std::string name = package->GetFileName(index);
            benchmark::DoNotOptimize(name);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(ListByIndexEngine)->Unit(benchmark::kMicrosecond);

constexpr int ListedEntries = 10000;

// A package of ListedEntries empty entries, written once.
const std::string& ListedPackage()
{
    static const std::string path = []
    {
        std::string file = Shared().folder + "/listed.zip";
        int error = 0;
        zip_t* writer = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (int i = 0; i < ListedEntries; ++i)
            zip_file_add(writer, SmallName(i).c_str(), zip_source_buffer(writer, "", 0, 0), ZIP_FL_ENC_RAW);
        if (zip_close(writer) != 0)
            throw std::runtime_error("cannot write " + file);
        return file;
    }();
    return path;
}

// A package opened and its entries listed, as every mount and Workshop look-up does.
void OpenAndListEngine(benchmark::State& state)
{
    const std::string& path = ListedPackage();
    int32_t count = 0;
    for (auto _ : state)
    {
        Package* package = Package::Load(path, "", false);
        count = package->CountFiles();
        benchmark::DoNotOptimize(count);
        package->Release();
    }
    CheckListed(state, count - EngineRoot, ListedEntries);
    state.SetItemsProcessed(int64_t(state.iterations()) * ListedEntries);
}
BENCHMARK(OpenAndListEngine)->Unit(benchmark::kMillisecond);

// libzip alone: the archive opened and each name read, without asking for any entry's time.
void OpenAndListLibzip(benchmark::State& state)
{
    const std::string& path = ListedPackage();
    zip_int64_t count = 0;
    for (auto _ : state)
    {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        count = zip_get_num_entries(archive, 0);
        for (zip_int64_t index = 0; index < count; ++index)
            benchmark::DoNotOptimize(zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS));
        zip_discard(archive);
    }
    CheckListed(state, count, ListedEntries);
    state.SetItemsProcessed(int64_t(state.iterations()) * ListedEntries);
}
BENCHMARK(OpenAndListLibzip)->Unit(benchmark::kMillisecond);

} // namespace
