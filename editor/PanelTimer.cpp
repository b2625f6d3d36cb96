// The panel follows the processor by polling: every 33 ms it compares the processor's version
// counters and published values with what it saw last and refreshes only what changed.
#include "editor/TorvaContent.h"

#include "kit/Sprak.h"

#include <cmath>

using sprak::tr;

// Returns one function-local static std::function by reference, so it can be replaced or emptied
// elsewhere; the default shows an asynchronous warning box titled "TORVA" over the given parent.
std::function<void (juce::Component*, const juce::String&)>& TorvaContent::messageBox()
{
    static std::function<void (juce::Component*, const juce::String&)> show = [] (juce::Component* parent, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "TORVA", message, {}, parent);
    };
    return show;
}

TorvaContent::~TorvaContent()
{
    // Stopped first so no timerCallback runs while the rest of the teardown touches the processor.
    stopTimer();
    // A held FILL or LIVE button of this panel must not stay held once the panel is gone.
    processor->fillHeld.store (false);
    // One bit per live button view of this panel, e.g. three views give 0b111; fetch_and with its
    // inverse clears only those bits and leaves any higher bits of liveButtons untouched.
    int mask = 0;
    for (int i = 0; i < (int) liveButtonViews.size(); ++i)
        mask |= 1 << i;
    processor->liveButtons.fetch_and (~mask);
    setLookAndFeel (nullptr);
}

void TorvaContent::updateCycleText (const tv::Pattern& pattern)
{
    cycleText = laneCycleText (pattern, *processor);
}

juce::String TorvaContent::composeStatus()
{
    // Four beats per bar: ppq 9.5 gives bar floor(2.375) + 1 = 3 and beat floor(fmod(9.5, 4)) + 1
    // = 2, shown as "3.2"; a negative position clamps the beat to 1.
    const double p = processor->ppqPosition.load();
    const auto bar = (juce::int64) std::floor (p * 0.25) + 1;
    const auto beat = (int) std::floor (std::fmod (juce::jmax (p, 0.0), 4.0)) + 1;
    // Sixteen ticks without a change of blockCounter, about half a second, show that the host has
    // stopped calling, and this wins over any play state.
    const char* state = staleTicks >= 16                   ? "DAW:EN ANROPAR INTE PLUGINET"
                        : processor->hostPlaying.load()    ? "DAW SPELAR"
                        : processor->internalPlay.load()   ? "SPELAR SJÄLV"
                                                           : "STOPPAD";
    // timerCallback overwrites this afterwards while a fetch result still holds the status line.
    fetchFailed = staleTicks >= 16;
    return tr ("BYGGE ") + "1" + tr ("  ·  ") + tr (state) + tr ("  ·  takt ") + juce::String (bar) + "." + juce::String (beat)
           + tr ("  ·  ") + juce::String (juce::roundToInt (processor->bpm.load())) + " BPM" + tr ("  ·  ")
           + juce::String (processor->voiceCount.load()) + tr (" röster");
}

