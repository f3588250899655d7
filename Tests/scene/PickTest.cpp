#include "SceneTest.h"

#include "TestBuffer.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "physics/Collision.h"

#include <array>
#include <limits>
#include <optional>
#include <sstream>

namespace Tandrevel
{

namespace
{

// The oracle works in doubles on plain vectors, apart from the engine's own types.
struct V
{
    double x = 0, y = 0, z = 0;

    V() = default;
    V(double x, double y, double z) : x(x), y(y), z(z) {}
    explicit V(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
    V operator+(const V& b) const { return {x + b.x, y + b.y, z + b.z}; }
    V operator-(const V& b) const { return {x - b.x, y - b.y, z - b.z}; }
    V operator*(double f) const { return {x * f, y * f, z * f}; }
    double Dot(const V& b) const { return x * b.x + y * b.y + z * b.z; }
    V Cross(const V& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    double Length() const { return std::sqrt(Dot(*this)); }
    V Unit() const { return *this * (1 / Length()); }
};

using Tri = std::array<V, 3>;

// The closest point of a triangle to p (the region walk of the textbook method).
V ClosestOnTriangle(const V& p, const Tri& t)
{
    const V ab = t[1] - t[0], ac = t[2] - t[0], ap = p - t[0];
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0 && d2 <= 0)
        return t[0];
    const V bp = p - t[1];
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0 && d4 <= d3)
        return t[1];
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return t[0] + ab * (d1 / (d1 - d3));
    const V cp = p - t[2];
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0 && d5 <= d6)
        return t[2];
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return t[0] + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return t[1] + (t[2] - t[1]) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denom = 1 / (va + vb + vc);
    return t[0] + ab * (vb * denom) + ac * (vc * denom);
}

// The smallest root in [0, 1] of |m + s d|^2 = r^2 from outside, where |m| >= r.
std::optional<double> RoundRoot(const V& m, const V& d, double r)
{
    const double a = d.Dot(d), b = m.Dot(d), c = m.Dot(m) - r * r;
    const double disc = b * b - a * c;
    if (a == 0 || disc < 0)
        return std::nullopt;
    const double s = (-b - std::sqrt(disc)) / a;
    if (s < 0 || s > 1)
        return std::nullopt;
    return s;
}

// A segment p + s d against a triangle: with r 0 a ray through either face, else the first
// contact of a sphere of radius r that starts clear of it (by the feature: face, edges, corners).
std::optional<double> TriangleContact(const V& p, const V& d, const Tri& t, double r)
{
    const V n = (t[1] - t[0]).Cross(t[2] - t[0]).Unit();
    const double h0 = (p - t[0]).Dot(n), dn = d.Dot(n);
    if (r == 0)
    {
        if (dn == 0 || h0 * (h0 + dn) > 0)
            return std::nullopt;
        const double s = -h0 / dn;
        const V q = p + d * s;
        // Inside: the point and each edge make triangles of the same turn.
        for (int i = 0; i < 3; ++i)
            if ((t[(i + 1) % 3] - t[i]).Cross(q - t[i]).Dot(n) < 0)
                return std::nullopt;
        return s;
    }
    // A sphere that starts touching the triangle meets it at once, as the physics cast reports.
    if ((ClosestOnTriangle(p, t) - p).Length() < r)
        return 0.0;
    std::optional<double> best;
    auto keep = [&best](std::optional<double> s)
    {
        if (s && (!best || *s < *best))
            best = s;
    };
    const double side = h0 >= 0 ? 1 : -1;
    if (dn * side < 0)
    {
        const double s = (side * r - h0) / dn;
        if (s >= 0 && s <= 1 &&
            (ClosestOnTriangle(p + d * s, t) - (p + d * s - n * (side * r))).Length() < 1e-9)
            keep(s);
    }
    for (int i = 0; i < 3; ++i)
    {
        keep(RoundRoot(p - t[i], d, r));
        // The edge's cylinder: the components across the edge.
        const V e = (t[(i + 1) % 3] - t[i]).Unit();
        const V m = p - t[i], across = m - e * m.Dot(e), dacross = d - e * d.Dot(e);
        if (auto s = RoundRoot(across, dacross, r))
        {
            const double along = (m + d * *s).Dot(e);
            if (along >= 0 && along <= (t[(i + 1) % 3] - t[i]).Length())
                keep(s);
        }
    }
    return best;
}

// What the oracle knows of one pickable thing in world space.
struct Solid
{
    Entity* entity = nullptr;
    enum Kind
    {
        Sphere,
        Box,
        Mesh
    } kind = Sphere;
    V centre;
    double radius = 0;
    // Box: its unit axes and half extents; Box and Mesh: triangles.
    V axes[3];
    V half;
    std::vector<Tri> triangles;
    // A sphere around the triangles, to pass by most of them at once.
    V middle;
    double reach = 0;

