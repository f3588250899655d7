#pragma once

#include "ScriptTest.h"

#include "scene/PickInfo.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Tandrevel
{

// A Lua expression or statement and what scripts see of it.
struct Case
{
    std::string expression;
    std::string expected;
};

// Tables of script cases against the bound classes, on a fixture of script tests (a world's too).
template <class Fixture> class BindingCases : public Fixture
{
protected:
    // Each expression's value as tostring gives it.
    void ExpectValues(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(Fixture::Eval(c.expression), c.expected) << c.expression;
    }

    // Each code's error message, without the position of the script line.
    void ExpectErrors(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(Fixture::ErrorText(c.expression), c.expected) << c.expression;
    }

    // The scripts' printers of numbers (single precision values print exactly enough) and vectors,
    // T, V2, V and V4, and the globals info and other: picks that scripts fill, owned by Lua.
    static void DefinePrinters()
    {
        Interpreter::ExecuteString(
            "function T(...) local t = {} for i = 1, select('#', ...) do local v = select(i, ...) "
            "t[i] = type(v) == 'number' and string.format('%.6g', v == 0 and 0 or v) or tostring(v) end "
            "return table.concat(t, ' ') end "
            "function V2(v) return T(v.x, v.y) end "
            "function V(v) return T(v.x, v.y, v.z) end "
            "function V4(v) return T(v.x, v.y, v.z, v.w) end");
        for (const char* name : {"info", "other"})
        {
            Interpreter::PushObject(new PickInfo, true);
            Interpreter::SetGlobal(name);
        }
    }

    // own(o, ...) gives back its arguments and gathers o, an engine object a case made and holds
    // (closing a state releases nothing); ReleaseOwned releases what was gathered, last first, and
    // gives the error text, "" when every release went through.
    static void DefineOwn()
    {
        Interpreter::ExecuteString("made = {} function own(o, ...) if o then made[#made + 1] = o end return o, ... end");
    }
    static std::string ReleaseOwned()
    {
        return Fixture::ErrorText("for i = #made, 1, -1 do made[i]:Release() end made = {}");
    }

    // Script code run in a process of its own (a death test), and the Lua expression that is true
    // when it ended as it should.
    struct Route
    {
        const char* name;
        const char* code;
        const char* ended;
    };

    // Runs a route's code, then the current world's update and render and a read of each of its
    // entities, which must meet no trace of what the code ended; whether the route's ended is true
    // then (naming what it is when not).
    static bool RunsToItsEnd(const Route& route)
    {
        Interpreter::ExecuteString(route.code);
        Interpreter::ExecuteString(
            "local world = World:GetCurrent() world:Update() world:Render() "
            "for i = 0, world:CountEntities() - 1 do world:GetEntity(i):GetPosition() end");
        const std::string ended = Fixture::Eval(route.ended);
        if (ended != "true")
            std::fprintf(stderr, "%s is %s\n", route.ended, ended.c_str());
        return ended == "true";
    }

    // The argument-mismatch message of the generated wrappers.
    static std::string Mismatch(const std::string& function, int index, const std::string& found,
                                const std::string& expected)
    {
        return "error in function '" + function + "'.\n     argument #" + std::to_string(index) + " is '" +
               found + "'; '" + expected + "' expected.\n";
    }
};

using BindingCaseTest = BindingCases<ScriptTest>;

// What scripts see when an operator of a bound class is given a value it cannot take.
inline const std::string InvalidOperand = "Attempt to perform operation on an invalid operand";

} // namespace Tandrevel
