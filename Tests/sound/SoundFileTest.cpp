/*
 * Writes WAV files with known contents, loads them through Sound::Load, and checks the samples,
 * the format fields, the printed lines and the mix heard at the listener. Tests build files with
 * WavWriter or run sox, save them in the fixture's folder, and read the engine's messages back
 * through PrintCapture. Unless loaded quietly, a file the reader refuses gives null and four
 * lines: loading, reason, failure, deletion. Loops that reuse one file name load unmanaged, so the
 * cache cannot hand back an earlier file. Sounds and sources are reference counted, so a test
 * releases what it loads or creates.
 */
#include "SoundFixture.h"

#include "EngineError.h"
#include "Mutator.h"
#include "PrintCapture.h"
#include "RunTool.h"
#include "core/Bank.h"
#include "sound/OpenALSound.h"
#include "sound/Source.h"

#include <AL/al.h>
#include <cstring>

using namespace Tandrevel;

namespace
{

class SoundFileTest : public SoundFixture
{
protected:
    // The length comes from the data, not from a terminator, so zero bytes stay in the string and
    // samples compare byte for byte. The sound must have data: after Reset, or a CreateNew load of
    // a missing file, the pointer is null.
    std::string Bytes(Sound* sound)
    {
        return std::string(sound->data->buffer, size_t(sound->data->GetSize()));
    }

    // The mix of the sound played once at the listener.
    std::vector<float> Heard(Sound* sound, int32_t frames)
    {
        // The source is released after the frames are rendered, since the mix needs its voice
        // playing. The result interleaves left and right, two floats a frame, for a mono sound as
        // well.
        Source* source = Source::Create();
        source->SetSound(sound);
        source->Play();
        std::vector<float> mix = driver->Render(frames);
        source->Release();
        return mix;
    }
};

TEST_F(SoundFileTest, LoadsGoThroughTheCache)
{
    PrintCapture lines;
    EXPECT_EQ(Sound::Load(""), nullptr);
    EXPECT_TRUE(lines.lines.empty());

    // Byte 0x80 is the midpoint of unsigned 8-bit PCM, so this is 80 samples of silence.
    WavWriter::Pcm(1, 8000, 8, std::string(80, '\x80')).Save(folder.Path("hit.wav"));
    std::string path = folder.Path("hit.wav");
    Sound* first = Sound::Load(path);
    // The cache matches the path whatever its case: HIT.WAV gives the same object with one more
    // reference, and the single loading line keeps the spelling of the first load.
    Sound* again = Sound::Load(folder.Path("HIT.WAV"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Loading sound \"" + path + "...\""});
    // An unmanaged load makes its own object although the path is cached, and releasing it leaves
    // the cached sound alive.
    Sound* loose = Sound::Load(path, Asset::Unmanaged);
    EXPECT_NE(loose, first);
    loose->Release();
    again->Release();
    lines.lines.clear();
    first->Release();
    // The second of the two releases deletes the sound and drops it from the cache. The next load
    // therefore adds a loading line to this deletion line, which makes two.
    EXPECT_EQ(lines.lines, std::vector<std::string>{"Deleting sound \"" + path + "\""});
    first = Sound::Load(path);
    EXPECT_EQ(lines.lines.size(), 2u); // read again
    first->Release();

    lines.lines.clear();
    std::string missing = folder.Path("missing.wav");
    EXPECT_EQ(Sound::Load(missing), nullptr);
    // The sound made for the attempt is deleted with an empty path, so the last line names no
    // file.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading sound \"" + missing + "...\"",
                                                     "Error: Failed to load sound \"" + missing + "\"",
                                                     "Deleting sound \"\""}));
    // CreateNew turns the same failure into a cached sound without data. The plain load after it
    // finds that object instead of failing, so there are two references to release.
    Sound* empty = Sound::Load(missing, Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(Sound::Load(missing), empty);
    empty->Release();
    empty->Release();

    // A Workshop item's file is never found here, but the cache keys by the item.
    Sound* item = Sound::Load("Sound/item.wav", Asset::CreateNew, 123);
    EXPECT_EQ(Sound::Load("Sound/item.wav", Asset::CreateNew, 123), item);
    EXPECT_EQ(item->GetRefCount(), 2);
    item->Release();
    item->Release();

    lines.lines.clear();
    // The file left the cache with its last release, so it is read again here. The quiet sound is
    // released before the check, which thus covers the deletion line as well as those of loading
    // and failing.
    Sound* quiet = Sound::Load(path, Asset::LoadQuiet);
    EXPECT_EQ(Sound::Load(missing, Asset::LoadQuiet), nullptr);
    quiet->Release();
    EXPECT_TRUE(lines.lines.empty());
}

