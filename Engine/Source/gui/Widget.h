#pragma once

#include "core/NewestFirst.h"
#include "core/Object.h"
#include "core/Vec4.h"
#include "core/iVec2.h"
#include "core/iVec4.h"
#include "gui/WidgetItem.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace Tandrevel
{

class Context;
class Font;
class GUI;
class Texture;

// An element of a GUI's widget tree and the base of every widget kind; a GUI's root is a plain
// widget. Positions are context pixels relative to the parent's top-left corner, y down. A parent
// owns one reference of each child, so destroying a widget releases its subtree; a child whose
// reference is held elsewhere survives without a parent. The base keeps the tree, the geometry
// that UpdateLayout brings up to date (global position and the clip rectangle, the widget cut to
// its parent's clip), the shared look and the value and items some kinds use, and its default
// handlers press, release and play the rollover sound. Every walk of the tree recurses once per
// level, so trees are at most MaxDepth deep, the root counting as 1.
class Widget : public Object
{
public:
    static constexpr int32_t MaxDepth = 1024;

    // The fields the per-frame walks read come first, close together: local position, size,
    // position in context pixels (UpdateLayout) and the clip.
    iVec2 position;
    iVec2 size;
    bool hidden = false;
    iVec2 globalposition;
    // (x0, y0, x1, y1) in context pixels (UpdateLayout): the widget's rectangle cut to the
    // parent's clip.
    iVec4 clip;
    // Not counted; the parent counts this widget, newest child first. Kept contiguous, as the
    // per-frame walks go through every child.
    Widget* parent = nullptr;
    NewestFirst<Widget*> children;
    std::string text;
    // The slider's value and range.
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 100;
    // Background or fill colour, and the text colour.
    Vec4 color = Vec4(0.1f, 0.1f, 0.1f, 0.9f);
    Vec4 textcolor = Vec4(1.0f, 1.0f, 1.0f, 0.6f);
    // Owned; null draws in the context's font.
    Font* font = nullptr;
    // The GUI whose tree the widget belongs to; null once that GUI is gone (or when the widget was
    // made under a widget without one).
    GUI* gui = nullptr;
    bool pressed = false;
    // Owned: loaded by the text button, slider and choice box, drawn by a button that has them.
    Texture* image = nullptr;
    Texture* pressedimage = nullptr;
    int32_t style = 0;
    std::vector<WidgetItem> items;
    // An index into items, -1 for none.
    int32_t selection = -1;

    // With a current graphics driver (none is started here) the widget loads "Fonts/Arial.ttf"
    // when loadfont is set.
    explicit Widget(bool loadfont = true);
    // Detaches from the parent and releases the children, images and font. It leaves its GUI
    // pointing at nothing freed and the event queue holding no event from it.
    ~Widget() noexcept(false) override;

    virtual void Hide();
    virtual void Show();
    virtual int32_t GetSelectedItem();
    // "Assert failed." for an index outside the items.
    virtual std::string GetItemText(int32_t index);
    virtual void SetFont(Font* font);
    // -1 to the last index; other values are ignored.
    virtual void SelectItem(int32_t index);
    // The new item's index.
    virtual int32_t AddItem(const std::string& text);
    virtual int32_t SelectedItem();
    virtual void SetValue(int32_t value);
    virtual int32_t GetValue();
    // Mode 0 sets the colour, 1 the text colour; other modes change nothing.
    virtual void SetColor(float r, float g, float b, float a, int32_t mode = 0);
    // Moves the widget and lays out its subtree.
    virtual void SetPosition(int32_t x, int32_t y);
    // Global positions and clips of the widget and its subtree, from the parent's.
    virtual void UpdateLayout();
    virtual iVec2 GetPosition(bool global = false);
    virtual int32_t GetWidth();
    virtual int32_t GetHeight();
    // Whether (x, y), in the parent's coordinates, lies on the widget, edges included.
    virtual bool Contains(int32_t x, int32_t y);
    // Moves the widget, adding no reference. Raises "Cannot parent a widget to itself.", "Cannot
    // parent a widget to its own subhierarchy." or the nesting error, changing nothing.
    virtual void SetParent(Widget* parent);
    // The deepest shown widget under (x, y), given in the parent's coordinates; null off it.
    virtual Widget* HitTest(int32_t x, int32_t y);
    virtual void SetText(const std::string& text);
    // The GUI's dispatch calls these with coordinates relative to the widget.
    virtual void MouseMove(int32_t x, int32_t y);
    virtual void MouseDown(int32_t x, int32_t y, int32_t button);
    virtual void MouseEnter(int32_t x, int32_t y);
    virtual void MouseLeave(int32_t x, int32_t y);
    virtual void MouseUp(int32_t x, int32_t y, int32_t button);
    // A plain widget draws only its children.
    virtual void Draw(Context* context);
    // The shown children, newest first, each scissored to this widget's clip.
    virtual void DrawChildren(Context* context);
    virtual void SetRange(int32_t minimum, int32_t maximum);
    virtual iVec2 GetRange();

    // The number of widgets from the root down to this one, the root counting as 1.
    int32_t GetDepth();

protected:
    // The one button the dispatch reports, and the shades of a hovered and a pressed widget's
    // colours (all four components).
    static constexpr int32_t LeftButton = 1;
    static constexpr float HoveredShade = 1.2f;
    static constexpr float PressedShade = 0.8f;

    // What a kind's Draw saves of the context and puts back once its children are drawn. The
    // saved font is held, so that setting another cannot free it before the restore.
    class DrawState
    {
    public:
        explicit DrawState(Context* context);
        ~DrawState() noexcept(false);
        DrawState(const DrawState&) = delete;
        DrawState& operator=(const DrawState&) = delete;

        // The widget's children, then the saved colour, font and blend mode.
        void Finish(Widget* widget);

        Context* context;
        Vec4 color;
        Font* font;
        int32_t blendmode;
    };

    // The parent a Create places under: the program-wide GUI's root for null. Raises the nesting
    // error when the parent is already MaxDepth deep, before anything is made.
    static Widget* PlaceUnder(Widget* parent);
    // The common creation steps: the parent's GUI, the rectangle and the attachment.
    void Attach(Widget* parent, int32_t x, int32_t y, int32_t width, int32_t height);
    // The two gradient images of the text button, slider and choice box.
    void LoadImages();
    // Lays out this widget's subtree from its parent, and leaves the GUI's whole tree to be laid
    // out once before it is next drawn or read (GUI::Layout).
    void LayoutTree();
    // Whether this widget is its GUI's hovered widget.
    bool IsHovered();
    // Alpha blending for a colour that is not opaque, else none.
    static void BlendBy(Context* context, const Vec4& color);
    // The font text is drawn in: the widget's, else the saved one.
    Font* TextFont(const DrawState& state);
    // The clip cut to the drawing buffer's rectangle; false when nothing of it is left.
    bool ScissorBox(Context* context, iVec4& box);
    static void SetScissor(Context* context, const iVec4& box);
    // Draws the text at (x, y) cut to the widget's own clip, whose glyphs outside it the driver
    // leaves out (a text of a megabyte drew every glyph each frame); the scissor is the parent's
    // box again afterwards.
    void DrawClippedText(Context* context, const std::string& text, float x, float y);

private:
    friend class GUI;

    // Sums and differences of script-given coordinates, saturating at the ends of int32.
    static int32_t Sum(int32_t a, int32_t b)
    {
        int32_t sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? INT32_MAX : INT32_MIN;
        return sum;
    }
    static int32_t Difference(int32_t a, int32_t b)
    {
        int32_t difference;
        if (__builtin_sub_overflow(a, b, &difference))
            return b < 0 ? INT32_MAX : INT32_MIN;
        return difference;
    }
    // Contains without the virtual call, for the walks over the children.
    bool Covers(int32_t x, int32_t y) const
    {
        return position.x <= x && int64_t(x) <= int64_t(position.x) + size.x && position.y <= y &&
               int64_t(y) <= int64_t(position.y) + size.y;
    }

    // The number of older siblings: the entry in the parent's child list counted from its end,
    // which newer siblings leave unchanged. And the entry in the GUI's list of the widgets naming
    // it.
    size_t oldersiblings = 0;
    std::list<Widget*>::iterator guientry;

    void JoinGUI(GUI* gui);
    void LeaveGUI();
    // Takes the widget out of its parent's child list, leaving the parent set.
    void Detach();
    // The levels of the subtree, this widget counting as 1.
    int32_t GetHeightOfSubtree();
};

} // namespace Tandrevel
