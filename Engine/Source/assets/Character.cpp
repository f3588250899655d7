/*
 * Duplicates a glyph with its metrics, atlas place and pixels.
 */
#include "assets/Character.h"

namespace Tandrevel
{

Character* Character::Copy()
{
    return new Character(*this);
}

} // namespace Tandrevel
