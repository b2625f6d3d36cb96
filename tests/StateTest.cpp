// The plug-in state: round trip, bad blocks and bad values, queued restores, saved test data.
#include "SlotTestSupport.h"
#include "engine/TextUtil.h"
#include "processor/TorvaProcessor.h"
#include "support/HostHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace
{
// Returns a new block on each call, so two saves can be compared with == byte for byte, as the
// queued-restore checks below do.
juce::MemoryBlock save (TorvaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Gives null when the block is not a binary XML state as copyXmlToBinary writes it (empty, random
// or cut-short blocks), which is why callers assert non-null before they read attributes.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The inverse of xmlOf. A test can edit the XML of a saved state and turn it back into a block
// that setStateInformation takes.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// setStateInformation only queues the restore. The helper records stateVersion first, then pumps
// messages until the version changes or 3000 ms pass, then pumps 20 more so follow-up work on the
// message thread settles. pumpUntil's result is ignored here, so a restore that never bumps the
// version shows up only in the caller's later checks.
void restore (TorvaProcessor& p, const juce::MemoryBlock& block)
{
    const int version = p.stateVersion.load();
    p.setStateInformation (block.getData(), (int) block.getSize());
    slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 3000);
    testsupport::pumpMessages (20);
}

// Compares patterns through their text form: whatever writePatternText writes counts, and nothing
// else does.
bool samePattern (const tv::Pattern& a, const tv::Pattern& b)
{
    return tv::writePatternText (a) == tv::writePatternText (b);
}

// The state without the scenes, which are written but never read back.
juce::String comparable (const juce::MemoryBlock& block)
{
    // An unreadable block gives an empty string, so two unreadable blocks would compare equal.
    auto xml = xmlOf (block);
    if (xml == nullptr)
        return {};
    xml->removeAttribute ("sceneA");
    xml->removeAttribute ("sceneB");
    // toString keeps attribute order and the PARAM children, so equal strings mean equal order,
    // equal values and equal parameter elements.
    return xml->toString();
}

// Each test gets its own temporary directory holding loops/a.wav and loops/b.wav, with loopFile
// pointing at b.wav. TearDown deletes the whole directory.
class State : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random 64-bit hex suffix keeps runs of the suite from sharing one directory.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("state-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (root.getChildFile ("loops").createDirectory().wasOk());
        loopFile = root.getChildFile ("loops/b.wav");
        // a.wav is written as well so that listing the folder gives two files. The round trip then
        // expects files.size() == 2, with b.wav at position 1.
        slottest::writeLoop (root.getChildFile ("loops/a.wav"), 1);
        slottest::writeLoop (loopFile, 2);
    }
    void TearDown() override { root.deleteRecursively(); }

    // A processor with every field of the state away from its defaults.
    void fill (TorvaProcessor& p)
    {
        // setPlainValue takes values in parameter units. The round trip compares normalised
        // getValue() results, so each value only has to differ from its default.
        params::setPlainValue (p.parameters, "gate", 0.4f);
        params::setPlainValue (p.parameters, "drift", 3.0f);
        params::setPlainValue (p.parameters, "seed", 4321.0f);
        params::setPlainValue (p.parameters, "drag3", 17.5f);

        // This ASSERT inside a void helper returns only from fill, not from the calling test.
        auto loop = tv::loadLoopFile (loopFile, p.formatManager, 0.5f, false);
        ASSERT_NE (loop, nullptr);
        // Lists the folder into slot 1 with loopFile as the chosen entry, then installs the loop.
        // The state then carries both loop1 and folder1 for slot 1.
        p.listFolderIntoSlot (1, loopFile.getParentDirectory(), loopFile);
        p.installLoop (1, loop);
        // These give the "use2" = "0" and empty "loop3" attributes that the round trip checks.
        p.setSlotUse (2, false);
        p.clearSlot (3);

        // Bank 1 is selected and cleared before its lane 3 is edited, so the edit starts from an
        // empty pattern.
        p.selectPattern (1);
        p.clearPattern (1);
        {
            // The live pattern is edited under patternLock, and patternVersion is bumped inside
            // the same lock, so anything watching the version sees the whole edit.
            const juce::SpinLock::ScopedLockType lock (p.patternLock);
            p.livePattern.lanes[3].steps = 7;
            p.livePattern.lanes[3].step[2].on = true;
            p.livePattern.lanes[3].step[2].semitones = -5;
            ++p.patternVersion;
        }
        // Copies the edited pattern into bank 5 and then selects bank 2. The saved bankSel is
        // therefore "2", and a restore makes bank 2 live.
        p.copyCurrentPatternTo (5);
        p.selectPattern (2);
        // These become the chain, chainBars and chainOn attributes.
        p.chainFromText ("ACBF");
        p.setChainBars (4);
        p.setChainOn (true);
        // kaos is set last, just before storeScene(1). Scene B's last value therefore reads 0.5000
        // while its first is gate's 0.4000, and scene A stays empty.
        params::setPlainValue (p.parameters, "kaos", 0.5f);
        p.storeScene (1);
    }

    juce::File root, loopFile;
};
} // namespace

