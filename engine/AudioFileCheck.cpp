#include "engine/AudioFileCheck.h"

#include "engine/XmlCheck.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tv
{
namespace
{
// JUCE's WAV and AIFF readers copy samples through a buffer of this many bytes; a wider frame
// gives zero frames per pass and the read never ends.
constexpr int maxFrameBytes = 480 * 3 * 4;
constexpr int maxChannels = 256;
// Chunks, sub-chunks and metadata records (loops, cues, markers, comments, labels) together. Real
// files have a few dozen; the readers turn each into strings and map entries.
constexpr int maxRecords = 65536;
// Embedded XML metadata (axml, iXML) goes through JUCE's XML parser; these documents nest a few
// levels, never the thousands that exhaust the stack.
constexpr int maxEmbeddedXmlDepth = 32;
// Sample data is read in blocks of this many frames when the file's length cannot be trusted.
constexpr int blockFrames = 65536;

uint32_t le32 (const uint8_t* p) noexcept { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint16_t le16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | p[1] << 8); }
uint32_t be32 (const uint8_t* p) noexcept { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3]; }
uint16_t be16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] << 8 | p[1]); }
int64_t le64 (const uint8_t* p) noexcept { return (int64_t) ((uint64_t) le32 (p) | (uint64_t) le32 (p + 4) << 32); }

bool isId (const uint8_t* p, const char* id) noexcept { return std::equal (p, p + 4, id); }

class ChunkWalk
{
public:
    explicit ChunkWalk (juce::InputStream& source) : in (source), start (source.getPosition()),
        size (std::max<int64_t> (0, source.getTotalLength() - source.getPosition())) {}

