// The parameter table as hosts see it: IDs, names, ranges, defaults, version hints, texts and
// the parsers that read the texts back.
#include "processor/Parameters.h"
#include "processor/TorvaProcessor.h"

#include "engine/TextUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// How each row's parameter is expected to be typed: unit and range as AudioParameterFloat, the
// other kinds as the matching JUCE class.
enum class Kind { unit, range, choice, boolean, integer };

struct Row
{
    const char* id;
    const char* name;   // UTF-8
    Kind kind;
    // Plain range ends and plain default, before any normalisation.
    float start, end, def;
    int versionHint;
};

// Creation order is the order hosts list the parameters in.
const Row table[] = {
    { "galen", "Galenskap", Kind::unit, 0, 1, 0.35f, 1 },
    { "tathet", "Täthet", Kind::unit, 0, 1, 0.5f, 1 },
    { "svang", "Sväng", Kind::unit, 0, 1, 0.2f, 1 },
    { "sens", "Känslighet", Kind::unit, 0, 1, 0.6f, 1 },
    { "gate", "GATE", Kind::unit, 0, 1, 0, 1 },
    { "filter", "FILTER", Kind::unit, 0, 1, 0.5f, 1 },
    { "kross", "KROSS", Kind::unit, 0, 1, 0, 1 },
    { "hacka", "HACKA", Kind::unit, 0, 1, 0, 1 },
    { "glitch", "GLITCH", Kind::unit, 0, 1, 0, 1 },
    { "tonhojd", "TONHÖJD", Kind::unit, 0, 1, 0, 1 },
    { "frys", "FRYS", Kind::unit, 0, 1, 0, 1 },
    { "stamma", "STAMMA", Kind::unit, 0, 1, 0, 1 },
    { "baklanges", "BAKLÄNGES", Kind::unit, 0, 1, 0, 1 },
    { "tejp", "TEJP", Kind::unit, 0, 1, 0, 1 },
    { "scratch", "SCRATCH", Kind::unit, 0, 1, 0, 1 },
    { "dubb", "DUBB", Kind::unit, 0, 1, 0, 1 },
    { "kaos", "Kaos", Kind::unit, 0, 1, 0, 1 },
    { "lim", "Lim", Kind::unit, 0, 1, 0, 1 },
    { "band", "Band", Kind::unit, 0, 1, 0, 1 },
    { "xfade", "Scen A till B", Kind::unit, 0, 1, 0, 1 },
    { "drift", "Drift", Kind::choice, 0, 5, 0, 1 },
    { "ratchet", "Ratchet", Kind::unit, 0, 1, 0, 1 },
    { "fyll", "Fyll", Kind::unit, 0, 1, 0, 1 },
    { "mutera", "Mutera", Kind::unit, 0, 1, 0, 1 },
    { "accent", "Accent", Kind::unit, 0, 1, 0, 1 },
    { "pump", "Pump", Kind::unit, 0, 1, 0, 1 },
    { "seed", "Seed", Kind::integer, 1, 9999, 1, 1 },
    { "ettan", "Ettan", Kind::choice, 0, 4, 0, 2 },
    { "dejavu", "Déjà vu", Kind::unit, 0, 1, 0, 1 },
    { "rulle", "Rullen", Kind::unit, 0, 1, 0, 1 },
    { "dela", "Dela först", Kind::boolean, 0, 1, 0, 1 },
    { "dna", "Groove-DNA", Kind::choice, 0, 7, 0, 1 },
    { "dnamangd", "DNA-mängd", Kind::unit, 0, 1, 0.8f, 1 },
    { "drag1", "Släp virvel", Kind::range, 0, 45, 0, 1 },
    { "drag2", "Släp hat", Kind::range, 0, 45, 0, 1 },
    { "drag3", "Släp perc", Kind::range, 0, 45, 0, 1 },
    { "drag4", "Släp ton", Kind::range, 0, 45, 0, 1 },
    { "drag5", "Släp textur", Kind::range, 0, 45, 0, 1 },
    { "troghet", "Tröghet", Kind::unit, 0, 1, 0, 1 },
    { "jitter", "Jitter", Kind::range, 0, 3, 0, 1 },
    { "interlock", "Interlock", Kind::unit, 0, 1, 0, 1 },
    { "dwell", "Dwell och burst", Kind::unit, 0, 1, 0, 1 },
    { "turing", "Turing", Kind::unit, 0, 1, 0, 1 },
    { "svans", "Svans", Kind::unit, 0, 1, 0, 1 },
    { "gfilter", "Lim filter", Kind::unit, 0, 1, 1, 1 },
    { "greso", "Lim reso", Kind::unit, 0, 1, 0.1f, 1 },
    { "gform", "Lim form", Kind::unit, 0, 1, 0, 1 },
    { "genv", "Lim kuvert", Kind::range, -1, 1, 0, 1 },
    { "gtejp", "Lim tejp", Kind::unit, 0, 1, 0, 1 },
    { "lasgroove", "Lås groovet", Kind::boolean, 0, 1, 0, 1 },
    { "out", "Ut", Kind::range, -24, 6, 0, 1 },
};

