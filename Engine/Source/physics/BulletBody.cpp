/*
 * Keeps an entity's physics settings and mirrors them in a Bullet rigid body, made once a mass, a
 * shape or a joint calls for it. Changes of shape, scale and mass end in ApplyMass, which takes
 * the body out of the dynamics world, reconfigures it and puts it back. Poses are converted on the
 * way in and out, because Bullet places a body at its centre of mass and the engine at the
 * entity's origin. Forces gather between steps until ApplyForceAndTorque hands them over and
 * clears them.
 */
#include "physics/BulletBody.h"

#include "core/Debug.h"
#include "core/Math.h"
#include "physics/BulletConvert.h"
#include "physics/BulletDynamicsWorld.h"
#include "physics/BulletJoint.h"
#include "physics/BulletShape.h"
#include "physics/BulletSimulation.h"
#include "platform/System.h"
#include "scene/Entity.h"
#include "scene/World.h"
#include "terrain/Terrain.h"

#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// Newton gives a body without volume this inertia per unit mass.
constexpr float NullInertia = 0.001f;
// The viscosity of water: the share of its speeds a body keeps per step in it.
constexpr float WaterViscosity = 0.995f;
// The largest product of a body's principal inertias (kg m^2) that the library's gyroscopic step
// takes: its determinant's float holds 3.4e38, and the spin's terms add to the inertias.
constexpr double GyroscopicBound = 1e30;

// Returns its own argument, so that a caller can test a value and report it in one expression.
bool Warn(bool finite, const char* what)
{
    if (!finite)
        System::Print(std::string("Warning: Physics body ignored a non-finite ") + what + ".");
    return finite;
}

bool IsIdentity(const Mat4& m)
{
    return m == Mat4();
}

} // namespace

// Needs a current world, whose list the body enters at the front. If the world's simulation is not
// Bullet's, the cast leaves bulletSimulation null and SetShape makes no library body.
BulletBody::BulletBody()
{
    world = World::GetCurrent();
    if (!world)
        Debug::Error("No current world.");
    worldEntry = world->bodies.insert(world->bodies.begin(), this);
    simulation = world->simulation;
    bulletSimulation = dynamic_cast<BulletSimulation*>(simulation);
}

// Runs before the base destructor, which drops the world entry and the shape reference.
// DestroyBulletBody walks the entity's joints, so a set entity pointer must still be valid here.
BulletBody::~BulletBody()
{
    if (inMovedList && bulletSimulation)
        bulletSimulation->movedBodies.erase(movedBodiesEntry);
    inMovedList = false;
    DestroyBulletBody();
}

// ---------------------------------------------------------------------------------------------
// Placement

btTransform BulletBody::ToBullet(const Mat4& pose) const
{
    btTransform transform = BulletConvert::ToTransform(pose);
    // Moves the origin to the centre of mass: an unrotated pose at (0, 5, 0) with its centre at
    // (0, 1, 0) gives a library origin of (0, 6, 0).
    transform.setOrigin(transform * BulletConvert::ToVector(centreOfMass));
    return transform;
}

Mat4 BulletBody::FromBullet(const btTransform& transform) const
{
    btTransform pose = transform;
    // The inverse of ToBullet: (0, 6, 0) with the same centre leads back to (0, 5, 0).
    pose.setOrigin(transform * -BulletConvert::ToVector(centreOfMass));
    return BulletConvert::ToMat4(pose);
}

// Requires a library body, unlike GetBulletMatrix, which falls back on currentMatrix.
btTransform BulletBody::GetBulletPose() const
{
    btTransform pose = bulletBody->getWorldTransform();
    pose.setOrigin(pose * -BulletConvert::ToVector(centreOfMass));
    return pose;
}

Mat4 BulletBody::GetBulletMatrix() const
{
    return bulletBody ? FromBullet(bulletBody->getWorldTransform()) : currentMatrix;
}

