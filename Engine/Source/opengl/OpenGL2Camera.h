#pragma once

#include "graphics/Camera.h"

#include <cstdint>
#include <vector>

namespace Tandrevel
{

class DirectionalLight;
class Shader;
class World;

// The OpenGL 2 driver's camera, and the base of the OpenGL 4 one: the guards and render-target
// steps both frames share, its own forward-lit frame, the grid, the occlusion pass and the box
// drawing.
class OpenGL2Camera : public Camera
{
public:
    // The editor grid's line tiles, made by its first pass: 0 fine (first row and column in the
    // major colour), 1 coarse (all major); owned.
    Surface* gridsurfaces[2] = {};

    // Clears colour and depth, to (0, 0, 0, 0).
    OpenGL2Camera();
    ~OpenGL2Camera() noexcept(false) override;

    // The frame into the current buffer, or into the render target's buffer while something shows
    // the target. It returns at once without a current buffer, in a minimised window or below one
    // pixel. The camera, the buffers, the target texture and the world stay alive while scripts
    // run. World::Render passes null; an entity draws only itself, without hook 102, collection,
    // occlusion or sorted pass. Whatever way it leaves, Camera::current is null and the per-frame
    // lists are empty (the first eye of a finished frame keeps them for the second).
    void Render(Entity* entity) override;
    // The projection for the buffer's size, the driver's and the camera's matrices, the front
    // face and the viewport. A view into a buffer stores its top row first, the window its bottom
    // row first.
    virtual void ApplyProjection(Buffer* buffer);
    void SetGrid(float scale, int32_t majorinterval) override;
    // With the grid on: in an orthographic view, tiles of grid lines in the plane through the
    // world origin that faces the view, then the world's edges and the two axes; in a
    // perspective view, a depth-written ground grid on y = 0 around the camera. Tile ranges that
    // are not finite or leave the int range draw no tiles. The lighting mode is 0 while it runs
    // and comes back whatever way it leaves.
    void DrawBackground() override;
    // Draws, with colour and depth writes off, the box of every record of list 0 and the
    // entity's own occlusion surface for every record of list 1, each between Begin and End,
    // skipping records still waiting for their last result; counts both lists and empties
    // them. Culling is off while the shapes are drawn, so a sample of any face counts whatever
    // its winding. An error inside the pass ends the active query and restores the state
    // before it goes on.
    void RunOcclusionQueries() override;
    // Style 0 solid, 1 the twelve edges; drawn at once under the caller's GL state.
    void DrawBox(const AABB& box, int32_t style) override;
    // Crosses spanning x - 2 to x + 3 on both diagonals and 3-pixel points, plain ones in the
    // grid's axis colour and selected ones red, through the driver's line and point surfaces
    // and its draw-primitive shader; then the lists are empty and the context draws white.
    void DrawMarkers() override;
    // The camera's terrain step: with texturing on, a terrain in the world and a driver that can
    // draw terrain, makes the camera's clipmap cache when it has none (and a context can draw it)
    // and prepares the terrain for the camera; true when the terrain was prepared through a cache.
    // Otherwise deletes any cache, still bringing edited heights to the terrain, and answers false.
    virtual bool UpdateTerrainCache();

    // The level size and count of a new cache: 1024 to 8192 texels by terrain quality 0 to 3,
    // 2048 for another quality, 7 levels; a water-reflection camera's is one level of 1024.
    static void GetTerrainCacheSize(int32_t quality, bool reflection, int32_t& size, int32_t& levels);
    // The world's directional lights, newest first: both frames light with them.
    static std::vector<DirectionalLight*> GetDirectionalLights(World* world);
    // Points for draw mode 1, lines for 2, fill for 4; any other mode leaves the polygon mode.
    // The frames set the camera's mode, a batch its material's where it has one.
    static void ApplyDrawMode(int32_t mode);

protected:
    // The frame's drawing into the usable target, after the camera's script, statistics and
    // aspect: here the forward-lit frame with the fixed-function matrices of a 2.1 context.
    virtual void DrawFrame(Buffer* target, Entity* entity);
    // Depth test and writes on, culling, less-or-equal depth: the state a frame clears and draws
    // in. Returns the GL clear bits of the clear mode.
    uint32_t BeginDepth();
    // The state a frame leaves for 2D drawing: fill, no depth, and the front face and 2D
    // projection of the output's kind; no shader.
    void HandOver(Buffer* target);

private:
    // What every way out of the frame leaves: no render camera, no scheduled query, no listed
    // entity or light (the first eye of a finished frame keeps its lists for the second).
    void EndFrame(bool failed);
    // Gives the target buffer a depth texture of its colour texture's size.
    void AttachTargetDepth(Buffer* target);
    // The pass's two branches, under the grid shader.
    void DrawOrthographicGrid(Shader* shader, const Vec3& pos);
    void DrawPerspectiveGrid(Shader* shader);
    // Both tile surfaces with the grid's material.
    void BuildGridSurfaces(Shader* shader);
};

} // namespace Tandrevel
