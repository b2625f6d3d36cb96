/*
 * Shows, per lane, a ring of the last eight drag values with fading flash and duck levels, plus a
 * LIM envelope bar. timerCallback fills this state from the processor's weaveValues atomics and
 * repaints only on a visible change. paint turns it into rows on a 0–80 ms axis. A hit is noticed
 * when a published counter differs from the last one seen, and only then is the lane's drag read
 * and recorded. weaveDots, gridWidth and dragX share one mapping of milliseconds to x, which paint
 * uses for dots, grid lines and axis labels alike.
 */
#include "editor/WeaveView.h"

#include "editor/Style.h"
#include "engine/TextUtil.h"
#include "kit/JuceCompat.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

#include <algorithm>

namespace
{
constexpr float gridLeft = 54.0f;
constexpr float axisMs = 80.0f;
constexpr float flashDecay = 0.86f;
constexpr float invisibleFlash = 0.002f;   // below this a flash or the LIM bar no longer shows

// Drags outside 0–80 ms stick to the grid's ends; with gridWidth 200, 20 ms gives 0.25 * 200 + 54
// = 104, and 100 ms gives 254.
float dragX (float ms, float gridWidth) noexcept
{
    return std::clamp (ms / axisMs, 0.0f, 1.0f) * gridWidth + gridLeft;
}
} // namespace

void WeaveLane::record (float dragMs) noexcept
{
    // Once eight drags are stored, each write overwrites the oldest; recorded then stays at 8.
    drags[(size_t) writeIndex] = dragMs;
    writeIndex = (writeIndex + 1) % historySize;
    recorded = std::min (recorded + 1, historySize);
}

std::vector<WeaveDot> weaveDots (const WeaveLane& lane, float gridWidth)
{
    std::vector<WeaveDot> dots;
    if (lane.recorded <= 0)
        return dots;
    const auto dragAt = [&] (int back)
    {
        // Slot of the drag `back` steps before the newest; adding 16 keeps the dividend positive,
        // since writeIndex - 1 - back is at least -8. With writeIndex 0 and back 0 it is (0 - 1 +
        // 16) % 8 = 7, the slot written last.
        return lane.drags[(size_t) ((lane.writeIndex - 1 - back + 2 * WeaveLane::historySize) % WeaveLane::historySize)];
    };
    // Older dots come first so the newest is drawn over them; alpha falls with age, 0.45 * 7/8 ≈
    // 0.39 one step back to 0.45 * 1/8 ≈ 0.06 seven steps back.
    for (int k = 1; k < lane.recorded; ++k)
        dots.push_back ({ dragX (dragAt (k), gridWidth), 4.0f, 0.45f * (1.0f - (float) k / 8.0f) });
    // A fresh hit (hitFlash 1) draws the newest dot 11 px wide at full alpha; as the flash fades
    // it shrinks toward 6 px and alpha 0.4.
    dots.push_back ({ dragX (dragAt (0), gridWidth), 6.0f + 5.0f * lane.hitFlash, 0.4f + 0.6f * lane.hitFlash });
    return dots;
}

//==============================================================================
WeaveView::WeaveView (TorvaProcessor& p) : processor (&p)
{
    // Neither the view nor its children take clicks, which pass to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    startTimer (TorvaProcessor::timerIntervalMs);
}

WeaveView::~WeaveView()
{
    stopTimer();
}

void WeaveView::timerCallback()
{
    // Repaints only when something visible moved, so a stopped beat costs nothing once its
    // flashes and peaks have faded.
    bool changed = false;
    const auto& published = processor->weaveValues;
    // Any change of a counter, not only a step of one, counts as a single event, so several hits
    // between ticks light one flash and record only the latest drag.
    const auto seen = [&changed] (const std::atomic<int>& value, int& last, float& flash)
    {
        const int now = value.load (std::memory_order_relaxed);
        if (now == last)
            return false;
        last = now;
        flash = 1.0f;
        changed = true;
        return true;
    };
    // A peak jumps up to the published value and otherwise decays; a repaint is asked only if it
    // moved while above `visible`. A flash of 1 falling by 0.86 a tick drops below 0.002 on tick
    // 42, the last that repaints.
    const auto fall = [&changed] (float& peak, float decay, float published, float visible)
    {
        const float next = std::max (decay * peak, published);
        changed = changed || (next != peak && std::max (next, peak) > visible);
        peak = next;
    };

    for (size_t l = 0; l < lanes.size(); ++l)
    {
        auto& lane = lanes[l];
        if (seen (published.hitCount[l], lane.seenHits, lane.hitFlash))
            lane.record (published.dragMs[l].load (std::memory_order_relaxed));
        seen (published.dwellCount[l], lane.seenDwells, lane.dwellFlash);
        seen (published.burstCount[l], lane.seenBursts, lane.burstFlash);
        seen (published.flamCount[l], lane.seenFlams, lane.flamFlash);
        // The 0.02 threshold matches the one paint uses before tinting a ducked row.
        fall (lane.duckPeak, 0.75f, published.duckLevel[l].load (std::memory_order_relaxed), 0.02f);
        for (auto* flash : { &lane.hitFlash, &lane.dwellFlash, &lane.burstFlash, &lane.flamFlash })
            fall (*flash, flashDecay, 0.0f, invisibleFlash);
    }
    fall (limPeak, 0.8f, published.limEnvelope.load (std::memory_order_relaxed), invisibleFlash);
    if (changed)
        repaint();
}

