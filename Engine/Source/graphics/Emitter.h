#pragma once

#include "core/AABB.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/Vec4.h"
#include "graphics/Particle.h"
#include "scene/Entity.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

class Surface;

// A particle effect: a fixed number of particles released in timed groups from a volume around
// the emitter, flying, fading and turning over their life, optionally bouncing off what the
// emitter's collision type collides with, and drawn as quads of one surface in world space.
//
// The generator (Math::NextRandom, through Math::Random) is used in a fixed order, so that plain
// code can follow a simulation draw for draw:
// - Reset first makes the missing particle records, each drawing its random rotation
//   (Random(360)), in index order;
// - then it shuffles the vertex blocks: for i from count - 1 down to 1, j is drawn from
//   NextRandom (as high * 32768 + low of two values when i >= 32768), drawn again while it is at
//   or above the largest multiple of i + 1 that fits below the range, taken modulo i + 1, and the
//   blocks of i and j swap;
// - each respawn draws the velocity spread (always three values, x, y, z), then the emission
//   shape's values (only those it uses: a, then b, then r, then its inline coordinates in x, y,
//   z order), then, unless rotation follows the velocity, the rotation.
class Emitter : public Entity
{
public:
    static constexpr int32_t MaxParticles = 65536;
    static constexpr int32_t MaxFrames = 1024;
    // What the emitters made under one budget hold between them: room for an emitter of the
    // largest count in a prefab's template and in one copy of it.
    static constexpr int64_t MaxBudgetParticles = 2 * int64_t(MaxParticles);
    // What an emitter's first draw adds to the process with the OpenGL driver (its buffers and
    // their records in the driver, measured at about 30 KB), which a scene load counts when it
    // makes the emitter (LoadBudget::Later).
    static constexpr int64_t DrawnBytes = 32768;

    // While a budget is open on a thread, the emitters made there (Create, and so every copy) and
    // the counts raised there (SetParticleCount) take their particles from it: past
    // MaxBudgetParticles an emitter is not made, or its count not changed, with an error line
    // naming the file. A scene file's read opens one, which the reads inside it share (the prefabs
    // it places and their copies, a map its scripts load). The file's name stays alive while its
    // budget is open.
    class Budget
    {
    public:
        explicit Budget(const std::string& file);
        ~Budget();
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;

    private:
        bool outermost;
    };

    // The world's emitter list, when the emitter was made in a world.
    Position emitterentry;
    bool inemitterlist = false;

    // A new emitter (one reference) under the parent, keeping its global place; null, making
    // nothing, without a graphics driver, for a count outside 0 to MaxParticles or past the open
    // budget.
    static Emitter* Create(int32_t particlecount = 10, Entity* parent = nullptr);
    // Whether the open budget (if any) holds more particles, without taking them; past it, the
    // budget's line is printed as for a refused emitter.
    static bool FitsParticles(int64_t more);

    Emitter();
    ~Emitter() noexcept(false) override;

    std::string GetClassName() override;
    void SetPosition(float x, float y, float z, bool global = false) override;
    using Entity::SetPosition;
    void UpdateTransform() override;
    void UpdateAABB(int32_t flags) override;
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
    // A copy copies the alpha and scale curves, and its first draw takes DrawnBytes; the
    // particles have a budget of their own.
    int64_t BudgetBytes() override;
    void SetMaterial(Material* material, bool recursive = false) override;
    using Entity::SetMaterial;
    void Draw(Camera* camera, bool recursive, bool sortedpass) override;

