// Capture exports: folders and names, the WAV and MIDI files as another program reads them, and
// files that are never written over or left half-written.
#include "kit/GuldExport.h"
#include "support/RedirectedFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
using GuldExport = testsupport::RedirectedFolders;

// The note number is 36 plus the lane, so lane 2 becomes note 38.
gj::CapturedNote note (uint64_t pos, int lane, int velocity)
{
    gj::CapturedNote n;
    n.samplePos = pos;
    n.lane = (uint8_t) lane;
    n.note = (uint8_t) (36 + lane);
    n.velocity = (uint8_t) velocity;
    return n;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// Searches the raw bytes for the needle sequence. An empty block never contains a non-empty
// needle.
bool contains (const juce::MemoryBlock& haystack, std::initializer_list<uint8_t> needle)
{
    const std::vector<uint8_t> n (needle);
    const auto* h = static_cast<const uint8_t*> (haystack.getData());
    return std::search (h, h + haystack.getSize(), n.begin(), n.end()) != h + haystack.getSize();
}

// Lists only the files directly in the folder, without following links, and sorts the names
// case-sensitively so that comparisons do not depend on listing order.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST_F (GuldExport, FolderTimestampAndNextFreeName)
{
    // Resolves to "<name> GULD" below Music/Kvarnstorm in the redirected root, and the folder is
    // created on the way.
    const auto folder = gj::guldFolder ("TORVA");
    EXPECT_EQ (folder, root.getChildFile ("Music/Kvarnstorm/TORVA GULD"));
    EXPECT_TRUE (folder.isDirectory());
    // A name cannot climb out of the folder.
    EXPECT_TRUE (gj::guldFolder ("../x").isAChildOf (root.getChildFile ("Music/Kvarnstorm")));

    // juce::Time counts months from 0, so month 2 is March and prints as 03.
    const auto stamp = gj::guldTimestamp (juce::Time (2025, 2, 1, 21, 4, 9));
    EXPECT_EQ (stamp, "2025-03-01 21.04.09");
    // "YYYY-MM-DD HH.MM.SS" is 19 characters long.
    EXPECT_EQ (gj::guldTimestamp().length(), 19);

    // Two exports in one second keep both files.
    const auto first = gj::guldExportFile (folder, "TORVA", stamp, ".wav");
    EXPECT_EQ (first.getFileName(), "TORVA GULD 2025-03-01 21.04.09.wav");
    ASSERT_TRUE (first.replaceWithText ("kept"));
    // The first name is already taken, so the next free name adds " (2)" before the extension.
    const auto second = gj::guldExportFile (folder, "TORVA", stamp, ".wav");
    EXPECT_EQ (second.getFileName(), "TORVA GULD 2025-03-01 21.04.09 (2).wav");
    EXPECT_EQ (first.loadFileAsString(), "kept");
}

TEST_F (GuldExport, WavReadsBackAsStereo24BitAtTheCaptureRate)
{
    struct Case { double rate; int frames; };
    // The cases cover three sample rates, including a single frame and a length of 70000 frames.
    for (const auto c : { Case { 48000.0, 3000 }, Case { 44100.0, 1 }, Case { 96000.0, 70000 } })
    {
        SCOPED_TRACE (c.rate);
        std::vector<float> l ((size_t) c.frames), r ((size_t) c.frames);
        for (int i = 0; i < c.frames; ++i)
        {
            // The left channel runs in steps of 1/32767. At 24 bits, each sample comes back within
            // 1e-6.
            l[(size_t) i] = (float) ((i % 200) - 100) / 32767.0f;
            r[(size_t) i] = -0.5f;
        }
        const auto file = root.getChildFile ("out " + juce::String (c.rate) + ".wav");
        ASSERT_TRUE (gj::writeGuldWav (file, l, r, c.rate));

        juce::WavAudioFormat wav;
        // The released stream is handed to the reader, and the unique_ptr owns the reader.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_FALSE (reader->usesFloatingPointData);

        juce::AudioBuffer<float> back (2, c.frames);
        ASSERT_TRUE (reader->read (&back, 0, c.frames, 0, true, true));
        // Checks about 50 evenly spaced frames. max(1, ...) keeps the step at least 1 for the
        // one-frame case.
        for (int i = 0; i < c.frames; i += std::max (1, c.frames / 50))
        {
            EXPECT_NEAR (back.getSample (0, i), l[(size_t) i], 1.0e-6f);
            EXPECT_NEAR (back.getSample (1, i), -0.5f, 1.0e-6f);
        }
    }
}

TEST_F (GuldExport, WavRefusesExistingTargetsBadInputAndFailedWritesLeavingNothing)
{
    const std::vector<float> one (100, 0.25f), other (99, 0.25f);
    const auto existing = root.getChildFile ("there.wav");
    ASSERT_TRUE (existing.replaceWithText ("kept"));
    EXPECT_FALSE (gj::writeGuldWav (existing, one, one, 48000.0));
    EXPECT_EQ (existing.loadFileAsString(), "kept");

    // The channels differ in length here, 100 frames against 99.
    EXPECT_FALSE (gj::writeGuldWav (root.getChildFile ("a.wav"), one, other, 48000.0));
    EXPECT_FALSE (gj::writeGuldWav (root.getChildFile ("b.wav"), {}, {}, 48000.0));
    // A sample rate of 0 is refused.
    EXPECT_FALSE (gj::writeGuldWav (root.getChildFile ("c.wav"), one, one, 0.0));

    // A folder that cannot be made: a plain file sits where it should be.
    const auto blocker = root.getChildFile ("blocked");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // A plain file sits where the parent folder would have to go.
    EXPECT_FALSE (gj::writeGuldWav (blocker.getChildFile ("d.wav"), one, one, 48000.0));

    // No failed write leaves a file or partial file behind. Only the two files this test made
    // remain.
    EXPECT_EQ (filesIn (root), juce::StringArray ({ "blocked", "there.wav" }));
}

TEST_F (GuldExport, MidiIsTypeOneWithTempoTrackAndOneNamedTrackPerLane)
{
    // Notes at 120 BPM and 48000 Hz: 12000 frames are a quarter note (960 ticks / 2 = 480 at 6000).
    const uint64_t start = 5000;
    // Lane 2 becomes track 3 on MIDI channel 2. Its notes 12000 frames apart land 480 ticks apart.
    const std::vector<gj::CapturedNote> notes { note (5000, 2, 100), note (17000, 2, 64), note (29000, 0, 127),
                                                note (41000, 7, 90) /* beyond the tracks: left out */ };
    const auto file = root.getChildFile ("a.mid");
    // Six lanes plus the tempo track make seven tracks. The name callback receives each lane
    // index.
    ASSERT_TRUE (gj::writeGuldMidi (file, notes, start, 48000.0, 120.0,
                                    [] (int i) { return juce::String ("Lane ") + juce::String (i); }, 6));

    const auto bytes = bytesOf (file);
    // "MThd", length 6, format 1, 7 tracks, 960 ticks per quarter.
    ASSERT_GE (bytes.getSize(), 14u);
    // 0x03c0 in the last two bytes is 960.
    EXPECT_EQ (juce::MemoryBlock (bytes.getData(), 14),
               juce::MemoryBlock ("MThd\0\0\0\x06\0\x01\0\x07\x03\xc0", 14));
    EXPECT_TRUE (contains (bytes, { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }));          // 500000 us a quarter
    EXPECT_TRUE (contains (bytes, { 0xff, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60 }));    // 4/4

    juce::MidiFile midi;
    juce::FileInputStream in (file);
    ASSERT_TRUE (midi.readFrom (in));
    EXPECT_EQ (midi.getTimeFormat(), 960);
    ASSERT_EQ (midi.getNumTracks(), 7);

    struct Event { int track; double tick; int status; int noteNumber; int velocity; };
    // Each note-off falls 216 ticks after its note-on and carries velocity 0. The lane 0 note at
    // frame 29000 is 24000 frames after the start, which is 960 ticks.
    const std::vector<Event> expected {
        { 3, 0.0, 0x92, 38, 100 }, { 3, 216.0, 0x82, 38, 0 }, { 3, 480.0, 0x92, 38, 64 }, { 3, 696.0, 0x82, 38, 0 },
        { 1, 960.0, 0x90, 36, 127 }, { 1, 1176.0, 0x80, 36, 0 },
    };
    std::vector<Event> got;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack (t);
        juce::String trackTitle;
        for (const auto* e : *track)
        {
            const auto& m = e->message;
            if (m.isTrackNameEvent())
                trackTitle = m.getTextFromTextMetaEvent();
            if (m.isNoteOnOrOff())
                got.push_back ({ t, m.getTimeStamp(), m.getRawData()[0], m.getNoteNumber(), m.getRawData()[2] });
            if (m.isTempoMetaEvent())
                EXPECT_EQ (m.getTimeStamp(), 0.0);
        }
        if (t > 0)
            EXPECT_EQ (trackTitle, "Lane " + juce::String (t - 1));
    }
    // Tracks sort in descending order and ticks within a track in ascending order, matching the
    // order of expected, which puts track 3 before track 1.
    std::sort (got.begin(), got.end(), [] (const Event& a, const Event& b) { return a.track != b.track ? a.track > b.track : a.tick < b.tick; });
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (got[i].track, expected[i].track);
        EXPECT_EQ (got[i].tick, expected[i].tick);
        EXPECT_EQ (got[i].status, expected[i].status);
        EXPECT_EQ (got[i].noteNumber, expected[i].noteNumber);
        EXPECT_EQ (got[i].velocity, expected[i].velocity);
    }
}

