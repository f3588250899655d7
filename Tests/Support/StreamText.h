#pragma once

#include <string>

namespace Tandrevel
{

class Stream;

// Everything the stream holds, read from the start; the stream is released. "<none>" for null.
std::string TakeText(Stream* stream);

} // namespace Tandrevel
