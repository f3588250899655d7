/*
 * Runs small Lua snippets against the script classes Math and String and compares what they give
 * with the same engine functions called from C++. Inputs go in as Lua globals, each snippet
 * assigns its answer to the global r, and a helper reads r back. The expected side narrows its
 * arguments with the bindings' own converter, so both sides start from equal values. Two tests
 * sweep edge inputs this way, and two others pin literal results, extra return values and error
 * messages. All of them share the one state Interpreter::L, so the helpers leave its stack as they
 * found it.
 */
#include "BindingCaseTest.h"

#include "bindings/LuaBindings.h"
#include "core/Math.h"
#include "core/String.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The static classes String and Math, and the same engine functions called directly.
class StringMathBindingTest : public BindingCaseTest
{
protected:
    // Pushing the double itself, rather than writing it into the snippet, keeps NaN, the
    // infinities and the sign of -0.0 exact.
    static void SetNumber(const char* name, double value)
    {
        lua_pushnumber(Interpreter::L, value);
        lua_setglobal(Interpreter::L, name);
    }

    // The explicit length carries zero bytes into Lua: "a\0b" arrives as three bytes.
    static void SetText(const char* name, const std::string& value)
    {
        lua_pushlstring(Interpreter::L, value.data(), value.size());
        lua_setglobal(Interpreter::L, name);
    }

    // The global r that the code leaves, as a number or as the bytes of a text.
    static double NumberResult(const std::string& code)
    {
        // The snippet must assign r, because nothing here clears the value of an earlier one. An
        // assignment to one name keeps only the first result, so extra return values drop out.
        Interpreter::ExecuteString(code);
        lua_getglobal(Interpreter::L, "r");
        double value = lua_tonumber(Interpreter::L, -1);
        lua_pop(Interpreter::L, 1);
        return value;
    }

    static std::string TextResult(const std::string& code)
    {
        Interpreter::ExecuteString(code);
        lua_getglobal(Interpreter::L, "r");
        size_t length = 0;
        const char* text = lua_tolstring(Interpreter::L, -1, &length);
        // Copy before the pop: the pointer belongs to Lua and may die once the value leaves the
        // stack. The length keeps embedded zeros, and a null pointer, as for nil, becomes a marker
        // text that shows up in the failure.
        std::string value = text ? std::string(text, length) : "(not a text)";
        lua_pop(Interpreter::L, 1);
        return value;
    }

    // Equal to the last bit, or both NaN.
    static bool Same(double a, double b)
    {
        // Comparing bytes tells 0.0 from -0.0, which == calls equal. NaN needs its own test
        // because two NaNs may differ in their bits.
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    }
};

// A number as a float parameter receives it.
float F(double x)
{
    // Narrowing changes values: 0.1 becomes 0.10000000149011612. An expectation computed from the
    // plain double would differ in its last bits.
    return LuaBindings::ToNumber<float>(x);
}

// The int32_t counterpart of F. A plain cast of NaN or 1e30 is undefined in C++, so the expected
// value has to come from the converter too.
int32_t I(double x)
{
    return LuaBindings::ToNumber<int32_t>(x);
}

// Edge inputs that scripts can pass.
const double Inputs[] = {0.0,
                         -0.0,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         2147483648.0,
                         9007199254740992.0,
                         -2.5,
                         -0.1,
                         0.1,
                         90.0,
                         1e30};

} // namespace