    AudioFileCheck run()
    {
        uint8_t head[12];
        if (! readAt (0, head, 12))
            return result;
        if ((isId (head, "RIFF") || isId (head, "RF64")) && isId (head + 8, "WAVE"))
            walkWav (isId (head, "RF64"), le32 (head + 4));
        else if (isId (head, "FORM") && (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
            walkAiff ((int32_t) be32 (head + 4));
        return result;
    }

private:
    juce::InputStream& in;
    const int64_t start, size;
    AudioFileCheck result;
    int records = 0;

    bool readAt (int64_t offset, void* dest, int count)
    {
        if (offset < 0 || count < 0 || offset + count > size || ! in.setPosition (start + offset))
            return false;
        return in.read (dest, count) == count;
    }

    bool refuse (const char* why)
    {
        result.refused = true;
        result.reason = why;
        return false;
    }

    bool countRecords (int64_t n)
    {
        records += (int) std::min<int64_t> (n, maxRecords + 1);
        return records <= maxRecords || refuse ("too many chunks or metadata records");
    }

    bool checkFrame (int channels, int bits)
    {
        if (channels < 1 || channels > maxChannels)
            return refuse ("channel count");
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return refuse ("sample size");
        const int frame = channels * bits / 8;
        if (frame > maxFrameBytes)
            return refuse ("frame size");
        result.frameBytes = frame;
        return true;
    }

    // Reads a whole metadata chunk; only called for chunks known to lie inside the file.
    bool readBody (int64_t offset, uint32_t length, std::vector<uint8_t>& body)
    {
        body.resize (length);
        return length == 0 || readAt (offset, body.data(), (int) length);
    }

    bool checkEmbeddedXml (int64_t offset, uint32_t length)
    {
        std::vector<uint8_t> body;
        if (! readBody (offset, length, body))
            return refuse ("unreadable chunk");
        // JUCE reads the chunk as a string, so only its bytes up to the first NUL reach the parser.
        return xmlTextIsSafe (reinterpret_cast<const char*> (body.data()), body.size(), maxEmbeddedXmlDepth)
               || refuse ("embedded XML");
    }

    // Labels, notes and text of a LIST/adtl chunk: every sub-chunk inside its parent, long
    // enough for the fixed fields the reader takes from it.
    bool checkAdtl (int64_t offset, int64_t end)
    {
        for (int64_t pos = offset; pos < end;)
        {
            uint8_t h[8];
            if (end - pos < 8 || ! readAt (pos, h, 8))
                return refuse ("adtl sub-chunk header");
            const uint32_t len = le32 (h + 4);
            const int64_t next = pos + 8 + len + (len & 1);
            if (pos + 8 + (int64_t) len > end)
                return refuse ("adtl sub-chunk past its list");
            if (((isId (h, "labl") || isId (h, "note")) && len < 4) || (isId (h, "ltxt") && len < 20))
                return refuse ("adtl sub-chunk too short");
            if (! countRecords (1))
                return false;
            pos = next;
        }
        return true;
    }

    bool walkWav (bool rf64, uint32_t riffLength)
    {
        result.kind = AudioFileCheck::Kind::wav;
        int64_t pos = 12;
        int64_t end = 8 + (int64_t) riffLength;
        int64_t ds64Data = -1;

        if (rf64)
        {
            uint8_t h[36];
            if (! readAt (12, h, 36) || ! isId (h, "ds64"))
                return true; // the reader gives up on this file by itself
            const uint32_t len = le32 (h + 4);
            if (len < 28)
                return true;
            if (20 + (int64_t) len > size)
                return refuse ("ds64 past the end");
            end = 8 + le64 (h + 8);
            ds64Data = le64 (h + 16);
            pos = 20 + len + (len & 1);
        }

        bool haveFormat = false;
        const int64_t limit = std::min (end, size);
        while (pos < limit)
        {
            uint8_t h[8];
            if (! readAt (pos, h, 8))
                break; // a trailing fragment: the reader reads it as an empty chunk and stops
            if (! countRecords (1))
                return false;
            const uint32_t len = le32 (h + 4);
            const int64_t body = pos + 8;
            const int64_t next = body + len + (len & 1);

            if (isId (h, "data"))
            {
                // Sample data may be cut short (a recording that ended early); what is there counts.
                const int64_t declared = rf64 && ds64Data > 0 ? ds64Data : (int64_t) len;
                result.dataBytes = std::max<int64_t> (0, std::min (declared, size - body));
                if (rf64 && ds64Data > 0)
                    pos = body + ds64Data + (ds64Data & 1);
                else
                    pos = next;
                continue;
            }

            if (body + (int64_t) len > size)
                return refuse ("chunk past the end of the file");

            if (isId (h, "fmt "))
            {
                uint8_t f[16];
                if (len < 16 || ! readAt (body, f, 16))
                    return refuse ("format chunk too short");
                const uint16_t tag = le16 (f);
                if (tag == 0x674f || tag == 0x6750 || tag == 0x6751 || tag == 0x676f || tag == 0x6770 || tag == 0x6771)
                {
                    // Ogg Vorbis in a RIFF wrapper: the reader stops here and hands the whole
                    // stream to the Ogg decoder, so it is compressed data like any .ogg file.
                    result = {};
                    return true;
                }
                if (! checkFrame (le16 (f + 2), le16 (f + 14)))
                    return false;
                haveFormat = tag == 1 || tag == 3 || tag == 0xfffe; // other codes: the reader refuses the file
            }
            else if (isId (h, "smpl"))
            {
                uint8_t s[36];
                if (len >= 36 && readAt (body, s, 36))
                {
                    const uint32_t loops = le32 (s + 28);
                    if (36 + (int64_t) loops * 24 > (int64_t) len)
                        return refuse ("smpl loop count");
                    if (! countRecords (loops))
                        return false;
                }
            }
            else if (isId (h, "cue "))
            {
                uint8_t c[4];
                if (len >= 4 && readAt (body, c, 4))
                {
                    const uint32_t cues = le32 (c);
                    if (4 + (int64_t) cues * 24 > (int64_t) len)
                        return refuse ("cue count");
                    if (! countRecords (cues))
                        return false;
                }
            }
            else if (isId (h, "LIST"))
            {
                // The reader walks a list up to its padded end, and at the end of the file it
                // stops moving: the pad byte must be there too.
                uint8_t t[4];
                if (next > size)
                    return refuse ("list past the end of the file");
                if (len >= 4 && readAt (body, t, 4) && isId (t, "adtl") && ! checkAdtl (body + 4, next))
                    return false;
            }
            else if (isId (h, "axml") || isId (h, "iXML"))
            {
                if (! checkEmbeddedXml (body, len))
                    return false;
            }
            pos = next;
        }

        if (! haveFormat)
            result.dataBytes = 0; // the reader refuses a file without a format chunk
        return true;
    }

    bool walkAiff (int32_t formLength)
    {
        result.kind = AudioFileCheck::Kind::aiff;
        const int64_t limit = std::min<int64_t> (8 + (int64_t) formLength, size);
        bool haveCommon = false;
        for (int64_t pos = 12; pos < limit;)
        {
            uint8_t h[8];
            if (! readAt (pos, h, 8))
                break;
            if (! countRecords (1))
                return false;
            const uint32_t len = be32 (h + 4);
            const int64_t body = pos + 8;
            const int64_t next = body + len + ((body + len) & 1);

            if (isId (h, "SSND"))
            {
                uint8_t s[4];
                if (len < 8 || ! readAt (body, s, 4))
                    return refuse ("sound data chunk too short");
                const int64_t offset = (int32_t) be32 (s);
                if (offset < 0 || offset > (int64_t) len - 8)
                    return refuse ("sound data offset");
                result.dataBytes = std::max<int64_t> (0, std::min<int64_t> (len, size - body) - 8 - offset);
                pos = next;
                continue;
            }

            if (body + (int64_t) len > size)
                return refuse ("chunk past the end of the file");

            if (isId (h, "COMM"))
            {
                uint8_t c[8];
                if (len < 18 || ! readAt (body, c, 8))
                    return refuse ("common chunk too short");
                if (! checkFrame (be16 (c), be16 (c + 6)))
                    return false;
                haveCommon = true;
            }
            else if (isId (h, "MARK") || isId (h, "COMT"))
            {
                if (! checkAiffRecords (isId (h, "MARK"), body, len))
                    return false;
            }
            pos = next;
        }

        if (! haveCommon)
            result.dataBytes = 0;
        return true;
    }

    // Markers (id, position, Pascal string padded to even length) or comments (time stamp, marker,
    // count, text padded to even length): the declared number of them must fit in the chunk.
    bool checkAiffRecords (bool markers, int64_t body, uint32_t len)
    {
        std::vector<uint8_t> data;
        if (len < 2)
            return refuse ("marker or comment chunk too short");
        if (! readBody (body, len, data))
            return refuse ("unreadable chunk");
        const int count = be16 (data.data());
        if (! countRecords (count))
            return false;
        size_t p = 2;
        for (int i = 0; i < count; ++i)
        {
            const size_t fixed = markers ? 7 : 8;
            if (p + fixed > data.size())
                return refuse ("marker or comment count");
            size_t text = markers ? data[p + 6] : be16 (data.data() + p + 6);
            text += markers ? ((text & 1) == 0 ? 1 : 0) : (text & 1);
            p += fixed + text;
            if (p > data.size())
                return refuse ("marker or comment past its chunk");
        }
        return true;
    }
};
} // namespace

int64_t AudioFileCheck::framesPresent() const noexcept
{
    if (kind == Kind::other)
        return -1;
    return frameBytes > 0 ? dataBytes / frameBytes : 0;
}

AudioFileCheck checkAudioStream (juce::InputStream& in)
{
    return ChunkWalk (in).run();
}

AudioFileCheck checkAudioFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return checkAudioStream (in);
}

