#include "core/Object.h"
#include "core/WatchedLink.h"
#include "platform/System.h"

#include "PrintCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

std::vector<const Object*> deletions;
std::vector<int> calls;

void RecordDeletion(Object* object)
{
    deletions.push_back(object);
}

void HookOne(Object*)
{
    calls.push_back(1);
}

void HookTwo(Object*)
{
    calls.push_back(2);
}

void* AsHook(void (*function)(Object*))
{
    return reinterpret_cast<void*>(function);
}

class ObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        deletions.clear();
        calls.clear();
    }
};

Object* Tracked()
{
    Object* object = new Object;
    object->AddHook(1, AsHook(RecordDeletion));
    return object;
}

} // namespace

TEST_F(ObjectTest, ReferenceCountingDestroysAtZero)
{
    Object* object = Tracked();
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_TRUE(deletions.empty());
    EXPECT_EQ(object->Release(), 0);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0], object);
}

TEST_F(ObjectTest, ReleaseAtZeroChangesNothingAndAddRefReportsError)
{
    System::GCSuspend();
    Object* object = Tracked();
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(object->Release(), 0); // already pending: not queued twice
    EXPECT_EQ(object->GetRefCount(), 0);
    {
        PrintCapture capture;
        try
        {
            object->AddRef();
            FAIL() << "AddRef at zero must raise";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Error: Object reference count error.");
        }
        EXPECT_EQ(capture.lines, (std::vector<std::string>{"Error: Object reference count error.",
                                                           "Object reference count error."}));
    }
    System::GCResume();
    EXPECT_EQ(deletions.size(), 1u);
}

TEST_F(ObjectTest, SuspendedDeletionKeepsReleaseOrder)
{
    Object* a = Tracked();
    Object* b = Tracked();
    Object* c = Tracked();
    System::GCSuspend();
    a->Release();
    b->Release();
    c->Release();
    EXPECT_TRUE(deletions.empty());
    System::GCResume();
    EXPECT_EQ(deletions, (std::vector<const Object*>{a, b, c}));
}

TEST_F(ObjectTest, HooksRunInRegistrationOrderAndDuplicatesRunTwice)
{
    Object* object = new Object;
    object->AddHook(1, AsHook(HookOne));
    object->AddHook(1, AsHook(HookTwo));
    object->AddHook(1, AsHook(HookOne));
    object->AddHook(1, nullptr); // ignored
    object->AddHook(2, AsHook(HookTwo));
    object->RemoveHook(1, AsHook(RecordDeletion)); // never added: no change
    object->RemoveHook(3, AsHook(HookOne));
    object->CallHooks(2);
    EXPECT_EQ(calls, (std::vector<int>{2}));
    calls.clear();
    object->Release();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

TEST_F(ObjectTest, RemoveHookTakesOneRegistrationAndDropsAnEmptyTable)
{
    Object object;
    object.AddHook(1, AsHook(HookOne));
    object.AddHook(1, AsHook(HookTwo));
    object.AddHook(1, AsHook(HookOne));
    object.RemoveHook(1, AsHook(HookOne));
    object.CallHooks(1);
    EXPECT_EQ(calls, (std::vector<int>{2, 1}));
    object.RemoveHook(1, AsHook(HookOne));
    object.RemoveHook(1, AsHook(HookTwo));
    EXPECT_EQ(object.hooks, nullptr);
}

namespace
{
Object* selfremoving = nullptr;
void RemoveItself(Object* object)
{
    calls.push_back(3);
    object->RemoveHook(1, reinterpret_cast<void*>(RemoveItself));
}
} // namespace

TEST_F(ObjectTest, DeletionHookMayRemoveItself)
{
    selfremoving = new Object;
    selfremoving->AddHook(1, AsHook(RemoveItself));
    selfremoving->AddHook(1, AsHook(HookOne));
    selfremoving->Release();
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));

    // The last hook removing itself drops the table during the walk.
    calls.clear();
    selfremoving = new Object;
    selfremoving->AddHook(1, AsHook(RemoveItself));
    selfremoving->Release();
    EXPECT_EQ(calls, std::vector<int>{3});
}

// Links to one object, dropped first, middle and last in every order, leave the object hooked
// while any remains and unhooked after the last; destroying it clears the links still naming it,
// and a link moved to another object leaves the first one's list.
TEST_F(ObjectTest, WatchedLinksFollowTheirObject)
{
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders)
    {
        Object* object = new Object;
        WatchedLink links[3] = {object, object, object};
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NE(object->hooks, nullptr);
            links[order[k]] = nullptr;
            for (int j = k + 1; j < 3; ++j)
                EXPECT_EQ(links[order[j]].Get(), object);
        }
        EXPECT_EQ(object->hooks, nullptr);
        links[order[2]] = object;
        links[order[0]] = links[order[2]];
        Object other;
        links[order[1]] = object;
        links[order[1]] = &other;
        object->Release();
        EXPECT_EQ(links[order[0]].Get(), nullptr);
        EXPECT_EQ(links[order[2]].Get(), nullptr);
        EXPECT_EQ(links[order[1]].Get(), &other);
    }
}

