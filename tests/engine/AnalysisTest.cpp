/*
 * Tests that WAV loading, loop analysis and the low-level kernels behave as the expectations below
 * state. Helpers write WAV files by hand, so headers can carry impossible rates or sizes, and
 * build kicks, hats and broadband hits. The expectations cover how a loop is cut into pieces at
 * onsets, classified into roles, split into three bands, turned to its first kick and summarised
 * in an overview. plainMeasure and the plain loops inside tests are reference versions that every
 * tv::measurePiece, band-split, correlation and energy kernel must match bit for bit. The
 * CommittedBlock and ZeroPageAllocator tests check that allocations are counted while alive and
 * start as zeros.
 */
#include "engine/AnalysisDetail.h"
#include "engine/BuiltinLoops.h"
#include "engine/CommittedZeros.h"
#include "engine/LoopData.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double pi = 3.14159265358979323846;

// In the test process's own home: parallel test processes would otherwise take the same free
// name under /tmp, and one's clean-up would remove the other's files.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getNonexistentChildFile ("torva-analysis", "", false);
    TempFolder() { dir.createDirectory(); }
    // The destructor also runs when an ASSERT leaves a test early, so the files a failed test
    // wrote are removed too.
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file (const char* name) const { return dir.getChildFile (name); }
};

// JUCE's writeShort and writeInt write little-endian, as WAV needs; the casts keep the unsigned
// bit pattern unchanged.
void put16 (juce::MemoryOutputStream& out, uint16_t v) { out.writeShort (static_cast<short> (v)); }
void put32 (juce::MemoryOutputStream& out, uint32_t v) { out.writeInt (static_cast<int> (v)); }

// A plain RIFF/WAVE file; the header fields can be damaged on purpose.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, uint32_t rate, bool asFloat,
               uint32_t claimedDataBytes = 0)
{
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();
    // Bytes per sample: 4 for 32-bit float, 2 for 16-bit PCM.
    const uint16_t bytes = asFloat ? 4 : 2;
    const auto dataBytes = static_cast<uint32_t> (frames) * channels * bytes;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own field: 4 for "WAVE", 24 for the fmt chunk with
    // its header, 8 for the data header, so 36 plus the sample bytes.
    put32 (out, 36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    put32 (out, 16);
    // Format tag 3 marks IEEE float samples and 1 marks integer PCM.
    put16 (out, asFloat ? 3 : 1);
    put16 (out, static_cast<uint16_t> (channels));
    put32 (out, rate);
    put32 (out, rate * channels * bytes);
    put16 (out, static_cast<uint16_t> (channels * bytes));
    put16 (out, static_cast<uint16_t> (bytes * 8));
    out.write ("data", 4);
    // A non-zero claimedDataBytes lets a header promise more data than is written; zero writes the
    // true size.
    put32 (out, claimedDataBytes != 0 ? claimedDataBytes : dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const float v = audio.getSample (ch, i);
            // Float files keep the sample as it is, NaN and infinity included; 16-bit files clamp
            // to -1..1, scale by 32767 and round, so 0.5 becomes 16384.
            if (asFloat)
                out.writeFloat (v);
            else
                out.writeShort (static_cast<short> (std::lround (juce::jlimit (-1.0f, 1.0f, v) * 32767.0f)));
        }
    // In a void helper an ASSERT failure only returns from the helper, so the calling test goes on
    // and fails later.
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    b.clear();
    return b;
}

// A low thump: reads as a kick.
void addKick (juce::AudioBuffer<float>& b, int at, float gain, double rate = 48000.0)
{
    // The thump lasts a quarter second, is cut at the buffer's end and is added to what is already
    // there, so several sounds can overlap.
    for (int i = 0; i < static_cast<int> (rate * 0.25) && at + i < b.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const auto v = static_cast<float> (gain * std::exp (-t / 0.06) * std::sin (2 * pi * 55.0 * t));
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.addSample (ch, at + i, v);
    }
}

// A short burst of differentiated noise: reads as a hat.
void addHat (juce::AudioBuffer<float>& b, int at, float gain, unsigned seed, double rate = 48000.0)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    float previous = 0.0f;
    for (int i = 0; i < static_cast<int> (rate * 0.04) && at + i < b.getNumSamples(); ++i)
    {
        const float x = u (rng);
        // Subtracting the previous noise value tilts the spectrum towards the highs; the 8 ms
        // decay and 40 ms length keep the burst short.
        const auto v = gain * static_cast<float> (std::exp (-i / rate / 0.008)) * (x - previous);
        previous = x;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.addSample (ch, at + i, v);
    }
}

// Broadband and short (gone within 60 ms): a quick low thump plus a hat, so every band sees it.
void addHit (juce::AudioBuffer<float>& b, int at, float gain, unsigned seed)
{
    // 2880 samples are 60 ms at 48 kHz, a length fixed at that rate whatever the buffer's own
    // rate.
    for (int i = 0; i < 2880 && at + i < b.getNumSamples(); ++i)
    {
        const double t = i / 48000.0;
        const auto v = static_cast<float> (gain * std::exp (-t / 0.01) * std::sin (2 * pi * 80.0 * t));
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.addSample (ch, at + i, v);
    }
    addHat (b, at, gain, seed);
}

// A raw, unanalysed loop: only the buffer, the rate and a name are set, so analyseLoop has
// everything else to fill in.
std::shared_ptr<tv::LoopData> loopFrom (const juce::AudioBuffer<float>& audio, double rate = 48000.0)
{
    auto loop = std::make_shared<tv::LoopData>();
    loop->buffer = audio;
    loop->sampleRate = rate;
    loop->name = "test";
    return loop;
}

