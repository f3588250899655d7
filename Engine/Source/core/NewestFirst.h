#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace Tandrevel
{

// A sequence read newest first that takes a new element first in constant time: it keeps its
// elements oldest first in one vector and is read backwards, so walks over it stay contiguous and
// adding the n-th element moves none of the others (a vector taking each first moved them all).
template <class T> class NewestFirst
{
public:
    using iterator = typename std::vector<T>::reverse_iterator;
    using const_iterator = typename std::vector<T>::const_reverse_iterator;

    iterator begin() { return items.rbegin(); }
    iterator end() { return items.rend(); }
    const_iterator begin() const { return items.rbegin(); }
    const_iterator end() const { return items.rend(); }
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    // The newest element, and the i-th counted from it.
    T& front() { return items.back(); }
    T& operator[](size_t i) { return items[items.size() - 1 - i]; }
    void push_front(const T& item) { items.push_back(item); }
    // Removes the element; only the newer ones move.
    void erase(iterator at) { items.erase(std::next(at).base()); }
    void swap(NewestFirst& other) { items.swap(other.items); }

private:
    std::vector<T> items;
};

} // namespace Tandrevel
