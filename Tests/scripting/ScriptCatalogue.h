#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Tandrevel
{

// A function entry of a class table and how many overloads are registered under its name (a
// constructor's three names each once per overload).
struct CatalogueEntry
{
    std::string name;
    int overloads;
};

// A class of the script API, its entries in registration order.
struct CatalogueClass
{
    std::string name;
    std::string base; // "" for none
    bool collector;
    // Tested on an object, and on the class table (static functions and constructors).
    std::vector<CatalogueEntry> methods;
    std::vector<CatalogueEntry> statics;
    // The writable variables with their kinds: number, boolean, string, value or link.
    std::vector<std::pair<std::string, std::string>> variables;
    std::string array; // "" for none
    int constants;
};

// Each class's constants with their values, class by class in registration order.
using CatalogueConstants = std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>>;

// The whole script API: what a fresh Lua state holds once every class is bound.
struct ScriptCatalogue
{
    std::vector<std::string> types;
    std::vector<CatalogueClass> classes;
    CatalogueConstants constants;
};

const ScriptCatalogue& TheScriptCatalogue();

// What the script API does not register yet, and the work that adds it. what is "" for the whole
// class (or a type name without a class), else "functions", "variables" or "constants" of a
// class that is registered, or "function NAME" for one function entry of it.
struct PendingRegistration
{
    std::string owner;
    std::string what;
    std::string by;
};

// The work still to land: a pending row may name only one of these. Each lands taking its rows and
// its name off, and once both lists are empty the whole catalogue is registered.
const std::vector<std::string>& UnlandedWork();

const std::vector<PendingRegistration>& PendingRegistrations();

// Whether the catalogue's part named is pending in the list (owner's whole class counts for every
// part, and its "functions" for each "function NAME"); without a list, in PendingRegistrations.
bool IsPending(const std::vector<PendingRegistration>& pending, const std::string& owner, const std::string& what);
bool IsPending(const std::string& owner, const std::string& what);

} // namespace Tandrevel
