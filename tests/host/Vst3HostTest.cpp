// Loads the built TORVA-DEMO.vst3 bundle the way a VST3 host does and checks what the host sees.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
// Going up twice from the binary's folder gives the bundle folder, which is what the VST3 scanner
// is handed.
juce::File bundle()
{
    // The module's binary sits in TORVA-DEMO.vst3/Contents/<arch>-linux.
    return juce::File (TORVA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

// The plug-in's own parameter IDs in order; the VST3 wrapper publishes each as a hash of it.
const char* const ids[] = { "galen", "tathet", "svang", "sens", "gate", "filter", "kross", "hacka", "glitch",
                            "tonhojd", "frys", "stamma", "baklanges", "tejp", "scratch", "dubb", "kaos", "lim",
                            "band", "xfade", "drift", "ratchet", "fyll", "mutera", "accent", "pump", "seed",
                            "ettan", "dejavu", "rulle", "dela", "dna", "dnamangd", "drag1", "drag2", "drag3",
                            "drag4", "drag5", "troghet", "jitter", "interlock", "dwell", "turing", "svans",
                            "gfilter", "greso", "gform", "genv", "gtejp", "lasgroove", "out" };

// Builds the ID the wrapper is expected to publish: JUCE's 32-bit string hash, read as unsigned
// and masked to 31 bits, printed in decimal. For example, a hash of -5 is 0xFFFFFFFB as unsigned,
// and masking gives 0x7FFFFFFB, which prints as "2147483643".
juce::String vst3Id (const char* id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

// Searches every parameter in turn and compares its hosted ID with the hashed form. Parameters
// that are not HostedAudioProcessorParameter are skipped, and a miss returns nullptr so callers
// can assert on it.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const char* id)
{
    const auto wanted = vst3Id (id);
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == wanted)
                return param;
    return nullptr;
}

// Each test gets a fresh format and its own scan of the bundle. create() dereferences
// descriptions[0], so SetUp's assertions must have passed before it is called.
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bundle().isDirectory()) << bundle().getFullPathName();
        format.findAllTypesForFile (descriptions, bundle().getFullPathName());
        // The bundle must hold exactly one plug-in type; the tests below always use the first
        // description.
        ASSERT_EQ (descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        // Each call makes an independent instance at 48 kHz with 512-sample blocks. EXPECT is used
        // here because gtest's ASSERT only works in void functions, so each caller asserts on the
        // result itself.
        auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};
} // namespace

// Checks only the scanned description, without creating an instance.
TEST_F (Vst3Host, DescribesItself)
{
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.manufacturerName, "kvarnstorm");
    EXPECT_EQ (d.version, "4.1.0");
    EXPECT_EQ (d.name, "TORVA-DEMO");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    for (const char* c : { "Instrument", "Sampler", "Drum" })
        EXPECT_TRUE (d.category.contains (c)) << d.category.toStdString();
}

TEST_F (Vst3Host, BusesAndParameters)
{
    auto p = create();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getBusCount (true), 0);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_TRUE (p->producesMidi());

    // The wrapper adds its own bypass and MIDI controller parameters; ours are all there.
    EXPECT_GE (p->getParameters().size(), 51);
    // The ids array holds 51 entries, which matches the lower bound above, and each one must
    // resolve through its hashed ID.
    for (const char* id : ids)
        EXPECT_NE (findParameter (*p, id), nullptr) << id;
    auto* tathet = findParameter (*p, "tathet");
    ASSERT_NE (tathet, nullptr);
    EXPECT_EQ (tathet->getName (100), juce::String (juce::CharPointer_UTF8 ("T\xc3\xa4thet")));
    // The untouched default shows as "50 %". The state test relies on this same default of 0.5.
    EXPECT_EQ (tathet->getText (tathet->getValue(), 100), "50 %");
}

TEST_F (Vst3Host, RendersFiniteAudioWithMidiIn)
{
    auto p = create();
    ASSERT_NE (p, nullptr);
    // Enables the stereo output bus before prepareToPlay so the bus is active when blocks are
    // rendered.
    p->enableAllBuses();
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    // Renders eight 512-sample blocks. Block 0 starts notes 57 and 48 at offsets 10 and 20, block
    // 4 releases 48 at offset 0, and 57 keeps sounding to the end.
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        if (block == 0)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 10);
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 20);
        }
        if (block == 4)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48), 0);
        p->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    p->releaseResources();
}

TEST_F (Vst3Host, StateRestoresIntoASecondInstance)
{
    auto a = create();
    ASSERT_NE (a, nullptr);
    a->prepareToPlay (48000.0, 256);
    auto* galen = findParameter (*a, "galen");
    auto* drag3 = findParameter (*a, "drag3");
    ASSERT_TRUE (galen != nullptr && drag3 != nullptr);
    // Values are normalised 0..1, and neither is the default that tathet is checked against below.
    galen->setValueNotifyingHost (0.8f);
    drag3->setValueNotifyingHost (0.6f);

    // Parameter changes reach the plug-in's processor with the next block.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    a->processBlock (buffer, midi);

    juce::MemoryBlock state;
    a->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto b = create();
    ASSERT_NE (b, nullptr);
    // The second instance is never prepared; its values are read straight after the state is
    // loaded.
    b->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (findParameter (*b, "galen")->getValue(), 0.8f, 1e-4f);
    EXPECT_NEAR (findParameter (*b, "drag3")->getValue(), 0.6f, 1e-4f);
    // tathet was never changed on the first instance, so it must come back at its default.
    EXPECT_NEAR (findParameter (*b, "tathet")->getValue(), 0.5f, 1e-4f);
}
