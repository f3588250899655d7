// The property declarations of a script component: "Script.name = value -- type" lines.
#include "FuzzInput.h"
#include "core/Bank.h"
#include "platform/BankStream.h"
#include "scripting/ComponentBase.h"

#include <cstring>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::Folder();
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(bank->buffer, data, size);
    BankStream* stream = BankStream::Create(bank, true);
    auto* base = new ComponentBase;
    base->ScanDeclarations(stream);
    base->Release();
    stream->Release();
    return 0;
}
