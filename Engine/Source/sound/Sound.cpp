#include "sound/Sound.h"

#include "core/Bank.h"
#include "core/String.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/System.h"
#include "sound/OpenALSound.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace Tandrevel
{

namespace
{

// Chunk tags as little-endian int32.
constexpr int32_t Tag(const char (&text)[5])
{
    return int32_t(uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
                   uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24);
}

constexpr int32_t RiffTag = Tag("RIFF");
constexpr int32_t WaveTag = Tag("WAVE");
constexpr int32_t FormatTag = Tag("fmt ");
constexpr int32_t DataTag = Tag("data");
constexpr int64_t FormatSize = 16;
// The format tags whose samples are stored as plain PCM: PCM itself, and the extensible format
// when its sub-format GUID (after 24 bytes of the chunk, 40 in all) is PCM's.
constexpr int32_t PcmFormatTag = 1;
constexpr int32_t ExtensibleFormatTag = 0xFFFE;
constexpr int64_t ExtensibleFormatSize = 40;
constexpr uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The stream's bytes from a position on, read as they are.
class Chunks
{
public:
    explicit Chunks(Stream* stream) : stream(stream), size(stream->GetSize()) {}

    int64_t Left() { return size - stream->GetPos(); }
    int64_t Position() { return stream->GetPos(); }
    void Seek(int64_t position) { stream->Seek(int32_t(std::min(position, size))); }
    // The four bytes at the position, without moving, when they are a printable tag.
    bool TagFollows()
    {
        if (Left() < 4)
            return false;
        int64_t at = Position();
        uint8_t bytes[4];
        stream->Read(bytes, 4);
        Seek(at);
        for (uint8_t byte : bytes)
            if (byte < 0x20 || byte > 0x7E)
                return false;
        return true;
    }
    uint8_t PeekByte()
    {
        int64_t at = Position();
        uint8_t byte = stream->ReadUChar();
        Seek(at);
        return byte;
    }

    Stream* stream;
    int64_t size;
};

// Which of the format constants the bits and channels give; 0 for none.
int32_t FormatOf(int32_t bits, int32_t channels)
{
    if (channels != 1 && channels != 2)
        return 0;
    if (bits == 8)
        return channels == 1 ? Sound::Mono8 : Sound::Stereo8;
    if (bits == 16)
        return channels == 1 ? Sound::Mono16 : Sound::Stereo16;
    return 0;
}

// The line that refuses a "fmt " chunk whose samples are not PCM (companded, compressed or
// float samples of 8 or 16 bits would play as noise), or "" for PCM. The stream stands after the
// chunk's first 16 bytes, and all size bytes of it are there.
std::string NonPcmFormatLine(int32_t tag, int64_t size, Stream* stream)
{
    if (tag == PcmFormatTag)
        return "";
    const std::string refused = "Error: Unsupported format tag " + String(tag);
    if (tag != ExtensibleFormatTag)
        return refused + ".";
    if (size < ExtensibleFormatSize)
        return refused + " (extensible) without its sub-format.";
    // The extra size, the valid bits per sample and the channel mask come first.
    stream->ReadUShort();
    stream->ReadUShort();
    stream->ReadUInt();
    uint8_t subformat[16];
    stream->Read(subformat, 16);
    if (std::equal(subformat, subformat + 16, PcmSubFormat))
        return "";
    return refused + " (extensible) with a sub-format other than PCM.";
}

} // namespace

Sound* Sound::Load(const std::string& path, int32_t flags, uint64_t workshopitem)
{
    if (path.empty())
        return nullptr;
    SoundDriver* sounddriver = SoundDriver::GetCurrent();
    std::string working = workshopitem != 0 ? path : FileSystem::RealPath(path);
    if (workshopitem == 0 && FileSystem::GetFileType(path) == 0)
        FileSystem::FindWorkshopFile(working, workshopitem);
    std::string key = String::Lower(working);
    bool cached = sounddriver && !(flags & Unmanaged);
    if (cached)
        if (Sound* found = sounddriver->FindCached<Sound>(key, workshopitem))
        {
            found->AddRef();
            return found;
        }
    bool silent = flags & LoadQuiet;
    if (!silent)
        System::Print("Loading sound \"" + working + "...\"");
    Sound* sound = sounddriver ? sounddriver->CreateSound() : new OpenALSound(nullptr);
    if (!sound)
        return nullptr;
    sound->workshopitem = workshopitem;
    sound->path = working;
    sound->quiet = silent;
    bool loaded;
    try
    {
        loaded = sound->Reload(flags);
    }
    catch (...)
    {
        sound->path.clear();
        sound->Release();
        throw;
    }
    if (loaded || (flags & CreateNew))
    {
        if (cached)
            sounddriver->AddAsset(sound, key);
        return sound;
    }
    if (!silent)
        System::Print("Error: Failed to load sound \"" + working + "\"");
    sound->path.clear();
    sound->Release();
    return nullptr;
}

Sound::~Sound() noexcept(false)
{
    if (!quiet)
        System::Print("Deleting sound \"" + path + "\"");
    if (data)
        data->Release();
    data = nullptr;
}

std::string Sound::GetClassName()
{
    return "Sound";
}

SoundDriver* Sound::GetDriver()
{
    return static_cast<SoundDriver*>(driver);
}

bool Sound::Reload(int32_t flags)
{
    Reset();
    Stream* stream = FileSystem::ReadAssetFile(path, workshopitem);
    if (!stream)
        return false;
    bool read = Read(stream, quiet || (flags & LoadQuiet));
    stream->Release();
    return read && Upload();
}

bool Sound::Read(Stream* stream, bool silent)
{
    auto fail = [&](const std::string& line)
    {
        if (!silent)
            System::Print(line);
        return false;
    };
    auto corrupt = [&] { return fail("Error: Sound file is corrupt \"" + path + "\"."); };
    Chunks file(stream);
    if (file.Left() < 4 || stream->ReadInt() != RiffTag)
        return fail("Error: Unrecognized tag.");
    if (file.Left() >= 4)
        stream->ReadUInt();
    if (file.Left() < 4 || stream->ReadInt() != WaveTag)
        return fail("Error: Unrecognized tag.");

    // The chunks' claims are only claims: each is checked against the bytes that are there
    // before anything is read, sized or divided by.
    int32_t newchannels = 0, newbits = 0, newformat = 0;
    int64_t newfrequency = 0;
    bool formatread = false;
    std::unique_ptr<Bank, Object::Releaser> samples;
    // Fewer than 8 bytes cannot hold a chunk header: a final pad byte ends the walk.
    while (file.Left() >= 8)
    {
        int32_t tag = stream->ReadInt();
        int64_t size = stream->ReadUInt();
        int64_t body = file.Position();
        if (tag == FormatTag)
        {
            if (size < FormatSize || size > file.Left())
                return corrupt();
            int32_t encoding = stream->ReadUShort();
            int32_t count = stream->ReadShort();
            int64_t rate = stream->ReadUInt();
            stream->ReadUInt();
            stream->ReadShort();
            int32_t depth = stream->ReadShort();
            if (rate == 0 || rate > std::numeric_limits<int32_t>::max())
                return corrupt();
            if (count != 1 && count != 2)
                return fail("Error: Unsupported number of channels " + String(count) + ".");
            newformat = FormatOf(depth, count);
            if (newformat == 0)
                return fail("Error: Unsupported bit rate " + String(depth) + ".");
            // After the channels and bits, so that a file of other channels or bits keeps its line.
            const std::string refusal = NonPcmFormatLine(encoding, size, stream);
            if (!refusal.empty())
                return fail(refusal);
            newchannels = count;
            newbits = depth;
            newfrequency = rate;
            formatread = true;
        }
        else if (tag == DataTag)
        {
            if (!formatread || size > file.Left())
                return corrupt();
            samples.reset(Bank::Create(int32_t(size)));
            if (size > 0)
                stream->Read(samples->buffer, int32_t(size));
        }
        file.Seek(body + size);
        // Standard files pad an odd-sized chunk to an even size; files written without the pad
        // go on right after the chunk. A zero byte followed by a tag tells the two apart.
        if ((size & 1) != 0 && file.Left() >= 5 && file.PeekByte() == 0)
        {
            file.Seek(file.Position() + 1);
            if (!file.TagFollows())
                file.Seek(file.Position() - 1);
        }
    }
    if (!samples)
        return fail("Error: No data chunk found.");
    int64_t framebytes = int64_t(newbits / 8) * newchannels;
    if (samples->GetSize() % framebytes != 0)
        return corrupt();
    data = samples.release();
    channels = newchannels;
    bits = newbits;
    format = newformat;
    frequency = int32_t(newfrequency);
    length = float(data->GetSize()) / float(framebytes * newfrequency);
    return true;
}

void Sound::Reset()
{
    if (data)
        data->Release();
    data = nullptr;
}

Asset* Sound::Copy()
{
    SoundDriver* sounddriver = GetDriver();
    Sound* copy = sounddriver ? sounddriver->CreateSound() : new OpenALSound(nullptr);
    if (!copy)
        return nullptr;
    copy->length = length;
    copy->channels = channels;
    copy->format = format;
    copy->frequency = frequency;
    copy->bits = bits;
    if (!data)
        return copy;
    try
    {
        copy->data = data->Copy();
        copy->Upload();
    }
    catch (...)
    {
        copy->Release();
        throw;
    }
    return copy;
}

float Sound::GetLength()
{
    return length;
}

void Sound::Play()
{
    // Without a driver the source could never end.
    SoundDriver* sounddriver = GetDriver();
    if (!sounddriver)
        return;
    Source* source = sounddriver->CreateSource();
    source->releasewhendone = true;
    try
    {
        source->SetSound(this);
        source->Play();
    }
    catch (...)
    {
        source->Release();
        throw;
    }
}

bool Sound::Upload()
{
    return true;
}

} // namespace Tandrevel
