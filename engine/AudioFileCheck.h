#pragma once

// A walk over the chunks of a WAV or AIFF file before JUCE's readers see it, and reading that
// never takes more frames than the file can hold.
//
// JUCE 7's WAV and AIFF readers trust every length in a file: a LIST/adtl chunk running past the
// end makes the WAV reader loop for ever, a frame wider than its 5760-byte read buffer makes
// readSamples spin without progress, a metadata chunk claiming gigabytes is allocated whole, and
// the counts in smpl, cue, MARK and COMT chunks drive loops of their own. A header's frame count
// is trusted just the same, so a tiny file can ask for minutes of audio. Every file the program
// reads goes through here first.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tv
{
struct AudioFileCheck
{
    enum class Kind
    {
        other,   // not a PCM WAV or AIFF file: left to its own decoder
        wav,
        aiff
    };

    Kind kind = Kind::other;
    bool refused = false;        // never hand this file to a reader
    int64_t dataBytes = 0;       // wav, aiff: bytes of sample data actually present in the file
    int frameBytes = 0;          // wav, aiff: bytes of one frame of all channels
    bool embeddedXml = false;    // wav: an axml or iXML chunk, which the reader parses
    juce::String reason;         // why it was refused, for tests and fuzzing

    // Bytes a reader is shown in place of the file's own, at positions in the stream the check
    // walked, in ascending order.
    struct Patch
    {
        int64_t position = 0;
        uint8_t bytes[4] {};
        int size = 0;
    };
    // Set when the file holds more metadata records (cues, loops, labels, markers, comments) than
    // JUCE's readers take in time: CheckedReader then shows its readers the file with the chunks
    // holding them renamed or emptied, so they read the audio and nothing of those.
    std::shared_ptr<const std::vector<Patch>> hiddenMetadata;

    // Frames the file can hold: dataBytes / frameBytes for PCM, -1 (unknown) otherwise.
    int64_t framesPresent() const noexcept;
};

// Walks the chunks from the stream's current position to its end. Reads headers and the small
// metadata chunks only, never the sample data.
AudioFileCheck checkAudioStream (juce::InputStream& in);
// Walks the frames of an MP3 stream, from its current position, the way JUCE's MP3 reader finds
// them, and refuses any stream that reader could decode past its arrays (see Mp3Walk). Only the
// MP3 reader's input goes through this: other formats' bytes may hold anything.
AudioFileCheck checkMp3Stream (juce::InputStream& in);
AudioFileCheck checkAudioFile (const juce::File& file);

// True for an absolute path naming a regular file (links followed). Folders, devices, FIFOs,
// sockets, dangling links and relative paths are false: nothing that could block or surprise a
// reader is ever opened. Listings and loads test with this; openRegularFile tests again as it opens.
bool isRegularFile (const juce::String& path);

// A stream over the file when it is a regular file (links followed), else nothing. Every audio
// file the program reads is opened here. A FIFO opened for reading waits for a writer, and a file
// can become one between a listing or a test and the load: so the open itself never waits (it
// does not block on a FIFO, a device or a socket), and what it opened is tested before a byte is
// read. On a pool thread whose job is told to stop, the stream reads no further, as at its end. A
// single read from a slow disk or mount can still take long; such a thread may be cancelled, see
// engine/ForcedUnwind.h.
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

// No read of an audio file may cost more than the largest ordinary loop: 120 s of stereo at
// 384 kHz, about 370 MB as floats.
constexpr int64_t maxReadSamples = 120LL * 384000 * 2;

// The frames a read of the first `seconds` of a file takes, from what its header declares: at
// most `length`, and at most maxReadSamples over all the file's channels, counting two at least
// (every read fills two, and decoders produce every channel of a frame even where only two are
// kept). A file beyond that is read up to the bound, as a file longer than 120 s is read up to its
// 120th second: it still loads, at its own rate, however fast or wide it is. Every read of a loop,
// a preview or a scan decides here.
int64_t framesToRead (double sampleRate, int channels, int64_t length, double seconds) noexcept;

// A reader for a file that passed the check, made by the first registered format that claims the
// file's extension (as juce::AudioFormatManager::createReaderFor does), or with no file name, by
// the first format that accepts the bytes. The MP3 format sees only streams whose frames passed
// checkMp3Stream; a refused MP3 stream leaves check().refused set when no other format took it.
class CheckedReader
{
public:
    CheckedReader() = default;
    static CheckedReader open (juce::AudioFormatManager& formats, const juce::File& file);
    static CheckedReader open (juce::AudioFormatManager& formats, const void* data, size_t size);

    juce::AudioFormatReader* get() const noexcept { return reader.get(); }
    juce::AudioFormatReader* operator->() const noexcept { return reader.get(); }
    explicit operator bool() const noexcept { return reader != nullptr; }
    const AudioFileCheck& check() const noexcept { return checked; }

    // Reads the first frames of the file, at most maxFrames, into two channels (one channel is
    // copied to both) and sizes out to what was read. PCM files give at most the frames their data
    // holds; compressed files are read in blocks, growing out as needed, and stop at the first
    // failed read or the first block in which the decoder ran out of input before the length
    // its header declares. False when nothing could be read.
    bool readFrames (int64_t maxFrames, juce::AudioBuffer<float>& out);

    // The length the header declares, capped by what a PCM file holds.
    int64_t usableLength() const noexcept;
    // framesToRead for this file's rate, channels and usable length.
    int64_t framesToRead (double seconds) const noexcept;

    class WatchedStream;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedStream* watch = nullptr; // owned by the reader
    AudioFileCheck checked;

    template <typename MakeStream>
    static CheckedReader openWith (juce::AudioFormatManager& formats, const juce::String& extension,
                                   MakeStream&& makeStream);
};
} // namespace tv
