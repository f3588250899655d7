/*
 * Tests a resizable byte buffer through its public calls: bounds checks, little-endian values,
 * strings, resizing, copying, zlib compression, stream form, file loading and failed allocation.
 * Small helpers build a bank from a string and read it back as one, so checks can compare plain
 * strings. Errors are caught as text by EngineError, which yields an empty string when the call
 * succeeds, and several tests then show that a refused call left the bank's bytes alone. The last
 * test needs a process of its own, since it caps the memory of the process it runs in.
 */
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/Package.h"

#include "CurrentFolder.h"
#include "EngineError.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Lets unique_ptr give up engine objects through Release instead of delete. It takes the base
// Object, so the same deleter serves Bank, BankStream and Package.
struct Releaser
{
    void operator()(Object* object) const { object->Release(); }
};
using BankPtr = std::unique_ptr<Bank, Releaser>;

BankPtr MakeBank(const std::string& bytes)
{
    BankPtr bank(Bank::Create(int32_t(bytes.size())));
    if (!bytes.empty())
        bank->PokeData(0, bytes.data(), int32_t(bytes.size()));
    return bank;
}

std::string Contents(Bank* bank)
{
    // A bank of size 0 has a null buffer, which std::string must not be given, hence the empty
    // literal. The explicit length keeps NUL bytes.
    return std::string(bank->buffer ? bank->buffer : "", size_t(bank->GetSize()));
}

std::string RandomBytes(size_t count, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated with
    // the same bytes.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(random() & 0xFF);
    return bytes;
}

// The compressed form made by hand: the recorded size, then a zlib stream of the bytes.
std::string Packed(int32_t recordedsize, const std::string& bytes)
{
    // compress reads the room available from length and replaces it with the bytes written, so the
    // stream starts at the worst-case size and is cut afterwards.
    uLongf length = compressBound(uLong(bytes.size()));
    std::string stream(length, '\0');
    compress(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
             uLong(bytes.size()));
    stream.resize(length);
    std::string header(4, '\0');
    // Copied in the machine's own byte order, which must be little-endian to match what the bank
    // reads. The size need not agree with bytes: the damage test passes wrong ones on purpose.
    std::memcpy(header.data(), &recordedsize, 4);
    return header + stream;
}

} // namespace

// A sized access must start at 0 or later and end no later than the size, here 4. An int at 0 ends
// at 4 and passes; at 1 it would end at 5. Strings are poked with their NUL, so "abc" takes 4
// bytes and fits, "abcd" takes 5, and even an empty string needs one. A block of zero bytes may
// sit exactly at the end, but not past it.
TEST(BankTest, EveryAccessIsCheckedAgainstTheEnd)
{
    char scratch[8] = {};
    struct Case
    {
        const char* what;
        std::function<void(Bank&)> access;
        bool legal;
    };
    const Case cases[] = {
        {"int at 0", [](Bank& b) { b.PokeInt(0, 1); }, true},
        {"int at 1", [](Bank& b) { b.PokeInt(1, 1); }, false},
        {"int at -1", [](Bank& b) { b.PeekInt(-1); }, false},
        {"byte at 3", [](Bank& b) { b.PeekByte(3); }, true},
        {"byte at 4", [](Bank& b) { b.PeekByte(4); }, false},
        {"short at 2", [](Bank& b) { b.PokeShort(2, 1); }, true},
        {"short at 3", [](Bank& b) { b.PeekShort(3); }, false},
        {"float at 1", [](Bank& b) { b.PeekFloat(1); }, false},
        {"string of 3 at 0", [](Bank& b) { b.PokeString(0, "abc"); }, true},
        {"string of 4 at 0", [](Bank& b) { b.PokeString(0, "abcd"); }, false},
        {"empty string at 4", [](Bank& b) { b.PokeString(4, ""); }, false},
        {"data of 0 at 4", [&](Bank& b) { b.PeekData(4, scratch, 0); }, true},
        {"data of 0 at 5", [&](Bank& b) { b.PeekData(5, scratch, 0); }, false},
        {"negative count", [&](Bank& b) { b.PokeData(0, scratch, -1); }, false},
        {"negative peek count", [&](Bank& b) { b.PeekData(2, scratch, -2); }, false},
        // offset + width wraps around in 32 bits
        {"int at INT32_MAX", [](Bank& b) { b.PokeInt(INT32_MAX, 1); }, false},
        {"huge count", [&](Bank& b) { b.PokeData(2, scratch, INT32_MAX); }, false},
        {"string at negative", [](Bank& b) { b.PeekString(-1); }, false},
    };
    for (const Case& c : cases)
    {
        // A new bank per case keeps the bytes of a legal poke out of the next one.
        BankPtr bank = MakeBank("wxyz");
        std::string error = EngineError([&] { c.access(*bank); });
        EXPECT_EQ(error, c.legal ? "" : "Error: Illegal bank offset.") << c.what;
        if (!c.legal)
        {
            // A refused poke must fail before its first byte is written.
            EXPECT_EQ(Contents(bank.get()), "wxyz") << c.what;
        }
    }
}

