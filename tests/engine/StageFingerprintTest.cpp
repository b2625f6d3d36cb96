// Fingerprints of the exact output of LIM, BUSS and the engine's voices and echo: any change to the
// arithmetic of a stage changes its fingerprint, so a rewrite for speed proves it sounds the same.
#include "EngineFixture.h"
#include "RackTestSupport.h"
#include "engine/BussStage.h"
#include "engine/LimMaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Hashes a stream of 32-bit words into 64 bits by xor-then-multiply, so every bit of a stage's
// output feeds the result and the order of the values matters.
struct Fingerprint
{
    uint64_t h = 1469598103934665603ull;

    void add (uint32_t bits) { h = (h ^ bits) * 1099511628211ull; }
    // Floats are hashed by their bit pattern rather than their value: 0.0 and -0.0 differ, and a
    // change in the last bit changes the hash.
    void add (float v)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        add (bits);
    }
    void add (const std::vector<float>& v)
    {
        for (float x : v)
            add (x);
    }
};

// Beat-like input: noise under a decaying envelope on every eighth at 126 BPM, with a quiet
// stretch (the stages' at-rest paths) and a loud one (the limiter and clippers at work).
std::vector<float> beatInput (int n, uint32_t seed)
{
    auto v = racktest::noise (n, seed);
    for (int i = 0; i < n; ++i)
    {
        // The envelope restarts every 11428 samples (48000 * 60 / 126 / 2, truncated) and falls to
        // about 0.37 after 2500 samples.
        float env = std::exp (-(float) (i % 11428) / 2500.0f);
        // Silences samples n/2 + 1 through n/2 + 19999, about 0.42 s at 48 kHz.
        if (i > n / 2 && i < n / 2 + 20000)
            env = 0.0f;
        // Lifting the last quarter by 2.5 takes peaks up to 0.8 * 2.5 = 2.0, well past full scale.
        if (i > 3 * n / 4)
            env *= 2.5f;
        v[(size_t) i] *= env;
    }
    return v;
}

struct LimCase
{
    float filter, reso, form, env, tejp;
};

// Runs LIM in 512-sample blocks; the settings change to `then` halfway through.
uint64_t limFingerprint (bool stereo, const LimCase& first, const LimCase& then)
{
    // 144000 samples in 512-sample blocks make 282 calls, the last of which is 128 samples long.
    const int n = 3 * 48000;
    tv::LimMaster lim;
    lim.prepare (racktest::rate, 512);
    auto l = beatInput (n, 11), r = beatInput (n, 12);
    Fingerprint f;
    for (int i = 0; i < n; i += 512)
    {
        // The switch is tested at each block start, so blocks up to sample 72191 use first and the
        // later settings begin at sample 72192, not exactly at 72000.
        const auto& s = i < n / 2 ? first : then;
        const int m = std::min (512, n - i);
        // LIM works in place on l and r; when stereo is false the right buffer is passed as null
        // and left out of the hash.
        lim.process (l.data() + i, stereo ? r.data() + i : nullptr, m, s.filter, s.reso, s.form, s.env, s.tejp);
        // The meter is hashed after every block, so its behaviour from block to block is pinned
        // along with the audio.
        f.add (lim.meter());
    }
    f.add (l);
    if (stereo)
        f.add (r);
    return f.h;
}

uint64_t bussFingerprint (bool stereo, float lim1, float band1, float lim2, float band2)
{
    const int n = 3 * 48000;
    tv::BussStage buss;
    buss.prepare (racktest::rate, 512);
    auto l = beatInput (n, 21), r = beatInput (n, 22);
    for (int i = 0; i < n; i += 512)
    {
        // The same switch at block starts as in limFingerprint, which falls at sample 72192.
        const bool firstHalf = i < n / 2;
        buss.process (l.data() + i, stereo ? r.data() + i : nullptr, std::min (512, n - i), firstHalf ? lim1 : lim2,
                      firstHalf ? band1 : band2);
    }
    Fingerprint f;
    f.add (l);
    if (stereo)
        f.add (r);
    return f.h;
}

