/*
 * Checks how scripts see entities: each expression is evaluated in Lua and its printed result or
 * error text compared with the expected one. The fixture builds a small tree in C++ and lends it
 * to the scripts as globals, in contrast to entities the scripts create or copy, which they own
 * and must release. Rows within a table act on the same tree in order, so positions, parents and
 * keys left by one row are the starting point of the next. Files that scripts load are written to
 * the fixture's folder first. The engine's fatal errors are tested in child processes, since they
 * end the program.
 */
#include "AnimationOracle.h"
#include "BindingCaseTest.h"
#include "LoopbackSoundDriver.h"
#include "SceneWriter.h"
#include "WavWriter.h"
#include "WorldFixture.h"

#include "brushes/Brush.h"
#include "scene/Pivot.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// The entity entries as scripts call them, on the test driver's world: p is a pivot at (10, 0, 0)
// with the children a (named "a", at (1, 0, 0)) and b (named "b", under which c has no name), all
// made by the test, which releases the root alone.
class EntityBindingTest : public BindingCases<WorldFixture>
{
protected:
    // Builds the tree from the root down, because each Create takes the finished parent. As p
    // stands at x 10 and a at x 1 within it, a is at x 11 in the world, the number the space tests
    // start from.
    void SetUp() override
    {
        WorldFixture::SetUp();
        p = Pivot::Create();
        p->SetPosition(10, 0, 0);
        a = Pivot::Create(p);
        a->SetPosition(1, 0, 0);
        a->SetKeyValue("name", "a");
        b = Pivot::Create(p);
        b->SetKeyValue("name", "b");
        c = Pivot::Create(b);
        // The first entry alone names std::pair; the element type of the list is deduced from it,
        // and the other entries are converted to that type. Changing the first entry therefore
        // changes the type for the rest.
        for (auto [name, entity] : {std::pair{"p", p}, {"a", a}, {"b", b}, {"c", c}})
        {
            // The scripts get the pointers on loan: the tree stays owned by the test, and a script
            // does not have to release these globals.
            Interpreter::PushObject(entity);
            Interpreter::SetGlobal(name);
        }
        DefinePrinters();
    }

    // Releasing the root ends its children too, and it happens before the base tear-down so that
    // the entities go before the world they live in. A test that releases p itself must put a live
    // pivot in its place.
    void TearDown() override
    {
        p->Release();
        WorldFixture::TearDown();
    }

    // Root of the tree and the one entity the fixture releases, so it has to be valid when
    // TearDown runs.
    Pivot* p = nullptr;
    // May be set to null by a test whose script ends this child; TearDown does not touch it.
    Pivot* a = nullptr;
    Pivot* b = nullptr;
    // The grandchild, left without a name key so that a search for the empty name has something to
    // find.
    Pivot* c = nullptr;
};

