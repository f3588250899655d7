/*
 * Exercises three ways to list Workshop items: enumerating published files page by page, querying
 * one user's items for an application, and enumerating the user's own file ids. The fixture writes
 * a fixed set of records, puts a local client over them and starts Steam, so the listings come
 * from known data. The first two append to the vector the test hands in, while the third returns a
 * page by value. Tests compare the ids gathered with the requests the client recorded, the pauses
 * taken and the lines printed, and queue answers on the client to provoke failures.
 */
#include "SteamFixture.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The user, whose id has high bits: 4242 in its low 32.
constexpr uint64_t QueryUser = (uint64_t(17825793) << 32) | 4242;

// Queries on the local client over 55 items 300000001 to 300000055 of owner 5, all tagged "All",
// the even ones "Even" and those divisible by 3 "Three", and three of the user's own, two for
// application 1000 and one for 77.
class WorkshopQueryTest : public SteamFixture
{
protected:
    // Shared target of the listings. They append, so a test that wants one page alone clears or
    // resets it first.
    std::vector<WorkshopItem> found;

    void SetUp() override
    {
        SteamFixture::SetUp();
        std::vector<std::vector<std::string>> records;
        for (uint64_t id = 300000001; id <= 300000055; ++id)
        {
            // 300000000 divides by 2 and by 3, so the last digits decide: 300000002 gets
            // "All,Even", 300000003 "All,Three" and 300000006 "All,Even,Three".
            std::string tags = "All";
            tags += id % 2 == 0 ? ",Even" : "";
            tags += id % 3 == 0 ? ",Three" : "";
            records.push_back(Item(id, "Item " + std::to_string(id), tags));
        }
        std::string owner = std::to_string(QueryUser);
        // After the owner and two further numbers come file 31, preview 32, file name, title,
        // description, address and tags, as the checks on `oak` read them back. None of the user's
        // three items is tagged "All", which keeps them out of the "All" pages.
        records.push_back({"item", "300000100", owner, "1", "2", "31", "32", "oak.mdl", "Oak", "Green",
                           "http://oak", "Trees,Big"});
        records.push_back({"item", "300000101", owner, "1", "2", "0", "0", "", "Elm", "", "", ""});
        records.push_back({"item", "300000102", owner, "1", "2", "0", "0", "", "Ash", "", "", ""});
        // The fifth field ties an item to its application. 300000102 alone belongs to 77, so a
        // query for 1000 must leave it out.
        records.push_back({"listing", "300000100", "0", "", "1000", "0"});
        records.push_back({"listing", "300000101", "0", "", "1000", "0"});
        records.push_back({"listing", "300000102", "0", "", "77", "0"});
        WriteState(records);
        LocalSteamClient::Settings settings;
        settings.user = QueryUser;
        UseClient(settings);
        ASSERT_TRUE(Steamworks::Initialize());
        // Drops the calls made by starting Steam, so that an index such as `TakeCalls()[3]` counts
        // from the tested call.
        TakeCalls();
    }

    std::vector<uint64_t> IDs() const
    {
        // Keeps the order of `found`, so comparing with `Range` checks the order of the results as
        // well as their ids.
        std::vector<uint64_t> ids;
        for (const WorkshopItem& item : found)
            ids.push_back(item.id);
        return ids;
    }

    static std::vector<uint64_t> Range(uint64_t first, uint64_t last, uint64_t step = 1)
    {
        std::vector<uint64_t> ids;
        // `last` is included when a step lands on it: 300000006 to 300000054 by 6 gives nine ids.
        for (uint64_t id = first; id <= last; id += step)
            ids.push_back(id);
        return ids;
    }
};

