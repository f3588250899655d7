/*
 * Simulates a pool of particles on the processor and writes them as quads into a vertex surface
 * when a camera draws the emitter. Most settings end in Reset, which sizes the pool, staggers the
 * ages and shuffles the vertex blocks; Update then ages, moves and recolours the particles and
 * refits the bounds, and Draw turns the result into quads facing one camera. A particle's age is
 * its state: at zero or below it waits, up to the duration it lives, and beyond that it is
 * finished until a looping emitter respawns it. While a particle budget is open on the thread, new
 * particles are counted against it.
 */
#include "graphics/Emitter.h"
#include "assets/Material.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Camera.h"
#include "graphics/ColorSpace.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "scene/LoadBudget.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Tandrevel
{

namespace
{

// One world update is a sixtieth of a second at speed 1.
constexpr double UpdateMilliseconds = 1000.0 / 60.0;

// Math::Lerp, inlined for the particle loop.
inline float Lerp(float a, float b, float t)
{
    return float((1.0 - t) * a + double(t) * b);
}

// A curve's value at a time, over any points with x and y: the walk remembers the last point at
// or before the time and stops at the first after it; a NaN time stops at the first point.
template <class Point> inline float CurveWalk(const Point* begin, const Point* end, float time)
{
    // An empty curve counts as a constant 1, so clearing the control points gives full alpha or
    // full size.
    if (begin == end)
        return 1.0f;
    const Point* remembered = nullptr;
    for (const Point* point = begin; point != end; ++point)
    {
        if (!(point->x <= time))
        {
            if (!remembered)
                return point->y;
            // The divisor is above zero, because the remembered point is at or before the time and
            // this one after it. With points (0, 0) and (1/6, 1), time 1/12 lies halfway and gives
            // 0.5.
            return Lerp(remembered->y, point->y, (time - remembered->x) / (point->x - remembered->x));
        }
        remembered = point;
    }
    // Past the last point its value holds; the pointer is set, since the loop has passed at least
    // one point.
    return remembered->y;
}

// A curve point in plain floats, so the particle loop walks 8 bytes a point.
struct CurvePoint
{
    float x, y;
};

// Rows 0 and 1 of Mat4::AlignToVector(f, 2), from f's components instead of through its angles
// and the matrices of their rotations: the yaw and the pitch enter only by their sines and
// cosines, which are these ratios. A vertical, zero or non-finite direction takes the matrix.
void FacingAxes(const Vec3& f, float (&x)[3], float (&y)[3])
{
    const float horizontal = std::sqrt(f.x * f.x + f.z * f.z);
    const float length = std::sqrt(horizontal * horizontal + f.y * f.y);
    if (horizontal > 0 && std::isfinite(length))
    {
        // For f = (1, 0, 0) the yaw has sine -1 and cosine 0 and the pitch is level, which gives x
        // = (0, 0, -1) and y = (0, 1, 0).
        const float sy = -f.x / horizontal, cy = f.z / horizontal;
        const float sp = -f.y / length, cp = horizontal / length;
        x[0] = cy, x[1] = 0, x[2] = sy;
        y[0] = -sp * sy, y[1] = cp, y[2] = sp * cy;
        return;
    }
    Mat4 m;
    m.AlignToVector(f, 2);
    for (int32_t i = 0; i < 3; ++i)
    {
        x[i] = m.rows[0][i];
        y[i] = m.rows[1][i];
    }
}

// The open budget of this thread: the file it names (null while none is open) and the particles
// taken from it.
thread_local const std::string* budgetfile = nullptr;
thread_local int64_t budgetparticles = 0;

} // namespace

// ---------------------------------------------------------------------------------------------
// Particle budgets

Emitter::Budget::Budget(const std::string& file) : outermost(!budgetfile)
{
    // A budget opened inside another one leaves the outer name and count alone, so nested loads
    // add up against the outermost file.
    if (!outermost)
        return;
    // The address is kept, not the text, so the string must outlive the budget.
    budgetfile = &file;
    budgetparticles = 0;
}

Emitter::Budget::~Budget()
{
    if (outermost)
        budgetfile = nullptr;
}

bool Emitter::FitsParticles(int64_t more)
{
    // Without an open budget there is no limit here, and a request for nothing or less fits as
    // well. A request that lands exactly on the limit is accepted.
    if (!budgetfile || more <= 0 || budgetparticles + more <= MaxBudgetParticles)
        return true;
    System::Print("Error: The emitters of \"" + *budgetfile + "\" would hold more than " +
                  std::to_string(MaxBudgetParticles) + " particles: " + std::to_string(more) +
                  " more are refused.");
    return false;
}

bool Emitter::TakeParticles(int64_t more)
{
    if (!FitsParticles(more))
        return false;
    // A shrinking emitter passes a negative amount, which succeeds but gives nothing back to the
    // budget.
    if (budgetfile && more > 0)
        budgetparticles += more;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

Emitter* Emitter::Create(int32_t particlecount, Entity* parent)
{
    if (particlecount < 0 || particlecount > MaxParticles)
    {
        System::Print("Error: Emitter particle count must be 0 to 65536.");
        return nullptr;
    }
    // Checked before the emitter exists, so that a failure leaves nothing under the parent.
    if (!GraphicsDriver::current)
    {
        System::Print("Graphics driver does not exist.");
        return nullptr;
    }
    Entity::CheckNesting(parent, 1);
    // Taken after the count and driver checks, so that a creation they refuse uses up none of the
    // budget.
    if (!TakeParticles(particlecount))
        return nullptr;
    LoadBudget::Later(DrawnBytes);
    Emitter* emitter = new Emitter;
    emitter->SetParent(parent, true);
    emitter->surface = GraphicsDriver::current->CreateSurface();
    emitter->count = particlecount;
    // Spaces the releases so that the whole pool goes out once in one particle lifetime.
    emitter->interval = Interval(emitter->duration, 1, particlecount);
    if (Material* material = Material::Load("Materials/Effects/default.mat"))
    {
        emitter->SetMaterial(material, false);
        material->Release();
    }
    // The default fade: alpha rises from 0 to 1 over the first sixth of the life, holds until two
    // thirds and falls back to 0 at the end.
    emitter->AddAlphaControlPoint(0.0f, 0.0f);
    emitter->AddAlphaControlPoint(1.0f / 6.0f, 1.0f);
    emitter->AddAlphaControlPoint(2.0f / 3.0f, 1.0f);
    emitter->AddAlphaControlPoint(1.0f, 0.0f);
    // Comes last because it spawns the particles from the parent's place, the count, the interval
    // and the curves, and fills the surface with their vertices.
    emitter->Reset();
    return emitter;
}

Emitter::Emitter()
{
    classcode = EmitterClass;
    SetCollisionType(0);
    SetShadowMode(0, false);
    SetOcclusionCullingMode(true, false);
    AddRenderableCount(1);
    shadowflag = true;
    // The flag records that the list entry is valid, so the destructor erases only an emitter that
    // was really listed.
    if (world)
    {
        emitterentry = world->emitters.PushFront(this);
        inemitterlist = true;
    }
}

Emitter::~Emitter() noexcept(false)
{
    if (inemitterlist)
    {
        world->emitters.Erase(emitterentry);
        inemitterlist = false;
    }
    if (Surface* held = surface)
    {
        // The member is cleared before the release, so that nothing run by it finds the surface
        // still attached.
        surface = nullptr;
        held->Release();
    }
}

std::string Emitter::GetClassName()
{
    return "Emitter";
}

Entity* Emitter::Copy(bool recursive, bool callstart)
{
    return Replicate(1, recursive, callstart);
}

Entity* Emitter::Instance(bool recursive, bool callstart)
{
    return Replicate(0, recursive, callstart);
}

int64_t Emitter::BudgetBytes()
{
    return Entity::BudgetBytes() + int64_t((alphapoints.size() + scalepoints.size()) * sizeof(Vec2)) + DrawnBytes;
}

Entity* Emitter::Replicate(int32_t mode, bool recursive, bool callstart)
{
    // Create charges the particle count to an open budget again, so a copy can be refused and come
    // back as null.
    Emitter* copy = Create(count, nullptr);
    if (!copy)
        return nullptr;
    CopySettingsTo(copy, mode);
    if (recursive)
        CopyKids(copy, mode, callstart);
    // Start is called last, when the copy already has its settings and, if asked for, its
    // children.
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

void Emitter::CopySettingsTo(Emitter* target, int32_t mode)
{
    if (!target || target == this)
        return;
    target->count = count;
    // The copied particles bring their random rotations along; the Reset at the end keeps those
    // but gives new ages, velocities and vertex blocks.
    target->particles = particles;
    target->live = live;
    target->livecount = livecount;
    target->duration = duration;
    target->emissionshape = emissionshape;
    target->rgba[0] = rgba[0];
    target->rgba[1] = rgba[1];
    if (surface)
    {
        // Drawing rewrites the vertices, so two emitters cannot share a surface. The copy gets its
        // own, and the one it was created with is released.
        Surface* copy = surface->Copy();
        if (target->surface)
            target->surface->Release();
        target->surface = copy;
    }
    target->velocity[0] = velocity[0];
    target->velocity[1] = velocity[1];
    target->acceleration = acceleration;
    target->rotationspeed = rotationspeed;
    target->rotationbyvelocity = rotationbyvelocity;
    target->quantity = quantity;
    target->interval = interval;
    target->loop = loop;
    target->paused = paused;
    target->particlescale = particlescale;
    target->alphapoints = alphapoints;
    target->scalepoints = scalepoints;
    target->hsv[0] = hsv[0];
    target->hsv[1] = hsv[1];
    target->viewmode = viewmode;
    target->volume = volume;
    // The copy takes the source's place first, so that its first cycle spawns where it stands.
    CopyTo(target, mode);
    target->Reset();
}

// ---------------------------------------------------------------------------------------------
// Settings

float Emitter::Interval(double duration, double quantity, double count)
{
    // In double, so that no product of ints overflows; no particles wait for ever.
    if (count == 0)
        return std::numeric_limits<float>::infinity();
    // With duration 2000 and 100 particles, a quantity of 1 gives 20 and a quantity of 5 gives
    // 100; either way the last group leaves within one duration.
    return static_cast<float>(duration * quantity / count);
}

void Emitter::SetEmissionShape(int32_t shape)
{
    emissionshape = shape;
    // Offsets already picked belong to the old shape, so the particles have to spawn again.
    Reset();
}

int32_t Emitter::GetEmissionShape()
{
    return emissionshape;
}

void Emitter::SetEmissionVolume(const Vec3& v)
{
    volume = v;
    Reset();
}

void Emitter::SetEmissionVolume(float x, float y, float z)
{
    SetEmissionVolume(Vec3(x, y, z));
}

Vec3 Emitter::GetEmissionVolume()
{
    return volume;
}

void Emitter::SetVelocity(float x, float y, float z, int32_t mode)
{
    if (mode != 0 && mode != 1)
        return;
    // Slot 0 is the base velocity and slot 1 the full width of a random spread centred on it. The
    // mode check above also keeps the index inside the array.
    velocity[mode] = Vec3(x, y, z);
    Reset();
}

Vec3 Emitter::GetVelocity(int32_t mode)
{
    return mode == 0 || mode == 1 ? velocity[mode] : Vec3();
}

void Emitter::SetAcceleration(float x, float y, float z)
{
    acceleration = Vec3(x, y, z);
    Reset();
}

Vec3 Emitter::GetAcceleration()
{
    return acceleration;
}

void Emitter::SetRotationSpeed(float speed)
{
    // Needs no reset: Update reads the speed afresh, in degrees per second, and works out the turn
    // from the age.
    rotationspeed = speed;
}

float Emitter::GetRotationSpeed()
{
    return rotationspeed;
}

void Emitter::SetRotationByVelocityMode(bool mode)
{
    rotationbyvelocity = mode;
}

bool Emitter::GetRotationByVelocityMode()
{
    return rotationbyvelocity;
}

void Emitter::SetReleaseQuantity(int32_t q)
{
    // Reset and Respawn divide by the quantity, so it must stay at 1 or more.
    if (q < 1)
        return;
    // The interval is worked out anew here, as it is for a new count or duration, so a value given
    // to SetInterval has to be set after these.
    interval = Interval(duration, q, count);
    quantity = q;
    Reset();
}

int32_t Emitter::GetReleaseQuantity()
{
    return quantity;
}

void Emitter::SetInterval(float value)
{
    // A negative interval would start later particles with a positive age, as if already released,
    // and a NaN or infinite one would spoil the ages.
    if (!std::isfinite(value) || value < 0)
        return;
    interval = value;
    Reset();
}

float Emitter::GetInterval()
{
    return interval;
}

void Emitter::SetLoopMode(bool mode, bool release)
{
    loop = mode;
    autorelease = release;
    // Switching the loop off resets nothing, so particles finish their run. With release set,
    // Update then gives up a reference once none is alive.
    if (loop)
        Reset();
}

bool Emitter::GetLoopMode()
{
    return loop;
}

void Emitter::SetParticleCount(int32_t n)
{
    // The range is tested first, so a refused count takes nothing from the budget. Only the growth
    // is charged: going from 100 to 150 takes 50.
    if (n < 0 || n > MaxParticles || !TakeParticles(int64_t(n) - count))
        return;
    interval = Interval(duration, quantity, n);
    count = n;
    Reset();
}

int32_t Emitter::GetParticleCount()
{
    return count;
}

void Emitter::SetDuration(int32_t d)
{
    interval = Interval(d, quantity, count);
    duration = d;
    Reset();
}

int32_t Emitter::GetDuration()
{
    return duration;
}

void Emitter::Pause()
{
    // Pausing stops the releases, not the motion. Waiting particles stand still in time, while
    // live ones fly on to their end and then wait.
    paused = true;
}

void Emitter::Play()
{
    paused = false;
}

bool Emitter::GetPaused()
{
    return paused;
}

void Emitter::SetMaxScale(float x, float y)
{
    particlescale = Vec2(x, y);
}

void Emitter::SetMaxScale(float scale)
{
    SetMaxScale(scale, scale);
}

Vec2 Emitter::GetMaxScale()
{
    return particlescale;
}

float Emitter::GetAlphaControlPointTime(int32_t index)
{
    return index >= 0 && size_t(index) < alphapoints.size() ? alphapoints[index].x : 0.0f;
}

float Emitter::GetScaleControlPointTime(int32_t index)
{
    return index >= 0 && size_t(index) < scalepoints.size() ? scalepoints[index].x : 0.0f;
}

float Emitter::GetAlphaControlPointValue(int32_t index)
{
    return index >= 0 && size_t(index) < alphapoints.size() ? alphapoints[index].y : 0.0f;
}

float Emitter::GetScaleControlPointValue(int32_t index)
{
    return index >= 0 && size_t(index) < scalepoints.size() ? scalepoints[index].y : 0.0f;
}

int32_t Emitter::CountAlphaControlPoints()
{
    return int32_t(alphapoints.size());
}

int32_t Emitter::CountScaleControlPoints()
{
    return int32_t(scalepoints.size());
}

void Emitter::ClearAlphaControlPoints()
{
    alphapoints.clear();
}

void Emitter::ClearScaleControlPoints()
{
    scalepoints.clear();
}

void Emitter::AddAlphaControlPoint(float time, float value)
{
    // The curve is walked in the order the points were added, so add them by rising time. A NaN
    // time would stop the walk and turn the interpolated value into NaN.
    if (!std::isnan(time))
        alphapoints.emplace_back(time, value);
}

float Emitter::GetAlphaAtTime(float time)
{
    return CurveAt(alphapoints, time);
}

void Emitter::AddScaleControlPoint(float time, float value)
{
    if (!std::isnan(time))
        scalepoints.emplace_back(time, value);
}

float Emitter::GetScaleAtTime(float time)
{
    return CurveAt(scalepoints, time);
}

float Emitter::CurveAt(const std::vector<Vec2>& points, float time)
{
    return CurveWalk(points.data(), points.data() + points.size(), time);
}

void Emitter::SetFacingDirection(float x, float y, float z)
{
    // Matters in view mode 2, where the quads face along this fixed direction instead of turning
    // to the camera.
    facing = Vec3(x, y, z).Normalize();
}

Vec3 Emitter::GetFacingDirection()
{
    return facing;
}

void Emitter::SetAnimationRows(int32_t value)
{
    // The lower limit keeps the frame arithmetic in DrawParticle from dividing by zero; a value
    // out of range leaves the old one in place.
    if (value >= 1 && value <= MaxFrames)
        rows = value;
}

int32_t Emitter::GetAnimationRows()
{
    return rows;
}

void Emitter::SetAnimationColumns(int32_t value)
{
    if (value >= 1 && value <= MaxFrames)
        columns = value;
}

int32_t Emitter::GetAnimationColumns()
{
    return columns;
}

void Emitter::SetAnimationCycles(int32_t value)
{
    if (value >= 1 && value <= MaxFrames)
        cycles = value;
}

int32_t Emitter::GetAnimationCycles()
{
    return cycles;
}

void Emitter::SetParticleColor(float r, float g, float b, float a, int32_t mode)
{
    if (mode != 0 && mode != 1)
        return;
    rgba[mode] = Vec4(r, g, b, a);
    // The particles blend in hue, saturation and value, so that form is kept next to the plain
    // colour the getter returns.
    const Vec3 c = RGBToHSV(255 * r, 255 * g, 255 * b);
    hsv[mode] = Vec4(c.x, c.y, c.z, a);
}

Vec4 Emitter::GetParticleColor(int32_t mode)
{
    return mode == 0 || mode == 1 ? rgba[mode] : Vec4(0, 0, 0, 0);
}

void Emitter::SetViewMode(int32_t mode)
{
    viewmode = mode;
}

int32_t Emitter::GetViewMode()
{
    return viewmode;
}

void Emitter::SetMaterial(Material* material, bool recursive)
{
    // Draw takes the material from the surface, so setting it on the entity alone would not change
    // what is drawn.
    if (surface)
        surface->SetMaterial(material);
    Entity::SetMaterial(material, recursive);
}

// ---------------------------------------------------------------------------------------------
// Transform and bounds

void Emitter::SetPosition(float x, float y, float z, bool global)
{
    Entity::SetPosition(x, y, z, global);
    // Has to follow the move itself, because the spawn places are worked out from the emitter's
    // new position.
    for (Particle& p : particles)
        UpdateSpawnPosition(p);
}

void Emitter::UpdateTransform()
{
    Entity::UpdateTransform();
    // Turning or scaling the emitter also shifts where the local spawn offsets land, so the
    // waiting particles are placed again.
    for (Particle& p : particles)
        UpdateSpawnPosition(p);
}

void Emitter::UpdateAABB(int32_t flags)
{
    // Once updated, the emitter keeps its global bounds around its live particles itself.
    if (flags == 0 || (updated && flags == GlobalAABB))
        return;
    Entity::UpdateAABB(flags);
}

// ---------------------------------------------------------------------------------------------
// Simulation

void Emitter::Reset()
{
    const size_t old = particles.size();
    particles.resize(size_t(count));
    // Only particles added by this call draw a new random rotation; the others keep theirs through
    // any number of resets.
    for (size_t i = old; i < particles.size(); ++i)
        particles[i].randomrotation = Math::Random(360.0f);
    live.assign(size_t(count), false);
    livecount = 0;
    // The vertex blocks in a uniform random order (the draw order until the next reset).
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    for (int32_t i = count - 1; i >= 1; --i)
    {
        // Values at or above the largest multiple of the bound are drawn again, so that each
        // remainder is equally likely. For i = 9 the bound is 10 and the limit 32760, which leaves
        // 3276 values for each of the ten slots. From i = 32768 on, two draws are joined, as one
        // no longer covers the bound.
        const int64_t bound = int64_t(i) + 1;
        const int64_t range = i >= 32768 ? int64_t(1) << 30 : 32768;
        const int64_t limit = range / bound * bound;
        int64_t value = 0;
        do
            value =
                i >= 32768 ? int64_t(Math::NextRandom()) * 32768 + Math::NextRandom() : Math::NextRandom();
        while (value >= limit);
        std::swap(order[size_t(i)], order[size_t(value % bound)]);
    }
    // The vertices are rebuilt only when their number changes; otherwise a reset keeps the
    // surface, and the next draw overwrites its positions. After a rebuild the flag falls, so that
    // the next draw writes the texture coordinates again.
    const bool rebuild = surface && surface->CountVertices() != 4 * count;
    if (rebuild)
    {
        surface->Clear();
        unitcoords = false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        // The order holds each index once, so each particle gets a block of its own.
        particles[size_t(order[size_t(i)])].block = i;
        Particle& p = particles[size_t(i)];
        // Groups of the release quantity share a start time. With quantity 5 and interval 100,
        // particles 0 to 4 start at age 0, 5 to 9 at -100 and 10 to 14 at -200.
        p.age = -static_cast<float>(std::floor(double(i) / quantity) * interval);
        // The age must be set before this call, which leaves an age of zero or less alone and
        // treats a positive one as a restart.
        Respawn(p);
        if (rebuild)
        {
            static const float corners[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
            for (const auto& uv : corners)
                surface->AddVertex(0, 0, 0, 0, 0, 0, uv[0], uv[1], 0, 0, 1, 1, 1, 0.5f);
            // Two triangles share the diagonal of the quad: particle block 1 uses vertices 4, 5, 6
            // and 6, 7, 4.
            surface->AddTriangle(4 * i, 4 * i + 1, 4 * i + 2);
            surface->AddTriangle(4 * i + 2, 4 * i + 3, 4 * i);
        }
    }
}

void Emitter::Respawn(Particle& p)
{
    Vec3 v = velocity[0];
    const Vec3& spread = velocity[1];
    // Half the spread falls on either side: a base of 2 with a spread of 1 gives 1.5 to 2.5.
    v.x += Math::Random(-spread.x * 0.5f, spread.x * 0.5f);
    v.y += Math::Random(-spread.y * 0.5f, spread.y * 0.5f);
    v.z += Math::Random(-spread.z * 0.5f, spread.z * 0.5f);
    p.velocity = v;
    p.color = hsv[0];
    PickSpawnPosition(p);
    p.position = p.spawnposition;
    if (p.age > 0)
    {
        // A restart keeps the particle's place in the release sequence, less its paused time.
        const double restart = double(duration) - double(count) * interval / quantity - p.pausedtime;
        p.age = restart > 0 ? 0.0f : static_cast<float>(restart);
        p.pausedtime = 0;
    }
    const float t = p.age / float(duration);
    p.color.w = GetAlphaAtTime(t);
    p.size = GetScaleAtTime(t) / 10;
    if (!rotationbyvelocity)
        p.rotation = Math::Random(0.0f, 360.0f);
    // The velocity is fixed in world space here, even for a particle still waiting, so a later
    // turn of the emitter moves its start but not its course.
    p.velocity = Transform::Vector(Vec3(p.velocity), this, nullptr);
}

void Emitter::PickSpawnPosition(Particle& p)
{
    Vec3 s;
    const Vec3& v = volume;
    // With an all-zero volume the offset stays zero, and the particle spawns at the emitter's own
    // position.
    if (!(v.x == 0 && v.y == 0 && v.z == 0))
        switch (emissionshape)
        {
        case 0:
        {
            // A box with the volume as half extents. Drawing x and y into locals fixes the order
            // of the random draws, which function arguments would leave open.
            const float x = Math::Random(-v.x, v.x);
            const float y = Math::Random(-v.y, v.y);
            s = Vec3(x, y, Math::Random(-v.z, v.z));
            break;
        }
        case 1:
        {
            // The three factors form a unit vector, so the points lie on the surface of an
            // ellipsoid with the volume as its radii.
            const float a = Math::Random(0.0f, 360.0f), b = Math::Random(0.0f, 360.0f);
            s = Vec3(v.x * Math::Cos(a) * Math::Cos(b), v.y * Math::Cos(a) * Math::Sin(b),
                     v.z * Math::Sin(a));
            break;
        }
        case 2:
        {
            // The extra cosine pulls points in from the rim, so this fills an upright cylinder,
            // while the next shape uses its wall alone.
            const float a = Math::Random(0.0f, 360.0f), b = Math::Random(0.0f, 360.0f);
            s = Vec3(v.x * Math::Cos(a) * Math::Cos(b), Math::Random(-v.y, v.y),
                     v.z * Math::Cos(a) * Math::Sin(b));
            break;
        }
        case 3:
        {
            const float b = Math::Random(0.0f, 360.0f);
            s = Vec3(v.x * Math::Sin(b), Math::Random(-v.y, v.y), v.z * Math::Cos(b));
            break;
        }
        case 4:
        {
            const float a = Math::Random(0.0f, 360.0f), b = Math::Random(0.0f, 360.0f);
            // A ring lying flat: x is the radius of the ring, z the tube's sideways radius and y
            // its height. A volume of (4, 1, 1) reaches from 3 to 5 units out.
            const float ring = v.x + v.z * Math::Cos(b);
            s = Vec3(ring * Math::Cos(a), v.y * Math::Sin(b), ring * Math::Sin(a));
            break;
        }
        case 5:
        {
            // The wall of a cone with its tip at the emitter: r = 0 is the tip, and r = -1 is the
            // full-width rim at -y.
            const float b = Math::Random(0.0f, 360.0f), r = Math::Random(-1.0f, 0.0f);
            s = Vec3(v.x * r * Math::Sin(b), v.y * r, v.z * r * Math::Cos(b));
            break;
        }
        default:
            break;
        }
    // Kept in local space, so that UpdateSpawnPosition can place a waiting particle again after
    // the emitter moves.
    p.spawnoffset = s;
    p.spawnposition = Transform::Vector(s, this, nullptr) + GetPosition(true);
    p.position = p.spawnposition;
}

void Emitter::UpdateSpawnPosition(Particle& p)
{
    // Waiting particles follow the emitter; live ones fly on where they were released.
    if (p.age > 0)
        return;
    p.spawnposition = Transform::Vector(Vec3(p.spawnoffset), this, nullptr) + GetPosition(true);
    p.position = p.spawnposition;
}

// Apart from the particle loop, so that its pick records and their frame stay out of the loop's.
void Emitter::MoveColliding(Particle& p, float sx, float sy, float sz)
{
    // Very short steps are skipped whole, without moving the particle; the negated test sends a
    // NaN length the same way.
    if (!(std::sqrt(sx * sx + sy * sy + sz * sz) > 0.0001f))
        return;
    // The field alone: the emitter must not hit itself, and its octree place does not
    // depend on the mode.
    const int32_t mode = pickmode;
    pickmode = 0;
    const Vec3 step(sx, sy, sz);
    const Vec3 from = p.position;
    Vec3 end = from + step, normal;
    bool hit = false;
    PickInfo info;
    // Each hit pulls the end of the sweep back to the hit point, so later candidates count only if
    // they are nearer and the closest normal is left.
    for (Entity* candidate : candidates)
        if (candidate->Pick(from, end, info, p.size, true, true, collisiontype))
        {
            end = info.position;
            normal = info.normal;
            hit = true;
        }
    pickmode = mode;
    // After a hit the particle stays put for this update and sets off at half speed in the next.
    // Falling at (0, -4, 0) onto a level floor, it leaves at (0, 2, 0).
    if (hit)
        p.velocity = Vec3(p.velocity).Reflect(normal) * 0.5f;
    else
        p.position = from + step;
}

// What every particle's step reads, worked out once per update and held in locals the loop's
// stores cannot alias: the ends of the colour and rotation ramps in double (Math::Lerp's
// conversions of the ends for every particle cost more than its sums), the curves in plain floats,
// and the emitter's settings.
struct Emitter::Ramps
{
    struct Ends
    {
        double from, to;
        // Math::Lerp(from, to, t), given t and 1 - t in double.
        float At(double t, double rest) const { return float(rest * from + t * to); }
    };
    Ends hue, saturation, value, rotation;
    std::vector<CurvePoint> alpha, scale;
    float duration, factor, step, ax, ay, az;
    bool loop, paused, colliding, rotationbyvelocity;

    explicit Ramps(const Emitter& e)
    {
        // The hue takes the short way round.
        const float from = e.hsv[0].x, to = e.hsv[1].x, diff = to - from;
        // Going from 350 to 10 runs from 350 to 370, and from 10 to 350 runs from 370 down to 350.
        // UpdateParticle brings results above 360 back into range.
        hue = std::fabs(diff) < 180 ? Ends{from, to}
              : diff >= 0           ? Ends{double(from + 360), to}
                                    : Ends{from, double(to + 360)};
        saturation = {e.hsv[0].y, e.hsv[1].y};
        value = {e.hsv[0].z, e.hsv[1].z};
        // The whole turn over one life: 2000 ms at 90 degrees per second ends at 180 degrees.
        rotation = {0.0, double(float(e.duration) * e.rotationspeed / 1000)};
        for (const Vec2& point : e.alphapoints)
            alpha.push_back({point.x, point.y});
        for (const Vec2& point : e.scalepoints)
            scale.push_back({point.x, point.y});
        duration = float(e.duration);
        const float speed = Time::GetSpeed();
        // Velocities are per second and ages in milliseconds, so motion is scaled by a sixtieth
        // and ages grow by about 16.67 per update at speed 1.
        factor = speed / 60.0f;
        step = static_cast<float>(speed * UpdateMilliseconds);
        ax = e.acceleration.x;
        ay = e.acceleration.y;
        az = e.acceleration.z;
        loop = e.loop;
        paused = e.paused;
        colliding = e.collisiontype != 0;
        rotationbyvelocity = e.rotationbyvelocity;
    }

    float Alpha(float t) const { return CurveWalk(alpha.data(), alpha.data() + alpha.size(), t); }
    float Scale(float t) const { return CurveWalk(scale.data(), scale.data() + scale.size(), t); }
};

inline void Emitter::UpdateParticle(Particle& p, const Ramps& r)
{
    const float d = r.duration;
    // Without looping a finished particle is left past its duration, where it is neither moved nor
    // drawn.
    if (p.age > d && r.loop)
        Respawn(p);
    if (p.age > 0 && p.age < d)
    {
        // Plain floats in the hot loop: the vector classes' temporaries cost more than the sums.
        const float f = r.factor;
        ParticleVec3& v = p.velocity;
        // The velocity changes before the step is taken from it; CollisionBox counts on this when
        // it adds one update of acceleration to the speed.
        v.x += r.ax * f;
        v.y += r.ay * f;
        v.z += r.az * f;
        const float sx = v.x * f, sy = v.y * f, sz = v.z * f;
        if (!r.colliding)
        {
            p.position.x += sx;
            p.position.y += sy;
            p.position.z += sz;
        }
        else
            MoveColliding(p, sx, sy, sz);
        const float t = p.age / d;
        const double dt = t, rest = 1.0 - dt;
        float hue = r.hue.At(dt, rest);
        // Below 720 one subtraction gives the remainder exactly, without the division.
        if (hue > 360)
            hue = hue < 720 ? hue - 360 : static_cast<float>(Math::Mod(hue, 360.0));
        p.color.x = hue;
        p.color.y = r.saturation.At(dt, rest);
        p.color.z = r.value.At(dt, rest);
        p.color.w = r.Alpha(t);
        // When rotation follows the velocity, DrawParticle works the angle out instead, since it
        // depends on the camera.
        if (!r.rotationbyvelocity)
            p.rotation = r.rotation.At(dt, rest) + p.randomrotation;
    }
    if (!r.paused || p.age > 0)
        p.age += r.step;
    // Counts the same step that was just added to the age, so that Respawn can take the paused
    // part off again.
    if (r.paused && p.age > 0)
        p.pausedtime += r.step;
}

AABB Emitter::CollisionBox()
{
    // The last update's particles, the emission volume and the longest step any particle can
    // take now, with the sweep's radius.
    const Vec3 reach(std::fabs(volume.x) + std::fabs(volume.z), std::fabs(volume.y),
                     std::fabs(volume.x) + std::fabs(volume.z));
    AABB box = Transform::AABB(AABB(-reach.x, -reach.y, -reach.z, reach.x, reach.y, reach.z), this, nullptr);
    if (updated && livecount > 0)
    {
        box.min = Math::Min(box.min, globalaabb.min);
        box.max = Math::Max(box.max, globalaabb.max);
    }
    const float speed = Time::GetSpeed();
    const Vec3 scale = GetScale(true);
    // An upper limit for particles that respawn during this update; the loop below adds the speeds
    // of those already flying.
    float fastest =
        (velocity[0].Length() + velocity[1].Length()) * std::max({scale.x, scale.y, scale.z, 1.0f});
    float size = 0;
    for (const Particle& p : particles)
    {
        fastest = std::max(fastest, Vec3(p.velocity).Length());
        size = std::max(size, std::fabs(p.size));
    }
    // At speed 1, with no acceleration, a fastest particle of 60 units per second adds one unit,
    // plus the largest sweep radius.
    const float grow = (fastest + acceleration.Length() * speed / 60.0f) * speed / 60.0f + size;
    box.min = box.min - grow;
    box.max = box.max + grow;
    box.Update();
    return box;
}

void Emitter::GatherCandidate(Entity* entity, void* extra)
{
    auto* emitter = static_cast<Emitter*>(extra);
    // Without a physics driver no candidate is taken, and the particles pass through everything.
    if (entity != emitter && emitter->physicsdriver &&
        emitter->physicsdriver->GetCollisionResponse(emitter->collisiontype, entity->GetCollisionType()) ==
            Collision::Collide)
        emitter->candidates.push_back(entity);
}

void Emitter::Update()
{
    const Vec3 position = GetPosition(true);
    // From here on UpdateAABB leaves the global box to this method.
    updated = true;
    // Once the last live particle of a paused emitter has ended, the pool is put back to its
    // starting ages, so that Play begins a fresh release sequence.
    if (paused && livecount == 0)
        Reset();
    else
    {
        candidates.clear();
        // Gathered once for the whole update, so that a particle tests a short list instead of
        // searching the world itself.
        if (collisiontype != 0 && world)
            world->ForEachEntityInAABBDo(CollisionBox(), GatherCandidate, this);
        // The bounds hold the live particles, or the emitter's own place when none is alive.
        const Ramps ramps(*this);
        const float d = ramps.duration;
        const float scalex = std::fabs(scale.x * particlescale.x),
                    scaley = std::fabs(scale.y * particlescale.y);
        // The quad as drawn: its half diagonal, and the forward shift of rotation by velocity.
        const auto reach = [&](float age)
        {
            const float size = std::fabs(ramps.Scale(age / d) / 10);
            const float w = size * scalex, h = size * scaley;
            return std::sqrt(w * w + h * h) + (ramps.rotationbyvelocity ? w : 0.0f);
        };
        // With at most one scale point every particle has the same size.
        const bool steady = ramps.scale.size() <= 1;
        const float steadyreach = steady ? reach(0) : 0.0f;
        bool any = false;
        float lo[3] = {position.x, position.y, position.z}, hi[3] = {position.x, position.y, position.z};
        for (size_t i = 0; i < particles.size(); ++i)
        {
            Particle& p = particles[i];
            UpdateParticle(p, ramps);
            if (p.age > 0 && p.age < d)
            {
                // The count changes only together with a flag, so it equals the number of set
                // flags.
                if (!live[i])
                {
                    live[i] = true;
                    ++livecount;
                }
                const float s = steady ? steadyreach : reach(p.age);
                const float at[3] = {p.position.x, p.position.y, p.position.z};
                for (int32_t k = 0; k < 3; ++k)
                {
                    // The first live particle replaces the emitter's own position, which would
                    // otherwise stretch the box back to the emitter.
                    lo[k] = any ? std::min(lo[k], at[k] - s) : at[k] - s;
                    hi[k] = any ? std::max(hi[k], at[k] + s) : at[k] + s;
                }
                any = true;
            }
            else if ((p.age <= 0 || p.age > d) && live[i])
            {
                live[i] = false;
                --livecount;
            }
        }
        // These are plain pointers gathered for this update, so they must not be kept until the
        // next.
        candidates.clear();
        globalaabb.min = Vec3(lo[0], lo[1], lo[2]);
        globalaabb.max = Vec3(hi[0], hi[1], hi[2]);
        globalaabb.Update();
        InvalidateRecursiveAABB();
        // Follows the new box, because the octree place has to fit the bounds just worked out.
        UpdateOctreeNode(false);
    }
    // Stands at the very end because the release may destroy the emitter. With none alive yet, it
    // goes at once, even if particles are still waiting.
    if (autorelease && !loop && livecount == 0)
        Release();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void Emitter::DrawParticle(Particle& p, const Vec3& eye, bool writecoords)
{
    static const float unit[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const bool whole = rows == 1 && columns == 1;
    const auto unitquad = [&](int32_t base)
    {
        for (int32_t k = 0; k < 4; ++k)
        {
            surface->SetVertexTexCoords(base + k, unit[k][0], unit[k][1], 0);
            surface->SetVertexTexCoords(base + k, unit[k][0], unit[k][1], 1);
        }
    };
    const float d = float(duration);
    const int32_t base = 4 * p.block;
    // The surface keeps four vertices for each particle, so one that is not alive folds into a
    // single point and covers nothing.
    if (!(p.age > 0 && p.age < d))
    {
        for (int32_t k = 0; k < 4; ++k)
            surface->SetVertexPosition(base + k, 0, 0, 0);
        // Draw marks the coordinates as written for the whole surface, so they are needed here
        // too; a particle released later would otherwise show without them.
        if (whole && writecoords)
            unitquad(base);
        return;
    }
    // Read from the curve at the current age; p.size keeps the value from the respawn and serves
    // as the collision radius.
    const float size = GetScaleAtTime(p.age / d) / 10;
    const float w = size * scale.x * particlescale.x;
    const float h = size * scale.y * particlescale.y;
    Vec3 f;
    // Mode 0 turns the quad fully to the eye. Mode 1 looks from the particle's own height, so the
    // quad stays upright. Another mode leaves f without a direction.
    if (viewmode == 0)
        f = (Vec3(p.position) - eye).Normalize();
    else if (viewmode == 1)
        f = (Vec3(p.position) - Vec3(eye.x, p.position.y, eye.z)).Normalize();
    else if (viewmode == 2)
        f = facing.Normalize();
    // The quad's axes and centre.
    float ax[3], ay[3], at[3] = {p.position.x, p.position.y, p.position.z};
    if (rotationbyvelocity)
    {
        Mat4 m;
        m.AlignToVector(f, 2);
        const Vec3 n = Vec3(p.velocity).Normalize();
        // The centre moves forward by w along the flight; Update allows for this shift in its
        // bounds.
        m.rows[3] = Vec4(p.position.x + w * n.x, p.position.y + w * n.y, p.position.z + w * n.z, 1);
        const Vec3 v = Transform::Vector(n, Mat4(), m).Normalize();
        // The velocity is measured in the quad's own plane. Along its x axis the angle is 0 - 90,
        // which turns the quad's upward side towards the flight.
        p.rotation = Math::ATan2(v.y, v.x) - 90;
        for (int32_t i = 0; i < 3; ++i)
        {
            ax[i] = m.rows[0][i];
            ay[i] = m.rows[1][i];
            at[i] = m.rows[3][i];
        }
    }
    else
        FacingAxes(f, ax, ay);
    const float c = Math::Cos(p.rotation), s = Math::Sin(p.rotation);
    static const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    const Vec3 rgb = HSVToRGB(p.color.x, p.color.y, p.color.z);
    for (int32_t k = 0; k < 4; ++k)
    {
        const float x = signs[k][0] * w, y = signs[k][1] * h;
        // The corner is turned within the quad's plane before it goes onto the axes: at 90 degrees
        // (w, h) becomes (-h, w).
        const float cx = x * c - y * s, cy = x * s + y * c;
        surface->SetVertexPosition(base + k, ax[0] * cx + ay[0] * cy + at[0], ax[1] * cx + ay[1] * cy + at[1],
                                   ax[2] * cx + ay[2] * cy + at[2]);
        surface->SetVertexColor(base + k, rgb.x, rgb.y, rgb.z, p.color.w);
    }
    if (whole)
    {
        if (writecoords)
            unitquad(base);
        return;
    }
    // The frame grid, computed in floating point so that no product or conversion overflows.
    const double R = rows, C = columns, Y = cycles;
    // With 2 rows, 4 columns and one cycle, half the life gives 0.5: column 4 mod 4 = 0 and row 1,
    // the fifth of eight frames.
    const double fraction = Y * p.age / d;
    int32_t column = Math::ToInt(Math::Mod(fraction * C * R, C));
    int32_t row = Math::ToInt(fraction * R);
    auto corners = [&](int32_t col, int32_t rw, int32_t set)
    {
        const float u = float(col / C), v = float(rw / R), du = float(1 / C), dv = float(1 / R);
        const float uv[4][2] = {{u + du, v}, {u + du, v + dv}, {u, v + dv}, {u, v}};
        for (int32_t k = 0; k < 4; ++k)
            surface->SetVertexTexCoords(base + k, uv[k][0], uv[k][1], set);
    };
    corners(column, row, 0);
    // The time one frame is shown: 2000 ms over those eight frames gives 250.
    const double frame = d / (R * C * Y);
    if (surface->material && surface->material->GetShader(0))
    {
        // How far the current frame has run towards the next, carried in the normal's x. At age
        // 1100 it is 100 / 250 = 0.4.
        const float blend = float(Math::Mod(p.age, frame) / frame);
        for (int32_t k = 0; k < 4; ++k)
            surface->SetVertexNormal(base + k, blend, 0, 0);
    }
    // The second coordinate set holds the next frame, except that the last frame of a single cycle
    // repeats itself instead of blending back to the first. At age 900 column 3 is followed by
    // column 0, and 1150 / 2000 * 2 moves the row on to 1.
    if (!(column == columns - 1 && row == rows - 1 && cycles <= 1))
    {
        column = Math::ToInt(Math::Mod(column + 1, C));
        row = Math::ToInt((p.age + frame) * Y / d * R);
    }
    corners(column, row, 1);
}

void Emitter::Draw(Camera* camera, bool recursive, bool sortedpass)
{
    if (!camera || !surface)
        return;
    Material* material = surface->material;
    if (!sortedpass && material && material->GetSortMode() && !camera->islight)
    {
        // The reference keeps the emitter alive while it stands in the camera's list.
        AddRef();
        // The emitter is sorted as a whole by the distance of its origin, and its quads are
        // written when the sorted pass calls Draw again.
        camera->sortedlist.push_back(
            {this, surface, (camera->GetPosition(true) - GetPosition(true)).Length()});
        Entity::Draw(camera, recursive, sortedpass);
        return;
    }
    const Vec3 eye = camera->GetPosition(true);
    const bool whole = rows == 1 && columns == 1, writecoords = !(whole && unitcoords);
    // The quads depend on the eye, so they are written again for each camera that gets this far.
    for (Particle& p : particles)
        DrawParticle(p, eye, writecoords);
    // Set after the loop, so that later draws can skip the coordinates; with a frame grid it stays
    // false, because they change with age.
    unitcoords = whole;
    if (Batch* batch = surface->batches[camera->islight ? 1 : 0])
    {
        // Outside the sorted pass the batch is queued as models queue theirs: drawing at once
        // here would come before the frame has set up its projection and cleared its buffers.
        if (sortedpass)
            batch->DrawInstance(camera, Mat4(), color[0], this);
        else
            batch->Add(camera, Mat4(), color[0], this);
    }
    // Skipped in the sorted pass, because the children were already visited when the emitter was
    // queued.
    if (!sortedpass)
        Entity::Draw(camera, recursive, sortedpass);
}

} // namespace Tandrevel
