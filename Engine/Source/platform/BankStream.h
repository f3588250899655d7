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
    void Read(void* destination, int32_t count) override;
    void Write(const void* source, int32_t count) override;

    static BankStream* Create(Bank* bank, bool own);
};

} // namespace Tandrevel