TEST_F(WorkshopQueryTest, EnumeratingPagesOfPublishedFiles)
{
    // Two calls append two pages; the request carries the caller's values and no days.
    ASSERT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 3, 0, 50, {"All"}, {}));
    // In order: type 3, start 0, count 50, 0 days, then the tag. The space at the end is followed
    // by the empty list of user tags.
    EXPECT_EQ(TakeCalls()[3], "EnumeratePublishedWorkshopFiles 3 0 50 0 All ");
    // Only the first pause is compared, as asking for the details of each item takes pauses of its
    // own.
    EXPECT_EQ(pauses.front(), uint32_t(Steamworks::EnumerationPause));
    // The start is an offset in items, not a page number: from 50 on only five of the 55 are left,
    // 300000051 to 300000055.
    ASSERT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 3, 50, 50, {"All"}, {}));
    EXPECT_EQ(IDs(), Range(300000001, 300000055));
    EXPECT_EQ(found[0].title, "Item 300000001");
    EXPECT_EQ(found[1].tags, (std::vector<std::string>{"All", "Even"}));

    struct Case
    {
        const char* name;
        uint32_t start;
        uint32_t count;
        std::vector<std::string> tags;
        std::vector<std::string> usertags;
        std::vector<uint64_t> ids;
    };
    // An item must carry every tag asked for, so "Even" with "Three" leaves the multiples of 6,
    // and user tags narrow the result in the same way. Start and count apply after that filter: of
    // the "Three" items 3, 6, 9, 12, 15, start 2 skips two and count 3 takes 9, 12 and 15. Without
    // tags, start 55 passes the tagged items and reaches the user's three.
    const Case cases[] = {
        {"every tag asked", 0, 50, {"Even", "Three"}, {}, Range(300000006, 300000054, 6)},
        {"user tags too", 0, 50, {"Even"}, {"Three"}, Range(300000006, 300000054, 6)},
        {"a count", 2, 3, {"Three"}, {}, {300000009, 300000012, 300000015}},
        {"no tags", 55, 50, {}, {}, Range(300000100, 300000102)},
        {"an empty page", 100, 50, {"All"}, {}, {}},
        {"a tag no item has", 0, 50, {"None"}, {}, {}},
    };
    for (const Case& c : cases)
    {
        // The default item has id 0, which is why 0 is put before the expected ids below. A
        // listing that cleared the vector would lose it.
        found = {WorkshopItem()};
        EXPECT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 0, c.start, c.count, c.tags, c.usertags))
            << c.name;
        std::vector<uint64_t> ids = c.ids;
        ids.insert(ids.begin(), 0);
        EXPECT_EQ(IDs(), ids) << c.name << ": appended after what was there";
    }
    // An empty page and an unmatched tag count as success and print nothing.
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(WorkshopQueryTest, EnumerationsTheClientAnswersBadly)
{
    // A count above a page's room reads the page and no further.
    client->enumeratedcount = 51;
    ASSERT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 0, 0, 50, {}, {}));
    EXPECT_EQ(IDs(), Range(300000001, 300000050));
    // A negative count reads as an empty page and must not turn into a huge unsigned one.
    client->enumeratedcount = -5;
    found.clear();
    ASSERT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 0, 0, 50, {}, {}));
    EXPECT_TRUE(found.empty());
    // Lets the client report its own count again for the cases below.
    client->enumeratedcount.reset();

    // A failed enumeration appends nothing; an item whose details fail is left out.
    client->AnswerNext("EnumeratePublishedWorkshopFiles", {2});
    EXPECT_FALSE(Steamworks::EnumerateWorkshopFiles(found, 0, 0, 50, {}, {}));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: RemoteStorageEnumerateWorkshopFilesResult = 2"});
    found.clear();
    // Queued answers are used up in order: the first item's details succeed, the second's fail
    // with 2, and the third gets the client's own answer. That leaves 300000001 and 300000003, and
    // the enumeration still returns true.
    client->AnswerNext("RequestItemDetails", {.result = 1});
    client->AnswerNext("RequestItemDetails", {.result = 2});
    EXPECT_TRUE(Steamworks::EnumerateWorkshopFiles(found, 0, 0, 3, {}, {}));
    EXPECT_EQ(IDs(), (std::vector<uint64_t>{300000001, 300000003}));
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: GetFileInfo failed. (2)"});
}

