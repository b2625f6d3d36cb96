/*
 * Shows one of the processor's sample slots: a waveform overview coloured by each piece's class,
 * the loop's name and a detail line, above a row with the PÅ toggle, LADDA and the < and >
 * file-step buttons. The view keeps only layout, drag hover and the wheel remainder; everything
 * else comes from getSlotInfo on each paint or refresh, and every action is a processor call.
 * Files arrive by the chooser, by drag and drop or by stepping through the slot's list; chooser
 * and menu callbacks go through a SafePointer.
 */
#include "editor/SlotView.h"

#include "editor/Style.h"
#include "engine/TextUtil.h"
#include "kit/JuceCompat.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace
{
// Semicolon-separated, the form juce::File::hasFileExtension takes for several extensions at once.
const char* const audioExtensions = "wav;aif;aiff;flac;mp3;ogg";
// Wheel delta that counts as one file step.
constexpr float wheelStep = 0.12f;
// Nonzero, because a PopupMenu result of 0 means the menu was dismissed.
constexpr int clearSlotItem = 1;

// Only absolute paths that a file system could open and a state could name again name a file;
// anything else a drag may carry is ignored.
juce::File fileOf (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && tv::isKeepablePath (path) ? juce::File (path) : juce::File();
}

bool isAudioFile (const juce::File& f)
{
    return f != juce::File() && f.hasFileExtension (audioExtensions);
}
} // namespace

// Returns one piece class per sampled overview index j = 0, stride, 2·stride and so on, mapping j
// to sample j · length / numValues and taking the class of the last piece, in start order, that
// starts at or before it. Example: length 1000, 10 values, stride 3, pieces at 0 (class 0) and 500
// (class 2) give positions 0, 300, 600, 900 and classes 0, 0, 2, 2.
std::vector<int> slotOverviewClasses (const std::vector<tv::Piece>& pieces, int64_t length, int numValues, int stride)
{
    std::vector<int> classes;
    if (numValues <= 0)
        return classes;
    stride = std::max (1, stride);
    // Ceiling division: 10 values at stride 3 give 4 entries.
    classes.reserve ((size_t) ((numValues + stride - 1) / stride));

    // A split loop lists its pieces band by band, so walk them through a start-sorted order.
    std::vector<size_t> order (pieces.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    // A stable sort keeps list order among equal starts, and the walk below then settles on the
    // last of them.
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) { return pieces[a].start < pieces[b].start; });

    size_t current = 0;
    for (int j = 0; j < numValues; j += stride)
    {
        // 64 bits: an overview index times a two-minute loop's length overflows 32.
        const int64_t position = (int64_t) j * length / numValues;
        // Positions only grow with j, so one forward pass over the sorted order is enough; samples
        // before the first start keep the first piece's class.
        while (current + 1 < order.size() && pieces[order[current + 1]].start <= position)
            ++current;
        // Without any pieces every entry gets class 3.
        classes.push_back (order.empty() ? 3 : pieces[order[current]].cls);
    }
    return classes;
}

//==============================================================================
SlotView::SlotView (TorvaProcessor& p, int slot) : processor (&p), slotIndex (slot)
{
    useToggle.setButtonText (sprak::tr ("PÅ"));
    useToggle.setClickingTogglesState (true);
    useToggle.setToggleState (true, juce::dontSendNotification);
    useToggle.setTooltip (sprak::tr ("Med när BYGG BEAT väljer bitar"));
    // Passes the new toggle state; refresh sets it back from the processor without notification.
    useToggle.onClick = [this] { processor->setSlotUse (slotIndex, useToggle.getToggleState()); };

    // Set untranslated: the panel's retranslateTree translates these when English is active.
    loadButton.setButtonText ("LADDA");
    loadButton.onClick = [this] { chooseFile(); };
    prevButton.setButtonText ("<");
    prevButton.onClick = [this] { processor->stepSlotFile (slotIndex, -1); };
    nextButton.setButtonText (">");
    nextButton.onClick = [this] { processor->stepSlotFile (slotIndex, 1); };

    for (auto* b : { &useToggle, &loadButton, &prevButton, &nextButton })
        addAndMakeVisible (*b);
}

SlotView::~SlotView() = default;

void SlotView::refresh()
{
    useToggle.setToggleState (processor->getSlotInfo (slotIndex).use, juce::dontSendNotification);
    repaint();
}

void SlotView::chooseFile()
{
    const auto& slotFolder = processor->slots[(size_t) slotIndex].folder;
    // The chooser starts in the slot's folder when that is an existing directory, otherwise in the
    // music folder.
    const auto browseStart = slotFolder.isDirectory() ? slotFolder : gj::musicFolder();
    chooser.reset(); // closes the last one first
    chooser = std::make_unique<FileChoice> (*this, sprak::tr ("Välj en loop eller en mapp"), FileChoice::Mode::loopOrFolder,
                                            juce::File(), browseStart,
                                            [safe = juce::Component::SafePointer<SlotView> (this)] (const juce::File& result)
                                            {
                                                // The SafePointer turns a result that arrives after
                                                // this view is deleted into a no-op.
                                                if (safe != nullptr)
                                                    safe->chooserResult (result);
                                            });
}

