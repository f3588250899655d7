#pragma once

#include <cstdint>

namespace Tandrevel
{

class Bank;
class GraphicsDriver;
class ByteStream;

// One per-vertex attribute of a surface: the elements of every vertex back to back in a CPU
// block that the surface edits directly, mirrored lazily into the driver's buffer. This base
// holds the CPU side, the stream form and the video memory accounting; each driver's array adds
// the upload and the binding. The owner (a surface) deletes it; it is not reference counted.
class VertexArray
{
public:
    // Element type codes.
    static constexpr int32_t UnsignedByte = 2; // normalised to 0..1, except at location 9
    static constexpr int32_t Float = 8;

    Bank* data;
    int32_t location = 0;
    int32_t type = 0;
    int32_t components = 0;
    // The block changed since the last upload.
    bool dirty = true;
    // Bytes this array counts in the driver's video memory usage.
    int32_t uploadedbytes = 0;
    GraphicsDriver* driver = nullptr;

    VertexArray();
    VertexArray(int32_t location, int32_t type, int32_t components);
    // Gives back what the array counted in the driver's video memory usage.
    virtual ~VertexArray();

    virtual VertexArray* Copy() = 0;
    // location, components, type, then the block in the Bank stream form.
    virtual void Write(ByteStream* stream);
    virtual void Read(ByteStream* stream);
    virtual void Clear();
    virtual void Upload() = 0;
    virtual void MarkDirty() = 0;
    // Binds the array for a draw. checked: the caller has just checked for a pending error and
    // made no call since (the array enabled before this one ends with that check), so there is
    // none to look for first.
    virtual void Enable(bool checked) = 0;
    virtual void Disable() = 0;

protected:
    // Replaces what the array counts in the driver's video memory usage.
    void Account(int32_t bytes);
    // The copy's fields and a duplicate of the block, into a new array of the caller's family.
    void CopyInto(VertexArray* copy);
};

} // namespace Tandrevel