TEST_F(WorkshopQueryTest, QueryingTheUsersItems)
{
    ASSERT_TRUE(Steamworks::QueryUserItems(found, 1000, 1));
    std::vector<std::string> calls = TakeCalls();
    // The account is the low 32 bits of the user's id, 4242, since the high bits must be cut off
    // here. The line ends with the creator's application, the consumer's, 1000, and page 1.
    EXPECT_EQ(calls[3],
              "CreateQueryUserItems 4242 0 0 2 " + std::to_string(Steamworks::CreatorAppID) + " 1000 1");
    // The handle, 4294967297, does not fit in 32 bits, so code that narrowed it would release 1
    // instead.
    EXPECT_EQ(calls.back(), "ReleaseQuery " + std::to_string((uint64_t(1) << 32) | 1))
        << "released once read";
    ASSERT_EQ(IDs(), (std::vector<uint64_t>{300000100, 300000101}));
    const WorkshopItem& oak = found[0];
    EXPECT_EQ(oak.owner, QueryUser);
    EXPECT_EQ(oak.consumerapp, 1000u);
    EXPECT_EQ(oak.file, 31u);
    EXPECT_EQ(oak.preview, 32u);
    EXPECT_EQ(oak.filename, "oak.mdl");
    EXPECT_EQ(oak.title, "Oak");
    EXPECT_EQ(oak.description, "Green");
    EXPECT_EQ(oak.url, "http://oak");
    EXPECT_EQ(oak.tags, (std::vector<std::string>{"Trees", "Big"}));
    EXPECT_TRUE(found[1].tags.empty()) << "an empty tag text";
    // One pause covers the whole query, however many items it returns: no item is asked for by
    // itself.
    EXPECT_EQ(pauses, std::vector<uint32_t>{Steamworks::WorkshopPause});

    // Another application's, an empty page, a failure.
    ASSERT_TRUE(Steamworks::QueryUserItems(found, 77, 1));
    EXPECT_EQ(IDs(), (std::vector<uint64_t>{300000100, 300000101, 300000102}));
    EXPECT_TRUE(Steamworks::QueryUserItems(found, 1000, 2));
    EXPECT_EQ(found.size(), 3u);
    // Clears the record so that `back()` below belongs to the failing query.
    TakeCalls();
    client->AnswerNext("SendQuery", {5});
    EXPECT_FALSE(Steamworks::QueryUserItems(found, 1000, 1));
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"Error: SendQueryUGCRequest failed. (5)"});
    EXPECT_EQ(TakeCalls().back().rfind("ReleaseQuery ", 0), 0u) << "released after a failure too";
}

TEST_F(WorkshopQueryTest, EnumeratingTheUsersPublishedFiles)
{
    PublishedFilesEnumerated page = Steamworks::EnumeratePublishedFiles(0);
    EXPECT_EQ(page.result, 1);
    // This listing is not limited to one application: the item of 77 is counted with the two of
    // 1000.
    EXPECT_EQ(page.returned, 3);
    EXPECT_EQ(page.total, 3);
    EXPECT_EQ(std::vector<uint64_t>(page.ids.begin(), page.ids.begin() + 3), Range(300000100, 300000102));
    // Slots past `returned` stay 0.
    EXPECT_EQ(page.ids[3], 0u);
    EXPECT_EQ(pauses, std::vector<uint32_t>{Steamworks::EnumerationPause});
    // The argument is a start index: 2 skips two ids and leaves one, placed at the front of the
    // page.
    page = Steamworks::EnumeratePublishedFiles(2);
    EXPECT_EQ(page.returned, 1);
    EXPECT_EQ(page.ids[0], 300000102u);

    // The client's code comes back as it is, with nothing printed.
    client->AnswerNext("EnumerateUserPublishedFiles", {2});
    EXPECT_EQ(Steamworks::EnumeratePublishedFiles(0).result, 2);
    EXPECT_TRUE(TakeLines().empty());
}

} // namespace

} // namespace Tandrevel
