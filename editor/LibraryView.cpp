/*
 * Browses the sound library as a panel of tabs with counts, a search box, a list of entries, a
 * scan progress bar and four load-target slot buttons. refresh is the single path from library to
 * screen: it updates the listing from the processor's library, filters it by the selected tab and
 * search text, and repaints. The 125 ms timer calls refresh only when the library's change counter
 * moves, and repaints the progress bar while a scan runs. Clicks, the entry menu, drops and the
 * folder choice all act through the processor, its library or tv helpers, never on the listing
 * directly.
 */
#include "editor/LibraryView.h"

#include "editor/Style.h"
#include "engine/TextUtil.h"
#include "kit/JuceCompat.h"
#include "kit/Platform.h"
#include "kit/Sprak.h"
#include "processor/TorvaProcessor.h"

using sprak::tr;

namespace
{
// Period of the poll in timerCallback that notices library changes and scan progress.
constexpr int timerMs = 125;
// Shared by the four slot buttons so that lighting one turns the others off.
constexpr int slotRadioGroup = 771;

// Tab 0 lists everything and tab 1 the favourites; tab 2 + c names category c, so tab 3 shows
// category 1.
juce::String tabLabel (int tab)
{
    if (tab == 0)
        return tr ("ALLA");
    if (tab == 1)
        return tr ("★ FAVORITER");
    return tr (tv::categoryName (tab - 2));
}

// The name of the folder holding a file: the last component of the path's parent.
juce::String parentFolderName (const juce::String& path)
{
    // Takes whichever separator comes last, so both slash kinds work. For "a/b/c.wav" the cut is 3
    // and the parent part is "a/b".
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    // A cut of -1 (no separator) or 0 (a root-level file such as "/c.wav") gives an empty name.
    return cut > 0 ? tv::lastPathComponent (path.substring (0, cut)) : juce::String();
}
} // namespace

// Tab numbering matches tabLabel, so paintListBoxItem passes category + 2 to get an entry's
// colour.
juce::Colour categoryColour (int tab)
{
    if (tab < 2)
        return Palette::accent;
    // The clamp keeps any out-of-range tab at the nearest end; a value that no case names falls to
    // the default and draws dim.
    switch (juce::jlimit (0, 5, tab - 2))
    {
        case tv::catTrummor: return Palette::accent;
        case tv::catPerc: return Palette::cyan;
        case tv::catBas: return juce::Colour (0xffe0c14f);
        case tv::catTon: return juce::Colour (0xffb58cf0);
        case tv::catTextur: return juce::Colour (0xff2ea7b5);
        default: return Palette::dim;
    }
}

//==============================================================================
LibraryView::LibraryView (TorvaProcessor* p) : processor (p)
{
    searchBox.setTextToShowWhenEmpty (tr ("Sök namn eller mapp..."), Palette::dim);
    searchBox.setColour (juce::TextEditor::backgroundColourId, Palette::field);
    searchBox.setColour (juce::TextEditor::outlineColourId, Palette::outline);
    searchBox.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    searchBox.setColour (juce::TextEditor::textColourId, Palette::text);
    // Refilters on every keystroke, so the list narrows while the user types.
    searchBox.onTextChange = [this] { refresh(); };
    addAndMakeVisible (searchBox);

    importButton.setButtonText (tr ("IMPORTERA MAPP"));
    importButton.setTooltip (tr ("Välj en mapp. Allt i den och i undermapparna läses in och sorteras. Filerna ligger kvar där de är."));
    importButton.onClick = [this] { chooseFolder(); };
    randomKitButton.setButtonText (tr ("SLUMPA KIT"));
    randomKitButton.setTooltip (tr ("Fyra loopar som passar ihop (trummor, perc, bas eller ton, och ton eller textur) i tempot du spelar i. Sedan byggs ett nytt beat."));
    // The kit, and the new beat built from it, come from the processor; the view only starts the
    // request.
    randomKitButton.onClick = [this] { processor->loadRandomKit(); };
    cleanButton.setButtonText (tr ("RENSA"));
    cleanButton.setTooltip (tr ("Tar bort filer som har flyttats eller raderats"));
    // The list is not touched here: the removal moves the library's change counter, and the next
    // timer tick refreshes.
    cleanButton.onClick = [this] { processor->library->removeMissing(); };
    muteButton.setButtonText (tr ("TYST"));
    muteButton.onClick = [this] { processor->stopPreview(); };
    for (auto* b : { &importButton, &randomKitButton, &cleanButton, &muteButton })
        addAndMakeVisible (b);

    for (size_t i = 0; i < slotButtons.size(); ++i)
    {
        auto& b = slotButtons[i];
        b.setButtonText (juce::String ((int) i + 1));
        // Clicking toggles while the radio group keeps at most one button lit; targetSlot reads
        // the lit one.
        b.setClickingTogglesState (true);
        b.setRadioGroupId (slotRadioGroup);
        b.setTooltip (tr ("Dubbelklick på ett ljud laddar det i den här platsen"));
        addAndMakeVisible (b);
    }
    // Slot 1 starts as the target without firing any click handler.
    slotButtons[0].setToggleState (true, juce::dontSendNotification);

    // The view is its own list model; the getNumRows, paint and click overrides below answer the
    // list.
    list.setModel (this);
    list.setRowHeight (24);
    list.setColour (juce::ListBox::backgroundColourId, Palette::window);
    list.setColour (juce::ListBox::outlineColourId, Palette::panelOutline);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    // Builds the first listing before the timer starts, so the first paint shows the library as it
    // is.
    refresh();
    startTimer (timerMs);
}

