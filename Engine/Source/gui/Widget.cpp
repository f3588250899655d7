/*
 * Keeps the widget tree, its geometry and its shared drawing steps. Creation runs PlaceUnder,
 * Attach and LayoutTree in that order: the first checks the depth, the second links the widget to
 * its GUI and parent, the third computes its global position and clip. Drawing and scissoring then
 * rely on those clips, while hit testing works from local positions alone. A kind's Draw saves the
 * context in a DrawState, draws itself and calls Finish, which draws the children and restores the
 * context.
 */
#include "gui/Widget.h"

#include "assets/Font.h"
#include "assets/Texture.h"
#include "core/Debug.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "gui/GUI.h"

#include <algorithm>

namespace Tandrevel
{

namespace
{

constexpr const char* DefaultFontPath = "Fonts/Arial.ttf";
constexpr int32_t DefaultFontSize = 13;
constexpr const char* GradientPath = "Materials/GUI/guigradient.tex";
constexpr const char* PressedGradientPath = "Materials/GUI/guigradient2.tex";

// The cache lines of a widget that layout reads: the header and geometry, the parent and the
// children lie in its first 256 bytes.
void Prefetch(const Widget* widget)
{
    // Five fetches, at offsets 0 to 256, because 256 bytes that do not start on a cache line
    // boundary touch five lines of 64 bytes.
    const char* bytes = reinterpret_cast<const char*>(widget);
    for (size_t offset = 0; offset <= 256; offset += 64)
        __builtin_prefetch(bytes + offset);
}

// Cutting a widget to a clip it lies outside gives a box whose far edge comes before its near one,
// such as x from 50 to 40; that counts as empty too. The differences are taken in 64 bits, as clip
// edges can be near the ends of int32.
bool IsEmpty(const iVec4& box)
{
    return int64_t(box.z) - box.x <= 0 || int64_t(box.w) - box.y <= 0;
}

} // namespace

Widget::Widget(bool loadfont)
{
    if (loadfont && GraphicsDriver::current)
        font = Font::Load(DefaultFontPath, DefaultFontSize, Font::Smooth, Font::English);
}

Widget::~Widget() noexcept(false)
{
    if (parent)
    {
        Detach();
        parent = nullptr;
    }
    NewestFirst<Widget*> released;
    // The children are taken out and unlinked before the first Release: a child destroyed by it
    // then finds no parent and does not try to remove itself from the list being walked.
    released.swap(children);
    for (Widget* child : released)
        child->parent = nullptr;
    for (Widget* child : released)
        child->Release();
    if (image)
        image->Release();
    if (pressedimage)
        pressedimage->Release();
    if (font)
        font->Release();
    LeaveGUI();
}

void Widget::JoinGUI(GUI* owner)
{
    LeaveGUI();
    gui = owner;
    // The list entry is kept so that LeaveGUI can erase it without a search; other widgets joining
    // or leaving do not invalidate it.
    if (gui)
        guientry = gui->widgets.insert(gui->widgets.end(), this);
}

void Widget::LeaveGUI()
{
    if (!gui)
        return;
    if (gui->hovered == this)
        gui->hovered = nullptr;
    if (gui->pressed == this)
        gui->pressed = nullptr;
    gui->widgets.erase(guientry);
    gui = nullptr;
}

void Widget::Hide()
{
    hidden = true;
}

void Widget::Show()
{
    hidden = false;
}

int32_t Widget::GetSelectedItem()
{
    return selection;
}

std::string Widget::GetItemText(int32_t index)
{
    Debug::Assert(index >= 0 && size_t(index) < items.size(), "Assert failed.");
    return items[size_t(index)].text;
}

void Widget::SetFont(Font* newfont)
{
    // Without this return, setting the font already held could free it in the Release below before
    // AddRef is reached.
    if (newfont == font)
        return;
    if (font)
        font->Release();
    font = newfont;
    if (font)
        font->AddRef();
}

void Widget::SelectItem(int32_t index)
{
    // Compared as signed 64-bit numbers, since against the unsigned size an index of -1 would
    // become huge and be refused.
    if (index >= -1 && int64_t(index) < int64_t(items.size()))
        selection = index;
}

int32_t Widget::AddItem(const std::string& itemtext)
{
    items.emplace_back(itemtext);
    return int32_t(items.size() - 1);
}

int32_t Widget::SelectedItem()
{
    return selection;
}

void Widget::SetValue(int32_t newvalue)
{
    value = newvalue;
}

int32_t Widget::GetValue()
{
    return value;
}

void Widget::SetColor(float r, float g, float b, float a, int32_t mode)
{
    if (mode == 0)
        color = Vec4(r, g, b, a);
    else if (mode == 1)
        textcolor = Vec4(r, g, b, a);
}

void Widget::SetPosition(int32_t x, int32_t y)
{
    position.x = x;
    position.y = y;
    UpdateLayout();
}

// The parent must be up to date already. With a parent at (100, 50) whose clip is (100, 50, 300,
// 150), a 100 by 40 child at position (150, 20) gets the global position (250, 70) and the clip
// (250, 70, 300, 110).
void Widget::UpdateLayout()
{
    if (parent)
    {
        globalposition.x = Sum(parent->globalposition.x, position.x);
        globalposition.y = Sum(parent->globalposition.y, position.y);
        clip = iVec4(std::max(parent->clip.x, globalposition.x), std::max(parent->clip.y, globalposition.y),
                     std::min(parent->clip.z, Sum(globalposition.x, size.x)),
                     std::min(parent->clip.w, Sum(globalposition.y, size.y)));
    }
    else
    {
        globalposition.x = position.x;
        globalposition.y = position.y;
        clip = iVec4(globalposition.x, globalposition.y, Sum(globalposition.x, size.x),
                     Sum(globalposition.y, size.y));
    }
    // Siblings lie far apart in memory and each reads several cache lines: fetching a few ahead
    // hides the wait for them, which otherwise takes most of the walk.
    constexpr ptrdiff_t Ahead = 8;
    // Capped for short lists: with three children it starts at the end and nothing is fetched
    // ahead.
    auto ahead = children.begin() + std::min<ptrdiff_t>(Ahead, ptrdiff_t(children.size()));
    for (Widget* child : children)
    {
        if (ahead != children.end())
            Prefetch(*ahead++);
        child->UpdateLayout();
    }
}

iVec2 Widget::GetPosition(bool global)
{
    // Only the global position can be out of date, so a local read does not trigger the layout.
    if (global && gui)
        gui->Layout();
    return global ? globalposition : position;
}

int32_t Widget::GetWidth()
{
    return size.x;
}

int32_t Widget::GetHeight()
{
    return size.y;
}

bool Widget::Contains(int32_t x, int32_t y)
{
    return Covers(x, y);
}

int32_t Widget::GetDepth()
{
    int32_t depth = 1;
    for (Widget* above = parent; above; above = above->parent)
        ++depth;
    return depth;
}

int32_t Widget::GetHeightOfSubtree()
{
    int32_t height = 0;
    for (Widget* child : children)
        height = std::max(height, child->GetHeightOfSubtree());
    return height + 1;
}

void Widget::SetParent(Widget* newparent)
{
    if (newparent == parent)
        return;
    if (newparent)
    {
        if (newparent == this)
            Debug::Error("Cannot parent a widget to itself.");
        for (Widget* above = newparent->parent; above; above = above->parent)
            if (above == this)
                Debug::Error("Cannot parent a widget to its own subhierarchy.");
        // A subtree of four levels fits under a parent at depth 1020, making 1024; one of five
        // levels is refused.
        if (int64_t(newparent->GetDepth()) + GetHeightOfSubtree() > MaxDepth)
            Debug::Error("Widgets cannot be nested more than " + std::to_string(MaxDepth) + " deep.");
    }
    if (parent)
        Detach();
    parent = newparent;
    if (parent)
    {
        // Read before the insertion, so the count does not include this widget.
        oldersiblings = parent->children.size();
        parent->children.push_front(this);
    }
}

// Finds the entry by counting from the end. In a list D, C, B, A with A the oldest, B has one
// older sibling and so lies one before the last. D and C are newer and each lose one from their
// count, which keeps later removals right.
void Widget::Detach()
{
    NewestFirst<Widget*>& siblings = parent->children;
    auto entry = siblings.end() - 1 - std::ptrdiff_t(oldersiblings);
    for (auto newer = siblings.begin(); newer != entry; ++newer)
        --(*newer)->oldersiblings;
    siblings.erase(entry);
}

Widget* Widget::HitTest(int32_t x, int32_t y)
{
    if (!Contains(x, y))
        return nullptr;
    int32_t localx = Difference(x, position.x);
    int32_t localy = Difference(y, position.y);
    // The newest shown child covering the point answers alone; older siblings beneath it are not
    // tried. This widget's own hidden flag is not checked.
    for (Widget* child : children)
        if (!child->hidden && child->Covers(localx, localy))
            return child->HitTest(localx, localy);
    return this;
}

void Widget::SetText(const std::string& newtext)
{
    text = newtext;
}

void Widget::MouseMove(int32_t, int32_t) {}

void Widget::MouseDown(int32_t, int32_t, int32_t)
{
    pressed = true;
}

void Widget::MouseEnter(int32_t, int32_t)
{
    if (!gui || gui->root == this || gui->rolloverstamp == gui->updatecounter)
        return;
    gui->rolloverstamp = gui->updatecounter;
    gui->PlayRolloverSound();
}

void Widget::MouseLeave(int32_t, int32_t) {}

void Widget::MouseUp(int32_t, int32_t, int32_t)
{
    pressed = false;
}

void Widget::Draw(Context* context)
{
    DrawChildren(context);
}

void Widget::DrawChildren(Context* context)
{
    iVec4 box;
    // Skipping the whole subtree is right because layout keeps each descendant's clip inside this
    // one.
    if (!ScissorBox(context, box))
        return;
    for (Widget* child : children)
    {
        if (child->hidden)
            continue;
        // Set again for each child, as drawing the previous one has changed the scissor.
        SetScissor(context, box);
        child->Draw(context);
        SetScissor(context, iVec4());
    }
}

void Widget::SetRange(int32_t newminimum, int32_t newmaximum)
{
    minimum = newminimum;
    maximum = newmaximum;
}

iVec2 Widget::GetRange()
{
    return iVec2(minimum, maximum);
}

Widget* Widget::PlaceUnder(Widget* parent)
{
    if (!parent)
        parent = GUI::GetDefault()->GetRoot();
    if (parent->GetDepth() >= MaxDepth)
        Debug::Error("Widgets cannot be nested more than " + std::to_string(MaxDepth) + " deep.");
    return parent;
}

// SetParent adds no reference, so the new widget's first one becomes the parent's. The geometry is
// not computed here, so LayoutTree has to follow.
void Widget::Attach(Widget* newparent, int32_t x, int32_t y, int32_t width, int32_t height)
{
    JoinGUI(newparent->gui);
    position = iVec2(x, y);
    size = iVec2(width, height);
    SetParent(newparent);
}

// Meant for a new widget: the two fields are overwritten without releasing what they held.
void Widget::LoadImages()
{
    image = Texture::Load(GradientPath);
    pressedimage = Texture::Load(PressedGradientPath);
}

void Widget::LayoutTree()
{
    // The widget is laid out from its parent at once, and the whole tree once before it is next
    // drawn or read: a new widget laying out the whole tree made building a GUI of n widgets take
    // n * n steps.
    UpdateLayout();
    if (gui)
        gui->layoutpending = true;
}

bool Widget::IsHovered()
{
    return gui && gui->hovered == this;
}

void Widget::BlendBy(Context* context, const Vec4& blendcolor)
{
    context->SetBlendMode(blendcolor.w < 1.0f ? Blend::Alpha : Blend::Solid);
}

Font* Widget::TextFont(const DrawState& state)
{
    return font ? font : state.font;
}

bool Widget::ScissorBox(Context* context, iVec4& box)
{
    if (IsEmpty(clip))
        return false;
    // The driver measures the box from the top of the current buffer, in int32: cut to that
    // buffer, nothing of the box changes on screen and no coordinate can overflow there.
    Buffer* target = context->driver ? context->driver->currentbuffer : nullptr;
    if (!target)
        target = context;
    // On an 800 by 600 buffer, the clip (-20, 10, 900, 700) becomes (0, 10, 800, 600).
    box = iVec4(std::max(clip.x, 0), std::max(clip.y, 0), std::min(clip.z, target->GetWidth()),
                std::min(clip.w, target->GetHeight()));
    return !IsEmpty(box);
}

void Widget::DrawClippedText(Context* context, const std::string& text, float x, float y)
{
    iVec4 box;
    if (!ScissorBox(context, box))
        return;
    SetScissor(context, box);
    context->DrawText(text, x, y);
    iVec4 outer;
    // Puts back the box the parent's DrawChildren had set, since this widget's siblings and
    // children are still to be drawn.
    SetScissor(context, parent && parent->ScissorBox(context, outer) ? outer : iVec4());
}

// Turns corners into an origin and a size: (10, 20, 110, 70) is passed on as 10, 20, 100, 50.
// Boxes from ScissorBox lie within the buffer, so the subtractions cannot overflow.
void Widget::SetScissor(Context* context, const iVec4& box)
{
    if (context->driver)
        context->driver->SetScissor(box.x, box.y, box.z - box.x, box.w - box.y);
}

Widget::DrawState::DrawState(Context* context)
    : context(context), color(context->GetColor()), font(context->GetFont()),
      blendmode(context->GetBlendMode())
{
    if (font)
        font->AddRef();
}

// Only drops the font reference; a Draw that does not call Finish leaves the context changed.
Widget::DrawState::~DrawState() noexcept(false)
{
    if (font)
        font->Release();
}

void Widget::DrawState::Finish(Widget* widget)
{
    // Drawn before the restore, so a child without a font of its own uses the one this widget has
    // set.
    widget->DrawChildren(context);
    context->SetFont(font);
    context->SetColor(color);
    context->SetBlendMode(blendmode);
}

} // namespace Tandrevel