// The feature measurement written out plainly, one loop per sum: the engine's faster version
// must give exactly these numbers.
void plainMeasure (tv::Piece& p, const juce::AudioBuffer<float>& audio, double sr)
{
    // W is the measured window: 120 ms or the whole piece if shorter, 5760 samples at 48 kHz.
    // Under 32 samples nothing is written and the piece keeps its old features.
    const int W = std::min ((int) (sr * 0.12), p.length);
    if (W < 32)
        return;
    // Mono mix of channels 0 and 1 from the piece's start, so the buffer must have two channels.
    auto x = [&] (int i) { return 0.5f * (audio.getSample (0, p.start + i) + audio.getSample (1, p.start + i)); };
    // One-pole coefficients exp(-2 pi f / sr): lowState follows the signal below about 150 Hz, and
    // v minus highState is what lies above about 5 kHz.
    const double a150 = std::exp (-2 * pi * 150 / sr), a5k = std::exp (-2 * pi * 5000 / sr);
    // The first 25 ms (1200 samples at 48 kHz) count as the head and the rest of the window as the
    // tail for the attack.
    const int A = std::min ((int) (sr * 0.025), W);
    double lowState = 0, highState = 0, lowE = 0, highE = 0, totE = 0, headE = 0, tailE = 0;
    int crossings = 0;
    double previous = 0;
    for (int i = 0; i < W; ++i)
    {
        const double v = x (i);
        lowState = v + a150 * (lowState - v);
        highState = v + a5k * (highState - v);
        lowE += lowState * lowState;
        highE += (v - highState) * (v - highState);
        totE += v * v;
        (i < A ? headE : tailE) += v * v;
        // previous starts at 0, so a positive first sample already counts as a crossing.
        crossings += (v > 0) != (previous > 0);
        previous = v;
    }
    p.low = (float) std::clamp (lowE / (totE + 1e-9), 0.0, 1.0);
    p.high = (float) std::clamp (2 * highE / (totE + 1e-9), 0.0, 1.0);
    // Crossings per second divided by 6000: a 440 Hz sine crosses 880 times a second and gives 880
    // / 6000, about 0.147.
    p.zcr = (float) std::clamp ((double) crossings / W * sr / 6000, 0.0, 1.0);
    // Head against tail mean power in dB, with 12 dB mapping to 1. When W equals A the tail is
    // empty, its count is held at 1 and the ratio becomes very large before the clamp.
    p.attack = (float) std::clamp (10 * std::log10 ((headE / std::max (1, A) + 1e-9) / (tailE / std::max (1, W - A) + 1e-9)) / 12, 0.0, 1.0);
    // Mean power in dB mapped so -50 dB gives 0 and 0 dB gives 1: a sine of amplitude 0.5 has
    // power 0.125, about -9 dB, and gives about 0.82.
    p.loudness = (float) std::clamp ((10 * std::log10 (totE / W + 1e-9) + 50) / 50, 0.0, 1.0);

    // Lags run from 1 ms up to 1/70 s or half the window, in steps of 2, with every second sample
    // summed: at 48 kHz that is 48 to 685.
    const int minLag = (int) (sr / 1000), maxLag = std::min ((int) (sr / 70), W / 2);
    double best = 0;
    for (int lag = minLag; lag < maxLag; lag += 2)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int j = 0; j + lag < W; j += 2)
        {
            const double a = x (j), b = x (j + lag);
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        // Normalised correlation of the window against itself shifted; best starts at 0, so
        // negative correlations never count.
        best = std::max (best, xy / std::sqrt (xx * yy + 1e-12));
    }
    p.periodicity = (float) std::clamp (best, 0.0, 1.0);

    // Decay frames are 5 ms but at least 32 samples: 240 at 48 kHz, 40 at 8 kHz.
    const int F = std::max (32, (int) (sr * 0.005));
    std::vector<double> e;
    for (int k = 0; (k + 1) * F <= p.length; ++k)
    {
        // Frames cover the whole piece, not only W, and a partial frame at the end is left out.
        double s = 0;
        for (int i = 0; i < F; ++i)
            s += (double) x (k * F + i) * x (k * F + i);
        e.push_back (s);
    }
    const double peak = e.empty() ? 0.0 : *std::max_element (e.begin(), e.end());
    // kLast is the last frame whose energy exceeds a thousandth of the loudest frame, 30 dB down.
    int kLast = 0;
    for (int k = 0; k < (int) e.size(); ++k)
        if (e[(size_t) k] > 0.001 * peak)
            kLast = k;
    // Decay is the end of that frame in seconds: a 9600-sample sine has 40 loud frames of 240 and
    // gives 0.2 s.
    p.decay = (float) ((kLast + 1) * (double) F / sr);
}

// Exact equality: the fast measurement must give the same floats, not merely close ones.
void expectSameFeatures (const tv::Piece& a, const tv::Piece& b)
{
    EXPECT_EQ (a.low, b.low);
    EXPECT_EQ (a.high, b.high);
    EXPECT_EQ (a.zcr, b.zcr);
    EXPECT_EQ (a.attack, b.attack);
    EXPECT_EQ (a.periodicity, b.periodicity);
    EXPECT_EQ (a.loudness, b.loudness);
    EXPECT_EQ (a.decay, b.decay);
}
} // namespace