    // Setters that restart the particles end with Reset. A value outside its range changes
    // nothing; a getter given a mode outside 0 and 1 reads zeros.
    virtual void SetEmissionShape(int32_t shape);
    virtual int32_t GetEmissionShape();
    virtual void SetEmissionVolume(const Vec3& volume);
    virtual void SetEmissionVolume(float x, float y, float z);
    virtual Vec3 GetEmissionVolume();
    // Mode 0 the base velocity, 1 its spread, in the emitter's space.
    virtual void SetVelocity(float x, float y, float z, int32_t mode = 0);
    virtual Vec3 GetVelocity(int32_t mode = 0);
    virtual void SetAcceleration(float x, float y, float z);
    virtual Vec3 GetAcceleration();
    virtual void SetRotationSpeed(float speed);
    virtual float GetRotationSpeed();
    virtual void SetRotationByVelocityMode(bool mode);
    virtual bool GetRotationByVelocityMode();
    // 1 or more.
    virtual void SetReleaseQuantity(int32_t quantity);
    virtual int32_t GetReleaseQuantity();
    // Finite milliseconds, 0 or more.
    virtual void SetInterval(float interval);
    virtual float GetInterval();
    virtual void SetLoopMode(bool loop, bool autorelease = false);
    virtual bool GetLoopMode();
    // 0 to MaxParticles, within the open budget.
    virtual void SetParticleCount(int32_t count);
    virtual int32_t GetParticleCount();
    virtual void SetDuration(int32_t duration);
    virtual int32_t GetDuration();
    virtual void Pause();
    virtual void Play();
    virtual bool GetPaused();
    virtual void SetMaxScale(float x, float y);
    virtual void SetMaxScale(float scale);
    virtual Vec2 GetMaxScale();
    // An index outside the list reads 0.
    virtual float GetAlphaControlPointTime(int32_t index);
    virtual float GetScaleControlPointTime(int32_t index);
    virtual float GetAlphaControlPointValue(int32_t index);
    virtual float GetScaleControlPointValue(int32_t index);
    virtual int32_t CountAlphaControlPoints();
    virtual int32_t CountScaleControlPoints();
    virtual void ClearAlphaControlPoints();
    virtual void ClearScaleControlPoints();
    // Appended as given (neither sorted nor merged); a NaN time changes nothing.
    virtual void AddAlphaControlPoint(float time, float value);
    virtual float GetAlphaAtTime(float time);
    virtual void AddScaleControlPoint(float time, float value);
    virtual float GetScaleAtTime(float time);
    virtual void SetFacingDirection(float x, float y, float z);
    virtual Vec3 GetFacingDirection();
    // 1 to MaxFrames each.
    virtual void SetAnimationRows(int32_t rows);
    virtual int32_t GetAnimationRows();
    virtual void SetAnimationColumns(int32_t columns);
    virtual int32_t GetAnimationColumns();
    virtual void SetAnimationCycles(int32_t cycles);
    virtual int32_t GetAnimationCycles();
    // Restarts every particle from its release schedule.
    virtual void Reset();
    // One world update of every particle.
    virtual void Update();
    // r, g, b, a from 0 to 1; mode 0 the start colour, 1 the end colour.
    virtual void SetParticleColor(float r, float g, float b, float a, int32_t mode = 0);
    virtual Vec4 GetParticleColor(int32_t mode = 0);
    virtual void SetViewMode(int32_t mode);
    virtual int32_t GetViewMode();
    virtual void CopySettingsTo(Emitter* target, int32_t mode);

    Surface* GetSurface() const { return surface; }
    int32_t CountLiveParticles() const { return livecount; }
    const std::vector<Particle>& GetParticles() const { return particles; }

private:
    int32_t count = 0;
    std::vector<Particle> particles;
    std::vector<bool> live;
    int32_t livecount = 0;
    int32_t duration = 3000;
    int32_t emissionshape = 0;
    Surface* surface = nullptr;
    // Every quad's two texture sets hold the whole texture, as a draw with a 1 x 1 grid writes
    // them, so later such draws need not write them again.
    bool unitcoords = false;
    Vec3 velocity[2] = {Vec3(0.0f, 0.3f, 0.0f), Vec3()};
    Vec3 acceleration;
    bool updated = false;
    float rotationspeed = 0.0f;
    bool rotationbyvelocity = false;
    int32_t quantity = 1;
    float interval = 0.0f;
    bool loop = true;
    bool paused = false;
    bool autorelease = false;
    std::vector<Vec2> alphapoints;
    std::vector<Vec2> scalepoints;
    Vec2 particlescale = Vec2(1.0f, 1.0f);
    Vec4 hsv[2] = {Vec4(0, 0, 255, 1), Vec4(0, 0, 255, 1)};
    Vec4 rgba[2] = {Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1)};
    std::vector<Entity*> candidates;
    int32_t viewmode = 0;
    Vec3 facing = Vec3(0.0f, -1.0f, 0.0f);
    int32_t rows = 1;
    int32_t columns = 1;
    int32_t cycles = 1;
    Vec3 volume = Vec3(1.0f, 1.0f, 1.0f);

    // Whether the open budget (if any) holds more particles; one that does not says so.
    static bool TakeParticles(int64_t more);
    // Milliseconds between groups: count particles of quantity per group over the duration.
    static float Interval(double duration, double quantity, double count);
    static inline float CurveAt(const std::vector<Vec2>& points, float time);
    void Respawn(Particle& p);
    void PickSpawnPosition(Particle& p);
    void UpdateSpawnPosition(Particle& p);
    struct Ramps;
    void UpdateParticle(Particle& p, const Ramps& ramps);
    // The step of a particle that may hit the candidates gathered for this update.
    void MoveColliding(Particle& p, float sx, float sy, float sz);
    void DrawParticle(Particle& p, const Vec3& eye, bool writecoords);
    // The world box that holds every segment a particle tests in this update.
    AABB CollisionBox();
    static void GatherCandidate(Entity* entity, void* extra);
    // A new emitter of this count given the settings (mode 0 instance, 1 copy), the children when
    // recursive and its "Start" call when asked.
    Entity* Replicate(int32_t mode, bool recursive, bool callstart);
};

} // namespace Tandrevel
