#pragma once

#include "ScriptTest.h"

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
