#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The SNURRAN ring file that the maker's plug-ins share their output through, and the SLUSS fetch
// that takes the last bars of a live channel from it.
namespace tv::snurran
{
constexpr int numChannels = 4;
constexpr std::uint64_t ringFrames = 960000;       // 20 s at 48 kHz per channel
constexpr std::uint64_t readableFrames = 912000;   // one second short of the ring: the writer may be in the oldest
constexpr std::size_t headerBytes = 64;
constexpr std::size_t channelBytes = headerBytes + ringFrames * 8;
constexpr std::size_t fileBytes = channelBytes * numChannels;
constexpr std::uint32_t magic = 0x534E524Eu;       // 'SNRN', S in the most significant byte
constexpr std::uint32_t version = 1;
constexpr int frameRate = 48000;
constexpr std::int64_t liveWindowMs = 3000;

static_assert (channelBytes == 7680064 && fileBytes == 30720256);

// A whole file mapped read-write and shared (POSIX mmap); unmapped when destroyed.
class RingMapping
{
public:
    // Null when the file cannot be opened or mapped.
    static std::unique_ptr<RingMapping> map (const juce::File& file);
    ~RingMapping();

    std::uint8_t* data() const noexcept { return base; }
    std::size_t size() const noexcept { return length; }

private:
    RingMapping (std::uint8_t* b, std::size_t n) noexcept : base (b), length (n) {}
    std::uint8_t* base = nullptr;
    std::size_t length = 0;
    JUCE_DECLARE_NON_COPYABLE (RingMapping)
};

// One channel's header fields, read or written with 64-bit atomic operations.
struct ChannelHeader
{
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint64_t writtenFrames = 0;
    std::int64_t lastWriteMs = 0;
};
ChannelHeader readHeader (const RingMapping& ring, int channel) noexcept;

juce::File ringFolder();
juce::File ringFile();
// The sibling's channel file of channel 1-4.
juce::File channelFile (int channelNumber);

// Maps the ring file into holder (true at once when it holds one). A file of the wrong size is
// replaced by a zeroed one renamed over it; channel headers with a wrong magic are reset.
bool openRingFile (std::unique_ptr<RingMapping>& holder);

// The last frames of a channel (at most seconds, at most readableFrames), oldest first; non-finite
// samples become 0. Returns the frame count.
int readRingChannel (const RingMapping& ring, int channel, float seconds, std::vector<float>& left,
                     std::vector<float>& right);

bool isLive (std::int64_t lastWriteMs, std::int64_t nowMs) noexcept;
// The first live channel 0-3, or -1.
int firstLiveChannel (const RingMapping& ring, std::int64_t nowMs) noexcept;
std::int64_t systemNowMs() noexcept;

// One bar of four beats at bpm in 48 kHz frames, rounded half away from zero.
int barFrames (double bpm) noexcept;
// 4, 2 or 1 bars that n frames hold at barFrames, or 0.
int barsAvailable (int n, int barFrames) noexcept;

struct FetchOptions
{
    std::int64_t nowMs = 0;            // the clock the liveness is judged by
    juce::Time localTime;              // names the fetched file
};

struct FetchResult
{
    juce::String status;       // the text the panel shows, in the shown language
    juce::String failure;      // a failed write, for the user; empty otherwise
    juce::File loaded;         // the file handed to the slot, when any
};

// The fetch of HÄMTA SLUSS: the last 4, 2 or 1 bars of the first live channel at bpm (clamped to
// 60-200) written to a new WAV and passed to loadIntoSlot; else the sibling's newest channel file.
FetchResult fetchSiblingBars (double bpm, const FetchOptions& options,
                              const std::function<void (const juce::File&)>& loadIntoSlot);
} // namespace tv::snurran
