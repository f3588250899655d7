#pragma once

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Entity;

// What the entities made while a scene file is read hold between them, as Entity::BudgetBytes
// counts it: each record's entity, and each copy of a file's tree (a prefab's template, a model)
// before it is made. A scene file's read opens a budget on its thread, which the reads inside it
// share (the prefabs it places with their templates, a map its scripts load), so that a few
// records placing copies of a large file cannot make more than MaxBytes of entities. Past it an
// entity or a copy is left out, after one line for the whole read, "Error: The entities of "P"
// would take more than N bytes: those past it are left out." (P the file read first). The file's
// name stays alive while its budget is open.
class EntityBudget
{
public:
    // Room for 131,072 entities holding nothing of their own.
    static constexpr int64_t MaxBytes = int64_t(1) << 30;
    // What an entity counts besides what it holds of its own: more than what a pivot, a sprite or
    // a decal takes, 5.5 KB in the sanitizer build.
    static constexpr int64_t EntityBytes = 8192;

    explicit EntityBudget(const std::string& file);
    ~EntityBudget();
    EntityBudget(const EntityBudget&) = delete;
    EntityBudget& operator=(const EntityBudget&) = delete;

    // Whether the open budget (if any) holds bytes more, taking them; the first refusal of a
    // budget prints its line.
    static bool Take(int64_t bytes);
    // The same for a copy of the tree, every entity of it counted.
    static bool TakeCopy(Entity* tree);
    // What a key value counts: its map node (links and strings) and the strings' bytes.
    static int64_t KeyValueBytes(const std::string& key, const std::string& value);

private:
    bool outermost;
};

} // namespace Tandrevel
