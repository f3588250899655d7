// The font loader: every table of a font file, and every glyph the rasteriser makes of it, is a
// claim of the input. A font loads or fails with its printed line; no error escapes, and nothing
// stays counted.
#include "FuzzInput.h"
#include "TestGraphicsDriver.h"
#include "assets/Character.h"
#include "assets/Font.h"
#include "core/Bank.h"
#include "platform/BankStream.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestGraphicsDriver* driver = []
    {
        FuzzInput::Folder();
        TestGraphicsDriver* made = new TestGraphicsDriver;
        // Each atlas stays small (at most 256 KB): a hostile font's glyphs can be as large as the
        // largest texture, and every load makes and uploads a whole atlas. Twice the first atlas
        // side, so that an atlas still grows once before the limit refuses it.
        made->maxtexturesize = 256;
        return made;
    }();
    if (size > size_t(1 << 24))
        return 0;
    // The bitmap seed's strike (6) and an outline size (10), in each style.
    for (int32_t fontsize : {6, 10})
    {
        for (int32_t style : {Font::Pixel, Font::Smooth, Font::LCD})
        {
            try
            {
                Bank* bank = Bank::Create(int32_t(size));
                if (size > 0)
                    bank->PokeData(0, data, int32_t(size));
                BankStream* stream = BankStream::Create(bank, true);
                Font* font = Font::Load(stream, fontsize, style, Font::English);
                stream->Release();
                if (font)
                {
                    // A glyph far larger than its em is left out, never rasterised.
                    for (const auto& [code, glyph] : font->glyphs)
                        if (glyph->width > font->LargestGlyph() || glyph->height > font->LargestGlyph())
                            std::abort();
                    font->DrawText("Hello, World!", 1, 2, 1);
                    font->Release();
                }
                // The driver records every text drawn: forgotten here, so that memory stays flat
                // from input to input (libFuzzer runs an input again to look for leaks otherwise).
                driver->texts.clear();
                driver->drawings.clear();
            }
            catch (const std::runtime_error&)
            {
                std::abort();
            }
            if (driver->CountTextures() != 0 || driver->texturememoryusage != 0)
                std::abort();
        }
    }
    return 0;
}
