/*
 * Reads audio that another program writes into a shared, memory-mapped ring file and turns its
 * latest bars into a loop file. The file holds numChannels regions, each a header (magic, version,
 * frames written, last write time) followed by interleaved stereo float frames. fetchSiblingBars
 * opens and maps the ring, picks the first channel written within the live window, copies up to 16
 * seconds, keeps the most whole bars that fit, writes them as a WAV and hands that file to the
 * caller. Without a live channel, or when that WAV cannot be written, it falls back to the first
 * per-channel WAV that exists.
 */
#include "processor/Snurran.h"

#include "kit/FileSave.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::snurran
{
namespace
{
std::uint8_t* channelBase (const RingMapping& ring, int channel) noexcept
{
    // Channel regions lie back to back; frames start headerBytes into each.
    return ring.data() + (std::size_t) channel * channelBytes;
}

// The header words are shared with another process: 64-bit atomic loads and stores.
std::uint64_t load64 (const std::uint8_t* p) noexcept
{
    // The words are stored little-endian, so a big-endian host swaps them after the atomic load.
    return juce::ByteOrder::swapIfBigEndian (__atomic_load_n (reinterpret_cast<const std::uint64_t*> (p), __ATOMIC_ACQUIRE));
}

void store64 (std::uint8_t* p, std::uint64_t v) noexcept
{
    __atomic_store_n (reinterpret_cast<std::uint64_t*> (p), juce::ByteOrder::swapIfBigEndian (v), __ATOMIC_RELEASE);
}

std::uint32_t load32 (const std::uint8_t* p) noexcept
{
    return juce::ByteOrder::swapIfBigEndian (__atomic_load_n (reinterpret_cast<const std::uint32_t*> (p), __ATOMIC_ACQUIRE));
}

void store32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    __atomic_store_n (reinterpret_cast<std::uint32_t*> (p), juce::ByteOrder::swapIfBigEndian (v), __ATOMIC_RELEASE);
}

// A zeroed ring file of the right size, renamed over the old one: a peer that still has the old
// file mapped keeps its own copy instead of losing pages under it.
bool replaceWithZeroedFile (const juce::File& file)
{
    // The hidden temporary is filled and checked first; only overwriteTargetFileWithTemporary
    // touches the real path.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 65536);
        if (! out.openedOk())
            return false;
        std::vector<char> zeros (65536, 0);
        for (std::size_t written = 0; written < fileBytes;)
        {
            const auto chunk = std::min (zeros.size(), fileBytes - written);
            if (! out.write (zeros.data(), chunk))
                return false;
            written += chunk;
        }
        out.flush();
        if (! out.getStatus().wasOk())
            return false;
    }
    // A write that stopped short leaves the old file in place.
    if (temp.getFile().getSize() != (juce::int64) fileBytes)
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

std::unique_ptr<RingMapping> RingMapping::map (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    // A zero-length file cannot be mapped.
    if (::fstat (fd, &info) != 0 || info.st_size <= 0)
    {
        ::close (fd);
        return {};
    }
    const auto length = (std::size_t) info.st_size;
    void* p = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close (fd); // the mapping keeps the file
    if (p == MAP_FAILED)
        return {};
    return std::unique_ptr<RingMapping> (new RingMapping (static_cast<std::uint8_t*> (p), length));
}

RingMapping::~RingMapping()
{
    if (base != nullptr)
        ::munmap (base, length);
}

ChannelHeader readHeader (const RingMapping& ring, int channel) noexcept
{
    // An out-of-range channel reads the nearest valid one.
    const auto* p = channelBase (ring, std::clamp (channel, 0, numChannels - 1));
    ChannelHeader h;
    h.magic = load32 (p);
    h.version = load32 (p + 4);
    h.writtenFrames = load64 (p + 8);
    h.lastWriteMs = (std::int64_t) load64 (p + 16);
    return h;
}

juce::File ringFolder()
{
    return gj::appDataFolder().getChildFile ("Kvarnstorm").getChildFile ("Snurran");
}

juce::File ringFile()
{
    return ringFolder().getChildFile ("snurran.ring");
}

juce::File channelFile (int channelNumber)
{
    return ringFolder().getChildFile ("SLUSS-kanal-" + juce::String (channelNumber) + ".wav");
}

bool openRingFile (std::unique_ptr<RingMapping>& holder)
{
    if (holder != nullptr)
        return true;

    const auto folder = ringFolder();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    const auto file = ringFile();
    // A missing file, or one of any other size, is replaced by a zeroed file before mapping.
    if (! file.existsAsFile() || file.getSize() != (juce::int64) fileBytes)
        if (! replaceWithZeroedFile (file))
            return false;

    auto mapping = RingMapping::map (file);
    if (mapping == nullptr || mapping->size() < fileBytes)
        return false;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* p = channelBase (*mapping, c);
        // A channel whose magic is already present keeps its counts; any other gets a fresh header
        // with zero frames and no write time.
        if (load32 (p) == magic)
            continue;
        store32 (p, magic);
        store32 (p + 4, version);
        store64 (p + 8, 0);
        store64 (p + 16, 0);
    }
    holder = std::move (mapping);
    return true;
}

