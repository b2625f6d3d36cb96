#include "engine/Voice.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

// Everything renderVoice works out for a voice before its loop: the source, the coefficients and
// which variant of the loop runs.
struct VoiceSetup;
using VoiceLoop = void (*) (Voice&, const VoiceContext&, const VoiceSetup&, float*, float*, float*, float*, int,
                            int, float, float) noexcept;

struct VoiceSetup
{
    const float* sL = nullptr;
    const float* sR = nullptr;
    int srcLen = 0;
    SvfCoeffs filt, duck;
    float dg = 1.0f, makeUp = 1.0f;
    double release = 0.0;
    bool filterOn = false, driveOn = false, duckOn = false, sends = false;
    VoiceLoop loop = nullptr;
};

// The per-sample loop of one voice, with the switches that hold for the whole call (lane filter,
// drive, ducking, echo send) decided at compile time. Every variant does the arithmetic of the
// general rule in the same order, so the samples do not depend on the variant.
// The loop runs from sample `from` to n, with the pump and duck levels reached by then (the
// context's own values when it starts at 0).
template <VoiceFilter filterMode, bool driveOn, bool duckOn, bool sends>
void renderVoiceLoop (Voice& v, const VoiceContext& ctx, const VoiceSetup& su, float* outL, float* outR,
                      float* sendL, float* sendR, int from, int n, float localPump, float localDuck) noexcept
{
    const float* const sL = su.sL;
    const float* const sR = su.sR;
    const int srcLen = su.srcLen;
    const SvfCoeffs& filt = su.filt;
    const SvfCoeffs& duck = su.duck;
    const float dg = su.dg, makeUp = su.makeUp;
    const double release = su.release;
    const bool pumpOn = ctx.pump > 0.0f && v.lane != 0;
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

    for (int i = from; i < n; ++i)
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
VoiceLoop pickSends (bool sends)
{
    return sends ? &renderVoiceLoop<filterMode, driveOn, duckOn, true> : &renderVoiceLoop<filterMode, driveOn, duckOn, false>;
}

template <VoiceFilter filterMode>
VoiceLoop pickLoop (bool driveOn, bool duckOn, bool sends)
{
    if (driveOn)
        return duckOn ? pickSends<filterMode, true, true> (sends) : pickSends<filterMode, true, false> (sends);
    return duckOn ? pickSends<filterMode, false, true> (sends) : pickSends<filterMode, false, false> (sends);
}

bool laneFilterOn (const Voice& v) noexcept { return std::abs (v.filter - 0.5f) > 0.01f; }
bool ducking (const Voice& v, const VoiceContext& ctx) noexcept { return ctx.interlock > 0.001f && v.lane != 0; }
bool drives (const Voice& v) noexcept { return v.drive > 0.005f; }

// Works out what the voice's loop needs; false when the voice does not sound (it is then left
// inactive or, when its source is unusable, made so).
bool prepareVoice (Voice& v, const VoiceContext& ctx, const float* sendL, const float* sendR, VoiceSetup& su) noexcept
{
    if (! v.active || v.loop == nullptr)
        return false;

    const auto& src = voiceSource (*v.loop, v.band);
    const int srcLen = src.getNumSamples();
    if (src.getNumChannels() < 1 || srcLen < 2)
    {
        v.active = false;
        return false;
    }
    su.sL = src.getReadPointer (0);
    su.sR = src.getNumChannels() > 1 ? src.getReadPointer (1) : su.sL;
    su.srcLen = srcLen;

    const float sr = ctx.sampleRate;

    // Lane filter: above 0.5 a high-pass, below a low-pass.
    const float f = v.filter - 0.5f;
    su.filterOn = laneFilterOn (v);
    const bool highPass = f > 0.0f;
    if (su.filterOn)
    {
        float cutoff = highPass ? 20.0f * std::pow (2.0f, 17.0f * f) : 20000.0f * std::pow (2.0f, 18.0f * f);
        cutoff = std::min (std::max (cutoff, 10.0f), 0.45f * sr);
        su.filt = SvfCoeffs::make (cutoff, sr, 1.1f);
    }

    // Interlock ducking of the band a lower lane just hit.
    su.duckOn = ducking (v, ctx);
    if (su.duckOn)
        su.duck = SvfCoeffs::make (std::min (std::max (ctx.duckFreq, 20.0f), 0.45f * sr), sr, 0.7f);

    su.driveOn = drives (v);
    su.dg = 1.0f + 8.0f * v.drive;
    su.makeUp = su.driveOn ? 1.0f / std::pow (su.dg, 0.75f) : 1.0f;

    su.release = (v.tailFade > 0 ? (double) v.tailFade : (double) ctx.defaultRelease) * v.pitchRatio;
    su.sends = sendL != nullptr && sendR != nullptr && v.echo > 0.001f;

    su.loop = ! su.filterOn ? pickLoop<VoiceFilter::off> (su.driveOn, su.duckOn, su.sends)
              : highPass    ? pickLoop<VoiceFilter::highPass> (su.driveOn, su.duckOn, su.sends)
                            : pickLoop<VoiceFilter::lowPass> (su.driveOn, su.duckOn, su.sends);
    return true;
}

#if defined(__SSE2__)
// A sample and its successor in the low lanes.
inline __m128 pairAt (const float* p) noexcept
{
    return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
}

// Two voices without lane filter or drive, at least one of them ducked, side by side. One voice's
// loop is bound by the latency of its duck filter's recursion; two voices overlap theirs, and their
// four filter channels share one vector. Each voice does the arithmetic of renderVoiceLoop in the
// same order, and every output sample receives voice a's share and then voice b's, as it would
// from two calls in turn. The loop stops before the first sample at which either voice ends, so that each can
// finish in its own loop from there, a's whole rest before b's.
template <bool sends>
int renderDuckedPair (Voice& va, const VoiceSetup& sa, float& duckA, Voice& vb, const VoiceSetup& sb, float& duckB,
                      const VoiceContext& ctx, float* outL, float* outR, float* sendL, float* sendR, int n,
                      float& localPump) noexcept
{
    // Lane 0 neither pumps nor ducks.
    const bool pumpOn = ctx.pump > 0.0f, pumpA = pumpOn && va.lane != 0, pumpB = pumpOn && vb.lane != 0;
    const bool duckOnA = sa.duckOn, duckOnB = sb.duckOn;
    const float pump85 = ctx.pump * 0.85f, pumpDecay = ctx.pumpDecay;
    const float attack = ctx.attack;
    const float dG = ctx.interlock * 0.6f;
    const float dC = std::min (ctx.interlock * 1.4f, 1.0f) * 0.9f;

    const float* const aL = sa.sL;
    const float* const aR = sa.sR;
    const float* const bL = sb.sL;
    const float* const bR = sb.sR;
    const int lenA = sa.srcLen, lenB = sb.srcLen;
    const int startA = va.start, startB = vb.start;
    const bool revA = va.reverse, revB = vb.reverse;
    const double lastA = (double) va.length - 1.0, lastB = (double) vb.length - 1.0;
    const double lengthA = (double) va.length, lengthB = (double) vb.length;
    const double ratioA = va.pitchRatio, ratioB = vb.pitchRatio;
    const double relA = sa.release, relB = sb.release;
    const float levelA = va.level, levelB = vb.level;
    const float fadeLenA = (float) va.fadeLength, fadeLenB = (float) vb.fadeLength;
    double posA = va.position, posB = vb.position;
    int fadeA = va.fadeRemaining, fadeB = vb.fadeRemaining;

    // Lanes: a left, a right, b left, b right.
    const __m128 ca = _mm_setr_ps (sa.duck.a, sa.duck.a, sb.duck.a, sb.duck.a);
    const __m128 cb = _mm_setr_ps (sa.duck.b, sa.duck.b, sb.duck.b, sb.duck.b);
    const __m128 cc = _mm_setr_ps (sa.duck.c, sa.duck.c, sb.duck.c, sb.duck.c);
    const __m128 echo = _mm_setr_ps (va.echo, va.echo, vb.echo, vb.echo);
    // A voice that does not duck runs its lanes from silence: its envelope stays 0, so its duck gain
    // is exactly 1; its samples skip the filter's result (subtracting a zero can turn -0 into +0) and its
    // state stays as it was.
    const float* const stA = va.duckState;
    const float* const stB = vb.duckState;
    __m128 s1 = _mm_setr_ps (duckOnA ? stA[0] : 0.0f, duckOnA ? stA[2] : 0.0f, duckOnB ? stB[0] : 0.0f,
                             duckOnB ? stB[2] : 0.0f);
    __m128 s2 = _mm_setr_ps (duckOnA ? stA[1] : 0.0f, duckOnA ? stA[3] : 0.0f, duckOnB ? stB[1] : 0.0f,
                             duckOnB ? stB[3] : 0.0f);
    const int duckMaskA = duckOnA ? -1 : 0, duckMaskB = duckOnB ? -1 : 0;
    const __m128 duckMask = _mm_castsi128_ps (_mm_setr_epi32 (duckMaskA, duckMaskA, duckMaskB, duckMaskB));
    // Lanes: a, b.
    __m128 env = _mm_setr_ps (duckOnA ? va.duckEnv : 0.0f, duckOnB ? vb.duckEnv : 0.0f, 0.0f, 0.0f);
    __m128 level = _mm_setr_ps (duckOnA ? duckA : 0.0f, duckOnB ? duckB : 0.0f, 0.0f, 0.0f);
    const __m128 a2 = _mm_set1_ps (ctx.duckA2), a3 = _mm_set1_ps (ctx.duckA3);
    const __m128 dGv = _mm_set1_ps (dG), dCv = _mm_set1_ps (dC), share = _mm_set1_ps (0.7f), one = _mm_set1_ps (1.0f);
    // Soften takes only the lanes of a voice that has it; the other voice's lanes pass unchanged.
    const bool softA = va.soften > 0.0f, softB = vb.soften > 0.0f, softOn = softA || softB;
    const int maskA = softA ? -1 : 0, maskB = softB ? -1 : 0;
    const __m128 softMask = _mm_castsi128_ps (_mm_setr_epi32 (maskA, maskA, maskB, maskB));
    const __m128 softAmount = _mm_setr_ps (va.soften, va.soften, vb.soften, vb.soften);
    const __m128 softCoeff = _mm_set1_ps (ctx.softenCoeff);
    __m128 soft = _mm_setr_ps (va.softenState[0], va.softenState[1], vb.softenState[0], vb.softenState[1]);

    int i = 0;
    for (; i < n; ++i)
    {
        if (posA >= lastA || posB >= lastB || fadeA == 1 || fadeB == 1)
            break;
        // rp is never negative here, so truncation is its floor.
        const double rpA = revA ? lastA - posA : posA;
        const double rpB = revB ? lastB - posB : posB;
        const int wholeA = (int) rpA, wholeB = (int) rpB;
        const int idxA = startA + wholeA, idxB = startB + wholeB;
        if (idxA < 0 || idxA + 1 >= lenA || idxB < 0 || idxB + 1 >= lenB)
            break;
        const float frA = (float) (rpA - (double) wholeA);
        const float frB = (float) (rpB - (double) wholeB);

        // Each load takes a sample and its successor.
        const __m128 pa = _mm_unpacklo_ps (pairAt (aL + idxA), pairAt (aR + idxA));
        const __m128 pb = _mm_unpacklo_ps (pairAt (bL + idxB), pairAt (bR + idxB));
        const __m128 x0 = _mm_movelh_ps (pa, pb);
        const __m128 x1 = _mm_movehl_ps (pb, pa);
        const __m128 fr = _mm_setr_ps (frA, frA, frB, frB);
        __m128 x = _mm_add_ps (x0, _mm_mul_ps (_mm_sub_ps (x1, x0), fr));

        float gainA = 1.0f, gainB = 1.0f;
        if (posA < attack)
            gainA *= (float) posA / attack;
        if (posB < attack)
            gainB *= (float) posB / attack;
        const double remainA = lengthA - posA, remainB = lengthB - posB;
        if (remainA < relA)
            gainA *= (float) (remainA / relA);
        if (remainB < relB)
            gainB *= (float) (remainB / relB);
        if (fadeA > 0)
            gainA *= (float) fadeA-- / fadeLenA;
        if (fadeB > 0)
            gainB *= (float) fadeB-- / fadeLenB;
        gainA *= levelA;
        gainB *= levelB;
        if (pumpOn)
        {
            const float p = 1.0f - pump85 * localPump;
            if (pumpA)
                gainA *= p;
            if (pumpB)
                gainB *= p;
            localPump *= pumpDecay;
        }
        env = _mm_add_ps (env, _mm_mul_ps (_mm_sub_ps (level, env), a2));
        level = _mm_mul_ps (level, a3);
        const __m128 g = _mm_mul_ps (_mm_unpacklo_ps (_mm_set_ss (gainA), _mm_set_ss (gainB)),
                                     _mm_sub_ps (one, _mm_mul_ps (env, dGv)));
        const __m128 depth = _mm_mul_ps (_mm_mul_ps (env, dCv), share);

        const __m128 d = _mm_sub_ps (x, s2);
        const __m128 band = _mm_add_ps (_mm_mul_ps (ca, s1), _mm_mul_ps (cb, d));
        const __m128 low = _mm_add_ps (_mm_add_ps (s2, _mm_mul_ps (cb, s1)), _mm_mul_ps (cc, d));
        s1 = _mm_sub_ps (_mm_add_ps (band, band), s1);
        s2 = _mm_sub_ps (_mm_add_ps (low, low), s2);
        const __m128 ducked = _mm_sub_ps (x, _mm_mul_ps (_mm_unpacklo_ps (depth, depth), band));
        x = _mm_or_ps (_mm_and_ps (duckMask, ducked), _mm_andnot_ps (duckMask, x));
        if (softOn)
        {
            soft = _mm_add_ps (soft, _mm_mul_ps (_mm_sub_ps (x, soft), softCoeff));
            const __m128 softened = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (soft, x), softAmount));
            x = _mm_or_ps (_mm_and_ps (softMask, softened), _mm_andnot_ps (softMask, x));
        }

        const __m128 y = _mm_mul_ps (x, _mm_unpacklo_ps (g, g));
        __m128 o = _mm_unpacklo_ps (_mm_load_ss (outL + i), _mm_load_ss (outR + i));
        o = _mm_add_ps (_mm_add_ps (o, y), _mm_movehl_ps (y, y));
        _mm_store_ss (outL + i, o);
        _mm_store_ss (outR + i, _mm_shuffle_ps (o, o, 1));
        if constexpr (sends)
        {
            const __m128 e = _mm_mul_ps (y, echo);
            __m128 s = _mm_unpacklo_ps (_mm_load_ss (sendL + i), _mm_load_ss (sendR + i));
            s = _mm_add_ps (_mm_add_ps (s, e), _mm_movehl_ps (e, e));
            _mm_store_ss (sendL + i, s);
            _mm_store_ss (sendR + i, _mm_shuffle_ps (s, s, 1));
        }
        posA += ratioA;
        posB += ratioB;
    }

    alignas (16) float st1[4], st2[4], en[4];
    _mm_store_ps (st1, s1);
    _mm_store_ps (st2, s2);
    _mm_store_ps (en, env);
    va.position = posA;
    vb.position = posB;
    va.fadeRemaining = fadeA;
    vb.fadeRemaining = fadeB;
    if (duckOnA)
        va.duckState[0] = st1[0], va.duckState[1] = st2[0], va.duckState[2] = st1[1], va.duckState[3] = st2[1];
    if (duckOnB)
        vb.duckState[0] = st1[2], vb.duckState[1] = st2[2], vb.duckState[2] = st1[3], vb.duckState[3] = st2[3];
    _mm_store_ps (st1, soft);
    if (softA)
        va.softenState[0] = st1[0], va.softenState[1] = st1[1];
    if (softB)
        vb.softenState[0] = st1[2], vb.softenState[1] = st1[3];
    if (duckOnA)
        va.duckEnv = en[0];
    if (duckOnB)
        vb.duckEnv = en[1];
    _mm_store_ps (en, level);
    // The levels each voice's own loop goes on from.
    if (duckOnA)
        duckA = en[0];
    if (duckOnB)
        duckB = en[1];
    return i;
}
#endif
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
    VoiceSetup su;
    if (! prepareVoice (v, ctx, sendL, sendR, su))
        return;
    su.loop (v, ctx, su, outL, outR, sendL, sendR, 0, n, ctx.pumpEnv, ctx.duckLevel);
    v.age += n;
}

