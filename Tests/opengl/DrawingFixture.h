/*
 * Draws shapes through the window context, reads back which pixels came out lit and compares that
 * set with the expected one. The context issues the draws for both targets, and the buffer that
 * Start makes current decides where they land, so Start comes before a draw and Read or Lit after
 * it. The context outlives a single check, so a changed draw matrix has to be put back.
 */
#pragma once

#include "DrawTest.h"

#include "assets/Shader.h"

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace Tandrevel
{

// 2D drawing in the window and in a buffer of a running driver: the table of shapes and the
// pixels each lights, which every driver must draw alike.
template <class Driver> class DrawingFixture : public DriverBufferDrawTest<Driver>
{
protected:
    using DriverBufferDrawTest<Driver>::Size;
    using DriverBufferDrawTest<Driver>::context;
    using DriverBufferDrawTest<Driver>::buffer;
    using DriverBufferDrawTest<Driver>::Pixels;
    using DriverBufferDrawTest<Driver>::Pixel;
    using Spot = std::pair<int32_t, int32_t>;

    // Both corners are inclusive: a 5 by 3 rectangle at (10, 10) is Span(10, 10, 14, 12), 15
    // spots.
    static std::set<Spot> Span(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        std::set<Spot> spots;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                spots.insert({x, y});
        return spots;
    }

    // The target's pixels as RGBA, row 0 the top row of 2D drawing (y = 0).
    std::vector<uint8_t> Read(Buffer* target)
    {
        return target == context ? Pixels() : this->TopRowFirst(target);
    }

    // Tests the red byte alone, so pure green or blue counts as unlit. The set sorts by x first,
    // which puts the leftmost and rightmost columns at its ends.
    std::set<Spot> Lit(Buffer* target)
    {
        std::vector<uint8_t> pixels = Read(target);
        std::set<Spot> spots;
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x)
                if (pixels[(size_t(y) * Size + x) * 4] != 0)
                    spots.insert({x, y});
        return spots;
    }

    // Clears the target to black and draws in white.
    void Start(Buffer* target)
    {
        // Clearing uses the colour set just before it, so black has to precede the clear and white
        // follow it.
        Buffer::SetCurrent(target);
        target->SetColor(0, 0, 0, 1);
        target->Clear(Buffer::Color);
        target->SetColor(1, 1, 1, 1);
    }

    // Shapes light exactly their own pixels, on the window and on a buffer alike.
    void ExpectShapesLightExactlyTheirPixels()
    {
        struct Case
        {
            const char* what;
            std::function<void()> draw;
            std::set<Spot> expected;
        };
        auto line = [](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
        {
            std::set<Spot> spots;
            for (int32_t i = 0; i < n; ++i)
                spots.insert({x + dx * i, y + dy * i});
            return spots;
        };
        std::set<Spot> outline = Span(10, 10, 14, 12);
        outline.erase({11, 11});
        outline.erase({12, 11});
        outline.erase({13, 11});
        // A negative width extends to the left without the starting column: -5 from x = 10 gives
        // columns 5 to 9.
        std::vector<Case> cases = {
            {"rect", [&] { context->DrawRect(10, 10, 5, 3); }, Span(10, 10, 14, 12)},
            {"whole", [&] { context->DrawRect(0, 0, Size, Size); }, Span(0, 0, Size - 1, Size - 1)},
            {"negative", [&] { context->DrawRect(10, 10, -5, 3); }, Span(5, 10, 9, 12)},
            {"1x1", [&] { context->DrawRect(10, 10, 1, 1); }, Span(10, 10, 10, 10)},
            {"1x8", [&] { context->DrawRect(10, 10, 1, 8); }, Span(10, 10, 10, 17)},
            {"8x1", [&] { context->DrawRect(10, 10, 8, 1); }, Span(10, 10, 17, 10)},
            {"outline", [&] { context->DrawRect(10, 10, 5, 3, 1); }, outline},
            {"plot", [&] { context->Plot(10, 10); }, Span(10, 10, 10, 10)},
            {"to itself", [&] { context->DrawLine(10, 10, 10, 10, true); }, Span(10, 10, 10, 10)},
        };
        // Without the end flag a line leaves out its end point: from 10 to 14 it lights 10 to 13.
        // Direction and flag are captured by value because the lambdas run after these loop
        // variables are gone.
        for (auto [dx, dy] : {Spot{1, 0}, Spot{0, 1}, Spot{-1, 0}, Spot{0, -1}, Spot{1, 1}})
            for (bool end : {false, true})
                cases.push_back({"line",
                                 [&, dx = dx, dy = dy, end]
                                 { context->DrawLine(10, 10, float(10 + 4 * dx), float(10 + 4 * dy), end); },
                                 line(10, 10, dx, dy, end ? 5 : 4)});
        // Each rectangle is x, y, width, height: the first covers x 2 to 4 and y 2 to 3, the
        // second x 40 to 41 and y 40 to 42.
        float rectangles[8] = {2, 2, 3, 2, 40, 40, 2, 3};
        float colours[8] = {1, 0, 0, 1, 0, 1, 0, 1};
        for (Buffer* target : {static_cast<Buffer*>(context), buffer})
        {
            for (const Case& each : cases)
            {
                Start(target);
                each.draw();
                EXPECT_EQ(Lit(target), each.expected)
                    << each.what << (target == buffer ? " in the buffer" : "");
                EXPECT_FALSE(glIsEnabled(GL_BLEND));
                EXPECT_EQ(Shader::GetCurrent(), nullptr);
            }
            // Rectangles in their colours.
            Start(target);
            context->DrawRects(rectangles, colours, 2);
            std::vector<uint8_t> pixels = Read(target);
            EXPECT_EQ(Pixel(pixels, 4, 3), (std::vector<uint8_t>{255, 0, 0, 255}));
            EXPECT_EQ(Pixel(pixels, 41, 42), (std::vector<uint8_t>{0, 255, 0, 255}));
            // One column right of each rectangle its own channel is still 0.
            EXPECT_EQ(Pixel(pixels, 5, 3)[0] + Pixel(pixels, 42, 42)[1], 0);

            // The draw matrix turns and moves the shape.
            Start(target);
            context->SetRotation(90);
            context->SetTranslation(30, 20);
            context->DrawRect(0, 0, 10, 2);
            context->SetRotation(0);
            context->SetTranslation(0, 0);
            std::set<Spot> turned = Lit(target);
            // A quarter turn makes the 10 by 2 rectangle two columns wide, so the outer x values
            // differ by 1. The count is asserted first because an empty set has no ends to read.
            ASSERT_EQ(turned.size(), 20u);
            EXPECT_EQ(turned.rbegin()->first - turned.begin()->first, 1);
        }
    }
};

} // namespace Tandrevel
