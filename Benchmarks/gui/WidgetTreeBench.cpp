// The per-frame walks of a 10,000-widget tree (100 panels of 99 buttons) on the tests' graphics
// driver, beside the same walks over plain structs: hit testing at fixed points and the layout
// walk of a still pointer's Update; and the building of a GUI of 500 to 8,000 panels, laid out
// once, beside the same tree of structs.
#include "TestContext.h"
#include "TestGraphicsDriver.h"

#include "gui/Button.h"
#include "gui/GUI.h"
#include "gui/Panel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace Tandrevel;

namespace
{

constexpr int32_t Panels = 100;
constexpr int32_t ButtonsPerPanel = 99;
constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

// Where panel p and button b of a panel sit: panels in a 10 by 10 grid, buttons in an 11 by 9 grid
// inside each, overlapping a little.
struct Place
{
    int32_t x, y, width, height;
};

Place PanelPlace(int32_t p)
{
    return {(p % 10) * 64, (p / 10) * 48, 64, 48};
}

Place ButtonPlace(int32_t b)
{
    return {(b % 11) * 6, (b / 11) * 5, 7, 6};
}

// The plain side: the same tree as structs, children newest first.
struct PlainWidget
{
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t globalx = 0, globaly = 0;
    int32_t clip[4] = {};
    bool hidden = false;
    std::vector<PlainWidget*> children;
};

PlainWidget Plain(const Place& place)
{
    PlainWidget widget;
    widget.x = place.x;
    widget.y = place.y;
    widget.width = place.width;
    widget.height = place.height;
    return widget;
}

bool PlainContains(const PlainWidget* widget, int32_t x, int32_t y)
{
    return widget->x <= x && x <= widget->x + widget->width && widget->y <= y &&
           y <= widget->y + widget->height;
}

PlainWidget* PlainHitTest(PlainWidget* widget, int32_t x, int32_t y)
{
    if (!PlainContains(widget, x, y))
        return nullptr;
    int32_t localx = x - widget->x;
    int32_t localy = y - widget->y;
    for (PlainWidget* child : widget->children)
        if (!child->hidden && PlainContains(child, localx, localy))
            return PlainHitTest(child, localx, localy);
    return widget;
}

void PlainLayout(PlainWidget* widget, const PlainWidget* parent)
{
    if (parent)
    {
        widget->globalx = parent->globalx + widget->x;
        widget->globaly = parent->globaly + widget->y;
        widget->clip[0] = std::max(parent->clip[0], widget->globalx);
        widget->clip[1] = std::max(parent->clip[1], widget->globaly);
        widget->clip[2] = std::min(parent->clip[2], widget->globalx + widget->width);
        widget->clip[3] = std::min(parent->clip[3], widget->globaly + widget->height);
    }
    else
    {
        widget->globalx = widget->x;
        widget->globaly = widget->y;
        widget->clip[0] = widget->globalx;
        widget->clip[1] = widget->globaly;
        widget->clip[2] = widget->globalx + widget->width;
        widget->clip[3] = widget->globaly + widget->height;
    }
    for (PlainWidget* child : widget->children)
        PlainLayout(child, widget);
}

// Points that hit buttons, panels and the root, and miss the context.
std::vector<std::pair<int32_t, int32_t>> Points()
{
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t i = 0; i < 64; ++i)
        points.emplace_back((i * 97) % 700, (i * 61) % 520);
    return points;
}

// Both trees, built once.
struct Trees
{
    TestGraphicsDriver* driver = new TestGraphicsDriver;
    TestContext* context = new TestContext;
    GUI* gui = nullptr;
    std::vector<PlainWidget> plain;

    Trees()
    {
        context->width = Width;
        context->height = Height;
        driver->currentcontext = context;
        gui = GUI::Create();
        gui->Update(0, 0, 0, 0, 0);
        plain.resize(1 + Panels * (1 + ButtonsPerPanel));
        plain[0].width = Width;
        plain[0].height = Height;
        size_t next = 1;
        for (int32_t p = 0; p < Panels; ++p)
        {
            Place place = PanelPlace(p);
            Widget* panel = Panel::Create(place.x, place.y, place.width, place.height, gui->GetRoot());
            PlainWidget* plainpanel = &plain[next++];
            *plainpanel = Plain(place);
            plain[0].children.insert(plain[0].children.begin(), plainpanel);
            for (int32_t b = 0; b < ButtonsPerPanel; ++b)
            {
                Place at = ButtonPlace(b);
                Button::Create("", at.x, at.y, at.width, at.height, panel);
                PlainWidget* plainbutton = &plain[next++];
                *plainbutton = Plain(at);
                plainpanel->children.insert(plainpanel->children.begin(), plainbutton);
            }
        }
        PlainLayout(&plain[0], nullptr);
    }
};

Trees& GetTrees()
{
    static Trees trees;
    return trees;
}

