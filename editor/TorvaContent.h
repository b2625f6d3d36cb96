#pragma once

// The main panel: every control and view of the instrument on one component of a fixed design size
// (1280 x 1312), scaled as a whole by the editor. It holds no program state beyond two flags that
// remember what the last dice did; everything it shows it reads back from the processor, through
// its construction and a 33 ms timer, so a rebuilt panel (a language switch) shows the same program.
#include "editor/AboutOverlay.h"
#include "editor/Inspector.h"
#include "editor/LaneRow.h"
#include "editor/LibraryView.h"
#include "editor/RingView.h"
#include "editor/SlotView.h"
#include "editor/SoundMap.h"
#include "editor/Style.h"
#include "editor/WeaveView.h"
#include "editor/Widgets.h"
#include "kit/GuldTimeline.h"
#include "processor/TorvaProcessor.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The accents of the panel beyond the palette.
namespace PanelColours
{
inline const juce::Colour amber { 0xffc96a16 };
inline const juce::Colour teal { 0xff2ea7b5 };
inline const juce::Colour grey { 0xffb9b6ae };
inline const juce::Colour lightOrange { 0xffffb066 };
inline const juce::Colour violet { 0xffb58cf0 };
} // namespace PanelColours

// The colours the panel hands the capture timeline.
gj::GuldStyle panelGuldStyle();

class TorvaContent : public juce::Component,
                     public juce::Timer
{
public:
    explicit TorvaContent (TorvaProcessor* processor);
    ~TorvaContent() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Pattern buttons, KEDJA, the chain text and the bars box from the processor.
    void refreshPatternButtons();
    // The lane-cycle sentence for a copy of the live pattern.
    void updateCycleText (const tv::Pattern& pattern);

    // The click actions, callable from tests as a click would call them.
    void undoClicked();
    void fetchClicked();
    void seedClicked();
    void selectLane (int lane, int step);
    void pickSound (int slot, int piece);
    void selectPatternButton (int index);
    juce::PopupMenu buildPatternMenu (int index) const;
    void applyPatternMenu (int index, int code);
    void toggleLibrary();
    void randomKitClicked();
    void toggleSoundMap();

    // How the panel shows the processor's pending message; tests replace it (no window for an alert).
    static std::function<void (juce::Component* parent, const juce::String& message)>& messageBox();

    static constexpr int designWidth = 1280;
    static constexpr int designHeight = 1312;
    static constexpr int fetchStatusMs = 3000;

    TorvaProcessor* processor;
    TvLnF lookAndFeel;

    DiceButton buildButton { "BYGG BEAT", true };
    DiceButton crossButton { "KORS", false };
    DiceButton grooveDice { "GROOVE", false };
    DiceButton knasigtDice { "KNASIGT", false };
    DiceButton bussDice { "BUSS", false };
    juce::ComboBox dnaBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> dnaAttachment;
    juce::TextButton splitButton;
    juce::TextButton fetchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> splitAttachment;
    gj::GuldTimeline guld;
    bool lastDiceWasGroup = false;
    juce::TextButton undoButton;
    juce::TextButton playButton { "SPELA" };
    juce::TextButton fillButton { "FILL" };
    Inspector inspector;
    Knob galenKnob, tathetKnob, svangKnob, outKnob, sensKnob, limKnob, bandKnob;
    Meter meter;
    std::vector<std::unique_ptr<SlotView>> slotViews;
    std::vector<std::unique_ptr<LaneRow>> laneRows;
    std::vector<std::unique_ptr<Knob>> effectKnobs;
    Knob kaosKnob;
    SceneButton sceneButtons[2] { SceneButton ("SPARA A"), SceneButton ("SPARA B") };
    juce::Slider crossfader;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> crossfaderAttachment;
    std::vector<std::unique_ptr<juce::TextButton>> liveButtonViews;
    std::vector<std::unique_ptr<SceneButton>> patternButtons;
    juce::TextButton chainButton { "KEDJA" };
    juce::TextEditor chainEditor;
    juce::ComboBox barsBox;
    MidiDragButton midiDragButton;
    SoundMap soundMap;
    juce::TextButton soundMapButton { "LJUDKARTA" };
    LibraryView libraryView;
    juce::TextButton libraryButton { "BIBLIOTEK" };
    DiceButton randomKitButton { "SLUMPA KIT", false };
    juce::ComboBox recipeBox;
    std::vector<std::unique_ptr<Knob>> frictionKnobs;
    DiceButton pocketDice { "DICE // POCKET", true };
    juce::TextButton lockGrooveButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> lockGrooveAttachment;
    WeaveView weaveView;
    bool lastDiceWasPocket = false;
    RingView ringView;
    std::vector<std::unique_ptr<Knob>> grooveKnobs;
    DiceButton seedButton { "SEED 1", false };
    juce::TextButton recordButton;
    juce::TooltipWindow tooltipWindow { this };
    AboutOverlay about;
    juce::String fetchStatus;
    bool fetchFailed = false;

    // Layout (written by resized).
    juce::Rectangle<int> headerArea, logoArea, statusArea, loopsArea, beatArea, beatHintArea, inspectorArea,
        grooveArea, cycleTextArea, frictionArea, knasigtArea, liveArea;
    std::array<juce::Rectangle<int>, 3> frictionGroupAreas;

    // What the timer saw last.
    int seenStateVersion = -1;
    int seenPatternVersion = -1;
    int seenEttan = -1;
    int seenDriftOn = -1;
    int seenMutationCount = 0;
    float mutationFlash = 0.0f;
    int seenBlockCounter = 0;
    int staleTicks = 0;
    juce::String cycleText;
    std::array<float, tv::numEffects> liveAmounts {};
    int shownPattern = -1;
    int shownChainIndex = -2;
    int seenMidiActivity = 0;
    int midiLightTicks = 0;
    // When HÄMTA SLUSS last put its result on the status line (ms counter); 0 when none.
    juce::uint32 fetchStatusTime = 0;

private:
    void buildHeader();
    void buildLoops();
    void buildLanes();
    void buildPatternRow();
    void buildSoundMap();
    void buildGroove();
    void buildFriction();
    void buildKnasigt();
    void buildLive();
    void buildGuld();
    void layoutKnobGroup (int first, int count, int cellWidth, int group);
    void paintCaptions (juce::Graphics&);
    void updateLiveButton (int index);
    // SPELA's text: the host's play, else the button's own toggle.
    void updatePlayButton();
    juce::String composeStatus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvaContent)
};
