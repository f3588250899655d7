#include "BindingCaseTest.h"
#include "SceneWriter.h"
#include "WorldFixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Tandrevel;

namespace
{

// Sandboxed scripts that the engine runs in the middle of a call a script made (a copy's Start,
// an effect's functions, an effect file's top-level code, a class's Cleanup, a table's events, a
// removal function) and that release an object the call still uses: the copy, the camera, the
// root of a copied tree, the world.
class ScriptInCallTest : public BindingCases<WorldFixture>
{
protected:
    void SetUp() override
    {
        BindingCases<WorldFixture>::SetUp();
        // Quit(e) releases the entity e made by the call under way: the copy of the global p
        // (which has the key root) that the world lists; Drop(name) releases the global name's
        // object, once.
        Interpreter::ExecuteString(
            "function Quit() local w = World:GetCurrent() for i = 0, w:CountEntities() - 1 do "
            "local e = w:GetEntity(i) if e ~= p and e:GetKeyValue('root') == '1' then e:Release() return end "
            "end end "
            "function Drop(name) local o = _G[name] if o then _G[name] = nil o:Release() end end");
        // The copy, released, is gone for the rest of the Start too.
        folder.Write(
            "Scripts/Quit.lua",
            "function Script:Start() local e = self.entity e:Release() used = pcall(e.GetPosition, e) end\n");
        folder.Write("Scripts/QuitRoot.lua", "function Script:Start() Quit() end\n");
        folder.Write("Scripts/Declared.lua", "Script.speed = 1 --float\n");
        folder.Write("Scripts/DropWorld.lua", "function Script:Delete() Drop('w') end\n");
        folder.Write("Effects/StartDrop.lua", "function Script:Start(camera) Drop('cam') end\n");
        folder.Write("Effects/DetachDrop.lua",
                     "function Script:Start() end function Script:Detach() Drop('cam') end\n");
        folder.Write("Effects/Plain.lua", "function Script:Start() end\n");
        folder.Write("Effects/TopDrop.lua", "Drop('cam')\nfunction Script:Start() end\n");
        folder.Write("Effects/CleanupDrop.lua",
                     "function Script:Start() end function Script:Cleanup() Drop('cam') end\n");
        folder.Write("Effects/DetachDropWorld.lua",
                     "function Script:Start() end function Script:Detach() Drop('w') end\n");
        folder.Write("Scripts/UpdateDrop.lua", "function Script:UpdateWorld() Drop('p') end\n");
        SceneWriter writer;
        SceneWriter::Record root;
        root.id = 1;
        root.scripts = {{"Scripts/Quit.lua", {}}};
        writer.records = {root};
        folder.Write("quit.pfb", writer.Bytes());
    }
};

} // namespace

