// Bank decompression: the recorded size and the zlib stream are both claims of the input.
#include "FuzzInput.h"
#include "core/Bank.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace Tandrevel;

namespace
{

Bank* BankOf(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(bank->buffer, data, size);
    return bank;
}

bool SameBytes(Bank* a, Bank* b)
{
    return a->size == b->size && (a->size == 0 || std::memcmp(a->buffer, b->buffer, a->size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::Folder();
    Bank* input = BankOf(data, size);
    try
    {
        // Damaged data gives no bank or an engine error, never more bytes than recorded.
        if (Bank* inflated = input->Decompress())
        {
            if (size >= 4 && inflated->size > input->PeekInt(0))
                std::abort();
            inflated->Release();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    // Whatever the bytes, compressing them gives them back.
    Bank* compressed = input->Compress();
    Bank* restored = compressed ? compressed->Decompress() : nullptr;
    if (!restored || !SameBytes(input, restored))
        std::abort();
    restored->Release();
    compressed->Release();
    input->Release();
    return 0;
}