void SlotView::chooserResult (const juce::File& result)
{
    // The empty File means the chooser was cancelled; a result that is neither a directory nor an
    // existing file is dropped as well.
    if (result == juce::File())
        return;
    if (result.isDirectory())
        processor->loadPathIntoSlot (slotIndex, result);
    else if (result.existsAsFile())
        processor->loadFileIntoSlot (slotIndex, result);
}

juce::PopupMenu SlotView::slotMenu()
{
    juce::PopupMenu menu;
    menu.addItem (clearSlotItem, sprak::tr ("Töm platsen"));
    return menu;
}

void SlotView::menuResult (int result)
{
    if (result == clearSlotItem)
        processor->clearSlot (slotIndex);
}

juce::String SlotView::detailText (const SlotInfo& info)
{
    using sprak::tr;
    const int pieces = info.loop != nullptr ? (int) info.loop->pieces.size() : 0;
    // Each word part goes through the table: the assembled line would find no row of its own.
    auto text = juce::String (pieces) + tr (" bitar");
    // A loop that is none of the listed files (a built-in loop beside a folder) has no place in
    // the list to show; the list is still there to scroll through.
    if (info.fileCount > 1)
    {
        if (info.position >= 0)
            text << tr ("  ·  ") << (info.position + 1) << tr (" av ") << info.fileCount;
        text << tr ("  ·  scrolla");
    }
    return tr (text);
}

juce::String SlotView::emptyText (const SlotInfo& info)
{
    // While the slot reports a status its name follows "laddar "; otherwise the drop hint shows.
    return info.hasStatus ? sprak::tr ("laddar ") + info.name : sprak::tr ("Dra in en loop\neller en hel mapp");
}

//==============================================================================
void SlotView::mouseDown (const juce::MouseEvent& e)
{
    // Only the load area reacts: a right click on a loaded slot opens the clear menu, any click on
    // an empty slot opens the chooser, and a left click on a loaded slot does nothing.
    if (! loadArea.contains (e.getPosition()))
        return;
    const bool hasLoop = processor->getSlotInfo (slotIndex).loop != nullptr;

    if (e.mods.isRightButtonDown() && hasLoop)
    {
        slotMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                  [safe = juce::Component::SafePointer<SlotView> (this)] (int result)
                                  {
                                      if (safe != nullptr)
                                          safe->menuResult (result);
                                  });
        return;
    }
    if (! hasLoop)
        chooseFile();
}

void SlotView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Delta builds up across events and each 0.12 steps one file, wheel up towards the previous
    // one: 0.3 gives two steps of -1 and leaves 0.06 for the next event.
    wheelAccumulator += wheel.deltaY;
    while (std::abs (wheelAccumulator) >= wheelStep)
    {
        const int d = wheelAccumulator > 0.0f ? -1 : 1;
        processor->stepSlotFile (slotIndex, d);
        wheelAccumulator += (float) d * wheelStep;
    }
}

void SlotView::resized()
{
    // Each width is capped by what the earlier ones left, so none goes negative in a narrow view:
    // width 200 gives w = 188, PÅ 38 and LADDA 64 wide, > at x 168 and < at x 139, each 26 wide.
    const int w = std::max (0, getWidth() - 12), h = std::max (0, getHeight() - 12);
    const int rowH = std::min (24, h), rowY = 6 + h - rowH;

    const int t = std::min (38, w);
    const int gap = std::min (4, w - t);
    const int e = std::min (64, w - t - gap);
    useToggle.setBounds (6, rowY, t, rowH);
    loadButton.setBounds (6 + t + gap, rowY, e, rowH);

    const int rest = w - t - gap - e;
    const int n = std::min (26, rest);
    nextButton.setBounds (6 + w - n, rowY, n, rowH);
    const int gap2 = std::min (3, rest - n);
    const int pw = std::min (26, rest - n - gap2);
    prevButton.setBounds (6 + w - n - gap2 - pw, rowY, pw, rowH);

    // The load area fills the space above the button row, less a gap of up to 5 px.
    loadArea = { 6, 6, w, (h - rowH) - std::min (5, h - rowH) };
}