// Each overload reached by its arguments, spaces and defaults, and what a script gets back.
TEST_F(EntityBindingTest, TransformsReachEachOverloadInItsSpace)
{
    // With p at x 10, a world x of 20 becomes a local x of 10. GetMatrix without an argument
    // answers in world space, but an explicit nil counts as false and gives the local 1 instead of
    // 11. The dVec3 row prints 0.1 as a float holds it, so the precision is lost in storage.
    // SetMatrix puts b back at world x 10 after the move to 5 5 5. LockMatrix keeps the matrix at
    // 11 while the position moves to 7, and unlocking brings it to 10 + 7 = 17. Each GetPosition
    // returns a new value, while GetParent returns the same value as p.
    ExpectValues({
        // A pivot finds Entity's methods through its class chain, and a field a script stored on the
        // value comes first; other values of the class keep the method.
        {"(function() local q = Pivot:Create() q.GetPosition = function() return 'own' end "
         "local r = T(q:GetPosition(), V(a:GetPosition()), q.SetPosition == Entity.SetPosition) q:Release() "
         "return r end)()",
         "own 1 0 0 true"},
        {"(function() a:SetPosition(1, 2, 3) return V(a:GetPosition()) end)()", "1 2 3"},
        {"(function() a:SetPosition(Vec3(4, 5, 6)) return V(a:GetPosition()) end)()", "4 5 6"},
        {"(function() a:SetPosition(dVec3(0.1, 0, 0)) return string.format('%.17g', a:GetPosition().x) end)()",
         "0.10000000149011612"},
        {"(function() a:SetPosition(1, 0, 0) return V(a:GetPosition(true)) end)()", "11 0 0"},
        {"(function() a:SetPosition(20, 0, 0, true) return V(a:GetPosition()) end)()", "10 0 0"},
        {"(function() a:SetPosition(1, 0, 0) return T(a:GetMatrix().t.x, a:GetMatrix(nil).t.x, "
         "a:GetMatrix(false).t.x) end)()",
         "11 1 1"},
        {"(function() a:SetScale(2) return V(a:GetScale()) end)()", "2 2 2"},
        {"(function() a:SetScale(Vec3(1, 2, 3)) return V(a:GetScale()) end)()", "1 2 3"},
        {"(function() a:SetScale(3, 2, 1) return V(a:GetScale()) end)()", "3 2 1"},
        {"(function() a:SetScale(1) a:SetRotation(0, 90, 0) return V(a:GetRotation()) end)()", "0 90 0"},
        {"(function() a:SetRotation(Vec3(0, 45, 0)) return V(a:GetRotation()) end)()", "0 45 0"},
        {"(function() b:SetRotation(0, 30, 0) a:SetRotation(b:GetQuaternion()) return V(a:GetRotation()) end)()",
         "0 30 0"},
        {"(function() a:SetRotation(0, 0, 0) b:SetRotation(0, 60, 0) a:SetQuaternion(b:GetQuaternion()) "
         "return T(a:GetRotation(true).y, a:GetQuaternion(true).y == b:GetQuaternion().y) end)()",
         "60 true"},
        {"(function() a:SetRotation(0, 0, 0) a:SetPosition(0, 0, 0) a:Translate(Vec3(1, 0, 0), false) "
         "a:Translate(0, 2, 0) return V(a:GetPosition()) end)()",
         "1 2 0"},
        {"(function() a:SetPosition(0, 0, 0) a:Move(Vec3(0, 0, 1)) a:Move(1, 0, 0) return V(a:GetPosition()) end)()",
         "1 0 1"},
        {"(function() a:SetRotation(0, 0, 0) a:Turn(Vec3(0, 10, 0)) a:Turn(0, 5, 0) return V(a:GetRotation()) end)()",
         "0 15 0"},
        {"(function() local m = b:GetMatrix() b:SetPosition(5, 5, 5) b:SetMatrix(m) return V(b:GetPosition(true)) end)()",
         "10 0 0"},
        {"(function() a:SetPosition(0, 0, 5, true) a:SetRotation(0, 0, 0, true) a:AlignToVector(Vec3(1, 0, 0)) "
         "local r = V(a:GetRotation(true)) a:AlignToVector(0, 0, 1) return r .. ' / ' .. V(a:GetRotation(true)) end)()",
         "0 90 0 / 0 0 0"},
        {"(function() a:SetPosition(1, 0, 0) b:SetPosition(0, 0, 0) return T(a:GetDistance(b), "
         "a:GetDistanceToEntity(b), a:GetDistance(nil)) end)()",
         "1 1 0"},
        {"(function() a:SetPosition(1, 0, 0) a:LockMatrix() a:SetPosition(7, 0, 0) local locked = a.mat.t.x "
         "a:UnlockMatrix() return T(locked, a.mat.t.x) end)()",
         "11 17"},
        {"tolua.type(a:GetPosition())", "Vec3"},
        {"not rawequal(a:GetPosition(), a:GetPosition()) and rawequal(a:GetParent(), p)", "true"},
        {"(function() local omega, step = Entity:CalcAverageOmega(a:GetQuaternion(), a:GetQuaternion(), 0.5) "
         "return T(tolua.type(omega), V(omega), step) end)()",
         "Vec3 0 0 0 0.5"},
    });
    // Where a method has several forms, the message names the type one of them wanted, so these
    // rows fix which form reports. Surplus arguments are refused as well, with "[no object]" as
    // the expected type. Translate with a Vec3 needs its space flag written out, unlike the
    // three-number form. CalcAverageOmega belongs to the class: called on a pivot it fails at
    // position 1. Bone.SetParent refuses a pivot as self with a mismatch, but a nil self with the
    // message about self.
    ExpectErrors({
        {"a:SetPosition('abc')", Mismatch("SetPosition", 2, "string", "const dVec3")},
        {"a:Translate(Vec3(1, 0, 0))", Mismatch("Translate", 2, "Vec3", "number")},
        {"a:SetRotation('x')", Mismatch("SetRotation", 2, "string", "const Vec3")},
        {"a:SetScale()", Mismatch("SetScale", 2, "[no object]", "number")},
        {"a:GoToPoint('x')", Mismatch("GoToPoint", 2, "string", "number")},
        {"a:AddTorque('x')", Mismatch("AddTorque", 2, "string", "const Vec3")},
        {"a:AddForce('x')", Mismatch("AddForce", 2, "string", "number")},
        {"a:SetMass(1, 2)", Mismatch("SetMass", 3, "number", "[no object]")},
        {"a:SetShape(nil, nil)", Mismatch("SetShape", 3, "nil", "[no object]")},
        {"a:OnCollision(nil, nil, Vec3(), 1)", Mismatch("OnCollision", 3, "nil", "value")},
        {"a:CalcAverageOmega(a:GetQuaternion(), a:GetQuaternion(), 1)",
         Mismatch("CalcAverageOmega", 1, "Pivot", "Entity")},
        {"Entity:CalcAverageOmega(nil, a:GetQuaternion(), 1)", Mismatch("CalcAverageOmega", 2, "nil", "value")},
        {"Entity.GetPosition(nil)", "invalid 'self' in function 'GetPosition'"},
        {"Bone.SetParent(a, nil)", Mismatch("SetParent", 1, "Pivot", "Bone")},
        {"Bone.SetParent(nil, a)", "invalid 'self' in function 'SetParent'"},
        {"Prefab.Load('x.pfb')", Mismatch("Load", 1, "string", "Prefab")},
        {"Pivot:Create(Vec3())", Mismatch("Create", 2, "Vec3", "Entity")},
        {"Pivot.Create()", Mismatch("Create", 1, "[no object]", "Pivot")},
    });
}

