#pragma once

#include "scene/Entity.h"

namespace Tandrevel
{

class SoundDriver;

// The entity whose place and facing the sounds are heard from. Whenever its global matrix
// changes, the driver's listener follows it; with several listeners the one moved last decides.
// A listener is never copied.
class Listener : public Entity
{
public:
    // The driver that made the listener; null without sound, and once that driver is gone.
    SoundDriver* driver = nullptr;

    // A new listener (one reference) on the current driver; with a parent it keeps its local
    // values under it. Without sound, a listener that moves nothing but itself.
    static Listener* Create(Entity* parent = nullptr);

    explicit Listener(SoundDriver* driver);
    std::string GetClassName() override;
    // Null: a listener is never duplicated (a copied hierarchy leaves it out).
    Entity* Copy(bool recursive = true, bool callstart = true) override;
    Entity* Instance(bool recursive = true, bool callstart = true) override;
};

} // namespace Tandrevel