LibraryView::~LibraryView()
{
    // Stops the timer first, so no tick calls refresh while the members are being torn down.
    stopTimer();
    chooser.reset(); // closes a folder choice still open
    // The list is destroyed after this body runs; clearing the model leaves it no pointer back to
    // this half-destroyed view.
    list.setModel (nullptr);
}

//==============================================================================
void LibraryView::refresh()
{
    // Syncing with the library must come before filtering, otherwise the filter would run on stale
    // data.
    listing.update (*processor->library);
    listing.filter (selectedTab, searchBox.getText());
    // Makes the list ask getNumRows again, because the filtered row count can change with every
    // tab or search change.
    list.updateContent();
    list.repaint();
    repaint();
}

void LibraryView::chooseFolder()
{
    const auto music = gj::musicFolder();
    // The choice answers asynchronously. The safe pointer turns a result that arrives after the
    // view is gone into a no-op.
    juce::Component::SafePointer<LibraryView> safe (this);
    chooser.reset(); // closes the last one first
    chooser = std::make_unique<FileChoice> (*this, tr ("Välj en mapp med loopar"), FileChoice::Mode::folder, music, music,
                                            [safe] (const juce::File& result)
                                            {
                                                if (auto* view = safe.getComponent())
                                                    view->folderChosen (result);
                                            });
}

void LibraryView::folderChosen (const juce::File& result)
{
    // An empty path is how a cancelled choice comes back; anything that is not a folder is ignored
    // as well.
    if (result.getFullPathName().isNotEmpty() && result.isDirectory())
        processor->library->startScan (result.getFullPathName());
}

int LibraryView::targetSlot() const
{
    // Returns the first lit button; with none lit the fallback is slot 0.
    for (size_t i = 0; i < slotButtons.size(); ++i)
        if (slotButtons[i].getToggleState())
            return (int) i;
    return 0;
}

void LibraryView::loadRowIntoSlot (int row)
{
    // A row past the filtered list yields null and loads nothing.
    if (const auto* e = listing.entryForRow (row))
        tv::loadEntryIntoSlot (*processor, targetSlot(), e->path);
}

//==============================================================================
juce::PopupMenu LibraryView::buildEntryMenu (const tv::LibraryEntry& entry) const
{
    juce::PopupMenu menu;
    // Item IDs follow the tv::entrymenu layout: slot s gets firstSlot + s. tv::applyEntryCommand
    // decodes the same IDs.
    for (int s = 0; s < TorvaProcessor::numSlots; ++s)
        menu.addItem (tv::entrymenu::firstSlot + s, tr ("Ladda i plats ") + juce::String (s + 1));
    menu.addSeparator();
    menu.addItem (tv::entrymenu::favourite,
                  entry.favourite ? tr ("Ta bort favorit") : tr ("★ Favorit (väljs oftare av SLUMPA KIT)"));
    juce::PopupMenu categories;
    for (int c = 0; c < tv::numSoundCategories; ++c)
        categories.addItem (tv::entrymenu::firstCategory + c, tr (tv::categoryName (c)), true, entry.category == c);
    menu.addSubMenu (tr ("Byt kategori"), categories);
    menu.addItem (tv::entrymenu::reveal, tr ("Visa i Finder"));
    menu.addSeparator();
    menu.addItem (tv::entrymenu::remove, tr ("Ta bort ur biblioteket (filen ligger kvar)"));
    return menu;
}