// The values are packed without gaps, at odd offsets: the int fills bytes 1 to 4, the short 5 and
// 6, the float 7 to 10, which ends exactly at the size of 11.
TEST(BankTest, ValuesAreLittleEndianAtAnyOffset)
{
    BankPtr bank(Bank::Create(11));
    bank->Clear();
    bank->PokeInt(1, 0x01020304);
    // The literal needs its length, as it begins with a NUL. Bytes 0 and 5 are still zero, so the
    // int touched nothing beside it.
    EXPECT_EQ(Contents(bank.get()).substr(0, 6), std::string("\0\x04\x03\x02\x01\0", 6));
    bank->PokeShort(5, 0x12345); // only the low 16 bits
    EXPECT_EQ(bank->PeekShort(5), 0x2345);
    bank->PokeByte(7, 0x1FF);
    EXPECT_EQ(bank->PeekByte(7), 0xFF);
    bank->PokeFloat(7, -1.5f);
    EXPECT_EQ(bank->PeekFloat(7), -1.5f);
    // Read again after the later pokes, to show that none of them spilled into it.
    EXPECT_EQ(bank->PeekInt(1), 0x01020304);

    BankPtr ones = MakeBank("\xFF\xFF");
    // Shorts are read without a sign: two 0xFF bytes give 65535, not -1.
    EXPECT_EQ(ones->PeekShort(0), 65535);
    ones->Clear();
    EXPECT_EQ(ones->PeekShort(0), 0);
}

// Reading a string is more lenient than writing one: a peek at or beyond the end gives an empty
// string, though a negative offset is still refused, as the access test shows.
TEST(BankTest, StringsEndAtTheFirstNulOrTheBank)
{
    BankPtr bank = MakeBank(std::string("ab\0cd", 5));
    EXPECT_EQ(bank->PeekString(0), "ab");
    EXPECT_EQ(bank->PeekString(3), "cd"); // no NUL before the end
    EXPECT_EQ(bank->PeekString(5), "");
    EXPECT_EQ(bank->PeekString(100), "");

    BankPtr empty(Bank::Create(0));
    // A bank of size 0 has no byte for the NUL. The Add calls below make their own room: 4 bytes
    // for the int, 3 + 1 for the string, 4 for the float, which therefore starts at 8.
    EXPECT_EQ(EngineError([&] { empty->PokeString(0, ""); }), "Error: Illegal bank offset.");
    empty->AddInt(7);
    EXPECT_EQ(empty->GetSize(), 4);
    empty->AddString("abc");
    EXPECT_EQ(empty->GetSize(), 8);
    EXPECT_EQ(empty->PeekString(4), "abc");
    empty->AddFloat(2.5f);
    EXPECT_EQ(empty->PeekFloat(8), 2.5f);
    EXPECT_EQ(empty->PeekInt(0), 7);
}

