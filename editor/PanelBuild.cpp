// The panel's construction and the controls of the header, LOOPAR, BEATET and INSPEKTÖR.
#include "editor/TorvaContent.h"

#include "engine/TextUtil.h"
#include "kit/Sprak.h"

using sprak::tr;

using namespace PanelColours;

// Builds the panel: the constructor creates every control, wires its callbacks to the processor,
// binds the parameter-driven controls to the processor's parameter tree and starts the timer,
// calling the build helpers section by section. Most callbacks either write straight to processor
// state (atomics, parameters, the live pattern under patternLock) or call one of the click
// handlers here. The flags lastDiceWasGroup and lastDiceWasPocket are set by the dice and rebuild
// buttons and read once by undoClicked to choose which undo stack to pop. Overlays such as the
// library view, the sound map and the about card are added hidden and shown by the toggle
// handlers.
gj::GuldStyle panelGuldStyle()
{
    return { Palette::panel, Palette::panelOutline, Palette::accent.withAlpha (0.8f), Palette::cyan,
             Palette::accent, Palette::text, Palette::dim, Palette::cyan };
}

TorvaContent::TorvaContent (TorvaProcessor* p)
    : processor (p),
      splitButton (tr ("DELA FÖRST")),
      fetchButton (tr ("HÄMTA SLUSS")),
      guld (&p->capture, panelGuldStyle()),
      undoButton (tr ("Ångra")),
      inspector (*p),
      meter (&p->outputLevel),
      soundMap (*p),
      libraryView (p),
      lockGrooveButton (tr ("LÅS GROOVET")),
      weaveView (*p),
      ringView (*p),
      recordButton (tr ("RUNDGÅNG")),
      about ("TORVA", tr ("loop-kaos · bygge ") + "1")
{
    // Set before any child is added, so the children created in the build helpers pick up this
    // look and feel through their parent.
    setLookAndFeel (&lookAndFeel);

    // Add order is also the z-order, so where children overlap, a later one draws above an earlier
    // one.
    buildHeader();
    buildLoops();
    buildLanes();

    addAndMakeVisible (inspector);
    fillButton.setTooltip (tr ("Håll inne: steg med villkoret FILL spelar, steg med 'ej fill' tystnar"));
    // Fires on both press and release: held is true only while the button is down, and the toggle
    // state mirrors it, so the button shows as on only while it is held.
    fillButton.onStateChange = [this] {
        const bool held = fillButton.getState() == juce::Button::buttonDown;
        processor->fillHeld.store (held);
        fillButton.setToggleState (held, juce::dontSendNotification);
    };
    addAndMakeVisible (fillButton);
    inspector.refresh();

    buildKnasigt();
    buildPatternRow();
    buildSoundMap();

    libraryButton.setTooltip (tr ("Ditt eget bibliotek: importera hela mappar, TORVA sorterar allt i trummor, perc, bas, ton och textur"));
    libraryButton.onClick = [this] { toggleLibrary(); };
    addAndMakeVisible (libraryButton);
    randomKitButton.setTooltip (tr ("Fyra loopar ur biblioteket som passar ihop i tempot du spelar i, och ett nytt beat av dem"));
    randomKitButton.onClick = [this] { randomKitClicked(); };
    addAndMakeVisible (randomKitButton);
    // Closing the library from inside it also stops any preview, the same as toggleLibrary does
    // when it hides the library.
    libraryView.onClose = [this] { libraryView.setVisible (false); processor->stopPreview(); };

    buildGroove();
    // Added hidden and after the LOOPAR and BEATET controls, so when it is shown it sits above the
    // parts of those sections that it covers.
    addChildComponent (libraryView);

    midiDragButton.setTooltip (tr ("Dra till ett spår i DAW:en: mönstret du står i som MIDI, 4 takter. Klick visar filen."));
    // Nothing writes a MIDI file of the pattern: the button has nothing to drag or show.
    midiDragButton.makeFile = [] { return juce::File(); };
    addAndMakeVisible (midiDragButton);

    refreshPatternButtons();

    buildLive();
    buildFriction();

    dnaBox.setTooltip (tr ("GROOVE-DNA: samma sväng som i KUTTER, SLUSS och GRANIT. Flyttar och betonar slagen i 16-delarna. Kicken rörs aldrig."));
    // The items come from the parameter's own choice list and start at id 1, because JUCE combo
    // ids must be non-zero. If the parameter is missing or of another type, the box stays empty.
    if (auto* dna = dynamic_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter ("dna")))
        dnaBox.addItemList (dna->choices, 1);
    // Created after the items exist, so the attachment can select the item that matches the
    // parameter's current value.
    dnaAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor->parameters, "dna", dnaBox);
    addAndMakeVisible (dnaBox);

    // Toggles on click, so the attachment can keep the dela parameter and the button state in step
    // in both directions.
    splitButton.setClickingTogglesState (true);
    splitButton.setColour (juce::TextButton::buttonOnColourId, teal);
    splitButton.setTooltip (tr ("DELA FÖRST: varje loop delas i bas, mitt och diskant innan den hackas. Då får du en ren kick ur basen och en ren hat ur diskanten, även ur en hel låt."));
    splitAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor->parameters, "dela", splitButton);
    addAndMakeVisible (splitButton);
    fetchButton.setTooltip (tr ("Tar de senaste 4 takterna som SLUSS spelat (via SNURRAN) och lägger dem på plats 4."));
    fetchButton.onClick = [this] { fetchClicked(); };
    addAndMakeVisible (fetchButton);

    buildGuld();

    // Hidden and added last, so when it is shown it covers every other child.
    addChildComponent (about);
    // JUCE colours a slider's text box when it makes the box, which for most children happened
    // before they hung under this panel; pass the look down the finished tree once more.
    sendLookAndFeelChange();
    // setSize triggers resized(), which places every child on the fixed design coordinates.
    setSize (designWidth, designHeight);
    // Started last, once every control the timer might update exists.
    startTimer (TorvaProcessor::timerIntervalMs);
}

