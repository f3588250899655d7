#pragma once

#include "core/Mat4.h"

#include <cstdint>

namespace Tandrevel
{

class Buffer;
class Camera;
class Light;

// One shadow render of a light: makes its maps, draws its casters into them with the pass state,
// and on every way out puts back colour writes, depth test and writes off, front face CW, no
// shader, scissor off, the render target, the driver's projections and the current camera it
// found, and the light's matrix.
// The redraw flags are cleared only by Finish, so a render cut short is done again next time.
class OpenGL4ShadowPass
{
public:
    explicit OpenGL4ShadowPass(Light* light);
    ~OpenGL4ShadowPass();
    OpenGL4ShadowPass(const OpenGL4ShadowPass&) = delete;
    OpenGL4ShadowPass& operator=(const OpenGL4ShadowPass&) = delete;

    // The flip of the depth axis between the light's view (+z ahead) and the projection's.
    static Mat4 Flip();
    // Drops the maps when their edge is no longer `width` (or their height `height`) and makes
    // them when missing: one depth-compare texture of that size (a cube of `faces` faces when
    // faces is 6), attached to one depth-only buffer per face. Raises "Failed to set shadowmap
    // texture." and keeps no map when one cannot be made or attached. True when made now.
    static bool PrepareMaps(Buffer* (&maps)[6], int32_t faces, int32_t width, int32_t height, int32_t filter,
                            bool clamp);
    // Makes the map current with the whole of it as viewport, and sets the pass state.
    static void Begin(Buffer* map);
    // Sets the state casters are drawn with: front face CCW, colour writes off, depth test and
    // writes on, back faces culled, depth function LEQUAL, filled polygons, scissor off.
    static void SetPassState();
    // The casters one pass of a point light draws into each of its faces, collected once into
    // the light's batches and kept there from face to face when collecting them again would
    // queue the same records: when every caster is a model (not collapsed from brushes, whose
    // draws count) with no script and no hook, so that no draw runs code or counts anything.
    // What it still holds when it goes (a render cut short) is emptied.
    class SharedCasters
    {
    public:
        explicit SharedCasters(Light* light) : light(light) {}
        ~SharedCasters();
        SharedCasters(const SharedCasters&) = delete;
        SharedCasters& operator=(const SharedCasters&) = delete;

        // Set before the last face's pass: its draw empties the batches.
        bool last = false;

    private:
        friend class OpenGL4ShadowPass;
        Light* light;
        // The light's batches hold the pass's casters.
        bool held = false;
    };

    // Draws the light's casters sharing a bit with `bits` into the current map; with `shared`,
    // the casters a previous face kept, collecting them only when none are kept.
    static void DrawCasters(Light* light, int32_t bits, SharedCasters* shared = nullptr);
    // Draws face `face` of a spot or point light: a buffered light's static casters into its
    // static map when `drawstatic`, copied under the dynamic casters; otherwise every caster of
    // its mode after a clear. `shared` keeps the casters from face to face when no static pass
    // comes between.
    static void DrawFace(Light* light, int32_t face, bool drawstatic, SharedCasters* shared = nullptr);
    // Whether the light keeps its static casters' depth in maps of their own.
    static bool IsBuffered(Light* light);

    // The light's matrix is put back when the render ends.
    void KeepMatrix();
    // The render is whole: both redraw flags are cleared.
    void Finish();

private:
    Light* light;
    Buffer* target;
    Camera* camera;
    Mat4 matrix;
    Mat4 projection;
    Mat4 projectioncamera;
    bool restorematrix = false;
};

} // namespace Tandrevel
