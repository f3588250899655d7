#include "opengl/OpenGL2Camera.h"

#include "assets/Shader.h"
#include "assets/Surface.h"
#include "core/Debug.h"
#include "graphics/Batch.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>

#include <algorithm>

namespace Tandrevel
{

namespace
{

// The unit box scaled to the box's size and moved to its centre.
Mat4 BoxMatrix(const AABB& box)
{
    Mat4 matrix;
    Vec3 size = box.max - box.min;
    matrix.rows[0].x = size.x;
    matrix.rows[1].y = size.y;
    matrix.rows[2].z = size.z;
    matrix.rows[3] = Vec4(box.center.x, box.center.y, box.center.z, 1.0f);
    return matrix;
}

} // namespace

OpenGL2Camera::OpenGL2Camera()
{
    clearmode = 3;
    clearcolor = Vec4(0.0f);
}

OpenGL2Camera::~OpenGL2Camera() noexcept(false)
{
}

void OpenGL2Camera::RunOcclusionQueries()
{
    GraphicsDriver* graphics = graphicsdriver;
    Shader*& shader = graphics->builtinshaders[GraphicsDriver::OcclusionQueryShader];
    if (!shader)
        shader = Shader::Load("Shaders/Misc/occlusionquery.shader");
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -1.0f);
    glDisable(GL_CULL_FACE);
    Context* context = graphics->GetDrawingContext();
    OcclusionQuery* active = nullptr;
    auto measure = [&](OcclusionQuery* query, Surface* surface)
    {
        active = query;
        query->Begin();
        surface->Draw(0);
        active = nullptr;
        query->End();
    };
    auto finish = [&]
    {
        queriesissued = static_cast<int32_t>(querylists[0].size() + querylists[1].size());
        querylists[0].clear();
        querylists[1].clear();
        glDisable(GL_POLYGON_OFFSET_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
    };
    try
    {
        Surface* box = boxsurfaces[0];
        if (shader && box)
        {
            box->Enable(0, 0);
            Shader::SetCurrent(shader);
            shader->Enable();
            for (OcclusionQuery* query : querylists[0])
            {
                Debug::Assert(query->context == context);
                if (query->GetState() == OcclusionQuery::Waiting)
                    continue;
                shader->SetMat4("entitymatrix", BoxMatrix(query->box));
                measure(query, box);
            }
            shader->Disable();
            box->Disable();
            shader->Enable();
            for (OcclusionQuery* query : querylists[1])
            {
                Debug::Assert(query->context == context);
                if (query->GetState() == OcclusionQuery::Waiting)
                    continue;
                // A shape record without a shape has nothing to measure.
                auto* shape = query->entity ? dynamic_cast<Surface*>(query->entity->GetMesh()) : nullptr;
                if (!shape)
                    continue;
                shape->Enable(0, 0);
                Shader::SetCurrent(shader);
                shader->Enable();
                shader->SetMat4("entitymatrix", query->entity->GetDrawMatrix());
                measure(query, shape);
                shape->Disable();
            }
            shader->Disable();
        }
        OpenGL::CheckError();
    }
    catch (...)
    {
        // No query may stay active: every later Begin would fail.
        if (active)
            try
            {
                active->End();
            }
            catch (...)
            {
            }
        finish();
        throw;
    }
    finish();
}

void OpenGL2Camera::DrawBox(const AABB& box, int32_t style)
{
    Surface* surface = boxsurfaces[style ? 1 : 0];
    if (!surface)
        return;
    Batch* batch = surface->batches[islight ? 1 : 0];
    if (!batch)
        return;
    batch->Add(this, BoxMatrix(box), Vec4(1.0f), this);
    batch->Draw(this, 0);
    batch->Clear();
}

void OpenGL2Camera::GetTerrainCacheSize(int32_t quality, bool reflection, int32_t& size, int32_t& levels)
{
    levels = TerrainCache::MaxLevels;
    switch (quality)
    {
    case 0:
        size = 1024;
        break;
    case 2:
        size = 4096;
        break;
    case 3:
        size = 8192;
        break;
    default:
        size = 2048;
        break;
    }
    if (reflection)
    {
        size = 1024;
        levels = 1;
    }
}

bool OpenGL2Camera::UpdateTerrainCache()
{
    Terrain* terrain = world ? world->terrain : nullptr;
    if (texturemode != 0 && terrain)
    {
        // Without a context the new cache's shared level 0 would go to the world undrawn.
        if (!terraincache && Context::GetCurrent())
        {
            int32_t size = 0, levels = 0;
            GetTerrainCacheSize(world->terrainquality, reflection, size, levels);
            const int32_t colours = std::min(graphicsdriver ? graphicsdriver->GetMaxColorAttachments() : 2, 2);
            terraincache = new TerrainCache(size, levels, colours, terrain);
        }
        terrain->PrepareForCamera(this);
        return terraincache != nullptr;
    }
    delete terraincache;
    terraincache = nullptr;
    // Deferred edits still reach the height map, the normal map and the patch bounds.
    if (terrain)
        terrain->PrepareForCamera(this);
    return false;
}

} // namespace Tandrevel