float WeaveView::gridWidth() const noexcept
{
    // Leaves 30 px right of the grid for the D, B and S marks; a 300 px view gives gridRight 266
    // and a grid 212 px wide.
    const float gridRight = (float) (std::max (0, getWidth() - 8) + 4 - 30);
    return gridRight - gridLeft;
}

void WeaveView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The header row takes at most 14 px; the rows share what is left below it, less 4 px of
    // margins.
    const float hh = std::min (h, 14.0f);
    const float top = hh + 2.0f;
    const float ph = std::max (0.0f, h - hh - 4.0f);
    // Must stay the same expression as in gridWidth, or the marks and tint would drift off the
    // grid.
    const float gr = (float) (std::max (0, getWidth() - 8) + 4 - 30);
    const float gw = gridWidth();
    const float rh = ph / (float) tv::numLanes;
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (Palette::window);
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (Palette::panelOutline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);

    g.setColour (Palette::dim);
    const auto title = sprak::tr ("VÄVEN");
    const auto titleFont = tv::font (9.5f, true);
    g.setFont (titleFont);
    g.drawText (title, juce::Rectangle<float> (6.0f, 0.0f, w - 6.0f, hh), juce::Justification::centredLeft, true);

    // Each number stands over its own grid line, which moves with the view's width; a number the
    // title would cover (the longer English title reaches past the zero line) is left out.
    const auto axisFont = tv::font (8.5f);
    g.setFont (axisFont);
    const float titleRight = 6.0f + titleFont.getStringWidthFloat (title) + 4.0f;
    for (const int ms : { 0, 20, 40, 60 })
    {
        const juce::String number (ms);
        const auto label = ms == 60 ? number + " ms" : number;
        // Centred on the number alone, so the " ms" after 60 hangs to the right of its line.
        const float left = dragX ((float) ms, gw) - axisFont.getStringWidthFloat (number) / 2.0f;
        if (left >= titleRight)
            g.drawText (label, juce::Rectangle<float> (left, 0.0f, axisFont.getStringWidthFloat (label) + 2.0f, hh),
                        juce::Justification::centredLeft, false);
    }

    // Lines at 10 to 70 ms, every 20 ms drawn stronger; the 0 ms line is drawn per row below.
    for (int ms = 10; ms <= 70; ms += 10)
    {
        g.setColour (Palette::panelOutline.withAlpha (ms % 20 == 0 ? 0.9f : 0.45f));
        // Truncating to a whole pixel keeps each 1 px line sharp.
        g.fillRect ((float) (int) dragX ((float) ms, gw), top, 1.0f, ph);
    }

    for (int l = 0; l < tv::numLanes; ++l)
    {
        const auto& lane = lanes[(size_t) l];
        const float y = top + (float) l * rh;
        const float c = y + rh / 2.0f;
        const auto colour = laneColour (l);

        if (lane.duckPeak > 0.02f)
        {
            g.setColour (Palette::cyan.withAlpha (std::min (1.0f, 0.25f * lane.duckPeak)));
            // In a view too narrow for the grid, gr falls left of gridLeft and the width is held
            // at 0.
            g.fillRect (std::min (gridLeft, gr), y + 1.0f, std::max (0.0f, gw), std::max (0.0f, rh - 2.0f));
        }

        g.setColour (colour.withAlpha (0.55f + 0.45f * lane.hitFlash));
        g.setFont (tv::font (9.0f, true));
        g.drawText (laneNames[(size_t) l], juce::Rectangle<float> (4.0f, y, 46.0f, rh), juce::Justification::centredLeft, true);

        g.setColour (Palette::text.withAlpha ((juce::uint8) 128));
        g.fillRect (gridLeft, y + 2.0f, 1.0f, std::max (0.0f, rh - 4.0f));

        for (const auto& dot : weaveDots (lane, gw))
        {
            g.setColour (colour.withAlpha (dot.alpha));
            g.fillEllipse (juce::Rectangle<float> (dot.size, dot.size).withCentre ({ dot.x, c }));
        }

        const char* letters[3] { "D", "B", "S" };
        const float flashes[3] { lane.dwellFlash, lane.burstFlash, lane.flamFlash };
        // With the 30 px reserve, the boxes start at w - 32: D and B get 10 px each, S only 8, as
        // the last is cut at w - 4.
        float boxX = gr + 2.0f;
        for (int m = 0; m < 3; ++m)
        {
            const float boxWidth = std::max (0.0f, std::min (10.0f, w - 4.0f - boxX));
            // D and B take the accent colour, S the cyan.
            const auto base = m < 2 ? Palette::accent : Palette::cyan;
            g.setColour (base.withAlpha (0.15f + 0.85f * flashes[m]));
            g.drawText (letters[m], juce::Rectangle<float> (boxX, y, boxWidth, rh), juce::Justification::centred, false);
            boxX += boxWidth;
        }
    }

    g.setColour (Palette::accent.withAlpha ((juce::uint8) 178));
    // The bar fills the grid once the envelope reaches about 0.71 (1.4 * 0.71 ≈ 1); an envelope of
    // 0.5 fills 70 %.
    g.fillRect (gridLeft, h - 3.0f, std::clamp (1.4f * limPeak, 0.0f, 1.0f) * gw, 2.0f);
}
