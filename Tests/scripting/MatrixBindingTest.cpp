/*
 * Runs Lua expressions on Mat3 and Mat4 and compares the text they give with text worked out by
 * the same C++ classes, or compares the error raised with an expected message. The script-side
 * function in Mat3Text and the C++ function RowsText print a Mat3 in one format, so the two sides
 * can be compared as strings; Mat4 has ToString on both sides. Matrices reach the script either
 * built there from the same numbers or pushed from C++ as a global. Cases within a test share
 * those globals and some change them, so their order matters.
 */
#include "BindingCaseTest.h"

#include "core/Mat3.h"
#include "core/Mat4.h"
#include "core/Quat.h"
#include "core/dMat4.h"

#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

// Adds nothing to BindingCaseTest; it gives the matrix cases a suite name of their own.
class MatrixBindingTest : public BindingCaseTest
{
};

// A Mat3's rows as scripts read them.
const char* const Mat3Text = "(function(m) return m[0]:ToString() .. '; ' .. m[1]:ToString() .. '; ' .. "
                             "m[2]:ToString() end)";

// Must keep the row order and the "; " separator of Mat3Text, since the tests compare the two
// results character by character.
std::string RowsText(Mat3 m)
{
    return m.rows[0].ToString() + "; " + m.rows[1].ToString() + "; " + m.rows[2].ToString();
}

// A turned, scaled and moved matrix, the same in C++ and in scripts.
Mat4 Sample()
{
    Mat4 m;
    // The three scales differ and the turn is about more than one axis, so mixed-up rows or a lost
    // scale change the printed result.
    m.MakeTransform(Vec3(1, 2, 3), Quat(Vec3(10, 20, 30)), Vec3(2, 3, 4));
    return m;
}

} // namespace

// Indexes start at 0 with no shift to Lua's usual 1. A fraction is cut towards zero and an index
// outside 0 to 2 reaches row 0, for reads and writes alike.
TEST_F(MatrixBindingTest, Mat3RowsAreReadAndWrittenByIndexWithoutShift)
{
    // The first components 1, 4 and 7 tell which row an index reached: m[1.9] gives 4 and m[-0.5]
    // gives 1, hence the text "41" below.
    Interpreter::ExecuteString("m = Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9))");
    ExpectValues({
        {std::string(Mat3Text) + "(Mat3())", RowsText(Mat3())},
        {std::string(Mat3Text) + "(m)", RowsText(Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)))},
        {std::string(Mat3Text) + "(Mat3(Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)))",
         RowsText(Mat3(Vec3(1, 2, 3), Vec3(5, 6, 7), Vec3(9, 10, 11)))},
        {"m[0].x .. m[1].x .. m[2].x", "147"},
        {"m[3].x .. m[-1].x .. m[7].x", "111"},
        {"m[1.9].x .. m[-0.5].x", "41"},
        {"m[1]:GetClassName()", "Vec3"},
        // A row read by index is a copy.
        {"(function() local r = m[1] r.x = 40 return m[1].x end)()", "4"},
        // Without an equality of its own, two matrices are never equal.
        {"Mat3() == Mat3()", "false"},
        {"(function() local i = Mat3() return Object.ToString(i) == Object:GetAddress(i) end)()", "true"},
    });
    // Index 5 is out of range, so its write lands in row 0; the expected rows therefore start with
    // 9, 9, 9, then the new row 1, and row 2 is untouched.
    Interpreter::ExecuteString("m[1] = Vec3(0, 0, 1) m[5] = Vec3(9, 9, 9)");
    EXPECT_EQ(Eval(std::string(Mat3Text) + "(m)"),
              RowsText(Mat3(Vec3(9, 9, 9), Vec3(0, 0, 1), Vec3(7, 8, 9))));
    // Positions count self as 1 and the index as 2, so a wrong row value is reported at 3. Calling
    // the entries through the class table, as in Mat3['.geti'](nil, 0), is what lets a nil self
    // reach them. Two Vec3 fit no constructor, and the message is then that of the form without
    // arguments.
    ExpectErrors({
        {"m[1] = Vec4(1)", Mismatch(".seti", 3, "Vec4", "Vec3")},
        {"m[1] = nil", Mismatch(".seti", 3, "nil", "value")},
        {"return m * Vec3(1)", Mismatch(".mul", 2, "Vec3", "const Mat3")},
        {"return Mat3['.geti'](nil, 0)", "invalid 'self' in function 'operator[]'"},
        {"return Mat3['.seti'](nil, 0, Vec3())", "invalid 'self' in function 'operator&[]'"},
        {"return Mat3['.mul'](nil, m)", "invalid 'self' in function 'operator*'"},
        {"return Mat3.Transpose(nil)", "invalid 'self' in function 'Transpose'"},
        {"Mat3(Vec3(), Vec3())", Mismatch("new", 2, "Vec3", "[no object]")},
    });
}

