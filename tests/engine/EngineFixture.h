#pragma once

#include "engine/BeatEngine.h"

#include <memory>
#include <vector>

namespace enginetest
{
constexpr double rate = 48000.0;
constexpr double bps120 = 120.0 / 60.0 / rate; // beats per sample at 120 BPM
constexpr int step16 = 6000;                    // one 16th at 120 BPM, 48 kHz
constexpr int bar = 96000;

// A synthetic loop: piece k (role k) is 8000 samples of a constant level 0.1 × (k + 1) on the
// left and half of that on the right, so a voice's output shows its gain directly.
inline std::shared_ptr<tv::LoopData> makeLoop (int piecesPerRole = 1, int pieceLength = 8000)
{
    auto loop = std::make_shared<tv::LoopData>();
    const int count = tv::numRoles * piecesPerRole;
    loop->buffer.setSize (2, count * pieceLength + 1000);
    loop->buffer.clear();
    loop->sampleRate = rate;
    for (int i = 0; i < count; ++i)
    {
        tv::Piece p;
        p.start = i * pieceLength;
        p.length = pieceLength;
        p.cls = i % tv::numRoles;
        const float v = 0.1f * (float) (p.cls + 1);
        for (int s = 0; s < pieceLength; ++s)
        {
            loop->buffer.setSample (0, p.start + s, v);
            loop->buffer.setSample (1, p.start + s, v * 0.5f);
        }
        loop->byClass[p.cls].push_back ((int) loop->pieces.size());
        loop->pieces.push_back (p);
    }
    return loop;
}

inline void setStep (tv::Pattern& p, int lane, int index, int piece = -2, float level = 1.0f)
{
    auto& s = p.lanes[lane].step[index];
    s.on = true;
    s.slot = 0;
    s.piece = piece == -2 ? lane : piece;
    s.level = level;
}

struct MidiNote
{
    int64_t sample;
    int status, note, velocity;
    bool operator== (const MidiNote& o) const
    {
        return sample == o.sample && status == o.status && note == o.note && velocity == o.velocity;
    }
};

struct Render
{
    std::vector<float> left, right;
    std::vector<MidiNote> midi;

    std::vector<int64_t> noteOns (int note) const
    {
        std::vector<int64_t> r;
        for (const auto& m : midi)
            if (m.status == 0x90 && m.note == note)
                r.push_back (m.sample);
        return r;
    }
};

// Plays the pattern from beat 0 through the engine in blocks, advancing the position the way a
// host clock does (position += block × beats per sample).
struct Player
{
    tv::BeatEngine engine;
    std::shared_ptr<tv::LoopData> loop = makeLoop();
    tv::Pattern pattern;
    tv::GrooveSettings groove;
    tv::FrictionSettings friction;
    float swing = 0.0f;
    bool fill = false;
    double bps = bps120;

    Player() { engine.prepare (rate); }

    Render play (int64_t total, int block, bool playing = true, double startBeat = 0.0)
    {
        Render r;
        r.left.resize ((size_t) total);
        r.right.resize ((size_t) total);
        juce::MidiBuffer midi;
        const tv::LoopData* loops[4] { loop.get(), nullptr, nullptr, nullptr };
        double pos = startBeat;
        for (int64_t t = 0; t < total; t += block)
        {
            const int n = (int) std::min<int64_t> (block, total - t);
            midi.clear();
            engine.renderBlock (r.left.data() + t, r.right.data() + t, n, loops, pattern, pos, bps, playing, swing,
                                groove, &midi, fill, nullptr, friction);
            for (const auto meta : midi)
            {
                const auto* d = meta.data;
                r.midi.push_back ({ t + meta.samplePosition, d[0], d[1], d[2] });
            }
            pos += n * bps;
        }
        return r;
    }
};
} // namespace enginetest