    void Bound()
    {
        V lo = triangles[0][0], hi = lo;
        for (const Tri& t : triangles)
            for (const V& c : t)
            {
                lo = V(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
                hi = V(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
            }
        middle = (lo + hi) * 0.5;
        reach = (hi - lo).Length() * 0.5;
    }
};

// The distance from a point to the segment p + s d, s in [0, 1].
double SegmentDistance(const V& c, const V& p, const V& d)
{
    const double dd = d.Dot(d);
    const double s = dd > 0 ? std::clamp((c - p).Dot(d) / dd, 0.0, 1.0) : 0.0;
    return (p + d * s - c).Length();
}

struct Contact
{
    double s = 0;
    V normal;
};

std::optional<Contact> SolidContact(const Solid& solid, const V& p, const V& d, double r)
{
    if (solid.kind == Solid::Sphere)
    {
        const double radius = solid.radius + r;
        if (!(radius > 0) || (p - solid.centre).Length() < radius)
            return std::nullopt;
        auto s = RoundRoot(p - solid.centre, d, radius);
        if (!s)
            return std::nullopt;
        return Contact{*s, (p + d * *s - solid.centre).Unit()};
    }
    if (solid.kind == Solid::Box)
    {
        // A start inside the box grown by r (or strictly inside the box for a ray) never hits.
        const V rel = p - solid.centre;
        double outside = 0;
        bool strictly = true;
        for (int i = 0; i < 3; ++i)
        {
            const double o = std::fabs(rel.Dot(solid.axes[i])) - (&solid.half.x)[i];
            strictly = strictly && o < 0;
            outside += o > 0 ? o * o : 0;
        }
        if (r > 0 ? outside < r * r : strictly)
            return std::nullopt;
    }
    if (SegmentDistance(solid.middle, p, d) > solid.reach + r + 0.01)
        return std::nullopt;
    std::optional<Contact> best;
    for (const Tri& t : solid.triangles)
        if (auto s = TriangleContact(p, d, t, r); s && (!best || *s < best->s))
        {
            V normal;
            if (r > 0)
                normal = (p + d * *s - ClosestOnTriangle(p + d * *s, t)).Unit();
            else
            {
                normal = (t[1] - t[0]).Cross(t[2] - t[0]).Unit();
                if (normal.Dot(d) > 0)
                    normal = normal * -1;
            }
            best = Contact{*s, normal};
        }
    return best;
}

V Row(const Mat4& m, int i)
{
    return V(m.rows[i].xyz());
}

V Carry(const Mat4& m, const Vec3& p)
{
    return Row(m, 0) * p.x + Row(m, 1) * p.y + Row(m, 2) * p.z + Row(m, 3);
}

// The oracle's rules: hidden children are skipped, a filter of -1 tests only children (and models
// whose shadow mode is 1), a positive filter what the response table lets collide.
void Gather(Entity* entity, int32_t filter, std::vector<Solid>& out)
{
    PhysicsDriver* physics = PhysicsDriver::GetCurrent();
    const bool collides =
        filter > 0 && physics->GetCollisionResponse(entity->GetCollisionType(), filter) == Collision::Collide;
    const Mat4 m = entity->GetMatrix(true);
    auto* model = dynamic_cast<Model*>(entity);
    if (model && model->GetPickMode() == Entity::PolygonPick)
    {
        if (filter == 0 || collides || (filter == -1 && model->GetShadowMode() == 1))
        {
            Solid solid;
            solid.entity = entity;
            solid.kind = Solid::Mesh;
            for (int32_t i = 0; i < model->CountSurfaces(); ++i)
            {
                Surface* surface = model->GetSurface(i);
                for (int32_t t = 0; t < surface->CountTriangles(); ++t)
                {
                    Tri tri;
                    for (int c = 0; c < 3; ++c)
                        tri[c] = Carry(m, surface->GetVertexPosition(surface->GetTriangleVertex(t, c)));
                    solid.triangles.push_back(tri);
                }
            }
            solid.Bound();
            out.push_back(solid);
        }
    }
    else if (filter == 0 || collides)
    {
        const int32_t mode = entity->GetPickMode();
        const AABB box = entity->GetPickBox();
        Solid solid;
        solid.entity = entity;
        solid.centre = Row(m, 3);
        if (mode == Entity::SpherePick)
        {
            solid.radius = entity->GetPickRadius();
            out.push_back(solid);
        }
        else if ((mode == Entity::BoxPick || mode == Entity::CapsulePick) && box.size.x > 0)
        {
            solid.kind = Solid::Box;
            solid.centre = Carry(m, box.center);
            for (int i = 0; i < 3; ++i)
            {
                solid.axes[i] = Row(m, i).Unit();
                (&solid.half.x)[i] = Row(m, i).Length() * box.size[i] / 2;
            }
            // The twelve triangles of the box's faces.
            auto corner = [&](int i)
            {
                return Carry(m, Vec3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                     i & 4 ? box.max.z : box.min.z));
            };
            static const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                            {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
            for (const auto& f : faces)
            {
                solid.triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
                solid.triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
            }
            solid.Bound();
            out.push_back(solid);
        }
    }
    for (Entity* child : entity->kids)
        if (!child->hidden)
            Gather(child, filter, out);
}

struct Segment
{
    V p0, p1;
    double r = 0;
};

// A seeded scene of a few hundred entities: box and sphere models and pivots of every pick mode,
// in three-level hierarchies with hidden children, turned and scaled (non-uniformly only where no
// child would be sheared), of the Prop and Scene collision types and of every shadow mode.
class PickOracleTest : public SceneTest
{
protected:
    std::vector<Entity*> roots;

    static float Rand(float lo, float hi) { return Math::Random(lo, hi); }
    static int Pick(int n) { return Math::NextRandom() % n; }

    Entity* MakeEntity(Entity* parent, int depth)
    {
        Entity* entity = nullptr;
        const int kind = Pick(7);
        if (kind == 0)
            entity = Model::Box(Rand(0.5f, 4), Rand(0.5f, 4), Rand(0.5f, 4), parent);
        else if (kind == 1)
            entity = Model::Sphere(8 + Pick(8), parent);
        else
        {
            entity = Pivot::Create(parent);
            entity->SetPickMode(kind - 2);
            entity->SetPickRadius(Rand(0.2f, 3));
            entity->SetPickBox(Rand(-3, 0), Rand(-3, 0), Rand(-3, 0), Rand(0.1f, 3), Rand(0.1f, 3),
                               Rand(0.1f, 3));
        }
        entity->SetCollisionType(Pick(2) ? Collision::Prop : Collision::Scene);
        entity->SetShadowMode(Pick(3));
        const float spread = parent ? 6.0f : 60.0f;
        entity->SetPosition(Rand(-spread, spread), Rand(-spread, spread), Rand(-spread, spread));
        entity->SetRotation(Rand(-180, 180), Rand(-180, 180), Rand(-180, 180));
        const int children = depth < 2 ? Pick(3) : 0;
        if (children == 0 && Pick(2))
            entity->SetScale(Rand(0.4f, 3), Rand(0.4f, 3), Rand(0.4f, 3));
        else
            entity->SetScale(Rand(0.5f, 2));
        for (int i = 0; i < children; ++i)
        {
            Entity* child = MakeEntity(entity, depth + 1);
            if (Pick(5) == 0)
                child->Hide();
        }
        return entity;
    }

    void BuildScene(uint32_t seed, int count)
    {
        Math::SeedRandom(seed);
        // Type 7 finds Scene entities alone.
        PhysicsDriver* physics = PhysicsDriver::GetCurrent();
        physics->SetCollisionResponse(Collision::Scene, Collision::LineOfSight, Collision::Collide);
        physics->SetCollisionResponse(Collision::Prop, Collision::LineOfSight, 0);
        for (int i = 0; i < count; ++i)
            roots.push_back(MakeEntity(nullptr, 0));
    }

    // Half the segments start or end at an entity, so inside many of them.
    Segment MakeSegment()
    {
        auto random = [] { return V(Rand(-70, 70), Rand(-70, 70), Rand(-70, 70)); };
        Segment s{random(), random(), Pick(2) ? Rand(0.05f, 1.5f) : 0.0};
        if (Pick(2))
        {
            V at(roots[Pick(int(roots.size()))]->GetPosition(true));
            at = at + V(Rand(-1, 1), Rand(-1, 1), Rand(-1, 1));
            (Pick(2) ? s.p0 : s.p1) = at;
        }
        // The points travel as floats.
        auto f = [](const V& v) { return V(Vec3(float(v.x), float(v.y), float(v.z))); };
        s.p0 = f(s.p0);
        s.p1 = f(s.p1);
        s.r = float(s.r);
        return s;
    }

    std::vector<Solid> Solids(int32_t filter)
    {
        std::vector<Solid> solids;
        for (Entity* root : roots)
            if (!root->hidden)
                Gather(root, filter, solids);
        return solids;
    }
};

Vec3 F(const V& v)
{
    return Vec3(float(v.x), float(v.y), float(v.z));
}

TEST_F(PickOracleTest, WorldPicksAgreeWithThePlainOracle)
{
    for (uint32_t seed : {11u, 2024u})
    {
        roots.clear();
        world->Clear();
        BuildScene(seed, 100);
        for (int32_t filter : {0, -1, 7})
        {
            const std::vector<Solid> solids = Solids(filter);
            int hits = 0, sweeps = 0;
            for (int n = 0; n < 400; ++n)
            {
                const Segment seg = MakeSegment();
                const V d = seg.p1 - seg.p0;
                const double length = d.Length();
                std::ostringstream where;
                where << "seed " << seed << " filter " << filter << " segment " << n << " radius " << seg.r;
                // The oracle: every contact, the nearest first.
                std::optional<Contact> nearest;
                const Solid* nearestSolid = nullptr;
                std::vector<std::pair<Entity*, double>> met;
                bool marginal = false;
                for (const Solid& solid : solids)
                {
                    if (auto c = SolidContact(solid, seg.p0, d, seg.r))
                    {
                        met.emplace_back(solid.entity, c->s);
                        if (!nearest || c->s < nearest->s)
                        {
                            nearest = c;
                            nearestSolid = &solid;
                        }
                    }
                    // Grazes within float rounding of the edge of a shape, and sweeps that start
                    // touching a mesh, are left out: either answer is right.
                    // The physics cast may or may not report a sweep that starts in contact.
                    if (solid.kind == Solid::Mesh && seg.r > 0)
                        if (auto c = SolidContact(solid, seg.p0, d, seg.r); c && c->s == 0)
                            marginal = true;
                    for (double grow : {-1e-3, 1e-3})
                        if (bool(SolidContact(solid, seg.p0, d, seg.r + grow)) !=
                            bool(SolidContact(solid, seg.p0, d, seg.r)))
                            marginal = true;
                }
                if (marginal)
                    continue;
                PickInfo info;
                const bool hit = world->Pick(F(seg.p0), F(seg.p1), info, float(seg.r), true, filter);
                ASSERT_EQ(hit, bool(nearest)) << where.str();
                PickInfo first;
                ASSERT_EQ(world->Pick(F(seg.p0), F(seg.p1), first, float(seg.r), false, filter),
                          bool(nearest))
                    << where.str();
                if (!nearest)
                    continue;
                ++hits;
                bool named = false;
                for (const auto& [entity, s] : met)
                    named = named || entity == first.GetEntity();
                EXPECT_TRUE(named) << where.str();
                // Model sweeps go through the physics library's convex cast, whose contact was
                // measured within a fifth of the radius of the exact one, its normal within 75
                // degrees at edges and corners.
                const bool cast = seg.r > 0 && nearestSolid->kind == Solid::Mesh;
                sweeps += cast;
                const double tolerance = cast ? 0.2 * seg.r : 1e-4 * std::max(1.0, length);
                const V at = seg.p0 + d * nearest->s;
                double reported = -1;
                for (const auto& [entity, s] : met)
                    if (entity == info.GetEntity())
                        reported = s;
                // Two shapes met at the same place may answer either.
                EXPECT_NEAR(reported * length, nearest->s * length, tolerance) << where.str();
                EXPECT_NEAR((V(info.position) - at).Length(), 0, tolerance) << where.str();
                if (info.GetEntity() == nearestSolid->entity && nearest->s > 0)
                {
                    EXPECT_GT(V(info.normal).Dot(nearest->normal), cast ? 0.25 : 0.999) << where.str();
                }
                EXPECT_EQ(info.GetSurface() != nullptr, nearestSolid->kind == Solid::Mesh) << where.str();
                if (seg.r > 0 || nearestSolid->kind != Solid::Mesh)
                {
                    EXPECT_EQ(info.triangle, -1) << where.str();
                }
            }
            // The scenes are dense enough that every kind of answer occurs; the filters pass fewer.
            EXPECT_GT(hits, filter == 0 ? 100 : 5) << "seed " << seed << " filter " << filter;
            EXPECT_GT(sweeps, filter == 0 ? 10 : 0) << "seed " << seed << " filter " << filter;
        }
    }
}

// A pivot that counts the picks it is asked for.
class CountedPivot : public Pivot
{
public:
    int picks = 0;
    bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& info, float radius, bool closest, bool recursive,
              int32_t filter) override
    {
        ++picks;
        return Pivot::Pick(p0, p1, info, radius, closest, recursive, filter);
    }
};

class PickTest : public SceneTest
{
protected:
    static Pivot* Ball(const Vec3& at, float radius, Entity* parent = nullptr)
    {
        Pivot* pivot = Pivot::Create(parent);
        pivot->SetPosition(at, true);
        pivot->SetPickMode(Entity::SpherePick);
        pivot->SetPickRadius(radius);
        return pivot;
    }
    static Pivot* Crate(int32_t mode, float half, Entity* parent = nullptr)
    {
        Pivot* pivot = Pivot::Create(parent);
        pivot->SetPickMode(mode);
        pivot->SetPickBox(-half, -half, -half, half, half, half);
        return pivot;
    }
};

TEST_F(PickTest, EdgeCases)
{
    PickInfo info;
    // 0.49 and 0.51 from a sphere of pick radius 0.5.
    Pivot* ball = Ball(Vec3(0, 0, 0), 0.5f);
    for (bool closest : {true, false})
    {
        EXPECT_TRUE(ball->Pick(Vec3(-5, 0.49f, 0), Vec3(5, 0.49f, 0), info, 0, closest));
        EXPECT_FALSE(ball->Pick(Vec3(-5, 0.51f, 0), Vec3(5, 0.51f, 0), info, 0, closest));
    }
    ExpectNear(info.position, Vec3(-std::sqrt(0.25f - 0.49f * 0.49f), 0.49f, 0));
    // A box of width 0 is never hit, in either mode that uses it.
    for (int32_t mode : {Entity::BoxPick, Entity::CapsulePick})
    {
        Pivot* flat = Crate(mode, 1);
        flat->SetPosition(0, 10, 0);
        flat->SetPickBox(0, -1, -1, 0, 1, 1);
        EXPECT_FALSE(flat->Pick(Vec3(-5, 10, 0), Vec3(5, 10, 0), info, 0.5f, true));
        EXPECT_FALSE(flat->Pick(Vec3(0, 10, -5), Vec3(0, 10, 5), info, 0.5f, false));
    }
    // -1 tests only the children; the nearer of two children is found in either order.
    // (shadow-casting models answer -1; pivots never do).
    for (bool nearerFirst : {true, false})
    {
        Pivot* parent = Ball(Vec3(0, 20, 0), 1);
        Entity* a = Model::Box(1, parent);
        Entity* b = Model::Box(1, parent);
        a->SetPosition(Vec3(nearerFirst ? -3.0f : 3.0f, 20, 0), true);
        b->SetPosition(Vec3(nearerFirst ? 3.0f : -3.0f, 20, 0), true);
        Entity* nearer = nearerFirst ? a : b;
        ASSERT_TRUE(parent->Pick(Vec3(-10, 20, 0), Vec3(10, 20, 0), info, 0, true, true, -1));
        EXPECT_EQ(info.GetEntity(), nearer);
        ExpectNear(info.position, Vec3(-3.5f, 20, 0));
        ExpectNear(info.normal, Vec3(-1, 0, 0));
        ASSERT_TRUE(parent->Pick(Vec3(-10, 20, 0), Vec3(10, 20, 0), info, 0, true, true, 0));
        EXPECT_EQ(info.GetEntity(), nearer);
        ASSERT_TRUE(parent->Pick(Vec3(-0.5f, 20, 0), Vec3(0.5f, 20, 0), info, 0, true, true, 0) == false);
        ASSERT_TRUE(parent->Pick(Vec3(-1.5f, 20, 0), Vec3(0, 20, 0), info, 0, true, false, 0));
        EXPECT_EQ(info.GetEntity(), parent);
        parent->Hide();
    }
    // A hit exactly at p0 ends the walk: the next child is not asked (the newest child comes first).
    Pivot* holder = Pivot::Create();
    holder->SetPosition(0, 30, 0);
    auto* later = new CountedPivot;
    later->SetParent(holder);
    later->SetPosition(Vec3(0, 30, 0), true);
    later->SetPickMode(Entity::SpherePick);
    Ball(Vec3(1, 30, 0), 1, holder);
    ASSERT_TRUE(holder->Pick(Vec3(0, 30, 0), Vec3(5, 30, 0), info, 0, true, true));
    EXPECT_EQ(info.position, Vec3(0, 30, 0));
    EXPECT_EQ(later->picks, 0);
    // The stored radius changes nothing, not even bounds set aside from it.
    ball->localaabb.max = Vec3(7, 7, 7);
    ball->SetPickRadius(0.5f);
    EXPECT_EQ(ball->GetAABB(Entity::LocalAABB).max, Vec3(7, 7, 7));
    ball->SetPickRadius(0.25f);
    EXPECT_EQ(ball->GetAABB(Entity::LocalAABB).max, Vec3(0.25f, 0.25f, 0.25f));
    // A mode set with recursive reaches the whole subtree.
    holder->SetPickMode(Entity::BoxPick, true);
    EXPECT_EQ(holder->GetPickMode(), Entity::BoxPick);
    for (Entity* child : holder->kids)
        EXPECT_EQ(child->GetPickMode(), Entity::BoxPick);
}

TEST_F(PickTest, BoxSweepsAreExactInBothForms)
{
    // Boxes turned and scaled, so that the unit box's frame and the world's differ.
    for (int32_t mode : {Entity::BoxPick, Entity::CapsulePick})
    {
        Pivot* crate = Crate(mode, 1);
        crate->SetScale(2, 0.5f, 1);
        crate->SetRotation(0, 90, 0);
        crate->SetPosition(0, 0, 0);
        // After the turn the box spans x -1..1, y -0.5..0.5, z -2..2.
        struct Case
        {
            Vec3 p0, p1;
            float radius;
            bool hit;
            Vec3 position, normal;
        };
        const float s = std::sqrt(0.5f * 0.5f - 0.4f * 0.4f);
        const float c = 0.6f / std::sqrt(3.0f);
        const Case cases[] = {
            // A ray onto the +x face.
            {Vec3(5, 0, 0), Vec3(-5, 0, 0), 0, true, Vec3(1, 0, 0), Vec3(1, 0, 0)},
            // A sweep grazing the top face 0.4 above it meets the near edge first.
            {Vec3(-5, 0.9f, 0), Vec3(5, 0.9f, 0), 0.5f, true, Vec3(-1 - s, 0.9f, 0), Vec3(-0.6f, 0.8f, 0)},
            // Past a corner at 1.2 r: the box grown on every axis would have been hit.
            {Vec3(1 + c, 0.5f + c, 2 + c) + Vec3(-5, 5, 0), Vec3(1 + c, 0.5f + c, 2 + c) + Vec3(5, -5, 0),
             0.5f, false, Vec3(), Vec3()},
            // Onto a corner head-on.
            {Vec3(4, 3.5f, 5), Vec3(-2, -2.5f, -1), 0.25f, true,
             Vec3(1, 0.5f, 2) + Vec3(0.25f / std::sqrt(3.0f)), Vec3(1, 1, 1).Normalize()},
            // Starting strictly inside the grown box never hits, in or just out of the box.
            {Vec3(0, 0, 0), Vec3(5, 0, 0), 0, false, Vec3(), Vec3()},
            {Vec3(1.2f, 0, 0), Vec3(5, 0, 0), 0.5f, false, Vec3(), Vec3()},
        };
        for (const Case& test : cases)
            for (bool closest : {true, false})
            {
                PickInfo info;
                ASSERT_EQ(crate->Pick(test.p0, test.p1, info, test.radius, closest), test.hit)
                    << Vec3(test.p0).ToString() << " " << closest;
                if (!test.hit)
                    continue;
                EXPECT_EQ(info.GetEntity(), crate);
                ExpectNear(info.position, test.position);
                ExpectNear(info.normal, test.normal);
            }
        // A step of 0.005 against a 100-unit box.
        Pivot* large = Crate(mode, 50);
        large->SetPosition(0, 500, 0);
        PickInfo info;
        for (bool closest : {true, false})
            EXPECT_TRUE(large->Pick(Vec3(0, 550.003f, 0), Vec3(0, 549.998f, 0), info, 0, closest));
        ExpectNear(info.position, Vec3(0, 550, 0));
        crate->Hide();
        large->Hide();
    }
}

TEST_F(PickTest, CapsulePivotsAreFoundByTheWorldAndTheCamera)
{
    Pivot* capsule = Crate(Entity::CapsulePick, 1);
    capsule->SetPosition(0, 0, 10);
    world->FlushPendingOctree();
    EXPECT_EQ(capsule->GetAABB(Entity::GlobalAABB).min, Vec3(-1, -1, 9));
    PickInfo info;
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), info, 0.25f, true));
    EXPECT_EQ(info.GetEntity(), capsule);
    ExpectNear(info.position, Vec3(0, 0, 8.75f));
    capsule->SetPickMode(Entity::BoxPick);
    PickInfo box;
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), box, 0.25f, true));
    EXPECT_EQ(box.position, info.position);
    EXPECT_EQ(box.normal, info.normal);
    capsule->SetPickMode(Entity::CapsulePick);
    EXPECT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(0, 0, 20), box, 0, false));

    // The camera's pick at the pixel where a sphere-mode pivot is drawn, and at the capsule.
    Camera* camera = Camera::Create();
    auto* buffer = new TestBuffer(320, 240);
    Buffer::SetCurrent(buffer);
    Pivot* ball = Ball(Vec3(3, 1, 12), 0.5f);
    for (Entity* target : {static_cast<Entity*>(ball), static_cast<Entity*>(capsule)})
    {
        const Vec3 pixel = camera->Project(target->GetPosition(true));
        PickInfo at;
        ASSERT_TRUE(camera->Pick(int32_t(std::lround(pixel.x)), int32_t(std::lround(pixel.y)), at, 0, true));
        EXPECT_EQ(at.GetEntity(), target);
    }
    Buffer::SetCurrent(nullptr);
    buffer->Release();
}

