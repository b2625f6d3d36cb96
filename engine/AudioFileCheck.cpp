#include "engine/AudioFileCheck.h"

#include "engine/TextUtil.h"
#include "engine/XmlCheck.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace tv
{
namespace
{
// JUCE's WAV and AIFF readers copy samples through a buffer of this many bytes; a wider frame
// gives zero frames per pass and the read never ends.
constexpr int maxFrameBytes = 480 * 3 * 4;
constexpr int maxChannels = 256;
// Chunks, sub-chunks and the metadata records (loops, cues, markers, comments, labels) a reader
// is shown, together. Real files have a few dozen; the readers turn each into strings and map
// entries.
constexpr int maxRecords = 65536;
// The metadata records alone. The readers put several strings for each into a sorted map whose
// every insertion compares keys, at a cost that grows faster than their number: 65 000 cue points
// took 1.7 s to open, 4096 about 40 ms. A producer's loop marks its slices by the dozen, but an
// export with a labelled marker on every beat holds thousands. Past this bound the readers are
// shown none of them (see AudioFileCheck::hiddenMetadata): the program reads no metadata, and the
// file opens at the cost of its chunk headers.
constexpr int maxMetadataRecords = 4096;
// Embedded XML metadata (axml, iXML) goes through JUCE's XML parser; these documents nest a few
// levels, never the thousands that exhaust the stack.
constexpr int maxEmbeddedXmlDepth = 32;
// JUCE's readers read the metadata chunks they know whole into memory and turn them into strings,
// and this walk reads axml, iXML, MARK and COMT whole to check them. The WAV reader takes a chunk's
// size as an int when it converts it, so from 2 GiB on it reads on past its buffer to the first
// zero byte. Broadcast and iXML metadata, coding histories, labels and comments run to kilobytes,
// rarely a few megabytes: past this bound a chunk is refused unread, as a damaged file is. It can
// be no higher, as a document of this size already becomes some 200 MB of JUCE's element tree,
// half the samples of the largest ordinary loop.
constexpr uint32_t maxMetadataBytes = 16u << 20;
// Sample data is read in blocks of this many frames when the file's length cannot be trusted.
constexpr int blockFrames = 65536;

uint32_t le32 (const uint8_t* p) noexcept { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint16_t le16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] | p[1] << 8); }
uint32_t be32 (const uint8_t* p) noexcept { return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | (uint32_t) p[3]; }
uint16_t be16 (const uint8_t* p) noexcept { return (uint16_t) (p[0] << 8 | p[1]); }
uint64_t le64 (const uint8_t* p) noexcept { return (uint64_t) le32 (p) | (uint64_t) le32 (p + 4) << 32; }

bool isId (const uint8_t* p, const char* id) noexcept { return std::equal (p, p + 4, id); }
bool isOneOf (const uint8_t* p, std::initializer_list<const char*> ids) noexcept
{
    return std::any_of (ids.begin(), ids.end(), [p] (const char* id) { return isId (p, id); });
}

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
        if (result.refused)
            return result;
        // Also for a RIFF wrapping Ogg Vorbis: the WAV reader reads the chunks before its format
        // chunk before it hands the stream on.
        if (metadataHidden())
            result.hiddenMetadata = std::make_shared<const std::vector<AudioFileCheck::Patch>> (std::move (metadataChunks));
        else if (records + metadataRecords > maxRecords)
            refuse ("too many chunks or metadata records");
        return result;
    }

