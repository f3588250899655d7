#include "core/Object.h"

#include "core/ByteStream.h"
#include "core/Debug.h"
#include "core/PlatformHooks.h"
#include "core/ScriptHooks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace Tandrevel
{

namespace
{

// The stream creators by class code; a function's static, so that registrations made while
// other files' statics start find it ready.
std::array<Object::StreamCreator, 32>& StreamCreators()
{
    static std::array<Object::StreamCreator, 32> creators{};
    return creators;
}

// Emptied hook tables, kept with their storage for the next object of the same thread that gets
// hooks: objects hooked for a moment (watched by a pick record, say) would otherwise make and
// free a table each time. A thread's spares go with it; once they have gone, tables are freed.
constexpr int32_t MostSpareHookTables = 8;
thread_local Object::HookTable* sparehooktables[MostSpareHookTables];
thread_local int32_t sparehooktablecount = 0;

struct SpareHookTablesRelease
{
    bool armed = false;
    ~SpareHookTablesRelease()
    {
        for (int32_t i = 0; i < sparehooktablecount; ++i)
            delete sparehooktables[i];
        sparehooktablecount = -1;
    }
};
thread_local SpareHookTablesRelease sparehooktablesrelease;

Object::HookTable* NewHookTable()
{
    if (sparehooktablecount > 0)
        return sparehooktables[--sparehooktablecount];
    return new Object::HookTable;
}

void FreeHookTable(Object::HookTable* table)
{
    if (!table)
        return;
    if (sparehooktablecount >= 0 && sparehooktablecount < MostSpareHookTables)
    {
        // Made on the thread's first spare, so that the thread's end frees them.
        sparehooktablesrelease.armed = true;
        table->clear();
        sparehooktables[sparehooktablecount++] = table;
        return;
    }
    delete table;
}

} // namespace

void Object::RegisterStreamCreator(int32_t classcode, StreamCreator creator)
{
    if (classcode >= 0 && size_t(classcode) < StreamCreators().size())
        StreamCreators()[size_t(classcode)] = creator;
}

Object* Object::CreateFromStream(ByteStream* stream)
{
    const int32_t classcode = stream->ReadInt();
    StreamCreator creator = nullptr;
    if (classcode >= 0 && size_t(classcode) < StreamCreators().size())
        creator = StreamCreators()[size_t(classcode)];
    if (!creator)
        Debug::Error("Invalid class id " + std::to_string(classcode));
    std::unique_ptr<Object, Releaser> object(creator());
    object->Deserialize(stream);
    return object.release();
}

void Object::Teardown()
{
    if (deleted)
        Debug::Error("Object already deleted.");
    if (hooks)
    {
        CallHooks(1);
        FreeHookTable(hooks);
        hooks = nullptr;
    }
    if (inobjecttable)
        SetInObjectTable(false);
    if (pushedstate && ScriptHooks::ForgetObject)
        ScriptHooks::ForgetObject(this);
}

int32_t Object::GetClass()
{
    return classcode;
}

void Object::SetInObjectTable(bool present)
{
    if (inobjecttable != present && ScriptHooks::SetInObjectTable)
        ScriptHooks::SetInObjectTable(this, present);
}

std::string Object::GetClassName()
{
    return "Object";
}

namespace
{
bool IdBefore(const std::pair<int32_t, void*>& entry, int32_t id)
{
    return entry.first < id;
}
bool IdAfter(int32_t id, const std::pair<int32_t, void*>& entry)
{
    return id < entry.first;
}
} // namespace

void Object::AddHook(int32_t id, void* function)
{
    if (!function)
        return;
    if (!hooks)
        hooks = NewHookTable();
    // After every existing function of the same id, so registration order is call order.
    hooks->insert(std::upper_bound(hooks->begin(), hooks->end(), id, IdAfter), {id, function});
}

void Object::RemoveHook(int32_t id, void* function)
{
    if (!hooks)
        return;
    auto it = std::lower_bound(hooks->begin(), hooks->end(), id, IdBefore);
    for (; it != hooks->end() && it->first == id; ++it)
    {
        if (it->second == function)
        {
            hooks->erase(it);
            break;
        }
    }
    if (hooks->empty())
    {
        FreeHookTable(hooks);
        hooks = nullptr;
    }
}

void Object::CallHooks(int32_t id)
{
    if (!hooks)
        return;
    // The walk runs over a snapshot, since a hook may add or remove hooks (a deletion hook
    // that removes itself). Most objects carry a few hooks: keep those off the heap.
    auto first = std::lower_bound(hooks->begin(), hooks->end(), id, IdBefore);
    auto last = std::upper_bound(first, hooks->end(), id, IdAfter);
    constexpr size_t inlinecount = 8;
    void* inlinesnapshot[inlinecount];
    std::vector<void*> heapsnapshot;
    void** snapshot = inlinesnapshot;
    size_t count = size_t(last - first);
    if (count > inlinecount)
    {
        heapsnapshot.resize(count);
        snapshot = heapsnapshot.data();
    }
    for (size_t i = 0; i < count; ++i)
        snapshot[i] = first[i].second;
    for (size_t i = 0; i < count; ++i)
        reinterpret_cast<void (*)(Object*)>(snapshot[i])(this);
}

void Object::Push(bool owned)
{
    if (ScriptHooks::PushObject)
        ScriptHooks::PushObject(this, GetClassName(), owned);
}

bool Object::IsValid()
{
    return true;
}

void Object::SetUserData(void* data)
{
    userdata = data;
}

void* Object::GetUserData()
{
    return userdata;
}

void Object::Print()
{
    PlatformHooks::PrintLine("Object: " + GetAddress(this));
}

std::string Object::Debug()
{
    return "{}";
}

std::string Object::ToString()
{
    return GetAddress(this);
}

void Object::Serialize(ByteStream*)
{
}

void Object::Deserialize(ByteStream* stream)
{
    stream->ReadInt(); // tag
    int32_t length = stream->ReadInt();
    // A negative length would seek backwards and could make a reader loop forever.
    int64_t target = int64_t(stream->GetPos()) + length;
    if (length < 0 || target > INT32_MAX)
        Debug::Error("Stream read error.");
    stream->Seek(static_cast<int32_t>(target));
}

int32_t Object::Release()
{
    if (refcount == 0)
        return 0;
    --refcount;
    if (refcount > 0)
        return static_cast<int32_t>(refcount);
    if (!PlatformHooks::DeferDeletion || !PlatformHooks::DeferDeletion(this))
        Destroy();
    return 0;
}

void Object::Destroy()
{
    delete this;
}

int32_t Object::AddRef()
{
    if (refcount == 0)
        Debug::Error("Object reference count error.");
    ++refcount;
    return static_cast<int32_t>(refcount);
}

int32_t Object::GetRefCount()
{
    return static_cast<int32_t>(refcount);
}

std::string Object::GetAddress(const void* object)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object)));
    return text;
}

} // namespace Tandrevel
