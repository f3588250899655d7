#pragma once

#include "platform/ThreadHeap.h"

#include <cstdint>
#include <string>

namespace Tandrevel
{

class Entity;

// What a scene file's load makes, counted where memory is taken: the heap its thread takes and
// has not given back (ThreadHeap) and the growth of the scripts' state, from the moment the load
// opens its budget. A scene file's read opens one on its thread, which the reads inside it share
// (the prefabs it places with their templates, a map or prefab its scripts load). Whatever makes
// the memory is counted, records, copies, scripts and whatever loader a record reaches, so a
// loader added later is bounded without a count of its own. The reads ask before each record, each
// copy of a file's tree (with an estimate of the copy, which is made at once) and each script they
// attach: once the load has made more than MaxBytes, that and every record, copy and script after
// it are left out, after one line for the whole load, "Error: The entities of "P" would take more
// than N bytes: those past it are left out." (P the file read first). The file's name stays alive
// while its budget is open.
class LoadBudget
{
public:
    static constexpr int64_t MaxBytes = int64_t(1) << 30;
    // What a copy's estimate counts for each of its entities besides what it holds of its own
    // (Entity::BudgetBytes): more than what a pivot, a sprite or a decal takes.
    static constexpr int64_t EntityBytes = 8192;

    explicit LoadBudget(const std::string& file);
    ~LoadBudget();
    LoadBudget(const LoadBudget&) = delete;
    LoadBudget& operator=(const LoadBudget&) = delete;

    // Whether the open budget (if any) holds what the load has made and bytes more; once it does
    // not, it holds nothing more for the rest of the load, and the first refusal prints its line.
    static bool Fits(int64_t bytes = 0);
    // The same for a copy of the tree, every entity of it estimated.
    static bool FitsCopy(Entity* tree);
    // Counts what something the load made will take after it, outside the load's heap: an
    // emitter's share of the graphics driver's memory, taken by its first draw.
    static void Later(int64_t bytes);
    // What a key value counts in an estimate: its map node (links and strings) and the strings'
    // bytes.
    static int64_t KeyValueBytes(const std::string& key, const std::string& value);

private:
    bool outermost;
    ThreadHeap::Counting counting;
};

} // namespace Tandrevel