TEST_F(SoundFileTest, TheReaderTakesWhatItCanTrust)
{
    // 44100 frames of two channels and two bytes make 176400 bytes, one second of sound; the AL
    // buffer is checked against that size below.
    const std::string stereo = WavWriter::Samples(44100, 2, 16);
    auto pcm = [](int32_t channels, int32_t rate, int32_t bits, const std::string& samples)
    { return WavWriter::Pcm(channels, rate, bits, samples); };
    // The file is taken by value, so a change made for one case stays in that case.
    auto with = [](WavWriter file, auto change)
    {
        change(file);
        return file;
    };
    // The text is seven bytes, and RIFF pads an odd chunk to an even size. The second chunk leaves
    // the pad out, so the reader has to find the next chunk header with or without it.
    WavWriter::Chunk list{"LIST", "INFOabc"};
    WavWriter::Chunk unpadded{"LIST", "INFOabc", -1, false};
    const std::string mono8 = WavWriter::Samples(4000, 1, 8);
    struct Loads
    {
        const char* name;
        WavWriter file;
        std::string samples;
        float length;
    };
    // The fourth argument of Format adds bytes to the 16-byte fmt: 2 gives 18 and 24 gives 40.
    // With two data chunks the later one wins, as the first one's two bytes are not among the
    // expected samples. In the last case three bytes at 8000 Hz last 3/8000 of a second, so the
    // pad after them must not count as a sample.
    const Loads loads[] = {
        {"16-bit stereo", pcm(2, 44100, 16, stereo), stereo, 1.0f},
        {"8-bit mono", pcm(1, 8000, 8, mono8), mono8, 0.5f},
        {"18-byte fmt",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.chunks[0] = WavWriter::Format(1, 8000, 8, 2); }),
         mono8, 0.5f},
        {"40-byte fmt",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.chunks[0] = WavWriter::Format(1, 8000, 8, 24); }),
         mono8, 0.5f},
        {"LIST before fmt",
         with(pcm(1, 8000, 8, mono8), [&](WavWriter& f) { f.chunks.insert(f.chunks.begin(), list); }), mono8,
         0.5f},
        {"odd LIST with its pad",
         with(pcm(1, 8000, 8, mono8), [&](WavWriter& f) { f.chunks.insert(f.chunks.begin() + 1, list); }),
         mono8, 0.5f},
        {"odd LIST without a pad",
         with(pcm(1, 8000, 8, mono8), [&](WavWriter& f) { f.chunks.insert(f.chunks.begin() + 1, unpadded); }),
         mono8, 0.5f},
        {"two data chunks",
         with(pcm(1, 8000, 8, "\x01\x02"), [&](WavWriter& f) { f.chunks.push_back(WavWriter::Data(mono8)); }),
         mono8, 0.5f},
        {"a final pad byte", pcm(1, 8000, 8, "\x01\x02\x03"), "\x01\x02\x03", 3.0f / 8000},
    };
    for (const Loads& c : loads)
    {
        PrintCapture lines;
        Sound* sound = Load("good.wav", c.file);
        ASSERT_NE(sound, nullptr) << c.name;
        // The one line is the loading line, so a load that succeeds but prints a complaint fails
        // here.
        EXPECT_EQ(lines.lines.size(), 1u) << c.name;
        EXPECT_EQ(Bytes(sound), c.samples) << c.name;
        EXPECT_FLOAT_EQ(sound->GetLength(), c.length) << c.name;
        sound->Release();
    }

    // The buffer holds what the file said.
    Sound* sound = Load("stereo.wav", pcm(2, 44100, 16, stereo));
    ALint value[4] = {};
    // AL calls act on the current context, so the driver is selected before the buffer is queried.
    // The cast needs the sound to be an OpenALSound, the type that holds the AL buffer.
    driver->Select();
    for (auto [query, index] : {std::pair{AL_FREQUENCY, 0}, {AL_BITS, 1}, {AL_CHANNELS, 2}, {AL_SIZE, 3}})
        alGetBufferi(static_cast<OpenALSound*>(sound)->buffer, query, &value[index]);
    EXPECT_EQ(std::vector<ALint>(value, value + 4), (std::vector<ALint>{44100, 16, 2, 176400}));
    sound->Release();

    // This prefix doubles as a marker in the table: the loop adds the path and closing quote to a
    // case that holds it, and compares other lines as they stand.
    const std::string corrupt = "Error: Sound file is corrupt \"";
    struct Fails
    {
        const char* name;
        std::string bytes;
        std::string line;
    };
    // These 12 bytes are the RIFF tag, the size and the WAVE tag, with no chunk after them.
    const std::string header = pcm(1, 8000, 8, "").Bytes().substr(0, 12);
    // Samples start at byte 44 (12 of header, 24 of fmt, 8 of data header), so a size of
    // 0x7FFFFFF0 puts their end past the largest signed 32-bit int, and 0xFFFFFFF0 reads as -16.
    // Six bytes at four a frame are one and a half frames. In the last case two bytes are a whole
    // mono frame but half a frame under the stereo fmt that follows, so the frame check has to use
    // the later fmt.
    const Fails fails[] = {
        {"bad RIFF", with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.riff = "RIFX"; }).Bytes(),
         "Error: Unrecognized tag."},
        {"bad WAVE", with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.wave = "WAVF"; }).Bytes(),
         "Error: Unrecognized tag."},
        {"0 channels", pcm(0, 8000, 8, mono8).Bytes(), "Error: Unsupported number of channels 0."},
        {"24 bits", pcm(1, 8000, 24, mono8).Bytes(), "Error: Unsupported bit rate 24."},
        {"header alone", header, "Error: No data chunk found."},
        {"fmt under 16 bytes",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.chunks[0].body.resize(14); }).Bytes(), corrupt},
        {"fmt past the end",
         with(pcm(1, 8000, 8, ""),
              [](WavWriter& f)
              {
                  f.chunks = {WavWriter::Format(1, 8000, 8)};
                  // The chunk claims 100 bytes while its body has 16, and no chunk follows it.
                  f.chunks[0].size = 100;
              })
             .Bytes(),
         corrupt},
        {"rate 0", pcm(1, 0, 8, mono8).Bytes(), corrupt},
        {"rate 2^31", pcm(1, int32_t(0x80000000u), 8, mono8).Bytes(), corrupt},
        {"data before fmt",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { std::swap(f.chunks[0], f.chunks[1]); }).Bytes(),
         corrupt},
        {"data past the end",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.chunks[1].size = 0x7FFFFFF0; }).Bytes(), corrupt},
        {"data negative as an int",
         with(pcm(1, 8000, 8, mono8), [](WavWriter& f) { f.chunks[1].size = 0xFFFFFFF0u; }).Bytes(), corrupt},
        {"part of a frame", pcm(2, 8000, 16, "\x01\x02\x03\x04\x05\x06").Bytes(), corrupt},
        {"stereo frames under a later mono fmt",
         with(pcm(1, 8000, 16, "\x01\x02"),
              [](WavWriter& f) { f.chunks.push_back(WavWriter::Format(2, 8000, 16)); })
             .Bytes(),
         corrupt},
    };
    for (const Fails& c : fails)
    {
        folder.Write("bad.wav", c.bytes);
        std::string path = folder.Path("bad.wav");
        PrintCapture lines;
        EXPECT_EQ(Sound::Load(path, Asset::Unmanaged), nullptr) << c.name;
        std::string line = c.line == corrupt ? corrupt + path + "\"." : c.line;
        // The whole list is compared, so a file refused with two reasons, or with none, fails the
        // test.
        EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading sound \"" + path + "...\"", line,
                                                         "Error: Failed to load sound \"" + path + "\"",
                                                         "Deleting sound \"\""}))
            << c.name;
    }
    // The lengths run from an empty file to the full 12-byte header, so the reader may not assume
    // that even the first tag is there.
    for (size_t size = 0; size <= 12; ++size)
    {
        folder.Write("short.wav", header.substr(0, size));
        EXPECT_EQ(Sound::Load(folder.Path("short.wav"), Asset::Unmanaged | Asset::LoadQuiet), nullptr)
            << size;
    }
}

