#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tv
{
// Lane roles; the same numbering as the lanes of a pattern.
enum Role : int32_t
{
    roleKick = 0,
    roleVirvel = 1,
    roleHat = 2,
    rolePerc = 3,
    roleTon = 4,
    roleTextur = 5
};
constexpr int numRoles = 6;
constexpr int numOverviewPoints = 800;
constexpr double maxLoopSeconds = 120.0;
constexpr int minLoopSamples = 256;
constexpr int minPieceSamples = 64;

// One hit of a loop.
struct Piece
{
    int32_t start = 0;          // first sample in the loop's buffer (or band buffer)
    int32_t length = 0;         // samples up to the next onset of the same cut, or the loop end
    int32_t cls = 0;            // role 0-5
    int32_t band = 0;           // 0 whole loop, 1 low, 2 mid, 3 high band
    float low = 0.0f;           // share of energy below ~150 Hz
    float high = 0.0f;          // share of energy above ~5 kHz (doubled, clamped)
    float zcr = 0.0f;           // 1 = 6000 crossings per second
    float attack = 0.0f;        // 1 = first 25 ms 12 dB louder than the rest
    float periodicity = 0.0f;   // best normalised autocorrelation, 70 Hz-1 kHz periods
    float loudness = 0.0f;      // 0 = -50 dB, 1 = 0 dB
    float decay = 0.0f;         // seconds to the end of the last frame above -30 dB of the peak frame
};

// One analysed loop. Always held by std::shared_ptr and never changed once analyseLoop has
// returned it, so any thread (the audio thread included) may read it.
struct LoopData
{
    LoopData() = default;
    LoopData (const LoopData&) = default;
    LoopData (LoopData&&) = default;
    LoopData& operator= (LoopData&&) = default;
    // A copy shares the band samples of its original (they never change once analysed), so copying
    // one loop over another would write into samples other loops read.
    LoopData& operator= (const LoopData&) = delete;

    juce::AudioBuffer<float> buffer;       // 2 channels, normalised and turned
    juce::AudioBuffer<float> bands[3];     // low, mid, high; filled only when split
    std::shared_ptr<const void> bandSamples; // the memory the bands refer to
    bool split = false;
    int32_t offset = 0;                    // first-kick position found, in samples
    double sampleRate = 48000.0;           // rate as read; never resampled
    juce::String name;
    juce::String path;                     // full file path, or "synth:" + number
    std::vector<Piece> pieces;             // without split in start order; with split low, mid, high groups
    std::vector<int> byClass[numRoles];    // indices into pieces, ascending
    std::vector<float> overview;           // 800 peak values for display
};

using LoopPtr = std::shared_ptr<LoopData>;

// Reads (at most 120 s) and analyses a file; empty pointer on any failure.
std::shared_ptr<LoopData> loadLoopFile (const juce::File& file, juce::AudioFormatManager& formats,
                                        float sensitivity, bool split);

// Analyses a loop whose buffer, sampleRate, name and path are set, in place, and returns it.
// Empty pointer when the buffer holds fewer than 256 samples.
std::shared_ptr<LoopData> analyseLoop (std::shared_ptr<LoopData> loop, float sensitivity, bool split,
                                       bool turnToFirstKick);

// Onset sample positions, ascending, the first always 0.
std::vector<int> detectOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, float sensitivity,
                               int maxOnsets);

// Fills the seven feature fields of piece from its start and length.
void measurePiece (Piece& piece, const juce::AudioBuffer<float>& audio, double sampleRate);

// Role 0-5 of a measured piece.
int classifyPiece (const Piece& piece, double sampleRate);

// Fills loop.bands from loop.buffer.
void splitBands (LoopData& loop, double sampleRate);

// Position of the first strong low-frequency attack, 0 when there is none worth turning to.
int findFirstKick (const LoopData& loop, double sampleRate);

// Cuts one band (bandType 1 low or 3 high) with its own role rule and appends the pieces.
void chopBand (LoopData& loop, const juce::AudioBuffer<float>& band, int bandType, float sensitivity,
               int maxOnsets);

// Registers the formats loops may be read from (WAV, AIFF, FLAC, Ogg, MP3).
void registerLoopFormats (juce::AudioFormatManager& formats);
} // namespace tv
