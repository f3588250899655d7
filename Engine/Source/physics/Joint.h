#pragma once

#include "core/Mat4.h"
#include "core/Vec2.h"
#include "core/Vec3.h"
#include "core/WalkList.h"
#include "scene/Entity.h"

#include <cstdint>

namespace Tandrevel
{

// A constraint tying the body of a child entity to the body of a parent entity, or to the world
// when there is no parent. Made only by the five creators; the driver's subclass builds and runs
// the library constraint. Angles are in degrees, slider positions in scene units. Its own
// transform plays no part in the physics.
class Joint : public Entity
{
public:
    enum Kind
    {
        HingeKind = 1,
        BallKind = 2,
        SliderKind = 3,
        FixedKind = 4,
        KinematicKind = 9
    };

    // The place in the world's joint list, valid while inworldjoints is set.
    WalkList<Joint>::iterator worldjointentry;
    bool inworldjoints = false;
    // No references held; null when none or once that entity is gone.
    Entity* parententity = nullptr;
    Entity* childentity = nullptr;
    // Global; unit length once a creator has set it (a zero pin stays zero).
    Vec3 pin = Vec3(0.0f, 0.0f, 1.0f);
    int32_t kind = 0;
    float limits[2] = {0.0f, 0.0f};
    // Global, as the creator received it.
    Vec3 pivot;

    // Each returns a new joint (one reference for the caller), or null with "Error: Joint error"
    // when no world with a simulation is current, the child is missing, not of that world or has
    // no body, the parent (required by Fixed) is not of that world or has no body, the two are
    // the same entity, or the pivot or pin is not finite. Nothing is linked then.
    static Joint* Ball(float x, float y, float z, Entity* child, Entity* parent = nullptr);
    static Joint* Fixed(float x, float y, float z, Entity* child, Entity* parent);
    static Joint* Hinge(float x, float y, float z, float px, float py, float pz, Entity* child,
                        Entity* parent = nullptr);
    static Joint* Kinematic(float x, float y, float z, Entity* entity);
    static Joint* Slider(float x, float y, float z, float px, float py, float pz, Entity* child,
                         Entity* parent = nullptr);

    Joint();
    ~Joint() noexcept(false) override;

    std::string GetClassName() override;
    // A joint is never duplicated.
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;

    virtual void SetLimits(float lower, float upper) = 0;
    virtual Vec2 GetLimits();
    virtual void SetAngle(float angle) = 0;
    virtual float GetAngle() = 0;
    virtual void SetMotorSpeed(float speed) = 0;
    virtual float GetMotorSpeed() = 0;
    virtual void EnableLimits() = 0;
    virtual void EnableMotor() = 0;
    virtual void DisableLimits() = 0;
    virtual void DisableMotor() = 0;
    virtual bool LimitsEnabled() = 0;
    virtual bool MotorEnabled() = 0;
    // Kinematic joints only: moves the target pose toward mat by the blend (1: mat itself).
    virtual void SetTargetMatrix(const Mat4& mat, float blend = 0.5f);

    // Ends the joint's tie to its entities: frees the library constraint, leaves both entities'
    // joint lists and the world's. The entity destructor calls it before releasing the joint.
    void Detach();

protected:
    // Builds the library constraint of the kind from the entities' current poses; false when the
    // bodies it needs are missing.
    virtual bool Build() = 0;
    virtual void FreeConstraint() = 0;
    virtual Mat4 GetTarget() = 0;
    virtual void SetTarget(const Mat4& target) = 0;

private:
    void Unlink();
    static Joint* Create(int32_t kind, const Vec3& pivot, const Vec3& pin, Entity* child, Entity* parent);
};

} // namespace Tandrevel
