#include "graphics/Sprite.h"
#include "assets/Surface.h"
#include "core/Transform.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsDriver.h"
#include "platform/System.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

namespace
{

// The unit quad in the sprite's x-y plane, facing +z.
const AABB Quad(-0.5f, -0.5f, 0.0f, 0.5f, 0.5f, 0.0f);

Vec4 Row(const Vec3& v)
{
    return Vec4(v.x, v.y, v.z, 0.0f);
}

// Rows 0 and 1 made unit and stretched to the quad's size.
void Stretch(Mat4& m, const Vec2& size)
{
    m.rows[0] = m.rows[0].Normalize() * size.x;
    m.rows[1] = m.rows[1].Normalize() * size.y;
}

// The angle applied in the sprite's own space, before the matrix.
void TurnAbout(Mat4& m, float angle)
{
    Mat4 rotation;
    rotation.MakeRotationZ(angle);
    m = m * rotation;
}

} // namespace

Sprite* Sprite::Create(Entity* parent)
{
    // Checked before the sprite exists, so that a failure leaves nothing under the parent.
    if (!GraphicsDriver::current)
    {
        System::Print("Graphics driver does not exist.");
        return nullptr;
    }
    Entity::CheckNesting(parent, 1);
    Sprite* sprite = new Sprite;
    if (parent)
        sprite->SetParent(parent, false);
    return sprite;
}

Sprite::Sprite()
{
    classcode = SpriteClass;
    SetCollisionType(0);
    shadowflag = true;
    if (Surface* quad = AddSurface())
    {
        static const float corners[4][4] = {
            {0.5f, 0.5f, 0, 0}, {-0.5f, 0.5f, 1, 0}, {-0.5f, -0.5f, 1, 1}, {0.5f, -0.5f, 0, 1}};
        for (const auto& c : corners)
            quad->AddVertex(c[0], c[1], 0, 0, 0, 0, c[2], c[3], 0, 0, 1, 1, 1, 1);
        quad->AddTriangle(0, 1, 2);
        quad->AddTriangle(2, 3, 0);
        quad->UploadArrays();
    }
    UpdateAABB(LocalAABB | GlobalAABB);
}

std::string Sprite::GetClassName()
{
    return "Sprite";
}

void Sprite::SetSize(float x, float y)
{
    size = Vec2(x, y);
    UpdateAABB(LocalAABB | GlobalAABB);
    InvalidateRecursiveAABB();
    UpdateOctreeNode(false);
}

Vec2 Sprite::GetSize()
{
    return size;
}

float Sprite::GetAngle()
{
    return angle;
}

void Sprite::SetAngle(float degrees)
{
    angle = degrees;
}

void Sprite::SetViewMode(int32_t mode)
{
    const bool fixed = viewmode == 3 || viewmode < 0 || viewmode > 7;
    viewmode = mode;
    // The bounds of a quad that keeps its own orientation differ from those of a turning one.
    if (fixed != (viewmode == 3 || viewmode < 0 || viewmode > 7))
    {
        UpdateAABB(LocalAABB | GlobalAABB);
        InvalidateRecursiveAABB();
        UpdateOctreeNode(false);
    }
}

int32_t Sprite::GetViewMode()
{
    return viewmode;
}

float Sprite::Extent()
{
    return std::max(std::fabs(size.x), std::fabs(size.y));
}

void Sprite::UpdateAABB(int32_t flags)
{
    // A quad that keeps its orientation (mode 3 and unknown modes) is bounded as placed, with the
    // entity's scale; a turning one by the cube that holds it in every orientation.
    const bool fixed = viewmode == 3 || viewmode < 0 || viewmode > 7;
    const float m = Extent();
    if (flags & LocalAABB)
        localaabb = fixed ? Quad : AABB(-m, -m, -m, m, m, m);
    if (flags & GlobalAABB)
    {
        const Vec3 p = mat.rows[3].xyz();
        globalaabb =
            fixed ? Transform::AABB(Quad, mat, Mat4(), true) : AABB(p - Vec3(m, m, m), p + Vec3(m, m, m));
        InvalidateRecursiveAABB();
    }
    if (flags & ~(LocalAABB | GlobalAABB))
        Entity::UpdateAABB(flags & ~(LocalAABB | GlobalAABB));
}