// Fresh processor per test. param throws when an ID is missing, so a wrong ID fails the test with
// its name instead of dereferencing null.
class ParameterTable : public ::testing::Test
{
protected:
    TorvaProcessor processor;

    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *p;
    }

    // getText takes a normalised value, so the plain value is converted to 0..1 first.
    juce::String textOf (const char* id, float plain)
    {
        auto& p = param (id);
        return p.getText (p.convertTo0to1 (plain), 1024);
    }
};
} // namespace

TEST_F (ParameterTable, ProcessorListsTheTableInOrder)
{
    const auto& list = processor.getParameters();
    // Three counts must agree: the processor's list, this table and the ID list.
    ASSERT_EQ (list.size(), params::numParameters);
    ASSERT_EQ ((int) std::size (table), params::numParameters);
    ASSERT_EQ (params::parameterIds().size(), params::numParameters);

    for (int i = 0; i < params::numParameters; ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);
        // Host list position i must hold table row i.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (params::parameterIds()[i], row.id);
        EXPECT_EQ (p->getName (1024), tv::utf8 (row.name));
        EXPECT_EQ (p->getVersionHint(), row.versionHint);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // The default is stored normalised; converting it back gives the plain value the table
        // holds.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.def);
        // A fresh processor gives some controls their start values once its first beat is built.
        float current = row.def;
        // Controls not listed in startValues are expected at their default.
        for (const auto& v : params::startValues())
            if (juce::String (v.id) == row.id)
                current = v.value;
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), current, 1e-5f);

        switch (row.kind)
        {
            case Kind::unit:
            case Kind::range:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                // An interval of 0 keeps the float parameters continuous, not stepped.
                EXPECT_FLOAT_EQ (range.interval, 0.0f);
                break;
            case Kind::choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Kind::integer: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
        }

        EXPECT_NE (processor.parameters.getRawParameterValue (row.id), nullptr);
    }
    EXPECT_EQ (processor.parameters.state.getType().toString(), "TORVA");
}

TEST_F (ParameterTable, ChoiceLists)
{
    // A reference dynamic_cast throws std::bad_cast when the parameter is not a choice.
    auto choices = [this] (const char* id) { return dynamic_cast<juce::AudioParameterChoice&> (param (id)).choices; };

    EXPECT_EQ (choices ("drift"), (juce::StringArray { "av", "var 16:e takt", "var 8:e takt", "var 4:e takt",
                                                       "varannan takt", "varje takt" }));
    EXPECT_EQ (choices ("ettan"), (juce::StringArray { "av", "varje takt", "var 2:a takt", "var 4:e takt",
                                                       "var 8:e takt" }));
    const auto dna = choices ("dna");
    EXPECT_EQ (dna, (juce::StringArray { "AV", "909 RAK", "909 SHUFFLE", "MPC SLAPP", "PERLON GUNG", "MIKROHUS",
                                         "ROMINIMAL", "DETROIT" }));
    EXPECT_FALSE (dna.contains ("EGEN"));
}