TEST_F(PickTest, EveryHitWritesEveryFieldAndKeepsItsFilter)
{
    // A model hit first, then a nearer sphere among its children.
    Model* crate = Model::Box(2);
    crate->SetPosition(5, 0, 0);
    Pivot* ball = Ball(Vec3(0, 0, 0), 0.5f, crate);
    PickInfo info;
    ASSERT_TRUE(crate->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0, true, false));
    EXPECT_NE(info.GetSurface(), nullptr);
    EXPECT_GE(info.triangle, 0);
    ASSERT_TRUE(crate->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0, true, true));
    EXPECT_EQ(info.GetEntity(), ball);
    EXPECT_EQ(info.GetSurface(), nullptr);
    EXPECT_EQ(info.triangle, -1);
    ExpectNear(info.position, Vec3(-0.5f, 0, 0));
    // A sweep after a ray knows no triangle.
    ball->Hide();
    ASSERT_TRUE(crate->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0, true, true));
    EXPECT_GE(info.triangle, 0);
    ASSERT_TRUE(crate->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0.5f, true, true));
    EXPECT_EQ(info.GetEntity(), crate);
    EXPECT_EQ(info.triangle, -1);

    // A line of sight meets the Scene model, and not its Prop child in front of it.
    crate->SetCollisionType(Collision::Scene);
    Model* prop = Model::Box(1, crate);
    prop->SetPosition(Vec3(2, 0, 0), true);
    prop->SetCollisionType(Collision::Prop);
    ASSERT_TRUE(world->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0, true, Collision::LineOfSight));
    EXPECT_EQ(info.GetEntity(), crate);
    ASSERT_TRUE(world->Pick(Vec3(-10, 0, 0), Vec3(10, 0, 0), info, 0, true, 0));
    EXPECT_EQ(info.GetEntity(), prop);
}