TEST_F (State, EveryFieldRoundTripsIntoAFreshProcessor)
{
    TorvaProcessor a;
    fill (a);
    const auto block = save (a);

    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TORVA"));
    // Slot 0 was never given a file, so it saves as the built-in loop text "synth:0".
    EXPECT_EQ (xml->getStringAttribute ("loop0"), "synth:0");
    EXPECT_EQ (xml->getStringAttribute ("loop1"), loopFile.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("folder1"), loopFile.getParentDirectory().getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("use2"), "0");
    EXPECT_EQ (xml->getStringAttribute ("loop3"), "");
    EXPECT_EQ (xml->getStringAttribute ("bankSel"), "2");
    EXPECT_EQ (xml->getStringAttribute ("chain"), "ACBF");
    EXPECT_EQ (xml->getStringAttribute ("sceneA"), "");
    const auto sceneB = juce::StringArray::fromTokens (xml->getStringAttribute ("sceneB"), ",", "");
    // Scene B holds 13 comma-separated values with four decimals. Index 0 matches gate as set in
    // fill, and index 12 matches kaos.
    ASSERT_EQ (sceneB.size(), 13);
    EXPECT_EQ (sceneB[12], "0.5000");
    EXPECT_EQ (sceneB[0], "0.4000");
    // Attributes in their written order.
    juce::StringArray names;
    // Only attributes are listed here. Slot keys come in groups per slot (0 to 3), then pattern,
    // the eight banks, bankSel, the chain keys and the scenes. PARAM children are elements and are
    // not listed.
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));
    EXPECT_EQ (names.joinIntoString (" "),
               "loop0 folder0 use0 loop1 folder1 use1 loop2 folder2 use2 loop3 folder3 use3 pattern bank0 bank1 "
               "bank2 bank3 bank4 bank5 bank6 bank7 bankSel chainOn chainBars chain sceneA sceneB");

    TorvaProcessor b;
    restore (b, block);
    // Every parameter's normalised value must match exactly. The dynamic_cast is taken to succeed
    // for each of the processor's parameters.
    for (auto* param : a.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_EQ (ranged->getValue(), b.parameters.getParameter (ranged->paramID)->getValue()) << ranged->paramID;
    }
    // For each of the four slots, the use flag must match and so must whether a loop is present.
    // Paths are compared only where both slots hold a loop.
    for (int i = 0; i < 4; ++i)
    {
        const auto& sa = a.slots[(size_t) i];
        const auto& sb = b.slots[(size_t) i];
        EXPECT_EQ (sa.use, sb.use) << i;
        EXPECT_EQ (sa.loop == nullptr, sb.loop == nullptr) << i;
        if (sa.loop != nullptr && sb.loop != nullptr)
            EXPECT_EQ (sa.loop->path, sb.loop->path);
    }
    // The restored slot 1 lists the folder again (a.wav and b.wav) and points at b.wav, which is
    // index 1.
    EXPECT_EQ (b.slots[1].files.size(), 2);
    EXPECT_EQ (b.slots[1].position, 1);
    // audioLoops[1] must be the very loop object the slot owns, so the audio side plays the
    // restored loop.
    EXPECT_EQ (b.audioLoops[1], b.slots[1].loop.get());
    EXPECT_EQ (b.getCurrentPattern(), 2);
    EXPECT_TRUE (samePattern (b.copyLivePattern(), a.copyLivePattern()));
    // Bank 2 is the selected bank; it is compared through the live pattern above rather than here.
    for (int j = 0; j < 8; ++j)
        if (j != 2)
            EXPECT_TRUE (samePattern (b.bank[(size_t) j], a.bank[(size_t) j])) << j;
    EXPECT_EQ (b.chainToText(), "ACBF");
    EXPECT_EQ (b.chainBars, 4);
    EXPECT_TRUE (b.chainOn);
    EXPECT_FALSE (b.scenes[1].stored.load());   // scenes are not read back
    // Saving the restored processor must give the original XML, scenes aside.
    EXPECT_EQ (comparable (save (b)), comparable (block));
}

// Every slot path as long as a path gets and written wholly as references (each '&' as "&amp;"):
// the costliest state of ours for the XML check's count of what the parser copies. The restore
// takes the paths (no such file is there, so the slots keep naming them), a save while the restore
// is queued writes them too, and the state restores.
TEST_F (State, TheLargestStateWeWriteRestores)
{
    TorvaProcessor a;
    fill (a);
    auto xml = xmlOf (save (a));
    ASSERT_NE (xml, nullptr);
    // A "/" followed by maxPathBytes - 1 ampersands, so maxPathBytes bytes in all. In the written
    // XML each '&' becomes five characters.
    const auto longPath = "/" + juce::String::repeatedString ("&", (int) tv::maxPathBytes - 1);
    // All four slots get the long text for both loop and folder, the eight largest attributes the
    // state can hold.
    for (int i = 0; i < 4; ++i)
    {
        xml->setAttribute ("loop" + juce::String (i), longPath);
        xml->setAttribute ("folder" + juce::String (i), longPath);
    }

    TorvaProcessor b;
    const auto edited = blockOf (*xml);
    // Nothing is pumped after this call. The save just below runs while the restore is still
    // queued and must already write the new paths.
    b.setStateInformation (edited.getData(), (int) edited.getSize());
    const auto written = save (b);
    const auto writtenXml = xmlOf (written);
    ASSERT_NE (writtenXml, nullptr);
    // Slots 0 and 3 stand for the first and the last of the four slots.
    for (const char* key : { "loop0", "folder0", "loop3", "folder3" })
        ASSERT_EQ (writtenXml->getStringAttribute (key), longPath) << key;

    // Well inside the bound on what a state may be, and taken whole: a processor whose restore is
    // still queued saves what it will restore, byte for byte.
    EXPECT_LT (written.getSize(), (size_t) TorvaProcessor::maxStateBytes / 8);
    // d is also saved before its restore has run. Equality with written shows that a queued state
    // is saved back unchanged.
    TorvaProcessor d;
    d.setStateInformation (written.getData(), (int) written.getSize());
    EXPECT_EQ (save (d), written);

    // c runs the restore fully. With no file at that path, its slots keep naming it.
    TorvaProcessor c;
    restore (c, written);
    const auto restored = xmlOf (save (c));
    ASSERT_NE (restored, nullptr);
    for (const char* key : { "loop0", "folder0", "loop3", "folder3" })
        EXPECT_EQ (restored->getStringAttribute (key), longPath) << key;
    // Pattern selection, chain, live pattern and every parameter still come through alongside the
    // oversized paths.
    EXPECT_EQ (c.getCurrentPattern(), 2);
    EXPECT_EQ (c.chainToText(), "ACBF");
    EXPECT_TRUE (samePattern (c.copyLivePattern(), a.copyLivePattern()));
    for (auto* param : a.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        EXPECT_EQ (ranged->getValue(), c.parameters.getParameter (ranged->paramID)->getValue()) << ranged->paramID;
    }
}