// The expected rows come from the C++ operators themselves, so the test holds the script to the
// engine's multiplication order without spelling that order out.
TEST_F(MatrixBindingTest, Mat3ProductTransposeAndInverseAreTheEngines)
{
    // The product depends on the order of a and b, so swapped operands would show. The determinant
    // of a is 1 + 24 = 25, so it has a real inverse.
    Mat3 a(Vec3(1, 2, 0), Vec3(0, 1, 3), Vec3(4, 0, 1));
    Mat3 b(Vec3(2, 0, 1), Vec3(1, 1, 0), Vec3(0, 3, 1));
    Interpreter::ExecuteString("a = Mat3(Vec3(1, 2, 0), Vec3(0, 1, 3), Vec3(4, 0, 1)) "
                               "b = Mat3(Vec3(2, 0, 1), Vec3(1, 1, 0), Vec3(0, 3, 1))");
    // The last case prints a again after the product, transpose and inverse, to show that none of
    // them changed it.
    ExpectValues({
        {std::string(Mat3Text) + "(a * b)", RowsText(a * b)},
        {std::string(Mat3Text) + "(a:Transpose())", RowsText(a.Transpose())},
        {std::string(Mat3Text) + "(a:Inverse())", RowsText(a.Inverse())},
        {std::string(Mat3Text) + "(a)", RowsText(a)},
    });
}

// The number of results tells which overload ran: the text form also returns its text, so
// select('#', ...) gives 2 for it and 1 for the number form. '2' counts as a number to Lua and
// takes the number form, while '1,2,3' can't be converted and takes the text form.
TEST_F(MatrixBindingTest, Mat4ConstructorsChooseTheirOverloadByArgument)
{
    dMat4* d = new dMat4;
    // Row 3 holds the translation. These fractions are exact in both double and float, so
    // narrowing to Mat4 loses nothing and the text can be compared.
    d->rows[3] = dVec4(0.5, 1.5, 2.5, 1.0);
    Interpreter::PushObject(d, true);
    Interpreter::SetGlobal("d");
    // Numbers left out are filled from the identity: Mat4(2) changes only the first element. The
    // expected value for d is read through the C++ pointer, so the object has to be alive still
    // after it was pushed.
    ExpectValues({
        {"Mat4():ToString()", Mat4().ToString()},
        {"Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(10, 20, 30)):ToString()",
         Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(10, 20, 30)).ToString()},
        {"Mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4)):ToString()",
         Mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4)).ToString()},
        {"Mat4(2):ToString()", Mat4(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).ToString()},
        {"Mat4('2'):ToString()", Mat4(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).ToString()},
        {"select('#', Mat4:new_local(2))", "1"},
        {"select('#', Mat4:new_local('2'))", "1"},
        // Text gives back the text, and what it leaves out is 0, not the identity.
        {"select('#', Mat4:new_local('1,2,3'))", "2"},
        {"select(2, Mat4:new_local('1,2,3'))", "1,2,3"},
        {"Mat4:new_local('1,2,3'):ToString()", Mat4(std::string("1,2,3")).ToString()},
        {"Mat4:new_local(nil):ToString()", Mat4(std::string()).ToString()},
        {"select(2, Mat4:new_local(nil))", ""},
        {"Mat4(d):ToString()", Mat4(*d).ToString()},
        {"Mat4(d):GetTranslation():ToString()", "0.500000, 1.500000, 2.500000"},
    });
    // Seventeen numbers, three Vec3 and a number followed by nil fit no form. The error names
    // argument 2, the first after the class, because the form reported takes none.
    ExpectErrors({
        {"Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17)",
         Mismatch("new", 2, "number", "[no object]")},
        {"Mat4(Vec3(), Vec3(), Vec3())", Mismatch("new", 2, "Vec3", "[no object]")},
        {"Mat4(1, nil)", Mismatch("new", 2, "number", "[no object]")},
    });
}

