// Streams side by side with the plain code they stand for: typed values through a bank
// stream against memcpy into a std::vector, and a file stream against fread.
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Tandrevel
{
namespace
{

constexpr int32_t Records = 4096; // one int, one float and one double each
// The fields lie unpadded at offsets 0, 4 and 8, so 4 + 4 + 8 = 16 and one pass over all records
// covers 4096 * 16 = 65536 bytes. The literal offsets in the vector and bank code below must
// change together with this size.
constexpr int32_t RecordSize = 16;
// A multiple of both piece sizes used below: 1048576 reads of 4 bytes or 64 of 65536. FreadRead
// counts full pieces alone, so it depends on this.
constexpr int32_t FileSize = 4 * 1024 * 1024;

void BankStreamWrite(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The bank starts with no bytes, so growing it is part of the timed work, as it is for the
        // empty vector in VectorWrite. No other pointer to the bank is kept here; the stream is
        // the one thing released.
        BankStream* stream = BankStream::Create(Bank::Create(0), true);
        for (int32_t i = 0; i < Records; ++i)
        {
            stream->WriteInt(i);
            stream->WriteFloat(float(i));
            stream->WriteDouble(double(i));
        }
        benchmark::DoNotOptimize(stream->GetSize());
        stream->Release();
    }
    state.SetBytesProcessed(state.iterations() * Records * RecordSize);
}
BENCHMARK(BankStreamWrite);

void VectorWrite(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<char> bytes;
        for (int32_t i = 0; i < Records; ++i)
        {
            int32_t n = i;
            float f = float(i);
            double d = double(i);
            // The offset is taken before the resize, which moves the end by one record and may
            // move the whole buffer; that is why data() is asked for again after it.
            size_t at = bytes.size();
            bytes.resize(at + RecordSize);
            std::memcpy(bytes.data() + at, &n, 4);
            std::memcpy(bytes.data() + at + 4, &f, 4);
            std::memcpy(bytes.data() + at + 8, &d, 8);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * Records * RecordSize);
}
BENCHMARK(VectorWrite);

Bank* FilledBank()
{
    Bank* bank = Bank::Create(Records * RecordSize);
    for (int32_t i = 0; i < Records; ++i)
    {
        bank->PokeInt(i * RecordSize, i);
        bank->PokeFloat(i * RecordSize + 4, float(i));
        // The double's eight bytes are filled with the raw int and a zero int, not with double(i).
        // As i stays below 4096, they read back as a number far below 1, which the readers' cast
        // to int64_t turns into 0. Both sums therefore come from the int and the float: 2 *
        // 8386560 = 16773120.
        bank->PokeData(i * RecordSize + 8, &i, 4);
        bank->PokeInt(i * RecordSize + 12, 0);
    }
    return bank;
}

void BankStreamRead(benchmark::State& state)
{
    BankStream* stream = BankStream::Create(FilledBank(), true);
    for (auto _ : state)
    {
        // One stream serves all iterations, so each must go back to the start; the previous one
        // left the position after the last record.
        stream->Seek(0);
        int64_t sum = 0;
        for (int32_t i = 0; i < Records; ++i)
        {
            sum += stream->ReadInt();
            sum += int64_t(stream->ReadFloat());
            sum += int64_t(stream->ReadDouble());
        }
        benchmark::DoNotOptimize(sum);
    }
    stream->Release();
    state.SetBytesProcessed(state.iterations() * Records * RecordSize);
}
BENCHMARK(BankStreamRead);

void VectorRead(benchmark::State& state)
{
    Bank* bank = FilledBank();
    // The bytes are copied out before the bank is released, so the timed loop reads memory the
    // vector owns.
    std::vector<char> bytes(bank->buffer, bank->buffer + bank->GetSize());
    bank->Release();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize)
        {
            int32_t n;
            float f;
            double d;
            std::memcpy(&n, bytes.data() + at, 4);
            std::memcpy(&f, bytes.data() + at + 4, 4);
            std::memcpy(&d, bytes.data() + at + 8, 8);
            sum += n + int64_t(f) + int64_t(d);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * Records * RecordSize);
}
BENCHMARK(VectorRead);

// A file in the system's temporary folder, written once and removed when the program ends.
struct TempFile
{
    // mkstemp replaces the six X's in place, so this has to be a writable array and not a pointer
    // to a literal. Afterwards it holds the real name that unlink needs.
    char path[64] = "/tmp/tandrevel-bench-XXXXXX";