// Only the last child naming each parameter of ours is taken, as JUCE's own restore took it (an
// earlier version wrote the live value into the last of repeats): foreign children, children of
// other types and repeats would otherwise stay in the parameter tree and go into every later save.
TEST_F (State, ChildrenThatNameNoParameterOfOursAreNotKept)
{
    TorvaProcessor source;
    const auto plain = save (source);
    auto xml = xmlOf (plain);
    ASSERT_NE (xml, nullptr);
    // The number of children in a plain save is the number of parameter elements the processor
    // writes. After the edited restore, a save must write exactly that many again.
    const int children = xml->getNumChildElements();
    // The existing gate child is set to 0.9, and a second gate child with 0.5 is appended after
    // it. Since the last child wins, gate must restore to 0.5.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == "gate")
            child->setAttribute ("value", 0.9);
    auto* repeat = xml->createNewChildElement ("PARAM");
    repeat->setAttribute ("id", "gate");
    repeat->setAttribute ("value", 0.5);
    // A thousand PARAM children whose ids match no parameter of the processor.
    for (int i = 0; i < 1000; ++i)
    {
        auto* foreign = xml->createNewChildElement ("PARAM");
        foreign->setAttribute ("id", "foreign" + juce::String (i));
        foreign->setAttribute ("value", 1.0);
    }
    // A child with another tag that still names gate. It must neither set gate nor stay in later
    // saves.
    xml->createNewChildElement ("OTHER")->setAttribute ("id", "gate");

    TorvaProcessor p;
    restore (p, blockOf (*xml));
    const auto saved = xmlOf (save (p));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getNumChildElements(), children);
    const auto* gate = p.parameters.getParameter ("gate");
    // convertFrom0to1 turns the normalised value back into plain units, so 0.5f is compared in the
    // units the XML gave.
    EXPECT_FLOAT_EQ (gate->convertFrom0to1 (gate->getValue()), 0.5f);
}

TEST_F (State, BlocksThatAreNoStateChangeNothing)
{
    TorvaProcessor p;
    fill (p);
    const auto before = save (p);

    // Seeded with 7, so the noise bytes are the same in every run.
    juce::Random random (7);
    juce::MemoryBlock noise (4000);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    // A root tag other than the processor's own, carrying attribute names the processor reads. The
    // restore has to turn it away by its tag alone.
    juce::XmlElement foreign ("OTHERPLUG");
    foreign.setAttribute ("bankSel", 5);
    foreign.setAttribute ("pattern", "x");
    // The first half of a valid block.
    juce::MemoryBlock truncated (before.getData(), before.getSize() / 2);
    // The same XML as plain UTF-8 text, without the binary wrapper that copyXmlToBinary adds.
    juce::MemoryBlock textOnly;
    textOnly.append (xmlOf (before)->toString().toRawUTF8(), (size_t) xmlOf (before)->toString().getNumBytesAsUTF8());

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() }, { "random bytes", noise }, { "foreign root", blockOf (foreign) },
        { "truncated", truncated },       { "plain xml text", textOnly },
    };
    for (const auto& [name, block] : cases)
    {
        // Each bad block is followed by a null pointer with a non-zero size, and messages are then
        // pumped so any queued restore would have run before the save.
        p.setStateInformation (block.getData(), (int) block.getSize());
        p.setStateInformation (nullptr, 10);
        testsupport::pumpMessages (20);
        // The save must equal the earlier save byte for byte, so no rejected block leaves a trace,
        // queued or applied.
        EXPECT_EQ (save (p), before) << name;
    }
}