// 200 samples are below the shortest loop, the 4 GHz rate is refused, text has no audio and the
// missing file does not exist, so each gives nullptr; 256 samples is the smallest loop that loads.
TEST (LoopFile, ShortMissingAndDamagedFilesGiveNoLoop)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    juce::AudioBuffer<float> noise (2, 400);
    juce::Random r (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 400; ++i)
            noise.setSample (ch, i, r.nextFloat() - 0.5f);

    juce::AudioBuffer<float> short200 (noise);
    // Keeping the existing content truncates the noise to its first 200 samples.
    short200.setSize (2, 200, true);
    juce::AudioBuffer<float> exactly256 (noise);
    exactly256.setSize (2, 256, true);

    writeWav (temp.file ("short.wav"), short200, 48000, false);
    writeWav (temp.file ("rate4g.wav"), exactly256, 4000000000u, false);
    temp.file ("text.wav").replaceWithText ("this is not audio");

    for (const char* name : { "short.wav", "rate4g.wav", "text.wav", "missing.wav" })
        EXPECT_EQ (tv::loadLoopFile (temp.file (name), formats, 0.6f, false), nullptr) << name;

    // Any real rate is taken as it is, however low or high.
    for (const unsigned rate : { 4000u, 4u, 768000u, 1536000u })
    {
        const auto name = "rate" + std::to_string (rate) + ".wav";
        writeWav (temp.file (name.c_str()), exactly256, rate, false);
        const auto loop = tv::loadLoopFile (temp.file (name.c_str()), formats, 0.6f, true);
        ASSERT_NE (loop, nullptr) << rate;
        EXPECT_EQ (loop->sampleRate, (double) rate);
        EXPECT_EQ (loop->buffer.getNumSamples(), 256);
    }

    // A data chunk that claims four gigabytes is read only up to the 120-second cap.
    writeWav (temp.file ("huge.wav"), exactly256, 8000, false, 0xfffffff0u);
    // Loading may refuse the file or succeed; only a success is checked, and it must stop at 120 s
    // of audio.
    if (auto loop = tv::loadLoopFile (temp.file ("huge.wav"), formats, 0.6f, false))
        EXPECT_LE (loop->buffer.getNumSamples(), 8000 * 120);

    writeWav (temp.file ("exact.wav"), exactly256, 48000, false);
    auto loop = tv::loadLoopFile (temp.file ("exact.wav"), formats, 0.6f, false);
    ASSERT_NE (loop, nullptr);
    // A 256-sample loop becomes one piece covering all of it.
    ASSERT_EQ (loop->pieces.size(), 1u);
    EXPECT_EQ (loop->pieces[0].start, 0);
    EXPECT_EQ (loop->pieces[0].length, 256);
    EXPECT_EQ (loop->buffer.getNumSamples(), 256);
}

TEST (LoopFile, ExtensionsNamesMonoAndNonFiniteSamples)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    auto mono = silence (1, 24000);
    for (int k = 0; k < 8; ++k)
        addKick (mono, 200 + k * 3000, 0.5f);

    struct Case { const char* file; const char* name; };
    // Only the last extension is dropped, whatever its case, and a name that is nothing but ".wav"
    // stays whole.
    for (const auto& c : { Case { "LOOP.WAV", "LOOP" }, Case { "my.loop.v2.wav", "my.loop.v2" }, Case { ".wav", ".wav" } })
    {
        writeWav (temp.file (c.file), mono, 44100, false);
        auto loop = tv::loadLoopFile (temp.file (c.file), formats, 0.6f, false);
        ASSERT_NE (loop, nullptr) << c.file;
        EXPECT_EQ (loop->name, c.name);
        EXPECT_EQ (loop->path, temp.file (c.file).getFullPathName());
        EXPECT_EQ (loop->sampleRate, 44100.0);
        ASSERT_EQ (loop->buffer.getNumChannels(), 2);
        // A mono file loads as two identical channels.
        for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
            ASSERT_EQ (loop->buffer.getSample (0, i), loop->buffer.getSample (1, i));
    }

    auto stereo = silence (2, 12000);
    addKick (stereo, 0, 0.5f);
    stereo.setSample (0, 5000, std::numeric_limits<float>::quiet_NaN());
    stereo.setSample (1, 6000, std::numeric_limits<float>::infinity());
    stereo.setSample (1, 7000, -std::numeric_limits<float>::infinity());
    writeWav (temp.file ("float.wav"), stereo, 48000, true);
    auto loop = tv::loadLoopFile (temp.file ("float.wav"), formats, 0.6f, true);
    ASSERT_NE (loop, nullptr);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loop->buffer.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (loop->buffer.getSample (ch, i)));
            peak = std::max (peak, std::abs (loop->buffer.getSample (ch, i)));
        }
    // The loaded audio is scaled to a peak of 0.89; the NaN and infinities are replaced by finite
    // samples, and the peak still comes out at 0.89.
    EXPECT_NEAR (peak, 0.89f, 1e-5f);
    for (const auto& p : loop->pieces)
        EXPECT_TRUE (std::isfinite (p.loudness) && std::isfinite (p.periodicity));
}

TEST (LoopFile, KeepsTheFirst120SecondsAndSplitsStablyAtLowRates)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    // Three minutes at 8 kHz with a kick every half second and a hat between, longer than the 120
    // s that is kept.
    constexpr int rate = 8000;
    auto audio = silence (2, rate * 180);
    for (int at = 0; at + 2000 < audio.getNumSamples(); at += 4000)
    {
        addKick (audio, at, 0.6f, rate);
        addHat (audio, at + 2000, 0.4f, static_cast<unsigned> (at), rate);
    }
    writeWav (temp.file ("long.wav"), audio, rate, false);

    auto loop = tv::loadLoopFile (temp.file ("long.wav"), formats, 0.6f, true);
    ASSERT_NE (loop, nullptr);
    // 120 s at 8000 Hz is 960000 samples.
    EXPECT_EQ (loop->buffer.getNumSamples(), rate * 120);
    EXPECT_TRUE (loop->split);
    for (const auto& band : loop->bands)
    {
        ASSERT_EQ (band.getNumSamples(), rate * 120);
        // Every band's magnitude stays below 4, so the band filters stay bounded at this low rate.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT (band.getMagnitude (ch, 0, band.getNumSamples()), 4.0f);
    }
    EXPECT_FALSE (loop->pieces.empty());
}

TEST (Analysis, TooShortAndSilentLoops)
{
    // 255 samples is one short of the shortest loop, and a null loop gives null too.
    EXPECT_EQ (tv::analyseLoop (loopFrom (silence (2, 255)), 0.6f, false, true), nullptr);
    EXPECT_EQ (tv::analyseLoop (nullptr, 0.6f, false, true), nullptr);

    const int n = 48000;
    // With no split, a silent second still gets 16 equal pieces of 3000 samples, each classed as a
    // hat, and the overview always has 800 buckets.
    auto plain = tv::analyseLoop (loopFrom (silence (2, n)), 0.6f, false, true);
    ASSERT_NE (plain, nullptr);
    ASSERT_EQ (plain->pieces.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (plain->pieces[i].start, static_cast<int> (n * i / 16));
        EXPECT_EQ (plain->pieces[i].length, n / 16);
        EXPECT_EQ (plain->pieces[i].cls, tv::roleHat);
    }
    EXPECT_EQ (plain->byClass[tv::roleHat].size(), 16u);
    EXPECT_EQ (plain->overview.size(), 800u);

    auto split = tv::analyseLoop (loopFrom (silence (2, n)), 0.6f, true, true);
    ASSERT_NE (split, nullptr);
    EXPECT_TRUE (split->split);
    EXPECT_TRUE (split->pieces.empty());
    // With the split, silence leaves nothing, because split pieces below the loudness floor are
    // dropped.
    for (const auto& list : split->byClass)
        EXPECT_TRUE (list.empty());
}