// Only PCM samples load, plain or in the extensible format: an 8- or 16-bit file of another
// encoding would play as noise, so it is refused with a line that names its format tag. A file
// of other channels or bits keeps the line of those, whatever its tag.
TEST_F(SoundFileTest, OnlyPcmSamplesLoad)
{
    // 441 frames at 44100 Hz last 0.01 s, and 800 at 8000 Hz last 0.1 s.
    const std::string stereo16 = WavWriter::Samples(441, 2, 16);
    const std::string mono8 = WavWriter::Samples(800, 1, 8);
    auto file = [](WavWriter::Chunk format, const std::string& samples)
    {
        WavWriter writer;
        writer.chunks = {std::move(format), WavWriter::Data(samples)};
        return writer;
    };
    auto resized = [](WavWriter::Chunk format, size_t size)
    {
        format.body.resize(size);
        return format;
    };
    // The extensible fmt is 40 bytes, with the sub-format GUID in bytes 24 to 39. The format code
    // is in the first two of these, so changing the last byte keeps the PCM code but makes another
    // GUID. A reader that compared the code alone would accept it.
    WavWriter::Chunk foreigntail = WavWriter::Extensible(1, 8000, 8);
    foreigntail.body[39] = '\x72';
    struct Loads
    {
        const char* name;
        WavWriter file;
        std::string samples;
        int32_t format;
        float length;
    };
    const Loads loads[] = {
        {"extensible 16-bit stereo", file(WavWriter::Extensible(2, 44100, 16), stereo16), stereo16,
         Sound::Stereo16, 0.01f},
        {"extensible 8-bit mono", file(WavWriter::Extensible(1, 8000, 8), mono8), mono8, Sound::Mono8, 0.1f},
        {"PCM with an 18-byte fmt", file(WavWriter::Format(1, 8000, 8, 2), mono8), mono8, Sound::Mono8, 0.1f},
    };
    for (const Loads& c : loads)
    {
        Sound* sound = Load("pcm.wav", c.file);
        ASSERT_NE(sound, nullptr) << c.name;
        EXPECT_EQ(Bytes(sound), c.samples) << c.name;
        EXPECT_EQ(sound->format, c.format) << c.name;
        EXPECT_FLOAT_EQ(sound->GetLength(), c.length) << c.name;
        sound->Release();
    }

    const std::string refused = "Error: Unsupported format tag ";
    struct Fails
    {
        const char* name;
        WavWriter file;
        std::string line;
    };
    // The last argument of Format is the tag, and 0xFFFE is 65534, the extensible one. That tag
    // needs the full 40-byte chunk: 18 and 39 bytes are refused for lacking the sub-format, while
    // 40 load in the table above. The last three cases have a foreign tag too, yet the bits or
    // channels are reported, which fixes the order of the checks.
    const Fails fails[] = {
        {"8-bit mu-law", file(WavWriter::Format(1, 8000, 8, 2, 7), mono8), refused + "7."},
        {"8-bit A-law", file(WavWriter::Format(2, 8000, 8, 2, 6), mono8), refused + "6."},
        {"16-bit tag 0", file(WavWriter::Format(1, 8000, 16, 0, 0), stereo16), refused + "0."},
        {"extensible float sub-format", file(WavWriter::Extensible(2, 44100, 16, 3), stereo16),
         refused + "65534 (extensible) with a sub-format other than PCM."},
        {"extensible mu-law sub-format", file(WavWriter::Extensible(1, 8000, 8, 7), mono8),
         refused + "65534 (extensible) with a sub-format other than PCM."},
        {"extensible PCM code on another GUID", file(foreigntail, mono8),
         refused + "65534 (extensible) with a sub-format other than PCM."},
        {"extensible of 18 bytes", file(WavWriter::Format(1, 8000, 8, 2, 0xFFFE), mono8),
         refused + "65534 (extensible) without its sub-format."},
        {"extensible one byte short", file(resized(WavWriter::Extensible(1, 8000, 8), 39), mono8),
         refused + "65534 (extensible) without its sub-format."},
        {"32-bit float", file(WavWriter::Format(1, 8000, 32, 2, 3), mono8),
         "Error: Unsupported bit rate 32."},
        {"4-bit IMA ADPCM", file(WavWriter::Format(1, 8000, 4, 2, 0x11), mono8),
         "Error: Unsupported bit rate 4."},
        {"3-channel mu-law", file(WavWriter::Format(3, 8000, 8, 2, 7), mono8),
         "Error: Unsupported number of channels 3."},
    };
    for (const Fails& c : fails)
    {
        c.file.Save(folder.Path("refused.wav"));
        std::string path = folder.Path("refused.wav");
        PrintCapture lines;
        EXPECT_EQ(Sound::Load(path, Asset::Unmanaged), nullptr) << c.name;
        EXPECT_EQ(lines.lines, (std::vector<std::string>{"Loading sound \"" + path + "...\"", c.line,
                                                         "Error: Failed to load sound \"" + path + "\"",
                                                         "Deleting sound \"\""}))
            << c.name;
    }
}

