/*
 * Wraps a standard recursive mutex; Lock blocks while another thread holds it.
 */
#include "platform/Mutex.h"

namespace Tandrevel
{

Mutex* Mutex::Create()
{
    return new Mutex;
}

std::string Mutex::GetClassName()
{
    return "Mutex";
}

void Mutex::Lock()
{
    lock.lock();
}

void Mutex::Unlock()
{
    lock.unlock();
}

} // namespace Tandrevel
