#include "ChildProgram.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Sound opens OpenAL's null output, as under ctest, unless told otherwise: no test needs a
    // sound card, and none makes a noise.
    setenv("ALSOFT_DRIVERS", "null", 0);
    int status = 0;
    if (Tandrevel::ChildProgram::RunIfChild(status))
        return status;
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the test binary, which is safe with the engine's global state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