std::function<void (int)> LibraryView::entryMenuCallback (const tv::EntryMenuTarget& target)
{
    juce::Component::SafePointer<LibraryView> safe (this);
    return [safe, target] (int result)
    {
        if (auto* view = safe.getComponent())
            view->applyEntryMenu (result, target);
    };
}

void LibraryView::showEntryMenu (const tv::LibraryEntry& entry)
{
    // Copies the path, favourite flag and category into values. The menu returns later, when the
    // listing may have been refreshed under the entry reference.
    const tv::EntryMenuTarget target { entry.path, entry.favourite, entry.category };
    // withDeletionCheck dismisses the menu if the view is deleted while it is open.
    buildEntryMenu (entry).showMenuAsync (juce::PopupMenu::Options().withMousePosition().withDeletionCheck (*this),
                                          entryMenuCallback (target));
}

void LibraryView::applyEntryMenu (int result, const tv::EntryMenuTarget& target)
{
    // The processor carries out the command; revealing a file goes through the platform helper
    // passed in.
    tv::applyEntryCommand (*processor, result, target, gj::revealInFileManager);
}

//==============================================================================
bool LibraryView::inCloseBox (juce::Point<int> p, int width) noexcept
{
    // The same 26 by 26 square where paint draws the ×. At width 600 it covers x from 566 to 591
    // and y from 6 to 31.
    return p.x >= width - 34 && p.x < width - 8 && p.y >= 6 && p.y < 32;
}

void LibraryView::mouseDown (const juce::MouseEvent& e)
{
    if (inCloseBox (e.getPosition(), getWidth()))
    {
        // Stops a playing preview before the owner hides the panel, so no sound keeps playing from
        // a closed browser.
        processor->stopPreview();
        if (onClose)
            onClose();
        return;
    }
    // tabAreas holds the rectangles from the last resized, so hits follow the current layout. The
    // index becomes the tab number.
    for (size_t i = 0; i < tabAreas.size(); ++i)
        if (tabAreas[i].contains (e.getPosition()))
        {
            selectedTab = (int) i;
            refresh();
            return;
        }
}

void LibraryView::visibilityChanged()
{
    // Hiding needs no work. Showing refreshes and focuses the search box, so typing filters at
    // once.
    if (! isVisible())
        return;
    refresh();
    searchBox.grabKeyboardFocus();
}

void LibraryView::timerCallback()
{
    auto& library = *processor->library;
    // The counter comparison skips the refresh, and its full refilter, on the ticks where nothing
    // changed.
    if (library.changeCounter.load() != listing.lastChangeCounter())
        refresh();

    const bool scanning = library.scanning.load();
    if (scanning != lastScanning)
        repaint(); // the empty-library text hides while a scan runs and may return after it
    else if (scanning)
        repaint (hintArea);
    // Remembered so the next tick can spot the start or end of a scan.
    lastScanning = scanning;
}

//==============================================================================
void LibraryView::resized()
{
    // Laid out from the edges inward: the header row at the top and the slot row at the bottom;
    // the tabs column and the list share what is left.
    auto area = getLocalBounds().reduced (14, 10);

    auto header = area.removeFromTop (26);
    area.removeFromTop (10);
    header.removeFromLeft (210); // the title and count are drawn there
    header.removeFromRight (30); // the close box
    // Header controls are taken from the right in order: random kit, import, clean. The search box
    // gets what remains between them and the title.
    randomKitButton.setBounds (header.removeFromRight (130));
    header.removeFromRight (8);
    importButton.setBounds (header.removeFromRight (150));
    header.removeFromRight (8);
    cleanButton.setBounds (header.removeFromRight (80));
    searchBox.setBounds (header.withTrimmedRight (12));

    auto bottom = area.removeFromBottom (28);
    muteButton.setBounds (bottom.removeFromRight (90));
    bottom.removeFromRight (12);
    // Iterates from the last button to the first while cutting from the right, so the buttons read
    // 1 to 4 from left to right.
    for (int i = (int) slotButtons.size(); --i >= 0;)
    {
        slotButtons[(size_t) i].setBounds (bottom.removeFromRight (32));
        bottom.removeFromRight (4);
    }
    slotLabelArea = bottom.removeFromRight (110);
    // The hint area is also the progress bar area that timerCallback repaints during a scan.
    hintArea = bottom.withTrimmedRight (10);
    area.removeFromBottom (8);

    auto tabs = area.removeFromLeft (160);
    // Rebuilt on every layout, so the vector always holds exactly tv::numLibraryTabs rectangles.
    tabAreas.clear();
    for (int i = 0; i < tv::numLibraryTabs; ++i)
    {
        if (i > 0)
            tabs.removeFromTop (5);
        tabAreas.push_back (tabs.removeFromTop (30));
    }
    area.removeFromLeft (10);
    // The list takes all the space left after the tabs column and a 10 px gap.
    list.setBounds (area);
}