// Places the body at once rather than moving it there: previous and current pose become equal, so
// nothing is left to interpolate between them.
void BulletBody::SetMatrix(const Mat4& matrix, const Quat& rotation)
{
    currentMatrix = matrix;
    for (int i = 0; i < 3; ++i)
    {
        // Takes the scale out of the row, so (0, 2, 0) becomes (0, 1, 0). Scale reaches the
        // library through the collision parts instead.
        Vec4& row = currentMatrix.rows[i];
        const float length = std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
        row.x /= length;
        row.y /= length;
        row.z /= length;
    }
    previousMatrix = currentMatrix;
    previousRotation = currentRotation = rotation;
    if (!bulletBody)
        return;
    // A zero scale leaves NaN rows: the library keeps its last good pose.
    if (!Warn(BulletConvert::IsFinite(currentMatrix), "matrix"))
        return;
    const btTransform transform = ToBullet(StartMatrix(currentMatrix));
    // Compared before the transform is written; handing over the same pose again neither sets
    // placed nor wakes jointed bodies.
    const bool moved = !(transform == bulletBody->getWorldTransform());
    placed = placed || moved;
    // The library wakes nothing jointed to a static body that is moved.
    if (moved && !IsDynamic() && entity)
        for (Joint* joint : entity->joints)
            static_cast<BulletJoint*>(joint)->WakeBodies();
    // Bullet derives a kinematic body's velocity from the gap between these two transforms, so
    // both are set and the jump adds no speed.
    bulletBody->setWorldTransform(transform);
    bulletBody->setInterpolationWorldTransform(transform);
    // Refreshes the broadphase box now, so that queries made before the next step find the body at
    // its new place.
    if (bulletBody->isInWorld() && bulletSimulation)
        bulletSimulation->bulletWorld->updateSingleAabb(bulletBody);
    // The library leaves a moved body asleep.
    if (IsDynamic())
        bulletBody->activate(true);
}

Mat4 BulletBody::StartMatrix(const Mat4& pose) const
{
    // A terrain's field starts at its corner, half the map from the origin, wherever the terrain
    // entity stands or turns: heights and picks take it to be centred there.
    if (entity && entity->GetClass() == Object::TerrainClass)
        return static_cast<Terrain*>(entity)->GetCornerMatrix();
    return pose;
}

void BulletBody::SetScale(const Vec3& s)
{
    if (s.x == scale.x && s.y == scale.y && s.z == scale.z)
        return;
    // Stored even when it is not finite; in that case only the rebuild is skipped.
    scale = s;
    if (!Warn(BulletConvert::IsFinite(s), "scale"))
        return;
    Rebuild();
}

// ---------------------------------------------------------------------------------------------
// Shape and mass

bool BulletBody::NeedsBulletBody()
{
    return mass > 0 || (entity && !entity->joints.empty()) || shape;
}

void BulletBody::Rebuild()
{
    // Sends the present shape through SetShape again. The flag defeats the early return for an
    // unchanged shape, and the extra reference keeps the shape alive throughout the call.
    Shape* held = shape;
    if (held)
        held->AddRef();
    rebuildRequested = true;
    SetShape(held, shapeMatrix);
    rebuildRequested = false;
    if (held)
        held->Release();
}

// Rebuilds only when the library body's existence and the need for it disagree. The caller must
// already have given a mass, a shape or a joint, or the assertion fails.
void BulletBody::Build()
{
    if ((bulletBody != nullptr) != NeedsBulletBody())
        Rebuild();
    Debug::Assert(bulletBody != nullptr, "Assert failed.");
}

// Leaves at least one part: no shape, or one without collisions, gives a single default part.
// SetShape and ApplyMass rely on this when they read collisionParts[0].
void BulletBody::MakeCollision()
{
    collisionParts.clear();
    auto* source = static_cast<BulletShape*>(shape);
    if (!source || source->collisions.empty())
    {
        collisionParts.emplace_back();
        return;
    }
    for (size_t i = 0; i < source->collisions.size(); ++i)
        collisionParts.push_back(source->Build(scale, int32_t(i)));
}

