/*
 * Shows an overlay card that lists one folder at a time and lets the user walk the tree to pick a
 * loop file or a folder. showFolder fills entries from listFolder, which walks the folder with
 * gj::forEachFolderEntry. Double click, Return and ÖPPNA either enter a folder through showFolder
 * or end the choice through finish. finish hides the card and hands the result to the callback
 * once; AVBRYT and Escape hand over an empty File.
 */
#include "editor/LoopChooser.h"

#include "editor/Style.h"
#include "kit/JuceCompat.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"
#include "processor/FolderListing.h"

#include <algorithm>

namespace
{
constexpr int rowHeight = 24;

// The folder to show for a wished start: the start itself or the nearest folder above it that
// exists (a loop's folder may have been removed since), else the home folder.
juce::File existingFolder (juce::File wanted)
{
    // Climbs toward the root until it meets a folder that exists. For /a/b/c with b removed it
    // stops at /a.
    while (wanted != juce::File())
    {
        if (wanted.isDirectory())
            return wanted;
        const auto parent = wanted.getParentDirectory();
        // At the root the parent is the file itself, which ends the climb.
        if (parent == wanted)
            break;
        wanted = parent;
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// A path that fits the width: cut at its start, where a long path says the least.
juce::String fitPath (const juce::String& path, const juce::Font& font, float width)
{
    // A path that already fits is returned unchanged, with no ellipsis.
    if (font.getStringWidthFloat (path) <= width)
        return path;
    const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    // Binary search for the smallest cut whose ellipsis plus tail fits. Starting at 1 drops at
    // least one character; if even one character fails, lo reaches the length and only the
    // ellipsis is drawn.
    int lo = 1, hi = path.length();
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        // Shorter tails are never wider, so the widths fall as mid grows and the search is valid.
        if (font.getStringWidthFloat (ellipsis + path.substring (mid)) <= width)
            hi = mid;
        else
            lo = mid + 1;
    }
    return ellipsis + path.substring (lo);
}

void drawIcon (juce::Graphics& g, LoopChooser::Entry::Kind kind, juce::Rectangle<float> box)
{
    using Kind = LoopChooser::Entry::Kind;
    const auto c = box.getCentre();
    // The parent row shows an up arrow, a folder a small tab over a body, and a loop four bars of
    // the heights below.
    if (kind == Kind::parent)
    {
        juce::Path arrow;
        arrow.addTriangle (c.x - 5.0f, c.y, c.x + 5.0f, c.y, c.x, c.y - 6.0f);
        arrow.addRectangle (c.x - 1.5f, c.y, 3.0f, 6.0f);
        g.setColour (Palette::dim);
        g.fillPath (arrow);
    }
    else if (kind == Kind::folder)
    {
        g.setColour (Palette::cyan.withAlpha ((juce::uint8) 0xcc));
        g.fillRoundedRectangle (c.x - 7.0f, c.y - 6.0f, 6.0f, 3.0f, 1.0f);
        g.fillRoundedRectangle (c.x - 7.0f, c.y - 4.0f, 14.0f, 10.0f, 1.5f);
    }
    else
    {
        g.setColour (Palette::accent);
        const float heights[] { 6.0f, 12.0f, 8.0f, 4.0f };
        for (int i = 0; i < 4; ++i)
            g.fillRect (c.x - 7.0f + 4.0f * (float) i, c.y - heights[i] * 0.5f, 2.5f, heights[i]);
    }
}
} // namespace

//==============================================================================
LoopChooser::LoopChooser (const juce::String& titleText, Mode chooserMode, const juce::File& start,
                          std::function<void (const juce::File&)> resultCallback)
    : title (titleText), mode (chooserMode), onResult (std::move (resultCallback))
{
    // The chooser takes focus so keyPressed can catch Escape.
    setWantsKeyboardFocus (true);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, Palette::window);
    list.setColour (juce::ListBox::outlineColourId, Palette::panelOutline);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    openButton.setButtonText (sprak::tr ("ÖPPNA"));
    openButton.onClick = [this] { openClicked(); };
    cancelButton.setButtonText (sprak::tr ("AVBRYT"));
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (openButton);

