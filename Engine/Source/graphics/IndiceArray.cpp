/*
 * Keeps the CPU block of a surface's indices and the share of the driver's video memory count that
 * belongs to it.
 */
#include "graphics/IndiceArray.h"

#include "core/Bank.h"
#include "graphics/GraphicsDriver.h"

namespace Tandrevel
{

IndiceArray::IndiceArray() : data(Bank::Create(0))
{
}

IndiceArray::~IndiceArray()
{
    Account(0);
    data->Release();
}

void IndiceArray::Account(int32_t bytes)
{
    // Only the difference is added: going from 600 to 400 bytes takes 200 off the driver's count.
    if (driver)
        driver->videomemoryusage += int64_t(bytes) - uploadedbytes;
    uploadedbytes = bytes;
}

void IndiceArray::CopyInto(IndiceArray* copy)
{
    copy->data->Release();
    copy->data = data->Copy();
    copy->driver = driver;
    copy->dirty = true;
}

void IndiceArray::Clear()
{
    data->Resize(0);
}

void IndiceArray::Write(ByteStream*)
{
}

void IndiceArray::Read(ByteStream*)
{
}

} // namespace Tandrevel
