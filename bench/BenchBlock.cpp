// CPU cost of the whole processor block at 48 kHz in 512-sample blocks: the default state (the
// built-in loops and a built beat), a heavy state (every effect up, KAOS 1, LIM and BUSS working,
// every step sounding) and the worst block.
// Counters: cpu_percent = share of one core per second of audio; worst_block_percent = the
// slowest block's time as a share of its duration. Both use the thread's CPU time, so a busy
// machine preempting the benchmark does not count as work.
#include "processor/TorvaProcessor.h"

#include "engine/Builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerSecond = (int) (rate / blockSize); // 93 blocks, 0.992 s

class Playhead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
    double bpm = 126.0;
    double ppq = 0.0;
};

struct Rig
{
    explicit Rig (bool heavy)
    {
        processor.setPlayHead (&playhead);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        buffer.setSize (2, blockSize);
        midi.ensureSize (1 << 16);

        // The processor's own default sound: the built-in loops in the slots and a BYGG BEAT
        // from them, with the start values a fresh processor gives its FRIKTION knobs.
        const tv::LoopData* loops[numSlots] {};
        bool use[numSlots] {};
        {
            ScopedSpinFlag lock (processor.loopsLock);
            for (int i = 0; i < numSlots; ++i)
            {
                processor.audioLoops[(size_t) i] = processor.slots[(size_t) i].loop.get();
                loops[i] = processor.audioLoops[(size_t) i];
                use[i] = loops[i] != nullptr;
            }
        }
        juce::Random rng (1000);
        auto pattern = tv::buildBeat (loops, use, rng, processor.parameters.getRawParameterValue ("galen")->load(),
                                      processor.parameters.getRawParameterValue ("tathet")->load(), false);
        const int lengths[tv::numLanes] { 16, 16, 15, 13, 11, 13 };
        for (int lane = 0; lane < tv::numLanes; ++lane)
        {
            auto& l = pattern.lanes[lane];
            if (l.rate == 0)
                l.steps = lengths[lane];
            if (! heavy)
                continue;
            // A dense beat: every step sounds, with ratchets and effect locks.
            tv::Step model;
            for (const auto& st : l.step)
                if (st.on && st.piece >= 0)
                    model = st;
            if (model.piece < 0)
                continue;
            for (int st = 0; st < l.steps; ++st)
            {
                auto& step = l.step[st];
                if (! step.on || step.piece < 0)
                    step = model;
                step.on = true;
                step.ratchet = st % 4 == 3 ? 3 : 1;
                step.fxA = (lane + st) % tv::numEffects;
                step.fxAmountA = 0.6f;
            }
        }
        {
            const juce::SpinLock::ScopedLockType lock (processor.patternLock);
            processor.livePattern = pattern;
            ++processor.bankVersion;
        }
        for (auto [id, v] : { std::pair { "drag1", 12.0f }, { "drag2", 21.0f }, { "drag3", 27.0f }, { "drag4", 8.0f },
                              { "drag5", 17.0f }, { "troghet", 0.6f }, { "jitter", 1.5f }, { "interlock", 0.45f },
                              { "dwell", 0.12f }, { "turing", 0.12f }, { "svans", 0.3f }, { "gtejp", 0.25f } })
            processor.setParameterPlain (id, v);

        if (heavy)
        {
            for (int j = 0; j < tv::numEffects; ++j)
                processor.setParameterPlain (tv::effectIds()[(size_t) j], 0.7f);
            for (auto [id, v] : { std::pair { "kaos", 1.0f }, { "lim", 0.8f }, { "band", 0.6f }, { "gfilter", 0.5f },
                                  { "greso", 0.5f }, { "gform", 0.3f }, { "genv", 0.5f }, { "gtejp", 0.5f },
                                  { "ratchet", 0.5f }, { "fyll", 0.5f }, { "dwell", 0.4f }, { "svans", 0.4f },
                                  { "interlock", 0.8f }, { "turing", 0.4f } })
                processor.setParameterPlain (id, v);
        }
        for (int i = 0; i < blocksPerSecond * 2; ++i) // let the smoothed controls settle
            runBlock();
    }

    ~Rig() { processor.setPlayHead (nullptr); }

    void runBlock()
    {
        midi.clear();
        processor.processBlock (buffer, midi);
        playhead.ppq += blockSize * playhead.bpm / 60.0 / rate;
    }

    static constexpr int numSlots = TorvaProcessor::numSlots;
    TorvaProcessor processor;
    Playhead playhead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void runSecondOfAudio (benchmark::State& state, bool heavy)
{
    Rig rig (heavy);
    double worst = 0.0, total = 0.0, blockSum = 0.0;
    int64_t wholeSeconds = 0, timedSeconds = 0;
    std::vector<double> times;
    times.reserve (1 << 20);
    bool timeEachBlock = true;
    for (auto _ : state)
    {
        // Every other second is timed block by block, for the worst blocks; the others as a whole,
        // for the cost, so that the clock's own calls (a system call each) stay out of it.
        if (timeEachBlock)
        {
            for (int i = 0; i < blocksPerSecond; ++i)
            {
                const double start = threadSeconds();
                rig.runBlock();
                const double took = threadSeconds() - start;
                worst = std::max (worst, took);
                blockSum += took;
                times.push_back (took);
            }
            ++timedSeconds;
        }
        else
        {
            const double start = threadSeconds();
            for (int i = 0; i < blocksPerSecond; ++i)
                rig.runBlock();
            total += threadSeconds() - start;
            ++wholeSeconds;
        }
        timeEachBlock = ! timeEachBlock;
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    const double audioSeconds = blocksPerSecond * blockSize / rate;
    state.counters["cpu_percent"] = wholeSeconds > 0 ? 100.0 * total / (audioSeconds * (double) wholeSeconds)
                                                     : 100.0 * blockSum / (audioSeconds * (double) std::max<int64_t> (1, timedSeconds));
    // The same cost summed from the seconds timed block by block, clock calls included.
    state.counters["cpu_percent_block_timed"] = 100.0 * blockSum / (audioSeconds * (double) std::max<int64_t> (1, timedSeconds));
    state.counters["worst_block_percent"] = 100.0 * worst / (blockSize / rate);
    // How many blocks went over 5 % of their duration: a lone one in a long render is the machine
    // (a stolen core, an interrupt), a steady share would be the stage.
    state.counters["blocks_over_5_percent"] = (double) std::count_if (times.begin(), times.end(),
                                                                    [] (double t) { return t > 0.05 * (blockSize / rate); });
    state.counters["blocks"] = (double) times.size();
    // On a shared machine the single worst block is mostly someone else's doing (caches, a stolen
    // core); one block in a thousand is steadier.
    if (! times.empty())
    {
        const auto at = times.begin() + (std::ptrdiff_t) ((double) (times.size() - 1) * 0.999);
        std::nth_element (times.begin(), at, times.end());
        state.counters["p999_block_percent"] = 100.0 * *at / (blockSize / rate);
    }
}

void BM_BlockDefault (benchmark::State& state) { runSecondOfAudio (state, false); }
void BM_BlockHeavy (benchmark::State& state) { runSecondOfAudio (state, true); }
} // namespace

BENCHMARK (BM_BlockDefault)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_BlockHeavy)->Unit (benchmark::kMillisecond)->MinTime (2.0);
