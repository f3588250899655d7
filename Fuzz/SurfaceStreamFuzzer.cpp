// The surface stream form: record counts, locations, sizes and indices are claims of the input.
// A record loads whole and consistent, or is refused with the surface left as it was.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Surface.h"
#include "core/Bank.h"
#include "platform/BankStream.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = new TestGraphicsDriver;
    (void)driver;
    FuzzInput::Folder();
    Bank* bank = Bank::Create(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(bank->buffer, data, size);
    Stream* stream = BankStream::Create(bank, true);
    Surface* surface = Surface::Create();
    try
    {
        surface->Deserialize(stream);
    }
    catch (const std::runtime_error& error)
    {
        std::string message = error.what();
        if (message != "Error: Invalid surface stream." && message != "Error: Illegal bank size.")
            std::abort();
        if (surface->CountVertices() != 0 || surface->CountIndices() != 0)
            std::abort();
    }
    // Whatever loaded agrees with itself: every index names a vertex, every array the count.
    for (int32_t i = 0; i < surface->CountIndices(); ++i)
        if (surface->GetIndiceVertex(i) >= surface->CountVertices())
            std::abort();
    if (surface->CountVertices() > 0)
    {
        int32_t last = surface->CountVertices() - 1;
        surface->GetVertexColor(last);
        surface->GetVertexTexCoords(last, 1);
        surface->GetVertexNormal(last);
        surface->GetVertexTangent(last);
        surface->GetVertexBinormal(last);
    }
    surface->Release();
    stream->Release();
    return 0;
}
