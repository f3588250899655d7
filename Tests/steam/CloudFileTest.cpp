/*
 * Saves, reads and deletes Steam cloud files through Steamworks, with a local client that keeps
 * them in a folder on disk. A test prepares that folder or queues a failing answer, makes the
 * call, then compares the client's recorded calls, the logged lines and the files themselves.
 * Saving from a stream and saving from memory differ in chunk size and in what they log. Taking
 * calls or lines empties their record, so leftovers are dropped before the step under test.
 */
#include "SteamFixture.h"

#include "core/Bank.h"
#include "platform/BankStream.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace Tandrevel
{

namespace
{

namespace fs = std::filesystem;

using StreamPointer = std::unique_ptr<Stream, Object::Releaser>;

// Cloud files on the local client, started; a source file "source" of the test's bytes.
class CloudFileTest : public SteamFixture
{
protected:
    // Static because the progress callback is a plain function without a context argument. The
    // values therefore outlive a test, and SetUp has to reset them.
    static inline std::vector<float> progress;
    static inline int32_t stopafter = -1; // the callback answers 0 at that call

    // The base fixture must be set up first, since it provides the folder and client that
    // Initialize works with.
    void SetUp() override
    {
        SteamFixture::SetUp();
        progress.clear();
        stopafter = -1;
        ASSERT_TRUE(Steamworks::Initialize());
    }

    // The value is recorded before the count is compared, so a stopafter of 1 stops at the first
    // call. At -1 it never matches and the save runs to its end.
    static int32_t Progress(float value)
    {
        progress.push_back(value);
        return int32_t(progress.size()) == stopafter ? 0 : 1;
    }

    // Each call overwrites the same file, so a test has one set of source bytes at a time.
    StreamPointer Source(const std::string& bytes)
    {
        folder.Write("source", bytes);
        return StreamPointer(FileSystem::ReadFile(folder.Path("source")));
    }

    // These look at the disk directly, so a wrong answer from Steamworks can't hide a wrong file.
    std::string Cloud(const std::string& name) const { return folder.Read("client/cloud/" + name); }
    bool InCloud(const std::string& name) const { return fs::exists(folder.Path("client/cloud/" + name)); }
    // Whether no write's bytes are left in the client's folder.
    bool NoWritesLeft() const
    {
        // With an error code, is_empty returns false for a missing folder instead of throwing. The
        // second check then counts a folder that was never made as empty.
        std::error_code error;
        return fs::is_empty(folder.Path("client/streams"), error) ||
               !fs::exists(folder.Path("client/streams"));
    }

    // The sizes of the chunks written since the last look.
    std::vector<int32_t> Chunks()
    {
        std::vector<int32_t> sizes;
        // The size is the number after the last space of a recorded chunk call. Taking the calls
        // drops the other kinds too, so a test can't look for those afterwards.
        for (const std::string& call : TakeCalls())
            if (call.rfind("FileWriteStreamWriteChunk ", 0) == 0)
                sizes.push_back(std::stoi(call.substr(call.rfind(' ') + 1)));
        return sizes;
    }

    // Swaps in a new client, which has to be started again. Files already in the cloud folder stay
    // and count against the new quota.
    void UseQuota(int32_t quota)
    {
        LocalSteamClient::Settings settings;
        settings.cloudquota = quota;
        UseClient(settings);
        ASSERT_TRUE(Steamworks::Initialize());
    }
};

// What a successful save from a stream logs; a save from memory logs neither line.
const std::vector<std::string> Uploaded = {"Data uploaded, closing handle...", "Handle closed."};

TEST_F(CloudFileTest, WritingFromAStream)
{
    const int32_t MiB = 1048576;
    struct Case
    {
        const char* name;
        int32_t size;
        std::vector<int32_t> chunks;
        std::vector<float> progress;
    };
    // Progress is the chunk's index over the number of chunks, not a share of the bytes. With 2
    // MiB + 1 bytes there are three chunks, so the values are 0, 1/3 and 2/3 although the last
    // chunk is a single byte. An empty file makes no chunk and no callback.
    const Case cases[] = {
        {"empty", 0, {}, {}},
        {"two chunks", 2 * MiB, {MiB, MiB}, {0, 0.5f}},
        {"one byte more", 2 * MiB + 1, {MiB, MiB, 1}, {0, 1.0f / 3, 2.0f / 3}},
    };
    for (const Case& c : cases)
    {
        // Changing marker bytes are set every 4093 bytes. That step doesn't divide 1 MiB, so the
        // markers sit at different offsets in each chunk, and a repeated or swapped chunk would
        // change the result.
        std::string bytes(size_t(c.size), 'a');
        for (size_t i = 0; i < bytes.size(); i += 4093)
            bytes[i] = char(i / 4093);
        StreamPointer source = Source(bytes);
        // Starting from the middle shows that the save takes the whole stream and not just the
        // rest of it.
        source->Seek(c.size / 2);
        TakeLines();
        Chunks();
        EXPECT_TRUE(Steamworks::SaveFile(source.get(), "Saves/one.sav", &Progress)) << c.name;
        EXPECT_EQ(Chunks(), c.chunks) << c.name;
        EXPECT_EQ(progress, c.progress) << c.name;
        EXPECT_EQ(TakeLines(), Uploaded) << c.name;
        EXPECT_EQ(Cloud("Saves/one.sav"), bytes) << c.name;
        EXPECT_EQ(source->GetPos(), c.size / 2) << c.name << ": the stream is back where it was";
        // The callback only appends, so the values must go before the next case is compared.
        progress.clear();
    }

    // Stopped after the first chunk: no file, no line; the old file went before.
    StreamPointer source = Source(std::string(size_t(3 * MiB), 'b'));
    stopafter = 1;
    TakeLines();
    EXPECT_FALSE(Steamworks::SaveFile(source.get(), "Saves/one.sav", &Progress));
    EXPECT_TRUE(TakeLines().empty());
    EXPECT_FALSE(InCloud("Saves/one.sav"));

    // An existing file that cannot be deleted is reported, and replaced all the same.
    folder.Write("client/cloud/kept.sav", "old");
    // Makes the client's next FileDelete fail; the calls after it are answered normally.
    client->AnswerNext("FileDelete", {2});
    source = Source("new");
    EXPECT_TRUE(Steamworks::SaveFile(source.get(), "kept.sav", nullptr));
    std::vector<std::string> lines = {"Error: Failed to delete existing file kept.sav."};
    lines.insert(lines.end(), Uploaded.begin(), Uploaded.end());
    EXPECT_EQ(TakeLines(), lines);
    EXPECT_EQ(Cloud("kept.sav"), "new");
}

TEST_F(CloudFileTest, StreamUploadFailures)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines;
        std::string left; // the cloud file afterwards, "-" for none
    };
    // The old file's bytes count as free because the save replaces it. The cloud holds 3 + 3
    // bytes, so a quota of 12 leaves 6, plus 3 from the old file: 9, one short of the 10 needed. A
    // quota of 13 gives exactly 10. Quota and login are checked before the old file is deleted, so
    // those failures keep "old"; a failed chunk or close comes after, so no file is left.
    const Case cases[] = {
        {"quota unknown",
         [&] { client->AnswerNext("GetQuota", {2}); },
         {"Error: Failed to retrieve account quota."},
         "old"},
        {"quota one byte short",
         [&] { UseQuota(3 + 9); },
         {"Warning: File quata exceeded (6 / 12 bytes available)"},
         "old"},
        {"quota just enough, the old file's bytes counted", [&] { UseQuota(3 + 10); }, Uploaded,
         "0123456789"},
        {"chunk refused",
         [&] { client->AnswerNext("FileWriteStreamWriteChunk", {2}); },
         {"Error: File write chunk failed."},
         "-"},
        {"close refused",
         [&] { client->AnswerNext("FileWriteStreamClose", {2}); },
         {"Data uploaded, closing handle...", "Error: Failed to close remote stream."},
         "-"},
        {"Steam not ready",
         [&] { client->AnswerNext("LoggedOn", {2}); },
         {"Warning: Could not connect to Steam servers."},
         "old"},
    };
    for (const Case& c : cases)
    {
        // A new client for each case drops any queued answer or small quota of the case before.
        UseQuota(100);
        folder.Write("client/cloud/a.sav", "old");
        folder.Write("client/cloud/other", "xxx");
        // Runs after the files are written and before the lines are taken, so what a restart logs
        // isn't compared.
        c.prepare();
        StreamPointer source = Source("0123456789");
        TakeLines();
        bool saved = Steamworks::SaveFile(source.get(), "a.sav", nullptr);
        // A case counts as a success exactly when its expected lines are those of a finished
        // upload.
        EXPECT_EQ(saved, c.lines == Uploaded) << c.name;
        EXPECT_EQ(TakeLines(), c.lines) << c.name;
        EXPECT_EQ(InCloud("a.sav") ? Cloud("a.sav") : "-", c.left) << c.name;
        EXPECT_TRUE(NoWritesLeft()) << c.name;
    }
    EXPECT_FALSE(Steamworks::SaveFile(nullptr, "a.sav", nullptr));

    // A write still open when Steam shuts down leaves nothing.
    uint64_t handle = client->FileWriteStreamOpen("open.sav");
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(client->FileWriteStreamWriteChunk(handle, "abc", 3));
    Steamworks::Shutdown();
    EXPECT_FALSE(InCloud("open.sav"));
    EXPECT_TRUE(NoWritesLeft());

    // So does a client destroyed with a write open.
    {
        LocalSteamClient other(folder.Path("client"), LocalSteamClient::Settings());
        ASSERT_TRUE(other.Init());
        ASSERT_NE(other.FileWriteStreamOpen("open.sav"), 0u);
        // Shows that an open write does put something on disk; without this the check after the
        // block would prove nothing.
        EXPECT_FALSE(NoWritesLeft());
    }
    EXPECT_TRUE(NoWritesLeft());
}

