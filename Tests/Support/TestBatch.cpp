/*
 * Records the instances from index first up to count, pairing each record with the entity at the
 * same index.
 */
#include "TestBatch.h"

#include <stdexcept>

namespace Tandrevel
{

void TestBatch::Draw(Camera* camera, int32_t first)
{
    for (int32_t i = first; i < count; ++i)
        drawn.push_back({camera, GetRecord(i), entities[size_t(i)]});
    if (raise)
        throw std::runtime_error("Error: test batch draw failed.");
}

} // namespace Tandrevel
