#pragma once

#include "graphics/Camera.h"

#include <cstdint>

namespace Tandrevel
{

class Shader;

// The OpenGL camera base: what both OpenGL camera frames share, the occlusion pass and the box
// drawing. Its own frame belongs to a derived camera.
class OpenGL2Camera : public Camera
{
public:
    // The editor grid's line tiles, made by its first pass: 0 fine (first row and column in the
    // major colour), 1 coarse (all major); owned.
    Surface* gridsurfaces[2] = {};

    // Clears colour and depth, to (0, 0, 0, 0).
    OpenGL2Camera();
    ~OpenGL2Camera() noexcept(false) override;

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
    // The camera's terrain step: with texturing on and a terrain in the world, makes the
    // camera's clipmap cache when it has none (and a context can draw it) and prepares the terrain
    // for the camera; true when the terrain was prepared through a cache. Otherwise deletes any
    // cache, still bringing edited heights to the terrain, and answers false.
    virtual bool UpdateTerrainCache();

    // The level size and count of a new cache: 1024 to 8192 texels by terrain quality 0 to 3,
    // 2048 for another quality, 7 levels; a water-reflection camera's is one level of 1024.
    static void GetTerrainCacheSize(int32_t quality, bool reflection, int32_t& size, int32_t& levels);

private:
    // The pass's two branches, under the grid shader.
    void DrawOrthographicGrid(Shader* shader, const Vec3& pos);
    void DrawPerspectiveGrid(Shader* shader);
    // Both tile surfaces with the grid's material.
    void BuildGridSurfaces(Shader* shader);
};

} // namespace Tandrevel
