#pragma once

// Small hand-made files that make JUCE's WAV and AIFF readers hang, spin or allocate gigabytes, or
// its MP3 reader write past its arrays, built byte by byte, and a watchdog that turns a hang into
// a failure.
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hostile
{
using Bytes = juce::MemoryBlock;

inline Bytes text (const char* s) { return Bytes (s, std::strlen (s)); }

inline Bytes le (std::initializer_list<juce::uint32> words, int bytesEach = 4)
{
    juce::MemoryOutputStream out;
    for (auto w : words)
        for (int i = 0; i < bytesEach; ++i)
            out.writeByte ((char) ((w >> (8 * i)) & 0xff));
    return out.getMemoryBlock();
}

inline Bytes be (std::initializer_list<juce::uint32> words, int bytesEach = 4)
{
    juce::MemoryOutputStream out;
    for (auto w : words)
        for (int i = bytesEach; --i >= 0;)
            out.writeByte ((char) ((w >> (8 * i)) & 0xff));
    return out.getMemoryBlock();
}

inline Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.append (p.getData(), p.getSize());
    return out;
}

inline Bytes zeros (size_t n) { Bytes b (n, true); return b; }

// A chunk whose length field says `declared` (its real size when negative), padded to even.
inline Bytes wavChunk (const char* id, const Bytes& body, juce::int64 declared = -1)
{
    auto out = cat ({ text (id), le ({ (juce::uint32) (declared < 0 ? (juce::int64) body.getSize() : declared) }), body });
    if (declared < 0 && (body.getSize() & 1) != 0)
        out.append ("", 1);
    return out;
}

inline Bytes aiffChunk (const char* id, const Bytes& body, juce::int64 declared = -1)
{
    auto out = cat ({ text (id), be ({ (juce::uint32) (declared < 0 ? (juce::int64) body.getSize() : declared) }), body });
    if (declared < 0 && (body.getSize() & 1) != 0)
        out.append ("", 1);
    return out;
}

inline Bytes fmtChunk (int channels, juce::uint32 rate, int bits)
{
    const auto frame = (juce::uint32) (channels * bits / 8);
    return wavChunk ("fmt ", cat ({ le ({ 1, (juce::uint32) channels }, 2), le ({ rate, rate * frame }),
                                    le ({ frame, (juce::uint32) bits }, 2) }));
}

inline Bytes wav (std::initializer_list<Bytes> chunks)
{
    Bytes body = cat ({ text ("WAVE") });
    for (const auto& c : chunks)
        body.append (c.getData(), c.getSize());
    return cat ({ text ("RIFF"), le ({ (juce::uint32) body.getSize() }), body });
}

inline Bytes le64 (juce::uint64 v) { return le ({ (juce::uint32) v, (juce::uint32) (v >> 32) }); }

// An RF64 file: the RIFF size field holds the placeholder 0xffffffff, and the ds64 chunk first
// gives the 64-bit RIFF size (by default the real one), data size, a sample count of 0 and the
// table of other chunks' sizes. The chunks' own size fields are as given.
inline Bytes rf64 (std::initializer_list<Bytes> chunks, juce::uint64 dataSize, std::optional<juce::uint64> riffSize = {},
                   std::initializer_list<Bytes> table = {})
{
    Bytes rest;
    for (const auto& c : chunks)
        rest.append (c.getData(), c.getSize());
    Bytes tableBytes;
    for (const auto& t : table)
        tableBytes.append (t.getData(), t.getSize());
    const auto ds64Size = 8 + 28 + tableBytes.getSize();
    const auto riff = riffSize.value_or (4 + ds64Size + rest.getSize());
    const auto ds64 = wavChunk ("ds64", cat ({ le64 (riff), le64 (dataSize), le64 (0), le ({ (juce::uint32) table.size() }), tableBytes }));
    return cat ({ text ("RF64"), le ({ 0xffffffffu }), text ("WAVE"), ds64, rest });
}

// A mono 16-bit WAV at 44.1 kHz with `frames` frames of a ramp, plus the extra chunks.
inline Bytes smallWav (std::initializer_list<Bytes> extra = {}, int frames = 64)
{
    juce::MemoryOutputStream samples;
    for (int i = 0; i < frames; ++i)
        samples.writeShort ((short) ((i * 997) % 20000 - 10000));
    Bytes body = cat ({ text ("WAVE"), fmtChunk (1, 44100, 16) });
    for (const auto& c : extra)
        body.append (c.getData(), c.getSize());
    const auto data = wavChunk ("data", samples.getMemoryBlock());
    body.append (data.getData(), data.getSize());
    return cat ({ text ("RIFF"), le ({ (juce::uint32) body.getSize() }), body });
}

