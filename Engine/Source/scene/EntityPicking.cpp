// Picking the entity and its subtree with a ray or swept sphere, and the pick settings.
#include "scene/Entity.h"

#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "scene/PickInfo.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// The closed-form shape tests work in doubles, so that a short step against a large box keeps
// its precision.
struct Point3
{
    double v[3] = {};

    Point3() = default;
    Point3(double x, double y, double z) : v{x, y, z} {}
    explicit Point3(const Vec3& p) : v{p.x, p.y, p.z} {}
    double& operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
    Point3 operator+(const Point3& b) const { return {v[0] + b[0], v[1] + b[1], v[2] + b[2]}; }
    Point3 operator-(const Point3& b) const { return {v[0] - b[0], v[1] - b[1], v[2] - b[2]}; }
    Point3 operator*(double f) const { return {v[0] * f, v[1] * f, v[2] * f}; }
    double Dot(const Point3& b) const { return v[0] * b[0] + v[1] * b[1] + v[2] * b[2]; }
};

// Where a point starting at m (relative to the centre) and moving by d first meets the sphere of
// radius r: the fraction t in [0, 1]. A start strictly inside, a grazing touch and a path that
// leaves never hit. With one component of m and d zeroed it answers for a cylinder.
bool SphereEntry(const Point3& m, const Point3& d, double r, double& t)
{
    const double b = m.Dot(d);
    const double c = m.Dot(m) - r * r;
    if (c < 0 || b >= 0)
        return false;
    const double disc = b * b - d.Dot(d) * c;
    if (disc <= 0)
        return false;
    // The nearer root in the form that loses no precision to cancellation.
    const double s = c / (-b + std::sqrt(disc));
    if (s > 1)
        return false;
    t = s;
    return true;
}

// A sphere of radius r sweeping p to p + d against the box edge that runs along axis k through
// the corner c, from -h[k] to h[k]: the edge's cylinder and its two end spheres.
bool EdgeEntry(const Point3& p, const Point3& d, int k, const Point3& c, const Point3& h, double r, double& t)
{
    bool hit = false;
    double s = 0;
    Point3 m = p - c, dk = d;
    m[k] = 0;
    dk[k] = 0;
    if (SphereEntry(m, dk, r, s) && std::fabs(p[k] + d[k] * s) <= h[k])
    {
        hit = true;
        t = s;
    }
    for (double side : {-1.0, 1.0})
    {
        Point3 end = c;
        end[k] = side * h[k];
        if (SphereEntry(p - end, d, r, s) && (!hit || s < t))
        {
            hit = true;
            t = s;
        }
    }
    return hit;
}

// A sphere of radius r sweeping p to p + d against the box of half extents h around the origin
// (a ray when r is 0): the fraction of first contact and the contact normal. A start strictly
// inside the box grown by r (rounded at edges and corners) never hits.
bool BoxEntry(const Point3& p, const Point3& d, const Point3& h, double r, double& t, Point3& normal)
{
    if (d.Dot(d) == 0)
        return false;
    double inside = 0;
    bool strictly = true;
    for (int i = 0; i < 3; ++i)
    {
        const double out = std::fabs(p[i]) - h[i];
        if (out >= 0)
            strictly = false;
        if (out > 0)
            inside += out * out;
    }
    if (r > 0 ? inside < r * r : strictly)
        return false;
    // The slab test against the box grown by r on every side finds the entry and its face.
    double t0 = 0, t1 = 1;
    int axis = -1;
    for (int i = 0; i < 3; ++i)
    {
        const double lo = -h[i] - r, hi = h[i] + r;
        if (d[i] == 0)
        {
            if (p[i] < lo || p[i] > hi)
                return false;
            continue;
        }
        double ta = (lo - p[i]) / d[i], tb = (hi - p[i]) / d[i];
        if (ta > tb)
            std::swap(ta, tb);
        if (ta > t0)
        {
            t0 = ta;
            axis = i;
        }
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    const Point3 q = p + d * t0;
    // The axes on which the entry lies beyond the box: one is a face, two an edge, three a corner,
    // whose rounding is tested exactly.
    bool beyond[3] = {};
    int count = 0;
    for (int i = 0; i < 3; ++i)
        if (i == axis || std::fabs(q[i]) > h[i])
        {
            beyond[i] = true;
            ++count;
        }
    if (r > 0 && count >= 2)
    {
        Point3 corner;
        for (int i = 0; i < 3; ++i)
            corner[i] = q[i] < 0 ? -h[i] : h[i];
        bool hit = false;
        for (int k = 0; k < 3; ++k)
        {
            // An edge runs along each axis the entry is not beyond; at a corner, along every axis.
            double s = 0;
            if ((count == 3 || !beyond[k]) && EdgeEntry(p, d, k, corner, h, r, s) && (!hit || s < t0))
            {
                hit = true;
                t0 = s;
            }
        }
        if (!hit)
            return false;
    }
    t = t0;
    const Point3 c = p + d * t;
    normal = Point3();
    if (r > 0)
        for (int i = 0; i < 3; ++i)
            normal[i] = c[i] - std::clamp(c[i], -h[i], h[i]);
    if (normal.Dot(normal) == 0)
    {
        // A ray, or a start on the surface: the face the point lies furthest out of.
        int face = axis;
        if (face < 0)
            for (int i = 0; i < 3; ++i)
                if (face < 0 || std::fabs(c[i]) - h[i] > std::fabs(c[face]) - h[face])
                    face = i;
        normal[face] = c[face] < 0 ? -1 : 1;
    }
    return true;
}

// Every hit names all it knows; the surface, face and triangle belong to polygon picks.
void WriteShapeHit(PickInfo& info, Entity* entity, const Vec3& position, const Vec3& normal)
{
    info.SetEntity(entity);
    info.SetSurface(nullptr);
    info.SetFace(nullptr);
    info.triangle = -1;
    info.position = position;
    info.normal = normal;
}

} // namespace