    explicit TempFile(const std::string& bytes)
    {
        int descriptor = mkstemp(path);
        // A short write counts as a failure too, since the readers' totals are checked against the
        // full size.
        if (descriptor < 0 || write(descriptor, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            std::abort();
        close(descriptor);
    }
    // A copy would unlink the same path when destroyed, taking the file from under the other
    // object. The lambdas below can still return one by value, because a returned temporary is
    // built directly in its destination.
    TempFile(const TempFile&) = delete;
    ~TempFile() { unlink(path); }
};

// FileSize bytes of a repeating pattern.
const char* DataFile()
{
    // Made on the first call and shared by the later ones, so the returned path stays valid until
    // static objects are destroyed at exit.
    static const TempFile file = []
    {
        std::string bytes(FileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31);
        return TempFile(bytes);
    }();
    return file.path;
}

// Each iteration read count things of the file (its bytes, ints or lines), or the benchmark is
// refused: a file that did not open reads nothing, fast.
void CheckRead(benchmark::State& state, int64_t read, int64_t count)
{
    // Meant for after the timing loop, when iterations() is the number of passes done. The match
    // is exact, so reading too much is refused as well as too little.
    if (read != state.iterations() * count)
        state.SkipWithError("a read stopped short of the file's end");
}

// Reads the whole file in pieces of state.range(0) bytes.
void FileStreamRead(benchmark::State& state)
{
    int32_t piece = int32_t(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(piece));
    int64_t read = 0;
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadFile(DataFile());
        // The piece size divides the file, so left reaches exactly 0 and the last request does not
        // run past the end.
        for (int32_t left = stream->GetSize(); left > 0; left -= piece)
            stream->Read(buffer.data(), piece);
        // Adds where the stream ended up, not how much was asked for, so CheckRead has something
        // real to compare.
        read += stream->GetPos();
        benchmark::DoNotOptimize(buffer.data());
        stream->Release();
    }
    CheckRead(state, read, FileSize);
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK(FileStreamRead)->Arg(4)->Arg(65536);

void FreadRead(benchmark::State& state)
{
    size_t piece = size_t(state.range(0));
    std::vector<char> buffer(piece);
    int64_t read = 0;
    for (auto _ : state)
    {
        FILE* file = std::fopen(DataFile(), "rb");
        // A short read ends the loop uncounted. With a dividing piece size that last read returns
        // 0 and nothing is lost; a piece of 3 would drop the final byte and fail CheckRead.
        for (size_t got; (got = std::fread(buffer.data(), 1, piece, file)) == piece; read += int64_t(got))
            benchmark::DoNotOptimize(buffer.data());
        std::fclose(file);
    }
    CheckRead(state, read, FileSize);
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK(FreadRead)->Arg(4)->Arg(65536);

void FileStreamReadInt(benchmark::State& state)
{
    int64_t read = 0;
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadFile(DataFile());
        int64_t sum = 0;
        // The end of the stream stops the loop, not a known count, so CheckRead can compare the
        // 1048576 ints expected with those read.
        for (; !stream->EOF(); ++read)
            sum += stream->ReadInt();
        benchmark::DoNotOptimize(sum);
        stream->Release();
    }
    CheckRead(state, read, FileSize / 4);
    state.SetBytesProcessed(state.iterations() * FileSize);
}
BENCHMARK(FileStreamReadInt);

// A text file of Lines lines of 40 characters and a CR LF each, as settings and material files are.
constexpr int32_t Lines = 16384;

const char* TextFile()
{
    static const TempFile file = []
    {
        std::string text;
        for (int32_t i = 0; i < Lines; ++i)
            text += "key" + std::to_string(i) + "=" + std::string(36 - std::to_string(i).size(), 'v') + "\r\n";
        return TempFile(text);
    }();
    return file.path;
}

void FileStreamReadLine(benchmark::State& state)
{
    int64_t read = 0;
    for (auto _ : state)
    {
        Stream* stream = FileSystem::ReadFile(TextFile());
        size_t total = 0;
        // The file ends with a line end, so the count matches Lines only if no empty line is
        // reported after the last one.
        for (; !stream->EOF(); ++read)
            total += stream->ReadLine().size();
        benchmark::DoNotOptimize(total);
        stream->Release();
    }
    CheckRead(state, read, Lines);
    state.SetItemsProcessed(state.iterations() * Lines);
}
BENCHMARK(FileStreamReadLine);

// getline keeps the line end, which the engine's lines drop: each line is cut to its text.
void GetlineReadLine(benchmark::State& state)
{
    // Starting from null and 0, getline allocates the buffer itself and enlarges it when needed.
    // It is reused across lines and iterations, hence the single free after the loop.
    char* line = nullptr;
    size_t capacity = 0;
    int64_t read = 0;
    for (auto _ : state)
    {
        FILE* file = std::fopen(TextFile(), "rb");
        size_t total = 0;
        // Each length is 42 with the CR LF, so cutting 2 leaves 40. A line without both characters
        // would lose text, and one of a single byte would wrap around to a huge size. Building a
        // string gives each line an object of its own, like the result of ReadLine.
        for (ssize_t length; (length = getline(&line, &capacity, file)) > 0; ++read)
            total += std::string(line, size_t(length) - 2).size();
        benchmark::DoNotOptimize(total);
        std::fclose(file);
    }
    std::free(line);
    CheckRead(state, read, Lines);
    state.SetItemsProcessed(state.iterations() * Lines);
}
BENCHMARK(GetlineReadLine);

} // namespace
} // namespace Tandrevel
