#pragma once

#include "core/Vec3.h"

namespace Tandrevel
{

class Camera;
class DirectionalLight;
class Light;
class SpotLight;
class World;

// The deferred lighting equations of the shaders' README worked on the CPU, for the probe pixels of
// the image tests: in camera space as the lighting shaders work, on values as the G-buffer's 8 bits
// keep them.
class ProbeLighting
{
public:
    // A value in [0, 1] as an 8-bit channel keeps it.
    static float Stored(float v);
    static Vec3 Stored(const Vec3& v);
    // A unit normal after its n × 0.5 + 0.5 storage, unit again.
    static Vec3 StoredNormal(const Vec3& normal);

    // The world point of the plane through `point` with `normal` that the ray through the centre of
    // the camera's pixel (x, y) meets.
    static Vec3 PixelPoint(Camera* camera, const Vec3& pixel, const Vec3& point, const Vec3& normal);
    // The camera-space direction in which the camera sees p: p itself in perspective, the view
    // axis for an orthographic camera.
    static Vec3 Seen(Camera* camera, const Vec3& p);

    // light(l) at camera-space point p with normal n, l the unit vector towards the light:
    // albedo × colour × diffuse + specular × the light's specular colour × highlight. The highlight
    // is seen along p's direction: pass the view axis (0, 0, 1) for an orthographic camera.
    static Vec3 Term(Light* source, const Vec3& p, const Vec3& n, const Vec3& l, const Vec3& albedo,
                     const Vec3& specular);
    // The ambient term: albedo × the world's ambient light.
    static Vec3 Ambient(World* world, const Vec3& albedo);
    // The camera-space unit vector towards a directional light.
    static Vec3 TowardsSun(DirectionalLight* sun, Camera* camera);
    // A point or spot light's falloff at camera-space point p, reaching 0 at its far range; sets l
    // towards the light.
    static float Falloff(Light* source, Camera* camera, const Vec3& p, Vec3& l);
    // A spot light's cone factor for l, the unit vector from the lit point towards the light.
    static float Cone(SpotLight* spot, Camera* camera, const Vec3& l);
};

} // namespace Tandrevel
