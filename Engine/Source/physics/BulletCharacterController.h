#pragma once

#include "physics/BulletCollisionShape.h"
#include "physics/CharacterController.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class btCollisionObject;
class btRigidBody;
struct btBroadphaseProxy;

namespace Tandrevel
{

class BulletBody;
class BulletPhysicsDriver;
class BulletSimulation;
class PickInfo;

// The character controller on Bullet's queries: one step of movement after each library step,
// a sweep of the foot cylinder for the ground, contact tests of the body and foot cylinders
// against the rigid bodies nearby, and cylinder arithmetic against the other characters.
class BulletCharacterController : public CharacterController
{
public:
    // The most hits one sweep keeps, and the most contacts one test of a body and a pass keeps.
    static constexpr int32_t MaxSweepHits = 49;
    static constexpr int32_t MaxContacts = 10;

    struct Contact
    {
        Vec3 point;
        // From the other body toward the character.
        Vec3 normal;
        float depth = 0.0f;
    };

    // Push-outs of the contacts with one entity, smallest and largest per component.
    Vec3 pushMin;
    Vec3 pushMax;
    // Global, units per second.
    Vec3 velocity;
    // The entities gathered for the running step; no references.
    std::vector<Entity*> nearby;
    // The controller's own object in the library world: a static full cylinder placed at the
    // feet every step, whose user pointer is the entity's body. Owned; null outside a world.
    std::unique_ptr<btRigidBody> object;
    BulletSimulation* bulletSimulation = nullptr;
    Vec3 groundVelocity;
    // The upward normal of the last ground contact.
    Vec3 groundNormal;
    bool touchedTrigger = false;

    // Makes the five cylinders and, for an entity of a world, the library object, and gives the
    // entity the full cylinder.
    BulletCharacterController(BulletPhysicsDriver* driver, Entity* entity, float radius, float height,
                              float stepheight, float crouchheight);
    ~BulletCharacterController() noexcept(false) override;

    void AddForce(const Vec3& force) override;
    Vec3 GetVelocity() override;
    void Update() override;
    void Detach() override;

    Vec3 GetRawVelocity(bool local);
    // Casts the foot cylinder from one place of the feet to the other; the best hit goes to pick.
    bool Sweep(const Vec3& from, const Vec3& to, PickInfo& pick);
    // True when walkable ground was found at or above the feet.
    bool CheckGround();
    // One resolution pass over the gathered entities; false when a script it called released the
    // controller's entity or the controller, and the step must end.
    bool Collide();
    bool PickBestHit(const Vec3& from, const Vec3& to, PickInfo& pick);
    void GatherNearby();
    // The sweep's callbacks: whether an object is tested, and one hit at the fraction t.
    bool SweepPrefilter(const btCollisionObject* other);
    float SweepFilter(const btCollisionObject* other, const Vec3& normal, float t);
    // The object leaves the simulation, which is going away.
    void LeaveSimulation();

private:
    struct SweepHit
    {
        Vec3 position;
        Vec3 normal;
        const btCollisionObject* object = nullptr;
    };
    // One table for the whole program: sweeps are not reentrant.
    static std::array<SweepHit, 100> sweepHits;
    static int32_t sweepHitCount;
    static Vec3 sweepFrom;
    static Vec3 sweepTo;

    // The collisions of the body, crouched body, full and foot cylinders, kept alive with them.
    std::array<BulletCollisionShape, ShapeCount> collisions;
    // A stand-in for the contact tests: a cylinder placed at the feet.
    std::unique_ptr<btCollisionObject> probe;
    // The non-finite step was reported.
    bool warnedStep = false;

    BulletBody* OwnBody() const;
    // The contacts of the cylinder at the feet with the body, the first capacity of them, and
    // whether the two touch or overlap.
    int32_t Contacts(ShapeIndex shape, BulletBody* other, Contact* contacts, int32_t capacity, bool& touching);
    // The contact pass with one rigid body, and with one character; false as for Collide.
    bool CollideBody(Entity* other, float mass, const Vec3& startVelocity, const Vec3& centre);
    bool CollideCharacter(Entity* other);
    void Push(const Vec3& push);
    void PlaceObject();
    // Prints the non-finite step's warning, once per controller.
    void IgnoreNonFiniteStep();
    // Sends the agent to where the character stands while it walks by input.
    void HoldAgent();
    // True while the entity still holds this controller in character mode.
    bool Held();
};

} // namespace Tandrevel
