/*
 * Synthesizes four built-in drum loops: each loop is a two-bar stereo 48 kHz buffer, and generator
 * functions (kick, snare, noise burst, chord stab) add sounds into it at positions on a 32-step
 * grid, wrapping past the end. renderSynthLoop sizes and clears the buffer, seeds a juce::Random
 * with 1000 + n so a loop renders the same every time, and hands the buffer to one of four
 * per-loop renderers. makeSynthLoop passes that render on to analyseLoop. The path "synth:N" that
 * renderSynthLoop writes is read back by parseSynthPath.
 */
#include "engine/BuiltinLoops.h"

#include "engine/TextUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tv
{
namespace
{
constexpr double synthRate = 48000.0;
constexpr float twoPiF = 6.28318530717958647692f;
// Two bars of 4/4 at 126 BPM at 48 kHz, rounded to whole samples.
const int loopLength = static_cast<int> (std::lround (2.0 * 4.0 * 60.0 / 126.0 * synthRate));

// Sample offset of step `step` when `length` samples are split into 32 equal steps. The product is
// taken in 64 bits before dividing, so it cannot overflow. For length 182857, step 8 gives 1462856
// / 32 = 45714.
int64_t gridPosition (int step, int length) noexcept
{
    return static_cast<int64_t> (step) * length / 32;
}

// Adds v into the buffer at position p, wrapping past the end to the start.
inline void addAt (juce::AudioBuffer<float>& buffer, int channel, int64_t p, float v) noexcept
{
    const int length = buffer.getNumSamples();
    if (length <= 0 || p < 0)
        return;
    buffer.getWritePointer (channel)[static_cast<int> (p % length)] += v;
}

inline void addPanned (juce::AudioBuffer<float>& buffer, int64_t p, float v, float pan) noexcept
{
    // Pan runs from -1 to 1. At pan 0 both channels get v; at 0.4 left gets 0.6 v and right 1.4 v.
    addAt (buffer, 0, p, (1.0f - pan) * v);
    addAt (buffer, 1, p, (1.0f + pan) * v);
}

inline float seconds (int i) noexcept
{
    return static_cast<float> (i) / static_cast<float> (synthRate);
}

void renderLoop0 (juce::AudioBuffer<float>& buffer)
{
    const int L = buffer.getNumSamples();
    // Kicks fall on every fourth step, and steps 0 and 16 are slightly louder than the rest.
    for (int step = 0; step < 32; step += 4)
        renderSynthKick (buffer, gridPosition (step, L), step == 0 || step == 16 ? 1.0f : 0.92f, 46.0f);
    renderSynthKick (buffer, gridPosition (30, L), 0.35f, 52.0f);

    for (const int step : { 2, 6, 10, 13, 18, 22, 26, 29 })
    {
        const float gain = step == 13 || step == 29 ? 0.35f : 0.55f;
        const auto p = gridPosition (step, L);
        // 7679 samples is about 0.16 s of a 43.65 Hz sine. tanh rounds it off, a 6 ms ramp fades
        // it in and it decays with a 72 ms time constant.
        for (int i = 0; i < 7679; ++i)
        {
            const float t = seconds (i);
            const float v = std::tanh (1.3f * std::sin (twoPiF * 43.65f * t)) * std::exp (-t / 0.072f)
                            * std::min (t / 0.006f, 1.0f) * gain;
            addAt (buffer, 0, p + i, v);
            addAt (buffer, 1, p + i, v);
        }
    }
}

void renderLoop1 (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    const int L = buffer.getNumSamples();
    const int steps[] { 3, 6, 10, 12, 15, 19, 22, 25, 28, 31 };
    const float frequencies[] { 1180.0f, 860.0f, 1520.0f };
    for (int k = 0; k < 10; ++k)
    {
        const int step = steps[k];
        // Steps 12 and 28 are fixed accents; the other steps get a random gain from 0.55 to 0.75.
        // The filter frequency cycles through three values with k, and the pan alternates.
        const float gain = step == 12 || step == 28 ? 0.95f : 0.55f + 0.2f * random.nextFloat();
        renderSynthSnare (buffer, gridPosition (step, L), gain, frequencies[k % 3], (k % 2) != 0 ? 0.25f : -0.2f, random);
    }
}

void renderLoop2 (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    const int L = buffer.getNumSamples();
    for (int i = 0; i < 32; ++i)
    {
        // r is drawn once for every step, whichever branch runs, so the order of draws from the
        // seeded generator stays the same.
        const float r = random.nextFloat();
        // Steps 2, 6, 10 and so on always get a loud burst with a decay of 12 to 22 ms. Any other
        // step gets a quiet 6 ms burst about 32% of the time.
        if (i % 4 == 2)
            renderSynthNoise (buffer, gridPosition (i, L), 0.8f, 0.012f + 0.01f * r, 0.3f, random);
        else if (r < 0.32f)
            renderSynthNoise (buffer, gridPosition (i, L), 0.35f, 0.006f, -0.35f, random);
    }

    const int steps[] { 1, 7, 9, 14, 17, 20, 27 };
    for (int k = 0; k < 7; ++k)
    {
        const float d = 0.012f + 0.02f * random.nextFloat();
        const float a = 0.6f + 0.3f * random.nextFloat();
        const float f = k % 2 == 0 ? 3170.0f : 2310.0f;
        const float pan = k % 2 == 0 ? 0.4f : -0.4f;
        const auto p = gridPosition (steps[k], L);
        // The render lasts five decay time constants, where exp(-5) leaves about 0.7%. With d from
        // 12 to 32 ms that is 2880 to 7680 samples.
        const int count = static_cast<int> (d * 48000.0f * 5.0f);
        const float w = twoPiF * f;
        for (int i = 0; i < count; ++i)
        {
            const float t = seconds (i);
            const float m = 3.2f * std::exp (-t / (0.6f * d));
            // FM tone: two modulators at 1.414 and 3.71 times the carrier. Their index m decays
            // faster than the amplitude (time constant 0.6 d), so the tone starts bright and turns
            // pure.
            const float y = std::sin (0.4f * m * std::sin (3.71f * w * t) + m * std::sin (1.414f * w * t) + w * t)
                            * std::exp (-t / d);
            addPanned (buffer, p + i, 0.35f * a * y, pan);
        }
    }
}

void renderLoop3 (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    const int L = buffer.getNumSamples();
    renderSynthStab (buffer, gridPosition (3, L), 0.9f);
    renderSynthStab (buffer, gridPosition (22, L), 0.75f);

    float bed = 0.0f;
    for (int i = 0; i < L; ++i)
    {
        // A leaky one-pole average of white noise gives a dark bed. The swell runs four sine
        // cycles over the loop, between 0.3 and 1.0.
        bed = 0.996f * bed + 0.02f * (2.0f * random.nextFloat() - 1.0f);
        const auto phase = static_cast<float> (2.0 * juce::MathConstants<double>::pi * 4.0 * i / L);
        const float swell = 0.3f + 0.7f * (0.5f + 0.5f * std::sin (phase));
        const float v = swell * 0.35f * bed;
        addAt (buffer, 0, i, v);
        addAt (buffer, 1, i, 0.9f * v);

        // At 0.00012 per sample, a loop of 182857 samples gets on average about 22 clicks. Each
        // click decays over 40 samples and wraps at the end.
        if (random.nextFloat() < 0.00012f)
        {
            const float sign = random.nextBool() ? 1.0f : -1.0f;
            const float amplitude = sign * (0.2f + 0.5f * random.nextFloat());
            for (int m = 0; m < 40; ++m)
            {
                const float e = amplitude * std::exp (-static_cast<float> (m) / 6.0f);
                addAt (buffer, 0, i + m, e);
                addAt (buffer, 1, i + m, 0.7f * e);
            }
        }
    }
}
} // namespace

juce::String synthLoopName (int n)
{
    static const char* const names[numBuiltinLoops] { "START A  SUB/KICK", "START B  TRÄKLICK", "START C  METALL",
                                                      "START D  RÖK" };
    // An n outside 0-3 takes the nearest name.
    return utf8 (names[std::clamp (n, 0, numBuiltinLoops - 1)]);
}

bool parseSynthPath (const juce::String& path, int& n)
{
    if (! path.startsWith ("synth:"))
        return false;
    const auto digits = path.substring (6);
    auto text = digits.getCharPointer();
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = text.getAndAdvance() == '-';
    if (text.isEmpty())
        return false;

    int64_t value = 0;
    for (; ! text.isEmpty(); ++text)
    {
        const auto c = *text;
        if (c < '0' || c > '9')
            return false;
        // Saturate: a huge number must not overflow the seed.
        value = std::min<int64_t> (value * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
    }
    // The magnitude is capped at the int32 maximum before the sign is applied, so
    // "synth:-99999999999" gives -2147483647.
    n = static_cast<int> (negative ? -value : value);
    return true;
}

void renderSynthKick (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float endFrequency)
{
    float phase = 0.0f;
    // 20160 samples is 0.42 s. The pitch falls from 165 Hz toward endFrequency with a 28 ms time
    // constant. The phase is accumulated rather than computed from t, so the sweep stays
    // continuous.
    for (int i = 0; i < 20160; ++i)
    {
        const float t = seconds (i);
        const float f = endFrequency + (165.0f - endFrequency) * std::exp (-t / 0.028f);
        phase += twoPiF * f / 48000.0f;
        float y = std::exp (-t / 0.19f) * (t < 0.002f ? t / 0.002f : 1.0f) * std::sin (phase);
        // The first 90 samples get an alternating-sign click that fades with an 18-sample time
        // constant, for attack.
        if (i < 90)
            y += 0.25f * std::exp (-static_cast<float> (i) / 18.0f) * ((i % 2) != 0 ? 1.0f : -1.0f);
        const float v = gain * std::tanh (1.6f * y);
        addAt (buffer, 0, position + i, v);
        addAt (buffer, 1, position + i, v);
    }
}

void renderSynthSnare (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float frequency, float pan,
                       juce::Random& random)
{
    // Coefficients of a trapezoidal state-variable filter tuned to 1.8 times the tone frequency,
    // with damping k = 0.6. Its band output shapes the noise; s1 and s2 are its two integrator
    // states.
    const float g = std::tan (juce::MathConstants<float>::pi * 1.8f * frequency / 48000.0f);
    const float k = 0.6f;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    float s1 = 0.0f, s2 = 0.0f;
    const float partials[3] { frequency, 1.51f * frequency, 2.37f * frequency };

    for (int i = 0; i < 4320; ++i)
    {
        const float t = seconds (i);
        float tone = 0.0f;
        for (int j = 0; j < 3; ++j)
            tone += std::exp (-t / (0.022f / (1.0f + 0.6f * static_cast<float> (j)))) * std::sin (twoPiF * partials[j] * t);

        const float noise = 2.0f * random.nextFloat() - 1.0f;
        const float x = noise - s2;
        const float band = a1 * s1 + a2 * x;
        const float low = s2 + a2 * s1 + a3 * x;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;

        const float v = (1.4f * band * std::exp (-t / 0.006f) + tone) * 0.45f * gain;
        addPanned (buffer, position + i, v, pan);
    }
}

void renderSynthNoise (juce::AudioBuffer<float>& buffer, int64_t position, float gain, float decaySeconds, float pan,
                       juce::Random& random)
{
    const int count = static_cast<int> (decaySeconds * 48000.0f * 5.0f);
    float h = 0.0f, previous = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float x = 2.0f * random.nextFloat() - 1.0f;
        // Differencing the noise and leaking by 0.92 forms a one-pole high-pass that thins out the
        // low end.
        h = 0.92f * (h + x - previous);
        previous = x;
        const float v = std::exp (-seconds (i) / decaySeconds) * h * 0.3f * gain;
        addPanned (buffer, position + i, v, pan);
    }
}

void renderSynthStab (juce::AudioBuffer<float>& buffer, int64_t position, float gain)
{
    // 15360 samples is 0.32 s. Four sawtooths make the chord, each 0.2% sharper per index. A
    // two-stage low-pass follows whose coefficient tracks the envelope, so the sound darkens as it
    // fades.
    constexpr int stabLength = 15360;
    const float frequencies[4] { 174.61f, 207.65f, 261.63f, 311.13f };
    std::vector<float> stab (stabLength);
    float a = 0.0f, b = 0.0f;
    for (int i = 0; i < stabLength; ++i)
    {
        const float t = seconds (i);
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            const float cycles = (1.0f + 0.002f * static_cast<float> (k)) * frequencies[k] * t;
            sum += 2.0f * (cycles - std::floor (cycles)) - 1.0f;
        }
        const float e = std::exp (-t / 0.09f) * std::min (t / 0.004f, 1.0f);
        const float c = 0.25f * e + 0.03f;
        a += (sum - a) * c;
        b += (a - b) * c;
        stab[static_cast<size_t> (i)] = e * b * 0.3f * gain;
    }

    for (int m = 0; m < stabLength; ++m)
    {
        addAt (buffer, 0, position + m, stab[static_cast<size_t> (m)]);
        addAt (buffer, 1, position + m, stab[static_cast<size_t> (m)]);
    }

    // Five echoes 17142 samples apart (about 0.357 s). Each is 0.52^k as loud, low-passed more
    // than the last, and they alternate between left and right.
    for (int k = 1; k <= 5; ++k)
    {
        const float level = std::pow (0.52f, static_cast<float> (k));
        const float coefficient = 0.5f / (1.0f + 0.8f * static_cast<float> (k));
        const int64_t tap = position + static_cast<int64_t> (k) * 17142;
        const float leftScale = (k % 2) != 0 ? 0.3f : 1.0f;
        const float rightScale = (k % 2) != 0 ? 1.0f : 0.3f;
        float s = 0.0f;
        for (int m = 0; m < stabLength; ++m)
        {
            s += (stab[static_cast<size_t> (m)] - s) * coefficient;
            addAt (buffer, 0, tap + m, leftScale * level * s);
            addAt (buffer, 1, tap + m, rightScale * level * s);
        }
    }
}

std::shared_ptr<LoopData> renderSynthLoop (int n)
{
    auto loop = std::make_shared<LoopData>();
    loop->name = synthLoopName (n);
    loop->path = "synth:" + juce::String (n);
    loop->sampleRate = synthRate;
    loop->buffer.setSize (2, loopLength);
    loop->buffer.clear();

    // The seed is formed in 64 bits, so it cannot overflow for large n. Loop 0 draws nothing from
    // it.
    juce::Random random (int64_t { 1000 } + n);
    switch (n)
    {
        case 0:  renderLoop0 (loop->buffer); break;
        case 1:  renderLoop1 (loop->buffer, random); break;
        case 2:  renderLoop2 (loop->buffer, random); break;
        // Any n other than 0-2, negatives included, renders loop 3, matching the nearest-name rule
        // of synthLoopName.
        default: renderLoop3 (loop->buffer, random); break;
    }
    return loop;
}

std::shared_ptr<LoopData> makeSynthLoop (int n, float sensitivity, bool split)
{
    return analyseLoop (renderSynthLoop (n), sensitivity, split, false);
}
} // namespace tv
