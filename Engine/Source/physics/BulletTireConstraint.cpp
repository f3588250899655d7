#include "physics/BulletTireConstraint.h"

#include <BulletDynamics/ConstraintSolver/btSolverBody.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tandrevel
{

namespace
{

// The spin of a tire of the inertia whose angular momentum, without its drive and brake, comes
// to momentum within a step: the drive adds at most drive, the brake takes at most brake toward
// stillness, turning it neither way. Mirrored so that the drive pushes toward a positive spin
// (drive and redline are not negative). The brake holds the tire still while what turns it
// stays within the brake. The drive spins the tire up to the redline at most and never holds it
// below: past the redline only the road turns it, as an engine that gives no torque there.
float TireSpin(float momentum, float inertia, float drive, float redline, float brake)
{
    if (momentum + drive + brake < 0)
        return (momentum + drive + brake) / inertia;
    if (momentum + drive <= brake)
        return 0.0f;
    return std::max(std::min(redline, (momentum + drive - brake) / inertia), (momentum - brake) / inertia);
}

// A brake and a drive beyond what can matter while the tire's momentum, before them, stays within
// reach of 0 become the least that gives the same spins: a brake that holds the tire still
// whatever turns it, a drive that spins it to the redline (held, an angular momentum) whatever
// the brake takes. Inputs of any finite size then give impulses whose products stay finite.
void BoundDriveAndBrake(float reach, float held, float& drive, float& brake)
{
    if (brake >= reach + drive)
    {
        brake = reach;
        drive = 0;
        return;
    }
    // Past reach, the brake only takes from the drive what exceeds it.
    if (brake > reach)
    {
        drive = reach + (drive - brake);
        brake = reach;
    }
    drive = std::min(drive, brake + reach + held);
}

} // namespace

BulletTireConstraint::BulletTireConstraint(btRigidBody& chassis, btRigidBody& ground)
    : btTypedConstraint(D6_CONSTRAINT_TYPE, chassis, ground)
{
}

float BulletTireConstraint::Tire::SpinAfter(float impulse) const
{
    const float sign = redline < 0 ? -1.0f : 1.0f;
    const float held = redline != 0 ? std::abs(redline) : std::numeric_limits<float>::infinity();
    const float turning = sign * (momentum - impulse * radius);
    float driving = std::abs(drive), braking = brake;
    BoundDriveAndBrake(std::abs(turning), held * inertia, driving, braking);
    return sign * TireSpin(turning, inertia, driving, held, braking);
}

float BulletTireConstraint::Tire::Roll(float along, float response, float perRolling, float limit) const
{
    // What the impulse leaves of the rolling speed (the spin's minus the chassis') beyond the
    // slip the stiffness asks for falls as the impulse grows, in straight pieces between the
    // impulses at which the brake starts or stops holding the tire still and the spin reaches
    // and leaves the redline: it is 0 at one point, found on its piece. Mirrored as TireSpin is.
    // The impulse is taken within limit, where a brake or drive larger than the road can turn
    // against acts as the least that does.
    const float sign = redline < 0 ? -1.0f : 1.0f;
    const float held = redline != 0 ? std::abs(redline) : std::numeric_limits<float>::infinity();
    float braking = brake, driving = std::abs(drive);
    BoundDriveAndBrake(std::abs(momentum) + radius * limit, held * inertia, driving, braking);
    const float turning = sign * momentum;
    const float moving = sign * along, applied = sign * longitudinal;
    const auto left = [&](float impulse)
    {
        return radius * TireSpin(turning - impulse * radius, inertia, driving, held, braking) - moving -
               (impulse - applied) * response - impulse / perRolling;
    };
    // The ends of the pieces, largest impulse first: the tire turns freely beyond the first,
    // between the second and the third, and beyond the last, where the road turns it past the
    // redline.
    const float ends[4] = {(turning + driving + braking) / radius, (turning + driving - braking) / radius,
                           (turning + driving - braking - held * inertia) / radius,
                           (turning - braking - held * inertia) / radius};
    const int count = redline != 0 ? 4 : 2;
    const float free = radius * radius / inertia + response + 1 / perRolling;
    float end = ends[0], value = left(end);
    if (value >= 0)
        return sign * (end + value / free);
    for (int i = 1; i < count; ++i)
    {
        const float next = left(ends[i]);
        if (next >= 0)
            return sign * (ends[i] + (end - ends[i]) * (next / (next - value)));
        end = ends[i];
        value = next;
    }
    return sign * (end + value / free);
}

void BulletTireConstraint::Set(Tire::Row& row, const btVector3& point, const btVector3& direction) const
{
    row.direction = direction;
    row.armA = (point - m_rbA.getCenterOfMassPosition()).cross(direction);
    row.linearA = direction * m_rbA.getInvMass();
    row.angularA = m_rbA.getInvInertiaTensorWorld() * row.armA;
    if (groundMoves)
    {
        row.armB = (point - m_rbB.getCenterOfMassPosition()).cross(direction);
        row.linearB = direction * m_rbB.getInvMass();
        row.angularB = m_rbB.getInvInertiaTensorWorld() * row.armB;
    }
    row.response = Answer(row, row);
}

float BulletTireConstraint::Answer(const Tire::Row& row, const Tire::Row& other) const
{
    // The change of the row's separating speed per unit of the other's impulse, through both
    // bodies.
    float answer = float(row.direction.dot(other.linearA) + row.armA.dot(other.angularA));
    if (groundTakes)
        answer += float(row.direction.dot(other.linearB) + row.armB.dot(other.angularB));
    return answer;
}

void BulletTireConstraint::Begin(Tire* const* step, size_t count, int passes)
{
    tires.assign(step, step + count);
    most = passes;
    groundMoves = !m_rbB.isStaticObject();
    groundTakes = m_rbB.getInvMass() > 0;
    const size_t n = tires.size();
    for (Tire* tire : tires)
    {
        tire->solved = false;
        Set(tire->rows[0], tire->point, tire->normal);
        Set(tire->rows[1], tire->point, tire->forward);
        Set(tire->rows[2], tire->point, tire->side);
    }
    normals.resize(n * n);
    laterals.resize(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j)
        {
            normals[i * n + j] = normals[j * n + i] = Answer(tires[i]->rows[0], tires[j]->rows[0]);
            laterals[i * n + j] = laterals[j * n + i] = Answer(tires[i]->rows[2], tires[j]->rows[2]);
        }
    work.resize(n * n);
    right.resize(n);
    speeds.resize(n);
    change.resize(n);
    held.resize(n);
    free.resize(n);
    compliance.resize(n);
    lower.resize(n);
    upper.resize(n);
    // The springs' rows answer the same way in every pass of the step: their matrix is factored
    // once, where every tire has a spring or damper.
    springing = true;
    for (size_t i = 0; i < n; ++i)
    {
        springing = springing && std::isfinite(tires[i]->springCompliance);
        compliance[i] = tires[i]->springCompliance;
    }
    factored.resize(n * n);
    if (springing)
        for (size_t i = 0; i < n; ++i)
            free[i] = i;
    springing = springing && Factor(normals, n, factored);
}

bool BulletTireConstraint::Factor(const std::vector<float>& answers, size_t m, std::vector<float>& into) const
{
    // Cholesky: (answers + compliance) over the rows listed in free = L L^T, L stored row by row.
    for (size_t r = 0; r < m; ++r)
        for (size_t c = 0; c <= r; ++c)
        {
            float sum = answers[free[r] * tires.size() + free[c]] + (r == c ? compliance[free[r]] : 0.0f);
            for (size_t k = 0; k < c; ++k)
                sum -= into[r * m + k] * into[c * m + k];
            if (r == c)
            {
                if (!(sum > 0))
                    return false;
                into[r * m + r] = std::sqrt(sum);
            }
            else
                into[r * m + c] = sum / into[c * m + c];
        }
    return true;
}

void BulletTireConstraint::Substitute(const std::vector<float>& factor, size_t m)
{
    // L L^T x = b, b in change over the rows listed in free, x into change.
    for (size_t r = 0; r < m; ++r)
    {
        float value = change[free[r]];
        for (size_t k = 0; k < r; ++k)
            value -= factor[r * m + k] * change[free[k]];
        change[free[r]] = value / factor[r * m + r];
    }
    for (size_t r = m; r-- > 0;)
    {
        float value = change[free[r]];
        for (size_t k = r + 1; k < m; ++k)
            value -= factor[k * m + r] * change[free[k]];
        change[free[r]] = value / factor[r * m + r];
    }
}

BulletTireConstraint::Motion BulletTireConstraint::Now(const btSolverBody& a, const btSolverBody& b) const
{
    Motion motion;
    motion.linearA = a.m_linearVelocity + a.m_externalForceImpulse + a.m_deltaLinearVelocity;
    motion.angularA = a.m_angularVelocity + a.m_externalTorqueImpulse + a.m_deltaAngularVelocity;
    if (groundMoves)
    {
        motion.linearB = b.m_linearVelocity + b.m_externalForceImpulse + b.m_deltaLinearVelocity;
        motion.angularB = b.m_angularVelocity + b.m_externalTorqueImpulse + b.m_deltaAngularVelocity;
    }
    return motion;
}

float BulletTireConstraint::Speed(const Tire::Row& row, const Motion& motion) const
{
    // The chassis' speed along the direction over the ground's, at the contact.
    float speed = float(row.direction.dot(motion.linearA) + row.armA.dot(motion.angularA));
    if (groundMoves)
        speed -= float(row.direction.dot(motion.linearB) + row.armB.dot(motion.angularB));
    return speed;
}

void BulletTireConstraint::Apply(const Tire::Row& row, btSolverBody& a, btSolverBody& b, float impulse) const
{
    if (impulse == 0)
        return;
    a.internalApplyImpulse(row.linearA, row.angularA, impulse);
    if (groundTakes)
        b.internalApplyImpulse(row.linearB, row.angularB, -impulse);
}

void BulletTireConstraint::Take(int kind, float Tire::*impulse, btSolverBody& a, btSolverBody& b)
{
    for (size_t i = 0; i < tires.size(); ++i)
    {
        Tire& tire = *tires[i];
        Apply(tire.rows[kind], a, b, change[i]);
        tire.*impulse += change[i];
        largest = std::max(largest, std::abs(change[i]));
    }
}

void BulletTireConstraint::Solve(const std::vector<float>& answers, size_t n)
{
    // The changes that bring every row to its goal together: (answers + compliance) change =
    // right. A change found past its bounds is held there and the others are solved again.
    for (size_t i = 0; i < n; ++i)
    {
        held[i] = !(upper[i] > lower[i]);
        change[i] = held[i] ? lower[i] : 0.0f;
    }
    for (size_t round = 0; round <= n; ++round)
    {
        size_t m = 0;
        for (size_t i = 0; i < n; ++i)
            if (!held[i])
                free[m++] = i;
        if (m == 0)
            return;
        for (size_t r = 0; r < m; ++r)
        {
            float goal = right[free[r]];
            for (size_t k = 0; k < n; ++k)
                if (held[k])
                    goal -= answers[free[r] * n + k] * change[k];
            change[free[r]] = goal;
        }
        if (!Factor(answers, m, work))
        {
            // Rows that answer as others do leave nothing to solve for: they stay.
            for (size_t r = 0; r < m; ++r)
                change[free[r]] = 0;
            return;
        }
        Substitute(work, m);
        bool past = false;
        for (size_t r = 0; r < m; ++r)
        {
            const size_t i = free[r];
            if (change[i] < lower[i] || change[i] > upper[i])
            {
                change[i] = std::clamp(change[i], lower[i], upper[i]);
                held[i] = past = true;
            }
        }
        if (!past)
            return;
    }
}

void BulletTireConstraint::Springs(btSolverBody& a, btSolverBody& b)
{
    // The springs and dampers together, implicit: each impulse is what its spring and damper give
    // at the step's end, and a spring pushes, never pulls.
    const size_t n = tires.size();
    const Motion now = Now(a, b);
    for (size_t i = 0; i < n; ++i)
    {
        const Tire& tire = *tires[i];
        const bool spring = std::isfinite(tire.springCompliance);
        speeds[i] = Speed(tire.rows[0], now);
        compliance[i] = spring ? tire.springCompliance : 0.0f;
        right[i] = spring ? tire.springTarget - speeds[i] - tire.springCompliance * tire.spring : 0.0f;
        lower[i] = -tire.spring;
        upper[i] = spring ? std::numeric_limits<float>::infinity() : -tire.spring;
    }
    bool pushing = springing;
    if (springing)
    {
        for (size_t i = 0; i < n; ++i)
        {
            free[i] = i;
            change[i] = right[i];
        }
        Substitute(factored, n);
        for (size_t i = 0; i < n; ++i)
            pushing = pushing && !(change[i] < lower[i]);
    }
    if (!pushing)
        Solve(normals, n);
    Take(0, &Tire::spring, a, b);
    // The top of the travel: the tire rises no further into the chassis. Its row acts only where
    // the chassis closes on the ground faster than the room left allows, or it pushed before.
    for (size_t i = 0; i < n; ++i)
    {
        Tire& tire = *tires[i];
        float speed = speeds[i];
        for (size_t j = 0; j < n; ++j)
            speed += normals[i * n + j] * change[j];
        if (tire.stop == 0 && speed >= tire.stopTarget)
            continue;
        const float next = std::max(0.0f, tire.stop + (tire.stopTarget - Speed(tire.rows[0], Now(a, b))) /
                                                          tire.rows[0].response);
        Apply(tire.rows[0], a, b, next - tire.stop);
        largest = std::max(largest, std::abs(next - tire.stop));
        tire.stop = next;
    }
}

void BulletTireConstraint::Grip(btSolverBody& a, btSolverBody& b, float step)
{
    // The stiffnesses turn the slips into impulses over the step, taken at the step's end so that
    // stiff tires cannot overshoot: each pass moves toward the balance of that impulse and what it
    // leaves of the slip, through the bodies' response at the contact and the tire's spin under
    // its drive and brake. A slip counts at most 1 (along) or a right angle (across). Together the
    // two stay within the ground's friction of the normal impulse. A tire held still slips across
    // back to where it stood.
    const size_t n = tires.size();
    const Motion now = Now(a, b);
    for (size_t i = 0; i < n; ++i)
    {
        const Tire& tire = *tires[i];
        const float load = tire.spring + tire.stop;
        const float perAcross = tire.lateralStiffness * load / tire.scale;
        // The grip left beside the longitudinal impulse, as a difference of squares factored so
        // that the load of a chassis of any finite mass does not overflow it.
        const float grip = tire.friction * load, along = std::abs(tire.longitudinal);
        const float most = std::min(perAcross * tire.scale * 0.5f * float(M_PI),
                                    along < grip ? std::sqrt(grip - along) * std::sqrt(grip + along) : 0.0f);
        if (perAcross > 0)
        {
            compliance[i] = 1 / perAcross;
            right[i] = (tire.holding ? -tire.drift / step : 0.0f) - Speed(tire.rows[2], now) - tire.lateral / perAcross;
            lower[i] = -most - tire.lateral;
            upper[i] = most - tire.lateral;
        }
        else
        {
            compliance[i] = 0;
            right[i] = 0;
            lower[i] = upper[i] = -tire.lateral;
        }
    }
    Solve(laterals, n);
    Take(2, &Tire::lateral, a, b);
    for (Tire* tire : tires)
    {
        const float load = tire->spring + tire->stop;
        const float perRolling = tire->longitudinalStiffness * load / tire->scale;
        float pushing = 0;
        if (perRolling > 0)
            pushing = std::clamp(tire->Roll(Speed(tire->rows[1], Now(a, b)), tire->rows[1].response, perRolling,
                                            perRolling * tire->scale),
                                 -perRolling * tire->scale, perRolling * tire->scale);
        float sliding = tire->lateral;
        const float demand = std::hypot(pushing, sliding), most = tire->friction * load;
        if (demand > most)
        {
            pushing *= most / demand;
            sliding *= most / demand;
        }
        Apply(tire->rows[1], a, b, pushing - tire->longitudinal);
        Apply(tire->rows[2], a, b, sliding - tire->lateral);
        largest = std::max({largest, std::abs(pushing - tire->longitudinal), std::abs(sliding - tire->lateral)});
        tire->longitudinal = pushing;
        tire->lateral = sliding;
    }
}

void BulletTireConstraint::solveConstraintObsolete(btSolverBody& a, btSolverBody& b, btScalar step)
{
    // Where nothing else has moved the chassis or the ground since the rows' last call, they stand
    // where that call left them.
    if (!tires.empty() && tires[0]->solved && a.m_deltaLinearVelocity == leftA[0] &&
        a.m_deltaAngularVelocity == leftA[1] && b.m_deltaLinearVelocity == leftB[0] &&
        b.m_deltaAngularVelocity == leftB[1])
        return;
    for (Tire* tire : tires)
        if (!tire->solved)
        {
            // The first iteration starts from the last step's impulses, kept where they still apply.
            tire->solved = true;
            Apply(tire->rows[0], a, b, tire->spring + tire->stop);
            Apply(tire->rows[1], a, b, tire->longitudinal);
            Apply(tire->rows[2], a, b, tire->lateral);
        }
    // The rows of one ground are solved together by kind; the kinds answer each other through the
    // bodies, and passes go on until one changes no impulse by more than the solver's share of the
    // tires' load, or as many passes as the solver takes iterations.
    for (int pass = 0; pass < most; ++pass)
    {
        largest = 0;
        float load = 0;
        Springs(a, b);
        Grip(a, b, float(step));
        for (const Tire* tire : tires)
            load += tire->spring + tire->stop;
        if (largest <= Converged * load)
            break;
    }
    leftA[0] = a.m_deltaLinearVelocity;
    leftA[1] = a.m_deltaAngularVelocity;
    leftB[0] = b.m_deltaLinearVelocity;
    leftB[1] = b.m_deltaAngularVelocity;
}

void BulletTireConstraint::getInfo1(btConstraintInfo1* info)
{
    // The rows are solved in solveConstraintObsolete, where the grip's bounds follow the normal
    // impulses, the tires' rows are solved together and the longitudinal rows turn the tires.
    info->m_numConstraintRows = 0;
    info->nub = 0;
}

void BulletTireConstraint::getInfo2(btConstraintInfo2*) {}

void BulletTireConstraint::setParam(int, btScalar, int) {}

btScalar BulletTireConstraint::getParam(int, int) const
{
    return 0;
}

} // namespace Tandrevel
