/*
 * Runs the same reads, writes and seeks over a stream on a disk file and a stream on a memory
 * bank, to pin down where the two agree and where they differ. The parameterized fixture builds
 * either kind from a string of bytes and can read the contents back from the file or the bank. The
 * main difference is at the end of the data: a file stream gives what is left and sets a flag,
 * while a bank stream raises an overrun error and stays where it was. The plain tests after them
 * cover file failures, ownership of the bank and the skipping of object records.
 */
#include "platform/Stream.h"
#include "core/Bank.h"
#include "core/Object.h"
#include "platform/BankStream.h"

#include "EngineError.h"
#include "PrintCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

using StreamPtr = std::unique_ptr<Stream, Object::Releaser>;

enum class Kind
{
    File,
    Bank
};

std::string KindName(const testing::TestParamInfo<Kind>& info)
{
    return info.param == Kind::File ? "File" : "Bank";
}

// A file stream as the disk back end hands it out: open file, mode, position 0, measured size.
StreamPtr OpenFileStream(const std::string& path, const char* how, int32_t mode)
{
    FILE* file = std::fopen(path.c_str(), how);
    if (!file)
        return nullptr;
    // The size is measured once, here. A file that shrinks later leaves the stream with the old
    // number, which FileFailuresAreEngineErrors relies on.
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    StreamPtr stream(new Stream);
    stream->file = file;
    // The mode has to agree with the fopen string: callers pair 1 with "rb", 2 with "wb" and 3
    // with "r+b".
    stream->mode = mode;
    stream->size = int32_t(size);
    return stream;
}

// The same bytes read through either kind of stream.
class StreamKindTest : public testing::TestWithParam<Kind>
{
protected:
    // For files, each call writes the same data.bin again, so a test must be done with one stream
    // before it asks for the next. For banks, passing true hands the bank to the stream, which
    // releases it when it goes.
    StreamPtr Over(const std::string& bytes)
    {
        if (GetParam() == Kind::File)
        {
            folder.Write("data.bin", bytes);
            return OpenFileStream(folder.Path("data.bin"), "r+b", 3);
        }
        Bank* bank = Bank::Create(int32_t(bytes.size()));
        if (!bytes.empty())
            bank->PokeData(0, bytes.data(), int32_t(bytes.size()));
        return StreamPtr(BankStream::Create(bank, true));
    }
    // The stream's contents, read back from where they live.
    std::string Contents(Stream* stream)
    {
        if (GetParam() == Kind::File)
        {
            // Written bytes may still sit in the C library's buffer, while the folder reads the
            // file by its path, so they have to be flushed first.
            std::fflush(stream->file);
            return folder.Read("data.bin");
        }
        Bank* bank = static_cast<BankStream*>(stream)->bank;
        // An empty bank may have no buffer, and building a string from a null pointer is not
        // allowed even for length 0.
        return std::string(bank->buffer ? bank->buffer : "", size_t(bank->GetSize()));
    }
    // The error expected when a read or seek goes past the end. A file stream raises none by
    // default, and the empty string stands for no error.
    std::string Overrun(const std::string& fileerror = "")
    {
        return GetParam() == Kind::Bank ? "Error: Bankstream overrun error." : fileerror;
    }

    TempFolder folder;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Streams, StreamKindTest, testing::Values(Kind::File, Kind::Bank), KindName);

TEST_P(StreamKindTest, TypedReadersAreLittleEndian)
{
    // The low byte comes first: FE FF is 0xFFFE, which reads as -2 signed and 65534 unsigned, and
    // 78 56 34 12 reads as 0x12345678.
    std::string bytes = std::string("\xAB\xFE\xFF\xFE\xFF", 5) +
                        std::string("\x78\x56\x34\x12\xFE\xFF\xFF\xFF", 8) +
                        std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    float f = -2.25f;
    double d = 1.0 / 3.0;
    // The floating-point values go in as the host's own bytes, so they must come back bit for bit
    // and can be compared exactly, even 1/3.
    bytes += std::string(reinterpret_cast<char*>(&f), 4) + std::string(reinterpret_cast<char*>(&d), 8);
    StreamPtr stream = Over(bytes);
    EXPECT_EQ(stream->ReadUChar(), 0xAB);
    EXPECT_EQ(stream->ReadShort(), -2);
    EXPECT_EQ(stream->ReadUShort(), 0xFFFE);
    EXPECT_EQ(stream->ReadInt(), 0x12345678);
    EXPECT_EQ(stream->ReadUInt(), 0xFFFFFFFEu);
    EXPECT_EQ(stream->ReadULong(), 0x0102030405060708ull);
    EXPECT_EQ(stream->ReadLong(), -1);
    EXPECT_EQ(stream->ReadFloat(), f);
    EXPECT_EQ(stream->ReadDouble(), d);
    EXPECT_EQ(stream->GetPos(), int32_t(bytes.size()));
    EXPECT_TRUE(stream->EOF());
}