TEST_F (GuldExport, MidiTempoEventTruncatesAndTicksFollowTheFormula)
{
    struct Case { double bpm; double rate; uint64_t frames; int microseconds; double tick; };
    // Ticks equal frames / rate * bpm / 60 * 960. At 123 BPM, 44100 frames at 44100 Hz give 1 *
    // 2.05 * 960 = 1968. The tempo is 60e6 / bpm, truncated: 487804.87 becomes 487804.
    for (const auto c : { Case { 120.0, 48000.0, 12000, 500000, 480.0 }, Case { 123.0, 44100.0, 44100, 487804, 1968.0 },
                          Case { 30.0, 48000.0, 96000, 2000000, 960.0 }, Case { 300.0, 48000.0, 0, 200000, 0.0 } })
    {
        SCOPED_TRACE (c.bpm);
        // The start position of 100 is subtracted before converting, so the note's offset is
        // exactly c.frames.
        EXPECT_DOUBLE_EQ (gj::guldTickFor (100 + c.frames, 100, c.rate, c.bpm), c.tick);
        const auto file = root.getChildFile ("t" + juce::String (c.bpm) + ".mid");
        // With no name callback, the single lane takes defaultTrackName(0), giving one note track
        // after the tempo track.
        ASSERT_TRUE (gj::writeGuldMidi (file, { note (100 + c.frames, 0, 90) }, 100, c.rate, c.bpm, nullptr, 1));
        juce::MidiFile midi;
        juce::FileInputStream in (file);
        ASSERT_TRUE (midi.readFrom (in));
        ASSERT_EQ (midi.getNumTracks(), 2);
        int tempo = 0;
        double on = -1.0;
        juce::String title;
        for (const auto* e : *midi.getTrack (0))
            if (e->message.isTempoMetaEvent())
                tempo = (int) std::lround (e->message.getTempoSecondsPerQuarterNote() * 1.0e6);
        for (const auto* e : *midi.getTrack (1))
        {
            if (e->message.isNoteOn())
                on = e->message.getTimeStamp();
            if (e->message.isTrackNameEvent())
                title = e->message.getTextFromTextMetaEvent();
        }
        EXPECT_EQ (tempo, c.microseconds);
        // The file stores whole ticks, so the timestamp matches the rounded formula.
        EXPECT_EQ (on, std::round (c.tick));
        EXPECT_EQ (title, gj::defaultTrackName (0));
    }
}