TEST_F (State, BadValuesInAStateTakeDefaultsOrLeaveThingsAsTheyWere)
{
    TorvaProcessor reference;
    fill (reference);
    const auto base = xmlOf (save (reference));
    const auto fileLoopPath = loopFile.getFullPathName();
    // A drive that is not there, and a name of 128 Cyrillic letters (260 bytes) that an exFAT or
    // NTFS drive holds though ext4 would not.
    const auto drive = root.getChildFile ("drive");
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xd0\xb4"), 128) + ".wav";

    // Each case edits its own copy of the reference XML and restores it into a fresh processor.
    // The check also gets the live pattern that processor had before the restore.
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        std::function<void (TorvaProcessor&, const tv::Pattern& liveBefore)> check;
    };
    // Sets the value of every PARAM child with the given id. An id with no child changes nothing.
    auto setParam = [] (juce::XmlElement& x, const char* id, const char* value)
    {
        for (auto* child : x.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", value);
    };
    // Both lambdas give normalised values, so comparing them needs no unit conversion.
    auto defaultOf = [] (TorvaProcessor& p, const char* id) { return p.parameters.getParameter (id)->getDefaultValue(); };
    auto valueOf = [] (TorvaProcessor& p, const char* id) { return p.parameters.getParameter (id)->getValue(); };

    const Case cases[] = {
        { "nan and inf parameter values",
          [&] (auto& x) { setParam (x, "gate", "nan"); setParam (x, "seed", "inf"); setParam (x, "drag3", "-1e999"); },
          [&] (auto& p, auto&)
          {
              // Values that are NaN, infinite or too large to parse fall back to each parameter's
              // default.
              EXPECT_EQ (valueOf (p, "gate"), defaultOf (p, "gate"));
              EXPECT_EQ (valueOf (p, "seed"), defaultOf (p, "seed"));
              EXPECT_EQ (valueOf (p, "drag3"), defaultOf (p, "drag3"));
              // drift was left valid and keeps the reference value, so a bad value affects only
              // its own parameter.
              EXPECT_EQ (valueOf (p, "drift"), reference.parameters.getParameter ("drift")->getValue());
          } },
        { "short pattern texts",
          [] (auto& x) { x.setAttribute ("pattern", "16,0/"); x.setAttribute ("bank2", "garbage"); x.setAttribute ("bank4", "1/2/"); },
          [] (auto& p, auto& liveBefore)
          {
              // The selected bank's text is unreadable: the live pattern as it was stays selected.
              EXPECT_TRUE (samePattern (p.copyLivePattern(), liveBefore));
              // An unreadable bank text leaves that bank as a default, empty pattern.
              EXPECT_TRUE (samePattern (p.bank[4], tv::Pattern {}));
          } },
        { "lanes with headers only while the selected bank is missing",
          [] (auto& x)
          {
              // Six lanes of header text only, with no step entries.
              x.setAttribute ("pattern", juce::String::repeatedString ("16:0:1/", 6));
              // With bankSel and bank0 removed, the header-only pattern text is the only live
              // pattern the state gives.
              x.removeAttribute ("bankSel");
              x.removeAttribute ("bank0");
          },
          [] (auto& p, auto& liveBefore)
          {
              // The fresh processor's live pattern had steps on, so an empty result shows that the
              // restore replaced it.
              ASSERT_TRUE (slottest::anyStepOn (liveBefore));
              EXPECT_TRUE (samePattern (p.copyLivePattern(), tv::Pattern {})) << "no step of the old live pattern stays on";
          } },
        { "bank selection and chain bars above range",
          [] (auto& x) { x.setAttribute ("bankSel", 9); x.setAttribute ("chainBars", 40); x.setAttribute ("chain", "zz9!"); },
          [] (auto& p, auto&)
          {
              // bankSel 9 is clamped to 7, the last of eight banks, and chainBars 40 is clamped to
              // 16. The text "zz9!" leaves the chain empty.
              EXPECT_EQ (p.getCurrentPattern(), 7);
              EXPECT_EQ (p.chainBars, 16);
              EXPECT_EQ (p.chainToText(), "");
          } },
        { "bank selection and chain bars below range",
          [] (auto& x) { x.setAttribute ("bankSel", -3); x.setAttribute ("chainBars", "nan"); x.setAttribute ("chainOn", "maybe"); },
          [] (auto& p, auto&)
          {
              // -3 is clamped to bank 0, a "nan" bar count to 1, and an unreadable chainOn reads
              // as off.
              EXPECT_EQ (p.getCurrentPattern(), 0);
              EXPECT_EQ (p.chainBars, 1);
              EXPECT_FALSE (p.chainOn);
          } },
        { "a missing file",
          [&] (auto& x) { x.setAttribute ("loop1", root.getChildFile ("loops/gone.wav").getFullPathName()); },
          [&] (auto& p, auto&) { EXPECT_EQ (p.slots[1].loop->path, "synth:1"); } },
        { "loops and a folder on a drive that is not plugged in",
          [&] (auto& x)
          {
              // loop0 gets the long name on the missing drive, and slot 1 gets a loop and its
              // folder there.
              x.setAttribute ("loop0", drive.getChildFile (longName).getFullPathName());
              x.setAttribute ("loop1", drive.getChildFile ("Loops/gone.wav").getFullPathName());
              x.setAttribute ("folder1", drive.getChildFile ("Loops").getFullPathName());
          },
          [&] (auto& p, auto&)
          {
              // The slots play what they held, and every save goes on naming what the state named.
              EXPECT_EQ (p.slots[0].loop->path, "synth:0");
              // Slot 1 falls back to the built-in loop numbered like the slot, while getSlotInfo
              // reports the missing file's name without its extension, "gone".
              EXPECT_EQ (p.slots[1].loop->path, "synth:1");
              EXPECT_EQ (p.getSlotInfo (1).missingName, "gone");
              const auto kept = [] (const juce::MemoryBlock& block, const char* key) { return xmlOf (block)->getStringAttribute (key); };
              auto saved = save (p);
              // Two generations of saving, restoring into a new processor and saving again. The
              // paths must survive each one.
              for (int pass = 0; pass < 2; ++pass)
              {
                  EXPECT_EQ (kept (saved, "loop0"), drive.getChildFile (longName).getFullPathName());
                  EXPECT_EQ (kept (saved, "loop1"), drive.getChildFile ("Loops/gone.wav").getFullPathName());
                  EXPECT_EQ (kept (saved, "folder1"), drive.getChildFile ("Loops").getFullPathName());
                  TorvaProcessor again;
                  restore (again, saved);
                  saved = save (again);
              }

              // What puts no loop or paths of its own in the slot leaves the kept ones: a load
              // that fails, a folder without loops, a restore that leaves the slot as it is, and
              // a save made while such a restore is queued.
              const auto gonePath = drive.getChildFile ("Loops/gone.wav").getFullPathName();
              const auto goneFolder = drive.getChildFile ("Loops").getFullPathName();
              const auto keepsGone = [&] (const juce::MemoryBlock& block, const char* when)
              {
                  SCOPED_TRACE (when);
                  EXPECT_EQ (kept (block, "loop1"), gonePath);
                  EXPECT_EQ (kept (block, "folder1"), goneFolder);
                  EXPECT_EQ (p.getSlotInfo (1).missingName, "gone");
              };
              // A file with a .wav name but text content, so that loading it fails at decoding.
              const auto notAudio = root.getChildFile ("text/notes.wav");
              ASSERT_TRUE (notAudio.getParentDirectory().createDirectory().wasOk());
              ASSERT_TRUE (notAudio.replaceWithText ("no audio"));
              const auto noLoops = root.getChildFile ("no loops");
              ASSERT_TRUE (noLoops.createDirectory().wasOk());
              // Builds an action that restores an edited copy of base into p. The action checks a
              // save taken while the restore is still queued, then waits for stateVersion to
              // change. edit is captured by value because the action runs after restoring has
              // returned.
              const auto restoring = [&] (std::function<void (juce::XmlElement&)> edit)
              {
                  return [&, edit]
                  {
                      // Each action starts from a fresh copy of base, so edits made by earlier
                      // actions do not carry over.
                      auto x = std::make_unique<juce::XmlElement> (*base);
                      edit (*x);
                      const auto block = blockOf (*x);
                      const int version = p.stateVersion.load();
                      p.setStateInformation (block.getData(), (int) block.getSize());
                      keepsGone (save (p), "saved while the restore is queued");
                      ASSERT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 3000));
                  };
              };
              const struct
              {
                  const char* name;
                  std::function<void()> act;
              } keeping[] = {
                  { "a file that does not decode",
                    [&]
                    {
                        // Waits until no load is pending. A non-empty pendingMessage shows the
                        // failed load was reported.
                        p.loadFileIntoSlot (1, notAudio);
                        ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }));
                        EXPECT_TRUE (p.pendingMessage.isNotEmpty());
                    } },
                  { "a folder with no loops", [&] { p.loadPathIntoSlot (1, noLoops); } },
                  { "a restore of a relative loop path",
                    restoring ([] (auto& x) { x.setAttribute ("loop1", "loops/b.wav"); x.setAttribute ("folder1", "loops"); }) },
                  { "a restore of a loop path over 4095 bytes",
                    restoring ([] (auto& x) { x.setAttribute ("loop1", "/" + juce::String::repeatedString ("a", 4095)); }) },
                  { "a restore of empty texts",
                    restoring ([] (auto& x) { x.setAttribute ("loop1", ""); x.setAttribute ("folder1", ""); }) },
                  { "a restore without the slot's keys",
                    restoring ([] (auto& x) { x.removeAttribute ("loop1"); x.removeAttribute ("folder1"); x.removeAttribute ("use1"); }) },
              };
              // The actions run in order on the same processor, and after each one the save must
              // still name the kept paths.
              for (const auto& k : keeping)
              {
                  SCOPED_TRACE (k.name);
                  k.act();
                  keepsGone (save (p), "saved afterwards");
              }
              // A restore naming another loop it cannot open keeps that one instead.
              auto other = std::make_unique<juce::XmlElement> (*base);
              other->setAttribute ("loop1", drive.getChildFile ("Other/lost.wav").getFullPathName());
              other->setAttribute ("folder1", drive.getChildFile ("Other").getFullPathName());
              // A restore naming a different missing loop replaces the kept paths with its own,
              // and the dimmed name follows.
              restore (p, blockOf (*other));
              EXPECT_EQ (kept (save (p), "loop1"), drive.getChildFile ("Other/lost.wav").getFullPathName());
              EXPECT_EQ (kept (save (p), "folder1"), drive.getChildFile ("Other").getFullPathName());
              EXPECT_EQ (p.getSlotInfo (1).missingName, "lost");
              // A built-in loop beside a folder the restore passes over takes their place; a save
              // made while that restore is queued restores to the same slot.
              auto synth = std::make_unique<juce::XmlElement> (*base);
              synth->setAttribute ("loop1", "synth:2");
              synth->setAttribute ("folder1", "loops");
              const auto synthBlock = blockOf (*synth);
              // Not pumped, so the next save is taken while this restore is queued.
              p.setStateInformation (synthBlock.getData(), (int) synthBlock.getSize());
              const auto whileQueued = save (p);
              // After pumping, the built-in loop has taken the slot and nothing is reported
              // missing.
              testsupport::pumpMessages (50);
              const auto afterRestore = save (p);
              EXPECT_EQ (p.getSlotInfo (1).missingName, juce::String());
              // Restoring the save taken while queued must lead to the same state as the restore
              // itself.
              restore (p, whileQueued);
              EXPECT_EQ (comparable (save (p)), comparable (afterRestore));

              // The drive is back: the next restore loads the loop and lists its folder.
              slottest::writeLoop (drive.getChildFile ("Loops/gone.wav"), 2);
              TorvaProcessor later;
              restore (later, saved);
              EXPECT_EQ (later.slots[1].loop->path, drive.getChildFile ("Loops/gone.wav").getFullPathName());
              EXPECT_EQ (later.slots[1].files.size(), 1);

              // Something else put in the slot takes the kept loop's place, also when the load
              // is analysed again on its way.
              p.clearSlot (0);
              p.loadFileIntoSlot (1, loopFile);
              // Rechopping runs while the load is still on its way; the new file must still win in
              // slot 1.
              p.rechopAllSlots();
              ASSERT_TRUE (slottest::pumpUntil ([&] { return slottest::noLoadPending (p); }));
              saved = save (p);
              EXPECT_EQ (kept (saved, "loop0"), juce::String());
              EXPECT_EQ (kept (saved, "loop1"), loopFile.getFullPathName());
              EXPECT_EQ (kept (saved, "folder1"), loopFile.getParentDirectory().getFullPathName());
          } },
        { "a missing loop named without a folder, in a slot that lists one",
          [] (auto&) {},
          [&] (auto& p, auto&)
          {
              // The base state lists loopFile's folder in slot 1.
              const auto listed = p.slots[1].folder;
              ASSERT_TRUE (listed.isDirectory());
              auto x = std::make_unique<juce::XmlElement> (*base);
              x->setAttribute ("loop1", drive.getChildFile ("gone.wav").getFullPathName());
              x->removeAttribute ("folder1");
              restore (p, blockOf (*x));
              // The slot keeps its list, but the project names what the state named, no folder.
              EXPECT_EQ (p.slots[1].folder, listed);
              const auto saved = xmlOf (save (p));
              EXPECT_EQ (saved->getStringAttribute ("loop1"), drive.getChildFile ("gone.wav").getFullPathName());
              EXPECT_EQ (saved->getStringAttribute ("folder1"), juce::String());
          } },
        { "a built-in loop beside a listed folder",
          [] (auto&) {},
          [&] (auto& p, auto&)
          {
              // The slot lists the state's folder; a built-in loop named without one keeps that list.
              auto x = std::make_unique<juce::XmlElement> (*base);
              // A built-in loop with no folder text keeps the slot's two-file list, and the save
              // writes that folder.
              x->setAttribute ("loop1", "synth:3");
              x->removeAttribute ("folder1");
              restore (p, blockOf (*x));
              EXPECT_EQ (p.slots[1].loop->path, "synth:3");
              EXPECT_EQ (p.slots[1].files.size(), 2);
              const auto saved = save (p);
              EXPECT_EQ (xmlOf (saved)->getStringAttribute ("folder1"), loopFile.getParentDirectory().getFullPathName());
              // What that save names, a fresh processor lists, and saves the same.
              TorvaProcessor fresh;
              restore (fresh, saved);
              EXPECT_EQ (fresh.slots[1].loop->path, "synth:3");
              EXPECT_EQ (fresh.slots[1].files.size(), 2);
              EXPECT_EQ (comparable (save (fresh)), comparable (saved));
          } },
        { "a relative path",
          [] (auto& x) { x.setAttribute ("loop1", "loops/b.wav"); x.setAttribute ("folder1", "/"); },
          [] (auto& p, auto&)
          {
              // A relative loop path falls back to the built-in loop, and nothing is listed even
              // with "/" as the folder.
              EXPECT_EQ (p.slots[1].loop->path, "synth:1");
              EXPECT_EQ (p.slots[1].files.size(), 0);
          } },
        { "the file system root as folder and path",
          [] (auto& x) { x.setAttribute ("loop1", "/"); x.setAttribute ("folder1", "/"); },
          [] (auto& p, auto&)
          {
              // With the root as both path and folder, the slot keeps no folder at all.
              EXPECT_EQ (p.slots[1].loop->path, "synth:1");
              EXPECT_EQ (p.slots[1].files.size(), 0);
              EXPECT_EQ (p.slots[1].folder, juce::File());
          } },
        { "a device instead of a file",
          [] (auto& x) { x.setAttribute ("loop1", "/dev/zero"); x.setAttribute ("folder1", "/dev"); },
          [] (auto& p, auto&) { EXPECT_EQ (p.slots[1].loop->path, "synth:1"); } },
        { "an odd built-in loop number",
          [] (auto& x) { x.setAttribute ("loop2", "synth:abc"); x.removeAttribute ("use2"); },
          [] (auto& p, auto&)
          {
              // "synth:abc" reads as built-in loop 0. Without a use2 key, the slot counts as in
              // use.
              EXPECT_EQ (p.slots[2].loop->path, "synth:0");
              EXPECT_TRUE (p.slots[2].use);
          } },
        { "the file loop itself", [] (auto&) {}, [&] (auto& p, auto&) { EXPECT_EQ (p.slots[1].loop->path, fileLoopPath); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto x = std::make_unique<juce::XmlElement> (*base);
        c.edit (*x);
        TorvaProcessor p;
        const auto liveBefore = p.copyLivePattern();
        // Each restore must finish within 3000 ms, including the ones that name paths on the
        // missing drive.
        const auto started = juce::Time::getMillisecondCounter();
        restore (p, blockOf (*x));
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
        c.check (p, liveBefore);
    }
}

