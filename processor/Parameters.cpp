/*
 * Defines the plugin's parameters: id and choice lists, a text function and a matching value
 * function for each kind of display, the layout that registers them, a table of start values and a
 * setter. Each value function reads the first number in a text through leadingNumber, so both the
 * printed text and a bare number typed by a host parse back to the value. Words such as "av",
 * "tunt" or "LP" select the cases a number alone cannot.
 */
#include "processor/Parameters.h"

#include "engine/EffectIds.h"
#include "engine/TextUtil.h"

#include <cmath>

namespace params
{
namespace
{
// Nearest whole number, ties to even (12.5 -> 12), as every whole-number text shows it.
int nearestEven (float x) noexcept
{
    // Non-finite input shows 0; the clamp to ±2e9 keeps the int cast in range, and the default
    // rounding mode gives ties to even.
    if (! std::isfinite (x))
        return 0;
    const float limit = 2.0e9f;
    return (int) std::nearbyint (juce::jlimit (-limit, limit, x));
}

juce::String oneDecimal (float v)
{
    // One decimal place; a non-finite value prints as 0.0.
    return juce::String (std::isfinite (v) ? v : 0.0f, 1);
}

// The first number in a text, with a decimal comma read as a point; 0 when there is none.
float leadingNumber (const juce::String& text)
{
    // Example: "12,5 ms" becomes "12.5 ms", and the number is read from the '1' by tv::juceNumber.
    const auto s = text.replaceCharacter (',', '.');
    const int start = s.indexOfAnyOf ("+-0123456789.");
    if (start < 0)
        return 0.0f;
    auto number = s.substring (start).toStdString();
    const auto v = (float) tv::juceNumber (number);
    return std::isfinite (v) ? v : 0.0f;
}

bool containsWord (const juce::String& text, const char* utf8Word)
{
    // The word is converted from UTF-8 so letters such as ö match the text.
    return text.containsIgnoreCase (tv::utf8 (utf8Word));
}
} // namespace

const juce::StringArray& parameterIds()
{
    // Built once in this order: four leading ids, the effect ids, the groove and scene ids, the
    // friction ids, then "out".
    static const juce::StringArray ids = []
    {
        juce::StringArray a { "galen", "tathet", "svang", "sens" };
        for (auto* id : tv::effectIds())
            a.add (id);
        a.addArray (juce::StringArray { "kaos", "lim", "band", "xfade", "drift", "ratchet", "fyll", "mutera",
                                        "accent", "pump", "seed", "ettan", "dejavu", "rulle", "dela", "dna",
                                        "dnamangd" });
        a.addArray (frictionParameterIds());
        a.add ("out");
        return a;
    }();
    return ids;
}

const juce::StringArray& frictionParameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray a;
        a.ensureStorageAllocated (32);
        for (auto* id : { "drag1", "drag2", "drag3", "drag4", "drag5", "troghet", "jitter", "interlock", "dwell",
                          "turing", "svans", "gfilter", "greso", "gform", "genv", "gtejp", "lasgroove" })
            a.add (id);
        return a;
    }();
    return ids;
}

const juce::StringArray& grooveParameterIds()
{
    // A subset of parameterIds; "dela" is not among them.
    static const juce::StringArray ids { "drift", "ratchet", "fyll", "mutera", "accent", "pump",
                                         "seed", "ettan", "dejavu", "rulle", "dna", "dnamangd" };
    return ids;
}

const juce::StringArray& driftChoices()
{
    // The index in this list is the choice parameter's value; each choice parameter defaults to
    // index 0.
    static const juce::StringArray c { "av", "var 16:e takt", "var 8:e takt", "var 4:e takt", "varannan takt",
                                       "varje takt" };
    return c;
}

const juce::StringArray& ettanChoices()
{
    static const juce::StringArray c { "av", "varje takt", "var 2:a takt", "var 4:e takt", "var 8:e takt" };
    return c;
}