private:
    juce::InputStream& in;
    const int64_t start, size;
    AudioFileCheck result;
    int records = 0;
    int64_t metadataRecords = 0;
    // How to hide each chunk of metadata records from a reader, should there be too many.
    std::vector<AudioFileCheck::Patch> metadataChunks;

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

    bool metadataHidden() const noexcept { return metadataRecords > maxMetadataRecords; }

    bool countRecords (int64_t n)
    {
        records += (int) std::min<int64_t> (n, maxRecords + 1);
        return records <= maxRecords || refuse ("too many chunks or metadata records");
    }

    // Loops, cues, markers, comments and labels: counted on their own, and once the walk is done,
    // among the records if a reader is shown them. A file holds fewer of them than it holds bytes.
    void countMetadataRecords (int64_t n) { metadataRecords += n; }

    // A chunk holding metadata records, hidden should there be too many of them: a WAV chunk is
    // renamed to one the reader passes over (a LIST too, as JUNK is no list), an AIFF chunk keeps
    // its name and says it holds none, since that reader stops at the first chunk it does not
    // know once it has found a version, its format and its sound data.
    void noteMetadataChunk (int64_t position, const char* replacement, int bytes)
    {
        AudioFileCheck::Patch patch;
        patch.position = start + position;
        std::copy_n (replacement, bytes, patch.bytes);
        patch.size = bytes;
        metadataChunks.push_back (patch);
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

    // A chunk that a reader or this walk reads whole into memory.
    bool metadataFits (uint32_t length)
    {
        return length <= maxMetadataBytes || refuse ("metadata chunk too large");
    }

    // Reads a whole metadata chunk; only called for chunks known to lie inside the file and
    // within maxMetadataBytes.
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
        result.embeddedXml = true;
        // JUCE reads the chunk as a string, so only its bytes up to the first NUL reach the parser.
        return xmlTextIsSafe (reinterpret_cast<const char*> (body.data()), body.size(), maxEmbeddedXmlDepth)
               || refuse ("embedded XML");
    }

    // Labels, notes and text of a LIST/adtl chunk: every sub-chunk inside its parent, long
    // enough for the fixed fields the reader takes from it. The list is read whole, as past the
    // bound of metadata records it may hold a million sub-chunks.
    bool checkAdtl (int64_t offset, int64_t end)
    {
        std::vector<uint8_t> list;
        if (! readBody (offset, (uint32_t) (end - offset), list))
            return refuse ("unreadable chunk");
        for (int64_t pos = 0, listEnd = end - offset; pos < listEnd;)
        {
            if (listEnd - pos < 8)
                return refuse ("adtl sub-chunk header");
            const uint8_t* h = list.data() + pos;
            const uint32_t len = le32 (h + 4);
            const int64_t next = pos + 8 + len + (len & 1);
            if (pos + 8 + (int64_t) len > listEnd)
                return refuse ("adtl sub-chunk past its list");
            if (((isId (h, "labl") || isId (h, "note")) && len < 4) || (isId (h, "ltxt") && len < 20))
                return refuse ("adtl sub-chunk too short");
            countMetadataRecords (1);
            pos = next;
        }
        return true;
    }

    bool walkWav (bool rf64, uint32_t riffLength)
    {
        result.kind = AudioFileCheck::Kind::wav;
        int64_t pos = 12;
        int64_t end = 8 + (int64_t) riffLength;
        int64_t ds64Data = 0;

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
            // The reader takes the RIFF size as unsigned and the data size as signed, and reads
            // neither the sample count nor the table of other chunks' sizes: other chunks keep
            // their own 32-bit sizes, so one holding the 0xffffffff placeholder runs past the end
            // and is refused below. The reader adds the data size (and a pad byte) to a position
            // inside the file as a signed 64-bit number, and the RIFF size as an unsigned one that
            // wraps; this walk adds both as signed numbers. So a size that the file's own size
            // and a pad byte would carry past 2^63 - 1 is refused: it would overflow or wrap
            // there, and from 2^63 on, read as signed, it would hide every chunk from this walk
            // while the reader still reads them. Sizes below that beyond the end of the file are a
            // take cut short (a recording copied in part): the walk, like the reader, stops at the
            // end of the file, and the data holds what is there, as in a cut-short RIFF.
            const uint64_t riffSize = le64 (h + 8), dataSize = le64 (h + 16);
            const uint64_t largest = (uint64_t) std::numeric_limits<int64_t>::max() - (uint64_t) size - 8;
            if (riffSize > largest || dataSize > largest)
                return refuse ("ds64 size that overflows");
            end = 8 + (int64_t) riffSize;
            ds64Data = (int64_t) dataSize;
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
                // In RF64 the reader takes the data size from ds64 alone; when that is 0, the
                // chunk's own size (the 0xffffffff placeholder) only tells it where to go on.
                const int64_t declared = rf64 ? ds64Data : (int64_t) len;
                result.dataBytes = std::max<int64_t> (0, std::min (declared, size - body));
                pos = rf64 && ds64Data > 0 ? body + ds64Data + (ds64Data & 1) : next;
                continue;
            }

            if (body + (int64_t) len > size)
                return refuse ("chunk past the end of the file");
            // The chunks the reader reads whole (a LIST only when it holds INFO or adtl, below).
            if (isOneOf (h, { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "Trkn" }) && ! metadataFits (len))
                return false;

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
                if (len > 0)
                    noteMetadataChunk (pos, "JUNK", 4);
                uint8_t s[36];
                if (len >= 36 && readAt (body, s, 36))
                {
                    const uint32_t loops = le32 (s + 28);
                    if (36 + (int64_t) loops * 24 > (int64_t) len)
                        return refuse ("smpl loop count");
                    countMetadataRecords (loops);
                }
            }
            else if (isId (h, "cue "))
            {
                if (len > 0)
                    noteMetadataChunk (pos, "JUNK", 4);
                uint8_t c[4];
                if (len >= 4 && readAt (body, c, 4))
                {
                    const uint32_t cues = le32 (c);
                    if (4 + (int64_t) cues * 24 > (int64_t) len)
                        return refuse ("cue count");
                    countMetadataRecords (cues);
                }
            }
            else if (isId (h, "LIST"))
            {
                // The reader walks a list up to its padded end, and at the end of the file it
                // stops moving: the pad byte must be there too.
                uint8_t t[4];
                if (next > size)
                    return refuse ("list past the end of the file");
                if (len >= 4 && readAt (body, t, 4) && isOneOf (t, { "INFO", "info", "adtl" }))
                {
                    if (! metadataFits (len) || (isId (t, "adtl") && ! checkAdtl (body + 4, next)))
                        return false;
                    if (isId (t, "adtl"))
                        noteMetadataChunk (pos, "JUNK", 4);
                }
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

    // JUCE's AIFF reader ends its walk over the chunks early in places, and this walk ends where it
    // does: what follows is never read. Before the sound data the reader has no position for its
    // samples (the member stays unset, and its reads start anywhere), yet it opens if an earlier
    // common chunk gave it a rate; so such a file is refused, as one without sound data.
    bool walkAiff (int32_t formLength)
    {
        result.kind = AudioFileCheck::Kind::aiff;
        const int64_t limit = std::min<int64_t> (8 + (int64_t) formLength, size);
        bool haveCommon = false, haveVersion = false, haveSound = false;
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

            // The reader takes four bytes at the body for the version whatever the chunk's length
            // (the next chunk's name when it is empty; 0 past the end of the file), and stops at
            // any version but the two it knows.
            if (isId (h, "FVER"))
            {
                uint8_t v[4];
                const uint32_t version = readAt (body, v, 4) ? be32 (v) : 0;
                haveVersion = true;
                if (version != 0 && version != 0xa2805140u)
                {
                    if (! haveSound)
                        return refuse ("reader stops before the sound data");
                    break;
                }
            }
            // Having a version, a common chunk and sound data, it stops at the first chunk it
            // does not know.
            else if (haveVersion && haveCommon && haveSound
                     && ! isOneOf (h, { "COMM", "SSND", "MARK", "COMT", "INST", "basc", "cate" }))
            {
                break;
            }

            if (isId (h, "SSND"))
            {
                uint8_t s[4];
                if (len < 8 || ! readAt (body, s, 4))
                    return refuse ("sound data chunk too short");
                const int64_t offset = (int32_t) be32 (s);
                if (offset < 0 || offset > (int64_t) len - 8)
                    return refuse ("sound data offset");
                result.dataBytes = std::max<int64_t> (0, std::min<int64_t> (len, size - body) - 8 - offset);
                haveSound = true;
                pos = next;
                continue;
            }

            if (body + (int64_t) len > size)
                return refuse ("chunk past the end of the file");
            if (isOneOf (h, { "MARK", "COMT", "INST", "cate" }) && ! metadataFits (len))
                return false;

            if (isId (h, "COMM"))
            {
                uint8_t c[10];
                if (len < 18 || ! readAt (body, c, 10))
                    return refuse ("common chunk too short");
                if (! checkFrame (be16 (c), be16 (c + 6)))
                    return false;
                haveCommon = true;
                // The reader takes the channels, frames and sample size, then stops at a rate
                // whose exponent it does not convert (it takes 2 Hz to just under 2^30 Hz).
                if (c[8] != 0x40 || c[9] > 0x1c)
                {
                    if (! haveSound)
                        return refuse ("reader stops before the sound data");
                    break;
                }
            }
            else if (isId (h, "MARK") || isId (h, "COMT"))
            {
                if (! checkAiffRecords (isId (h, "MARK"), body, len))
                    return false;
                noteMetadataChunk (body, "\0\0", 2); // the count of markers or comments
            }
            else if (isId (h, "cate") && ! checkCategories (body, len))
            {
                return false;
            }
            pos = next;
        }

        if (! haveCommon)
            result.dataBytes = 0;
        return true;
    }

    // Loop categories, walked as JUCE's reader walks them. It reads the chunk after a four-byte
    // header (the whole rest of the file when the chunk is shorter than that) and looks for a tag
    // (an upper-case letter, then two lower-case ones) every 50 bytes, 118 after a genre name,
    // testing the three bytes without asking whether they are there; and it keeps a copy of the
    // rest of the chunk for every tag it finds, so a megabyte of tags costs ten gigabytes.
    bool checkCategories (int64_t body, uint32_t len)
    {
        if (len < 4)
            return refuse ("category chunk too short");
        std::vector<uint8_t> data;
        if (! readBody (body + 4, len - 4, data))
            return refuse ("unreadable chunk");
        const size_t n = data.size();
        const auto upper = [&data] (size_t i) { return data[i] >= 'A' && data[i] <= 'Z'; };
        const auto lower = [&data] (size_t i) { return data[i] >= 'a' && data[i] <= 'z'; };
        const auto tagAt = [&] (size_t i) { return upper (i) && lower (i + 1) && lower (i + 2); };
        static const char* const genres[] { "Rock/Blues", "Electronic/Dance", "Jazz", "Urban", "World/Ethnic",
                                            "Cinematic/New Age", "Orchestral", "Country/Folk", "Experimental",
                                            "Other Genre" };
        const auto* text = reinterpret_cast<const char*> (data.data());
        int64_t copied = 0;
        for (size_t p = 0; p < n;)
        {
            if (upper (p) && (p + 1 == n || (lower (p + 1) && p + 2 == n)))
                return refuse ("category tag past its chunk");
            bool genre = false;
            if (p + 2 < n && tagAt (p))
            {
                copied += (int64_t) (n - p);
                if (copied > (int64_t) maxMetadataBytes)
                    return refuse ("category tags");
                // The reader's own comparison: its text runs to the chunk's end or first NUL.
                const juce::String tag (juce::CharPointer_UTF8 (text + p), juce::CharPointer_UTF8 (text + n));
                genre = std::any_of (std::begin (genres), std::end (genres), [&tag] (const char* g) { return tag == g; });
            }
            p += genre ? 118 : 50;
            if (p < n && data[p] == 0)
            {
                if (p + 52 < n && tagAt (p + 50))
                    p += 50;
                else if (p + 120 < n && tagAt (p + 118))
                    p += 118;
                else if (p + 170 < n && tagAt (p + 168))
                    p += 168;
            }
        }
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
        countMetadataRecords (count);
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
//==============================================================================
// The frames of an MP3 file, found the way JUCE 7's MP3 reader finds them, each checked before the
// reader decodes it.
//
// That reader trusts what a frame's header and side information say: a crafted frame drives its
// intensity-stereo code past its 576-value arrays (the bands it walks come from the coded values,
// which no header shows), and the lengths of tags and frames decide where it reads next. So only
// the plain form of the format passes: optionally one ID3v2 tag, then layer III frames one after
// another, all of one MPEG version, sample rate and channel count, each inside the file, without
// intensity stereo and with side information a conforming encoder writes. Whatever follows the
// last frame must hold nothing the reader would take for a further frame.
class Mp3Walk
{
public:
    explicit Mp3Walk (juce::InputStream& source) : in (source), start (source.getPosition()),
        size (std::max<int64_t> (0, source.getTotalLength() - source.getPosition())) {}

    AudioFileCheck run()
    {
        walk();
        return result;
    }

private:
    // JUCE's reader scans this far for the next frame header before it gives up.
    static constexpr int64_t scanWindow = 32768 + 8;
    // No layer III frame is shorter (8 kbit/s at 24 kHz).
    static constexpr int64_t minFrameBytes = 24;

    struct Header
    {
        bool lsf = false, mpeg25 = false, crc = false;
        int layer = 0, bitrateIndex = 0, rateIndex = 0, padding = 0, mode = 0, modeExt = 0;
        int channels() const noexcept { return mode == 3 ? 1 : 2; }
        int sideInfoBytes() const noexcept { return lsf ? (channels() == 1 ? 9 : 17) : (channels() == 1 ? 17 : 32); }
    };

    juce::InputStream& in;
    const int64_t start, size;
    AudioFileCheck result;
    std::vector<uint8_t> block;
    int64_t blockStart = -1;

    bool refuse (const char* why)
    {
        result.refused = true;
        result.reason = why;
        return false;
    }

    // Reads through a block cache: the walk moves forward in small steps.
    bool readAt (int64_t offset, uint8_t* dest, int count)
    {
        if (offset < 0 || count < 0 || offset + count > size)
            return false;
        constexpr int blockBytes = 1 << 16;
        if (blockStart < 0 || offset < blockStart || offset + count > blockStart + (int64_t) block.size())
        {
            block.resize ((size_t) std::min<int64_t> (blockBytes, size - offset));
            if (! in.setPosition (start + offset) || in.read (block.data(), (int) block.size()) != (int) block.size())
            {
                blockStart = -1;
                return false;
            }
            blockStart = offset;
        }
        std::copy_n (block.data() + (offset - blockStart), count, dest);
        return true;
    }

    // The reader's own test for a frame header (MP3Stream::isValidHeader).
    static bool readerTakesHeader (uint32_t h, int layer) noexcept
    {
        const int newLayer = 4 - (int) ((h >> 17) & 3);
        return (h & 0xffe00000) == 0xffe00000 && newLayer != 4 && (layer <= 0 || newLayer == layer)
               && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3 && (h & 3) != 2;
    }

    bool headerAt (int64_t offset, uint32_t& h)
    {
        uint8_t b[4];
        if (! readAt (offset, b, 4))
            return false;
        h = be32 (b);
        return true;
    }

    // The first offset from `from` at which the reader would see a frame header, or -1.
    int64_t scan (int64_t from, int layer)
    {
        const int64_t end = std::min (size - 3, from + scanWindow);
        for (int64_t p = from; p < end; ++p)
        {
            uint32_t h;
            if (headerAt (p, h) && readerTakesHeader (h, layer))
                return p;
        }
        return -1;
    }

    static Header decode (uint32_t h) noexcept
    {
        Header f;
        f.mpeg25 = (h & (1u << 20)) == 0;
        f.lsf = f.mpeg25 || (h & (1u << 19)) == 0;
        f.layer = 4 - (int) ((h >> 17) & 3);
        f.crc = ((h >> 16) & 1) == 0;
        f.bitrateIndex = (int) ((h >> 12) & 15);
        f.rateIndex = (int) ((h >> 10) & 3);
        f.padding = (int) ((h >> 9) & 1);
        f.mode = (int) ((h >> 6) & 3);
        f.modeExt = (int) ((h >> 4) & 3);
        return f;
    }

    static int sampleRate (const Header& f) noexcept
    {
        static constexpr int rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
        return rates[f.mpeg25 ? 2 : (f.lsf ? 1 : 0)][f.rateIndex];
    }

    // The whole frame in bytes, header included, as the reader counts it.
    static int frameBytes (const Header& f) noexcept
    {
        static constexpr int kbits[2][16] = { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
                                              { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } };
        return kbits[f.lsf ? 1 : 0][f.bitrateIndex] * 144000 / (sampleRate (f) << (f.lsf ? 1 : 0)) + f.padding;
    }

    // The reader's look for a Xing or Info frame (VBRTagData::read) at `offset`, from wherever its
    // stream happens to stand: true with the bytes it then skips. The frame count it takes from
    // there must be one the file can hold.
    bool vbrTagAt (int64_t offset, int64_t& skip)
    {
        uint8_t d[194] = {};
        const int got = (int) std::min<int64_t> (194, size - offset);
        if (got < 4 || ! readAt (offset, d, got))
            return false;
        if (((d[1] >> 1) & 3) != 1)
            return false;
        const int type = (d[1] >> 3) & 1;
        const int rateIndex = (d[2] >> 2) & 3;
        const int mode = (d[3] >> 6) & 3;
        static constexpr short bitrates[3][16] = { { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1 },
                                                   { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1 },
                                                   { 0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1, -1 } };
        static constexpr int rates[3][4] = { { 22050, 24000, 16000, -1 }, { 44100, 48000, 32000, -1 }, { 11025, 12000, 8000, -1 } };
        const int bitrate = bitrates[type][(d[2] >> 4) & 15];
        const int rate = (d[1] >> 4) == 0xe ? rates[2][rateIndex] : rates[type][rateIndex];
        const int at = type != 0 ? (mode != 3 ? 36 : 21) : (mode != 3 ? 21 : 13);
        if (got < at + 8)
            return false;
        const uint8_t* tag = d + at;
        if (! (std::equal (tag, tag + 4, "Xing") || std::equal (tag, tag + 4, "Info")))
            return false;
        if ((be32 (tag + 4) & 1) != 0 && (int64_t) be32 (tag + 8) > size / minFrameBytes)
            return refuse ("VBR header frame count");
        skip = std::max (((type + 1) * 72000 * bitrate) / rate, 1);
        return true;
    }

    // Side information of one layer III frame: the fields the reader uses unchecked.
    bool checkSideInfo (const Header& f, int64_t offset, int dataBytes, int64_t& reservoir, bool first)
    {
        uint8_t side[32];
        const int bytes = f.sideInfoBytes();
        if (! readAt (offset, side, bytes))
            return refuse ("side information past the end of the file");
        int bit = 0;
        const auto get = [&side, &bit] (int count)
        {
            uint32_t v = 0;
            for (int i = 0; i < count; ++i, ++bit)
                v = v << 1 | (uint32_t) ((side[bit >> 3] >> (7 - (bit & 7))) & 1);
            return v;
        };

        const int channels = f.channels();
        const uint32_t mainDataBegin = get (f.lsf ? 8 : 9);
        get (f.lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
        if (! f.lsf)
            get (4 * channels); // scfsi
        int64_t bits = 0;
        for (int gr = 0; gr < (f.lsf ? 1 : 2); ++gr)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                bits += get (12);                           // part2_3_length
                if (get (9) > 288)                          // big_values
                    return refuse ("big_values above 288");
                get (8);                                    // global_gain
                get (f.lsf ? 9 : 4);                        // scalefac_compress: every value has its table
                if (get (1) != 0)                           // window switching
                {
                    if (get (2) == 0)
                        return refuse ("window switching with block type 0");
                    get (1 + 2 * 5 + 3 * 3);                // mixed flag, two tables, subblock gains
                }
                else
                {
                    get (3 * 5);
                    const uint32_t region0 = get (4), region1 = get (3);
                    if (region0 + region1 + 2 > 22)
                        return refuse ("region counts beyond the last band");
                }
                get (f.lsf ? 2 : 3);                        // (preflag,) scalefac_scale, count1table_select
            }
        }

        // Main data comes from this frame and the reservoir the frames before it left.
        if (! first && mainDataBegin > reservoir)
            return refuse ("main data before the first frame");
        if (bits > 8 * ((int64_t) mainDataBegin + dataBytes))
            return refuse ("part2_3_length beyond the main data");
        reservoir = std::min<int64_t> (reservoir + dataBytes, 1 << 12);
        return true;
    }

    bool walk()
    {
        int64_t pos = 0;
        uint8_t id3[10];
        if (readAt (0, id3, 10) && std::equal (id3, id3 + 3, "ID3") && id3[4] != 0xff
            && ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) == 0)
        {
            const int64_t length = (int64_t) id3[6] << 21 | (int64_t) id3[7] << 14 | (int64_t) id3[8] << 7 | id3[9];
            if (10 + length > size)
                return refuse ("ID3v2 tag past the end of the file");
            pos = 10 + length;
        }

        // The first frame: the reader scans for it, first skipping any Xing or Info frame it
        // recognises where its stream stands.
        int64_t first = -1;
        for (int jumps = 0; first < 0; ++jumps)
        {
            int64_t skip = 0;
            if (jumps < 64 && vbrTagAt (pos, skip))
            {
                pos += skip;
                continue;
            }
            if (result.refused)
                return false;
            first = scan (pos, 0);
            if (first < 0)
                return true; // nothing the reader would decode
        }

        uint32_t h = 0;
        headerAt (first, h);
        const Header format = decode (h);
        if (format.layer != 3)
            return refuse ("not layer III");

        int64_t reservoir = 0;
        bool firstFrame = true;
        for (pos = first; pos < size;)
        {
            if (! headerAt (pos, h) || ! readerTakesHeader (h, 3))
            {
                // Past the last frame: nothing further may look like a frame to the reader.
                if (scan (pos, 3) >= 0)
                    return refuse ("bytes between frames");
                return true;
            }
            const Header f = decode (h);
            if (f.bitrateIndex == 0)
                return refuse ("free-format frame");
            if (f.lsf != format.lsf || f.mpeg25 != format.mpeg25 || f.rateIndex != format.rateIndex
                || f.channels() != format.channels())
                return refuse ("frame unlike the first");
            if (f.mode == 1 && (f.modeExt & 1) != 0)
                return refuse ("intensity stereo");
            const int length = frameBytes (f);
            if (pos + length > size)
                return refuse ("frame past the end of the file");
            const int overhead = 4 + (f.crc ? 2 : 0) + f.sideInfoBytes();
            if (! checkSideInfo (f, pos + 4 + (f.crc ? 2 : 0), length - overhead, reservoir, firstFrame))
                return false;
            firstFrame = false;
            pos += length;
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

AudioFileCheck checkMp3Stream (juce::InputStream& in)
{
    return Mp3Walk (in).run();
}

AudioFileCheck checkAudioFile (const juce::File& file)
{
    auto in = openRegularFile (file);
    if (in == nullptr)
        return {};
    return checkAudioStream (*in);
}

bool isRegularFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! pathFitsFileSystem (path))
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::u8path (path.toStdString()), error);
}

