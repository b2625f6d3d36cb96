#include "engine/Voice.h"

#include <algorithm>
#include <cmath>

namespace tv
{
namespace
{
// Single-precision tanh through one expf: within a few units of the last place of std::tanh in
// the range that matters, at a fraction of its cost (the drive stage runs it per sample).
inline float driveTanh (float x) noexcept
{
    if (x > 9.0f)
        return 1.0f;
    if (x < -9.0f)
        return -1.0f;
    const float e = std::exp (2.0f * x);
    return (e - 1.0f) / (e + 1.0f);
}

enum class VoiceFilter { off, lowPass, highPass };

// The per-sample loop of one voice, with the switches that hold for the whole call (lane filter,
// drive, ducking, echo send) decided at compile time. Every variant does the arithmetic of the
// general rule in the same order, so the samples do not depend on the variant.
template <VoiceFilter filterMode, bool driveOn, bool duckOn, bool sends>
void renderVoiceLoop (Voice& v, const VoiceContext& ctx, const float* sL, const float* sR, int srcLen,
                      const SvfCoeffs& filt, const SvfCoeffs& duck, float dg, float makeUp, double release,
                      float* outL, float* outR, float* sendL, float* sendR, int n) noexcept
{
    const bool pumpOn = ctx.pump > 0.0f && v.lane != 0;
    float localPump = ctx.pumpEnv;
    float localDuck = ctx.duckLevel;
    const float dG = ctx.interlock * 0.6f;
    const float dC = std::min (ctx.interlock * 1.4f, 1.0f) * 0.9f;
    const double lastPos = (double) v.length - 1.0;
    const bool softenOn = v.soften > 0.0f;

    // The voice's state and the context live in locals for the loop: the output stores could
    // otherwise alias them and force a reload of every one per sample.
    const float attack = ctx.attack, pump = ctx.pump, pumpDecay = ctx.pumpDecay;
    const float duckA2 = ctx.duckA2, duckA3 = ctx.duckA3, softenCoeff = ctx.softenCoeff;
    const float level = v.level, soften = v.soften, echo = v.echo;
    const double ratio = v.pitchRatio, length = (double) v.length;
    const bool reverse = v.reverse;
    const int start = v.start;
    const SvfCoeffs fc = filt, dc = duck;
    const float fadeLength = (float) v.fadeLength;
    double position = v.position;
    int fadeRemaining = v.fadeRemaining;
    bool active = true;
    float f0 = v.filterState[0], f1 = v.filterState[1], f2 = v.filterState[2], f3 = v.filterState[3];
    float d0 = v.duckState[0], d1 = v.duckState[1], d2 = v.duckState[2], d3 = v.duckState[3];
    float soft0 = v.softenState[0], soft1 = v.softenState[1];
    float duckEnv = v.duckEnv;

    for (int i = 0; i < n; ++i)
    {
        if (position >= lastPos)
        {
            active = false;
            break;
        }
        // rp is never negative here, so truncation is its floor.
        const double rp = reverse ? lastPos - position : position;
        const int whole = (int) rp;
        const int idx = start + whole;
        if (idx < 0 || idx + 1 >= srcLen)
        {
            active = false;
            break;
        }
        const float fr = (float) (rp - (double) whole);
        float xL = sL[idx] + (sL[idx + 1] - sL[idx]) * fr;
        float xR = sR[idx] + (sR[idx + 1] - sR[idx]) * fr;

        float gain = 1.0f;
        if (position < attack)
            gain *= (float) position / attack;
        const double remain = length - position;
        if (remain < release)
            gain *= (float) (remain / release);
        if (fadeRemaining > 0)
        {
            gain *= (float) fadeRemaining / fadeLength;
            if (--fadeRemaining == 0)
            {
                active = false;
                break;
            }
        }
        gain *= level;
        if (pumpOn)
        {
            gain *= 1.0f - pump * 0.85f * localPump;
            localPump *= pumpDecay;
        }
        if constexpr (duckOn)
        {
            duckEnv += (localDuck - duckEnv) * duckA2;
            localDuck *= duckA3;
            gain *= 1.0f - duckEnv * dG;
            float low;
            const float bL = dc.tick (xL, d0, d1, low);
            const float bR = dc.tick (xR, d2, d3, low);
            xL -= duckEnv * dC * 0.7f * bL;
            xR -= duckEnv * dC * 0.7f * bR;
        }
        if (softenOn)
        {
            soft0 += (xL - soft0) * softenCoeff;
            soft1 += (xR - soft1) * softenCoeff;
            xL += (soft0 - xL) * soften;
            xR += (soft1 - xR) * soften;
        }
        if constexpr (filterMode != VoiceFilter::off)
        {
            float lowL, lowR;
            const float bL = fc.tick (xL, f0, f1, lowL);
            const float bR = fc.tick (xR, f2, f3, lowR);
            if constexpr (filterMode == VoiceFilter::highPass)
            {
                xL = xL - fc.k * bL - lowL;
                xR = xR - fc.k * bR - lowR;
            }
            else
            {
                xL = lowL;
                xR = lowR;
            }
        }
        if constexpr (driveOn)
        {
            xL = driveTanh (xL * dg) * makeUp;
            xR = driveTanh (xR * dg) * makeUp;
        }
        outL[i] += xL * gain;
        outR[i] += xR * gain;
        if constexpr (sends)
        {
            sendL[i] += xL * gain * echo;
            sendR[i] += xR * gain * echo;
        }
        position += ratio;
    }

    v.active = active;
    v.position = position;
    v.fadeRemaining = fadeRemaining;
    v.filterState[0] = f0, v.filterState[1] = f1, v.filterState[2] = f2, v.filterState[3] = f3;
    v.duckState[0] = d0, v.duckState[1] = d1, v.duckState[2] = d2, v.duckState[3] = d3;
    v.softenState[0] = soft0, v.softenState[1] = soft1;
    v.duckEnv = duckEnv;
}

template <VoiceFilter filterMode, bool driveOn, bool duckOn>
auto pickSends (bool sends)
{
    return sends ? &renderVoiceLoop<filterMode, driveOn, duckOn, true> : &renderVoiceLoop<filterMode, driveOn, duckOn, false>;
}

template <VoiceFilter filterMode>
auto pickLoop (bool driveOn, bool duckOn, bool sends)
{
    if (driveOn)
        return duckOn ? pickSends<filterMode, true, true> (sends) : pickSends<filterMode, true, false> (sends);
    return duckOn ? pickSends<filterMode, false, true> (sends) : pickSends<filterMode, false, false> (sends);
}
} // namespace

const juce::AudioBuffer<float>& voiceSource (const LoopData& loop, int band) noexcept
{
    if (loop.split && band >= 1 && band <= 3)
        return loop.bands[band - 1];
    return loop.buffer;
}

SvfCoeffs SvfCoeffs::make (float cutoffHz, float sampleRate, float damping) noexcept
{
    SvfCoeffs s;
    const float g = std::tan (juce::MathConstants<float>::pi * cutoffHz / sampleRate);
    s.k = damping;
    s.a = 1.0f / (1.0f + g * (g + damping));
    s.b = g * s.a;
    s.c = g * s.b;
    return s;
}

void renderVoice (Voice& v, const VoiceContext& ctx, float* outL, float* outR, float* sendL, float* sendR,
                  int n) noexcept
{
    if (! v.active || v.loop == nullptr)
        return;

    const auto& src = voiceSource (*v.loop, v.band);
    const int srcLen = src.getNumSamples();
    if (src.getNumChannels() < 1 || srcLen < 2)
    {
        v.active = false;
        return;
    }
    const float* sL = src.getReadPointer (0);
    const float* sR = src.getNumChannels() > 1 ? src.getReadPointer (1) : sL;

    const float sr = ctx.sampleRate;

    // Lane filter: above 0.5 a high-pass, below a low-pass.
    const float f = v.filter - 0.5f;
    const bool filterOn = std::abs (f) > 0.01f;
    const bool highPass = f > 0.0f;
    SvfCoeffs filt;
    if (filterOn)
    {
        float cutoff = highPass ? 20.0f * std::pow (2.0f, 17.0f * f) : 20000.0f * std::pow (2.0f, 18.0f * f);
        cutoff = std::min (std::max (cutoff, 10.0f), 0.45f * sr);
        filt = SvfCoeffs::make (cutoff, sr, 1.1f);
    }

    // Interlock ducking of the band a lower lane just hit.
    const bool duckOn = ctx.interlock > 0.001f && v.lane != 0;
    SvfCoeffs duck;
    if (duckOn)
        duck = SvfCoeffs::make (std::min (std::max (ctx.duckFreq, 20.0f), 0.45f * sr), sr, 0.7f);

    const bool driveOn = v.drive > 0.005f;
    const float dg = 1.0f + 8.0f * v.drive;
    const float makeUp = driveOn ? 1.0f / std::pow (dg, 0.75f) : 1.0f;

    const double release = (v.tailFade > 0 ? (double) v.tailFade : (double) ctx.defaultRelease) * v.pitchRatio;
    const bool sends = sendL != nullptr && sendR != nullptr && v.echo > 0.001f;

    const auto loop = ! filterOn ? pickLoop<VoiceFilter::off> (driveOn, duckOn, sends)
                      : highPass ? pickLoop<VoiceFilter::highPass> (driveOn, duckOn, sends)
                                 : pickLoop<VoiceFilter::lowPass> (driveOn, duckOn, sends);
    loop (v, ctx, sL, sR, srcLen, filt, duck, dg, makeUp, release, outL, outR, sendL, sendR, n);
    v.age += n;
}

void PingPongEcho::prepare (double rate)
{
    sampleRate = rate;
    const size_t len = (size_t) (int64_t) (rate * 4.0) + 8;
    left.assign (len, 0.0f);
    right.assign (len, 0.0f);
    reset();
}

void PingPongEcho::reset() noexcept
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    writeIndex = 0;
    lpL = lpR = 0.0f;
    currentDelay = -1.0;
}