// Paths a slot keeps from a restore that could not open them go exactly when a later restore puts
// something of its own in the slot: a loop, a built-in loop, a folder it lists (with loops or
// without) or paths it cannot open. Every loop text against every folder text, over a slot that
// keeps paths; the save made while that restore is queued and the save after it name the same, and
// where the kept paths went, what a fresh processor restoring that state saves.
TEST_F (State, ARestoreReplacesKeptPathsExactlyWhenItPutsSomethingInTheSlot)
{
    TorvaProcessor reference;
    fill (reference);
    const auto base = xmlOf (save (reference));
    const auto drive = root.getChildFile ("drive");
    const auto gone = drive.getChildFile ("Loops/gone.wav").getFullPathName();
    const auto goneFolder = drive.getChildFile ("Loops").getFullPathName();
    const auto lost = drive.getChildFile ("Other/lost.wav").getFullPathName();
    const auto noLoops = root.getChildFile ("no loops");
    ASSERT_TRUE (noLoops.createDirectory().wasOk());

    // A restore of this state leaves slot 1 keeping both paths, since neither can be opened.
    auto keeping = std::make_unique<juce::XmlElement> (*base);
    keeping->setAttribute ("loop1", gone);
    keeping->setAttribute ("folder1", goneFolder);
    const auto keepingBlock = blockOf (*keeping);

    struct LoopText
    {
        const char* name;
        std::optional<juce::String> text;   // none: no "loop1" key
        bool own;                           // puts something in the slot by itself
        bool used;                          // the restore looks at the slot at all
        // saved is the loop1 text expected once the kept paths go, and dimmed is the expected
        // missing name.
        juce::String saved, dimmed;
    };
    const LoopText loops[] = {
        { "an empty loop text", juce::String(), false, true, "", "" },
        { "no loop key", std::nullopt, false, true, "", "" },
        { "a built-in loop", juce::String ("synth:3"), true, true, "synth:3", "" },
        { "a loop that loads", loopFile.getFullPathName(), true, true, loopFile.getFullPathName(), "" },
        { "a missing loop", lost, true, true, lost, "lost" },
        { "a relative loop path", juce::String ("loops/b.wav"), false, false, "", "" },
    };
    struct FolderText
    {
        const char* name;
        juce::String text;
        bool own;
    };
    // Every folder text except the empty one puts something in the slot by itself, even when the
    // folder is missing or holds no loops.
    const FolderText folders[] = {
        { "an empty folder text", "", false },
        { "a folder of loops", loopFile.getParentDirectory().getFullPathName(), true },
        { "a folder with no loops", noLoops.getFullPathName(), true },
        { "a missing folder", drive.getChildFile ("Other").getFullPathName(), true },
    };

    for (const auto& l : loops)
        for (const auto& f : folders)
        {
            SCOPED_TRACE (juce::String (l.name) + ", " + f.name);
            TorvaProcessor p;
            // Each pairing starts from a processor that keeps the gone paths.
            restore (p, keepingBlock);
            ASSERT_EQ (p.getSlotInfo (1).missingName, "gone");

            auto x = std::make_unique<juce::XmlElement> (*base);
            if (l.text.has_value())
                x->setAttribute ("loop1", *l.text);
            else
                x->removeAttribute ("loop1");
            x->setAttribute ("folder1", f.text);
            const auto block = blockOf (*x);

            // The paths stay when the restore ignores the slot, or when neither text puts anything
            // in it. An empty loop text with a folder of loops gives used = true and f.own = true,
            // so keeps is false, and the save names "" and that folder. A relative loop path gives
            // keeps = true whatever the folder.
            const bool keeps = ! l.used || ! (l.own || f.own);
            const auto expectSaved = [&] (const juce::MemoryBlock& saved, const char* when)
            {
                SCOPED_TRACE (when);
                const auto xml = xmlOf (saved);
                ASSERT_NE (xml, nullptr);
                EXPECT_EQ (xml->getStringAttribute ("loop1"), keeps ? gone : l.saved);
                EXPECT_EQ (xml->getStringAttribute ("folder1"), keeps ? goneFolder : f.text);
            };

            // Same sequence as the restoring helper: save while queued, then wait for stateVersion
            // to change and save again.
            const int version = p.stateVersion.load();
            p.setStateInformation (block.getData(), (int) block.getSize());
            expectSaved (save (p), "saved while the restore is queued");
            ASSERT_TRUE (slottest::pumpUntil ([&] { return p.stateVersion.load() != version; }, 3000));
            expectSaved (save (p), "saved after the restore");
            EXPECT_EQ (p.getSlotInfo (1).missingName, keeps ? juce::String ("gone") : l.dimmed);
            // Only when the paths went does the block alone decide the state, so a fresh processor
            // must save the same. Kept paths came from the earlier restore, which a fresh
            // processor never saw.
            if (! keeps)
            {
                TorvaProcessor fresh;
                restore (fresh, block);
                expectSaved (save (fresh), "saved by a fresh processor");
            }
        }
}