// The tree: children found depth first, parents set in either space, copies with their children.
TEST_F(EntityBindingTest, HierarchyAndCopies)
{
    // FindChild and GetKeyValue also return the name they were asked for, which select(2, ...)
    // picks out. The GetChild row accepts either order of a and b, as it asks for exactly one of
    // the two to be b. The parent rows build on each other: detaching a keeps its world x of 11,
    // which becomes its local x; attaching it to p with false keeps that local 11, so the world x
    // is 10 + 11 = 21; attaching it to p without a flag later keeps the world x at 21.
    ExpectValues({
        {"T(rawequal(p:FindChild('b'), b), select(2, p:FindChild('b')))", "true b"},
        {"T(p:FindChild('none'), select(2, p:FindChild('none')))", "nil none"},
        // Nil names the empty name: the first descendant without a name key.
        {"T(rawequal(p:FindChild(nil), c), select(2, p:FindChild(nil)) == '')", "true true"},
        {"T(p:CountChildren(), rawequal(p:GetChild(0), b) ~= rawequal(p:GetChild(1), b), b:GetParent() == p, "
         "p:GetParent())",
         "2 true true nil"},
        {"(function() a:SetParent(nil) local r = V(a:GetPosition()) a:SetParent(p, false) "
         "return r .. ' / ' .. V(a:GetPosition(true)) end)()",
         "11 0 0 / 21 0 0"},
        {"(function() a:SetParent(b, nil) return V(a:GetPosition()) end)()", "11 0 0"},
        {"(function() a:SetParent(p) return T(a:GetParent() == p, V(a:GetPosition(true))) end)()", "true 21 0 0"},
        {"(function() local q = Pivot:Create() local r = T(q:GetParent(), tolua.type(q)) q:Release() return r end)()",
         "nil Pivot"},
        {"(function() local q = Pivot:Create(b) local r = rawequal(q:GetParent(), b) q:Release() return r end)()",
         "true"},
        {"(function() local x = b:Copy() local r = T(tolua.type(x), x:GetClassName(), x:CountChildren(), "
         "x:GetKeyValue('name')) x:Release() return r end)()",
         "Entity Pivot 1 b name"},
        {"(function() local x = p:Copy(false, false) local r = T(x:CountChildren()) x:Release() return r end)()", "0"},
        {"(function() local x = p:Instance() local r = T(tolua.type(x), x:CountChildren()) x:Release() return r end)()",
         "Entity 2"},
        {"(function() local x = Pivot:Create() p:CopyKids(x, 1, false) local r = x:CountChildren() x:Release() return r "
         "end)()",
         "2"},
        {"(function() a:SetKeyValue('size', 'big') local x = Pivot:Create() a:CopyTo(x, 1) a:CopyTo(nil, 1) "
         "local r = x:GetKeyValue('size') x:Release() return r end)()",
         "big"},
        {"(function() p:UpdateAABB(Entity.RecursiveAABB) return T(p:GetAABB(Entity.RecursiveAABB).max.x >= 11) end)()",
         "true"},
    });
}

