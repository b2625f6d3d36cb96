// CPU cost of the whole processor block at 48 kHz in 512-sample blocks: the default state, a
// heavy state (every effect up, KAOS 1, LIM and BUSS working, a dense beat) and the worst block.
// Counters: cpu_percent = share of one core per second of audio; worst_block_percent = the
// slowest block's time as a share of its duration. Both use the thread's CPU time, so a busy
// machine preempting the benchmark does not count as work.
#include "processor/TorvaProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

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

std::shared_ptr<tv::LoopData> makeHitLoop()
{
    auto loop = std::make_shared<tv::LoopData>();
    constexpr int pieceLength = 6000;
    loop->buffer.setSize (2, pieceLength * 8);
    juce::Random r (7);
    for (int k = 0; k < 8; ++k)
    {
        for (int i = 0; i < pieceLength; ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop->buffer.setSample (ch, k * pieceLength + i,
                                        (r.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / 1500.0f) * 0.7f);
        tv::Piece piece;
        piece.start = k * pieceLength;
        piece.length = pieceLength;
        piece.cls = k % tv::numRoles;
        loop->pieces.push_back (piece);
        loop->byClass[piece.cls].push_back (k);
    }
    return loop;
}

struct Rig
{
    explicit Rig (bool heavy)
    {
        processor.setPlayHead (&playhead);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        buffer.setSize (2, blockSize);
        midi.ensureSize (1 << 16);

        {
            ScopedSpinFlag lock (processor.loopsLock);
            processor.audioLoops.fill (loop.get());
        }
        tv::Pattern pattern;
        for (int lane = 0; lane < tv::numLanes; ++lane)
        {
            auto& l = pattern.lanes[lane];
            const int every = heavy ? 1 : (lane == 0 ? 4 : lane == 2 ? 2 : 8);
            for (int s = 0; s < 16; s += every)
            {
                l.step[s].on = true;
                l.step[s].slot = s % 4;
                l.step[s].piece = lane;
                if (heavy)
                {
                    l.step[s].ratchet = s % 4 == 3 ? 3 : 1;
                    l.step[s].fxA = (lane + s) % tv::numEffects;
                    l.step[s].fxAmountA = 0.6f;
                }
            }
        }
        {
            const juce::SpinLock::ScopedLockType lock (processor.patternLock);
            processor.livePattern = pattern;
            ++processor.bankVersion;
        }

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

    std::shared_ptr<tv::LoopData> loop = makeHitLoop();
    TorvaProcessor processor;
    Playhead playhead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void runSecondOfAudio (benchmark::State& state, bool heavy)
{
    Rig rig (heavy);
    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < blocksPerSecond; ++i)
        {
            const double start = threadSeconds();
            rig.runBlock();
            const double took = threadSeconds() - start;
            worst = std::max (worst, took);
            total += took;
        }
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    const double audioSeconds = blocksPerSecond * blockSize / rate;
    state.counters["cpu_percent"] = 100.0 * total / (audioSeconds * (double) std::max<int64_t> (1, state.iterations()));
    state.counters["worst_block_percent"] = 100.0 * worst / (blockSize / rate);
}

void BM_BlockDefault (benchmark::State& state) { runSecondOfAudio (state, false); }
void BM_BlockHeavy (benchmark::State& state) { runSecondOfAudio (state, true); }
} // namespace

BENCHMARK (BM_BlockDefault)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_BlockHeavy)->Unit (benchmark::kMillisecond)->MinTime (2.0);