TEST_F(StringMathBindingTest, MathGivesTheEngineResultsBitForBit)
{
    struct Unary
    {
        const char* name;
        std::function<double(double)> engine;
    };
    // The argument conversion in each row mirrors the parameter type: float for most, int32_t for
    // Pow2, and the untouched double for Sin, Cos and Tan. Widening a float result to double is
    // exact, so the bit comparison still holds.
    const Unary unary[] = {
        {"ASin", [](double x) { return double(Math::ASin(F(x))); }},
        {"ACos", [](double x) { return double(Math::ACos(F(x))); }},
        {"ATan", [](double x) { return double(Math::ATan(F(x))); }},
        {"Degrees", [](double x) { return double(Math::Degrees(F(x))); }},
        {"Radians", [](double x) { return double(Math::Radians(F(x))); }},
        {"Log2", [](double x) { return double(Math::Log2(F(x))); }},
        {"Round", [](double x) { return double(Math::Round(F(x))); }},
        {"Sgn", [](double x) { return double(Math::Sgn(F(x))); }},
        {"Abs", [](double x) { return double(Math::Abs(F(x))); }},
        {"Pow2", [](double x) { return double(Math::Pow2(I(x))); }},
        {"Sin", [](double x) { return Math::Sin(x); }},
        {"Cos", [](double x) { return Math::Cos(x); }},
        {"Tan", [](double x) { return Math::Tan(x); }},
    };
    for (const Unary& f : unary)
        for (double x : Inputs)
        {
            SetNumber("x", x);
            double script = NumberResult(std::string("r = Math:") + f.name + "(x)");
            EXPECT_TRUE(Same(script, f.engine(x))) << f.name << "(" << x << "): " << script;
        }
    // The second operands add zero divisors of both signs, a full turn, a negative fraction and
    // infinity.
    for (double a : Inputs)
        for (double b : {0.0, -0.0, 360.0, -7.5, std::numeric_limits<double>::infinity()})
        {
            SetNumber("a", a);
            SetNumber("b", b);
            // Mod takes both doubles as they are; the functions below it narrow a and b to float
            // first.
            EXPECT_TRUE(Same(NumberResult("r = Math:Mod(a, b)"), Math::Mod(a, b))) << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:ATan2(a, b)"), Math::ATan2(F(a), F(b)))) << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:Min(a, b)"), Math::Min(F(a), F(b)))) << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:Max(a, b)"), Math::Max(F(a), F(b)))) << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:DeltaAngle(a, b)"), Math::DeltaAngle(F(a), F(b))))
                << a << " " << b;
            // The literal 0.3 has no exact float, so it goes through F as well. The constants -1,
            // 2 and 4 in the other calls are exact and can be written directly.
            EXPECT_TRUE(Same(NumberResult("r = Math:Lerp(a, b, 0.3)"), Math::Lerp(F(a), F(b), F(0.3))))
                << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:Clamp(a, -1, b)"), Math::Clamp(F(a), -1.0f, F(b))))
                << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:Inc(a, b, 2)"), Math::Inc(F(a), F(b), 2.0f))) << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:Curve(a, b, 4)"), Math::Curve(F(a), F(b), 4.0f)))
                << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:CurveAngle(a, b, 4)"), Math::CurveAngle(F(a), F(b), 4.0f)))
                << a << " " << b;
            EXPECT_TRUE(Same(NumberResult("r = Math:IncAngle(a, b, 2)"), Math::IncAngle(F(a), F(b), 2.0f)))
                << a << " " << b;
        }
    for (double x : Inputs)
    {
        SetNumber("x", x);
        EXPECT_EQ(TextResult("r = Math:Hex(x)"), Math::Hex(LuaBindings::ToNumber<long long>(x))) << x;
    }
}