// A copy's script Start runs unless asked not to; its reference belongs to the script, once.
TEST_F(EntityBindingTest, HandedOutEntitiesAreHeldOnceAndBorrowedOnesNot)
{
    folder.Write("Scripts/Counted.lua", "function Script:Start() started = (started or 0) + 1 end\n");
    // The script has to sit on b before the copies are made, because they take it over from b.
    ASSERT_TRUE(b->SetScript("Scripts/Counted.lua"));
    // The counter is set back to 0 first, so that a Start on b itself is not counted. Of the two
    // copies x runs Start and y, made with false as its second argument, does not, which leaves
    // the counter at 1.
    Interpreter::ExecuteString("started = 0 x = b:Copy() y = b:Copy(true, false) z = Pivot:Create() "
                               "child = p:GetChild(0)");
    EXPECT_EQ(Eval("started"), "1");
    EXPECT_EQ(HeldByScripts("x"), 1u);
    EXPECT_EQ(HeldByScripts("y"), 1u);
    EXPECT_EQ(HeldByScripts("z"), 1u);
    // GetChild lends the child without a reference for the script, unlike Copy and Create, whose
    // results count 1.
    EXPECT_EQ(HeldByScripts("child"), 0u);
    EXPECT_EQ(Eval("T(x:Release(), y:Release(), z:Release())"), "0 0 0");
    // The global x still holds its value after the release, but the value no longer leads to an
    // object, so a call is refused with an error instead of reaching freed memory.
    EXPECT_EQ(ErrorText("x:GetPosition()"), "invalid 'self' in function 'GetPosition'");
    // A borrowed child's release ends its life (the parent held the one reference).
    a = nullptr;
    EXPECT_EQ(Eval("T(child:Release(), p:CountChildren())"), "0 1");
    // A view into a destroyed entity is refused.
    EXPECT_EQ(ErrorText("local q = Pivot:Create() local v = q.position q:Release() return v.x"),
              "invalid 'self' in accessing variable 'x'");
}