TEST(BankTest, ResizeKeepsContentsAndRefusesBadSizes)
{
    BankPtr bank = MakeBank("abcdef");
    EXPECT_TRUE(bank->Resize(3));
    EXPECT_EQ(Contents(bank.get()), "abc");
    EXPECT_TRUE(bank->Resize(5));
    // What the two regained bytes hold is left open, so the comparison stops at three.
    EXPECT_EQ(Contents(bank.get()).substr(0, 3), "abc");

    EXPECT_EQ(EngineError([&] { bank->Resize(-1); }), "Error: Illegal bank size.");
    EXPECT_EQ(bank->GetSize(), 5);

    EXPECT_TRUE(bank->Resize(0));
    EXPECT_EQ(bank->GetSize(), 0);
    // Size 0 leaves no buffer at all, so the offset check is what keeps the next two accesses from
    // a null pointer.
    EXPECT_EQ(bank->buffer, nullptr);
    EXPECT_EQ(EngineError([&] { bank->PeekByte(0); }), "Error: Illegal bank offset.");
    EXPECT_EQ(EngineError([&] { bank->PokeByte(0, 1); }), "Error: Illegal bank offset.");

    // Growing value by value, then shrinking and growing again, keeps what lies below.
    BankPtr grown(Bank::Create(0));
    for (int32_t i = 0; i < 1000; ++i)
        grown->AddInt(i * 3);
    EXPECT_EQ(grown->GetSize(), 4000);
    // Int number i sits at byte i * 4 and holds i * 3, so a value lost or moved while the bank
    // grew would show.
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(grown->PeekInt(i * 4), i * 3);
    grown->Resize(8);
    // The limit follows the current size, not the largest one the bank has had.
    EXPECT_EQ(EngineError([&] { grown->PeekByte(8); }), "Error: Illegal bank offset.");
    grown->Resize(100000);
    // Bytes 4 to 7 hold the second int, 1 * 3. They lie below the smallest size of 8 and so
    // outlive both resizes.
    EXPECT_EQ(grown->PeekInt(4), 3);

    EXPECT_EQ(EngineError([] { Bank::Create(-1); }), "Error: Illegal bank size.");
    BankPtr none(Bank::Create(0));
    EXPECT_EQ(none->buffer, nullptr);
    EXPECT_EQ(none->GetClassName(), "Bank");
}

// Both banks hold 12 bytes, and the range must fit in each. Ten bytes from 5 would end at 15 in
// the source, ten bytes to 3 at 13 in the target; from 2 they end exactly at 12. The INT32_MAX
// cases would overflow if offset and count were added in 32 bits.
TEST(BankTest, CopiesCheckBothBanks)
{
    BankPtr source = MakeBank("0123456789AB");
    BankPtr target = MakeBank("............");
    struct Case
    {
        int32_t from, to, count;
        bool legal;
    };
    const Case cases[] = {
        {5, 0, 10, false}, {2, 0, 10, true},         {0, 3, 10, false},
        {-1, 0, 1, false}, {0, -1, 1, false},        {0, 0, -1, false},
        {12, 12, 0, true}, {INT32_MAX, 0, 2, false}, {0, INT32_MAX, 2, false},
    };
    for (const Case& c : cases)
    {
        BankPtr fresh = MakeBank("............");
        std::string error = EngineError([&] { source->Copy(c.from, fresh.get(), c.to, c.count); });
        EXPECT_EQ(error, c.legal ? "" : "Error: Illegal bank offset.")
            << c.from << " " << c.to << " " << c.count;
        if (!c.legal)
        {
            // Both ranges have to be checked before a byte moves, or digits would show up here.
            EXPECT_EQ(Contents(fresh.get()), "............");
        }
    }
    source->Copy(2, target.get(), 1, 10);
    // Ten bytes from 2 land on 1 to 10, so the first and last dots stay.
    EXPECT_EQ(Contents(target.get()), ".23456789AB.");

    // Overlapping ranges of one bank move like memmove.
    source->Copy(0, source.get(), 2, 10);
    // A forward byte-by-byte copy would read bytes it had just written and give 010101010101.
    EXPECT_EQ(Contents(source.get()), "010123456789");

    BankPtr copy(source->Copy());
    EXPECT_EQ(Contents(copy.get()), Contents(source.get()));
    EXPECT_NE(copy->buffer, source->buffer);
    // The temporary bank is released at the end of this statement; the copy is a separate object
    // that emptycopy owns.
    BankPtr emptycopy(BankPtr(Bank::Create(0))->Copy());
    EXPECT_EQ(emptycopy->GetSize(), 0);
}

TEST(BankTest, CompressionRoundTrips)
{
    // Empty and one-byte input, a long run that shrinks greatly, and noise that hardly shrinks at
    // all.
    const std::string inputs[] = {
        "",
        "x",
        std::string(100000, 'a') + "tail",
        RandomBytes(70000, 1),
    };
    for (const std::string& input : inputs)
    {
        BankPtr bank = MakeBank(input);
        BankPtr packed(bank->Compress());
        // Four bytes of recorded size plus the two of the zlib header, which the peeks below read.
        ASSERT_GE(packed->GetSize(), 6);
        EXPECT_EQ(packed->PeekInt(0), int32_t(input.size()));
        EXPECT_EQ(packed->PeekByte(4), 0x78); // zlib header: deflate, 32K window
        // The zlib format chooses the second header byte so that the two, read as a big-endian
        // number, divide by 31.
        EXPECT_EQ((packed->PeekByte(4) * 256 + packed->PeekByte(5)) % 31, 0);
        BankPtr unpacked(packed->Decompress());
        EXPECT_EQ(unpacked->GetSize(), int32_t(input.size()));
        // Compared inside EXPECT_TRUE so that a mismatch prints the length and not the data.
        EXPECT_TRUE(Contents(unpacked.get()) == input) << input.size();
    }
    // A stream made elsewhere with the same layout reads back.
    BankPtr foreign = MakeBank(Packed(5, "hello"));
    BankPtr unpacked(foreign->Decompress());
    EXPECT_EQ(Contents(unpacked.get()), "hello");
}

