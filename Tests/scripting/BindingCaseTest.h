#pragma once

#include "ScriptTest.h"

#include "scene/PickInfo.h"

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