// Each value reader, one byte short of its width and then with exactly its width left: 0 without
// a move, then the value and the end.
TEST_P(StreamKindTest, EachValueReaderStopsAtTheEnd)
{
    struct Case
    {
        const char* name;
        int32_t width;
        // Returning double gives the eight readers one signature; the checks only need to tell
        // zero from nonzero.
        std::function<double(Stream&)> read;
    };
    const std::vector<Case> cases{{"ReadShort", 2, [](Stream& s) { return double(s.ReadShort()); }},
                                  {"ReadUShort", 2, [](Stream& s) { return double(s.ReadUShort()); }},
                                  {"ReadInt", 4, [](Stream& s) { return double(s.ReadInt()); }},
                                  {"ReadUInt", 4, [](Stream& s) { return double(s.ReadUInt()); }},
                                  {"ReadFloat", 4, [](Stream& s) { return double(s.ReadFloat()); }},
                                  {"ReadLong", 8, [](Stream& s) { return double(s.ReadLong()); }},
                                  {"ReadULong", 8, [](Stream& s) { return double(s.ReadULong()); }},
                                  {"ReadDouble", 8, [](Stream& s) { return s.ReadDouble(); }}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A byte before the value, so that it sits at an odd position.
        StreamPtr stream = Over(std::string(size_t(c.width), '\x40'));
        // With width 4 there are four bytes, so three remain from position 1: the reader must give
        // 0 and stay at 1. From position 0 the value fits, is nonzero in every type because its
        // bytes are 0x40, and ends at 4.
        stream->Seek(1);
        EXPECT_EQ(c.read(*stream), 0.0);
        EXPECT_EQ(stream->GetPos(), 1);
        // The eof field is a flag separate from EOF(), and a value reader that finds too few bytes
        // must not set it.
        EXPECT_FALSE(stream->eof);
        stream->Seek(0);
        EXPECT_NE(c.read(*stream), 0.0);
        EXPECT_EQ(stream->GetPos(), c.width);
        EXPECT_TRUE(stream->EOF());
        EXPECT_EQ(c.read(*stream), 0.0);
        EXPECT_EQ(stream->GetPos(), c.width);
    }
}

TEST_P(StreamKindTest, ShortReadsGiveZeroWithoutMoving)
{
    StreamPtr stream = Over("abc");
    // Three bytes are too few for a width of 4 or 8, so none may be used up and 'a' must still
    // come next.
    EXPECT_EQ(stream->ReadInt(), 0);
    EXPECT_EQ(stream->ReadDouble(), 0.0);
    EXPECT_EQ(stream->ReadLong(), 0);
    EXPECT_EQ(stream->GetPos(), 0);
    EXPECT_EQ(stream->ReadUChar(), 'a');
    EXPECT_EQ(stream->ReadUChar(), 'b');
    EXPECT_EQ(stream->ReadUChar(), 'c');
    EXPECT_TRUE(stream->EOF());
    // Past the end a file stream flags the end; a bank stream reports an overrun.
    uint8_t fourth = 1;
    // Unlike the wider readers, ReadUChar does not turn a missing byte into a quiet 0 on a bank.
    // The starting value 1 shows that the file stream's 0 really came from the read.
    EXPECT_EQ(EngineError([&] { fourth = stream->ReadUChar(); }), Overrun());
    if (GetParam() == Kind::File)
    {
        EXPECT_EQ(fourth, 0);
        EXPECT_TRUE(stream->eof);
    }
    EXPECT_EQ(stream->GetPos(), 3);
    EXPECT_EQ(stream->ReadString(), "");
    EXPECT_EQ(stream->ReadLine(), "");
}