TEST_F (State, SavingWhileARestoreIsQueuedSavesTheRestoredState)
{
    TorvaProcessor a;
    fill (a);
    const auto wanted = save (a);

    TorvaProcessor b;
    b.setStateInformation (wanted.getData(), (int) wanted.getSize());
    // The early save already matches the wanted state, scenes aside.
    const auto early = save (b);   // the restore has not run yet
    EXPECT_NE (b.getCurrentPattern(), 2);
    EXPECT_EQ (comparable (early), comparable (wanted));

    // An older queued restore never overrides a newer one.
    TorvaProcessor fresh;
    const auto plain = save (fresh);
    TorvaProcessor c;
    // Two restores are queued back to back. After pumping, the later, plain one must be in force.
    c.setStateInformation (wanted.getData(), (int) wanted.getSize());
    c.setStateInformation (plain.getData(), (int) plain.getSize());
    testsupport::pumpMessages (100);
    EXPECT_EQ (c.getCurrentPattern(), 0);
    EXPECT_EQ (c.chainToText(), "");

    // b's queued restore runs once messages are pumped, and its save then matches the state it was
    // given.
    testsupport::pumpMessages (100);
    EXPECT_EQ (b.getCurrentPattern(), 2);
    EXPECT_EQ (comparable (save (b)), comparable (wanted));
}

