/*
 * Exercises the editing and deleting of Workshop items through Steamworks and checks the answers,
 * the client's data and the printed lines. RequestUpdate gives a handle, the setters gather
 * changes on it, and CommitItemUpdate applies them together. The fixture writes one item per owner
 * before Initialize, so the tests can compare what the user's own item allows with what another
 * user's does. AnswerNext scripts a refusal for one coming call of the client, and swapping the
 * client shows what was stored.
 */
#include "SteamFixture.h"

#include <functional>

namespace Tandrevel
{

namespace
{

// Items 300000077 of the own user and 300000078 of another, started.
class WorkshopUpdateTest : public SteamFixture
{
protected:
    WorkshopItem own;
    WorkshopItem other;

    void SetUp() override
    {
        SteamFixture::SetUp();
        // The ids and owners must match the two WorkshopItem members filled below, and the title
        // "Trees" is what the first test expects to read before its commit. The subscription row
        // is there for the deletion test, which checks that it disappears with the item.
        WriteState(
            {{"item", "300000077", "76000001", "100", "200", "0", "0", "", "Trees", "Tall", "", "Game"},
             {"item", "300000078", "5", "100", "200", "0", "0", "", "Rocks", "", "", ""},
             {"subscription", "300000077"}});
        ASSERT_TRUE(Steamworks::Initialize());
        own.id = 300000077;
        own.owner = 76000001;
        other.id = 300000078;
        other.owner = 5;
    }

