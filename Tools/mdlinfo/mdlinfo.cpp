// mdlinfo: prints the chunk tree of a model file through the engine's own chunk reader (id, kind,
// child count, data size and each kind's decoded fields), or the record tree of an entity stream
// (".ser": each record's class, position and box, its surfaces and children), then loads the file
// with the engine on a graphics driver without GL and prints the loaded skeleton (bones by index)
// and sequences (names and lengths); with --skin, the skin matrices of the root's first surface,
// row by row, once the model is posed at the frame of the sequence (0 by default). Exit code 0 when
// it loads, 1 with the engine's lines otherwise, 2 when the file cannot be read or the options are
// wrong.
//
//   mdlinfo FILE [--skin FRAME[,SEQUENCE]]
#include "TestGraphicsDriver.h"
#include "assets/Chunk.h"
#include "assets/Model.h"
#include "assets/Surface.h"
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "scene/Asset.h"
#include "scene/Bone.h"
#include "scene/Entity.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tandrevel;

namespace
{

const char* KindName(int32_t id)
{
    switch (id)
    {
    case 1:
        return "header";
    case 2:
    case 3:
        return "node";
    case 4:
        return "bone";
    case 5:
        return "vertex array";
    case 6:
        return "indices";
    case 7:
        return "properties";
    case 8:
        return "animation";
    case 10:
        return "surface";
    default:
        return "unknown";
    }
}

// The chunk's leading int32 values, as many as its data holds up to count.
std::string Ints(Stream* stream, const Chunk& chunk, int32_t count)
{
    std::string text;
    stream->Seek(chunk.dataposition);
    for (int32_t i = 0; i < count && (i + 1) * 4 <= chunk.datasize; ++i)
        text.append(" ").append(std::to_string(stream->ReadInt()));
    return text;
}

// A zero-ended string at the stream's position inside the chunk, or "(unended)".
std::string Text(Stream* stream, const Chunk& chunk)
{
    std::string text;
    while (stream->GetPos() < chunk.DataEnd())
    {
        char byte = char(stream->ReadUChar());
        if (byte == 0)
            return "\"" + text + "\"";
        text += byte;
    }
    return "(unended)";
}

std::string Fields(Stream* stream, const Chunk& chunk, int32_t version)
{
    switch (chunk.id)
    {
    case 1:
        return " version" + Ints(stream, chunk, 1);
    case 2:
    case 3:
    case 4:
    {
        if (chunk.datasize < 64)
            return " (short matrix)";
        stream->Seek(chunk.dataposition);
        float m[16];
        for (float& value : m)
            value = stream->ReadFloat();
        char text[256];
        std::snprintf(text, sizeof text, " position %g,%g,%g colour %g,%g,%g,%g", m[12], m[13], m[14],
                      1 - m[3], 1 - m[7], 1 - m[11], m[15]);
        if (chunk.id != 4)
            return text;
        if (chunk.datasize < 68)
            return text + std::string(" (no index)");
        return text + std::string(" index ") + std::to_string(stream->ReadInt());
    }
    case 5:
        return " count, kind, type, elements" + Ints(stream, chunk, 4);
    case 6:
        return " count, unused, type" + Ints(stream, chunk, 3);
    case 7:
    {
        std::string text = " pairs" + Ints(stream, chunk, 1);
        stream->Seek(chunk.dataposition + 4);
        // Every zero-ended string inside the data, keys and values in turn.
        std::string piece;
        for (int64_t at = chunk.dataposition + 4; at < chunk.DataEnd(); ++at)
        {
            char byte = char(stream->ReadUChar());
            if (byte == 0)
            {
                text.append(" \"").append(piece).append("\"");
                piece.clear();
            }
            else
                piece += byte;
        }
        return text;
    }
    case 8:
    {
        std::string text = " frames" + Ints(stream, chunk, 1);
        if (version < 2 || chunk.datasize < 4)
            return text;
        stream->Seek(chunk.dataposition);
        const int64_t frames = stream->ReadInt();
        if (frames < 0 || 4 + frames * 64 >= chunk.datasize)
            return text + " (no name)";
        stream->Seek(int32_t(chunk.dataposition + 4 + frames * 64));
        return text + " name " + Text(stream, chunk);
    }
    default:
        return "";
    }
}

void Print(Stream* stream, const Chunk& chunk, int32_t depth, int32_t version)
{
    // The chunk the reader stopped at may claim bytes the file does not hold: only its header then.
    bool inside = chunk.datasize >= 0 && chunk.DataEnd() <= stream->GetSize();
    std::printf("%*s%d %s: %d children, %d bytes%s\n", depth * 2, "", chunk.id, KindName(chunk.id),
                chunk.childcount, chunk.datasize,
                inside ? Fields(stream, chunk, version).c_str() : " (beyond the file)");
    for (const Chunk* child : chunk.children)
        Print(stream, *child, depth + 1, version);
}

const char* ClassName(int32_t code)
{
    switch (code)
    {
    case Object::PivotClass:
        return "pivot";
    case Object::ModelClass:
        return "model";
    case Object::CameraClass:
        return "camera";
    default:
        return "unknown";
    }
}

// One record of an entity stream with its surfaces and children, as far as the stream holds them
// in the engine's rules; false where it breaks one (the line then says which).
bool PrintRecord(Stream* stream, int32_t depth)
{
    const int indent = depth * 2;
    if (depth >= Entity::MaxDepth)
    {
        std::printf("%*s(nested deeper than %d)\n", indent, "", Entity::MaxDepth);
        return false;
    }
    if (!Entity::StreamCountFits(stream, 1, Entity::StreamRecordBytes))
    {
        std::printf("%*s(truncated record)\n", indent, "");
        return false;
    }
    const int32_t code = stream->ReadInt();
    Mat4 matrix;
    AABB box;
    const bool finite = Entity::ReadStreamTransform(stream, matrix, box);
    const Vec3 position = matrix.GetTranslation();
    std::printf("%*s%d %s: position %g,%g,%g box %g,%g,%g to %g,%g,%g%s\n", indent, "", code, ClassName(code),
                position.x, position.y, position.z, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y,
                box.max.z, finite ? "" : " (not finite)");
    if (!finite || code < Object::PivotClass || code > Object::CameraClass)
        return false;
    if (code != Object::ModelClass)
        return true;
    // A count, and that many of the smallest items fit the bytes left.
    const auto count = [stream, indent](const char* what, int64_t itembytes)
    {
        const int32_t n = Entity::StreamCountFits(stream, 1, 4) ? stream->ReadInt() : -1;
        if (Entity::StreamCountFits(stream, n, itembytes))
            return n;
        std::printf("%*s(%s count %d does not fit)\n", indent + 2, "", what, n);
        return -1;
    };
    const int32_t surfaces = count("surface", Surface::MinimumStreamBytes);
    if (surfaces < 0)
        return false;
    for (int32_t i = 0; i < surfaces; ++i)
    {
        const int32_t start = stream->GetPos();
        const int32_t arrays = Entity::StreamCountFits(stream, 1, 4) ? stream->ReadInt() : 0;
        stream->Seek(start);
        const std::string error = Surface::CheckStream(stream);
        std::printf("%*ssurface %d: %d arrays, %d bytes%s\n", indent + 2, "", i, arrays,
                    stream->GetPos() - start, error.empty() ? "" : (" (" + error + ")").c_str());
        if (!error.empty())
            return false;
    }
    const int32_t children = count("child", Entity::StreamRecordBytes);
    if (children < 0)
        return false;
    for (int32_t i = 0; i < children; ++i)
        if (!PrintRecord(stream, depth + 1))
            return false;
    return true;
}

// An entity stream's head and record tree.
void PrintStream(Stream* stream)
{
    if (!Entity::StreamCountFits(stream, 2, 4))
    {
        std::printf("record tree: corrupt\n");
        return;
    }
    const int32_t head = stream->ReadInt();
    const int32_t version = stream->ReadInt();
    std::printf("head %d version %d\n", head, version);
    if (!PrintRecord(stream, 0))
        std::printf("record tree: corrupt\n");
}

// The skeleton by bone index and the sequences with their names and recorded lengths.
void PrintAnimation(Model* model)
{
    for (size_t i = 0; i < model->bones.size(); ++i)
    {
        if (Bone* bone = model->bones[i])
            std::printf("bone %zu: \"%s\"\n", i, bone->GetKeyValue("name").c_str());
        else
            std::printf("bone %zu: none\n", i);
    }
    for (int32_t i = 0; i < model->CountAnimations(); ++i)
    {
        const size_t at = size_t(i);
        const std::string name =
            at < model->animationsequencenames.size() ? model->animationsequencenames[at] : "";
        std::printf("sequence %d \"%s\": %d frames\n", i, name.c_str(), model->GetAnimationLength(i));
    }
}

// The skin matrices of the root's first surface at a frame of a sequence, by bone index.
void PrintSkin(Model* model, double frame, int32_t sequence)
{
    if (model->surfaces.empty())
        return;
    model->SetAnimationFrame(frame, 1.0f, sequence);
    model->surfaces[0]->UpdateSkinMatrices(model, false);
    for (size_t i = 0; i * 16 < model->bonematrices.size(); ++i)
    {
        std::printf("skin %zu:", i);
        for (size_t k = 0; k < 16; ++k)
            std::printf(" %g", model->bonematrices[i * 16 + k]);
        std::printf("\n");
    }
}

// The chunk tree; a tree that failed part-way is printed as far as it was read.
void PrintChunks(Stream* stream)
{
    Chunk root;
    bool whole = stream->GetSize() >= Chunk::HeaderSize && root.Read(stream);
    if (stream->GetSize() >= Chunk::HeaderSize)
    {
        int32_t version = 0;
        if (root.id == 1 && root.datasize >= 4 && root.DataEnd() <= stream->GetSize())
        {
            stream->Seek(root.dataposition);
            version = stream->ReadInt();
        }
        Print(stream, root, 0, version);
    }
    if (!whole)
        std::printf("chunk tree: corrupt\n");
}

} // namespace

