#pragma once

#include "CurrentFolder.h"
#include "QueuedEvents.h"
#include "TestContext.h"
#include "TestGraphicsDriver.h"

#include "gui/Button.h"
#include "gui/GUI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Tandrevel
{

// A button that writes every handler call into a log ("A down 10 5 1"), and "A rollover" when its
// entry played the rollover sound (the GUI's stamp moved), then behaves as a button.
class RecordingButton : public Button
{
public:
    std::string name;
    std::vector<std::string>* log = nullptr;

    static RecordingButton* Make(const std::string& name, std::vector<std::string>& log, int32_t x, int32_t y,
                                 int32_t width, int32_t height, Widget* parent)
    {
        auto* button = new RecordingButton;
        button->name = name;
        button->log = &log;
        button->Attach(parent, x, y, width, height);
        button->LayoutTree();
        return button;
    }

    void MouseMove(int32_t x, int32_t y) override
    {
        Write("move", x, y);
        Button::MouseMove(x, y);
    }
    void MouseDown(int32_t x, int32_t y, int32_t button) override
    {
        Write("down", x, y, " " + std::to_string(button));
        Button::MouseDown(x, y, button);
    }
    void MouseUp(int32_t x, int32_t y, int32_t button) override
    {
        Write("up", x, y, " " + std::to_string(button));
        Button::MouseUp(x, y, button);
    }
    void MouseLeave(int32_t x, int32_t y) override
    {
        Write("leave", x, y);
        Button::MouseLeave(x, y);
    }
    void MouseEnter(int32_t x, int32_t y) override
    {
        Write("enter", x, y);
        uint32_t stamp = gui ? gui->rolloverstamp : 0;
        Button::MouseEnter(x, y);
        if (gui && gui->rolloverstamp != stamp)
            log->push_back(name + " rollover");
    }

private:
    void Write(const std::string& what, int32_t x, int32_t y, const std::string& rest = "")
    {
        log->push_back(name + " " + what + " " + std::to_string(x) + " " + std::to_string(y) + rest);
    }
};

// The widgets' font: a copy of the system font as "Fonts/Arial.ttf" in the current folder.
inline void WriteWidgetFont()
{
    std::filesystem::create_directories("Fonts");
    std::filesystem::copy_file(Context::systemfontpath, "Fonts/Arial.ttf",
                               std::filesystem::copy_options::overwrite_existing);
}

// The test graphics driver with a 640 by 480 context current, the widgets' font in a current
// folder of the test's own, a GUI of the test's own sized to it by a first update at (0, 0) and an
// empty event queue.
class GUITest : public ::testing::Test
{
protected:
    CurrentFolder folder;
    TestGraphicsDriver* driver = nullptr;
    TestContext* context = nullptr;
    GUI* gui = nullptr;

    void SetUp() override
    {
        WriteWidgetFont();
        driver = new TestGraphicsDriver;
        context = new TestContext;
        context->width = 640;
        context->height = 480;
        driver->currentcontext = context;
        gui = GUI::Create();
        gui->Update(0, 0, 0, 0, 0);
        TakeEvents();
    }

    void TearDown() override
    {
        TakeEvents();
        if (gui)
            gui->Release();
        context->Release();
        driver->Release();
    }

    Widget* Root() { return gui->GetRoot(); }
};

} // namespace Tandrevel
