#include "gui/GUI.h"

#include "core/Math.h"
#include "core/Vec3.h"
#include "graphics/Context.h"
#include "gui/Widget.h"
#include "platform/Window.h"
#include "sound/Sound.h"

#include <utility>

namespace Tandrevel
{

namespace
{

// Every GUI, newest first. Nothing reads it.
std::list<GUI*> guis;

} // namespace

GUI* GUI::Create()
{
    return new GUI;
}

GUI* GUI::GetDefault()
{
    // Made on first need and never deleted, so nothing depends on start-up order and no
    // destructor runs at exit after the drivers are gone.
    static GUI* instance = new GUI(false);
    return instance;
}

GUI::GUI(bool rootfont)
{
    guis.push_front(this);
    listentry = guis.begin();
    root = new Widget(rootfont);
    root->JoinGUI(this);
}

GUI::~GUI() noexcept(false)
{
    hovered = nullptr;
    pressed = nullptr;
    // Widgets that scripts still hold may outlive the tree; none may keep pointing here.
    while (!widgets.empty())
        widgets.front()->LeaveGUI();
    guis.erase(listentry);
    root->Release();
    root = nullptr;
    for (Sound** sound : {&clicksound, &rolloversound})
    {
        if (*sound)
            (*sound)->Release();
        *sound = nullptr;
    }
}

std::string GUI::GetClassName()
{
    return "GUI";
}

Widget* GUI::GetRoot()
{
    return root;
}

void GUI::Show()
{
    hidden = false;
}

void GUI::Hide()
{
    hidden = true;
}

void GUI::Update(int32_t x, int32_t y, int32_t button1, int32_t, int32_t)
{
    if (hidden)
        return;
    ++updatecounter;
    if (Context* context = Context::GetCurrent())
        root->size = iVec2(context->GetWidth(), context->GetHeight());
    root->UpdateLayout();
    layoutpending = false;

    // A handler may destroy widgets, which clears hovered and pressed: both are read afresh
    // after every call.
    auto relativex = [x](Widget* widget) { return Widget::Difference(x, widget->globalposition.x); };
    auto relativey = [y](Widget* widget) { return Widget::Difference(y, widget->globalposition.y); };
    if (x != lastposition.x || y != lastposition.y || firstupdate)
    {
        firstupdate = false;
        lastposition = iVec2(x, y);
        if (pressed && buttonstate == 1)
        {
            pressed->MouseMove(relativex(pressed), relativey(pressed));
            if (pressed && pressed == hovered && root->HitTest(x, y) != pressed)
                pressed->MouseLeave(relativex(pressed), relativey(pressed));
        }
        else
        {
            Widget* widget = root->HitTest(x, y);
            if (widget != hovered)
            {
                if (hovered)
                    hovered->MouseLeave(relativex(hovered), relativey(hovered));
                hovered = widget;
                if (widget)
                    widget->MouseEnter(relativex(widget), relativey(widget));
            }
            else if (widget)
                widget->MouseMove(relativex(widget), relativey(widget));
        }
    }

    if (button1 == buttonstate)
        return;
    buttonstate = button1;
    if (button1 != 0)
    {
        // A widget hidden or taken out of the tree since the last move is no longer under the
        // pointer: it takes no press, and the release that follows fires nothing from it.
        if (hovered && !CanPress(hovered))
            hovered = nullptr;
        if (hovered)
        {
            pressed = hovered;
            pressed->MouseDown(relativex(pressed), relativey(pressed), 1);
        }
    }
    else if (pressed)
    {
        pressed->MouseUp(relativex(pressed), relativey(pressed), 1);
        Widget* widget = root->HitTest(x, y);
        if (widget != pressed)
        {
            hovered = widget;
            if (widget)
                widget->MouseEnter(x, y);
        }
    }
}

void GUI::Update()
{
    Window* window = Window::GetCurrent();
    if (!window)
        return;
    Vec3 pointer = window->GetMousePosition();
    bool left = window->MouseDown(1);
    Update(Math::ToInt(pointer.x), Math::ToInt(pointer.y), left, left, window->MouseDown(2));
}

void GUI::Draw(Context* context)
{
    if (hidden || !context)
        return;
    Layout();
    root->Draw(context);
}

void GUI::Layout()
{
    if (std::exchange(layoutpending, false))
        root->UpdateLayout();
}

namespace
{

// A sound that failed to load stays null, so the next need tries the file again.
void PlayInterfaceSound(Sound*& sound, const char* path)
{
    if (!sound)
        sound = Sound::Load(path);
    if (sound)
        sound->Play();
}

} // namespace

void GUI::PlayClickSound()
{
    PlayInterfaceSound(clicksound, "Sound/UI/click.wav");
}

void GUI::PlayRolloverSound()
{
    PlayInterfaceSound(rolloversound, "Sound/UI/rollover.wav");
}

bool GUI::CanPress(Widget* widget)
{
    for (; widget != root; widget = widget->parent)
        if (!widget || widget->hidden)
            return false;
    return true;
}

} // namespace Tandrevel
