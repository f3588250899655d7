#pragma once

#include "core/Vec3.h"
#include "core/Vec4.h"

#include <cstdint>

namespace Tandrevel
{

// Plain floats for the particle's vectors: each of the engine's vector objects carries an object
// header, which made a particle six times the size of its numbers and the update loop a walk
// through memory. They convert to and from the vector classes where those are needed.
struct ParticleVec3
{
    float x = 0, y = 0, z = 0;

    ParticleVec3() = default;
    ParticleVec3(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
    operator Vec3() const { return Vec3(x, y, z); }
};

struct ParticleVec4
{
    float x = 0, y = 0, z = 0, w = 0;

    ParticleVec4() = default;
    ParticleVec4(const Vec4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    operator Vec4() const { return Vec4(x, y, z, w); }
};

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
    ParticleVec3 position;
    ParticleVec3 spawnposition;
    ParticleVec3 spawnoffset;
    // World units per second.
    ParticleVec3 velocity;
    // Half the quad edge before scaling.
    float size = 0.1f;
    // Hue, saturation, value and alpha.
    ParticleVec4 color;
    float rotation = 0.0f;
    // Milliseconds lived while the emitter was paused.
    float pausedtime = 0.0f;
    // The particle's own starting angle, drawn when the record is made.
    float randomrotation = 0.0f;
};

} // namespace Tandrevel