// Keys in byte order, colour slots, visibility, view range, picking, animation.
TEST_F(EntityBindingTest, AppearanceKeysAndPicking)
{
    // Keys are sorted by byte value, which puts B before a and b. Setting the empty key stores
    // nothing, so the count stays 3, and index 3 lies past the end and gives an empty name.
    // Storing an empty value removes the key: the count falls to 2. A colour of three numbers
    // keeps the earlier alpha of 0.5. Showing b has no visible effect while its parent is hidden.
    // The pick row has c at world x 10 with radius 0.25, so a ray coming down from y 5 meets the
    // sphere at y 0.250, and a ray at x 20 misses.
    ExpectValues({
        {"T(c:SetKeyValue('b', '2'))", "b 2"},
        {"(function() c:SetKeyValue('a', '1') c:SetKeyValue('B', '3') c:SetKeyValue('', 'x') "
         "return T(c:CountKeys(), c:GetKeyName(0), c:GetKeyName(2), c:GetKeyName(3) == '') end)()",
         "3 B b true"},
        {"T(c:GetKeyValue('a'))", "1 a"},
        {"T(c:GetKeyValue('zz', 'def'))", "def zz def"},
        {"(function() c:SetKeyValue('a', '') return T(c:CountKeys(), c:GetKeyValue('a')) end)()", "2  a"},
        {"(function() c:ClearKeys() return c:CountKeys() end)()", "0"},
        {"(function() c:SetColor(1, 0, 0, 0.5) c:SetColor(0, 1, 0) return V4(c:GetColor()) end)()", "0 1 0 0.5"},
        {"(function() c:SetColor(0.25, 0.5, 0.75, 1, 1) return V4(c:GetColor(1)) .. ' / ' .. V4(c:GetColor()) end)()",
         "0.25 0.5 0.75 1 / 0 1 0 0.5"},
        {"(function() c:SetColor(Vec4(0, 0, 1, 1), 2) return V4(c:GetColor(2)) end)()", "0 0 1 1"},
        {"(function() c:SetIntensity(2, 1) return T(c:GetIntensity(1), c:GetIntensity()) end)()", "2 1"},
        {"(function() p:Hide() local r = T(b:Hidden(), p:Hidden()) b:Show() r = r .. ' ' .. T(b:Hidden()) p:Show() "
         "return r .. ' ' .. T(b:Hidden()) end)()",
         "true true true false"},
        {"(function() c:SetViewRange(Entity.FarViewRange) c:SetShadowMode(1) c:SetOcclusionCullingMode(true) "
         "return T(c:GetViewRange(), c:GetShadowMode(), c:GetOcclusionCullingMode(), c:GetCulled()) end)()",
         "2 1 true true"},
        {"T(c:GetPickMode(), c:GetPickRadius(), c:Active(), c:GetMaterial(), c:GetComponent('x'))",
         "0 0.5 false nil nil x"},
        {"(function() c:SetPickRadius(0.25) return c:GetPickRadius() end)()", "0.25"},
        {"T(c:SetMaterial(nil))", "false "},
        {"T(c:SetMaterial('missing.mat'))", "false missing.mat"},
        {"T(c:LoadAnimation('missing.anm'))", "-1 missing.anm"},
        {"T(c:GetAnimationLength(), c:CountAnimations(), c:GetAnimationLength(1))", "0 0 0 1"},
        {"T(c:FindAnimationSequence('walk'))", "-1 walk"},
        {"T(c:ExtractAnimationSequence(0, 0, 1))", "-1"},
        {"T(c:GetAnimationFrame(3):ToString() == Mat4():ToString())", "true"},
        {"(function() c:CopyAnimations(nil) return c:CountAnimations() end)()", "0"},
        // The character rows on an entity that is no character.
        {"T(c:GoToPoint(1, 2, 3), c:GoToPoint(Vec3()), c:Follow(a), c:GetAirborne(), c:GetCrouched())",
         "false false false false false"},
        {"(function() c:SetInput(0, 1) c:Stop() return c:GetPhysicsMode() end)()", "1"},
        {"(function() c:SetPosition(0, 0, 0) c:SetPickMode(Entity.SpherePick) "
         "local hit = c:Pick(Vec3(10, 5, 0), Vec3(10, -5, 0), info) "
         "local miss = c:Pick(Vec3(20, 5, 0), Vec3(20, -5, 0), other) "
         "return T(hit, miss, rawequal(info.entity, c), string.format('%.3f', info.position.y)) end)()",
         "true false true 0.250"},
    });
    // SetColor with a Vec4 and a string fits neither form, and the mismatch is reported for the
    // number form, at the Vec4. A value and an index are required here: SetKeyValue and
    // GetAnimationFrame do not fill in a missing one.
    ExpectErrors({
        {"c:Pick(Vec3(), Vec3(), nil)", Mismatch("Pick", 4, "nil", "value")},
        {"c:SetColor(Vec4(), 'x')", Mismatch("SetColor", 2, "Vec4", "number")},
        {"c:SetKeyValue('a')", Mismatch("SetKeyValue", 3, "[no object]", "string")},
        {"c:GetAnimationFrame()", Mismatch("GetAnimationFrame", 2, "[no object]", "number")},
    });
}

