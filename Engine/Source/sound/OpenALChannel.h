#pragma once

#include "core/Vec3.h"
#include "sound/Channel.h"

#include <cstdint>

namespace Tandrevel
{

class OpenALSoundDriver;

// A voice on one OpenAL source object of its driver's context.
class OpenALChannel : public Channel
{
public:
    // The OpenAL source name.
    uint32_t name = 0;
    // The buffer bound last, 0 for none: a sound that deletes its buffer first detaches it from
    // every voice holding it, since OpenAL refuses to delete a buffer in use.
    uint32_t buffer = 0;

    // Generates the source; a refused one leaves the name 0.
    explicit OpenALChannel(OpenALSoundDriver* driver);
    ~OpenALChannel() noexcept(false) override;

    // Stops the voice first.
    void Free() override;
    void Bind(Source* source) override;
    // Stops the voice and takes its buffer away.
    void Detach();
    // Moves the voice to the engine's position.
    void Place(const Vec3& position);

private:
    OpenALSoundDriver* GetDriver();
};

} // namespace Tandrevel