bool Entity::PickArgumentsValid(const Vec3& p0, const Vec3& p1, float radius)
{
    // Non-finite values would reach the physics trees and float-to-int conversions.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p0[i]) || !std::isfinite(p1[i]))
            return false;
    return std::isfinite(radius) && radius >= 0;
}

bool Entity::Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest, bool recursive,
                  int32_t collisiontype)
{
    if (!PickArgumentsValid(p0, p1, radius))
        return false;
    Vec3 end = p1;
    bool found = false;
    const bool self =
        collisiontype == 0 ||
        (collisiontype > 0 && physicsdriver &&
         physicsdriver->GetCollisionResponse(this->collisiontype, collisiontype) == Collision::Collide);
    if (self && PickShape(p0, end, info, radius))
    {
        if (!closest)
            return true;
        found = true;
        end = info.position;
    }
    if (!recursive)
        return found;
    for (Entity* child : kids)
    {
        if (child->hidden)
            continue;
        if (child->recursiveaabbdirty)
            child->UpdateAABB(RecursiveAABB);
        if (!child->recursivebox.IntersectsLine(p0, end, radius) ||
            !child->Pick(p0, end, info, radius, closest, true, collisiontype))
            continue;
        if (!closest)
            return true;
        found = true;
        end = info.position;
        if (end == p0)
            return true;
    }
    return found;
}

bool Entity::PickShape(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius)
{
    const Point3 a(p0), d = Point3(p1) - a;
    double t = 0;
    if (pickmode == SpherePick)
    {
        // The sphere of pick radius + radius around the global position; one of no size is never hit.
        const double r = static_cast<double>(pickradius) + radius;
        const Point3 centre(mat.rows[3].xyz());
        if (!(r > 0) || !SphereEntry(a - centre, d, r, t))
            return false;
        const Point3 at = a + d * t;
        const Point3 n = (at - centre) * (1 / r);
        WriteShapeHit(info, this, Vec3(float(at[0]), float(at[1]), float(at[2])),
                      Vec3(float(n[0]), float(n[1]), float(n[2])).Normalize());
        return true;
    }
    if ((pickmode != BoxPick && pickmode != CapsulePick) || !(pickbox.size.x > 0))
        return false;
    // The pick box placed by the global matrix: its centre, unit axes and half extents in world
    // space, where the sweep's sphere stays round.
    Point3 axes[3], h;
    Point3 centre(mat.rows[3].xyz());
    for (int i = 0; i < 3; ++i)
    {
        const Point3 row(mat.rows[i].xyz());
        const double length = std::sqrt(row.Dot(row));
        if (!(length > 0))
            return false;
        axes[i] = row * (1 / length);
        h[i] = length * pickbox.size[i] * 0.5;
        centre = centre + row * pickbox.center[i];
    }
    const Point3 rel = a - centre;
    const Point3 local(rel.Dot(axes[0]), rel.Dot(axes[1]), rel.Dot(axes[2]));
    const Point3 step(d.Dot(axes[0]), d.Dot(axes[1]), d.Dot(axes[2]));
    Point3 n;
    if (!BoxEntry(local, step, h, radius, t, n))
        return false;
    const Point3 at = a + d * t;
    const Point3 wn = axes[0] * n[0] + axes[1] * n[1] + axes[2] * n[2];
    WriteShapeHit(info, this, Vec3(float(at[0]), float(at[1]), float(at[2])),
                  Vec3(float(wn[0]), float(wn[1]), float(wn[2])).Normalize());
    return true;
}

void Entity::SetPickMode(int32_t mode, bool recursive)
{
    if (mode != pickmode)
    {
        pickmode = mode;
        UpdateAABB(LocalAABB);
        UpdateAABB(GlobalAABB);
    }
    if (recursive)
        ForEachChild([mode](Entity* child) { child->SetPickMode(mode, true); });
}

int32_t Entity::GetPickMode()
{
    return pickmode;
}

void Entity::SetPickRadius(float radius)
{
    if (radius == pickradius)
        return;
    pickradius = radius;
    UpdateAABB(LocalAABB);
    UpdateAABB(GlobalAABB);
}

float Entity::GetPickRadius()
{
    return pickradius;
}

void Entity::SetPickBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    if (pickbox.min == Vec3(x0, y0, z0) && pickbox.max == Vec3(x1, y1, z1))
        return;
    pickbox.min = Vec3(x0, y0, z0);
    pickbox.max = Vec3(x1, y1, z1);
    pickbox.Update();
    UpdateAABB(LocalAABB);
    UpdateAABB(GlobalAABB);
}

AABB Entity::GetPickBox()
{
    return pickbox;
}

} // namespace Tandrevel