int main(int argc, char** argv)
{
    const bool skin = argc == 4 && std::string(argv[2]) == "--skin";
    if (argc != 2 && !skin)
    {
        std::fprintf(stderr, "usage: mdlinfo FILE [--skin FRAME[,SEQUENCE]]\n");
        return 2;
    }
    double frame = 0;
    int32_t sequence = 0;
    if (skin)
    {
        std::vector<std::string> parts = String::Split(argv[3], ",");
        frame = parts.empty() ? 0.0 : String::Float(parts[0]);
        sequence = parts.size() > 1 ? String::Int(parts[1]) : 0;
    }
    Stream* stream = FileSystem::ReadFile(argv[1]);
    if (!stream)
    {
        std::fprintf(stderr, "mdlinfo: cannot read %s\n", argv[1]);
        return 2;
    }
    if (String::Lower(FileSystem::ExtractExt(argv[1])) == "ser")
        PrintStream(stream);
    else
        PrintChunks(stream);
    stream->Release();

    TestGraphicsDriver* driver = new TestGraphicsDriver;
    int result = 1;
    try
    {
        if (Model* model = Model::Load(argv[1], Asset::Unmanaged))
        {
            result = 0;
            PrintAnimation(model);
            if (skin)
                PrintSkin(model, frame, sequence);
            model->Release();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    driver->Release();
    return result;
}
