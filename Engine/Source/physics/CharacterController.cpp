#include "physics/CharacterController.h"

namespace Tandrevel
{

std::string CharacterController::GetClassName()
{
    return "CharacterController";
}

} // namespace Tandrevel