// Files written by another tool: the engine reads the samples sox wrote, and plays them.
TEST_F(SoundFileTest, FilesFromSoxReadAsSoxWroteThem)
{
    struct Case
    {
        const char* name;
        std::string options;
        std::string length;
        std::string line; // "" when the file loads
    };
    // A length ending in s counts samples, and the others are seconds: 4000s at 8000 Hz is half a
    // second. 101 one-byte samples make an odd data chunk, as sox itself writes it.
    const Case cases[] = {
        {"stereo 16-bit", "-r 44100 -c 2 -b 16", "0.05", ""},
        {"mono 16-bit", "-r 44100 -c 1 -b 16", "0.05", ""},
        {"mono 8-bit at 8000 Hz", "-r 8000 -c 1 -b 8", "4000s", ""},
        {"stereo 8-bit at 11025 Hz", "-r 11025 -c 2 -b 8", "0.05", ""},
        {"an odd count of 8-bit samples", "-r 8000 -c 1 -b 8", "101s", ""},
        {"A-law", "-r 8000 -c 1 -e a-law", "0.05", "Error: Unsupported format tag 6."},
        {"mu-law", "-r 8000 -c 1 -e mu-law", "0.05", "Error: Unsupported format tag 7."},
        {"24-bit", "-r 44100 -c 2 -b 24", "0.01", "Error: Unsupported bit rate 24."},
        {"32-bit float", "-r 44100 -c 1 -e floating-point -b 32", "0.01", "Error: Unsupported bit rate 32."},
        {"6 channels", "-r 44100 -c 6 -b 16", "0.01", "Error: Unsupported number of channels 6."},
    };
    for (const Case& c : cases)
    {
        std::string path = folder.Path("sox.wav");
        std::string output;
        // With -n sox reads no input file, and -R keeps its noise the same from run to run, so a
        // failure can be repeated.
        ASSERT_EQ(RunTool(std::string(SOX) + " -R -n " + c.options + " " + path + " synth " + c.length +
                              " whitenoise vol 0.5",
                          output),
                  0)
            << c.name << output;
        PrintCapture lines;
        Sound* sound = Sound::Load(path, Asset::Unmanaged);
        if (!c.line.empty())
        {
            EXPECT_EQ(sound, nullptr) << c.name;
            // Index 0 is the loading line and index 1 the reason; the assertion stops the test
            // before a missing reason is read.
            ASSERT_GE(lines.lines.size(), 2u) << c.name;
            EXPECT_EQ(lines.lines[1], c.line) << c.name;
            continue;
        }
        ASSERT_NE(sound, nullptr) << c.name;
        std::string raw, info;
        // Sox turns its own file into headerless samples, a second reading to compare with the
        // engine's. Its messages are discarded.
        RunTool(std::string(SOX) + " " + path + " -t raw - 2>/dev/null", raw);
        EXPECT_EQ(Bytes(sound), raw) << c.name;
        for (auto [option, value] : {std::pair<std::string, int32_t>{"-c", sound->channels},
                                     {"-r", sound->frequency},
                                     {"-b", sound->bits}})
        {
            // Sox prints the one header field asked for, and stoi ignores the line break after the
            // number.
            RunTool(std::string(SOX) + " --i " + option + " " + path, info);
            EXPECT_EQ(std::stoi(info), value) << c.name << option;
        }
        RunTool(std::string(SOX) + " --i -D " + path, info);
        EXPECT_NEAR(std::stod(info), sound->GetLength(), 1e-6) << c.name;
        // This is the rate of the loopback mix, so nothing is resampled and frame i of the mix is
        // frame i of the file. The cases that load at this rate are 16-bit, hence two bytes a
        // sample: 0.05 s of stereo is 8820 bytes, and 8820 / 4 gives 2205 frames.
        if (sound->frequency == 44100)
        {
            int32_t frames = int32_t(raw.size()) / (2 * sound->channels);
            std::vector<float> mix = Heard(sound, frames);
            std::vector<int16_t> samples(raw.size() / 2);
            std::memcpy(samples.data(), raw.data(), raw.size());
            // A mono sound reaches both sides with a gain that the test measures instead of
            // assuming. It is the left mix over the first sample that is not zero, which avoids a
            // division by zero; the remaining frames and the right side must then agree with it.
            // For stereo it stays 0 and is not used.
            float scale = 0;
            for (int32_t i = 0; i < frames && scale == 0; ++i)
                if (sound->channels == 1 && samples[size_t(i)] != 0)
                    scale = mix[size_t(i) * 2] / (samples[size_t(i)] / 32768.0f);
            for (int32_t i = 0; i < frames; ++i)
                for (int side = 0; side < 2; ++side)
                {
                    float expected = sound->channels == 2 ? samples[size_t(i) * 2 + size_t(side)] / 32768.0f
                                                          : scale * (samples[size_t(i)] / 32768.0f);
                    // Stereo must match exactly, since a 16-bit value over 32768 has an exact
                    // float. Mono allows 1e-6 for rounding in the measured gain.
                    ASSERT_NEAR(mix[size_t(i) * 2 + size_t(side)], expected, sound->channels == 2 ? 0 : 1e-6)
                        << c.name << " frame " << i;
                }
        }
        sound->Release();
    }
}

