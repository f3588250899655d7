#pragma once

namespace Tandrevel
{

// Suspends deferred deletion for its lifetime, so that a walk over engine lists never
// frees what it walks, and resumes it on every exit path (errors included).
class GCSuspendScope
{
public:
    GCSuspendScope();
    // Never throws: while an exception unwinds, an error raised by a destructor that the
    // resume runs is printed instead of thrown.
    ~GCSuspendScope() noexcept(false);
    GCSuspendScope(const GCSuspendScope&) = delete;
    GCSuspendScope& operator=(const GCSuspendScope&) = delete;

private:
    int exceptions;
};

} // namespace Tandrevel