#if ! JUCE_WINDOWS
namespace
{
// Reads an open regular file by its descriptor, so what is read is what was tested.
class RegularFileStream : public juce::InputStream
{
public:
    RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}

    // close() is a cancellation point, and a thread cancelled in a destructor ends the process:
    // the request waits for the next read or open instead.
    ~RegularFileStream() override
    {
        int previous = 0;
        ::pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);
        ::close (fd);
        ::pthread_setcancelstate (previous, nullptr);
    }

    juce::int64 getTotalLength() override { return length; }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= length; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition == position)
            return true;
        const auto at = ::lseek (fd, (off_t) std::max<juce::int64> (0, newPosition), SEEK_SET);
        if (at < 0)
            return false;
        position = (juce::int64) at;
        return position == newPosition;
    }

    int read (void* dest, int count) override
    {
        int done = 0;
        while (done < count && ! jobToldToStop())
        {
            const auto got = ::read (fd, static_cast<char*> (dest) + done, (size_t) (count - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    const int fd;
    const juce::int64 length;
    juce::int64 position = 0;

    // A pool job told to stop (its processor is closing) reads no further, as at the end of the
    // file: a load from a slow disk then ends within the wait the processor gives its jobs. Past
    // that wait JUCE kills the thread, and inside a job, whose catch-all in JUCE's pool swallows
    // the thread's unwinding, that ends the whole process.
    static bool jobToldToStop()
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return job != nullptr && job->shouldExit();
    }
};
} // namespace
#endif

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! isRegularFile (path))
        return {};
