#include "SoundFixture.h"

#include "scene/Pivot.h"
#include "sound/Listener.h"
#include "sound/Source.h"

#include <AL/al.h>
#include <limits>

using namespace Tandrevel;

namespace
{

class ListenerTest : public SoundFixture
{
protected:
    // OpenAL's listener: position, then "at" and "up".
    std::vector<float> Heard()
    {
        driver->Select();
        std::vector<float> values(9);
        alGetListener3f(AL_POSITION, &values[0], &values[1], &values[2]);
        alGetListenerfv(AL_ORIENTATION, &values[3]);
        for (float& value : values)
            value = std::round(value * 1e4f) / 1e4f + 0.0f;
        return values;
    }

    // The left and right peaks of a looping tone at the position, heard from range 20.
    std::pair<float, float> From(const Vec3& position)
    {
        Source* source = Source::Create();
        source->SetSound(tone);
        source->SetLoopMode(true);
        source->SetRange(20);
        source->SetPosition(position);
        source->Play();
        driver->Render(64);
        std::vector<float> mix = driver->Render(256);
        source->Release();
        return {Peak(mix, 0), Peak(mix, 1)};
    }

    Sound* tone = nullptr;
};

TEST_F(ListenerTest, OpenALHearsFromTheListener)
{
    Listener* listener = Listener::Create();
    EXPECT_EQ(listener->GetClass(), 7);
    EXPECT_EQ(listener->GetCollisionType(), 0);
    EXPECT_EQ(listener->GetClassName(), "Listener");
    EXPECT_EQ(listener->Copy(), nullptr);
    EXPECT_EQ(listener->Instance(), nullptr);

    listener->SetPosition(0, 0, 10);
    EXPECT_EQ(Heard(), (std::vector<float>{0, 0, -10, 0, 0, -1, 0, 1, 0}));
    EXPECT_EQ(driver->listenerposition, Vec3(0, 0, 10));
    // Turned so that its +z faces +x.
    listener->SetRotation(0, 90, 0);
    EXPECT_EQ(Heard(), (std::vector<float>{0, 0, -10, 1, 0, 0, 0, 1, 0}));

    // What is to its right sounds on the right, what is ahead louder than what is behind.
    listener->SetRotation(0, 0, 0);
    listener->SetPosition(0, 0, 0);
    tone = Tone(0.5);
    auto [left, right] = From(Vec3(5, 0, 0));
    EXPECT_GT(right, 0.0f);
    EXPECT_NEAR(left, 0.0f, 1e-6);
    EXPECT_GT(From(Vec3(0, 0, 5)).first, From(Vec3(0, 0, -5)).first);
    tone->Release();

    // A position or a facing that is not finite leaves OpenAL where it was, raising nothing.
    listener->SetPosition(1, 2, 3);
    listener->SetPosition(std::numeric_limits<float>::infinity(), 0, 0);
    EXPECT_EQ(driver->listenerposition, Vec3(1, 2, 3));
    Mat4 facing;
    facing.rows[2] = Vec4(0, std::numeric_limits<float>::quiet_NaN(), 1, 0);
    facing.rows[3] = Vec4(4, 5, 6, 1);
    listener->SetMatrix(facing, true);
    EXPECT_EQ(driver->listenerposition, Vec3(1, 2, 3));
    EXPECT_EQ(Heard(), (std::vector<float>{1, 2, -3, 0, 0, -1, 0, 1, 0}));
    listener->Release();
}

TEST_F(ListenerTest, FollowsEveryMoveAndTheLastMovedDecides)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(4, 0, 0);
    Listener* child = Listener::Create(parent);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(driver->listenerposition, Vec3(4, 0, 0));
    parent->Move(0, 1, 0);
    EXPECT_EQ(driver->listenerposition, Vec3(4, 1, 0));

    Listener* other = Listener::Create();
    Mat4 moved;
    moved.rows[3] = Vec4(7, 8, 9, 1);
    other->SetMatrix(moved, true);
    EXPECT_EQ(driver->listenerposition, Vec3(7, 8, 9));
    parent->Move(1, 0, 0);
    EXPECT_EQ(driver->listenerposition, Vec3(5, 1, 0));

    // A copied hierarchy leaves its listener out.
    auto* copy = parent->Instance();
    EXPECT_EQ(copy->CountChildren(), 0);
    copy->Release();
    for (Entity* entity : std::initializer_list<Entity*>{other, child, parent})
        entity->Release();
}

} // namespace
