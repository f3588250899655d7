#pragma once

// For a target whose inputs each make and free megabytes (a world's entities and assets, a Lua
// state's values). AddressSanitizer holds 256 MB of freed memory before it hands any out again,
// so for the first minutes of a run nearly every allocation lands on pages never touched before,
// and their page faults took more of each input than the engine's own work. 64 MB still holds
// what the input and the several before it freed: a use after free is caught as before. Options
// given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=64";
}
