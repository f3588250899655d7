#pragma once

namespace Tandrevel
{

class Object;

// A pointer to an engine object that takes no reference but watches the object: once the object
// is destroyed, the link reads null. Records that name objects they do not hold (pick results,
// events) keep their links so, since a script may read them long after the object went.
class WatchedLink
{
public:
    WatchedLink(Object* object = nullptr);
    WatchedLink(const WatchedLink& other);
    WatchedLink& operator=(const WatchedLink& other);
    WatchedLink& operator=(Object* object);
    ~WatchedLink();

    Object* Get() const { return object; }
    operator Object*() const { return object; }
    Object* operator->() const { return object; }

private:
    Object* object = nullptr;
    // The object's other links: the links that name one object form a list, whose first link the
    // table of watched objects keeps.
    WatchedLink* previous = nullptr;
    WatchedLink* next = nullptr;
    void Set(Object* object);
    // The deletion hook of a watched object.
    static void Forget(Object* object);
};

} // namespace Tandrevel
