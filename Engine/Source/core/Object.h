#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

class ByteStream;

// Root of every engine class: class code, user data, per-object hook lists, the script
// object-table link and a reference count whose release to zero may be deferred while
// the engine walks its lists (see System::GCSuspend).
class Object
{
public:
    // Class codes, stored as entity kinds in scene files. There is no code 16.
    static constexpr int32_t PivotClass = 1;
    static constexpr int32_t ModelClass = 2;
    static constexpr int32_t CameraClass = 3;
    static constexpr int32_t DirectionalLightClass = 4;
    static constexpr int32_t SpotLightClass = 5;
    static constexpr int32_t PointLightClass = 6;
    static constexpr int32_t ListenerClass = 7;
    static constexpr int32_t Vec2Class = 8;
    static constexpr int32_t Vec3Class = 9;
    static constexpr int32_t Vec4Class = 10;
    static constexpr int32_t Mat4Class = 11;
    static constexpr int32_t SurfaceClass = 12;
    static constexpr int32_t BrushClass = 13;
    static constexpr int32_t EmitterClass = 14;
    static constexpr int32_t AttractorClass = 15;
    static constexpr int32_t JointClass = 17;
    static constexpr int32_t LensFlareClass = 18;
    static constexpr int32_t BoneClass = 19;
    static constexpr int32_t TerrainClass = 20;
    static constexpr int32_t TerrainPatchClass = 21;
    static constexpr int32_t BufferClass = 22;
    static constexpr int32_t ContextClass = 23;
    static constexpr int32_t ShaderClass = 24;
    static constexpr int32_t ComponentClass = 25;
    static constexpr int32_t TextureClass = 26;
    static constexpr int32_t MaterialClass = 27;
    static constexpr int32_t SpriteClass = 28;
    static constexpr int32_t DecalClass = 29;
    static constexpr int32_t VegetationLayerClass = 30;

    // Hook functions are stored untyped; each hook id fixes the signature its caller uses
    // (id 1, deletion, is void(Object*)). The table is kept sorted by id, each id's functions
    // in registration order: a flat array, since objects carry few hooks and the world calls
    // them every frame.
    using HookTable = std::vector<std::pair<int32_t, void*>>;

    int32_t classcode = 0;
    uint32_t refcount = 1;
    void* userdata = nullptr;
    HookTable* hooks = nullptr;
    bool inobjecttable = false;
    bool deleted = false;
    // Number of the script state the object was last pushed into (0: never). Destroying a pushed
    // object cuts its script values. Not part of a value copy: a copy was never pushed.
    uint16_t pushedstate = 0;
    // The registry reference under which the script state keeps the object's script value (0:
    // none). Not part of a value copy, like pushedstate.
    int32_t scriptslot = 0;
    // scriptslot of a value that Lua owns through its one script value, which the script state's
    // tables of script values and of what Lua owns do not list yet: pushing it again would make a
    // second owner (see LuaBindings::PushBorn).
    static constexpr int32_t UnpublishedBox = -1;

    Object() = default;
    // Value copies take the header but never the hook table, which only its owner may free.
    // Inline, like the destructor's common case: math values are copied and dropped on every
    // hot path.
    Object(const Object& other)
        : classcode(other.classcode), refcount(other.refcount), userdata(other.userdata),
          inobjecttable(other.inobjecttable), deleted(other.deleted)
    {
    }
    Object& operator=(const Object& other)
    {
        // The class code and the count, declared side by side, are both copied as unsigned 32-bit
        // words (a signed integer may be accessed as its unsigned type): with one type for the
        // pair the compiler writes it with a single store.
        reinterpret_cast<uint32_t&>(classcode) = reinterpret_cast<const uint32_t&>(other.classcode);
        refcount = other.refcount;
        userdata = other.userdata;
        inobjecttable = other.inobjecttable;
        deleted = other.deleted;
        return *this;
    }

    // Destruction may report "Object already deleted.", so it may throw. An object without
    // hooks, script links or the deleted mark has nothing to undo. The four marks are combined
    // without short-circuits: one branch, since math values are dropped on every hot path.
    virtual ~Object() noexcept(false)
    {
        if ((reinterpret_cast<uintptr_t>(hooks) | uintptr_t(deleted) | uintptr_t(inobjecttable) |
             uintptr_t(pushedstate)) != 0) [[unlikely]]
            Teardown();
        refcount = 0;
        deleted = true; // kept by the optimiser: the engine builds with -fno-lifetime-dse
    }
    virtual int32_t GetClass();
    virtual void SetInObjectTable(bool present);
    virtual std::string GetClassName();
    virtual void AddHook(int32_t id, void* function);
    virtual void RemoveHook(int32_t id, void* function);
    virtual void Push(bool owned = false);
    virtual bool IsValid();
    virtual void SetUserData(void* data);
    virtual void* GetUserData();
    virtual void Print();
    virtual std::string Debug();
    virtual std::string ToString();
    virtual void Serialize(ByteStream* stream);
    virtual void Deserialize(ByteStream* stream);
    virtual int32_t Release();
    virtual int32_t AddRef();
    virtual int32_t GetRefCount();
    // Ends the life of an object whose count has reached 0: deletes it. A class whose end runs
    // code that can reach the object as a whole (an entity's scripts) runs that code here first:
    // each destructor leaves its class's part of the object destroyed under whatever runs later.
    virtual void Destroy();

    // The deleter of a std::unique_ptr that holds one reference for a scope.
    struct Releaser
    {
        void operator()(Object* object) const { object->Release(); }
    };

    // Releases the reference a field holds and leaves it null, emptied first so that whatever the
    // release runs never finds the field holding a freed object.
    template <class T> static void ReleaseField(T*& field)
    {
        if (T* held = field)
        {
            field = nullptr;
            held->Release();
        }
    }

    // Calls every function registered under id as void(Object*), in registration order,
    // over a snapshot so that a hook may add or remove hooks.
    void CallHooks(int32_t id);

    static std::string GetAddress(const void* object);

    // Makes a new, empty object of one class (one reference, never null) for CreateFromStream.
    // Core knows no entity class, so each class that streams registers its creator under its
    // class code.
    using StreamCreator = Object* (*)();
    static void RegisterStreamCreator(int32_t classcode, StreamCreator creator);
    // Reads a class code and makes that class's object read the rest of its record. A code no
    // class registered raises "Invalid class id N"; whatever raises, the object made is released
    // first.
    static Object* CreateFromStream(ByteStream* stream);

private:
    // The destructor's work for an object that has any: the deletion hooks, the script object
    // table and the script values.
    void Teardown();
};

} // namespace Tandrevel