// The depth of what each point hits (0 the root, 1 a panel, 2 a button, -1 nothing) in the
// widget tree and in the plain one.
std::vector<int32_t> WidgetDepths()
{
    Widget* root = GetTrees().gui->GetRoot();
    std::vector<int32_t> depths;
    for (auto [x, y] : Points())
    {
        Widget* hit = root->HitTest(x, y);
        depths.push_back(hit ? hit->GetDepth() - root->GetDepth() : -1);
    }
    return depths;
}

std::vector<int32_t> PlainDepths()
{
    Trees& trees = GetTrees();
    std::vector<int32_t> depths;
    for (auto [x, y] : Points())
    {
        const PlainWidget* hit = PlainHitTest(&trees.plain[0], x, y);
        depths.push_back(!hit ? -1 : hit == &trees.plain[0] ? 0 : hit->children.empty() ? 2 : 1);
    }
    return depths;
}

// Both trees hit the same kinds of widget at every point, buttons among them, or the benchmark is
// refused: a walk that stops short skips the work.
bool SameHits(benchmark::State& state)
{
    const std::vector<int32_t> widgets = WidgetDepths();
    if (widgets == PlainDepths() && std::count(widgets.begin(), widgets.end(), 2) > 0)
        return true;
    state.SkipWithError("the trees hit other widgets");
    return false;
}

void WidgetHitTest(benchmark::State& state)
{
    Widget* root = GetTrees().gui->GetRoot();
    std::vector<std::pair<int32_t, int32_t>> points = Points();
    if (!SameHits(state))
        return;
    for (auto _ : state)
        for (auto [x, y] : points)
            benchmark::DoNotOptimize(root->HitTest(x, y));
}
BENCHMARK(WidgetHitTest)->Unit(benchmark::kMicrosecond);

void PlainWidgetHitTest(benchmark::State& state)
{
    PlainWidget* root = &GetTrees().plain[0];
    std::vector<std::pair<int32_t, int32_t>> points = Points();
    if (!SameHits(state))
        return;
    for (auto _ : state)
        for (auto [x, y] : points)
            benchmark::DoNotOptimize(PlainHitTest(root, x, y));
}
BENCHMARK(PlainWidgetHitTest)->Unit(benchmark::kMicrosecond);

void StillPointerUpdate(benchmark::State& state)
{
    GUI* gui = GetTrees().gui;
    for (auto _ : state)
        gui->Update(0, 0, 0, 0, 0);
}
BENCHMARK(StillPointerUpdate)->Unit(benchmark::kMicrosecond);

void PlainWidgetLayout(benchmark::State& state)
{
    PlainWidget* root = &GetTrees().plain[0];
    for (auto _ : state)
    {
        PlainLayout(root, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainWidgetLayout)->Unit(benchmark::kMicrosecond);

// A GUI of n panels under its root, made, laid out once as its first draw lays it out, and
// released: each new widget laid out the whole tree, so that building took n * n steps. True when
// every panel was made and the newest laid out.
bool BuildGUI(int32_t count)
{
    GUI* gui = GUI::Create();
    for (int32_t i = 0; i < count; ++i)
    {
        const Place at = ButtonPlace(i % ButtonsPerPanel);
        Panel::Create(at.x, at.y, at.width, at.height, gui->GetRoot());
    }
    gui->Layout();
    const bool built =
        gui->GetRoot()->children.size() == size_t(count) &&
        gui->GetRoot()->children.front()->GetPosition(true).x == ButtonPlace((count - 1) % ButtonsPerPanel).x;
    gui->Release();
    return built;
}

void WidgetCreation(benchmark::State& state)
{
    GetTrees();
    const int32_t count = int32_t(state.range(0));
    if (!BuildGUI(count))
    {
        state.SkipWithError("the panels were not all made and laid out");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildGUI(count));
}
BENCHMARK(WidgetCreation)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

// The same tree of plain structs: each made on the heap and put among its siblings (last, which
// moves none of them), the tree laid out once, and every struct freed.
bool BuildPlain(int32_t count)
{
    auto* root = new PlainWidget;
    root->width = Width;
    root->height = Height;
    for (int32_t i = 0; i < count; ++i)
        root->children.push_back(new PlainWidget(Plain(ButtonPlace(i % ButtonsPerPanel))));
    PlainLayout(root, nullptr);
    const bool built = root->children.size() == size_t(count) &&
                       root->children.back()->globalx == ButtonPlace((count - 1) % ButtonsPerPanel).x;
    for (PlainWidget* child : root->children)
        delete child;
    delete root;
    return built;
}

void PlainWidgetCreation(benchmark::State& state)
{
    const int32_t count = int32_t(state.range(0));
    if (!BuildPlain(count))
    {
        state.SkipWithError("the structs were not all made and laid out");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildPlain(count));
}
BENCHMARK(PlainWidgetCreation)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

} // namespace
