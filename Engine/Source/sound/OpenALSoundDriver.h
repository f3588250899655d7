#pragma once

#include "sound/SoundDriver.h"

#include <cstdint>
#include <set>
#include <string>

namespace Tandrevel
{

class OpenALListener;
class OpenALSound;

// The sound driver on one OpenAL device and context. Every group of OpenAL calls first makes its
// driver's context current (Select): names of sources and buffers repeat across devices, so a call
// on another driver's context would reach that driver's voices. Each operation checks for errors
// before it returns, so an error is raised by the call that caused it.
class OpenALSoundDriver : public SoundDriver
{
public:
    // Opaque ALCdevice and ALCcontext.
    void* device = nullptr;
    void* context = nullptr;
    // Everything this driver made that lives on: the driver's destruction detaches it (buffers
    // are deleted while the device is still open), and it goes on without sound.
    std::set<OpenALSound*> sounds;
    std::set<OpenALListener*> listeners;

    // A new driver on the default device (one reference), not made current; raises when no
    // device or context can be had.
    static OpenALSoundDriver* Create();
    // The same for GetCurrent, which must not stop the program: null after one warning line.
    static OpenALSoundDriver* OpenDefault();

    // Raises the pending error of the device (ALC) or, with null, of the current context (AL).
    static void CheckError(void* device);
    // Destructors cannot raise: the pending error, if any, becomes an error line.
    static void PrintError();
    // The message of an error code: "OpenAL: AL_INVALID_VALUE" and so on.
    static std::string ErrorText(int32_t code);

    ~OpenALSoundDriver() noexcept(false) override;
    std::string GetClassName() override;

    // Makes the driver's context current when it is not.
    void Select();

    void StopAll() override;
    void Activate() override;
    Listener* CreateListener() override;
    int32_t GetChannelCount() override;
    Channel* CreateChannel() override;
    Sound* CreateSound() override;
    Source* CreateSource() override;
    void Update() override;

protected:
    // A driver on a device the caller opened (the tests' loopback device), with the context
    // attributes given (zero-terminated pairs, or null); the driver closes the device. Raises
    // when no context can be made.
    OpenALSoundDriver(void* device, const int32_t* attributes);

private:
    OpenALSoundDriver(void* device, void* context);
    // The default device with standard error silenced, so that a failed open's library lines
    // never show; null on failure.
    static void* OpenDefaultDevice();
    // A context on the device, or null with the device closed.
    static void* CreateContext(void* device, const int32_t* attributes);
    // Steps of the update for one source.
    void UpdateSource(Source* source);
};

} // namespace Tandrevel
