#pragma once

#include "core/Object.h"

#include <cstdint>
#include <cstdio>
#include <string>

// The stream's end test is named EOF, as scripts see it; the C library's macro of that name
// would rewrite the declaration. Engine code never uses the macro.
#undef EOF

namespace Tandrevel
{

// The engine's byte stream over a file; BankStream gives the same interface over memory.
// Typed values are little-endian, with no gaps and no length prefixes.
class Stream : public Object
{
public:
    bool eof = false;
    FILE* file = nullptr;
    int32_t position = 0;
    int32_t mode = 0; // 1 read, 2 write, 3 read and write
    int32_t size = 0;

    ~Stream() noexcept(false) override;
    std::string GetClassName() override;

    virtual int32_t GetPos();
    virtual void Seek(int32_t pos);
    virtual int32_t GetSize();
    virtual bool EOF();
    virtual uint8_t ReadUChar();
    virtual int32_t ReadInt();
    virtual int16_t ReadShort();
    virtual uint16_t ReadUShort();
    virtual uint32_t ReadUInt();
    virtual uint64_t ReadULong();
    virtual int64_t ReadLong();
    virtual float ReadFloat();
    virtual double ReadDouble();
    virtual std::string ReadString(int32_t maxlength = 0);
    virtual std::string ReadLine();
    virtual void Read(void* destination, int32_t count);
    virtual void Write(const void* source, int32_t count);
    virtual void WriteUChar(uint8_t value);
    virtual void WriteInt(int32_t value);
    virtual void WriteFloat(float value);
    virtual void WriteDouble(double value);
    virtual void WriteString(const std::string& text);
    virtual void WriteLine(const std::string& text);
    virtual void WriteUShort(uint16_t value);

private:
    // C stdio needs a seek between a write and a read that follows it, and the other way round.
    enum class Direction : uint8_t
    {
        None,
        Reading,
        Writing
    };
    Direction direction = Direction::None;
    void Turn(Direction next);
};

} // namespace Tandrevel
