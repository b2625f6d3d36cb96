/*
 * Checks the built-in synthesized loops: their names, "synth:" paths, format and length for any
 * loop number, whether rendering and analysis come out byte-identical when repeated, whether a
 * stab whose echoes run past the loop end folds them back to the start, and how "synth:" paths
 * parse. Loops are compared through a hash of every channel's raw float bytes, every analysed
 * piece field and the overview array, so a change in a single bit of audio or analysis changes the
 * result.
 */
#include "engine/BuiltinLoops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
// Sample count of every rendered loop. The wrap test divides it into 32 steps, so step 22 starts
// at 22 × 182857 / 32 = 125714 after integer truncation.
constexpr int loopLength = 182857;

// FNV-1a over raw bytes.
struct Hash
{
    uint64_t value = 1469598103934665603ull;
    // Folds the bytes in order, so the result depends only on the concatenated byte sequence, not
    // on how it was split across calls.
    void add (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }
    // Hashes the object bytes of v, so this is only meant for plain scalars such as piece fields
    // and nested hash values.
    template <typename T> void add (T v) { add (&v, sizeof (v)); }
};

uint64_t hashBuffer (const juce::AudioBuffer<float>& b)
{
    Hash h;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        h.add (b.getReadPointer (ch), sizeof (float) * static_cast<size_t> (b.getNumSamples()));
    return h.value;
}

uint64_t hashLoop (const tv::LoopData& loop)
{
    Hash h;
    // Each buffer is reduced to its own 64-bit hash first, and the loop hash then combines those
    // fixed-width values.
    h.add (hashBuffer (loop.buffer));
    for (const auto& band : loop.bands)
        h.add (hashBuffer (band));
    for (const auto& p : loop.pieces)
    {
        // Every analysed piece field is included, so the determinism test also catches changes in
        // segmentation or features, not only in the audio.
        h.add (p.start); h.add (p.length); h.add (p.cls); h.add (p.band);
        h.add (p.low); h.add (p.high); h.add (p.zcr); h.add (p.attack); h.add (p.periodicity); h.add (p.loudness); h.add (p.decay);
    }
    h.add (loop.overview.data(), loop.overview.size() * sizeof (float));
    return h.value;
}
} // namespace

TEST (BuiltinLoops, NamesPathsAndLength)
{
    const char* const names[] { "START A  SUB/KICK", "START B  TR\xc3\x84KLICK", "START C  METALL", "START D  R\xc3\x96K" };
    // Covers negative numbers and numbers past the last built-in loop. The name comes from the
    // number clamped to 0..3, while the path keeps the number exactly as given.
    for (int n = -2; n < 8; ++n)
    {
        const auto loop = tv::renderSynthLoop (n);
        EXPECT_EQ (loop->name, juce::String (juce::CharPointer_UTF8 (names[std::clamp (n, 0, 3)]))) << n;
        EXPECT_EQ (loop->path, "synth:" + juce::String (n));
        EXPECT_EQ (loop->sampleRate, 48000.0);
        EXPECT_EQ (loop->buffer.getNumChannels(), 2);
        EXPECT_EQ (loop->buffer.getNumSamples(), loopLength);
        EXPECT_GT (loop->buffer.getMagnitude (0, loopLength), 0.0f);
    }
    // n = 7 is loop 3's content drawn from seed 1007.
    EXPECT_NE (hashBuffer (tv::renderSynthLoop (7)->buffer), hashBuffer (tv::renderSynthLoop (3)->buffer));
}

TEST (BuiltinLoops, RenderAndAnalysisReproduceBitForBit)
{
    // Golden values of this build's floating-point library; a change here means every saved
    // "synth:" slot would come back with different pieces.
    Hash all;
    for (int split = 0; split < 2; ++split)
        for (int n = 0; n < tv::numBuiltinLoops; ++n)
        {
            const auto a = tv::makeSynthLoop (n, 0.6f, split != 0);
            const auto b = tv::makeSynthLoop (n, 0.6f, split != 0);
            ASSERT_NE (a, nullptr);
            ASSERT_NE (b, nullptr);
            EXPECT_EQ (a->offset, 0) << "built-in loops are never turned";
            EXPECT_EQ (a->split, split != 0);
            EXPECT_FALSE (a->pieces.empty());
            EXPECT_EQ (hashLoop (*a), hashLoop (*b)) << n;
            all.add (hashLoop (*a));
        }
#if defined(__x86_64__)
    EXPECT_EQ (all.value, 0xf3248e07073e71efull) << std::hex << all.value;
#endif
}

TEST (BuiltinLoops, SoundsPastTheEndWrapToTheStart)
{
    // Loop 3's stab at step 22 has echo taps beyond the end of the two bars.
    juce::AudioBuffer<float> wrapped (2, loopLength), open (2, loopLength * 2);
    wrapped.clear();
    open.clear();
    // Computed in 64 bits before dividing: 22 × 182857 = 4022854, and / 32 gives 125714.
    const int64_t step22 = int64_t { 22 } * loopLength / 32;
    tv::renderSynthStab (wrapped, step22, 0.75f);
    tv::renderSynthStab (open, step22, 0.75f);

    // The long buffer must really carry sound past the loop end; otherwise the fold comparison
    // below would pass trivially.
    EXPECT_GT (open.getMagnitude (0, loopLength, loopLength), 0.01f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loopLength; ++i)
            ASSERT_NEAR (wrapped.getSample (ch, i), open.getSample (ch, i) + open.getSample (ch, i + loopLength), 1e-6f) << i;
}

TEST (BuiltinLoops, SynthPaths)
{
    struct Case { const char* path; bool ok; int n; };
    // An oversized number parses as success and clamps to int max. An empty number, letters,
    // trailing characters or another prefix must fail, and n is only checked on success.
    const Case cases[] { { "synth:2", true, 2 }, { "synth:0", true, 0 }, { "synth:-3", true, -3 },
                         { "synth:99999999999999999999999", true, std::numeric_limits<int>::max() },
                         { "synth:", false, 0 }, { "synth:x", false, 0 }, { "synth:2x", false, 0 },
                         { "/music/loop.wav", false, 0 } };
    for (const auto& c : cases)
    {
        // Preset to -99 so that a success that never writes n would show up.
        int n = -99;
        EXPECT_EQ (tv::parseSynthPath (c.path, n), c.ok) << c.path;
        if (c.ok)
            EXPECT_EQ (n, c.n) << c.path;
    }

    // The largest number still gives a seed without overflow and loop 3's content.
    const auto loop = tv::renderSynthLoop (std::numeric_limits<int>::max());
    EXPECT_EQ (loop->path, "synth:2147483647");
    EXPECT_EQ (loop->buffer.getNumSamples(), loopLength);
}