const juce::StringArray& dnaChoices()
{
    // The eighth template (EGEN) has no choice of its own.
    static const juce::StringArray c { "AV", "909 RAK", "909 SHUFFLE", "MPC SLAPP", "PERLON GUNG", "MIKROHUS",
                                       "ROMINIMAL", "DETROIT" };
    return c;
}

//==============================================================================================
juce::String percentText (float v) { return juce::String (nearestEven (v * 100.0f)) + " %"; }

// Maps 0..1 to 50..66.5 %, e.g. 0.2 shows "53.3 %".
juce::String swingText (float v) { return oneDecimal (50.0f + 16.5f * v) + " %"; }

juce::String filterText (float v)
{
    // Example: 0.35 gives -30, shown as "mörkt 30 %"; 0.5 gives 0, shown as "av".
    const int a = nearestEven ((v - 0.5f) * 200.0f);
    if (a == 0)
        return "av";
    if (a > 0)
        return "tunt " + juce::String (a) + " %";
    return tv::utf8 ("mörkt ") + juce::String (-a) + " %";
}

juce::String crossfadeText (float v)
{
    // Example: 0.3 shows "A 70 / B 30".
    return "A " + juce::String (nearestEven ((1.0f - v) * 100.0f)) + " / B " + juce::String (nearestEven (v * 100.0f));
}

juce::String millisecondsText (float v) { return oneDecimal (v) + " ms"; }

juce::String jitterText (float v) { return tv::utf8 ("± ") + oneDecimal (v) + " ms"; }

juce::String limFilterText (float v)
{
    // Below the top, 20 Hz times 1000^v spans 20 Hz to 20 kHz, e.g. 0.5 shows "632 Hz" and 0.9
    // shows "10.0 kHz".
    if (v > 0.995f)
        return tv::utf8 ("öppet");
    const float f = 20.0f * std::pow (1000.0f, v);
    if (f < 1000.0f)
        return juce::String (nearestEven (f)) + " Hz";
    return oneDecimal (f / 1000.0f) + " kHz";
}

juce::String limFormText (float v)
{
    // limFormValue maps these names back to 0, 0.3, 0.5, 0.7 and 1, each inside its own band here,
    // so the text round-trips.
    if (v < 0.17f) return "LP";
    if (v < 0.42f) return "LP/BP";
    if (v < 0.58f) return "BP";
    if (v < 0.83f) return "BP/HP";
    return "HP";
}

juce::String signedPercentText (float v)
{
    // Only positive values get a '+'; negative ones carry their own sign.
    return (v > 0.0f ? "+" : "") + juce::String (nearestEven (v * 100.0f)) + " %";
}

juce::String decibelsText (float v) { return oneDecimal (v) + " dB"; }

//==============================================================================================
float percentValue (const juce::String& text) { return leadingNumber (text) / 100.0f; }

// Inverse of swingText: "53.3 %" gives 0.2.
float swingValue (const juce::String& text) { return (leadingNumber (text) - 50.0f) / 16.5f; }

float filterValue (const juce::String& text)
{
    const auto t = text.trim();
    if (t.equalsIgnoreCase ("av"))
        return 0.5f;
    // The magnitude is used so "mörkt 30" and "mörkt -30" both give 0.35; a bare number keeps its
    // sign, e.g. "-30" also gives 0.35.
    const float a = std::abs (leadingNumber (t));
    if (containsWord (t, "mörkt"))
        return 0.5f - a / 200.0f;
    if (containsWord (t, "tunt"))
        return 0.5f + a / 200.0f;
    return 0.5f + leadingNumber (t) / 200.0f;
}

float crossfadeValue (const juce::String& text)
{
    // "A 70 / B 30" reads the B share; a bare number is the B share too.
    const auto t = text.trim();
    // Example: "A 70 / B 30" reads " 30" after the B and gives 0.3; a lowercase b matches too.
    const int b = t.indexOfIgnoreCase ("B");
    if (b >= 0)
        return leadingNumber (t.substring (b + 1)) / 100.0f;
    // "A 70" alone gives 0.3.
    if (t.startsWithIgnoreCase ("A"))
        return 1.0f - leadingNumber (t.substring (1)) / 100.0f;
    return leadingNumber (t) / 100.0f;
}