TEST_F(StringMathBindingTest, MathResultsAndMismatches)
{
    // Sin and Cos return their argument after the result, hence "1 90"; Abs returns one value. The
    // text 0.10000000149012 is rounded for printing, so the next row compares the full float
    // value. Mod(-90, 360) wraps to 270 where fmod would give -90. Pow2(5.9) drops the fraction
    // and gives the power of two 4, not 2^5. Round(-2.5) gives -2 where std::round gives -3.
    ExpectValues({
        {"select('#', Math:Sin(90))", "2"},
        {"table.concat({Math:Sin(90)}, ' ')", "1 90"},
        {"table.concat({Math:Cos(0)}, ' ')", "1 0"},
        {"Math:Abs(-0.1)", "0.10000000149012"},
        {"Math:Abs(-0.1) == 0.10000000149011612", "true"},
        {"Math:Mod(-90, 360)", "270"},
        {"Math:Pow2(5.9)", "4"},
        {"Math:Pow2(-3)", "1"},
        {"Math:Hex(255.7)", "0x000000ff"},
        {"Math:Round(-2.5)", "-2"},
        {"Math:Sgn(0)", "1"},
        {"Math:Log2(0)", "0"},
        {"Math:Random() >= 0 and Math:Random() <= 1", "true"},
        {"Math:Random(5) >= 0 and Math:Random(5) <= 5", "true"},
        {"Math:Random(2, 3) >= 2 and Math:Random(2, 3) <= 3", "true"},
        {"Math:Abs('3')", "3"},
        {"select('#', Math:Abs(2.9))", "1"},
    });
    // Positions count the object before the colon as 1, so the missing third number of Clamp(1, 2)
    // is reported at 4. With a dot, 30 itself lands at position 1. An explicit nil counts as an
    // argument, so Random(nil) does not match the form without arguments.
    ExpectErrors({
        {"Math.Sin(30)", Mismatch("Sin", 1, "number", "Math")},
        {"Math:Clamp(1, 2)", Mismatch("Clamp", 4, "[no object]", "number")},
        {"Math:Random(1, 2, 3)", Mismatch("Random", 3, "number", "[no object]")},
        {"Math:Random(nil)", Mismatch("Random", 2, "nil", "number")},
        {"Math:Abs(true)", Mismatch("Abs", 2, "boolean", "number")},
    });
}

TEST_F(StringMathBindingTest, StringGivesTheEngineResultsByteForByte)
{
    // Includes a zero byte, bytes above 127, both cases of the hex prefix, a number one below the
    // int32_t minimum and one too large for a float.
    const std::string texts[] = {"", "abc", "abcabc", std::string("a\0b", 3), "\xe9t\xe9", "  x\t\n", "0xff",
                                 "0XFF", "42abc", "-2147483649", "1e39", "3.5"};
    // Ends a text at its first zero byte, so "a\0b" becomes "a". It is applied to inputs and
    // results alike, since the expected behaviour is that texts cross the binding as C strings.
    auto cut = [](const std::string& s) { return std::string(s.c_str()); };
    for (const std::string& text : texts)
    {
        SetText("t", text);
        const std::string t = cut(text);
        for (const std::string& key : {std::string(""), std::string("abc"), std::string(" "), std::string("\xff")})
        {
            SetText("k", key);
            // XOR can produce zero bytes itself: "abc" with key "abc" gives three of them, which
            // the cut turns into an empty text.
            EXPECT_EQ(TextResult("r = String:XOR(t, k)"), cut(String::XOR(t, key))) << text << " " << key;
            EXPECT_EQ(TextResult("r = String:Replace(t, k, 'Z')"), cut(String::Replace(t, key, "Z")));
            EXPECT_EQ(NumberResult("r = String:Find(t, k)"), String::Find(t, key)) << text << " " << key;
        }
        for (const char* name : {"Lower", "Upper", "LTrim", "RTrim", "Trim"})
        {
            // Wrapping the literal in std::string makes == compare characters; two const char
            // pointers would compare addresses.
            std::function<std::string(const std::string&)> engine = name == std::string("Lower")   ? String::Lower
                                                                    : name == std::string("Upper") ? String::Upper
                                                                    : name == std::string("LTrim") ? String::LTrim
                                                                    : name == std::string("RTrim") ? String::RTrim
                                                                                                   : String::Trim;
            EXPECT_EQ(TextResult(std::string("r = String:") + name + "(t)"), cut(engine(t))) << name << " " << text;
        }
        // Covers negative counts, a fraction, a count past the end of the texts and 2^32, which
        // does not fit int32_t.
        for (double n : {-3.0, -1.0, 0.0, 2.9, 100.0, 4294967296.0})
        {
            SetNumber("n", n);
            EXPECT_EQ(TextResult("r = String:Left(t, n)"), cut(String::Left(t, I(n)))) << text << n;
            EXPECT_EQ(TextResult("r = String:Right(t, n)"), cut(String::Right(t, I(n)))) << text << n;
            EXPECT_EQ(TextResult("r = String:Mid(t, n, 2)"), cut(String::Mid(t, I(n), 2))) << text << n;
            EXPECT_EQ(TextResult("r = String:Mid(t, 1, n)"), cut(String::Mid(t, 1, I(n)))) << text << n;
        }
        EXPECT_EQ(NumberResult("r = String:Length(t)"), String::Length(t));
        EXPECT_EQ(NumberResult("r = String:Asc(t)"), String::Asc(t));
        EXPECT_EQ(NumberResult("r = String:Int(t)"), String::Int(t));
        EXPECT_TRUE(Same(NumberResult("r = String:Float(t)"), String::Float(t))) << text;
    }
    // 321 is 65 + 256 and yields the same byte as 65, while -23 is the signed form of byte 233.
    // Code 0 gives a zero byte, so the text is empty after the cut.
    for (double code : {65.0, 321.0, 0.0, -23.0, 233.9, 1e10})
    {
        SetNumber("n", code);
        EXPECT_EQ(TextResult("r = String:Chr(n)"), cut(String::Chr(static_cast<char>(LuaBindings::ToNumber<char>(code)))))
            << code;
    }
}

