#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrevel
{

// A small bitmap font in the BDF text form, made here so that no font file is copied: one 8 by 8
// pixel strike (size 6 at 96 dots per inch) with the glyphs "M" (the line height), "H" and "a",
// each row of a glyph one byte, leftmost pixel in the highest bit. Its glyphs come back from the
// rasteriser as one-bit bitmaps whatever the style asks for.
struct BitmapFont
{
    static constexpr int32_t Size = 6;

    static const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& Glyphs()
    {
        static const std::vector<std::pair<int32_t, std::vector<uint8_t>>> glyphs = {
            {'H', {0x81, 0x81, 0x81, 0xFF, 0x81, 0x81, 0x81, 0x81}},
            {'M', {0x81, 0xC3, 0xA5, 0x99, 0x81, 0x81, 0x81, 0x81}},
            {'a', {0x00, 0x00, 0x3C, 0x02, 0x3E, 0x42, 0x46, 0x3A}}};
        return glyphs;
    }

    static std::string Text()
    {
        static const char* const hex = "0123456789ABCDEF";
        std::string text = "STARTFONT 2.1\nFONT -tandrevel-seed-medium-r-normal--8-60-96-96-c-80-iso10646-1\n"
                           "SIZE 6 96 96\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 8\n"
                           "FONT_DESCENT 0\nENDPROPERTIES\nCHARS " +
                           std::to_string(Glyphs().size()) + "\n";
        for (const auto& [code, rows] : Glyphs())
        {
            text += "STARTCHAR c" + std::to_string(code) + "\nENCODING " + std::to_string(code) +
                    "\nSWIDTH 500 0\nDWIDTH 9 0\nBBX 8 8 0 0\nBITMAP\n";
            for (uint8_t row : rows)
                text += std::string{hex[row >> 4], hex[row & 15], '\n'};
            text += "ENDCHAR\n";
        }
        return text + "ENDFONT\n";
    }
};

} // namespace Tandrevel
