// The chunk walk before JUCE's readers, and reading no more than a file holds.
#include "engine/AudioFileCheck.h"
#include "engine/LoopData.h"
#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace hostile;

namespace
{
// Inside the test process's own home: CTest runs these tests in parallel processes, which would
// otherwise take the same free name under /tmp and remove each other's files.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getNonexistentChildFile ("torva-filecheck", "", false);
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File write (const char* name, const Bytes& bytes) const
    {
        auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    }
};

tv::AudioFileCheck check (const Bytes& bytes, const juce::String& fileName = {})
{
    juce::MemoryInputStream in (bytes, false);
    return fileName.endsWithIgnoreCase (".mp3") ? tv::checkMp3Stream (in) : tv::checkAudioStream (in);
}

} // namespace

TEST (AudioFileCheck, HostileChunksAreRefusedBeforeAnyReaderSeesThem)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    for (const auto& c : refusedFiles())
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (check (c.bytes, c.fileName).refused);
        const auto file = temp.write (c.fileName, c.bytes);
        Watchdog watchdog (c.name);
        const auto reader = tv::CheckedReader::open (formats, file);
        EXPECT_FALSE (reader);
        EXPECT_TRUE (reader.check().refused);
        // Bytes without a name reach every reader in turn; none of them may take these.
        EXPECT_FALSE (tv::CheckedReader::open (formats, c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (tv::loadLoopFile (file, formats, 0.6f, false), nullptr);
    }
}

// Sparse files: their chunks take no disk, and a check that refuses them unread takes no time.
TEST (AudioFileCheck, MetadataChunksOfGigabytesAreRefusedUnread)
{
    // Counts what the check reads of its stream.
    struct CountingStream : juce::InputStream
    {
        explicit CountingStream (juce::InputStream& s) : source (s) {}
        juce::int64 getTotalLength() override { return source.getTotalLength(); }
        juce::int64 getPosition() override { return source.getPosition(); }
        bool setPosition (juce::int64 pos) override { return source.setPosition (pos); }
        bool isExhausted() override { return source.isExhausted(); }
        int read (void* dest, int count) override
        {
            const int got = source.read (dest, count);
            bytesRead += std::max (got, 0);
            return got;
        }
        juce::InputStream& source;
        juce::int64 bytesRead = 0;
    };

    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);
    for (const auto& c : refusedSparseFiles())
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.dir.getChildFile (c.fileName);
        ASSERT_TRUE (c.writeTo (file));
        ASSERT_EQ (file.getSize(), c.size());

        Watchdog watchdog (c.name);
        juce::FileInputStream in (file);
        CountingStream counted (in);
        const auto result = tv::checkAudioStream (counted);
        EXPECT_TRUE (result.refused);
        EXPECT_LT (counted.bytesRead, 4096);
        const auto reader = tv::CheckedReader::open (formats, file);
        EXPECT_FALSE (reader);
        EXPECT_TRUE (reader.check().refused);
        EXPECT_EQ (tv::loadLoopFile (file, formats, 0.6f, false), nullptr);
    }
}