int readRingChannel (const RingMapping& ring, int channel, float seconds, std::vector<float>& left,
                     std::vector<float>& right)
{
    left.clear();
    right.clear();
    // A mapping shorter than the layout yields no frames.
    if (ring.size() < fileBytes)
        return 0;

    const auto* base = channelBase (ring, std::clamp (channel, 0, numChannels - 1));
    // The peer's count may be anything; only the ring position and the smaller of it and the
    // readable span are taken from it.
    const std::uint64_t written = load64 (base + 8);
    // A non-finite or negative duration asks for nothing.
    const double wantFrames = std::isfinite (seconds) ? std::max (0.0, (double) seconds * frameRate) : 0.0;
    const auto want = (std::uint64_t) std::min (wantFrames, (double) readableFrames);
    // The copy is limited by what was written, by what the ring can hold readable and by the
    // request.
    const std::uint64_t n = std::min ({ written, readableFrames, want });

    left.resize ((std::size_t) n);
    right.resize ((std::size_t) n);
    const auto* frames = base + headerBytes;
    for (std::uint64_t k = 0; k < n; ++k)
    {
        // The n newest frames end at written; with written 10, n 4 and ringFrames 8 the indices
        // are 6, 7, 0, 1. Each frame is 8 bytes, left then right.
        const std::uint64_t index = (written - n + k) % ringFrames;
        float lr[2];
        std::memcpy (lr, frames + index * 8, sizeof (lr));
        // Non-finite samples from the other process become silence.
        left[(std::size_t) k] = finiteOrZero (juce::ByteOrder::swapIfBigEndian (lr[0]));
        right[(std::size_t) k] = finiteOrZero (juce::ByteOrder::swapIfBigEndian (lr[1]));
    }
    return (int) n;
}

bool isLive (std::int64_t lastWriteMs, std::int64_t nowMs) noexcept
{
    if (lastWriteMs <= 0)
        return false;
    // Wrapping difference as a signed number: a write stamped in the future counts as live.
    const auto age = (std::int64_t) ((std::uint64_t) nowMs - (std::uint64_t) lastWriteMs);
    return age < liveWindowMs;
}

int firstLiveChannel (const RingMapping& ring, std::int64_t nowMs) noexcept
{
    if (ring.size() < fileBytes)
        return -1;
    for (int c = 0; c < numChannels; ++c)
        if (isLive (readHeader (ring, c).lastWriteMs, nowMs))
            return c;
    return -1;
}

std::int64_t systemNowMs() noexcept
{
    return juce::Time::currentTimeMillis();
}

int barFrames (double bpm) noexcept
{
    // A 4-beat bar lasts 240/bpm seconds, so 120 BPM gives two seconds of frames.
    return (int) std::round (240.0 / bpm * frameRate);
}

int barsAvailable (int n, int frames) noexcept
{
    if (frames <= 0)
        return 0;
    // Takes the largest of 4, 2 or 1 whole bars that fit; 64-bit products keep large counts from
    // overflowing.
    for (int bars : { 4, 2, 1 })
        if ((std::int64_t) n >= (std::int64_t) bars * frames)
            return bars;
    return 0;
}

FetchResult fetchSiblingBars (double bpm, const FetchOptions& options,
                              const std::function<void (const juce::File&)>& loadIntoSlot)
{
    FetchResult result;
    // Tempo is kept to 60 to 200 BPM, and a non-finite one counts as 120.
    const double tempo = std::isfinite (bpm) ? std::clamp (bpm, 60.0, 200.0) : 120.0;
    const auto folder = gj::musicFolder().getChildFile ("Kvarnstorm").getChildFile ("TORVA SLUSS");

    std::unique_ptr<RingMapping> ring;
    // This program never creates the ring file; the sibling does.
    if (ringFile().existsAsFile() && openRingFile (ring))
    {
        const int c = firstLiveChannel (*ring, options.nowMs);
        if (c >= 0)
        {
            std::vector<float> left, right;
            // Sixteen seconds holds four bars at the slowest tempo allowed, 60 BPM.
            const int n = readRingChannel (*ring, c, 16.0f, left, right);
            ring.reset(); // the copy is ours now
            const int bar = barFrames (tempo);
            const int bars = barsAvailable (n, bar);
            if (bars == 0)
            {
                result.status = sprak::tr ("SLUSS spelar men har inte hunnit en hel takt än");
                return result;
            }

            const int frames = bars * bar;
            // The chosen bars are the newest, at the end of the copy.
            const int first = n - frames;
            const auto name = "SLUSS " + options.localTime.formatted ("%Y-%m-%d %H.%M.%S") + ".wav";
            const bool folderOk = folder.isDirectory() || folder.createDirectory().wasOk();
            const auto file = nextFreeFile (folder, name);
            if (folderOk && writeStereoWav24 (file, left.data() + first, right.data() + first, frames, frameRate))
            {
                if (loadIntoSlot)
                    loadIntoSlot (file);
                result.loaded = file;
                result.status = "SLUSS kanal " + juce::String (c + 1) + ": " + juce::String (bars)
                                + sprak::tr (bars == 1 ? " takt" : " takter");
                return result;
            }
            // The bars are lost; say so, and fall back to the sibling's own files.
            result.failure = sprak::tr ("Kunde inte spara SLUSS-takterna i ") + folder.getFullPathName();
        }
    }
    ring.reset();

    // Channels are tried from 1 upward and the first existing file wins; the status names that
    // same 1-based number.
    for (int j = 1; j <= numChannels; ++j)
    {
        const auto file = channelFile (j);
        if (file.existsAsFile())
        {
            if (loadIntoSlot)
                loadIntoSlot (file);
            result.loaded = file;
            result.status = sprak::tr ("Senaste SLUSS-filen (kanal") + " " + juce::String (j) + ")";
            return result;
        }
    }
    // Nothing found: only the status is set and no file is loaded.
    result.status = sprak::tr ("Hittar ingen SLUSS. Starta SLUSS och låt den spela en stund.");
    return result;
}
} // namespace tv::snurran
