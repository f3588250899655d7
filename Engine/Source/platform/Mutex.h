#pragma once

#include "core/Object.h"

#include <mutex>

namespace Tandrevel
{

// A plain lock for worker threads. The thread that holds it may lock it again; each Lock
// needs its own Unlock.
class Mutex : public Object
{
public:
    static Mutex* Create();

    std::string GetClassName() override;
    virtual void Lock();
    virtual void Unlock();

private:
    std::recursive_mutex lock;
};

} // namespace Tandrevel
