#pragma once

#include "Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace Tandrevel
{

// The program's F12 screenshot as the program tests compare it with the committed reference:
// box-filtered from 1024 by 768 to 256 by 192, with the top-left corner, where the update rate's
// text differs from run to run, masked black.
inline Image ProgramImage(const Image& screenshot)
{
    constexpr int32_t Factor = 4;
    constexpr int32_t MaskWidth = 32;
    constexpr int32_t MaskHeight = 8;
    Image reduced(screenshot.width / Factor, screenshot.height / Factor);
    for (int32_t y = 0; y < reduced.height; ++y)
        for (int32_t x = 0; x < reduced.width; ++x)
        {
            uint8_t* out = &reduced.pixels[(size_t(y) * size_t(reduced.width) + size_t(x)) * 4];
            out[3] = 255;
            if (x < MaskWidth && y < MaskHeight)
                continue;
            for (int32_t c = 0; c < 3; ++c)
            {
                int32_t sum = 0;
                for (int32_t dy = 0; dy < Factor; ++dy)
                    for (int32_t dx = 0; dx < Factor; ++dx)
                        sum += screenshot.pixels[(size_t(y * Factor + dy) * size_t(screenshot.width) +
                                                  size_t(x * Factor + dx)) *
                                                     4 +
                                                 size_t(c)];
                out[c] = uint8_t((sum + Factor * Factor / 2) / (Factor * Factor));
            }
        }
    return reduced;
}

// Checks a screenshot of the program against Tests/Data/Fennowick/program.tga, which the test that
// writes it (the one on a virtual X display) replaces first under TANDREVEL_UPDATE_REFERENCES.
inline void ExpectProgramReference(const Image& screenshot, bool writer)
{
    ASSERT_EQ(screenshot.width, 1024);
    ASSERT_EQ(screenshot.height, 768);
    const Image reduced = ProgramImage(screenshot);
    const std::filesystem::path reference =
        std::filesystem::path(TEST_DATA_DIR) / "Fennowick" / "program.tga";
    if (writer && std::getenv("TANDREVEL_UPDATE_REFERENCES"))
    {
        ASSERT_TRUE(reduced.WriteTGA(reference));
    }
    const Image expected = Image::ReadTGA(reference);
    ASSERT_FALSE(expected.Empty()) << reference;
    EXPECT_LE(reduced.Differing(expected, 2), 0.005);
}

} // namespace Tandrevel