TEST(BankTest, DamagedCompressedBanksGiveNoBank)
{
    std::string good = Packed(1000, std::string(1000, 'q'));
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    std::string badcheck = good;
    badcheck.back() ^= 1; // the Adler-32 check
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // The recorded size must match exactly: 1000 bytes recorded as 999 or as 1001 are both
    // refused. So is a stream cut short, here by its 4 check bytes and 3 more. A size of 0 still
    // needs a stream after it.
    const Case cases[] = {
        {"too short for the size", "\x05\0\0", "Error: Illegal bank offset."},
        {"negative size", Packed(-1, "abc"), "Error: Illegal bank size."},
        {"size only", std::string("\0\0\0\0", 4), "Error: Bank decompression error."},
        {"truncated", good.substr(0, good.size() - 7), "Error: Bank decompression error."},
        {"damaged", flipped, "Error: Bank decompression error."},
        {"bad check", badcheck, "Error: Bank decompression error."},
        {"recorded size too small", Packed(999, std::string(1000, 'q')), "Error: Bank decompression error."},
        {"recorded size too large", Packed(1001, std::string(1000, 'q')), "Error: Bank decompression error."},
        // Must not allocate what the size field claims before data arrives.
        {"huge recorded size", Packed(INT32_MAX, "abc"), "Error: Bank decompression error."},
        {"trailing bytes", good + "junk", "Error: Bank decompression error."},
        {"not zlib", std::string("\x03\0\0\0abc", 7), "Error: Bank decompression error."},
    };
    for (const Case& c : cases)
    {
        BankPtr bank = MakeBank(c.bytes);
        // BankPtr takes the result, so a bank returned against expectation is released and not
        // leaked.
        EXPECT_EQ(EngineError([&] { BankPtr(bank->Decompress()); }), c.error) << c.what;
    }
}

TEST(BankTest, SerializesAsSizeAndBytes)
{
    // The stream writes into this bank, which grows from nothing. Being declared first, it is
    // released after the stream.
    BankPtr memory(Bank::Create(0));
    std::unique_ptr<BankStream, Releaser> stream(BankStream::Create(memory.get(), false));
    MakeBank("abc")->Serialize(stream.get());
    BankPtr(Bank::Create(0))->Serialize(stream.get());
    // A size of 3, its three bytes, then a size of 0 with nothing after it: 4 + 3 + 4 = 11.
    EXPECT_EQ(Contents(memory.get()), std::string("\x03\0\0\0abc\0\0\0\0", 11));

    // Writing left the position at the end; the banks are then read in the order they were
    // written.
    stream->Seek(0);
    BankPtr read = MakeBank("zz");
    read->Deserialize(stream.get());
    EXPECT_EQ(Contents(read.get()), "abc");
    read->Deserialize(stream.get());
    EXPECT_EQ(read->GetSize(), 0);

    // A size that is negative or runs past the stream resizes nothing.
    const std::string hostile[] = {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x05\0\0\0abcd", 8),
                                   std::string("\xFF\xFF\xFF\x7F", 4)};
    for (const std::string& bytes : hostile)
    {
        BankPtr source = MakeBank(bytes);
        std::unique_ptr<BankStream, Releaser> in(BankStream::Create(source.get(), false));
        BankPtr target = MakeBank("keep");
        EXPECT_EQ(EngineError([&] { target->Deserialize(in.get()); }), "Error: Illegal bank size.");
        EXPECT_EQ(Contents(target.get()), "keep");
    }
}