    // The start is fixed up through existingFolder first, so the first listing is never of a
    // missing folder.
    showFolder (existingFolder (start));
}

LoopChooser::~LoopChooser()
{
    // Leaves the list, destroyed after this body, with no pointer back to this model.
    list.setModel (nullptr);
}

std::vector<LoopChooser::Entry> LoopChooser::listFolder (const juce::File& dir, Mode listMode)
{
    std::vector<Entry> folders, loops;
    int visitsLeft = slotfiles::maxFolderEntriesVisited;
    gj::forEachFolderEntry (dir, [&] (const gj::FolderEntry& entry)
    {
        // Counts every entry visited, hidden and skipped ones included. Returning false stops the
        // walk once the bound is used up.
        if (visitsLeft-- <= 0)
            return false;
        // An empty name is one that is no UTF-8: it has no file to choose.
        if (entry.name.isEmpty() || entry.name.startsWithChar ('.'))
            return true;
        if (entry.kind == gj::FolderEntry::Kind::folder)
            folders.push_back ({ Entry::Kind::folder, entry.name, entry.file });
        else if (listMode == Mode::loopOrFolder && entry.kind == gj::FolderEntry::Kind::file
                 && slotfiles::isLoopFileName (entry.name))
            loops.push_back ({ Entry::Kind::loop, entry.name, entry.file });
        return true;
    });

    const auto byName = [] (const Entry& a, const Entry& b) { return slotfiles::naturalLess (a.name, b.name); };
    std::sort (folders.begin(), folders.end(), byName);
    std::sort (loops.begin(), loops.end(), byName);

    std::vector<Entry> result;
    const auto parent = dir.getParentDirectory();
    // The parent row is added only below the root, where the parent differs from the folder.
    if (parent != dir)
        result.push_back ({ Entry::Kind::parent, "..", parent });
    // The cap counts folders and loops together, not the parent row. Folders fill first, so a
    // folder with many subfolders can push its loops out.
    const size_t end = result.size() + (size_t) slotfiles::maxFolderFiles;
    for (auto* group : { &folders, &loops })
        for (auto& e : *group)
            if (result.size() < end)
                result.push_back (std::move (e));
    return result;
}

void LoopChooser::showFolder (const juce::File& dir)
{
    folder = dir;
    entries = listFolder (dir, mode);
    // Clears the selection so openClicked never reads a row index from the previous folder.
    list.deselectAllRows();
    list.updateContent();
    list.getVerticalScrollBar().setCurrentRangeStart (0.0);
    repaint();
}

void LoopChooser::openRow (int row)
{
    if (row < 0 || row >= (int) entries.size())
        return;
    // A copy, because showFolder replaces entries, and a reference into the vector would then
    // dangle.
    const auto entry = entries[(size_t) row];
    if (entry.kind == Entry::Kind::loop)
        finish (entry.file);
    else
        showFolder (entry.file);
}

void LoopChooser::openClicked()
{
    const int row = list.getSelectedRow();
    if (row < 0 || row >= (int) entries.size())
    {
        // With no valid selection ÖPPNA chooses the folder on show; in folder mode this is how the
        // current folder is picked.
        finish (folder);
        return;
    }
    // Copied for the same reason as in openRow. A selected folder is chosen here, not entered,
    // unlike a double click.
    const auto entry = entries[(size_t) row];
    if (entry.kind == Entry::Kind::parent)
        showFolder (entry.file);
    else
        finish (entry.file);
}

void LoopChooser::cancel()
{
    // The empty File is how callers tell a cancel from a choice.
    finish (juce::File());
}

void LoopChooser::finish (const juce::File& result)
{
    // Hides the card and empties the list before the callback, so the chooser looks closed even if
    // it lives on.
    setVisible (false);
    entries.clear();
    list.updateContent();
    // Moved out first: the callback may be the last thing that runs before this chooser goes.
    auto done = std::move (onResult);
    // Explicitly cleared, because a moved-from function has no defined state. A second finish then
    // calls nothing.
    onResult = nullptr;
    if (done)
        done (result);
}