#if JUCE_WINDOWS
    auto in = file.createInputStream();
    if (in == nullptr || ! in->openedOk())
        return {};
    return in;
#else
    // The test above and this open are two steps, and the entry may be replaced between them.
    // O_NONBLOCK makes the open return at once whatever it finds (a FIFO no longer waits for a
    // writer); what was opened is tested again, and only a regular file is read, in blocking mode.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    const int flags = ::fcntl (fd, F_GETFL);
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (fd);
        return {};
    }
    return std::make_unique<RegularFileStream> (fd, (juce::int64) st.st_size);
#endif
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

namespace
{
// The file as the check's patches show it: the same bytes but for those hiding its metadata
// records, so a reader passes over them as it passes over any chunk it does not know. Sizes and
// positions stay as they are.
class MetadataHidingStream : public juce::InputStream
{
public:
    MetadataHidingStream (std::unique_ptr<juce::InputStream> s, std::shared_ptr<const std::vector<AudioFileCheck::Patch>> p)
        : source (std::move (s)), patches (std::move (p)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }
    bool isExhausted() override { return source->isExhausted(); }

    int read (void* dest, int count) override
    {
        const auto at = source->getPosition();
        const int got = source->read (dest, count);
        if (got <= 0)
            return got;
        auto* bytes = static_cast<uint8_t*> (dest);
        const auto end = at + got;
        auto p = std::partition_point (patches->begin(), patches->end(),
                                       [at] (const AudioFileCheck::Patch& q) { return q.position + q.size <= at; });
        for (; p != patches->end() && p->position < end; ++p)
            for (int i = 0; i < p->size; ++i)
                if (p->position + i >= at && p->position + i < end)
                    bytes[p->position + i - at] = p->bytes[i];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::shared_ptr<const std::vector<AudioFileCheck::Patch>> patches;
};
} // namespace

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
    if (r.checked.embeddedXml)
        releaseUnusedPooledNames(); // the WAV reader parses it as it opens