// A take of `frames` frames of stereo noise at 44.1 kHz in 16 or 24-bit samples, as RF64 the way
// a recorder writes it (the data chunk's own size the placeholder 0xffffffff, the real one in ds64)
// or as a plain WAV, with the chunks in `metadata` between its format and its audio.
inline Bytes noiseTake (bool asRf64, int bits, int frames = 44100, const Bytes& metadata = {})
{
    juce::MemoryOutputStream samples;
    juce::Random random (7);
    for (int i = 0; i < frames * 2; ++i)
    {
        const int v = random.nextInt ({ -0x600000, 0x600000 });
        for (int b = bits == 24 ? 0 : 1; b < 3; ++b)
            samples.writeByte ((char) ((v >> (8 * b)) & 0xff));
    }
    const auto data = samples.getMemoryBlock();
    if (asRf64)
        return rf64 ({ fmtChunk (2, 44100, bits), metadata, wavChunk ("data", data, 0xffffffffu) }, data.getSize());
    return wav ({ fmtChunk (2, 44100, bits), metadata, wavChunk ("data", data) });
}

// A take cut short, as a recording copied in part leaves it: it opens with the whole frames it
// still holds, whatever its header says.
struct CutShortTake
{
    const char* name;
    const char* fileName;
    Bytes whole;
    int framesLeft;

    Bytes bytes() const
    {
        auto b = whole;
        b.setSize (b.getSize() - 1000);
        return b;
    }
};

// An RF64 file whose ds64 RIFF and data sizes both say `size`.
inline Bytes withDs64Sizes (Bytes rf64File, juce::uint64 size)
{
    auto* ds64 = static_cast<juce::uint8*> (rf64File.getData()) + 20;
    for (int i = 0; i < 16; ++i)
        ds64[i] = (juce::uint8) (size >> (8 * (i % 8)));
    return rf64File;
}

inline std::vector<CutShortTake> cutShortTakes()
{
    return {
        { "WAV cut 1000 bytes short", "cut.wav", noiseTake (false, 16), 44100 - 250 },
        // Its ds64 sizes reach past the end of the file, as the data chunk's size does in a RIFF.
        { "RF64 cut 1000 bytes short", "cut64.wav", noiseTake (true, 16), 44100 - 250 },
        { "24-bit RF64 cut 1000 bytes short, inside a frame", "cut64-24.wav", noiseTake (true, 24), 44100 - 167 },
        // Far beyond any file, yet still clear of the overflow: the reader seeks there and stops.
        { "RF64 whose ds64 sizes say 2^62, cut 1000 bytes short", "cut64-far.wav",
          withDs64Sizes (noiseTake (true, 16), 1ull << 62), 44100 - 250 },
    };
}

// 80-bit extended 44100.
inline Bytes aiffRate() { return cat ({ be ({ 0x400e }, 2), be ({ 0xac440000, 0 }) }); }

inline Bytes commChunk (int channels, juce::uint32 frames, int bits)
{
    return aiffChunk ("COMM", cat ({ be ({ (juce::uint32) channels }, 2), be ({ frames }), be ({ (juce::uint32) bits }, 2), aiffRate() }));
}

// A form of the given type ("AIFF" or "AIFC") holding the chunks as given.
inline Bytes aiffForm (const char* type, const std::vector<Bytes>& chunks)
{
    Bytes body = text (type);
    for (const auto& c : chunks)
        body.append (c.getData(), c.getSize());
    return cat ({ text ("FORM"), be ({ (juce::uint32) body.getSize() }), body });
}

// Sound data of `bytes` zero bytes, with no offset and no block size.
inline Bytes soundChunk (size_t bytes) { return aiffChunk ("SSND", cat ({ be ({ 0, 0 }), zeros (bytes) })); }

inline Bytes smallAiff (std::initializer_list<Bytes> extra = {}, int frames = 64, int bits = 16)
{
    std::vector<Bytes> chunks { commChunk (1, (juce::uint32) frames, bits) };
    chunks.insert (chunks.end(), extra);
    chunks.push_back (soundChunk ((size_t) frames * 2));
    return aiffForm ("AIFF", chunks);
}

// A second of noise written by one of JUCE's own writers.
inline Bytes encoded (juce::AudioFormat& format, int frames = 44100, int channels = 2, int bits = 16,
                      const juce::StringPairArray& metadata = {})
{
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (3);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, random.nextFloat() * 0.8f - 0.4f);
    juce::MemoryBlock block;
    {
        auto* out = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, 44100.0, (unsigned) channels, bits, metadata, 0));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return block;
}

// A second of FLAC whose STREAMINFO claims 2^36 - 1 frames.
inline Bytes lyingFlac()
{
    juce::FlacAudioFormat flac;
    auto bytes = encoded (flac);
    if (bytes.getSize() > 42)
    {
        auto* info = static_cast<juce::uint8*> (bytes.getData());
        info[21] |= 0x0f;
        info[22] = info[23] = info[24] = info[25] = 0xff;
    }
    return bytes;
}

