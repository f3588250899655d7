/*
 * Runs the static string helpers and the number constructors over tables of inputs and expected
 * results, most of them edge cases: empty text, out-of-range numbers, negative counts and bytes
 * above 127. Each table is walked by one loop whose failure message names the row, either by its
 * input or by its index. Together the rows fix a lenient contract: malformed text yields a value
 * such as zero or an empty string, and numbers too large for an integer type stop at its limit.
 */
#include "core/String.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tandrevel
{
namespace
{

using Strings = std::vector<std::string>;

TEST(StringTest, IntReadsDecimalAndHexadecimal)
{
    struct Case
    {
        std::string text;
        int32_t expected;
    };
    // Reading stops at the first character that does not fit, and what was read so far counts:
    // "0xFFzz" is 255 and "12 34" is 12. A sign must touch its digits, so "- 5" is 0. Values
    // outside the 32-bit range are held at its nearest end, in hexadecimal as well, so
    // "0x80000000" does not turn negative.
    const Case cases[] = {
        {"0x1A", 26},
        {"0xff", 255},
        {"0xFFzz", 255},
        {"0x", 0},
        {"0xg", 0},
        {"0X1A", 0}, // only a lowercase prefix counts
        {"0x7FFFFFFF", 2147483647},
        {"0x80000000", 2147483647},
        {"0xFFFFFFFFFFFFFFFFFFFF", 2147483647},
        {"  -42abc", -42},
        {"+17", 17},
        {"\t\r\n 5", 5},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"12 34", 12},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483648},
        {"-2147483649", -2147483648},
        {"99999999999999999999999", 2147483647},
        {"-99999999999999999999999", -2147483648},
        {"3.9", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::Int(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringTest, UInt64ReadsDecimalAfterAnOptionalPrefix)
{
    struct Case
    {
        std::string text;
        uint64_t expected;
    };
    // The prefix is skipped without changing the base, so "0xff" gives 0 because f is no decimal
    // digit. 4294967296 is 2 to the power 32 and would come out as 0 if the value passed through
    // 32 bits.
    const Case cases[] = {
        {"12", 12},
        {"0x12", 12}, // the part after the prefix is decimal too
        {"0xff", 0},
        {"  77x", 77},
        {"", 0},
        {"abc", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 18446744073709551615ull},
        {"4294967296", 4294967296ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::UInt64(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringTest, FloatReadsTheLeadingDecimalNumber)
{
    struct Case
    {
        std::string text;
        float expected;
    };
    // An exponent without digits is dropped, so "2e+" is 2, and "1.5e2.5" ends at the second
    // point, giving 1.5 * 100 = 150. The comparison is exact, so "0.1" must round to the very
    // float that the literal 0.1f names.
    const Case cases[] = {
        {"1.5", 1.5f},    {"  -2.25xyz", -2.25f},
        {"+3", 3.0f},     {".5", 0.5f},
        {"5.", 5.0f},     {"1e3", 1000.0f},
        {"1E-2", 0.01f},  {"2e", 2.0f},
        {"2e+", 2.0f},    {"1.5e2.5", 150.0f},
        {"0.1", 0.1f},    {"", 0.0f},
        {"abc", 0.0f},    {".", 0.0f},
        {"-", 0.0f},      {"inf", 0.0f}, // only decimal numbers are read
        {"nan", 0.0f},    {"0x10", 0.0f},
        {"1e-400", 0.0f}, {"0.0000001e-400", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::Float(c.text), c.expected) << '"' << c.text << '"';

    // 1e40 fits a double but not a float, whose largest value is about 3.4e38. Overflow gives an
    // infinity that keeps the sign.
    EXPECT_EQ(String::Float("1e40"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(String::Float("-1e400"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(String::Float("0.001e400"), std::numeric_limits<float>::infinity());
}

TEST(StringTest, SubstringsStayInsideTheString)
{
    struct Case
    {
        std::string actual;
        std::string expected;
    };
    const std::string s = "hello";
    // A negative count means the whole string for Left, the rest of the string for Mid, and
    // nothing for Right. Mid returns an empty string when the start is negative or at or past the
    // end. The last two rows use the extreme int values, where adding start and length in 32 bits
    // would overflow.
    const Case cases[] = {
        {String::Left(s, 2), "he"},
        {String::Left(s, 10), "hello"},
        {String::Left(s, -1), "hello"},
        {String::Left(s, 0), ""},
        {String::Left("", 3), ""},
        {String::Right(s, 2), "lo"},
        {String::Right(s, 10), "hello"},
        {String::Right(s, 0), ""},
        {String::Right(s, -1), ""},
        {String::Right("", 2), ""},
        {String::Mid(s, 1, 3), "ell"},
        {String::Mid(s, 1, -1), "ello"},
        {String::Mid(s, 3, 10), "lo"},
        {String::Mid(s, 0, 0), ""},
        {String::Mid(s, 5, 1), ""},
        {String::Mid(s, 99, 1), ""},
        {String::Mid(s, -1, 3), ""},
        {String::Mid(s, -2147483647 - 1, -1), ""},
        {String::Mid(s, 2147483647, 2147483647), ""},
    };
    // Rows hold results already computed, not the arguments, so the index is what identifies a
    // failing case.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

TEST(StringTest, FindLengthAscAndChr)
{
    EXPECT_EQ(String::Find("hello", "l"), 2);
    EXPECT_EQ(String::Find("hello", "z"), -1);
    EXPECT_EQ(String::Find("hello", ""), 0);
    EXPECT_EQ(String::Find("", ""), 0);
    EXPECT_EQ(String::Find("", "a"), -1);
    EXPECT_EQ(String::Find("hello", "hello!"), -1);
    EXPECT_EQ(String::Find("abcabc", "ca"), 2);

    EXPECT_EQ(String::Length(""), 0);
    // The length is passed explicitly because building from the bare literal would stop at the
    // zero byte.
    EXPECT_EQ(String::Length(std::string("a\0b", 3)), 3);

    EXPECT_EQ(String::Asc("A"), 65);
    EXPECT_EQ(String::Asc(""), 0);
    // 0xC8 is 200, which reads as 200 - 256 = -56 in a signed byte.
    EXPECT_EQ(String::Asc("\xC8"), -56); // bytes above 127 are signed

    EXPECT_EQ(String::Chr(65), "A");
    EXPECT_EQ(String::Chr(0), std::string(1, '\0'));
    // 256 + 66 = 322, whose low 8 bits are 66, the code of B.
    EXPECT_EQ(String::Chr(256 + 66), "B"); // only the low 8 bits
    EXPECT_EQ(String::Chr(-1), "\xFF");
}

TEST(StringTest, CaseChangesOnlyAsciiLetters)
{
    EXPECT_EQ(String::Lower("Hello, WORLD 42 \xC4\xE9"), "hello, world 42 \xC4\xE9");
    EXPECT_EQ(String::Upper("Hello, world 42 \xE4\xC9"), "HELLO, WORLD 42 \xE4\xC9");
    // These four characters sit directly before and after the ASCII ranges A to Z and a to z, so a
    // range check off by one would change them.
    EXPECT_EQ(String::Lower("@[`{"), "@[`{");
    EXPECT_EQ(String::Upper("@[`{"), "@[`{");
}

TEST(StringTest, TrimRemovesTheSixBlanks)
{
    struct Case
    {
        std::string text, left, right, both;
    };
    const Case cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\t\r\n\v\fx\t\r\n\v\f", "x\t\r\n\v\f", "\t\r\n\v\fx", "x"},
        {" \t \r ", "", "", ""},
        {"", "", "", ""},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"}, // high bytes are never blanks
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(String::LTrim(c.text), c.left);
        EXPECT_EQ(String::RTrim(c.text), c.right);
        EXPECT_EQ(String::Trim(c.text), c.both);
    }
}

TEST(StringTest, ReplaceScansLeftToRightWithoutOverlap)
{
    struct Case
    {
        std::string text, find, replacement, expected;
    };
    // After a match the scan resumes behind it: "aaa" matches at 0, continues at 2 and leaves the
    // last a, giving "ba". Inserted text is not searched again, so replacing "b" with "bbb" ends
    // after one step.
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"ab", "bc", "x", "ab"}, // a tail that only starts the search text stays
        {"aaa", "aa", "b", "ba"},
        {"aaaa", "aa", "b", "bb"},
        {"abc", "abc", "", ""},
        {"abc", "b", "bbb", "abbbc"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"}, // an empty search text changes nothing
        {"", "", "x", ""},
        {"abc", "abcd", "x", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::Replace(c.text, c.find, c.replacement), c.expected)
            << '"' << c.text << "\" \"" << c.find << "\" \"" << c.replacement << '"';
}

TEST(StringTest, SplitKeepsInnerEmptyPieces)
{
    struct Case
    {
        std::string text, separator;
        Strings expected;
    };
    // A separator closes the piece before it, and text left after the last one forms a final piece
    // only if it is not empty: "a," gives one piece, "a,," gives two. An empty separator splits at
    // runs of blanks instead, so in " x " the leading run closes an empty first piece and the
    // trailing run adds nothing.
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a"}},
        {"a,,", ",", {"a", ""}},
        {",", ",", {""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a::b::c", "::", {"a", "b", "c"}},
        {"a:b", "::", {"a:b"}},
        {"a b\tc", "", {"a", "b", "c"}},
        {"x  y", "", {"x", "y"}},
        {"x \t \ty", "", {"x", "y"}},
        {" x ", "", {"", "x"}},
        {"", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String::Split(c.text, c.separator), c.expected)
            << '"' << c.text << "\" \"" << c.separator << '"';
}

TEST(StringTest, XorIsItsOwnInverse)
{
    // The explicit length of 11 keeps the zero byte in the middle and the text after it.
    const std::string text("secret\0text", 11);
    const std::string key = "k3y";
    std::string once = String::XOR(text, key);
    ASSERT_EQ(once.size(), text.size());
    EXPECT_EQ(once[0], char('s' ^ 'k'));
    // The key repeats every 3 bytes: index 4 uses key byte 4 % 3 = 1, and index 6 uses byte 0.
    EXPECT_EQ(once[4], char('e' ^ '3'));
    EXPECT_EQ(once[6], char('\0' ^ 'k'));
    EXPECT_EQ(String::XOR(once, key), text);

    EXPECT_EQ(String::XOR("abc", ""), "abc"); // no key, nothing to mix in
    EXPECT_EQ(String::XOR("", "key"), "");
    EXPECT_EQ(String::XOR("ab", "ab"), std::string(2, '\0'));
}

TEST(StringTest, NumbersToText)
{
    struct Case
    {
        std::string actual;
        std::string expected;
    };
    // The casts select the constructor for each type. Doubles are written with six significant
    // digits and no trailing zeros: 123456 fits, while 1234567 needs seven and becomes
    // 1.23457e+06. Small values switch to an exponent below 0.0001. Widening 0.1f to double leaves
    // an error past the sixth digit, so it still prints as 0.1.
    const Case cases[] = {
        {String(int32_t(0)), "0"},
        {String(int32_t(-42)), "-42"},
        {String(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {String(uint32_t(4294967295u)), "4294967295"},
        {String(long(-7)), "-7"},
        {String(uint64_t(18446744073709551615ull)), "18446744073709551615"},
        {String::UInt64ToString(1234567890123ull), "1234567890123"},
        {String(0.5), "0.5"},
        {String(2.0), "2"},
        {String(-2.0), "-2"},
        {String(0.0), "0"},
        {String(1234567.0), "1.23457e+06"},
        {String(123456.0), "123456"},
        {String(0.0001), "0.0001"},
        {String(0.00001), "1e-05"},
        {String(1.0 / 3.0), "0.333333"},
        {String(double(0.1f)), "0.1"},
        {String(1e100), "1e+100"},
        {String(std::numeric_limits<double>::infinity()), "inf"},
        {String(-std::numeric_limits<double>::infinity()), "-inf"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
}

} // namespace
} // namespace Tandrevel