// Covers the operators and the two ways to a row: m[3] gives a copy, while m.t is the row inside
// the matrix.
TEST_F(MatrixBindingTest, Mat4OperatorsAndRows)
{
    // An identity rotation moved by 10, 20, 30: the point 1, 2, 3 becomes 11, 22, 33, and m * m
    // doubles the move to 20, 40, 60.
    Interpreter::ExecuteString("m = Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(10, 20, 30))");
    // The cases share m. The one that sets m.t.x to 5 really changes it, so those expecting a
    // translation of 10 have to stand before it.
    ExpectValues({
        {"(m * Vec3(1, 2, 3)):ToString()", "11.000000, 22.000000, 33.000000"},
        {"(m * m):ToString()",
         (Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(20, 40, 60))).ToString()},
        {"(m * m):GetClassName()", "Mat4"},
        {"m == Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(10, 20, 30))", "true"},
        {"m == Mat4()", "false"},
        {"m[0]:ToString() .. '|' .. m[3]:ToString()", "1.000000, 0.000000, 0.000000, 0.000000|"
                                                      "10.000000, 20.000000, 30.000000, 1.000000"},
        {"m[4].x .. m[-1].x .. m[2.5].z", "111"},
        {"m[1]:GetClassName()", "Vec4"},
        {"m:GetTranslation():ToString()", "10.000000, 20.000000, 30.000000"},
        // Rows read by index are copies; the variables are the rows themselves.
        {"(function() m[3].x = 99 return m.t.x end)()", "10"},
        {"(function() m.t.x = 5 return m:GetTranslation().x end)()", "5"},
        {"rawequal(m.t, m.t)", "true"},
        {"rawequal(m.i, m.j)", "false"},
        {"m.i:GetClassName()", "Vec4"},
    });
    // Index 5 falls back to row 0 and m.k is the third row, so the scales read are 2 from the
    // first write, 1 from the untouched second row and 3 from the last.
    Interpreter::ExecuteString("m[5] = Vec4(2, 0, 0, 0) m.k = Vec4(0, 0, 3, 0)");
    EXPECT_EQ(Eval("m:GetScale():ToString()"), "2.000000, 1.000000, 3.000000");
    // A view handed out earlier shows what a later write stored.
    Interpreter::ExecuteString("row = m.j m.j = Vec4(0, 4, 0, 0)");
    // The assignment to m.j copied its value into the row that the variable row already refers to,
    // so y reads 4 there without fetching it again.
    EXPECT_EQ(Eval("row.y"), "4");
    // Assigning a variable such as m.t has a message of its own, without an argument position.
    // Reading Mat4.t on the class itself has no matrix behind it and fails as an invalid self.
    ExpectErrors({
        {"return m * Vec4(1)", Mismatch(".mul", 2, "Vec4", "const Vec3")},
        {"m[0] = Vec3(1)", Mismatch(".seti", 3, "Vec3", "Vec4")},
        {"m.t = nil", "invalid type in variable assignment.\n     value is 'nil'; 'value' expected.\n"},
        {"m.t = Vec3()", "invalid type in variable assignment.\n     value is 'Vec3'; 'Vec4' expected.\n"},
        {"return Mat4.t", "invalid 'self' in accessing variable 't'"},
        {"return Mat4['.eq'](nil, m)", "invalid 'self' in function 'operator=='"},
        {"return Mat4['.eq'](m, Vec4())", Mismatch(".eq", 2, "Vec4", "const Mat4")},
        {"return Mat4.GetQuaternion(nil)", "invalid 'self' in function 'GetQuaternion'"},
        {"return m:SetRotation(Vec4())", Mismatch("SetRotation", 2, "Vec4", "const Quat")},
    });
}

// Compares by ToString, so results have to agree to the six decimals printed, not bit for bit.
TEST_F(MatrixBindingTest, Mat4DecompositionAndInverseAreTheEngines)
{
    Mat4 m = Sample();
    // The script gets a copy, so its SetRotation can't alter the C++ m from which the expected
    // values are taken.
    Interpreter::PushObject(new Mat4(m), true);
    Interpreter::SetGlobal("m");
    Quat q = m.GetQuaternion();
    // A quarter turn about the y axis; the script case below spells out the same sixteen numbers.
    Mat4 turn(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1);
    Mat4 turned = m;
    turned.SetRotation(turn.GetQuaternion());
    // Order matters: m is printed unchanged after the reading methods, then SetRotation runs, and
    // the last case expects the turned matrix.
    ExpectValues({
        {"m:Transpose():ToString()", m.Transpose().ToString()},
        {"m:Inverse():ToString()", m.Inverse().ToString()},
        {"m:GetRotation():ToString()", m.GetRotation().ToString()},
        {"m:GetScale():ToString()", m.GetScale().ToString()},
        {"m:Normalize():ToString()", m.Normalize().ToString()},
        {"m:GetQuaternion():ToString()", q.ToString()},
        {"m:GetQuaternion():GetClassName()", "Quat"},
        {"Vec3(m:GetQuaternion()):ToString()", Vec3(q).ToString()},
        // Self stays as it was; SetRotation alone changes it, and only its rotation rows.
        {"m:ToString()", m.ToString()},
        {"select('#', m:SetRotation(Mat4(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1):GetQuaternion()))",
         "0"},
        {"m:ToString()", turned.ToString()},
    });
}