// A tenth of a second of FLAC whose STREAMINFO declares `rate`, `channels` and `frames`: a file
// that declares far more audio than it holds.
inline Bytes declaringFlac (juce::uint32 rate, int channels, juce::uint64 frames)
{
    juce::FlacAudioFormat flac;
    auto bytes = encoded (flac, 4410, channels);
    if (bytes.getSize() > 42)
    {
        // 20 bits of rate, 3 of channels - 1, 5 of bits - 1 (16), 36 of frames.
        auto* info = static_cast<juce::uint8*> (bytes.getData()) + 18;
        info[0] = (juce::uint8) (rate >> 12);
        info[1] = (juce::uint8) (rate >> 4);
        info[2] = (juce::uint8) ((rate & 0xf) << 4 | (juce::uint32) (channels - 1) << 1);
        info[3] = (juce::uint8) (0xf0 | ((frames >> 32) & 0xf));
        for (int i = 0; i < 4; ++i)
            info[4 + i] = (juce::uint8) (frames >> (24 - 8 * i));
    }
    return bytes;
}

// MPEG-1 layer III frames at 44.1 kHz, written field by field. A granule's side information as
// the format has it (long blocks unless windowSwitching), for one channel.
struct Mp3Granule
{
    juce::uint32 part23 = 0, bigValues = 0, globalGain = 210, scalefacCompress = 0;
    bool windowSwitching = false;
    juce::uint32 blockType = 0, tables[3] { 0, 0, 0 }, region0 = 0, region1 = 0;
};

struct Mp3Frame
{
    int bitrateIndex = 9;  // 128 kbit/s: 417 bytes, 418 with padding
    int mode = 3;          // 3 mono, 1 joint stereo, 0 stereo
    int modeExt = 0;       // joint stereo: 2 mid/side, 1 intensity
    int padding = 0;
    juce::uint32 mainDataBegin = 0;
    Mp3Granule granules[2]; // both channels of a granule share these
    Bytes mainData;         // the rest of the frame is zeros
};