TEST (AudioFileCheck, OrdinaryFilesAndTheirMetadataPassAndOpen)
{
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);
    const auto label = wavChunk ("LIST", cat ({ text ("adtl"), wavChunk ("labl", cat ({ le ({ 1 }), text ("kick") })),
                                                wavChunk ("ltxt", zeros (20)) }));
    const auto info = wavChunk ("LIST", cat ({ text ("INFO"), wavChunk ("INAM", text ("loop")) }));
    const auto oneLoop = wavChunk ("smpl", cat ({ zeros (28), le ({ 1, 0 }), zeros (24) }));
    const auto oneCue = wavChunk ("cue ", cat ({ le ({ 1 }), zeros (24) }));
    const auto marker = aiffChunk ("MARK", cat ({ be ({ 1 }, 2), be ({ 1 }, 2), be ({ 0 }), be ({ 3 }, 1), text ("one") }));
    const auto comment = aiffChunk ("COMT", cat ({ be ({ 1 }, 2), be ({ 0 }), be ({ 0, 3 }, 2), text ("abc"), zeros (1) }));
    // Loop categories: fields of 50 bytes, a genre's of 118.
    const auto categories = aiffChunk ("cate", cat ({ zeros (4), text ("Drums"), zeros (45), text ("Rock/Blues"), zeros (108),
                                                      text ("Kits"), zeros (46) }));
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    // Broadcast metadata as JUCE writes it: bext, an ebucore axml carrying the ISRC and an iXML
    // carrying ASWG fields.
    auto broadcast = juce::WavAudioFormat::createBWAVMetadata ("loop", "torva", "ref", juce::Time (2026, 0, 1, 12, 0), 0, {});
    broadcast.set (juce::WavAudioFormat::internationalStandardRecordingCode, "SEXYZ2600001");
    broadcast.set (juce::WavAudioFormat::aswgProject, "loops & more");
    broadcast.set (juce::WavAudioFormat::aswgTempo, "120");
    // RF64 as a recorder writes it: the data chunk's own size is the placeholder 0xffffffff and
    // the ds64 chunk gives the real one, with a table entry for another chunk.
    const auto rf64Wav = rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (128), 0xffffffffu) }, 128, {},
                               { cat ({ text ("LIST"), le64 (26) }) });
    const auto broadcastWav = encoded (wavFormat, 44100, 2, 16, broadcast);
    for (const char* id : { "bext", "axml", "iXML" })
    {
        const auto* bytes = static_cast<const char*> (broadcastWav.getData());
        const auto* end = bytes + broadcastWav.getSize();
        EXPECT_NE (std::search (bytes, end, id, id + 4), end) << id;
    }

    struct Case
    {
        const char* name;
        Bytes bytes;
        tv::AudioFileCheck::Kind kind;
        juce::int64 frames;
    };
    std::vector<Case> cases {
        { "plain wav", smallWav(), tv::AudioFileCheck::Kind::wav, 64 },
        { "wav with labels, info, a loop, a cue, bext and iXML",
          smallWav ({ label, info, oneLoop, oneCue, wavChunk ("bext", zeros (602)),
                      wavChunk ("iXML", text ("<?xml version=\"1.0\"?><BWFXML><A>&amp;&#233;</A></BWFXML>")) }),
          tv::AudioFileCheck::Kind::wav, 64 },
        { "wav with as many cue points and labels as a file may hold",
          smallWav ({ cuePoints (4000), wavChunk ("LIST", cat ({ text ("adtl"), repeated (wavChunk ("labl", cat ({ le ({ 1 }), text ("kick") })), 96) })) }),
          tv::AudioFileCheck::Kind::wav, 64 },
        { "aiff with as many markers as a file may hold",
          smallAiff ({ aiffChunk ("MARK", cat ({ be ({ 4096 }, 2), repeated (cat ({ be ({ 1 }, 2), be ({ 0 }), zeros (2) }), 4096) })) }),
          tv::AudioFileCheck::Kind::aiff, 64 },
        { "wav cut short", [] { auto b = smallWav(); b.setSize (b.getSize() - 28); return b; }(), tv::AudioFileCheck::Kind::wav, 50 },
        { "JUCE's wav", encoded (wavFormat), tv::AudioFileCheck::Kind::wav, 44100 },
        { "JUCE's broadcast wav", broadcastWav, tv::AudioFileCheck::Kind::wav, 44100 },
        { "RF64", rf64Wav, tv::AudioFileCheck::Kind::wav, 64 },
        // The reader takes no data size from the placeholder: an RF64 file without one in ds64 holds none.
        { "RF64 without a data size", rf64 ({ fmtChunk (1, 44100, 16), wavChunk ("data", zeros (128), 0xffffffffu) }, 0),
          tv::AudioFileCheck::Kind::wav, 0 },
        { "plain aiff", smallAiff(), tv::AudioFileCheck::Kind::aiff, 64 },
        { "aiff with a marker and a comment", smallAiff ({ marker, comment }), tv::AudioFileCheck::Kind::aiff, 64 },
        { "aiff with loop categories", smallAiff ({ categories }), tv::AudioFileCheck::Kind::aiff, 64 },
        { "JUCE's aiff", encoded (aiffFormat, 1000, 1, 24), tv::AudioFileCheck::Kind::aiff, 1000 },
        { "aifc with a version chunk of the AIFF-C version",
          aiffForm ("AIFC", { aiffChunk ("FVER", be ({ 0xa2805140u })), commChunk (1, 64, 16), soundChunk (128) }),
          tv::AudioFileCheck::Kind::aiff, 64 },
        { "aiff with a version chunk of version 0", smallAiff ({ aiffChunk ("FVER", be ({ 0 })) }), tv::AudioFileCheck::Kind::aiff, 64 },
        // The reader ends its walk there, having found its sound data.
        { "aiff with a version chunk of version 1 after its sound data",
          aiffForm ("AIFF", { commChunk (1, 64, 16), soundChunk (128), aiffChunk ("FVER", be ({ 1 })) }), tv::AudioFileCheck::Kind::aiff, 64 },
        // Once it has a version, a common chunk and sound data, the reader ends its walk at the
        // first chunk it does not know: its samples are those of the first sound data chunk, and
        // the bytes after them are the next chunk's header, not samples.
        { "aiff with a second sound data chunk after one the reader does not know",
          aiffForm ("AIFF", { aiffChunk ("FVER", be ({ 0xa2805140u })), commChunk (1, 64, 16), soundChunk (64), aiffChunk ("APPL", zeros (4)),
                              soundChunk (128) }),
          tv::AudioFileCheck::Kind::aiff, 32 },
        { "not chunked", text ("OggS and more"), tv::AudioFileCheck::Kind::other, -1 },
    };
    // Takes copied in part, RF64 among them: the whole frames they still hold.
    for (const auto& take : cutShortTakes())
        cases.push_back ({ take.name, take.bytes(), tv::AudioFileCheck::Kind::wav, take.framesLeft });
    // Takes holding more metadata records than JUCE's readers take in time: the readers are shown
    // none of them, and open the file as quickly as one without them.
    for (const auto& take : takesPastTheMetadataBound())
        cases.push_back ({ take.name, take.bytes,
                           juce::String (take.fileName).endsWith (".aiff") ? tv::AudioFileCheck::Kind::aiff : tv::AudioFileCheck::Kind::wav,
                           44100 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Watchdog watchdog (c.name);
        const auto result = check (c.bytes);
        EXPECT_FALSE (result.refused) << result.reason;
        EXPECT_EQ (result.kind, c.kind);
        EXPECT_EQ (result.framesPresent(), c.frames);
        if (c.kind == tv::AudioFileCheck::Kind::other)
            continue;
        const auto reader = tv::CheckedReader::open (formats, c.bytes.getData(), c.bytes.getSize());
        ASSERT_TRUE (reader);
        EXPECT_EQ (reader.usableLength(), c.frames);
    }
}