bool BulletBody::NeedsMatrixAtOnce()
{
    return bulletBody != nullptr;
}

void BulletBody::SetShape(Shape* newShape, const Mat4&)
{
    // A library body may be made below from the last pose: the entity hands over what waits.
    if (entity)
        entity->SyncMove();
    if (newShape == shape && !rebuildRequested)
        return;
    if (newShape != shape)
    {
        if (newShape)
            newShape->AddRef();
        if (shape)
            shape->Release();
        shape = newShape;
    }
    if (!shape && !NeedsBulletBody())
    {
        // The library body goes before the parts and the compound, because it points at their
        // collision shapes.
        DestroyBulletBody();
        collisionParts.clear();
        compound.reset();
        return;
    }
    MakeCollision();
    bool made = false;
    if (!bulletBody)
    {
        if (!bulletSimulation)
            return;
        // Mass 0 and the first part are only a start; ApplyMass sets the final mass, inertia and
        // collision shape below.
        btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, collisionParts[0].GetShape());
        bulletBody = new btRigidBody(info);
        if (entity)
            entity->bodyatonce = true;
        // Leads from the library body back to this object; DestroyBulletBody clears it.
        bulletBody->setUserPointer(this);
        bulletBody->setSleepingThresholds(SleepLinearSpeed, SleepAngularSpeed);
        // centreOfMass is still zero for a new body. ApplyMass reads this pose back and shifts it
        // to the real centre.
        if (BulletConvert::IsFinite(previousMatrix))
            bulletBody->setWorldTransform(ToBullet(StartMatrix(previousMatrix)));
        // Forces given before the body existed are not kept.
        force = torque = Vec3();
        made = true;
    }
    // Overwrites whatever mass a character was given. The library still gets 0, since LibraryMass
    // treats a character as kinematic.
    if (entity && entity->physicsmode == Entity::CharacterPhysics)
        mass = 10;
    ApplyMass();
    // Only a new body takes the entity's pose; a reshaped one keeps the pose ApplyMass preserved.
    // It comes after ApplyMass because the conversion needs the new centre of mass.
    if (made && entity)
        SetMatrix(entity->mat, entity->quaternion);
}

void BulletBody::SetMass(float m)
{
    // After an explicit centre and inertia even an unchanged mass goes on, to return to the values
    // computed from the shape.
    if (m == mass && !explicitMass)
        return;
    explicitMass = false;
    mass = m;
    // Going from 0 to a positive mass may create the library body, and going back to 0 may destroy
    // it; otherwise the existing one is updated in place.
    if ((bulletBody != nullptr) != NeedsBulletBody())
        Rebuild();
    else
        ApplyMass();
}

// The centre and inertia given here override the shape's until the one-argument SetMass is called.
// Inertia is per unit mass: ApplyMass multiplies it, so 0.5 with a mass of 10 gives 5.
void BulletBody::SetMass(float m, float cx, float cy, float cz, float ix, float iy, float iz)
{
    explicitMass = true;
    explicitCentre = Vec3(cx, cy, cz);
    explicitInertia = Vec3(ix, iy, iz);
    mass = m;
    if ((bulletBody != nullptr) != NeedsBulletBody())
        Rebuild();
    else
        ApplyMass();
}

bool BulletBody::IsKinematic() const
{
    return entity &&
           (entity->physicsmode == Entity::CharacterPhysics || entity->physicsmode == Entity::KinematicPhysics);
}

// Asks the library rather than the mass field, which can be positive while the library treats the
// body as static or kinematic.
bool BulletBody::IsDynamic() const
{
    return bulletBody && bulletBody->getInvMass() > 0;
}

