#pragma once

// Small hand-made files that make JUCE's WAV and AIFF readers hang, spin or allocate gigabytes,
// built byte by byte, and a watchdog that turns a hang into a failure.
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace hostile
{
using Bytes = juce::MemoryBlock;

inline Bytes text (const char* s) { return Bytes (s, std::strlen (s)); }

inline Bytes le (std::initializer_list<juce::uint32> words, int bytesEach = 4)
{
    juce::MemoryOutputStream out;
    for (auto w : words)
        for (int i = 0; i < bytesEach; ++i)
            out.writeByte ((char) ((w >> (8 * i)) & 0xff));
    return out.getMemoryBlock();
}

inline Bytes be (std::initializer_list<juce::uint32> words, int bytesEach = 4)
{
    juce::MemoryOutputStream out;
    for (auto w : words)
        for (int i = bytesEach; --i >= 0;)
            out.writeByte ((char) ((w >> (8 * i)) & 0xff));
    return out.getMemoryBlock();
}

inline Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.append (p.getData(), p.getSize());
    return out;
}

inline Bytes zeros (size_t n) { Bytes b (n, true); return b; }

// A chunk whose length field says `declared` (its real size when negative), padded to even.
inline Bytes wavChunk (const char* id, const Bytes& body, juce::int64 declared = -1)
{
    auto out = cat ({ text (id), le ({ (juce::uint32) (declared < 0 ? (juce::int64) body.getSize() : declared) }), body });
    if (declared < 0 && (body.getSize() & 1) != 0)
        out.append ("", 1);
    return out;
}

inline Bytes aiffChunk (const char* id, const Bytes& body, juce::int64 declared = -1)
{
    auto out = cat ({ text (id), be ({ (juce::uint32) (declared < 0 ? (juce::int64) body.getSize() : declared) }), body });
    if (declared < 0 && (body.getSize() & 1) != 0)
        out.append ("", 1);
    return out;
}

inline Bytes fmtChunk (int channels, juce::uint32 rate, int bits)
{
    const auto frame = (juce::uint32) (channels * bits / 8);
    return wavChunk ("fmt ", cat ({ le ({ 1, (juce::uint32) channels }, 2), le ({ rate, rate * frame }),
                                    le ({ frame, (juce::uint32) bits }, 2) }));
}

inline Bytes wav (std::initializer_list<Bytes> chunks)
{
    Bytes body = cat ({ text ("WAVE") });
    for (const auto& c : chunks)
        body.append (c.getData(), c.getSize());
    return cat ({ text ("RIFF"), le ({ (juce::uint32) body.getSize() }), body });
}

// A mono 16-bit WAV at 44.1 kHz with `frames` frames of a ramp, plus the extra chunks.
inline Bytes smallWav (std::initializer_list<Bytes> extra = {}, int frames = 64)
{
    juce::MemoryOutputStream samples;
    for (int i = 0; i < frames; ++i)
        samples.writeShort ((short) ((i * 997) % 20000 - 10000));
    Bytes body = cat ({ text ("WAVE"), fmtChunk (1, 44100, 16) });
    for (const auto& c : extra)
        body.append (c.getData(), c.getSize());
    const auto data = wavChunk ("data", samples.getMemoryBlock());
    body.append (data.getData(), data.getSize());
    return cat ({ text ("RIFF"), le ({ (juce::uint32) body.getSize() }), body });
}

// 80-bit extended 44100.
inline Bytes aiffRate() { return cat ({ be ({ 0x400e }, 2), be ({ 0xac440000, 0 }) }); }

inline Bytes commChunk (int channels, juce::uint32 frames, int bits)
{
    return aiffChunk ("COMM", cat ({ be ({ (juce::uint32) channels }, 2), be ({ frames }), be ({ (juce::uint32) bits }, 2), aiffRate() }));
}

inline Bytes smallAiff (std::initializer_list<Bytes> extra = {}, int frames = 64, int bits = 16)
{
    Bytes body = cat ({ text ("AIFF"), commChunk (1, (juce::uint32) frames, bits) });
    for (const auto& c : extra)
        body.append (c.getData(), c.getSize());
    const auto ssnd = aiffChunk ("SSND", cat ({ be ({ 0, 0 }), zeros ((size_t) frames * 2) }));
    body.append (ssnd.getData(), ssnd.getSize());
    return cat ({ text ("FORM"), be ({ (juce::uint32) body.getSize() }), body });
}