TEST_F(PickTest, NonFiniteAndNegativeArgumentsAnswerFalse)
{
    Pivot* ball = Ball(Vec3(0, 0, 0), 1);
    Model* crate = Model::Box(1);
    crate->SetPosition(0, 0, 3);
    Camera* camera = Camera::Create();
    camera->SetPosition(0, 0, -10);
    auto* buffer = new TestBuffer(64, 64);
    Buffer::SetCurrent(buffer);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        Vec3 p0, p1;
        float radius;
    };
    const Case cases[] = {{Vec3(-5, 0, 0), Vec3(5, 0, 0), nan},    {Vec3(-5, 0, 0), Vec3(5, 0, 0), inf},
                          {Vec3(-5, 0, 0), Vec3(5, 0, 0), -0.25f}, {Vec3(nan, 0, 0), Vec3(5, 0, 0), 0},
                          {Vec3(-5, 0, 0), Vec3(5, inf, 0), 0.5f}, {Vec3(-inf, 0, 0), Vec3(inf, 0, 0), 0}};
    for (const Case& test : cases)
        for (bool closest : {true, false})
        {
            PickInfo info;
            info.SetEntity(camera);
            info.position = Vec3(1, 2, 3);
            EXPECT_FALSE(ball->Pick(test.p0, test.p1, info, test.radius, closest, true));
            EXPECT_FALSE(crate->Pick(test.p0 + Vec3(0, 0, 3), test.p1 + Vec3(0, 0, 3), info, test.radius,
                                     closest, true));
            EXPECT_FALSE(world->Pick(test.p0, test.p1, info, test.radius, closest));
            if (std::isfinite(test.p0.x) && std::isfinite(test.p1.y))
            {
                EXPECT_FALSE(camera->Pick(32, 32, info, test.radius, closest));
            }
            EXPECT_EQ(info.GetEntity(), camera);
            EXPECT_EQ(info.position, Vec3(1, 2, 3));
        }
    // The same segments with a sound radius are hit.
    PickInfo info;
    EXPECT_TRUE(world->Pick(Vec3(-5, 0, 0), Vec3(5, 0, 0), info, 0.25f, true));
    EXPECT_TRUE(camera->Pick(32, 32, info, 0.25f, true));
    Buffer::SetCurrent(nullptr);
    buffer->Release();
}

} // namespace

} // namespace Tandrevel