// Bullet takes mass 0 as immovable. Kinematic bodies get it, as do masses that are zero, negative,
// NaN or infinite. A single mesh, heightfield or user mesh part is enough to fix the whole body,
// while the mass field keeps its value.
float BulletBody::LibraryMass() const
{
    if (IsKinematic() || !(mass > 0) || !std::isfinite(mass))
        return 0;
    for (const BulletCollisionShape& part : collisionParts)
        if (part.GetKind() == BulletCollisionShape::Kind::Mesh ||
            part.GetKind() == BulletCollisionShape::Kind::Heightfield ||
            part.GetKind() == BulletCollisionShape::Kind::UserMesh)
            return 0;
    return mass;
}

// Reconfigures the library body from the current parts, mass and mode. It is removed first and
// added again last because Bullet sorts a body into static or moving when it is added.
void BulletBody::ApplyMass()
{
    if (!bulletBody)
        return;
    // A bad mass is only reported, since LibraryMass turns it into 0. A bad explicit centre or
    // inertia returns before anything has changed.
    Warn(std::isfinite(mass) && mass >= 0, "mass");
    for (const float v : {explicitCentre.x, explicitCentre.y, explicitCentre.z, explicitInertia.x, explicitInertia.y,
                          explicitInertia.z})
        if (explicitMass && !Warn(std::isfinite(v), "centre of mass or inertia"))
            return;
    Vec3 centre, inertia;
    float volume = 0;
    BulletCollisionShape::GetMassProperties(collisionParts, centre, inertia, volume);
    if (explicitMass)
    {
        centre = explicitCentre;
        inertia = explicitInertia;
    }
    else if (inertia.x == 0 && inertia.y == 0 && inertia.z == 0)
        inertia = Vec3(NullInertia);
    // Bullet holds a constraint's frames relative to the centre of mass, so joints are unbuilt
    // before that centre moves.
    UnbuildJoints();
    // The pose stays where it is while the library body moves to the new centre of mass.
    const Mat4 pose = FromBullet(bulletBody->getWorldTransform());
    RemoveFromWorld();
    // Must follow the reading of pose, which still needs the old centre. If the centre goes from
    // height 0 to 1 with the entity at 5, the library body moves to 6 and the entity stays.
    centreOfMass = centre;

    // A single part at the centre of mass goes to the library as itself.
    const btVector3 shift = BulletConvert::ToVector(-centre);
    btCollisionShape* collision = collisionParts[0].GetShape();
    Mat4 offset = collisionParts[0].offset;
    // The part's place as seen from the centre of mass. A part at (0, 1, 0) with its centre there
    // too comes out as the identity and needs no compound.
    offset.rows[3] = Vec4(offset.rows[3].x - centre.x, offset.rows[3].y - centre.y, offset.rows[3].z - centre.z, 1);
    // The old compound can be freed here because the body is out of the world and receives its new
    // shape below.
    compound.reset();
    if (collisionParts.size() > 1 || !IsIdentity(offset))
    {
        // The argument turns on Bullet's bounding box tree over the children, which a single child
        // does not need.
        compound = std::make_unique<btCompoundShape>(collisionParts.size() > 1);
        for (const BulletCollisionShape& part : collisionParts)
        {
            btTransform local = BulletConvert::ToTransform(part.offset);
            local.setOrigin(local.getOrigin() + shift);
            compound->addChildShape(local, part.GetShape());
        }
        collision = compound.get();
    }
    bulletBody->setCollisionShape(collision);

    const float libraryMass = LibraryMass();
    // The kinematic bit is cleared before it is decided again, so that a body leaving a kinematic
    // mode loses it.
    int flags = bulletBody->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
    if (IsKinematic())
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    bulletBody->setCollisionFlags(flags);
    bulletBody->setMassProps(libraryMass, BulletConvert::ToVector(inertia * libraryMass));
    bulletBody->updateInertiaTensor();
    // The library's gyroscopic step solves a 3 x 3 system in floats by its determinant, the
    // product of the three principal inertias: past about 1e10 kg m^2 each (a car-sized body of
    // some 1e10 kg) it overflows and turns the body's spin NaN, even at rest, and the body falls
    // through what it stands on. Such a body goes without the term.
    const btVector3 principal = bulletBody->getLocalInertia();
    const double x = principal.x(), y = principal.y(), z = principal.z();
    // Pairs count as well as the triple product: inertias of 1e20, 1e20 and 1e-15 multiply to
    // 1e25, under the bound, yet the first two alone make 1e40, past a float's range.
    const double largest = std::max({x * y * z, x * y, y * z, z * x});
    int bodyFlags = bulletBody->getFlags() | BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
    // Written as a negation so that a NaN product drops the term too.
    if (!(largest < GyroscopicBound))
        bodyFlags &= ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
    bulletBody->setFlags(bodyFlags);
    if (BulletConvert::IsFinite(pose))
    {
        bulletBody->setWorldTransform(ToBullet(pose));
        bulletBody->setInterpolationWorldTransform(bulletBody->getWorldTransform());
    }
    // The sweep sizes come from the collision shape, so they are computed again for the new one.
    SetSweptCollisionMode(sweptCollisionMode);
    AddToWorld();
}