// A loop of noise pieces at 44.1 kHz, so every voice reads at a fractional step.
std::shared_ptr<tv::LoopData> noiseLoop()
{
    auto loop = std::make_shared<tv::LoopData>();
    // 24 pieces of 9000 samples end at 216000, which leaves 2000 samples in the buffer after the
    // last piece.
    const int pieceLength = 9000, count = 24;
    loop->buffer.setSize (2, count * pieceLength + 2000);
    loop->sampleRate = 44100.0;
    uint32_t seed = 1234;
    // The generator state carries on from the left channel into the right, so the two channels
    // differ.
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < loop->buffer.getNumSamples(); ++s)
        {
            seed = seed * 1664525u + 1013904223u;
            const float x = (float) (seed >> 8) / 16777216.0f * 2.0f - 1.0f;
            loop->buffer.setSample (ch, s, x * std::exp (-(float) (s % pieceLength) / 3000.0f));
        }
    for (int i = 0; i < count; ++i)
    {
        tv::Piece p;
        p.start = i * pieceLength;
        p.length = pieceLength;
        // Pieces cycle through the roles, and each piece's index is also listed under its class in
        // byClass.
        p.cls = i % tv::numRoles;
        loop->byClass[p.cls].push_back (i);
        loop->pieces.push_back (p);
    }
    return loop;
}

enum class Beat { plain, dense, cutting };

// Renders eight seconds of a beat and hashes both outputs, the step-lock lanes and the MIDI.
uint64_t engineFingerprint (Beat beat, int block)
{
    tv::BeatEngine engine;
    engine.prepare (48000.0);
    auto loop = noiseLoop();
    tv::Pattern pattern;
    tv::GrooveSettings groove;
    tv::FrictionSettings friction;
    float swing = 0.0f;
    double bpm = 128.0;
    float dna[48] {};
    tv::copyGrooveTemplate (tv::grooveDnaTemplates()[3], dna);

    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        auto& l = pattern.lanes[lane];
        for (int s = 0; s < 16; ++s)
        {
            auto& st = l.step[s];
            st.on = beat != Beat::plain || (s + lane) % 3 == 0;
            // The piece index moves in steps of 6: lane 2 at step 5 plays piece 2 + 6 * 3 = 20.
            st.piece = lane + 6 * ((s + lane) % 4);
            st.slot = s % 2;
            st.ratchet = beat == Beat::plain ? 1 : 1 + s % 4;
            st.semitones = (s % 5) - 2;
            st.reverse = (s + lane) % 7 == 0;
            st.startOffset = 0.1f * (float) (s % 3);
            st.fxA = (lane + s) % 12;
            st.fxAmountA = 0.6f;
            st.smear = s % 6 == 5 ? 3 : 1;
        }
        l.rate = beat == Beat::dense ? 4 : (lane == 4 ? 2 : 0);
        l.echo = lane % 3 == 0 ? 0.0f : 0.6f;
        l.drive = lane % 2 == 0 ? 0.4f : 0.0f;
        l.filter = lane % 3 == 0 ? 0.5f : (lane % 3 == 1 ? 0.25f : 0.75f);
        l.echoFill = true;
    }
    if (beat == Beat::plain)
    {
        swing = 0.2f;
        groove.grooveTemplate = dna;
        groove.dnaAmount = 0.7f;
        groove.pump = 0.5f;
        friction.drag[1] = 6.0f;
        friction.drag[2] = 3.0f;
        friction.interlock = 0.3f;
    }
    else
    {
        bpm = beat == Beat::dense ? 174.0 : 126.0;
        // Positional aggregate initialisation puts these values into the settings' fields in
        // declaration order, so reordering those fields changes this beat and its fingerprint.
        groove = { 3, 0.8f, 0.6f, 0.0f, 0.5f, 0.6f, 0, 0.3f, 5, nullptr, 0.0f };
        friction = { { 0, 4, 8, 12, 16, 20 }, 0.6f, 2.0f, beat == Beat::dense ? 0.55f : 0.9f, 0.6f, 0.5f, 0.8f, false };
    }

    const int total = 8 * 48000;
    std::vector<float> left ((size_t) total), right ((size_t) total);
    // The effect lanes hold one block and are reused for every block; only the first n samples of
    // each are hashed.
    std::vector<std::vector<float>> fx (12, std::vector<float> ((size_t) block));
    float* fxPtr[12] {};
    for (int e = 0; e < 12; ++e)
        fxPtr[e] = fx[(size_t) e].data();
    juce::MidiBuffer midi;
    const tv::LoopData* loops[4] { loop.get(), loop.get(), nullptr, nullptr };
    // 128 / 60 / 48000 beats per sample, added to pos after each block as a host would.
    const double bps = bpm / 60.0 / 48000.0;
    double pos = 0.0;
    Fingerprint f;
    for (int t = 0; t < total; t += block)
    {
        const int n = std::min (block, total - t);
        midi.clear();
        engine.renderBlock (left.data() + t, right.data() + t, n, loops, pattern, pos, bps, true, swing, groove, &midi,
                            false, fxPtr, friction);
        for (const auto meta : midi)
            for (int b = 0; b < meta.numBytes; ++b)
                f.add ((uint32_t) (t + meta.samplePosition) * 256u + meta.data[b]);
        for (const auto& lane : fx)
            for (int i = 0; i < n; ++i)
                f.add (lane[(size_t) i]);
        // The voice count is taken at the end of each block, which ties the fingerprint to the
        // block size as well.
        f.add ((uint32_t) engine.activeVoiceCount());
        pos += n * bps;
    }
    f.add (left);
    f.add (right);
    return f.h;
}
} // namespace

