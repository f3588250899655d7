#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// Byte-string helpers on std::string. Conversions never depend on the C locale.
class String
{
public:
    static int8_t Asc(const std::string& s);
    static std::string Chr(int32_t code);
    static int32_t Find(const std::string& s, const std::string& part);
    static float Float(const std::string& s);
    static int32_t Int(const std::string& s);
    static uint64_t UInt64(const std::string& s);
    static std::string Left(const std::string& s, int32_t n);
    static std::string Right(const std::string& s, int32_t n);
    static std::string Mid(const std::string& s, int32_t start, int32_t count);
    static int32_t Length(const std::string& s);
    static std::string Lower(const std::string& s);
    static std::string Upper(const std::string& s);
    static std::string LTrim(const std::string& s);
    static std::string RTrim(const std::string& s);
    static std::string Trim(const std::string& s);
    static std::string Replace(const std::string& s, const std::string& find, const std::string& replacement);
    static std::vector<std::string> Split(const std::string& s, const std::string& separator);
    static std::string XOR(const std::string& s, const std::string& key);
    static std::string UInt64ToString(uint64_t value);
};

// Numbers to text, as a standard output stream formats them by default. A function may
// share the class's name: String::X still names the class, String(x) calls these.
std::string String(int32_t value);
std::string String(uint32_t value);
std::string String(long value);
std::string String(double value);
std::string String(uint64_t value);

} // namespace Tandrevel
