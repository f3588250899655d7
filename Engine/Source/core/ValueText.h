#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace Tandrevel
{

// Text forms shared by the math values: reading comma-separated numbers, the fixed
// six-decimal form and the script-literal form. None of them depends on the C locale.
class ValueText
{
public:
    // The leading number of a text as the standard text-to-number conversion reads it: blanks
    // skipped, the longest valid number used, 0 when there is none.
    static double Number(const std::string& text);

    // The numbers of a text split at ",": a missing component repeats the one before it, and
    // a text with no part gives zeros. Always returns count values.
    static std::vector<double> Components(const std::string& text, size_t count);

    // The numbers of a text split at ",": a missing value is 0. Always returns count values.
    static std::vector<double> Values(const std::string& text, size_t count);

    // Appends value as printf's "%f" writes it (six decimals).
    static void AppendFixed(std::string& out, double value);

    // Each value as "%f", joined by separator.
    static std::string Fixed(std::initializer_list<double> values, const char* separator);

    // "_{" + the values in the default number text, joined by "," + "}".
    static std::string Literal(std::initializer_list<double> values);
};

} // namespace Tandrevel
