/*
 * Creates listeners through the current sound driver, or without one when sound is off, and places
 * them in the scene; copying one yields null.
 */
#include "sound/Listener.h"

#include "sound/OpenALListener.h"
#include "sound/SoundDriver.h"

namespace Tandrevel
{

Listener* Listener::Create(Entity* parent)
{
    SoundDriver* current = SoundDriver::GetCurrent();
    // With a null driver the OpenAL listener still works as an entity and skips its OpenAL calls.
    Listener* listener = current ? current->CreateListener() : new OpenALListener(nullptr);
    if (parent)
        listener->SetParent(parent, false);
    listener->classcode = ListenerClass;
    listener->UpdateOctreeNode(false);
    return listener;
}

Listener::Listener(SoundDriver* driver) : driver(driver)
{
    SetCollisionType(0);
    classcode = ListenerClass;
}

std::string Listener::GetClassName()
{
    return "Listener";
}

Entity* Listener::Copy(bool, bool)
{
    return nullptr;
}

Entity* Listener::Instance(bool, bool)
{
    return nullptr;
}

} // namespace Tandrevel