void TorvaContent::timerCallback()
{
    auto& p = *processor;

    if (const int v = p.stateVersion.load(); v != seenStateVersion)
    {
        seenStateVersion = v;
        for (auto& slot : slotViews)
            slot->refresh();
        for (auto& row : laneRows)
            row->refresh();
        refreshPatternButtons();
        if (soundMap.isVisible())
            soundMap.rebuild();
    }

    // ringView.pattern is the only pattern RingView paints from, and the cycle sentence is rebuilt
    // from that same copy so both agree.
    if (const int v = p.patternVersion.load(); v != seenPatternVersion)
    {
        seenPatternVersion = v;
        for (auto& row : laneRows)
            row->refresh();
        inspector.refresh();
        refreshPatternButtons();
        ringView.pattern = p.copyLivePattern();
        updateCycleText (ringView.pattern);
        repaint (cycleTextArea);
    }

    // Repainted every tick even without a pattern change, because the lit step moves with
    // playback.
    ringView.repaint();

    // Beyond the pattern, the sentence depends on ETTAN's interval and on whether DRIFT is on.
    auto* ettan = p.parameters.getRawParameterValue ("ettan");
    auto* drift = p.parameters.getRawParameterValue ("drift");
    const int roundedEttan = ettan != nullptr ? juce::roundToInt (ettan->load()) : 0;
    const int driftOn = drift != nullptr && drift->load() > 0.5f ? 1 : 0;
    // Comparing rounded values rebuilds the sentence only when the interval choice or DRIFT's
    // on/off state changes, not on every tick.
    if (roundedEttan != seenEttan || driftOn != seenDriftOn)
    {
        seenEttan = roundedEttan;
        seenDriftOn = driftOn;
        updateCycleText (p.copyLivePattern());
        repaint (cycleTextArea);
    }

    const int recipe = p.recipeIndex.load();
    // ComboBox ids must be nonzero, so recipe k maps to id k + 1 and any negative index to 0,
    // which shows no selection.
    const int recipeId = recipe < 0 ? 0 : recipe + 1;
    if (recipeBox.getSelectedId() != recipeId)
        recipeBox.setSelectedId (recipeId, juce::dontSendNotification);

    if (auto* seed = p.parameters.getRawParameterValue ("seed"))
    {
        const auto text = "SEED " + juce::String (juce::roundToInt (seed->load()));
        if (seedButton.getName() != text)
        {
            seedButton.setName (text);
            seedButton.repaint();
        }
    }

    const bool playing = p.hostPlaying.load() || p.internalPlay.load();
    const int recorder = p.recorderState.load();
    // State 1 waits, its text depending on whether anything plays; 2 and 3 show progress; 0 or any
    // other value shows RUNDGÅNG, and only 0 leaves the button untoggled.
    const char* recordText = recorder == 1 ? (playing ? "VÄNTAR PÅ ETTAN" : "TRYCK PLAY")
                             : recorder == 2 ? "SPELAR IN …"
                             : recorder == 3 ? "SPARAR …"
                                             : "RUNDGÅNG";
    if (recordButton.getButtonText() != tr (recordText))
        recordButton.setButtonText (tr (recordText));
    recordButton.setToggleState (recorder != 0, juce::dontSendNotification);

    if (p.pendingMessage.isNotEmpty())
    {
        // Copied and cleared before showing, so each message opens at most one box.
        const auto message = p.pendingMessage;
        p.pendingMessage.clear();
        if (auto& show = messageBox())
            show (this, message);
    }

    undoButton.setEnabled (! p.undoRing.empty() || ! p.parameterUndo.empty());

    // A new mutation sets the flash to 1; after that it decays by 0.9 a tick, and the first groove
    // knob's surroundings repaint for 37 more ticks until 0.9^38 ≈ 0.018 falls under 0.02.
    if (const int count = p.mutationCount.load(); count != seenMutationCount)
    {
        seenMutationCount = count;
        mutationFlash = 1.0f;
        if (! grooveKnobs.empty())
            repaint (grooveKnobs.front()->getBounds().expanded (4));
    }
    else
    {
        mutationFlash *= 0.9f;
        if (mutationFlash > 0.02f && ! grooveKnobs.empty())
            repaint (grooveKnobs.front()->getBounds().expanded (4));
    }

    const int blocks = p.blockCounter.load();
    // Must be updated before composeStatus reads it; any new blockCounter value resets the count
    // to 0.
    staleTicks = blocks == seenBlockCounter ? staleTicks + 1 : 0;
    seenBlockCounter = blocks;

    // A fetch result keeps the line for a few seconds before the running status takes it back.
    const auto status = composeStatus();
    // 0 in fetchStatusTime means no fetch result is showing; otherwise the result owns the line
    // for fetchStatusMs milliseconds.
    const bool fetchShowing = fetchStatusTime != 0 && juce::Time::getMillisecondCounter() - fetchStatusTime < (juce::uint32) fetchStatusMs;
    if (! fetchShowing)
    {
        fetchStatusTime = 0;
        if (status != fetchStatus)
        {
            fetchStatus = status;
            repaint (statusArea);
        }
    }
    else
    {
        // While the fetch text shows, fetchFailed is true exactly when that text starts with the
        // translated "Hittar".
        fetchFailed = fetchStatus.startsWith (tr ("Hittar"));
    }

    updatePlayButton();

    for (auto& row : laneRows)
        row->tickFlash();

    meter.repaint();

    bool amountsMoved = false;
    // effectMeters needs at least liveAmounts.size() entries; moves of 0.004 or less are ignored
    // so meter jitter does not repaint knasigtArea every tick.
    for (size_t k = 0; k < liveAmounts.size(); ++k)
    {
        const float amount = p.effectMeters[k].load();
        if (std::abs (amount - liveAmounts[k]) > 0.004f)
        {
            liveAmounts[k] = amount;
            amountsMoved = true;
        }
    }
    if (amountsMoved)
        repaint (knasigtArea);

    if (soundMap.isVisible())
    {
        const auto pattern = p.copyLivePattern();
        // The inspector's selection is clamped before indexing; an off step marks slot and piece
        // -1, and the map repaints only when caption or mark changed.
        const int l = juce::jlimit (0, tv::numLanes - 1, inspector.selectedLane);
        const int s = juce::jlimit (0, tv::maxSteps - 1, inspector.selectedStep);
        const auto& step = pattern.lanes[l].step[s];
        const auto caption = juce::String (laneNames[(size_t) l]) + tr (" steg ") + juce::String (s + 1);
        const int slot = step.on ? step.slot : -1;
        const int piece = step.on ? step.piece : -1;
        if (caption != soundMap.caption || slot != soundMap.markedSlot || piece != soundMap.markedPiece)
        {
            soundMap.caption = caption;
            soundMap.markedSlot = slot;
            soundMap.markedPiece = piece;
            soundMap.repaint();
        }
    }

    const int playingPattern = p.playingPattern.load();
    const int chainIndex = p.playingChainIndex.load();
    if (playingPattern != shownPattern || chainIndex != shownChainIndex)
    {
        shownPattern = playingPattern;
        shownChainIndex = chainIndex;
        repaint (beatArea);
    }

    for (int i = 0; i < 2; ++i)
    {
        const bool stored = p.scenes[(size_t) i].stored.load();
        sceneButtons[i].setToggleState (stored, juce::dontSendNotification);
        sceneButtons[i].setButtonText ((stored ? tr ("SCEN ") : tr ("SPARA ")) + (i == 0 ? "A" : "B"));
    }

    // Bit j lights view j, and a button shows as held when its bit is set in any of the three
    // masks.
    const int mask = p.liveButtons.load() | p.midiButtons.load() | p.latchedButtons.load();
    for (int j = 0; j < (int) liveButtonViews.size(); ++j)
        liveButtonViews[(size_t) j]->setToggleState ((mask >> j) & 1, juce::dontSendNotification);

    // Each new activity value lights the indicator for 6 ticks, about 200 ms; one more repaint
    // redraws liveArea when the count runs out.
    if (const int activity = p.midiActivity.load(); activity != seenMidiActivity)
    {
        seenMidiActivity = activity;
        midiLightTicks = 6;
        repaint (liveArea);
    }
    else if (midiLightTicks > 0 && --midiLightTicks == 0)
    {
        repaint (liveArea);
    }
}

