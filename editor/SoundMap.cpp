/*
 * Turns the pieces of the loaded loops into dots, places them in a plot, and turns pointer
 * gestures on them into auditions and picks. rebuild is the only writer of points: it walks every
 * slot with a loop, derives each piece's x from its high, low and zcr features and its y from
 * attack and decay, and adds a small per-piece offset. pointPosition maps those 0-1 values into
 * plotArea, and pointAt searches them by distance. Hover and clicks route through pointAt to
 * hoverIndex or clickPoint. paint draws the frame and axis words, then the dots in two passes so
 * the hovered and marked ones sit on top.
 */
#include "editor/SoundMap.h"

#include "editor/Style.h"
#include "engine/LoopData.h"
#include "engine/TextUtil.h"
#include "kit/JuceCompat.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

#include <algorithm>
#include <array>

namespace
{
constexpr float plotX = 24.0f, plotY = 46.0f;
// Compared against squared distances, so pointAt needs no square root.
constexpr float pickRadiusSquared = 144.0f;   // 12 pixels

// A small fixed offset per dot, from the top byte of a running counter, so pieces with equal
// features do not cover each other.
float jitter (juce::uint32 counter)
{
    // The top byte 0-255 becomes -0.5 to 0.5 and then -0.015 to 0.015: a top byte of 255 gives
    // +0.015, a top byte of 0 gives -0.015.
    return ((float) (counter >> 24) / 255.0f - 0.5f) * 0.03f;
}
} // namespace

SoundMap::SoundMap (TorvaProcessor& p) : processor (&p) {}

SoundMap::~SoundMap() = default;

void SoundMap::rebuild()
{
    points.clear();
    hoverIndex = -1;
    for (int i = 0; i < TorvaProcessor::numSlots; ++i)
    {
        const auto info = processor->getSlotInfo (i);
        if (info.loop == nullptr)
            continue;
        // Each axis gets its own counter, seeded from the slot and stepped once per piece below.
        // Every piece's offset therefore depends only on its slot and index and is the same after
        // every rebuild. Slot 0 starts both counters at 0, so its first piece gets -0.015 on both
        // axes.
        auto hx = (juce::uint32) i * 906844735u;
        auto hy = 0u - (juce::uint32) i * 1461979367u;
        const auto& pieces = info.loop->pieces;
        for (size_t j = 0; j < pieces.size(); ++j)
        {
            const auto& piece = pieces[j];
            SoundMapPoint point;
            // Brightness is the high share of high plus low, weighted 0.75; the 0.001 keeps the
            // divisor nonzero when both are zero. Example: high 0.3, low 0.1, zcr 0.2 gives 0.748
            // * 0.75 + 0.05, about 0.61, before the offset.
            point.x = std::clamp (piece.high / (piece.high + piece.low + 0.001f) * 0.75f + piece.zcr * 0.25f + jitter (hx), 0.0f, 1.0f);
            // A soft attack and a long decay both push the dot down, and decay counts fully from
            // 0.8. Example: attack 1, decay 0.4 gives 0 + 0.5 * 0.5 = 0.25.
            point.y = std::clamp ((1.0f - piece.attack) * 0.5f + std::min (piece.decay / 0.8f, 1.0f) * 0.5f + jitter (hy), 0.0f, 1.0f);
            point.slot = i;
            point.piece = (int) j;
            point.group = piece.cls;
            // A loudness of 0 gives a 4-pixel dot, and a loudness of 1 gives a 10-pixel dot.
            point.size = 4.0f + 6.0f * piece.loudness;
            points.push_back (point);
            hx += 349612873u;
            hy -= 897653601u;
        }
    }
    repaint();
}

juce::Rectangle<float> SoundMap::plotArea() const
{
    // 24 pixels are kept on each side and 46 above and 34 below. A too-small component gives an
    // empty plot, not a negative one.
    return { plotX, plotY, (float) std::max (0, getWidth() - 48), (float) std::max (0, getHeight() - 80) };
}

juce::Point<float> SoundMap::pointPosition (const SoundMapPoint& point) const
{
    const auto plot = plotArea();
    return { plot.getX() + plot.getWidth() * point.x, plot.getY() + plot.getHeight() * point.y };
}

int SoundMap::pointAt (juce::Point<float> position) const
{
    // Starting at the radius means only dots strictly inside 12 pixels qualify. The strict < keeps
    // the earlier of equally near dots.
    float best = pickRadiusSquared;
    int result = -1;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto d = pointPosition (points[i]) - position;
        const float distance = d.x * d.x + d.y * d.y;
        if (distance < best)
        {
            best = distance;
            result = (int) i;
        }
    }
    return result;
}

bool SoundMap::inCloseBox (juce::Point<float> position) const
{
    const float w = (float) getWidth();
    // The 24 x 22 box that paint draws the "×" into.
    return position.x >= w - 34.0f && position.x < w - 10.0f && position.y >= 8.0f && position.y < 30.0f;
}

void SoundMap::mouseMove (const juce::MouseEvent& e)
{
    const int i = pointAt (e.position);
    // Repaints only when the dot under the pointer changes, not on every move.
    if (i != hoverIndex)
    {
        hoverIndex = i;
        repaint();
    }
}

void SoundMap::mouseExit (const juce::MouseEvent&)
{
    hoverIndex = -1;
    repaint();
}

void SoundMap::mouseDown (const juce::MouseEvent& e)
{
    // The close box is tested first, so a dot lying under it cannot be clicked.
    if (inCloseBox (e.position))
    {
        if (onClose)
            onClose();
        return;
    }
    clickPoint (pointAt (e.position), e.mods.isAltDown());
}

