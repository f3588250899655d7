/*
 * Compares the constants that scripts can read with the catalogue's list, class by class, and then
 * samples single values through instances and class names. The last test covers the Light modes,
 * which scripts can also assign, with the change reaching the engine's own variables.
 */
#include "BindingCaseTest.h"
#include "ScriptCatalogue.h"
#include "WorldFixture.h"

#include "graphics/Light.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace Tandrevel;

namespace
{

class ConstantBindingTest : public BindingCases<WorldFixture>
{
};

} // namespace

// A name is read-only when it has an entry in the class's .get table but none in .set. Comparing
// the whole list also catches constants that are bound but not in the catalogue.
TEST_F(ConstantBindingTest, EveryConstantReadsItsValueAndHasNoSetter)
{
    size_t count = 0;
    for (const auto& [name, constants] : TheScriptCatalogue().constants)
    {
        if (IsPending(name, "constants"))
            continue;
        for (const auto& [constant, value] : constants)
            EXPECT_EQ(Eval(name + "." + constant), std::to_string(value)) << name << "." << constant;
        count += constants.size();
        // The class's read-only variables are exactly these, in any order.
        Interpreter::ExecuteString(
            "local names = {} local gets, sets = rawget(" + name + ", '.get'), rawget(" + name +
            ", '.set') or {} for key in pairs(gets or {}) do if not sets[key] then "
            "names[#names + 1] = key end end table.sort(names) listed = table.concat(names, ' ')");
        // Sorted on both sides, since Lua's pairs gives no fixed order.
        std::vector<std::string> sorted;
        for (const auto& constant : constants)
            sorted.push_back(constant.first);
        std::sort(sorted.begin(), sorted.end());
        std::string joined;
        for (const auto& constant : sorted)
            joined += (joined.empty() ? "" : " ") + constant;
        EXPECT_EQ(Eval("listed"), joined) << name;
    }
    // Classes still pending are skipped and not counted, so the total keeps the loop from passing
    // while checking too little.
    EXPECT_EQ(count, 247u);
}

TEST_F(ConstantBindingTest, ObjectsAnswerTheirClassesConstantsAndEqualPairsAreEqual)
{
    Pivot* pivot = Pivot::Create();
    Interpreter::PushObject(pivot);
    Interpreter::SetGlobal("pivot");
    ExpectValues({
        {"pivot.PivotClass", "1"},
        {"pivot.RigidBodyPhysics", "1"},
        {"Vec3(1).Vec3Class", "9"},
        {"Event.WindowClose", "4"},
        {"Event.WidgetSelect", "15"},
        {"Key.Alt", "18"},
        {"Key.XButton2", "4"},
        {"Key.RControlKey == Key.ControlKey", "true"},
        {"Texture.RGBA == Texture.RGBA8", "true"},
        {"Window.FullScreen == Window.Fullscreen", "true"},
        {"Buffer.Color == Buffer.Color0", "true"},
        {"Texture.Lightmap == Texture.Displacement", "true"},
        {"Collision.Collide == Collision.Prop", "true"},
        {"Object.JointClass", "17"},
    });
    pivot->Release();
}

TEST_F(ConstantBindingTest, TheShadowModesAreVariablesTheEngineReads)
{
    ExpectValues({{"Light.Dynamic", "2"}, {"Light.Static", "1"}, {"Light.Buffered", "4"}});
    // The variables are integers, so 8.9 is stored as 8.
    Interpreter::ExecuteString("Light.Static = 16 Light.Dynamic = 8.9");
    EXPECT_EQ(Light::Static, 16);
    EXPECT_EQ(Light::Dynamic, 8);
    EXPECT_EQ(Eval("Light.Static"), "16");
    EXPECT_EQ(ErrorText("Light.Buffered = 'x'"),
              "invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n");
    EXPECT_EQ(Light::Buffered, 4);
    // These are globals shared by the whole process, so the starting values are put back for other
    // tests.
    Light::Static = 1;
    Light::Dynamic = 2;
}
