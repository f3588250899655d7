/*
 * Gives feedback queries their class name; counting itself stays pure virtual.
 */
#include "graphics/FeedbackQuery.h"

namespace Tandrevel
{

std::string FeedbackQuery::GetClassName()
{
    return "FeedbackQuery";
}

} // namespace Tandrevel
