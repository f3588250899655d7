/*
 * Draws one camera's frame with OpenGL. Render chooses the buffer, holds references to what
 * scripts might release, and runs DrawFrame, whose passes draw the grid, the batches, the
 * occlusion measurements and the sorted entities in that order. The passes share the driver's
 * projection matrix, the cached builtin shaders and the global OpenGL state, so each puts back the
 * switches that the next one relies on. HandOver then leaves a pixel projection for 2D drawing,
 * and EndFrame empties the frame's lists, keeping the visible ones after the first eye so that the
 * second can draw them again.
 */
#include "opengl/OpenGL2Camera.h"

#include "assets/Material.h"
#include "assets/Shader.h"
#include "assets/Surface.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/Math.h"
#include "core/Transform.h"
#include "graphics/Batch.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/DirectionalLight.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "opengl/OpenGL.h"
#include "opengl/OpenGL2GraphicsDriver.h"
#include "platform/GCSuspendScope.h"
#include "platform/Window.h"
#include "scene/World.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tandrevel
{

namespace
{

// Versions below this one give the orthographic grid clip planes at the world's bounds.
constexpr int32_t ClipPlaneFeatureLevel = 400;

// The grid shader, loaded the first time a pass needs it and then kept by the driver.
Shader* GridShader(GraphicsDriver* graphics)
{
    // The reference aliases the driver's slot, so a shader loaded once serves later calls, and a
    // load that gave null is tried again next time.
    Shader*& shader = graphics->builtinshaders[GraphicsDriver::GridShader];
    if (!shader)
        shader = Shader::Load("Shaders/Editor/grid.shader");
    return shader;
}

// The fourth column of an entity matrix carries its colour: white for the grid.
void Whiten(Mat4& matrix)
{
    for (Vec4& row : matrix.rows)
        row.w = 1.0f;
}

// The first tile index of a range and its end bound, or false when either bound is not finite
// or the first leaves the int range (converting it would be undefined).
bool TileRange(double first, double last, int32_t& from)
{
    // The end is tested along with the start because callers loop up to it: an infinite end would
    // never be reached.
    constexpr double limit = 2147483647.0;
    if (!std::isfinite(first) || !std::isfinite(last) || std::fabs(first) > limit || std::fabs(last) > limit)
        return false;
    from = int32_t(first);
    return true;
}

// The six clip planes that keep x, y and z within the world's bounds, for the fixed-function
// path's orthographic tiles.
void EnableWorldClipPlanes(double half)
{
    // A point is kept where a*x + b*y + c*z + d is at least 0. With half at 512, the first plane
    // gives 512 - x, so x = 500 stays and x = 600 is cut.
    const double planes[6][4] = {{-1, 0, 0, half}, {1, 0, 0, half},  {0, -1, 0, half},
                                 {0, 1, 0, half},  {0, 0, -1, half}, {0, 0, 1, half}};
    for (int32_t i = 0; i < 6; ++i)
    {
        glEnable(GL_CLIP_PLANE0 + i);
        // OpenGL transforms the plane by the inverse of the modelview matrix loaded at this
        // moment. DrawFrame has put the camera's inverse there by then, which is what makes these
        // planes world-space ones.
        glClipPlane(GL_CLIP_PLANE0 + i, planes[i]);
    }
}

// The fixed-function stages take the engine's rows as their columns. A row is a vector object,
// not four packed floats, so the matrix is copied element by element.
void LoadFixedFunctionMatrix(GLenum mode, const Mat4& matrix)
{
    // Row 3, the translation, lands in values[12] to values[14], where glLoadMatrixf expects it.
    float values[16];
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            values[row * 4 + column] = matrix.rows[row][column];
    glMatrixMode(mode);
    glLoadMatrixf(values);
}

// The unit box scaled to the box's size and moved to its centre.
Mat4 BoxMatrix(const AABB& box)
{
    // Only the diagonal and the last row are written, so this relies on a default matrix being the
    // identity. A box from (0, 0, 0) to (2, 4, 6) with its centre at (1, 2, 3) gives scales 2, 4,
    // 6 and that translation. The centre is read as stored and must agree with min and max.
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
    // Bit 1 clears colour and bit 2 clears depth, as BeginDepth tests them, so 3 clears both.
    clearmode = 3;
    clearcolor = Vec4(0.0f);
}

OpenGL2Camera::~OpenGL2Camera() noexcept(false)
{
    for (Surface*& surface : gridsurfaces)
    {
        if (surface)
            surface->Release();
        surface = nullptr;
    }
}

// Without an entity the whole visible scene is drawn; with one, that entity and its children. The
// early returns come before any reference is taken or any buffer is switched, so they have nothing
// to undo. Past them, success and failure both end in EndFrame.
void OpenGL2Camera::Render(Entity* entity)
{
    // The batches read their instances' entities when they draw: a script run by the walk ("Draw")
    // that releases one must not delete it before then, also outside a world's render.
    GCSuspendScope suspend;
    Buffer* previous = Buffer::GetCurrent();
    if (!previous)
        return;
    if (previous->isbackbuffer)
    {
        Window* window = static_cast<Context*>(previous)->window;
        if (window && window->Minimized())
            return;
    }
    Buffer* target = previous;
    Texture* targettexture = rendertarget;
    if (targettexture)
    {
        const int32_t format = targettexture->GetFormat();
        if (format != Texture::RGBA && format != Texture::RGB)
            return;
        // Drawn only while something shows it: bound in this world frame or the last.
        const int32_t frame = world ? world->framecount : 0;
        // The unsigned difference accepts 0 and 1 only. In frame 10, a texture last bound in frame
        // 9 gives 1 and is drawn, while frame 8 gives 2 and is skipped. A lastframe ahead of the
        // counter wraps to a huge number and is skipped too.
        if (uint32_t(frame) - uint32_t(targettexture->lastframe) > 1u || !targetbuffer)
            return;
        target = targetbuffer;
    }
    // Below one pixel the aspect, projection and frustum would be NaN.
    if (target->GetWidth() < 1 || target->GetHeight() < 1)
        return;

    // Scripts run by the frame may release the camera, its target or the buffer it returns to;
    // all stay alive until the frame ends.
    std::unique_ptr<Object, Object::Releaser> holdcamera(this), holdprevious(previous), holdtarget(target),
        holdtexture(targettexture);
    // Each AddRef pairs with one holder above, so each way out releases exactly what was taken.
    // When target and previous are the same buffer it is referenced twice and released twice. The
    // camera's holder was declared first and is therefore destroyed last.
    AddRef();
    previous->AddRef();
    target->AddRef();
    if (targettexture)
        targettexture->AddRef();
    // The world is kept in a local because a script may change the member during the frame; the
    // release must reach the world that was referenced.
    World* scene = world;
    std::unique_ptr<Object, Object::Releaser> holdworld(scene);
    if (scene)
        scene->AddRef();
    try
    {
        if (targettexture)
        {
            AttachTargetDepth(target);
            target->Enable();
        }
        // The second eye keeps the first eye's records, as it keeps its lists.
        if (eyeindex != 2)
            selectedentities.clear();
        UpdateTerrainCache();
        CallScriptFunction("Render");
        ResetStats();
        ++framecounter;
        // DrawFrame reads this for the projection, so it has to be set first. A 1920 by 1080
        // target gives about 1.78.
        aspect = float(target->GetWidth()) / float(target->GetHeight());
        DrawFrame(target, entity);
        if (targettexture)
        {
            // Building its levels binds the image, but only a reader's use keeps it drawn.
            const int32_t used = targettexture->lastframe;
            targettexture->BuildMipmaps();
            targettexture->lastframe = used;
            previous->Enable();
        }
    }
    catch (...)
    {
        // The buffer the frame started from is current again, not a half-drawn G-buffer.
        if (Buffer::GetCurrent() != previous)
            try
            {
                // A second failure here is swallowed so that the rethrow below still carries the
                // first one.
                previous->Enable();
            }
            catch (...)
            {
            }
        EndFrame(true);
        throw;
    }
    EndFrame(false);
}

// The order of the passes matters. The batches write the depth that the occlusion boxes are then
// tested against, and the sorted entities follow once the queries have put the colour and depth
// writes back on.
void OpenGL2Camera::DrawFrame(Buffer* target, Entity* entity)
{
    OpenGL::CheckError();
    if (!graphicsdriver || !graphicsdriver->currentcontext)
    {
        OpenGL::CheckError();
        return;
    }
    current = this;
    UpdateFrustum();
    const bool collect = entity == nullptr;
    if (collect)
    {
        CallHooks(PreRenderHook);
        // The second eye draws the first eye's lists again.
        if (eyeindex != 2)
            CollectVisibleEntities();
    }
    // Set again because a hook or script may have rendered another camera, and that camera's
    // DrawFrame ends by setting current to null.
    current = this;
    // Saved before ApplyProjection overwrites it; afterwards last frame's matrix would be lost.
    previousprojectioncameramatrix = projectioncameramatrix;
    ApplyProjection(target);
    // The camera keeps its own copy because HandOver replaces the driver's matrix with the 2D one
    // at the end of the frame.
    projectionmatrix = graphicsdriver->projectionmatrix;
    const Mat4 inverse = mat.Inverse();
    LoadFixedFunctionMatrix(GL_PROJECTION, projectionmatrix);
    LoadFixedFunctionMatrix(GL_MODELVIEW, inverse);
    OpenGL::CheckError();
    // glClear obeys the depth mask, so BeginDepth has to turn depth writes on before the clear
    // below. A clearmode with neither bit set gives 0 and the old contents stay.
    const GLbitfield mask = BeginDepth();
    if (mask)
    {
        glClearColor(clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w);
        glClear(mask);
    }
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    DrawBackground();
    // DrawBackground returns early when the grid is off, leaving depth testing and writing
    // disabled, so both are turned on here for either case.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    cameramatrix = inverse;
    OpenGL::CheckError();
    ApplyDrawMode(drawmode);
    if (collect)
    {
        DrawBatches();
        if (debugnavigation)
        {
            DrawNavigationDebug();
            DrawBatches();
        }
    }
    else
        entity->RenderChildren(this, true);
    // Point or line mode stops here: the occlusion boxes must cover their whole faces, or too few
    // samples would be counted.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (collect)
    {
        if (occlusionculling)
            RunOcclusionQueries();
        DrawSortedEntities();
    }
    CallHooks(PostRenderHook);
    graphicsdriver->SetShader(nullptr);
    current = nullptr;
    HandOver(target);
}

// Any mode other than 1, 2 or 4 leaves the polygon mode as it was, which is fill unless something
// before the call changed it.
void OpenGL2Camera::ApplyDrawMode(int32_t mode)
{
    if (mode == 1)
        glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    else if (mode == 2)
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    else if (mode == 4)
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Sets the depth and culling state for the frame and returns the bits to clear, leaving the clear
// itself to the caller. The less-or-equal test lets geometry drawn again at the same depth pass.
uint32_t OpenGL2Camera::BeginDepth()
{
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    OpenGL::CheckError();
    GLbitfield mask = 0;
    if (clearmode & 1)
        mask |= GL_COLOR_BUFFER_BIT;
    if (clearmode & 2)
        mask |= GL_DEPTH_BUFFER_BIT;
    return mask;
}

// Leaves fill mode, no depth use and a projection measured in pixels for whatever draws in 2D
// next. For a buffer the two height arguments change places, and the front face turns with them
// because mirroring y reverses the winding of triangles.
void OpenGL2Camera::HandOver(Buffer* target)
{
    const float width = float(target->GetWidth()), height = float(target->GetHeight());
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    if (target->isbackbuffer)
    {
        glFrontFace(GL_CW);
        graphicsdriver->projectionmatrix.MakeOrtho(0, width, 0, height, -1, 1);
    }
    else
    {
        glFrontFace(GL_CCW);
        graphicsdriver->projectionmatrix.MakeOrtho(0, width, height, 0, -1, 1);
    }
    graphicsdriver->SetShader(nullptr);
    OpenGL::CheckError();
    // The markers lie over everything the frame drew, in the pixels of the 2D projection above.
    if (projectionmode == Orthographic)
        DrawMarkers();
}

// After a successful first eye (eyeindex 1) the sorted entities, lights and decals stay for the
// second eye, which skips collecting. A failed frame drops them whichever eye it was. The query
// lists go in either case, which also empties them when occlusion culling is off and no pass
// consumed them.
void OpenGL2Camera::EndFrame(bool failed)
{
    if (current == this)
        current = nullptr;
    // Runs after a normal frame too, where RunOcclusionQueries may already have emptied them;
    // clearing an empty list is harmless.
    querylists[0].clear();
    querylists[1].clear();
    if (failed || eyeindex != 1)
    {
        ClearSortedList();
        ClearVisibleLights();
        ClearVisibleDecals();
    }
}

void OpenGL2Camera::AttachTargetDepth(Buffer* target)
{
    // The target's depth follows the size of the texture it draws into.
    Texture* color = target->GetColorTexture(0);
    Texture* depth = target->GetDepthTexture();
    const int32_t width = color->GetWidth(), height = color->GetHeight();
    // A matching depth texture is reused, so a new one is made only on the first frame or after a
    // resize. When creation fails, the previous depth texture stays attached.
    if (depth && depth->GetWidth() == width && depth->GetHeight() == height)
        return;
    Texture* made = Texture::Create(width, height, Texture::Depth, 0, 1, 0);
    if (!made)
        return;
    made->SetClampMode(true, true, true);
    made->SetFilter(Texture::Pixel);
    target->SetDepthTexture(made);
    made->Release();
}

// Stores the projection and the combined projection and camera matrix in the driver and the
// camera, and sets the winding and viewport to match the buffer. The aspect must already be that
// of this buffer.
void OpenGL2Camera::ApplyProjection(Buffer* buffer)
{
    if (!buffer)
        return;
    const float n = range.x, f = range.y, t = fovfactor, a = aspect;
    const int32_t width = buffer->GetWidth(), height = buffer->GetHeight();
    const bool window = buffer->isbackbuffer;
    // Any other mode a script sets projects through the identity.
    Mat4 projection;
    if (projectionmode == Perspective)
    {
        // A window starts out clockwise, a buffer counter-clockwise, and a negative y scale
        // mirrors the camera, which swaps the winding once more. A window seen through a mirrored
        // camera is therefore counter-clockwise again.
        bool flip = window;
        if (scale.y < 0.0f)
            flip = !flip;
        // Buffers store the view's top row first: bottom and top change places.
        if (window)
            projection.MakeFrustum(-n * t * a, n * t * a, -n * t, n * t, n, f);
        else
            projection.MakeFrustum(-n * t * a, n * t * a, n * t, -n * t, n, f);
        glFrontFace(flip ? GL_CW : GL_CCW);
    }
    else if (projectionmode == Orthographic)
    {
        // Zoom is pixels per world unit: a width of 800 at zoom 2 spans -200 to 200. Dividing by
        // 2.0 keeps the half pixel of an odd size, so 801 pixels at zoom 1 reach 400.5.
        const double z = zoom;
        projection.MakeOrtho(float(-width / 2.0 / z), float(width / 2.0 / z), float(-height / 2.0 / z),
                             float(height / 2.0 / z), -n, -f);
        if (window)
        {
            // Negating the y row turns the picture upside down for a window, and the clockwise
            // front face makes up for the reversed winding.
            projection.rows[1] = projection.rows[1] * -1.0f;
            glFrontFace(GL_CW);
        }
        else
            glFrontFace(GL_CCW);
    }
    // The camera looks along +z; the projection expects -z.
    Mat4 negatez;
    negatez.rows[2].z = -1.0f;
    projection *= negatez;
    graphicsdriver->projectionmatrix = projection;
    graphicsdriver->projectioncameramatrix = projection * mat.Inverse();
    projectioncameramatrix = graphicsdriver->projectioncameramatrix;
    glViewport(0, 0, width, height);
}

// The class test is what makes the cast valid. The lights come in the order of the world's list
// and without references of their own, so the result must not outlive them.
std::vector<DirectionalLight*> OpenGL2Camera::GetDirectionalLights(World* world)
{
    std::vector<DirectionalLight*> lights;
    for (Entity* entity : world->lights)
        if (entity->GetClass() == Object::DirectionalLightClass)
            lights.push_back(static_cast<DirectionalLight*>(entity));
    return lights;
}

// The scale is applied through the matrix at draw time and needs no rebuild. The interval is built
// into the vertices, so a change releases both tiles, and DrawBackground builds them anew when it
// next draws the grid.
void OpenGL2Camera::SetGrid(float scale, int32_t majorinterval)
{
    gridscale = scale;
    if (majorinterval == gridmajorinterval)
        return;
    gridmajorinterval = majorinterval;
    for (Surface*& surface : gridsurfaces)
    {
        if (surface)
            surface->Release();
        surface = nullptr;
    }
}

// Makes two square tiles with lines one unit apart. Tile 0 has a major line at 0 and minor lines
// after it; tile 1 is all in the major colour and replaces it, scaled up by the interval, once
// minor lines would be too dense.
void OpenGL2Camera::BuildGridSurfaces(Shader* shader)
{
    const int32_t lines = gridmajorinterval;
    Material* material = Material::Create();
    if (material)
    {
        // Neither the render mode's replacements nor the material's depth state may change what
        // the pass set up.
        material->SetShader(shader);
        material->alwaysuseshader = true;
        material->SetDepthTestMode(false);
        material->SetDepthMaskMode(false);
    }
    for (int32_t k = 0; k < 2; ++k)
    {
        Surface* surface = Surface::Create();
        if (!surface)
            break;
        surface->primitivetype = Surface::Lines;
        auto line = [&](const Vec3& a, const Vec3& b, const Vec4& color)
        {
            const int32_t first = surface->AddVertex(a);
            surface->SetVertexColor(first, color);
            const int32_t second = surface->AddVertex(b);
            surface->SetVertexColor(second, color);
            surface->AddIndice(second);
            surface->AddIndice(first);
        };
        // The far edge is left to the neighbouring tile. With an interval of 10 the lines stand at
        // 0 to 9, and the next tile starts with the one at 10, so shared edges are not drawn
        // twice.
        for (int32_t i = 0; i < lines; ++i)
        {
            const Vec4& color = k == 1 || i == 0 ? gridcolors[1] : gridcolors[2];
            line(Vec3(float(i), 0.0f, 0.0f), Vec3(float(i), float(lines), 0.0f), color);
        }
        for (int32_t i = 0; i < lines; ++i)
        {
            const Vec4& color = k == 1 || i == 0 ? gridcolors[1] : gridcolors[2];
            line(Vec3(0.0f, float(i), 0.0f), Vec3(float(lines), float(i), 0.0f), color);
        }
        surface->UploadArrays();
        if (material)
            surface->SetMaterial(material);
        gridsurfaces[k] = surface;
    }
    if (material)
        material->Release();
}

void OpenGL2Camera::DrawBackground()
{
    // The lighting mode is 0 while the pass draws, and comes back however the pass leaves.
    struct LightingRestore
    {
        Camera* camera;
        int32_t mode;
        ~LightingRestore() { camera->lightingmode = mode; }
    } restore{this, lightingmode};
    lightingmode = 0;
    // The world origin is taken into camera space and negated, which gives the camera's position
    // along its own axes. An unrotated camera at (5, 3, 0) sees the origin at (-5, -3, 0), so pos
    // is (5, 3, 0).
    const Vec3 pos = Vec3(0.0f) - Transform::Point(Vec3(0.0f), nullptr, this);
    if (!gridmode || !graphicsdriver)
        return;
    // Testing the first slot is enough to notice a change of interval, because SetGrid empties
    // both together.
    if (!gridsurfaces[0])
        BuildGridSurfaces(GridShader(graphicsdriver));
    if (projectionmode == Orthographic)
        DrawOrthographicGrid(GridShader(graphicsdriver), pos);
    else
        DrawPerspectiveGrid(GridShader(graphicsdriver));
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

// Draws the tiles that cover the view in a plane facing the camera, then the world's borders and
// the two axis lines. Sizes in pixels are divided by the zoom to get world units.
void OpenGL2Camera::DrawOrthographicGrid(Shader* shader, const Vec3& pos)
{
    Buffer* buffer = Buffer::GetCurrent();
    if (!buffer)
        return;
    const double w = buffer->GetWidth(), h = buffer->GetHeight(), z = zoom;
    // The x extent stands for all three axes, so the bounds are taken to be a cube centred on the
    // origin.
    const double size = world ? double(world->bounds.max.x) - double(world->bounds.min.x) : 1024.0;
    const double half = size / 2.0;
    const int32_t lines = gridmajorinterval;
    const bool clips = graphicsdriver->featurelevel < ClipPlaneFeatureLevel;
    if (clips)
        EnableWorldClipPlanes(half);
    Surface* tiles = nullptr;
    try
    {
        const double spacing = gridscale;
        if (shader && spacing * z * lines >= 8.0)
        {
            const bool coarse = spacing * z < 8.0;
            const double s = coarse ? spacing * lines : spacing;
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glDisable(GL_CULL_FACE);
            glDisable(GL_BLEND);
            Mat4 m = mat;
            Whiten(m);
            // Only the 3 by 3 part is scaled; the fourth column holds the colour and must stay 1.
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t c = 0; c < 3; ++c)
                    m.rows[r][c] = float(m.rows[r][c] * s);
            Shader::SetCurrent(shader);
            shader->Enable();
            shader->SetVec4("Color", Vec4(1.0f));
            shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
            tiles = gridsurfaces[coarse ? 1 : 0];
            if (tiles)
                tiles->Enable(0, 0);
            // Dividing by the interval and s gives a tile number, rounded outwards so that partly
            // visible tiles are included. With 800 pixels at zoom 10, pos.x 0, an interval of 10
            // and s 1, the view spans -40 to 40, so the bounds are -4 and 4 and tiles -4 to 3 are
            // drawn.
            const double x0 = std::floor((pos.x - w / z / 2.0) / lines / s) * s;
            const double x1 = std::ceil((pos.x + w / z / 2.0) / lines / s) * s;
            const double y0 = std::floor((pos.y - h / z / 2.0) / lines / s) * s;
            const double y1 = std::ceil((pos.y + h / z / 2.0) / lines / s) * s;
            int32_t ifirst = 0, jfirst = 0;
            // A zero zoom makes the bounds infinite or NaN, which these tests refuse. The 64-bit
            // counters can step past the largest int32 start without overflowing.
            if (tiles && std::isfinite(z) && TileRange(x0 / s, x1 / s, ifirst) &&
                TileRange(y0 / s, y1 / s, jfirst))
                for (int64_t i = ifirst; double(i) < x1 / s; ++i)
                    for (int64_t j = jfirst; double(j) < y1 / s; ++j)
                    {
                        // The offsets count grid cells, since rows 0 and 1 already carry the
                        // scale: tile 3 with an interval of 10 and s 2 gives 30 cells, or 60
                        // units. Replacing the camera's position in row 3 anchors the grid to the
                        // world origin, so it does not slide along with the camera.
                        const float a = float(double(i) * lines), b = float(double(j) * lines);
                        for (int32_t c = 0; c < 3; ++c)
                            m.rows[3][c] = a * m.rows[0][c] + b * m.rows[1][c];
                        m.rows[3].w = 1.0f;
                        shader->SetMat4("entitymatrix", m);
                        tiles->Draw(0);
                    }
            if (tiles)
                tiles->Disable();
            tiles = nullptr;
        }
    }
    catch (...)
    {
        if (tiles)
            tiles->Disable();
        // The planes have to go off on this path as well, or they would keep cutting whatever is
        // drawn next.
        if (clips)
            for (int32_t i = 0; i < 6; ++i)
                glDisable(GL_CLIP_PLANE0 + i);
        throw;
    }
    if (clips)
        for (int32_t i = 0; i < 6; ++i)
            glDisable(GL_CLIP_PLANE0 + i);

    // One line surface belongs to the driver and is shared by the cameras; its two vertices are
    // rewritten for each edge below.
    Surface*& line = graphicsdriver->gridlinesurface;
    if (!line)
    {
        line = Surface::Create();
        if (!line)
            return;
        line->primitivetype = Surface::Lines;
        line->AddVertex(Vec3(0.0f));
        line->AddVertex(Vec3(1.0f, 0.0f, 0.0f));
        for (int32_t i = 0; i < 2; ++i)
            line->SetVertexColor(i, Vec4(1.0f));
        line->AddIndice(0);
        line->AddIndice(1);
    }
    if (!shader)
        return;
    // Lines lie in the plane through the camera, so depth neither hides them nor keeps them.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    struct Edge
    {
        double x0, y0, x1, y1;
        const Vec4* color;
    };
    // Ends are in camera space: the border at half 512 seen from pos.x 100 lies at 412. The first
    // four are the world's borders and the last two the axes. A null colour keeps the one set by
    // an earlier edge, so the order of the entries matters.
    const Edge edges[6] = {
        {half - pos.x, -h / z / 2.0, half - pos.x, h / z / 2.0, &gridcolors[1]},
        {-half - pos.x, -h / z / 2.0, -half - pos.x, h / z / 2.0, &gridcolors[1]},
        {-w / z / 2.0, half - pos.y, w / z / 2.0, half - pos.y, nullptr},
        {-w / z / 2.0, -half - pos.y, w / z / 2.0, -half - pos.y, nullptr},
        {-w / z, -pos.y, w / z, -pos.y, &gridcolors[0]},
        {-pos.x, -h / z, -pos.x, h / z, nullptr},
    };
    Mat4 m;
    // The ends are converted to world space below, so the matrix stays the identity apart from its
    // white colour.
    Whiten(m);
    const float bound = float(half);
    for (const Edge& edge : edges)
    {
        for (int32_t end = 0; end < 2; ++end)
        {
            const double x = end ? edge.x1 : edge.x0, y = end ? edge.y1 : edge.y0;
            Vec3 p = Transform::Point(Vec3(float(x), float(y), 0.0f), this, nullptr);
            // Ends outside the world are pulled back to its edge: with half at 512, an x of 600
            // becomes 512.
            p = Vec3(Math::Clamp(p.x, -bound, bound), Math::Clamp(p.y, -bound, bound),
                     Math::Clamp(p.z, -bound, bound));
            line->SetVertexPosition(end, p);
        }
        line->Enable(0, 0);
        Shader::SetCurrent(shader);
        shader->Enable();
        if (edge.color)
        {
            shader->SetVec4("Color", Vec4(1.0f));
            shader->SetVec4("materialcolordiffuse", *edge.color);
        }
        shader->SetMat4("entitymatrix", m);
        line->Draw(0);
        line->Disable();
    }
}

// Lays the tiles on the plane y = 0 around the camera, over a distance that grows with its height.
void OpenGL2Camera::DrawPerspectiveGrid(Shader* shader)
{
    const int32_t lines = gridmajorinterval;
    const float s = gridscale;
    const Vec4& place = mat.rows[3];
    // The grid reaches twice the camera's height and at least 10 units, which also covers a camera
    // at or below the plane. A height of 50 gives 100.
    const float d = std::max(2.0f * place.y, 10.0f);
    const bool coarse = d * 0.01f > s;
    // With scale 1 and an interval of 10, the coarse tile takes over above height 50 and the grid
    // vanishes from height 250. A zero scale or interval fails this test, so the divisions by tile
    // are not reached. A NaN passes it and is refused by TileRange.
    if (shader && !(s <= d * 0.02f / float(lines)))
    {
        // A coarse tile has cells as wide as a whole fine tile, so its side is the interval
        // squared times the scale: 100 units against 10 for scale 1 and an interval of 10.
        const float tile = coarse ? float(lines) * float(lines) * s : float(lines) * s;
        const float x0 = std::floor((place.x - d) / tile), x1 = std::ceil((place.x + d) / tile);
        const float z0 = std::floor((place.z - d) / tile), z1 = std::ceil((place.z + d) / tile);
        Surface* tiles = gridsurfaces[coarse ? 1 : 0];
        int32_t ifirst = 0, jfirst = 0;
        if (tiles && TileRange(x0, x1, ifirst) && TileRange(z0, z1, jfirst))
        {
            try
            {
                tiles->Enable(0, 0);
                glEnable(GL_DEPTH_TEST);
                glDepthMask(GL_TRUE);
                glDisable(GL_CULL_FACE);
                glDisable(GL_BLEND);
                const float scale = coarse ? float(lines) * s : s;
                Mat4 m;
                // The tiles are built in x and y, so their y axis is mapped to world z to lay them
                // flat. The fourth value of each row is the white colour.
                m.rows[0] = Vec4(scale, 0.0f, 0.0f, 1.0f);
                m.rows[1] = Vec4(0.0f, 0.0f, scale, 1.0f);
                m.rows[2] = Vec4(0.0f, -scale, 0.0f, 1.0f);
                m.rows[3] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
                Shader::SetCurrent(shader);
                shader->Enable();
                shader->SetVec4("Color", Vec4(1.0f));
                shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
                for (int64_t i = ifirst; float(i) < x1; ++i)
                    for (int64_t j = jfirst; float(j) < z1; ++j)
                    {
                        m.rows[3].x = float(i) * tile;
                        m.rows[3].z = float(j) * tile;
                        shader->SetMat4("entitymatrix", m);
                        tiles->Draw(0);
                    }
            }
            catch (...)
            {
                tiles->Disable();
                throw;
            }
            tiles->Disable();
        }
    }
    // The clip enables are the same switches as the core profile's clip distances.
    for (int32_t i = 0; i < 4; ++i)
        glDisable(GL_CLIP_PLANE0 + i);
}

// Counts the samples of each query's box or shape against the depth the batches left. Colour and
// depth writes are off, so the measuring leaves no trace in the picture and no query hides
// another.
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
    // Pulls the measured faces slightly towards the camera, so a box lying flush with its own
    // entity's surface still passes the depth test.
    glPolygonOffset(-1.0f, -1.0f);
    // With culling off, the far faces still count when the camera stands inside a box.
    glDisable(GL_CULL_FACE);
    Context* context = graphics->GetDrawingContext();
    OcclusionQuery* active = nullptr;
    auto measure = [&](OcclusionQuery* query, Surface* surface)
    {
        // Remembered while the query is open so the handler can close it if the draw throws. It is
        // cleared before End, so an End that throws is not called a second time.
        active = query;
        query->Begin();
        surface->Draw(0);
        active = nullptr;
        query->End();
    };
    auto finish = [&]
    {
        // Taken before the lists are emptied. It counts the listed records, including those
        // skipped because they were still waiting.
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
                // OpenGL query objects are not shared between contexts, so each must belong to the
                // one being drawn.
                Debug::Assert(query->context == context);
                // Beginning a query again would discard the result it is still waiting for, so it
                // sits out this frame.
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
                // A shape is measured in its entity's own place, whereas the boxes above carry
                // their place in the box itself.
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

// Draws the box at once through the surface's batch and then empties it, so the box does not
// appear again when the batches are next drawn. Any style other than 0 selects the second surface.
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

// Draws the crosses and points in whole pixels. It relies on the 2D projection that HandOver has
// just set.
void OpenGL2Camera::DrawMarkers()
{
    auto* graphics = static_cast<OpenGL2GraphicsDriver*>(graphicsdriver);
    Shader* shader = nullptr;
    if (graphics)
    {
        Shader*& primitive = graphics->builtinshaders[GraphicsDriver::DrawPrimitiveShader];
        if (!primitive)
            primitive = Shader::Load("./Shaders/Drawing/drawprimitive.shader");
        shader = primitive;
    }
    // The lists are emptied and the state put back whatever the drawing does, so a failed pass
    // never leaves the lists to grow nor its shader and point size to the next draw.
    struct Restored
    {
        OpenGL2Camera* camera;
        OpenGL2GraphicsDriver* graphics;
        Surface* point = nullptr;
        int32_t pointsize = 1;
        bool shaderset = false;
        ~Restored()
        {
            if (point)
                point->pointsize = pointsize;
            if (shaderset)
                graphics->SetShader(nullptr);
            // The qualified call runs the base version; a plain one would come back into this
            // override. It also runs when the shader is missing and nothing was drawn.
            camera->Camera::DrawMarkers();
            if (Context* context = Context::GetCurrent())
                context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        }
    } restored{this, graphics};
    if (!shader)
        return;
    // The index of the colour is that of the marker list: the first list takes the axis colour,
    // the second red.
    const Vec4 colors[2] = {gridcolors[0], Vec4(1.0f, 0.0f, 0.0f, 1.0f)};
    // Set before the shader is made current, so a failure while enabling it is undone as well.
    restored.shaderset = true;
    Shader::SetCurrent(shader);
    shader->Enable();
    shader->SetVec2("offset", Vec2(0.5f, 0.5f));
    shader->SetMat4("drawmatrix", Mat4());
    if (Surface* line = graphics->linesurface)
    {
        line->Enable(0, 0);
        for (int32_t k = 0; k < 2; ++k)
        {
            shader->SetVec4("drawcolor", colors[k]);
            for (const Vec2& p : markercrosses[k])
            {
                const float x = Math::Round(p.x), y = Math::Round(p.y);
                // A marker at (10.4, 20.6) rounds to (10, 21), and its first stroke runs from (8,
                // 19) to (13, 24). The far end is one further than the near one because OpenGL
                // leaves out a line's last pixel.
                const float diagonals[2][4] = {{x - 2, y - 2, x + 3, y + 3}, {x - 2, y + 2, x + 3, y - 3}};
                for (const float* diagonal : diagonals)
                {
                    // Passes the stroke's four numbers as two positions, one for each end of the
                    // line.
                    shader->SetVec2("position", diagonal, 2);
                    line->Draw(0);
                }
            }
        }
        line->Disable();
    }
    if (Surface* point = graphics->pointsurface)
    {
        // The surface sets its own point size for each draw, and 1 again after it.
        restored.point = point;
        restored.pointsize = point->pointsize;
        point->pointsize = 3;
        const float origin[2] = {0.0f, 0.0f};
        shader->SetVec2("position", origin, 1);
        point->Enable(0, 0);
        for (int32_t k = 0; k < 2; ++k)
        {
            shader->SetVec4("drawcolor", colors[k]);
            for (const Vec3& p : markerpoints[k])
            {
                // Each point is placed by the matrix alone, as the position uniform stays at the
                // origin. A marker at (10.4, 20.6) ends up at (9.625, 21.375).
                Mat4 placed;
                placed.rows[3].x = Math::Round(p.x) - 0.375f;
                placed.rows[3].y = Math::Round(p.y) + 0.375f;
                shader->SetMat4("drawmatrix", placed);
                point->Draw(0);
            }
        }
        point->Disable();
    }
    OpenGL::CheckError();
}

// Both results are set for any input. Quality 1 and unknown values give 2048, and a reflection
// overrides the quality with a single level of 1024.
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

// Creates, keeps or drops the camera's terrain cache, and returns true only when there is one to
// draw from. Render calls it before the frame's own drawing.
bool OpenGL2Camera::UpdateTerrainCache()
{
    Terrain* terrain = world ? world->terrain : nullptr;
    // A hidden terrain draws nothing, into its cache neither; its edits wait for it to show.
    if (terrain && terrain->Hidden())
        return false;
    // A driver without the terrain capability has no way to draw one.
    const bool capable = graphicsdriver && graphicsdriver->terraincapability;
    if (texturemode != 0 && terrain && capable)
    {
        // Without a context the new cache's shared level 0 would go to the world undrawn.
        if (!terraincache && Context::GetCurrent())
        {
            int32_t size = 0, levels = 0;
            GetTerrainCacheSize(world->terrainquality, reflection, size, levels);
            const int32_t colours =
                std::min(graphicsdriver ? graphicsdriver->GetMaxColorAttachments() : 2, 2);
            terraincache = new TerrainCache(size, levels, colours, terrain);
        }
        // Called after the cache has been made, so the terrain finds it on the camera in its very
        // first frame.
        terrain->PrepareForCamera(this);
        return terraincache != nullptr;
    }
    // Reached when texturing is off, the terrain is gone or the driver cannot draw one. A hidden
    // terrain returned earlier and keeps its cache. Deleting null does nothing, so this can run in
    // every such frame.
    delete terraincache;
    terraincache = nullptr;
    // Deferred edits still reach the height map, the normal map and the patch bounds.
    if (terrain)
        terrain->PrepareForCamera(this);
    return false;
}

} // namespace Tandrevel