TEST_P(StreamKindTest, RawReadsStopAtTheEnd)
{
    StreamPtr stream = Over("0123456789");
    stream->Seek(6);
    char buffer[10] = {};
    // Ten bytes are asked for at position 6 of 10. The file stream delivers the remaining four,
    // while the bank stream refuses the whole request and does not move.
    EXPECT_EQ(EngineError([&] { stream->Read(buffer, 10); }), Overrun());
    if (GetParam() == Kind::File)
    {
        EXPECT_EQ(std::string(buffer, 4), "6789");
        EXPECT_EQ(stream->GetPos(), stream->GetSize());
    }
    else
    {
        EXPECT_EQ(stream->GetPos(), 6);
    }
}

TEST_P(StreamKindTest, LinesEndAtCrLfCrLfOrNul)
{
    // "a" ends at CR LF, "b" at a lone CR and "c" at LF; the NUL then ends an empty line, and "d"
    // ends with the data. The length 9 is given because of the NUL.
    StreamPtr stream = Over(std::string("a\r\nb\rc\n\0d", 9));
    std::vector<std::string> lines;
    while (!stream->EOF())
        lines.push_back(stream->ReadLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "", "d"}));

    // After a CR the reader has to look for an LF, and here there is nothing left to look at; that
    // must still count as a normal line end, with the CR consumed.
    StreamPtr lonecr = Over("x\r");
    EXPECT_EQ(lonecr->ReadLine(), "x");
    EXPECT_TRUE(lonecr->EOF());
    EXPECT_EQ(lonecr->GetPos(), 2);

    StreamPtr crcr = Over("x\r\ry");
    EXPECT_EQ(crcr->ReadLine(), "x");
    EXPECT_EQ(crcr->ReadLine(), "");
    EXPECT_EQ(crcr->ReadLine(), "y");

    // The byte after a lone CR is the next one read, by a line or a value.
    StreamPtr mixed = Over("x\ryz\r\nw");
    EXPECT_EQ(mixed->ReadLine(), "x");
    EXPECT_EQ(mixed->GetPos(), 2);
    EXPECT_EQ(mixed->ReadUChar(), 'y');
    EXPECT_EQ(mixed->ReadLine(), "z");
    EXPECT_EQ(mixed->ReadUChar(), 'w');
    EXPECT_TRUE(mixed->EOF());
}

TEST_P(StreamKindTest, StringsEndAtNulOrMaximumLength)
{
    struct Case
    {
        int32_t maximum;
        const char* text;
        int32_t position;
    };
    // 0 and -1 both mean no limit, so the NUL is found and consumed, ending at 3. A maximum of 2
    // stops after "ab" with the NUL unread, at 2, while 3 leaves room to reach the NUL and consume
    // it.
    const Case cases[] = {{0, "ab", 3}, {1, "a", 1}, {2, "ab", 2}, {3, "ab", 3}, {-1, "ab", 3}};
    for (const Case& c : cases)
    {
        StreamPtr stream = Over(std::string("ab\0cd", 5));
        EXPECT_EQ(stream->ReadString(c.maximum), c.text) << c.maximum;
        EXPECT_EQ(stream->GetPos(), c.position) << c.maximum;
    }
    StreamPtr stream = Over(std::string("ab\0cd", 5));
    stream->ReadString();
    EXPECT_EQ(stream->ReadString(), "cd"); // no terminator before the end
    EXPECT_TRUE(stream->EOF());
}

TEST_P(StreamKindTest, WritersLayOutTheirBytes)
{
    StreamPtr stream = Over("");
    // The terminating NUL is written too, giving 2 + 1 = 3 bytes; WriteLine then adds "ab" and CR
    // LF, which makes 7.
    stream->WriteString("ab");
    EXPECT_EQ(stream->GetPos(), 3);
    stream->WriteLine("ab");
    EXPECT_EQ(stream->GetPos(), 7);
    stream->WriteUChar(0xFE);
    stream->WriteUShort(0x1234);
    stream->WriteInt(-2);
    stream->WriteFloat(0.5f);
    stream->WriteDouble(-1e300);
    stream->Write("xyz", 3);
    // A null pointer is accepted when the count is 0, and nothing is added.
    stream->Write(nullptr, 0);
    EXPECT_EQ(stream->GetSize(), 7 + 1 + 2 + 4 + 4 + 8 + 3);
    EXPECT_EQ(stream->GetPos(), stream->GetSize());

    std::string expected = std::string("ab\0ab\r\n\xFE\x34\x12\xFE\xFF\xFF\xFF", 14);
    float half = 0.5f;
    double big = -1e300;
    expected += std::string(reinterpret_cast<char*>(&half), 4) +
                std::string(reinterpret_cast<char*>(&big), 8) + "xyz";
    EXPECT_EQ(Contents(stream.get()), expected);

    // The double starts after 7 + 1 + 2 + 4 + 4 = 18 bytes.
    stream->Seek(18);
    EXPECT_EQ(stream->ReadDouble(), -1e300);
    stream->Seek(0);
    EXPECT_EQ(stream->ReadString(), "ab");
    EXPECT_EQ(stream->ReadLine(), "ab");
}