// Poses halfway between key frames, by index, by a name and by a number taken as its text.
TEST_F(EntityBindingTest, AnimationPosesFollowTheKeys)
{
    // One source of values feeds both calls to MakeKeys, and both sequences are kept here so that
    // the expected poses can be computed from the same keys the entity plays.
    OracleValues values;
    const std::vector<float> walk = MakeKeys(values, 10);
    const std::vector<float> run = MakeKeys(values, 4);
    // The sequences, their names and their lengths are three separate lists matched by index, so
    // they must have the same order and number of entries: index 0 is Walk with length 10, index 1
    // is run with length 4.
    c->animationsequences = {walk, run};
    c->animationsequencenames = {"Walk", "run"};
    c->animationlengths = {10, 4};
    // Taken before any frame is set, as the pose the expected results blend from.
    const OraclePose start = PoseOf(c);
    // A number where the sequence goes reaches the name form, as its text.
    EXPECT_EQ(Eval("T(c:SetAnimationFrame(12.5, 1, 0))"), "12.5 0");
    // Frame 12.5 is beyond walk's length of 10, so this also covers playing past the end of a
    // sequence.
    ExpectPose(c, OracleSample(walk, start, 12.5, 1), "12.5 of walk");
    // No sequence is named "1", so the text of the number has to lead to the sequence at that
    // index, which is run.
    EXPECT_EQ(Eval("T(c:SetAnimationFrame(1.5, 1, 1))"), "1.5 1");
    ExpectPose(c, OracleSample(run, start, 1.5, 1), "1.5 of run by the number 1");
    // The stored name is "Walk": names are matched without regard to case, and the second result
    // repeats the text as the script wrote it.
    EXPECT_EQ(Eval("T(c:SetAnimationFrame(2.5, 1, 'WALK'))"), "2.5 WALK");
    ExpectPose(c, OracleSample(walk, start, 2.5, 1), "2.5 of walk by name");
    // Saved so that the missing name can be shown to leave the pose untouched. It also serves as
    // the pose to blend from in the check after that.
    const OraclePose posed = PoseOf(c);
    EXPECT_EQ(Eval("T(c:SetAnimationFrame(0.5, 1, 'jump'))"), "0.5 jump");
    ExpectPose(c, posed, "a missing name");
    // With the frame alone, sequence 0 is used and no name is returned, so a single value is
    // printed.
    EXPECT_EQ(Eval("T(c:SetAnimationFrame(7))"), "7");
    ExpectPose(c, OracleSample(walk, posed, 7, 1), "7 of sequence 0 alone");
    EXPECT_EQ(Eval("T(c:GetAnimationLength(), c:CountAnimations(), c:GetAnimationLength('run', false))"), "10 2 4 run");
    EXPECT_EQ(Eval("T(c:FindAnimationSequence('RUN'))"), "1 RUN");
    // Key frame 2 of sequence 1 holds its position in the translation row.
    Interpreter::ExecuteString("m = c:GetAnimationFrame(2, 1)");
    // Elements 14 to 16 of run are the x, y and z stored for key frame 2. The values travel
    // through Lua's text form, so they are compared as floats and not as strings.
    EXPECT_FLOAT_EQ(std::stof(Eval("m.t.x")), run[14]);
    EXPECT_FLOAT_EQ(std::stof(Eval("m.t.y")), run[15]);
    EXPECT_FLOAT_EQ(std::stof(Eval("m.t.z")), run[16]);
    // The extracted part is appended after walk and run, so its index is 2. The 3 is its length,
    // and the last 2 is the number passed to GetAnimationLength, returned as text.
    EXPECT_EQ(Eval("T(c:ExtractAnimationSequence(0, 2, 3), c:GetAnimationLength(2))"), "2 3 2");
}

