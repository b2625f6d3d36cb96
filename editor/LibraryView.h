#pragma once

// The sound library's browser inside the editor: search, tabs with counts, the file list, the
// scan progress, the load-target buttons and the entry menu. It reads the library only through
// the processor's shared library and acts on the processor's slot and preview calls.
#include "editor/FileChoice.h"
#include "editor/LibraryBrowse.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TorvaProcessor;

// Tabs 0 and 1 take the accent, tab 2 + c the colour of category c (clamped to 0-5).
juce::Colour categoryColour (int tab);

class LibraryView : public juce::Component,
                    public juce::FileDragAndDropTarget,
                    public juce::ListBoxModel,
                    public juce::Timer
{
public:
    // The processor outlives the view. Builds the children, refreshes and starts the 125 ms timer.
    explicit LibraryView (TorvaProcessor* processor);
    ~LibraryView() override;

    // Called by the close box; the owner hides the view.
    std::function<void()> onClose;

    // Takes a new copy of the library when it changed, filters it by tab and search text and repaints.
    void refresh();
    // IMPORTERA MAPP: an asynchronous folder choice from the Music folder (the platform dialog,
    // else the own chooser); its result goes to folderChosen.
    void chooseFolder();
    void folderChosen (const juce::File& result);
    // The last folder choice, open or answered; null before the first.
    FileChoice* currentChoice() const noexcept { return chooser.get(); }
    // Double click and Return: the row's file into the slot of the lit slot button.
    void loadRowIntoSlot (int row);
    // The right-click menu of an entry, shown at the mouse; its result goes to applyEntryMenu.
    void showEntryMenu (const tv::LibraryEntry& entry);
    juce::PopupMenu buildEntryMenu (const tv::LibraryEntry& entry) const;
    void applyEntryMenu (int result, const tv::EntryMenuTarget& target);
    // The menu's callback: holds the view weakly, so a result after the view is gone does nothing.
    std::function<void (int)> entryMenuCallback (const tv::EntryMenuTarget& target);

    // The slot the lit slot button names (0 when none is lit).
    int targetSlot() const;
    int getSelectedTab() const noexcept { return selectedTab; }
    const tv::LibraryListing& getListing() const noexcept { return listing; }

    // The close box: x from w - 34 up to w - 8, y from 6 up to 32.
    static bool inCloseBox (juce::Point<int> position, int width) noexcept;

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
    void returnKeyPressed (int lastRowSelected) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    // Children, in the order they are added; public so that the owner's tests can reach them.
    juce::TextEditor searchBox;
    juce::TextButton importButton, randomKitButton, cleanButton, muteButton;
    std::array<juce::TextButton, 4> slotButtons;
    juce::ListBox list;

    // Set by resized.
    std::vector<juce::Rectangle<int>> tabAreas;
    juce::Rectangle<int> hintArea, slotLabelArea;

private:
    void paintTabs (juce::Graphics& g);
    void paintHint (juce::Graphics& g);
    void paintEmptyLibrary (juce::Graphics& g);

    TorvaProcessor* processor;
    tv::LibraryListing listing;
    int selectedTab = 0;
    bool lastScanning = false;
    std::unique_ptr<FileChoice> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryView)
};