TEST_F(ObjectTest, TextForms)
{
    EXPECT_EQ(Object::GetAddress(nullptr), "0x00000000");
    Object object;
    std::string address = object.ToString();
    // "0x" and 8 to 16 lowercase hexadecimal digits; std::regex cost more compile time than the
    // rest of the file.
    EXPECT_TRUE(address.size() >= 10 && address.size() <= 18 && address.starts_with("0x") &&
                address.find_first_not_of("0123456789abcdef", 2) == std::string::npos)
        << address;
    EXPECT_EQ(address, Object::GetAddress(&object));
    EXPECT_EQ(std::stoull(address.substr(2), nullptr, 16), reinterpret_cast<uintptr_t>(&object));
    EXPECT_EQ(Object::GetAddress(reinterpret_cast<void*>(0xab)), "0x000000ab");
    EXPECT_EQ(object.Debug(), "{}");
    EXPECT_EQ(object.GetClassName(), "Object");
    EXPECT_EQ(object.GetClass(), 0);
    EXPECT_TRUE(object.IsValid());

    PrintCapture capture;
    object.Print();
    EXPECT_EQ(capture.lines, std::vector<std::string>{"Object: " + address});
}

TEST_F(ObjectTest, UserDataIsStoredOnly)
{
    Object object;
    int value = 0;
    EXPECT_EQ(object.GetUserData(), nullptr);
    object.SetUserData(&value);
    EXPECT_EQ(object.GetUserData(), &value);
}

TEST_F(ObjectTest, ValueCopyTakesTheHeaderButNotTheHooks)
{
    Object original;
    original.classcode = 9;
    original.AddHook(1, AsHook(HookOne));
    original.AddRef();
    Object copy(original);
    EXPECT_EQ(copy.classcode, 9);
    EXPECT_EQ(copy.refcount, 2u);
    EXPECT_EQ(copy.hooks, nullptr);

    Object assigned;
    assigned.AddHook(1, AsHook(HookTwo));
    Object::HookTable* own = assigned.hooks;
    assigned = original;
    EXPECT_EQ(assigned.hooks, own); // keeps its own table
    EXPECT_EQ(assigned.refcount, 2u);
}

TEST_F(ObjectTest, ValueCopyTakesTheClassCodeAndCountAsOnePair)
{
    // A value assignment writes the two as one unsigned pair: they must stay side by side, and a
    // negative or large value must come through unchanged.
    Object object;
    EXPECT_EQ(reinterpret_cast<char*>(&object.refcount) - reinterpret_cast<char*>(&object.classcode),
              int(sizeof(object.classcode)));

    const struct
    {
        int32_t classcode;
        uint32_t refcount;
    } cases[] = {{Object::Vec3Class, 1}, {-1, 0}, {INT32_MIN, UINT32_MAX}, {INT32_MAX, 0x80000000u}};
    for (const auto& c : cases)
    {
        Object original;
        original.classcode = c.classcode;
        original.refcount = c.refcount;
        Object copy(original);
        Object assigned;
        assigned = original;
        for (const Object* value : {&copy, &assigned})
        {
            EXPECT_EQ(value->classcode, c.classcode);
            EXPECT_EQ(value->refcount, c.refcount);
        }
    }
}

namespace
{
// Hides from the optimiser which object the pointer holds.
Object* Opaque(Object* object)
{
    asm volatile("" : "+r"(object));
    return object;
}

// Destroys one object's storage twice, the first time inlined or through the class table, the
// second by name; true when the second destruction reported it. Both run here, where the
// optimiser sees the first destruction end the object's life. The undefined-behaviour sanitizer
// clears a destroyed object's class-table pointer and would stop at the second call itself.
__attribute__((no_sanitize("vptr"))) bool SecondDestructionReported(bool inlined)
{
    alignas(Object) unsigned char storage[sizeof(Object)];
    Object* object = new (storage) Object;
    if (inlined)
        object->Object::~Object();
    else
        Opaque(object)->~Object();
    try
    {
        object->Object::~Object();
    }
    catch (const std::runtime_error&)
    {
        return true;
    }
    return false;
}
} // namespace

TEST_F(ObjectTest, DestroyingTheSameStorageTwiceReportsAlreadyDeleted)
{
    // The mark the first destruction leaves is a store into an object whose life has ended:
    // optimised builds must keep it.
    for (bool inlined : {true, false})
    {
        PrintCapture capture;
        EXPECT_TRUE(SecondDestructionReported(inlined)) << inlined;
        ASSERT_FALSE(capture.lines.empty());
        EXPECT_EQ(capture.lines.at(0), "Error: Object already deleted.");
    }
}
