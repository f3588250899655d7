/*
 * Creates and tears down a window's drawing context and passes its 2D calls on to the driver. The
 * current font, colour and blend mode are kept in the driver, so a change made through one context
 * shows in the others that use the same driver. Text takes a longer path: DrawStats builds lines
 * for DrawShadowedText, which calls DrawText twice, and that draws with the current font or lets
 * GetFont load a default. Without a driver, the forwarding calls do nothing and the getters return
 * fallback values.
 */
#include "graphics/Context.h"

#include "assets/Font.h"
#include "assets/Shader.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "core/String.h"
#include "graphics/Blend.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "platform/ConfinedFolders.h"
#include "platform/System.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "terrain/VegetationRecord.h"

#include <cmath>
#include <stdexcept>

namespace Tandrevel
{

std::string Context::systemfontpath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Context* Context::Create(Window* window, int32_t multisample)
{
    Debug::Assert(window != nullptr);
    if (window->context)
        Debug::Error("Window already has a context.");
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    // Leaves before the window is touched, so Create can be called again for the same window once
    // a driver is ready.
    if (!driver || !driver->IsInitialized())
        return nullptr;
    Context* context = driver->CreateContext(window, multisample);
    // A display window exists only while its display is open: its frames are display frames.
    if (context)
        context->display = (window->style & Window::VRDisplay) != 0;
    if (context && !window->GetHidden())
    {
        // The context has to be current before it is cleared and presented. Black is set as the
        // colour for Clear, and white is put back afterwards because the colour belongs to the
        // driver and would otherwise tint later drawing.
        context->Enable();
        context->SetColor(0, 0, 0, 1);
        context->Clear(Depth | Color);
        context->Sync(true);
        context->SetColor(1, 1, 1, 1);
    }
    // Also reached when the driver returned null, which leaves the window without a context.
    window->context = context;
    return context;
}

Context* Context::GetCurrent()
{
    // Reads the static pointer instead of calling GraphicsDriver::GetCurrent(), so asking for the
    // current context does not start a driver.
    return GraphicsDriver::current ? GraphicsDriver::current->currentcontext : nullptr;
}

void Context::SetCurrent(Context* context)
{
    if (context)
        context->Enable();
}

Context::Context()
{
    classcode = ContextClass;
    isbackbuffer = true;
}

Context::~Context() noexcept(false)
{
    // The records go first, while the window and driver pointers are still in place. Those
    // pointers are then cleared only where they still name this context, so destroying one context
    // leaves another one current.
    DeleteOcclusionQueries();
    DeleteVegetationRecords();
    if (window && window->context == this)
        window->context = nullptr;
    if (driver && driver->currentcontext == this)
        driver->currentcontext = nullptr;
}

void Context::DeleteOcclusionQueries()
{
    // Relies on each record leaving the list when it is deleted: the loop takes the front one
    // every time and ends only once the list is empty.
    while (!occlusionqueries.Empty())
        delete occlusionqueries.Front();
}

void Context::DeleteVegetationRecords()
{
    while (!vegetationrecords.Empty())
        delete vegetationrecords.Front();
}

std::string Context::GetClassName()
{
    return "Context";
}

std::string Context::Debug()
{
    return "{window=" + Object::GetAddress(window) + "}";
}

bool Context::SetColorTexture(Texture*, int32_t, int32_t, int32_t)
{
    throw std::runtime_error("Can't call SetColor() for a graphics context");
}

bool Context::SetDepthTexture(Texture*, int32_t)
{
    throw std::runtime_error("Can't call SetDepth() for a graphics context");
}

bool Context::Screenshot(const std::string&)
{
    return false;
}

bool Context::Screenshot()
{
    return Screenshot(std::string());
}

Window* Context::GetWindow()
{
    return window;
}

Vec4 Context::GetColor()
{
    return driver ? driver->color : Vec4(1.0f);
}

void Context::SetTranslation(float x, float y)
{
    if (driver)
        driver->SetTranslation(x, y);
}

void Context::SetRotation(float angle)
{
    if (driver)
        driver->SetRotation(angle);
}

void Context::SetScale(float x, float y)
{
    if (driver)
        driver->SetScale(x, y);
}

void Context::SetShader(Shader* shader)
{
    if (driver)
        driver->SetShader(shader);
}

Shader* Context::GetShader()
{
    return GraphicsDriver::current ? Shader::GetCurrent() : nullptr;
}

void Context::SetBlendMode(int32_t mode)
{
    if (driver)
        driver->SetBlendMode(mode);
}

int32_t Context::GetBlendMode()
{
    return driver ? driver->blendmode : 0;
}

void Context::DrawRect(float x, float y, float width, float height, int32_t style)
{
    if (driver)
        driver->DrawRect(x, y, width, height, style);
}

void Context::DrawRects(const float* rectangles, const float* colors, int32_t count)
{
    if (driver)
        driver->DrawRects(rectangles, colors, count);
}

void Context::DrawLine(float x1, float y1, float x2, float y2, bool drawendpoint)
{
    if (driver)
        driver->DrawLine(x1, y1, x2, y2, drawendpoint);
}

void Context::Plot(float x, float y)
{
    if (driver)
        driver->Plot(x, y);
}

void Context::DrawImage(Texture* texture, float x, float y)
{
    Debug::Assert(texture != nullptr, "Assert failed.");
    DrawImage(texture, x, y, float(texture->GetWidth(0)), float(texture->GetHeight(0)));
}

void Context::DrawImage(Texture* texture, float x, float y, float width, float height)
{
    // Asserted before the driver test, so a null texture is reported even when nothing could be
    // drawn.
    Debug::Assert(texture != nullptr, "Assert failed.");
    if (driver)
        driver->DrawImage(texture, x, y, width, height);
}

void Context::TileImage(Texture* texture)
{
    if (driver)
        driver->TileImage(texture);
}

void Context::SetFont(Font* font)
{
    // Setting the font that is already current must stop here, since the Release below could drop
    // its last reference before AddRef takes a new one.
    if (!driver || font == driver->currentfont)
        return;
    if (driver->currentfont)
        driver->currentfont->Release();
    // Stays null for a null font or one from another driver; the next GetFont or DrawText then
    // falls back to the default font.
    driver->currentfont = nullptr;
    if (font && font->driver == driver)
    {
        font->AddRef();
        driver->currentfont = font;
    }
}

Font* Context::GetFont()
{
    if (!driver)
        return nullptr;
    // The pointer is returned without a reference for the caller, here and below, so a caller who
    // keeps it must add one.
    if (driver->currentfont)
        return driver->currentfont;
    // Tried again on every call while no font loads.
    if (!driver->defaultfont)
    {
        // The system font lies outside the game's folders; the engine names it, so the sandbox
        // lets it be read.
        ConfinedFolders::EngineRead own;
        driver->defaultfont = Font::Load(systemfontpath, 10, Font::Smooth);
    }
    if (!driver->defaultfont)
        driver->defaultfont = Font::Load("Fonts/Arial.ttf", 10, Font::Smooth);
    if (!driver->defaultfont)
        return nullptr;
    // Being current takes a reference of its own, so the Release in SetFont gives back only this
    // one and defaultfont stays usable.
    driver->defaultfont->AddRef();
    driver->currentfont = driver->defaultfont;
    return driver->currentfont;
}

void Context::DrawText(const std::string& text, float x, float y, float kerning)
{
    if (!driver)
        return;
    if (Font* font = driver->currentfont ? driver->currentfont : GetFont())
        font->DrawText(text, x, y, kerning);
}

void Context::DrawShadowedText(const std::string& text, float x, float y)
{
    // The shadow is drawn first so that the white text lies over it: text at (10, 20) has its
    // shadow at (11, 21).
    SetColor(0, 0, 0, 1);
    DrawText(text, x + 1, y + 1, 1);
    SetColor(1, 1, 1, 1);
    DrawText(text, x, y, 1);
}

void Context::DrawStats(float x, float y, bool extra)
{
    SetBlendMode(Blend::Alpha);
    World* world = World::GetCurrent();
    // GetFont returns null when there is no driver, so this test also covers the direct use of
    // driver further down. The blend mode has been changed by then, even if nothing is drawn.
    if (!GetFont() || !world)
        return;
    // Only y is cut to a whole number: a y of 10.7 puts the lines at 10, 28, 46 and so on. The
    // short form has six lines and extra adds seven, the last one 216 below the first.
    float line = std::trunc(y);
    auto draw = [&](const std::string& text)
    {
        DrawShadowedText(text, x, line);
        line += 18.0f;
    };
    const int32_t* counts = world->statistics;
    draw("FPS: " + String(double(Time::UPS(60))));
    draw(String(counts[World::Polygons]) + " polygons");
    draw(String(counts[World::ShadowPolygons]) + " shadow polygons");
    draw(String(counts[World::LightsDrawn]) + " lights drawn");
    draw(String(counts[World::ShadowsRendered]) + " shadows rendered");
    draw("Video memory usage: " + String(driver->GetVideoMemoryUsage() / 1024 / 1024) + " mb");
    if (!extra)
        return;
    // Read once so that the two memory lines agree: the first shows the total less the script
    // share, the second that share, and together they give the system's figure.
    int64_t scriptmemory = Interpreter::GetMemoryUsage();
    draw(String(counts[World::Batches]) + " batches");
    draw(String(counts[World::BSPNodes]) + " BSP nodes");
    draw(String(counts[World::BrushesDrawn]) + " brushes");
    draw("Render time: " + String(world->rendertime));
    draw("Update time: " + String(world->updatetime));
    draw("Memory usage: " + String(long(System::GetMemoryUsage() - scriptmemory)));
    draw("Script memory usage: " + String(long(scriptmemory)));
}

} // namespace Tandrevel
