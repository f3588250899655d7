#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Tandrevel
{

// One entity's keys for one animation sequence: 7 floats per frame (local position x, y, z, then
// rotation quaternion x, y, z, w). Copies share the floats until one of them edits, so a
// thousand instances of one character hold its keys once.
class AnimationKeys
{
public:
    AnimationKeys() = default;
    AnimationKeys(std::vector<float> values);
    AnimationKeys(std::initializer_list<float> values);

    size_t size() const { return keys ? keys->size() : 0; }
    bool empty() const { return size() == 0; }
    size_t CountFrames() const { return size() / 7; }
    float operator[](size_t index) const { return (*keys)[index]; }
    const float* data() const { return keys ? keys->data() : nullptr; }
    // Whether both hold the very same floats (not merely equal ones).
    bool Shares(const AnimationKeys& other) const { return keys && keys == other.keys; }
    // The floats for writing; made this holder's own first when another holder shares them.
    std::vector<float>& Edit();
    void clear() { keys.reset(); }

private:
    std::shared_ptr<std::vector<float>> keys;
};

} // namespace Tandrevel
