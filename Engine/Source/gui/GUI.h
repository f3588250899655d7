#pragma once

#include "core/Object.h"
#include "core/iVec2.h"

#include <cstdint>
#include <list>
#include <string>

namespace Tandrevel
{

class Context;
class Sound;
class Widget;

// The root of one on-screen widget tree. It sizes its root widget to the current context, turns
// the pointer and the left button into enter, leave, move, press and release calls on the widgets,
// and draws the tree. The program-wide GUI (GetDefault) is updated and drawn at the end of every
// frame by Context::Sync and holds the widgets made without a parent; other GUIs are driven by
// their owner. A GUI refers to its hovered and pressed widgets without counting them: a widget's
// destruction clears them, and the GUI's own destruction leaves no widget naming it.
class GUI : public Object
{
public:
    // Where the GUI stands in the program-wide list of GUIs.
    std::list<GUI*>::iterator listentry;
    // Makes the next Update handle the pointer even when it has not moved.
    bool firstupdate = true;
    iVec2 lastposition;
    // The remembered state of the one tracked button.
    int32_t buttonstate = 0;
    // Owned.
    Widget* root = nullptr;
    Widget* hovered = nullptr;
    Widget* pressed = nullptr;
    bool hidden = false;
    // Set by a change that leaves the tree's global positions and clips to be laid out (a new
    // widget): Layout does it once, before the tree is drawn or read.
    bool layoutpending = false;
    // Counts dispatching updates; the rollover sound plays at most once per count, the stamp
    // holding the count it last played at. Compared for equality only, so wrapping is harmless.
    uint32_t updatecounter = 1;
    uint32_t rolloverstamp = 0;
    // The interface sounds, owned, loaded at their first need (and at every later need while
    // they fail to load).
    Sound* clicksound = nullptr;
    Sound* rolloversound = nullptr;
    // Every widget that names this GUI, in its tree or out of it, so none outlives it naming it.
    std::list<Widget*> widgets;

    // A new GUI with its own root, one reference for the caller.
    static GUI* Create();
    // The program-wide GUI, made on the first call (its root without a font) and never deleted.
    static GUI* GetDefault();

    explicit GUI(bool rootfont = true);
    ~GUI() noexcept(false) override;

    std::string GetClassName() override;
    Widget* GetRoot();
    virtual void Show();
    virtual void Hide();
    // The dispatch for a pointer at (x, y) in context pixels. Only the first button state is
    // tracked; the other two have no effect.
    virtual void Update(int32_t x, int32_t y, int32_t button1, int32_t button2, int32_t button3);
    // The current window's pointer and buttons; nothing without a window.
    virtual void Update();
    // Nothing for a hidden GUI or a null context.
    virtual void Draw(Context* context);
    // Lays out the whole tree when a change left it pending.
    void Layout();
    // The interface sounds every widget of the tree shares.
    void PlayClickSound();
    void PlayRolloverSound();

private:
    // Whether a press may reach the widget: it still hangs under the root, and neither it nor
    // any widget above it (the root excepted) is hidden.
    bool CanPress(Widget* widget);
};

} // namespace Tandrevel
