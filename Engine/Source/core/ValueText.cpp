#include "core/ValueText.h"

#include "core/String.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Tandrevel
{

double ValueText::Number(const std::string& text)
{
    // strtod in an explicit "C" locale reads exactly what atof reads (blanks, sign, hex,
    // infinities, overflow to HUGE_VAL) whatever locale the program has set.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, classic);
}

std::vector<double> ValueText::Components(const std::string& text, size_t count)
{
    std::vector<std::string> parts = String::Split(text, ",");
    std::vector<double> values(count, 0.0);
    for (size_t i = 0; i < count; ++i)
    {
        if (i < parts.size())
            values[i] = Number(parts[i]);
        else if (i > 0)
            values[i] = values[i - 1];
    }
    return values;
}

std::vector<double> ValueText::Values(const std::string& text, size_t count)
{
    std::vector<std::string> parts = String::Split(text, ",");
    std::vector<double> values(count, 0.0);
    for (size_t i = 0; i < count && i < parts.size(); ++i)
        values[i] = Number(parts[i]);
    return values;
}

void ValueText::AppendFixed(std::string& out, double value)
{
    // Large enough for the full expansion of the largest double with six decimals.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

std::string ValueText::Fixed(std::initializer_list<double> values, const char* separator)
{
    std::string out;
    bool first = true;
    for (double value : values)
    {
        if (!first)
            out += separator;
        first = false;
        AppendFixed(out, value);
    }
    return out;
}

std::string ValueText::Literal(std::initializer_list<double> values)
{
    std::string out = "_{";
    bool first = true;
    for (double value : values)
    {
        if (!first)
            out += ",";
        first = false;
        out += String(value);
    }
    return out + "}";
}

} // namespace Tandrevel