void SoundMap::clickPoint (int index, bool auditionOnly)
{
    // pointAt's -1 for a miss ends here.
    if (index < 0 || index >= (int) points.size())
        return;
    const auto& point = points[(size_t) index];
    // Slot in the upper bits, piece plus one in the low 16. Slot 2, piece 0 gives (2 << 16) | 1 =
    // 131073. exchange replaces any request still pending.
    processor->auditionRequest.exchange ((point.slot << 16) | (point.piece + 1));
    if (! auditionOnly && onPick)
    {
        // Copied out of the reference before onPick runs, so the values stay valid even if the
        // callback changes points.
        const int slot = point.slot, piece = point.piece;
        markedSlot = slot;
        markedPiece = piece;
        onPick (slot, piece);
    }
    repaint();
}

void SoundMap::paint (juce::Graphics& g)
{
    using sprak::tr;
    const int w = getWidth(), h = getHeight();
    const auto plot = plotArea();
    const float W = plot.getWidth(), H = plot.getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (Palette::text);
    g.setFont (tv::font (13.0f, true));
    g.drawText (tr ("LJUDKARTA"), juce::Rectangle<int> (12, 8, 120, 16), juce::Justification::centredLeft, true);

    g.setColour (Palette::dim);
    g.setFont (tv::font (10.0f));
    g.drawText (tr ("klick: lyssna och lägg på ") + caption + tr (" · alt-klick: bara lyssna"),
                juce::Rectangle<int> (130, 8, std::max (0, w - 180), 16), juce::Justification::centredLeft, true);
    g.setColour (Palette::text);
    g.drawText (tv::utf8 ("×"), juce::Rectangle<int> (w - 34, 8, 24, 22), juce::Justification::centred, true);

    g.setColour (Palette::window);
    // The well reaches 8 pixels past the plot on every side: 16 = 24 - 8, 38 = 46 - 8.
    g.fillRoundedRectangle (16.0f, 38.0f, W + 16.0f, H + 16.0f, 4.0f);
    g.setColour (Palette::panelOutline);
    // The centre cross is skipped when the plot has no extent in that direction.
    if (H > 0.0f)
        g.fillRect ((int) (plotX + W / 2.0f), (int) plotY, 1, (int) H);
    if (W > 0.0f)
        g.fillRect ((int) plotX, (int) (plotY + H / 2.0f), (int) W, 1);

    g.setColour (Palette::dim);
    g.setFont (tv::font (9.0f, true));
    const int iW = (int) W, iH = (int) H;
    // Plot top 46 plus its height plus 4 puts these words just under the plot.
    g.drawText (tr ("MÖRKT"), juce::Rectangle<int> (24, iH + 50, 60, 12), juce::Justification::centredLeft, true);
    g.drawText (tr ("LJUST"), juce::Rectangle<int> (iW - 36, iH + 50, 60, 12), juce::Justification::centredRight, true);
    g.drawText (tr ("KORT SLAG"), juce::Rectangle<int> (24, 30, iW, 12), juce::Justification::centred, true);
    g.drawText (tr ("KLINGAR"), juce::Rectangle<int> (24, iH + 50, iW, 12), juce::Justification::centred, true);

    if (points.empty())
    {
        g.setFont (tv::font (12.0f));
        g.drawText (tr ("Ladda in loopar så dyker bitarna upp här"), plot, juce::Justification::centred, true);
        return;
    }

    // The plain dots of one group go into one path, filled once; the hovered and the marked dot
    // are drawn after them, on top.
    std::array<juce::Path, tv::numRoles> dots;
    std::vector<size_t> lit;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto& point = points[i];
        if ((int) i == hoverIndex || (point.slot == markedSlot && point.piece == markedPiece))
            lit.push_back (i);
        else
            dots[(size_t) std::clamp (point.group, 0, tv::numRoles - 1)].addEllipse (
                juce::Rectangle<float> (point.size, point.size).withCentre (pointPosition (point)));
    }
    for (int group = 0; group < tv::numRoles; ++group)
    {
        g.setColour (laneColour (group).withAlpha ((juce::uint8) 0xb2));
        g.fillPath (dots[(size_t) group]);
    }
    for (const auto i : lit)
    {
        const auto& point = points[i];
        const bool marked = point.slot == markedSlot && point.piece == markedPiece;
        const auto centre = pointPosition (point);
        g.setColour (laneColour (point.group));
        g.fillEllipse (juce::Rectangle<float> (point.size, point.size).withCentre (centre));
        g.setColour (marked ? Palette::accent : Palette::text);
        // The ring is 3 pixels wider than the dot all round. It is accent for the marked piece and
        // text colour for a dot that is only hovered.
        g.drawEllipse (juce::Rectangle<float> (point.size + 6.0f, point.size + 6.0f).withCentre (centre), 1.5f);
    }

    if (hoverIndex >= 0 && hoverIndex < (int) points.size())
    {
        const auto& point = points[(size_t) hoverIndex];
        const auto info = processor->getSlotInfo (point.slot);
        const auto text = juce::String (laneNames[(size_t) std::clamp (point.group, 0, 5)]) + tr ("  ·  loop ")
                          + juce::String (point.slot + 1) + tr (" bit ") + juce::String (point.piece + 1) + "  ·  " + info.name;
        g.setColour (Palette::text);
        g.setFont (tv::font (10.0f, true));
        // The caption takes the bottom 18 pixels, or the whole height of a shorter component.
        g.drawText (text, juce::Rectangle<int> (24, h - std::min (h, 18), iW, std::max (0, std::min (h, 18))),
                    juce::Justification::centredLeft, true);
    }
}