TEST_F(SoundFileTest, CopiesPlayTheSameSamples)
{
    const std::string samples = WavWriter::Samples(441, 2, 16);
    Sound* sound = Load("copied.wav", WavWriter::Pcm(2, 44100, 16, samples));
    auto* copy = static_cast<Sound*>(sound->Copy());
    EXPECT_EQ(copy->GetPath(), "");
    EXPECT_EQ(Bytes(copy), samples);
    EXPECT_EQ(copy->GetLength(), sound->GetLength());
    std::vector<float> original = Heard(sound, 441);
    // Two silent mixes would also be equal, so the original must be heard before the copy is
    // compared with it.
    EXPECT_GT(Peak(original, 0), 0.0f);
    EXPECT_EQ(Heard(copy, 441), original);
    copy->Release();
    // Reset drops the data, and copying a sound without data must give another one without data.
    sound->Reset();
    copy = static_cast<Sound*>(sound->Copy());
    EXPECT_EQ(copy->data, nullptr);
    copy->Release();
    sound->Release();
}

// A playing voice holds the buffer a sound is about to delete: the voice lets go of it and ends.
TEST_F(SoundFileTest, ASoundDeletesItsBufferUnderAPlayingVoice)
{
    const char* changes[] = {"Reset", "Reload", "SetSound"};
    for (const char* change : changes)
    {
        Sound* sound = Tone(1.0);
        Source* source = Source::Create();
        source->SetSound(sound);
        // Looping keeps the voice from running out by itself, so the Stopped state below comes
        // from the loss of its buffer.
        source->SetLoopMode(true);
        source->Play();
        EXPECT_GT(Peak(driver->Render(64), 0), 0.0f) << change;
        // For SetSound the test gives up its own reference first, so clearing the source's sound
        // deletes it within that call. The pointer is dead from then on, which is why the final
        // release is skipped in this case.
        bool replaced = std::string(change) == "SetSound";
        if (replaced)
            sound->Release(); // the source holds the last reference
        PrintCapture lines;
        // An empty string means nothing was raised. Reload reads the file again, yet the voice is
        // expected to end there as well instead of going on with the new samples.
        EXPECT_EQ(EngineError(
                      [&]
                      {
                          if (std::string(change) == "Reset")
                              sound->Reset();
                          else if (replaced)
                              source->SetSound(nullptr);
                          else
                              sound->Reload(0);
                      }),
                  "")
            << change;
        driver->Render(64);
        driver->Update();
        EXPECT_EQ(source->GetState(), Source::Stopped) << change;
        EXPECT_EQ(driver->CountActiveChannels(), 0) << change;
        source->Release();
        if (!replaced)
            sound->Release();
        // Searching back from position 0 matches at the start of the line alone, so loading and
        // deletion lines may appear but no error.
        for (const std::string& line : lines.lines)
            EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << change << line;
    }
}