// Script code that a call runs in its middle may end what the call still uses after it returns.
// Before, its last release destroyed the object at once, and the call read it afterwards: it
// returned the copy (or loaded entity) that its Start had released, wrote into the camera that an
// effect's function, file or class had released, read the root of a copied tree that a child's
// Start had released, or erased an entity from the world that its removal function (or its
// camera's effect) had released. Now deletion is held back while such code runs, until the
// outermost call returns: the call finds what it uses whole, an entry that hands out an entity that
// was ended meanwhile gives nil, and what was released is destroyed once the call is over. Each
// route runs in a process of its own, under the sanitizers; the world's walks afterwards must find
// the released objects gone.
TEST_F(ScriptInCallTest, WhatScriptCodeACallRunsReleasesWaitsForTheCall)
{
    const char* const copied = "c == nil and not used and World:GetCurrent():CountEntities() == 1";
    const Route routes[] = {
        {"a pivot's copy", "p = Pivot:Create() p:SetScript('Scripts/Quit.lua', false) c = p:Copy()", copied},
        {"a model's copy", "p = Model:Box() p:SetScript('Scripts/Quit.lua', false) c = p:Copy()", copied},
        {"a camera's copy", "p = Camera:Create() p:SetScript('Scripts/Quit.lua', false) c = p:Copy()",
         copied},
        {"a point light's copy",
         "p = PointLight:Create() p:SetScript('Scripts/Quit.lua', false) c = p:Copy()", copied},
        {"a sprite's copy", "p = Sprite:Create() p:SetScript('Scripts/Quit.lua', false) c = p:Copy()",
         copied},
        {"a pivot's instance", "p = Pivot:Create() p:SetScript('Scripts/Quit.lua', false) c = p:Instance()",
         copied},
        {"a loaded prefab", "p = Pivot:Create() c = Prefab:Load('quit.pfb')", copied},
        {"an effect's Start releases its camera",
         "cam = Camera:Create() index = cam:AddPostEffect('Effects/StartDrop.lua')",
         "index == 0 and World:GetCurrent():CountEntities() == 0"},
        {"an effect's Detach releases its camera",
         "cam = Camera:Create() cam:AddPostEffect('Effects/DetachDrop.lua') cam:ClearPostEffects()",
         "World:GetCurrent():CountEntities() == 0"},
        {"the globals' index event releases the camera before an effect's Start",
         "cam = Camera:Create() LuaErrorHandler = nil "
         "setmetatable(_G, {__index = function(t, k) if k == 'LuaErrorHandler' then Drop('cam') end end}) "
         "index = cam:AddPostEffect('Effects/Plain.lua')",
         "index == 0 and World:GetCurrent():CountEntities() == 0"},
        {"a copied child's Start releases the copy's root",
         "p = Pivot:Create() p:SetKeyValue('root', '1') Pivot:Create(p):SetScript('Scripts/QuitRoot.lua', "
         "false) "
         "c = p:Copy()",
         "c == nil and World:GetCurrent():CountEntities() == 2"},
        {"a copied child's Start releases the instance's root",
         "p = Pivot:Create() p:SetKeyValue('root', '1') Pivot:Create(p):SetScript('Scripts/QuitRoot.lua', "
         "false) "
         "c = p:Instance()",
         "c == nil and World:GetCurrent():CountEntities() == 2"},
        {"a pivot's script table releases the copy as the copy reads a property",
         "p = Pivot:Create() p:SetKeyValue('root', '1') p:SetScript('Scripts/Declared.lua', false) "
         "p.script.speed = nil setmetatable(p.script, {__index = Quit}) c = p:Copy()",
         copied},
        {"a model's script table releases the copy as the copy reads a property",
         "p = Model:Box() p:SetKeyValue('root', '1') p:SetScript('Scripts/Declared.lua', false) "
         "p.script.speed = nil setmetatable(p.script, {__index = Quit}) c = p:Copy()",
         copied},
        {"an effect file's own code releases its camera",
         "cam = Camera:Create() index = cam:AddPostEffect('Effects/TopDrop.lua')",
         "index == 0 and World:GetCurrent():CountEntities() == 0"},
        {"an effect class's Cleanup releases its camera",
         "cam = Camera:Create() cam:AddPostEffect('Effects/CleanupDrop.lua') cam:ClearPostEffects()",
         "World:GetCurrent():CountEntities() == 0"},
        {"a pivot's Delete releases its world",
         "here = World:GetCurrent() w = World:Create() World:SetCurrent(w) e = Pivot:Create() "
         "e:SetScript('Scripts/DropWorld.lua') e:Release() World:SetCurrent(here)",
         "w == nil and World:GetCurrent():CountEntities() == 0"},
        {"an effect's Detach releases its camera's world",
         "here = World:GetCurrent() w = World:Create() World:SetCurrent(w) cam = Camera:Create() "
         "cam:AddPostEffect('Effects/DetachDropWorld.lua') cam:Release() World:SetCurrent(here)",
         "w == nil and World:GetCurrent():CountEntities() == 0"},
    };
    // The walks and look-ups meet no trace of what was released, and the hold has ended with the call.
    for (const Route& route : routes)
        EXPECT_EXIT(std::_Exit(RunsToItsEnd(route) && System::GCDepth() == 0 ? 0 : 2),
                    ::testing::ExitedWithCode(0), "")
            << route.name;
}