inline Bytes mp3Frame (const Mp3Frame& f)
{
    static const int kbits[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    const int length = kbits[f.bitrateIndex] * 144000 / 44100 + f.padding;
    const int channels = f.mode == 3 ? 1 : 2;

    std::vector<juce::uint8> bits;
    const auto put = [&bits] (juce::uint32 value, int count)
    {
        for (int i = count; --i >= 0;)
            bits.push_back ((juce::uint8) ((value >> i) & 1));
    };
    put (0xfffb, 16); // sync, MPEG-1, layer III, no CRC
    put ((juce::uint32) f.bitrateIndex, 4);
    put (0, 2);       // 44.1 kHz
    put ((juce::uint32) f.padding, 1);
    put (0, 1);
    put ((juce::uint32) f.mode, 2);
    put ((juce::uint32) f.modeExt, 2);
    put (0, 4);
    put (f.mainDataBegin, 9);
    put (0, channels == 1 ? 5 : 3);
    put (0, 4 * channels);
    for (const auto& g : f.granules)
        for (int ch = 0; ch < channels; ++ch)
        {
            put (g.part23, 12);
            put (g.bigValues, 9);
            put (g.globalGain, 8);
            put (g.scalefacCompress, 4);
            put (g.windowSwitching ? 1 : 0, 1);
            if (g.windowSwitching)
            {
                put (g.blockType, 2);
                put (0, 1);
                put (g.tables[0], 5);
                put (g.tables[1], 5);
                put (0, 9);
            }
            else
            {
                for (auto t : g.tables)
                    put (t, 5);
                put (g.region0, 4);
                put (g.region1, 3);
            }
            put (0, 3);
        }

    Bytes out ((size_t) length, true);
    auto* data = static_cast<juce::uint8*> (out.getData());
    for (size_t i = 0; i < bits.size(); ++i)
        data[i / 8] |= (juce::uint8) (bits[i] << (7 - i % 8));
    std::memcpy (data + bits.size() / 8, f.mainData.getData(),
                 std::min (f.mainData.getSize(), (size_t) length - bits.size() / 8));
    return out;
}

// One spectral line per granule and channel: table 1 codes the pair (1, 0) as 01 and its sign as
// 0, so each takes three bits (010 010 ...), `reach` bytes into the main data. Heard as a quiet
// tone, not as silence.
inline Mp3Frame toneFrame (int mode = 3, int reach = 0)
{
    Mp3Frame f;
    f.mode = mode;
    for (auto& g : f.granules)
    {
        g.part23 = 3;
        g.bigValues = 1;
        g.tables[0] = 1;
    }
    f.mainData = cat ({ zeros ((size_t) reach), Bytes (mode == 3 ? "\x48" : "\x49\x20", mode == 3 ? 1 : 2) });
    return f;
}

// Sized once: MemoryBlock::append grows the block to exactly its new size, and where the allocator
// cannot grow it in place (a sanitizer's never does) a million appends copy the block a million times.
inline Bytes repeated (const Bytes& unit, int times)
{
    Bytes out (unit.getSize() * (size_t) juce::jmax (0, times));
    for (int i = 0; i < times; ++i)
        out.copyFrom (unit.getData(), (int) (unit.getSize() * (size_t) i), unit.getSize());
    return out;
}

// An ID3v2.3 tag around `body`, its size field saying `declared` when that is not negative.
inline Bytes id3Tag (const Bytes& body, juce::int64 declared = -1)
{
    const auto n = (juce::uint32) (declared < 0 ? (juce::int64) body.getSize() : declared);
    const juce::uint8 head[] { 'I', 'D', '3', 3, 0, 0, (juce::uint8) ((n >> 21) & 0x7f), (juce::uint8) ((n >> 14) & 0x7f),
                               (juce::uint8) ((n >> 7) & 0x7f), (juce::uint8) (n & 0x7f) };
    return cat ({ Bytes (head, sizeof head), body });
}

// A Xing frame (silent, as encoders write it before the audio) claiming `frames` frames.
inline Bytes xingFrame (juce::uint32 frames)
{
    Mp3Frame f;
    f.mainData = cat ({ text ("Xing"), be ({ 1, frames }) });
    return mp3Frame (f);
}

// A second of a quiet tone as a plain MP3 file: an ID3 tag, a Xing frame, the audio frames and an
// ID3v1 tag.
inline Bytes plainMp3()
{
    return cat ({ id3Tag (cat ({ text ("TIT2"), be ({ 5 }), zeros (2), zeros (1), text ("loop") })), xingFrame (40),
                  repeated (mp3Frame (toneFrame()), 40), text ("TAG"), zeros (125) });
}

// A file too large to build in memory: `head`, then `holeBytes` of zeros that the file system
// keeps as a hole (they cost neither disk nor memory), then `tail`.
struct SparseCase
{
    const char* name;
    const char* fileName;
    Bytes head;
    juce::int64 holeBytes;
    Bytes tail;

    juce::int64 size() const { return (juce::int64) head.getSize() + holeBytes + (juce::int64) tail.getSize(); }

    bool writeTo (const juce::File& file) const
    {
        if (file.exists() && ! file.deleteFile())
            return false;
        juce::FileOutputStream out (file);
        // Moving past the end and cutting the file there leaves the hole.
        return out.openedOk() && out.write (head.getData(), head.getSize())
               && out.setPosition ((juce::int64) head.getSize() + holeBytes) && out.truncate().wasOk()
               && out.write (tail.getData(), tail.getSize());
    }
};

// A WAV or AIFF file with a metadata chunk `id` of `declared` bytes, whose body starts with `start`
// and is zeros after it, between the format chunk and 64 frames of sample data; the RIFF or FORM
// size is the file's real one.
inline SparseCase sparseFile (const char* name, const char* fileName, bool aiff, const char* id, const Bytes& start,
                              juce::uint32 declared)
{
    const auto size = [aiff] (size_t n) { return aiff ? be ({ (juce::uint32) n }) : le ({ (juce::uint32) n }); };
    const auto format = aiff ? commChunk (1, 64, 16) : fmtChunk (1, 44100, 16);
    const auto samples = aiff ? aiffChunk ("SSND", cat ({ be ({ 0, 0 }), zeros (128) })) : wavChunk ("data", zeros (128));
    const auto padded = (juce::int64) declared + (declared & 1);
    return { name, fileName,
             cat ({ text (aiff ? "FORM" : "RIFF"), size (4 + format.getSize() + 8 + (size_t) padded + samples.getSize()),
                    text (aiff ? "AIFF" : "WAVE"), format, text (id), size (declared), start }),
             padded - (juce::int64) start.getSize(), samples };
}

// Metadata chunks of gigabytes, which the readers read whole into memory and turn into strings.
// Each costs gigabytes wherever it is read whole, and from 2 GiB on the WAV reader's conversion
// takes a negative length and reads on past its buffer to the first zero byte.
inline std::vector<SparseCase> refusedSparseFiles()
{
    constexpr juce::uint32 twoGiB = 0x80000000u;
    return {
        sparseFile ("axml of almost 2 GiB", "axml2g.wav", false, "axml", text ("<ebuCoreMain/>"), twoGiB - 2),
        sparseFile ("iXML of almost 4 GiB", "ixml4g.wav", false, "iXML", text ("<BWFXML/>"), 0xfffff000u),
        sparseFile ("Trkn of 2 GiB", "trkn2g.wav", false, "Trkn", text ("<LOOPINFO/>"), twoGiB + 1),
        sparseFile ("bext of 2 GiB", "bext2g.wav", false, "bext", text ("loop"), twoGiB),
        sparseFile ("LIST/INFO item of 2 GiB", "info2g.wav", false, "LIST",
                    cat ({ text ("INFOINAM"), le ({ twoGiB - 12 }), text ("loop") }), twoGiB),
        // The AIFF reader opens no file of 2 GiB or more.
        sparseFile ("AIFF comment chunk of almost 2 GiB", "comt2g.aiff", true, "COMT", be ({ 0 }, 2), twoGiB - 0x10000),
    };
}

// An attribute value of a million "&lt;": JUCE's parser copies the value decoded so far for every
// reference it appends, so this one costs it about 5e11 bytes of copying, tens of seconds.
inline std::string referenceRunValue (const char* name)
{
    std::string run = std::string (name) + "=\"";
    run.reserve (run.size() + 4000001);
    for (int i = 0; i < 1000000; ++i)
        run += "&lt;";
    return run + "\"";
}

// A WAV whose axml or iXML chunk holds such a value, 4 MB, well inside the metadata limit.
inline Bytes referenceRunWav (const char* chunkId)
{
    const auto xml = "<ebuCoreMain " + referenceRunValue ("a") + "/>";
    return smallWav ({ wavChunk (chunkId, Bytes (xml.data(), xml.size())) });
}

// n copies of s, one after another.
inline std::string repeated (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Attributes of `count` distinct names with empty values: JUCE pools each name in one sorted array,
// shifting it for each new one; 200 000 cost its parser tens of seconds.
inline std::string distinctNames (int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += " n" + std::to_string (i) + "=\"\"";
    return out;
}

// A WAV whose axml or iXML chunk holds 200 000 such names, about 2 MB.
inline Bytes distinctNamesWav (const char* chunkId)
{
    const auto xml = "<ebuCoreMain" + distinctNames (200000) + "/>";
    return smallWav ({ wavChunk (chunkId, Bytes (xml.data(), xml.size())) });
}

// A cue chunk of `count` cue points, each of 24 bytes.
inline Bytes cuePoints (int count)
{
    return wavChunk ("cue ", cat ({ le ({ (juce::uint32) count }), zeros ((size_t) count * 24) }));
}

// A cue point and a label for each of `count` markers, as an editor exports them.
inline Bytes labelledMarkers (int count)
{
    return cat ({ cuePoints (count), wavChunk ("LIST", cat ({ text ("adtl"), repeated (wavChunk ("labl", cat ({ le ({ 1 }), text ("kick") })), count) })) });
}

// An AIFF holding a second of stereo noise in 16-bit samples, the chunks in `metadata` between its
// common chunk and its sound data.
inline Bytes noiseAiffTake (const Bytes& metadata = {})
{
    constexpr int frames = 44100;
    juce::MemoryOutputStream samples;
    juce::Random random (7);
    for (int i = 0; i < frames * 2; ++i)
        samples.writeShortBigEndian ((short) random.nextInt ({ -0x6000, 0x6000 }));
    const auto ssnd = aiffChunk ("SSND", cat ({ be ({ 0, 0 }), samples.getMemoryBlock() }));
    const auto body = cat ({ text ("AIFF"), commChunk (2, frames, 16), metadata, ssnd });
    return cat ({ text ("FORM"), be ({ (juce::uint32) body.getSize() }), body });
}

// AIFF markers (an id, a position and an empty name) or comments (a time, a marker and an empty
// text), `count` of them in one chunk.
inline Bytes aiffMarkers (int count) { return aiffChunk ("MARK", cat ({ be ({ (juce::uint32) count }, 2), repeated (cat ({ be ({ 1 }, 2), be ({ 0 }), zeros (2) }), count) })); }
inline Bytes aiffComments (int count) { return aiffChunk ("COMT", cat ({ be ({ (juce::uint32) count }, 2), repeated (zeros (8), count) })); }

// A take holding more metadata records than JUCE's readers are shown, and the same take without
// them: it opens with that one's audio.
struct MarkedTake
{
    const char* name;
    const char* fileName;
    Bytes bytes;
    Bytes plain;
};

inline std::vector<MarkedTake> takesPastTheMetadataBound()
{
    const auto wavTake = [] (const Bytes& metadata) { return noiseTake (false, 16, 44100, metadata); };
    // A loop of 24 bytes after the sampler chunk's 36.
    const auto loops = [] (int count) { return wavChunk ("smpl", cat ({ zeros (28), le ({ (juce::uint32) count, 0 }), zeros ((size_t) count * 24) })); };
    return {
        // A labelled marker is a cue point and a label: 3000 on the beats of 17 minutes at 174 BPM.
        { "WAV with 3000 labelled markers", "marked.wav", wavTake (labelledMarkers (3000)), wavTake ({}) },
        { "WAV with one cue point past the bound", "cues.wav", wavTake (cuePoints (4097)), wavTake ({}) },
        { "WAV with cue points, loops and labels past the bound together", "loops.wav",
          wavTake (cat ({ cuePoints (2000), loops (2000), labelledMarkers (100) })), wavTake ({}) },
        { "RF64 with 3000 labelled markers", "marked64.wav", noiseTake (true, 24, 44100, labelledMarkers (3000)),
          noiseTake (true, 24) },
        { "AIFF with 3000 markers and 2000 comments", "marked.aiff", noiseAiffTake (cat ({ aiffMarkers (3000), aiffComments (2000) })),
          noiseAiffTake() },
        // 16 MiB of cue points and 16 MiB of labels, the most either chunk may hold: 2.1 million
        // records, which JUCE's reader would take minutes to map.
        { "WAV with 700 000 cue points and 1.4 million labels", "crowded.wav",
          wavTake (cat ({ cuePoints (699050), wavChunk ("LIST", cat ({ text ("adtl"), repeated (wavChunk ("labl", le ({ 1 })), 1398100) })) })),
          wavTake ({}) },
    };
}

struct Case
{
    const char* name;
    const char* fileName;
    Bytes bytes;
};

// Each of these makes a JUCE 7 reader hang, spin, crash or allocate far more than the file holds.
inline std::vector<Case> refusedFiles()
{
    return {
        { "LIST/adtl running past the end", "adtl.wav",
          smallWav ({ cat ({ text ("LIST"), le ({ 4000 }), text ("adtl"), text ("labl"), le ({ 8, 1 }) }) }) },
        { "odd LIST/adtl ending at the end of the file", "oddlist.wav",
          wav ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (64)),
                 cat ({ text ("LIST"), le ({ 17 }), text ("adtl"), text ("labl"), le ({ 4, 1 }), zeros (1) }) }) },
        { "adtl label shorter than its id", "label.wav",
          smallWav ({ wavChunk ("LIST", cat ({ text ("adtl"), text ("labl"), le ({ 2 }), zeros (2) })) }) },
        { "frame wider than the read buffer", "frame.wav", wav ({ fmtChunk (3000, 44100, 16), wavChunk ("data", zeros (64)) }) },
        { "no channels", "nochannels.wav", wav ({ fmtChunk (0, 44100, 16), wavChunk ("data", zeros (64)) }) },
        { "smpl loop count", "smpl.wav", smallWav ({ wavChunk ("smpl", cat ({ zeros (28), le ({ 0x7fffffff, 0 }) })) }) },
        { "cue count", "cue.wav", smallWav ({ wavChunk ("cue ", cat ({ le ({ 0xffffffffu }), zeros (24) })) }) },
        { "bext claiming 4 GB", "bext.wav", smallWav ({ wavChunk ("bext", zeros (16), 0xfffffff0u) }) },
        { "smpl past the end", "smplsize.wav", smallWav ({ wavChunk ("smpl", zeros (36), 0x7ffffff0) }) },
        { "inst past the end", "inst.wav", smallWav ({ wavChunk ("inst", zeros (8), 0x10000000) }) },
        { "cue past the end", "cuesize.wav", smallWav ({ wavChunk ("cue ", zeros (4), 0xfffffff0u) }) },
        // Past the bound of metadata records the readers are shown none of them, yet their chunks
        // are checked as ever.
        { "labels past the metadata bound, the last one shorter than its id", "labels.wav",
          smallWav ({ cuePoints (4000), wavChunk ("LIST", cat ({ text ("adtl"), repeated (wavChunk ("labl", cat ({ le ({ 1 }), text ("kick") })), 97),
                                                               text ("labl"), le ({ 2 }), zeros (2) })) }) },
        { "processing instruction in iXML", "ixml.wav", smallWav ({ wavChunk ("iXML", text ("<a>x<?y?>z</a>")) }) },
        { "processing instruction in iXML behind an overlong '<'", "ixmloverlong.wav",
          smallWav ({ wavChunk ("iXML", text ("<a>x\xc0\xbc" "?y?>z</a>")) }) },
        { "a million references in one axml value", "axmlrefs.wav", referenceRunWav ("axml") },
        { "a million references in one iXML value", "ixmlrefs.wav", referenceRunWav ("iXML") },
        // RF64 sizes in ds64 that overflow where they are added to a position in the file: read
        // as signed numbers, those of 2^63 or more would hide the chunks behind them from the
        // check; those just below it overflow.
        { "RF64 size of 2^63 hiding a LIST/adtl past the end", "rf64adtl.wav",
          rf64 ({ fmtChunk (1, 44100, 16), cat ({ text ("LIST"), le ({ 4000 }), text ("adtl"), text ("labl"), le ({ 8, 1 }) }) },
                0, 1ull << 63) },
        { "RF64 size near 2^64 hiding a 4 GB bext", "rf64bext.wav",
          rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("bext", zeros (16), 0xfffffff0u) }, 0, ~0ull - 0xff) },
        { "RF64 size near 2^63 hiding a processing instruction in axml", "rf64axml.wav",
          rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("axml", text ("<a>x<?y?>z</a>")) }, 0, 0x7fffffffffffffffull) },
        { "RF64 data size near 2^63", "rf64data.wav",
          rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (64), 0xffffffffu) }, 0x7ffffffffffffffeull) },
        { "RF64 data size of 2^64 - 1", "rf64negative.wav",
          rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (64), 0xffffffffu) }, ~0ull) },
        { "AIFF comment count", "comt.aiff", smallAiff ({ aiffChunk ("COMT", cat ({ be ({ 0xffff }, 2), zeros (8) })) }) },
        { "AIFF marker count", "mark.aiff", smallAiff ({ aiffChunk ("MARK", cat ({ be ({ 0xffff }, 2), zeros (8) })) }) },
        { "AIFF markers past the metadata bound, the last one past its chunk", "marks.aiff",
          smallAiff ({ aiffChunk ("MARK", cat ({ be ({ 4097 }, 2), repeated (cat ({ be ({ 1 }, 2), be ({ 0 }), zeros (2) }), 4096), be ({ 1 }, 2) })) }) },
        { "AIFF four-bit samples", "nibble.aiff", smallAiff ({}, 64, 4) },
        { "AIFF chunk past the end", "apast.aiff", smallAiff ({ aiffChunk ("INST", zeros (20), 0x7ffffff0) }) },
        // The reader ends its walk at a version chunk of a version it does not know, which it reads
        // at the chunk's body whatever the chunk's length, and at a common chunk whose rate it
        // does not take. Before the sound data, it never finds where the samples start, yet opens
        // with the rate of an earlier common chunk and reads from a position it never set.
        { "AIFF version chunk of version 1 before the sound data", "fver.aiff", smallAiff ({ aiffChunk ("FVER", be ({ 1 })) }) },
        { "AIFF-C version chunk of version 1 before the sound data", "fverc.aif",
          aiffForm ("AIFC", { commChunk (1, 64, 16), aiffChunk ("FVER", be ({ 1 })), soundChunk (128) }) },
        { "AIFF version chunk of no bytes before the sound data, whose name the reader takes for the version", "fverempty.aiff",
          smallAiff ({ aiffChunk ("FVER", {}) }) },
        { "AIFF second common chunk with a rate of 2^32 Hz before the sound data", "commrate.aiff",
          smallAiff ({ aiffChunk ("COMM", cat ({ be ({ 1 }, 2), be ({ 64 }), be ({ 16 }, 2), be ({ 0x401f }, 2), be ({ 0x80000000u, 0 }) })) }) },
        // Found by the audio fuzz target: the reader tests three bytes wherever a category tag may
        // start, and reads the rest of the file for a chunk shorter than its header.
        { "AIFF category tag in the last byte of its chunk", "catetag.aiff",
          smallAiff ({ aiffChunk ("cate", cat ({ zeros (4), zeros (50), text ("A") })) }) },
        { "AIFF category chunk shorter than its header", "cateshort.aiff", smallAiff ({ aiffChunk ("cate", zeros (2)) }) },
        // The reader keeps a copy of the rest of the chunk for every tag: 64 KB of tags ask for
        // 43 MB, and a megabyte for ten gigabytes.
        { "AIFF category chunk of tags that cost more than a chunk", "catemany.aiff",
          smallAiff ({ aiffChunk ("cate", cat ({ zeros (4), repeated (cat ({ text ("Abc"), zeros (47) }), 1311) })) }) },
        { "MP3 found by the audio fuzz target", "fuzzed.mp3", [] {
              juce::MemoryOutputStream out;
              juce::Base64::convertFromBase64 (out, "RgA5Ojk5OSQ5OTk5OWA5OTl0ADk6OTlGRkNGT1IA///6YlhGADk6OTk5OTkkOTk5YDk5OUEAAMIlSUNPRkZSAEb//PpiWEZP");
              return out.getMemoryBlock(); }() },
        { "MP3 in intensity stereo", "istereo.mp3", repeated (mp3Frame ([] { auto f = toneFrame (1); f.modeExt = 1; return f; }()), 8) },
        { "MP3 big_values above 288", "bigvalues.mp3", repeated (mp3Frame ([] { auto f = toneFrame(); f.granules[1].bigValues = 400; return f; }()), 8) },
        { "MP3 window switching with block type 0", "blocktype.mp3",
          repeated (mp3Frame ([] { auto f = toneFrame(); f.granules[0].windowSwitching = true; return f; }()), 8) },
        { "MP3 regions beyond the last band", "regions.mp3",
          repeated (mp3Frame ([] { auto f = toneFrame(); f.granules[0].region0 = 15; f.granules[0].region1 = 7; return f; }()), 8) },
        { "MP3 part2_3_length beyond the main data", "part23.mp3",
          repeated (mp3Frame ([] { auto f = toneFrame(); f.granules[0].part23 = f.granules[1].part23 = 4095; return f; }()), 8) },
        { "MP3 main data before the first frame", "reservoir.mp3",
          cat ({ mp3Frame (toneFrame()), mp3Frame ([] { auto f = toneFrame(); f.mainDataBegin = 500; return f; }()) }) },
        { "MP3 ID3 tag past the end", "id3.mp3", cat ({ id3Tag (zeros (16), 100000), repeated (mp3Frame (toneFrame()), 8) }) },
        { "MP3 Xing frame count", "xing.mp3", cat ({ xingFrame (0x7fffffff), repeated (mp3Frame (toneFrame()), 8) }) },
        { "MP3 last frame cut short", "cut.mp3", [] { auto b = repeated (mp3Frame (toneFrame()), 8); b.setSize (b.getSize() - 100); return b; }() },
        { "MP3 bytes between frames", "junk.mp3",
          cat ({ repeated (mp3Frame (toneFrame()), 4), zeros (5), repeated (mp3Frame (toneFrame()), 4) }) },
        { "MP3 layer II", "layer2.mp3", [] { auto b = repeated (mp3Frame (toneFrame()), 8);
              for (size_t at = 0; at < b.getSize(); at += 417) static_cast<juce::uint8*> (b.getData())[at + 1] = 0xfd;
              return b; }() },
    };
}