TEST_F (ParameterTable, CachedIdListsMatchTheTable)
{
    EXPECT_EQ (params::frictionParameterIds(),
               (juce::StringArray { "drag1", "drag2", "drag3", "drag4", "drag5", "troghet", "jitter", "interlock",
                                    "dwell", "turing", "svans", "gfilter", "greso", "gform", "genv", "gtejp",
                                    "lasgroove" }));
    // The processor's cached atomic pointers must be the very ones the value tree hands out,
    // compared by address.
    for (size_t i = 0; i < processor.frictionParams.size(); ++i)
        EXPECT_EQ (processor.frictionParams[i],
                   processor.parameters.getRawParameterValue (params::frictionParameterIds()[(int) i]));
    for (size_t i = 0; i < processor.grooveParams.size(); ++i)
        EXPECT_EQ (processor.grooveParams[i],
                   processor.parameters.getRawParameterValue (params::grooveParameterIds()[(int) i]));
    EXPECT_EQ (processor.effectParams[1], processor.parameters.getRawParameterValue ("filter"));
    EXPECT_EQ (processor.xfadeParam, processor.parameters.getRawParameterValue ("xfade"));
}

TEST_F (ParameterTable, ValueTexts)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;   // UTF-8
    };
    // Worked cases. galen rounds 13.5 to 14 and 12.5 to 12, both even. svang maps 0..1 linearly
    // onto 50..66.5 %, so 0.2 gives 50 + 3.3. filter is off at 0.5, and its percent is twice the
    // distance from 0.5 (0.25 gives mörkt 50 %). gfilter is exponential from 20 Hz: 0.5 gives
    // about 632 Hz and 0.9 about 10.0 kHz, with values near 1 shown as öppet.
    const Case cases[] = {
        { "galen", 0.35f, "35 %" },
        { "galen", 0.125f, "12 %" },   // ties go to even
        { "galen", 0.135f, "14 %" },
        { "galen", 1.0f, "100 %" },
        { "svang", 0.2f, "53.3 %" },
        { "svang", 0.0f, "50.0 %" },
        { "svang", 1.0f, "66.5 %" },
        { "filter", 0.5f, "av" },
        { "filter", 0.5025f, "av" },
        { "filter", 0.51f, "tunt 2 %" },
        { "filter", 0.25f, "mörkt 50 %" },
        { "filter", 0.0f, "mörkt 100 %" },
        { "filter", 1.0f, "tunt 100 %" },
        { "xfade", 0.0f, "A 100 / B 0" },
        { "xfade", 0.3f, "A 70 / B 30" },
        { "drag1", 12.0f, "12.0 ms" },
        { "drag5", 45.0f, "45.0 ms" },
        { "jitter", 1.5f, "± 1.5 ms" },
        { "jitter", 0.0f, "± 0.0 ms" },
        { "gfilter", 1.0f, "öppet" },
        { "gfilter", 0.996f, "öppet" },
        { "gfilter", 0.9f, "10.0 kHz" },
        { "gfilter", 0.5f, "632 Hz" },
        { "gfilter", 0.0f, "20 Hz" },
        { "gform", 0.0f, "LP" },
        { "gform", 0.2f, "LP/BP" },
        { "gform", 0.5f, "BP" },
        { "gform", 0.6f, "BP/HP" },
        { "gform", 0.9f, "HP" },
        { "genv", 0.0f, "0 %" },
        { "genv", 1.0f, "+100 %" },
        { "genv", -0.2f, "-20 %" },
        { "out", 0.0f, "0.0 dB" },
        { "out", -24.0f, "-24.0 dB" },
        { "out", 6.0f, "6.0 dB" },
        { "seed", 1234.0f, "1234" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.plain));
        EXPECT_EQ (textOf (c.id, c.plain), tv::utf8 (c.text));
    }
}

TEST_F (ParameterTable, TextsParseBackToTheirValue)
{
    // Every float parameter: the text of a value parses to a value with the same text.
    for (const auto& row : table)
    {
        if (row.kind != Kind::unit && row.kind != Kind::range)
            continue;
        auto& p = param (row.id);
        // Normalised inputs spread over 0..1, with 0.5 and 0.504 close to the filter's middle.
        for (float n : { 0.0f, 0.013f, 0.2f, 0.37f, 0.5f, 0.504f, 0.61f, 0.86f, 0.99f, 1.0f })
        {
            const auto text = p.getText (n, 1024);
            const float back = p.getValueForText (text);
            SCOPED_TRACE (juce::String (row.id) + " " + text);
            EXPECT_TRUE (std::isfinite (back));
            // The round trip is checked on text, not value: a rounded text such as 12 % need not
            // parse to the same float, but it must reproduce the same text.
            EXPECT_EQ (p.getText (back, 1024), text);
        }
    }
}