TEST (AudioFileCheck, OrdinaryMp3FilesPassAndPlay)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    const auto tone = toneFrame();
    auto padded = tone;
    padded.padding = 1;
    auto midSide = toneFrame (1);
    midSide.modeExt = 2;
    const auto stereo = toneFrame (0);
    // Main data reaching 300 bytes back into the frame before (396 bytes of main data), as
    // encoders use the spare bytes.
    auto reaching = toneFrame (3, 96);
    reaching.mainDataBegin = 300;

    struct Case
    {
        const char* name;
        Bytes bytes;
        int frames;
    };
    const Case cases[] = {
        { "ID3 tag, Xing frame, frames and ID3v1 tag", plainMp3(), 40 },
        { "bare frames", repeated (mp3Frame (tone), 40), 40 },
        { "padded and unpadded frames", repeated (cat ({ mp3Frame (tone), mp3Frame (padded) }), 20), 40 },
        { "mid/side stereo", repeated (mp3Frame (midSide), 40), 40 },
        { "stereo", repeated (mp3Frame (stereo), 40), 40 },
        { "bit reservoir", cat ({ mp3Frame (toneFrame (3, 96)), repeated (mp3Frame (reaching), 39) }), 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = check (c.bytes, "x.mp3");
        EXPECT_FALSE (result.refused) << result.reason;

        const auto file = temp.write ("loop.mp3", c.bytes);
        Watchdog watchdog (c.name);
        auto reader = tv::CheckedReader::open (formats, file);
        ASSERT_TRUE (reader);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (reader.readFrames (44100 * 120, audio));
        EXPECT_NEAR (audio.getNumSamples(), c.frames * 1152, 1152);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.0f) << "a tone, not silence";
        EXPECT_NE (tv::loadLoopFile (file, formats, 0.6f, false), nullptr);
    }
}

