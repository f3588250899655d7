/*
 * Checks that the script API registered by the bindings is the one the catalogue describes.
 * OpenAndWalk fills a RegisteredAPI from two sources, a Lua state walked by a script and the
 * generator's registration list, and Mismatches compares it with the catalogue in both directions,
 * returning each difference as a text. Rows on the pending list excuse what has yet to land, and
 * are themselves checked for being out of date. One test fixes the catalogue's totals, one expects
 * no differences, and two feed in altered data to prove that differences are reported.
 */
#include "ScriptCatalogue.h"

#include "bindings/LuaBindings.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// What the script API registers in a fresh Lua state: what scripts see of it, and what only the
// generator's registration list shows (overload counts, method or static, variable kinds).
struct RegisteredAPI
{
    // One class as a script sees it; overload counts and method or static are not visible there
    // and are kept in the maps below.
    struct Class
    {
        // Empty for a class that sits directly under tolua_commonclass.
        std::string base;
        bool collector = false;
        std::set<std::string> functions;
        // Variables with both a getter and a setter; one with a getter alone is taken as a
        // constant.
        std::set<std::string> writable;
        // Values are kept as the text that Lua's tostring gives, and are compared as text later.
        std::map<std::string, std::string> constants;
        std::string array;
    };
    // Only the names that opening the API added, so Lua's own libraries don't appear.
    std::set<std::string> globals;
    std::set<std::string> types;
    std::map<std::string, Class> classes;
    // (class, name) -> registrations and "method" or "static"; "-" is the global module.
    std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> functions;
    std::map<std::pair<std::string, std::string>, std::string> variablekinds;
};

// Walks the globals that the API added (those not in the table at argument 1), each class table's
// base, raw function keys and variable tables, and the type names of the registry. Collectors are
// not in the class tables: the bindings say which class has one of its own.
const char* const ApiWalk = R"(
local before = ...
local registry = debug.getregistry()
local lines = {}
local function add(...) lines[#lines + 1] = table.concat({...}, '\t') end
for key, value in pairs(registry) do
    if type(key) == 'string' and type(value) == 'table' and registry[value] == key and not key:find('^const ') then
        add('type', key)
    end
end
for name, value in pairs(_G) do
    if not before[name] then
        add('global', name)
        if type(value) == 'table' and registry[value] == name then
            local base = registry[getmetatable(value)]
            add('class', name, base == 'tolua_commonclass' and '' or base)
            for key, entry in pairs(value) do
                if type(entry) == 'function' and not key:find('^__') then
                    add('function', name, key)
                end
            end
            local gets, sets = rawget(value, '.get') or {}, rawget(value, '.set') or {}
            for key, getter in pairs(gets) do
                if type(getter) == 'table' then
                    add('array', name, key)
                elseif sets[key] then
                    add('writable', name, key)
                else
                    local read, result = pcall(function() return value[key] end)
                    add('constant', name, key, tostring(result))
                end
            end
            for key in pairs(sets) do
                if not gets[key] then add('setteronly', name, key) end
            end
        end
    end
end
return table.concat(lines, '\n')
)";

// Splits each line at the separator and drops empty lines. An empty field at the end of a line is
// lost, because getline finds nothing left to read: "class", "AABB" and an empty base, joined by
// tabs, come back as two fields. Callers must check the size before reading a last field that may
// be empty.
std::vector<std::vector<std::string>> Fields(std::istream& in, char separator)
{
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        std::string field;
        while (std::getline(parts, field, separator))
            fields.push_back(field);
        if (!fields.empty())
            rows.push_back(fields);
    }
    return rows;
}