TEST (Analysis, TurnsTheLoopToItsFirstKick)
{
    const int n = 96000;
    auto audio = silence (2, n);
    for (int k = 0; k < 4; ++k)
    {
        // Kicks every half second from 100 ms on, each with a quieter hat 250 ms later.
        addKick (audio, 4800 + k * 24000, 0.8f);
        addHat (audio, 16800 + k * 24000, 0.3f, static_cast<unsigned> (k));
    }

    auto normalised = audio;
    // The expected audio is scaled to a peak of 0.89 from channel 0, which equals channel 1 here.
    normalised.applyGain (0.89f / audio.getMagnitude (0, n));

    auto turned = tv::analyseLoop (loopFrom (audio), 0.6f, false, true);
    ASSERT_NE (turned, nullptr);
    // The turn lands within one 240-sample hop after the first kick's start.
    EXPECT_GE (turned->offset, 4800);
    EXPECT_LT (turned->offset, 4800 + 240);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (turned->buffer.getSample (ch, i), normalised.getSample (ch, (i + turned->offset) % n)) << ch << " " << i;
    ASSERT_FALSE (turned->pieces.empty());
    EXPECT_EQ (turned->pieces[0].start, 0);
    EXPECT_EQ (turned->pieces[0].cls, tv::roleKick);

    // The last argument turned off leaves the offset at 0.
    auto notTurned = tv::analyseLoop (loopFrom (audio), 0.6f, false, false);
    EXPECT_EQ (notTurned->offset, 0);

    // A kick inside the first 30 ms is where the loop already starts.
    auto early = silence (2, n);
    // 480 samples are 10 ms, inside the first 30 ms, so no turn is made.
    addKick (early, 480, 0.8f);
    addKick (early, 48480, 0.8f);
    auto earlyLoop = tv::analyseLoop (loopFrom (early), 0.6f, false, true);
    EXPECT_EQ (earlyLoop->offset, 0);
    EXPECT_EQ (tv::findFirstKick (*loopFrom (early), 48000.0), 0);
}

TEST (Onsets, PositionsSpacingAndSensitivity)
{
    // One analysis hop, 5 ms at 48 kHz.
    const int hop = 240;
    {
        auto audio = silence (2, 48000);
        const int hits[] { 480, 9600, 19200, 19920, 28800, 38400 };
        // 480 is within the first four hops (960 samples), and 19920 comes 720 samples, 15 ms,
        // after 19200.
        for (int at : hits)
            addHat (audio, at, 0.5f, static_cast<unsigned> (at));
        const auto onsets = tv::detectOnsets (audio, 48000.0, 0.6f, 256);
        // The hit within the first 4 hops is covered by 0, the one 15 ms after another is not an onset.
        ASSERT_EQ (onsets.size(), 5u);
        EXPECT_EQ (onsets[0], 0);
        const int expected[] { 9600, 19200, 28800, 38400 };
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (onsets[i + 1], expected[i], hop) << i;
    }

    // Alternating 100 ms at two levels 6 dB apart: an onset at every louder part only when
    // the threshold is below 6 dB, and never when both levels lie below -50 dB.
    auto steps = [] (float quietGain)
    {
        auto audio = silence (2, 48000);
        juce::Random r (3);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The gain doubles in every odd 100 ms (4800 samples), a rise of 6 dB.
            const float gain = (i / 4800) % 2 == 1 ? quietGain * 2.0f : quietGain;
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, gain * (r.nextFloat() * 2.0f - 1.0f));
        }
        return audio;
    };
    // The fallback when no onset stands out: 16 evenly spaced starts, 0, 3000, 6000 … for 48000
    // samples.
    const auto evenly = [] (int n) { std::vector<int> v; for (int i = 0; i < 16; ++i) v.push_back (n * i / 16); return v; };

    const auto loud = steps (0.02f);
    // Sensitivity 1 catches the 6 dB rises and 0 catches none; at 0.0001 both levels lie near -80
    // dB, below the -50 dB floor, so only the even fallback is left.
    EXPECT_EQ (tv::detectOnsets (loud, 48000.0, 1.0f, 256).size(), 6u); // 0 and the five louder parts
    EXPECT_EQ (tv::detectOnsets (loud, 48000.0, 0.0f, 256), evenly (48000));
    EXPECT_EQ (tv::detectOnsets (steps (0.0001f), 48000.0, 1.0f, 256), evenly (48000));

    // 959 samples are one short of four hops, and the only onset is 0.
    EXPECT_EQ (tv::detectOnsets (silence (2, 4 * hop - 1), 48000.0, 1.0f, 256), std::vector<int> { 0 });
}

TEST (Onsets, CapsKeepTheStrongestRises)
{
    // 300 hits 60 ms apart, every third one 20 dB louder.
    auto audio = silence (2, 300 * 2880 + 4800);
    std::vector<int> loudHits;
    for (int k = 0; k < 300; ++k)
    {
        const bool loud = k % 3 == 1;
        addHit (audio, 4800 + k * 2880, loud ? 0.9f : 0.09f, static_cast<unsigned> (k));
        if (loud)
            loudHits.push_back (4800 + k * 2880);
    }

    for (int cap : { 256, 128, 96 })
    {
        const auto onsets = tv::detectOnsets (audio, 48000.0, 0.6f, cap);
        // The cap is reached exactly. From 96 down the loud rises alone fill the list, so every
        // onset after 0 lies within one hop of a loud hit.
        EXPECT_EQ (onsets.size(), static_cast<size_t> (cap)) << cap;
        if (cap <= 96)
            for (size_t i = 1; i < onsets.size(); ++i)
                EXPECT_TRUE (std::any_of (loudHits.begin(), loudHits.end(), [&] (int at) { return std::abs (onsets[i] - at) <= 240; }))
                    << onsets[i];
    }

    // Unsplit analysis keeps up to 256 onsets, which this loop reaches.
    auto whole = tv::analyseLoop (loopFrom (audio), 0.6f, false, false);
    EXPECT_EQ (whole->pieces.size(), 256u);

    auto split = tv::analyseLoop (loopFrom (audio), 0.6f, true, false);
    // Pieces name bands 1 to 3 and none uses 0; the caps are 96 in band 1, 128 in band 2 and 96 in
    // band 3.
    int perBand[4] = {};
    for (const auto& p : split->pieces)
        ++perBand[p.band];
    EXPECT_EQ (perBand[0], 0);
    EXPECT_GT (perBand[1], 0);
    EXPECT_GT (perBand[2], 0);
    EXPECT_GT (perBand[3], 0);
    EXPECT_LE (perBand[1], 96);
    EXPECT_LE (perBand[2], 128);
    EXPECT_LE (perBand[3], 96);
}

