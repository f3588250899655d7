#pragma once

#include "core/Bank.h"
#include "platform/Stream.h"

#include <cstring>

namespace Tandrevel
{

// The stream interface over a memory bank. Reads past the bank's end are errors; writes past
// it grow the bank.
class BankStream : public Stream
{
public:
    int32_t position = 0; // its own position in the bank; the file stream's one is unused
    Bank* bank = nullptr;
    bool own = false; // release the bank together with the stream

    ~BankStream() noexcept(false) override;
    std::string GetClassName() override;

    int32_t GetPos() override;
    void Seek(int32_t pos) override;
    int32_t GetSize() override;
    bool EOF() override;
    std::string ReadLine() override;
    // The file stream's rule for values, read straight from the bank: 0 without a move when
    // fewer bytes than the value's remain. Final and inline, so that a caller that holds a bank
    // stream reads without a call.
    int32_t ReadInt() final { return ReadValue<int32_t>(); }
    int16_t ReadShort() final { return ReadValue<int16_t>(); }
    uint16_t ReadUShort() final { return ReadValue<uint16_t>(); }
    uint32_t ReadUInt() final { return ReadValue<uint32_t>(); }
    uint64_t ReadULong() final { return ReadValue<uint64_t>(); }
    int64_t ReadLong() final { return ReadValue<int64_t>(); }
    float ReadFloat() final { return ReadValue<float>(); }
    double ReadDouble() final { return ReadValue<double>(); }
    void Read(void* destination, int32_t count) override;
    void Write(const void* source, int32_t count) override;

    static BankStream* Create(Bank* bank, bool own);

private:
    // One bounds check and a copy of the value's fixed width: the maps, models and scenes loaded
    // from memory read thousands of values through here.
    template <typename T> T ReadValue()
    {
        T value{};
        constexpr int32_t width = sizeof(T);
        if (bank->size - width < position)
            return value;
        std::memcpy(&value, bank->buffer + position, sizeof(T));
        position += width;
        return value;
    }
};

} // namespace Tandrevel