// A component script attached and removed by a script, Start and Delete on the written script.
TEST_F(EntityBindingTest, ScriptsAttachAndDetach)
{
    // Both functions append to the global log, which each row clears before it acts, so a row sees
    // just the calls it caused itself.
    folder.Write("Scripts/Logged.lua", "function Script:Start() log = log .. 'start ' end\n"
                                       "function Script:Delete() log = log .. 'delete ' end\n");
    // Start has already run when SetScript returns, since log is read right after the call.
    // GetComponent answers with the attached component whatever name is asked for. An empty path
    // detaches the script and runs its Delete; the printed "true " ends in the empty path,
    // followed by "delete ". Attaching with false as the second argument leaves log empty, so
    // Start was not called.
    ExpectValues({
        {"(function() log = '' return T(c:SetScript('Scripts/Logged.lua')) .. ' ' .. log end)()",
         "true Scripts/Logged.lua start "},
        {"(function() local component, name = c:GetComponent('anything') return T(tolua.type(component), name) end)()",
         "Component anything"},
        {"(function() log = '' return T(c:SetScript('')) .. log end)()", "true delete "},
        {"T(c:GetComponent(''))", "nil "},
        {"(function() log = '' return T(c:SetScript('Scripts/Logged.lua', false, 0)) .. log end)()",
         "true Scripts/Logged.lua"},
        {"T(c:SetScript('Scripts/Missing.lua'))", "false Scripts/Missing.lua"},
    });
}

// Reads outside the allowed folders are refused before the engine looks, with the refusal of each.
TEST_F(EntityBindingTest, SandboxedReadsAreRefused)
{
    // Each refusal looks to the script like a file that could not be loaded: -1, false or nil by
    // the kind of entry, with the path as the second result. Both absolute paths and a step up
    // with ".." are covered.
    ExpectValues({
        {"T(c:LoadAnimation('/etc/passwd'))", "-1 /etc/passwd"},
        {"T(c:SetScript('/etc/x.lua'))", "false /etc/x.lua"},
        {"T(c:SetMaterial('../x.mat'))", "false ../x.mat"},
        {"T(Model:Load('/etc/x.mdl'))", "nil /etc/x.mdl"},
        {"T(Prefab:Load('/etc/x.pfb'))", "nil /etc/x.pfb"},
    });
    // An attempt to open the file would show up as a printed line. The call to front() is
    // evaluated when the check fails, and then the list has an entry.
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
}

// A prefab a test wrote, loaded with and without the Start call; its entity is the script's.
TEST_F(EntityBindingTest, PrefabsLoadTheirEntity)
{
    // The prefab is a single root record with a name and a script path. The script file is written
    // as well before the load, since the record holds its path and not its text.
    SceneWriter writer;
    SceneWriter::Record root;
    root.id = 1;
    root.name = "crate";
    root.scripts = {{"Scripts/Counted.lua", {}}};
    writer.records = {root};
    folder.Write("crate.pfb", writer.Bytes());
    folder.Write("Scripts/Counted.lua", "function Script:Start() started = (started or 0) + 1 end\n");
    // Load returns the entity and the path, which is why two variables take the first result. The
    // counter then stands at 1 when x has run Start and y, loaded with NoStartCall, has not.
    Interpreter::ExecuteString("started = 0 x, path = Prefab:Load('crate.pfb') y = Prefab:Load('crate.pfb', "
                               "Prefab.NoStartCall)");
    // The loader pushed the entity as its own class first, which its value keeps.
    EXPECT_EQ(Eval("T(tolua.type(x), y:GetClassName(), path, started, Prefab.NoStartCall, x:GetKeyValue('name'))"),
              "Pivot Pivot crate.pfb 1 32 crate name");
    EXPECT_EQ(HeldByScripts("x"), 1u);
    EXPECT_EQ(HeldByScripts("y"), 1u);
    // An empty path gives nil and the empty path, so the expected text ends in a space.
    EXPECT_EQ(Eval("T(x:Release(), y:Release(), Prefab:Load(''))"), "0 0 nil ");
}