void SlotView::paint (juce::Graphics& g)
{
    const auto info = processor->getSlotInfo (slotIndex);
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto area = loadArea.toFloat();

    g.setColour (Palette::panel.brighter (0.03f));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 5.0f);
    g.setColour (dragHover ? Palette::accent : Palette::panelOutline);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, W - 1.0f), std::max (0.0f, H - 1.0f), 5.0f, dragHover ? 2.0f : 1.0f);

    g.setColour (Palette::field.darker (0.2f));
    g.fillRoundedRectangle (area, 3.0f);

    g.setColour (info.use ? Palette::accent : Palette::dim);
    g.setFont (tv::font (18.0f, true));
    g.drawText (juce::String (slotIndex + 1),
                juce::Rectangle<int> (loadArea.getX() + 6, loadArea.getY() + 2, std::max (0, loadArea.getWidth() - 12),
                                      std::max (0, loadArea.getHeight() - 4)),
                juce::Justification::topRight, true);

    // A loop with an overview shows its waveform; otherwise the empty or loading text fills the
    // area, in at most three lines.
    if (info.loop != nullptr && ! info.loop->overview.empty())
    {
        paintOverview (g, info, area);
        return;
    }

    g.setColour (Palette::dim);
    g.setFont (tv::font (11.0f, true));
    g.drawFittedText (emptyText (info),
                      juce::Rectangle<float> (area.getX() + 8.0f, area.getY() + 8.0f, std::max (0.0f, area.getWidth() - 16.0f),
                                              std::max (0.0f, area.getHeight() - 16.0f)).toNearestInt(),
                      juce::Justification::centred, 3);
}

void SlotView::paintOverview (juce::Graphics& g, const SlotInfo& info, juce::Rectangle<float> area)
{
    const auto& loop = *info.loop;
    const auto ax = area.getX(), ay = area.getY(), aw = area.getWidth(), ah = area.getHeight();
    const int count = (int) loop.overview.size();
    // Samples about one overview value per pixel: 44100 values across 200 px give stride 220 and
    // bars 220 · 200 / 44100 ≈ 1 px wide, never under 1.
    const int stride = std::max (1, count / std::max (1, (int) aw));
    const float barW = std::max (1.0f, (float) stride * aw / (float) count);
    const float midY = ay + ah * 0.5f + 6.0f;
    const float amp = ah * 0.38f;

    const auto classes = slotOverviewClasses (loop.pieces, loop.buffer.getNumSamples(), count, stride);
    // A slot that is not in use draws its waveform at alpha 89 of 255.
    const auto alpha = (juce::uint8) (info.use ? 255 : 89);
    std::array<juce::Colour, tv::numRoles> colours;
    for (int c = 0; c < tv::numRoles; ++c)
        colours[(size_t) c] = laneColour (c).withAlpha (alpha);

    for (size_t k = 0; k < classes.size(); ++k)
    {
        const int j = (int) k * stride;
        const float v = loop.overview[(size_t) j] * amp;
        // Classes are clamped into the role range before picking a colour.
        g.setColour (colours[(size_t) std::clamp (classes[k], 0, tv::numRoles - 1)]);
        g.fillRect (ax + aw * (float) j / (float) count, midY - v, barW, 2.0f * v);
    }

    // A loop the project names but could not open is shown dimmed in place of what plays, so the
    // user sees what the next save keeps.
    const bool showMissing = ! info.hasStatus && info.missingName.isNotEmpty();
    g.setColour (info.hasStatus ? Palette::accent : showMissing ? Palette::dim : Palette::text);
    g.setFont (tv::font (11.0f, true));
    // The name leaves 34 px on the right for the slot number.
    g.drawText (showMissing ? info.missingName : sprak::tr (info.name),
                juce::Rectangle<float> (ax + 6.0f, ay + 3.0f, std::max (0.0f, aw - 34.0f), std::min (std::max (0.0f, ah - 6.0f), 16.0f)),
                juce::Justification::centredLeft, true);

    const float k = std::max (0.0f, ah - 6.0f);
    g.setColour (Palette::dim);
    g.setFont (tv::font (9.5f));
    g.drawText (detailText (info),
                juce::Rectangle<float> (ax + 6.0f, ay + 3.0f + k - std::min (k, 13.0f), std::max (0.0f, aw - 12.0f), std::min (k, 13.0f)),
                juce::Justification::centredLeft, true);
}

//==============================================================================
bool SlotView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The drag is accepted when any path is an existing directory or audio file.
    return std::any_of (files.begin(), files.end(), [] (const juce::String& path)
    {
        const auto f = fileOf (path);
        return f.isDirectory() || isAudioFile (f);
    });
}

void SlotView::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;
    repaint();
}

void SlotView::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    repaint();
}

void SlotView::filesDropped (const juce::StringArray& files, int, int)
{
    dragHover = false;
    // Only the first usable path is loaded, directory or audio file, whichever comes first; the
    // rest are ignored.
    for (const auto& path : files)
    {
        const auto f = fileOf (path);
        if (f.isDirectory())
        {
            processor->loadPathIntoSlot (slotIndex, f);
            break;
        }
        if (isAudioFile (f))
        {
            processor->loadFileIntoSlot (slotIndex, f);
            break;
        }
    }
    repaint();
}
