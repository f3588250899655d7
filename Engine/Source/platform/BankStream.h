#pragma once

#include "platform/Stream.h"

namespace Tandrevel
{

class Bank;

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
    // fewer bytes than the value's remain.
    int32_t ReadInt() override;
    int16_t ReadShort() override;
    uint16_t ReadUShort() override;
    uint32_t ReadUInt() override;
    uint64_t ReadULong() override;
    int64_t ReadLong() override;
    float ReadFloat() override;
    double ReadDouble() override;
    void Read(void* destination, int32_t count) override;
    void Write(const void* source, int32_t count) override;

    static BankStream* Create(Bank* bank, bool own);

private:
    template <typename T> T ReadValue();
};

} // namespace Tandrevel