// Sounds play from the entity on the loopback driver.
TEST_F(EntityBindingTest, EmitSoundPlaysFromTheEntity)
{
    // The driver in use is kept so that it can be put back at the end; the loopback driver must be
    // current before the sound is loaded and played.
    SoundDriver* previous = SoundDriver::current;
    auto* sound = new LoopbackSoundDriver;
    SoundDriver::SetCurrent(sound);
    // 4410 samples at 44100 per second make a mono tone of a tenth of a second.
    WavWriter::Pcm(1, 44100, 16, WavWriter::Samples(4410, 1, 16)).Save(folder.Path("tone.wav"));
    Sound* tone = Sound::Load(folder.Path("tone.wav"), Asset::Unmanaged);
    ASSERT_NE(tone, nullptr);
    Interpreter::PushObject(tone);
    Interpreter::SetGlobal("tone");
    Interpreter::ExecuteString("c:EmitSound(tone) c:EmitSound(tone, 10, 0.5, 2, true)");
    // Both forms of EmitSound, the one with defaults and the one with settings, leave a source on
    // the entity, so two are expected.
    EXPECT_EQ(c->soundsources.Size(), 2u);
    tone->Release();
    // The sources go with the entity, before their driver.
    p->Release();
    // The old tree is gone, with a, b and c in it, so those pointers must not be used from here
    // on. The new pivot gives TearDown something valid to release.
    p = Pivot::Create();
    // The previous driver becomes current before the loopback driver is released, so the current
    // driver is never a released one.
    SoundDriver::SetCurrent(previous);
    sound->Release();
}

// The engine's own errors end the program from a script call, with the printed line.
TEST_F(EntityBindingTest, KeptEngineErrorsEndTheProgram)
{
    // The nesting row tries 1025 levels below c, one more than the limit in the message, so the
    // limit is reached before the loop ends. Parenting p to c would close a ring, because p is
    // already above c.
    const std::vector<Case> cases = {
        {"c:EmitSound(nil)", "Error: Assert failed."},
        {"c:RemoveAnimationSequence(-1)", "Error: Assert failed."},
        {"c:GetChild(0)", "Error: Child index out of range."},
        {"p:GetChild(-1)", "Error: Child index out of range."},
        {"c:SetParent(c)", "Error: Cannot parent an entity to itself."},
        {"p:SetParent(c)", "Error: Cannot parent an entity to its own subhierarchy."},
        {"c:SetPhysicsMode(-1)", "Error: Invalid physics mode."},
        {"c:SetPhysicsMode(4)", "Error: Invalid physics mode."},
        {"Model:Create():GetSurface(0)", "Error: Surface index out of range."},
        {"local e = c for i = 1, 1025 do local n = Pivot:Create() n:SetParent(e) e = n end",
         "Error: Entities cannot be nested more than 1024 deep."},
    };
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run and a
    // case leaves no changes for the next. It matches standard error, which is why printing is
    // directed there first. The expected text is used as a regular expression anchored at both
    // ends, so it must be the whole output; its dots match any character.
    for (const Case& k : cases)
        EXPECT_EXIT(
            {
                // What Lua owns goes first: the program's end frees nothing.
                Interpreter::ExecuteString("info, other = nil, nil collectgarbage()");
                PrintToStandardError();
                Interpreter::ExecuteString(k.expression);
            },
            ::testing::ExitedWithCode(1), "^" + k.expected + "\n$")
            << k.expression;
}

} // namespace

// Brushes have no entries of their own: they answer as entities.
TEST_F(EntityBindingTest, ABrushAnswersAsAnEntity)
{
    // The brush is created as a child of p, so it goes with the root in TearDown and the test does
    // not release it. Its position of 2 0 0 is relative to p, and reading the position field gives
    // that local value.
    Brush* brush = Brush::Box(1, 1, 1, p);
    brush->SetPosition(2, 0, 0);
    Interpreter::PushObject(brush);
    Interpreter::SetGlobal("brush");
    ExpectValues({
        {"tolua.type(brush)", "Brush"},
        {"brush:GetClassName()", "Brush"},
        {"V(brush.position)", "2 0 0"},
        {"brush:GetClass() == Object.BrushClass", "true"},
    });
}
