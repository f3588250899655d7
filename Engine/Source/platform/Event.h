#pragma once

#include "core/Object.h"
#include "core/WatchedLink.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

// One input or user-interface happening, recorded by the window or a widget and handed
// through the EventQueue. Events are values: the queue stores copies.
class Event : public Object
{
public:
    // The kinds of event, numbered from 1 in this order. They are fixed at compile time so
    // that no start-up code, in whatever order it runs, can ever read an unnumbered id.
    static constexpr int32_t TouchDown = 1;
    static constexpr int32_t TouchMove = 2;
    static constexpr int32_t TouchUp = 3;
    static constexpr int32_t WindowClose = 4;
    static constexpr int32_t WindowSize = 5;
    static constexpr int32_t WindowMove = 6;
    static constexpr int32_t WindowActivate = 7;
    static constexpr int32_t WindowDeactivate = 8;
    static constexpr int32_t KeyDown = 9;
    static constexpr int32_t KeyUp = 10;
    static constexpr int32_t MouseDown = 11;
    static constexpr int32_t MouseUp = 12;
    static constexpr int32_t MouseMove = 13;
    static constexpr int32_t WidgetAction = 14;
    static constexpr int32_t WidgetSelect = 15;

    int32_t id = 0;
    // The window or widget that emitted the event. Not reference-counted but watched: it reads
    // null once the emitter is destroyed, in queued events and in those a script keeps alike.
    WatchedLink source;
    int32_t data = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    // x, y and z are truncated toward zero; NaN gives 0 and values beyond int32 clamp.
    explicit Event(int32_t id = 0, Object* source = nullptr, int32_t data = 0, float x = 0.0f, float y = 0.0f,
                   float z = 0.0f);

    std::string GetClassName() override;
    // "{id=11,source=0x00000000,data=1,x=0,y=0,z=0}"
    std::string Debug() override;
};

} // namespace Tandrevel
