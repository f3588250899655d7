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

// The byte source and sink that core's types read and write themselves through. Core sits below
// the file system, so it knows streams only by this interface; the platform's Stream implements
// it over files and BankStream over memory. Typed values are little-endian, with no gaps and no
// length prefixes.
class ByteStream : public Object
{
public:
    virtual int32_t GetPos() = 0;
    virtual void Seek(int32_t pos) = 0;
    virtual int32_t GetSize() = 0;
    virtual bool EOF() = 0;
    virtual uint8_t ReadUChar() = 0;
    virtual int32_t ReadInt() = 0;
    virtual int16_t ReadShort() = 0;
    virtual uint16_t ReadUShort() = 0;
    virtual uint32_t ReadUInt() = 0;
    virtual uint64_t ReadULong() = 0;
    virtual int64_t ReadLong() = 0;
    virtual float ReadFloat() = 0;
    virtual double ReadDouble() = 0;
    virtual std::string ReadString(int32_t maxlength = 0) = 0;
    virtual std::string ReadLine() = 0;
    virtual void Read(void* destination, int32_t count) = 0;
    virtual void Write(const void* source, int32_t count) = 0;
    virtual void WriteUChar(uint8_t value) = 0;
    virtual void WriteInt(int32_t value) = 0;
    virtual void WriteFloat(float value) = 0;
    virtual void WriteDouble(double value) = 0;
    virtual void WriteString(const std::string& text) = 0;
    virtual void WriteLine(const std::string& text) = 0;
    virtual void WriteUShort(uint16_t value) = 0;
};

} // namespace Tandrevel
