/*
 * Works on strings one byte at a time, testing digits, blanks and letter case by hand so that no
 * result follows the locale. The signed number readers share a path: skip blanks, take a sign,
 * walk the digits, then clamp what does not fit, so text without a leading number gives 0 instead
 * of an exception. The cutting functions bring a start position into range before substr, which
 * throws when it lies past the end. Integers and doubles turn into text through to_chars. Nothing
 * is kept between calls, and arguments are left unchanged.
 */
#include "core/String.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace Tandrevel
{

namespace
{

// The white space of the default locale, fixed here so a script changing the locale cannot move it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Stops at s.size() at the latest, so the result is valid as a substr start even when nothing but
// blanks is left.
size_t SkipBlanks(const std::string& s, size_t p)
{
    while (p < s.size() && IsBlank(s[p]))
        ++p;
    return p;
}

size_t SkipDigits(const std::string& s, size_t p)
{
    while (p < s.size() && IsDigit(s[p]))
        ++p;
    return p;
}

int32_t ClampToInt32(int64_t value)
{
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Returns -1 for a byte that is no hex digit, which ReadSaturated takes as the end of the number.
int32_t HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads digits in the given base from p on, saturating at a bound just above the int32 range so
// that any longer run of digits still clamps.
int64_t ReadSaturated(const std::string& s, size_t p, int32_t base)
{
    // The bound is 2147483649. Its negative lies one below the least int32, so Int can negate
    // first and clamp afterwards, while -2147483648 itself is still read exactly.
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 2;
    int64_t value = 0;
    for (; p < s.size(); ++p)
    {
        int32_t digit = base == 16 ? HexDigit(s[p]) : (IsDigit(s[p]) ? s[p] - '0' : -1);
        if (digit < 0)
            break;
        // Clamping at each digit keeps the product far inside int64 however long the run is; once
        // at the limit, the value stays there.
        value = std::min(value * base + digit, limit);
    }
    return value;
}

// Matches only a lower-case x at the very start: "0x1F" passes, "0X1F" and " 0x1F" do not.
bool HasHexPrefix(const std::string& s)
{
    return s.size() >= 2 && s[0] == '0' && s[1] == 'x';
}

// A start at or past the end gives an empty string here, where substr alone would throw for one
// past the end. A count that is too long is cut by substr.
std::string Clip(const std::string& s, size_t start, size_t count)
{
    return start >= s.size() ? std::string() : s.substr(start, count);
}

// Keeps one space of each run, also at the start and end: two spaces, "a", a tab and "b" become "
// a b". Line breaks are left as they are.
std::string SingleSpaced(const std::string& s)
{
    std::string result;
    for (char c : s)
    {
        char d = c == '\t' ? ' ' : c;
        if (d != ' ' || result.empty() || result.back() != ' ')
            result += d;
    }
    return result;
}

template <typename T> std::string IntegerText(T value)
{
    // The longest 64-bit value takes 20 characters, so 24 suffice. to_chars writes no terminating
    // zero, hence the end taken from result.ptr.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

} // namespace

// The byte comes back signed: 0xE9 gives -23. An empty string gives 0, the same as a leading zero
// byte.
int8_t String::Asc(const std::string& s)
{
    return s.empty() ? 0 : int8_t(s[0]);
}

// Only the low eight bits count, so 321 gives "A" (65), and a negative result of Asc turns back
// into its byte. Code 0 gives a string of length one.
std::string String::Chr(int32_t code)
{
    return std::string(1, char(uint8_t(code & 0xFF)));
}

int32_t String::Find(const std::string& s, const std::string& part)
{
    size_t position = s.find(part);
    return position == std::string::npos ? -1 : ClampToInt32(int64_t(position));
}

float String::Float(const std::string& s)
{
    // Measure the leading decimal number first: from_chars alone would take "inf", "nan" and
    // no leading "+", and the scan also tells the direction when the value is out of range.
    size_t start = SkipBlanks(s, 0);
    size_t p = start;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
    {
        negative = s[p] == '-';
        ++p;
    }
    size_t mantissa = p;
    size_t integerend = SkipDigits(s, p);
    size_t end = integerend;
    if (end < s.size() && s[end] == '.')
        end = SkipDigits(s, end + 1);
    // The second term leaves out the point itself: "1.25" counts 1 + 2 digits, "5." counts 1 and
    // "." counts 0, which returns zero below.
    size_t digits = (integerend - mantissa) + (end > integerend ? end - integerend - 1 : 0);
    if (digits == 0)
        return 0.0f;
    size_t mantissaend = end;
    int64_t exponent = 0;
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E'))
    {
        size_t q = end + 1;
        bool negativeexponent = false;
        if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        {
            negativeexponent = s[q] == '-';
            ++q;
        }
        // The exponent joins the number only when a digit follows; in "1e" or "2e+" the end stays
        // behind the mantissa and the rest is ignored.
        if (q < s.size() && IsDigit(s[q]))
        {
            exponent = ReadSaturated(s, q, 10) * (negativeexponent ? -1 : 1);
            end = SkipDigits(s, q);
        }
    }

    double value = 0.0;
    // The sign was taken off above because from_chars refuses a leading "+". On a range error it
    // leaves value untouched, so the branch below has to choose between infinity and zero.
    auto result = std::from_chars(s.data() + mantissa, s.data() + end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Overflow when the first significant digit times ten to the exponent is 1 or more.
        size_t first = mantissa;
        while (first < mantissaend && (s[first] == '0' || s[first] == '.'))
            ++first;
        // The power of ten of the first significant digit; the point is subtracted only when that
        // digit comes before it. "12e400" gives 2 - 0 - 1 = 1, and 1 + 400 means overflow;
        // "0.001e-400" gives 1 - 4 = -3, and -403 means underflow to zero.
        int64_t scale = int64_t(integerend) - int64_t(first) - (first < integerend ? 1 : 0);
        value = scale + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return float(negative ? -value : value);
}

// Hex is tried first and takes no blanks or sign before its prefix: "0x1F" gives 31, while "-0x10"
// is read as decimal and stops after the 0. Values out of range clamp to the nearest int32.
int32_t String::Int(const std::string& s)
{
    if (HasHexPrefix(s))
        return ClampToInt32(ReadSaturated(s, 2, 16));
    size_t p = SkipBlanks(s, 0);
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
    {
        negative = s[p] == '-';
        ++p;
    }
    int64_t value = ReadSaturated(s, p, 10);
    return ClampToInt32(negative ? -value : value);
}

uint64_t String::UInt64(const std::string& s)
{
    size_t p = SkipBlanks(s, HasHexPrefix(s) ? 2 : 0);
    uint64_t value = 0;
    auto result = std::from_chars(s.data() + p, s.data() + SkipDigits(s, p), value);
    return result.ec == std::errc::result_out_of_range ? std::numeric_limits<uint64_t>::max() : value;
}

std::string String::Left(const std::string& s, int32_t n)
{
    // The count is taken as unsigned, so a negative one reaches past the end.
    return s.substr(0, size_t(uint32_t(n)));
}

std::string String::Right(const std::string& s, int32_t n)
{
    if (n <= 0)
        return std::string();
    // Limiting the count to the size keeps the subtraction below from wrapping around.
    size_t count = std::min(size_t(n), s.size());
    return s.substr(s.size() - count);
}

// A negative count means everything from start on, while a negative start gives an empty string.
std::string String::Mid(const std::string& s, int32_t start, int32_t count)
{
    if (start < 0)
        return std::string();
    return Clip(s, size_t(start), count < 0 ? std::string::npos : size_t(count));
}

int32_t String::Length(const std::string& s)
{
    return ClampToInt32(int64_t(s.size()));
}

// Only the ASCII letters change; bytes from 128 up, such as those of UTF-8 sequences, pass
// through.
std::string String::Lower(const std::string& s)
{
    std::string result = s;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return result;
}

std::string String::Upper(const std::string& s)
{
    std::string result = s;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return result;
}

std::string String::LTrim(const std::string& s)
{
    return s.substr(SkipBlanks(s, 0));
}

std::string String::RTrim(const std::string& s)
{
    size_t end = s.size();
    while (end > 0 && IsBlank(s[end - 1]))
        --end;
    return s.substr(0, end);
}

std::string String::Trim(const std::string& s)
{
    return RTrim(LTrim(s));
}

// Scans from left to right and never searches inserted text again: replacing "aa" by "b" in "aaa"
// gives "ba", and a replacement that contains the search text cannot loop.
std::string String::Replace(const std::string& s, const std::string& find, const std::string& replacement)
{
    // An empty search text would match everywhere without moving on.
    if (find.empty())
        return s;
    std::string result;
    size_t p = 0;
    while (p < s.size())
    {
        if (s.compare(p, find.size(), find) == 0)
        {
            result += replacement;
            p += find.size();
        }
        else
        {
            result += s[p];
            ++p;
        }
    }
    return result;
}

std::vector<std::string> String::Split(const std::string& s, const std::string& separator)
{
    // An empty separator splits on white space: tabs count as spaces and runs of spaces as one.
    const bool blanks = separator.empty();
    const std::string rest = blanks ? SingleSpaced(s) : s;
    const std::string sep = blanks ? std::string(1, ' ') : separator;

    std::vector<std::string> pieces;
    size_t p = 0;
    while (true)
    {
        size_t found = rest.find(sep, p);
        if (found == std::string::npos)
        {
            // A separator at the very end adds no empty piece, though those at the start or side
            // by side do: "a,,b," split at "," gives "a", "", "b". An empty text gives no pieces.
            if (p < rest.size())
                pieces.push_back(rest.substr(p));
            return pieces;
        }
        pieces.push_back(rest.substr(p, found - p));
        p = found + sep.size();
    }
}

// The key repeats over the text, and the length stays the same. Running the result through the
// same key again restores the input; an empty key is returned early because the modulo would
// divide by zero.
std::string String::XOR(const std::string& s, const std::string& key)
{
    if (key.empty())
        return s;
    std::string result = s;
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = char(result[i] ^ key[i % key.size()]);
    return result;
}

std::string String::UInt64ToString(uint64_t value)
{
    return IntegerText(value);
}

std::string String(int32_t value)
{
    return IntegerText(value);
}

std::string String(uint32_t value)
{
    return IntegerText(value);
}

std::string String(long value)
{
    return IntegerText(value);
}

std::string String(uint64_t value)
{
    return IntegerText(value);
}

std::string String(double value)
{
    // Six significant digits in the shortest of fixed or scientific form, as "%g" writes it.
    char buffer[32];
    // 1234567.0 becomes "1.23457e+06" and 0.5 becomes "0.5"; with six digits the text stays well
    // within the buffer.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

} // namespace Tandrevel