TEST_P(StreamKindTest, WritesInsideAndPastTheEnd)
{
    StreamPtr stream = Over("abc");
    stream->Seek(2);
    // Four bytes written at position 2 of 3 replace the 'c' and extend the data to 6.
    stream->Write("WXYZ", 4);
    EXPECT_EQ(stream->GetSize(), 6);
    EXPECT_EQ(Contents(stream.get()), "abWXYZ");
    // Reading straight after writing, and writing straight after reading.
    stream->Seek(0);
    // C streams need a positioning call between a write and a read in either direction. The test
    // makes none between these calls, so the stream has to take care of it: 'A' goes to 0, 'b'
    // comes from 1, 'B' goes to 2 and 'X' comes from 3.
    stream->WriteUChar('A');
    EXPECT_EQ(stream->ReadUChar(), 'b');
    stream->WriteUChar('B');
    EXPECT_EQ(stream->ReadUChar(), 'X');
    EXPECT_EQ(Contents(stream.get()), "AbBXYZ");
}

TEST_P(StreamKindTest, SeekRules)
{
    StreamPtr stream = Over("abcd");
    stream->Seek(2);
    stream->Seek(-1); // ignored
    EXPECT_EQ(stream->GetPos(), 2);
    stream->Seek(4);
    EXPECT_TRUE(stream->EOF());
    EXPECT_EQ(stream->GetPos(), 4);
    // Seeking to the size itself, 4, is allowed in both kinds. One further is an error for a bank,
    // which stays at 4, while a file stream accepts 5.
    EXPECT_EQ(EngineError([&] { stream->Seek(5); }), Overrun());
    if (GetParam() == Kind::File)
    {
        // Past the end of a file nothing remains to read, never less than nothing.
        char buffer[4] = {'-', '-', '-', '-'};
        stream->Read(buffer, 4);
        EXPECT_EQ(std::string(buffer, 4), "----");
        EXPECT_EQ(stream->GetPos(), 5);
        EXPECT_TRUE(stream->EOF());
        EXPECT_EQ(stream->ReadInt(), 0);
    }
    else
    {
        EXPECT_EQ(stream->GetPos(), 4);
    }
}

TEST_P(StreamKindTest, NegativeAndOverflowingCountsAreRefused)
{
    StreamPtr stream = Over("abcd");
    char buffer[4] = {};
    EXPECT_EQ(EngineError([&] { stream->Read(buffer, -1); }), "Error: Illegal stream read size.");
    EXPECT_EQ(EngineError([&] { stream->Write(buffer, -1); }), "Error: Illegal stream write size.");
    stream->Seek(2);
    // position + count must not wrap around into a small number
    EXPECT_EQ(EngineError([&] { stream->Read(buffer, INT32_MAX); }), Overrun());
    stream->Seek(2);
    // The refusal has to come before any byte is taken, since the buffer holds only four; the size
    // and contents checked below must not change.
    EXPECT_EQ(EngineError([&] { stream->Write(buffer, INT32_MAX); }), "Error: Stream write error.");
    EXPECT_EQ(stream->GetSize(), 4);
    EXPECT_EQ(Contents(stream.get()), "abcd");
}

