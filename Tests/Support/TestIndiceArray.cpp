/*
 * Answers index buffer requests without a GPU: they change only the dirty flag and, through
 * Record, add a line such as "upload indices" to the driver's call list.
 */
#include "TestIndiceArray.h"

#include "TestGraphicsDriver.h"

#include <string>

namespace Tandrevel
{

void TestIndiceArray::Record(const char* what)
{
    // With recording off or a driver of another class, nothing is logged.
    if (auto* test = dynamic_cast<TestGraphicsDriver*>(driver); test && test->recording)
        test->calls.push_back(std::string(what) + " indices");
}

IndiceArray* TestIndiceArray::Copy()
{
    auto* copy = new TestIndiceArray;
    CopyInto(copy);
    return copy;
}

void TestIndiceArray::Upload()
{
    Record("upload");
    dirty = false;
}

void TestIndiceArray::MarkDirty()
{
    Record("dirty");
    dirty = true;
}

void TestIndiceArray::Enable(bool)
{
    Record("enable");
}

void TestIndiceArray::Disable()
{
    Record("disable");
}

} // namespace Tandrevel
