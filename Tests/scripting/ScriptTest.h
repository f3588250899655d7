#pragma once

#include "platform/System.h"
#include "scripting/Interpreter.h"

#include "PrintCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace Tandrevel
{

// Every test runs in a fresh Lua state inside its own temporary working folder, which holds the
// start-up script that defines the error handler.
class ScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        folder.Write("Scripts/Error.lua",
                     "function LuaErrorHandler(message) return 'handled: ' .. message end\n");
        SandboxMode = sandbox;
        Interpreter::Reset();
        lines.lines.clear();
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous);
        SandboxMode = true;
    }

    // The value of a Lua expression as tostring gives it.
    static std::string Eval(const std::string& expression)
    {
        Interpreter::ExecuteString("evaluated = tostring(" + expression + ")");
        int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal("evaluated");
        std::string text = Interpreter::ToString(-1);
        Interpreter::SetStackSize(n);
        return text;
    }

    // Inside a death test: makes printed lines reach standard error, where the test reads them.
    static void PrintToStandardError()
    {
        System::AddHook(System::PrintHook, [](const char* line) { std::fprintf(stderr, "%s\n", line); });
    }

    bool sandbox = true;
    TempFolder folder;
    PrintCapture lines;
    std::filesystem::path previous;
};

} // namespace Tandrevel