// Uses a Lua state of its own, opened and closed here, so the result doesn't depend on what other
// tests ran. If the walk fails, the failure is recorded and an empty result is returned.
RegisteredAPI OpenAndWalk()
{
    RegisteredAPI api;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Notes the names of all globals before the API is opened; the walk gets this table as its
    // argument and skips what is in it.
    lua_newtable(L);
    const int before = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX))
    {
        // Of the pair that lua_next pushed, the value is dropped and the key copied. The rawset
        // consumes the copy, and the original key must stay on top for the next lua_next.
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, before);
    }
    EXPECT_EQ(OpenLuaPackage(L), 1);
    // Drops whatever opening the package left on the stack, so that the table is on top again and
    // becomes the walk's argument.
    lua_settop(L, before);
    // Loading puts the chunk above the table, so the insert swaps them into the order that
    // lua_pcall needs: function first, then argument. The comma expression runs only if loading
    // succeeded. Either failure leaves its message on top of the stack, where the next line reads
    // it.
    if (luaL_loadstring(L, ApiWalk) != 0 || (lua_insert(L, -2), lua_pcall(L, 1, 1, 0)) != 0)
    {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_close(L);
        return api;
    }
    std::stringstream walk(lua_tostring(L, -1));
    // Each row starts with its kind, followed by the class or global name and, where there is one,
    // the member name and value. A kind that matches no branch can only be "setteronly", which is
    // reported at once as a failure.
    for (const auto& f : Fields(walk, '\t'))
    {
        if (f[0] == "type")
            api.types.insert(f[1]);
        else if (f[0] == "global")
            api.globals.insert(f[1]);
        else if (f[0] == "class")
            api.classes[f[1]].base = f.size() > 2 ? f[2] : "",
            api.classes[f[1]].collector = LuaBindings::HasOwnCollector(L, f[1].c_str());
        else if (f[0] == "function")
            api.classes[f[1]].functions.insert(f[2]);
        else if (f[0] == "writable")
            api.classes[f[1]].writable.insert(f[2]);
        else if (f[0] == "constant")
            api.classes[f[1]].constants[f[2]] = f[3];
        else if (f[0] == "array")
            api.classes[f[1]].array = f[2];
        else
            ADD_FAILURE() << "a setter without a getter: " << f[1] << "." << f[2];
    }
    // The state can't be closed earlier: the loop above asks HasOwnCollector about it for each
    // class.
    lua_close(L);
    std::ifstream list(SCRIPT_API_REGISTRATIONS);
    EXPECT_TRUE(list) << SCRIPT_API_REGISTRATIONS;
    // The list is separated by spaces: the kind of row, the class, the name, and then method or
    // static for a function or the kind for a variable.
    for (const auto& f : Fields(list, ' '))
    {
        if (f[0] == "function")
        {
            // The list has a row for each overload, so the count grows with each repeat of a name:
            // three rows for one function give 3. A new entry starts at 0 with an empty kind.
            auto& [count, kind] = api.functions[{f[1], f[2]}];
            ++count;
            kind = f[3];
        }
        else if (f[0] == "variable")
            api.variablekinds[{f[1], f[2]}] = f[3];
    }
    return api;
}