TEST_F (GuldExport, MidiRefusesNoNotesExistingTargetsAndBadTempo)
{
    const std::vector<gj::CapturedNote> one { note (0, 0, 100) };
    // Refused inputs are no notes, a tempo of 0, a sample rate of 0, an existing target, and a
    // folder that does not exist.
    EXPECT_FALSE (gj::writeGuldMidi (root.getChildFile ("a.mid"), {}, 0, 48000.0, 120.0, nullptr, 6));
    EXPECT_FALSE (gj::writeGuldMidi (root.getChildFile ("b.mid"), one, 0, 48000.0, 0.0, nullptr, 6));
    EXPECT_FALSE (gj::writeGuldMidi (root.getChildFile ("c.mid"), one, 0, 0.0, 120.0, nullptr, 6));
    const auto existing = root.getChildFile ("there.mid");
    ASSERT_TRUE (existing.replaceWithText ("kept"));
    EXPECT_FALSE (gj::writeGuldMidi (existing, one, 0, 48000.0, 120.0, nullptr, 6));
    EXPECT_EQ (existing.loadFileAsString(), "kept");
    EXPECT_FALSE (gj::writeGuldMidi (root.getChildFile ("none/d.mid"), one, 0, 48000.0, 120.0, nullptr, 6));
    // Only the file made by the test remains: none of the refused writes created anything.
    EXPECT_EQ (filesIn (root), juce::StringArray ({ "there.mid" }));
}