void TorvaContent::updatePlayButton()
{
    // A playing host wins; otherwise the button's own toggle state chooses between STOPP and
    // SPELA.
    playButton.setButtonText (processor->hostPlaying.load() ? tr ("DAW SPELAR") : playButton.getToggleState() ? tr ("STOPP") : tr ("SPELA"));
}

void TorvaContent::refreshPatternButtons()
{
    auto& p = *processor;
    const int current = p.getCurrentPattern();
    for (int i = 0; i < (int) patternButtons.size(); ++i)
    {
        auto& button = *patternButtons[(size_t) i];
        button.setToggleState (i == current, juce::dontSendNotification);
        const bool hasSteps = p.patternHasSteps (i);
        button.setColour (juce::TextButton::textColourOffId, hasSteps ? Palette::text : Palette::dim.withAlpha ((juce::uint8) 0x8c));
    }

    bool chainOn;
    int chainBars;
    {
        // The lock is held only to copy the two chain fields, never across the component calls
        // below.
        const juce::SpinLock::ScopedLockType lock (p.patternLock);
        chainOn = p.chainOn;
        chainBars = p.chainBars;
    }
    chainButton.setToggleState (chainOn, juce::dontSendNotification);
    // Never overwrite what the user is typing.
    if (! chainEditor.hasKeyboardFocus (true))
    {
        const auto text = p.chainToText();
        if (chainEditor.getText() != text)
            chainEditor.setText (text, false);
    }
    barsBox.setSelectedId (chainBars, juce::dontSendNotification);
    repaint (beatArea);
}

void TorvaContent::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (logoArea.contains (e.getPosition()) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void TorvaContent::mouseDown (const juce::MouseEvent& e)
{
    // A click inside logoArea shows the about view and brings it forward without giving it
    // keyboard focus.
    if (logoArea.contains (e.getPosition()))
    {
        about.setVisible (true);
        about.toFront (false);
    }
}
