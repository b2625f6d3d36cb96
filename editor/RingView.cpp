/*
 * Works out how many bars the sounding lanes of a pattern need to line up again, and turns that
 * and the "ettan" and "drift" parameters into the translated sentence the panel shows. The
 * processor overload of laneCycleText reads both raw parameter values, treating a missing one as
 * 0, and hands them to the value overload, which calls laneCycleBars. RingView's paint draws a
 * background disc, one guide ring per lane and then every lane's step dots.
 */
#include "editor/RingView.h"

#include "editor/Style.h"
#include "engine/Groove.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
// Cap on the cycle; past it laneCycleBars returns 0 and the sentence says the lanes never meet.
constexpr int64_t maxCycleBars = 9999;

bool laneTakesPart (const tv::Lane& lane)
{
    // Rates clamp into 0..7, so any rate of 7 or above leaves the lane out; only steps within the
    // clamped length count as on.
    if (lane.muted || std::clamp (lane.rate, 0, 7) == 7)
        return false;
    const int n = std::clamp (lane.steps, 1, tv::maxSteps);
    return std::any_of (lane.step, lane.step + n, [] (const tv::Step& s) { return s.on; });
}

float parameterValue (const TorvaProcessor& processor, const char* id)
{
    auto* value = processor.parameters.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}
} // namespace

int laneCycleBars (const tv::Pattern& pattern)
{
    // A lane of n steps at s steps per beat is back on its first step after i bars exactly when
    // n divides i * 4 * s, i.e. when i is a multiple of n / gcd (n, 4 s); all lanes meet at the
    // least common multiple of those.
    int64_t bars = 1;
    for (const auto& lane : pattern.lanes)
    {
        if (! laneTakesPart (lane))
            continue;
        // Example, with 16 steps per bar: 12 steps give 12 / gcd(12, 16) = 3 bars and 5 steps give
        // 5, so the lcm is 15; checking the cap after each lane stops the lcm from growing past
        // it.
        const int64_t n = std::max (1, lane.steps);
        const int64_t stepsPerBar = 4 * (int64_t) tv::rateStepsPerBeatTable[std::clamp (lane.rate, 0, 6)];
        bars = std::lcm (bars, n / std::gcd (n, stepsPerBar));
        if (bars > maxCycleBars)
            return 0;
    }
    return (int) bars;
}

juce::String laneCycleText (const tv::Pattern& pattern, float driftChoice, float ettanChoice)
{
    using sprak::tr;
    const int bars = laneCycleBars (pattern);

    // The rounded choice 0..4 picks entry 6 + choice of barIntervals; a positive count replaces
    // the sentence whenever the lanes do not already align every bar, and DRIFT is then not
    // mentioned.
    const int ettan = std::clamp ((int) std::nearbyint (ettanChoice), 0, 4);
    const int ettanBars = tv::barIntervals[6 + ettan];
    if (ettanBars > 0 && bars != 1)
        return ettanBars == 1 ? tr ("ETTAN: alla spår börjar om varje takt")
                              : tr ("ETTAN: alla spår börjar om var ") + juce::String (ettanBars) + tr (":e takt");

    juce::String text;
    if (bars == 0)
        text = tr ("spåren möts aldrig igen");
    else if (bars == 1)
        text = tr ("alla spår går jämnt upp varje takt");
    else
        text = tr ("alla spår möts igen efter ") + juce::String (bars) + tr (" takter");

    if (driftChoice > 0.5f)
        text += tr (" · DRIFT flyttar dem ändå");
    return text;
}

juce::String laneCycleText (const tv::Pattern& pattern, const TorvaProcessor& processor)
{
    return laneCycleText (pattern, parameterValue (processor, "drift"), parameterValue (processor, "ettan"));
}

//==============================================================================
RingView::RingView (TorvaProcessor& p) : processor (&p) {}

RingView::~RingView() = default;

void RingView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float cx = w / 2.0f, cy = h / 2.0f;
    const float outer = std::min (w, h) / 2.0f - 4.0f;
    const float inner = 0.22f * outer;
    const bool playing = processor->hostPlaying.load (std::memory_order_relaxed)
                         || processor->internalPlay.load (std::memory_order_relaxed);

    const float disc = 2.0f * outer + 6.0f;
    g.setColour (Palette::field.darker (0.2f));
    g.fillEllipse (cx - disc / 2.0f, cy - disc / 2.0f, disc, disc);

    // The dots of one colour go into one path: a single fill per colour instead of one per dot.
    juce::Path onDots, offDots, litOn, litOff;
    const auto addDot = [] (juce::Path& path, float x, float y, float r) { path.addEllipse (x - r, y - r, 2.0f * r, 2.0f * r); };
    g.setColour (Palette::panelOutline);
    for (int u = 0; u < tv::numLanes; ++u)
    {
        // Rings are spaced (outer - inner) / 5 apart, so lane 0 sits on the inner radius and lane
        // 5 on the outer one.
        const float radius = inner + (float) u * (outer - inner) / 5.0f;
        g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, 0.6f);
    }

    for (int u = 0; u < tv::numLanes; ++u)
    {
        const auto& lane = pattern.lanes[u];
        const float radius = inner + (float) u * (outer - inner) / 5.0f;
        const int n = std::clamp (lane.steps, 1, tv::maxSteps);
        // -1 while nothing plays, so no dot is lit.
        const int current = playing ? processor->weaveValues.laneStep[(size_t) u].load (std::memory_order_relaxed) : -1;

        // onDots is filled and cleared per lane because each lane has its own colour; offDots,
        // litOn and litOff collect every lane and are filled once at the end.
        onDots.clear();
        for (int j = 0; j < n; ++j)
        {
            // Step 0 sits at the top and steps run clockwise: with 4 steps, step 1 at angle π/2
            // lands at cx + radius.
            const float angle = juce::MathConstants<float>::twoPi * (float) j / (float) n;
            const float x = cx + radius * std::sin (angle);
            const float y = cy - radius * std::cos (angle);
            const bool on = lane.step[j].on;
            const float r = on ? 2.4f : 1.1f;
            if (j == current)
                addDot (on ? litOn : litOff, x, y, r + 1.4f);
            else
                addDot (on ? onDots : offDots, x, y, r);
        }

        auto colour = laneColour (u);
        if (lane.muted)
            colour = colour.withAlpha ((juce::uint8) std::min (255.0f, std::nearbyint ((float) colour.getAlpha() * 0.3f)));
        g.setColour (colour);
        g.fillPath (onDots);
    }

    g.setColour (Palette::dim.withAlpha ((juce::uint8) 0x80));
    g.fillPath (offDots);
    g.setColour (juce::Colours::white);
    g.fillPath (litOn);
    g.setColour (Palette::text);
    g.fillPath (litOff);
}