// A process that ended mid-write left its write's file behind: the client's next start clears it.
TEST_F(CloudFileTest, AStartClearsTheWritesOfAnEndedProcess)
{
    // Shut down first, so that the leftovers are written while no client runs and only the start
    // can clear them.
    Steamworks::Shutdown();
    folder.Write("client/streams/7", "half a save");
    // A nested folder checks that clearing goes below the top level.
    folder.Write("client/streams/8/9", "more");
    EXPECT_FALSE(NoWritesLeft());
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_TRUE(NoWritesLeft());
}

// A source file that shrinks after its stream took the size: the upload fails as a failed chunk
// does instead of sending bytes that were never read.
TEST_F(CloudFileTest, ASourceThatShrinksFails)
{
    // The stream still expects 2 MiB + 5 bytes in three chunks, but the file now ends 7 bytes into
    // the second. The first chunk can be read whole and the second can't.
    StreamPointer source = Source(std::string(2 * 1048576 + 5, 'a'));
    fs::resize_file(folder.Path("source"), 1048576 + 7);
    lines->lines.clear();
    EXPECT_FALSE(Steamworks::SaveFile(source.get(), "a.sav", nullptr));
    std::vector<std::string> taken = TakeLines();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), "Error: File write chunk failed.");
    EXPECT_FALSE(InCloud("a.sav"));
}

