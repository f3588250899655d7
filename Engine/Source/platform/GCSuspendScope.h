#pragma once

namespace Tandrevel
{

// Suspends deferred deletion for its lifetime, so that a walk over engine lists never
// frees what it walks, and resumes it on every exit path (errors included).
class GCSuspendScope
{
public:
    GCSuspendScope();
    // An error raised by a destructor that the resume runs reaches the caller, except while an
    // exception unwinds: a second one would end the process, so then it is only printed.
    ~GCSuspendScope() noexcept(false);
    GCSuspendScope(const GCSuspendScope&) = delete;
    GCSuspendScope& operator=(const GCSuspendScope&) = delete;

private:
    int exceptions;
};

} // namespace Tandrevel
