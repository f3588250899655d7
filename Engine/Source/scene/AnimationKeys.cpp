/*
 * Stores keys behind a shared pointer and gives a writer its own copy when others hold them.
 */
#include "scene/AnimationKeys.h"

#include <utility>

namespace Tandrevel
{

AnimationKeys::AnimationKeys(std::vector<float> values)
{
    // Empty input leaves keys null, so two empty holders never count as sharing.
    if (!values.empty())
        keys = std::make_shared<std::vector<float>>(std::move(values));
}

AnimationKeys::AnimationKeys(std::initializer_list<float> values) : AnimationKeys(std::vector<float>(values))
{
}

std::vector<float>& AnimationKeys::Edit()
{
    if (!keys)
        keys = std::make_shared<std::vector<float>>();
    else if (keys.use_count() > 1)
        keys = std::make_shared<std::vector<float>>(*keys);
    return *keys;
}

} // namespace Tandrevel
