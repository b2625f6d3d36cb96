// CPU cost of the beat engine: one iteration renders one second of audio at 48 kHz in 512-sample
// blocks, so the CPU time per iteration is the share of one core (10 ms = 1 %). The worst single
// block is reported as thread CPU time and as a share of the block's 10.7 ms of audio.
#include "engine/BeatEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerSecond = 94; // 48128 samples

// CPU time of this thread: a busy machine's preemptions do not count as engine cost.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

std::shared_ptr<tv::LoopData> makeNoiseLoop()
{
    auto loop = std::make_shared<tv::LoopData>();
    const int pieceLength = 9000, count = 24;
    loop->buffer.setSize (2, count * pieceLength + 2000);
    loop->sampleRate = 44100.0; // forces a fractional read step
    juce::Random rng (1234);
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < loop->buffer.getNumSamples(); ++s)
            loop->buffer.setSample (ch, s, (rng.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) (s % pieceLength) / 3000.0f));
    for (int i = 0; i < count; ++i)
    {
        tv::Piece p;
        p.start = i * pieceLength;
        p.length = pieceLength;
        p.cls = i % tv::numRoles;
        loop->byClass[p.cls].push_back (i);
        loop->pieces.push_back (p);
    }
    return loop;
}

void on (tv::Pattern& p, int lane, int step, int piece)
{
    auto& s = p.lanes[lane].step[step];
    s.on = true;
    s.piece = piece;
}

struct Rig
{
    tv::BeatEngine engine;
    std::shared_ptr<tv::LoopData> loop = makeNoiseLoop();
    tv::Pattern pattern;
    tv::GrooveSettings groove;
    tv::FrictionSettings friction;
    float swing = 0.0f;
    double bpm = 128.0;
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    std::vector<std::vector<float>> fx = std::vector<std::vector<float>> (12, std::vector<float> (blockSize));
    float* fxPtr[12] {};
    juce::MidiBuffer midi;
    double position = 0.0;
    std::vector<double> blockSeconds; // every block's time, for the percentile

    Rig()
    {
        engine.prepare (rate);
        for (int e = 0; e < 12; ++e)
            fxPtr[e] = fx[(size_t) e].data();
        midi.ensureSize (16384);
        blockSeconds.reserve (1 << 20);
    }

    double renderSecond (double& worstBlockSeconds, int64_t& voiceBlocks, int& peakVoices)
    {
        const tv::LoopData* loops[4] { loop.get(), loop.get(), nullptr, nullptr };
        const double bps = bpm / 60.0 / rate;
        float sink = 0.0f;
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            midi.clear();
            const double t0 = threadSeconds();
            engine.renderBlock (left.data(), right.data(), blockSize, loops, pattern, position, bps, true, swing, groove,
                                &midi, false, fxPtr, friction);
            const double took = threadSeconds() - t0;
            worstBlockSeconds = std::max (worstBlockSeconds, took);
            blockSeconds.push_back (took);
            voiceBlocks += engine.activeVoiceCount();
            peakVoices = std::max (peakVoices, engine.activeVoiceCount());
            position += blockSize * bps;
            sink += left[0] + right[blockSize - 1];
        }
        return sink;
    }
};

void defaultBeat (Rig& r)
{
    for (int s : { 0, 4, 8, 12 })
        on (r.pattern, 0, s, 0);
    for (int s : { 4, 12 })
        on (r.pattern, 1, s, 1);
    for (int s = 0; s < 16; s += 2)
        on (r.pattern, 2, s, 2);
    for (int s : { 3, 7, 10, 14 })
        on (r.pattern, 3, s, 3);
    for (int s : { 0, 6 })
        on (r.pattern, 4, s, 4);
    on (r.pattern, 5, 0, 5);
    r.swing = 0.2f;
    r.friction.drag[1] = 6.0f;
    r.friction.drag[2] = 3.0f;
}

// As many voices as the engine's rules let sound: every lane on every 32nd at 300 BPM, each hit a
// single long piece (smeared over eight steps) with drive, a lane filter, echo and ducking. A new hit
// on a lane chokes that lane's sounding voice (4 ms fade) and every ratchet, roll or dwell hit is cut
// to its gap, so each lane holds one sounding voice plus the ones fading out: about seven of the
// sixteen at any time, every one of them feeding the echo. Ratchets, rolls and interlock cuts would
// only thin this out (measured: about six).
void denseBeat (Rig& r)
{
    r.bpm = 300.0;
    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        auto& l = r.pattern.lanes[lane];
        l.rate = 4;
        l.echo = 0.6f;
        l.drive = 0.4f;
        l.filter = lane % 2 == 0 ? 0.25f : 0.75f;
        for (int s = 0; s < 16; ++s)
        {
            on (r.pattern, lane, s, lane + 6 * (s % 4));
            l.step[s].smear = 8;
        }
        l.echoFill = true;
    }
    r.groove = { 3, 0.0f, 0.6f, 0.0f, 0.5f, 0.6f, 0, 0.3f, 5, nullptr, 0.0f };
    r.friction = { { 0, 4, 8, 12, 16, 20 }, 0.6f, 2.0f, 0.45f, 0.0f, 0.5f, 0.8f, false };
}

void runBeat (benchmark::State& state, void (*setup) (Rig&))
{
    Rig rig;
    setup (rig);
    double worst = 0.0;
    int64_t voiceBlocks = 0, blocks = 0;
    int peakVoices = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (rig.renderSecond (worst, voiceBlocks, peakVoices));
        blocks += blocksPerSecond;
    }
    state.counters["worst_block_us"] = worst * 1e6;
    // On a shared machine the single worst block is mostly someone else's doing (caches, a stolen
    // core); one block in a thousand is steadier.
    auto& times = rig.blockSeconds;
    if (! times.empty())
    {
        const auto at = times.begin() + (std::ptrdiff_t) ((double) (times.size() - 1) * 0.999);
        std::nth_element (times.begin(), at, times.end());
        state.counters["p999_block_pct_of_budget"] = *at / (blockSize / rate) * 100.0;
    }
    state.counters["worst_block_pct_of_budget"] = worst / (blockSize / rate) * 100.0;
    state.counters["peak_active_voices"] = peakVoices;
    state.counters["mean_active_voices"] = blocks > 0 ? (double) voiceBlocks / (double) blocks : 0.0;
}

void BM_EngineDefaultBeat (benchmark::State& state) { runBeat (state, defaultBeat); }
void BM_EngineDenseBeat (benchmark::State& state) { runBeat (state, denseBeat); }
} // namespace

BENCHMARK (BM_EngineDefaultBeat)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EngineDenseBeat)->Unit (benchmark::kMillisecond)->MinTime (2.0);