//==============================================================================
// Passes everything through and notes when the decoder asks for input at the end of the stream:
// from then on it has nothing left to decode, whatever length its header declared.
class CheckedReader::WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    bool isExhausted() override
    {
        const bool exhausted = source->isExhausted();
        starved = starved || exhausted;
        return exhausted;
    }

    int read (void* dest, int count) override
    {
        const int got = source->read (dest, count);
        starved = starved || (count > 0 && got <= 0);
        return got;
    }

    bool starved = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

template <typename MakeStream>
CheckedReader CheckedReader::openWith (juce::AudioFormatManager& formats, const juce::String& extension,
                                       MakeStream&& makeStream)
{
    CheckedReader r;
    {
        auto in = makeStream();
        if (in == nullptr)
            return r;
        r.checked = checkAudioStream (*in);
    }
    if (r.checked.refused)
        return r;

    for (int i = 0; i < formats.getNumKnownFormats() && r.reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (extension.isNotEmpty() && ! format->getFileExtensions().contains (extension, true))
            continue;
        auto in = makeStream();
        if (in == nullptr)
            return r;
        auto* watched = new WatchedStream (std::move (in));
        r.reader.reset (format->createReaderFor (watched, true));
        if (r.reader != nullptr)
            r.watch = watched;
    }

    // A PCM file holds no more frames than its data; readers then clear the rest without reading.
    const auto present = r.checked.framesPresent();
    if (r.reader != nullptr && present >= 0)
        r.reader->lengthInSamples = std::clamp<juce::int64> (r.reader->lengthInSamples, 0, present);
    return r;
}