TEST_F (ParameterTable, ParsersReadWhatUsersType)
{
    struct Case
    {
        const char* id;
        const char* text;   // UTF-8
        float plain;
    };
    // Per the cases, the percent sign is optional and bare numbers read as percent. Out-of-range
    // input clamps (250 % gives 1, 100 ms gives 45, 5 Hz gives 0), and a signed bare number on
    // filter is the offset from its middle, so -50 equals mörkt 50 %.
    const Case cases[] = {
        { "galen", "35", 0.35f },
        { "galen", "35 %", 0.35f },
        { "galen", "250 %", 1.0f },        // snapped to the range
        { "galen", "nonsense", 0.0f },
        { "galen", "1e-4294967296 %", 0.0f },   // an exponent of ten digits, not 1e0
        { "svang", "53,3 %", 0.2f },       // decimal comma
        { "filter", "av", 0.5f },
        { "filter", "mörkt 50 %", 0.25f },
        { "filter", "tunt 20 %", 0.6f },
        { "filter", "-50", 0.25f },
        { "xfade", "A 70 / B 30", 0.3f },
        { "xfade", "40", 0.4f },
        { "drag2", "21 ms", 21.0f },
        { "drag2", "100", 45.0f },
        { "jitter", "± 1.5 ms", 1.5f },
        { "gfilter", "öppet", 1.0f },
        { "gfilter", "632 Hz", 0.5f },
        { "gfilter", "10.0 kHz", 0.9f },
        { "gfilter", "5 Hz", 0.0f },
        { "gform", "BP", 0.5f },
        { "gform", "hp", 1.0f },
        { "genv", "+100 %", 1.0f },
        { "genv", "-20 %", -0.2f },
        { "out", "-6.5 dB", -6.5f },
        { "out", "inf", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + tv::utf8 (c.text));
        auto& p = param (c.id);
        const float plain = p.convertFrom0to1 (p.getValueForText (tv::utf8 (c.text)));
        // The tolerance is 0.2 % of the plain span; for out that is 30 dB × 0.002 = 0.06 dB.
        EXPECT_NEAR (plain, c.plain, 2e-3f * (p.getNormalisableRange().end - p.getNormalisableRange().start));
    }
}

TEST_F (ParameterTable, SetPlainValueSnapsAndReportsToTheHost)
{
    // Counts the parameter-change callbacks the host would receive.
    struct Listener : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } listener;
    processor.addListener (&listener);

    EXPECT_TRUE (processor.setParameterPlain ("drag1", 12.0f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("drag1")->load(), 12.0f);
    // Out of range is clamped rather than refused: 40 dB is stored as 6 dB.
    EXPECT_TRUE (processor.setParameterPlain ("out", 40.0f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("out")->load(), 6.0f);
    EXPECT_TRUE (processor.setParameterPlain ("seed", 77.0f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("seed")->load(), 77.0f);
    // Three successful sets give exactly three host reports.
    EXPECT_EQ (listener.changes, 3);

    // An unknown ID or a NaN is refused, changes no value and sends no report; galen keeps 0.35.
    EXPECT_FALSE (processor.setParameterPlain ("nope", 1.0f));
    EXPECT_FALSE (processor.setParameterPlain ("galen", std::nanf ("")));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("galen")->load(), 0.35f);
    EXPECT_EQ (listener.changes, 3);
    processor.removeListener (&listener);
}

TEST_F (ParameterTable, StartValuesDifferFromTheDefaults)
{
    // applyStartValues sets every listed control; each start value must differ from that control's
    // default.
    processor.applyStartValues();
    for (const auto& v : params::startValues())
    {
        SCOPED_TRACE (v.id);
        auto& p = param (v.id);
        EXPECT_NEAR (processor.parameters.getRawParameterValue (v.id)->load(), v.value, 1e-5f);
        EXPECT_NE (p.convertFrom0to1 (p.getDefaultValue()), v.value);
    }
    // drag1 reads 12.0 ms after the start values, while its default stays 0.
    EXPECT_EQ (textOf ("drag1", processor.parameters.getRawParameterValue ("drag1")->load()), "12.0 ms");
    EXPECT_FLOAT_EQ (param ("drag1").convertFrom0to1 (param ("drag1").getDefaultValue()), 0.0f);
}
