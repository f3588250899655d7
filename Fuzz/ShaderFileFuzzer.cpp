// The shader file: its sections as both readers take them (the OpenGL 4 reader's five stages, the
// OpenGL 2 reader's two with its repeat box printed), then the translation of every stage text.
// Any bytes read; nothing raises.
#include "core/Bank.h"
#include "opengl/OpenGL2Shader.h"
#include "platform/BankStream.h"
#include "platform/System.h"

#include <cstdlib>
#include <stdexcept>

using namespace Tandrevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = []
    {
        System::SetMessageBoxMode(false);
        System::SetPrintMode(false);
        return true;
    }();
    (void)quiet;
    if (size > 1 << 20)
        return 0;
    try
    {
        for (auto [driver, stages] : {std::pair<const char*, int32_t>{"OpenGL4", 5}, {"OpenGL2", 2}})
        {
            Bank* bank = Bank::Create(int32_t(size));
            if (size > 0)
                bank->PokeData(0, data, int32_t(size));
            BankStream* stream = BankStream::Create(bank, true);
            std::string sources[Shader::StageCount];
            OpenGL2Shader::ReadSections(stream, driver, stages, stages == 2, sources);
            stream->Release();
            for (const std::string& source : sources)
                if (source.size() > size || OpenGL2Shader::TranslateSource(source).size() > 4 * size + 64 * source.size())
                    std::abort();
        }
    }
    catch (const std::runtime_error&)
    {
        std::abort();
    }
    return 0;
}