// File names holding bytes that are no UTF-8, as a disk written on another system has them. JUCE 7
// sizes such a name by decoding it leniently and then copies its bytes, so listing its folder
// writes past the end of a string's block (a lone 0x80 or 0xc0 decodes as the end of the name).
inline std::vector<std::pair<const char*, std::string>> namesThatAreNoUtf8()
{
    return {
        { "lone continuation byte", "\x80.wav" },
        { "euro sign of Windows-1252", "Kick \x80 128.wav" },
        { "a long name with the euro sign of Windows-1252", "Bass 5\x80 deal kick loop with a longer name.wav" },
        { "Latin-1 e acute", "caf\xe9.wav" },
        { "Latin-1 A grave before a space", "\xc0 la carte.wav" },
        { "overlong form of A", "\xc1\x81.wav" },
        { "overlong form of a slash", "a\xe0\x80\xaf" "b.wav" },
        { "UTF-16 surrogate", "\xed\xa0\x80.wav" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80.wav" },
        { "sequence cut short", "loop\xe2\x82.wav" },
    };
}

// Entries named like loops that are no regular files: a FIFO (whose open waits for a writer), a
// socket, a link to a device and a dangling link. Made through POSIX calls; true when made.
enum class Special
{
    fifo,
    socket,
    deviceLink,
    danglingLink
};

inline bool makeSpecial (Special what, const juce::File& where)
{
    const auto path = where.getFullPathName().toStdString();
    switch (what)
    {
        case Special::fifo: return ::mkfifo (path.c_str(), 0644) == 0;
        case Special::deviceLink: return ::symlink ("/dev/null", path.c_str()) == 0;
        case Special::danglingLink: return ::symlink ("nowhere.wav", path.c_str()) == 0;
        case Special::socket:
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof (address.sun_path))
                return false;
            std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
            if (fd >= 0)
                ::close (fd);
            return bound;
        }
    }
    return false;
}

