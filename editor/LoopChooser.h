#pragma once

// The program's own chooser of a loop or a folder, for machines without a platform file dialog.
// JUCE's own browser, the fallback there, lists a folder with the name conversion that writes past
// a string's block on names that are no UTF-8; this one lists through gj::forEachFolderEntry,
// which passes over such names, so no name it cannot hold ever becomes a juce::String.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class LoopChooser : public juce::Component,
                    private juce::ListBoxModel
{
public:
    // What may be chosen: a loop file or a folder (a slot's LADDA), or a folder only (the library).
    enum class Mode
    {
        loopOrFolder,
        folder
    };

    struct Entry
    {
        enum class Kind
        {
            parent,
            folder,
            loop
        };

        Kind kind;
        juce::String name;
        juce::File file;
    };

    // Shows start, or the nearest folder above it that exists, or the home folder. onResult gets
    // the chosen file or folder, or juce::File() when the chooser is cancelled.
    LoopChooser (const juce::String& title, Mode mode, const juce::File& start,
                 std::function<void (const juce::File&)> onResult);
    ~LoopChooser() override;

    // One folder as the chooser lists it: the parent first (none at the root), then the subfolders,
    // then (loopOrFolder only) the loop files, each group in natural order. Hidden names and names
    // that are no UTF-8 are left out; a huge folder is cut at the folder walk's bounds.
    static std::vector<Entry> listFolder (const juce::File& folder, Mode mode);

    // Lists folder and clears the selection.
    void showFolder (const juce::File& folder);
    // Double click and Return: the parent or a folder is entered, a loop chosen.
    void openRow (int row);
    // ÖPPNA: the selected folder or loop is chosen, the parent entered; with nothing selected the
    // folder shown is chosen.
    void openClicked();
    // AVBRYT and Escape.
    void cancel();

    const juce::File& getFolder() const noexcept { return folder; }
    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    Mode getMode() const noexcept { return mode; }

    // Whether a chooser lies open over the component (one of its children, visible).
    static bool isOpenOver (const juce::Component& panel);
    // The card in an overlay of this size.
    static juce::Rectangle<int> cardBounds (int width, int height);

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    // The dimmed panel around the card takes the wheel, so nothing under it scrolls.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

    juce::ListBox list;
    juce::TextButton openButton, cancelButton;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    // Hides the chooser and hands over the result; called once.
    void finish (const juce::File& result);

    const juce::String title;
    const Mode mode;
    std::function<void (const juce::File&)> onResult;
    juce::File folder;
    std::vector<Entry> entries;
    juce::Rectangle<int> hintArea; // left of the buttons (set by resized)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopChooser)
};
