#include "StreamText.h"

#include "platform/Stream.h"

namespace Tandrevel
{

std::string TakeText(Stream* stream)
{
    if (!stream)
        return "<none>";
    std::string bytes(size_t(stream->GetSize()), '\0');
    stream->Seek(0);
    if (!bytes.empty())
        stream->Read(bytes.data(), stream->GetSize());
    stream->Release();
    return bytes;
}

} // namespace Tandrevel