float millisecondsValue (const juce::String& text) { return leadingNumber (text); }

float jitterValue (const juce::String& text) { return leadingNumber (text); }

float limFilterValue (const juce::String& text)
{
    const auto t = text.trim();
    if (containsWord (t, "öppet"))
        return 1.0f;
    // Example: "10.0 kHz" gives 10000 Hz, and log(500)/log(1000) is about 0.9; 20 Hz and below, or
    // no number, give 0.
    float hz = leadingNumber (t);
    if (t.containsIgnoreCase ("khz"))
        hz *= 1000.0f;
    if (! (hz > 20.0f))
        return 0.0f;
    return std::log (hz / 20.0f) / std::log (1000.0f);
}

float limFormValue (const juce::String& text)
{
    // Upper case lets "lp" match; any other text is read as a percentage, e.g. "40" gives 0.4.
    const auto t = text.trim().toUpperCase();
    if (t == "LP/BP") return 0.3f;
    if (t == "BP/HP") return 0.7f;
    if (t == "LP") return 0.0f;
    if (t == "BP") return 0.5f;
    if (t == "HP") return 1.0f;
    return percentValue (t);
}

float signedPercentValue (const juce::String& text) { return leadingNumber (text) / 100.0f; }

float decibelsValue (const juce::String& text) { return leadingNumber (text); }

//==============================================================================================
void addRangeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        const juce::String& name, float start, float end, float defaultValue, TextFunction text,
                        ParseFunction parse)
{
    // The maximum-length argument of the text function is ignored.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([text] (float v, int) { return text (v); })
                          .withValueFromStringFunction ([parse] (const juce::String& s) { return parse (s); });
    const int versionHint = 1;
    // An interval of 0 and a skew of 1 give a continuous, linear range.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name,
                                                             juce::NormalisableRange<float> (start, end, 0.0f, 1.0f),
                                                             defaultValue, attributes));
}

void addUnitParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                       const juce::String& name, float defaultValue, TextFunction text, ParseFunction parse)
{
    addRangeParameter (layout, id, name, 0.0f, 1.0f, defaultValue, std::move (text), std::move (parse));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using juce::ParameterID;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto unitPercent = [&layout] (const char* id, const char* utf8Name, float def)
    { addUnitParameter (layout, id, tv::utf8 (utf8Name), def, percentText, percentValue); };
    auto choice = [&layout] (const juce::String& id, int versionHint, const char* name, const juce::StringArray& c)
    { layout.add (std::make_unique<juce::AudioParameterChoice> (ParameterID { id, versionHint }, name, c, 0)); };
    auto boolean = [&layout] (const char* id, const char* utf8Name)
    { layout.add (std::make_unique<juce::AudioParameterBool> (ParameterID { id, 1 }, tv::utf8 (utf8Name), false)); };
    auto drag = [&layout] (const char* id, const char* utf8Name)
    { addRangeParameter (layout, id, tv::utf8 (utf8Name), 0.0f, 45.0f, 0.0f, millisecondsText, millisecondsValue); };

    unitPercent ("galen", "Galenskap", 0.35f);
    unitPercent ("tathet", "Täthet", 0.5f);
    addUnitParameter (layout, "svang", tv::utf8 ("Sväng"), 0.2f, swingText, swingValue);
    unitPercent ("sens", "Känslighet", 0.6f);

    // The filter effect starts at its centre, which shows as "av"; every other effect starts at 0.
    for (int i = 0; i < tv::numEffects; ++i)
    {
        const juce::String id (tv::effectIds()[(size_t) i]);
        if (id == "filter")
            addUnitParameter (layout, id, tv::effectName (i), 0.5f, filterText, filterValue);
        else
            addUnitParameter (layout, id, tv::effectName (i), 0.0f, percentText, percentValue);
    }

    unitPercent ("kaos", "Kaos", 0.0f);
    unitPercent ("lim", "Lim", 0.0f);
    unitPercent ("band", "Band", 0.0f);
    addUnitParameter (layout, "xfade", "Scen A till B", 0.0f, crossfadeText, crossfadeValue);
    choice ("drift", 1, "Drift", driftChoices());
    unitPercent ("ratchet", "Ratchet", 0.0f);
    unitPercent ("fyll", "Fyll", 0.0f);
    unitPercent ("mutera", "Mutera", 0.0f);
    unitPercent ("accent", "Accent", 0.0f);
    unitPercent ("pump", "Pump", 0.0f);
    // A whole-number seed from 1 to 9999, starting at 1.
    layout.add (std::make_unique<juce::AudioParameterInt> (ParameterID { "seed", 1 }, "Seed", 1, 9999, 1));
    // This choice registers with version hint 2, the others with 1.
    choice ("ettan", 2, "Ettan", ettanChoices());
    unitPercent ("dejavu", "Déjà vu", 0.0f);
    unitPercent ("rulle", "Rullen", 0.0f);
    boolean ("dela", "Dela först");
    choice ("dna", 1, "Groove-DNA", dnaChoices());
    unitPercent ("dnamangd", "DNA-mängd", 0.8f);

    drag ("drag1", "Släp virvel");
    drag ("drag2", "Släp hat");
    drag ("drag3", "Släp perc");
    drag ("drag4", "Släp ton");
    drag ("drag5", "Släp textur");
    unitPercent ("troghet", "Tröghet", 0.0f);
    addRangeParameter (layout, "jitter", "Jitter", 0.0f, 3.0f, 0.0f, jitterText, jitterValue);
    unitPercent ("interlock", "Interlock", 0.0f);
    unitPercent ("dwell", "Dwell och burst", 0.0f);
    unitPercent ("turing", "Turing", 0.0f);
    unitPercent ("svans", "Svans", 0.0f);
    addUnitParameter (layout, "gfilter", "Lim filter", 1.0f, limFilterText, limFilterValue);
    unitPercent ("greso", "Lim reso", 0.1f);
    addUnitParameter (layout, "gform", "Lim form", 0.0f, limFormText, limFormValue);
    addRangeParameter (layout, "genv", "Lim kuvert", -1.0f, 1.0f, 0.0f, signedPercentText, signedPercentValue);
    unitPercent ("gtejp", "Lim tejp", 0.0f);
    boolean ("lasgroove", "Lås groovet");
    // Output level in dB from -24 to +6, starting at 0.
    addRangeParameter (layout, "out", "Ut", -24.0f, 6.0f, 0.0f, decibelsText, decibelsValue);

    return layout;
}

const std::array<StartValue, 12>& startValues()
{
    // Plain values in each parameter's own range, e.g. drag1 at 12 ms of its 0 to 45 ms range,
    // unlike the layout defaults of 0.
    static const std::array<StartValue, 12> values { { { "drag1", 12.0f }, { "drag2", 21.0f }, { "drag3", 27.0f },
                                                       { "drag4", 8.0f }, { "drag5", 17.0f }, { "troghet", 0.6f },
                                                       { "jitter", 1.5f }, { "interlock", 0.45f },
                                                       { "dwell", 0.12f }, { "turing", 0.12f }, { "svans", 0.3f },
                                                       { "gtejp", 0.25f } } };
    return values;
}

bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    auto* p = state.getParameter (id);
    // An unknown id or a non-finite value leaves the parameter untouched and returns false.
    if (p == nullptr || ! std::isfinite (plainValue))
        return false;
    // Example: "out" at -9 dB gives (-9 + 24) / 30 = 0.5 before the host is notified.
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    return true;
}
} // namespace params
