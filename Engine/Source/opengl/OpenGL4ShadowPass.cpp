/*
 * Renders a light's casters into depth maps and restores the state the surrounding frame depends
 * on. The constructor records the target, camera and matrices and the destructor puts them back,
 * so the object must outlive all the drawing. In between, PrepareMaps settles the maps, DrawFace
 * runs the passes of one face through Begin and DrawCasters, and Finish marks the work done.
 * SharedCasters carries one collected set of casters from face to face.
 */
#include "opengl/OpenGL4ShadowPass.h"

#include "assets/Model.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Light.h"
#include "opengl/OpenGL.h"

#include <GL/glew.h>

namespace Tandrevel
{

OpenGL4ShadowPass::OpenGL4ShadowPass(Light* light)
    : light(light), target(Buffer::GetCurrent()), camera(Camera::current), matrix(light->mat)
{
    if (GraphicsDriver* graphics = GraphicsDriver::GetCurrent())
    {
        projection = graphics->projectionmatrix;
        projectioncamera = graphics->projectioncameramatrix;
    }
}

OpenGL4ShadowPass::~OpenGL4ShadowPass()
{
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_SCISSOR_TEST);
    // The matrix is always recorded but put back only after KeepMatrix; a caller that turns the
    // light for each face needs it.
    if (restorematrix)
        light->mat = matrix;
    Camera::current = camera;
    Buffer::SetCurrent(target);
    // Enabling the target set a 2D projection: the frame that called goes on with its own.
    if (GraphicsDriver* graphics = GraphicsDriver::GetCurrent())
    {
        graphics->SetShader(nullptr);
        graphics->projectionmatrix = projection;
        graphics->projectioncameramatrix = projectioncamera;
    }
    glFrontFace(GL_CW);
}

Mat4 OpenGL4ShadowPass::Flip()
{
    Mat4 flip;
    // Only z changes sign: a point 5 ahead of the light, at z = 5, lands at z = -5, the side a GL
    // projection looks along.
    flip.rows[2].z = -1.0f;
    return flip;
}

bool OpenGL4ShadowPass::PrepareMaps(Buffer* (&maps)[6], int32_t faces, int32_t width, int32_t height,
                                    int32_t filter, bool clamp)
{
    // The first map stands for the set, as all are made together at one size.
    if (maps[0] && (maps[0]->GetWidth() != width || maps[0]->GetHeight() != height))
        for (Buffer*& map : maps)
            Object::ReleaseField(map);
    if (maps[0])
        return false;
    Texture* texture = faces == 6 ? Texture::CubeMap(width, height, Texture::DepthCompare, 0, 1, 0)
                                  : Texture::Create(width, height, Texture::DepthCompare, 0, 1, 0);
    bool made = texture != nullptr;
    if (texture)
    {
        if (clamp)
            texture->SetClampMode(true, true, true);
        texture->SetFilter(filter);
    }
    for (int32_t face = 0; made && face < faces; ++face)
    {
        maps[face] = Buffer::Create(64, 64, 0, 1, 0);
        made = maps[face] && maps[face]->SetDepthTexture(texture, face);
    }
    // The buffers hold the only references to the texture.
    if (texture)
        texture->Release();
    if (!made)
    {
        for (Buffer*& map : maps)
            Object::ReleaseField(map);
        Debug::Error("Failed to set shadowmap texture.");
    }
    // True tells the caller that new maps hold no depth yet, so a static pass is due even if the
    // light was not flagged.
    return true;
}

void OpenGL4ShadowPass::SetPassState()
{
    glFrontFace(GL_CCW);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    // The depth mask governs clears as well as draws, so it must be on before a map is cleared.
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_SCISSOR_TEST);
}

void OpenGL4ShadowPass::Begin(Buffer* map)
{
    map->Enable();
    glViewport(0, 0, map->GetWidth(), map->GetHeight());
    SetPassState();
}

namespace
{

// Whether collecting the casters of `bits` again queues the records it queued before, and nothing
// else happens: no caster runs a script or a hook when drawn, or counts its draws.
bool SameOnEveryCollection(Light* light, int32_t bits)
{
    for (int32_t kind : {Light::Static, Light::Dynamic})
    {
        if (!(bits & kind))
            continue;
        for (auto& entry : kind == Light::Static ? light->staticcasters : light->dynamiccasters)
        {
            Entity* entity = entry.first;
            // One unsuitable caster among the kinds asked for rules out sharing; empty lists pass.
            if (entity->component || entity->hooks || entity->classcode != Object::ModelClass ||
                static_cast<Model*>(entity)->collapsedfrombrushes)
                return false;
        }
    }
    return true;
}

} // namespace

OpenGL4ShadowPass::SharedCasters::~SharedCasters()
{
    if (held)
        light->ClearBatches();
}

void OpenGL4ShadowPass::DrawCasters(Light* light, int32_t bits, SharedCasters* shared)
{
    light->passbits = bits;
    if (!shared)
    {
        light->CollectVisibleEntities();
        light->DrawBatches();
        return;
    }
    // Over six faces of suitable casters, face 0 collects and keeps, faces 1 to 4 draw the kept
    // set, and face 5, marked last, draws it and empties it. With one unsuitable caster keep is
    // false throughout, so every face collects anew.
    bool keep = shared->held;
    if (!shared->held)
    {
        keep = SameOnEveryCollection(light, bits);
        light->CollectVisibleEntities();
    }
    // Held until the draw has kept them: a draw that raises empties them itself.
    shared->held = false;
    keep = keep && !shared->last;
    light->DrawListedBatches(keep);
    shared->held = keep;
}

bool OpenGL4ShadowPass::IsBuffered(Light* light)
{
    // All three bits are needed: static and buffered without dynamic counts as unbuffered.
    const int32_t all = Light::Static | Light::Dynamic | Light::Buffered;
    return (light->shadowmode & all) == all;
}

void OpenGL4ShadowPass::DrawFace(Light* light, int32_t face, bool drawstatic, SharedCasters* shared)
{
    const int32_t mode = light->shadowmode;
    const bool buffered = IsBuffered(light);
    if (buffered)
    {
        Buffer* map = light->staticshadowmaps[face];
        if (drawstatic)
        {
            Begin(map);
            map->Clear(Buffer::Depth);
            DrawCasters(light, Light::Static);
            light->ClearSortedList();
        }
        // The copy overwrites the face's old depth, so a buffered light needs no clear before its
        // dynamic casters.
        if (mode & Light::Dynamic)
            map->Blit(light->dynamicshadowmaps[face], Buffer::Depth);
    }
    light->passbits = 0;
    // A light with only the static bit goes on with bits equal to Static; one with neither caster
    // bit stops here, its map untouched.
    if (!(mode & Light::Dynamic) && !((mode & Light::Static) && !buffered))
        return;
    Buffer* map = light->dynamicshadowmaps[face];
    Begin(map);
    int32_t bits = mode & Light::Dynamic;
    // A buffered light draws its dynamic casters over the copied static depth.
    if (!buffered)
    {
        map->Clear(Buffer::Depth);
        bits |= mode & Light::Static;
    }
    DrawCasters(light, bits, shared);
    light->ClearSortedList();
    OpenGL::CheckError();
}

void OpenGL4ShadowPass::KeepMatrix()
{
    restorematrix = true;
}

void OpenGL4ShadowPass::Finish()
{
    light->redraw[1] = false;
    light->redraw[2] = false;
}

} // namespace Tandrevel