    const auto hidden = r.checked.hiddenMetadata; // kept should the MP3 check replace r.checked
    for (int i = 0; i < formats.getNumKnownFormats() && r.reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (extension.isNotEmpty() && ! format->getFileExtensions().contains (extension, true))
            continue;
        auto in = makeStream();
        if (in == nullptr)
            return r;
        if (hidden != nullptr)
            in = std::make_unique<MetadataHidingStream> (std::move (in), hidden);
#if JUCE_USE_MP3AUDIOFORMAT
        // The MP3 reader gets only streams whose frames passed; the others may still take the bytes.
        if (dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr)
        {
            auto frames = checkMp3Stream (*in);
            if (frames.refused)
            {
                r.checked = std::move (frames);
                continue;
            }
            if (! in->setPosition (0))
                return r;
        }
#endif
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
                     [&file] { return openRegularFile (file); });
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

int64_t framesToRead (double sampleRate, int channels, int64_t length, double seconds) noexcept
{
    const double wanted = sampleRate * seconds;
    if (! (wanted >= 1.0) || length <= 0)
        return 0;
    const int64_t bound = maxReadSamples / std::max (2, channels);
    return std::min (length, wanted >= (double) bound ? bound : (int64_t) wanted);
}

int64_t CheckedReader::framesToRead (double seconds) const noexcept
{
    return reader != nullptr ? tv::framesToRead (reader->sampleRate, (int) reader->numChannels, usableLength(), seconds) : 0;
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