TEST (Analysis, EveryBandFollowsItsRoleRule)
{
    std::vector<std::shared_ptr<tv::LoopData>> loops;
    for (int n = 0; n < 4; ++n)
        loops.push_back (tv::makeSynthLoop (n, 0.6f, true));
    auto audio = silence (2, 96000);
    for (int k = 0; k < 16; ++k)
        (k % 2 == 0 ? addKick (audio, k * 6000, 0.8f) : addHat (audio, k * 6000, 0.5f, static_cast<unsigned> (k)));
    loops.push_back (tv::analyseLoop (loopFrom (audio), 0.6f, true, true));

    for (const auto& loop : loops)
    {
        SCOPED_TRACE (loop->name.toStdString());
        ASSERT_NE (loop, nullptr);
        // Pieces are sorted by band and then by start, and bands begin at 1.
        int previousBand = 1, previousStart = -1;
        std::vector<int> byClass[tv::numRoles];
        for (size_t i = 0; i < loop->pieces.size(); ++i)
        {
            const auto& p = loop->pieces[i];
            ASSERT_GE (p.band, previousBand);
            if (p.band == previousBand)
                EXPECT_GT (p.start, previousStart);
            previousBand = p.band;
            previousStart = p.start;
            byClass[p.cls].push_back (static_cast<int> (i));
            // Loudness must be at least 0.12, the floor for a kept piece.
            EXPECT_GE (p.loudness, 0.12f);

            // Band 1 goes kick, tone or texture by attack and periodicity; band 2 uses the general
            // classifier with kick turned into perc; band 3 is texture when it decays over 0.4 s,
            // otherwise hat.
            if (p.band == 1)
                EXPECT_EQ (p.cls, p.attack > 0.35 ? tv::roleKick : p.periodicity > 0.4 ? tv::roleTon : tv::roleTextur);
            else if (p.band == 2)
            {
                const int general = tv::classifyPiece (p, loop->sampleRate);
                EXPECT_EQ (p.cls, general == tv::roleKick ? tv::rolePerc : general);
            }
            else
                EXPECT_EQ (p.cls, p.decay > 0.4 ? tv::roleTextur : tv::roleHat);
        }
        // byClass lists the indices into pieces of each role, in piece order.
        for (int r = 0; r < tv::numRoles; ++r)
            EXPECT_EQ (loop->byClass[r], byClass[r]);

        // Exactly the pieces between the band's onsets that measure loud enough are kept.
        for (int band = 1; band <= 3; ++band)
        {
            // Band b of the pieces is bands[b - 1] of the loop.
            const auto& audio = loop->bands[band - 1];
            const auto onsets = tv::detectOnsets (audio, loop->sampleRate, 0.6f, band == 2 ? 128 : 96);
            std::vector<tv::Piece> expected;
            for (size_t k = 0; k < onsets.size(); ++k)
            {
                tv::Piece p;
                p.start = onsets[k];
                // A piece runs to the next onset or to the end of the band's audio.
                p.length = (k + 1 < onsets.size() ? onsets[k + 1] : audio.getNumSamples()) - p.start;
                p.band = band;
                // Too-short pieces are dropped before being measured.
                if (p.length < tv::minPieceSamples)
                    continue;
                tv::measurePiece (p, audio, loop->sampleRate);
                // The negated test keeps a piece whose loudness is NaN.
                if (! (p.loudness < 0.12f))
                    expected.push_back (p);
            }
            std::vector<tv::Piece> kept;
            for (const auto& p : loop->pieces)
                if (p.band == band)
                    kept.push_back (p);
            ASSERT_EQ (kept.size(), expected.size()) << "band " << band;
            for (size_t i = 0; i < kept.size(); ++i)
            {
                EXPECT_EQ (kept[i].start, expected[i].start);
                expectSameFeatures (kept[i], expected[i]);
            }
        }
    }
}

TEST (Analysis, ClassifierScores)
{
    auto piece = [] (float low, float high, float zcr, float attack, float periodicity, float decay, int length)
    {
        tv::Piece p;
        p.low = low; p.high = high; p.zcr = zcr; p.attack = attack; p.periodicity = periodicity; p.decay = decay;
        p.length = length;
        return p;
    };
    struct Case { const char* name; tv::Piece piece; int role; };
    // Length matters: the same texture features give texture at 48000 samples but virvel at 20000,
    // and scores that tie go to the lower role.
    const Case cases[] {
        { "silence", piece (0, 0, 0, 0, 0, 0.005f, 3000), tv::roleHat },
        { "low thump", piece (0.9f, 0.0f, 0.02f, 0.8f, 0.3f, 0.2f, 9000), tv::roleKick },
        { "noisy crack", piece (0.05f, 0.25f, 0.6f, 0.7f, 0.1f, 0.15f, 9000), tv::roleVirvel },
        { "bright tick", piece (0.0f, 0.8f, 0.9f, 0.5f, 0.0f, 0.03f, 3000), tv::roleHat },
        { "tone", piece (0.2f, 0.0f, 0.05f, 0.1f, 0.95f, 0.4f, 24000), tv::roleTon },
        { "long soft texture", piece (0.3f, 0.2f, 0.2f, 0.0f, 0.1f, 0.8f, 48000), tv::roleTextur },
        { "the same texture cut short by its length", piece (0.3f, 0.2f, 0.2f, 0.0f, 0.1f, 0.8f, 20000), tv::roleVirvel },
        { "tie goes to the lower role", piece (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.13f, 48000), tv::roleVirvel },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tv::classifyPiece (c.piece, 48000.0), c.role) << c.name;
}

