// The stream form of an entity and of its children.
#include "scene/Entity.h"

#include "core/Debug.h"
#include "platform/Stream.h"
#include "scene/Pivot.h"

#include <cmath>
#include <memory>

namespace Tandrevel
{

namespace
{

// Entity streams make pivots through Object::CreateFromStream. The creator is registered here,
// beside the reader of child records, so that a program that makes no pivot of its own still
// links it: a static library leaves out a file nothing refers to, and its registration with it.
[[maybe_unused]] const bool pivotstreamable =
    (Object::RegisterStreamCreator(Object::PivotClass, []() -> Object* { return Pivot::Create(); }), true);

} // namespace

namespace
{

// The levels of records being read: a hostile stream could nest records until the stack ends.
int32_t streamdepth = 0;
constexpr const char* InvalidEntityStream = "Invalid entity stream.";

// The class codes that a stream reader makes.
bool Streams(Entity* entity)
{
    const int32_t code = entity->GetClass();
    return code == Object::PivotClass || code == Object::ModelClass || code == Object::CameraClass;
}

} // namespace

bool Entity::StreamCountFits(ByteStream* stream, int32_t count, int64_t bytes)
{
    return count >= 0 && int64_t(count) * bytes <= int64_t(stream->GetSize()) - stream->GetPos();
}

bool Entity::ReadStreamTransform(ByteStream* stream, Mat4& matrix, AABB& box)
{
    if (int64_t(stream->GetSize()) - stream->GetPos() < 22 * 4)
        return false;
    float values[22];
    for (float& value : values)
    {
        value = stream->ReadFloat();
        if (!std::isfinite(value))
            return false;
    }
    matrix = Mat4(values);
    box = AABB(Vec3(values[16], values[17], values[18]), Vec3(values[19], values[20], values[21]));
    return true;
}

void Entity::Serialize(ByteStream* stream)
{
    Mat4 local;
    local.MakeTransform(position, quaternion, scale);
    local.Serialize(stream);
    localaabb.Serialize(stream);
}

void Entity::Deserialize(ByteStream* stream)
{
    Mat4 m;
    AABB box;
    if (!ReadStreamTransform(stream, m, box))
        Debug::Error(InvalidEntityStream);
    SetMatrix(m, true);
    localaabb = box;
    UpdateAABB(GlobalAABB);
}

void Entity::SerializeChildren(ByteStream* stream)
{
    // Only the classes a reader makes are written: a light or a bone would be a class code that
    // makes the whole stream unreadable.
    int32_t count = 0;
    for (Entity* child : kids)
        count += Streams(child) ? 1 : 0;
    stream->WriteInt(count);
    for (int32_t i = 0; i < CountChildren(); ++i)
    {
        Entity* child = GetChild(i);
        if (!Streams(child))
            continue;
        stream->WriteInt(child->GetClass());
        child->Serialize(stream);
    }
}

void Entity::DeserializeChildren(ByteStream* stream)
{
    const int32_t count = stream->ReadInt();
    if (!StreamCountFits(stream, count, StreamRecordBytes))
        Debug::Error(InvalidEntityStream);
    if (count > 0 && streamdepth + 1 >= MaxDepth)
        Debug::Error("Entities cannot be nested more than 1024 deep.");
    struct Level
    {
        Level() { ++streamdepth; }
        ~Level() { --streamdepth; }
    } level;
    // Every child reads itself unparented; they join in reverse, since children are listed most
    // recent first, so that child i is the i-th record again. Those read so far go with an error.
    std::vector<std::unique_ptr<Entity, Releaser>> children;
    for (int32_t i = 0; i < count; ++i)
        children.emplace_back(static_cast<Entity*>(Object::CreateFromStream(stream)));
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        child->release()->SetParent(this, false);
}

} // namespace Tandrevel
