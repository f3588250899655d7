/*
 * Exercises the FileSystem and Stream bindings by evaluating script expressions and comparing
 * their printed results, then checking the disk from C++ where a script's own answer is not
 * enough. Tests that write files or open them for writing lift the sandbox first; the others keep
 * it and check what it refuses. Refused and missing paths give the same failure values, which is
 * why many rows print the result together with the path returned after it. Streams a script opens
 * stay in Lua globals across calls until the script releases them.
 */
#include "BindingCaseTest.h"
#include "ZipBuilder.h"

#include "core/Object.h"
#include "platform/FileSystem.h"
#include "platform/Package.h"
#include "scripting/Sandbox.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace Tandrevel;

namespace
{

// FileSystem and Stream in a temporary working folder, in the sandbox unless a test lifts it.
class FileBindingTest : public BindingCaseTest
{
protected:
    // Reads through the standard library instead of the bindings, so a fault shared by the
    // script's writer and reader cannot hide itself. Binary mode keeps the carriage returns and
    // zero bytes. A file that cannot be opened gives an empty string, not a failure.
    std::string Bytes(const std::string& name) const
    {
        std::ifstream in(folder.Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST_F(FileBindingTest, PathsComeBackAfterTheResults)
{
    folder.Write("dir/a.txt", "abc");
    // Path functions return their result first and then each path they were given, so CopyFile
    // yields three values, while GetDir takes no path and yields one. Results that may be nil or
    // boolean go through tostring because table.concat accepts only strings and numbers.
    // ExtractExt cuts at the dot even when a slash follows, giving 'b/c', whereas StripExt leaves
    // 'a.b/c' alone. A missing file reports size -1, time 0 and type 0.
    ExpectValues({
        {"table.concat({FileSystem:ExtractExt('a.b/c')}, ' ')", "b/c a.b/c"},
        {"FileSystem:StripExt('a.b/c')", "a.b/c"},
        {"FileSystem:ExtractDir('name') == ''", "true"},
        {"FileSystem:StripAll('x/y/z.lua')", "z"},
        {"FileSystem:StripDir('x\\\\y.lua')", "y.lua"},
        {"table.concat({FileSystem:GetFileSize('dir/a.txt')}, ' ')", "3 dir/a.txt"},
        {"table.concat({FileSystem:GetFileSize('missing')}, ' ')", "-1 missing"},
        {"table.concat({FileSystem:GetFileTime('missing')}, ' ')", "0 missing"},
        {"FileSystem:GetFileTime('dir/a.txt') > 0", "true"},
        {"table.concat({FileSystem:GetFileType('missing')}, ' ')", "0 missing"},
        {"FileSystem:GetFileType('dir') == FileSystem.Dir", "true"},
        {"FileSystem:GetFileType('dir/a.txt', 0) == FileSystem.File", "true"},
        {"select('#', FileSystem:GetDir())", "1"},
        {"select('#', FileSystem:GetAppDataPath())", "1"},
        {"FileSystem:GetDir() == FileSystem:RealPath('.')", "true"},
        {"table.concat({tostring(FileSystem:ReadFile(''))}, ' ') .. '|' .. select(2, FileSystem:ReadFile(''))", "nil|"},
        {"select('#', FileSystem:CopyFile('dir/a.txt', 'b.txt'))", "3"},
        {"table.concat({tostring(FileSystem:CopyFile('dir/a.txt', 'b.txt')), select(2, "
         "FileSystem:CopyFile('dir/a.txt', 'b.txt'))}, ' ')",
         "false dir/a.txt b.txt"},
        {"FileSystem:CreateDir('made') or FileSystem:DeleteFile('dir/a.txt')", "false"},
        {"tostring(FileSystem:WriteFile('w.txt')) .. tostring(FileSystem:OpenFile('dir/a.txt'))", "nilnil"},
    });
    // A number is not converted to a boolean: the 1 given as the recursive flag is an error at
    // position 3, the receiver being 1.
    ExpectErrors({
        {"FileSystem:DeleteDir('x', 1)", Mismatch("DeleteDir", 3, "number", "boolean")},
        {"FileSystem:CopyFile('a')", Mismatch("CopyFile", 3, "[no object]", "string")},
        {"FileSystem.GetDir()", Mismatch("GetDir", 1, "[no object]", "FileSystem")},
    });
    // The sandbox refused every write; the file system is as it was.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("b.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("made")));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("w.txt")));
}

TEST_F(FileBindingTest, WritesOutsideTheSandboxAndHandedOutStreams)
{
    Sandbox::SetMode(false);
    // Each row builds on the folders left by the ones before, so their order matters. Without the
    // flag, CreateDir fails because 'a' and 'a/b' do not exist yet, and DeleteDir fails because
    // 'copy' is not empty. The rename row makes two calls: the first moves the file, the second
    // only shows that both paths come back even on failure.
    ExpectValues({
        {"FileSystem:CreateDir('a/b/c')", "false"},
        {"FileSystem:CreateDir('a/b/c', true)", "true"},
        {"FileSystem:CreateFile('a/f')", "true"},
        {"table.concat({tostring(FileSystem:RenameFile('a/f', 'a/g')), select(2, FileSystem:RenameFile('x', 'y'))}, "
         "' ')",
         "true x y"},
        {"FileSystem:CopyDir('a', 'copy')", "true"},
        {"FileSystem:GetFileType('copy/g')", "1"},
        {"FileSystem:DeleteDir('copy')", "false"},
        {"FileSystem:DeleteDir('copy', true)", "true"},
    });
    // A stream the script was handed is its own to release, once.
    Interpreter::ExecuteString("s = FileSystem:WriteFile('out.bin') s:WriteInt(7) s:Release()");
    // The explicit length is needed because the expected bytes contain zeros, at which a plain
    // literal would end.
    EXPECT_EQ(Bytes("out.bin"), std::string("\x07\0\0\0", 4));
    // The Lua variable still holds a value after the release, but it no longer stands for a
    // stream, so a second release is a script error.
    EXPECT_EQ(ErrorText("s:Release()"), "invalid 'self' in function 'Release'");
    Interpreter::ExecuteString("s = FileSystem:OpenFile('out.bin')");
    // A reference count of 1 shows that the script's reference is the only one, so its single
    // Release ends the stream.
    EXPECT_EQ(Eval("s:ReadInt() .. ' ' .. s:GetRefCount()"), "7 1");
    Interpreter::ExecuteString("s:Release()");
    EXPECT_EQ(ErrorText("return s:GetPos()"), "invalid 'self' in function 'GetPos'");
}

TEST_F(FileBindingTest, TypedWritesAndReadsRoundTripLittleEndian)
{
    Sandbox::SetMode(false);
    // The values are chosen to fall outside their types: integers wrap to the width written, so
    // 256 as one byte is 0 and -1 is 255, and 2.9 loses its fraction. The string writers return
    // the text they were given, collected in written.
    Interpreter::ExecuteString(
        "s = FileSystem:WriteFile('typed.bin') "
        "s:WriteUChar(256) s:WriteUChar(-1) s:WriteUShort(65536) s:WriteUShort(-1) s:WriteInt(2.9) "
        "s:WriteInt(-2) s:WriteFloat(0.1) s:WriteDouble(0.1) written = {s:WriteString('ab'), s:WriteLine('cd')} "
        "s:Release()");
    EXPECT_EQ(Eval("table.concat(written, ' ')"), "ab cd");
    // Fourteen bytes: two of one byte, two of two bytes and two of four, low byte first.
    std::string expected("\x00\xff\x00\x00\xff\xff\x02\x00\x00\x00\xfe\xff\xff\xff", 14);
    const float f = 0.1f;
    const double d = 0.1;
    // Copied from the host's own memory, so these bytes match the little-endian file only on a
    // little-endian machine.
    expected.append(reinterpret_cast<const char*>(&f), 4).append(reinterpret_cast<const char*>(&d), 8);
    // WriteString ends its text with a zero byte, WriteLine with a carriage return and line feed.
    expected.append("ab\0cd\r\n", 7);
    EXPECT_EQ(Bytes("typed.bin"), expected);
    // The same bytes are read with other signedness: the second 16-bit value, written as unsigned
    // -1, reads as -1 through ReadShort. The float prints as 0.10000000149012 because it is
    // widened to a double first. From offset 2 the bytes 00 00 ff ff make 0xffff0000, which
    // ReadUInt must return as 4294901760, not as a negative number.
    ExpectValues({
        {"(function() local s = FileSystem:ReadFile('typed.bin') local t = {s:ReadUChar(), s:ReadUChar(), "
         "s:ReadUShort(), s:ReadShort(), s:ReadInt(), s:ReadInt(), s:ReadFloat(), s:ReadDouble(), s:ReadString(), "
         "s:ReadLine(), tostring(s:EOF())} s:Release() return table.concat(t, ' ') end)()",
         "0 255 0 -1 2 -2 0.10000000149012 0.1 ab cd true"},
        {"(function() local s = FileSystem:ReadFile('typed.bin') s:Seek(2) local v = s:ReadUInt() s:Release() "
         "return v end)()",
         "4294901760"},
    });
    // The 64-bit reads: a box for the signed one, a number for the unsigned one; with fewer bytes
    // left than their width, 0 and the position kept.
    folder.Write("long.bin", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x01\x02\x03", 11));
    // After the eight bytes of the long, three remain: ReadInt needs four, so it returns 0 and
    // stays at 8, then ReadUShort takes 01 02 as 513 and moves to 10. In the second row the
    // unterminated ReadString stops at the end of the file with the one byte left.
    ExpectValues({
        {"(function() local s = FileSystem:ReadFile('long.bin') local long = tolua.type(s:ReadLong()) s:Seek(0) "
         "local t = {long, s:ReadULong(), s:ReadInt(), s:GetPos(), s:ReadUShort(), s:GetPos(), s:GetSize()} "
         "s:Release() return table.concat(t, ' ') end)()",
         "int64_t 1.844674407371e+19 0 8 513 10 11"},
        {"(function() local s = FileSystem:ReadFile('long.bin') s:Seek(8) local t = {s:ReadString(2), s:GetPos(), "
         "s:ReadString(), tostring(s:EOF())} s:Release() return #t[1] .. ' ' .. t[2] .. ' ' .. #t[3] .. ' ' .. "
         "t[4] end)()",
         "2 10 1 true"},
    });
    Interpreter::ExecuteString("s = FileSystem:ReadFile('long.bin')");
    // Calling through the Stream table with nil gets past method lookup, so the binding's own
    // check of its receiver is what answers.
    ExpectErrors({
        {"s:Seek()", Mismatch("Seek", 2, "[no object]", "number")},
        {"Stream.GetPos(nil)", "invalid 'self' in function 'GetPos'"},
        {"Stream.ReadInt(nil)", "invalid 'self' in function 'ReadInt'"},
    });
    Interpreter::ExecuteString("s:Release()");
}

TEST_F(FileBindingTest, ReadAndWriteRefuseMemoryBlocks)
{
    // With the sandbox lifted, the refusals below cannot come from it: they hold in either mode.
    Sandbox::SetMode(false);
    folder.Write("four.bin", "abcd");
    Interpreter::ExecuteString("s = FileSystem:OpenFile('four.bin') v = Vec3(1, 2, 3) holder = Vec2() "
                               "holder:SetUserData(v) light = holder:GetUserData()");
    const std::string refused = "A script cannot pass a memory block to Read or Write.";
    for (const char* buffer : {"light", "v", "nil", "s"})
        for (const char* entry : {"Read", "Write"})
        {
            std::string call = std::string("s:") + entry + "(" + buffer;
            // Any kind of buffer is refused once the size is not zero, even nil or the stream
            // itself; a size of 0 passes without an error whatever the buffer.
            EXPECT_EQ(ErrorText(call + ", 4)"), refused) << call;
            EXPECT_EQ(ErrorText(call + ", 0)"), "") << call;
        }
    // Nothing was read or written, and the vector is as it was.
    EXPECT_EQ(Eval("s:GetPos() .. ' ' .. s:GetSize() .. ' ' .. v:ToString()"), "0 4 1.000000, 2.000000, 3.000000");
    EXPECT_EQ(Bytes("four.bin"), "abcd");
    Interpreter::ExecuteString("s:Release()");
}

TEST_F(FileBindingTest, PackageEntriesReadAsMemoryStreams)
{
    // Eight bytes: 2a 00 00 00 reads as the integer 42, then 'xyz' and its zero byte as a string,
    // which leaves the stream exactly at its end.
    ZipBuilder().Add("data/entry.bin", std::string("\x2a\0\0\0xyz\0", 8)).Write(folder.Path("game.zip"));
    std::unique_ptr<Package, Object::Releaser> package(Package::Load("game.zip"));
    ASSERT_TRUE(package);
    // No such file exists in the folder on disk, so both rows can only be answered from the loaded
    // archive. The sandbox stays on and does not block them.
    ExpectValues({
        {"(function() local s = FileSystem:ReadFile('data/entry.bin') local t = {tolua.type(s), s:GetSize(), "
         "s:ReadInt(), s:ReadString(), tostring(s:EOF())} s:Release() return table.concat(t, ' ') end)()",
         "Stream 8 42 xyz true"},
        {"FileSystem:GetFileType('data/entry.bin')", "1"},
    });
}

TEST_F(FileBindingTest, TheSandboxRefusesReadsOutsideAsMissingPaths)
{
    folder.Write("inside/file.txt", "in");
    std::filesystem::create_directory_symlink("/etc", folder.Path("out"));
    // Four ways out: an absolute path, a link that looks inside by its text, a path that enters
    // the folder by name and climbs out again, and the bare parent. The third would pass a check
    // that only compared the start of the path.
    const std::string outside[] = {"/etc/hostname", "out/hostname", "../" + std::filesystem::path(folder.Path()).filename().string() + "/../x", ".."};
    for (const std::string& path : outside)
    {
        const std::string p = "'" + path + "'";
        // These are the values a missing path gives, so a script cannot tell a refused file from
        // an absent one. The path comes back as written, not resolved.
        ExpectValues({
            {"table.concat({tostring(FileSystem:ReadFile(" + p + ")), select(2, FileSystem:ReadFile(" + p + "))}, ' ')",
             "nil " + path},
            {"tostring(FileSystem:OpenFile(" + p + "))", "nil"},
            {"table.concat({FileSystem:GetFileSize(" + p + ")}, ' ')", "-1 " + path},
            {"table.concat({FileSystem:GetFileType(" + p + ")}, ' ')", "0 " + path},
            {"table.concat({FileSystem:GetFileTime(" + p + ")}, ' ')", "0 " + path},
            {"table.concat({FileSystem:CasedPath(" + p + ")}, ' ')", " " + path},
            {"table.concat({tostring(FileSystem:SetDir(" + p + ")), select(2, FileSystem:SetDir(" + p + "))}, ' ')",
             "false " + path},
        });
        // A refused SetDir must leave the process where it was, or the relative paths of later
        // rounds would start from another folder.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder.Path())) << path;
    }
    // Counterpart to the refusals: the same functions still answer for paths inside, so the loop
    // above did not pass merely because everything fails.
    ExpectValues({
        {"FileSystem:GetFileSize('inside/file.txt')", "2"},
        {"FileSystem:GetFileType('inside')", "2"},
        {"FileSystem:GetFileTime('inside/file.txt') > 0", "true"},
        {"FileSystem:CasedPath('INSIDE/file.txt') ~= ''", "true"},
        {"(function() local s = FileSystem:ReadFile('inside/file.txt') local n = s:GetSize() s:Release() return n "
         "end)()",
         "2"},
    });
    // The text-only entries look at nothing.
    EXPECT_EQ(Eval("FileSystem:StripAll('/etc/hostname') .. FileSystem:ExtractDir('/etc/hostname')"), "hostname/etc");
}

TEST_F(FileBindingTest, MovingTheWorkingFolderMovesNeitherTheSandboxNorItsWayBack)
{
    folder.Write("sub/file.txt", "in");
    std::filesystem::create_directory_symlink("/etc", folder.Path("out"));
    const std::string inside = folder.Path("sub/file.txt");
    // Both paths are absolute, so the answer does not depend on the working folder. '2 -1' means
    // the inside file is readable and the outside one is refused.
    auto reads = [&]
    {
        return Eval("FileSystem:GetFileSize('" + inside + "') .. ' ' .. FileSystem:GetFileSize('/etc/hostname')");
    };
    for (const char* away : {"/", "..", "out"})
    {
        EXPECT_EQ(Eval(std::string("FileSystem:SetDir('") + away + "')"), "false") << away;
        EXPECT_EQ(reads(), "2 -1") << away;
    }
    // Into a subfolder and back: neither narrows nor widens what scripts read.
    EXPECT_EQ(Eval("FileSystem:SetDir('sub')"), "true");
    EXPECT_EQ(reads(), "2 -1");
    // From 'sub' this path climbs one level and returns. It is allowed because it ends inside the
    // original folder, though it leaves the current one.
    EXPECT_EQ(Eval("FileSystem:GetFileSize('../sub/file.txt')"), "2");
    EXPECT_EQ(Eval("FileSystem:SetDir('..')"), "true");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder.Path()));
    // The same call succeeded from 'sub' and fails here: the limit is the folder the test started
    // in, not whichever folder is current.
    EXPECT_EQ(Eval("FileSystem:SetDir('..')"), "false");
    EXPECT_EQ(reads(), "2 -1");
}
