#include "scene/LoadBudget.h"

#include "platform/System.h"
#include "scene/Entity.h"
#include "scripting/Interpreter.h"

#include <algorithm>
#include <utility>

namespace Tandrevel
{

namespace
{

// The open budget of this thread: the file it names (null while none is open), the counts it
// started from and whether it has refused anything.
thread_local const std::string* loadfile = nullptr;
thread_local int64_t heapstart = 0;
thread_local int64_t scriptstart = 0;
thread_local int64_t later = 0;
thread_local bool loadfull = false;

int64_t TreeBytes(Entity* entity)
{
    int64_t bytes = entity->BudgetBytes();
    for (Entity* child : entity->kids)
        bytes += TreeBytes(child);
    return bytes;
}

// What the open load has made so far, and what it will take later.
int64_t Made()
{
    return ThreadHeap::Held() - heapstart + Interpreter::GetMemoryUsage() - scriptstart + later;
}

} // namespace

LoadBudget::LoadBudget(const std::string& file) : outermost(!loadfile)
{
    if (!outermost)
        return;
    loadfile = &file;
    heapstart = ThreadHeap::Held();
    scriptstart = Interpreter::GetMemoryUsage();
    later = 0;
    loadfull = false;
}

LoadBudget::~LoadBudget()
{
    if (outermost)
        loadfile = nullptr;
}

void LoadBudget::Later(int64_t bytes)
{
    if (loadfile)
        later += bytes;
}

bool LoadBudget::Fits(int64_t bytes)
{
    if (!loadfile)
        return true;
    if (!loadfull && Made() + std::max<int64_t>(bytes, 0) <= MaxBytes)
        return true;
    if (!std::exchange(loadfull, true))
        System::Print("Error: The entities of \"" + *loadfile + "\" would take more than " +
                      std::to_string(MaxBytes) + " bytes: those past it are left out.");
    return false;
}

bool LoadBudget::FitsCopy(Entity* tree)
{
    return !loadfile || Fits(TreeBytes(tree));
}

int64_t LoadBudget::KeyValueBytes(const std::string& key, const std::string& value)
{
    return 32 + int64_t(sizeof(std::pair<const std::string, std::string>) + key.size() + value.size());
}

} // namespace Tandrevel
