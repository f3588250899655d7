/*
 * Answers vertex buffer requests without a GPU, keeping the dirty flag and logging each request
 * with the array's location, such as "upload 2".
 */
#include "TestVertexArray.h"

#include "TestGraphicsDriver.h"

#include <string>

namespace Tandrevel
{

void TestVertexArray::Record(const char* what)
{
    // The cast gives null for a driver of another class, so such an array logs nothing but still
    // changes its flag.
    if (auto* test = dynamic_cast<TestGraphicsDriver*>(driver); test && test->recording)
        test->calls.push_back(std::string(what) + " " + std::to_string(location));
}

VertexArray* TestVertexArray::Copy()
{
    auto* copy = new TestVertexArray;
    CopyInto(copy);
    return copy;
}

void TestVertexArray::Upload()
{
    Record("upload");
    dirty = false;
}

void TestVertexArray::MarkDirty()
{
    Record("dirty");
    dirty = true;
}

void TestVertexArray::Enable(bool)
{
    Record("enable");
}

void TestVertexArray::Disable()
{
    Record("disable");
}

} // namespace Tandrevel