void BulletBody::RemoveFromWorld()
{
    if (bulletBody && bulletBody->isInWorld() && bulletSimulation)
        bulletSimulation->bulletWorld->removeRigidBody(bulletBody);
}

void BulletBody::AddToWorld()
{
    if (!bulletBody || !bulletSimulation)
        return;
    bulletSimulation->bulletWorld->addRigidBody(bulletBody);
    // The forced call is needed because Bullet's ordinary setter cannot leave
    // DISABLE_DEACTIVATION, which a formerly kinematic body still carries. Kinematic bodies thus
    // stay awake, dynamic ones start awake and may sleep later.
    if (IsKinematic())
        bulletBody->forceActivationState(DISABLE_DEACTIVATION);
    else if (IsDynamic())
        bulletBody->forceActivationState(ACTIVE_TAG);
    bulletBody->setDeactivationTime(0);
}

void BulletBody::DestroyBulletBody()
{
    if (!bulletBody)
        return;
    UnbuildJoints();
    // Cleared before the removal, so a lookup from the library body during it finds null.
    bulletBody->setUserPointer(nullptr);
    RemoveFromWorld();
    delete bulletBody;
    bulletBody = nullptr;
    if (entity)
        entity->bodyatonce = false;
    // Freed only after the body that pointed at it. The centre returns to zero because the next
    // library body is first placed without one.
    compound.reset();
    centreOfMass = Vec3();
}

// The cast is unchecked: the entity's joints must all be Bullet joints.
void BulletBody::UnbuildJoints()
{
    if (entity)
        for (Joint* joint : entity->joints)
            static_cast<BulletJoint*>(joint)->Unbuild();
}

void BulletBody::OnTriggerDispatched() {}

// ---------------------------------------------------------------------------------------------
// Forces and velocities

void BulletBody::Wake()
{
    if (bulletBody)
        bulletBody->activate(true);
}

// Without a library body the force is dropped, not saved for later. Waking matters because
// ApplyForceAndTorque gives a sleeping body nothing.
void BulletBody::AddForce(const Vec3& v)
{
    if (!bulletBody)
        return;
    force = force + v;
    Wake();
}

void BulletBody::AddTorque(const Vec3& v)
{
    if (!bulletBody)
        return;
    torque = torque + v;
    Wake();
}

// Replaces what has gathered since the last step, including earlier AddForce calls.
void BulletBody::SetForce(const Vec3& v)
{
    if (!bulletBody)
        return;
    force = v;
    Wake();
}

void BulletBody::SetTorque(const Vec3& v)
{
    if (!bulletBody)
        return;
    torque = v;
    Wake();
}

// Gravity acts as an ordinary force: a mass of 2 under (0, -10, 0) weighs (0, -20, 0). With
// gravity off or no world it is zero.
Vec3 BulletBody::Weight() const
{
    return gravityMode && world ? world->GetGravity() * mass : Vec3();
}

