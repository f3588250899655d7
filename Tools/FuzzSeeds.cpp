// Writes the seed corpus of every fuzz target: FuzzSeeds FOLDER makes FOLDER/TARGET/ with a few
// well-formed inputs each, from which the fuzzer mutates its way into the readers.
#include "TempFolder.h"
#include "ZipBuilder.h"
#include "core/Bank.h"
#include "platform/System.h"
#include "scripting/RemoteDebugger.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

std::filesystem::path root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    std::filesystem::create_directories(root / target);
    std::ofstream(root / target / name, std::ios::binary) << bytes;
}

std::string Int(int32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    return bytes;
}

// A zlib bank as Bank::Compress writes it.
std::string Compressed(const std::string& bytes)
{
    Bank* bank = Bank::Create(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(bank->buffer, bytes.data(), bytes.size());
    Bank* compressed = bank->Compress();
    std::string result(compressed->buffer, static_cast<size_t>(compressed->size));
    compressed->Release();
    bank->Release();
    return result;
}

std::string Zip(const ZipBuilder& builder)
{
    TempFolder folder;
    builder.Write(folder.Path("seed.zip"));
    return folder.Read("seed.zip");
}

// One message of the debugger fuzzer's conversation: id, 16-bit length, payload.
std::string DebuggerMessage(int32_t id, const std::string& payload = "")
{
    return Int(id) + std::string{static_cast<char>(payload.size() & 0xff), static_cast<char>(payload.size() >> 8)} +
           payload;
}

struct BreakpointEntry
{
    int32_t kind;
    std::string file;
    int32_t line;
};

std::string BreakpointList(const std::vector<BreakpointEntry>& entries)
{
    std::string list = Int(static_cast<int32_t>(entries.size()));
    for (const BreakpointEntry& entry : entries)
        list += Int(entry.kind) + entry.file + '\0' + Int(entry.line);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: FuzzSeeds FOLDER\n";
        return 2;
    }
    root = argv[1];
    System::SetPrintMode(false);

    Seed("BankFuzzer", "text", Compressed("a bank of text, a bank of text, a bank of text"));
    Seed("BankFuzzer", "zeros", Compressed(std::string(4000, '\0')));
    Seed("BankFuzzer", "empty", Compressed(""));
    Seed("BankFuzzer", "claims-more", Int(1 << 20) + Compressed("short").substr(4));

    Seed("PackageFuzzer", "plain",
         Zip(ZipBuilder()
                 .Add("readme.txt", "stored text", false)
                 .Add("Scripts/Main.lua", "print('deflated') print('deflated')")
                 .Add("Empty/", "")));
    Seed("PackageFuzzer", "encrypted", Zip(ZipBuilder().Add("secret.txt", "hidden words", true, "fuzz")));
    Seed("PackageFuzzer", "leaves", Zip(ZipBuilder().Add("../outside.txt", "refused").Add("c:/drive.txt", "refused")));

    Seed("SettingsFuzzer", "settings", "width=800\r\nheight = 600\nname=a=b\n\n=x\nnovalue=\nnoequals\n");

    Seed("BreakpointsFuzzer", "breakpoints", "scripts/main.lua\n1,2,30\nC:\\Game\\Other.LUA\n-4, x,7\nlast.lua\n");

    Seed("ComponentPropertiesFuzzer", "declarations",
         "Script.speed = 5 -- float \"Speed\"\n"
         "Script.name = \"door\" -- string\n"
         "Script.open=false--bool\n"
         "-- a comment\n"
         "function Script:Start() end\n");

    Seed("NetworkMessageFuzzer", "id", Int(7));
    Seed("NetworkMessageFuzzer", "text", Int(-101) + std::string("stack\0", 6));
    Seed("NetworkMessageFuzzer", "binary", Int(1000) + Int(3) + Int(-1));

    const std::string stops = BreakpointList({{1, "", 2}, {1, "", 6}, {0, "", 6}, {1, "", 6}});
    Seed("DebuggerMessageFuzzer", "breakpoints",
         DebuggerMessage(RemoteDebugger::BreakpointsMessage, stops) + DebuggerMessage(RemoteDebugger::ContinueMessage) +
             DebuggerMessage(RemoteDebugger::StepMessage) + DebuggerMessage(RemoteDebugger::StepInMessage) +
             DebuggerMessage(RemoteDebugger::StepOutMessage) + DebuggerMessage(RemoteDebugger::ContinueMessage));
    Seed("DebuggerMessageFuzzer", "pauses",
         DebuggerMessage(RemoteDebugger::PauseMessage) + DebuggerMessage(RemoteDebugger::PauseMessage) +
             DebuggerMessage(RemoteDebugger::ContinueMessage) + DebuggerMessage(RemoteDebugger::ContinueMessage) +
             DebuggerMessage(RemoteDebugger::StepMessage) + DebuggerMessage(-2));
    return 0;
}