void LibraryView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const int w = getWidth();
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (Palette::accent.withAlpha (0.6f));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (Palette::text);
    g.setFont (tv::font (15.0f, true));
    // The title and count sit inside the 210 px that resized keeps free at the header's left.
    g.drawText (tr ("BIBLIOTEK"), 16, 10, 120, 22, juce::Justification::centredLeft);
    g.setColour (Palette::dim);
    g.setFont (tv::font (11.0f));
    // Shows the size of the listing's snapshot, not the filtered row count.
    g.drawText (juce::String ((int) listing.snapshot().size()) + tr (" ljud"), 120, 10, 90, 22,
                juce::Justification::centredLeft);
    g.setColour (Palette::text);
    g.setFont (tv::font (18.0f));
    // Drawn at the square that inCloseBox tests for.
    g.drawText (tr ("×"), w - 34, 6, 26, 26, juce::Justification::centred);

    paintTabs (g);
    paintHint (g);

    g.setColour (Palette::dim);
    g.setFont (tv::font (11.0f, true));
    g.drawText (tr ("LADDA I PLATS"), slotLabelArea, juce::Justification::centredRight);
}

void LibraryView::paintOverChildren (juce::Graphics& g)
{
    // Over the children: the list paints its own background, which would hide the texts.
    if (listing.snapshot().empty() && ! processor->library->scanning.load())
        paintEmptyLibrary (g);
}

void LibraryView::paintTabs (juce::Graphics& g)
{
    for (size_t i = 0; i < tabAreas.size(); ++i)
    {
        const int tab = (int) i;
        const bool selected = tab == selectedTab;
        const auto r = tabAreas[i].toFloat();
        g.setColour (selected ? Palette::field.brighter (0.1f) : Palette::field);
        g.fillRoundedRectangle (r, 4.0f);
        // The selected tab's outline uses its category colour; the other tabs get the plain
        // outline.
        g.setColour (selected ? categoryColour (tab) : Palette::outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.0f);

        const auto inner = tabAreas[i].reduced (10, 0);
        g.setColour (selected ? Palette::text : Palette::dim);
        g.setFont (tv::font (12.0f, true));
        g.drawText (tabLabel (tab), inner, juce::Justification::centredLeft);
        g.setFont (tv::font (11.0f));
        // The count comes from the listing per tab, so the number stays the same whatever is typed
        // in the search box.
        g.drawText (juce::String (listing.tabCount (tab)), inner, juce::Justification::centredRight);
    }
}

void LibraryView::paintHint (juce::Graphics& g)
{
    auto& library = *processor->library;
    if (library.scanning.load())
    {
        // Both counters are read once, so the bar and the text show the same pair of numbers.
        const int scanned = library.scannedCount.load(), found = library.foundCount.load();
        const auto area = hintArea.toFloat();
        g.setColour (Palette::field);
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0xcc));
        // The bar's width is the hint width times the fraction; with a 400 px hint and a fraction
        // of 0.25 it is 100 px.
        g.fillRoundedRectangle (area.withWidth (area.getWidth() * tv::scanProgressFraction (scanned, found)), 4.0f);

        juce::String root;
        {
            // The folder name is guarded by the library's mutex. Copying it out keeps the lock out
            // of the drawing calls.
            std::lock_guard<std::mutex> lock (library.mutex);
            root = library.rootFolderName;
        }
        g.setColour (Palette::text);
        g.setFont (tv::font (11.0f, true));
        g.drawText (tv::scanProgressText (root, scanned, found), hintArea.reduced (8, 0),
                    juce::Justification::centredLeft);
        return;
    }
    g.setColour (Palette::dim);
    g.setFont (tv::font (10.5f));
    g.drawText (tr ("Klick: lyssna  ·  dubbelklick: ladda i plats  ·  högerklick: favorit, kategori, ta bort  ·  dra in en mapp för att importera"),
                hintArea, juce::Justification::centredLeft);
}

