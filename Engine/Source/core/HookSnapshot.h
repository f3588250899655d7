#pragma once

#include "core/Object.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Tandrevel
{

// The functions an object has registered under one hook id, copied so that the hooks may add or
// remove hooks while they run. Objects carry few hooks: those stay off the heap.
class HookSnapshot
{
public:
    HookSnapshot(const Object* object, int32_t id)
    {
        if (!object->hooks)
            return;
        const Object::HookTable& table = *object->hooks;
        auto first = std::lower_bound(table.begin(), table.end(), id,
                                      [](const std::pair<int32_t, void*>& entry, int32_t key)
                                      { return entry.first < key; });
        auto last = first;
        while (last != table.end() && last->first == id)
            ++last;
        count = static_cast<size_t>(last - first);
        if (count > InlineCount)
        {
            heap.resize(count);
            functions = heap.data();
        }
        for (size_t i = 0; i < count; ++i)
            functions[i] = first[i].second;
    }
    HookSnapshot(const HookSnapshot&) = delete;
    HookSnapshot& operator=(const HookSnapshot&) = delete;

    size_t Size() const { return count; }
    void* operator[](size_t index) const { return functions[index]; }

private:
    static constexpr size_t InlineCount = 8;
    void* inlinefunctions[InlineCount];
    std::vector<void*> heap;
    void** functions = inlinefunctions;
    size_t count = 0;
};

} // namespace Tandrevel