void TorvaContent::buildHeader()
{
    // Both rebuild buttons clear lastDiceWasGroup, so the next undo pops the pattern undo rather
    // than the knob undo; this button passes 0 to rebuildBeat and crossButton passes 1.
    buildButton.onClick = [this] { processor->rebuildBeat (0); lastDiceWasGroup = false; };
    addAndMakeVisible (buildButton);
    crossButton.setTooltip (tr ("KORSKOPPLING: ett nytt beat där kicken kommer från en loop, hatten från en annan, tonen från en tredje ... Låsta spår står kvar."));
    crossButton.onClick = [this] { processor->rebuildBeat (1); lastDiceWasGroup = false; };
    addAndMakeVisible (crossButton);
    undoButton.onClick = [this] { undoClicked(); };
    addAndMakeVisible (undoButton);
    playButton.setClickingTogglesState (true);
    // A panel built while the instrument already plays on its own clock starts as STOPP, so its
    // first click stops.
    playButton.setToggleState (processor->internalPlay.load(), juce::dontSendNotification);
    updatePlayButton();
    // Only a user click writes internalPlay; the setToggleState above uses dontSendNotification
    // and fires no onClick.
    playButton.onClick = [this] { processor->internalPlay.store (playButton.getToggleState()); };
    addAndMakeVisible (playButton);

    // References to member knobs plus C strings; a null tooltip leaves that knob without one.
    struct HeaderKnob { Knob& knob; const char* id; const char* caption; const char* tooltip; };
    const HeaderKnob knobs[] = {
        { galenKnob, "galen", "GALENSKAP", nullptr },
        { tathetKnob, "tathet", "TÄTHET", "Hur tätt BYGG BEAT gör beatet" },
        { svangKnob, "svang", "SVÄNG", nullptr },
        { outKnob, "out", "UT", nullptr },
        { sensKnob, "sens", "KÄNSLIGHET", nullptr },
        { limKnob, "lim", "LIM", "BUSS: kompressor och klippare som limmar ihop hela beatet" },
        { bandKnob, "band", "BAND", "BUSS: bandmaskin, mättnad, mer botten och mjukare topp" },
    };
    for (const auto& k : knobs)
    {
        // Captions are UTF-8 literals and go through tv::utf8, while tooltips go through tr.
        k.knob.attach (processor->parameters, k.id, tv::utf8 (k.caption));
        if (k.tooltip != nullptr)
            k.knob.slider.setTooltip (tr (k.tooltip));
        addAndMakeVisible (k.knob);
    }
    sensKnob.setAccent (Palette::cyan);
    limKnob.setAccent (Palette::accent);
    bandKnob.setAccent (lightOrange);
    // Installed after the attachment, so binding the knob does not chop every slot again; every
    // later change (a drag step or the host's automation) does.
    sensKnob.slider.onValueChange = [this] {
        sensKnob.repaint();
        processor->rechopAllSlots();
    };
    addAndMakeVisible (meter);
}

void TorvaContent::buildLoops()
{
    // One view per slot, from index 0 to numSlots - 1; resized places them 310 px apart.
    for (int slot = 0; slot < TorvaProcessor::numSlots; ++slot)
    {
        slotViews.push_back (std::make_unique<SlotView> (*processor, slot));
        addAndMakeVisible (*slotViews.back());
    }
}