TEST(BankTest, LoadTakesAWholeAssetFile)
{
    CurrentFolder folder;
    const std::string noise = RandomBytes(5000, 2);
    folder.Write("Data/loose.bin", noise);
    folder.Write("Data/empty.bin", "");
    folder.Write("Data/both.bin", "disk");
    // both.bin now exists on disk and in the package with different contents, so the bytes loaded
    // tell which copy was used.
    ZipBuilder().Add("data/both.bin", "package").Add("data/packed.bin", "packed").Write(folder.Path("p.zip"));
    std::unique_ptr<Package, Releaser> package(Package::Load("p.zip"));
    ASSERT_TRUE(package);

    struct Case
    {
        std::string path;
        std::string bytes;
    };
    // The first case finds Data/loose.bin although the letter case differs. An empty file gives a
    // bank of size 0, not null.
    for (const Case& test : {Case{"data/LOOSE.bin", noise}, Case{"Data/empty.bin", ""},
                             Case{folder.base + "/Data/both.bin", "package"}, // an asset: the package wins
                             Case{"Data/both.bin", "disk"}, // relative: through the disk first
                             Case{"data/packed.bin", "packed"}})
    {
        BankPtr bank(Bank::Load(test.path));
        ASSERT_TRUE(bank) << test.path;
        EXPECT_TRUE(Contents(bank.get()) == test.bytes) << test.path;
    }
    // What cannot be loaded comes back as null, without an error.
    EXPECT_EQ(Bank::Load("Data/missing.bin"), nullptr);
    EXPECT_EQ(Bank::Load("Data"), nullptr); // a folder
    EXPECT_EQ(Bank::Load(""), nullptr);
}

namespace
{

// Caps the process's address space a little above what it uses now, so that no large block
// can be had any more.
bool CapAddressSpace()
{
    // The first number in statm is the size of the whole address space in pages, the quantity that
    // RLIMIT_AS limits.
    long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return false;
    bool read = std::fscanf(statm, "%lld", &pages) == 1;
    std::fclose(statm);
    rlimit limit{};
    if (!read || getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    // Adds 256 MiB to the present use: room for small allocations such as the message strings, but
    // far short of the 1 GiB asked for below. The hard limit goes back as it was read.
    limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Runs in a child process: ends with 0 when a bank that cannot get its memory says so and
// leaves a resized bank as it was. _Exit, since the leak check at exit needs memory too.
void AllocateBeyondTheCap()
{
    BankPtr bank = MakeBank("abcd");
    // A code of its own tells a cap that could not be set from a failed check, which gives 1.
    if (!CapAddressSpace())
        std::_Exit(2);
    std::string resize = EngineError([&] { bank->Resize(1 << 30); });
    std::string create = EngineError([] { BankPtr(Bank::Create(1 << 30)); });
    bool whole = bank->GetSize() == 4 && Contents(bank.get()) == "abcd";
    // gtest shows the child's stderr when the death test fails, so these texts explain a wrong
    // exit code.
    std::fprintf(stderr, "resize [%s] create [%s] whole %d\n", resize.c_str(), create.c_str(), int(whole));
    std::_Exit(resize == "Error: Bank resize error." &&
                       create == "Error: Failed to allocate memory block of size 1073741824" && whole
                   ? 0
                   : 1);
}

} // namespace

TEST(BankTest, MemoryThatCannotBeHadIsReportedAndChangesNothing)
{
    // The child is started afresh, with an allocator that returns null rather than ending the
    // process when it runs out (the address and thread sanitizers' own end it by default).
    const char* const variables[] = {"ASAN_OPTIONS", "TSAN_OPTIONS"};
    // An empty optional marks a variable that was not set, so that it can be unset again
    // afterwards and not left as an empty string.
    std::optional<std::string> saved[2];
    for (size_t i = 0; i < 2; ++i)
    {
        const char* old = std::getenv(variables[i]);
        if (old)
            saved[i] = old;
        const std::string options = old && *old ? std::string(old) + ":" : std::string();
        // Options already there are kept in front, joined by a colon. Both strings are copies,
        // since setenv may invalidate the pointer that getenv gave.
        setenv(variables[i], (options + "allocator_may_return_null=1").c_str(), 1);
    }
    // In this style gtest runs the test binary anew for the child, so the sanitizer reads the
    // variables set above at its startup. A plain fork would inherit an allocator already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts whatever the child prints; the exit code decides.
    EXPECT_EXIT(AllocateBeyondTheCap(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "fast");
    for (size_t i = 0; i < 2; ++i)
    {
        if (saved[i])
            setenv(variables[i], saved[i]->c_str(), 1);
        else
            unsetenv(variables[i]);
    }
}