// What an encoder really writes: LAME's usual forms (Info and Xing frames, joint stereo, VBR, MPEG-2
// rates, CRC, ID3 tags of both versions).
TEST (AudioFileCheck, Mp3FilesFromAnEncoderPassAndPlay)
{
    if (! juce::File ("/usr/bin/lame").existsAsFile())
        GTEST_SKIP() << "lame is not installed (scripts/setup.sh installs it)";
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);
    juce::WavAudioFormat wavFormat;
    const auto wav = temp.write ("noise.wav", encoded (wavFormat));

    const char* const options[] { "-b 128", "-V 2", "-m m --resample 22.05", "-b 320 -m s", "-p -b 64",
                                  "--add-id3v2 --tt Kick --ta Torva" };
    for (const char* option : options)
    {
        SCOPED_TRACE (option);
        const auto mp3 = temp.dir.getChildFile ("noise.mp3");
        juce::StringArray command { "/usr/bin/lame", "--quiet" };
        command.addTokens (option, " ", "");
        command.add (wav.getFullPathName());
        command.add (mp3.getFullPathName());
        juce::ChildProcess lame;
        ASSERT_TRUE (lame.start (command));
        ASSERT_TRUE (lame.waitForProcessToFinish (30000));
        ASSERT_EQ (lame.getExitCode(), 0u);

        juce::FileInputStream in (mp3);
        const auto result = tv::checkMp3Stream (in);
        EXPECT_FALSE (result.refused) << result.reason;
        auto reader = tv::CheckedReader::open (formats, mp3);
        ASSERT_TRUE (reader);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (reader.readFrames (44100 * 120, audio));
        EXPECT_GE (audio.getNumSamples(), (int) reader->sampleRate);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.1f);
    }
}

TEST (AudioFileCheck, ReadsNoMoreThanTheFileHolds)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    // 1.2 KB that declare four gigabytes at 384 kHz.
    juce::MemoryOutputStream ramp;
    for (int i = 0; i < 600; ++i)
        ramp.writeShort ((short) (i * 50 - 15000));
    Bytes lying = wav ({ fmtChunk (1, 384000, 16), wavChunk ("data", ramp.getMemoryBlock()) });
    const auto huge = le ({ 0xfffffff0u });
    std::memcpy ((char*) lying.getData() + 40, huge.getData(), 4); // the data chunk's length field

    // An AIFF whose common chunk declares two billion frames over 64.
    Bytes aiff = smallAiff();
    const auto frames = be ({ 0x7fffffff });
    std::memcpy ((char*) aiff.getData() + 22, frames.getData(), 4);

    juce::FlacAudioFormat flacFormat;
    const auto flac = encoded (flacFormat);
    ASSERT_GT (flac.getSize(), 42u);
    const auto flacLiar = lyingFlac();

    juce::OggVorbisAudioFormat oggFormat;
    const auto ogg = encoded (oggFormat);
    juce::WavAudioFormat wavFormat;

    struct Case
    {
        const char* name;
        const char* file;
        Bytes bytes;
        int expected;
        int tolerance;
    };
    const Case cases[] = {
        { "wav with a lying data length", "liar.wav", lying, 600, 0 },
        { "aiff with a lying frame count", "liar.aiff", aiff, 64, 0 },
        { "flac", "noise.flac", flac, 44100, 0 },
        { "flac with a lying length", "liar.flac", flacLiar, 44100, 8 },
        { "ogg", "noise.ogg", ogg, 44100, 0 },
        { "six-channel wav", "six.wav", encoded (wavFormat, 1000, 6, 24), 1000, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.bytes.isEmpty())
            continue; // a codec this JUCE was built without
        const auto file = temp.write (c.file, c.bytes);
        Watchdog watchdog (c.name);
        auto reader = tv::CheckedReader::open (formats, file);
        ASSERT_TRUE (reader);
        juce::AudioBuffer<float> audio;
        ASSERT_TRUE (reader.readFrames (44100 * 120, audio));
        EXPECT_NEAR (audio.getNumSamples(), c.expected, c.tolerance);
        EXPECT_EQ (audio.getNumChannels(), 2);
    }

    // The loop itself: never the 120 seconds the header asks for.
    const auto file = temp.write ("liar2.flac", flacLiar);
    auto loop = tv::loadLoopFile (file, formats, 0.6f, false);
    ASSERT_NE (loop, nullptr);
    EXPECT_NEAR (loop->buffer.getNumSamples(), 44100, 8);
}