// Every difference between the catalogue (less what is pending) and what is registered, and every
// pending row that names no work still to land.
std::vector<std::string> Mismatches(const ScriptCatalogue& catalogue, const RegisteredAPI& api,
                                    const std::vector<PendingRegistration>& pending = PendingRegistrations(),
                                    const std::vector<std::string>& unlanded = UnlandedWork())
{
    // Differences are collected as texts and not asserted here, so that the tests with altered
    // data can compare them with the exact messages they expect.
    std::vector<std::string> problems;
    auto problem = [&](const std::string& owner, const std::string& text)
    { problems.push_back(owner + ": " + text); };
    // An empty what stands for the whole class or type; otherwise it is "functions", "variables",
    // "constants" or "function " followed by a name.
    auto Pending = [&](const std::string& owner, const std::string& what) { return IsPending(pending, owner, what); };
    for (const PendingRegistration& p : pending)
    {
        if (std::find(unlanded.begin(), unlanded.end(), p.by) == unlanded.end())
            problem(p.owner, "pending for " + p.by + ", which is no work still to land");
        auto registered = api.classes.find(p.owner);
        // Tells whether what the row excuses is there already. A whole class counts as there once
        // its type name is registered. The 9 is the length of "function ", so "function Cross"
        // looks up Cross. Any what that matches none of the earlier cases is treated as constants.
        bool taken = p.what.empty()                    ? api.types.count(p.owner) > 0
                     : registered == api.classes.end() ? false
                     : p.what == "functions"           ? !registered->second.functions.empty()
                     : p.what.rfind("function ", 0) == 0
                         ? registered->second.functions.count(p.what.substr(9)) > 0
                     : p.what == "variables" ? !registered->second.writable.empty()
                                             : !registered->second.constants.empty();
        if (taken)
            problem(p.owner, "pending " + (p.what.empty() ? std::string("class") : p.what) +
                                 " are registered: take them off the pending list");
    }

    std::set<std::string> types(catalogue.types.begin(), catalogue.types.end());
    for (const std::string& type : catalogue.types)
        if (!Pending(type, "") && !api.types.count(type))
            problem(type, "type name not registered");
    // The opposite direction catches names that were registered without being catalogued. The
    // common base is exempt, as it is never listed as a class of the API.
    for (const std::string& type : api.types)
        if (!types.count(type) && type != "tolua_commonclass")
            problem(type, "type name registered but not in the catalogue");

    // These two are expected besides the classes. A pending class is left out of the set, so if it
    // is registered after all it is reported here as well as by the pending check above.
    std::set<std::string> globals = {"import", "tolua"};
    for (const CatalogueClass& c : catalogue.classes)
        if (!Pending(c.name, ""))
            globals.insert(c.name);
    for (const std::string& name : globals)
        if (!api.globals.count(name))
            problem(name, "global missing");
    for (const std::string& name : api.globals)
        if (!globals.count(name))
            problem(name, "global registered but not in the catalogue");
    // Being a global isn't enough for import: it must also be listed as a function of the global
    // module "-".
    if (api.functions.count({"-", "import"}) == 0)
        problem("import", "not in the registration list");

    // Regroups the constants by owner and name. A name given twice for one owner collapses into
    // one entry, which the count check further down then notices.
    std::map<std::string, std::map<std::string, int>> constants;
    for (const auto& [owner, values] : catalogue.constants)
        for (const auto& [name, value] : values)
            constants[owner][name] = value;

    for (const CatalogueClass& c : catalogue.classes)
    {
        auto found = api.classes.find(c.name);
        // A class that is absent was already reported as a missing global, so its members would
        // only repeat the same problem.
        if (Pending(c.name, "") || found == api.classes.end())
            continue;
        const RegisteredAPI::Class& registered = found->second;
        if (registered.base != c.base)
            problem(c.name, "base " + registered.base + ", not " + c.base);
        if (registered.collector != c.collector)
            problem(c.name, c.collector ? "has no collector" : "has a collector");

        std::set<std::string> names;
        // Pointers to the two lists let one loop handle methods and statics without copying them.
        for (const auto& [entries, kind] : {std::pair{&c.methods, "method"}, std::pair{&c.statics, "static"}})
            for (const CatalogueEntry& entry : *entries)
            {
                // The name is noted before the pending check, so that the reverse check below
                // doesn't call a pending function unknown.
                names.insert(entry.name);
                if (Pending(c.name, "function " + entry.name))
                    continue;
                // Both sources must know the function: the state shows that scripts can reach it,
                // the list how often and how it was registered. An entry with two method overloads
                // that is listed once as static reads "registered 1 times as static, not 2 times
                // as method".
                auto listed = api.functions.find({c.name, entry.name});
                if (!registered.functions.count(entry.name) || listed == api.functions.end())
                    problem(c.name, entry.name + " is in the catalogue but not registered");
                else if (listed->second != std::pair<int, std::string>{entry.overloads, kind})
                    problem(c.name, entry.name + " registered " + std::to_string(listed->second.first) +
                                        " times as " + listed->second.second + ", not " +
                                        std::to_string(entry.overloads) + " times as " + kind);
            }
        for (const std::string& name : registered.functions)
            if (!names.count(name))
                problem(c.name, name + " is registered but not in the catalogue");

        std::set<std::string> variables;
        for (const auto& [name, kind] : c.variables)
        {
            // Noted before the pending check for the same reason as the function names.
            variables.insert(name);
            if (Pending(c.name, "variables"))
                continue;
            auto listed = api.variablekinds.find({c.name, name});
            if (!registered.writable.count(name))
                problem(c.name, "variable " + name + " has no setter");
            else if (listed == api.variablekinds.end() || listed->second != kind)
                problem(c.name, "variable " + name + " is not of the kind " + kind);
        }
        for (const std::string& name : registered.writable)
            if (!variables.count(name))
                problem(c.name, "writable " + name + " is not in the catalogue");
        if (registered.array != c.array)
            problem(c.name, "array '" + registered.array + "', not '" + c.array + "'");

        // This continue skips the rest of the loop body, so a check that doesn't concern constants
        // has to stand above it.
        if (Pending(c.name, "constants"))
            continue;
        // An owner without constants gets an empty map here, so its size of 0 can be compared with
        // the class's own count.
        const auto& values = constants[c.name];
        if (static_cast<int>(values.size()) != c.constants)
            problem(c.name, "the catalogue holds " + std::to_string(values.size()) + " constant values for " +
                                std::to_string(c.constants) + " constants");
        for (const auto& [name, value] : values)
        {
            // The value in the state is text, so the catalogue's number is turned into text too: 3
            // must read "3".
            auto read = registered.constants.find(name);
            if (read == registered.constants.end())
                problem(c.name, "constant " + name + " is not registered");
            else if (read->second != std::to_string(value))
                problem(c.name, "constant " + name + " reads " + read->second);
        }
        for (const auto& [name, value] : registered.constants)
            if (!values.count(name))
                problem(c.name, "read-only " + name + " is not in the catalogue");
    }
    return problems;
}

