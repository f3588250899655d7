#pragma once

#include <string>

namespace Tandrevel
{

class BankStream;
class Stream;

// A new memory stream holding a copy of the bytes (one reference, owned by the caller).
BankStream* MemoryStream(const std::string& bytes);

// Everything the stream holds, read from the start; the stream is released. "<none>" for null.
std::string TakeText(Stream* stream);

} // namespace Tandrevel