// Hostile bytes: seeded mutations and truncations of valid files load or fail with the reader's
// lines, and nothing raises.
TEST_F(SoundFileTest, MutatedFilesLoadOrFailCleanly)
{
    const std::string seeds[] = {
        WavWriter::Pcm(2, 44100, 16, WavWriter::Samples(64, 2, 16)).Bytes(),
        WavWriter::Pcm(1, 8000, 8, WavWriter::Samples(33, 1, 8)).Bytes(),
        []
        {
            WavWriter file = WavWriter::Pcm(1, 11025, 16, WavWriter::Samples(20, 1, 16));
            file.chunks.insert(file.chunks.begin(), WavWriter::Chunk{"LIST", "INFOabc"});
            // The LIST chunk inserted above moved fmt from index 0 to index 1, so this replacement
            // depends on coming after it.
            file.chunks[1] = WavWriter::Format(1, 11025, 16, 2);
            return file.Bytes();
        }(),
    };
    // The fixed seed makes the run repeatable, so an index printed on failure leads to the same
    // file next time.
    Mutator mutator(30);
    std::string path = folder.Path("mutated.wav");
    for (int i = 0; i < 20000; ++i)
    {
        folder.Write("mutated.wav", mutator.Mutate(seeds[size_t(i) % std::size(seeds)]));
        PrintCapture lines;
        Sound* sound = nullptr;
        ASSERT_EQ(EngineError([&] { sound = Sound::Load(path, Asset::Unmanaged); }), "") << i;
        if (sound)
        {
            EXPECT_EQ(lines.lines.size(), 1u) << i;
            sound->Release();
            continue;
        }
        // The four lines are loading, reason, failure and deletion, and the count is asserted
        // because the reason is read by index. Reasons are matched by their beginnings, since
        // mutated numbers or the path may complete them.
        ASSERT_EQ(lines.lines.size(), 4u) << i;
        EXPECT_TRUE(
            StartsWithOneOf(lines.lines[1], {"Error: Unrecognized tag.", "Error: Unsupported ",
                                             "Error: No data chunk found.", "Error: Sound file is corrupt"}))
            << i << lines.lines[1];
    }
}

} // namespace