// An entity without a script runs no script code before it lets go of its children and joints, so
// the first script code of its destruction is a descendant's removal function (or its camera's
// effect's Detach), which here releases the world the parent lives in. Before, the descendant's
// destruction, the first work to call into scripts, ended the hold as it ended, and the world was
// freed while the parent's destructor still used it. Only the outermost work ends the hold now,
// whatever work began it: the parent ended by a script's release (a bound call), a collection
// that a resume runs, Lua's collector, or the program's own frame (released in an UpdateWorld,
// destroyed as the walk ends). Each route runs in a process of its own, under the sanitizers.
TEST_F(ScriptInCallTest, ADestructionInsideAnotherLeavesTheHoldToTheOutermostWork)
{
    // The world w is current while the route makes its entities in it.
    const std::string made = "here = World:GetCurrent() w = World:Create() World:SetCurrent(w) ";
    const std::string child = made + "p = Pivot:Create() c = Pivot:Create(p) World:SetCurrent(here) "
                                     "c:SetScript('Scripts/DropWorld.lua') ";
    const std::string routes[][2] = {
        {"a pivot's child", child + "p:Release()"},
        {"a box's child",
         made + "p = Model:Box() Pivot:Create(p):SetScript('Scripts/DropWorld.lua') World:SetCurrent(here) "
                "p:Release()"},
        {"a grandchild",
         made + "p = Pivot:Create() Pivot:Create(Pivot:Create(p)):SetScript('Scripts/DropWorld.lua') "
                "World:SetCurrent(here) p:Release()"},
        {"a camera child whose effect's Detach releases the world",
         made + "p = Pivot:Create() Camera:Create(p):AddPostEffect('Effects/DetachDropWorld.lua') "
                "World:SetCurrent(here) p:Release()"},
        {"the parent ended by a collection", child + "System:GCSuspend() p:Release() System:GCResume()"},
        {"the parent ended by Lua's collector", child + "tolua.takeownership(p) p = nil collectgarbage()"},
        // The program's frame below runs q's UpdateWorld, which releases p.
        {"the parent ended as the program's walk ends",
         child + "q = Pivot:Create() q:SetScript('Scripts/UpdateDrop.lua')"},
        {"a scripted joint on a box",
         made + "p = Model:Box() p:SetShape(Shape:Box()) p:SetMass(1) j = Joint:Ball(0, 0, 0, p) "
                "World:SetCurrent(here) j:SetScript('Scripts/DropWorld.lua') p:Release()"},
    };
    // The world is gone, the parent too, and the tests' world lists only the walk's q.
    const char* const ended = "w == nil and (p == nil or not pcall(function() return p:GetPosition() end)) "
                              "and World:GetCurrent():CountEntities() == (q and 1 or 0)";
    for (const auto& [name, code] : routes)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString(code);
                world->Update();
                world->Render();
                std::_Exit(RunsToItsEnd(Route{name.c_str(), "", ended}) && System::GCDepth() == 0 ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "")
            << name;
}

// An object released to a count of 0 while its deletion waits (for a script's suspension here, or
// for the end of a call whose script code released it) is gone for scripts at once, as a destroyed
// one is: a call on it or given it raises, and its memory stays until the wait ends. Before, calls
// went on with it, and one that took it up again (AddRef, a material set on an entity) was the
// engine's count error, which ends the program: each case runs in a process of its own.
TEST_F(ScriptInCallTest, AnObjectWaitingForItsDeletionIsGoneForScripts)
{
    const Case cases[] = {
        {"e:GetPosition()", "invalid 'self' in function 'GetPosition'"},
        {"e:AddRef()", "invalid 'self' in function 'AddRef'"},
        {"p:SetParent(e)", Mismatch("SetParent", 2, "Pivot", "Entity")},
        {"p:SetMaterial(m)", Mismatch("SetMaterial", 2, "Material", "Material")},
        {"e.position.x = 1", "invalid 'self' in accessing variable 'position'"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                Interpreter::ExecuteString("p = Pivot:Create() e = Pivot:Create() m = Material:Create() "
                                           "System:GCSuspend() e:Release() m:Release()");
                const std::string error = ErrorText(c.expression);
                Interpreter::ExecuteString("System:GCResume()");
                if (error != c.expected)
                    std::fprintf(stderr, "%s\n", error.c_str());
                std::_Exit(error == c.expected && Eval("World:GetCurrent():CountEntities()") == "1" ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "")
            << c.expression;
}