TEST (Analysis, MeasuresKnownSignals)
{
    const double sr = 48000.0;
    // A 440 Hz sine of amplitude 0.5 lasting 0.2 s.
    auto sine = silence (2, 9600);
    for (int i = 0; i < 9600; ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample (ch, i, 0.5f * static_cast<float> (std::sin (2 * pi * 440.0 * i / sr)));
    tv::Piece p;
    p.length = 9600;
    tv::measurePiece (p, sine, sr);
    EXPECT_GT (p.periodicity, 0.99f);
    // 880 crossings a second over 6000.
    EXPECT_NEAR (p.zcr, 880.0 / 6000.0, 0.01);
    EXPECT_LT (p.low, 0.2f);
    EXPECT_NEAR (p.loudness, (10 * std::log10 (0.125) + 50) / 50, 0.01);
    EXPECT_NEAR (p.attack, 0.0f, 0.01f);
    // All 40 frames of 240 samples are loud, so the decay is the whole 0.2 s.
    EXPECT_NEAR (p.decay, 0.2f, 1e-6f);

    tv::Piece tiny;
    // 31 samples are under the 32-sample minimum, so measurePiece leaves the features as they
    // were.
    tiny.length = 31;
    tiny.loudness = 0.42f;
    tv::measurePiece (tiny, sine, sr);
    EXPECT_EQ (tiny.loudness, 0.42f);
    EXPECT_EQ (tiny.periodicity, 0.0f);
}

TEST (Analysis, FastMeasurementAndBandSplitMatchThePlainAlgorithm)
{
    // Sample rates with even and odd shortest lags (11025 Hz gives 11).
    for (const double sr : { 48000.0, 44100.0, 11025.0, 8000.0 })
    {
        SCOPED_TRACE (sr);
        auto audio = silence (2, static_cast<int> (sr));
        juce::Random r (5);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto tone = static_cast<float> (0.3 * std::sin (2 * pi * 97.0 * i / sr) + 0.2 * std::sin (2 * pi * 1234.0 * i / sr));
            audio.setSample (0, i, tone + 0.2f * (r.nextFloat() - 0.5f));
            audio.setSample (1, i, tone - 0.1f * r.nextFloat());
        }
        addKick (audio, audio.getNumSamples() / 2, 0.5f, sr);
        // From the 32-sample minimum to half a second, including one sample past the 120 ms
        // window.
        for (const int length : { 32, 100, 777, 2049, static_cast<int> (sr * 0.12) + 1, static_cast<int> (sr * 0.5) })
        {
            tv::Piece fast, plain;
            // An odd start offset keeps the piece off any even alignment.
            fast.start = plain.start = audio.getNumSamples() / 2 - 17;
            fast.length = plain.length = length;
            tv::measurePiece (fast, audio, sr);
            plainMeasure (plain, audio, sr);
            expectSameFeatures (fast, plain);
        }

        using Filter = juce::dsp::IIR::Filter<float>;
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        // 150 and 5500 Hz wherever they are valid filters (at 11025 Hz too); at 8000 Hz the
        // 5500 Hz sections are held at 0.45 of the rate.
        const auto cut = [sr] (double hz) { return (float) (hz < 0.5 * sr ? hz : 0.45 * sr); };
        // Flushes denormals to zero while the reference filters below run.
        juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> plainBands[3];
        for (auto& band : plainBands)
            band.setSize (2, audio.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each band is two cascaded second-order sections with Q 0.7071: the low band filters
            // the input, and the mid and high bands split the 150 Hz high-passed signal t at 5500
            // Hz, each channel with fresh filters.
            Filter lp[2] { Filter (Coefficients::makeLowPass (sr, cut (150), 0.7071f)), Filter (Coefficients::makeLowPass (sr, cut (150), 0.7071f)) };
            Filter hp[2] { Filter (Coefficients::makeHighPass (sr, cut (150), 0.7071f)), Filter (Coefficients::makeHighPass (sr, cut (150), 0.7071f)) };
            Filter mid[2] { Filter (Coefficients::makeLowPass (sr, cut (5500), 0.7071f)), Filter (Coefficients::makeLowPass (sr, cut (5500), 0.7071f)) };
            Filter high[2] { Filter (Coefficients::makeHighPass (sr, cut (5500), 0.7071f)), Filter (Coefficients::makeHighPass (sr, cut (5500), 0.7071f)) };
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float x = audio.getSample (ch, i);
                const float t = hp[1].processSample (hp[0].processSample (x));
                plainBands[0].setSample (ch, i, lp[1].processSample (lp[0].processSample (x)));
                plainBands[1].setSample (ch, i, mid[1].processSample (mid[0].processSample (t)));
                plainBands[2].setSample (ch, i, high[1].processSample (high[0].processSample (t)));
            }
        }

        // Every kernel, on the whole second and on lengths around its pipeline's fill and drain.
        using K = tv::detail::BandSplitKernel;
        // A kernel the CPU lacks is skipped; best goes through the public splitBands.
        for (const auto kernel : { K::scalar, K::sse2, K::avx, K::best })
        {
            if (! tv::detail::bandSplitKernelAvailable (kernel))
                continue;
            for (const int length : { 1, 2, 3, 4, 5, audio.getNumSamples() })
            {
                SCOPED_TRACE (testing::Message() << "kernel " << (int) kernel << " length " << length);
                tv::LoopData loop;
                loop.buffer.makeCopyOf (audio);
                // Truncates the copy to the length under test.
                loop.buffer.setSize (2, length, true);
                loop.sampleRate = sr;
                if (kernel == K::best)
                    tv::splitBands (loop, sr);
                else
                    tv::detail::splitBands (loop, sr, kernel);
                for (int b = 0; b < 3; ++b)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        ASSERT_EQ (loop.bands[b].getNumSamples(), length);
                        // memcmp demands identical bits, so even the last rounding must match the
                        // reference.
                        EXPECT_EQ (std::memcmp (loop.bands[b].getReadPointer (ch), plainBands[b].getReadPointer (ch),
                                                sizeof (float) * (size_t) length), 0) << "band " << b << " channel " << ch;
                    }
            }
        }
    }
}