// Without a callback the data goes out in one chunk. With one it is cut into pieces of 10240
// bytes, so that there is progress to report: 25000 = 10240 + 10240 + 4520.
TEST_F(CloudFileTest, WritingFromMemory)
{
    std::string bytes(25000, 'm');
    Chunks();
    EXPECT_TRUE(Steamworks::SaveFile("m.sav", bytes.data(), int32_t(bytes.size()), nullptr));
    EXPECT_EQ(Chunks(), std::vector<int32_t>{25000});
    EXPECT_TRUE(Steamworks::SaveFile("m.sav", bytes.data(), int32_t(bytes.size()), &Progress));
    EXPECT_EQ(Chunks(), (std::vector<int32_t>{10240, 10240, 4520}));
    EXPECT_EQ(progress, (std::vector<float>{0, 1.0f / 3, 2.0f / 3}));
    EXPECT_EQ(Cloud("m.sav"), bytes);
    EXPECT_TRUE(TakeLines().empty());

    client->AnswerNext("GetQuota", {2});
    EXPECT_FALSE(Steamworks::SaveFile("n.sav", "x", 1, nullptr));
    EXPECT_TRUE(TakeLines().empty()) << "a silent quota failure";
    // m.sav fills 25000 of the 25003 bytes. n.sav doesn't exist yet, so nothing is credited for an
    // old file and 4 bytes don't fit into the remaining 3.
    UseQuota(25000 + 3);
    EXPECT_FALSE(Steamworks::SaveFile("n.sav", "abcd", 4, nullptr));
    EXPECT_EQ(TakeLines(),
              std::vector<std::string>{"Warning: File quata exceeded (3 / 25003 bytes available)"});
    // Three bytes just fit the quota, so the refusal here comes from the chunk.
    client->AnswerNext("FileWriteStreamWriteChunk", {2});
    EXPECT_FALSE(Steamworks::SaveFile("n.sav", "abc", 3, nullptr));
    EXPECT_FALSE(InCloud("n.sav"));
    // A null pointer is accepted when the size is 0; with a size of 1 it is refused below.
    EXPECT_TRUE(Steamworks::SaveFile("empty.sav", nullptr, 0, nullptr));
    EXPECT_EQ(Cloud("empty.sav"), "");

    TakeCalls();
    EXPECT_FALSE(Steamworks::SaveFile("n.sav", nullptr, 1, nullptr));
    EXPECT_FALSE(Steamworks::SaveFile("n.sav", "abc", -1, nullptr));
    EXPECT_TRUE(TakeCalls().empty()) << "refused at once";
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(CloudFileTest, ReadingDeletingAndAsking)
{
    folder.Write("client/cloud/Saves/a.sav", "0123456789");
    folder.Write("client/cloud/empty.sav", "");
    struct Case
    {
        const char* name;
        int32_t reported; // -1: the file's own size
        std::optional<std::string> read;
    };
    // The client can be made to report a wrong size. Too small, 4, cuts the read short; too large,
    // 20, gives the 10 bytes that are there; a negative one gives no stream. An empty file still
    // gives a stream, unlike a missing one.
    const Case cases[] = {
        {"Saves/a.sav", -1, "0123456789"}, {"empty.sav", -1, ""},
        {"missing.sav", -1, std::nullopt}, {"Saves/a.sav", 4, "0123"},
        {"Saves/a.sav", 20, "0123456789"}, {"Saves/a.sav", -5, std::nullopt},
    };
    for (const Case& c : cases)
    {
        client->reportedsizes.clear();
        if (c.reported != -1)
            client->reportedsizes[c.name] = c.reported;
        StreamPointer stream(Steamworks::ReadFile(c.name));
        ASSERT_EQ(stream != nullptr, c.read.has_value()) << c.name << " " << c.reported;
        if (!stream)
            continue;
        // The stream must come back at its start, ready to be read.
        EXPECT_EQ(stream->GetPos(), 0);
        std::string read(size_t(stream->GetSize()), '\0');
        stream->Read(read.data(), stream->GetSize());
        EXPECT_EQ(read, *c.read) << c.name << " " << c.reported;
    }
    // The last case left a size of -5 for this file, and the checks below want its real 10 bytes.
    client->reportedsizes.clear();
    EXPECT_EQ(Steamworks::GetFileType("Saves/a.sav"), 1);
    EXPECT_EQ(Steamworks::GetFileType("missing.sav"), 0);
    EXPECT_EQ(Steamworks::GetFileSize("Saves/a.sav"), 10);
    EXPECT_FALSE(Steamworks::DeleteFile("missing.sav"));
    EXPECT_TRUE(Steamworks::DeleteFile("Saves/a.sav"));
    EXPECT_FALSE(InCloud("Saves/a.sav"));
    EXPECT_TRUE(Steamworks::GetNameList().empty());
    EXPECT_TRUE(TakeLines().empty());

    Steamworks::Shutdown();
    TakeCalls();
    // The file is empty, so 0 would be right in any case; the empty call list is what shows that
    // the client wasn't asked.
    EXPECT_EQ(Steamworks::GetFileSize("empty.sav"), 0);
    EXPECT_TRUE(TakeCalls().empty()) << "nothing asked before Steam starts";
}

// The local client keeps every cloud name inside its cloud folder.
TEST_F(CloudFileTest, CloudNamesStayInsideTheCloudFolder)
{
    folder.Write("client/outside", "kept");
    fs::create_directories(folder.Path("client/cloud"));
    // The link leads from inside the cloud folder back to its parent, so "up/outside" names the
    // existing file next to it without any ".." in the name.
    fs::create_directory_symlink(folder.Path("client"), folder.Path("client/cloud/up"));
    // Covers a parent step, an absolute path, an empty part, an empty name, a "." part, and an
    // existing and a new file behind the link.
    for (const char* name : {"../outside", "/tmp/x", "a//b", "", "./a", "up/outside", "up/new"})
    {
        EXPECT_FALSE(Steamworks::SaveFile(name, "abc", 3, nullptr)) << name;
        EXPECT_EQ(Steamworks::GetFileType(name), 0) << name;
        EXPECT_FALSE(Steamworks::DeleteFile(name)) << name;
    }
    EXPECT_EQ(folder.Read("client/outside"), "kept");
    // This is where "up/new" would have landed had the link been followed.
    EXPECT_FALSE(fs::exists(folder.Path("client/new")));
}

} // namespace

} // namespace Tandrevel