// Serves a body that slept through ApplyForceAndTorque and so got no weight for this step; it is
// applied here and integrated is set to match.
void BulletBody::WakeWithinStep()
{
    if (!bulletBody || !IsDynamic() || bulletBody->isActive())
        return;
    Wake();
    integrated = true;
    const Vec3 weight = Weight();
    if (Warn(BulletConvert::IsFinite(weight), "force"))
        bulletBody->applyCentralForce(BulletConvert::ToVector(weight));
}

void BulletBody::ApplyForceAndTorque()
{
    integrated = IsDynamic() && bulletBody->isActive();
    if (integrated)
    {
        const Vec3 f = force + Weight();
        // Torques are kept in a degree-based unit, so 180 becomes about 3.14 for the library.
        const Vec3 t(Math::Radians(torque.x), Math::Radians(torque.y), Math::Radians(torque.z));
        if ((f.x != 0 || f.y != 0 || f.z != 0) && Warn(BulletConvert::IsFinite(f), "force"))
            bulletBody->applyCentralForce(BulletConvert::ToVector(f));
        if ((t.x != 0 || t.y != 0 || t.z != 0) && Warn(BulletConvert::IsFinite(t), "torque"))
            bulletBody->applyTorque(BulletConvert::ToVector(t));
    }
    // Cleared for sleeping and static bodies as well, so that a force lasts for one step at most.
    force = torque = Vec3();
    if (entity && entity->world && entity->world->GetWaterMode() && entity->buoyancy)
    {
        // The flag lets AddBuoyancyForce apply lift and drag; without it the call only damps.
        inForceCallback = true;
        AddBuoyancyForce(0, -1, 0, entity->world->GetWaterHeight(), 0.25f, 0.1f);
        inForceCallback = false;
    }
}

void BulletBody::AddBuoyancyForce(float, float, float, float, float, float)
{
    if (!IsDynamic() || !world || !entity || !entity->world)
        return;
    const float height = entity->world->GetWaterHeight();
    btVector3 low, high;
    bulletBody->getAabb(low, high);
    // A body whose bounding box lies wholly above the water gets neither damping nor lift. The
    // negation also stops on a NaN height.
    if (!(height > low.y()))
        return;
    // The parts' polygons are already placed by their offsets in the shape's space.
    const Mat4 pose = GetBulletMatrix();
    float volume = 0, submerged = 0;
    Vec3 weighted;
    for (const BulletCollisionShape& part : collisionParts)
    {
        Vec3 centre;
        float whole = 0;
        const float v = part.GetSubmergedVolume(pose, height, centre, whole);
        volume += whole;
        submerged += v;
        weighted = weighted + centre * v;
    }
    // Without a convex volume the density would be infinite.
    if (!(volume > 0))
        return;
    bulletBody->setAngularVelocity(bulletBody->getAngularVelocity() * WaterViscosity);
    bulletBody->setLinearVelocity(bulletBody->getLinearVelocity() * WaterViscosity);
    // Scripts call this between steps, when the library takes no force: only the damping acts.
    if (!inForceCallback || !(submerged > 0))
        return;
    // Makes the floating depth independent of mass. With a volume of 2 fully submerged, lift is 2
    // / 1.8, or about 1.11 times the weight, and the body rises; the two balance at 1.8 submerged,
    // nine tenths of the volume.
    const float density = 1.0f / (0.9f * volume);
    const Vec3 acceleration = world->GetGravity() * (-density * submerged);
    const Vec3 lift = acceleration * mass;
    // The mean of the parts' centres weighted by submerged volume: volumes 1 and 3 at heights 0
    // and 4 give 12 / 4 = 3.
    const Vec3 centre = weighted * (1.0f / submerged);
    const Vec3 arm = centre - BulletConvert::ToVec3(bulletBody->getCenterOfMassPosition());
    if (!Warn(BulletConvert::IsFinite(lift), "buoyancy"))
        return;
    bulletBody->applyCentralForce(BulletConvert::ToVector(lift));
    bulletBody->applyTorque(BulletConvert::ToVector(arm.Cross(lift)));
    // The water's viscous drag over the step, growing with the share under water. The damping
    // above alone takes 4.6 s to halve a body's swing, and the body falls asleep mid-swing once
    // its speed stays under the sleep threshold, well off its float line.
    const float drag = 1 - WaterViscosity * std::min(submerged / volume, 1.0f) * BulletSimulation::StepSeconds;
    // Acts on top of the fixed damping above. Half under water, the factor is 1 minus 0.4975 times
    // the step length.
    bulletBody->setAngularVelocity(bulletBody->getAngularVelocity() * drag);
    bulletBody->setLinearVelocity(bulletBody->getLinearVelocity() * drag);
}

