/*
 * Caps the memory that entities created during one scene read may claim, with the running total
 * kept per thread. The outermost EntityBudget object names the file and resets the counters; one
 * constructed inside it changes nothing, so its requests count against the same total. While no
 * budget is open, every request is granted.
 */
#include "scene/EntityBudget.h"

#include "platform/System.h"
#include "scene/Entity.h"

#include <utility>

namespace Tandrevel
{

namespace
{

// The open budget of this thread: the file it names (null while none is open), the bytes taken
// from it and whether it has refused any.
thread_local const std::string* entityfile = nullptr;
thread_local int64_t entitybytes = 0;
thread_local bool entityrefused = false;

int64_t TreeBytes(Entity* entity)
{
    int64_t bytes = entity->BudgetBytes();
    for (Entity* child : entity->kids)
        bytes += TreeBytes(child);
    return bytes;
}

} // namespace

EntityBudget::EntityBudget(const std::string& file) : outermost(!entityfile)
{
    if (!outermost)
        return;
    entityfile = &file;
    entitybytes = 0;
    entityrefused = false;
}

EntityBudget::~EntityBudget()
{
    if (outermost)
        entityfile = nullptr;
}

bool EntityBudget::Take(int64_t bytes)
{
    if (!entityfile || bytes <= 0)
        return true;
    // Tested before anything is added, so a refused request leaves the total as it was and a
    // smaller one may still fit later. A total of exactly MaxBytes is accepted.
    if (entitybytes + bytes > MaxBytes)
    {
        if (!std::exchange(entityrefused, true))
            System::Print("Error: The entities of \"" + *entityfile + "\" would take more than " +
                          std::to_string(MaxBytes) + " bytes: those past it are left out.");
        return false;
    }
    entitybytes += bytes;
    return true;
}

int64_t EntityBudget::KeyValueBytes(const std::string& key, const std::string& value)
{
    return 32 + int64_t(sizeof(std::pair<const std::string, std::string>) + key.size() + value.size());
}

bool EntityBudget::TakeCopy(Entity* tree)
{
    return !entityfile || Take(TreeBytes(tree));
}

} // namespace Tandrevel