TEST (Analysis, CopiesOfASplitLoopKeepTheirBands)
{
    auto loop = std::make_unique<tv::LoopData>();
    loop->buffer = silence (2, 5000);
    juce::Random r (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 5000; ++i)
            loop->buffer.setSample (ch, i, r.nextFloat() - 0.5f);
    // Three bands of two channels of 5000 floats, 120000 bytes, must show up in the committed
    // count.
    const size_t heldBefore = tv::CommittedBlock::bytesHeld();
    tv::splitBands (*loop, 44100.0);
    EXPECT_GE (tv::CommittedBlock::bytesHeld() - heldBefore, 6 * 5000 * sizeof (float));

    juce::AudioBuffer<float> expected[3];
    for (int b = 0; b < 3; ++b)
        expected[b].makeCopyOf (loop->bands[b]);
    const auto sameAsExpected = [&expected] (const tv::LoopData& l)
    {
        for (int b = 0; b < 3; ++b)
            for (int ch = 0; ch < 2; ++ch)
                if (l.bands[b].getNumChannels() != 2 || l.bands[b].getNumSamples() != 5000
                    || std::memcmp (l.bands[b].getReadPointer (ch), expected[b].getReadPointer (ch), 5000 * sizeof (float)) != 0)
                    return false;
        return true;
    };

    // The copy is taken before the original is split again; afterwards the original must use new
    // storage, and the copy must keep the old bands even when the original is destroyed.
    const tv::LoopData copy (*loop);
    tv::splitBands (*loop, 44100.0);
    EXPECT_NE (loop->bands[0].getReadPointer (0), copy.bands[0].getReadPointer (0));
    EXPECT_TRUE (sameAsExpected (*loop));
    loop.reset();
    EXPECT_TRUE (sameAsExpected (copy));
}

TEST (CommittedBlock, StartsAsZerosAndIsCounted)
{
    // Below one 2 MB page, past one and not a multiple of it.
    for (const size_t bytes : { size_t { 1 }, size_t { 12345 }, (size_t { 5 } << 20) + 100 })
    {
        // One byte, 12345 bytes, and 5 MiB plus 100, under, past and not a multiple of a 2 MB
        // page.
        SCOPED_TRACE (bytes);
        const size_t before = tv::CommittedBlock::bytesHeld();
        {
            tv::CommittedBlock block (bytes);
            ASSERT_NE (block.data(), nullptr);
            EXPECT_EQ (block.size(), bytes);
            EXPECT_GE (tv::CommittedBlock::bytesHeld() - before, bytes);
            // Rounding up to whole pages may add less than 64 KiB.
            EXPECT_LT (tv::CommittedBlock::bytesHeld() - before, bytes + 65536);
            const auto* p = static_cast<const unsigned char*> (block.data());
            EXPECT_TRUE (std::all_of (p, p + bytes, [] (unsigned char c) { return c == 0; }));
            std::memset (block.data(), 0x5a, bytes); // every byte is writable
        }
        // Destroying the block returns the count to where it was.
        EXPECT_EQ (tv::CommittedBlock::bytesHeld(), before);
    }
}

TEST (CommittedBlock, LargeZeroPageVectorsAreMappedAndCounted)
{
    // Under the mapping threshold the vector comes from calloc; from it, from its own mapping.
    struct Case { size_t count; bool mapped; };
    // 1000 values (2000 bytes) stay uncounted; 8 MiB, and 9 MiB plus 154 bytes, must be mapped and
    // counted.
    for (const auto& c : { Case { 1000, false }, Case { (size_t { 8 } << 20) / sizeof (int16_t), true },
                           Case { (size_t { 9 } << 20) / sizeof (int16_t) + 77, true } })
    {
        SCOPED_TRACE (c.count);
        const size_t before = tv::zeroPagesHeld();
        {
            std::vector<int16_t, tv::ZeroPageAllocator<int16_t>> v;
            v.resize (c.count);
            const size_t held = tv::zeroPagesHeld() - before;
            if (c.mapped)
            {
                EXPECT_GE (held, c.count * sizeof (int16_t));
                EXPECT_LT (held, c.count * sizeof (int16_t) + 65536);
            }
            else
            {
                EXPECT_EQ (held, 0u);
            }
            EXPECT_TRUE (std::all_of (v.begin(), v.end(), [] (int16_t x) { return x == 0; }));
            std::fill (v.begin(), v.end(), (int16_t) 0x5a5a); // every element is writable
        }
        EXPECT_EQ (tv::zeroPagesHeld(), before);
    }
}

namespace
{
std::vector<float> uniformNoise (std::mt19937& rng, size_t count)
{
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (count);
    for (auto& v : x)
        v = u (rng);
    return x;
}
} // namespace

