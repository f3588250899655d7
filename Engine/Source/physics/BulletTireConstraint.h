#pragma once

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

#include <vector>

namespace Tandrevel
{

// The rows of a vehicle's tires that stand on one ground in a step, in Bullet's solver between the
// chassis and the ground's body (the solver's fixed body for static ground), solved in each of the
// solver's iterations beside the contacts and joints. Each tire's suspension is a soft row along
// the ground's normal, its spring and damper in the solver's implicit form, with the top of its
// travel a hard row beside it; its grip is a longitudinal and a lateral friction row, each as stiff
// as the tire model makes it and together within the ground's friction of the normal impulse, the
// longitudinal one turning the tire against its drive and brake. The tires all push one chassis,
// and tires side by side push it alike: their normal rows and their lateral rows are each solved
// together, exactly, so that none takes what its neighbours share. The vehicle fills its tires'
// contacts and rows before the solver and reads their impulses after it. Only the Bullet classes
// include this header.
class BulletTireConstraint : public btTypedConstraint
{
public:
    BT_DECLARE_ALIGNED_ALLOCATOR();

    // One tire's rows, kept by its vehicle from step to step.
    struct Tire
    {
        // The tire: radius, rotational inertia, and the slips' stiffnesses per unit of load.
        float radius = 0, inertia = 0, longitudinalStiffness = 0, lateralStiffness = 0;
        // The spin over the step: the angular momentum at the step's start; the drive's angular
        // impulse and the redline spin it pushes toward, signed as it pushes (both 0 without
        // drive); the brake's angular impulse toward stillness.
        float momentum = 0, drive = 0, redline = 0, brake = 0;
        // Whether the tire meets ground within its reach in this step, where, and the road's normal
        // (toward the tire) with the tire's heading and axle across it.
        bool touching = false;
        btVector3 point, normal, forward, side;
        // The spring's row: the separating speed along the normal it asks for and its compliance
        // (speed per impulse); the top of the travel: the least separating speed.
        float springTarget = 0, springCompliance = 0, stopTarget = 0;
        // The ground's friction for this step and the speed the slips are measured by.
        float friction = 0;
        float scale = 1;
        // Whether the tire's brake holds it still on the road, and how far its rubber has been
        // pushed across since it was held: a tire that does not turn has no slip angle to grip by,
        // and its rubber holds it where it stood, as a spring of its lateral stiffness.
        bool holding = false;
        float drift = 0;
        // The step's impulses: the spring's and the stop's along the normal, the grip's along the
        // heading and the axle. Kept for the next step, which starts from them where the tire
        // stands on the same ground.
        float spring = 0, stop = 0, longitudinal = 0, lateral = 0;
        // Whether the solver ran the rows in this step.
        bool solved = false;

        // The tire's spin (rad/s) once the road has taken the longitudinal impulse from it, the
        // drive and the brake acting in the same step.
        float SpinAfter(float impulse) const;
        // The longitudinal impulse that leaves the tire rolling at the slip its stiffness asks
        // for, with the chassis moving along the tire at along and by response per unit of
        // impulse, as far as it lies within limit either way.
        float Roll(float along, float response, float perRolling, float limit) const;

        // What a unit impulse along a direction at the contact does to each body, and the change
        // of the bodies' separating speed along it per unit of impulse: along the normal, the
        // heading and the axle.
        struct Row
        {
            btVector3 direction, linearA, angularA, armA, linearB, angularB, armB;
            float response = 0;
        };
        Row rows[3];
    };

    BulletTireConstraint(btRigidBody& chassis, btRigidBody& ground);

    // A pass's largest change of an impulse, in parts of the tires' load, below which the rows
    // stand: what is left moves a car by a few thousandths of its weight's pull over a step at most.
    static constexpr float Converged = 3e-3f;

    // The step's tires on this ground, their contacts and rows filled: the arms and responses, and
    // the most passes of the rows in one of the solver's iterations.
    void Begin(Tire* const* step, size_t count, int passes);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int num, btScalar value, int axis) override;
    btScalar getParam(int num, int axis) const override;
    void solveConstraintObsolete(btSolverBody& chassis, btSolverBody& ground, btScalar step) override;

private:
    std::vector<Tire*> tires;
    int most = 1;
    // The tires' normal rows' and lateral rows' answers to each other, row by row, the normal
    // rows' factored once a step where every tire springs, and the work space of the solves.
    std::vector<float> normals, laterals, factored, work, right, compliance, lower, upper, change, speeds;
    std::vector<size_t> free;
    std::vector<char> held;
    bool springing = false;
    // Whether the ground moves (its speed counts) and takes impulses (it is dynamic).
    bool groundMoves = false, groundTakes = false;
    // The largest change of an impulse in the running pass, and the bodies' velocity changes as the
    // rows' last call left them.
    float largest = 0;
    btVector3 leftA[2], leftB[2];

    void Set(Tire::Row& row, const btVector3& point, const btVector3& direction) const;
    float Answer(const Tire::Row& row, const Tire::Row& other) const;
    // The bodies' velocities as the solver has them now.
    struct Motion
    {
        btVector3 linearA, angularA, linearB, angularB;
    };
    Motion Now(const btSolverBody& a, const btSolverBody& b) const;
    float Speed(const Tire::Row& row, const Motion& motion) const;
    void Apply(const Tire::Row& row, btSolverBody& a, btSolverBody& b, float impulse) const;
    // Solves n rows together for the changes of their impulses that bring each to its goal (right),
    // given their answers to each other and each row's compliance, each change within its bounds.
    void Solve(const std::vector<float>& answers, size_t n);
    // Factors the answers and compliances of the m rows listed in free; false where they are not
    // positive definite.
    bool Factor(const std::vector<float>& answers, size_t m, std::vector<float>& into) const;
    // Solves the factored rows listed in free for change, the goals given in change.
    void Substitute(const std::vector<float>& factor, size_t m);
    // Applies the changes solved for the tires' rows of one kind (0 the normal, 2 the lateral) and
    // adds them to the tires' impulses of that kind.
    void Take(int kind, float Tire::*impulse, btSolverBody& a, btSolverBody& b);
    void Springs(btSolverBody& a, btSolverBody& b);
    void Grip(btSolverBody& a, btSolverBody& b, float step);
};

} // namespace Tandrevel