// The velocity of the centre of mass, which differs from that of the entity's origin when the body
// spins off centre.
Vec3 BulletBody::GetVelocity()
{
    return bulletBody ? BulletConvert::ToVec3(bulletBody->getLinearVelocity()) : Vec3();
}

void BulletBody::SetVelocity(float x, float y, float z)
{
    if (!bulletBody || !Warn(BulletConvert::IsFinite(Vec3(x, y, z)), "velocity"))
        return;
    bulletBody->setLinearVelocity(btVector3(x, y, z));
    Wake();
}

Vec3 BulletBody::GetOmega()
{
    return bulletBody ? BulletConvert::ToVec3(bulletBody->getAngularVelocity()) : Vec3();
}

void BulletBody::SetOmega(float x, float y, float z)
{
    if (!bulletBody || !Warn(BulletConvert::IsFinite(Vec3(x, y, z)), "omega"))
        return;
    bulletBody->setAngularVelocity(btVector3(x, y, z));
    Wake();
}

// Adds the spin's share at a global point: an omega of (0, 0, 2) and an arm of (1, 0, 0)
// contribute (0, 2, 0).
Vec3 BulletBody::GetPointVelocity(const Vec3& point)
{
    if (!bulletBody)
        return Vec3();
    const btVector3 arm = BulletConvert::ToVector(point) - bulletBody->getCenterOfMassPosition();
    return BulletConvert::ToVec3(bulletBody->getVelocityInLocalPoint(arm));
}

bool BulletBody::Active()
{
    return bulletBody && bulletBody->isActive();
}

bool BulletBody::IsAwake()
{
    return Active();
}

void BulletBody::SetFriction(float s, float k)
{
    staticFriction = s;
    kineticFriction = k;
}

Vec2 BulletBody::GetFriction()
{
    return Vec2(staticFriction, kineticFriction);
}

// Takes effect the next time Weight is asked; a sleeping body is not woken by the change.
void BulletBody::SetGravityMode(bool mode)
{
    gravityMode = mode;
}

// Bullet sweeps a body only when it moves further in a step than the threshold, and a threshold of
// 0 turns sweeping off. A box of 1 x 2 x 4 gets a threshold of 0.5 and a sphere of radius 0.25,
// which fits inside its thinnest side.
void BulletBody::SetSweptCollisionMode(bool mode)
{
    sweptCollisionMode = mode;
    if (!bulletBody)
        return;
    float extent = 0;
    if (mode)
    {
        btVector3 low, high;
        // Measured without the body's rotation, which would enlarge the box and with it the
        // threshold.
        bulletBody->getCollisionShape()->getAabb(btTransform::getIdentity(), low, high);
        const btVector3 size = high - low;
        extent = std::max(0.0f, std::min({size.x(), size.y(), size.z()}) * 0.5f);
    }
    bulletBody->setCcdMotionThreshold(extent);
    bulletBody->setCcdSweptSphereRadius(extent * 0.5f);
}

bool BulletBody::GetSweptCollisionMode()
{
    return sweptCollisionMode;
}

void BulletBody::SetCollisionType(int32_t type)
{
    collisionType = type;
}

} // namespace Tandrevel