CheckedReader CheckedReader::open (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return openWith (formats, extension.isEmpty() ? juce::String (".") : extension,
                     [&file]() -> std::unique_ptr<juce::InputStream>
                     {
                         auto in = file.createInputStream();
                         if (in == nullptr || ! in->openedOk())
                             return {};
                         return in;
                     });
}

CheckedReader CheckedReader::open (juce::AudioFormatManager& formats, const void* data, size_t size)
{
    return openWith (formats, {}, [data, size]() -> std::unique_ptr<juce::InputStream>
                     { return std::make_unique<juce::MemoryInputStream> (data, size, false); });
}

int64_t CheckedReader::usableLength() const noexcept
{
    return reader != nullptr ? std::max<int64_t> (0, reader->lengthInSamples) : 0;
}

bool CheckedReader::readFrames (int64_t maxFrames, juce::AudioBuffer<float>& out)
{
    const int64_t limit = std::min<int64_t> ({ usableLength(), maxFrames, (int64_t) std::numeric_limits<int>::max() });
    if (limit <= 0)
        return false;

    if (checked.kind != AudioFileCheck::Kind::other)
    {
        out.setSize (2, (int) limit);
        return reader->read (&out, 0, (int) limit, 0, true, true);
    }

    // A compressed file's header may promise far more than it holds: read block by block.
    int64_t got = 0;
    out.setSize (2, (int) std::min<int64_t> (limit, blockFrames));
    while (got < limit)
    {
        const int count = (int) std::min<int64_t> (blockFrames, limit - got);
        if (got + count > out.getNumSamples())
            out.setSize (2, (int) std::min<int64_t> (limit, std::max<int64_t> (got + count, 2 * (int64_t) out.getNumSamples())),
                         true, true, false);
        watch->starved = false;
        const bool ok = reader->read (&out, (int) got, count, got, true, true);
        const bool ranDry = watch->starved && got + count < reader->lengthInSamples;
        if (ok && ! ranDry)
        {
            got += count;
            continue;
        }
        // What the decoder gave before it failed or ran dry; the rest of the block is its fill.
        for (int64_t i = got + count; i > got; --i)
        {
            if (out.getSample (0, (int) i - 1) != 0.0f || out.getSample (1, (int) i - 1) != 0.0f)
            {
                got = i;
                break;
            }
        }
        break;
    }
    out.setSize (2, (int) got, true, false, false);
    return got > 0;
}
} // namespace tv