TEST_F(StringMathBindingTest, StringResultsGiveTheirTextsBack)
{
    // Text arguments come back after the result, so Replace returns four values. Find counts from
    // 0 and gives -1 for no match. Replace does not rescan its output: "aaa" turns its first "aa"
    // into "b" and keeps the last "a". A short XOR key repeats, and a space flips bit 0x20, so
    // "abc" becomes "ABC". Int reads only the lowercase 0x prefix as hex, so '0XFF' stops after
    // its 0. A number is accepted as text, and nil as an empty one.
    ExpectValues({
        {"table.concat({String:Upper('ab')}, ' ')", "AB ab"},
        {"select('#', String:Chr(65))", "1"},
        {"String:Chr(65) .. String:Chr(321)", "AA"},
        {"String:Chr(0) == ''", "true"},
        {"String:Asc('\\233')", "-23"},
        {"String:Asc('')", "0"},
        {"String:Left('abc', -1)", "abc"},
        {"String:Right('abc', 9)", "abc"},
        {"String:Mid('abc', 3, 1) == ''", "true"},
        {"table.concat({String:Find('abcabc', 'c')}, ' ')", "2 abcabc c"},
        {"String:Find('abc', 'x')", "-1"},
        {"table.concat({String:Replace('aaa', 'aa', 'b')}, ' ')", "ba aaa aa b"},
        {"String:Replace('abc', 'cd', 'X')", "abc"},
        {"String:Int('0xff') .. ' ' .. String:Int('0XFF') .. ' ' .. String:Int('42abc')", "255 0 42"},
        {"String:Float('0.1') == 0.10000000149011612", "true"},
        {"String:XOR('abc', 'abc') == ''", "true"},
        {"table.concat({String:XOR('abc', ' ')}, ',')", "ABC,abc, "},
        {"String:Upper(12)", "12"},
        {"select(2, String:Lower(nil)) == ''", "true"},
    });
    // Too few arguments show "[no object]" as the type found, too many show it as the type
    // expected: the extra 3 in Mid sits at position 5, after the object, the text and two numbers.
    ExpectErrors({
        {"String:Left('abc')", Mismatch("Left", 3, "[no object]", "number")},
        {"String:Upper({})", Mismatch("Upper", 2, "table", "string")},
        {"String:Mid('abc', 1, 2, 3)", Mismatch("Mid", 5, "number", "[no object]")},
        {"String.Upper('abc')", Mismatch("Upper", 1, "string", "String")},
    });
}
