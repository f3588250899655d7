#pragma once

#include "core/Object.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// A resizable, bounds-checked block of memory. Multi-byte values are little-endian at any
// offset. Every bad offset, count or size is reported through Debug::Error and leaves the
// bank as it was.
class Bank : public Object
{
public:
    // The errors of offsets and sizes outside a bank, which the surfaces' bank reads raise too.
    static constexpr const char* IllegalOffset = "Illegal bank offset.";
    static constexpr const char* IllegalSize = "Illegal bank size.";

    int32_t size = 0;
    char* buffer = nullptr; // null while the size is 0

    ~Bank() noexcept(false) override;
    std::string GetClassName() override;
    void Serialize(ByteStream* stream) override;
    void Deserialize(ByteStream* stream) override;

    virtual void Clear();
    virtual int32_t GetSize();
    virtual bool Resize(int32_t newsize);
    virtual void PokeByte(int32_t offset, int32_t value);
    virtual void PokeShort(int32_t offset, int32_t value);
    virtual void PokeInt(int32_t offset, int32_t value);
    virtual void PokeFloat(int32_t offset, float value);
    virtual void PokeString(int32_t offset, const std::string& text);
    virtual void AddInt(int32_t value);
    virtual void AddFloat(float value);
    virtual void AddString(const std::string& text);
    virtual uint8_t PeekByte(int32_t offset);
    virtual uint16_t PeekShort(int32_t offset);
    virtual int32_t PeekInt(int32_t offset);
    virtual float PeekFloat(int32_t offset);
    virtual std::string PeekString(int32_t offset);
    // The compressed form: the uncompressed size as a little-endian int32, then a zlib stream.
    virtual Bank* Compress();
    virtual Bank* Decompress();
    virtual Bank* Copy();
    virtual void Copy(int32_t sourceoffset, Bank* destination, int32_t destinationoffset, int32_t count);
    virtual void PokeData(int32_t offset, const void* source, int32_t count);
    virtual void PeekData(int32_t offset, void* destination, int32_t count);

    static Bank* Create(int32_t size = 0);
    // The whole of an asset file (a package entry before a loose file) in a new bank; null when
    // the file opens nowhere.
    static Bank* Load(const std::string& path);

private:
    // Bytes allocated; beyond the size when the bank grew in small steps.
    int32_t capacity = 0;

    // Raises "Illegal bank offset." unless count bytes from offset lie inside the bank.
    void CheckRange(int32_t offset, int64_t count);
    // Makes room for count more bytes at the end and returns the old size.
    int32_t Grow(int64_t count);
};

} // namespace Tandrevel
