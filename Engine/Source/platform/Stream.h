#pragma once

#include "core/ByteStream.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Tandrevel
{

// The engine's byte stream over a file; BankStream gives the same interface over memory.
class Stream : public ByteStream
{
public:
    bool eof = false;
    FILE* file = nullptr;
    int32_t position = 0;
    int32_t mode = 0; // 1 read, 2 write, 3 read and write
    int32_t size = 0;

    ~Stream() noexcept(false) override;
    std::string GetClassName() override;

    int32_t GetPos() override;
    void Seek(int32_t pos) override;
    int32_t GetSize() override;
    bool EOF() override;
    uint8_t ReadUChar() override;
    int32_t ReadInt() override;
    int16_t ReadShort() override;
    uint16_t ReadUShort() override;
    uint32_t ReadUInt() override;
    uint64_t ReadULong() override;
    int64_t ReadLong() override;
    float ReadFloat() override;
    double ReadDouble() override;
    std::string ReadString(int32_t maxlength = 0) override;
    std::string ReadLine() override;
    void Read(void* destination, int32_t count) override;
    void Write(const void* source, int32_t count) override;
    void WriteUChar(uint8_t value) override;
    void WriteInt(int32_t value) override;
    void WriteFloat(float value) override;
    void WriteDouble(double value) override;
    void WriteString(const std::string& text) override;
    void WriteLine(const std::string& text) override;
    void WriteUShort(uint16_t value) override;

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
