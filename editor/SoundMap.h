#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class TorvaProcessor;

// One dot of the sound map: a piece of a slot's loop placed by how it sounds.
struct SoundMapPoint
{
    float x = 0.0f;      // 0-1, dark to bright
    float y = 0.0f;      // 0-1, short hit to ringing
    int slot = 0;        // 0-3
    int piece = 0;       // index into that slot's loop pieces
    int group = 0;       // the piece's role 0-5, also its colour
    float size = 4.0f;   // diameter in pixels
};

// LJUDKARTA: every piece of the four loaded loops as a dot, dark to bright left to right, short
// to ringing top to bottom. Hovering names a dot; a click plays it once and hands it to onPick
// (the panel puts it on the selected step); alt-click only plays it. The dots are a snapshot that
// changes only in rebuild.
class SoundMap : public juce::Component
{
public:
    explicit SoundMap (TorvaProcessor& processor);
    ~SoundMap() override;

    // Recomputes the dots from the loops now in the slots and repaints. The hover is dropped with
    // the old dots, so it never names a dot of the new list by accident or past its end.
    void rebuild();

    // The index of the dot nearest to a position within 12 pixels, -1 for none; the first of
    // equally near dots wins.
    int pointAt (juce::Point<float> position) const;

    // Where a dot lies in the view.
    juce::Point<float> pointPosition (const SoundMapPoint& point) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // A click on a dot without alt, after its audition was requested.
    std::function<void (int slot, int piece)> onPick;
    // A click on the close box.
    std::function<void()> onClose;
    // The piece of the selected step, ringed; the panel's timer keeps it current.
    int markedSlot = -1;
    int markedPiece = -1;
    // Names the selected lane and step; set by the panel's timer.
    juce::String caption;

    TorvaProcessor* processor;
    std::vector<SoundMapPoint> points;
    int hoverIndex = -1;

    // Plays a dot and, unless audition only, picks it: what a click on it does.
    void clickPoint (int index, bool auditionOnly);

private:
    juce::Rectangle<float> plotArea() const;
    bool inCloseBox (juce::Point<float> position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundMap)
};
