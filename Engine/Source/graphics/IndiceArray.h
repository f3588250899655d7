#pragma once

#include <cstdint>

namespace Tandrevel
{

class Bank;
class GraphicsDriver;
class ByteStream;

// The index block of a surface, mirrored lazily into the driver's element buffer. The block is
// raw bytes: the owning surface knows whether it holds 16- or 32-bit indices. This base holds
// the CPU side and the video memory accounting; each driver's array adds the upload and the
// binding. The owner deletes it; it is not reference counted.
class IndiceArray
{
public:
    Bank* data;
    bool dirty = true;
    int32_t uploadedbytes = 0;
    GraphicsDriver* driver = nullptr;

    IndiceArray();
    virtual ~IndiceArray();

    virtual IndiceArray* Copy() = 0;
    virtual void Clear();
    // The index array has no stream form of its own: the surface writes its indices itself.
    virtual void Write(ByteStream* stream);
    virtual void Read(ByteStream* stream);
    virtual void Upload() = 0;
    virtual void MarkDirty() = 0;
    // Binds the array for a draw. checked: the caller has just checked for a pending error and
    // made no call since (the array enabled before this one ends with that check), so there is
    // none to look for first.
    virtual void Enable(bool checked) = 0;
    virtual void Disable() = 0;

protected:
    void Account(int32_t bytes);
    void CopyInto(IndiceArray* copy);
};

} // namespace Tandrevel
