#pragma once

#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>

namespace Tandrevel
{

// One particle of an emitter: a plain record held by value in the emitter's array, which alone
// reads and writes it. It is alive while 0 < age < duration, waiting at or below 0 and finished
// at or above the duration.
struct Particle
{
    // The particle owns the surface's vertices 4 * block to 4 * block + 3.
    int32_t block = 0;
    // Milliseconds since release.
    float age = 0.0f;
    // World positions of the particle and of its release point; the release point also in the
    // emitter's space, so that waiting particles follow the emitter.
    Vec3 position;
    Vec3 spawnposition;
    Vec3 spawnoffset;
    // World units per second.
    Vec3 velocity;
    // Half the quad edge before scaling.
    float size = 0.1f;
    // Hue, saturation, value and alpha.
    Vec4 color = Vec4(0, 0, 0, 0);
    float rotation = 0.0f;
    // Milliseconds lived while the emitter was paused.
    float pausedtime = 0.0f;
    // The particle's own starting angle, drawn when the record is made.
    float randomrotation = 0.0f;
};

} // namespace Tandrevel
