/*
 * Turns a pattern into plain text and back, and decides whether a step's play condition holds on a
 * given cycle. writePatternText writes each lane as a ':'-separated header, a '|', every step as
 * ','-separated fields each ended by ';', and a closing '/'; readPatternText splits on the same
 * separators and reads fields by the same positions. Reading is lenient: integers saturate, floats
 * are parsed without the locale and clamped to field ranges, and fields absent from a shorter text
 * fall back to defaults or keep the values already there. The label functions map numeric choices
 * to display strings.
 */
#include "engine/Pattern.h"

#include "engine/MathUtil.h"
#include "engine/TextUtil.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace tv
{
// Conditions 1 to 6 pick cycles by remainder, via wrapMod so negative cycles still land in range:
// cycle -1 has remainder 1 mod 2, so condition 2 holds. Conditions 7 to 9 pass when chance is
// below 0.75, 0.5 or 0.25; 10 and 11 follow fill; 12 holds only at cycle 0 exactly; 0 or any
// unknown number always plays.
bool stepConditionMet (int32_t condition, int64_t cycle, bool fill, float chance) noexcept
{
    switch (condition)
    {
        case 1:  return wrapMod (cycle, int64_t { 2 }) == 0;
        case 2:  return wrapMod (cycle, int64_t { 2 }) == 1;
        case 3:  return wrapMod (cycle, int64_t { 4 }) == 0;
        case 4:  return wrapMod (cycle, int64_t { 4 }) == 1;
        case 5:  return wrapMod (cycle, int64_t { 4 }) == 2;
        case 6:  return wrapMod (cycle, int64_t { 4 }) == 3;
        case 7:  return chance < 0.75f;
        case 8:  return chance < 0.5f;
        case 9:  return chance < 0.25f;
        case 10: return fill;
        case 11: return ! fill;
        case 12: return cycle == 0;
        default: return true;
    }
}

namespace
{
// ---- writing ---------------------------------------------------------------------------------

void appendInt (std::string& out, int64_t value)
{
    // 24 bytes hold any int64_t, whose longest form, with its sign, is 20 characters.
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

void appendBool (std::string& out, bool value)
{
    out.push_back (value ? '1' : '0');
}

// printf's %g with 6 significant digits, but always with "." whatever the process locale. The
// text holds decimal numbers only: an infinity is written as the largest float of its sign and
// a NaN as 0, which is what reading would make of them.
void appendFloat (std::string& out, float value)
{
    if (std::isnan (value))
        value = 0.0f;
    else if (std::isinf (value))
        value = std::copysign (std::numeric_limits<float>::max(), value);
    char buffer[48];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), static_cast<double> (value),
                                       std::chars_format::general, 6);
    out.append (buffer, result.ptr);
}

void appendStep (std::string& out, const Step& s)
{
    // The 14 fields go in the order readStep reads them by index: on, piece, level, semitones,
    // reverse, slot, then condition through smear; changing the order on one side only misreads
    // every text.
    appendBool (out, s.on);               out.push_back (',');
    appendInt (out, s.piece);             out.push_back (',');
    appendFloat (out, s.level);           out.push_back (',');
    appendInt (out, s.semitones);         out.push_back (',');
    appendBool (out, s.reverse);          out.push_back (',');
    appendInt (out, s.slot);              out.push_back (',');
    appendInt (out, s.condition);         out.push_back (',');
    appendInt (out, s.ratchet);           out.push_back (',');
    appendFloat (out, s.startOffset);     out.push_back (',');
    appendInt (out, s.fxA);               out.push_back (',');
    appendFloat (out, s.fxAmountA);       out.push_back (',');
    appendInt (out, s.fxB);               out.push_back (',');
    appendFloat (out, s.fxAmountB);       out.push_back (',');
    appendInt (out, s.smear);
}

void appendLane (std::string& out, const Lane& lane)
{
    // The 15 header fields follow readHeader's index order; each step below is ended by ';', so
    // after the last step comes an empty piece the reader never reaches.
    appendInt (out, lane.steps);            out.push_back (':');
    appendBool (out, lane.muted);           out.push_back (':');
    appendFloat (out, lane.level);          out.push_back (':');
    appendInt (out, lane.rate);             out.push_back (':');
    appendInt (out, lane.kickLogic);        out.push_back (':');
    appendInt (out, lane.pieceChoice);      out.push_back (':');
    appendInt (out, lane.callResponse);     out.push_back (':');
    appendBool (out, lane.echoFill);        out.push_back (':');
    appendInt (out, lane.accentPitch);      out.push_back (':');
    appendBool (out, lane.reverseOffAccent); out.push_back (':');
    appendFloat (out, lane.sweep);          out.push_back (':');
    appendFloat (out, lane.filter);         out.push_back (':');
    appendFloat (out, lane.drive);          out.push_back (':');
    appendFloat (out, lane.echo);           out.push_back (':');
    appendBool (out, lane.locked);
    out.push_back ('|');
    for (const auto& s : lane.step)
    {
        appendStep (out, s);
        out.push_back (';');
    }
    // Every lane, the last included, ends with '/'; the reader stops after numLanes pieces, so the
    // empty piece after the final '/' is ignored.
    out.push_back ('/');
}

// ---- reading ---------------------------------------------------------------------------------

// The first `Most` pieces of text between separators, empty ones included. The reader looks at no
// more pieces than a lane, step or header holds, so the rest of the text is never split: a text of
// millions of separators would otherwise ask for a view of every piece at once.
template <size_t Most>
struct Pieces
{
    std::array<std::string_view, Most> piece {};
    size_t count = 0; // at most Most, however many more the text holds

    // With Most = 2, "a,b,c" gives "a" and "b" and drops "c"; a text without the separator gives
    // one piece, the whole text, and an empty text one empty piece.
    Pieces (std::string_view text, char separator) noexcept
    {
        size_t start = 0;
        while (count < Most)
        {
            const auto end = text.find (separator, start);
            if (end == std::string_view::npos)
            {
                piece[count++] = text.substr (start);
                return;
            }
            piece[count++] = text.substr (start, end - start);
            start = end + 1;
        }
    }

    std::string_view operator[] (size_t i) const noexcept { return piece[i]; }
    size_t size() const noexcept { return count; }
};

// The most fields a lane header and a step have.
constexpr size_t headerFields = 15;
constexpr size_t stepFields = 14;

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Leading blanks and one sign, then digits up to the first other character; no digits gives 0.
// Saturates instead of overflowing.
int32_t readInt (std::string_view field) noexcept
{
    size_t i = 0;
    while (i < field.size() && isBlank (field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';

    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min<int64_t> (value * 10 + (field[i] - '0'), int64_t { 1 } << 40);

    value = negative ? -value : value;
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

bool readBool (std::string_view field) noexcept
{
    return readInt (field) != 0;
}

// A decimal number with optional sign, fraction and exponent, read independently of the locale.
// No decimal number (also "nan" and "inf") gives 0; a value beyond the float range becomes the
// largest float of its sign, so the field's own bounds then limit it and no field holds an
// infinity.
float readFloat (std::string_view field) noexcept
{
    size_t i = 0;
    while (i < field.size() && isBlank (field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    const auto isDigit = [&] (size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '9'; };
    // The sign is taken off by hand because from_chars accepts no '+'; demanding a digit, or '.'
    // and a digit, here also keeps from_chars from reading "nan" or "inf".
    if (! (isDigit (i) || (i < field.size() && field[i] == '.' && isDigit (i + 1))))
        return 0.0f;

    const char* first = field.data() + i;
    const char* last = field.data() + field.size();
    double value = 0.0;
    const auto result = std::from_chars (first, last, value, std::chars_format::general);

    if (result.ec == std::errc::invalid_argument)
        return 0.0f;

    constexpr double largest = static_cast<double> (std::numeric_limits<float>::max());
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large or too small for a double: tiny values are 0.
        const std::string_view number (first, static_cast<size_t> (result.ptr - first));
        const auto e = number.find_first_of ("eE");
        // Only a negative exponent means tiny: "1e-999" reads as 0 and "1e999" as the largest
        // float.
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0 : largest;
    }

    // value is never negative here, so this upper bound alone keeps it in float range: "1e39"
    // reads as the largest float.
    value = std::min (value, largest);
    return static_cast<float> (negative ? -value : value);
}

float clampFloat (float value, float low, float high) noexcept
{
    return std::clamp (value, low, high);
}

void readHeader (Lane& lane, std::string_view header)
{
    const Pieces<headerFields> f (header, ':');
    const auto n = f.size();
    const Lane defaults;

    // With fewer than three fields the lane keeps its previous length, mute and level; level is
    // taken without a range limit.
    if (n >= 3)
    {
        lane.steps = std::clamp (readInt (f[0]), 1, maxSteps);
        lane.muted = readBool (f[1]);
        lane.level = readFloat (f[2]);
    }
    // Each later field is read only when present and is otherwise reset to 0 or false, so shorter
    // texts still load; values outside the ranges are pulled to the nearest end.
    lane.rate = n >= 4 ? std::clamp (readInt (f[3]), 0, 7) : 0;
    lane.kickLogic = n >= 5 ? std::clamp (readInt (f[4]), 0, 5) : 0;
    lane.pieceChoice = n >= 6 ? std::clamp (readInt (f[5]), 0, 2) : 0;
    lane.callResponse = n >= 7 ? std::clamp (readInt (f[6]), 0, 2) : 0;
    lane.echoFill = n >= 8 ? readBool (f[7]) : false;
    lane.accentPitch = n >= 9 ? std::clamp (readInt (f[8]), -24, 24) : 0;
    lane.reverseOffAccent = n >= 10 ? readBool (f[9]) : false;
    // The four effect amounts are read only together; a header of 11 to 13 fields gets the lane
    // defaults for all four.
    if (n >= 14)
    {
        lane.sweep = clampFloat (readFloat (f[10]), 0.0f, 1.0f);
        lane.filter = clampFloat (readFloat (f[11]), 0.0f, 1.0f);
        lane.drive = clampFloat (readFloat (f[12]), 0.0f, 1.0f);
        lane.echo = clampFloat (readFloat (f[13]), 0.0f, 1.0f);
    }
    else
    {
        lane.sweep = defaults.sweep;
        lane.filter = defaults.filter;
        lane.drive = defaults.drive;
        lane.echo = defaults.echo;
    }
    lane.locked = n >= 15 ? readBool (f[14]) : false;
}

void readStep (Step& step, std::string_view text)
{
    const Pieces<stepFields> f (text, ',');
    const auto m = f.size();
    // A step text with fewer than five fields leaves the step exactly as it was.
    if (m < 5)
        return;

    const Step defaults;
    step.on = readBool (f[0]);
    step.piece = readInt (f[1]);
    step.level = readFloat (f[2]);
    step.semitones = readInt (f[3]);
    step.reverse = readBool (f[4]);
    step.slot = m >= 6 ? std::clamp (readInt (f[5]), 0, 3) : 0;

    // The newer fields start from the Step defaults and are overwritten below only when the text
    // carries them.
    step.condition = defaults.condition;
    step.ratchet = defaults.ratchet;
    step.startOffset = defaults.startOffset;
    step.fxA = defaults.fxA;
    step.fxB = defaults.fxB;
    step.fxAmountA = defaults.fxAmountA;
    step.fxAmountB = defaults.fxAmountB;
    step.smear = defaults.smear;

    // smear needs all 14 fields, the other seven at least 13; with exactly 13 smear keeps its
    // default.
    if (m >= 14)
        step.smear = std::clamp (readInt (f[13]), 1, 8);
    if (m >= 13)
    {
        step.condition = std::clamp (readInt (f[6]), 0, numStepConditions - 1);
        step.ratchet = std::clamp (readInt (f[7]), 1, 4);
        step.startOffset = clampFloat (readFloat (f[8]), 0.0f, 0.9f);
        step.fxA = std::clamp (readInt (f[9]), -1, 11);
        step.fxAmountA = clampFloat (readFloat (f[10]), 0.0f, 1.0f);
        step.fxB = std::clamp (readInt (f[11]), -1, 11);
        step.fxAmountB = clampFloat (readFloat (f[12]), 0.0f, 1.0f);
    }
}

void readLane (Lane& lane, std::string_view text)
{
    // Without '|' the whole text is the header and no step is touched; steps beyond those present
    // in the text also keep their values.
    const auto bar = text.find ('|');
    readHeader (lane, text.substr (0, bar));
    if (bar == std::string_view::npos)
        return;

    const Pieces<maxSteps> stepTexts (text.substr (bar + 1), ';');
    for (size_t k = 0; k < stepTexts.size(); ++k)
        readStep (lane.step[k], stepTexts[k]);
}
} // namespace

juce::String writePatternText (const Pattern& pattern)
{
    std::string out;
    // Reserving up front spares the string repeated regrowth during the many small appends.
    out.reserve (12000);
    for (const auto& lane : pattern.lanes)
        appendLane (out, lane);
    // Every character written is ASCII (digits, signs, '.', 'e' and separators), so the bytes read
    // the same as UTF-8.
    return juce::String (out.data(), out.size());
}

bool readPatternText (Pattern& pattern, const juce::String& text)
{
    const std::string utf8Text = text.toStdString();
    const Pieces<numLanes> laneTexts (utf8Text, '/');
    // Fewer than numLanes lane texts rejects the whole text before any lane changes; any text
    // beyond the first numLanes pieces is ignored.
    if (laneTexts.size() < static_cast<size_t> (numLanes))
        return false;

    for (int i = 0; i < numLanes; ++i)
        readLane (pattern.lanes[i], laneTexts[static_cast<size_t> (i)]);
    return true;
}

namespace
{
juce::String labelFrom (const char* const* table, int size, int index)
{
    // An index outside the table gives an empty String instead of reading past its end.
    return index >= 0 && index < size ? utf8 (table[index]) : juce::String();
}
} // namespace

juce::String stepConditionLabel (int condition)
{
    // Indices follow stepConditionMet's numbers: 0 always, 1 to 6 cycle positions, 7 to 9 chances,
    // 10 and 11 fill, 12 first cycle.
    static const char* const labels[] { "alltid", "1:2", "2:2", "1:4", "2:4", "3:4", "4:4",
                                        "75 %", "50 %", "25 %", "FILL", "ej fill", "första" };
    return labelFrom (labels, numStepConditions, condition);
}

juce::String kickLogicLabel (int value)
{
    // Six entries, matching the 0-5 range readHeader allows for kickLogic.
    static const char* const labels[] { "EGEN", "OCH KICK", "ELLER KICK", "XOR KICK", "INTE KICK", "EKO AV KICK" };
    return labelFrom (labels, 6, value);
}

juce::String kickLogicDescription (int value)
{
    static const char* const texts[] { "spelar sina egna steg", "bara där kicken också slår", "egna steg + kickens slag",
                                       "egna steg eller kicken, aldrig båda", "bara där kicken är tyst",
                                       "ett steg efter varje kick" };
    return labelFrom (texts, 6, value);
}

juce::String pieceChoiceLabel (int value)
{
    // Three entries, matching the 0-2 range readHeader allows for pieceChoice.
    static const char* const labels[] { "FAST", "PEKARE", "HOPP" };
    return labelFrom (labels, 3, value);
}

juce::String pieceChoiceDescription (int value)
{
    static const char* const texts[] { "stegets egen bit", "nästa bit i gruppen varje slag", "en slumpad bit ur gruppen" };
    return labelFrom (texts, 3, value);
}

juce::String callResponseLabel (int value)
{
    // Three entries, matching the 0-2 range readHeader allows for callResponse.
    static const char* const labels[] { "ALLTID", "FRÅGA", "SVAR" };
    return labelFrom (labels, 3, value);
}

juce::String callResponseDescription (int value)
{
    static const char* const texts[] { "spelar hela tiden", "bara takt 1–2 av 4", "bara takt 3–4 av 4" };
    return labelFrom (texts, 3, value);
}
} // namespace tv