    // The calls since the last look, without the readiness checks.
    std::vector<std::string> Asked()
    {
        std::vector<std::string> calls;
        // Readiness checks are dropped because they say nothing about an item; an empty result
        // then means that no real request reached the client.
        for (const std::string& call : TakeCalls())
            if (call != "LoggedOn" && call != "CloudEnabledForAccount" && call != "CloudEnabledForApp")
                calls.push_back(call);
        return calls;
    }
};

TEST_F(WorkshopUpdateTest, CommittedUpdatesChangeTheItem)
{
    uint64_t update = Steamworks::RequestUpdate(own);
    ASSERT_NE(update, 0u);
    EXPECT_TRUE(Steamworks::UpdateTitle(update, "Old Trees"));
    EXPECT_TRUE(Steamworks::UpdateDescription(update, "Very tall"));
    EXPECT_TRUE(Steamworks::UpdatePreview(update, "Workshop/trees.jpg"));
    EXPECT_TRUE(Steamworks::UpdateTags(update, {"Models", "Nature"}));
    EXPECT_TRUE(Steamworks::UpdateVisibility(update, 2));
    WorkshopItem item;
    ASSERT_TRUE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_EQ(item.title, "Trees") << "nothing changes before the commit";

    EXPECT_TRUE(Steamworks::CommitItemUpdate(update, "Renamed"));
    ASSERT_TRUE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_EQ(item.title, "Old Trees");
    EXPECT_EQ(item.description, "Very tall");
    EXPECT_EQ(item.tags, (std::vector<std::string>{"Models", "Nature"}));
    // Visibility and preview are read from the client's own listing here, not from the
    // WorkshopItem.
    EXPECT_EQ(client->GetListing(own.id).visibility, 2);
    EXPECT_EQ(client->GetListing(own.id).preview, "Workshop/trees.jpg");

    // A second update changes only what it was told; the changes survive a new start.
    update = Steamworks::RequestUpdate(own);
    // An empty list is a change in its own right: it clears "Models" and "Nature", while the title
    // and visibility, which this update never sets, keep their values.
    EXPECT_TRUE(Steamworks::UpdateTags(update, {}));
    EXPECT_TRUE(Steamworks::CommitItemUpdate(update, ""));
    UseClient(LocalSteamClient::Settings());
    ASSERT_TRUE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_EQ(item.title, "Old Trees");
    EXPECT_TRUE(item.tags.empty());
    EXPECT_EQ(client->GetListing(own.id).visibility, 2);

    // A refused commit changes nothing.
    update = Steamworks::RequestUpdate(own);
    EXPECT_TRUE(Steamworks::UpdateTitle(update, "Lost"));
    // The scripted result makes this one commit fail although the title was accepted, so the title
    // must still be the one from the first commit.
    client->AnswerNext("CommitItemUpdate", {.result = 2});
    EXPECT_FALSE(Steamworks::CommitItemUpdate(update, ""));
    ASSERT_TRUE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_EQ(item.title, "Old Trees");
    // A refused commit is reported by its return value alone; no line is printed.
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(WorkshopUpdateTest, SettersAnswerWhatTheClientAnswers)
{
    uint64_t update = Steamworks::RequestUpdate(own);
    struct Case
    {
        const char* name;
        std::function<bool(uint64_t)> set;
    };
    // Each name is the client call behind the wrapper's setter. AnswerNext finds the call by that
    // name, so a wrong name would leave the refusal unused and the refused case would fail.
    const Case cases[] = {
        {"SetUpdateTitle", [](uint64_t handle) { return Steamworks::UpdateTitle(handle, "T"); }},
        {"SetUpdateDescription", [](uint64_t handle) { return Steamworks::UpdateDescription(handle, "D"); }},
        {"SetUpdatePreview", [](uint64_t handle) { return Steamworks::UpdatePreview(handle, "p.jpg"); }},
        {"SetUpdateTags", [](uint64_t handle) { return Steamworks::UpdateTags(handle, {"a"}); }},
        {"SetUpdateVisibility", [](uint64_t handle) { return Steamworks::UpdateVisibility(handle, 1); }},
    };
    for (const Case& c : cases)
    {
        // Drops the calls of the previous round, so that the check after handle 0 sees only what
        // that setter asked.
        TakeCalls();
        EXPECT_FALSE(c.set(0)) << c.name << ": handle 0";
        EXPECT_TRUE(Asked().empty()) << c.name;
        EXPECT_FALSE(c.set(12345)) << c.name << ": a handle the client does not hold";
        // The refusal holds for one call: the same setter with the same handle succeeds right
        // after it, so a refusal does not spoil the update.
        client->AnswerNext(c.name, {2});
        EXPECT_FALSE(c.set(update)) << c.name << ": refused";
        EXPECT_TRUE(c.set(update)) << c.name;
    }
    // These lie just outside the accepted values; 1 and 2 are taken in the tests above, and here
    // even a valid handle does not help.
    for (int32_t visibility : {-1, 3})
        EXPECT_FALSE(Steamworks::UpdateVisibility(update, visibility)) << visibility;
    EXPECT_TRUE(TakeLines().empty());
}

TEST_F(WorkshopUpdateTest, OnlyTheOwnItemsAreDeletedOrUpdated)
{
    TakeCalls();
    EXPECT_FALSE(Steamworks::DeleteItem(other));
    EXPECT_EQ(Steamworks::RequestUpdate(other), 0u);
    EXPECT_TRUE(Asked().empty()) << "another user's item: nothing asked";

    // A refused delete must leave the item readable, and the unscripted delete after it must still
    // work.
    client->AnswerNext("DeletePublishedFile", {2});
    EXPECT_FALSE(Steamworks::DeleteItem(own));
    WorkshopItem item;
    EXPECT_TRUE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_TRUE(Steamworks::DeleteItem(own));
    EXPECT_FALSE(Steamworks::GetItemInfo(own.id, item));
    EXPECT_FALSE(Steamworks::DeleteItem(own)) << "already gone";
    // The whole list is compared, so this is the only line of the test so far: neither the refused
    // delete nor the requests for another user's item print one.
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Error: GetFileInfo failed. (9)"}));

    UseClient(LocalSteamClient::Settings());
    ASSERT_TRUE(Steamworks::Initialize());
    EXPECT_EQ(client->GetNumSubscribedItems(), 0u) << "the deleted item's subscription went with it";
}

} // namespace

} // namespace Tandrevel