// Pins the totals, so that an entry lost from or added to the catalogue shows even if the
// registration changed in the same way. Whoever changes the API on purpose has to update these
// numbers.
TEST(CatalogueTest, TheCatalogueHoldsTheWholeAPI)
{
    const ScriptCatalogue& catalogue = TheScriptCatalogue();
    int methods = 0, statics = 0, names = 0, variables = 0, counted = 0, collectors = 0;
    std::set<std::string> classnames, entrynames;
    for (const CatalogueClass& c : catalogue.classes)
    {
        // Overloads add to the method and static totals, but a name counts once per class, even if
        // it appears in both lists. That is how 769 + 465 = 1234 registrations come down to 958
        // names.
        std::set<std::string> distinct;
        for (const CatalogueEntry& entry : c.methods)
            methods += entry.overloads, distinct.insert(entry.name);
        for (const CatalogueEntry& entry : c.statics)
            statics += entry.overloads, distinct.insert(entry.name);
        for (const std::string& name : distinct)
            entrynames.insert(c.name + "." + name);
        names += static_cast<int>(distinct.size());
        variables += static_cast<int>(c.variables.size());
        counted += c.constants;
        collectors += c.collector;
        classnames.insert(c.name);
    }
    // Constants are counted twice, from the number each class states and from the list of values,
    // and both must give 247.
    int constants = 0;
    for (const auto& values : catalogue.constants)
        constants += static_cast<int>(values.second.size());
    EXPECT_EQ(catalogue.classes.size(), 85u);
    // Together with the size above, this rules out two classes of the same name; the type names
    // are checked in the same way.
    EXPECT_EQ(classnames.size(), 85u);
    EXPECT_EQ(methods + statics, 1234);
    EXPECT_EQ(methods, 769);
    EXPECT_EQ(statics, 465);
    EXPECT_EQ(names, 958);
    EXPECT_EQ(variables, 76);
    EXPECT_EQ(counted, 247);
    EXPECT_EQ(constants, 247);
    EXPECT_EQ(collectors, 14);
    EXPECT_EQ(catalogue.types.size(), 89u);
    EXPECT_EQ(std::set<std::string>(catalogue.types.begin(), catalogue.types.end()).size(), 89u);
    for (const PendingRegistration& p : PendingRegistrations())
    {
        // An owner outside the classes is accepted only with an empty what, since whole-entry rows
        // are also looked up for type names, and there are more types than classes.
        EXPECT_TRUE(classnames.count(p.owner) || p.what.empty()) << p.owner;
        if (p.what.rfind("function ", 0) == 0)
        {
            // A misspelt function name in a pending row would excuse nothing, so it has to exist
            // in the catalogue.
            EXPECT_TRUE(entrynames.count(p.owner + "." + p.what.substr(9))) << p.owner << " " << p.what;
        }
    }
}