TEST(StreamTest, FileEndFlagIsClearedBySeek)
{
    TempFolder folder;
    folder.Write("three", "xyz");
    StreamPtr stream = OpenFileStream(folder.Path("three"), "rb", 1);
    char buffer[3];
    stream->Read(buffer, 3);
    // The first read took exactly the three bytes there were, so this one finds nothing and must
    // leave the flag set.
    stream->Read(buffer, 1);
    EXPECT_TRUE(stream->eof);
    stream->Seek(1);
    EXPECT_FALSE(stream->eof);
    EXPECT_FALSE(stream->EOF());
    // Asking for no bytes must not count as reaching the end.
    stream->Read(buffer, 0);
    EXPECT_FALSE(stream->eof);
}

TEST(StreamTest, FileFailuresAreEngineErrors)
{
    TempFolder folder;
    folder.Write("ten", "0123456789");
    StreamPtr reader = OpenFileStream(folder.Path("ten"), "rb", 1);
    EXPECT_EQ(EngineError([&] { reader->WriteInt(1); }), "Error: Stream write error.");

    // The file shrank under the stream: fewer bytes arrive than it expects.
    folder.Write("big", std::string(100000, 'b'));
    StreamPtr shrinking = OpenFileStream(folder.Path("big"), "rb", 1);
    ASSERT_EQ(truncate(folder.Path("big").c_str(), 2), 0);
    // The stream still believes in 100000 bytes, so the seek and the request look valid. The
    // position lies far beyond the two bytes left, so the read comes up short.
    shrinking->Seek(50000);
    char buffer[10];
    EXPECT_EQ(EngineError([&] { shrinking->Read(buffer, 10); }), "Error: Stream read error.");
}

TEST(StreamTest, FailedCloseIsReportedWithoutThrowing)
{
    PrintCapture capture;
    {
        // /dev/full accepts the buffered byte and refuses it when the close flushes it.
        StreamPtr stream = OpenFileStream("/dev/full", "wb", 2);
        ASSERT_TRUE(stream);
        stream->WriteUChar(1);
        // The destructor of std::unique_ptr is noexcept, so an exception escaping its deleter
        // there would end the program; the failure has to arrive as printed lines.
        EXPECT_NO_THROW(stream.reset());
    }
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"Error: Error closing file.", "Error closing file."}));
}

TEST(StreamTest, BankStreamOwnsItsBankOnlyWhenAsked)
{
    Bank* bank = Bank::Create(2);
    // The extra reference keeps the bank alive for the count checks: the owning stream takes the
    // count from 2 to 1, and the other stream leaves it at 1.
    bank->AddRef();
    StreamPtr owning(BankStream::Create(bank, true));
    EXPECT_EQ(owning->GetClassName(), "BankStream");
    owning.reset();
    EXPECT_EQ(bank->GetRefCount(), 1);
    StreamPtr(BankStream::Create(bank, false)).reset();
    EXPECT_EQ(bank->GetRefCount(), 1);
    bank->Release();
    EXPECT_EQ(EngineError([] { BankStream::Create(nullptr, false); }), "Error: Bank is null.");
}

TEST(StreamTest, ObjectRecordsAreSkippedByTheirLength)
{
    Bank* bank = Bank::Create(0);
    StreamPtr stream(BankStream::Create(bank, true));
    // A record is a four-byte number, a four-byte length and that many bytes. Here 4 + 4 + 3 = 11,
    // so the next value read must be the 5 after it.
    stream->WriteInt(77);
    stream->WriteInt(3);
    stream->Write("abc", 3);
    stream->WriteInt(5);
    stream->Seek(0);
    Object object;
    object.Deserialize(stream.get());
    EXPECT_EQ(stream->GetPos(), 11);
    EXPECT_EQ(stream->ReadInt(), 5);

    struct Case
    {
        int32_t length;
        const char* error;
    };
    // Three bytes follow the header. A length of 4 runs one past the end, -1 and INT32_MAX are
    // refused with a read error of their own, and 0 is a valid record without contents.
    const Case cases[] = {{-1, "Error: Stream read error."},
                          {INT32_MAX, "Error: Stream read error."},
                          {4, "Error: Bankstream overrun error."},
                          {0, ""}};
    for (const Case& c : cases)
    {
        StreamPtr record(BankStream::Create(Bank::Create(0), true));
        record->WriteInt(1);
        record->WriteInt(c.length);
        record->Write("xyz", 3);
        record->Seek(0);
        EXPECT_EQ(EngineError([&] { object.Deserialize(record.get()); }), c.error) << c.length;
    }
}