TEST (Analysis, EveryCorrelationKernelGivesThePlainLoopsBits)
{
    using K = tv::detail::CorrelationKernel;
    std::mt19937 rng (11);
    auto x = uniformNoise (rng, 6000);

    // The same lag loop as in plainMeasure, run on the raw samples.
    auto plain = [&] (int W, int minLag, int maxLag)
    {
        double best = 0;
        for (int lag = minLag; lag < maxLag; lag += 2)
        {
            double xy = 0, xx = 0, yy = 0;
            for (int j = 0; j + lag < W; j += 2)
            {
                xy += (double) x[(size_t) j] * x[(size_t) (j + lag)];
                xx += (double) x[(size_t) j] * x[(size_t) j];
                yy += (double) x[(size_t) (j + lag)] * x[(size_t) (j + lag)];
            }
            best = std::max (best, xy / std::sqrt (xx * yy + 1e-12));
        }
        return best;
    };

    struct Range { int W, minLag, maxLag; };
    // The first four are the 120 ms windows and lag ranges at 48000, 44100, 11025 and 8000 Hz,
    // 48000 / 70 giving 685 and so on. Then come tiny windows, a range where minLag exceeds maxLag
    // and no lag runs, a single odd lag, and an odd start.
    const Range ranges[] { { 5760, 48, 685 }, { 5292, 44, 630 }, { 1323, 11, 157 }, { 960, 8, 114 },
                           { 100, 48, 50 }, { 97, 11, 48 }, { 64, 48, 32 }, { 5999, 33, 34 }, { 5999, 33, 66 } };
    // Noise; a periodic tone, where many lags come close to the best; a loud start over a tail of
    // near silence (the prefix sums of the squares are then far coarser than the late lags' own
    // sums); and a signal with one non-finite sample.
    const auto noise = x;
    std::vector<float> tone (x.size()), fading (x.size()), broken = x;
    for (size_t i = 0; i < x.size(); ++i)
    {
        tone[i] = std::sin ((float) i * 0.2f) + 0.01f * noise[i];
        fading[i] = i < 400 ? noise[i] : 1.0e-6f * noise[i];
    }
    broken[3000] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float>* signals[] { &noise, &tone, &fading, &broken };
    for (size_t signal = 0; signal < std::size (signals); ++signal)
    {
        x = *signals[signal];
        for (const auto kernel : { K::scalar, K::sse2, K::avx2, K::avx512, K::best })
        {
            if (! tv::detail::correlationKernelAvailable (kernel))
                continue;
            for (const auto& r : ranges)
            {
                const double fast = tv::detail::periodicity (x.data(), r.W, r.minLag, r.maxLag, kernel);
                const double expected = plain (r.W, r.minLag, r.maxLag);
                // Compared as bytes so that NaN results, which never equal anything, must still
                // match bit for bit.
                EXPECT_EQ (std::memcmp (&fast, &expected, sizeof fast), 0)
                    << fast << " vs " << expected << " kernel " << (int) kernel << " W " << r.W << " lags "
                    << r.minLag << ".." << r.maxLag << " signal " << signal;
            }
        }
    }
}

TEST (Analysis, EveryEnergyKernelGivesThePlainLoopsBits)
{
    using K = tv::detail::EnergyKernel;
    std::mt19937 rng (7);
    auto x = uniformNoise (rng, 40000);
    // About one sample in seven becomes 1e-20.
    for (auto& v : x)
        v *= rng() % 7 == 0 ? 1.0e-20f : 1.0f; // some tiny samples, whose squares round
    // One infinite sample must give infinite energy in its run in every kernel.
    x[123] = std::numeric_limits<float>::infinity();

    // Runs of lengths that are and are not multiples of four, counts around the vector kernels' 16.
    struct Shape { int length, runs; };
    // Lengths of 0 give zero energies, and 0 runs write nothing.
    for (const auto shape : { Shape { 240, 166 }, Shape { 240, 16 }, Shape { 241, 33 }, Shape { 3, 17 }, Shape { 1, 100 },
                              Shape { 64, 15 }, Shape { 0, 20 }, Shape { 50, 0 } })
    {
        std::vector<double> plain ((size_t) shape.runs);
        for (int k = 0; k < shape.runs; ++k)
        {
            double e = 0.0;
            for (int i = 0; i < shape.length; ++i)
                e += (double) x[(size_t) (k * shape.length + i)] * x[(size_t) (k * shape.length + i)];
            plain[(size_t) k] = e;
        }
        for (const auto kernel : { K::scalar, K::avx2, K::best })
        {
            if (! tv::detail::energyKernelAvailable (kernel))
                continue;
            // Filled with -1 so an entry a kernel fails to write shows up.
            std::vector<double> fast ((size_t) shape.runs, -1.0);
            tv::detail::runEnergies (x.data(), shape.length, shape.runs, fast.data(), kernel);
            // With no runs there is nothing to compare.
            EXPECT_TRUE (plain.empty() || std::memcmp (fast.data(), plain.data(), plain.size() * sizeof (double)) == 0)
                << "kernel " << (int) kernel << " length " << shape.length << " runs " << shape.runs;
        }
    }
}

TEST (Analysis, TurningMovesEverySampleByTheOffset)
{
    // Offsets not below n are skipped, so n = 2 is tried only with 1.
    for (const int n : { 2, 1000, 1001, 65537 })
        for (const int offset : { 1, 2, 3, 7, 333, 499, 500, 4800 })
        {
            if (offset >= n)
                continue;
            std::vector<float> x ((size_t) n);
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = (float) i;
            tv::detail::rotateLeft (x.data(), n, offset);
            // Each value equals its first index, so any misplaced sample is found.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (x[(size_t) i], (float) ((i + offset) % n)) << n << " " << offset << " " << i;
        }
}

TEST (Analysis, OverviewOfAShortLoopHasEmptyBuckets)
{
    auto audio = silence (2, 300);
    // Samples alternate between the channels with rising values (i + 1) / 300, so channel and
    // position both show in the maxima.
    for (int i = 0; i < 300; ++i)
        audio.setSample (i % 2, i, (i + 1) / 300.0f);
    auto loop = tv::analyseLoop (loopFrom (audio), 0.6f, false, false);
    ASSERT_NE (loop, nullptr);
    ASSERT_EQ (loop->overview.size(), 800u);
    for (int i = 0; i < 800; ++i)
    {
        // Bucket i covers samples 300 i / 800 up to 300 (i + 1) / 800, so with 300 samples many
        // buckets are empty: buckets 0 and 1 cover nothing and bucket 2 covers sample 0.
        const int from = 300 * i / 800, to = 300 * (i + 1) / 800;
        float expected = 0.0f;
        // Maxima come from the analysed buffer, after scaling, not from the input.
        for (int s = from; s < to; ++s)
            expected = std::max ({ expected, std::abs (loop->buffer.getSample (0, s)), std::abs (loop->buffer.getSample (1, s)) });
        ASSERT_EQ (loop->overview[(size_t) i], expected) << i;
        if (from == to)
            ASSERT_EQ (loop->overview[(size_t) i], 0.0f);
    }
}
