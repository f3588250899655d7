/*
 * Computes the parts of a lit pixel's colour separately and keeps no state between calls.
 * PixelPoint answers in world space, so its point has to be brought into camera space before Seen,
 * Falloff or Term can use it. TowardsSun or Falloff supplies the light direction that Term and
 * Cone take. Term applies neither falloff nor cone: the caller multiplies those in.
 */
#include "ProbeLighting.h"

#include "core/Math.h"
#include "core/Transform.h"
#include "core/Vec4.h"
#include "graphics/Camera.h"
#include "graphics/DirectionalLight.h"
#include "graphics/SpotLight.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>

namespace Tandrevel
{

float ProbeLighting::Stored(float v)
{
    // 0.5 becomes 128 / 255, about 0.502. Nothing is clamped, so 1.2 stays 1.2.
    return std::round(v * 255.0f) / 255.0f;
}

Vec3 ProbeLighting::Stored(const Vec3& v)
{
    return Vec3(Stored(v.x), Stored(v.y), Stored(v.z));
}

Vec3 ProbeLighting::StoredNormal(const Vec3& normal)
{
    // A zero component returns as about 0.004, so even an axis-aligned normal tilts slightly.
    return (Stored(normal * 0.5f + 0.5f) * 2.0f - 1.0f).Normalize();
}

Vec3 ProbeLighting::PixelPoint(Camera* camera, const Vec3& pixel, const Vec3& point, const Vec3& normal)
{
    const Vec3 centre(std::floor(pixel.x) + 0.5f, std::floor(pixel.y) + 0.5f, 1.0f);
    // A perspective pixel's ray leaves the eye; an orthographic one runs along the view axis from
    // the pixel's place on the camera's plane.
    Vec3 eye = camera->GetPosition(true);
    Vec3 ray = camera->UnProject(centre) - eye;
    if (camera->GetProjectionMode() == Camera::Orthographic)
    {
        eye = camera->UnProject(Vec3(centre.x, centre.y, 0.0f));
        ray = Transform::Vector(0.0f, 0.0f, 1.0f, camera, nullptr);
    }
    // The ray needs no unit length, as the quotient scales with it, but it must not run parallel
    // to the plane.
    return eye + ray * ((point - eye).Dot(normal) / ray.Dot(normal));
}

Vec3 ProbeLighting::Seen(Camera* camera, const Vec3& p)
{
    return camera->GetProjectionMode() == Camera::Orthographic ? Vec3(0.0f, 0.0f, 1.0f) : p;
}

Vec3 ProbeLighting::Term(Light* source, const Vec3& p, const Vec3& n, const Vec3& l, const Vec3& albedo,
                         const Vec3& specular)
{
    const float diffuse = std::max(n.Dot(l), 0.0f);
    // Uses the half vector between l and the way back to the eye; without diffuse light there is
    // no highlight either.
    const float highlight =
        diffuse > 0.0f ? std::pow(std::max(n.Dot((l - p.Normalize()).Normalize()), 0.0f), 16.0f) : 0.0f;
    const Vec4 c = source->color[0] * source->intensity[0];
    const Vec4 k = source->color[1] * source->intensity[1];
    return albedo * Vec3(c.x, c.y, c.z) * diffuse + specular * Vec3(k.x, k.y, k.z) * highlight;
}

Vec3 ProbeLighting::Ambient(World* world, const Vec3& albedo)
{
    const Vec4 ambient = world->GetAmbientLight();
    return albedo * Vec3(ambient.x, ambient.y, ambient.z);
}

Vec3 ProbeLighting::TowardsSun(DirectionalLight* sun, Camera* camera)
{
    return -Transform::Normal(0.0f, 0.0f, 1.0f, sun, camera).Normalize();
}

float ProbeLighting::Falloff(Light* source, Camera* camera, const Vec3& p, Vec3& l)
{
    const Vec3 tolight = Transform::Point(source->GetPosition(true), nullptr, camera) - p;
    l = tolight.Normalize();
    // Linear in distance: with range.y 10, a light 4 away gives 0.6.
    return std::max(1.0f - tolight.Length() / source->range.y, 0.0f);
}

float ProbeLighting::Cone(SpotLight* spot, Camera* camera, const Vec3& l)
{
    // l points at the light and the spot shines along its own +Z, hence the minus.
    const float cosine = -l.Dot(Transform::Normal(0.0f, 0.0f, 1.0f, spot, camera));
    const float outer = Math::Cos(spot->coneangles.x);
    const float inner = Math::Cos(spot->coneangles.y);
    // Cosines shrink as angles grow: outer 0.5, inner 0.9 and cosine 0.7 give 0.5.
    return std::clamp((cosine - outer) / (inner - outer), 0.0f, 1.0f);
}

} // namespace Tandrevel
