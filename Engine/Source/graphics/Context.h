#pragma once

#include "core/Vec4.h"
#include "core/WalkList.h"
#include "graphics/Buffer.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Font;
class OcclusionQuery;
class VegetationRecord;
class Shader;
class Window;

// The drawing target of a window: its back buffer seen as a Buffer, plus the 2D drawing
// interface that forwards to the current driver, whose state (colour, blend mode, draw matrix)
// all contexts share. Presenting the frame, clearing, reading pixels and screenshots are the
// OpenGL context's. Each window has at most one context, which it destroys with itself.
class Context : public Buffer
{
public:
    Window* window = nullptr;
    // Whether world renders into this context are head-mounted display frames: set for a window
    // with the display style.
    bool display = false;
    // The occlusion records whose query objects belong to this context; deleted with it.
    WalkList<OcclusionQuery> occlusionqueries;
    // The vegetation layers' query records of this context; deleted with it.
    WalkList<VegetationRecord> vegetationrecords;
    // The system font GetFont loads first (the one place that names it, so tests can point it
    // elsewhere); "Fonts/Arial.ttf", which a game may ship, comes after it.
    static std::string systemfontpath;

    // Makes the window's context through the current driver (starting it on first use); null
    // when the driver is not ready. A visible window is cleared to black and presented at once.
    static Context* Create(Window* window, int32_t multisample = 0);
    // The window context enabled last, while one is alive; otherwise the background context.
    static Context* GetCurrent();
    // Enables the context; null changes nothing.
    static void SetCurrent(Context* context);

    Context();
    // Deletes its occlusion records and clears the window's pointer to it.
    ~Context() noexcept(false) override;

    std::string GetClassName() override;
    // {window=0x...}
    std::string Debug() override;
    // A back buffer cannot take textures: both throw.
    bool SetColorTexture(Texture* texture, int32_t index = 0, int32_t face = 0, int32_t level = 0) override;
    bool SetDepthTexture(Texture* texture, int32_t face = 0) override;
    // False: the OpenGL context writes the file.
    bool Screenshot(const std::string& path) override;
    // With an empty path, which lets the context name the file.
    bool Screenshot();

    virtual Window* GetWindow();
    // Ends the frame: presents the back buffer, waiting for the display's refresh when sync.
    virtual void Sync(bool sync = true) = 0;
    virtual void SetMultisample(bool enabled) = 0;
    // The text in black one pixel down and right, then in white; the colour is white afterwards.
    virtual void DrawShadowedText(const std::string& text, float x, float y);
    // The statistics overlay of the current world, in lines 18 pixels apart from (x, whole y);
    // leaves the blend mode Alpha.
    virtual void DrawStats(float x, float y, bool extra = false);
    virtual Vec4 GetColor();
    virtual void SetTranslation(float x, float y);
    virtual void SetRotation(float angle);
    virtual void SetScale(float x, float y);
    virtual void SetShader(Shader* shader);
    virtual Shader* GetShader();
    virtual void SetBlendMode(int32_t mode);
    virtual int32_t GetBlendMode();
    // The driver's 2D drawing; nothing without a driver.
    virtual void DrawRect(float x, float y, float width, float height, int32_t style = 0);
    virtual void DrawRects(const float* rectangles, const float* colors, int32_t count);
    virtual void DrawLine(float x1, float y1, float x2, float y2, bool drawendpoint = false);
    virtual void Plot(float x, float y);
    // At the texture's size; a null texture raises "Assert failed.".
    virtual void DrawImage(Texture* texture, float x, float y);
    virtual void DrawImage(Texture* texture, float x, float y, float width, float height);
    virtual void TileImage(Texture* texture);
    // Makes the font current with a reference; a font of another driver leaves none current.
    virtual void SetFont(Font* font);
    // The current font; without one the default font (loaded on the first call that finds it)
    // becomes current. Null when no font can be loaded.
    virtual Font* GetFont();
    // With the current font (GetFont first); nothing without a font.
    virtual void DrawText(const std::string& text, float x, float y, float kerning = 1.0f);

protected:
    // While the context can still delete their query objects.
    void DeleteOcclusionQueries();
    // Deletes the vegetation layers' records of the context.
    void DeleteVegetationRecords();
};

} // namespace Tandrevel
