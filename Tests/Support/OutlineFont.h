/*
 * Assembles a complete TrueType file in memory as a string of big-endian fields. Simple encodes
 * the contours into glyph records, which File joins into one table with an index of offsets. File
 * then adds the metrics, limits and character map, and writes a directory of checksums and offsets
 * ahead of the padded tables. Glyph numbers are positions in the glyph list, so the composite
 * glyph, the character map and the metrics all depend on its order.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// A small TrueType font made here, so that no font file is copied and a reader of it stays fast:
// the glyphs "H" (one straight contour), "o" (two contours of curves), "l" (a box) and "e" (made
// of "o" and "l" as components), 700 units tall at most, with or without vertical metrics. The em
// is 1000 units, or fewer for glyphs larger than their em.
struct OutlineFont
{
    // The em size goes into the head table alone and scales no coordinate: at 500 units, the
    // 700-unit "H" stands 1.4 em tall.
    static std::string File(bool vertical, uint16_t unitsperem = 1000)
    {
        struct Point
        {
            int16_t x, y;
            bool on;
        };
        using Contour = std::vector<Point>;
        const std::vector<Contour> h = {{{50, 0, true},
                                         {150, 0, true},
                                         {150, 300, true},
                                         {450, 300, true},
                                         {450, 0, true},
                                         {550, 0, true},
                                         {550, 700, true},
                                         {450, 700, true},
                                         {450, 400, true},
                                         {150, 400, true},
                                         {150, 700, true},
                                         {50, 700, true}}};
        // The inner contour runs the opposite way round to the outer one, so a non-zero winding
        // fill leaves the hole open. Points marked false are the control points of quadratic
        // curves.
        const std::vector<Contour> o = {{{300, 0, true},
                                         {550, 0, false},
                                         {550, 250, true},
                                         {550, 500, false},
                                         {300, 500, true},
                                         {50, 500, false},
                                         {50, 250, true},
                                         {50, 0, false}},
                                        {{300, 100, true},
                                         {150, 100, false},
                                         {150, 250, true},
                                         {150, 400, false},
                                         {300, 400, true},
                                         {450, 400, false},
                                         {450, 250, true},
                                         {450, 100, false}}};
        const std::vector<Contour> l = {{{100, 0, true}, {200, 0, true}, {200, 700, true}, {100, 700, true}}};

        // Glyph 0 is the missing glyph, here without an outline.
        std::vector<std::string> glyphs = {std::string(), Simple(h), Simple(o), Simple(l)};
        // "e": "o" as it is and "l" moved 400 units right.
        std::string e = U16(0xFFFF) + U16(50) + U16(0) + U16(600) + U16(700);
        // A contour count of -1 marks a composite. Flag 0x0003 says the two arguments are 16-bit x
        // and y offsets, and 0x0020 that another component follows, so the last component must not
        // carry it.
        e += U16(0x0003 | 0x0020) + U16(2) + U16(0) + U16(0);
        e += U16(0x0003) + U16(3) + U16(400) + U16(0);
        glyphs.push_back(e);
        // Kept in ascending character code, as the segments of the character map must be sorted.
        const std::vector<std::pair<uint16_t, uint16_t>> codes = {{'H', 1}, {'e', 4}, {'l', 3}, {'o', 2}};
        const uint16_t count = uint16_t(glyphs.size());

        std::string glyf, loca;
        for (std::string& glyph : glyphs)
        {
            // The short index format stores offsets halved, so each glyph must start at an even
            // byte; the padding to 4 sees to that. "H" takes 74 bytes, padded to 76, so the index
            // begins 0, 0, 38. Two equal entries mean an empty glyph, and the entry after the loop
            // closes the last one.
            loca += U16(uint16_t(glyf.size() / 2));
            glyph.resize((glyph.size() + 3) & ~size_t(3), '\0');
            glyf += glyph;
        }
        loca += U16(uint16_t(glyf.size() / 2));

        std::string head =
            U32(0x00010000) + U32(0x00010000) + U32(0) + U32(0x5F0F3CF5) + U16(0x000B) + U16(unitsperem);
        head += std::string(16, '\0') + U16(0) + U16(0) + U16(600) + U16(700);
        // The fourth value, 0, selects the short index format written above; the long one would
        // need 32-bit entries.
        head += U16(0) + U16(8) + U16(2) + U16(0) + U16(0);

        std::string hmtx, vmtx;
        for (uint16_t g = 0; g < count; ++g)
        {
            hmtx += U16(650) + U16(50);
            vmtx += U16(1000) + U16(100);
        }
        // The horizontal and the vertical header share their layout.
        auto metricsheader = [&](uint16_t ascender, uint16_t descender, uint16_t advance)
        {
            // The last field counts the advance and bearing pairs. It equals the glyph count
            // because the loop above writes a pair for each glyph.
            return U32(0x00010000) + U16(ascender) + U16(descender) + U16(0) + U16(advance) + U16(0) +
                   U16(0) + U16(600) + U16(1) + U16(0) + U16(0) + std::string(8, '\0') + U16(0) + U16(count);
        };

        // The most points and contours of a glyph, of a composite glyph, and the component counts.
        std::string maxp = U32(0x00010000) + U16(count) + U16(16) + U16(2) + U16(20) + U16(3) + U16(2);
        maxp += std::string(12, '\0') + U16(2) + U16(1);

        // One segment a character and the closing one; the deltas map each to its glyph.
        const uint16_t segments = uint16_t(codes.size() + 1);
        std::string ends, starts, deltas, ranges;
        for (const auto& [code, glyph] : codes)
        {
            ends += U16(code);
            starts += U16(code);
            // The sum of code and delta wraps at 65536: "H" is 72 and gets 1 - 72 = 65465, and 72
            // + 65465 wraps to glyph 1. The closing segment maps 0xFFFF to glyph 0 the same way.
            deltas += U16(uint16_t(glyph - code));
            ranges += U16(0);
        }
        ends += U16(0xFFFF);
        starts += U16(0xFFFF);
        deltas += U16(1);
        ranges += U16(0);
        // The search fields 8 and 2 come from the largest power of two within the segment count: 5
        // segments give 4, so 4 * 2 and log2(4). They hold for 4 to 7 segments and must change
        // beyond that.
        std::string table = U16(segments * 2) + U16(8) + U16(2) + U16(segments * 2 - 8) + ends + U16(0) +
                            starts + deltas + ranges;
        // The 6 added bytes are the format, length and language fields themselves.
        table = U16(4) + U16(uint16_t(table.size() + 6)) + U16(0) + table;
        const std::string cmap = U16(0) + U16(1) + U16(3) + U16(1) + U32(12) + table;

        // The directory must be sorted by tag, so a new table goes in its alphabetical place;
        // "vhea" and "vmtx" may simply be appended.
        std::vector<std::pair<std::string, std::string>> tables = {
            {"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", metricsheader(800, uint16_t(-200), 650)},
            {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
        if (vertical)
        {
            tables.push_back({"vhea", metricsheader(500, uint16_t(-500), 1000)});
            tables.push_back({"vmtx", vmtx});
        }

        const uint16_t n = uint16_t(tables.size());
        uint16_t power = 1, log = 0;
        while (power * 2 <= n)
            power *= 2, ++log;
        // With 7 tables the power is 4, giving 64, 2 and 48; with 9 it is 8, giving 128, 3 and 16.
        std::string file = U32(0x00010000) + U16(n) + U16(power * 16) + U16(log) + U16(n * 16 - power * 16);
        size_t offset = 12 + 16 * size_t(n);
        std::string data;
        for (auto& [tag, bytes] : tables)
        {
            // Taken before the padding, since the directory records the true length while the
            // checksum and the next offset cover the padded bytes.
            const uint32_t length = uint32_t(bytes.size());
            bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
            uint32_t sum = 0;
            for (size_t i = 0; i < bytes.size(); i += 4)
                sum += uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
                       uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3]));
            // Offsets count from the start of the file, so they begin after the directory: at 12 +
            // 16 * 7 = 124 for 7 tables.
            file += tag + U32(sum) + U32(uint32_t(offset + data.size())) + U32(length);
            data += bytes;
        }
        return file + data;
    }

private:
    static std::string U16(uint16_t value) { return std::string{char(value >> 8), char(value & 0xFF)}; }

    static std::string U32(uint32_t value) { return U16(uint16_t(value >> 16)) + U16(uint16_t(value)); }

    // A glyph of straight and curved contours, every coordinate a 16-bit step from the last.
    template <typename Contours> static std::string Simple(const Contours& contours)
    {
        int16_t xmin = 0x7FFF, ymin = 0x7FFF, xmax = -0x7FFF, ymax = -0x7FFF;
        std::string ends, flags, xs, ys;
        int32_t points = 0;
        int16_t x = 0, y = 0;
        for (const auto& contour : contours)
        {
            for (const auto& point : contour)
            {
                xmin = std::min(xmin, point.x), xmax = std::max(xmax, point.x);
                ymin = std::min(ymin, point.y), ymax = std::max(ymax, point.y);
                // Only the on-curve bit is ever set. With the short and repeat bits clear, a
                // reader expects one flag a point and 16-bit steps.
                flags += char(point.on ? 1 : 0);
                xs += U16(uint16_t(point.x - x));
                ys += U16(uint16_t(point.y - y));
                // Not reset between contours: the first point of the next one is a step from the
                // last point of this one.
                x = point.x, y = point.y;
                ++points;
            }
            // The index of the contour's last point, counted through the whole glyph: 7 and 15 for
            // "o".
            ends += U16(uint16_t(points - 1));
        }
        return U16(uint16_t(contours.size())) + U16(uint16_t(xmin)) + U16(uint16_t(ymin)) +
               U16(uint16_t(xmax)) + U16(uint16_t(ymax)) + ends + U16(0) + flags + xs + ys;
    }
};

} // namespace Tandrevel
