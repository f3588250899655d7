#pragma once

#include <cstddef>
#include <list>

namespace Tandrevel
{

// A list of pointers whose positions stay valid while others are inserted or erased, and which
// can be walked while the walk's callbacks change it: erasing the element a walk stands on moves
// that walk on to the next one, so a walk never visits an element that left the list during it
// and visits the others in their order. Elements inserted during a walk may or may not be
// visited (those at the front are not).
template <class T> class WalkList
{
public:
    using iterator = typename std::list<T*>::iterator;

    // A walk in progress. It registers itself with the list for its lifetime.
    class Walk
    {
    public:
        explicit Walk(WalkList& list) : list(list), position(list.items.begin()), next(list.walks)
        {
            list.walks = this;
        }
        ~Walk()
        {
            Walk** link = &list.walks;
            while (*link != this)
                link = &(*link)->next;
            *link = next;
        }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        // The element to visit next, or null at the end. Call Advance after visiting it.
        T* Current() { return position == list.items.end() ? nullptr : *position; }
        // Where the current element stands, for erasing it.
        iterator Position() const { return position; }
        void Advance()
        {
            if (!moved && position != list.items.end())
                ++position;
            moved = false;
        }

    private:
        friend class WalkList;
        WalkList& list;
        iterator position;
        Walk* next;
        // The element stood on was erased and the position already moved past it.
        bool moved = false;
    };

    WalkList() = default;
    WalkList(const WalkList&) = delete;
    WalkList& operator=(const WalkList&) = delete;

    iterator PushFront(T* item)
    {
        items.push_front(item);
        return items.begin();
    }
    iterator PushBack(T* item)
    {
        items.push_back(item);
        return std::prev(items.end());
    }
    void Erase(iterator position)
    {
        for (Walk* walk = walks; walk; walk = walk->next)
            if (walk->position == position)
            {
                ++walk->position;
                walk->moved = true;
            }
        items.erase(position);
    }
    void Clear()
    {
        while (!items.empty())
            Erase(items.begin());
    }

    // Orders the elements (a stable sort); positions and walks stay on their elements.
    template <class Compare> void Sort(Compare compare) { items.sort(compare); }

    size_t Size() const { return items.size(); }
    bool Empty() const { return items.empty(); }
    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    T* Front() { return items.front(); }

    // Calls function(element) for each element, in order, under the walk rules above.
    template <class Function> void ForEach(Function&& function)
    {
        Walk walk(*this);
        while (T* item = walk.Current())
        {
            function(item);
            walk.Advance();
        }
    }

private:
    std::list<T*> items;
    Walk* walks = nullptr;
};

} // namespace Tandrevel