// A second of noise written by one of JUCE's own writers.
inline Bytes encoded (juce::AudioFormat& format, int frames = 44100, int channels = 2, int bits = 16)
{
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (3);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, random.nextFloat() * 0.8f - 0.4f);
    juce::MemoryBlock block;
    {
        auto* out = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, 44100.0, (unsigned) channels, bits, {}, 0));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return block;
}

// A second of FLAC whose STREAMINFO claims 2^36 - 1 frames.
inline Bytes lyingFlac()
{
    juce::FlacAudioFormat flac;
    auto bytes = encoded (flac);
    if (bytes.getSize() > 42)
    {
        auto* info = static_cast<juce::uint8*> (bytes.getData());
        info[21] |= 0x0f;
        info[22] = info[23] = info[24] = info[25] = 0xff;
    }
    return bytes;
}

struct Case
{
    const char* name;
    const char* fileName;
    Bytes bytes;
};

// Each of these makes a JUCE 7 reader hang, spin, crash or allocate far more than the file holds.
inline std::vector<Case> refusedFiles()
{
    return {
        { "LIST/adtl running past the end", "adtl.wav",
          smallWav ({ cat ({ text ("LIST"), le ({ 4000 }), text ("adtl"), text ("labl"), le ({ 8, 1 }) }) }) },
        { "odd LIST/adtl ending at the end of the file", "oddlist.wav",
          wav ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (64)),
                 cat ({ text ("LIST"), le ({ 17 }), text ("adtl"), text ("labl"), le ({ 4, 1 }), zeros (1) }) }) },
        { "adtl label shorter than its id", "label.wav",
          smallWav ({ wavChunk ("LIST", cat ({ text ("adtl"), text ("labl"), le ({ 2 }), zeros (2) })) }) },
        { "frame wider than the read buffer", "frame.wav", wav ({ fmtChunk (3000, 44100, 16), wavChunk ("data", zeros (64)) }) },
        { "no channels", "nochannels.wav", wav ({ fmtChunk (0, 44100, 16), wavChunk ("data", zeros (64)) }) },
        { "smpl loop count", "smpl.wav", smallWav ({ wavChunk ("smpl", cat ({ zeros (28), le ({ 0x7fffffff, 0 }) })) }) },
        { "cue count", "cue.wav", smallWav ({ wavChunk ("cue ", cat ({ le ({ 0xffffffffu }), zeros (24) })) }) },
        { "bext claiming 4 GB", "bext.wav", smallWav ({ wavChunk ("bext", zeros (16), 0xfffffff0u) }) },
        { "smpl past the end", "smplsize.wav", smallWav ({ wavChunk ("smpl", zeros (36), 0x7ffffff0) }) },
        { "inst past the end", "inst.wav", smallWav ({ wavChunk ("inst", zeros (8), 0x10000000) }) },
        { "cue past the end", "cuesize.wav", smallWav ({ wavChunk ("cue ", zeros (4), 0xfffffff0u) }) },
        { "processing instruction in iXML", "ixml.wav", smallWav ({ wavChunk ("iXML", text ("<a>x<?y?>z</a>")) }) },
        { "AIFF comment count", "comt.aiff", smallAiff ({ aiffChunk ("COMT", cat ({ be ({ 0xffff }, 2), zeros (8) })) }) },
        { "AIFF marker count", "mark.aiff", smallAiff ({ aiffChunk ("MARK", cat ({ be ({ 0xffff }, 2), zeros (8) })) }) },
        { "AIFF four-bit samples", "nibble.aiff", smallAiff ({}, 64, 4) },
        { "AIFF chunk past the end", "apast.aiff", smallAiff ({ aiffChunk ("INST", zeros (20), 0x7ffffff0) }) },
    };
}

// Ends the test process with a message when the scope it guards has not finished in time. Only a
// hang trips it: the limit is many times what the work needs, so it times nothing. The guarded
// work stays on its own thread (the message thread included), and a hung thread cannot be stopped.
class Watchdog
{
public:
    Watchdog (const char* whatToWatch, int seconds = 20) : what (whatToWatch)
    {
        watcher = std::thread ([this, seconds]
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (! woken.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
            {
                std::fprintf (stderr, "HANG: %s did not finish within %d s\n", what, seconds);
                std::abort();
            }
        });
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        woken.notify_all();
        watcher.join();
    }

private:
    const char* what;
    std::mutex mutex;
    std::condition_variable woken;
    bool finished = false;
    std::thread watcher;
};
} // namespace hostile
