#pragma once

#include "editor/FileChoice.h"
#include "engine/LoopData.h"
#include "processor/ProcessorRecords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class TorvaProcessor;

// The piece class under each bar of a slot's overview: bar k covers overview value k * stride of
// numValues, which lies at sample k * stride * length / numValues of the loop. The class is that
// of the last piece (in start order) starting at or before it, the first piece when none does, and
// 3 for a loop without pieces.
std::vector<int> slotOverviewClasses (const std::vector<tv::Piece>& pieces, int64_t length, int numValues, int stride);

// One loop slot of LOOPAR: the loop's overview coloured by piece class, its name, piece count and
// place in its folder, and the gestures that change the slot through the processor: drops, the
// file chooser (LADDA or a click on an empty slot), "<", ">" and the wheel through the folder, a
// right click to empty it, and "PÅ" to include it in BYGG BEAT. It keeps no slot data of its own.
class SlotView : public juce::Component,
                 public juce::FileDragAndDropTarget
{
public:
    SlotView (TorvaProcessor& processor, int slot);
    ~SlotView() override;

    // The panel's timer calls this whenever the processor's stateVersion moved.
    void refresh();

    // Opens the file chooser (asynchronously): the platform dialog, else the own chooser starting
    // in the slot's folder or the Music folder. Its result goes to chooserResult. Virtual so that
    // tests on a display without a window manager can see it called without opening a dialog.
    virtual void chooseFile();
    // What the chooser returned: a folder is listed into the slot, an audio file loaded, anything
    // else (a cancelled chooser's empty file) ignored.
    void chooserResult (const juce::File& result);

    // The right-click menu of a loaded slot and what its result does.
    static juce::PopupMenu slotMenu();
    void menuResult (int result);

    // The texts painted for a slot: the detail line under a loaded overview, and the text of an
    // empty slot (its loading file's name while one loads).
    static juce::String detailText (const SlotInfo& info);
    static juce::String emptyText (const SlotInfo& info);

    void mouseDown (const juce::MouseEvent& e) override;
    // One file step per 0.12 of wheel travel, up to the previous file; the rest is kept.
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    TorvaProcessor* processor;
    int slotIndex;
    bool dragHover = false;
    float wheelAccumulator = 0.0f;
    juce::TextButton useToggle, loadButton, prevButton, nextButton;
    std::unique_ptr<FileChoice> chooser;
    juce::Rectangle<int> loadArea;

private:
    void paintOverview (juce::Graphics& g, const SlotInfo& info, juce::Rectangle<float> area);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotView)
};