Mat4 Sprite::Oriented(Camera* camera)
{
    const Mat4 s = mat;
    Mat4 m = s;
    const bool perspective = camera->GetProjectionMode() == Camera::Perspective;
    const Mat4 eye = camera->GetMatrix(true);
    // The camera as seen from the sprite: its place, or its viewing direction.
    auto target = [&]
    {
        return perspective ? Transform::Point(eye.rows[3].xyz(), Mat4(), s)
                           : Transform::Vector(Vec3(0, 0, -1), eye, s);
    };
    switch (viewmode)
    {
    case 0:
        m.AlignToVector(perspective ? (eye.rows[3].xyz() - s.rows[3].xyz()).Normalize()
                                    : (-eye.rows[2].xyz()).Normalize(),
                        2);
        Stretch(m, size);
        TurnAbout(m, angle);
        break;
    case 1:
        m.rows[0] = s.rows[2] * -1.0f;
        m.rows[2] = s.rows[0];
        Stretch(m, size);
        m.rows[2] = m.rows[2].Normalize();
        break;
    case 2:
        m.rows[2] = s.rows[1];
        m.rows[1] = s.rows[2] * -1.0f;
        Stretch(m, size);
        m.rows[2] = m.rows[2].Normalize();
        break;
    case 4:
    {
        Vec3 t = target();
        t.x = 0;
        const Vec3 n = Transform::Normal(t, s, Mat4());
        m.rows[2] = Row(n);
        m.rows[1] = Row(n.Cross(m.rows[0].xyz()));
        Stretch(m, size);
        break;
    }
    case 5:
    {
        Vec3 t = target();
        t.y = 0;
        const Vec3 n = Transform::Normal(t, s, Mat4()) * -1.0f;
        m.rows[2] = Row(n);
        m.rows[0] = Row(n.Cross(m.rows[1].xyz()));
        Stretch(m, size);
        break;
    }
    case 6:
    {
        Vec3 t = target();
        t.z = 0;
        const Vec3 n = Transform::Normal(t, s, Mat4()) * -1.0f;
        const Vec4 z = s.rows[2];
        m.rows[1] = z;
        m.rows[0] = Row(n.Cross(z.xyz()));
        m.rows[2] = Row(n);
        Stretch(m, size);
        break;
    }
    case 7:
        m.rows[0] = m.rows[0].Normalize() * -size.x;
        m.rows[1] = m.rows[1].Normalize() * size.y;
        m.rows[2] = m.rows[2].Normalize() * -1.0f;
        TurnAbout(m, angle);
        break;
    default:
        break;
    }
    m.rows[3] = s.rows[3];
    return m;
}

void Sprite::DrawQuad(Camera* camera, bool recursive, bool sortedpass)
{
    // The turned matrix lives for this call only, also when a draw raises.
    struct Restore
    {
        Sprite* sprite;
        Mat4 saved;
        ~Restore() { sprite->mat = saved; }
    } restore{this, mat};
    mat = Oriented(camera);
    DrawSurfaces(camera, recursive, sortedpass);
}

void Sprite::Draw(Camera* camera, bool recursive, bool sortedpass)
{
    if (!camera)
        return;
    // Light cameras draw no sprite, but still walk its children.
    if (!camera->islight)
        DrawQuad(camera, recursive, sortedpass);
    if (!sortedpass)
        Entity::Draw(camera, recursive, sortedpass);
    else if (recursive)
        DrawChildren(camera, sortedpass);
}

void Sprite::CopyTo(Entity* target, int32_t mode)
{
    if (!target || target == this)
        return;
    const int32_t kind = target->GetClass();
    auto* sprite = kind == SpriteClass || kind == LensFlareClass ? static_cast<Sprite*>(target) : nullptr;
    if (!sprite || surfaces.empty() || sprite->surfaces.empty())
    {
        Entity::CopyTo(target, mode);
        return;
    }
    CopyQuadTo(sprite, mode);
}

void Sprite::CopyQuadTo(Sprite* target, int32_t mode)
{
    target->size = size;
    target->angle = angle;
    target->viewmode = viewmode;
    Surface* quad = surfaces[0];
    if (mode == 0)
    {
        quad->AddRef();
        target->surfaces[0]->Release();
        target->surfaces[0] = quad;
    }
    else
        target->surfaces[0]->SetMaterial(quad->material);
    // The target keeps one quad: of the appended surfaces, the copy of this quad goes again.
    const size_t appended = target->surfaces.size();
    CopySurfaces(target, mode == 1);
    Surface* again = target->surfaces[appended];
    target->surfaces.erase(target->surfaces.begin() + std::ptrdiff_t(appended));
    again->Release();
    target->UpdateAABB(LocalAABB | GlobalAABB);
}

Entity* Sprite::Replicate(Sprite* copy, int32_t mode, bool recursive, bool callstart)
{
    if (!copy)
        return nullptr;
    CopyTo(copy, mode);
    if (recursive)
        CopyKids(copy, mode, callstart);
    if (callstart)
        copy->CallScriptFunction("Start");
    return copy;
}

Entity* Sprite::Copy(bool recursive, bool callstart)
{
    return Replicate(Create(), 1, recursive, callstart);
}

Entity* Sprite::Instance(bool recursive, bool callstart)
{
    return Replicate(Create(), 0, recursive, callstart);
}

} // namespace Tandrevel