TEST (StageFingerprint, LimMaster)
{
    // Each case pairs two settings across the switch near the halfway point, so the transition
    // between them is pinned along with each steady state.
    const LimCase rest { 1.0f, 0.1f, 0.0f, 0.0f, 0.0f };
    const LimCase heavy { 0.45f, 0.6f, 0.3f, 0.5f, 0.5f };
    const LimCase high { 0.3f, 1.0f, 0.8f, -0.4f, 0.0f };
    const LimCase tejpOnly { 1.0f, 0.5f, 0.0f, 0.0f, 0.25f };
    EXPECT_EQ (limFingerprint (true, heavy, heavy), 12428974868998368346ull);
    EXPECT_EQ (limFingerprint (false, heavy, high), 8822662347254636788ull);
    EXPECT_EQ (limFingerprint (true, high, rest), 11908929960656685287ull);       // fades out into the bypass
    EXPECT_EQ (limFingerprint (true, tejpOnly, tejpOnly), 8786320275156497687ull); // the default state
    EXPECT_EQ (limFingerprint (true, rest, heavy), 3493411897355530379ull);
}

TEST (StageFingerprint, BussStage)
{
    EXPECT_EQ (bussFingerprint (true, 0.8f, 0.6f, 0.8f, 0.6f), 17572720168183064493ull);
    EXPECT_EQ (bussFingerprint (false, 1.0f, 0.0f, 0.3f, 1.0f), 8026292400920394319ull);
    EXPECT_EQ (bussFingerprint (true, 0.7f, 0.4f, 0.0f, 0.0f), 7637740988815180898ull); // fades out to rest
    EXPECT_EQ (bussFingerprint (true, 0.0f, 0.0f, 0.5f, 0.0f), 4577869211086658500ull);
}

TEST (StageFingerprint, EngineVoicesAndEcho)
{
    EXPECT_EQ (engineFingerprint (Beat::plain, 512), 539686279532953304ull);
    EXPECT_EQ (engineFingerprint (Beat::dense, 512), 12122630438884789542ull);
    EXPECT_EQ (engineFingerprint (Beat::cutting, 512), 861711502971725261ull);
    // A block size of 97 splits 384000 samples into 3958 full blocks and a final block of 74,
    // which tests renderBlock across block boundaries that fall out of step with the beat.
    EXPECT_EQ (engineFingerprint (Beat::dense, 97), 2871223184960304587ull);
}
