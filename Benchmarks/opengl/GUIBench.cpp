// Drawing 1,000 widgets (10 panels of 99 labelled buttons) with GUI::Draw beside the same 2D calls
// made directly on the context from plain structs holding the same rectangles and texts.
#include "GLStage.h"

#include "assets/Font.h"
#include "core/Math.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "gui/Button.h"
#include "gui/GUI.h"
#include "gui/Panel.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Panels = 10;
constexpr int32_t ButtonsPerPanel = 99;

// What the plain side draws of a button: its rectangle, its text and where the text goes.
struct PlainButton
{
    float x, y, width, height;
    Vec4 color;
    Vec4 textcolor;
    std::string text;
    float textx, texty;
};

struct PlainPanel
{
    int32_t clip[4];
    Vec4 color;
    std::vector<PlainButton> buttons;
};

struct GUIStage
{
    GLStage& stage = GetGLStage();
    GUI* gui = GUI::Create();
    Font* font = nullptr;
    std::vector<PlainPanel> plain;

    GUIStage()
    {
        gui->Update(639, 479, 0, 0, 0);
        font = stage.context->GetFont();
        for (int32_t p = 0; p < Panels; ++p)
        {
            int32_t px = (p % 5) * 128;
            int32_t py = (p / 5) * 240;
            Widget* panel = Panel::Create(px, py, 128, 240, gui->GetRoot());
            PlainPanel plainpanel{{px, py, px + 128, py + 240}, panel->color, {}};
            for (int32_t b = 0; b < ButtonsPerPanel; ++b)
            {
                int32_t x = (b % 9) * 14;
                int32_t y = (b / 9) * 21;
                std::string text = std::to_string(b);
                Button::Create(text, x, y, 14, 20, panel);
                float width = float(font->GetTextWidth(text));
                float height = float(font->GetHeight());
                plainpanel.buttons.insert(plainpanel.buttons.begin(),
                                          {float(px + x), float(py + y), 14.0f, 20.0f,
                                           Vec4(0.1f, 0.1f, 0.1f, 0.9f), Vec4(1.0f, 1.0f, 1.0f, 0.6f), text,
                                           float(px + x) + Math::Round((14.0f - width) / 2.0f),
                                           float(py + y) + Math::Round((20.0f - height) / 2.0f)});
            }
            plain.insert(plain.begin(), plainpanel);
        }
        gui->GetRoot()->UpdateLayout();
        // The widgets draw in the context's font, as the plain side does.
        for (Widget* panel : gui->GetRoot()->children)
            for (Widget* button : panel->children)
                button->SetFont(nullptr);
    }

    // The widgets one draw leaves on the window's buffer, which it makes current for a frame's 2D
    // drawing: each panel whose bottom strip (below its buttons) is not the cleared colour, and
    // each button whose top left corner is not its panel's colour. A side that draws into another
    // target, with another program, or clips its widgets away, leaves fewer than all.
    int32_t DrawnWidgets(const std::function<void()>& draw)
    {
        stage.context->Enable();
        Start2D();
        stage.driver->SetScissor(0, 0, 0, 0);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        std::vector<uint8_t> pixels(640 * 480 * 4);
        stage.context->GetPixels(pixels.data(), Buffer::Color);
        auto pixel = [&](float x, float y)
        {
            const uint8_t* p = pixels.data() + 4 * (size_t(y) * 640 + size_t(x));
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        int32_t drawn = 0;
        for (const PlainPanel& panel : plain)
        {
            const uint32_t background = pixel(float(panel.clip[0] + 1), float(panel.clip[3] - 2));
            drawn += background != 0;
            for (const PlainButton& button : panel.buttons)
                drawn += pixel(button.x + 1, button.y + 1) != background;
        }
        return drawn;
    }
};

GUIStage& GetGUIStage()
{
    static GUIStage stage;
    return stage;
}

// Draws every widget on the window's buffer, or refuses the benchmark.
bool DrawsEveryWidget(benchmark::State& state, const std::function<void()>& draw)
{
    const int32_t drawn = GetGUIStage().DrawnWidgets(draw);
    if (drawn == Panels * (ButtonsPerPanel + 1))
        return true;
    state.SkipWithError((std::to_string(drawn) + " of " + std::to_string(Panels * (ButtonsPerPanel + 1)) +
                         " widgets drawn on the window")
                            .c_str());
    return false;
}

void GUIDraw(benchmark::State& state)
{
    GUIStage& stage = GetGUIStage();
    auto draw = [&]
    {
        stage.gui->Draw(stage.stage.context);
        stage.stage.driver->Finish();
    };
    if (!DrawsEveryWidget(state, draw))
        return;
    for (auto _ : state)
        draw();
}
BENCHMARK(GUIDraw)->Unit(benchmark::kMicrosecond);

void PlainContextDraw(benchmark::State& state)
{
    GUIStage& stage = GetGUIStage();
    Context* context = stage.stage.context;
    GraphicsDriver* driver = context->driver;
    auto draw = [&]
    {
        Vec4 color = context->GetColor();
        int32_t blend = context->GetBlendMode();
        for (const PlainPanel& panel : stage.plain)
        {
            driver->SetScissor(0, 0, 640, 480);
            context->SetBlendMode(Blend::Alpha);
            context->SetColor(panel.color);
            context->DrawRect(float(panel.clip[0]), float(panel.clip[1]), 128, 240);
            for (const PlainButton& button : panel.buttons)
            {
                driver->SetScissor(panel.clip[0], panel.clip[1], 128, 240);
                context->SetBlendMode(Blend::Alpha);
                context->SetColor(button.color);
                context->DrawRect(button.x, button.y, button.width, button.height);
                context->SetFont(stage.font);
                context->SetBlendMode(Blend::Alpha);
                context->SetColor(button.textcolor);
                context->DrawText(button.text, button.textx, button.texty);
                context->SetFont(stage.font);
                context->SetColor(color);
                context->SetBlendMode(blend);
                driver->SetScissor(0, 0, 0, 0);
            }
            context->SetColor(color);
            context->SetBlendMode(blend);
            driver->SetScissor(0, 0, 0, 0);
        }
        driver->Finish();
    };
    if (!DrawsEveryWidget(state, draw))
        return;
    for (auto _ : state)
        draw();
}
BENCHMARK(PlainContextDraw)->Unit(benchmark::kMicrosecond);

} // namespace