// No read of a file may cost more than the largest ordinary loop, 120 s of stereo at 384 kHz:
// beyond it, a file is read only up to that many samples over all the channels it declares (two
// at least), as a file longer than 120 s is read only up to its 120th second. Decided on what the
// header declares, so these files hold a tenth of a second.
TEST (AudioFileCheck, ReadsStopAtTheSizeOfTheLargestOrdinaryLoop)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);

    struct Case
    {
        const char* name;
        juce::uint32 rate;
        int channels;
        juce::uint64 declared;
        double seconds; // 120 a loop, 12 the scanner, 10 the preview
        juce::int64 expected;
    };
    const Case cases[] = {
        { "the 343 KB FLAC: 120 s of stereo at 655,350 Hz", 655350, 2, 78642000, 120.0, 46080000 },
        { "a longer file at 384 kHz, stereo: its 120 s", 384000, 2, 69120000, 120.0, 46080000 },
        { "a minute at 768 kHz, mono, read into two channels", 768000, 1, 46080000, 120.0, 46080000 },
        { "two minutes at 768 kHz, mono", 768000, 1, 92160000, 120.0, 46080000 },
        { "two minutes at 192 kHz, eight channels", 192000, 8, 23040000, 120.0, 11520000 },
        { "two minutes at 96 kHz, eight channels", 96000, 8, 11520000, 120.0, 11520000 },
        { "three minutes at 44.1 kHz, stereo: its 120 s", 44100, 2, 7938000, 120.0, 5292000 },
        { "the scanner's 12 s of eight channels at 1 MHz", 1000000, 8, 60000000, 12.0, 11520000 },
        { "the scanner's 12 s of eight channels at 655,350 Hz", 655350, 8, 78642000, 12.0, 7864200 },
        { "the preview's 10 s of eight channels at 768 kHz", 768000, 8, 92160000, 10.0, 7680000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = declaringFlac (c.rate, c.channels, c.declared);
        ASSERT_FALSE (bytes.isEmpty());
        const auto reader = tv::CheckedReader::open (formats, temp.write ("declaring.flac", bytes));
        ASSERT_TRUE (reader);
        ASSERT_EQ (reader->sampleRate, (double) c.rate);
        ASSERT_EQ ((int) reader->numChannels, c.channels);
        ASSERT_EQ (reader.usableLength(), (juce::int64) c.declared);
        EXPECT_EQ (reader.framesToRead (c.seconds), c.expected);
    }
}