void TorvaContent::buildLanes()
{
    for (int lane = 0; lane < tv::numLanes; ++lane)
    {
        laneRows.push_back (std::make_unique<LaneRow> (*processor, lane));
        // Each row reports a click as a lane and a step, and selectLane then clears the mark in
        // every other row.
        laneRows.back()->onSelect = [this] (int l, int s) { selectLane (l, s); };
        addAndMakeVisible (*laneRows.back());
    }
    // The first row starts with step 0 marked; front() needs numLanes to be at least 1.
    laneRows.front()->selectedStep = 0;
}

void TorvaContent::buildPatternRow()
{
    for (int i = 0; i < TorvaProcessor::numBankPatterns; ++i)
    {
        // Letters follow the index: 0 gives A, 1 gives B.
        const auto letter = juce::String::charToString ((juce::juce_wchar) ('A' + i));
        auto button = std::make_unique<SceneButton> (letter);
        button->setTooltip (tr ("Mönster ") + letter + tr (". Klick: redigera det, det spelas från nästa takt. Högerklick: kopiera hit eller töm."));
        button->onClick = [this, i] { selectPatternButton (i); };
        auto* target = button.get();
        button->onRightClick = [this, i, target] {
            // The menu is asynchronous, so the panel may be gone before a choice arrives; the
            // SafePointer then reads null and the choice is dropped.
            juce::Component::SafePointer<TorvaContent> safe (this);
            buildPatternMenu (i).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target), [safe, i] (int code) {
                if (safe != nullptr)
                    safe->applyPatternMenu (i, code);
            });
        };
        addAndMakeVisible (*button);
        patternButtons.push_back (std::move (button));
    }

    chainButton.setClickingTogglesState (true);
    chainButton.setTooltip (tr ("Spela kedjan: mönstren i rutan efter varandra, t.ex. AAAB eller ABAC"));
    chainButton.onClick = [this] { processor->setChainOn (chainButton.getToggleState()); };
    addAndMakeVisible (chainButton);

    chainEditor.setTooltip (tr ("Kedjan: upp till 16 bokstäver A-H"));
    // At most 16 characters, and only A to H in either case, ever reach chainFromText.
    chainEditor.setInputRestrictions (16, "ABCDEFGHabcdefgh");
    chainEditor.setTextToShowWhenEmpty ("AABA", Palette::dim);
    chainEditor.setJustification (juce::Justification::centredLeft);
    chainEditor.setFont (tv::font (12.0f, true));
    chainEditor.setColour (juce::TextEditor::backgroundColourId, Palette::window);
    chainEditor.setColour (juce::TextEditor::outlineColourId, Palette::panelOutline);
    chainEditor.setColour (juce::TextEditor::textColourId, Palette::accent);
    // Every keystroke sends the whole text to the processor again.
    chainEditor.onTextChange = [this] { processor->chainFromText (chainEditor.getText()); };
    addAndMakeVisible (chainEditor);

    barsBox.setTooltip (tr ("Hur länge varje mönster i kedjan spelar"));
    // Each item's id equals its bar count, so getSelectedId hands 1, 2, 4 or 8 straight to
    // setChainBars; with nothing selected it passes 0.
    for (int bars : { 1, 2, 4, 8 })
        barsBox.addItem (juce::String (bars) + (bars == 1 ? " takt" : " takter"), bars);
    barsBox.onChange = [this] { processor->setChainBars (barsBox.getSelectedId()); };
    addAndMakeVisible (barsBox);
}

void TorvaContent::buildSoundMap()
{
    soundMapButton.setTooltip (tr ("Alla bitar som prickar, sorterade efter hur de låter. Välj ljud till det valda steget."));
    soundMapButton.onClick = [this] { toggleSoundMap(); };
    addAndMakeVisible (soundMapButton);
    soundMap.onClose = [this] { soundMap.setVisible (false); };
    // The chosen piece goes to the step currently selected in the inspector; see pickSound.
    soundMap.onPick = [this] (int slot, int piece) { pickSound (slot, piece); };
    addChildComponent (soundMap);
}

//==============================================================================
void TorvaContent::undoClicked()
{
    // Picks which stack to pop from the last dice that ran. After POCKET, both stacks lose their
    // top entry, the knob stack only if it is non-empty. After a group dice, only the knob stack
    // is popped, and only if it has an entry. Otherwise only the pattern stack is popped. Example:
    // a group dice roll with an empty parameterUndo falls through to popUndo.
    const bool knobsWaiting = ! processor->parameterUndo.empty();
    if (lastDiceWasPocket)
    {
        if (knobsWaiting)
            processor->popParameterUndo();
        processor->popUndo();
    }
    else if (lastDiceWasGroup && knobsWaiting)
    {
        processor->popParameterUndo();
    }
    else
    {
        processor->popUndo();
    }
    // Both flags are cleared, so a second undo in a row always takes the pattern undo.
    lastDiceWasGroup = lastDiceWasPocket = false;
}