bool LoopChooser::isOpenOver (const juce::Component& panel)
{
    // Only direct children are checked, and a hidden chooser left among them does not count.
    for (auto* child : panel.getChildren())
        if (child->isVisible() && dynamic_cast<const LoopChooser*> (child) != nullptr)
            return true;
    return false;
}

juce::Rectangle<int> LoopChooser::cardBounds (int width, int height)
{
    // The card is at most 720 by 560 and keeps 20 px free on each side. An 800 by 600 overlay
    // gives 720 by 560 at (40, 20); the clamps keep tiny sizes at zero.
    const int w = juce::jlimit (0, 720, width - 40), h = juce::jlimit (0, 560, height - 40);
    return { (width - w) / 2, (height - h) / 2, w, h };
}

//==============================================================================
void LoopChooser::paint (juce::Graphics& g)
{
    // Dims the whole overlay around the card, not only the card itself.
    g.fillAll (Palette::window.withAlpha ((juce::uint8) 0xe6));

    const auto card = cardBounds (getWidth(), getHeight());
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (card.toFloat(), 6.0f);
    g.setColour (Palette::accent.withAlpha (0.6f));
    g.drawRoundedRectangle (card.toFloat().reduced (0.5f), 6.0f, 1.0f);

    const auto text = card.reduced (20, 0);
    g.setColour (Palette::text);
    g.setFont (tv::font (15.0f, true));
    g.drawText (title, text.withY (card.getY() + 14).withHeight (22), juce::Justification::centredLeft, true);

    const auto pathFont = tv::font (11.0f);
    g.setColour (Palette::dim);
    g.setFont (pathFont);
    // The path is cut at its start to fit the card's text width, so its last folders stay
    // readable.
    g.drawText (fitPath (folder.getFullPathName(), pathFont, (float) text.getWidth()),
                text.withY (card.getY() + 38).withHeight (18), juce::Justification::centredLeft, false);

    g.setFont (tv::font (10.5f));
    g.drawFittedText (sprak::tr (mode == Mode::loopOrFolder
                                     ? "Dubbelklick: öppna mapp eller ladda loop  ·  ÖPPNA: det markerade eller mappen som visas"
                                     : "Dubbelklick: öppna mapp  ·  ÖPPNA: den markerade mappen eller mappen som visas"),
                      hintArea, juce::Justification::centredLeft, 2, 1.0f);
}

void LoopChooser::resized()
{
    const auto card = cardBounds (getWidth(), getHeight());
    // The top 64 px hold the title at +14 and the path at +38, which ends at +56.
    auto inner = card.reduced (20, 0).withTrimmedTop (64);
    // The bottom 60 px keep a 16 px gap above a 28 px button row.
    auto buttons = inner.removeFromBottom (60).withTrimmedTop (16).withHeight (28);
    list.setBounds (inner);
    openButton.setBounds (buttons.removeFromRight (120));
    buttons.removeFromRight (10);
    cancelButton.setBounds (buttons.removeFromRight (100));
    // The mode's hint text is drawn in what is left of the button row, up to two lines.
    hintArea = buttons.withTrimmedRight (16);
}

bool LoopChooser::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }
    // Other keys are passed on, so the list still gets its arrows and Return.
    return false;
}

//==============================================================================
int LoopChooser::getNumRows()
{
    return (int) entries.size();
}

void LoopChooser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Skips a row the list asks for after the entries shrank.
    if (row < 0 || row >= (int) entries.size())
        return;
    const auto& e = entries[(size_t) row];

    drawListRowBackground (g, row, width, height, selected);

    auto inner = juce::Rectangle<int> (8, 0, juce::jmax (0, width - 16), height);
    drawIcon (g, e.kind, inner.removeFromLeft (18).toFloat());
    inner.removeFromLeft (8);
    g.setColour (e.kind == Entry::Kind::parent ? Palette::dim : Palette::text);
    // Folders and the parent row are drawn in bold, loops in the regular weight.
    g.setFont (tv::font (12.5f, e.kind != Entry::Kind::loop));
    g.drawText (e.name, inner, juce::Justification::centredLeft, true);
}

void LoopChooser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    openRow (row);
}

void LoopChooser::returnKeyPressed (int lastRowSelected)
{
    openRow (lastRowSelected);
}