TEST_F (State, ABackgroundLoadRequestedBeforeARestoreDoesNotOverwriteIt)
{
    TorvaProcessor a;
    const auto state = save (a);   // slot 1 holds built-in loop 1

    TorvaProcessor b;
    // The file load is requested before the restore. After the pool empties and messages are
    // pumped, slot 1 must hold the state's built-in loop with no status text.
    b.loadSlotAsync (1, loopFile);
    b.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (slottest::pumpUntil ([&] { return b.pool.getNumJobs() == 0; }));
    testsupport::pumpMessages (150);
    EXPECT_EQ (b.slots[1].loop->path, "synth:1");
    EXPECT_TRUE (b.slots[1].status.isEmpty());
}

TEST_F (State, AHostThreadGetsAConsistentCopy)
{
    TorvaProcessor p;
    fill (p);
    testsupport::pumpMessages (50);
    std::atomic<bool> done { false };
    std::vector<juce::MemoryBlock> saved;
    std::atomic<int> count { 0 };
    // Saves in a loop on a second thread while the message thread keeps changing slot 0's use and
    // the selected pattern. saved is touched only by that thread until join.
    std::thread host ([&]
    {
        while (! done.load())
        {
            saved.push_back (save (p));
            ++count;
        }
    });
    // At least 30 rounds, and more until the host thread has made at least 10 saves.
    for (int k = 0; k < 30 || count.load() < 10; ++k)
    {
        p.setSlotUse (0, k % 2 == 0);
        p.publishSlotState();
        p.selectPattern (k % 3);
    }
    done = true;
    host.join();
    ASSERT_FALSE (saved.empty());
    // Every save must parse and still carry the fields that were not being changed.
    for (const auto& block : saved)
    {
        auto xml = xmlOf (block);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("loop1"), loopFile.getFullPathName());
        EXPECT_EQ (xml->getStringAttribute ("chain"), "ACBF");
    }
}

