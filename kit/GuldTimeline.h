#pragma once

// The capture strip: a waveform of everything the capture holds, a selection (the last 32 bars
// unless the user marks a stretch), the bookmarks, and buttons that set and recall bookmarks and
// turn the selection into a WAV or MIDI file by dragging it out or clicking. It knows its host only
// through the capture, the colours and the callbacks and settings its owner sets.
#include "kit/GuldCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace gj
{
struct GuldStyle
{
    juce::Colour background, outline, wave, selection, bookmark, edge, dimText, title;
};

// A button that writes a file when it is dragged from (and hands it to the system's drag-and-drop
// through gj::dragFileOut, which on Linux needs the button on screen in a window) or clicked (and
// reports it as saved).
class DragOutButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~DragOutButton() override;

    // Writes the file and returns it; an empty File when nothing was written.
    std::function<juce::File()> makeFile;
    std::function<void (const juce::File&)> onSaved;

    bool dragging = false;

    // A movement beyond this many pixels is a drag; a release within it is a click.
    static constexpr int dragThreshold = 5;

    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragOutButton)
};

class GuldTimeline : public juce::Component, public juce::Timer
{
public:
    GuldTimeline (GuldCapture* capture, const GuldStyle& style);
    ~GuldTimeline() override;

    // Set by the owner after construction.
    std::function<void()> onBookmark;
    std::function<void (int)> onRecall;
    std::function<std::pair<uint64_t, bool> (int)> getBookmark;
    int numBookmarks = 0;
    juce::String name { "GJUTERIET" };
    std::function<juce::String (int)> trackName;
    int numMidiTracks = 1;
    bool midiEnabled = true;

    GuldCapture* const capture;
    const GuldStyle style;

    juce::TextButton bookmarkButton, recallButton;
    DragOutButton wavButton, midiButton;

    juce::Rectangle<int> strip;
    uint64_t selStart = 0, selEnd = 0;
    uint64_t anchor = 0;
    bool userSelection = false;
    juce::String message;
    uint32_t messageTime = 0;

    // The last 32 bars at the capture's tempo (at least 40 BPM), no older than the oldest held frame.
    void selectDefault();

    // The strip shows the last `capacity` frames up to the live end at its right edge, so before
    // the ring has filled its left part is still empty.
    float xForFrame (uint64_t frame, uint64_t live, uint64_t capacity) const;
    uint64_t frameAtX (int x) const;

    juce::File exportWav();
    juce::File exportMidi();
    void showSaved (const juce::File& file);
    void recallBookmark();

    // The line beside the title and the label in the strip's corner.
    juce::String statusText() const;
    juce::String selectionLabel() const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    // Every 66 ms: the default selection follows the live end unless the user marked a stretch.
    void timerCallback() override;

    static constexpr uint32_t messageMillis = 4000;

private:
    double captureRate() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuldTimeline)
};
} // namespace gj