void TorvaContent::fetchClicked()
{
    fetchStatus = processor->fetchSiblingBars();
    // Failure is recognised by the message prefix alone, so the translated failure text must begin
    // with the translation of Hittar.
    fetchFailed = fetchStatus.startsWith (tr ("Hittar"));
    // The result stays readable for a while before the running status takes the line back.
    fetchStatusTime = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
    // Only the status box is repainted; paint draws fetchStatus there in the accent colour when
    // the fetch failed.
    repaint (statusArea);
}

void TorvaContent::seedClicked()
{
    auto* seed = processor->parameters.getParameter ("seed");
    if (seed == nullptr)
        return;
    // nextInt (9999) yields 0 to 9998, so n runs from 1 to 9999; convertTo0to1 maps it into the
    // parameter's normalised range before the host is notified.
    const int n = juce::Random::getSystemRandom().nextInt (9999) + 1;
    seed->setValueNotifyingHost (seed->convertTo0to1 ((float) n));
}

void TorvaContent::selectLane (int lane, int step)
{
    for (auto& row : laneRows)
    {
        // Every row is cleared and repainted first, so at most one step is marked across all rows.
        row->selectedStep = -1;
        row->repaint();
    }
    // An out-of-range lane, such as -1, leaves every row cleared but is still handed to the
    // inspector.
    if (lane >= 0 && lane < (int) laneRows.size())
        laneRows[(size_t) lane]->selectedStep = step;
    inspector.selectedLane = lane;
    inspector.selectedStep = step;
    inspector.refresh();
}

void TorvaContent::pickSound (int slot, int piece)
{
    // Clamped because the inspector may hold a negative selection: a selectedStep of -1 becomes 0,
    // so the sound goes to step 0 of the lane.
    const int lane = juce::jlimit (0, tv::numLanes - 1, inspector.selectedLane);
    const int step = juce::jlimit (0, tv::maxSteps - 1, inspector.selectedStep);
    {
        // The undo snapshot, the step edit and the patternVersion bump all happen under one hold
        // of patternLock; stateVersion is bumped after the lock is released.
        const juce::SpinLock::ScopedLockType lock (processor->patternLock);
        processor->pushUndo();
        auto& s = processor->livePattern.lanes[lane].step[step];
        // Picking a sound also switches the step on.
        s.on = true;
        s.slot = slot;
        s.piece = piece;
        ++processor->patternVersion;
    }
    ++processor->stateVersion;
}

void TorvaContent::selectPatternButton (int index)
{
    processor->selectPattern (index);
    refreshPatternButtons();
}

juce::PopupMenu TorvaContent::buildPatternMenu (int index) const
{
    // The copy item names the current pattern (current 2 gives "Kopiera C hit") and is disabled on
    // the current pattern's own button.
    const int current = processor->getCurrentPattern();
    juce::PopupMenu menu;
    menu.addItem (1, tr ("Kopiera ") + juce::String::charToString ((juce::juce_wchar) ('A' + current)) + tr (" hit"),
                  index != current);
    menu.addItem (2, tr ("Töm"));
    return menu;
}

void TorvaContent::applyPatternMenu (int index, int code)
{
    // index is checked again because the current pattern may change while the menu is open. Code
    // 0, a dismissed menu, changes nothing but still refreshes the buttons.
    if (code == 1 && index != processor->getCurrentPattern())
        processor->copyCurrentPatternTo (index);
    else if (code == 2)
        processor->clearPattern (index);
    refreshPatternButtons();
}

void TorvaContent::toggleLibrary()
{
    if (libraryView.isVisible())
    {
        // Hiding the library also stops any preview.
        libraryView.setVisible (false);
        processor->stopPreview();
        return;
    }
    libraryView.setVisible (true);
    libraryView.toFront (true);
}

void TorvaContent::randomKitClicked()
{
    // When loadRandomKit returns 0, the library is shown and brought forward; any other result
    // leaves it as it is.
    if (processor->loadRandomKit() == 0)
    {
        libraryView.setVisible (true);
        libraryView.toFront (true);
    }
}

void TorvaContent::toggleSoundMap()
{
    // Rebuilt on every click, whether opening or closing, so the map shows the current pieces
    // whenever it appears.
    soundMap.rebuild();
    soundMap.setVisible (! soundMap.isVisible());
    if (soundMap.isVisible())
        soundMap.toFront (false);
    inspector.refresh();
}
