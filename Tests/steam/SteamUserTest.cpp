/*
 * Checks how Steamworks turns user ids into names and avatar textures. SetUp gives the client four
 * users with different avatar situations; the tests ask for them before and after RunCallbacks,
 * because another user's data arrives only with a pump. Avatar textures are read back and compared
 * with the image bytes written in SetUp.
 */
#include "SteamFixture.h"
#include "TestTexture.h"

#include "assets/Texture.h"

namespace Tandrevel
{

namespace
{

// A current driver that makes no textures.
class RefusingDriver : public TestGraphicsDriver
{
public:
    // Stands in for a driver that fails, so the avatar call must cope with a null texture.
    Texture* CreateTexture() override { return nullptr; }
};

class SteamUserTest : public SteamFixture
{
protected:
    std::string own = Pixels(64, 1);
    std::string other = Pixels(64, 2);

    void SetUp() override
    {
        SteamFixture::SetUp();
        folder.Write("client/own.rgba", own);
        folder.Write("client/other.rgba", other);
        folder.Write("client/small.rgba", Pixels(32, 3));
        WriteState({{"user", "76000001", "Me", "own.rgba", "64", "64"},
                    {"user", "123", "Other", "other.rgba", "64", "64"},
                    {"user", "124", "Small", "small.rgba", "32", "32"},
                    {"user", "125", "Faceless", "", "0", "0"}});
    }

    // Makes size * size RGBA pixels, 64 * 64 * 4 = 16384 bytes for an avatar. The seed shifts each
    // byte: seed 1 starts 1, 14, 27 and seed 2 starts 2, 15, 28, so two images of one size differ
    // everywhere.
    static std::string Pixels(int32_t size, int32_t seed)
    {
        std::string bytes(size_t(size * size * 4), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 13 + size_t(seed));
        return bytes;
    }

    // Which avatar the texture holds ("own", "other", "unknown"); "" for none. Releases it.
    std::string Read(Texture* texture)
    {
        if (!texture)
            return "";
        EXPECT_EQ(texture->GetWidth(0), 64);
        EXPECT_EQ(texture->GetHeight(0), 64);
        EXPECT_EQ(texture->GetFormat(), Texture::RGBA);
        // The caller must hold the only reference, or the Release below would not free the
        // texture.
        EXPECT_EQ(texture->GetRefCount(), 1);
        const std::vector<char>& level = static_cast<TestTexture*>(texture)->Level(0);
        // Copied before the Release, since the level belongs to the texture.
        std::string bytes(level.begin(), level.end());
        texture->Release();
        return bytes == own ? "own" : bytes == other ? "other" : "unknown";
    }
};

TEST_F(SteamUserTest, NamesNeedARunningSteamAndAFetchedUser)
{
    std::string id = "123";
    EXPECT_EQ(Steamworks::GetUserName(id), "");
    EXPECT_FALSE(Steamworks::GetInitialized()) << "a name does not start Steam";
    EXPECT_TRUE(TakeCalls().empty());

    ASSERT_TRUE(Steamworks::Initialize());
    TakeCalls();
    EXPECT_EQ(Steamworks::GetUserName(id), "") << "still being fetched";
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"RequestUserInformation 123 1"});
    Steamworks::RunCallbacks();
    std::string hex = "0x123";
    // 0x123 finds user 123; read as hexadecimal it would be 291, which no user has.
    EXPECT_EQ(Steamworks::GetUserName(hex), "Other") << "digits after 0x are decimal";
    EXPECT_EQ(hex, "0x123");
    EXPECT_EQ(Steamworks::GetUserName(76000001), "Me") << "the own user is always fetched";
    EXPECT_EQ(Steamworks::GetUserID(), "76000001");
}

TEST_F(SteamUserTest, AvatarsAreTheClientsBytes)
{
    struct Case
    {
        const char* id;
        std::string first;  // before a pump
        std::string second; // after one
    };
    // One Steam session serves all cases. Id 0 means the own user, and 0x123 has its avatar at
    // once because the case before already fetched user 123.
    const Case cases[] = {
        {"0", "own", "own"}, {"76000001", "own", "own"}, {"123", "", "other"}, {"0x123", "other", "other"},
        {"124", "", ""}, // 32 by 32
        {"125", "", ""}, // no avatar
        {"999", "", ""}, // no such user
    };
    for (const Case& c : cases)
    {
        std::string id = c.id;
        EXPECT_EQ(Read(Steamworks::GetUserAvatar(id)), c.first) << c.id;
        EXPECT_TRUE(Steamworks::GetInitialized()) << "an avatar starts Steam";
        Steamworks::RunCallbacks();
        EXPECT_EQ(Read(Steamworks::GetUserAvatar(id)), c.second) << c.id;
    }
    TakeCalls();
    std::string id = "0";
    Read(Steamworks::GetUserAvatar(id));
    // The request carries the 0 as given, while the avatar is asked for with the real id. 16384 is
    // the buffer size for 64 by 64 pixels of 4 bytes.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"RequestUserInformation 0 0", "GetMediumAvatar 76000001",
                                                     "GetImageRGBA 1 16384"}));

    // Creating the driver is enough to make it the current one; nothing passes it on.
    RefusingDriver* refusing = new RefusingDriver;
    EXPECT_EQ(Steamworks::GetUserAvatar(id), nullptr);
    refusing->Release();
}

} // namespace

} // namespace Tandrevel