// Only regular files, links to them among them, are opened: a FIFO would hold the load until a
// writer came, and nothing else is audio. Each way in refuses such an entry at once.
TEST (AudioFileCheck, OnlyAbsolutePathsOfRegularFilesAreOpened)
{
    TempFolder folder;
    juce::WavAudioFormat wavFormat;
    const auto file = folder.write ("plain.wav", encoded (wavFormat));
    const auto link = folder.dir.getChildFile ("link.wav");
    ASSERT_TRUE (file.createSymbolicLink (link, true));

    struct Case
    {
        juce::String path;
        bool regular;
    };
    std::vector<Case> cases {
        { file.getFullPathName(), true },
        { link.getFullPathName(), true },  // a link counts as what it points at
        { folder.dir.getFullPathName(), false },
        { "/dev/null", false },
        { "plain.wav", false },            // relative
        { "", false },
        { folder.dir.getChildFile ("missing.wav").getFullPathName(), false },
    };
    for (const auto& special : specialEntries)
    {
        const auto entry = folder.dir.getChildFile (special.fileName);
        ASSERT_TRUE (makeSpecial (special.what, entry)) << special.name;
        cases.push_back ({ entry.getFullPathName(), false });
    }

    juce::AudioFormatManager formats;
    tv::registerLoopFormats (formats);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (tv::isRegularFile (c.path), c.regular);
        if (! juce::File::isAbsolutePath (c.path))
            continue;

        // On another thread, so that one stuck on a FIFO fails the test and is let go.
        const juce::File f (c.path);
        auto opened = std::async (std::launch::async, [&]
        {
            return std::vector<bool> { tv::openRegularFile (f) != nullptr, (bool) tv::CheckedReader::open (formats, f),
                                       tv::loadLoopFile (f, formats, 0.6f, false) != nullptr };
        });
        if (opened.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        {
            ADD_FAILURE() << "stuck opening it";
            releaseFifo (f);
        }
        EXPECT_EQ (opened.get(), std::vector<bool> (3, c.regular));
    }
}

// A pool job told to stop (its processor closing) reads nothing more of its file, so a load from
// a slow disk ends within the wait the processor gives its jobs instead of being killed; a job not
// told to stop, and a read outside any pool, read the whole file.
TEST (AudioFileCheck, AFileStopsReadingOnceItsPoolJobIsToldToStop)
{
    TempFolder folder;
    juce::WavAudioFormat wavFormat;
    const auto file = folder.write ("loop.wav", encoded (wavFormat));
    const auto size = (int) file.getSize();

    struct ReadJob : juce::ThreadPoolJob
    {
        ReadJob (juce::File f, bool wait) : juce::ThreadPoolJob ("read"), file (std::move (f)), waitForStop (wait) {}
        JobStatus runJob() override
        {
            auto in = tv::openRegularFile (file);
            started = true;
            for (int i = 0; waitForStop && ! shouldExit() && i < 5000; ++i)
                juce::Thread::sleep (1);
            juce::HeapBlock<char> buffer ((size_t) file.getSize() + 1);
            bytes = in != nullptr ? in->read (buffer, (int) file.getSize()) : -1;
            return jobHasFinished;
        }
        const juce::File file;
        const bool waitForStop;
        std::atomic<bool> started { false };
        std::atomic<int> bytes { -2 };
    };

    for (const bool toldToStop : { false, true })
    {
        SCOPED_TRACE (toldToStop ? "told to stop" : "left to run");
        juce::ThreadPool pool (1);
        ReadJob job (file, toldToStop);
        pool.addJob (&job, false);
        while (! job.started.load())
            juce::Thread::sleep (1);
        ASSERT_TRUE (pool.removeAllJobs (toldToStop, 10000));
        EXPECT_EQ (job.bytes.load(), toldToStop ? 0 : size);
    }

    auto in = tv::openRegularFile (file);
    ASSERT_NE (in, nullptr);
    juce::MemoryBlock all;
    EXPECT_EQ (in->readIntoMemoryBlock (all), (size_t) size);
}

// JUCE ends a thread that does not stop in time by cancelling it, and a cancelled thread unwinds
// its stack with an exception of its own. A load that catches everything lets that one pass:
// swallowing it ends the process, which for a plug-in is the host.
TEST (AudioFileCheckDeathTest, ACancelledLoadEndsItsThreadAndNotTheProcess)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    TempFolder folder;
    juce::WavAudioFormat wavFormat;
    const auto file = folder.write ("loop.wav", encoded (wavFormat));
    EXPECT_EXIT (
        {
            std::atomic<bool> go { false };
            std::thread loader ([&]
            {
                while (! go.load()) {}   // no cancellation point: the request waits for the load's first
                juce::AudioFormatManager formats;
                tv::registerLoopFormats (formats);
                tv::loadLoopFile (file, formats, 0.6f, false);
            });
            ::pthread_cancel (loader.native_handle());
            go = true;
            loader.join();
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