struct SpecialEntry
{
    Special what;
    const char* name;      // what it is
    const char* fileName;  // the loop name it is given
};

inline const SpecialEntry specialEntries[] {
    { Special::fifo, "FIFO", "a.wav" },
    { Special::socket, "socket", "b.wav" },
    { Special::deviceLink, "link to /dev/null", "c.wav" },
    { Special::danglingLink, "dangling link", "d.wav" },
};

// Lets a reader stuck opening the FIFO go on (it then reads nothing), so a test that found a
// thread stuck there fails instead of hanging. A writer's open succeeds only while a reader waits.
inline void releaseFifo (const juce::File& fifo)
{
    for (int i = 0; i < 20; ++i)
    {
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// Ends the test process with a message when the scope it guards has not finished in time. Only a
// hang trips it: the limit is many times what the work needs, so it times nothing. The guarded
// work stays on its own thread (the message thread included), and a hung thread cannot be stopped.
class Watchdog
{
public:
    Watchdog (const char* whatToWatch, int seconds = 20) : what (whatToWatch)
    {
        watcher = std::thread ([this, seconds]
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (! woken.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
            {
                std::fprintf (stderr, "HANG: %s did not finish within %d s\n", what, seconds);
                std::abort();
            }
        });
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        woken.notify_all();
        watcher.join();
    }

private:
    const char* what;
    std::mutex mutex;
    std::condition_variable woken;
    bool finished = false;
    std::thread watcher;
};
} // namespace hostile