TEST(CatalogueTest, WhatIsRegisteredMatchesTheCatalogue)
{
    // No interpreter may be open at this point, as OpenAndWalk opens a state of its own.
    ASSERT_EQ(Interpreter::L, nullptr);
    RegisteredAPI api = OpenAndWalk();
    // Stops after a failed walk, which would otherwise report every class as missing.
    ASSERT_FALSE(api.classes.empty());
    // Each difference becomes a failure of its own, so a single run shows them all.
    for (const std::string& problem : Mismatches(TheScriptCatalogue(), api))
        ADD_FAILURE() << problem;
}

// Proves that Mismatches notices errors by altering a copy of the catalogue. The removed Cross
// gives one problem, the misspelt Length gives two: the real name is now unknown and the wrong one
// isn't registered.
TEST(CatalogueTest, AMissingOrMisspeltEntryFails)
{
    ASSERT_EQ(Interpreter::L, nullptr);
    RegisteredAPI api = OpenAndWalk();
    ScriptCatalogue catalogue = TheScriptCatalogue();
    for (CatalogueClass& c : catalogue.classes)
        if (c.name == "Vec3")
        {
            std::erase_if(c.methods, [](const CatalogueEntry& entry) { return entry.name == "Cross"; });
            for (CatalogueEntry& entry : c.methods)
                if (entry.name == "Length")
                    entry.name = "Lenght";
        }
    std::vector<std::string> problems = Mismatches(catalogue, api);
    // Compared as sets, so the order in which Mismatches finds the problems doesn't matter.
    EXPECT_EQ(std::set<std::string>(problems.begin(), problems.end()),
              (std::set<std::string>{"Vec3: Cross is registered but not in the catalogue",
                                     "Vec3: Length is registered but not in the catalogue",
                                     "Vec3: Lenght is in the catalogue but not registered"}));
}

// A pending row may name only work still to land, and what is registered is pending no more.
TEST(CatalogueTest, APendingRowOfLandedWorkFails)
{
    ASSERT_EQ(Interpreter::L, nullptr);
    RegisteredAPI api = OpenAndWalk();
    const std::vector<std::string> unlanded = {"the terrain work"};
    // The first row names work that isn't in the unlanded list. The second names work that is, but
    // its class is already registered, which gives two problems: the row is out of date, and the
    // global is no longer expected.
    const std::vector<PendingRegistration> pending = {{"Hovercraft", "", "the vector work"},
                                                      {"Texture", "", "the terrain work"}};
    std::vector<std::string> problems = Mismatches(TheScriptCatalogue(), api, pending, unlanded);
    EXPECT_EQ(std::set<std::string>(problems.begin(), problems.end()),
              (std::set<std::string>{"Hovercraft: pending for the vector work, which is no work still to land",
                                     "Texture: pending class are registered: take them off the pending list",
                                     "Texture: global registered but not in the catalogue"}));
    // Once no work is left to land, no row may be pending.
    problems = Mismatches(TheScriptCatalogue(), api, {{"Hovercraft", "", "the terrain work"}}, {});
    // Hovercraft isn't a registered type, so the row draws only the complaint about its work.
    // Comparing the whole vector also proves that nothing else was reported.
    EXPECT_EQ(problems,
              std::vector<std::string>{"Hovercraft: pending for the terrain work, which is no work still to land"});
}

} // namespace
