#include "TestBatch.h"

namespace Tandrevel
{

void TestBatch::Draw(Camera* camera, int32_t first)
{
    for (int32_t i = first; i < count; ++i)
        drawn.push_back({camera, GetRecord(i), entities[size_t(i)]});
}

} // namespace Tandrevel