void LibraryView::paintEmptyLibrary (juce::Graphics& g)
{
    const auto r = list.getBounds();
    // The list's area is split in half: the heading sits at the bottom of the upper half and the
    // text starts 10 px below the middle.
    const int x = r.getX(), y = r.getY(), lw = r.getWidth(), lh = r.getHeight();
    g.setColour (Palette::text);
    g.setFont (tv::font (16.0f, true));
    g.drawText (tr ("Biblioteket är tomt"), x, y, lw, lh / 2, juce::Justification::centredBottom);
    g.setColour (Palette::dim);
    g.setFont (tv::font (12.0f));
    g.drawFittedText (tr ("Tryck IMPORTERA MAPP eller dra in en mapp med loopar här.\n"
                          "TORVA lyssnar på varje fil och sorterar in den: trummor, perc, bas, ton och textur, med tempo.\n"
                          "Filerna ligger kvar där de är."),
                      juce::Rectangle<int> (x + 40, y + lh / 2 + 10, juce::jmax (0, lw - 80), juce::jmax (0, lh - lh / 2 - 20)),
                      juce::Justification::centredTop, 4);
}

//==============================================================================
int LibraryView::getNumRows()
{
    // The row count is that of the filtered listing, not the whole library.
    return (int) listing.rows().size();
}

void LibraryView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto* e = listing.entryForRow (row);
    // Skips a row the list asks for after the listing shrank.
    if (e == nullptr)
        return;

    drawListRowBackground (g, row, width, height, selected);

    // Columns are cut in order: the star from the left, then the category pill, seconds and BPM
    // from the right. Name and folder share what remains.
    auto inner = juce::Rectangle<int> (8, 0, juce::jmax (0, width - 16), height);

    g.setColour (e->favourite ? Palette::accent : Palette::outline);
    g.setFont (tv::font (13.0f));
    g.drawText (tr ("★"), inner.removeFromLeft (18), juce::Justification::centredLeft);

    const auto colour = categoryColour (e->category + 2);
    const auto pill = inner.removeFromRight (84).withTrimmedTop (4).withTrimmedBottom (4);
    g.setColour (colour.withAlpha ((juce::uint8) 0x2e));
    g.fillRoundedRectangle (pill.toFloat(), 3.0f);
    g.setColour (colour);
    g.setFont (tv::font (10.0f, true));
    g.drawText (tr (tv::categoryName (e->category)), pill, juce::Justification::centred);

    inner.removeFromRight (10);
    g.setColour (Palette::dim);
    g.setFont (tv::font (11.0f));
    g.drawText (juce::String (e->seconds, 1) + " s", inner.removeFromRight (56), juce::Justification::centredRight);
    // A bpm of zero or less means no tempo is known and shows a dash.
    g.drawText (e->bpm > 0.0f ? juce::String (juce::roundToInt (e->bpm)) + " BPM" : juce::String ("-"),
                inner.removeFromRight (70), juce::Justification::centredRight);

    inner.removeFromRight (12);
    const int t = inner.getWidth();
    g.setColour (Palette::text);
    g.setFont (tv::font (12.5f, true));
    // The name gets half of the rest plus 60 px, capped at the whole. With t = 300 the name takes
    // 210 and the folder 90; with t = 100 the name takes all 100.
    g.drawText (e->name, inner.removeFromLeft (juce::jmin (t, t / 2 + 60)), juce::Justification::centredLeft);
    g.setColour (Palette::dim);
    g.setFont (tv::font (10.5f));
    g.drawText (parentFolderName (e->path), inner, juce::Justification::centredLeft);
}

void LibraryView::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    const auto* entry = listing.entryForRow (row);
    if (entry == nullptr)
        return;
    // A right click (or the platform's popup modifier) opens the entry menu; any other click plays
    // a preview.
    if (e.mods.isPopupMenu())
        showEntryMenu (*entry);
    else
        tv::previewEntry (*processor, entry->path);
}

void LibraryView::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    loadRowIntoSlot (row);
}

void LibraryView::returnKeyPressed (int lastRowSelected)
{
    loadRowIntoSlot (lastRowSelected);
}

//==============================================================================
bool LibraryView::isInterestedInFileDrag (const juce::StringArray&)
{
    // Accepts every drag; tv::folderToScanForDrop decides on drop which folder to scan, if any.
    return true;
}

void LibraryView::filesDropped (const juce::StringArray& files, int, int)
{
    const auto folder = tv::folderToScanForDrop (files);
    // An empty result means nothing in the drop was scannable, and no scan is started.
    if (folder.isNotEmpty())
        processor->library->startScan (folder);
}
