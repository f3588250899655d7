/*
 * Runs the engine's emitter beside a plain reimplementation of its rules and compares the two
 * particle by particle. Both sides draw from generators with the same seed, so the plain code must
 * make the same draws in the same order; a single extra or missing draw shifts the values after
 * it. For each row of the table both sides are set up, reseeded, reset and stepped together, with
 * comparisons after 1, 10, 100, 300 and 600 updates. The plain side takes its transform, interval
 * and time speed from the engine, so the test covers the particle rules and not those inputs.
 */
#include "FakeClock.h"
#include "WorldFixture.h"

#include "core/Math.h"
#include "graphics/ColorSpace.h"
#include "graphics/Emitter.h"
#include "platform/Time.h"
#include "scene/Pivot.h"

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace Tandrevel
{

namespace
{

// The generator's own copy, so that the simulation below follows the emitter draw for draw.
struct PlainGenerator
{
    uint32_t state = 1;
    int32_t Next()
    {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. Bits 16 to 30 are
        // handed out, 0 to 32767: from state 1 the new state is 2745024 and the result 41.
        state = state * 214013u + 2531011u;
        return int32_t((state >> 16) & 0x7FFF);
    }
    // A draw of 0 gives min and one of 32767 gives max. An empty range still uses up a draw, which
    // is why zero spreads are not skipped below.
    float Random(float min, float max) { return (max - min) * (float(Next()) / 32767.0f) + min; }
};

float Deg(float angle)
{
    return float(double(angle) * 3.14159265358979323846 / 180.0);
}

// Straight lines between points in order of time; before the first point its value holds, after
// the last point the last one's, and no points at all give 1. With the default alphas, t = 1/12
// lies halfway between (0, 0) and (1/6, 1) and gives 0.5.
float Curve(const std::vector<std::pair<float, float>>& points, float t)
{
    if (points.empty())
        return 1;
    const std::pair<float, float>* last = nullptr;
    for (const auto& point : points)
    {
        // The previous point is at or before t and this one is after it, so the divisor can't be
        // zero, even with two points at the same time.
        if (point.first > t)
            return last ? last->second +
                              (point.second - last->second) * (t - last->first) / (point.first - last->first)
                        : point.second;
        last = &point;
    }
    return last->second;
}

float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// What an emitter of the table is set to.
struct Case
{
    // The table fills these fields by position and leaves the rest at their defaults, so a new
    // field belongs at the end unless the rows are changed too.
    const char* name;
    int32_t count = 10;
    int32_t shape = 0;
    Vec3 volume = Vec3(1, 1, 1);
    // Full width of the random part of the velocity: 2 means from -1 to 1.
    Vec3 spread = Vec3();
    Vec3 acceleration = Vec3();
    float rotationspeed = 0;
    bool byvelocity = false;
    // How many particles share one release time.
    int32_t quantity = 1;
    bool loop = true;
    bool pausing = false;
    bool halfspeed = false;
    bool parented = false;
};

// A plain struct-of-arrays simulation of one emitter, from the emitter's rules.
struct PlainEmitter
{
    PlainGenerator random;
    Case settings;
    // Not owned; asked only for its matrix and position.
    Emitter* engine = nullptr;
    float interval = 0;
    // Milliseconds. The test never sets the duration, the base velocity or the alpha curve on the
    // engine, so the values here must equal the emitter's defaults.
    int32_t duration = 3000;
    Vec3 velocity = Vec3(0, 0.3f, 0);
    Vec3 start, end; // hsv, alpha in w kept apart
    std::vector<std::pair<float, float>> alphas = {
        {0.0f, 0.0f}, {1.0f / 6, 1.0f}, {2.0f / 3, 1.0f}, {1.0f, 0.0f}};
    bool paused = false;
    int32_t livecount = 0;

    // The age in milliseconds doubles as the state: zero or less is waiting, between 0 and the
    // duration is alive, beyond it is finished and due to respawn if looping.
    std::vector<float> age, rotation, randomrotation, pausedtime, size, alpha;
    std::vector<int32_t> block;
    std::vector<bool> live;
    std::vector<Vec3> position, offset, speed, color;

    // Turns and scales a direction by the rows of the matrix without its translation; callers that
    // need a point add the global position.
    Vec3 World(const Vec3& v) const
    {
        const Mat4 m = engine->GetMatrix(true);
        return m.rows[0].xyz() * v.x + m.rows[1].xyz() * v.y + m.rows[2].xyz() * v.z;
    }

    void Reset()
    {
        const size_t old = age.size(), n = size_t(settings.count);
        for (auto* field : {&age, &rotation, &randomrotation, &pausedtime, &size, &alpha})
            field->resize(n);
        for (auto* field : {&position, &offset, &speed, &color})
            field->resize(n);
        block.resize(n);
        // Only records beyond the old size draw a lasting rotation, so a reset at an unchanged
        // count makes no draws here.
        for (size_t i = old; i < n; ++i)
            randomrotation[i] = random.Random(0, 360);
        live.assign(n, false);
        livecount = 0;
        std::vector<int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        for (int32_t i = int32_t(n) - 1; i >= 1; --i)
        {
            // Draws past the largest multiple of bound are repeated, so that the remainder favours
            // no index. For i = 9 the bound is 10 and the limit 32760, so 32760 to 32767 are drawn
            // again.
            const int64_t bound = i + 1, range = i >= 32768 ? int64_t(1) << 30 : 32768;
            int64_t j = 0;
            do
                j = i >= 32768 ? int64_t(random.Next()) * 32768 + random.Next() : random.Next();
            while (j >= range / bound * bound);
            std::swap(order[size_t(i)], order[size_t(j % bound)]);
        }
        for (size_t i = 0; i < n; ++i)
        {
            // Stores the inverse of the shuffle: particle order[i] gets block i.
            block[size_t(order[i])] = int32_t(i);
            // Staggers the groups by negative ages. With 20 particles in fives and an interval of
            // 750, particles 0 to 4 start at 0, 5 to 9 at -750 and the last group at -2250.
            // Respawn reads the age, so it has to be set first.
            age[i] = -std::floor(float(i) / float(settings.quantity)) * interval;
            Respawn(i);
        }
    }

    // The order of draws is fixed: three for the velocity, then those of the shape, then one for
    // the rotation.
    void Respawn(size_t i)
    {
        Vec3 v = velocity;
        const Vec3& s = settings.spread;
        v.x += random.Random(-s.x * 0.5f, s.x * 0.5f);
        v.y += random.Random(-s.y * 0.5f, s.y * 0.5f);
        v.z += random.Random(-s.z * 0.5f, s.z * 0.5f);
        color[i] = start;
        Spawn(i);
        if (age[i] > 0)
        {
            // With the usual interval the first two terms cancel, leaving minus the time aged
            // while paused: 200 milliseconds of it give an age of -200, so the particle waits that
            // much longer. A positive result is cut to 0.
            const double restart =
                double(duration) - double(settings.count) * interval / settings.quantity - pausedtime[i];
            age[i] = restart > 0 ? 0.0f : float(restart);
            pausedtime[i] = 0;
        }
        alpha[i] = Curve(alphas, age[i] / float(duration));
        size[i] = 0.1f;
        // Turning by velocity skips this draw, which shifts the later draws on both sides alike.
        if (!settings.byvelocity)
            rotation[i] = random.Random(0, 360);
        // The direction is fixed at spawn; turning the emitter later does not steer the particle.
        speed[i] = World(v);
    }

    void Spawn(size_t i)
    {
        const Vec3 v = settings.volume;
        Vec3 p;
        // A zero volume spawns at the emitter's place without a single draw; so does an unknown
        // shape.
        if (!(v.x == 0 && v.y == 0 && v.z == 0))
        {
            auto angle = [this] { return Deg(random.Random(0, 360)); };
            switch (settings.shape)
            {
            case 0:
                p.x = random.Random(-v.x, v.x);
                p.y = random.Random(-v.y, v.y);
                p.z = random.Random(-v.z, v.z);
                break;
            case 1:
            {
                // Declarators in one declaration are evaluated in order, so a is drawn before b.
                const float a = angle(), b = angle();
                p = Vec3(v.x * std::cos(a) * std::cos(b), v.y * std::cos(a) * std::sin(b), v.z * std::sin(a));
                break;
            }
            case 2:
            {
                const float a = angle(), b = angle();
                p.x = v.x * std::cos(a) * std::cos(b);
                p.y = random.Random(-v.y, v.y);
                p.z = v.z * std::cos(a) * std::sin(b);
                break;
            }
            case 3:
            {
                const float b = angle();
                p.x = v.x * std::sin(b);
                p.y = random.Random(-v.y, v.y);
                p.z = v.z * std::cos(b);
                break;
            }
            case 4:
            {
                // The ring is the distance from the y axis. For a volume of (3, 1, 0.5) it runs
                // from 2.5 to 3.5.
                const float a = angle(), b = angle(), ring = v.x + v.z * std::cos(b);
                p = Vec3(ring * std::cos(a), v.y * std::sin(b), ring * std::sin(a));
                break;
            }
            case 5:
            {
                // One factor scales both height and radius: 0 is the tip at the emitter, -1 the
                // widest circle at y = -v.y.
                const float b = angle(), r = random.Random(-1, 0);
                p = Vec3(v.x * r * std::sin(b), v.y * r, v.z * r * std::cos(b));
                break;
            }
            default:
                break;
            }
        }
        // The local offset is kept so that Moved can place a waiting particle again.
        offset[i] = p;
        position[i] = World(p) + engine->GetPosition(true);
    }

    // Waiting particles follow a moved emitter.
    void Moved()
    {
        for (size_t i = 0; i < age.size(); ++i)
            if (age[i] <= 0)
                position[i] = World(offset[i]) + engine->GetPosition(true);
    }

    void Update()
    {
        // With nothing alive, a paused emitter resets in each update, and these resets use up
        // draws as well.
        if (paused && livecount == 0)
        {
            Reset();
            return;
        }
        const float s = Time::GetSpeed(), d = float(duration);
        for (size_t i = 0; i < age.size(); ++i)
        {
            // Without looping a finished particle stays past the duration and is neither moved nor
            // counted again.
            if (age[i] > d && settings.loop)
                Respawn(i);
            if (age[i] > 0 && age[i] < d)
            {
                // The speed changes first and the position uses the new speed; swapping the two
                // lines would shift the path.
                speed[i] = speed[i] + settings.acceleration * (s / 60);
                position[i] = position[i] + speed[i] * (s / 60);
                const float t = age[i] / d, diff = end.x - start.x;
                // Hues take the shorter way round the circle. From 10 to 350 the difference is
                // 340, so the hue runs from 370 down to 350 and the fmod below turns 365 into 5.
                float hue = std::fabs(diff) < 180 ? Lerp(start.x, end.x, t)
                            : diff >= 0           ? Lerp(start.x + 360, end.x, t)
                                                  : Lerp(start.x, end.x + 360, t);
                if (hue > 360)
                    hue = std::fmod(hue, 360.0f);
                color[i] = Vec3(hue, Lerp(start.y, end.y, t), Lerp(start.z, end.z, t));
                alpha[i] = Curve(alphas, t);
                // A speed of 90 over 3000 milliseconds turns by 270 degrees in a life, on top of
                // the particle's lasting rotation.
                if (!settings.byvelocity)
                    rotation[i] = Lerp(0, d * settings.rotationspeed / 1000, t) + randomrotation[i];
            }
            // Milliseconds per update: about 16.67 at full speed, 8.33 at half.
            const float step = float(double(s) * (1000.0 / 60.0));
            // Pausing freezes waiting particles only; those already released age on to their end.
            if (!paused || age[i] > 0)
                age[i] += step;
            if (paused && age[i] > 0)
                pausedtime[i] += step;
            if (age[i] > 0 && age[i] < d)
            {
                // The flag makes livecount change once per transition, not once per update.
                livecount += live[i] ? 0 : 1;
                live[i] = true;
            }
            else if (age[i] <= 0 || age[i] > d)
            {
                livecount -= live[i] ? 1 : 0;
                live[i] = false;
            }
        }
    }
};

class EmitterSimulationTest : public WorldFixture
{
protected:
    FakeClock clock;
};

// The tolerance is 1e-4 up to a magnitude of 1 and grows in proportion above it: 0.005 at 50.
bool Near(float engine, float plain)
{
    return std::fabs(engine - plain) <= 1e-4f * std::max(1.0f, std::fabs(plain));
}

bool Near(const Vec3& engine, const Vec3& plain)
{
    return Near(engine.x, plain.x) && Near(engine.y, plain.y) && Near(engine.z, plain.z);
}

std::string Text(const Vec3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

TEST_F(EmitterSimulationTest, ParticlesFollowPlainCode)
{
    const Case table[] = {
        {"box with spread and acceleration", 10, 0, Vec3(2, 1, 3), Vec3(1, 2, 0.5f), Vec3(0, -2, 0.5f)},
        {"ellipsoid, spinning", 12, 1, Vec3(1, 2, 3), Vec3(), Vec3(), 90},
        {"solid cylinder, turned by velocity", 8, 2, Vec3(1, 2, 1), Vec3(1, 1, 1), Vec3(1, 0, 0), 45, true},
        {"cylinder wall, groups of five", 20, 3, Vec3(2, 1, 2), Vec3(), Vec3(), 0, false, 5},
        {"torus, no loop", 10, 4, Vec3(3, 1, 0.5f), Vec3(0.5f, 0, 0), Vec3(), 0, false, 1, false},
        {"cone", 10, 5, Vec3(1, 2, 1), Vec3(0, 0, 1)},
        {"unknown shape", 6, 9},
        {"zero volume", 6, 1, Vec3()},
        {"pause and play, half speed", 10, 0, Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(), 30, false, 2, true, true,
         true},
        {"moving child of a turned parent", 10, 0, Vec3(1, 0.5f, 1), Vec3(0.2f, 0, 0), Vec3(0, -1, 0), 0,
         false, 1, true, false, false, true},
    };
    // Fixed and printed with the trace, so a failing row can be repeated exactly.
    const uint32_t seed = 20261213;
    for (const Case& test : table)
    {
        SCOPED_TRACE(std::string(test.name) + ", seed " + std::to_string(seed));
        if (test.halfspeed)
        {
            // Two frames of 20 and 10 milliseconds at 50 a second leave the speed at a half.
            Time::Update(50);
            FakeClock::now = FakeClock::now + 200;
            Time::Update(1);
            FakeClock::now = FakeClock::now + 400;
            Time::Update(1);
            ASSERT_NEAR(Time::GetSpeed(), 0.5f, 1e-6f);
        }
        Pivot* parent = nullptr;
        if (test.parented)
        {
            parent = Pivot::Create();
            parent->SetPosition(3, 1, -2);
            parent->SetRotation(20, 60, 10);
        }
        PlainEmitter plain;
        plain.settings = test;
        Math::SeedRandom(seed);
        plain.random.state = seed;
        Emitter* emitter = Emitter::Create(test.count, parent);
        ASSERT_NE(emitter, nullptr);
        plain.engine = emitter;
        // The records of Create draw their rotations first; the rest of its draws are replaced
        // by the reset below.
        for (int32_t i = 0; i < test.count; ++i)
            plain.randomrotation.push_back(plain.random.Random(0, 360));
        // Sizing the ages now makes the reset see the full count as old, so it does not draw the
        // lasting rotations again.
        plain.age.resize(size_t(test.count));
        emitter->SetEmissionShape(test.shape);
        emitter->SetEmissionVolume(test.volume);
        // The last argument picks the set: 1 is the random spread, while the base velocity in set
        // 0 keeps its default.
        emitter->SetVelocity(test.spread.x, test.spread.y, test.spread.z, 1);
        emitter->SetAcceleration(test.acceleration.x, test.acceleration.y, test.acceleration.z);
        emitter->SetRotationSpeed(test.rotationspeed);
        emitter->SetRotationByVelocityMode(test.byvelocity);
        emitter->SetReleaseQuantity(test.quantity);
        emitter->SetLoopMode(test.loop);
        emitter->SetParticleColor(1, 0.2f, 0.1f, 1, 0);
        emitter->SetParticleColor(0.3f, 0.4f, 1, 0.5f, 1);
        // The hues come out near 6.7 and 231.4. They differ by more than 180, so every row runs
        // the hue from 366.7 downwards and through the wrap.
        const Vec3 rgbstart = RGBToHSV(255, 0.2f * 255, 0.1f * 255),
                   rgbend = RGBToHSV(0.3f * 255, 0.4f * 255, 255);
        plain.start = rgbstart;
        plain.end = rgbend;
        plain.interval = emitter->GetInterval();
        // Ten particles released singly give 300, twenty in fives 750.
        EXPECT_EQ(plain.interval, float(3000.0 * test.quantity / test.count));
        // A second seed lines the generators up again, whatever Create has drawn beyond the
        // rotations.
        Math::SeedRandom(seed + 1);
        plain.random.state = seed + 1;
        emitter->Reset();
        plain.Reset();

        auto compare = [&](int32_t updates)
        {
            const std::vector<Particle>& particles = emitter->GetParticles();
            ASSERT_EQ(particles.size(), plain.age.size());
            for (size_t i = 0; i < particles.size(); ++i)
            {
                const Particle& p = particles[i];
                SCOPED_TRACE("particle " + std::to_string(i) + " after " + std::to_string(updates) +
                             " updates");
                // Ages and blocks must match exactly; positions, velocities, colours and rotations
                // get a tolerance for rounding.
                EXPECT_EQ(p.age, plain.age[i]);
                EXPECT_EQ(p.block, plain.block[i]);
                EXPECT_TRUE(Near(p.position, plain.position[i]))
                    << Text(p.position) << Text(plain.position[i]);
                EXPECT_TRUE(Near(p.velocity, plain.speed[i])) << Text(p.velocity) << Text(plain.speed[i]);
                const Vec3 hsv(p.color.x, p.color.y, p.color.z);
                EXPECT_TRUE(Near(hsv, plain.color[i])) << Text(hsv) << Text(plain.color[i]);
                EXPECT_TRUE(Near(p.color.w, plain.alpha[i])) << p.color.w << " " << plain.alpha[i];
                // Turned by velocity, the rotation is the draw's to set.
                if (!test.byvelocity)
                {
                    EXPECT_TRUE(Near(p.rotation, plain.rotation[i]))
                        << p.rotation << " " << plain.rotation[i];
                }
                EXPECT_EQ(p.size, plain.size[i]);
            }
            EXPECT_EQ(emitter->CountLiveParticles(), plain.livecount);
        };
        int32_t done = 0;
        // The targets are running totals: done carries on, so the second round adds nine updates
        // to the first.
        for (int32_t target : {1, 10, 100, 300, 600})
        {
            for (; done < target; ++done)
            {
                // Pausing holds waiting particles back while the live ones finish; play again
                // once everything has been reset for a while.
                if (test.pausing && (done == 50 || done == 400))
                {
                    emitter->Pause();
                    plain.paused = true;
                }
                if (test.pausing && (done == 350 || done == 500))
                {
                    emitter->Play();
                    plain.paused = false;
                }
                if (parent && done % 7 == 3)
                {
                    parent->Move(0.5f, 0, -0.25f);
                    parent->Turn(0, 3, 0);
                    // Called after the parent has moved, because it reads the emitter's new
                    // matrix.
                    plain.Moved();
                }
                world->Update();
                plain.Update();
            }
            compare(done);
            // A fatal check inside compare leaves only the lambda, so the loop stops here by
            // itself and the clean-up below still runs.
            if (HasFailure())
                break;
        }
        world->Clear();
        // The half-speed row changes the time speed, which must not carry over into the next row.
        Time::Reset();
    }
}

} // namespace

} // namespace Tandrevel
