#pragma once

#include <cstddef>

namespace Tandrevel
{

// The bytes the process's heap has handed out and not taken back: the sanitizer's count in a
// sanitized build (its allocator replaces the C library's), else the C library's.
size_t HeapInUse();

} // namespace Tandrevel
