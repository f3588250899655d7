/*
 * Holds the part of a source that needs no audio library: its place in the driver's list, its
 * reference to a sound, and value checks. Construction links the source and destruction undoes it,
 * both skipped without a driver.
 */
#include "sound/Source.h"

#include "core/Debug.h"
#include "sound/Channel.h"
#include "sound/OpenALSource.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"

#include <cmath>

namespace Tandrevel
{

Source* Source::Create()
{
    if (SoundDriver* current = SoundDriver::GetCurrent())
        return current->CreateSource();
    return new OpenALSource(nullptr);
}

void Source::CheckLevel(float value)
{
    // NaN needs its own test, as NaN < 0 is false.
    if (std::isnan(value) || value < 0)
        Debug::Error("OpenAL: AL_INVALID_VALUE");
}

bool Source::Finite(const Vec3& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

void Source::CheckPosition(const Vec3& value)
{
    if (!Finite(value))
        Debug::Error("OpenAL: AL_INVALID_VALUE");
}

Source::Source(SoundDriver* driver) : driver(driver)
{
    if (driver)
        listentry = driver->sources.PushFront(this);
}

Source::~Source() noexcept(false)
{
    // Released before the driver test, since a source without a driver holds a reference too.
    if (sound)
        sound->Release();
    sound = nullptr;
    if (!driver)
        return;
    driver->sources.Erase(listentry);
    if (channel)
        channel->Channel::Free();
    channel = nullptr;
}

std::string Source::GetClassName()
{
    return "Source";
}

bool Source::OutOfRange()
{
    // Exactly at the limit is still in range: with range 10, distance 10 gives false.
    return range > 0 && driver && driver->listenerposition.DistanceToPoint(position) > range;
}

void Source::SetConeVolume(float) {}

void Source::SetConeAngles(float inner, float outer)
{
    coneangles = Vec2(inner, outer);
}

void Source::SetSound(Sound* newsound)
{
    if (newsound == sound)
        return;
    // The new sound is referenced and stored before the old one is released, so sound stays valid
    // throughout.
    if (newsound)
        newsound->AddRef();
    Sound* old = sound;
    sound = newsound;
    if (old)
        old->Release();
}

int32_t Source::GetState()
{
    return state;
}

void Source::SetVelocity(const Vec3&) {}

void Source::SetVelocity(float) {}

} // namespace Tandrevel