bool voicePairs (const Voice& v) noexcept
{
#if defined(__SSE2__)
    return ! laneFilterOn (v) && ! drives (v);
#else
    juce::ignoreUnused (v);
    return false;
#endif
}

void renderVoicePair (Voice& a, const VoiceContext& ctxA, Voice& b, const VoiceContext& ctxB, float* outL,
                      float* outR, float* sendL, float* sendR, int n) noexcept
{
    VoiceSetup sa, sb;
    const bool onA = prepareVoice (a, ctxA, sendL, sendR, sa);
    const bool onB = prepareVoice (b, ctxB, sendL, sendR, sb);
    int from = 0;
    float pump = ctxA.pumpEnv, duckA = ctxA.duckLevel, duckB = ctxB.duckLevel;
#if defined(__SSE2__)
    // The pair shares everything its context holds but the ducking of each voice's lane.
    const bool sameContext = ctxA.sampleRate == ctxB.sampleRate && ctxA.attack == ctxB.attack
                             && ctxA.pump == ctxB.pump && ctxA.pumpEnv == ctxB.pumpEnv
                             && ctxA.pumpDecay == ctxB.pumpDecay && ctxA.interlock == ctxB.interlock
                             && ctxA.duckA2 == ctxB.duckA2 && ctxA.duckA3 == ctxB.duckA3
                             && ctxA.softenCoeff == ctxB.softenCoeff;
    if (onA && onB && sameContext && voicePairs (a) && voicePairs (b) && (sa.duckOn || sb.duckOn)
        && sa.sends == sb.sends && outL != outR && n > 0)
        from = sa.sends ? renderDuckedPair<true> (a, sa, duckA, b, sb, duckB, ctxA, outL, outR, sendL, sendR, n, pump)
                        : renderDuckedPair<false> (a, sa, duckA, b, sb, duckB, ctxA, outL, outR, sendL, sendR, n, pump);
#endif
    if (onA)
    {
        sa.loop (a, ctxA, sa, outL, outR, sendL, sendR, from, n, pump, duckA);
        a.age += n;
    }
    if (onB)
    {
        sb.loop (b, ctxB, sb, outL, outR, sendL, sendR, from, n, from > 0 ? pump : ctxB.pumpEnv, duckB);
        b.age += n;
    }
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