// A state written by an earlier build. It must keep restoring as it did, or saved projects break.
TEST_F (State, AStateWrittenEarlierStillRestores)
{
    const auto dataFile = juce::File (TORVA_TEST_DATA_DIR).getChildFile ("torva-state-1.bin");
    // With TORVA_WRITE_STATE_DATA set, the data file is rewritten from the fixed steps below.
    // Otherwise the test reads the file already in the data directory.
    if (juce::SystemStats::getEnvironmentVariable ("TORVA_WRITE_STATE_DATA", {}).isNotEmpty())
    {
        TorvaProcessor a;
        // Seed 11 makes rebuildBeat produce the same patterns on each rewrite.
        a.random.setSeed (11);
        a.rebuildBeat (0);
        params::setPlainValue (a.parameters, "gate", 0.4f);
        params::setPlainValue (a.parameters, "drift", 3.0f);
        a.setSlotUse (2, false);
        a.selectPattern (3);
        a.rebuildBeat (1);
        a.selectPattern (2);
        a.chainFromText ("CDA");
        a.setChainBars (2);
        a.setChainOn (true);
        a.storeScene (0);
        const auto block = save (a);
        ASSERT_TRUE (dataFile.replaceWithData (block.getData(), block.getSize()));
    }

    juce::MemoryBlock block;
    ASSERT_TRUE (dataFile.loadFileAsData (block));
    TorvaProcessor p;
    restore (p, block);
    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (p.getCurrentPattern(), 2);
    EXPECT_EQ (p.chainToText(), "CDA");
    EXPECT_EQ (p.chainBars, 2);
    EXPECT_TRUE (p.chainOn);
    EXPECT_FALSE (p.slots[2].use);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("gate")->load(), 0.4f, 1e-6f);
    // The live pattern must match the file's pattern text exactly.
    EXPECT_EQ (tv::writePatternText (p.copyLivePattern()), xml->getStringAttribute ("pattern"));
    // Bank 3 was filled by rebuildBeat(1) and must still have steps.
    EXPECT_TRUE (p.patternHasSteps (3));
    // Saving again must reproduce the file's state, scenes aside.
    EXPECT_EQ (comparable (save (p)), comparable (block));
}
