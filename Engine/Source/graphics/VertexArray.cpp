/*
 * Manages the CPU side of a vertex attribute: its owned block, its stream form and its share of
 * the driver's memory count. Copying and reading mark the array dirty, so the driver's buffer is
 * refreshed afterwards.
 */
#include "graphics/VertexArray.h"

#include "core/Bank.h"
#include "graphics/GraphicsDriver.h"
#include "platform/Stream.h"

namespace Tandrevel
{

VertexArray::VertexArray() : data(Bank::Create(0))
{
}

VertexArray::VertexArray(int32_t location, int32_t type, int32_t components)
    : data(Bank::Create(0)), location(location), type(type), components(components)
{
}

VertexArray::~VertexArray()
{
    Account(0);
    data->Release();
}

void VertexArray::Account(int32_t bytes)
{
    // Adds only the difference: going from 400 to 1000 bytes adds 600, and a later 0 takes the
    // 1000 back.
    if (driver)
        driver->videomemoryusage += int64_t(bytes) - uploadedbytes;
    uploadedbytes = bytes;
}

void VertexArray::CopyInto(VertexArray* copy)
{
    // Frees the empty block the copy's constructor made. The uploaded byte count is not copied,
    // since the copy has uploaded nothing.
    copy->data->Release();
    copy->data = data->Copy();
    copy->location = location;
    copy->type = type;
    copy->components = components;
    copy->driver = driver;
    copy->dirty = true;
}

void VertexArray::Write(ByteStream* stream)
{
    stream->WriteInt(location);
    stream->WriteInt(components);
    stream->WriteInt(type);
    data->Serialize(stream);
}

void VertexArray::Read(ByteStream* stream)
{
    dirty = true;
    location = stream->ReadInt();
    components = stream->ReadInt();
    type = stream->ReadInt();
    data->Deserialize(stream);
}

void VertexArray::Clear()
{
    data->Resize(0);
}

} // namespace Tandrevel
