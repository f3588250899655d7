#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace Tandrevel
{

// The plain side of the draw benchmarks: per instance a matrix with its colour, appended as the
// engine's batches store an instance record (each matrix row's first three values, then that
// row's colour component) to the list of every surface the instance draws.
struct PlainInstance
{
    float matrix[16];
    float colour[4];
};

// count identity matrices moved to (x(i), 0, z(i)), all white.
template <class X, class Z> std::vector<PlainInstance> PlainInstances(int32_t count, X x, Z z)
{
    std::vector<PlainInstance> instances(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        PlainInstance& instance = instances[size_t(i)];
        for (int k = 0; k < 16; ++k)
            instance.matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
        instance.matrix[12] = x(i);
        instance.matrix[14] = z(i);
        for (float& c : instance.colour)
            c = 1.0f;
    }
    return instances;
}

// One frame's records in each list, emptied afterwards keeping their storage.
inline void AppendPlainRecords(const std::vector<PlainInstance>& instances, std::vector<std::vector<float>>& lists)
{
    for (const PlainInstance& instance : instances)
        for (std::vector<float>& list : lists)
            for (int row = 0; row < 4; ++row)
            {
                list.insert(list.end(), instance.matrix + row * 4, instance.matrix + row * 4 + 3);
                list.push_back(instance.colour[row]);
            }
    benchmark::DoNotOptimize(lists[0].data());
    for (std::vector<float>& list : lists)
        list.clear();
}

} // namespace Tandrevel