void PingPongEcho::process (const float* sendL, const float* sendR, float* outL, float* outR, int n,
                            double beatsPerSample) noexcept
{
    const int L = (int) left.size();
    if (L < 16 || n <= 0)
        return;

    double d = 0.75 / beatsPerSample; // three 16ths
    if (! std::isfinite (d))
        d = (double) (L - 4);
    d = std::min (std::max (d, 16.0), (double) (L - 4));
    if (currentDelay < 0.0)
        currentDelay = d;
    const float a = 1.0f - std::exp (-2.0f * juce::MathConstants<float>::pi * 2800.0f / (float) sampleRate);

    float* lineL = left.data();
    float* lineR = right.data();
    // State in locals: the line and output stores could otherwise alias the members.
    double delay = currentDelay;
    int w = writeIndex;
    float lowL = lpL, lowR = lpR;
    for (int i = 0; i < n; ++i)
    {
        delay += (d - delay) * 0.0005;
        double read = (double) w - delay;
        if (read < 0.0)
            read += L;
        int i0 = (int) read;
        if (i0 >= L)
            i0 -= L;
        // read is never negative here, so truncation is its floor.
        const float fr = (float) (read - (double) (int) read);
        const int i1 = i0 + 1 == L ? 0 : i0 + 1;
        const float tapL = lineL[i0] + (lineL[i1] - lineL[i0]) * fr;
        const float tapR = lineR[i0] + (lineR[i1] - lineR[i0]) * fr;
        lowL += (tapL - lowL) * a;
        lowR += (tapR - lowR) * a;
        float wl = 0.5f * (sendL[i] + sendR[i]) + 0.55f * lowR;
        float wr = 0.55f * lowL;
        if (! std::isfinite (wl) || ! std::isfinite (wr))
        {
            wl = wr = 0.0f;
            lowL = lowR = 0.0f;
        }
        lineL[w] = wl;
        lineR[w] = wr;
        if (++w == L)
            w = 0;
        outL[i] += tapL;
        outR[i] += tapR;
    }
    currentDelay = delay;
    writeIndex = w;
    lpL = lowL;
    lpR = lowR;
}
} // namespace tv
