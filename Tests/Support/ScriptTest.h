#pragma once

#include "bindings/LuaBindings.h"
#include "platform/System.h"
#include "scripting/Interpreter.h"
#include "scripting/Sandbox.h"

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
        Sandbox::SetMode(sandbox);
        Interpreter::Reset();
        lines.lines.clear();
    }

    void TearDown() override
    {
        // Closing the state runs the collectors of what Lua still owns.
        if (lua_State* state = Interpreter::L)
        {
            Interpreter::L = nullptr;
            lua_close(state);
        }
        std::filesystem::current_path(previous);
        Sandbox::SetMode(true);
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

    // The error message of a protected call of the code, or "" when it succeeds.
    static std::string Failure(const std::string& code)
    {
        Interpreter::ExecuteString("local ok, message = pcall(function() " + code +
                                   " end) failure = ok and '' or tostring(message)");
        int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal("failure");
        std::string text = Interpreter::ToString(-1);
        Interpreter::SetStackSize(n);
        return text;
    }

    // Failure's message without the position of the script line that raised it.
    static std::string ErrorText(const std::string& code)
    {
        std::string text = Failure(code);
        const std::string prefix = "[string \"\"]:";
        if (text.rfind(prefix, 0) == 0)
        {
            size_t end = text.find(": ", prefix.size());
            if (end != std::string::npos)
                text.erase(0, end + 2);
        }
        return text;
    }

    // LuaJIT bytecode of a function that sets the global ran to the given value.
    static std::string Bytecode(int value)
    {
        Interpreter::ExecuteString("bytecode = string.dump(function() ran = " + std::to_string(value) + " end)");
        int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal("bytecode");
        size_t length = 0;
        const char* data = lua_tolstring(Interpreter::L, -1, &length);
        std::string code(data, length);
        Interpreter::SetStackSize(n);
        return code;
    }

    // The engine object of the script global, null for none or a destroyed one.
    static Object* ScriptObject(const std::string& global)
    {
        const int n = Interpreter::GetStackSize();
        Interpreter::GetGlobal(global);
        Object* object = Interpreter::ToObject(-1);
        Interpreter::SetStackSize(n);
        return object;
    }

    // How many references the scripts hold to the value of the global.
    static uint32_t HeldByScripts(const std::string& global)
    {
        Object* object = ScriptObject(global);
        return object ? LuaBindings::HeldReferences(object) : 0;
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

// For what only a script outside the sandbox can do, such as making its own finalizers with newproxy.
class UnsandboxedScriptTest : public ScriptTest
{
protected:
    UnsandboxedScriptTest() { sandbox = false; }
};

// Objects destroyed since the test set it to 0, where a test hooks CountDestruction to them.
inline int destroyed = 0;

inline void CountDestruction(Object*)
{
    ++destroyed;
}

// A script function that answers the Workshop item the interpreter runs for.
inline int RunningWorkshopItem(lua_State* L)
{
    lua_pushnumber(L, static_cast<double>(Interpreter::currentworkshopitem));
    return 1;
}

} // namespace Tandrevel
